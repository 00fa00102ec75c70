"""Readers of the files `tavlo render` writes, for comparing with the module."""

import struct

import numpy as np


def read_y4m(path):
    """A 4:2:0 Y4M file as (width, height, [(Y, U, V), ...])."""
    data = open(path, "rb").read()
    header_end = data.index(b"\n")
    fields = data[:header_end].split()
    assert fields[0] == b"YUV4MPEG2", fields
    width = int(next(f[1:] for f in fields if f.startswith(b"W")))
    height = int(next(f[1:] for f in fields if f.startswith(b"H")))
    cw, ch = (width + 1) // 2, (height + 1) // 2
    frames, at = [], header_end + 1
    while at < len(data):
        line_end = data.index(b"\n", at)
        assert data[at:line_end].startswith(b"FRAME"), data[at:line_end]
        at = line_end + 1
        planes = []
        for w, h in ((width, height), (cw, ch), (cw, ch)):
            planes.append(np.frombuffer(data, np.uint8, w * h, at).reshape(h, w))
            at += w * h
        frames.append(tuple(planes))
    return width, height, frames


def read_wav(path):
    """A 16-bit PCM WAV file as (rate, channels, samples frames x channels)."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at, rate, channels, samples = 12, None, None, None
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            _, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert bits == 16
        elif chunk == b"data":
            samples = np.frombuffer(body, "<i2").reshape(-1, channels)
        at += 8 + size + (size & 1)
    return rate, channels, samples


def rgb_of_yuv(y, u, v):
    """BT.601 limited-range 4:2:0 to full-range RGB, for checking layout and
    channel order (not the last bit of rounding)."""
    up = lambda plane: plane.repeat(2, 0).repeat(2, 1)[: y.shape[0], : y.shape[1]].astype(np.float64)
    yy = (y.astype(np.float64) - 16) * 255 / 219
    cb, cr = (up(u) - 128) * 255 / 224, (up(v) - 128) * 255 / 224
    rgb = np.stack([yy + 1.402 * cr, yy - 0.344136 * cb - 0.714136 * cr, yy + 1.772 * cb], axis=-1)
    return np.clip(np.rint(rgb), 0, 255).astype(np.uint8)
