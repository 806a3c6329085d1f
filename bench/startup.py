#!/usr/bin/python3
"""Start-up: time from exec to "/server/welcome" with the repository's own data/ folder (its
sample movie and image loaded by the media list), port changed to a free one; several runs,
median; also the same folder without its media list, to show what loading the media costs.
Peers, run interleaved with the server in the same run:
  - the main peer: a trivial GLUT program, exec to its first frame shown in an 800 x 600 window
    (the server's window size in data/). The server cannot welcome before its window and GL
    context exist, so this is the floor of its start;
  - gst-launch-1.0 fakesrc num-buffers=1 ! fakesink, exec to exit: GStreamer's own start
    (libraries and the cached plugin registry), the other fixed cost the server shares.
Usage: bench/startup.py [runs]"""

import os
import re
import shutil
import socket
import subprocess
import sys
import time

import benchlib
from benchlib import harness

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 7
GLUT_PEER = os.path.join(benchlib.BUILD, "bench", "bench_glut_window")


def server_once(work, media=True):
    folder = os.path.join(work, "srv")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(benchlib.ROOT, "data"), os.path.join(folder, "data"))
    if not media:
        os.unlink(os.path.join(folder, "data", "media_load.xml"))
    port = harness.free_port_pair()
    path = os.path.join(folder, "data", "serversettings.xml")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(re.sub(r"<port>\d+</port>", "<port>%d</port>" % port, text))
    reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    reply.bind(("127.0.0.1", port + 1))
    reply.settimeout(30)
    try:
        t0 = time.monotonic()
        proc = subprocess.Popen([harness.BIN], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            while True:
                _, msgs = harness.parse_packet(reply.recv(65536))
                if any(m[0] == "/server/welcome" for m in msgs):
                    return time.monotonic() - t0
        finally:
            proc.terminate()
            proc.wait(10)
    finally:
        reply.close()


def gst_once():
    t0 = time.monotonic()
    subprocess.run(["gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "fakesink"], check=True,
                   stdout=subprocess.DEVNULL)
    return time.monotonic() - t0


def glut_once():
    t0 = time.monotonic()
    proc = subprocess.Popen([GLUT_PEER], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = proc.stdout.readline()
    elapsed = time.monotonic() - t0
    proc.wait(10)
    if line.strip() != b"shown":
        raise RuntimeError("the GLUT peer showed no frame")
    return elapsed


def main():
    if not os.path.exists(GLUT_PEER):
        sys.exit("build bench_glut_window first (see bench/README.md)")
    print("Start-up, %d runs each, median; %s" % (RUNS, benchlib.machine()), flush=True)
    server, bare, gst, glut = [], [], [], []
    with benchlib.xvfb(), benchlib.tempdir() as work:
        server_once(work), gst_once(), glut_once()  # warm the file cache and GStreamer's registry
        for _ in range(RUNS):
            server.append(server_once(work))
            bare.append(server_once(work, media=False))
            gst.append(gst_once())
            glut.append(glut_once())
    for name, values in (("server to /server/welcome", server),
                         ("  the same without media", bare), ("gst-launch fakesrc", gst), ("GLUT window", glut)):
        print("  %-26s median %6.1f ms  (min %6.1f, max %6.1f)" % (
            name, 1000 * benchlib.median(values), 1000 * min(values), 1000 * max(values)))
    s = 1000 * benchlib.median(server)
    benchlib.summary("start-up to welcome", s, "ms", "GLUT window, first frame", 1000 * benchlib.median(glut),
                     s / (1000 * benchlib.median(glut)))
    benchlib.summary("start-up to welcome", s, "ms", "gst-launch fakesrc ! fakesink", 1000 * benchlib.median(gst),
                     s / (1000 * benchlib.median(gst)))


if __name__ == "__main__":
    main()
