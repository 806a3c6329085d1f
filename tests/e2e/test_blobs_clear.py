"""The blob tracker on a synthetic camera, clearing, and what clearing leaves alone."""

import os
import time


from harness import Server, free_port_pair, near, osc_bundle, osc_message, parse_packet, settings_xml
from media import Frame, camera_frames, camera_source, make_clip, solid_png

W, H = 640, 480
BG = (40, 40, 40)


def frames_with(changed, background=12, after=30, w=W, h=H):
    """background plain frames, then `after` frames with the changed regions drawn in."""
    out = [Frame(w, h, BG) for _ in range(background)]
    f = Frame(w, h, BG)
    for r in changed:
        f.rect(*r)
    out += [f] * after
    return out


def start(tmp_path, frames, **settings):
    root = str(tmp_path / "cams")
    camera_frames(os.path.join(root, "cam0"), frames)
    port = free_port_pair()
    s = Server(port=port, settings=settings_xml(port, size=(W, H), fps=30, verbose=0, **settings),
               env={"TAMBERLIN_CAMERA_SOURCE": camera_source(root)})
    s.welcome()
    return s


def blob_reports(srv, want_nonempty=True, timeout=30):
    """Collects blob-report datagrams until one with messages arrives (or an empty one)."""
    deadline = time.time() + timeout
    empty = []
    while time.time() < deadline:
        data = srv.recv_raw(max(0.05, deadline - time.time()))
        if data is None:
            break
        tt, msgs = parse_packet(data)
        if data[:8] != b"#bundle\0" or any(m[0] != "/server/opencv" for m in msgs):
            continue
        if not msgs:
            empty.append(data)
            if not want_nonempty:
                return data, []
            continue
        return data, msgs
    raise AssertionError("no blob report (%d empty ones); console:\n%s" % (len(empty), "\n".join(srv.console()[-15:])))


def track(srv, *extra):
    srv.send_raw(osc_bundle(osc_message("/server/initGrabberDevice", 0), osc_message("/opencv", 1),
                            *[osc_message(*m) for m in extra]))


def test_square_sizes_and_empty_reports(tmp_path):
    # a 5 x 5 square (area 16) is too small; a 6 x 6 one (area 25) is reported
    srv = start(tmp_path, frames_with([(100, 100, 5, 5), (300, 200, 6, 6)]))
    try:
        track(srv)
        empty, _ = blob_reports(srv, want_nonempty=False)
        assert empty == b"#bundle\0" + b"\0" * 7 + b"\1"  # the 16-byte empty bundle
        data, msgs = blob_reports(srv)
        assert msgs == [("/server/opencv", [0, 302, 202])]
        assert len(data) == 16 + 40
    finally:
        srv.stop()


def test_ring_gives_two_blobs_and_twelve_regions_give_ten(tmp_path):
    regions = [(20 + 50 * i, 300, 10 + 2 * i, 10 + 2 * i) for i in range(12)]
    ring = Frame(W, H, BG).rect(200, 50, 100, 100).rect(220, 70, 60, 60, BG)
    frames = [Frame(W, H, BG) for _ in range(12)] + [ring] * 20
    f = Frame(W, H, BG)
    for r in regions:
        f.rect(*r)
    frames += [f] * 30
    srv = start(tmp_path, frames)
    try:
        track(srv)
        _, msgs = blob_reports(srv)
        assert [m[1][0] for m in msgs] == [0, 1]
        assert all(abs(m[1][1] - 249) <= 1 and abs(m[1][2] - 99) <= 1 for m in msgs)
        deadline = time.time() + 15
        while len(msgs) != 10 and time.time() < deadline:
            _, msgs = blob_reports(srv)
        assert len(msgs) == 10
        # index 0 is the largest region (the last one drawn), then in falling size
        xs = [m[1][1] for m in msgs]
        expected = [20 + 50 * i + (10 + 2 * i - 1) // 2 for i in range(11, 1, -1)]
        assert all(abs(a - b) <= 1 for a, b in zip(xs, expected)), xs
    finally:
        srv.stop()


def test_maximum_area_threshold_and_outlines(tmp_path):
    # the area of a 321 x 321 square is 320 * 320 = 640 * 480 / 3: not below the maximum;
    # a 320 x 321 one (319 * 320) is
    srv = start(tmp_path, frames_with([(0, 0, 321, 321)], after=15) + frames_with([(10, 10, 320, 321)], 0, 450))
    try:
        track(srv, ("/opencv/plotblobs", 1))
        _, msgs = blob_reports(srv)
        assert msgs == [("/server/opencv", [0, 169, 170])]
        srv.wait_pixel(10, 100, lambda c: near(c, (221, 0, 204), 30) or near(c, (0, 255, 255), 30))
        srv.send("/opencv/threshold", 255)
        srv.sync()
        srv.drain(0.2)
        _, msgs = blob_reports(srv, want_nonempty=False)
        assert msgs == []
        srv.send("/opencv", 0)
        srv.wait_pixel(10, 100, lambda c: near(c, (255, 255, 255)))
    finally:
        srv.stop()


def test_clear_empties_slots_and_leaves_camera_and_tracker(tmp_path):
    clip = make_clip(str(tmp_path / "c.webm"), frames=72)  # 3 s: it would end after the clear
    red = solid_png(str(tmp_path / "red.png"), 20, 20, (255, 0, 0, 255))
    root = str(tmp_path / "cams")
    camera_frames(os.path.join(root, "cam0"), frames_with([(60, 40, 20, 20)], 5, 400, w=160, h=120))
    port = free_port_pair()
    srv = Server(port=port, settings=settings_xml(port, size=(320, 240), fps=30),
                 env={"TAMBERLIN_CAMERA_SOURCE": camera_source(root)}, files={"c.webm": clip, "red.png": red})
    try:
        srv.welcome()
        srv.send_raw(osc_bundle(
            osc_message("/player/setup", 1, "c.webm"), osc_message("/player/play", 1, 1),
            osc_message("/image/setup", 3, "red.png"), osc_message("/image/x", 3, 200),
            osc_message("/server/initGrabberDevice", 0), osc_message("/grabber/setup", 5),
            osc_message("/grabber/y", 5, 150), osc_message("/opencv", 1)))
        shown = [(5, 5), (205, 5), (5, 155)]  # movie, image, camera view
        for x, y in shown:
            srv.wait_pixel(x, y, lambda c: not near(c, (255, 255, 255)))
        srv.drain()
        srv.send("/server/clear", 7, "x")  # arguments are not read
        srv.send("/server/clear")
        i = srv.wait_line("clearing all objects in server")
        assert srv.wait_line("/server/clear:  // int32 : 7 // string : x") == i + 1
        for x, y in shown:
            srv.wait_pixel(x, y, lambda c: near(c, (255, 255, 255)))
        # no end notice for the cleared movie (it would have ended by now); the camera stays
        # open and the blob reports go on
        deadline = time.time() + 2.5
        packets = []
        while time.time() < deadline:
            data = srv.recv_raw(0.2)
            if data:
                packets.append(data)
        assert not [p for p in packets if any(m[0] == "/player/done" for m in parse_packet(p)[1])]
        assert [p for p in packets if p[:8] == b"#bundle\0" and all(m[0] == "/server/opencv" for m in parse_packet(p)[1])]
        srv.send("/grabber/setup", 5)
        srv.wait_pixel(5, 5, lambda c: not near(c, (255, 255, 255)))  # back at 0, 0
    finally:
        srv.stop()


def test_clear_with_no_slots():
    port = free_port_pair()
    with Server(port=port, settings=settings_xml(port, numoflayers=0, size=(160, 120))) as srv:
        srv.welcome()
        srv.send("/server/clear")
        srv.wait_line("clearing all objects in server")
        srv.sync()


def test_tracking_switched_on_before_the_camera_opens(tmp_path):
    srv = start(tmp_path, frames_with([(300, 200, 6, 6)], background=12, after=60))
    try:
        srv.send("/opencv", 1)
        srv.sync()
        srv.send("/server/initGrabberDevice", 0)
        _, msgs = blob_reports(srv)
        assert msgs == [("/server/opencv", [0, 302, 202])]
    finally:
        srv.stop()


def test_camera_reopened_at_another_size(tmp_path):
    root = str(tmp_path / "cams")
    camera_frames(os.path.join(root, "cam0"), frames_with([], background=40, after=0))
    camera_frames(os.path.join(root, "cam1"), frames_with([], background=0, after=150, w=320, h=240))
    port = free_port_pair()
    srv = Server(port=port, settings=settings_xml(port, size=(W, H), fps=30, verbose=0),
                 env={"TAMBERLIN_CAMERA_SOURCE": camera_source(root)})
    try:
        srv.welcome()
        track(srv)
        blob_reports(srv, want_nonempty=False)
        srv.send("/server/closeGrabberDevice")
        srv.send("/server/initGrabberDevice", 1)
        srv.wait_line("in setFromPixels, size mismatch", stream="err", exact=False)
        blob_reports(srv, want_nonempty=False)  # reports go on, from the last frame copied
        srv.send("/opencv", 1)
        srv.wait_line("in allocate, reallocating a ofxCvImage", stream="err", exact=False)
        srv.sync()  # every pass from here on works on the images made at the new size
        for _ in range(5):
            blob_reports(srv, want_nonempty=False)
        # a datagram that is not OSC leaves its warning on standard error after every line that
        # the passes above wrote there
        srv.send_raw(b"\xff" * 20)
        srv.wait_line("that is not OSC", stream="err", exact=False)
        err = srv.err()
        reallocated = max(i for i, l in enumerate(err) if "reallocating a ofxCvImage" in l)
        assert not [l for l in err[reallocated:] if "size mismatch" in l], "\n".join(err[reallocated:])
    finally:
        srv.stop()
