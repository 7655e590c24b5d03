#!/usr/bin/python3
"""Draws the desktop program's icon: a teal disc with a white V, 64 by 64 pixels, in an icon
container of 1,044 bytes that holds one PNG image. Run it to rewrite vorn-ostrel.ico."""

import math
import os
import struct
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges
ICON_BYTES = 1044


def coverage(x, y):
    """(disc, glyph) coverage of pixel x, y, each from 0 to 1."""
    disc = glyph = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            if math.hypot(px - 32, py - 32) <= 30:
                disc += 1
                # The V: two strokes from the top corners to the bottom point.
                for (ax, ay, bx, by) in ((18, 18, 32, 47), (46, 18, 32, 47)):
                    dx, dy = bx - ax, by - ay
                    t = max(0, min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
                    if math.hypot(px - (ax + t * dx), py - (ay + t * dy)) <= 4.2:
                        glyph += 1
                        break
    n = SAMPLES * SAMPLES
    return disc / n, glyph / n


def quant(v, steps=16):
    return round(v * steps) / steps


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(rows, size):
    """An RGBA PNG of `rows` whose comment is padded so that the file has `size` bytes."""
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    tail = chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    comment = b"Comment\0Vorn Ostrel: a white V on a teal disc"
    pad = size - len(head) - len(tail) - len(chunk(b"tEXt", comment))
    assert pad >= 0, "the picture no longer fits the container"
    return head + chunk(b"tEXt", comment + b" " * pad) + tail


def main():
    teal = (0x0f, 0x76, 0x6e)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            disc, glyph = coverage(x, y)
            disc, glyph = quant(disc), quant(glyph)
            if disc == 0:
                row += [0, 0, 0, 0]
                continue
            g = glyph / disc
            rgb = [round(c * (1 - g) + 255 * g) for c in teal]
            row += rgb + [round(255 * disc)]
        rows.append(row)
    image = png(rows, ICON_BYTES - 22)
    head = struct.pack("<HHH", 0, 1, 1)  # reserved, icon type, one image
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), len(head) + 16)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vorn-ostrel.ico")
    with open(out, "wb") as f:
        f.write(head + entry + image)


main()
