#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_settings.cpp (run from the source root): the
settings payloads, each after its length byte."""
import os
import struct

OUT = "fuzz/corpus/qorx_settings"


def p(payload):
    return bytes([len(payload)]) + payload


def s(which, value, *more):
    return p(struct.pack("<BH", which, value) + b"".join(struct.pack("<H", v) for v in more))


seeds = {
    "window_modes": s(6, 1) + s(6, 2) + s(6, 0) + s(6, 3) + s(6, 5) + s(6, 2) + s(9, 1),
    "rebuild": s(7, 1) + s(6, 0) + s(7, 1) + s(7, 0) + s(7, 3) + s(7, 0),
    "sizes": s(1, 800) + s(2, 600) + s(8, 1024, 768) + s(8, 1) + s(6, 0) + s(8, 65535, 65535) + s(3, 16) + s(3, 0),
    "sharing": s(10, 1) + s(10, 2) + s(10, 0x057F) + s(10, 0x037E) + s(10, 0) + s(10, 0xFFFF),
    "layout": s(23, 0) + s(23, 0) + s(6, 0) + s(23, 1),
    "sequence_and_sync": p(struct.pack("<BQ", 12, 2**64 - 1)) + p(b"\x0c\x01") + s(21, 0) + s(20, 7),
    "short": p(b"") + p(b"\x06") + p(b"\x08\x01\x02\x03") + p(b"\x07\x01") + s(200, 1) + s(24, 9),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
