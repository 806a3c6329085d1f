"""A flood of OSC, as a broken or hostile controller would send it: memory stays bounded and
comes back, the window goes on drawing, what the kernel drops is said once a second, and a
ping sent after the flood is answered. How soon it is answered is measured by
bench/osc_flood.py."""

import os
import re
import struct
import subprocess
import sys
import time

import pytest

from harness import BIN, Server, free_port_pair, osc_bundle, osc_message, parse_packet, settings_xml, udp_drops

FLOOD_SECONDS = 3
MB = 1024 * 1024
with open(BIN, "rb") as _binary:
    SANITIZED = b"__asan_init" in _binary.read()
WARNING = re.compile(r"^\[warning\] OSC input overloaded: ([0-9,]+) datagrams dropped in the last second$")

# Sends one datagram over and over for the given seconds from a process of its own (so that the
# test's threads keep reading the console meanwhile); prints how many it sent.
SENDER = r"""
import socket, sys, time
port, seconds, path = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
data = open(path, "rb").read()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
sent = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for _ in range(200):
        try:
            s.sendto(data, ("127.0.0.1", port))
            sent += 1
        except OSError:
            pass
print(sent)
"""


def x_message():
    return osc_message("/player/x", 0, 7)


def bundle_of(message, size):
    element = struct.pack(">i", len(message)) + message
    count = (size - 16) // len(element)
    return osc_bundle(*([message] * count))


FLOODS = {
    # 1,416 bytes: 50 "/player/x" messages in a bundle
    "bundles_of_50": lambda: bundle_of(x_message(), 16 + 50 * 28),
    "bundles_65k": lambda: bundle_of(x_message(), 65000),
    "ints_65k": lambda: osc_message("/player/x", *([1] * 13093)),
    "strings_65k": lambda: osc_message("/player/x", 0, "s" * 65000),
    "random_65k": lambda: os.urandom(65000),
}


def rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def flood(port, datagram, seconds, folder, senders=2):
    """Starts `senders` processes that send `datagram` to the port for `seconds`."""
    path = os.path.join(str(folder), "datagram")
    with open(path, "wb") as f:
        f.write(datagram)
    return [
        subprocess.Popen([sys.executable, "-c", SENDER, str(port), str(seconds), path], stdout=subprocess.PIPE)
        for _ in range(senders)
    ]


@pytest.mark.parametrize("kind", list(FLOODS))
def test_flood_is_bounded_said_and_survived(kind, tmp_path):
    port = free_port_pair()
    # One "/server/mouse/loc" a frame shows the frame loop at work.
    settings = settings_xml(port, size=(160, 120), fps=30, verbose=0, reportinput=1)
    with Server(settings=settings, port=port) as srv:
        srv.welcome()
        srv.sync()
        before = rss(srv.proc.pid)
        drops_before = udp_drops(port)
        procs = flood(port, FLOODS[kind](), FLOOD_SECONDS, tmp_path)
        peak = before
        frames = 0
        while any(p.poll() is None for p in procs):
            peak = max(peak, rss(srv.proc.pid))
            data = srv.recv_raw(0.05)
            if data is not None and any(m[0] == "/server/mouse/loc" for m in parse_packet(data)[1]):
                frames += 1
        sent = sum(int(p.stdout.read()) for p in procs)
        flood_end = time.monotonic()
        time.sleep(1)
        # The first ping is answered once what waits before it is handled. Where that takes
        # longer than the kernel's buffer allows (the sanitizer build parses several times
        # slower), the buffer is still full and the kernel drops it: ping again until answered.
        deadline = time.monotonic() + 120
        while True:
            srv.send("/server/ping")
            try:
                srv.recv("/server/connected", timeout=1)
                break
            except AssertionError:
                assert time.monotonic() < deadline, "no answer to a ping after the flood"
        answered = time.monotonic() - flood_end - 1
        dropped = udp_drops(port) - drops_before
        time.sleep(1.2)  # the drop count of the flood's last second is said
        srv.sync()
        after = rss(srv.proc.pid)
        print("%s: sent %d, dropped %d, %d frames, rss %d -> peak %d -> %d MB, ping answered after %.2f s" % (
            kind, sent, dropped, frames, before // MB, peak // MB, after // MB, answered))
        assert frames >= 2  # the window went on drawing during the flood
        if not SANITIZED:  # the sanitizer's allocator keeps freed memory in quarantine
            assert peak - before < 450 * MB  # the bound is 400 MB of messages and datagrams
            assert after - before < 50 * MB
        said = [m for m in map(WARNING.match, srv.err()) if m]
        assert sum(int(m.group(1).replace(",", "")) for m in said) == dropped
        if kind != "random_65k":  # refused, so parsing keeps pace
            assert dropped > 0
