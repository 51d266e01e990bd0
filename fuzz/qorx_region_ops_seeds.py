#!/usr/bin/python3
# Writes the seed corpus of fuzz/qorx_region_ops.cpp: scripts of region operations
# (format in fuzz/region16_twin.h) around bands, touching boxes, aliasing and the
# edges of the 16-bit plane.
#   fuzz/qorx_region_ops_seeds.py fuzz/corpus/qorx_region_ops
import os
import random
import struct
import sys

FROM, BANDED, UNION, INTERSECT, SUBTRACT, TRANSLATE, APPEND, COPY, POINT, RECT = range(10)


def rects(lst):
    return bytes([len(lst)]) + b"".join(struct.pack("<hhHH", *r) for r in lst)


def from_rects(slot, ordering, lst):
    return bytes([FROM, slot, ordering]) + rects(lst)


def banded(slot, lst):
    return bytes([BANDED, slot]) + rects(lst)


def append(slot, lst):
    return bytes([APPEND, slot]) + rects(lst)


def op3(op, d, a, b):
    return bytes([op, d, a, b])


def translate(slot, dx, dy, scale=0):
    return bytes([TRANSLATE, slot]) + struct.pack("<hhB", dx, dy, scale)


def point(slot, x, y):
    return bytes([POINT, slot]) + struct.pack("<hh", x, y)


def rect(slot, x1, y1, x2, y2):
    return bytes([RECT, slot]) + struct.pack("<hhhh", x1, y1, x2, y2)


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(111)
    two_apart = from_rects(0, 0, [(0, 0, 10, 10), (20, 0, 10, 10)])
    seeds = {
        "empty": b"",
        "clip_and_drop": from_rects(0, 6, [(5, 5, 0, 10), (32000, 0, 2000, 10), (32767, 3, 4, 4)]),
        "translate_edge": from_rects(0, 0, [(32700, 0, 60, 10)]) + bytes([COPY, 1, 0]) + translate(0, 100, 0)
        + translate(1, 50, 0) + translate(1, -32768, 0, 1),
        "translate_clip_bands": from_rects(0, 0, [(32000, 0, 500, 10), (32000, 10, 700, 10), (0, 20, 5, 5)])
        + translate(0, 300, 0) + append(0, [(0, 40, 5, 5)]),
        "gap": two_apart + rect(0, 5, 2, 25, 8) + rect(0, 12, 2, 18, 8) + point(0, 10, 5) + point(0, 29, 9),
        "touching_union": from_rects(0, 0, [(0, 0, 10, 10)]) + from_rects(1, 0, [(10, 0, 10, 10), (0, 10, 20, 5)])
        + op3(UNION, 2, 0, 1) + op3(UNION, 0, 0, 1),
        "aliasing": two_apart + from_rects(1, 0, [(5, 5, 20, 20)]) + op3(SUBTRACT, 0, 0, 1) + op3(INTERSECT, 1, 1, 1)
        + op3(UNION, 1, 1, 1) + op3(SUBTRACT, 1, 1, 1),
        "banded_claims": bytes([FROM, 0, 18]) + rects([(0, 2, 8, 3), (0, 0, 2, 2), (4, 0, 2, 2)])
        + bytes([FROM, 1, 18]) + rects([(0, 0, 10, 5), (0, 5, 10, 5)]) + banded(2, [(0, 0, 4, 4), (2, 2, 4, 4)]),
        "append_orders": append(0, [(0, 10, 5, 5), (0, 0, 5, 5), (10, 0, 5, 5), (3, 3, 5, 5)]) + append(1, [(0, 0, 5, 5)])
        + append(1, [(0, 20, 5, 5)]) + append(1, [(10, 20, 5, 5)]),
        "plane_corners": from_rects(0, 0, [(-32768, -32768, 65535, 65535)]) + from_rects(1, 0, [(-32768, -32768, 1, 1), (32766, 32766, 1, 1)])
        + op3(SUBTRACT, 2, 0, 1) + translate(2, -1, -1) + translate(2, 32767, 32767, 3),
    }
    for k in range(10):
        s = b""
        for _ in range(rng.randrange(4, 14)):
            op = rng.randrange(10)
            slot = rng.randrange(4)
            lst = [(rng.randrange(-5, 120), rng.randrange(-5, 120), rng.randrange(0, 40), rng.randrange(0, 40))
                   for _ in range(rng.randrange(0, 25))]
            if op == FROM:
                s += from_rects(slot, rng.choice([0, 6, 10, 14, 18]), lst)
            elif op == BANDED:
                s += banded(slot, lst)
            elif op == APPEND:
                s += append(slot, lst)
            elif op in (UNION, INTERSECT, SUBTRACT):
                s += op3(op, slot, rng.randrange(4), rng.randrange(4))
            elif op == TRANSLATE:
                s += translate(slot, rng.randrange(-32768, 32768), rng.randrange(-200, 200), rng.randrange(4))
            elif op == COPY:
                s += bytes([COPY, slot, rng.randrange(4)])
            elif op == POINT:
                s += point(slot, rng.randrange(-5, 130), rng.randrange(-5, 130))
            else:
                x, y = rng.randrange(-5, 120), rng.randrange(-5, 120)
                s += rect(slot, x, y, x + rng.randrange(0, 40), y + rng.randrange(0, 40))
        seeds["random%d" % k] = s
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
