#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_resources.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [1, 2, 3, 4, 5, 9, 26, 27, 28, 29, 61, 62, 63, 78, 101, 18]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def card(*numbers):
    out = b''
    for v in numbers:
        while True:
            b = v & 0x7F
            v >>= 7
            out += bytes([b | (0x80 if v else 0)])
            if not v:
                break
    return out


def pixmap(id_, w, h, depth, kind=1):
    return pk(1, struct.pack('<IBhhHHB', id_, kind, 0, 0, w, h, depth))


def gc(id_, depth, mask, values=b'', clip=b''):
    return pk(3, struct.pack('<IBI', id_, depth, mask) + values + clip)


def change(id_, mask, values=b'', clip=b''):
    return pk(4, struct.pack('<II', id_, mask) + values + clip)


ALL_VALUES = (struct.pack('<BIIIHBBBBB', 6, 0xFFFFFF, 0x123456, 0xABCDEF, 3, 1, 2, 2, 3, 1) +
              b'\x00' + struct.pack('<IIhhIBBhhIH', 0x200010, 0x200011, -2, 5, 0x200077, 1, 0, -10, 7, 0x200011, 9) +
              b'\x01')
DASHES = struct.pack('<HH', 1, 3) + b'\x04\x02\x01'


def glyph(id_, source, mask, fg=0xFF0000, bg=0x00FF00):
    return pk(26, struct.pack('<IIIIIHH', id_, source, mask, fg, bg, 3, 4))


def visual(id_, cls, depth):
    return pk(101, struct.pack('<IHHHHIII', id_, cls, 8, 256 if depth == 8 else 0, depth, 0, 0, 0) + bytes(24))


def main():
    d = 'fuzz/corpus/qorx_resources/'
    os.makedirs(d, exist_ok=True)
    base = pixmap(0x200010, 8, 8, 24) + pixmap(0x200011, 16, 16, 1) + pixmap(0x200012, 16, 16, 1)
    seeds = {
        'pixmaps': base + pixmap(0x200010, 4, 4, 24) + pixmap(0x200013, 0, 0, 99) + pixmap(0x200014, 3, 3, 24, 0) +
        pixmap(0x200015, 3, 3, 24, 7) + pk(1, b'\x01\x02') + pk(2, struct.pack('<I', 0x200010)) +
        pk(2, struct.pack('<I', 0x2000ff)) + pk(2, b'\x01'),
        'gc_values': base + gc(0x200001, 24, 0x4000, struct.pack('<I', 7)) + change(0x200001, 0) +
        change(0x200001, 0x5FFFFF, ALL_VALUES) + change(0x200001, 0x7FFFFF, ALL_VALUES[:-1] + DASHES + b'\x01'),
        'gc_dashes_clip': gc(0x200002, 1, 0x80300000, DASHES, struct.pack('<hhhh', 10, 20, 30, 50) * 3 + b'\x07') +
        change(0x200002, 0x80000000, b'', b'\x00') + change(0x200002, 0x80000000) +
        change(0x200002, 0x200000, struct.pack('<H', 0)) + change(0x200002, 0x200000, struct.pack('<H', 300) + bytes(300)),
        'gc_cut_short': gc(0x200003, 24, 0x4) + gc(0x200003, 24, 0x200000, struct.pack('<H', 9) + b'ab') +
        change(0x200099, 0x4, b'\x01\x00\x00\x00') + change(0x200003, 0x400, b'\x00\x01') + pk(3, b'\x01' * 8) +
        pk(4, b'\x01' * 7) + pk(5, b'\x01'),
        'gc_many_clips': gc(0x200004, 24, 0x80000000, b'', struct.pack('<hhhh', 0, 0, 1, 1) * 40000),
        'gc_removed': base + gc(0x200005, 24, 0x800, struct.pack('<I', 0x200011)) + pk(5, struct.pack('<I', 0x200005)) +
        pk(5, struct.pack('<I', 0x200005)) + change(0x200005, 0x4, struct.pack('<I', 1)) + gc(0, 8, 0) + pk(18, b'') +
        change(0x200005, 0),
        'colormaps': visual(0x21, 3, 8) + visual(0x22, 4, 24) + pk(61, struct.pack('<II', 0x20, 0x21)) +
        pk(61, struct.pack('<II', 0x200501, 0x22)) + pk(61, struct.pack('<II', 0x200502, 0x99)) +
        pk(62, struct.pack('<IB', 0x20, 250) + bytes([255, 128, 0]) * 10 + b'\x01') +
        pk(62, struct.pack('<IB', 0x2005ff, 0) + b'\x01\x02\x03') + pk(9, struct.pack('<I', 0x20)) +
        pk(63, struct.pack('<I', 0x20)) + pk(62, struct.pack('<IB', 0x20, 0)) + pk(61, b'\x01') + pk(62, b'\x01') +
        pk(9, b'') + pk(63, b''),
        'cursors': base + glyph(0x200101, 0x200011, 0x200012) + glyph(0x200101, 0x200011, 0x200012) +
        glyph(0x200102, 0x200011, 0) + glyph(0x200103, 0x2000ff, 0x200012) +
        pk(28, struct.pack('<II', 0x200101, 0x200010)) + pk(28, struct.pack('<II', 0x2001ff, 0x200010)) +
        pk(29, struct.pack('<III', 0x200101, 0xFF, 0xFFFF00)) + pk(29, struct.pack('<III', 0x2001ff, 0, 0)) +
        pk(27, struct.pack('<I', 0x200101)) + pk(27, struct.pack('<I', 0x200101)) + pk(26, bytes(23)) +
        pk(28, bytes(7)) + pk(29, bytes(11)) + pk(27, bytes(3)),
        'anim': base + glyph(0x200101, 0x200011, 0x200012) +
        pk(78, card(0x200201, 3, 0x200101, 0x200101, 0x200101, 100)) +
        pk(78, card(0x200202, 3, 0x200101, 0x200101, 0x200101)) +
        pk(78, card(0x200203, 2, 0x200101, 0x2001ff, 7, 8)) + pk(78, card(0x200201, 1, 0x200101)) +
        pk(78, card(0x200204, 0)),
        'anim_counts': pk(78, card(0x200301, 9, 1, 2)) + pk(78, card(0x200302, 0x20000000, 1, 2, 3)) +
        pk(78, card(0x200303, 2**64 - 1, 1)) + pk(78, b'\x81\x01\x01\x80') + pk(78, b'\x82\x01\x01\x01\xff') +
        pk(78, b'\x83\x01') + pk(78, b'') + pk(78, b'\xff' * 11),
        'anim_long': base + glyph(0x200101, 0x200011, 0x200012) +
        pk(78, card(0x200401, 32766) + card(0x200101) * 32766) +
        pk(78, card(0x200402, 32767) + card(0x200101) * 32767 + card(5) * 10),
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
