"""Movies: the player commands on real decoding, and the end-of-movie notice."""

import os
import time

import pytest

from harness import Server, StallingHttpServer, near, osc_bundle, osc_message
from media import frame_color, make_clip


@pytest.fixture(scope="module")
def clips(tmp_path_factory):
    d = tmp_path_factory.mktemp("clips")
    return {
        "count.webm": make_clip(str(d / "count.webm"), frames=24),
        "count.mp4": make_clip(str(d / "count.mp4"), frames=24, encoder="h264"),
        "blink.webm": make_clip(str(d / "blink.webm"), frames=3),
    }


@pytest.fixture
def srv(clips):
    s = Server(files=clips)
    s.welcome(timeout=60)  # a start on a busy machine can take long; the bound is only a bound
    yield s
    s.stop()


def load(srv, slot, name="count.webm"):
    srv.send("/player/setup", slot, name)
    srv.wait_line("movie loaded")
    srv.sync()
    srv.clear_console()


def test_end_notice_once_per_play_through(srv):
    load(srv, 0)
    srv.send("/player/play", 0, 1)
    tt, msgs = srv.recv("/player/done", timeout=10)
    assert (tt, msgs) == (1, [("/player/done", [0])])
    srv.wait_line("done with video in layer 0")
    assert srv.none_of("/player/done", 1.0)
    srv.send("/player/play", 0, 1)  # re-arms
    srv.recv("/player/done", timeout=10)
    assert srv.none_of("/player/done", 1.0)


def test_two_slots_ending_in_one_frame_report_in_rising_order(srv):
    # Clips of three frames and one-second frames: both ends fall into one frame even when a
    # busy machine delays one decoder by most of a second.
    load(srv, 4, "blink.webm")
    load(srv, 2, "blink.webm")
    srv.send("/server/fps", 1)
    srv.sync()
    srv.send_raw(osc_bundle(osc_message("/player/play", 4, 1), osc_message("/player/play", 2, 1)))
    first = srv.recv("/player/done", timeout=15)[1]
    second = srv.recv("/player/done", timeout=15)[1]
    assert (first, second) == ([("/player/done", [2])], [("/player/done", [4])])


def test_loop_never_reports_and_play_without_loop_plays_once(srv):
    load(srv, 1)
    srv.send("/player/loop", 1, 1)
    srv.send("/player/play", 1, 1)
    assert srv.none_of("/player/done", 2.5)
    srv.send("/player/loop", 1, 0)
    srv.recv("/player/done", timeout=5)


def test_h264_ends_once_and_loop_off_ends_the_pass_being_shown(srv):
    load(srv, 0, "count.mp4")
    srv.send("/player/play", 0, 1)
    srv.recv("/player/done", timeout=10)
    assert srv.none_of("/player/done", 1.0)
    # looping, then switched off late in a pass: that pass is the last one
    srv.send("/player/loop", 0, 1)
    srv.send("/player/play", 0, 1)
    srv.wait_pixel(30, 20, lambda c: near(c, frame_color(3), 12), timeout=10)
    srv.wait_pixel(30, 20, lambda c: near(c, frame_color(20), 12), timeout=10)
    srv.send("/player/loop", 0, 0)
    t0 = time.time()
    srv.recv("/player/done", timeout=10)
    assert time.time() - t0 < 0.9, "another pass was played"
    assert near(srv.pixel(30, 20), frame_color(23), 12)


def test_plays_in_one_bundle_start_together(srv):
    slots = [0, 1, 2, 3, 4]
    for slot in slots:
        load(srv, slot, "count.mp4")
    srv.send("/server/fps", 10)
    srv.sync()
    srv.send_raw(osc_bundle(*[osc_message("/player/play", slot, 1) for slot in slots]))
    arrived = []
    for _ in slots:
        srv.recv("/player/done", timeout=15)
        arrived.append(time.time())
    # within two frame periods of each other
    assert arrived[-1] - arrived[0] < 0.2


def test_loop_on_a_reported_movie_does_not_rearm(srv):
    load(srv, 0)
    srv.send("/player/play", 0, 1)
    srv.recv("/player/done", timeout=10)
    srv.send("/player/loop", 0, 1)
    assert srv.none_of("/player/done", 1.5)


def test_frame_seek_shows_the_frame_asked_for(srv):
    load(srv, 0)
    shown = 0
    for n in [5, 17, 23, 0, -1, 25, 24, 1]:
        srv.send("/player/frame", 0, n)
        srv.sync()
        # 0, negative and beyond the count are refused; the count itself shows the last frame
        if 0 < n <= 24:
            shown = min(n, 23)
        srv.wait_pixel(30, 20, lambda c: near(c, frame_color(shown), 12), timeout=5)


def test_render_off_freezes_the_picture_but_the_movie_ends(srv):
    load(srv, 0)
    srv.send("/player/render", 0, 0)
    srv.send("/player/play", 0, 1)
    srv.recv("/player/done", timeout=10)
    # the frozen picture is the one shown before playing
    assert near(srv.pixel(30, 20), frame_color(0), 12)
    srv.send("/player/render", 0, 1)
    srv.wait_pixel(30, 20, lambda c: near(c, frame_color(23), 12))


def test_speed_volume_pause_and_close(srv):
    # The pace of the frames each speed gives, and the volume the pipeline holds, are checked
    # in-process from the player itself (tests/app/player_commands_test.cpp); here the wall clock
    # gives a bound that no load of the machine can break.
    load(srv, 0)
    srv.send("/player/speed", 0, 2)  # an int32 speed is converted
    srv.send("/player/volume", 0, -20)
    srv.send("/player/play", 0, 1)
    srv.recv("/player/done", timeout=10)
    srv.send("/player/speed", 0, 0.5)
    srv.sync()
    t0 = time.time()
    srv.send("/player/play", 0, 1)
    srv.recv("/player/done", timeout=10)
    slow = time.time() - t0
    # 23 frame periods from frame 1 to the end: just under a second at speed 1, two at half speed
    assert slow > 1.6, slow
    srv.send("/player/pause", 0, 1)
    srv.send("/player/play", 0, 1)
    srv.send("/player/pause", 0, 1)
    assert srv.none_of("/player/done", 2.5)
    srv.send("/player/close", 0)
    srv.sync()
    srv.wait_pixel(30, 20, lambda c: near(c, (255, 255, 255)))
    srv.send("/player/play", 0, 1)
    srv.wait_line("movie not loaded yet!")


def test_empty_slot_and_bad_files(srv, tmp_path):
    srv.send("/player/play", 3, 1)
    srv.wait_line("movie not loaded yet!")
    srv.sync()
    srv.clear_console()
    srv.send("/player/render", 3, 1)
    srv.wait_line("movie not loaded yet!")
    srv.sync()
    srv.clear_console()
    srv.send("/player/loop", 3, 1)
    srv.sync()
    assert "movie not loaded yet!" not in srv.out()
    with open(os.path.join(srv.data, "garbage.webm"), "wb") as f:
        f.write(os.urandom(5000))
    with open(os.path.join(srv.data, "count.webm"), "rb") as f:
        whole = f.read()
    with open(os.path.join(srv.data, "cut.webm"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    os.makedirs(os.path.join(srv.data, "folder"))
    for name in ["missing.webm", "garbage.webm", "folder", "", "None"]:
        srv.sync()
        srv.clear_console()
        srv.send("/player/setup", 3, name)
        srv.wait_line("CANNOT load movie", timeout=10)
    srv.clear_console()
    srv.send("/player/setup", 3, "none")
    srv.wait_line("movie parameter is none, cannot load it")
    srv.sync()
    # a clip cut in half (its header and its first frames whole) loads, plays and ends without harm
    srv.clear_console()
    srv.send("/player/setup", 3, "cut.webm")
    srv.send("/player/loop", 3, 0)  # waits for the load: its outcome is known once this is echoed
    srv.wait_line("/player/loop:  // int32 : 3 // int32 : 0")
    assert "movie loaded" in srv.out()
    srv.send("/player/play", 3, 1)
    srv.recv("/player/done", timeout=10)
    srv.sync()
    assert srv.proc.poll() is None


def test_close_gives_the_next_movie_a_moving_picture_again(srv):
    load(srv, 0)
    srv.send("/player/render", 0, 0)
    srv.send("/player/x", 0, 50)
    srv.send("/player/close", 0)
    load(srv, 0)
    srv.send("/player/frame", 0, 12)
    # drawn at 0, 0 again, and its texture use is on: the seek shows
    srv.wait_pixel(30, 20, lambda c: near(c, frame_color(12), 12))


def test_commands_sent_right_after_a_setup_act_on_the_movie_it_loads(srv):
    srv.send_raw(osc_bundle(osc_message("/player/setup", 2, "count.webm"), osc_message("/player/frame", 2, 12),
                            osc_message("/player/x", 2, 100)))
    srv.wait_pixel(130, 20, lambda c: near(c, frame_color(12), 12))
    srv.sync()
    out = srv.out()
    # the setup is echoed when its load starts; the commands that waited for it, after its outcome
    loaded = out.index("movie loaded")
    assert out.index("/player/setup:  // int32 : 2 // string : count.webm") < loaded
    assert loaded < out.index("/player/frame:  // int32 : 2 // int32 : 12") < out.index("/player/x:  // int32 : 2 // int32 : 100")
    # a play right after a setup plays that movie; a second setup of a slot waits for the first,
    # and what follows it acts on the second one's outcome
    srv.send_raw(osc_bundle(osc_message("/player/setup", 2, "count.mp4"), osc_message("/player/play", 2, 1)))
    assert srv.recv("/player/done", timeout=10)[1] == [("/player/done", [2])]
    srv.clear_console()
    srv.send_raw(osc_bundle(osc_message("/player/setup", 3, "count.webm"), osc_message("/player/setup", 3, "missing.webm"),
                            osc_message("/player/play", 3, 1)))
    srv.wait_line("movie not loaded yet!")
    out = [l for l in srv.out() if l in ("movie loaded", "CANNOT load movie", "movie not loaded yet!")]
    assert out == ["movie loaded", "CANNOT load movie", "movie not loaded yet!"]


def test_loads_that_get_no_answer_never_stop_the_show(srv):
    # Slot 0 plays while slot 1 loads from a server that never answers, slot 2 from one that
    # sends a byte a second, and slot 3 from a silent one until a close gives that load up.
    load(srv, 0)
    srv.send("/player/loop", 0, 1)
    srv.send("/player/play", 0, 1)
    with StallingHttpServer("silent") as silent, StallingHttpServer("drip") as drip:
        t0 = time.time()
        srv.send("/player/setup", 1, silent.url("x.mp4"))
        srv.send("/player/setup", 2, drip.url("x.webm"))
        srv.send("/player/setup", 3, silent.url("y.mp4"))
        srv.send("/player/x", 3, 50)
        srv.send("/player/close", 3)
        srv.wait_line("CANNOT load movie", timeout=5)  # the close gave its load up at once
        # the window goes on drawing and answering while the other two wait
        colours = set()
        while time.time() - t0 < 5:
            srv.sync(timeout=5)
            colours.add(srv.pixel(30, 20))
        assert len(colours) >= 3, "the playing slot stood still"
        assert srv.out().count("CANNOT load movie") == 1
        srv.wait_line("no answer from %s within 10 s" % silent.url("x.mp4"), stream="err", exact=False, timeout=30)
        srv.wait_line("%s sends too slowly" % drip.url("x.webm"), stream="err", exact=False, timeout=30)
        assert time.time() - t0 > 9
        srv.sync()
        assert srv.out().count("CANNOT load movie") == 3
        assert srv.none_of("/player/done", 0.5)
