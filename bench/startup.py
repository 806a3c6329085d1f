#!/usr/bin/python3
"""Start-up: time from exec to the first frame on the screen, with the repository's own data/
folder (its media list loads a movie and an image into the 800 x 600 window at 20, 20; port
changed to a free one), and the same folder without its media list. Both clocks stop at the
same point: the first read of the screen (root window, polled) that shows the frame drawn, for
the server a pixel of its image layer, for the peer its red clear colour.
Peer: a trivial GLUT program that opens the same window and draws one cleared frame; the server
cannot draw before its window and GL context exist, so this is the floor of its start.
The first run of each is reported apart (with --cold the page cache is dropped before each
first run, as after a reboot); then RUNS warm runs, interleaved.
Usage: bench/startup.py [runs] [--cold]"""

import os
import re
import shutil
import subprocess
import sys
import time

import benchlib
from benchlib import harness

ARGS = [a for a in sys.argv[1:] if not a.startswith("--")]
RUNS = int(ARGS[0]) if ARGS else 7
COLD = "--cold" in sys.argv
GLUT_PEER = os.path.join(benchlib.BUILD, "bench", "bench_glut_window")
PROBE = (20 + 400, 20 + 300)  # the image layer's centre, on the screen


def root_pixel(d, root):
    from Xlib import X

    raw = root.get_image(PROBE[0], PROBE[1], 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return raw[2], raw[1], raw[0]


def until_pixel(wanted, timeout=30):
    from Xlib import display

    d = display.Display()
    try:
        root = d.screen().root
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if harness.near(root_pixel(d, root), wanted, 6):
                return time.monotonic()
            time.sleep(0.0005)
        raise RuntimeError("no frame on the screen within %ds" % timeout)
    finally:
        d.close()


def folder_for(work, media):
    folder = os.path.join(work, "srv")
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(benchlib.ROOT, "data"), os.path.join(folder, "data"))
    if not media:
        os.unlink(os.path.join(folder, "data", "media_load.xml"))
    path = os.path.join(folder, "data", "serversettings.xml")
    with open(path) as f:
        text = f.read()
    text = re.sub(r"<port>\d+</port>", "<port>%d</port>" % harness.free_port_pair(), text)
    if not media:  # nothing drawn there: watch the background instead
        text = re.sub(r"<red>\d+</red>", "<red>255</red>", text)
    with open(path, "w") as f:
        f.write(text)
    return folder


def server_once(work, wanted, media=True):
    folder = folder_for(work, media)
    t0 = time.monotonic()
    proc = subprocess.Popen([harness.BIN], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return until_pixel(wanted if media else (255, 0, 0)) - t0
    finally:
        proc.terminate()
        proc.wait(10)
        time.sleep(0.2)


def glut_once():
    t0 = time.monotonic()
    proc = subprocess.Popen([GLUT_PEER], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return until_pixel((255, 0, 0)) - t0
    finally:
        proc.terminate()
        proc.wait(10)
        time.sleep(0.2)


def image_colour(work):
    """What the image layer's centre looks like once drawn."""
    folder = folder_for(work, True)
    proc = subprocess.Popen([harness.BIN], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(4)
        from Xlib import display

        d = display.Display()
        try:
            return root_pixel(d, d.screen().root)
        finally:
            d.close()
    finally:
        proc.terminate()
        proc.wait(10)
        time.sleep(0.2)


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def main():
    if not os.path.exists(GLUT_PEER):
        sys.exit("build bench_glut_window first (see bench/README.md)")
    print("Start-up to the first frame on the screen, %d warm runs each%s; %s" % (
        RUNS, ", cold first runs" if COLD else "", benchlib.machine()), flush=True)
    server, bare, glut = [], [], []
    with benchlib.xvfb(), benchlib.tempdir() as work:
        wanted = image_colour(work)  # a run of its own, before the first timed one
        if COLD:
            drop_caches()
        first_server = server_once(work, wanted)
        if COLD:
            drop_caches()
        first_glut = glut_once()
        for _ in range(RUNS):
            server.append(server_once(work, wanted))
            bare.append(server_once(work, wanted, media=False))
            glut.append(glut_once())
    print("  first run: server %.1f ms, GLUT peer %.1f ms%s" % (
        1000 * first_server, 1000 * first_glut, " (page cache dropped before each)" if COLD else
        " (files cached from earlier runs)"))
    for name, values in (("server, repo data/", server), ("server, no media list", bare), ("GLUT window", glut)):
        print("  %-24s warm: %s ms" % (name, benchlib.spread([1000 * v for v in values])))
    s, g = 1000 * benchlib.median(server), 1000 * benchlib.median(glut)
    benchlib.summary("start-up warm (median)", s, "ms", "GLUT window, first frame", g, s / g)
    benchlib.summary("start-up first run", 1000 * first_server, "ms", "GLUT window, first run", 1000 * first_glut,
                     first_server / first_glut)
    b = 1000 * benchlib.median(bare)
    benchlib.summary("start-up warm, no media list", b, "ms", "GLUT window, first frame", g, b / g)


if __name__ == "__main__":
    main()
