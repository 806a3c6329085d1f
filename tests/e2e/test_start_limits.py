"""Settings and files the server cannot use as they stand: it says so and serves on."""

import os
import subprocess
import time

import pytest

from harness import Server, default_ports, free_port_pair, private_display, settings_xml


def window_size(srv):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(srv.window_id())], capture_output=True,
                         text=True).stdout
    w, h = out.split("Geometry: ")[1].split()[0].split("x")
    return int(w), int(h)


def nested(depth):
    return "<a>" * depth + "</a>" * depth


@pytest.mark.parametrize("size, expected", [
    ((0, 0), (1, 1)),
    ((800, 0), (800, 1)),
    ((-1, -1), (1, 1)),
    ((-5, 600), (1, 600)),
    ((32767, 32767), (1280, 1024)),
    ((65535, 65535), (1280, 1024)),
    ((1280, 1024), (1280, 1024)),
])
def test_window_sizes_x_cannot_give_become_the_nearest_it_can(size, expected):
    port = free_port_pair()
    with Server(settings=settings_xml(port, size=size, pos=(0, 0), fps=30), port=port) as srv:
        srv.welcome()
        srv.sync()
        srv.sync()
        assert window_size(srv) == expected
        warnings = [l for l in srv.err() if "cannot be made on this display" in l]
        if size == expected:
            assert warnings == []
        else:
            assert warnings == ["[warning] window: a window of %d x %d cannot be made on this display (1280 x 1024); "
                                "using %d x %d" % (size + expected)]
        assert srv.proc.poll() is None


def test_a_lost_display_ends_with_one_error_line_and_status_1():
    with private_display(320, 240) as xvfb:
        port = free_port_pair()
        srv = Server(settings=settings_xml(port, size=(100, 80), fps=30), port=port)
        srv.welcome()
        srv.sync()
        xvfb.kill()
        xvfb.wait(5)
        assert srv.wait_exit(15) == 1
        assert srv.err()[-1:] == ["[error] window: lost the connection to the X display %s, ending" % os.environ["DISPLAY"]]
        assert [l for l in srv.err() if l.startswith("[error]")] == srv.err()[-1:]
        # not the orderly end of Escape or the close box
        assert "closing down app..................." not in srv.out()
        srv.stop()


def fifo(name):
    return lambda data: os.mkfifo(os.path.join(data, name))


@pytest.mark.parametrize("how", ["fifo", "nested"])
def test_unreadable_media_list_is_skipped(how):
    port = free_port_pair()
    if how == "fifo":
        srv = Server(settings=settings_xml(port, size=(100, 80)), port=port, prepare=fifo("media_load.xml"))
    else:
        srv = Server(settings=settings_xml(port, size=(100, 80)), port=port,
                     media="<media_load>1</media_load>\n" + nested(40000))
    with srv:
        srv.welcome()
        srv.wait_line("no media_load.xml. just skipping...")
        srv.sync()


@pytest.mark.parametrize("how", ["fifo", "nested"])
def test_unreadable_settings_file_takes_the_defaults(how):
    # The defaults receive on port 9000, which a program outside the suite may hold; what counts
    # is that start-up gets past the settings file with the usual line and no crash.
    with default_ports():
        if how == "fifo":
            srv = Server(settings=False, port=9000, prepare=fifo("serversettings.xml"), listen=False)
        else:
            srv = Server(settings="<Tamberlin><port>%d</port>%s</Tamberlin>" % (free_port_pair(), nested(40000)),
                         port=9000, listen=False)
        with srv:
            srv.wait_line("unable to load serversettings.xml check data/ folder", timeout=15)
            deadline = time.time() + 15
            while "no media_load.xml. just skipping..." not in srv.out() and srv.proc.poll() is None:
                assert time.time() < deadline, srv.console()
                time.sleep(0.05)
            if srv.proc.poll() is not None:
                assert srv.wait_exit() == 1
                assert any("cannot listen on UDP port 9000" in l for l in srv.err()), srv.console()




def test_a_port_beyond_the_udp_range_is_one_error_line():
    srv = Server(settings=settings_xml(2147483647, size=(100, 80)), port=free_port_pair(), listen=False)
    assert srv.wait_exit(15) == 1
    assert srv.err() == [
        "[error] ofxOscReceiver: cannot listen on UDP port 2147483647: not a valid port number (0 to 65535)"
    ], srv.console()
    srv.stop()
