#!/usr/bin/python3
"""Layers: ten slots each playing the same real-content-like 720p30 H.264 clip, drawn at a fifth
of its size in a 5 x 2 grid (1280 x 288 window paced at 30 fps), all ten plays sent in one
bundle. The frame number each slot shows is read back off the screen (a barcode in the clip) as
fast as X answers, and the distinct frames each slot actually showed are counted in each of the
first 5 seconds after the plays were sent, against the clip's own 30 frames a second and against
the decode floor: ten playbins of the same clip in one process into clocked fakesinks, in the
decoder's own format and converted to RGBA (gst_layers_floor.py), started at once, frames each
sink rendered per second. Run with the server and the floors on all cores, then restricted to
two (taskset -c 0,1; the X server stays on all); the load average is printed with every run.
Usage: bench/layers.py [repeats]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 2
FPS = 30
SLOTS = 10
W, H = 256, 144
SECONDS = 5


FLOOR = os.path.join(benchlib.HERE, "gst_layers_floor.py")


def floor_run(clip, fmt, two_cores):
    cmd = ["/usr/bin/python3", FLOOR, clip, str(SLOTS), str(SECONDS), fmt]
    if two_cores:
        cmd = ["taskset", "-c", "0,1"] + cmd
    lines = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip().splitlines()
    per_second = [[int(v) for v in line.split()] for line in lines[:SECONDS]]
    starts = [float(v) for v in lines[SECONDS].split()]
    return per_second, starts


def place(i):
    return (i % 5) * W, (i // 5) * H


def run(clip, binary):
    harness.BIN = binary
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(5 * W, 2 * H), pos=(0, 0), fps=FPS, verbose=0, numoflayers=SLOTS)
    with harness.Server(settings=settings, port=port, files={"clip.mp4": clip}) as srv:
        srv.welcome(20)
        for i in range(SLOTS):
            x, y = place(i)
            srv.send("/player/setup", i, "clip.mp4")
            for address, value in (("/player/x", x), ("/player/y", y), ("/player/width", W), ("/player/height", H)):
                srv.send(address, i, value)
        srv.sync(60)
        time.sleep(0.5)
        places = [(place(i)[0], place(i)[1], 1280, W / 1280) for i in range(SLOTS)]
        with benchlib.FrameWatch(places) as watch:
            time.sleep(0.3)
            plays = [harness.osc_message("/player/play", i, 1) for i in range(SLOTS)]
            t0 = time.monotonic()
            srv.send_raw(harness.osc_bundle(*plays))
            time.sleep(SECONDS + 0.2)
        per_second = []
        for k in range(SECONDS):
            counts = [len({f for t, f in watch.changes[i] if t0 + k <= t < t0 + k + 1}) for i in range(SLOTS)]
            per_second.append(counts)
        starts = []
        for i in range(SLOTS):
            moved = [t for t, f in watch.changes[i] if t >= t0 and f >= 1]
            starts.append(moved[0] - t0 if moved else float("nan"))
        return per_second, starts, watch.reads / (SECONDS + 0.5)


def main():
    real = harness.BIN
    print("Layers: %d slots of 720p30 H.264, frames shown per second after play, %d runs per case; %s" % (
        SLOTS, REPEATS, benchlib.machine()), flush=True)
    with benchlib.xvfb(), benchlib.tempdir() as work:
        clip = benchlib.h264_clip(1280, 720, FPS, 10, 60)
        wrapper = os.path.join(work, "two-cores")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec taskset -c 0,1 "%s" "$@"\n' % real)
        os.chmod(wrapper, 0o755)
        cases = (("%d cores" % os.cpu_count(), real), ("2 cores", wrapper))
        results = {label: [] for label, _ in cases}
        floors = {(label, fmt): [] for label, _ in cases for fmt in ("own", "rgba")}
        loads = {label: [] for label, _ in cases}
        for _ in range(REPEATS):
            for label, binary in cases:
                loads[label].append(os.getloadavg()[0])
                results[label].append(run(clip, binary))
                for fmt in ("own", "rgba"):
                    floors[(label, fmt)].append(floor_run(clip, fmt, label == "2 cores"))
        for label, _ in cases:
            print("  %s: load average (1 min) at the start of each run: %s" % (
                label, " ".join("%.1f" % v for v in loads[label])))
            for per_second, starts, rate in results[label]:
                moved = [t for t in starts if t == t]
                print("  %-8s first frame after play: %s across slots%s; screen read %.0f times/s" % (
                    label, "%.0f–%.0f ms" % (1000 * min(moved), 1000 * max(moved)) if moved else "none",
                    "" if len(moved) == SLOTS else " (%d slots never moved)" % (SLOTS - len(moved)), rate))
                for k, counts in enumerate(per_second):
                    print("    second %d: frames shown per slot %s" % (k + 1, " ".join("%2d" % c for c in counts)))
            for fmt in ("own", "rgba"):
                for per_second, starts in floors[(label, fmt)]:
                    moved = [t for t in starts if t == t]
                    print("  %-8s floor (%s): first frame after play %s" % (
                        label, fmt, "%.0f–%.0f ms" % (1000 * min(moved), 1000 * max(moved)) if moved else "none"))
                    for k, counts in enumerate(per_second):
                        print("    second %d: frames rendered per sink %s" % (
                            k + 1, " ".join("%2d" % c for c in counts)))
            for k in range(SECONDS):
                values = [c for per_second, _, _ in results[label] for c in per_second[k]]
                lowest = min(values)
                benchlib.summary("layers %s, second %d (median slot)" % (label, k + 1), benchlib.median(values),
                                 "fps", "clip rate (slowest slot %d)" % lowest, FPS, benchlib.median(values) / FPS,
                                 "1.0" if label != "2 cores" else None)
                for fmt, goal in (("own", "0.9" if label == "2 cores" else None), ("rgba", None)):
                    fv = [c for per_second, _ in floors[(label, fmt)] for c in per_second[k]]
                    benchlib.summary("layers %s, second %d (median slot)" % (label, k + 1), benchlib.median(values),
                                     "fps", "ten decode-only sinks, %s format" % ("own" if fmt == "own" else "RGBA"),
                                     benchlib.median(fv), benchlib.median(values) / max(benchlib.median(fv), 0.5),
                                     goal)
    harness.BIN = real


if __name__ == "__main__":
    main()
