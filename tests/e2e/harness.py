"""Drives the real server binary: its own data/ folder, free UDP ports, OSC over 127.0.0.1,
its console captured, its window read back through X."""

import os
import contextlib
import fcntl
import random
import re
import select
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
#
# A port pair is probed, then held for the test by a lock file that every test process of this
# suite (these tests and the in-process application tests) respects, and it is drawn from below
# the kernel's range of ephemeral ports, so that no socket bound to "any port" takes it between the
# probe and the server's bind. A program outside the suite may still take it: a server that
# cannot bind its port is then started again on another pair (Server.welcome).

PORT_LOCK_DIR = "/tmp/tamberlin-test-ports"
_held_ports = {}  # port -> open lock file


def _port_range():
    low, high = 20000, 60000
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
        if first - 2 > low + 1000:
            high = first - 2
    except (OSError, ValueError, IndexError):
        pass
    return low, high


def _bind_like_the_server(port):
    """A socket bound to the port as the server binds it (IPv6 and IPv4, any address), or None."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        address = ("::", port)
    except OSError:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        address = ("0.0.0.0", port)
    try:
        s.bind(address)
        return s
    except OSError:
        s.close()
        return None


def _lock_port(port):
    os.makedirs(PORT_LOCK_DIR, exist_ok=True)
    f = open(os.path.join(PORT_LOCK_DIR, "%d.lock" % port), "w")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        f.close()
        return None
    return f


def release_port_pair(port):
    for q in (port, port + 1):
        f = _held_ports.pop(q, None)
        if f is not None:
            f.close()


def _port_is_free(port):
    s = _bind_like_the_server(port)
    if s is None:
        return False
    s.close()
    return True


@contextlib.contextmanager
def default_ports(timeout=240):
    """Ports 9000 and 9001, which a server without settings uses: held against the other test
    processes of this suite while the block runs, and waited for while another program binds
    them (a failure, not a skip, when they stay taken)."""
    deadline = time.time() + timeout
    locks = []
    try:
        for q in (9000, 9001):
            while True:
                f = _lock_port(q)
                if f is not None:
                    locks.append(f)
                    break
                if time.time() > deadline:
                    raise AssertionError("port %d stayed held by another test run for %ss" % (q, timeout))
                time.sleep(0.2)
        while not all(_port_is_free(q) for q in (9000, 9001)):
            if time.time() > deadline:
                raise AssertionError("port 9000 or 9001 stayed bound by another program for %ss" % timeout)
            time.sleep(0.2)
        yield
    finally:
        for f in locks:
            f.close()


def free_port_pair():
    """A port p such that p and p + 1 are both free for UDP, held for this process until
    release_port_pair(p) (Server.stop releases its own)."""
    low, high = _port_range()
    for _ in range(500):
        p = random.randint(low, high - 1)
        locks = []
        for q in (p, p + 1):
            f = _lock_port(q) if q not in _held_ports else None
            if f is None:
                break
            locks.append(f)
        if len(locks) == 2:
            socks = [_bind_like_the_server(q) for q in (p, p + 1)]
            for s in socks:
                if s is not None:
                    s.close()
            if all(s is not None for s in socks):
                _held_ports[p], _held_ports[p + 1] = locks
                return p
        for f in locks:
            f.close()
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


# An address the server does not know: it echoes it at once whatever its verbosity, and the echo
# leaves with the rest of that frame's console, so seeing it means the console is read to there.
SYNC_ADDRESS = "/e2e/sync/"
_SYNC_ECHO = re.compile(re.escape("unrecognized message address! -> " + SYNC_ADDRESS) + r"(\d+): ")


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
        # A pair drawn by free_port_pair, named as it stands in the settings, may be given up for
        # another when the server cannot bind it.
        self._own_port = self.port in _held_ports and bool(
            settings and re.search(r"<port>\s*%d\s*</port>" % self.port, settings))
        self._settings = settings
        self._write_settings()
        if media is not None:
            with open(os.path.join(self.data, "media_load.xml"), "w") as f:
                f.write(media)
        for name, src in (files or {}).items():
            shutil.copy(src, os.path.join(self.data, name))
        m = re.search(r"<Tamberlin>.*?<title>(.*?)</title>", settings, re.S) if settings else None
        self.title = " ".join(m.group(1).split()) if m else "Tamberlin"
        self.reply = None
        self._listen = listen
        self._bind_reply()
        self.send_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.lines = []  # (stream, text); change it only under the lock (clear_console)
        self.lock = threading.Lock()
        self._syncs_sent = 0
        self._syncs_seen = 0
        if prepare is not None:
            prepare(self.data)
        self._env = dict(os.environ)
        self._env.update(env or {})
        self._start()

    def _write_settings(self):
        if self._settings is not False:
            with open(os.path.join(self.data, "serversettings.xml"), "w") as f:
                f.write(self._settings)

    def _bind_reply(self):
        if not self._listen:
            return
        for _ in range(20):
            self.reply = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.reply.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            try:
                self.reply.bind(("127.0.0.1", self.port + 1))
                return
            except OSError:
                self.reply.close()
                if not self._own_port:
                    raise
                self._move_to_new_port()
        raise RuntimeError("no reply port could be bound")

    def _move_to_new_port(self):
        """Gives up this process's port pair for another one, in the settings file as well."""
        old = self.port
        release_port_pair(old)
        self.port = free_port_pair()
        if self._settings:
            self._settings = re.sub(r"<port>\s*%d\s*</port>" % old, "<port>%d</port>" % self.port, self._settings)
            self._settings = self._settings.replace("tamberlin-%d<" % old, "tamberlin-%d<" % self.port)
            m = re.search(r"<Tamberlin>.*?<title>(.*?)</title>", self._settings, re.S)
            self.title = " ".join(m.group(1).split()) if m else "Tamberlin"
        self._write_settings()

    def _start(self):
        self.proc = subprocess.Popen(
            [BIN], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self._env
        )
        # Both pipes are read without blocking, under the lock, by the reader threads and by every
        # read of the console: a read sees all that the server had written to the pipes before it.
        self._pipes = {"out": self.proc.stdout, "err": self.proc.stderr}
        self._partial = {"out": b"", "err": b""}
        self._open = {"out": True, "err": True}
        for pipe in self._pipes.values():
            os.set_blocking(pipe.fileno(), False)
        self._readers = [threading.Thread(target=self._read, args=(name,), daemon=True) for name in ("out", "err")]
        for t in self._readers:
            t.start()

    def _read(self, name):
        fd = self._pipes[name].fileno()
        while True:
            select.select([fd], [], [], 0.2)
            with self.lock:
                self._pump(name)
                if not self._open[name]:
                    return

    def _pump(self, name):
        """Moves what the pipe holds into lines; call with the lock held."""
        if not self._open[name]:
            return
        fd = self._pipes[name].fileno()
        while True:
            try:
                chunk = os.read(fd, 1 << 16)
            except BlockingIOError:
                return
            if not chunk:
                self._open[name] = False
                if self._partial[name]:
                    self._add(name, self._partial[name])
                self._partial[name] = b""
                return
            *complete, self._partial[name] = (self._partial[name] + chunk).split(b"\n")
            for raw in complete:
                self._add(name, raw)

    def _add(self, name, raw):
        text = raw.decode(errors="replace")
        m = _SYNC_ECHO.fullmatch(text) if name == "out" else None
        if m:  # the harness's own marker (sync), kept out of the console
            self._syncs_seen = max(self._syncs_seen, int(m.group(1)))
        else:
            self.lines.append((name, text))

    def _pumped(self):
        for name in ("out", "err"):
            self._pump(name)
        return self.lines

    # console
    def out(self):
        with self.lock:
            return [l for s, l in self._pumped() if s == "out"]

    def err(self):
        with self.lock:
            return [l for s, l in self._pumped() if s == "err"]

    def console(self):
        with self.lock:
            return [l for _, l in self._pumped()]

    def clear_console(self):
        """Forgets every line written so far."""
        with self.lock:
            self._pumped()
            self.lines.clear()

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
        """Waits for "/server/welcome", then for the console of the start (sync). A server that
        ended before it because another program bound its port meanwhile is started again on a
        new pair, when the harness chose the pair."""
        deadline = time.time() + timeout
        while True:
            if time.time() > deadline:
                raise AssertionError("no /server/welcome within %ss; console:\n%s" % (timeout, "\n".join(self.console())))
            data = self.recv_raw(0.2)
            if data is not None:
                got = parse_packet(data)
                if any(m[0] == "/server/welcome" for m in got[1]):
                    break
                continue
            if self.proc.poll() is not None:
                if self.proc.returncode != 0 and self._own_port and not _port_is_free(self.port):
                    self._restart_on_new_port()
                    continue
                self.wait_exit()
                raise AssertionError("server exited (%s) before its welcome; console:\n%s"
                                     % (self.proc.returncode, "\n".join(self.console())))
        self.sync()
        return got

    def _restart_on_new_port(self):
        self.wait_exit()
        if not any(t.is_alive() for t in self._readers):
            for pipe in self._pipes.values():
                pipe.close()
        if self.reply:
            self.reply.close()
            self.reply = None
        self._move_to_new_port()
        self._bind_reply()
        with self.lock:
            self.lines.clear()
        self._start()

    def sync(self, timeout=30):
        """Round trip through the server's frame loop: everything sent before has been handled,
        and the console holds every line the server printed up to its handling."""
        self.send("/server/ping")
        self.recv("/server/connected", timeout)
        self._syncs_sent += 1
        n = self._syncs_sent
        self.send(SYNC_ADDRESS + str(n))
        deadline = time.time() + timeout
        while True:
            with self.lock:
                self._pumped()
                if self._syncs_seen >= n:
                    return
            if self.proc.poll() is not None and not any(self._open.values()):
                raise AssertionError("server exited (%s) during a sync; console:\n%s"
                                     % (self.proc.returncode, "\n".join(self.console())))
            if time.time() > deadline:
                raise AssertionError("the console never showed sync %d within %ss" % (n, timeout))
            time.sleep(0.01)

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
        if not any(t.is_alive() for t in self._readers):
            for pipe in self._pipes.values():
                pipe.close()
        if self.reply:
            self.reply.close()
        self.send_sock.close()
        if self._own_port:
            release_port_pair(self.port)
        shutil.rmtree(self.dir, ignore_errors=True)
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def cursor_visible():
    """Whether the pointer's cursor on the display has any pixel that is not transparent."""
    from Xlib import display

    d = display.Display()
    try:
        d.xfixes_query_version()
        return any(p >> 24 for p in d.xfixes_get_cursor_image(d.screen().root).cursor_image)
    finally:
        d.close()


def wait_for(predicate, what, timeout=10):
    deadline = time.time() + timeout
    while not predicate():
        if time.time() > deadline:
            raise AssertionError("never: %s (within %ss)" % (what, timeout))
        time.sleep(0.05)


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
