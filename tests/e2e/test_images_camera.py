"""Images, camera views and the camera, with a synthetic camera source."""

import os

import pytest

import time

from harness import Server, StallingHttpServer, free_port_pair, near, osc_bundle, osc_message, settings_xml
from media import Frame, camera_frames, camera_source, make_clip, solid_png

WHITE = (255, 255, 255)


@pytest.fixture
def srv(tmp_path):
    files = {
        "red.png": solid_png(str(tmp_path / "red.png"), 40, 30, (255, 0, 0, 255)),
        "blue.png": solid_png(str(tmp_path / "blue.png"), 20, 20, (0, 0, 255, 255)),
        "half.png": solid_png(str(tmp_path / "half.png"), 40, 40, (0, 0, 255, 128)),
    }
    s = Server(files=files)
    s.welcome()
    yield s
    s.stop()


def bundle(srv, *messages):
    srv.send_raw(osc_bundle(*[osc_message(*m) for m in messages]))
    srv.sync()


def test_image_setup_none_failure_render_and_close(srv):
    bundle(srv, ("/image/setup", 0, "red.png"), ("/image/x", 0, 10), ("/image/y", 0, 10))
    srv.wait_line("loaded image")
    srv.wait_pixel(15, 15, lambda c: near(c, (255, 0, 0)))
    assert near(srv.pixel(52, 15), WHITE)  # natural width 40: ends at x 49
    bundle(srv, ("/image/setup", 0, "none"))
    srv.wait_line("oscImage::setup -> file parameter is none, cannot load it")
    assert near(srv.pixel(15, 15), (255, 0, 0))
    # hidden and shown again without loading
    bundle(srv, ("/image/render", 0, 0))
    srv.wait_pixel(15, 15, lambda c: near(c, WHITE))
    bundle(srv, ("/image/render", 0, 1))
    srv.wait_pixel(15, 15, lambda c: near(c, (255, 0, 0)))
    # width 0 with height 200: natural size
    bundle(srv, ("/image/height", 0, 200), ("/image/width", 0, 0))
    srv.wait_pixel(15, 15, lambda c: near(c, (255, 0, 0)))
    assert near(srv.pixel(15, 45), WHITE)
    # a failed load hides the earlier image
    bundle(srv, ("/image/setup", 0, "missing.png"))
    srv.wait_line("CANNOT load image")
    srv.wait_pixel(15, 15, lambda c: near(c, WHITE))
    # render 0, close, then a new image shows: close switches texture use on again
    bundle(srv, ("/image/setup", 1, "blue.png"), ("/image/render", 1, 0), ("/image/close", 1),
           ("/image/setup", 1, "blue.png"))
    srv.wait_pixel(5, 5, lambda c: near(c, (0, 0, 255)))


def test_alpha_blends_over_the_background(srv):
    bundle(srv, ("/server/bgcolor", 255, 0, 0), ("/image/setup", 2, "half.png"), ("/image/alpha", 2, 5))
    srv.wait_pixel(10, 10, lambda c: near(c, (127, 0, 128), 12))
    srv.wait_pixel(50, 50, lambda c: near(c, (255, 0, 0)))
    bundle(srv, ("/image/alpha", 2, 0))
    srv.wait_pixel(10, 10, lambda c: near(c, (0, 0, 255)))


def test_corrupt_images_are_refused(srv):
    for name, data in [("bad.png", b"\x89PNG\r\n\x1a\n" + os.urandom(300)), ("text.jpg", b"hello"),
                       ("empty.bmp", b"")]:
        with open(os.path.join(srv.data, name), "wb") as f:
            f.write(data)
        srv.clear_console()
        srv.send("/image/setup", 3, name)
        srv.wait_line("CANNOT load image")
    assert srv.proc.poll() is None


def test_image_loads_that_get_no_answer_never_stop_the_show(srv):
    # Slot 1 loads from a server that never answers, slot 2 from one that sends a byte a second,
    # slot 3 from a silent one until a clear gives its load up; commands sent after each setup
    # wait for its outcome, and an image loaded meanwhile in slot 0 shows at once.
    with StallingHttpServer("silent") as silent, StallingHttpServer("drip") as drip:
        t0 = time.time()
        srv.send_raw(osc_bundle(osc_message("/image/setup", 1, silent.url("x.png")), osc_message("/image/x", 1, 50),
                                osc_message("/image/setup", 2, drip.url("x.png")),
                                osc_message("/image/setup", 2, "blue.png"), osc_message("/image/x", 2, 100),
                                osc_message("/image/setup", 0, "red.png")))
        srv.wait_pixel(5, 5, lambda c: near(c, (255, 0, 0)), timeout=5)
        for _ in range(5):
            srv.sync(timeout=5)  # answered while the loads wait
        srv.wait_line("no answer from %s within 10 s" % silent.url("x.png"), stream="err", exact=False, timeout=30)
        srv.wait_line("%s sends too slowly" % drip.url("x.png"), stream="err", exact=False, timeout=30)
        assert time.time() - t0 > 9
        # the second setup of slot 2 waited for the first, and the place for it
        srv.wait_pixel(105, 5, lambda c: near(c, (0, 0, 255)), timeout=5)
        srv.sync()
        out = [l for l in srv.out() if l in ("loaded image", "CANNOT load image")]
        assert sorted(out) == ["CANNOT load image", "CANNOT load image", "loaded image", "loaded image"]
        # a clear gives up a load at once, then clears
        srv.clear_console()
        srv.send("/image/setup", 3, silent.url("y.png"))
        srv.send("/server/clear")
        srv.wait_line("clearing all objects in server", timeout=5)
        out = srv.out()
        assert out.index("CANNOT load image") < out.index("clearing all objects in server")
        srv.wait_pixel(105, 5, lambda c: near(c, WHITE), timeout=5)


# ----------------------------------------------------------------------------------------------
# camera


@pytest.fixture
def cams(tmp_path):
    root = str(tmp_path / "cams")
    yellow = [Frame(64, 48, (255, 255, 0)) for _ in range(3)]
    camera_frames(os.path.join(root, "cam0"), yellow)
    camera_frames(os.path.join(root, "cam1"), [Frame(32, 32, (0, 255, 255)) for _ in range(3)])
    return root


def camera_server(root, settings=None, media=None, files=None):
    s = Server(env={"TAMBERLIN_CAMERA_SOURCE": camera_source(root)}, settings=settings, media=media, files=files)
    s.welcome()
    return s


def test_camera_views_follow_the_camera(cams):
    with camera_server(cams) as srv:
        bundle(srv, ("/grabber/setup", 0), ("/grabber/x", 0, 5), ("/grabber/y", 0, 5))
        srv.wait_pixel(10, 10, lambda c: near(c, WHITE))  # no camera yet: nothing drawn
        srv.send("/server/initGrabberDevice", 0)
        srv.wait_pixel(10, 10, lambda c: near(c, (255, 255, 0)))
        # init while open: ignored silently
        srv.clear_console()
        srv.send("/server/initGrabberDevice", 1)
        srv.sync()
        assert not [l for l in srv.out() if "could not init" in l]
        assert near(srv.pixel(10, 10), (255, 255, 0))
        # close keeps the view's fields; nothing is drawn while closed
        srv.send("/server/closeGrabberDevice")
        srv.wait_pixel(10, 10, lambda c: near(c, WHITE))
        srv.send("/server/closeGrabberDevice")
        srv.send("/server/initGrabberDevice", 1)
        srv.wait_pixel(10, 10, lambda c: near(c, (0, 255, 255)))
        # /grabber/close hides the view and puts it back at 0, 0
        srv.send("/grabber/close", 0)
        srv.wait_pixel(10, 10, lambda c: near(c, WHITE))
        bundle(srv, ("/grabber/render", 0, -1))
        srv.wait_pixel(1, 1, lambda c: near(c, (0, 255, 255)))


def test_missing_device_prints_its_line_and_stays_closed(cams):
    with camera_server(cams) as srv:
        srv.send("/server/initGrabberDevice", 7)
        srv.wait_line("Tamberlin error : could not init grabber device with ID 7 ", timeout=15)
        bundle(srv, ("/grabber/setup", 0))
        srv.wait_pixel(3, 3, lambda c: near(c, WHITE))


@pytest.mark.parametrize("fullscreen, width", [(0, 300), (1, 1280)])
def test_camera_is_asked_for_the_window_or_screen_size(fullscreen, width):
    port = free_port_pair()
    settings = settings_xml(port, size=(300, 200), fps=30, fullscreen=fullscreen)
    s = Server(port=port, settings=settings,
               env={"TAMBERLIN_CAMERA_SOURCE": "videotestsrc pattern=solid-color foreground-color=0xff00ff00"})
    try:
        s.welcome()
        # the view at its natural size, moved left so that only its last 10 columns show
        bundle(s, ("/server/initGrabberDevice", 0), ("/grabber/setup", 0), ("/grabber/x", 0, 10 - width))
        s.wait_pixel(5, 5, lambda c: near(c, (0, 255, 0)))
        s.wait_pixel(12, 5, lambda c: near(c, WHITE))
    finally:
        s.stop()


def test_list_devices_and_controls_do_not_disturb(cams):
    with camera_server(cams) as srv:
        srv.send("/server/listGrabberDevices")
        srv.send("/server/grabberDeviceControls")
        srv.send("/server/initGrabberDevice", 0)
        srv.send("/server/listGrabberDevices")
        srv.send("/server/grabberDeviceControls")
        srv.sync()
        assert srv.proc.poll() is None


# ----------------------------------------------------------------------------------------------
# media list

@pytest.fixture(scope="module")
def movie(tmp_path_factory):
    d = tmp_path_factory.mktemp("ml")
    return make_clip(str(d / "clip.webm"), frames=24)


def media_server(media, files=None, env=None):
    s = Server(media=media, files=files, env=env)
    s.welcome()
    s.sync()  # the start-up lines are out once a frame has passed
    return s


@pytest.mark.parametrize("switch, loads", [("0", False), ("yes", False), ("", False), ("0x1", True), ("01", True),
                                           (" 1 ", True)])
def test_media_load_switch(tmp_path, switch, loads):
    red = solid_png(str(tmp_path / "red.png"), 30, 30, (255, 0, 0, 255))
    media = "<media_load>%s</media_load><image><numID>1</numID><file>red.png</file></image>" % switch
    with media_server(media, files={"red.png": red}) as srv:
        srv.sync()
        assert ("trying to load data from media_load.xml file" in srv.out()) == loads
        srv.wait_pixel(5, 5, lambda c: near(c, (255, 0, 0) if loads else WHITE))


def test_media_list_missing_or_wrapped(tmp_path):
    with media_server(None) as srv:
        assert "no media_load.xml. just skipping..." in srv.out()
    wrapped = "<root><media_load>1</media_load><image><file>x.png</file></image></root>"
    with media_server(wrapped) as srv:
        srv.sync()
        assert not [l for l in srv.out() if "media_load" in l or "image" in l]


def test_movie_entry_defaults_and_entry_order(movie, tmp_path):
    red = solid_png(str(tmp_path / "red.png"), 30, 30, (255, 0, 0, 255))
    media = ("<image><numID>2</numID><file>red.png</file><x>150</x></image>"
             "<video><numID>2</numID><file>clip.webm</file></video>"
             "<media_load>1</media_load>"
             "<video><numID>40</numID><file>clip.webm</file></video>"
             "<image><numID>3</numID><file>red.png</file><x>200</x></image>")
    with media_server(media, files={"clip.webm": movie, "red.png": red}) as srv:
        out = srv.out()
        start = out.index("trying to load data from media_load.xml file")
        assert out[start + 1] == "movie loaded"
        assert out[start + 2] == "media_load.xml : video entry 1 names slot 40, which does not exist, entry skipped"
        assert out[start + 3:start + 5] == ["loaded image", "loaded image"]
        # movie at 0, 0 drawn 100 x 100, looping and playing; image above it at 150 (100 x 100)
        srv.wait_pixel(50, 50, lambda c: not near(c, WHITE) and not near(c, (0, 0, 0)))
        assert near(srv.pixel(105, 50), WHITE)
        assert near(srv.pixel(160, 50), (255, 0, 0))
        assert near(srv.pixel(210, 50), (255, 0, 0))
        assert srv.none_of("/player/done", 2.5)


def test_two_entries_for_one_slot(movie):
    media = ("<media_load>1</media_load><video><numID>0</numID><file>clip.webm</file><play>0</play></video>"
             "<video><numID>0</numID><x>30</x><width>20</width><height>20</height><loop>0</loop></video>")
    with media_server(media, files={"clip.webm": movie}) as srv:
        assert "movie parameter is none, cannot load it" in srv.out()
        # the earlier movie, placed by the later entry
        srv.wait_pixel(35, 5, lambda c: not near(c, WHITE) and not near(c, (0, 0, 0)))
        assert near(srv.pixel(5, 5), WHITE)
        srv.recv("/player/done", timeout=10)  # the later entry plays it once


def test_camera_entries_without_a_camera(tmp_path):
    red = solid_png(str(tmp_path / "red.png"), 30, 30, (255, 0, 0, 255))
    media = ("<media_load>1</media_load><grabber><numID>0</numID></grabber>"
             "<image><numID>1</numID><file>red.png</file></image>")
    with media_server(media, files={"red.png": red},
                      env={"TAMBERLIN_CAMERA_SOURCE": camera_source(str(tmp_path / "nocams"))}) as srv:
        srv.wait_line("could not init grabber device, do you have a camera connected to the computer??")
        out = srv.out()
        i = out.index("grabber deviced not init yet, trying to init now")
        errors = [l for l in out[i + 1:] if l.startswith("Tamberlin error")]
        assert errors == ["Tamberlin error : could not init grabber device with ID %d " % d for d in range(20)]
        assert "could not init grabber device, do you have a camera connected to the computer??" in out
        srv.wait_pixel(5, 5, lambda c: near(c, (255, 0, 0)))


def test_camera_that_opens_at_id_2(tmp_path):
    root = str(tmp_path / "cams")
    camera_frames(os.path.join(root, "cam2"), [Frame(64, 48, (255, 0, 255)) for _ in range(3)])
    media = "<media_load>1</media_load><grabber><numID>4</numID><x>10</x><y>10</y></grabber>"
    with media_server(media, env={"TAMBERLIN_CAMERA_SOURCE": camera_source(root)}) as srv:
        errors = [l for l in srv.out() if l.startswith("Tamberlin error")]
        assert errors == ["Tamberlin error : could not init grabber device with ID 0 ",
                          "Tamberlin error : could not init grabber device with ID 1 "]
        srv.wait_pixel(20, 20, lambda c: near(c, (255, 0, 255)))
        assert near(srv.pixel(115, 20), WHITE)  # drawn 100 x 100
