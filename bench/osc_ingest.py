#!/usr/bin/python3
"""OSC ingest: a burst of N "/player/x" messages on 127.0.0.1, taken in and dispatched by the
server, beside liblo's oscdump receiving the same burst in the same run.

The server's end is marked by "/server/ping" answered with "/server/connected" (messages are
handled in arrival order, so the answer follows every earlier message). A second server run
with verbose 1 counts the echo lines to give the loss; its listener thread is the same, so the
loss of the quiet run is the same. oscdump's end is its echo of a marker message; its lines
are counted. Usage: bench/osc_ingest.py [N]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness

N = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
REPEATS = 3


BURST = os.path.join(benchlib.BUILD, "bench", "bench_osc_burst")


def burst(port):
    """Sends the burst with sendmmsg from a separate program (Python alone sends slower than
    the receivers take in); returns the seconds the sending took."""
    out = subprocess.run([BURST, str(port), str(N)], check=True, capture_output=True, text=True).stdout
    return float(out)


def server_run(verbose):
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(160, 120), fps=30, verbose=verbose)
    with harness.Server(settings=settings, port=port) as srv:
        srv.welcome(20)
        srv.sync()
        before = len(srv.out())
        t0 = time.monotonic()
        sent = burst(port)
        srv.send("/server/ping")
        srv.recv("/server/connected", 60)
        t1 = time.monotonic()
        handled = None
        if verbose == 1:
            srv.wait_line("/server/ping: ", 60)
            handled = sum(1 for l in srv.out()[before:] if l.startswith("/player/x: "))
        return t1 - t0, sent, handled


def oscdump_run(workdir):
    port = harness.free_port_pair()
    out_path = os.path.join(workdir, "oscdump.txt")
    out = open(out_path, "wb")
    proc = subprocess.Popen(["oscdump", "-L", str(port)], stdout=out, stderr=subprocess.DEVNULL)
    sock = harness.socket.socket(harness.socket.AF_INET, harness.socket.SOCK_DGRAM)
    try:
        ready = harness.osc_message("/ready")
        if not benchlib.wait_until(lambda: sock.sendto(ready, ("127.0.0.1", port)) and os.path.getsize(out_path) > 0,
                                   10, 0.01):
            raise RuntimeError("oscdump did not start")
        marker = harness.osc_message("/end")
        with open(out_path, "rb") as f:

            def ended():
                f.seek(max(0, os.path.getsize(out_path) - 64))
                return b"/end" in f.read()

            t0 = time.monotonic()
            sent = burst(port)
            sock.sendto(marker, ("127.0.0.1", port))
            if not benchlib.wait_until(ended, 60, 0.0005):
                raise RuntimeError("oscdump never printed the end marker")
            t1 = time.monotonic()
        with open(out_path, "rb") as f:
            handled = sum(1 for l in f if b" /player/x " in l)
        return t1 - t0, sent, handled
    finally:
        sock.close()
        proc.terminate()
        proc.wait(5)
        out.close()


def main():
    if not os.path.exists(BURST):
        sys.exit("build bench_osc_burst first (see bench/README.md)")
    print("OSC ingest, burst of %d messages; %s" % (N, benchlib.machine()), flush=True)
    with benchlib.xvfb(), benchlib.tempdir() as work:
        runs = [(server_run(0), server_run(1), oscdump_run(work)) for _ in range(REPEATS)]

    def pick(which):
        # the run with the median elapsed time
        return sorted((r[which] for r in runs), key=lambda r: r[0])[REPEATS // 2]

    (quiet, quiet_send, _), (echo, echo_send, handled), (dump, dump_send, dumped) = pick(0), pick(1), pick(2)
    worst = max(N - r[1][2] for r in runs)
    rows = [
        ("server verbose 0", quiet, quiet_send, None),
        ("server verbose 1 (echo)", echo, echo_send, handled),
        ("oscdump -L", dump, dump_send, dumped),
    ]
    for name, elapsed, send, count in rows:
        loss = "" if count is None else ", handled %d, lost %d" % (count, N - count)
        print("  %-26s %7.3f s (sending took %.3f s) -> %9.0f msg/s%s" % (name, elapsed, send, N / elapsed, loss))
    print("  (median of %d runs each; the server's worst loss over all verbose 1 runs: %d; its verbose 0 runs share "
          "the same listener thread)" % (REPEATS, worst))
    rate = N / quiet
    peer = dumped / dump
    benchlib.summary("osc ingest (verbose 0)", rate, "msg/s", "oscdump -L (handled/s)", peer, rate / peer, "≥ 1")
    benchlib.summary("osc ingest (verbose 1)", handled / echo, "msg/s", "oscdump -L (handled/s)", peer,
                     (handled / echo) / peer, "≥ 1")


if __name__ == "__main__":
    main()
