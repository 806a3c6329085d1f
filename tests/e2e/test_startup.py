"""Start-up: settings file, window, OSC endpoints and the welcome."""

import socket
import subprocess

import pytest

from harness import BIN, Server, default_ports, free_port_pair, near, parse_packet, settings_xml


with open(BIN, "rb") as _binary:
    SANITIZED = b"__asan_init" in _binary.read()


def window_geometry(server):
    wid = server.window_id()
    out = subprocess.run(["xdotool", "getwindowgeometry", str(wid)], capture_output=True, text=True).stdout
    pos = out.split("Position: ")[1].split()[0].split(",")
    size = out.split("Geometry: ")[1].split()[0].split("x")
    name = subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True, text=True).stdout.strip()
    return (int(pos[0]), int(pos[1])), (int(size[0]), int(size[1])), name


def test_defaults_without_settings_file():
    # Without serversettings.xml the server must use port 9000 and answer on 9001.
    with default_ports(), Server(settings=False, port=9000) as srv:
        raw = srv.recv_raw(60)
        assert raw is not None, srv.console()
        # one datagram: a bundle, time tag 1, holding the welcome alone
        assert raw[:8] == b"#bundle\0"
        assert raw[8:16] == b"\0\0\0\0\0\0\0\1"
        assert parse_packet(raw) == (1, [("/server/welcome", [1])])
        srv.wait_line("no media_load.xml. just skipping...")
        assert srv.out()[0] == "unable to load serversettings.xml check data/ folder"
        (x, y), (w, h), name = window_geometry(srv)
        assert (w, h) == (800, 600)
        assert (x, y) == (20, 20)
        assert name == "Tamberlin"
        srv.wait_pixel(400, 300, lambda c: near(c, (255, 255, 255)))
        # verbose 1: messages are echoed; reportinput 0: no mouse location reports
        srv.sync()
        srv.wait_line("/server/ping: ")
        srv.reply.settimeout(0.5)
        with pytest.raises(socket.timeout):
            srv.reply.recv(100)


@pytest.mark.parametrize("port_text", ["0x%x", "0X%X", "0%o", "%dabc", " %d"])
def test_port_forms(port_text):
    port = free_port_pair()
    text = port_text % port
    settings = "<Tamberlin><port>%s</port><size><width>160</width><height>120</height></size></Tamberlin>" % text
    with Server(settings=settings, port=port) as srv:
        srv.welcome()
        srv.sync()


@pytest.mark.parametrize(
    "port_element",
    ["<port></port>", "<port>   </port>", "<port><!-- c -->%d</port>"],
)
def test_empty_or_commented_port_means_9000(port_element):
    settings = "<Tamberlin>%s<size><width>160</width><height>120</height></size></Tamberlin>" % (
        port_element.replace("%d", "1234")
    )
    with default_ports(), Server(settings=settings, port=9000) as srv:
        srv.welcome()
        srv.sync()


def test_two_port_elements_first_counts_and_settings_apply():
    port = free_port_pair()
    other = free_port_pair()
    settings = (
        "<Tamberlin><port>%d</port><port>%d</port><title>My   show\n  screen</title>"
        "<size><width>333</width><height>222</height></size><pos><x>50</x><y>60</y></pos>"
        "<color><red>0</red><green>0</green><blue>255</blue></color><fps>29.97</fps></Tamberlin>" % (port, other)
    )
    with Server(settings=settings, port=port) as srv:
        srv.welcome()
        assert srv.out()[0] == "serversettings.xml loaded!"
        (x, y), (w, h), name = window_geometry(srv)
        assert (x, y, w, h) == (50, 60, 333, 222)
        assert name == "My show screen"
        srv.wait_pixel(100, 100, lambda c: near(c, (0, 0, 255)))


def test_root_of_another_name_takes_every_default():
    settings = "<tamberlin><port>%d</port><title>x</title></tamberlin>" % free_port_pair()
    with default_ports(), Server(settings=settings, port=9000) as srv:
        srv.welcome()
        assert srv.out()[0] == "serversettings.xml loaded!"
        (x, y), (w, h), name = window_geometry(srv)
        assert (w, h, name) == (800, 600, "Tamberlin")


def test_fullscreen_takes_screen_size_and_ignores_size():
    port = free_port_pair()
    settings = settings_xml(port, fullscreen=-1, size=(200, 100), pos=(300, 300))
    with Server(settings=settings, port=port) as srv:
        srv.welcome()
        srv.wait_line("Tamberlin going fullscreen!")
        srv.sync()
        srv.sync()
        (x, y), (w, h), _ = window_geometry(srv)
        assert (x, y, w, h) == (0, 0, 1280, 1024)


def test_port_in_use_is_a_clear_error():
    port = free_port_pair()
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind(("0.0.0.0", port))
    try:
        srv = Server(settings=settings_xml(port, size=(160, 120)), port=port)
        assert srv.wait_exit() == 1
        assert srv.err() == [
            "[error] ofxOscReceiver: cannot listen on UDP port %d: Address already in use (another program holds it)"
            % port
        ], srv.console()
        srv.stop()
    finally:
        blocker.close()


def test_unresolvable_host_still_receives():
    port = free_port_pair()
    settings = settings_xml(port, ip="no-such-host.invalid", size=(160, 120))
    with Server(settings=settings, port=port) as srv:
        srv.wait_line("no-such-host.invalid", stream="err", exact=False, timeout=60)
        srv.send("/server/bgcolor", 255, 0, 0)
        srv.wait_line("/server/bgcolor:  // int32 : 255 // int32 : 0 // int32 : 0")
        assert srv.proc.poll() is None


def test_no_layers_still_welcomes_and_refuses_every_slot():
    port = free_port_pair()
    with Server(settings=settings_xml(port, numoflayers="none", size=(160, 120)), port=port) as srv:
        srv.welcome()
        srv.send("/player/x", 0, 10)
        srv.wait_line("/player/x : slot 0 does not exist (this server has no slots), message ignored")
        srv.sync()
        assert srv.proc.poll() is None


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator ends the program itself when memory runs out")
def test_slots_that_cannot_be_allocated_are_a_clear_error():
    port = free_port_pair()
    srv = Server(settings=settings_xml(port, numoflayers=2000000000, size=(160, 120)), port=port)
    assert srv.wait_exit() == 1
    srv.wait_line("[error] tamberlin: not enough memory for 2000000000 layer slots, lower numoflayers", stream="err")
    srv.stop()
