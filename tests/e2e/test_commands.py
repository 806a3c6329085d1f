"""The command loop: dispatch, echo lines, server commands, bad input and bursts."""

import socket
import time

import pytest

from harness import Server, near, osc_bundle, osc_message, parse_packet


@pytest.fixture
def srv():
    s = Server()
    s.welcome()
    yield s
    s.stop()


def test_ping_answers_connected_in_its_own_bundle(srv):
    srv.send("/server/ping")
    raw = srv.recv_raw()
    assert parse_packet(raw) == (1, [("/server/connected", [1])])
    srv.wait_line("/server/ping: ")


@pytest.mark.parametrize(
    "args, line",
    [
        ((3, 120), "/player/x:  // int32 : 3 // int32 : 120"),
        ((0, 1.5), "/player/speed:  // int32 : 0 // float : 1.5"),
        ((0, 0.25), "/player/speed:  // int32 : 0 // float : 0.25"),
        ((0, 100.0), "/player/speed:  // int32 : 0 // float : 100"),
        ((1, "clip.webm"), "/player/setup:  // int32 : 1 // string : clip.webm"),
        ((0, -7), "/image/y:  // int32 : 0 // int32 : -7"),
    ],
)
def test_echo_line_is_exact(srv, args, line):
    address = line.split(":")[0]
    srv.send(address, *args)
    srv.wait_line(line)


def test_unrecognized_addresses_are_echoed_even_when_quiet(srv):
    srv.send("/server/verbose", 0)
    srv.send("/server/connected")
    srv.send("/Server/ping")
    srv.send("/server/ping/")
    srv.send("/server/pin")
    srv.send("/server/*")
    srv.send("/player/x", 0, 5)
    srv.sync()
    for address in ["/server/connected", "/Server/ping", "/server/ping/", "/server/pin", "/server/*"]:
        srv.wait_line("unrecognized message address! -> %s: " % address)
    assert not any(l.startswith("/player/x") for l in srv.out())
    assert not any(l.startswith("/server/verbose") for l in srv.out())


def test_verbose_rules(srv):
    srv.send("/server/verbose", 2)  # any value but 1 is quiet, itself included
    srv.send("/server/bgcolor", 1, 2, 3)
    srv.send("/server/verbose", 1)  # echoed: set before its own echo
    srv.send("/server/bgcolor", 4, 5, 6)
    srv.send("/server/verbose")  # no argument reads as 0
    srv.send("/server/bgcolor", 7, 8, 9)
    srv.sync()
    srv.wait_line("/server/bgcolor:  // int32 : 4 // int32 : 5 // int32 : 6")
    out = srv.out()
    assert "/server/verbose:  // int32 : 2" not in out
    assert "/server/bgcolor:  // int32 : 1 // int32 : 2 // int32 : 3" not in out
    assert "/server/verbose:  // int32 : 1" in out
    assert "/server/bgcolor:  // int32 : 4 // int32 : 5 // int32 : 6" in out
    assert "/server/verbose: " not in out
    assert "/server/bgcolor:  // int32 : 7 // int32 : 8 // int32 : 9" not in out


def test_messages_of_one_frame_are_handled_in_order(srv):
    # three datagrams that arrive together: handled and echoed in arrival order
    srv.send("/server/fps", 1)
    srv.sync()
    for i in range(3):
        srv.send("/player/x", i, 10 + i)
    srv.send("/server/fps", 30)
    srv.wait_line("/server/fps:  // int32 : 30")
    out = srv.out()
    idx = [out.index("/player/x:  // int32 : %d // int32 : %d" % (i, 10 + i)) for i in range(3)]
    assert idx == sorted(idx)


def test_bgcolor_reads_red_green_blue(srv):
    srv.send("/server/bgcolor", 255, 0, 0)
    srv.wait_pixel(10, 10, lambda c: near(c, (255, 0, 0)))
    srv.send("/server/bgcolor", 0, 128, 255)
    srv.wait_pixel(10, 10, lambda c: near(c, (0, 128, 255)))
    srv.send("/server/bgcolor")  # missing arguments read as 0: black
    srv.wait_pixel(10, 10, lambda c: near(c, (0, 0, 0)))


def test_reportinput_sends_mouse_location_every_frame(srv):
    srv.send("/server/reportinput", 1)
    _, msgs = srv.recv("/server/mouse/loc")
    assert msgs == [("/server/mouse/loc", [0, 0])]
    srv.recv("/server/mouse/loc")
    srv.send("/server/reportinput", 2)
    srv.sync()
    srv.drain(0.3)
    srv.reply.settimeout(0.4)
    with pytest.raises(socket.timeout):
        srv.reply.recv(100)


def test_fps_and_cursor_commands_keep_serving(srv):
    for address, value in [("/server/fps", 0), ("/server/fps", 60), ("/server/cursor", 1), ("/server/cursor", 2),
                           ("/server/cursor", 0), ("/server/fps", 24)]:
        srv.send(address, value)
        srv.wait_line("%s:  // int32 : %d" % (address, value))
    srv.sync()


MALFORMED = [
    b"",
    b"\0\0\0\0",
    b"/player/x",  # no terminator
    b"/player/x\0\0\0",  # no type tags
    b"/player/x\0\0\0,ii\0\0\0\0\1",  # truncated arguments
    b"/player/x\0\0\0,s\0\0abc",  # unterminated string
    b"/player/x\0\0\0,ii",  # unterminated type tags
    b"#bundle\0",  # short bundle
    b"#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40/x\0\0,i\0\0\0\0\0\1",  # element size beyond the datagram
    b"#bundle\0\0\0\0\0\0\0\0\1\xff\xff\xff\xf0",  # negative element size
    b"#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x07abcdefg",  # element not a multiple of four
    bytes(range(256)),
    b"\xff" * 20,
    b"/player/x\0\0\0,b\0\0\x7f\xff\xff\xff",  # blob longer than the datagram
]


def test_malformed_datagrams_are_dropped_and_serving_goes_on(srv):
    for data in MALFORMED:
        srv.send_raw(data)
        srv.send("/player/x", 1, 77)
        srv.wait_line("/player/x:  // int32 : 1 // int32 : 77")
        srv.clear_console()
    assert srv.proc.poll() is None


@pytest.mark.parametrize("address", ["/player/x", "/player/setup", "/player/frame", "/image/x", "/image/setup",
                                     "/image/render", "/grabber/x", "/grabber/render", "/player/play"])
@pytest.mark.parametrize("slot", [10, -1, 2**31 - 1, -(2**31)])
def test_slot_out_of_range_is_refused_with_a_line(srv, address, slot):
    srv.send(address, slot, 5)
    srv.wait_line("%s : slot %d does not exist (slots are 0 to 9), message ignored" % (address, slot))
    srv.sync()
    assert srv.proc.poll() is None


def test_float_and_missing_slot_arguments(srv):
    srv.send("/player/x", 9.9, 5)  # truncated to slot 9
    srv.wait_line("/player/x:  // float : 9.9 // int32 : 5")
    srv.send("/player/x", 10.5, 5)
    srv.wait_line("/player/x : slot 10 does not exist (slots are 0 to 9), message ignored")
    srv.send("/player/x")  # missing: slot 0
    srv.wait_line("/player/x: ")
    srv.send("/player/x", "abc", 3)  # a string reads as 0
    srv.wait_line("/player/x:  // string : abc // int32 : 3")
    srv.sync()


def test_bundles_and_future_time_tags_are_handled_at_once(srv):
    inner = osc_bundle(osc_message("/player/x", 2, 22), timetag=(2**32) * 4000000000)
    srv.send_raw(osc_bundle(osc_message("/player/x", 1, 11), inner))
    srv.wait_line("/player/x:  // int32 : 1 // int32 : 11")
    srv.wait_line("/player/x:  // int32 : 2 // int32 : 22")


def test_burst_of_100000_messages_is_handled_completely_in_order():
    srv = Server()
    try:
        srv.welcome()
        n = 100000
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for i in range(n):
            sock.sendto(osc_message("/player/x", 0, i), ("127.0.0.1", srv.port))
            if i % 2000 == 1999:
                time.sleep(0.001)
        srv.send("/server/ping")
        srv.recv("/server/connected", timeout=120)
        deadline = time.time() + 60
        while time.time() < deadline:
            xs = [l for l in srv.out() if l.startswith("/player/x:")]
            if len(xs) >= n:
                break
            time.sleep(0.2)
        xs = [l for l in srv.out() if l.startswith("/player/x:")]
        assert len(xs) == n
        assert all(l == "/player/x:  // int32 : 0 // int32 : %d" % i for i, l in enumerate(xs))
    finally:
        srv.stop()
