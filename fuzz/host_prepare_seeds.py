#!/usr/bin/python3
"""Writes the seed corpus of fuzz/host_prepare.cpp (run from the source root): the
answers in the order the preparation asks (cursor size, BIG-REQUESTS, the overlay
property, the RENDER formats and version, RANDR, the video modes, Composite), whole,
with counts past their bytes, and cut short."""
import os
import struct

OUT = "fuzz/corpus/host_prepare"


def chunk(body):
    return struct.pack("<H", len(body)) + body


def fmt(fid, depth, rs, rm, gs, gm, bs, bm, as_, am, cmap=0):
    return struct.pack("<IBBHHHHHHHHHI", fid, 1, depth, 0, rs, rm, gs, gm, bs, bm, as_, am, cmap)


def pict_formats(claim_formats=None, claim_visuals=None):
    formats = [fmt(0x20, 32, 16, 255, 8, 255, 0, 255, 24, 255), fmt(0x21, 24, 16, 255, 8, 255, 0, 255, 0, 0),
               fmt(0x22, 8, 0, 0, 0, 0, 0, 0, 0, 255), fmt(0x23, 1, 0, 0, 0, 0, 0, 0, 0, 1)]
    body = struct.pack("<IIIIII", len(formats) if claim_formats is None else claim_formats, 1, 1, 2, 0, 0)
    body += b"".join(formats)
    body += struct.pack("<II", 1, 0x23) + struct.pack("<BBHI", 24, 0, 2 if claim_visuals is None else claim_visuals, 0)
    body += struct.pack("<IIII", 0x21, 0x21, 0x22, 0x21)
    return body


def mode(long_form, clock, h, skew, v, flags):
    b = struct.pack("<I4H", clock, *h) + (struct.pack("<I", skew) if long_form else struct.pack("<H", skew))
    b += struct.pack("<4H", *v) + (b"\0" * (4 if long_form else 2)) + struct.pack("<I", flags) + b"\0" * 16
    return b


def vidmode(ramp_claim=3, hsync_claim=1, mode_claim=1):
    m = mode(True, 25175, (640, 656, 752, 800), 0, (480, 490, 492, 525), 10)
    return [struct.pack("<HH", 2, 2),                                   # QueryVersion
            struct.pack("<III", 10000, 10000, 10000),                  # GetGamma
            struct.pack("<H", 3),                                      # GetGammaRampSize
            struct.pack("<H", ramp_claim) + b"\0" * 22 + struct.pack("<9H", *range(9)),
            struct.pack("<ii", 0, 0),                                  # GetViewPort
            bytes([5, 2, hsync_claim, 1]) + b"\0" * 20 + struct.pack("<II", 1000 << 16 | 5, 200 << 16 | 50)
            + b"Dummy\0\0\0" + b"MQ",
            struct.pack("<I", mode_claim) + b"\0" * 20 + m,            # GetAllModeLines
            mode(False, 25175, (640, 656, 752, 800), 0, (480, 490, 492, 525), 10)]


def answers(**kw):
    parts = [struct.pack("<HH", 64, 64), struct.pack("<I", 4194303),
             b"\x20\0\0\0\0\0\0\0\x04\0\0\0" + b"\0" * 12 + b"\x21\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0",
             pict_formats(kw.get("claim_formats"), kw.get("claim_visuals")), struct.pack("<II", 0, 300),
             struct.pack("<II", 1, 6)]
    parts += vidmode(kw.get("ramp_claim", 3), kw.get("hsync_claim", 1), kw.get("mode_claim", 1))
    parts.append(struct.pack("<II", 0, 4))
    return b"".join(chunk(p) for p in parts)


SEEDS = {
    "empty": b"",
    "whole": answers(),
    "formats_past_bytes": answers(claim_formats=1000),
    "visuals_past_bytes": answers(claim_visuals=70),
    "ramp_past_bytes": answers(ramp_claim=4000),
    "ranges_past_bytes": answers(hsync_claim=200),
    "modes_past_bytes": answers(mode_claim=0x10000000),
    "cut_short": answers()[:150],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
