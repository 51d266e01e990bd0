#!/usr/bin/python3
# Writes the seed corpus of fuzz/fb_draw_ops.cpp: every depth and guard side, solid
# and patterned fill styles, no clip, rectangle clips in each ordering and bitmaps,
# with rectangle and span lists that reach past the pixmap's edges.
#   fuzz/fb_draw_ops_seeds.py fuzz/corpus/fb_draw_ops
import os
import random
import struct
import sys


def rects(lst):
    return bytes([len(lst)]) + b"".join(struct.pack("<hhHH", *r) for r in lst)


def spans(lst):
    return bytes([len(lst)]) + b"".join(struct.pack("<hhi", *s) for s in lst)


def main(out):
    os.makedirs(out, exist_ok=True)
    rng = random.Random(31)
    seeds = {}
    for n in range(24):
        depth = n % 6
        w, h = rng.randrange(1, 64), rng.randrange(1, 40)
        head = bytes([depth, w, h, n % 2])
        gc = struct.pack("<BIIIB", n % 16, [0xFFFFFFFF, 0, 0x00FF00FF, 0x0F][n // 6 % 4],
                         rng.getrandbits(32), rng.getrandbits(32), 0 if n % 8 else 1 + n % 3)
        kind = n % 3
        clip = struct.pack("<Bhh", kind, rng.randrange(-4, 5), rng.randrange(-4, 5))
        if kind == 1:
            count = [0, 1, 5][n // 3 % 3]
            clip += bytes([n // 2 % 4]) + rects([(rng.randrange(-4, w), rng.randrange(-4, h),
                                                  rng.randrange(1, 20), rng.randrange(1, 12)) for _ in range(count)])
        elif kind == 2:
            bw, bh = rng.randrange(1, 65), rng.randrange(1, 50)
            stride = (bw + 31) // 32 * 4
            clip += bytes([bw - 1, bh - 1]) + bytes(0 if n % 4 == 2 else rng.getrandbits(8) for _ in range(stride * bh))
        ops = b""
        for _ in range(1 + n % 3):
            # Mostly inside the pixmap, now and then across its edges.
            ops += b"\x00" + rects([(rng.randrange(-2, w), rng.randrange(-2, h), rng.randrange(1, max(2, w // 2 + 2)),
                                     rng.randrange(1, 13)) for _ in range(rng.randrange(1, 6))])
            ops += b"\x00" + rects([(rng.randrange(-8, w + 4), rng.randrange(-8, h + 4), rng.randrange(1, 70),
                                     rng.randrange(1, 13))])
            ops += b"\x01" + spans([(rng.randrange(-10, w + 4), rng.randrange(-2, h + 2), rng.randrange(-3, w + 3))
                                    for _ in range(rng.randrange(1, 8))])
        if n % 8 == 0:  # a patterned fill style: its tile or stipple (a generator of its own)
            trng = random.Random(1000 + n)
            pw, ph = [1, 8, 33][n // 8], trng.randrange(1, 12)
            stride = (pw * ([1, 8, 8, 16, 32, 32][depth] if n // 8 % 3 == 0 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, trng.randrange(-20, 20) & 255, trng.randrange(-20, 20) & 255])
            clip += bytes(trng.getrandbits(8) for _ in range(stride * ph))
        seeds["seed%02d" % n] = head + gc + clip + ops
    # Area copies from a second pixmap and inside the pixmap, in every direction,
    # partly outside the source, under clips.
    crng = random.Random(43)
    for n in range(12):
        w, h = crng.randrange(1, 64), crng.randrange(1, 40)
        head = bytes([n % 6, w, h, n % 2])
        gc = struct.pack("<BIIIB", (n * 5) % 16, [0xFFFFFFFF, 0x00FF00FF, 0x0F][n % 3],
                         crng.getrandbits(32), crng.getrandbits(32), 0)
        clip = struct.pack("<Bhh", n % 2, crng.randrange(-4, 5), crng.randrange(-4, 5))
        if n % 2:
            clip += bytes([n // 2 % 4]) + rects([(crng.randrange(-4, w), crng.randrange(-4, h),
                                                   crng.randrange(1, 20), crng.randrange(1, 12)) for _ in range(5)])
        ops = b""
        for _ in range(3):
            sx, sy = crng.randrange(-6, w), crng.randrange(-6, h)
            ops += b"\x02" + struct.pack("<BBBBhhHHhh", crng.randrange(2), crng.randrange(64), crng.randrange(64),
                                          crng.randrange(256), sx, sy, crng.randrange(0, w + 6),
                                          crng.randrange(0, h + 6), sx + crng.randrange(-33, 34),
                                          sy + crng.randrange(-33, 34))
        seeds["copy%02d" % n] = head + gc + clip + ops
    # Extreme coordinates and widths.
    seeds["extremes"] = (bytes([4, 63, 63, 0]) + struct.pack("<BIIIB", 6, 0xFFFFFFFF, 0x12345678, 0, 0) +
                         struct.pack("<Bhh", 0, 0, 0) +
                         b"\x00" + rects([(-32768, -32768, 65535, 65535), (32767, 32767, 65535, 65535)]) +
                         b"\x01" + spans([(-32768, 5, 0x7FFFFFFF), (32767, 5, -0x80000000), (0, 63, 0x7FFFFFFF)]) +
                         b"\x02" + struct.pack("<BBBBhhHHhh", 1, 0, 0, 0, -32768, -32768, 65535, 65535, 32767, -32768) +
                         b"\x02" + struct.pack("<BBBBhhHHhh", 0, 63, 63, 9, 32767, 0, 65535, 40, -32768, 0))
    # Span widths near INT_MIN left of the pixmap: the end lies far left, nothing is
    # filled (copy at 32 bits takes the direct path, xor the general one).
    for name, alu in (("span_width_int_min_copy", 3), ("span_width_int_min_xor", 6)):
        seeds[name] = (bytes([5, 40, 8, 0]) + struct.pack("<BIIIB", alu, 0xFFFFFFFF, 0x00C0FFEE, 0, 0) +
                       struct.pack("<Bhh", 0, 0, 0) +
                       b"\x01" + spans([(-100, 3, -0x80000000), (-1, 4, -0x7FFFFFFF), (-32768, 5, -0x80000000),
                                        (5, 6, 0x7FFFFFFF), (39, 7, -1)]))
    # Polygons (every shape, both modes and rules, one of 1,500 points) and arcs
    # (both modes, extreme sizes and angles; the count byte is the arc count plus 17
    # for pie slices).
    def poly(shape, mode, rule, pts):
        return bytes([3, shape, mode, rule]) + struct.pack("<H", len(pts)) + b"".join(struct.pack("<hh", *p) for p in pts)

    for n in range(8):
        w, h = rng.randrange(8, 64), rng.randrange(8, 64)
        head = bytes([n % 6, w, h, n % 2]) + struct.pack("<BIIIB", (3, 6, 10, 7)[n % 4], 0xFFFFFFFF,
                                                           rng.getrandbits(32), 0, 0)
        clip = struct.pack("<Bhh", 1, 0, 0) + bytes([0]) + rects([(2, 2, w // 2, h // 2)]) if n % 2 else \
            struct.pack("<Bhh", 0, 0, 0)
        count = 1500 if n == 3 else rng.randrange(3, 40)
        pts = [(rng.randrange(-20, w + 20), rng.randrange(-20, h + 20)) for _ in range(count)]
        ops = poly(n % 3, n // 3 % 2, n % 2, pts)
        ops += poly(2, 1, 0, [(5, 5), (30, 0), (0, 30), (-30, 0)])
        seeds["poly%02d" % n] = head + clip + ops
        lst = [(rng.randrange(-30, w), rng.randrange(-30, h), rng.randrange(0, 2 * w), rng.randrange(0, 2 * h),
                rng.randrange(-32768, 32767), rng.randrange(-32768, 32767)) for _ in range(rng.randrange(1, 6))]
        lst.append((0, 0, 801, 10, 0, 23040))
        lst.append((-40000 // 2, -16000, 65535, 65535, 1000, 30000))
        seeds["arcs%02d" % n] = head + clip + bytes([4, len(lst) + 17 * (n % 2)]) + b"".join(
            struct.pack("<hhHHhh", *a) for a in lst)
    # Images, plane copies and pushed bitmaps over every depth, each with exactly the
    # data it reads.
    depths = [1, 4, 8, 16, 24, 32]
    bpps = [1, 8, 8, 16, 32, 32]
    for n in range(18):
        di = n % 6
        depth, bpp = depths[di], bpps[di]
        w, h = rng.randrange(1, 64), rng.randrange(1, 40)
        head = bytes([di, w, h, n % 2])
        gc = struct.pack("<BIIIB", (n * 5) % 16, [0xFFFFFFFF, 0x0000FF00, 0x5][n // 6 % 3] if n % 2 else 0xFFFFFFFF,
                         rng.getrandbits(32), rng.getrandbits(32), 0)
        clip = struct.pack("<Bhh", n % 2, rng.randrange(-4, 5), rng.randrange(-4, 5))
        if n % 2:
            clip += bytes([0]) + rects([(rng.randrange(-4, w), rng.randrange(-4, h),
                                         rng.randrange(1, 30), rng.randrange(1, 12)) for _ in range(3)])
        ops = b""
        for fmt in range(3):
            iw, ih, pad = rng.randrange(1, 65), rng.randrange(1, 20), rng.randrange(32)
            ops += bytes([0x80, fmt, rng.randrange(-8, w) & 255, rng.randrange(-6, h) & 255, iw - 1, ih - 1, pad])
            if fmt == 2:
                size = (iw * bpp + 31) // 32 * 4 * ih
            else:
                size = (iw + pad + 31) // 32 * 4 * ih * (1 if fmt == 0 else depth)
            ops += bytes(rng.getrandbits(8) for _ in range(size))
        sk = n // 6
        src_depth = depth if sk % 2 else 1
        if depth == 1:
            src_depth = depths[1 + sk % 5]
        sw, sh = rng.randrange(1, 65), rng.randrange(1, 40)
        ops += bytes([0x81, sk, sw - 1, sh - 1, rng.randrange(32), rng.randrange(-6, 6) & 255,
                      rng.randrange(-6, 6) & 255, rng.randrange(64), rng.randrange(40),
                      rng.randrange(-4, w // 2 + 1) & 255, rng.randrange(-4, h // 2 + 1) & 255])
        ops += bytes(rng.getrandbits(8) for _ in range((sw * bpps[depths.index(src_depth)] + 31) // 32 * 4 * sh))
        bw, bh = rng.randrange(1, 65), rng.randrange(1, 40)
        ops += bytes([0x82, bw - 1, bh - 1, rng.randrange(64), rng.randrange(40), rng.randrange(-4, w // 2 + 1) & 255,
                      rng.randrange(-4, h // 2 + 1) & 255])
        ops += bytes(rng.getrandbits(8) & rng.getrandbits(8) for _ in range((bw + 31) // 32 * 4 * bh))
        seeds["image%02d" % n] = head + gc + clip + ops
    # Wide arcs through the span functions: segments and full ellipses, circles and
    # ellipses, line widths up to 63 and above the diameter, zero width or height,
    # special angles, under clips and with every raster function.
    wrng = random.Random(53)
    for n in range(12):
        w, h = wrng.randrange(8, 64), wrng.randrange(8, 64)
        head = bytes([n % 6, w, h, n % 2]) + struct.pack("<BIIIB", (3, 6, 10, 7, 0, 15)[n % 6], 0xFFFFFFFF,
                                                           wrng.getrandbits(32), 0, 0)
        clip = struct.pack("<Bhh", 1, 1, -1) + bytes([0]) + rects([(2, 2, w // 2, h // 2), (w // 2, 0, 9, h)]) \
            if n % 3 == 1 else struct.pack("<Bhh", 0, 0, 0)
        lst = []
        for _ in range(wrng.randrange(1, 6)):
            aw = wrng.randrange(0, 2 * w)
            ah = aw if wrng.randrange(3) == 0 else wrng.randrange(0, 2 * h)
            a1 = wrng.choice([0, 5760, -23040, 23040, wrng.randrange(-32768, 32767)])
            a2 = wrng.choice([0, 23040, -23040, 11520, wrng.randrange(-32768, 32767)])
            lst.append((wrng.randrange(-20, w), wrng.randrange(-20, h), aw, ah, a1, a2))
        lst.append((2, 2, 6, 6, 0, 23040))
        lst.append((0, 3, 300, 4, 1000, -9000))
        body = b"".join(struct.pack("<hhHHhh", *a) for a in lst)
        ops = bytes([0xF8 + (n % 2), len(lst), wrng.choice([0, 1, 2, 5, 10, 40, 63])]) + body
        ops += bytes([0xF9 - (n % 2), len(lst), wrng.randrange(64)]) + body
        seeds["widearc%02d" % n] = head + clip + ops
    # Tiles, stipples and opaque stipples of widths that take every stipple path, at
    # every depth, filled by rectangles, spans and pushed bitmaps.
    prng = random.Random(53)
    for n in range(18):
        di = n % 6
        w, h = prng.randrange(1, 64), prng.randrange(1, 40)
        style = 1 + n % 3
        head = bytes([di, w, h, n % 2])
        gc = struct.pack("<BIIIB", (3, 6, 1, 12, 5, 10)[n % 6], [0xFFFFFFFF, 0x00FF00FF, 0][n // 6 % 3],
                         prng.getrandbits(32), prng.getrandbits(32), style)
        clip = struct.pack("<Bhh", n % 2, prng.randrange(-4, 5), prng.randrange(-4, 5))
        if n % 2:
            clip += bytes([0]) + rects([(prng.randrange(-4, w), prng.randrange(-4, h),
                                         prng.randrange(1, 30), prng.randrange(1, 12)) for _ in range(5)])
        pw, ph = [1, 2, 3, 4, 8, 16, 24, 32, 33, 64][n % 10], prng.randrange(1, 20)
        stride = (pw * (bpps[di] if style == 1 else 1) + 31) // 32 * 4
        pattern = bytes([pw - 1, ph - 1, prng.randrange(-100, 100) & 255, prng.randrange(-100, 100) & 255])
        pattern += bytes(prng.getrandbits(8) for _ in range(stride * ph))
        ops = b"\x00" + rects([(prng.randrange(-4, w), prng.randrange(-4, h), prng.randrange(1, 70),
                                 prng.randrange(1, 30)) for _ in range(3)])
        ops += b"\x01" + spans([(prng.randrange(-10, w + 4), prng.randrange(-2, h + 2), prng.randrange(-3, w + 3))
                                for _ in range(6)])
        bw, bh = prng.randrange(1, 65), prng.randrange(1, 40)
        ops += bytes([0x82, bw - 1, bh - 1, prng.randrange(64), prng.randrange(40), prng.randrange(-4, w // 2 + 1) & 255,
                      prng.randrange(-4, h // 2 + 1) & 255])
        ops += bytes(prng.getrandbits(8) for _ in range((bw + 31) // 32 * 4 * bh))
        seeds["pattern%02d" % n] = head + gc + clip + pattern + ops
    # The same fills, copies and images under the feature caps of the drawing kernels
    # (bits 1-2 of the guard byte): 32- and 8-bit pixmaps, solid and patterned fills.
    capped = {}
    for cap in (1, 2, 3):
        for base in ("seed02", "seed04", "seed05", "seed11", "copy04", "image04", "image05", "pattern02", "pattern04",
                     "pattern05", "pattern08", "pattern10", "pattern11", "pattern16", "pattern17"):
            data = bytearray(seeds[base])
            data[3] |= cap << 1
            capped["cap%d-%s" % (cap, base)] = bytes(data)
    seeds.update(capped)
    # Plane copies from 24- and 32-bit pixmaps into a bitmap (one plane of 32-bit pixels
    # read into bits), with the copy, xor and clear functions, then the 8-bit images
    # and the 32-bit plane copies through a one-bit scratch, all under every cap.
    brng = random.Random(29)
    for n in range(4):
        w, h = 64, brng.randrange(8, 30)
        head = bytes([0, w - 1, h, n % 2])  # width 64
        gc = struct.pack("<BIIIB", (3, 6, 0, 3)[n], 0xFFFFFFFF, n % 2, (n // 2) % 2, 0)
        clip = struct.pack("<Bhh", 0, 0, 0)
        ops = b""
        for k in range(2):
            # The first copy covers whole destination words (from x 0, up to 64 wide).
            sw, sh = (64 if k == 0 else brng.randrange(8, 65)), brng.randrange(4, 40)
            ops += bytes([0x81, 3 + (n + k) % 2, sw - 1, sh - 1, brng.randrange(32), 0 if k == 0 else brng.randrange(4),
                          brng.randrange(0, 3), brng.randrange(40, 64) if k == 0 else brng.randrange(4, 64),
                          brng.randrange(40), 0 if k == 0 else brng.randrange(-3, 20) & 255,
                          brng.randrange(-2, 4) & 255])
            ops += bytes(brng.getrandbits(8) for _ in range(sw * 4 * sh))
        seeds["bitplane%02d" % n] = head + gc + clip + ops
    capped = {}
    for cap in (1, 2, 3):
        for base in ("image02", "image08", "image10", "image11", "bitplane00", "bitplane01", "bitplane02",
                     "bitplane03"):
            data = bytearray(seeds[base])
            data[3] |= cap << 1
            capped["cap%d-%s" % (cap, base)] = bytes(data)
    seeds.update(capped)
    # Text in fonts of random metrics: 8- and 16-bit, poly and image, every depth,
    # solid and patterned fills, with and without a clip, pens near and past the edges.
    trng = random.Random(59)
    for n in range(24):
        w, h = (63, 63) if n % 2 else (trng.randrange(24, 64), trng.randrange(24, 64))
        head = bytes([n % 6, w, h, n % 2])
        style = 0 if n % 5 else 1 + n % 3
        gc = struct.pack("<BIIIB", (3, 6, 10, trng.randrange(16))[n // 6 % 4],
                         [0xFFFFFFFF, 0xFFFFFFFF, 0x00FF00FF, 0x0F][n % 4], trng.getrandbits(32),
                         trng.getrandbits(32), style)
        clipped = n // 6 % 2
        clip = struct.pack("<Bhh", clipped, trng.randrange(-4, 5), trng.randrange(-4, 5))
        if clipped:
            clip += bytes([0]) + rects([(trng.randrange(-4, w), trng.randrange(-4, h),
                                         trng.randrange(1, 40), trng.randrange(1, 30)) for _ in range(1 + n % 4)])
        if style:
            pw, ph = trng.randrange(1, 40), trng.randrange(1, 20)
            stride = (pw * (bpps[n % 6] if style == 1 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, trng.randrange(256), trng.randrange(256)])
            clip += bytes(trng.getrandbits(8) for _ in range(stride * ph))
        ops = b""
        for k in range(4):
            kind = 0xF0 + (n + k) % 4
            count = trng.randrange(1, 40)
            x, y = (trng.randrange(0, 16), trng.randrange(20, 30)) if n % 2 else \
                (trng.randrange(-10, w // 2), trng.randrange(4, h + 10))
            ops += bytes([kind, trng.randrange(256), trng.randrange(64), x & 255, y & 255, count])
            ops += bytes(trng.randrange(3) if (kind & 1) and i % 2 == 0 else trng.randrange(70)
                         for i in range(count * (2 if kind & 1 else 1)))
        seeds["text%02d" % n] = head + gc + clip + ops
    # Zero-width lines and segments (kinds 0xD0 to 0xD7): both coordinate modes and
    # cap styles, solid, on-off and double dashes with odd and even lists, every fill
    # style, no clip, one box and several boxes, coordinates near the pixmap and across
    # the whole 16-bit range, under the feature caps "none" and "avx".
    lrng = random.Random(67)
    dash_lists = [[], [1], [4, 4], [3, 1], [1, 2, 3], [255, 1]]
    for n in range(30):
        di = n % 6
        w, h = lrng.randrange(1, 64), lrng.randrange(1, 64)
        cap = 2 if n % 5 == 4 else 0
        head = bytes([di, w - 1, h - 1, (n // 6) % 2 | cap << 1])
        style = 0 if n % 3 else 1 + n // 3 % 3
        gc = struct.pack("<BIIIB", (3, 6, 10, lrng.randrange(16))[n % 4], [0xFFFFFFFF, 0x00FF00FF, 0x0F][n // 4 % 3],
                         lrng.getrandbits(32), lrng.getrandbits(32), style)
        kind = n % 3
        clip = struct.pack("<Bhh", kind % 2, lrng.randrange(-4, 5), lrng.randrange(-4, 5))
        if kind % 2:
            count = [1, 5][n // 2 % 2]
            clip += bytes([0]) + rects([(lrng.randrange(-4, w), lrng.randrange(-4, h), lrng.randrange(1, 40),
                                         lrng.randrange(1, 30)) for _ in range(count)])
        if style:
            pw, ph = lrng.randrange(1, 20), lrng.randrange(1, 12)
            stride = (pw * (bpps[di] if style == 1 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, lrng.randrange(256), lrng.randrange(256)])
            clip += bytes(lrng.getrandbits(8) for _ in range(stride * ph))
        ops = b""
        for k in range(4):
            op = 0xD0 + (n + k) % 8
            dashes = dash_lists[(n + 2 * k) % len(dash_lists)]
            ops += bytes([op, (n + k) % 3, lrng.randrange(51), len(dashes)]) + bytes(dashes)
            far = (n + k) % 4 == 3
            def coord(lim):
                if far:
                    return lrng.choice([lrng.randrange(-32768, 32768), -32768, 32767, lrng.randrange(-8, lim + 8)])
                return lrng.randrange(-20, lim + 20)
            cnt = lrng.randrange(1, 9)
            if op & 1:
                body = b"".join(struct.pack("<hhhh", coord(w), coord(h), coord(w), coord(h)) for _ in range(cnt))
            elif op & 2:
                pts = [(coord(w), coord(h))] + [(lrng.randrange(-30, 31), lrng.randrange(-30, 31)) for _ in range(cnt)]
                if far:
                    pts[1] = (lrng.randrange(-32768, 32768), lrng.randrange(-32768, 32768))
                body = b"".join(struct.pack("<hh", *p) for p in pts)
                cnt += 1
            else:
                pts = [(coord(w), coord(h)) for _ in range(cnt + 1)]
                if n % 4 == 1:
                    pts.append(pts[0])  # closed
                cnt = len(pts)
                body = b"".join(struct.pack("<hh", *p) for p in pts)
            ops += bytes([cnt]) + body
        seeds["lines%02d" % n] = head + gc + clip + ops
    # Wide arcs through the wide-arc code (kinds 0xE0 to 0xEF): chains that meet, full
    # circles after partial arcs, every line style, cap and join, dash lists and
    # offsets, functions drawn directly and through the scratch bitmap, under clips.
    arng = random.Random(71)
    for n in range(16):
        w, h = arng.randrange(16, 64), arng.randrange(16, 64)
        head = bytes([n % 6, w, h, n % 2]) + struct.pack("<BIIIB", 3, 0xFFFFFFFF, arng.getrandbits(32),
                                                           arng.getrandbits(32), 0 if n % 4 else 1 + n % 3)
        clip = struct.pack("<Bhh", 1, 0, 0) + bytes([0]) + rects([(1, 1, w // 2, h), (w // 2, 3, w, h // 2)]) \
            if n % 3 == 2 else struct.pack("<Bhh", 0, 0, 0)
        if n % 4 == 0:
            trng = random.Random(2000 + n)
            pw, ph = trng.randrange(1, 20), trng.randrange(1, 12)
            stride = (pw * ([1, 8, 8, 16, 32, 32][n % 6] if n % 3 == 0 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, trng.randrange(256), trng.randrange(256)])
            clip += bytes(trng.getrandbits(8) for _ in range(stride * ph))
        r = arng.randrange(6, 30)
        cx, cy = arng.randrange(-4, w), arng.randrange(-4, h)
        lst = [(cx - r, cy - r, 2 * r, 2 * r, 0, 5760), (cx - r, cy - r, 2 * r, 2 * r, 5760, 9000)]
        lst.append((cx - r, cy - r, 2 * r, 2 * r, 14760, arng.choice([23040, -23040, 8280])))
        for _ in range(arng.randrange(0, 4)):
            lst.append((arng.randrange(-20, w), arng.randrange(-20, h), arng.randrange(0, 2 * w),
                        arng.randrange(0, 2 * h), arng.randrange(-32768, 32767), arng.randrange(-32768, 32767)))
        if n % 5 == 4:
            lst = [(2, h // 2, w - 4, 0, 11520, 11520), (w // 2, 2, 0, h - 4, 5760, 11520)]
        body = b"".join(struct.pack("<hhHHhh", *a) for a in lst)
        ops = b""
        for k in range(2):
            alu = (3, 6, 10, 1, 7, 15, 0, 12)[(n + 3 * k) % 8]
            styles = (n + k) % 3 | ((n // 3 + k) % 4) << 2 | ((n + 2 * k) % 3) << 4
            dashes = [arng.randrange(1, 12) for _ in range(1 + (n + k) % 4)]
            offset = dashes[0] if n % 4 == 1 else arng.randrange(0, 40)
            lw = arng.choice([0, 1, 3, 8, 17, 40])
            ops += bytes([0xE0 + alu, len(lst), lw, styles, offset, len(dashes) - 1]) + bytes(dashes) + body
        seeds["widearcjoin%02d" % n] = head + clip + ops
    # Solid wide lines (kinds 0xC0 to 0xC7): closed and open polylines with
    # zero-length segments and repeated points, every cap and join, widths from 1 to
    # 60, both coordinate modes, functions drawn once and xor drawn twice (span
    # groups), points far outside the pixmap, solid and patterned fills, clips.
    lrng = random.Random(83)
    for n in range(14):
        w, h = lrng.randrange(12, 64), lrng.randrange(12, 64)
        fill = 0 if n % 4 else 1 + n % 3
        head = bytes([n % 6, w, h, n % 2]) + struct.pack("<BIIIB", (3, 6, 10, 2, 9, 14, 0)[n % 7], 0xFFFFFFFF,
                                                           lrng.getrandbits(32), lrng.getrandbits(32), fill)
        clip = struct.pack("<Bhh", 1, 1, -1) + bytes([0]) + rects([(0, 0, w // 2, h), (w // 2, 2, w, h // 3)]) \
            if n % 3 == 1 else struct.pack("<Bhh", 0, 0, 0)
        if fill:
            pw, ph = lrng.randrange(1, 17), lrng.randrange(1, 9)
            stride = (pw * ([1, 8, 8, 16, 32, 32][n % 6] if fill == 1 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, lrng.randrange(256), lrng.randrange(256)])
            clip += bytes(lrng.getrandbits(8) for _ in range(stride * ph))
        ops = b""
        for k in range(3):
            kind = 0xC0 + (n + k) % 4 + (4 if n % 5 == 4 and k == 2 else 0)
            pts = [(lrng.randrange(-10, w + 10), lrng.randrange(-10, h + 10)) for _ in range(lrng.randrange(2, 7))]
            if (n + k) % 3 == 0:
                pts.append(pts[0])  # closed
            if (n + k) % 4 == 1:
                pts.insert(1, pts[1])  # a zero-length segment
            if n == 13 and k == 0:
                pts = [pts[0]] * 3  # one point repeated
            if kind & 4:
                pts[1] = (lrng.choice([-32768, 32767]), pts[1][1])
            if kind & 1:
                pts = [pts[0]] + [(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]) for i in range(1, len(pts))]
            lw = lrng.choice([0, 1, 2, 3, 6, 11, 24, 59])
            styles = (n + k) % 4 | ((n // 2 + k) % 3) << 2
            body = b"".join(struct.pack("<hh", *(c if -32768 <= c < 32768 else (c + 32768) % 65536 - 32768 for c in p))
                            for p in pts)
            ops += bytes([kind, lw, styles, len(pts)]) + body
        seeds["solidline%02d" % n] = head + clip + ops
    # Points in both coordinate modes and thin arcs in every line style with dash
    # lists and offsets (beyond the list's sum too): circles, ellipses, partial and
    # closed chains, arcs of no size and ellipses past the stepping limit, on every
    # depth, with solid and patterned fills, under clips of one and more boxes.
    zrng = random.Random(61)
    for n in range(18):
        di = n % 6
        w, h = zrng.randrange(8, 64), zrng.randrange(8, 64)
        style = 0 if n % 4 else 1 + n // 4 % 3
        head = bytes([di, w, h, n % 2]) + struct.pack("<BIIIB", (3, 6, 10, 7, 0, 12)[n % 6],
                                                      [0xFFFFFFFF, 0x00FF00FF][n // 6 % 2], zrng.getrandbits(32),
                                                      zrng.getrandbits(32), style)
        clip = struct.pack("<Bhh", n % 3 % 2, zrng.randrange(-3, 4), zrng.randrange(-3, 4))
        if n % 3 == 1:
            clip += bytes([0]) + rects([(zrng.randrange(-4, w), zrng.randrange(-4, h), zrng.randrange(1, 40),
                                         zrng.randrange(1, 40)) for _ in range(1 + n % 5)])
        if style:
            pw, ph = zrng.randrange(1, 40), zrng.randrange(1, 20)
            stride = (pw * (bpps[di] if style == 1 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, zrng.randrange(256), zrng.randrange(256)])
            clip += bytes(zrng.getrandbits(8) for _ in range(stride * ph))
        pts = [(zrng.randrange(-6, w + 6), zrng.randrange(-6, h + 6)) for _ in range(zrng.randrange(1, 40))]
        ops = bytes([0xD8, 0, len(pts)]) + b"".join(struct.pack("<hh", *p) for p in pts)
        rel = [(zrng.randrange(-6, w + 6), zrng.randrange(-6, h + 6))] + \
            [(zrng.randrange(-9, 10), zrng.randrange(-9, 10)) for _ in range(zrng.randrange(1, 30))]
        ops += bytes([0xDA, 1, len(rel)]) + b"".join(struct.pack("<hh", *p) for p in rel)
        arcs = []
        for _ in range(zrng.randrange(1, 5)):
            aw = zrng.randrange(0, 2 * w)
            ah = aw if zrng.randrange(3) == 0 else zrng.randrange(0, 2 * h)
            a1 = zrng.choice([0, 5760, -23040, 2880, zrng.randrange(-32768, 32767)])
            a2 = zrng.choice([0, 23040, -23040, 11520, zrng.randrange(-32768, 32767)])
            arcs.append((zrng.randrange(-20, w), zrng.randrange(-20, h), aw, ah, a1, a2))
        chain = [(2, 3, w - 4, h - 5, k * 5760, 5760) for k in range(4)]
        limits = [(0, 0, 0, 0, 0, 23040), (1, 2, 801, 10, 0, 23040), (-3, 1, 900, 20, 500, 9000),
                  (1, 1, w - 2, w - 2, 0, 23040)]
        for k, lst in enumerate((arcs, chain, limits)):
            dashes = [zrng.randrange(1, 12) for _ in range(1 + (n + k) % 5)]
            offset = zrng.choice([0, 3, sum(dashes) * 7 + 2, zrng.randrange(65536)])
            ops += bytes([0xD9 + 2 * (k % 4), (n + k) % 3]) + struct.pack("<H", offset)
            ops += bytes([len(dashes) - 1]) + bytes(dashes)
            ops += bytes([len(lst)]) + b"".join(struct.pack("<hhHHhh", *a) for a in lst)
        seeds["thinarc%02d" % n] = head + clip + ops
    # A one-pixel last arc that both continues the dash of the arc before and closes
    # the chain on its first pixel, both directions.
    for n, sign in enumerate((1, -1)):
        head = bytes([2, 12, 12, 0]) + struct.pack("<BIIIB", 3, 0xFFFFFFFF, 0x5A, 0, 0) + struct.pack("<Bhh", 0, 0, 0)
        lst = [(2, 2, 2, 2, 0, 320 * sign), (2, 2, 2, 2, 320 * sign, sign)]
        ops = bytes([0xD9, 1]) + struct.pack("<H", 0) + bytes([0, 4]) + bytes([len(lst)])
        ops += b"".join(struct.pack("<hhHHhh", *a) for a in lst)
        seeds["thinarc-closing%d" % n] = head + ops
    # Wide lines, segments and rectangle outlines through the GC's ops (kinds 0xFC to
    # 0xFF): every line style, cap and join, widths 0-47, dashes at offsets, open and
    # closed lines, dashed lines that run far outside the pixmap, rectangles of no
    # size, thin ones and ones at the end of the coordinate range, under the functions
    # copy, xor and invert, with and without a clip and in patterned fills.
    wrng2 = random.Random(71)
    for n in range(18):
        di = n % 6
        w, h = wrng2.randrange(8, 64), wrng2.randrange(8, 64)
        head = bytes([di, w - 1, h - 1, (n // 6) % 2])
        style = 0 if n % 3 else 1 + n // 3 % 3
        gc = struct.pack("<BIIIB", 3, [0xFFFFFFFF, 0x00FF00FF][n // 6 % 2], wrng2.getrandbits(32),
                         wrng2.getrandbits(32), style)
        clip = struct.pack("<Bhh", n % 2, wrng2.randrange(-4, 5), wrng2.randrange(-4, 5))
        if n % 2:
            clip += bytes([0]) + rects([(wrng2.randrange(-4, w), wrng2.randrange(-4, h), wrng2.randrange(1, 40),
                                         wrng2.randrange(1, 30)) for _ in range(3)])
        if style:
            pw, ph = wrng2.randrange(1, 20), wrng2.randrange(1, 12)
            stride = (pw * (bpps[di] if style == 1 else 1) + 31) // 32 * 4
            clip += bytes([pw - 1, ph - 1, wrng2.randrange(256), wrng2.randrange(256)])
            clip += bytes(wrng2.getrandbits(8) for _ in range(stride * ph))
        ops = b""
        for k in range(4):
            op = (n + k) % 4
            styles = (n + k) % 3 | ((n // 3 + k) % 4) << 2 | ((n + 2 * k) % 3) << 4
            lw = wrng2.choice([0, 1, 2, 3, 5, 8, 13, 20, 47])
            dashes = [wrng2.randrange(1, 12) for _ in range(wrng2.randrange(1, 5))]
            ops += bytes([0xFC + op, (3, 6, 10)[(n + k) % 3], lw, styles, wrng2.randrange(51), len(dashes) - 1])
            ops += bytes(dashes)
            cnt = wrng2.randrange(1, 7)
            if op == 0:
                pts = [(wrng2.randrange(-20, w + 20), wrng2.randrange(-20, h + 20)) for _ in range(cnt + 1)]
                if k % 2:
                    pts.append(pts[0])  # closed
                if n % 5 == 0:
                    pts.append((30000, pts[-1][1] + 7))  # far outside
                body = b"".join(struct.pack("<hh", *p) for p in pts)
                cnt = len(pts)
            elif op == 1:
                pts = [(wrng2.randrange(0, w), wrng2.randrange(0, h))]
                pts += [(wrng2.randrange(-25, 26), wrng2.randrange(-25, 26)) for _ in range(cnt)]
                body = b"".join(struct.pack("<hh", *p) for p in pts)
                cnt = len(pts)
            elif op == 2:
                body = b"".join(struct.pack("<hhhh", wrng2.randrange(-20, w + 20), wrng2.randrange(-20, h + 20),
                                            wrng2.randrange(-20, w + 20), wrng2.randrange(-20, h + 20))
                                for _ in range(cnt))
            else:
                lst = [(wrng2.randrange(-10, w), wrng2.randrange(-10, h), wrng2.randrange(0, w),
                        wrng2.randrange(0, h)) for _ in range(cnt)]
                lst += [(3, 4, 0, 0), (2, 5, 10, 0), (32767, 2, 10, 10), (1, 1, 65535, 3)]
                body = b"".join(struct.pack("<hhHH", *r) for r in lst)
                cnt = len(lst)
            ops += bytes([cnt]) + body
        seeds["wideline%02d" % n] = head + gc + clip + ops
    # Closed on-off lines with projecting caps that end in a gap: the first face gets
    # its cap back, with the first segment up, down, sideways and steep.
    for n, first in enumerate([(20, -12), (-20, -12), (-20, 12), (1, 25), (0, -15), (-15, 0)]):
        head = bytes([4, 63, 63, n % 2]) + struct.pack("<BIIIB", 3, 0xFFFFFFFF, 0x123456, 0x654321, 0)
        clip = struct.pack("<Bhh", 0, 0, 0)
        x0, y0 = 30, 32
        pts = [(x0, y0), (x0 + first[0], y0 + first[1]), (10 + 7 * n, 55 - 3 * n), (x0, y0)]
        lw = (9, 14, 21, 30, 5, 12)[n]
        ops = bytes([0xFC, 3, lw, 1 | 3 << 2 | (n % 3) << 4, 0, 1, 8, 255, len(pts)])
        ops += b"".join(struct.pack("<hh", *p) for p in pts)
        seeds["widedash-cap%d" % n] = head + clip + ops
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
