#!/usr/bin/python3
"""OSC ingest: a burst of N "/player/x" datagrams sent to 127.0.0.1 at the sender's full rate
(sendmmsg), while 8 other processes keep every core busy. Loss is the kernel's drop counter of
the receiving socket (/proc/net/udp), not a count of what arrived.

Server runs at verbose 0 and verbose 1 (one echo line per message, its console a pipe read by
this script); its end is "/server/ping" answered with "/server/connected" (messages are handled
in order, so the answer follows every earlier one). Peer: liblo's oscdump on the same burst,
its socket given the server's receive buffer (LD_PRELOAD) and its output to /dev/null; its end
is the moment its socket's queue is empty (its last message still to be printed, which favours
it by at most one message). The three run interleaved, REPEATS times.
Usage: bench/osc_ingest.py [N] [repeats]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
REPEATS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
BUFFER = 8 * 1024 * 1024  # what the server asks for

BURST = os.path.join(benchlib.BUILD, "bench", "bench_osc_burst")
PRELOAD = os.path.join(benchlib.BUILD, "bench", "libbench_rcvbuf_preload.so")


def burst(port):
    out = subprocess.run([BURST, str(port), str(N)], check=True, capture_output=True, text=True).stdout
    return float(out)


def server_run(verbose):
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(160, 120), fps=30, verbose=verbose)
    with harness.Server(settings=settings, port=port) as srv:
        srv.welcome(20)
        srv.sync()
        warning = [l for l in srv.err() if "receive buffer" in l]
        _, d0 = benchlib.udp_state(port)
        t0 = time.monotonic()
        sent = burst(port)
        srv.send("/server/ping")
        answered = True
        try:
            srv.recv("/server/connected", 120)
        except AssertionError:
            answered = False  # the ping itself was lost
        t1 = time.monotonic()
        _, d1 = benchlib.udp_state(port)
        echoed = None
        if verbose == 1 and answered:
            # two pings were echoed: the one of sync() and the closing one
            benchlib.wait_until(lambda: srv.out().count("/server/ping: ") >= 2, 60, 0.05)
            echoed = sum(1 for l in srv.out() if l.startswith("/player/x: "))
        return {"elapsed": t1 - t0, "send": sent, "lost": d1 - d0, "echoed": echoed, "answered": answered,
                "warning": warning}


def oscdump_run():
    port = harness.free_port_pair()
    env = dict(os.environ, LD_PRELOAD=PRELOAD, RCVBUF_BYTES=str(BUFFER))
    proc = subprocess.Popen(["oscdump", str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        if not benchlib.wait_until(lambda: benchlib.udp_state(port) is not None, 10, 0.01):
            raise RuntimeError("oscdump did not start")
        _, d0 = benchlib.udp_state(port)
        t0 = time.monotonic()
        sent = burst(port)
        benchlib.wait_until(lambda: benchlib.udp_state(port)[0] == 0, 120, 0.0005)
        t1 = time.monotonic()
        _, d1 = benchlib.udp_state(port)
        return {"elapsed": t1 - t0, "send": sent, "lost": d1 - d0}
    finally:
        proc.terminate()
        proc.wait(5)


def main():
    for path in (BURST, PRELOAD):
        if not os.path.exists(path):
            sys.exit("build %s first (see bench/README.md)" % os.path.basename(path))
    print("OSC ingest, burst of %d messages, 8 busy processes alongside, %d interleaved runs; %s" % (
        N, REPEATS, benchlib.machine()), flush=True)
    quiet, echo, dump = [], [], []
    with benchlib.xvfb(), benchlib.busy(8):
        for _ in range(REPEATS):
            quiet.append(server_run(0))
            echo.append(server_run(1))
            dump.append(oscdump_run())
    warnings = {w for r in quiet + echo for w in r["warning"]}
    for w in warnings:
        print("  server: %s" % w)
    for name, runs in (("server verbose 0", quiet), ("server verbose 1", echo), ("oscdump (same buffer)", dump)):
        for r in runs:
            extra = ""
            if "answered" in r and not r["answered"]:
                extra = ", ping lost: no answer"
            if r.get("echoed") is not None:
                extra += ", %d echo lines" % r["echoed"]
            print("  %-22s %7.3f s (sending %.3f s) -> %9.0f msg/s, kernel dropped %d%s" % (
                name, r["elapsed"], r["send"], N / r["elapsed"], r["lost"], extra))
    peer = [N / r["elapsed"] for r in dump]
    peer_lost = [r["lost"] for r in dump]
    for label, runs in (("verbose 0", quiet), ("verbose 1", echo)):
        rates = [N / r["elapsed"] for r in runs]
        lost = [r["lost"] for r in runs]
        print("  %s: rate %s msg/s, lost %s (worst %d of %d); oscdump rate %s msg/s, lost %s" % (
            label, benchlib.spread(rates), benchlib.spread(lost), max(lost), N, benchlib.spread(peer),
            benchlib.spread(peer_lost)))
        benchlib.summary("osc ingest lost (%s)" % label, max(lost), "msgs", "oscdump, same buffer (worst)",
                         max(peer_lost), (max(lost) + 1) / (max(peer_lost) + 1), "0 lost")
        benchlib.summary("osc ingest rate (%s)" % label, benchlib.median(rates), "msg/s", "oscdump, same buffer",
                         benchlib.median(peer), benchlib.median(rates) / benchlib.median(peer), ">= 1")


if __name__ == "__main__":
    main()
