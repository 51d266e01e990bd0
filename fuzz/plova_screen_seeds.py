#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_screen.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [101, 18]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def visual(vid, cls, bits, entries, depth, red=0, green=0, blue=0):
    return struct.pack('<IHHHHIII', vid, cls, bits, entries, depth, red, green, blue) + b'\x00' * 24


TC24 = visual(0x21, 4, 8, 256, 24, 0xff0000, 0xff00, 0xff)
DC24 = visual(0x22, 5, 8, 256, 24, 0xff0000, 0xff00, 0xff)
TC32 = visual(0x23, 4, 8, 256, 32, 0xff0000, 0xff00, 0xff)


def main():
    d = 'fuzz/corpus/plova_screen/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        # Xvfb's list at depth 24: TrueColor, DirectColor, the depth-32 ARGB visual.
        'xvfb_list': pk(101, TC24 + DC24 + TC32),
        'remainder': pk(101, TC24 + TC32 + b'\x01\x02\x03\x04'),
        'equal_records_add': pk(101, TC24 + TC24 + TC24 + TC24),
        'absent_depths': pk(101, visual(0x30, 4, 10, 1024, 30, 0x3ff00000, 0xffc00, 0x3ff) +
                            visual(0x31, 4, 6, 64, 16, 0xf800, 0x7e0, 0x1f) + visual(0x32, 3, 8, 256, 8)),
        'twice_then_reset': pk(101, TC24 + DC24) + pk(101, DC24 + TC24 + TC32) + pk(18, b'') + pk(101, TC32),
        'empty': pk(101, b'') + pk(18, b''),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
