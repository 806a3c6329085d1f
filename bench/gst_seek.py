#!/usr/bin/python3
"""The seek peer: GStreamer's own frame-accurate seek in a paused pipeline that decodes a clip
into RGBA frames at an appsink, as the server's movie does. Reads frame numbers on standard
input, one a line; for each, seeks (FLUSH | ACCURATE to the middle of the frame) and prints the
milliseconds until the frame is at the sink. The first line printed is the load: milliseconds
from the file's name to the first frame at the sink. Usage: gst_seek.py FILE FPS"""

import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401


def main():
    Gst.init(None)
    fps = float(sys.argv[2])
    t0 = time.monotonic()
    pipe = Gst.parse_launch("filesrc name=src ! decodebin ! videoconvert ! video/x-raw,format=RGBA ! "
                            "appsink name=sink sync=true max-buffers=1 drop=true")
    pipe.get_by_name("src").set_property("location", sys.argv[1])
    sink = pipe.get_by_name("sink")
    pipe.set_state(Gst.State.PAUSED)
    if sink.try_pull_preroll(10 * Gst.SECOND) is None:
        sys.exit("no first frame")
    print("%.3f" % (1000 * (time.monotonic() - t0)), flush=True)
    for line in sys.stdin:
        n = int(line)
        t = time.monotonic()
        pipe.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                         int((n + 0.5) / fps * Gst.SECOND))
        sample = sink.try_pull_preroll(10 * Gst.SECOND)
        ms = 1000 * (time.monotonic() - t)
        if sample is None:
            print("nan", flush=True)
        else:
            print("%.3f" % ms, flush=True)
    pipe.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
