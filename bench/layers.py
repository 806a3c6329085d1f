#!/usr/bin/python3
"""Layers: frames shown per second with 1, 4 and 10 slots, each looping a 1280 x 720 24 fps VP8
clip at its natural size, in a 1280 x 720 window paced at 24 fps, against the target of 24.
Frames are counted through "/server/reportinput" 1: the server then sends one
"/server/mouse/loc" per frame. Run on all cores, then with the server restricted to cores 0 and
1 (taskset; the X server stays unrestricted). With pacing switched off ("/server/fps" 0) the
same count shows the headroom. Usage: bench/layers.py [seconds]"""

import os
import socket
import sys
import time

import benchlib
from benchlib import harness

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 5
TARGET = 24
SLOTS = (1, 4, 10)


def count_frames(srv, seconds):
    srv.reply.settimeout(0.5)
    frames = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            data = srv.reply.recv(65536)
        except socket.timeout:
            continue
        if b"/server/mouse/loc" in data:
            frames += 1
    return frames


def run(clip, slots, binary):
    harness.BIN = binary
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(1280, 720), pos=(0, 0), fps=TARGET, verbose=0, numoflayers=10)
    with harness.Server(settings=settings, port=port, files={"clip.webm": clip}) as srv:
        srv.welcome(20)
        for slot in range(slots):
            srv.send("/player/setup", slot, "clip.webm")
            srv.send("/player/loop", slot, 1)
            srv.send("/player/play", slot, 1)
        srv.sync(30)
        srv.send("/server/reportinput", 1)
        count_frames(srv, 2)  # warm up: every decoder running, first loads done
        cpu0, t0 = benchlib.cpu_seconds(srv.proc.pid), time.monotonic()
        frames = count_frames(srv, SECONDS)
        cpu1, t1 = benchlib.cpu_seconds(srv.proc.pid), time.monotonic()
        # headroom: the same slots with frame pacing off
        srv.send("/server/fps", 0)
        count_frames(srv, 1)
        u0 = time.monotonic()
        unpaced = count_frames(srv, SECONDS / 2) / (time.monotonic() - u0)
        return frames / (t1 - t0), (cpu1 - cpu0) / (t1 - t0), unpaced


def main():
    real = harness.BIN
    print("Layers: 720p slots at %d fps, %g s counted per case; %s" % (TARGET, SECONDS, benchlib.machine()), flush=True)
    with benchlib.xvfb(), benchlib.tempdir() as work:
        clip = benchlib.make_test_clip(os.path.join(work, "clip.webm"), 10)
        wrapper = os.path.join(work, "two-cores")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec taskset -c 0,1 "%s" "$@"\n' % real)
        os.chmod(wrapper, 0o755)
        for label, binary in (("all %d cores" % os.cpu_count(), real), ("2 cores (taskset -c 0,1)", wrapper)):
            for slots in SLOTS:
                fps, cores, unpaced = run(clip, slots, binary)
                print("  %-26s %2d slots: %5.1f frames/s, server cpu %4.2f cores; unpaced (fps 0) %6.1f frames/s" % (
                    label, slots, fps, cores, unpaced), flush=True)
                benchlib.summary("layers %d slots, %s" % (slots, label.split(" (")[0]), fps, "fps", "target frame rate",
                                 TARGET, fps / TARGET, "1.0")
    harness.BIN = real


if __name__ == "__main__":
    main()
