#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_screen.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [101, 18, 1, 3, 61, 21, 22]
BASE = 1 << 21  # client 1 with 256 clients
ROOT, GC, CMAP = BASE + 1, BASE + 2, BASE + 3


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
        # Entry counts that fit no visual, each followed by a colormap on the visual.
        'entry_count_extremes': b''.join(
            pk(101, TC24 + visual(0x40, cls, 8, n, depth)) + pk(61, struct.pack('<II', CMAP + i, 0x40))
            for i, (cls, n, depth) in enumerate([(3, 0, 8), (3, 1, 8), (3, 32767, 16), (3, 32768, 16),
                                                 (3, 65535, 16), (4, 0, 24), (0, 1, 1), (2, 1, 8)])),
        # A list that renames the root's visual, then reads and copies the root.
        'rename_root_then_read': pk(1, struct.pack('<IBhhHHB', ROOT, 0, 0, 0, 64, 48, 24)) +
        pk(3, struct.pack('<IBI', GC, 24, 0)) + pk(101, visual(0x99, 4, 8, 256, 24, 0xff0000, 0xff00, 0xff)) +
        pk(21, struct.pack('<IhhHHH', ROOT, 0, 0, 64, 48, 1)) +
        pk(22, struct.pack('<IIIhhhhHH', ROOT, ROOT, GC, 0, 0, 3, 2, 32767, 65535)) +
        pk(101, visual(0x9a, 4, 8, 256, 32, 0xff0000, 0xff00, 0xff)) +
        pk(21, struct.pack('<IhhHHH', ROOT, -32768, 32767, 65535, 65535, 2)),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
