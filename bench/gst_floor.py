#!/usr/bin/python3
"""The decode floor of playback: playbin decoding a clip into a clocked fakesink, nothing drawn,
either in the decoder's own format (what the server's appsink takes) or converted to RGBA (what
it took before its shader). Prints one line: CPU seconds of this whole process (all threads) and
wall seconds from the sink's frame 1 to its last frame, and the frames the sink rendered and
dropped. Usage: gst_floor.py FILE [own|rgba]"""

import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def main():
    Gst.init(None)
    player = Gst.ElementFactory.make("playbin")
    player.set_property("uri", Gst.filename_to_uri(sys.argv[1]))
    own = len(sys.argv) > 2 and sys.argv[2] == "own"
    desc = "fakesink name=floor sync=true" if own else \
        "videoconvert ! video/x-raw,format=RGBA ! fakesink name=floor sync=true"
    sink = Gst.parse_bin_from_description(desc, True)
    player.set_property("video-sink", sink)
    player.set_property("audio-sink", Gst.ElementFactory.make("fakesink"))
    stamps = []

    def probe(pad, info):
        stamps.append((time.process_time(), time.monotonic()))
        return Gst.PadProbeReturn.OK

    sink.get_by_name("floor").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)
    loop = GLib.MainLoop()
    bus = player.get_bus()
    bus.add_signal_watch()
    bus.connect("message::eos", lambda *a: loop.quit())
    bus.connect("message::error", lambda b, m: (print(m.parse_error(), file=sys.stderr), loop.quit()))
    player.set_state(Gst.State.PLAYING)
    loop.run()
    stats = sink.get_by_name("floor").get_property("stats")
    player.set_state(Gst.State.NULL)
    (c1, w1), (c2, w2) = stamps[1], stamps[-1]
    print("%.4f %.4f %d %d" % (c2 - c1, w2 - w1, stats.get_value("rendered"), stats.get_value("dropped")))


if __name__ == "__main__":
    main()
