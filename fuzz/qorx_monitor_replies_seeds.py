#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_monitor_replies.cpp (run from the source root):
monitor lists (side by side, stacked, apart, overlapping, none) with the host's
answers to the work-area read, the frame probe and the usable-area probes, whole,
with counts past their bytes, with odd formats, and cut short."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_answer_seeds import attributes, chunk, geometry, prop, tree  # noqa: E402

OUT = "fuzz/corpus/qorx_monitor_replies"


def monitors(flags, mons, sets):
    out = bytes([flags, len(mons)])
    for x, y, w, h, primary in mons:
        out += struct.pack("<hhHHB", x, y, w, h, primary)
    for mask, policy in sets:
        out += struct.pack("<IB", mask, policy)
    return out


WORKAREA = [0, 0, 3840, 1040]
# The work-area read, the frame probe (mapped, extents), then per probe: mapped,
# the frame found through the tree, its maximised geometry, the probe's own.
HOST = (prop(32, 6, [0]) + prop(32, 6, WORKAREA) + attributes(2) + prop(32, 6, [1, 1, 22, 4]) +
        (attributes(2) + tree(0x50d, 0x500) + tree(0x50d, 0x50d) + geometry(0, 0, 1920, 1040) +
         geometry(0, 0, 1918, 1014)) * 4 + geometry(0, 0, 3840, 1080) + prop(32, 6, WORKAREA))
SIDE = [(0, 0, 1920, 1080, 0), (1920, 0, 1920, 1080, 1)]

seeds = {
    "side_by_side": monitors(0b1001, SIDE, [(3, 1), (3, 1)]) + HOST,
    "full_screen_span": monitors(0b1011, SIDE, [(3, 0), (0xFFFFFFFF, 1)]) + HOST,
    "stacked_largest": monitors(0b0001, [(0, 0, 1920, 1080, 0), (0, 1080, 1280, 1024, 0)], [(3, 1), (3, 1)]) + HOST,
    "wall_policies": monitors(0b0101, [(0, 0, 1000, 800, 1), (1000, 0, 1000, 800, 0), (0, 800, 1000, 800, 0),
                                       (1000, 800, 1000, 800, 0)], [(0xA, 0), (0xF, 3)]) + HOST,
    "mirrored": monitors(0b1001, [(0, 0, 1000, 800, 0), (1000, 0, 1000, 600, 0), (0, 0, 1000, 800, 0)],
                         [(3, 0), (7, 1)]) + HOST,
    "negative_and_huge": monitors(0b1011, [(-32768, -32768, 65535, 65535, 1), (32767, 32767, 65535, 1, 0)],
                                  [(0xFFFFFFFF, 1), (1, 2)]) + HOST,
    "no_monitors": monitors(0b0000, [], [(0, 0), (0, 0)]) + HOST,
    "none_selected": monitors(0b0001, SIDE, [(0x30, 0), (0, 0)]) + HOST,
    "unmaximised_probes": monitors(0b0001, SIDE, [(3, 1), (3, 1)]) + prop(32, 6, [0]) + prop(32, 6, WORKAREA) +
                          (attributes(2) + tree(0x50d, 0x50d) + geometry(0, 0, 1, 1) + geometry(0, 0, 100, 100)) * 6,
    "odd_answers": monitors(0b0011, SIDE, [(3, 1), (3, 1)]) + prop(16, 6, [3]) + prop(32, 6, WORKAREA, count=900) +
                   attributes(0) * 4 + prop(32, 6, [1, 2], count=4) + chunk(b"", 0) * 8,
    "cut_short": monitors(0b1001, SIDE, [(3, 1), (3, 1)]) + HOST[:60],
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
