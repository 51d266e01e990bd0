#!/usr/bin/python3
"""Writes the seed corpus of fuzz/query_desktop_reply.cpp (run from the source root):
plain and deflated configurations, J beyond and under the block, a refusal, an
extra length of 0, corrupt deflate data, text that is not an object."""
import os
import struct
import zlib

OUT = "fuzz/corpus/query_desktop_reply"
CFG = b'{"Width": 1280, "Height": 800, "MultipleWindowMode": 1, "Title": "t"}'


def frame(status, flags, block, j=None, words=None):
    if words is None:
        words = (len(block) + 3) // 4
    if j is None:
        j = len(block)
    body = (block + b"\0" * (4 * words))[:4 * words]
    return struct.pack("<BBHIIII", 1, status, 0, words, flags, 0, j) + b"\0" * 12 + body


def sync_flushed(data):
    c = zlib.compressobj()
    return c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)


SEEDS = {
    "plain": frame(1, 0, CFG),
    "deflated": frame(1, 1, zlib.compress(CFG)),
    "deflated_sync_flushed": frame(1, 1, sync_flushed(CFG)),
    "j_beyond_block": frame(1, 0, CFG, j=100000, words=8),
    "j_under_block": frame(1, 0, CFG + b"   trailing", j=len(CFG)),
    "refused": frame(0, 0, b""),
    "extra_0": frame(1, 0, b"", j=10, words=0),
    "corrupt_deflate": frame(1, 1, b"\x78\x9c\xff\xfe\x01\x02"),
    "not_object": frame(1, 0, b"[1, 2, 3]"),
    "deflated_flag_on_plain": frame(1, 1, CFG),
    "short_frame": frame(1, 0, CFG)[:40],
    "bomb_small": frame(1, 1, zlib.compress(b"{" + b" " * (1 << 20) + b"}", 9)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
