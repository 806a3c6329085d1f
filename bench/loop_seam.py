#!/usr/bin/python3
"""Loop seam: a looping 12-frame, 24 fps clip whose frames each have a colour of their own,
drawn over a small window paced at 120 fps. The window's pixel is read back as fast as X
answers, and every change of frame is stamped. The seam is the time from the first sight of
the last frame of one pass to the first sight of frame 0 of the next, that is how long the
last frame stayed up; it is set against one frame period (41.7 ms) and against how long the
other frames stayed up in the same run. Usage: bench/loop_seam.py [seconds]"""

import os
import sys
import time

import benchlib
from benchlib import harness, media

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 10
FRAMES = 12
FPS = 24
PERIOD = 1.0 / FPS


def color(i):
    # steps of 20 keep neighbours apart after VP8's colour loss (a shift of about 12)
    return (20 * i, 240 - 20 * i, 96)


def classify(rgb):
    best, dist = None, 1e9
    for i in range(FRAMES):
        d = sum(abs(a - b) for a, b in zip(rgb, color(i)))
        if d < dist:
            best, dist = i, d
    return best if dist <= 30 else None


def sample(srv, seconds):
    """(time, frame) at every change of the frame under the window's centre."""
    from Xlib import X, display

    d = display.Display()
    try:
        win = d.create_resource_object("window", srv.window_id())
        changes, last, reads = [], None, 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            raw = win.get_image(80, 60, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
            now = time.monotonic()
            reads += 1
            frame = classify((raw[2], raw[1], raw[0]))
            if frame is not None and frame != last:
                changes.append((now, frame))
                last = frame
        return changes, reads / seconds
    finally:
        d.close()


def main():
    print("Loop seam: %d-frame clip at %d fps, window paced at 120 fps, %g s sampled; %s" % (
        FRAMES, FPS, SECONDS, benchlib.machine()), flush=True)
    with benchlib.xvfb(), benchlib.tempdir() as work:
        clip = media.make_clip(os.path.join(work, "count.webm"), frames=FRAMES, w=64, h=48, fps=FPS, color=color)
        port = harness.free_port_pair()
        settings = harness.settings_xml(port, size=(160, 120), pos=(0, 0), fps=120, verbose=0)
        with harness.Server(settings=settings, port=port, files={"count.webm": clip}) as srv:
            srv.welcome(20)
            srv.send("/player/setup", 0, "count.webm")
            srv.send("/player/width", 0, 160)
            srv.send("/player/height", 0, 120)
            srv.send("/player/loop", 0, 1)
            srv.send("/player/play", 0, 1)
            srv.sync(20)
            time.sleep(0.5)
            changes, rate = sample(srv, SECONDS)
    seams, steps, skipped, wraps = [], [], 0, {}
    for (t0, f0), (t1, f1) in zip(changes, changes[1:]):
        if f1 < f0:
            wraps[(f0, f1)] = wraps.get((f0, f1), 0) + 1
        if f0 == FRAMES - 1 and f1 == 0:
            seams.append(t1 - t0)
        elif f1 == f0 + 1:
            steps.append(t1 - t0)
        else:
            skipped += 1
    # the first and the last change of a sampled stretch may be cut short; they are steps of
    # their own above only when both ends were seen
    print("  %.0f reads/s; %d frame changes, %d seams, %d out-of-order changes (frames skipped or repeated)" % (
        rate, len(changes), len(seams), skipped))
    print("  wraps seen (last frame shown -> first frame shown after it: count): %s" % ", ".join(
        "%d->%d: %d" % (a, b, n) for (a, b), n in sorted(wraps.items())))
    if not seams or not steps:
        sys.exit("no loop seen: %r" % changes[:20])
    print("  other frames stayed up: median %.1f ms, max %.1f ms" % (1000 * benchlib.median(steps), 1000 * max(steps)))
    print("  last frame before the seam: median %.1f ms, max %.1f ms, min %.1f ms" % (
        1000 * benchlib.median(seams), 1000 * max(seams), 1000 * min(seams)))
    s = 1000 * benchlib.median(seams)
    benchlib.summary("loop seam (median)", s, "ms", "one frame period", 1000 * PERIOD, s / (1000 * PERIOD), "~1.0")
    benchlib.summary("loop seam (worst)", 1000 * max(seams), "ms", "one frame period", 1000 * PERIOD,
                     max(seams) / PERIOD)
    benchlib.summary("loop seam vs other frames", s, "ms", "median other frame", 1000 * benchlib.median(steps),
                     s / (1000 * benchlib.median(steps)))


if __name__ == "__main__":
    main()
