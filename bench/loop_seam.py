#!/usr/bin/python3
"""Loop seam: a looping 12-frame, 24 fps clip whose frames each have a colour of their own,
drawn over a small window paced at the clip's own rate (24 fps), as a show runs it. The window's pixel is read back as fast as X
answers, and every change of frame is stamped. The seam is the time from the first sight of
the last frame of one pass to the first sight of frame 0 of the next, that is how long the
last frame stayed up; it is set against one frame period (41.7 ms) and against how long the
other frames stayed up in the same run. A frame missing at the seam shows as a wrap from an
earlier frame than the last, a frame held as a wrap that stays up longer. VP8/webm and
MJPEG/avi clips are measured in turn; then a real-content-like 720p30 H.264 clip of 60 frames
(one keyframe every 30, its frame number read from a barcode) in a window paced at 30 fps.
Usage: bench/loop_seam.py [seconds]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness, media

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 6
FRAMES = 12
FPS = 24
PERIOD = 1.0 / FPS


def color(i):
    # steps of 20 keep neighbours apart after VP8's colour loss (a shift of about 12)
    return (20 * i, 240 - 20 * i, 96)


REFERENCE = [color(i) for i in range(FRAMES)]


def calibrate(clip, work):
    """The colours the decoder really gives for each frame (lossy codecs shift them)."""
    raw = os.path.join(work, "decoded.rgb")
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "decodebin", "!", "videoconvert", "!",
                    "video/x-raw,format=RGB", "!", "filesink", "location=" + raw], check=True, stdout=subprocess.DEVNULL)
    with open(raw, "rb") as f:
        data = f.read()
    size = 64 * 48 * 3
    centre = (24 * 64 + 32) * 3
    REFERENCE[:] = [tuple(data[i * size + centre : i * size + centre + 3]) for i in range(len(data) // size)]
    if len(REFERENCE) != FRAMES:
        sys.exit("the clip decodes to %d frames, not %d" % (len(REFERENCE), FRAMES))


def classify(rgb):
    best, dist = None, 1e9
    for i, ref in enumerate(REFERENCE):
        d = sum(abs(a - b) for a, b in zip(rgb, ref))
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


def measure(encoder):
    with benchlib.tempdir() as work:
        name = "count.webm" if encoder == "vp8" else "count.avi"
        clip = media.make_clip(os.path.join(work, name), frames=FRAMES, w=64, h=48, fps=FPS, color=color,
                               encoder=encoder)
        calibrate(clip, work)
        port = harness.free_port_pair()
        settings = harness.settings_xml(port, size=(160, 120), pos=(0, 0), fps=FPS, verbose=0)
        with harness.Server(settings=settings, port=port, files={name: clip}) as srv:
            srv.welcome(20)
            srv.send("/player/setup", 0, name)
            srv.send("/player/width", 0, 160)
            srv.send("/player/height", 0, 120)
            srv.send("/player/loop", 0, 1)
            srv.send("/player/play", 0, 1)
            srv.sync(20)
            time.sleep(0.5)
            changes, rate = sample(srv, SECONDS)
    label = "VP8/webm" if encoder == "vp8" else "MJPEG/avi"
    print("  %s: %.0f reads/s" % (label, rate))
    analyse(changes, label, FRAMES, PERIOD)


def measure_h264(seconds):
    frames, fps, width = 60, 30, 320
    clip = benchlib.h264_clip(1280, 720, fps, frames // fps, 30)
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=(width, 180), pos=(0, 0), fps=fps, verbose=0)
    with harness.Server(settings=settings, port=port, files={"loop.mp4": clip}) as srv:
        srv.welcome(20)
        srv.send("/player/setup", 0, "loop.mp4")
        srv.send("/player/width", 0, width)
        srv.send("/player/height", 0, 180)
        srv.send("/player/loop", 0, 1)
        srv.send("/player/play", 0, 1)
        srv.sync(20)
        time.sleep(0.5)
        with benchlib.FrameWatch([(0, 0, 1280, width / 1280)]) as watch:
            time.sleep(seconds)
    print("  H.264/mp4 720p30, 60 frames: %.0f reads/s" % (watch.reads / seconds))
    analyse(watch.changes[0], "H.264/mp4", frames, 1.0 / fps)


def analyse(changes, label, count, period):
    seams, steps, skipped, wraps = [], [], 0, {}
    for (t0, f0), (t1, f1) in zip(changes, changes[1:]):
        if f1 < f0:
            wraps[(f0, f1)] = wraps.get((f0, f1), 0) + 1
            # how long the last frame shown before the wrap stayed up, whichever frame it was
            seams.append(t1 - t0)
        elif f1 == f0 + 1:
            steps.append(t1 - t0)
        else:
            skipped += 1
    cycles = [b[0] - a[0] for a, b in zip([c for c in changes if c[1] == changes[0][1]],
                                          [c for c in changes if c[1] == changes[0][1]][1:])]
    print("    %d frame changes, %d wraps, %d other skips or repeats" % (len(changes), len(seams), skipped))
    print("    wraps (last frame seen -> first frame seen after it: count): %s" % ", ".join(
        "%d->%d: %d" % (a, b, n) for (a, b), n in sorted(wraps.items())))
    wrap_at = [i for i, ((_, f0), (_, f1)) in enumerate(zip(changes, changes[1:])) if f1 < f0]
    if len(wrap_at) >= 2:
        one = changes[wrap_at[0] + 1 : wrap_at[1] + 2]
        print("    one pass as seen (frame:ms up): %s" % " ".join(
            "%d:%.0f" % (f, 1000 * (t1 - t)) for (t, f), (t1, _) in zip(one, one[1:])))
    if not seams or not steps:
        sys.exit("no loop seen: %r" % changes[:20])
    print("    one pass: median %.1f ms (%d frames are %.1f ms)" % (
        1000 * benchlib.median(cycles), count, 1000 * count * period) if cycles else "    one pass: not seen")
    print("    other frames stayed up: median %.1f ms, max %.1f ms" % (1000 * benchlib.median(steps), 1000 * max(steps)))
    print("    frame before the wrap stayed up: median %.1f ms, max %.1f ms, min %.1f ms" % (
        1000 * benchlib.median(seams), 1000 * max(seams), 1000 * min(seams)))
    s = 1000 * benchlib.median(seams)
    benchlib.summary("loop seam %s (median)" % label, s, "ms", "one frame period", 1000 * period, s / (1000 * period),
                     "~1.0")
    benchlib.summary("loop seam %s (worst)" % label, 1000 * max(seams), "ms", "one frame period", 1000 * period,
                     max(seams) / period)
    if cycles:
        c = 1000 * benchlib.median(cycles)
        benchlib.summary("loop pass %s" % label, c, "ms", "%d frame periods" % count, 1000 * count * period,
                         c / (1000 * count * period), "1.0")
    seen = {f for _, f in changes}
    missing = [i for i in range(count) if i not in seen]
    print("    frames never seen: %s" % (missing or "none"))


def main():
    print("Loop seam: windows paced at the clip's rate, %g s sampled per clip; %s" % (SECONDS, benchlib.machine()),
          flush=True)
    with benchlib.xvfb():
        for encoder in ("vp8", "mjpeg"):
            measure(encoder)
        measure_h264(SECONDS)


if __name__ == "__main__":
    main()
