#!/usr/bin/python3
"""Playback cost: CPU time (user + system, all threads) of the server playing a 10-second
1280 x 720 VP8 clip in one slot of a 1280 x 720 window at 24 fps, from "/player/play" to
"/player/done", beside gst-launch-1.0 playbin with glimagesink playing the same clip under the
same Xvfb (exec to exit, from the child's resource usage). The X server's own CPU time in each
interval is shown too: both draw through Mesa's llvmpipe, whose frames Xvfb takes in.
Usage: bench/playback_cost.py [repeats]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 2
SECONDS = 10


def server_run(clip, xvfb_pid):
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(1280, 720), pos=(0, 0), fps=24, verbose=0)
    with harness.Server(settings=settings, port=port, files={"clip.webm": clip}) as srv:
        srv.welcome(20)
        srv.send("/player/setup", 0, "clip.webm")
        srv.sync(20)
        time.sleep(1)  # let the loaded movie and the frame loop settle
        cpu0, x0, t0 = benchlib.cpu_seconds(srv.proc.pid), benchlib.cpu_seconds(xvfb_pid), time.monotonic()
        srv.send("/player/play", 0, 1)
        srv.recv("/player/done", SECONDS + 30)
        cpu1, x1, t1 = benchlib.cpu_seconds(srv.proc.pid), benchlib.cpu_seconds(xvfb_pid), time.monotonic()
    return cpu1 - cpu0, x1 - x0, t1 - t0


def gst_run(clip, xvfb_pid):
    x0, t0 = benchlib.cpu_seconds(xvfb_pid), time.monotonic()
    proc = subprocess.Popen(["gst-launch-1.0", "-q", "playbin", "uri=file://" + clip, "video-sink=glimagesink"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    x1, t1 = benchlib.cpu_seconds(xvfb_pid), time.monotonic()
    if proc.returncode != 0:
        raise RuntimeError("gst-launch failed (%d)" % proc.returncode)
    return usage.ru_utime + usage.ru_stime, x1 - x0, t1 - t0


def main():
    print("Playback cost of a %d s 1280x720 24 fps VP8 clip, %d runs each; %s" % (SECONDS, REPEATS,
                                                                               benchlib.machine()), flush=True)
    server, gst = [], []
    with benchlib.xvfb() as x, benchlib.tempdir() as work:
        clip = benchlib.make_test_clip(os.path.join(work, "clip.webm"), SECONDS)
        for _ in range(REPEATS):
            server.append(server_run(clip, x.pid))
            gst.append(gst_run(clip, x.pid))
    for name, runs in (("server, play to done", server), ("gst-launch playbin glimagesink", gst)):
        for cpu, xcpu, wall in runs:
            print("  %-30s cpu %6.2f s over %5.2f s wall (%3.0f%% of one core); Xvfb cpu %5.2f s" % (
                name, cpu, wall, 100 * cpu / wall, xcpu))
    s = benchlib.median([r[0] for r in server])
    g = benchlib.median([r[0] for r in gst])
    benchlib.summary("playback cpu (server)", s, "s", "gst-launch playbin glimagesink", g, s / g, "<= 1.0")
    s_all = benchlib.median([r[0] + r[1] for r in server])
    g_all = benchlib.median([r[0] + r[1] for r in gst])
    benchlib.summary("playback cpu incl. Xvfb", s_all, "s", "the same, incl. Xvfb", g_all, s_all / g_all)


if __name__ == "__main__":
    main()
