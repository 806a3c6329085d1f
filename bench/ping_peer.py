#!/usr/bin/python3
"""The ping peer: an OSC responder on 127.0.0.1:PORT that answers every "/server/ping" with
"/server/connected" 1 in a bundle to PORT + 1, as the server does, and nothing else. Like the
server it runs a frame loop at FPS: it sleeps to the next frame, then answers every ping that
waits; with FPS 0 it answers each ping as it comes. Usage: ping_peer.py PORT [FPS]"""

import socket
import struct
import sys
import time


def main():
    port = int(sys.argv[1])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    message = b"/server/connected\0\0\0" + b",i\0\0" + struct.pack(">i", 1)
    reply = b"#bundle\0" + struct.pack(">Q", 1) + struct.pack(">i", len(message)) + message
    fps = float(sys.argv[2]) if len(sys.argv) > 2 else 0
    print("ready", flush=True)
    if fps <= 0:
        while True:
            if sock.recv(65536).startswith(b"/server/ping\0"):
                sock.sendto(reply, ("127.0.0.1", port + 1))
    sock.setblocking(False)
    period = 1.0 / fps
    frame = time.monotonic()
    while True:
        frame += period
        time.sleep(max(0.0, frame - time.monotonic()))
        while True:
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                break
            if data.startswith(b"/server/ping\0"):
                sock.sendto(reply, ("127.0.0.1", port + 1))


if __name__ == "__main__":
    main()
