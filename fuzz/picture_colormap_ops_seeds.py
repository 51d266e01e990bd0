#!/usr/bin/python3
# Writes the seed corpus of fuzz/picture_colormap_ops.cpp: attribute changes with
# good and bad values, gradients, allocations and frees over plane masks, queries,
# clip rectangles and picture creation.
#   fuzz/picture_colormap_ops_seeds.py fuzz/corpus/picture_colormap_ops
import os
import struct
import sys

ID = lambda k: 0xFFFFFFF0 + k  # the k-th object of the input


def change(pic, mask, values):
    return bytes([0, pic]) + struct.pack("<I", mask) + b"".join(struct.pack("<I", v) for v in values)


def gradient(stops):
    return bytes([1, len(stops)]) + b"".join(struct.pack("<i", s) for s in stops)


def alloc(cmap, client, r, g, b, hint=0):
    return bytes([2, cmap, client]) + struct.pack("<HHHI", r, g, b, hint)


def free(cmap, client, channel, pixels, mask):
    return bytes([3, cmap, client, channel, len(pixels)]) + struct.pack("<I", mask) + \
        b"".join(struct.pack("<I", p) for p in pixels)


def query(cmap, pixels):
    return bytes([4, cmap, len(pixels)]) + b"".join(struct.pack("<I", p) for p in pixels)


def clip(pic, ordering, rects):
    return bytes([5, pic, ordering, len(rects)]) + b"".join(struct.pack("<hhHH", *r) for r in rects)


def filt(name, params, natural=False):
    return bytes([7, len(name) | (0x80 if natural else 0), len(params)]) + name + \
        b"".join(struct.pack("<i", p) for p in params)


def transform(pic, entries):
    return bytes([8, pic]) + b"".join(struct.pack("<i", e) for e in entries)


def indexed(r, g, b, pixel):
    return bytes([9]) + struct.pack("<HHHI", r, g, b, pixel)


def create(mask, values):
    return bytes([6]) + struct.pack("<I", mask) + b"".join(struct.pack("<I", v) for v in values)


def main(out):
    os.makedirs(out, exist_ok=True)
    # Object order: pixmaps 32, 1, 8 (0-2), pictures (3-5), colormaps pseudo, rgb, argb (6-8).
    seeds = {
        "empty": b"",
        "repeat_values": change(0, 1, [0]) + change(0, 1, [3]) + change(0, 1, [4]),
        "alpha_maps": change(0, 2, [ID(4)]) + change(1, 2, [ID(3)]) + change(0, 2, [0]) + change(2, 2, [ID(0)]),
        "clip_masks": change(0, 0x40, [ID(1)]) + change(0, 0x40, [ID(2)]) + change(0, 0x70, [5, 6, ID(1)]),
        "flags_and_unknown": change(1, 0x1f80, [1, 1, 1, 1, 9, 1]) + change(1, 0x2001, [1, 0]) +
        change(1, 0xFFFFFFFF, list(range(32))),
        "gradients": gradient([0, 0x8000, 0x8000, 0x10000]) + gradient([0, 0x10001]) + gradient([]) +
        gradient([0x8000, 0x7FFF]) + gradient([-1]),
        "pseudo_alloc_free": alloc(0, 0, 0x1234, 0x5678, 0x9ABC) + alloc(0, 0, 0x1234, 0x5678, 0x9ABC) +
        free(0, 0, 3, [0], 0) + free(0, 0, 3, [0, 300], 0x3) + query(0, [0, 1, 255, 256]),
        "pseudo_other_clients": alloc(0, 1, 0xFFFF, 0xFFFF, 0xFFFF) + alloc(0, 2, 0, 0, 0xFFFF) + free(0, 1, 3, [1], 0),
        "truecolor": alloc(1, 0, 0xFFFF, 0, 0) + alloc(2, 1, 0, 0xFFFF, 0) + free(1, 0, 0, [0xFF0000], 0) +
        free(1, 0, 1, [0x1000000], 0x00030000) + query(2, [0xFF00FF00, 0x12345678]),
        "fill_pseudo": b"".join(alloc(0, 0, (i % 256) << 8, 0x4000 + (i // 256) * 0x1000, 0x2000, i) for i in range(260)),
        "clips": clip(0, 0, [(0, 0, 10, 10), (5, 5, 10, 10)]) + clip(1, 3, [(0, 0, 4, 4), (8, 0, 4, 4)]) +
        clip(2, 2, []) + change(0, 0x30, [0xFFFF, 7]) + clip(0, 1, [(-5, -5, 40, 3)]),
        "create": create(0x3, [1, ID(3)]) + create(0x40, [ID(2)]) + create(0x1001, [2, 1]),
        "filters": filt(b"NEAREST", []) + filt(b"best", [], True) + filt(b"near", []) +
        filt(b"convolution", [3 << 16, 3 << 16] + [0x1C71] * 9) + filt(b"convolution", [3 << 16, 3 << 16] + [1] * 8) +
        filt(b"Convolution", [-3 << 16, -3 << 16] + [1] * 9) + filt(b"convolution", [0x28000, 1 << 16, 1, 1, 1]),
        "transforms": transform(0, [2 << 16, 0, 0, 0, 2 << 16, 0, 0, 0, 2 << 16]) +
        transform(0, [1 << 16, 0x8000, 0, 0, 1 << 16, 0, 0, 0, 1 << 16]) + transform(1, [0] * 9) +
        transform(0x80, [0] * 9),
        "indexed": indexed(0xFFFF, 0xFFFF, 0xFFFF, 5) + indexed(0x8000, 0x4000, 0x1000, 300) + indexed(0, 0, 0, 0),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
