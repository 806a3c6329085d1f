"""The command loop: dispatch, echo lines, server commands, bad input and bursts."""

import socket
import subprocess
import time

import pytest

from harness import Server, cursor_visible, near, osc_bundle, osc_message, parse_packet, wait_for
from media import solid_png

RED, BLUE, WHITE = (255, 0, 0), (0, 0, 255), (255, 255, 255)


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


def frames_per_second(srv, seconds):
    """The rate of "/server/mouse/loc" reports (one in every frame) over the given time."""
    srv.drain(0.05, 0.3)
    count = 0
    end = time.time() + seconds
    while True:
        left = end - time.time()
        if left <= 0:
            break
        data = srv.recv_raw(left)
        if data is None:
            break
        count += sum(1 for m in parse_packet(data)[1] if m[0] == "/server/mouse/loc")
    return count / seconds


def test_fps_paces_the_frame_loop(srv):
    # A busy machine may draw fewer frames than asked for, never more.
    srv.send("/server/reportinput", 1)
    srv.send("/server/fps", 5)
    srv.sync()
    slow = frames_per_second(srv, 2.0)
    assert 1 <= slow <= 6.5, slow
    srv.send("/server/fps", 0)  # pacing off
    srv.sync()
    assert frames_per_second(srv, 1.0) > 12  # twice what 5 allows: a busy machine still draws that
    srv.send("/server/fps", 60)
    srv.sync()
    fast = frames_per_second(srv, 1.0)
    assert 12 < fast <= 66, fast
    srv.wait_line("/server/fps:  // int32 : 60")


def test_cursor_is_shown_for_exactly_1(srv):
    subprocess.run(["xdotool", "mousemove", "--window", str(srv.window_id()), "60", "60"], check=True)
    # the settings' default cursor 0 hides it at the start; every step below changes it
    wait_for(lambda: not cursor_visible(), "the cursor hidden at the start")
    for value, shown in [(1, True), (2, False), (1, True), (0, False), (1, True), (-1, False), (1, True),
                         (None, False)]:
        srv.send("/server/cursor", *([] if value is None else [value]))
        srv.sync()
        wait_for(lambda: cursor_visible() == shown, "the cursor %s after %r" % ("shown" if shown else "hidden", value))
    srv.wait_line("/server/cursor: ")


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


def test_float_missing_and_string_slot_arguments(tmp_path):
    files = {"red.png": solid_png(str(tmp_path / "red.png"), 20, 20, (255, 0, 0, 255)),
             "blue.png": solid_png(str(tmp_path / "blue.png"), 20, 20, (0, 0, 255, 255))}
    with Server(files=files) as srv:
        srv.welcome()
        srv.send("/image/setup", 9, "red.png")
        srv.send("/image/setup", 0, "blue.png")
        srv.send("/image/y", 0, 100)
        srv.wait_pixel(5, 5, lambda c: near(c, RED))
        srv.wait_pixel(5, 105, lambda c: near(c, BLUE))
        srv.send("/image/x", 9.9, 50)  # truncated to slot 9
        srv.wait_line("/image/x:  // float : 9.9 // int32 : 50")
        srv.wait_pixel(55, 5, lambda c: near(c, RED))
        assert near(srv.pixel(5, 5), WHITE)
        srv.send("/image/x", 10.5, 5)
        srv.wait_line("/image/x : slot 10 does not exist (slots are 0 to 9), message ignored")
        srv.send("/image/x", "abc", 60)  # a string reads as slot 0
        srv.wait_line("/image/x:  // string : abc // int32 : 60")
        srv.wait_pixel(65, 105, lambda c: near(c, BLUE))
        srv.send("/image/x")  # missing: slot 0, x 0
        srv.wait_line("/image/x: ")
        srv.wait_pixel(5, 105, lambda c: near(c, BLUE))
        assert near(srv.pixel(65, 105), WHITE)
        srv.sync()
        refused = [l for l in srv.out() if "does not exist" in l]
        assert refused == ["/image/x : slot 10 does not exist (slots are 0 to 9), message ignored"]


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
