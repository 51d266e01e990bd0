#!/usr/bin/python3
"""Tight image payloads and the rasters they must decode to, written from the payload
layout alone: images are made in their natural form (pixel values, colours), then
turned into payloads layer by layer with Python's zlib and libjpeg-turbo's cjpeg;
the expected raster of a JPEG payload is what djpeg decodes.

  tight_fixtures.py matrix OUT
      Every depth (1, 4, 8, 16, 24, 32) x every combination of the flag bits
      palette 0x01, delta 0x02, YCoCg 0x08, JPEG 0x10, zlib 0x20, for each raster
      format that matters at that depth and two image sizes, with palettes of the
      interesting sizes; plus, for each valid payload, a variant one byte short (or,
      for plain data, one byte long), which must be refused.
  tight_fixtures.py seeds DIR
      A selection of the same payloads as inputs of the fuzz target untight_image:
      depth, flag, width (16 bits), height (16 bits), format, raster mode (0: none,
      1: the caller's), then the payload.

OUT format: b"TIGHTFX1", then records of little-endian 32-bit fields
  width, height, depth, format, flag, depth after decoding, payload length,
  payload, raster length (0xFFFFFFFF: the decoder must fail), raster,
  name length, name (ASCII).
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

PALETTE, DELTA, YCOCG, JPEG, ZLIB = 0x01, 0x02, 0x08, 0x10, 0x20
FLAG_BITS = [PALETTE, DELTA, YCOCG, JPEG, ZLIB]

# Raster layouts: name, bytes a pixel, byte offsets of red, green, blue.
LAYOUTS = [
    ("RGB", 3, (0, 1, 2)),
    ("BGR", 3, (2, 1, 0)),
    ("RGBX", 4, (0, 1, 2)),
    ("BGRX", 4, (2, 1, 0)),
    ("XRGB", 4, (1, 2, 3)),
    ("XBGR", 4, (3, 2, 1)),
]
BGRX = 3
SIZES = [(13, 7), (29, 11)]
FAIL = None


def put_rgb(fmt, rgb, pad=0):
    """One pixel of the layout from (r, g, b); the unused byte of 4-byte layouts is pad."""
    _, bpp, offs = LAYOUTS[fmt]
    px = bytearray([pad] * bpp)
    for off, v in zip(offs, rgb):
        px[off] = v
    return bytes(px)


def raster_bytes_per_pixel(depth, fmt):
    return {4: 1, 8: 1, 16: 2, 32: 4}.get(depth, LAYOUTS[fmt][1] if depth == 24 else 0)


# ---- layers -------------------------------------------------------------------------

def pack_indices(indices, bits):
    """Indices of `bits` bits, first index in the lowest bits of each byte."""
    if bits == 8:
        return bytes(indices)
    per = 8 // bits
    out = bytearray((len(indices) + per - 1) // per)
    for k, v in enumerate(indices):
        out[k // per] |= v << (bits * (k % per))
    return bytes(out)


def to_differences(data, lane):
    """Each byte minus the byte `lane` places before it (the first pixel as it is)."""
    return bytes((data[i] - (data[i - lane] if i >= lane else 0)) & 0xFF for i in range(len(data)))


def ycocg_planes(colours, differences):
    ys, cos, cgs = bytearray(), bytearray(), bytearray()
    for r, g, b in colours:
        co = (b - r) & 0xFF
        t = (r + (co >> 1)) & 0xFF
        cg = (t - g) & 0xFF
        y = (g + (cg >> 1)) & 0xFF
        ys.append(y)
        cos.append(co)
        cgs.append(cg)
    planes = [bytes(ys), bytes(cos), bytes(cgs)]
    if differences:
        planes = [to_differences(p, 1) for p in planes]
    return b"".join(planes)


def deflate(data, k):
    """Python's zlib in a few ways a server may send a block: sync-flushed and never
    finished, or finished, at several levels."""
    if k % 3 == 0:
        c = zlib.compressobj(6, zlib.DEFLATED, 15)
        return c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)
    if k % 3 == 1:
        return zlib.compress(data, 9)
    c = zlib.compressobj(1, zlib.DEFLATED, 15, 9, zlib.Z_FILTERED)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)


# ---- images -------------------------------------------------------------------------

def bits_for(n):
    return 0 if n == 1 else 1 if n == 2 else 2 if n <= 4 else 4 if n <= 16 else 8


def palette_image(rng, depth, fmt, w, h, n, beyond):
    """A palette payload (count, entries, indices) and its raster.  With `beyond`,
    some indices lie at or above the count, which the decoder reads as zero pixels."""
    pixels = w * h
    bpp = raster_bytes_per_pixel(depth, fmt)
    if depth in (4, 8):
        values = rng.sample(range(16 if depth == 4 else 256), n)
        entries = bytes(values)
        pixel_of = [bytes([v]) for v in values]
    elif depth == 16:
        values = rng.sample(range(65536), n)
        entries = b"".join(struct.pack("<H", v) for v in values)
        pixel_of = [struct.pack("<H", v) for v in values]
    elif depth == 32:
        values = rng.sample(range(1 << 32), n)
        entries = b"".join(struct.pack("<I", v) for v in values)
        pixel_of = [struct.pack("<I", v) for v in values]
    else:  # 24: entries are red, green, blue
        values = rng.sample(range(1 << 24), n)
        colours = [(v >> 16, (v >> 8) & 0xFF, v & 0xFF) for v in values]
        entries = b"".join(bytes(c) for c in colours)
        pixel_of = [put_rgb(fmt, c) for c in colours]
    bits = bits_for(n)
    top = n if not beyond or bits == 0 else 1 << bits
    indices = [rng.randrange(top) for _ in range(pixels)]
    zero = bytes(bpp)
    raster = b"".join(pixel_of[i] if i < n else zero for i in indices)
    body = b"" if bits == 0 else pack_indices(indices, bits)
    return bytes([n & 0xFF]) + entries + body, raster


def plain_image(rng, depth, fmt, w, h):
    """The plain payload (depth 24: packed red, green, blue) and its raster."""
    pixels = w * h
    if depth == 1:
        raster = bytes(rng.randrange(256) for _ in range(h * ((w + 7) // 8)))
        return raster, raster
    if depth == 24:
        colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(pixels)]
        payload = b"".join(bytes(c) for c in colours)
        return payload, b"".join(put_rgb(fmt, c) for c in colours)
    if depth == 4:
        raster = bytes(rng.randrange(16) for _ in range(pixels))
    else:
        raster = bytes(rng.randrange(256) for _ in range(pixels * depth // 8))
    return raster, raster


class JpegMaker:
    """cjpeg streams of random smooth images and djpeg's decoding of them, cached by
    size and variant."""

    VARIANTS = [["-sample", "1x1"], [], ["-sample", "2x1"], ["-grayscale"]]

    def __init__(self, tmp):
        self.tmp = tmp
        self.cache = {}

    def get(self, w, h, variant):
        key = (w, h, variant)
        if key not in self.cache:
            rng = random.Random(w * 1000 + h * 10 + variant)
            ppm = bytearray(b"P6\n%d %d\n255\n" % (w, h))
            base = [rng.randrange(256) for _ in range(3)]
            for y in range(h):
                for x in range(w):
                    for c in range(3):
                        ppm.append((base[c] + 9 * x * (c + 1) + 5 * y + rng.randrange(24)) & 0xFF)
            src = os.path.join(self.tmp, "in.ppm")
            jpg = os.path.join(self.tmp, "out.jpg")
            with open(src, "wb") as f:
                f.write(ppm)
            subprocess.run(["cjpeg", "-quality", "85"] + self.VARIANTS[variant] + ["-outfile", jpg, src], check=True)
            stream = open(jpg, "rb").read()
            out = subprocess.run(["djpeg", "-pnm", jpg], check=True, stdout=subprocess.PIPE).stdout
            self.cache[key] = (stream, read_pnm(out))
        return self.cache[key]


def read_pnm(data):
    """Colours of a binary PPM or PGM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    px = data[pos:]
    if kind == b"P5":
        return [(v, v, v) for v in px[:w * h]]
    return [tuple(px[3 * i:3 * i + 3]) for i in range(w * h)]


# ---- the matrix -----------------------------------------------------------------------

def formats_for(depth):
    # The format chooses the layout at depth 24, and whether YCoCg may be written at
    # depth 32; elsewhere it is not read.
    return range(6) if depth in (24, 32) else [BGRX]


def palette_counts(depth):
    if depth in (4, 8):
        return [1, 2, 3, 4, 5, 16, 9, 2]
    return [1, 2, 3, 5, 16, 17, 256, 200]


def matrix(tmp):
    jpeg = JpegMaker(tmp)
    cases = []
    serial = 0
    for depth in (1, 4, 8, 16, 24, 32):
        for fmt in formats_for(depth):
            for w, h in SIZES:
                k_palette = 0
                for combo in range(32):
                    flag = sum(bit for i, bit in enumerate(FLAG_BITS) if combo >> i & 1)
                    serial += 1
                    rng = random.Random(serial)
                    name = "depth %d %s %dx%d flag 0x%02x" % (depth, LAYOUTS[fmt][0], w, h, flag)
                    if flag & JPEG:
                        stream, colours = jpeg.get(w, h, serial % len(JpegMaker.VARIANTS))
                        raster = b"".join(put_rgb(fmt, c, 0xFF) for c in colours)
                        cases.append((w, h, depth, fmt, flag, 24, stream, raster, name + " jpeg"))
                        continue
                    if flag & PALETTE:
                        if depth == 1:
                            fill = [0, 1, 0x80, 0][k_palette % 4]
                            payload = bytes([rng.randrange(256), fill])
                            raster = bytes([0xFF if fill else 0]) * (h * ((w + 7) // 8))
                            name += " fill %d" % fill
                        else:
                            n = palette_counts(depth)[k_palette % 8]
                            beyond = k_palette % 2 == 0 and n not in (1, 2, 4, 16, 256)
                            payload, raster = palette_image(rng, depth, fmt, w, h, n, beyond)
                            name += " %d colours%s" % (n, " with indices beyond" if beyond else "")
                        k_palette += 1
                        short = payload[:-1]
                    elif flag & YCOCG:
                        if depth not in (24, 32) or LAYOUTS[fmt][1] != 4:
                            # Planes of the right size, in a raster that cannot take them.
                            payload, _ = plain_image(rng, 24, fmt, w, h)
                            if flag & ZLIB:
                                payload = deflate(payload, serial)
                            cases.append((w, h, depth, fmt, flag, depth, payload, FAIL, name + " ycocg refused"))
                            continue
                        colours = [(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(w * h)]
                        payload = ycocg_planes(colours, flag & DELTA)
                        raster = b"".join(put_rgb(fmt, c) for c in colours)
                        short = payload[:-1]
                    else:
                        raw, raster = plain_image(rng, depth, fmt, w, h)
                        payload = to_differences(raw, (depth + 7) // 8) if flag & DELTA else raw
                        short = payload + b"\0" if serial % 2 else payload[:-1]
                    if flag & ZLIB:
                        payload, short = deflate(payload, serial), deflate(short, serial + 1)
                    cases.append((w, h, depth, fmt, flag, depth, payload, raster, name))
                    cases.append((w, h, depth, fmt, flag, depth, short, FAIL, name + " wrong size"))
    return cases


def write_matrix(path, cases):
    out = bytearray(b"TIGHTFX1")
    for w, h, depth, fmt, flag, out_depth, payload, raster, name in cases:
        out += struct.pack("<7I", w, h, depth, fmt, flag, out_depth, len(payload)) + payload
        if raster is FAIL:
            out += struct.pack("<I", 0xFFFFFFFF)
        else:
            out += struct.pack("<I", len(raster)) + raster
        out += struct.pack("<I", len(name)) + name.encode("ascii")
    with open(path, "wb") as f:
        f.write(out)


def write_seeds(folder, cases):
    os.makedirs(folder, exist_ok=True)
    taken = set()
    jpegs = set()
    for w, h, depth, fmt, flag, _, payload, raster, name in cases:
        # The smaller size, one case of each depth and layer combination that decodes
        # (palettes also by index width), and the distinct JPEG streams.
        if (w, h) != SIZES[0] or raster is FAIL:
            continue
        if flag & JPEG:
            if payload in jpegs:
                continue
            jpegs.add(payload)
            key = ("jpeg", len(jpegs))
            fname = "jpeg_%d" % len(jpegs)
        else:
            layer = "palette" if flag & PALETTE else "ycocg" if flag & YCOCG else "plain"
            delta = bool(flag & DELTA) and layer != "palette"
            words = name.split()
            colours = int(words[words.index("colours") - 1]) if "colours" in words else 0
            key = (depth, layer, delta, bool(flag & ZLIB), bits_for(colours) if colours else -1)
            fname = "d%d_%s%s%s%s" % (depth, layer, "_%dcolours" % colours if colours else "",
                                      "_delta" if delta else "", "_zlib" if flag & ZLIB else "")
        if key in taken:
            continue
        taken.add(key)
        # Every other seed decodes into a raster of the caller's.
        mode = len(taken) % 2
        seed = struct.pack("<BBHHBB", depth, flag, w, h, fmt, mode) + payload
        with open(os.path.join(folder, fname), "wb") as f:
            f.write(seed)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("matrix", "seeds"):
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as tmp:
        cases = matrix(tmp)
    if sys.argv[1] == "matrix":
        write_matrix(sys.argv[2], cases)
    else:
        write_seeds(sys.argv[2], cases)


if __name__ == "__main__":
    main()
