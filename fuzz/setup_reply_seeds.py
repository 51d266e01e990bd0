#!/usr/bin/python3
"""Writes the seed corpus of fuzz/setup_reply.cpp (run from the source root):
accepted replies with masks of several widths, short successes, refusals with and
without a reason, length bytes past the text, and reasons longer than 255 bytes."""
import os
import struct

OUT = "fuzz/corpus/setup_reply"


def success(mask, words=8):
    rest = bytearray(4 * words)
    m = struct.pack("<I", mask)
    rest[8:12] = m[:max(0, min(4, len(rest) - 8))]
    return struct.pack("<BBHHH", 1, 0, 11, 0, words) + bytes(rest)


def refusal(reason, length=None, words=None):
    padded = reason + b"\0" * (-len(reason) % 4)
    if words is None:
        words = len(padded) // 4
    rest = (padded + b"\0" * (4 * words))[:4 * words]
    return struct.pack("<BBHHH", 0, len(reason) if length is None else length, 11, 0, words) + rest


SEEDS = {
    "ok_21_bits": success(0x001FFFFF),
    "ok_18_bits": success(0x0003FFFF, 3),
    "ok_29_bits": success(0x1FFFFFFF, 3),
    "mask_17_bits": success(0x0001FFFF),
    "mask_30_bits": success(0xFFFFFFFC),
    "ok_2_words": success(0x001FFFFF, 2),
    "ok_0_words": success(0, 0),
    "ok_short_rest": success(0x001FFFFF)[:20],
    "refused_no_reason": refusal(b""),
    "refused_5": refusal(b"5 session not suspended"),
    "refused_11": refusal(b"11 resumed elsewhere"),
    "refused_13": refusal(b"13 cannot open display"),
    "refused_8": refusal(b"8 bad credentials"),
    "refused_join": refusal(b"7 Duplicated attempt to join"),
    "length_past_text": refusal(b"1", length=255),
    "reason_with_zero": refusal(b"12\0hidden"),
    "reason_over_255": refusal(b"x" * 300, length=3),
    "header_only": struct.pack("<BBHHH", 0, 0, 11, 0, 0)[:7],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
