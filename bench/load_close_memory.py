#!/usr/bin/python3
"""Memory over many loads and closes: one slot loads and closes ten movies of mixed formats in
turn (H.264 MP4, HEVC MKV, VP9 WebM, VP8 WebM, ProRes MOV, DNxHD MXF, DNxHR MOV, MJPEG AVI,
MPEG-2 TS, MPEG-4 Part 2 AVI; 640x360, 2 s each), 300 times, as a show that cues one clip after
another does. The server's resident size (VmRSS) after 10 cycles is the peer; the goal is that
after 300 cycles it is at most 1.5 times that. Thread count and open files are printed too: a
leak of either shows there, a growth of the allocator's arenas does not.
Usage: bench/load_close_memory.py [cycles]"""

import os
import sys
import time

import benchlib
from benchlib import harness

CYCLES = int(sys.argv[1]) if len(sys.argv) > 1 else 300
FORMATS = [
    ("h264.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"),
    ("hevc.mkv", "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -c:a libvorbis"),
    ("vp9.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M -c:a libopus"),
    ("vp8.webm", "-c:v libvpx -deadline realtime -b:v 1M -c:a libvorbis"),
    ("prores.mov", "-c:v prores_ks -profile:v 2 -c:a pcm_s16le"),
    ("dnxhd.mxf", "-vf scale=1280:720 -c:v dnxhd -b:v 90M -pix_fmt yuv422p -c:a pcm_s16le"),
    ("dnxhr.mov", "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s16le"),
    ("mjpeg.avi", "-c:v mjpeg -q:v 3 -c:a pcm_s16le"),
    ("mpeg2.ts", "-c:v mpeg2video -q:v 3 -c:a mp2"),
    ("mpeg4.avi", "-c:v mpeg4 -q:v 3 -c:a libmp3lame"),
]


def make_clips(d):
    files = {}
    for name, opts in FORMATS:
        path = os.path.join(d, name)
        cmd = ("ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360:r=25:d=2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
               "%s -shortest %s" % (opts, path))
        if os.system(cmd) != 0:
            raise SystemExit("cannot make " + name)
        files[name] = path
    return files


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def outcomes(srv):
    return sum(1 for l in srv.out() if l in ("movie loaded", "CANNOT load movie"))


def main():
    print("Load and close memory, %d cycles of %d formats; %s" % (CYCLES, len(FORMATS), benchlib.machine()), flush=True)
    with benchlib.tempdir() as d, benchlib.xvfb():
        files = make_clips(d)
        port = harness.free_port_pair()
        settings = harness.settings_xml(port, size=(640, 360), pos=(0, 0), fps=30, verbose=0, numoflayers=2)
        with harness.Server(settings=settings, port=port, files=files) as srv:
            srv.welcome(20)
            pid = srv.proc.pid
            start = status(pid, "VmRSS")
            marks, done, failed = {}, 0, set()
            t0 = time.time()
            for cycle in range(1, CYCLES + 1):
                for name, _ in FORMATS:
                    srv.send("/player/setup", 0, name)
                    done += 1
                    benchlib.wait_until(lambda: outcomes(srv) >= done, 30, 0.005)
                    if srv.out()[-1] == "CANNOT load movie":
                        failed.add(name)
                    srv.send("/player/close", 0)
                    srv.sync()
                if cycle in (1, 10, 50, 100, 200, 300) or cycle == CYCLES:
                    marks[cycle] = (status(pid, "VmRSS"), status(pid, "Threads"), len(os.listdir("/proc/%d/fd" % pid)))
                    print("  after %3d cycles: RSS %.0f MB, %d threads, %d open files (%.0f s)" % (
                        cycle, marks[cycle][0] / 1024, marks[cycle][1], marks[cycle][2], time.time() - t0), flush=True)
            if failed:
                print("  these did not load: %s" % " ".join(sorted(failed)))
            print("  at start: RSS %.0f MB" % (start / 1024))
            ten = marks.get(10, marks[min(marks)])[0]
            last = marks[max(marks)][0]
            benchlib.summary("RSS after %d cycles" % max(marks), last / 1024, "MB", "RSS after 10 cycles", ten / 1024,
                             last / ten, "<= 1.5")


if __name__ == "__main__":
    main()
