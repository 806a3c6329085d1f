"""Shared pieces of the benchmarks: the end-to-end harness, a private Xvfb, clips, CPU time
read from /proc, and the summary line every benchmark prints."""

import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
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
