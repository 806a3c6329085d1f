"""Media made by the tests: clips whose frames can be told apart by colour, and still images."""

import os
import struct
import subprocess
import tempfile
import zlib


def frame_color(i):
    """The colour of frame i of a counting clip (distinct in steps of 8 for 32 frames)."""
    return ((8 * i) % 256, 255 - (8 * i) % 256, 96)


def make_clip(path, frames=24, w=64, h=48, fps=24, color=frame_color, encoder="vp8"):
    """Encodes frames of one colour each (colour(i) for frame i) into webm (vp8), avi (mjpeg), or
    with ffmpeg into H.264 with an AAC sound track (encoder "h264", container from the path)."""
    raw = tempfile.NamedTemporaryFile(suffix=".rgb", delete=False)
    try:
        for i in range(frames):
            raw.write(bytes(color(i)) * (w * h))
        raw.close()
        if encoder == "h264":
            cmd = [
                "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h),
                "-r", str(fps), "-i", raw.name, "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=%g" % (frames / fps), "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-crf", "10", "-c:a", "aac", "-shortest", path,
            ]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            return path
        if encoder == "vp8":
            tail = "vp8enc deadline=1 keyframe-max-dist=1 ! webmmux"
        else:
            tail = "jpegenc quality=95 ! avimux"
        cmd = (
            "gst-launch-1.0 -q filesrc location=%s ! rawvideoparse format=rgb width=%d height=%d framerate=%d/1 ! "
            "videoconvert ! video/x-raw,format=I420 ! %s ! filesink location=%s" % (raw.name, w, h, fps, tail, path)
        )
        subprocess.run(cmd, shell=True, check=True, stdout=subprocess.DEVNULL)
    finally:
        os.unlink(raw.name)
    return path


def make_png(path, w, h, pixel):
    """Writes an RGBA PNG; pixel(x, y) gives (r, g, b, a)."""
    rows = b""
    for y in range(h):
        rows += b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)
    return path


def solid_png(path, w, h, rgba):
    return make_png(path, w, h, lambda x, y: rgba)


def png_from_rgb(path, w, h, rgb):
    """Writes an RGB PNG from w * h * 3 bytes, top row first."""
    stride = w * 3
    rows = b"".join(b"\0" + bytes(rgb[y * stride : (y + 1) * stride]) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Frame:
    """An RGB camera frame to draw rectangles into."""

    def __init__(self, w, h, color=(40, 40, 40)):
        self.w, self.h = w, h
        self.data = bytearray(bytes(color) * (w * h))

    def rect(self, x, y, w, h, color=(255, 255, 255)):
        row = bytes(color) * w
        for yy in range(y, y + h):
            start = (yy * self.w + x) * 3
            self.data[start : start + 3 * w] = row
        return self

    def save(self, path):
        png_from_rgb(path, self.w, self.h, self.data)


def camera_frames(folder, frames):
    """Writes frames as f000.png, f001.png, ... into folder (made if missing)."""
    os.makedirs(folder, exist_ok=True)
    for i, frame in enumerate(frames):
        frame.save(os.path.join(folder, "f%03d.png" % i))
    return folder


def camera_source(root, fps=10):
    """The camera source description for cameras whose frames lie in root/cam<id>/."""
    return ("multifilesrc location=%s/cam{id}/f%%03d.png index=0 caps=image/png,framerate=%d/1 ! pngdec ! identity sync=true"
            % (root, fps))
