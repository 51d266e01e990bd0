#!/usr/bin/python3
"""Draws the performance panel's three 24 x 24 toolbar pictures as 24-bit BMP files
into images/: chart24.bmp (bars of a chart), transparent_window24.bmp (a window over
a checkerboard) and pin24.bmp (a pin)."""

import os
import struct
import sys

W = H = 24
BG = (0xF4, 0xF4, 0xF4)


def bmp(pixels):
    """Bottom-up rows of blue, green, red; each row is 72 bytes (no padding needed)."""
    rows = b"".join(bytes(c for px in reversed_row for c in (px[2], px[1], px[0]))
                    for reversed_row in reversed(pixels))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows


def canvas():
    return [[BG for _ in range(W)] for _ in range(H)]


def rect(p, x0, y0, x1, y1, c):
    for y in range(y0, y1):
        for x in range(x0, x1):
            p[y][x] = c


def chart():
    p = canvas()
    rect(p, 2, 21, 22, 22, (0x40, 0x40, 0x40))
    rect(p, 2, 3, 3, 22, (0x40, 0x40, 0x40))
    for x, top, c in ((5, 14, (0x3D, 0x7B, 0xD9)), (10, 8, (0x2E, 0xA0, 0x5A)), (15, 11, (0xE0, 0x8A, 0x1E)),
                      (19, 5, (0xC8, 0x3A, 0x3A))):
        rect(p, x, top, x + 3, 21, c)
    return p


def transparent_window():
    p = canvas()
    for y in range(3, 21):
        for x in range(2, 22):
            p[y][x] = (0xC8, 0xC8, 0xC8) if ((x // 3) + (y // 3)) % 2 else (0xFF, 0xFF, 0xFF)
    frame = (0x30, 0x50, 0x80)
    rect(p, 2, 3, 22, 7, frame)
    rect(p, 2, 3, 3, 21, frame)
    rect(p, 21, 3, 22, 21, frame)
    rect(p, 2, 20, 22, 21, frame)
    return p


def pin():
    p = canvas()
    head, needle = (0xC8, 0x2A, 0x2A), (0x55, 0x55, 0x55)
    for y in range(2, 11):
        for x in range(6, 18):
            if (x - 11.5) ** 2 / 36 + (y - 6) ** 2 / 16 <= 1:
                p[y][x] = head
    rect(p, 8, 10, 16, 12, head)
    for i in range(10):
        p[12 + i][11] = needle
        p[12 + i][12] = needle
    return p


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "images")
    for name, draw in (("chart24.bmp", chart), ("transparent_window24.bmp", transparent_window), ("pin24.bmp", pin)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(bmp(draw()))


if __name__ == "__main__":
    main()
