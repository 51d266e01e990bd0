#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_input_description.cpp (run from the source root).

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
TC32 = visual(0x23, 4, 8, 256, 32, 0xff0000, 0xff00, 0xff)


def main():
    d = 'fuzz/corpus/plova_input_description/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'one_list': pk(101, TC24 + TC32),
        'empty_list': pk(101, b''),
        'remainder': pk(101, TC24 + b'\x01\x02\x03'),
        'twice_across_reset': pk(101, TC24) + pk(18, b'') + pk(101, TC32 + TC24),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
