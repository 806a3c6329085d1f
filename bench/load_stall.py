#!/usr/bin/python3
"""Loads and closes against the frame loop: while slot 0 plays a looping 720p30 H.264 clip (drawn
at half size, its frame number read off the screen), other slots load and close media over and
over, and the frame loop must not stop.

Cases, SECONDS each: idle (nothing else happens: the peer every other case is set against);
a local 4K H.264 clip and a 1080p one ("/player/setup" with a "/player/play" right behind it,
"/player/close" 1.2 s later, every 1.5 s, in turn over slots 1-3); a URL on a web server that
accepts and never answers, and one that answers and then sends a byte a second ("/player/setup"
every second, in turn over slots 1-7: every load waits its 10 s and fails); a 4K PNG image
("/image/setup" every second, in turn over slots 1-3).
Figures per case: "/server/ping" round trips at random 50-150 ms gaps (p50 / p99 / max); the
longest gap between two frames of the loop (one "/server/mouse/loc" per frame with
"/server/reportinput" 1); the longest time slot 0's picture stood on one frame; frame-loop gaps
over 100 ms. Goal: no gap over two frame periods.
Usage: bench/load_stall.py [seconds]"""

import socket
import sys
import threading
import time

import benchlib
from benchlib import harness

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 15
FPS = 30
PERIOD = 1000.0 / FPS
W, H = 640, 360


class Replies:
    """Arrival times of the per-frame "/server/mouse/loc" reports and of ping answers."""

    def __init__(self, sock):
        self.sock, self.frames, self.answers = sock, [], []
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
            now = time.monotonic()
            if b"/server/mouse/loc" in data:
                self.frames.append(now)
            elif b"/server/connected" in data:
                self.answers.append(now)

    def close(self):
        self.stop.set()
        self.thread.join(2)


def gaps(times, start, end):
    ts = [t for t in times if start <= t <= end]
    return [1000 * (b - a) for a, b in zip(ts, ts[1:])]


def pinger(srv, replies, stop, out):
    """Pings at random gaps; one round trip per ping (nan when no answer within 5 s)."""
    send = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ping = harness.osc_message("/server/ping")
    for gap in benchlib.random_gaps(100000, 0.05, 0.15):
        if stop.is_set():
            break
        seen = len(replies.answers)
        t0 = time.monotonic()
        send.sendto(ping, ("127.0.0.1", srv.port))
        while len(replies.answers) == seen and time.monotonic() - t0 < 5:
            time.sleep(0.0005)
        out.append(1000 * (replies.answers[seen] - t0) if len(replies.answers) > seen else float("nan"))
        stop.wait(gap)
    send.close()


def run_case(srv, replies, watch, work):
    """Runs `work(stop)` on a thread for SECONDS while pinging; the case's figures."""
    stop = threading.Event()
    rtts = []
    threads = [threading.Thread(target=pinger, args=(srv, replies, stop, rtts)),
               threading.Thread(target=work, args=(stop,))]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(SECONDS)
    stop.set()
    for t in threads:
        t.join(30)
    t1 = time.monotonic()
    loop = gaps(replies.frames, t0, t1)
    picture = gaps([t for t, _ in watch.changes[0]], t0, t1)
    ok = [v for v in rtts if v == v] or [float("nan")]  # nan: no ping answered at all
    return {
        "p50": benchlib.percentile(ok, 50), "p99": benchlib.percentile(ok, 99), "max": max(ok),
        "lost": len(rtts) - len(ok), "loop": max(loop or [0]), "picture": max(picture or [0]),
        "over100": sum(1 for g in loop if g > 100), "frames": len(loop),
    }


def cycle(srv, address, name, slots, every, close_after=None):
    def work(stop):
        k = 0
        while not stop.is_set():
            slot = slots[k % len(slots)]
            srv.send(address, slot, name)
            if address == "/player/setup":
                srv.send("/player/width", slot, 160)
                srv.send("/player/height", slot, 90)
                srv.send("/player/play", slot, 1)
            if close_after is not None:
                if stop.wait(close_after):
                    break
                srv.send("/player/close", slot)
                stop.wait(every - close_after)
            else:
                stop.wait(every)
            k += 1

    return work


def main():
    print("Loads and closes against the frame loop, window %dx%d at %d fps, %g s per case; %s" % (
        W, H, FPS, SECONDS, benchlib.machine()), flush=True)
    playing = benchlib.h264_clip(1280, 720, FPS, 8, 60)
    uhd = benchlib.h264_clip(3840, 2160, FPS, 4, 60)
    hd = benchlib.h264_clip(1920, 1080, FPS, 8, 60)
    png = benchlib.os.path.join(benchlib.BUILD, "bench-media", "uhd.png")
    if not benchlib.os.path.exists(png):
        benchlib.subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=3840x2160:duration=1", "-frames:v", "1", png], check=True)
    results = []
    with benchlib.xvfb(), harness.StallingHttpServer("silent") as silent, harness.StallingHttpServer("drip") as drip:
        port = harness.free_port_pair()
        settings = harness.settings_xml(port, size=(W, H), pos=(0, 0), fps=FPS, verbose=0, numoflayers=10)
        files = {"playing.mp4": playing, "uhd.mp4": uhd, "hd.mp4": hd, "uhd.png": png}
        with harness.Server(settings=settings, port=port, files=files) as srv:
            srv.welcome(20)
            srv.send("/server/reportinput", 1)
            srv.send("/player/setup", 0, "playing.mp4")
            for address, value in (("/player/width", W), ("/player/height", H), ("/player/loop", 1),
                                   ("/player/play", 1)):
                srv.send(address, 0, value)
            replies = Replies(srv.reply)
            cases = [
                ("idle", lambda stop: stop.wait()),
                ("4K H.264 load, play, close", cycle(srv, "/player/setup", "uhd.mp4", [1, 2, 3], 1.5, 1.2)),
                ("1080p H.264 load, play, close", cycle(srv, "/player/setup", "hd.mp4", [1, 2, 3], 1.5, 1.2)),
                ("URL that never answers", cycle(srv, "/player/setup", silent.url("x.mp4"), list(range(1, 8)), 1.0)),
                ("URL that drips", cycle(srv, "/player/setup", drip.url("x.mp4"), list(range(1, 8)), 1.0)),
                ("4K PNG image load", cycle(srv, "/image/setup", "uhd.png", [1, 2, 3], 1.0)),
            ]
            try:
                with benchlib.FrameWatch([(0, 0, 1280, W / 1280)]) as watch:
                    time.sleep(2)
                    for label, work in cases:
                        r = run_case(srv, replies, watch, work)
                        results.append((label, r))
                        print("  %-30s ping p50 %5.1f p99 %6.1f max %6.1f ms (%d lost); longest loop gap %6.1f ms, "
                              "%d of %d over 100 ms; slot 0 longest on one frame %6.1f ms" % (
                                  label, r["p50"], r["p99"], r["max"], r["lost"], r["loop"], r["over100"],
                                  r["frames"], r["picture"]), flush=True)
                        srv.send("/server/clear")
                        for address, value in (("/player/setup", "playing.mp4"), ("/player/width", W),
                                               ("/player/height", H), ("/player/loop", 1), ("/player/play", 1)):
                            srv.send(address, 0, value)
                        time.sleep(2)
            finally:
                replies.close()
    idle = results[0][1]
    for label, r in results[1:]:
        benchlib.summary("ping p99, %s" % label, r["p99"], "ms", "idle, same run", idle["p99"], r["p99"] / idle["p99"])
        benchlib.summary("ping max, %s" % label, r["max"], "ms", "idle, same run", idle["max"], r["max"] / idle["max"])
        benchlib.summary("loop gap max, %s" % label, r["loop"], "ms", "two frame periods", 2 * PERIOD,
                         r["loop"] / (2 * PERIOD), "<= 1.0")
        benchlib.summary("slot 0 gap max, %s" % label, r["picture"], "ms", "idle, same run", idle["picture"],
                         r["picture"] / idle["picture"])


if __name__ == "__main__":
    main()
