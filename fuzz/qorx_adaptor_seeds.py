#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_adaptor.cpp (run from the source root): the
host's answers in the order the adaptor asks (the current desktop, the work areas,
the map state of the probe window, the frame extents, the geometry walk, the
adaptor's geometry and frame, the keyboard property, the adaptor's title), whole,
with counts past their bytes, with odd formats, and cut short."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_answer_seeds import attributes, chunk, geometry, prop, tree  # noqa: E402

OUT = "fuzz/corpus/qorx_adaptor"


def randr(width, height, root=0x50d):
    e = bytearray(32)
    e[0] = 89
    struct.pack_into("<I", e, 12, root)
    struct.pack_into("<HH", e, 24, width, height)
    return bytes(e)


WORKAREA = [0, 0, 1280, 1000, 0, 0, 1280, 1000]
FULL = (prop(32, 6, [0]) + prop(32, 6, WORKAREA) + prop(32, 6, WORKAREA) + attributes(2) +
        prop(32, 6, [1, 1, 22, 4]) + geometry(0, 0, 640, 480) + tree(0x50d, 0x500) + tree(0x50d, 0x50d) +
        geometry(0, 0, 642, 506) + tree(0x50d, 0x50d) + geometry(0, 0, 900, 700) + geometry(0, 0, 640, 480) +
        prop(32, 6, [7, 8]) + prop(8, 31, list(b"Title")))

seeds = {
    "empty": b"\0" * 33,
    "managed": bytes([1]) + randr(1600, 1200) + FULL,
    "single_window": bytes([0]) + randr(1600, 1200) + FULL,
    # Counts past the bytes that came, formats other than 8, 16 and 32.
    "counts_past_bytes": bytes([1]) + randr(0, 0) + prop(32, 6, [0], count=1000) + prop(32, 6, WORKAREA, count=400) +
                         prop(32, 6, WORKAREA, count=9) + attributes(1) + prop(32, 6, [1, 2], count=4),
    "odd_formats": bytes([2]) + randr(65535, 65535) + prop(16, 6, [3]) + prop(7, 6, [1, 2, 3]) + prop(8, 6, [1] * 40) +
                   attributes(0) * 3 + prop(0, 0, []),
    # Thirty-three work areas: only thirty-two are kept; a desktop beyond them.
    "many_areas": bytes([3]) + randr(800, 600) + prop(32, 6, [40]) + prop(32, 6, [0, 0, 100, 100] * 33) +
                  prop(32, 6, [0, 0, 100, 100] * 33),
    "negative_frame": bytes([0]) + randr(1, 1) + prop(32, 6, [0]) + prop(32, 6, WORKAREA) * 2 + attributes(2) +
                      prop(32, 6, [0xFFFFFFFF, 0, 0, 0]) + tree(0x50d, 0x50d) + geometry(0, 0, 10, 10) +
                      geometry(0, 0, 640, 480),
    "cut_short": bytes([1]) + randr(1024, 768) + FULL[:40],
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
