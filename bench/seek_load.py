#!/usr/bin/python3
"""Seeks and loads: how long "/player/frame" takes to show the frame asked for, and how long the
frame loop stops meanwhile and while a movie loads.

- Seek to shown: a paused 1080p30 H.264 clip (real-content-like, a barcode with the frame number)
  drawn at a third of its size; "/player/frame" to a random frame, timed from the send to the
  first sight of that frame on the screen, for one keyframe every 250 frames and for all-intra.
  Peer, interleaved seek by seek: GStreamer's own FLUSH|ACCURATE seek to the same frame in a
  paused decodebin ! videoconvert ! RGBA appsink (gst_seek.py), timed to the frame at the sink.
- Loop stall: with "/server/reportinput" 1 the server sends one "/server/mouse/loc" per frame;
  the longest gap between two of them while the seeks run, against one frame period.
- Load stall: "/player/setup" of a local 1080p H.264 clip into another slot while slot 0 plays;
  the longest frame gap in the 2 s after each load, against the goal of two frame periods.
  Peer: GStreamer's time from the file's name to the first frame at the sink (the same clip).
Usage: bench/seek_load.py [seeks]"""

import bisect
import random
import socket
import subprocess
import sys
import threading
import time

import benchlib
from benchlib import harness

SEEKS = int(sys.argv[1]) if len(sys.argv) > 1 else 30
LOADS = 8
FPS = 30
PERIOD = 1000.0 / FPS
W, H = 640, 360
PEER = benchlib.os.path.join(benchlib.HERE, "gst_seek.py")


class Frames:
    """Arrival times of the per-frame "/server/mouse/loc" reports."""

    def __init__(self, sock):
        self.sock, self.times = sock, []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        self.sock.settimeout(0.2)
        while not self.stop.is_set():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if b"/server/mouse/loc" in data:
                self.times.append(time.monotonic())

    def gaps(self, start, end):
        """Gaps between frames that overlap [start, end]: the frame before start and the one
        after end count, so a loop stopped all through the interval shows as one long gap."""
        ts = list(self.times)
        first = bisect.bisect_left(ts, start)
        last = bisect.bisect_right(ts, end)
        ts = ts[max(0, first - 1) : last + 1]
        return [1000 * (b - a) for a, b in zip(ts, ts[1:])]

    def close(self):
        self.stop.set()
        self.thread.join(2)


def seek_case(srv, frames, clip, name, length, count, rng):
    srv.send("/player/setup", 0, name)
    srv.send("/player/width", 0, W)
    srv.send("/player/height", 0, H)
    time.sleep(3)
    peer = subprocess.Popen(["/usr/bin/python3", PEER, clip, str(FPS)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    peer.stdout.readline()
    server, gst, stalls = [], [], []
    with benchlib.FrameWatch([(0, 0, 1920, W / 1920)]) as watch:
        time.sleep(0.3)
        last = watch.latest(0)[1]
        t_begin = time.monotonic()
        for _ in range(count):
            n = rng.randrange(0, length)
            if n == last:
                n = (n + 1) % length
            t0 = time.monotonic()
            srv.send("/player/frame", 0, n)
            shown = benchlib.wait_until(lambda: watch.latest(0)[1] == n, 10, 0.0005)
            t1 = time.monotonic()
            server.append(1000 * (t1 - t0) if shown else float("nan"))
            time.sleep(0.1)
            stalls.append(max(frames.gaps(t0, t1) or [0]))
            last = n
            peer.stdin.write("%d\n" % n)
            peer.stdin.flush()
            gst.append(float(peer.stdout.readline()))
            time.sleep(rng.uniform(0.05, 0.15))
        whole = frames.gaps(t_begin, time.monotonic())
    peer.stdin.close()
    peer.wait(10)
    return server, gst, stalls, whole


def load_case(srv, frames, clip):
    stalls, peer = [], []
    srv.send("/player/setup", 0, "small.mp4")
    srv.send("/player/width", 0, W)
    srv.send("/player/height", 0, H)
    srv.send("/player/loop", 0, 1)
    srv.send("/player/play", 0, 1)
    time.sleep(2)
    for k in range(LOADS):
        t0 = time.monotonic()
        srv.send("/player/setup", 1 + k % 2, "load.mp4")
        time.sleep(2)
        stalls.append(max(frames.gaps(t0 - 0.05, time.monotonic()) or [0]))
        out = subprocess.run(["/usr/bin/python3", PEER, clip, str(FPS)], input="", capture_output=True, text=True)
        peer.append(float(out.stdout.split()[0]))
    return stalls, peer


def main():
    print("Seeks and loads, 1080p30 H.264, window %dx%d at %d fps; %s" % (W, H, FPS, benchlib.machine()), flush=True)
    rng = random.Random(7)
    clips = {"GOP 250": benchlib.h264_clip(1920, 1080, FPS, 10, 250), "GOP 1": benchlib.h264_clip(1920, 1080, FPS, 5, 1)}
    small = benchlib.h264_clip(1280, 720, FPS, 8, 60)
    with benchlib.xvfb():
        port = harness.free_port_pair()
        settings = harness.settings_xml(port, size=(W, H), pos=(0, 0), fps=FPS, verbose=0, numoflayers=3)
        files = {"seek.mp4": clips["GOP 250"], "intra.mp4": clips["GOP 1"], "small.mp4": small,
                 "load.mp4": clips["GOP 250"]}
        with harness.Server(settings=settings, port=port, files=files) as srv:
            srv.welcome(20)
            srv.send("/server/reportinput", 1)
            frames = Frames(srv.reply)
            try:
                for label, name, length in (("GOP 250", "seek.mp4", 300), ("GOP 1", "intra.mp4", 150)):
                    server, gst, stalls, whole = seek_case(srv, frames, clips[label], name, length, SEEKS, rng)
                    ok = [v for v in server if v == v]
                    print("  seek %s: %d of %d shown; server p50 %.0f ms p99 %.0f ms max %.0f ms; GStreamer seek p50 "
                          "%.0f ms p99 %.0f ms; longest frame gap during a seek %.0f ms (p50 of the per-seek worst "
                          "%.0f ms), over the whole session p99 %.0f ms" % (
                              label, len(ok), len(server), benchlib.percentile(ok, 50), benchlib.percentile(ok, 99),
                              max(ok), benchlib.percentile(gst, 50), benchlib.percentile(gst, 99), max(stalls),
                              benchlib.percentile(stalls, 50), benchlib.percentile(whole, 99)), flush=True)
                    for p in (50, 99):
                        s, g = benchlib.percentile(ok, p), benchlib.percentile(gst, p)
                        benchlib.summary("seek to shown %s p%d" % (label, p), s, "ms", "GStreamer accurate seek", g,
                                         s / g)
                    benchlib.summary("frame gap during seeks %s (max)" % label, max(stalls), "ms", "one frame period",
                                     PERIOD, max(stalls) / PERIOD, "<= 1.0")
                stalls, peer = load_case(srv, frames, clips["GOP 250"])
                print("  load of a 1080p H.264 clip, longest frame gap per load: %s ms; GStreamer load to first frame: "
                      "%s ms" % (" ".join("%.0f" % s for s in stalls), " ".join("%.0f" % p for p in peer)))
                benchlib.summary("load stall 1080p (median of %d)" % LOADS, benchlib.median(stalls), "ms",
                                 "two frame periods", 2 * PERIOD, benchlib.median(stalls) / (2 * PERIOD), "<= 1.0")
                benchlib.summary("load stall 1080p (max)", max(stalls), "ms", "GStreamer load to first frame (median)",
                                 benchlib.median(peer), max(stalls) / benchlib.median(peer))
            finally:
                frames.close()


if __name__ == "__main__":
    main()
