"""Movies on a machine whose sound cannot be played: they play and end silently, with one
warning for the whole run and none of the sound libraries' own failure lines."""

import glob
import os

from harness import Server
from media import make_clip

WARNING = "[warning] ofVideoPlayer: no sound output; movies play silently"


def test_movies_play_silently_with_one_warning_when_no_sound_output_opens(tmp_path):
    clip = make_clip(str(tmp_path / "tone.mp4"), frames=12, encoder="h264")  # with an AAC sound track
    # No sound server here (one named that does not exist), so only a sound card could play.
    env = {"PULSE_SERVER": "unix:/nonexistent/tamberlin-test", "JACK_DEFAULT_SERVER": "tamberlin-test-none"}
    card = bool(glob.glob("/dev/snd/pcmC*D*p"))
    with Server(files={"tone.mp4": clip}, env=env) as srv:
        srv.welcome()
        for slot in (0, 1, 0):
            srv.send("/player/setup", slot, "tone.mp4")
        srv.send("/player/play", 0, 1)
        srv.send("/player/play", 1, 1)
        _, done = srv.recv("/player/done", 30)
        if len(done) < 2:
            srv.recv("/player/done", 30)
        srv.sync()
        assert srv.out().count("movie loaded") == 3
        err = srv.err()
        assert [l for l in err if "ALSA lib" in l or "AL lib" in l] == []
        assert err.count(WARNING) == (0 if card else 1), err
