"""Mouse and key reports from real X input, and the end of the program."""

import os
import re
import subprocess
import time

import pytest

from harness import Server, StallingHttpServer, free_port_pair, osc_bundle, osc_message, parse_packet, settings_xml
from media import make_clip


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True)


def reports(srv, seconds=0.6, skip_loc=True):
    """Messages received within the time, in order, without the per-frame location."""
    got = []
    deadline = time.time() + seconds
    while time.time() < deadline:
        data = srv.recv_raw(max(0.02, deadline - time.time()))
        if data is None:
            break
        for m in parse_packet(data)[1]:
            if not (skip_loc and m[0] == "/server/mouse/loc"):
                got.append(m)
    return got


def wait_report(srv, address, timeout=20):
    deadline = time.time() + timeout
    seen = []
    while time.time() < deadline:
        for m in reports(srv, 0.2, skip_loc=False):
            seen.append(m)
            if m[0] == address:
                return m, seen
    raise AssertionError("no %s; saw %r" % (address, seen[-10:]))


SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lsan.supp")

# The one block a library leaves unreferenced by design: GLib's first table of quarks (16 KB),
# dropped when the quarks GStreamer registers outgrow it. Its stack ends in g_malloc, as every
# GLib allocation's does here, so only its size and count tell it apart; any other leak, or a
# second such block, fails.
ALLOWED_LEAKS = {("Direct", 16384, 1, ("g_malloc",))}

# A 1 x 1 GIF, the format whose loads once leaked unseen behind a suppression of all of GLib.
TINY_GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
            b"\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


def leak_reports(err_lines):
    """(kind, bytes, objects, functions below the allocator) for each leak the checker reports."""
    reports = []
    current = None
    for line in err_lines:
        m = re.match(r"(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\)", line)
        if m:
            current = [m.group(1), int(m.group(2)), int(m.group(3)), []]
            reports.append(current)
        elif current is not None and re.match(r"\s+#\d+ ", line):
            if not re.match(r"\s+#0 ", line):
                f = re.search(r" in (\S+)", line)
                current[3].append(f.group(1) if f else "?")
        else:
            current = None
    return [(k, b, o, tuple(f)) for k, b, o, f in reports]


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return make_clip(str(tmp_path_factory.mktemp("clip") / "c.webm"), frames=24)


@pytest.fixture
def srv(clip):
    port = free_port_pair()
    # in the sanitizer build, an orderly end must leave no leak of the server's own. The leak
    # checker of GCC 12 can crash at exit when it takes a block of a plug-in's thread-local storage
    # for an old glibc's header; not following __tls_get_addr avoids that and hides no leak.
    leaks = {"ASAN_OPTIONS": "detect_leaks=1:intercept_tls_get_addr=0",
             "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % SUPPRESSIONS,
             "TAMBERLIN_CAMERA_SOURCE": "videotestsrc is-live=true"}
    gif = os.path.join(os.path.dirname(clip), "t.gif")
    with open(gif, "wb") as f:
        f.write(TINY_GIF)
    s = Server(port=port, settings=settings_xml(port, size=(320, 240), pos=(0, 0), reportinput=1, fps=30), env=leaks,
               files={"c.webm": clip, "t.gif": gif})
    s.welcome()
    s.window_id()
    yield s
    s.stop()


def test_mouse_reports(srv):
    m, _ = wait_report(srv, "/server/mouse/loc")
    assert m == ("/server/mouse/loc", [0, 0])
    xdo("mousemove", "--sync", 50, 60)  # the window lies at 0, 0 of its own screen
    m, _ = wait_report(srv, "/server/mouse/moved")
    assert m == ("/server/mouse/moved", [50, 60])
    srv.drain()
    xdo("click", 3)  # right button: GLUT's 2
    m1, seen = wait_report(srv, "/server/mouse/released")
    pressed = [x for x in seen if x[0] == "/server/mouse/pressed"]
    assert pressed == [("/server/mouse/pressed", [50, 60, 2])]
    assert m1 == ("/server/mouse/released", [50, 60, 2])
    m, _ = wait_report(srv, "/server/mouse/loc")
    assert m == ("/server/mouse/loc", [50, 60])
    # a drag with the left button, out of the window: unclamped
    xdo("mousedown", 1)
    xdo("mousemove", "--sync", 70, 80)
    m, _ = wait_report(srv, "/server/mouse/dragged")
    assert m == ("/server/mouse/dragged", [70, 80, 0])
    xdo("mousemove", "--sync", 400, 300)
    m, _ = wait_report(srv, "/server/mouse/dragged")
    assert m == ("/server/mouse/dragged", [400, 300, 0])
    xdo("mouseup", 1)
    m, _ = wait_report(srv, "/server/mouse/released")
    assert m == ("/server/mouse/released", [400, 300, 0])


def test_key_reports(srv):
    wid = srv.window_id()
    xdo("windowfocus", "--sync", wid)
    for key, code in [("s", 115), ("S", 83), ("Right", 358), ("F1", 257), ("Next", 361)]:
        srv.drain()
        xdo("key", "--window", wid, key)
        m, seen = wait_report(srv, "/server/key")
        assert m == ("/server/key", [code]), seen
    # no report of a release or of the shift key itself
    assert not [m for m in reports(srv, 0.5) if m[0] == "/server/key"]


def test_no_reports_unless_reportinput_is_1(srv):
    wid = srv.window_id()
    for value in (0, 2, -1):
        srv.send("/server/reportinput", value)
        srv.sync()
        srv.drain(0.2)
        xdo("mousemove", "--window", wid, 10 + value * 3, 20)
        xdo("key", "--window", wid, "a")
        assert reports(srv, 0.5, skip_loc=False) == []


@pytest.mark.parametrize("how", ["escape", "closebox"])
def test_orderly_end(srv, how):
    wid = srv.window_id()
    # a playing movie, an image-less slot, the camera open and tracking on: all released at the end
    # images loaded again and again: a leak per load shows as more than one object
    for _ in range(3):
        srv.send_raw(osc_bundle(*[osc_message("/image/setup", slot, "t.gif") for slot in (3, 4)]))
    srv.send_raw(osc_bundle(osc_message("/player/setup", 2, "c.webm"), osc_message("/player/loop", 2, 1),
                            osc_message("/player/play", 2, 1), osc_message("/server/initGrabberDevice", 0),
                            osc_message("/grabber/setup", 1), osc_message("/opencv", 1)))
    srv.sync()
    deadline = time.time() + 30
    while srv.out().count("loaded image") < 6 and time.time() < deadline:
        srv.sync()
    # and loads that wait on a server that never answers: given up at the end, not waited for
    silent = StallingHttpServer("silent")
    srv.send("/player/setup", 5, silent.url("x.mp4"))
    srv.send("/image/setup", 5, silent.url("x.png"))
    srv.send("/player/x", 5, 10)
    srv.sync()
    if how == "escape":
        xdo("windowfocus", "--sync", wid)
        xdo("key", "--window", wid, "Escape")
        m, _ = wait_report(srv, "/server/key")
        assert m == ("/server/key", [27])
    else:
        from Xlib import X, display, protocol

        d = display.Display()
        w = d.create_resource_object("window", wid)
        proto = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=proto, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev)
        d.sync()
        d.close()
    try:
        status = srv.wait_exit()
    except subprocess.TimeoutExpired:
        raise AssertionError("still running; console:\n" + "\n".join(srv.console()))
    finally:
        silent.close()
    assert not [l for l in srv.err() if "no answer from" in l], "\n".join(srv.err())
    # In the sanitizer build the leak check runs once everything is released; it ends the
    # program with status 1 when it reports.
    leaks = leak_reports(srv.err())
    assert [l for l in leaks if l not in ALLOWED_LEAKS] == [], "\n".join(srv.err())
    assert status == (1 if leaks else 0), "\n".join(srv.console())
    out = srv.out()
    i = out.index("closing down app...................")
    assert out[i + 1] == "clearing all objects in server"
    assert out.count("loaded image") == 6
    leak_lines = ("LeakSanitizer", "byte(s) leaked")
    assert not [l for l in srv.err() if "Sanitizer" in l and not any(x in l for x in leak_lines)], "\n".join(srv.err())
    assert not [l for l in srv.err() if "runtime error" in l], "\n".join(srv.err())
