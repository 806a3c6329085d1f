#!/usr/bin/python3
"""The decode floor of ten layers: N playbins of one clip in one process, each into a clocked
fakesink, in the decoder's own format or converted to RGBA; nothing drawn. All are prerolled,
then set playing at once; prints one line per second after that, the frames each sink rendered
in it, and a last line with when each sink rendered its first frame after play (seconds).
Usage: gst_layers_floor.py FILE N SECONDS [own|rgba]"""

import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402


def main():
    Gst.init(None)
    path, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    own = len(sys.argv) > 4 and sys.argv[4] == "own"
    lock = threading.Lock()
    stamps = [[] for _ in range(count)]
    players = []
    for i in range(count):
        player = Gst.ElementFactory.make("playbin")
        player.set_property("uri", Gst.filename_to_uri(path))
        desc = "fakesink name=floor sync=true" if own else \
            "videoconvert ! video/x-raw,format=RGBA ! fakesink name=floor sync=true"
        sink = Gst.parse_bin_from_description(desc, True)
        player.set_property("video-sink", sink)
        player.set_property("audio-sink", Gst.ElementFactory.make("fakesink"))

        def probe(pad, info, i=i):
            with lock:
                stamps[i].append(time.monotonic())
            return Gst.PadProbeReturn.OK

        sink.get_by_name("floor").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)
        player.set_state(Gst.State.PAUSED)
        players.append(player)
    for player in players:
        player.get_state(30 * Gst.SECOND)
    with lock:
        for s in stamps:
            s.clear()
    t0 = time.monotonic()
    for player in players:
        player.set_state(Gst.State.PLAYING)
    time.sleep(seconds + 0.2)
    for player in players:
        player.set_state(Gst.State.NULL)
    for k in range(seconds):
        print(" ".join(str(sum(1 for t in s if t0 + k <= t < t0 + k + 1)) for s in stamps))
    print(" ".join("%.3f" % ((s[0] - t0) if s else float("nan")) for s in stamps))


if __name__ == "__main__":
    main()
