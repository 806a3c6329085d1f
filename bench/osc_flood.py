#!/usr/bin/python3
"""OSC flood: sustained input at 1x, 2x and 10x the rate the server handles.

The server runs at verbose 0. Its rate is measured first, in the same run: a flood far beyond
it for SECONDS, the messages it kept (sent minus the kernel's drop count) over the time until
the last ping sent during the flood is answered (all before it is handled then). Then each
multiple for SECONDS, paced by the senders: messages handled per second (the same way), datagrams
the kernel dropped, the server's RSS before, at its peak and 2 s after, and the round trip of a
ping sent every 200 ms during the flood from a socket of its own (a ping the kernel drops is
counted lost). Last, the ping sent 1 s after the flood ends: how soon it is answered (goal 2 s).
Messages are "/player/x" in bundles of 50 (1,416 bytes a datagram).
Usage: bench/osc_flood.py [seconds]"""

import os
import socket
import subprocess
import sys
import time

import benchlib
from benchlib import harness

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 5
PER_DATAGRAM = 50
SENDERS = 2

# Sends one datagram at `rate` datagrams a second (0: as fast as it can) for the given seconds,
# pacing every millisecond; prints how many it sent.
SENDER = r"""
import socket, sys, time
port, rate, seconds, path = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
data = open(path, "rb").read()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
sent = 0
start = time.monotonic()
end = start + seconds
while True:
    now = time.monotonic()
    if now >= end:
        break
    due = int((now - start) * rate) if rate > 0 else sent + 200
    while sent < due:
        try:
            s.sendto(data, ("127.0.0.1", port))
        except OSError:
            pass
        sent += 1
    if rate > 0:
        time.sleep(0.001)
print(sent)
"""


def datagram():
    message = harness.osc_message("/player/x", 0, 7)
    return harness.osc_bundle(*([message] * PER_DATAGRAM))


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def run(folder, rate_messages):
    """One flood at rate_messages a second (0: as fast as the senders go)."""
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(160, 120), fps=30, verbose=0)
    path = os.path.join(folder, "datagram")
    with open(path, "wb") as f:
        f.write(datagram())
    with harness.Server(settings=settings, port=port) as srv:
        srv.welcome(20)
        srv.sync()
        before = rss(srv.proc.pid)
        drops0 = benchlib.udp_state(port)[1]
        rate = rate_messages / PER_DATAGRAM / SENDERS
        start = time.monotonic()
        procs = [subprocess.Popen([sys.executable, "-c", SENDER, str(port), str(rate), str(SECONDS), path],
                                  stdout=subprocess.PIPE) for _ in range(SENDERS)]
        # Pings every 200 ms during the flood; answers are told apart by the order they come in.
        sent_at, rtts, peak = [], [], before
        srv.reply.settimeout(0.01)
        next_ping = start + 0.1
        while any(p.poll() is None for p in procs):
            now = time.monotonic()
            if now >= next_ping:
                srv.send("/server/ping")
                sent_at.append(now)
                next_ping = now + 0.2
            peak = max(peak, rss(srv.proc.pid))
            try:
                data = srv.reply.recv(65536)
                if any(m[0] == "/server/connected" for m in harness.parse_packet(data)[1]):
                    rtts.append(time.monotonic())
            except socket.timeout:
                pass
        end = time.monotonic()
        sent = sum(int(p.stdout.read()) for p in procs)
        time.sleep(1)
        ping = time.monotonic()
        srv.send("/server/ping")
        # Answers come in the order of the pings, so the closing ping's is the last one: wait for
        # answers until none has come for a second.
        answered = None
        last = ping
        while time.monotonic() - last < 1.0 and time.monotonic() - ping < 30:
            try:
                data = srv.reply.recv(65536)
            except socket.timeout:
                continue
            if any(m[0] == "/server/connected" for m in harness.parse_packet(data)[1]):
                last = time.monotonic()
                rtts.append(last)
                answered = last
        dropped = benchlib.udp_state(port)[1] - drops0
        time.sleep(2)
        after = rss(srv.proc.pid)
        said = [l for l in srv.err() if "OSC input overloaded" in l]
    # Round trips of the flood's pings: the k-th answer belongs to the k-th ping the kernel kept;
    # which were dropped is not known, so pair answers with the latest ping sent before them.
    trips = []
    for t in rtts[:-1]:
        earlier = [s for s in sent_at if s <= t]
        if earlier:
            trips.append(t - earlier[-1])
    kept = sent - dropped
    # The answer to the last ping of the flood that was kept comes once all before it is handled.
    cleared = max(end, rtts[-2] if len(rtts) >= 2 else end)
    handled_rate = kept * PER_DATAGRAM / (cleared - start)
    return {"offered": sent * PER_DATAGRAM / SECONDS, "handled": handled_rate, "dropped": dropped, "sent": sent,
            "before": before, "peak": peak, "after": after, "trips": trips, "pings": len(sent_at),
            "answers": len(rtts), "after_ping": (answered - ping) if answered else None, "warnings": len(said)}


def show(label, r):
    mb = 1024 * 1024
    trips = r["trips"]
    print("  %-10s offered %9.0f msg/s, handled %9.0f msg/s, kernel dropped %d of %d datagrams, %d warning lines; "
          "RSS %d -> peak %d -> %d MB; pings during: %d sent, %d answered, round trip p50 %s / max %s ms; "
          "ping 1 s after: %s" % (
              label, r["offered"], r["handled"], r["dropped"], r["sent"], r["warnings"], r["before"] // mb,
              r["peak"] // mb, r["after"] // mb, r["pings"], r["answers"] - 1,
              "%.0f" % (benchlib.median(trips) * 1000) if trips else "-",
              "%.0f" % (max(trips) * 1000) if trips else "-",
              "%.2f s" % r["after_ping"] if r["after_ping"] is not None else "not answered"), flush=True)


def main():
    print("OSC flood, %g s each, \"/player/x\" in bundles of %d; %s" % (SECONDS, PER_DATAGRAM, benchlib.machine()),
          flush=True)
    with benchlib.xvfb(), benchlib.tempdir() as folder:
        top = run(folder, 0)
        show("saturated", top)
        capacity = top["handled"]
        for multiple in (1, 2, 10):
            r = run(folder, capacity * multiple)
            show("%dx" % multiple, r)
            benchlib.summary("osc flood %dx handled" % multiple, r["handled"], "msg/s", "rate handled, saturated",
                             capacity, r["handled"] / capacity, "~1")
            benchlib.summary("osc flood %dx RSS after - before" % multiple, (r["after"] - r["before"]) / 2 ** 20,
                             "MB", "bound", 50, (r["after"] - r["before"]) / 2 ** 20 / 50, "<= 1")
            if r["after_ping"] is not None:
                benchlib.summary("osc flood %dx ping 1 s after" % multiple, r["after_ping"], "s", "goal", 2.0,
                                 r["after_ping"] / 2.0, "<= 1")


if __name__ == "__main__":
    main()
