#!/usr/bin/python3
"""Ping round trip: "/server/ping" to its "/server/connected", COUNT pings at random gaps of
50-150 ms (so they are not phase-locked to the frame), p50 / p99 / max, with the server idle,
with 4 looping 720p H.264 movies playing, and while movies load (a "/player/setup" of a 1080p
H.264 clip every 300 ms, to other slots, meanwhile). The window runs at 30 fps.
Peers, pinged at the same moments under the same conditions: an OSC responder in a process of
its own with a 30 fps frame loop like the server's (ping_peer.py: sleep to the frame, answer what
waits), which is the floor of any server that answers in its frame; and the same responder
answering at once, which shows what the machine's UDP path and scheduling cost.
Usage: bench/ping.py [count]"""

import select
import socket
import subprocess
import sys
import threading
import time

import benchlib
from benchlib import harness

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
PEER = benchlib.os.path.join(benchlib.HERE, "ping_peer.py")
PING = harness.osc_message("/server/ping")


def round_trips(send, targets):
    """Pings every (port, reply socket) at the same moment; the milliseconds until each one's
    "/server/connected" (nan when none within 5 s)."""
    t0 = time.monotonic()
    for port, _ in targets:
        send.sendto(PING, ("127.0.0.1", port))
    waiting = {reply: i for i, (_, reply) in enumerate(targets)}
    times = [float("nan")] * len(targets)
    while waiting:
        left = t0 + 5 - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select(list(waiting), [], [], left)
        now = time.monotonic()
        for sock in ready:
            if b"/server/connected" in sock.recv(65536):
                times[waiting.pop(sock)] = 1000 * (now - t0)
    return times


def pings(srv, peers, gaps):
    send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    srv.drain(0.05)
    targets = [(srv.port, srv.reply)] + peers
    results = [[] for _ in targets]
    for gap in gaps:
        for i, v in enumerate(round_trips(send, targets)):
            results[i].append(v)
        time.sleep(gap)
    send.close()
    return results


def main():
    print("Ping round trip, %d pings per case at random 50-150 ms gaps; %s" % (COUNT, benchlib.machine()), flush=True)
    small = benchlib.h264_clip(1280, 720, 30, 8, 60)
    big = benchlib.h264_clip(1920, 1080, 30, 10, 250)
    with benchlib.xvfb():
        port = harness.free_port_pair()
        peers, procs = [], []
        for fps in ("30", "0"):
            peer_port = harness.free_port_pair()
            reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            reply.bind(("127.0.0.1", peer_port + 1))
            procs.append(subprocess.Popen(["/usr/bin/python3", PEER, str(peer_port), fps], stdout=subprocess.PIPE))
            procs[-1].stdout.readline()
            peers.append((peer_port, reply))
        settings = harness.settings_xml(port, size=(640, 360), pos=(0, 0), fps=30, verbose=0, numoflayers=8)
        try:
            with harness.Server(settings=settings, port=port, files={"small.mp4": small, "big.mp4": big}) as srv:
                srv.welcome(20)
                results = []
                gaps = benchlib.random_gaps(COUNT, 0.05, 0.15)
                results.append(("idle", pings(srv, peers, gaps)))
                for i in range(4):
                    srv.send("/player/setup", i, "small.mp4")
                    for address, value in (("/player/x", 320 * (i % 2)), ("/player/y", 180 * (i // 2)),
                                           ("/player/width", 320), ("/player/height", 180), ("/player/loop", 1),
                                           ("/player/play", 1)):
                        srv.send(address, i, value)
                srv.sync(30)
                time.sleep(1)
                results.append(("4 movies playing", pings(srv, peers, gaps)))
                stop = threading.Event()

                def loads():
                    k = 0
                    while not stop.is_set():
                        srv.send("/player/setup", 4 + k % 4, "big.mp4")
                        k += 1
                        stop.wait(0.3)

                loader = threading.Thread(target=loads, daemon=True)
                loader.start()
                try:
                    results.append(("movies loading", pings(srv, peers, gaps)))
                finally:
                    stop.set()
                    loader.join(2)
        finally:
            for proc in procs:
                proc.kill()
                proc.wait()
            for _, reply in peers:
                reply.close()
    def figures(values):
        ok = [v for v in values if v == v]
        return benchlib.percentile(ok, 50), benchlib.percentile(ok, 99), max(ok), len(values) - len(ok)

    for label, (server, framed, bare) in results:
        s, f, b = figures(server), figures(framed), figures(bare)
        for name, v in (("server", s), ("30 fps responder", f), ("bare responder", b)):
            print("  %-17s %-17s p50 %6.2f  p99 %6.2f  max %6.1f ms  (%d unanswered)" % ((label, name) + v),
                  flush=True)
        for k, name in enumerate(("p50", "p99", "max")):
            benchlib.summary("ping %s, %s" % (name, label), s[k], "ms", "30 fps OSC responder", f[k], s[k] / f[k])


if __name__ == "__main__":
    main()
