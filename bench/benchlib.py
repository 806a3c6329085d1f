"""Shared pieces of the benchmarks: the end-to-end harness, a private Xvfb, clips, CPU time
read from /proc, and the summary line every benchmark prints."""

import contextlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

import harness  # noqa: E402
import media  # noqa: E402,F401  (re-exported for the scripts)


def find_build():
    """The build folder to take binaries from: $TAMBERLIN_BUILD, else the first of
    build-bench and build that holds the server."""
    env = os.environ.get("TAMBERLIN_BUILD")
    if env:
        return os.path.abspath(env)
    for name in ("build-bench", "build"):
        path = os.path.join(ROOT, name)
        if os.path.exists(os.path.join(path, "src", "tamberlin")):
            return path
    sys.exit("no built server: build it first (see bench/README.md)")


BUILD = find_build()
harness.BIN = os.environ.get("TAMBERLIN_BIN", os.path.join(BUILD, "src", "tamberlin"))
TICK = os.sysconf("SC_CLK_TCK")


# A private virtual X server for the whole benchmark.
xvfb = harness.private_display


@contextlib.contextmanager
def tempdir(prefix="tamberlin-bench-"):
    path = tempfile.mkdtemp(prefix=prefix)
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def cpu_seconds(pid):
    """User + system CPU time of a running process, all its threads, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3 of stat); utime and stime are fields 14 and 15
    return (int(fields[11]) + int(fields[12])) / TICK


def make_test_clip(path, seconds=10, w=1280, h=720, fps=24):
    """A moving test pattern clip in VP8/webm (no audio), encoded on all cores."""
    cmd = [
        "gst-launch-1.0", "-q", "videotestsrc", "num-buffers=%d" % (seconds * fps), "pattern=smpte",
        "horizontal-speed=8", "!", "video/x-raw,width=%d,height=%d,framerate=%d/1" % (w, h, fps), "!",
        "vp8enc", "deadline=1", "cpu-used=8", "threads=%d" % os.cpu_count(), "target-bitrate=4000000", "!",
        "webmmux", "!", "filesink", "location=%s" % path,
    ]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return path


def median(values):
    return statistics.median(values)


def wait_until(predicate, timeout, step=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


def summary(name, value, unit, peer_name, peer_value, ratio, goal=None):
    """One line per figure, the same shape in every benchmark."""
    line = "RESULT %-28s %12.3f %-6s | peer %-34s %12.3f %-6s | ratio %.3f" % (
        name, value, unit, peer_name, peer_value, unit, ratio)
    if goal:
        line += " (goal %s)" % goal
    print(line, flush=True)


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return "nproc %d, %s" % (os.cpu_count(), model)


def spread(values):
    """Median with the lowest and highest value, as the tables show them."""
    return "%.4g (%.4g–%.4g)" % (statistics.median(values), min(values), max(values))


def percentile(values, p):
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    k = min(len(ordered) - 1, max(0, int(round(p / 100.0 * (len(ordered) - 1)))))
    return ordered[k]


@contextlib.contextmanager
def busy(threads=8):
    """Keeps `threads` processes spinning on the CPU meanwhile, as a busy show machine would."""
    procs = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"]) for _ in range(threads)]
    try:
        time.sleep(0.3)
        yield
    finally:
        for p in procs:
            p.kill()
        for p in procs:
            p.wait()


# ----------------------------------------------------------------------------------------------
# Real-content-like H.264 clips with the frame number drawn in as a barcode

BITS = 10  # frame numbers 0..1023


def barcode_geometry(width):
    """(margin, box size, step) of the barcode in a frame `width` pixels wide."""
    size = width // 16
    return size // 5, size, size * 6 // 5


def barcode_filters(width):
    margin, size, step = barcode_geometry(width)
    parts = ["drawbox=x=0:y=0:w=%d:h=%d:color=black:t=fill" % (2 * margin + step * BITS, 2 * margin + size)]
    for k in range(BITS):
        parts.append("drawbox=x=%d:y=%d:w=%d:h=%d:color=white:t=fill:enable='mod(floor(n/%d),2)'" % (
            margin + k * step, margin, size, size, 2 ** k))
    return ",".join(parts)


def h264_clip(w, h, fps, seconds, gop, source="testsrc2", audio=False, container="mp4"):
    """A clip that costs what camera footage costs: a moving test picture with film grain that
    changes every frame, libx264 (veryfast, CRF 23, yuv420p), one keyframe every `gop` frames,
    the frame number as a barcode in the top left corner. Made once and kept in the build folder."""
    key = "%dx%d-%d-%ds-g%d-%s-%s.%s" % (w, h, fps, seconds, gop, source, "aac" if audio else "na", container)
    folder = os.path.join(BUILD, "bench-media")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, key)
    if os.path.exists(path):
        return path
    picture = "%s=size=%dx%d:rate=%d:duration=%d" % (source, w, h, fps, seconds)
    vf = "noise=alls=10:allf=t," + barcode_filters(w)
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", picture]
    if audio:
        cmd += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % seconds]
    cmd += ["-vf", vf, "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", str(gop),
            "-keyint_min", str(gop), "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-threads", "4"]
    if audio:
        cmd += ["-c:a", "aac", "-b:a", "128k", "-shortest"]
    tmp = path + ".part." + container
    cmd += [tmp]
    subprocess.run(cmd, check=True)
    os.rename(tmp, path)
    return path


def read_barcode(row, width, scale=1.0, x0=0):
    """The frame number in one row of RGB(X) pixels (4 bytes each, as X gives them) taken through
    the barcode's centres of a frame `width` pixels wide drawn at `scale` from x0; None when a
    box reads neither black nor white (a frame being replaced, or something else drawn)."""
    margin, size, step = barcode_geometry(width)
    value = 0
    for k in range(BITS):
        x = x0 + int((margin + k * step + size / 2) * scale)
        i = 4 * x
        level = (row[i] + row[i + 1] + row[i + 2]) / 3
        if level > 170:
            value |= 1 << k
        elif level > 85:
            return None
    return value


def barcode_row(width, scale=1.0, y0=0):
    """The window row that runs through the barcode's centres."""
    margin, size, _ = barcode_geometry(width)
    return y0 + int((margin + size / 2) * scale)


class FrameWatch:
    """Reads the barcodes of one or more drawn clips from the screen as fast as X answers, on a
    thread of its own, and stamps every change of frame: `changes[i]` is a list of (time, frame)
    for place i. A place is (x0, y0, width of the clip, scale)."""

    def __init__(self, places, x_window=None):
        self.places = places
        self.window = x_window
        self.changes = [[] for _ in places]
        self.reads = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self.on_change = None

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(5)

    def _run(self):
        from Xlib import X, display

        d = display.Display()
        target = d.create_resource_object("window", self.window) if self.window else d.screen().root
        rows = {}
        for i, (x0, y0, width, scale) in enumerate(self.places):
            rows.setdefault(barcode_row(width, scale, y0), []).append(i)
        span = max(x0 + int(width * scale) for x0, _, width, scale in self.places)
        last = [None] * len(self.places)
        try:
            while not self._stop.is_set():
                for y, which in rows.items():
                    try:
                        raw = target.get_image(0, y, span, 1, X.ZPixmap, 0xFFFFFFFF).data
                    except Exception:
                        time.sleep(0.01)
                        continue
                    now = time.monotonic()
                    for i in which:
                        x0, _, width, scale = self.places[i]
                        frame = read_barcode(raw, width, scale, x0)
                        if frame is not None and frame != last[i]:
                            last[i] = frame
                            self.changes[i].append((now, frame))
                            if self.on_change:
                                self.on_change(i, now, frame)
                self.reads += 1
        finally:
            d.close()

    def latest(self, i):
        return self.changes[i][-1] if self.changes[i] else (None, None)


def random_gaps(count, low, high, seed=1):
    rng = random.Random(seed)
    return [rng.uniform(low, high) for _ in range(count)]



def udp_state(port):
    """(bytes waiting in the receive queue, datagrams dropped) of the UDP socket bound to `port`,
    from the kernel's tables; None when no such socket exists."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        with open(table) as f:
            rows = f.read().splitlines()[1:]
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                return int(fields[4].split(":")[1], 16), int(fields[-1])
    return None
