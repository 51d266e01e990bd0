#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_mapping_replies.cpp (run from the source root):
overlay data, a visual list and the host's answers in the order the device
description asks (XKB UseExtension, GetMap, GetNames, then the pointer mapping, the
pointer control, the keyboard mapping and the modifier mapping): whole, with counts
past their bytes, with errors, and cut short."""
import os
import struct

OUT = "fuzz/corpus/qorx_mapping_replies"


def part(body):
    return struct.pack("<H", len(body)) + body


def answer(body, detail=0, error=False):
    return struct.pack("<BBH", detail, 1 if error else 0, len(body)) + body


def visual(vid, cls, entries, depth):
    return struct.pack("<IHHHHIII", vid, cls, 8, entries, depth, 0, 0, 0) + b"\0" * 24


def overlay(entries):
    return b"".join(struct.pack("<IIII", *e) for e in entries)


def getmap(words=4):
    head = bytes(range(0x10, 0x30))                           # reply bytes 8 to 39
    return head + bytes(range(0x40, 0x40 + 4 * (words - 2)))


def keysyms(per, rows):
    out = b""
    for row in rows:
        row = (row + [0] * per)[:per]
        out += struct.pack("<%dI" % per, *row)
    return out


def answers(**kw):
    use = answer(struct.pack("<HH", kw.get("xkb_major", 1), 0) + b"\0" * 20, 1, kw.get("use_error", False))
    gm = answer(kw.get("getmap", getmap()), 3)
    names = answer(b"\0" * 24 + b"NAMEWXYZ", 3)
    pmap = answer(b"\0" * 24 + bytes([1, 2, 3, 4, 5, 0, 0, 0]), kw.get("buttons", 5))
    pctl = answer(struct.pack("<HHH", 2, 1, 4) + b"\0" * 18)
    per = kw.get("per", 2)
    kmap = answer(b"\0" * 24 + keysyms(2, [[0xff1b], [0xffc8, 0xffc8], [0x1005ff10], [0x61, 0x41]]), per)
    mods = answer(b"\0" * 24 + bytes([50, 62, 66, 0, 37, 105, 64, 108, 77, 0, 0, 0, 133, 134, 92, 0]),
                  kw.get("mods", 2))
    return use + gm + names + pmap + pctl + kmap + mods


VISUALS = visual(0x21, 4, 256, 24) + visual(0x22, 4, 256, 24) + visual(0x23, 5, 256, 24) + visual(0x24, 3, 256, 8) \
    + visual(0x25, 9, 1, 7)
OVERLAY = overlay([(0x21, 1, 0xABCDEF01, 1), (0x7777, 2, 5, 0xFE)])

SEEDS = {
    "empty": b"",
    "whole": part(OVERLAY) + part(VISUALS) + answers(),
    "no_overlay": part(b"") + part(VISUALS) + answers(),
    "visuals_cut_inside_a_record": part(OVERLAY[:20]) + part(VISUALS[:100]) + answers(),
    "getmap_under_40_bytes": part(b"") + part(VISUALS) + answers(getmap=b"\0" * 28),
    "xkb_version_0": part(b"") + part(VISUALS) + answers(xkb_major=0),
    "xkb_error": part(b"") + part(VISUALS) + answers(use_error=True),
    "counts_past_bytes": part(b"") + part(VISUALS) + answers(buttons=200, mods=50),
    "no_keysyms_per_keycode": part(b"") + part(VISUALS) + answers(per=0),
    "cut_short": (part(OVERLAY) + part(VISUALS) + answers())[:400],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
