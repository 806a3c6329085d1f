#!/usr/bin/python3
"""Playback cost: CPU of the server playing one H.264 clip (real-content-like: moving picture
with grain, libx264, 30 fps, 720p and 1080p) in one slot of a window of the clip's size, beside
two peers in the same run, interleaved:
  - GL peer: gst-launch-1.0 playbin with video-sink "videoconvert ! RGBA ! glimagesink", so it
    converts to the same RGBA frames and draws them in a window of the same size;
  - decode floors (gst_floor.py): playbin into a clocked fakesink in the decoder's own format
    (what the server's appsink now takes), and into "videoconvert ! RGBA ! fakesink sync=true"
    (what it took before it converted in a shader).
Both windowed sides are timed over the same interval, from the first sight of frame 1 on the
screen to the sight of the last frame, with CPU time (all threads, /proc) taken at those two
sightings; frames actually shown are counted on both from the barcode read back off the screen.
The floor is timed from its sink's frame 1 to its last frame; it counts what its sink rendered.
Usage: bench/playback_cost.py [repeats]"""

import os
import subprocess
import sys
import time

import benchlib
from benchlib import harness

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 3
SECONDS = 8
FPS = 30
SIZES = ((1280, 720), (1920, 1080))
FLOOR = os.path.join(benchlib.HERE, "gst_floor.py")


class Stamps:
    """CPU of a process and of the X server at every change of frame on the screen."""

    def __init__(self, pid, xvfb_pid, frames):
        self.pid, self.xvfb, self.frames = pid, xvfb_pid, frames
        self.first = self.last = None
        self.seen = set()

    def __call__(self, _, now, frame):
        try:
            stamp = (now, benchlib.cpu_seconds(self.pid), benchlib.cpu_seconds(self.xvfb))
        except (OSError, IndexError):
            return
        self.seen.add(frame)
        if self.first is None and frame >= 1:
            self.first = stamp
        if self.first is not None:
            self.last = stamp

    def result(self):
        if not self.first or self.last is self.first:
            raise RuntimeError("no playback seen on the screen")
        wall = self.last[0] - self.first[0]
        return {"wall": wall, "cores": (self.last[1] - self.first[1]) / wall,
                "xcores": (self.last[2] - self.first[2]) / wall, "shown": len(self.seen)}


def server_run(clip, size, xvfb_pid, frames):
    port = harness.free_port_pair()
    settings = harness.settings_xml(port, size=size, pos=(0, 0), fps=FPS, verbose=0)
    with harness.Server(settings=settings, port=port, files={"clip.mp4": clip}) as srv:
        srv.welcome(20)
        srv.send("/player/setup", 0, "clip.mp4")
        srv.sync(30)
        time.sleep(0.5)
        stamps = Stamps(srv.proc.pid, xvfb_pid, frames)
        with benchlib.FrameWatch([(0, 0, size[0], 1.0)]) as watch:
            watch.on_change = stamps
            srv.send("/player/play", 0, 1)
            srv.recv("/player/done", SECONDS + 30)
            time.sleep(0.2)
    return stamps.result()


def gl_run(clip, size, xvfb_pid, frames):
    proc = subprocess.Popen(["gst-launch-1.0", "-q", "playbin", "uri=file://" + clip, "audio-sink=fakesink",
                             "video-sink=videoconvert ! video/x-raw,format=RGBA ! glimagesink"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stamps = Stamps(proc.pid, xvfb_pid, frames)
    with benchlib.FrameWatch([(0, 0, size[0], 1.0)]) as watch:
        watch.on_change = stamps
        proc.wait(SECONDS + 60)
    if proc.returncode != 0:
        raise RuntimeError("gst-launch failed (%d)" % proc.returncode)
    return stamps.result()


def floor_run(clip, fmt):
    out = subprocess.run(["/usr/bin/python3", FLOOR, clip, fmt], check=True, capture_output=True, text=True).stdout.split()
    cpu, wall, rendered, _ = float(out[0]), float(out[1]), int(out[2]), int(out[3])
    return {"wall": wall, "cores": cpu / wall, "xcores": 0.0, "shown": rendered}


def main():
    print("Playback cost, %d s H.264 clips at %d fps, %d interleaved runs; %s" % (SECONDS, FPS, REPEATS,
                                                                                 benchlib.machine()), flush=True)
    frames = SECONDS * FPS
    with benchlib.xvfb(1920, 1200) as x:
        for size in SIZES:
            clip = benchlib.h264_clip(size[0], size[1], FPS, SECONDS, 60)
            runs = {"server": [], "gl": [], "floor": [], "own": []}
            loads = []
            for _ in range(REPEATS):
                loads.append(os.getloadavg()[0])
                runs["server"].append(server_run(clip, size, x.pid, frames))
                runs["gl"].append(gl_run(clip, size, x.pid, frames))
                runs["floor"].append(floor_run(clip, "rgba"))
                runs["own"].append(floor_run(clip, "own"))
            label = "%dp" % size[1]
            print("  %s load average (1 min) at the start of each run: %s" % (label, " ".join("%.1f" % v for v in loads)))
            for name, title in (("server", "server"), ("gl", "playbin+glimagesink"), ("floor", "floor, RGBA"),
                                ("own", "floor, own format")):
                for r in runs[name]:
                    print("  %s %-20s %5.2f cores over %5.2f s, Xvfb %4.2f cores, frames shown %d of %d" % (
                        label, title, r["cores"], r["wall"], r["xcores"], r["shown"], frames), flush=True)
            s = [r["cores"] for r in runs["server"]]
            g = [r["cores"] for r in runs["gl"]]
            f = [r["cores"] for r in runs["floor"]]
            o = [r["cores"] for r in runs["own"]]
            print("  %s cores: server %s, GL peer %s, floor RGBA %s, floor own format %s; shown: server %s, GL peer %s" % (
                label, benchlib.spread(s), benchlib.spread(g), benchlib.spread(f), benchlib.spread(o),
                benchlib.spread([r["shown"] for r in runs["server"]]),
                benchlib.spread([r["shown"] for r in runs["gl"]])))
            ratios = [a / b for a, b in zip(s, g)]
            benchlib.summary("playback %s cores" % label, benchlib.median(s), "cores", "playbin+glimagesink RGBA",
                             benchlib.median(g), benchlib.median(ratios), "<= 0.6")
            benchlib.summary("playback %s cores" % label, benchlib.median(s), "cores", "decode floor, RGBA (fakesink)",
                             benchlib.median(f), benchlib.median(s) / benchlib.median(f))
            benchlib.summary("playback %s cores" % label, benchlib.median(s), "cores",
                             "decode floor, own format (fakesink)", benchlib.median(o),
                             benchlib.median(s) / benchlib.median(o))
            sr = [r["cores"] / r["shown"] * frames for r in runs["server"]]
            gr = [r["cores"] / r["shown"] * frames for r in runs["gl"]]
            benchlib.summary("playback %s cores/frame shown" % label, benchlib.median(sr), "rel", "the same, GL peer",
                             benchlib.median(gr), benchlib.median(sr) / benchlib.median(gr))


if __name__ == "__main__":
    main()
