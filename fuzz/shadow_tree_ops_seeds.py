#!/usr/bin/python3
# Writes the seed corpus of fuzz/shadow_tree_ops.cpp: operation sequences that build
# nested trees, map and unmap them, configure them with every stack mode, shape,
# copy, report exposures and free windows, in each window-manager mode.
#   fuzz/shadow_tree_ops_seeds.py fuzz/corpus/shadow_tree_ops
import os
import random
import struct
import sys


def create(parent, x, y, w, h, bw, input_only=0):
    return bytes([0, parent]) + struct.pack("<hhBBBB", x, y, w - 1, h - 1, bw, input_only)


def configure(k, mask, x=0, y=0, w=0, h=0, bw=0, sib=255, mode=0):
    return bytes([4, k, mask]) + struct.pack("<hhHHBBB", x, y, w, h, bw, sib, mode)


def shape(k, kind, rects):
    return bytes([5, k, kind, len(rects)]) + b"".join(struct.pack("<hhHH", *r) for r in rects)


def copy(k, dx, dy):
    return bytes([6, k]) + struct.pack("<hh", dx, dy)


def exposures(k, boxes):
    return bytes([7, k, len(boxes)]) + b"".join(struct.pack("<hhBB", *b) for b in boxes)


def one(op, k):
    return bytes([op, k])


def random_script(rng, wm, steps):
    out = bytes([wm])
    for _ in range(steps):
        c = rng.randrange(10)
        k = rng.randrange(256)
        if c < 2:
            out += create(rng.randrange(256), rng.randrange(-50, 400), rng.randrange(-50, 400),
                          rng.randrange(1, 256), rng.randrange(1, 256), rng.randrange(6), rng.randrange(8) == 0)
        elif c < 4:
            out += one(1, k)
        elif c == 4:
            out += one(2, k)
        elif c < 7:
            out += configure(k, rng.randrange(256), rng.randrange(-60, 400), rng.randrange(-60, 400),
                             rng.randrange(0, 300), rng.randrange(0, 300), rng.randrange(6),
                             rng.choice([255, rng.randrange(40)]), rng.randrange(6))
        elif c == 7:
            out += shape(k, rng.randrange(2), [(rng.randrange(-20, 200), rng.randrange(-20, 200),
                                               rng.randrange(1, 150), rng.randrange(1, 150))
                                              for _ in range(rng.randrange(5))])
        elif c == 8:
            out += copy(k, rng.randrange(-40000, 40000) // 2, rng.randrange(-100, 100))
        else:
            out += rng.choice([one(3, k), one(8, k), exposures(k, [(rng.randrange(300), rng.randrange(300),
                                                                    rng.randrange(1, 60), rng.randrange(1, 60))
                                                                   for _ in range(rng.randrange(8))])])
    return out


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(112)
    nested = create(0, 10, 10, 200, 200, 2) + create(1, 5, 5, 100, 100, 1) + create(2, 2, 2, 50, 50, 0)
    seeds = {
        "empty": b"\x00",
        "nested_map_unmap": b"\x00" + nested + one(1, 2) + one(1, 1) + one(1, 0) + one(2, 0) + one(1, 0),
        "stack_modes": b"\x00" + nested + create(0, 40, 40, 80, 80, 3) + create(0, 60, 60, 80, 80, 0)
        + b"".join(one(1, k) for k in range(5))
        + b"".join(configure(k, 0x40, mode=m) + configure(k, 0x60, sib=(k + 1) % 5, mode=m)
                   for k in (3, 4) for m in range(5)),
        "border_only_move": b"\x00" + nested + one(1, 0) + configure(0, 0x13, 8, 8, bw=4),
        "shapes": b"\x00" + nested + one(1, 0) + one(1, 1) + shape(1, 0, [(0, 0, 10, 10), (20, 0, 10, 10)])
        + shape(1, 1, [(5, 5, 40, 40)]) + configure(1, 0x03, 30, 30) + shape(1, 0, []) + shape(1, 1, []),
        "edges": b"\x00" + create(0, 32700, 32700, 200, 200, 5) + create(1, 100, 100, 100, 100, 0)
        + configure(0, 0x0F, -32768, -32768, 65535, 65535) + copy(1, 32767, -32768)
        + configure(0, 0x7F, 32767, 32767, 1, 1, 5, 255, 4),
        "free_subtree": b"\x00" + nested + one(1, 0) + one(3, 1) + one(3, 0),
        "window_manager_mode": b"\x01" + create(0, -20, -20, 255, 255, 2) + create(1, 200, 200, 100, 100, 0)
        + one(1, 0) + configure(0, 0x0C, w=3000, h=2000),
        "exposures": b"\x00" + nested + exposures(1, [(50, 50, 10, 10), (0, 0, 10, 10), (10, 0, 10, 10), (5, 5, 50, 3)]),
    }
    for k in range(24):
        seeds["random%d" % k] = random_script(rng, k % 3, 60 + 10 * (k % 5))
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
