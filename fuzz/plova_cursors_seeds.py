#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_cursors.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [26, 27, 29, 30, 76, 78, 1, 2]
B = 1 << 21


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def cardn(v):
    out = b''
    while True:
        b = v & 0x7F
        v >>= 7
        out += bytes([b | (0x80 if v else 0)])
        if not v:
            return out


def root(rid, w, h):
    return pk(1, struct.pack('<IBHHHHB', rid, 0, 0, 0, w, h, 24))


def pixmap(pid, w, h, depth):
    return pk(1, struct.pack('<IBHHHHB', pid, 1, 0, 0, w, h, depth))


def glyph(cid, src, mask, fore, back, x, y):
    return pk(26, struct.pack('<IIIIIHH', cid, src, mask, fore, back, x, y))


def anim(cid, n, frames, delays):
    return pk(78, cardn(cid) + cardn(n) + b''.join(cardn(f) for f in frames) + b''.join(cardn(d) for d in delays))


def main():
    d = 'fuzz/corpus/plova_cursors/'
    os.makedirs(d, exist_ok=True)
    base = root(B + 1, 64, 48) + pixmap(B + 2, 17, 5, 1) + pixmap(B + 3, 17, 5, 1)
    seeds = {
        'glyph_and_warp': base + glyph(B + 10, B + 2, B + 3, 0xFF0000, 0xFF, 17, 5) +
        pk(30, struct.pack('<IHH', B + 1, 3, 3)) + pk(30, struct.pack('<IHH', 0, 9, 9)),
        'hot_spot_beyond': base + glyph(B + 10, B + 2, 0, 0, 0, 18, 0),
        'recolor_shown': base + glyph(B + 10, B + 2, 0, 0, 0, 0, 0) + pk(30, struct.pack('<IHH', B + 1, 2, 2)) +
        pk(29, struct.pack('<III', B + 10, 0x123456, 0x654321)),
        'anim_delays': base + glyph(B + 10, B + 2, 0, 1, 2, 0, 0) + glyph(B + 11, B + 3, 0, 3, 4, 0, 0) +
        anim(B + 12, 3, [B + 10, B + 11, B + 10], [100]) + anim(B + 13, 2, [B + 10, B + 11], []) +
        pk(30, struct.pack('<IHH', B + 1, 1, 1)),
        'anim_huge_count': base + glyph(B + 10, B + 2, 0, 1, 2, 0, 0) + anim(B + 12, 1 << 40, [B + 10], []),
        'anim_of_anim': base + glyph(B + 10, B + 2, 0, 1, 2, 0, 0) + anim(B + 12, 1, [B + 10], [5]) +
        anim(B + 13, 1, [B + 12], []),
        'free_shown': base + glyph(B + 10, B + 2, 0, 0, 0, 0, 0) + pk(30, struct.pack('<IHH', B + 1, 2, 2)) +
        pk(27, struct.pack('<I', B + 10)) + pk(2, struct.pack('<I', B + 2)) +
        glyph(B + 11, B + 3, 0, 0, 0, 0, 0) + pk(30, struct.pack('<IHH', B + 1, 2, 2)),
        'argb_unknown_picture': base + pk(76, struct.pack('<IIHH', B + 20, B + 21, 0, 0)),
        # Cursors larger than the largest cursor, and an animation whose frames'
        # copies pass the budget.
        'huge_glyph': base + pixmap(B + 30, 32767, 32767, 1) + glyph(B + 31, B + 30, 0, 1, 2, 0, 0) +
        pk(30, struct.pack('<IHH', B + 1, 2, 2)),
        'anim_many_large': base + pixmap(B + 30, 512, 512, 1) + glyph(B + 31, B + 30, 0, 1, 2, 0, 0) +
        anim(B + 32, 64, [B + 31] * 64, [20]) + anim(B + 33, 300, [B + 31] * 300, []) +
        pk(30, struct.pack('<IHH', B + 1, 2, 2)),
        'short_payloads': pk(26, b'\x01\x02') + pk(27, b'') + pk(29, b'\x00' * 11) + pk(30, b'\x00' * 7) +
        pk(76, b'') + pk(78, b'\x80'),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
