#!/usr/bin/python3
# Writes the seed corpus of fuzz/render_draw_ops.cpp: composites over the operator
# range and every destination, trapezoids and triangles with and without mask formats,
# strips, fans, traps, rectangles, picture attributes with transforms, glyphs added
# and drawn in lists (with spaces, shared glyphs and more than fit one list).
#   fuzz/render_draw_ops_seeds.py fuzz/corpus/render_draw_ops
# The corpus also keeps two inputs found by mutation, which this script does not
# write: "invalid_operator" (an operator RENDER does not define) and
# "glyphs_far_apart" (glyph runs spread over hundreds of thousands of pixels).
import os
import struct
import sys

FIX = lambda v: int(v * 65536)


def composite(op, src, mask, dst, coords, w, h):
    return bytes([0, op, src, mask, dst]) + struct.pack("<6h", *coords) + bytes([w, h])


def shapes(kind, op, src, dst, fmt, xs, ys, items):
    return bytes([kind, op, src, dst, fmt]) + struct.pack("<hh", xs, ys) + bytes([len(items)]) + b"".join(items)


def trap(top, bottom, l1, l2, r1, r2):
    return struct.pack("<10i", FIX(top), FIX(bottom), FIX(l1), FIX(top), FIX(l2), FIX(bottom), FIX(r1), FIX(top),
                       FIX(r2), FIX(bottom))


def tri(*pts):
    return struct.pack("<6i", *[FIX(v) for v in pts])


def strip(op, src, dst, fmt, fan, pts):
    return bytes([3, op, src, dst, fmt, fan, len(pts)]) + b"".join(struct.pack("<2i", FIX(x), FIX(y)) for x, y in pts)


def traps(kind, xo, yo, payload, n):
    return bytes([4, kind]) + struct.pack("<hh", xo, yo) + bytes([n]) + payload


def rects(op, dst, colour, rs):
    return bytes([5, op, dst]) + struct.pack("<4H", *colour) + bytes([len(rs)]) + \
        b"".join(struct.pack("<hhHH", *r) for r in rs)


def attrs(pic, repeat, filt, transform=None):
    head = bytes([6, pic, repeat, filt, 1 if transform else 0])
    return head + (struct.pack("<9i", *transform) if transform else b"")


def glyph(gid, w, h, x, y, xoff, yoff, seed):
    stride = (w + 3) & ~3
    bits = bytes(((i * 37 + seed * 11) & 0xff) for i in range(stride * h))
    return bytes([7, gid]) + struct.pack("<HHhhhh", w, h, x, y, xoff, yoff) + bits


def glyphs(op, src, dst, fmt, xs, ys, lists):
    out = bytes([8, op, src, dst, fmt]) + struct.pack("<hh", xs, ys) + bytes([len(lists)])
    for xoff, yoff, ids in lists:
        out += struct.pack("<hh", xoff, yoff) + bytes([len(ids)]) + bytes(ids)
    return out


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for op in (0, 1, 3, 5, 8, 10, 12, 13, 0x13, 0x2b, 0x30, 0x3e):
        seeds["composite_op%02x" % op] = b"".join(
            composite(op, s, m, d, (-2, 1, 1, -1, 1, 2), 11, 8) for s, m, d in ((0, 0xff, 1), (4, 2, 0), (6, 3, 2)))
    seeds["composite_edges"] = composite(3, 0, 0xff, 0, (-32768, 32767, 0, 0, 32767, -32768), 255, 255) + \
        composite(1, 7, 6, 3, (0, 0, 0, 0, -5, -5), 255, 255)
    t2 = [trap(1.25, 9.5, 2.5, 0.75, 7.1, 9.9), trap(4.0, 11.7, 4.3, 6.0, 12.6, 10.2)]
    for fmt in range(4):
        seeds["trapezoids_fmt%d" % fmt] = shapes(1, 3, 4, 0, fmt, 3, 1, t2) + shapes(1, 12, 6, 2, fmt, 0, 0, t2)
        seeds["triangles_fmt%d" % fmt] = shapes(2, 3, 0, 1, fmt, -1, 2, [tri(1.5, 1, 9.5, 2.25, 2, 8.75)])
    seeds["trapezoids_inverted"] = shapes(1, 3, 4, 0, 1, 0, 0, [trap(9, 1, 5, 2, 1, 7), trap(-30000, 30000, -30000,
                                                                                             30000, 30000, -30000)])
    seeds["zero_shapes"] = shapes(1, 3, 4, 0, 0, 0, 0, []) + shapes(2, 3, 4, 0, 0, 0, 0, []) + \
        strip(3, 4, 0, 1, 0, [(1, 1), (2, 2)]) + strip(3, 4, 0, 1, 1, [])
    seeds["strip_fan"] = strip(12, 6, 2, 1, 0, [(1, 1), (9.5, 2), (2, 8.25), (11, 9), (4, 13)]) + \
        strip(3, 4, 0, 0, 1, [(1, 1), (9.5, 2), (2, 8.25), (11, 9)])
    seeds["add_traps"] = traps(0, 1, -1, struct.pack("<6i", FIX(1.5), FIX(6.25), FIX(2), FIX(0.5), FIX(8), FIX(7.5)),
                               1) + traps(1, 0, 0, tri(1, 10, 8, 15, 14, 11), 1) + \
        traps(2, 2, 3, trap(0.5, 5.5, 1, 2, 9, 8), 0)
    for op in (1, 3, 12, 0):
        seeds["rects_op%d" % op] = rects(op, 0, (0x8000, 0x1234, 0xfedc, 0x9000), [(1, 1, 4, 5), (-2, 9, 60, 9)]) + \
            rects(op, 1, (0xffff, 0x4000, 0, 0xffff), [(0, 0, 65535, 65535)]) + \
            rects(op, 3, (0, 0, 0, 0x8000), [(3, 2, 5, 5)])
    half = [32768, 0, 0, 0, 32768, 0, 0, 0, 65536]
    rot = [0, -65536, FIX(10), 65536, 0, 0, 0, 0, 65536]
    singular = [0] * 9
    seeds["attributes_transforms"] = attrs(0, 2, 1, half) + composite(3, 0, 0xff, 1, (0, 0, 0, 0, 2, 2), 16, 16) + \
        attrs(4, 3, 3, rot) + composite(3, 4, 0xff, 0, (0, 0, 0, 0, 0, 0), 30, 20) + \
        attrs(0, 1, 0, singular) + composite(3, 0, 2, 0, (1, 1, 0, 0, 0, 0), 20, 20) + attrs(0, 0, 0)
    g = glyph(0, 5, 7, 1, 6, 6, 0, 1) + glyph(1, 6, 8, 0, 7, 7, 0, 2) + glyph(2, 0, 0, 0, 0, 4, 0, 3) + \
        glyph(3, 5, 7, 1, 6, 6, 0, 1)
    for fmt in (0, 1, 2):
        seeds["glyphs_fmt%d" % fmt] = g + glyphs(3, 4, 0, fmt, 1, 2, [(5, 10, [0, 1, 2, 3, 0, 2, 1])]) + \
            glyphs(0x83, 6, 2, fmt, 0, 0, [(3, 8, [0, 2, 1]), (-20, 9, [1, 1, 1])])
    seeds["glyphs_many"] = g + glyphs(3, 4, 0, 1, 0, 0, [(2, 8, [i % 4 for i in range(39)]) for _ in range(3)])
    seeds["glyphs_replace"] = g + glyph(0, 9, 9, -3, 12, -2, 1, 9) + glyph(1, 0, 0, 0, 0, 0, 0, 0) + \
        glyphs(3, 5, 3, 0, 0, 0, [(0, 0, [0, 1, 2, 3])])
    seeds["glyphs_empty"] = glyphs(3, 4, 0, 1, 0, 0, []) + glyphs(3, 4, 0, 0, 0, 0, [(1, 1, [7, 8])])
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
