#!/usr/bin/python3
# Writes the seed corpus of fuzz/region_from_rects.cpp: rectangle lists in several
# orders, each with the ordering byte it claims.
#   fuzz/region_from_rects_seeds.py fuzz/corpus/region_from_rects
import os
import random
import struct
import sys


def rects(lst):
    return b"".join(struct.pack("<hhHH", *r) for r in lst)


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(18)
    banded = [(0, 0, 2, 2), (4, 0, 2, 2), (0, 2, 8, 3)]
    seeds = {
        "empty": b"\x00",
        "one": b"\x00" + rects([(32760, 0, 100, 10)]),
        "zero_width": b"\x06" + rects([(5, 5, 0, 10), (1, 1, 2, 0)]),
        "banded_true": b"\x12" + rects(banded),
        "banded_false": b"\x12" + rects(list(reversed(banded))),
        "banded_uncoalesced": b"\x12" + rects([(0, 0, 10, 5), (0, 5, 10, 5)]),
        "touching": b"\x0e" + rects([(0, 0, 10, 10), (10, 0, 10, 10), (0, 10, 20, 5)]),
        "edges": b"\x00" + rects([(-32768, -32768, 65535, 65535), (32767, 32767, 1, 1), (0, 0, 65535, 1)]),
    }
    for k in range(8):
        lst = [(rng.randrange(-20, 200), rng.randrange(-20, 200), rng.randrange(0, 40), rng.randrange(0, 40))
               for _ in range(rng.randrange(2, 120))]
        seeds["random%d" % k] = bytes([rng.choice([0, 6, 10, 14, 18])]) + rects(lst)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
