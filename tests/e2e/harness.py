"""Drives the real server binary: its own data/ folder, free UDP ports, OSC over 127.0.0.1,
its console captured, its window read back through X."""

import os
import contextlib
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

BIN = os.environ.get("TAMBERLIN_BIN", os.path.join(os.path.dirname(__file__), "../../build/src/tamberlin"))


# ----------------------------------------------------------------------------------------------
# OSC encoding and decoding


def _pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_message(address, *args):
    """Encodes a message; ints become int32, floats float32, str strings, bytes blobs.
    A tuple (tag, raw_bytes) passes a type tag and its payload as they are."""
    tags = ","
    payload = b""
    for a in args:
        if isinstance(a, bool):
            tags += "T" if a else "F"
        elif isinstance(a, int):
            tags += "i"
            payload += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            payload += struct.pack(">f", a)
        elif isinstance(a, str):
            tags += "s"
            payload += _pad(a.encode())
        elif isinstance(a, bytes):
            tags += "b"
            payload += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
        elif isinstance(a, tuple):
            tags += a[0]
            payload += a[1]
        else:
            raise TypeError(a)
    return _pad(address.encode()) + _pad(tags.encode()) + payload


def osc_bundle(*elements, timetag=1):
    data = b"#bundle\0" + struct.pack(">Q", timetag)
    for e in elements:
        data += struct.pack(">i", len(e)) + e
    return data


def _read_string(data, pos):
    end = data.index(b"\0", pos)
    s = data[pos:end].decode()
    return s, (end + 4) & ~3


def parse_message(data):
    address, pos = _read_string(data, 0)
    tags, pos = _read_string(data, pos)
    args = []
    for t in tags[1:]:
        if t == "i":
            args.append(struct.unpack_from(">i", data, pos)[0])
            pos += 4
        elif t == "f":
            args.append(struct.unpack_from(">f", data, pos)[0])
            pos += 4
        elif t == "s":
            s, pos = _read_string(data, pos)
            args.append(s)
        else:
            raise ValueError("unexpected type tag " + t)
    return address, args


def parse_packet(data):
    """Returns (timetag or None, [(address, args), ...])."""
    if data.startswith(b"#bundle\0"):
        timetag = struct.unpack_from(">Q", data, 8)[0]
        pos = 16
        messages = []
        while pos < len(data):
            size = struct.unpack_from(">i", data, pos)[0]
            pos += 4
            messages.extend(parse_packet(data[pos : pos + size])[1])
            pos += size
        return timetag, messages
    return None, [parse_message(data)]


# ----------------------------------------------------------------------------------------------
# Ports


def free_port_pair():
    """A port p such that p and p + 1 are both free for UDP on 127.0.0.1."""
    for _ in range(200):
        p = random.randint(20000, 60000)
        socks = []
        try:
            for q in (p, p + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", q))
                socks.append(s)
            return p
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port pair")


# ----------------------------------------------------------------------------------------------
# The server
#
# Every wait below ends as soon as what it waits for is seen; its bound only says when to give
# up, and is generous so that a busy two-core machine (or the sanitizer build) is not a failure.


def settings_xml(port, **values):
    """serversettings.xml with the given port and other keys (size=(w, h), pos=(x, y),
    color=(r, g, b) or plain values)."""
    body = "<port>%d</port>\n" % port
    values.setdefault("title", "tamberlin-%d" % port)
    for key, value in values.items():
        if key == "size":
            body += "<size><width>%d</width><height>%d</height></size>\n" % value
        elif key == "pos":
            body += "<pos><x>%d</x><y>%d</y></pos>\n" % value
        elif key == "color":
            body += "<color><red>%d</red><green>%d</green><blue>%d</blue></color>\n" % value
        else:
            body += "<%s>%s</%s>\n" % (key, value, key)
    return "<Tamberlin>\n" + body + "</Tamberlin>\n"


class Server:
    """One server process in a temporary working directory with its own data/ folder."""

    def __init__(self, settings=None, media=None, files=None, port=None, env=None, listen=True, prepare=None):
        """prepare, when given, is called with the data folder's path just before the start."""
        self.dir = tempfile.mkdtemp(prefix="tamberlin-e2e-")
        self.data = os.path.join(self.dir, "data")
        os.makedirs(self.data)
        self.port = port if port is not None else free_port_pair()
        if settings is None:
            settings = settings_xml(self.port, size=(320, 240), fps=30, verbose=1)
        if settings is not False:
            with open(os.path.join(self.data, "serversettings.xml"), "w") as f:
                f.write(settings)
        if media is not None:
            with open(os.path.join(self.data, "media_load.xml"), "w") as f:
                f.write(media)
        for name, src in (files or {}).items():
            shutil.copy(src, os.path.join(self.data, name))
        m = re.search(r"<Tamberlin>.*?<title>(.*?)</title>", settings, re.S) if settings else None
        self.title = " ".join(m.group(1).split()) if m else "Tamberlin"
        self.reply = None
        if listen:
            self.reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.reply.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.reply.bind(("127.0.0.1", self.port + 1))
        self.send_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.lines = []  # (stream, text)
        self.lock = threading.Lock()
        if prepare is not None:
            prepare(self.data)
        run_env = dict(os.environ)
        run_env.update(env or {})
        self.proc = subprocess.Popen(
            [BIN], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=run_env
        )
        self._readers = [
            threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True),
            threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True),
        ]
        for t in self._readers:
            t.start()

    def _read(self, stream, name):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append((name, raw.decode(errors="replace").rstrip("\n")))

    # console
    def out(self):
        with self.lock:
            return [l for s, l in self.lines if s == "out"]

    def err(self):
        with self.lock:
            return [l for s, l in self.lines if s == "err"]

    def console(self):
        with self.lock:
            return [l for _, l in self.lines]

    def wait_line(self, text, timeout=30, stream="out", exact=True):
        """Waits until a line equal to (or containing, exact=False) text appears; returns its index."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            lines = self.out() if stream == "out" else (self.err() if stream == "err" else self.console())
            for i, l in enumerate(lines):
                if (l == text) if exact else (text in l):
                    return i
            if self.proc.poll() is not None:
                time.sleep(0.2)
                lines = self.out() if stream == "out" else (self.err() if stream == "err" else self.console())
                for i, l in enumerate(lines):
                    if (l == text) if exact else (text in l):
                        return i
                raise AssertionError("server exited (%s) before %r; console:\n%s" % (self.proc.returncode, text, "\n".join(self.console())))
            time.sleep(0.02)
        raise AssertionError("no line %r within %ss; console:\n%s" % (text, timeout, "\n".join(self.console())))

    # OSC
    def send(self, address, *args):
        self.send_sock.sendto(osc_message(address, *args), ("127.0.0.1", self.port))

    def send_raw(self, data):
        self.send_sock.sendto(data, ("127.0.0.1", self.port))

    def recv_raw(self, timeout=20):
        self.reply.settimeout(timeout)
        try:
            return self.reply.recv(65536)
        except socket.timeout:
            return None

    def recv(self, address=None, timeout=20):
        """The next received packet whose messages include `address` (any when None):
        returns (timetag, messages)."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no %s within %ss" % (address, timeout))
            data = self.recv_raw(left)
            if data is None:
                raise AssertionError("no %s within %ss" % (address, timeout))
            tt, msgs = parse_packet(data)
            if address is None or any(m[0] == address for m in msgs):
                return tt, msgs

    def drain(self, quiet=0.1, limit=1.0):
        """Drops what was received so far (at most `limit` seconds of a steady stream)."""
        deadline = time.time() + limit
        self.reply.settimeout(quiet)
        try:
            while time.time() < deadline:
                self.reply.recv(65536)
        except socket.timeout:
            pass

    def none_of(self, address, seconds):
        """True when no datagram holding `address` arrives within the time."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            data = self.recv_raw(max(0.05, deadline - time.time()))
            if data is None:
                return True
            if any(m[0] == address for m in parse_packet(data)[1]):
                return False
        return True

    def welcome(self, timeout=60):
        got = self.recv("/server/welcome", timeout)
        # Set-up always prints its settings line; it leaves with the first frame's output, which
        # a busy machine may start later than the settle's quiet time after the welcome.
        deadline = time.time() + 10
        while not self.out() and time.time() < deadline and self.proc.poll() is None:
            time.sleep(0.01)
        self.settle()
        return got

    def settle(self, quiet=0.15, limit=3.0):
        """Waits until the console readers have caught up (no new line for `quiet` seconds)."""
        deadline = time.time() + limit
        count = -1
        while time.time() < deadline:
            with self.lock:
                now = len(self.lines)
            if now == count:
                return
            count = now
            time.sleep(quiet)

    def sync(self, timeout=30):
        """Round trip through one frame: everything sent before has been handled."""
        self.send("/server/ping")
        self.recv("/server/connected", timeout)

    # window
    def window_id(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(self.title)],
                               capture_output=True, text=True)
            ids = [int(x) for x in r.stdout.split()]
            for wid in ids:
                g = subprocess.run(["xdotool", "getwindowgeometry", str(wid)], capture_output=True, text=True)
                if g.returncode == 0 and "Geometry" in g.stdout:
                    return wid
            time.sleep(0.05)
        raise AssertionError("no window titled %r" % self.title)

    def pixels(self, x, y, w, h):
        """RGB tuples of the window's area, row by row."""
        from Xlib import X, display

        d = display.Display()
        try:
            win = d.create_resource_object("window", self.window_id())
            img = win.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
            raw = img.data
            out = []
            for row in range(h):
                for col in range(w):
                    i = (row * w + col) * 4
                    b, g, r = raw[i], raw[i + 1], raw[i + 2]
                    out.append((r, g, b))
            return out
        finally:
            d.close()

    def pixel(self, x, y):
        return self.pixels(x, y, 1, 1)[0]

    def wait_pixel(self, x, y, predicate, timeout=30):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            try:
                last = self.pixel(x, y)
                if predicate(last):
                    return last
            except Exception as e:  # the window may still be mapping
                last = e
            time.sleep(0.05)
        raise AssertionError("pixel %d,%d never matched; last %r" % (x, y, last))

    # end
    def wait_exit(self, timeout=60):
        """The exit status once the process has ended and its console has been read to the end."""
        status = self.proc.wait(timeout)
        for t in self._readers:
            t.join(5)
        return status

    def stop(self, timeout=10):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self._readers:
            t.join(2)
        if self.reply:
            self.reply.close()
        self.send_sock.close()
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def near(c1, c2, tol=8):
    return all(abs(a - b) <= tol for a, b in zip(c1, c2))


@contextlib.contextmanager
def private_display(width=1280, height=1024):
    """A virtual X server of one's own; DISPLAY points at it meanwhile."""
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", "1", "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    number = proc.stdout.readline().decode().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not start")
    old = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = ":" + number
    try:
        yield proc
    finally:
        proc.terminate()
        proc.wait(5)
        if old is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = old


def udp_drops(port):
    """The kernel's count of datagrams dropped at the UDP socket bound to `port` (IPv4 or IPv6),
    or None when no such socket exists."""
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            if int(fields[1].rsplit(":", 1)[1], 16) == port:
                return int(fields[-1])
    return None


class StallingHttpServer:
    """A web server on 127.0.0.1 that never gets a load done: "silent" accepts every connection
    and never answers; "drip" answers 200 with its headers at once and then sends one byte of
    the body a second. Its url(name) names a file on it."""

    def __init__(self, mode):
        self.mode = mode
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.stop = threading.Event()
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def url(self, name):
        return "http://127.0.0.1:%d/%s" % (self.port, name)

    def _accept(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)
            if self.mode == "drip":
                threading.Thread(target=self._drip, args=(conn,), daemon=True).start()

    def _drip(self, conn):
        try:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: 1000000\r\nAccept-Ranges: bytes\r\n\r\n")
            while not self.stop.wait(1.0):
                conn.sendall(b"\0")
        except OSError:
            pass

    def close(self):
        self.stop.set()
        self.sock.close()
        for c in self.conns:
            try:
                c.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
