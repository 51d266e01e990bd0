#!/usr/bin/python3
"""Writes the seed corpus of fuzz/property_payload.cpp (run from the source root).

An input is a flags byte (bits 0-1: the window-manager mode, bit 2: the position
hints flag, bit 3: "AllProps", bit 4: BIG-REQUESTS), then packets whose opcode byte
picks 64 (index 0) or 111 (index 1).  The target first makes the session root 0x11,
the top-level 0x13, its child 0x14 and the pixmap 0x15, and lets properties wait
for the host atoms 0x500 and 0x501."""
import os
import struct

OPCODES = [64, 111]
ROOT, TOP, CHILD, PIXMAP, UNKNOWN = 0x11, 0x13, 0x14, 0x15, 0x1FF


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def prop(wid, atom, type_, value, fmt=8):
    return pk(64, struct.pack('<BIII', fmt, wid, atom, type_) + value)


def words(*ws):
    return b''.join(struct.pack('<I', w) for w in ws)


def mapping(host, number):
    return pk(111, struct.pack('<II', host, number))


SEEDS = {
    'titles': b'\x01' + prop(TOP, 39, 31, b'Demo window one') + prop(TOP, 39, 0, b'n' * 1500)
    + prop(TOP, 108, 135, 'café'.encode()) + prop(TOP, 67, 31, b'xterm\0XTerm\0'),
    'hints': b'\x05' + prop(TOP, 35, 35, words(0x7F, 1, 1, PIXMAP, CHILD, 5, 6, PIXMAP, TOP))
    + prop(TOP, 35, 35, words(1, 2, 3)) + prop(TOP, 40, 41, words(*range(18)))
    + prop(TOP, 40, 41, b'\x01' * 4081) + prop(TOP, 40, 41, b'\x02' * 4080) + prop(TOP, 38, 38, words(1, 2, 3, 4, 5, 6)),
    'ids_and_atoms': b'\x01' + prop(TOP, 68, 33, words(CHILD)) + prop(TOP, 71, 71, words(2, CHILD))
    + prop(TOP, 74, 4, words(75, 130, 76)) + prop(TOP, 86, 4, words(93, 94, 9999))
    + prop(TOP, 69, 69, words(2, 0, 0, 0, 0)) + prop(TOP, 83, 6, words(3)) + prop(TOP, 129, 6, words(12345)),
    'states_mode1': b'\x01' + prop(TOP, 73, 73, words(3, 0)) + prop(TOP, 73, 73, words(1, 0))
    + prop(TOP, 95, 4, words(105, 104)) + prop(TOP, 95, 4, words(105, 103)) + prop(TOP, 113, 6, words(2))
    + prop(TOP, 113, 6, b'\x01\x02'),
    'states_mode2': b'\x02' + prop(TOP, 95, 4, words(105, 104, 0xFFFFFFFF)) + prop(ROOT, 138, 4, words(0)),
    'backdrop_and_delete': b'\x00' + prop(TOP, 70, 31, str(PIXMAP).encode()) + prop(TOP, 70, 31, b'99999999999999')
    + prop(TOP, 70, 31, b'7' * 4096) + prop(TOP, 39, 31, b'') + prop(UNKNOWN, 39, 31, b'x') + pk(64, b'\x08\x13\0'),
    'icon_long_form': b'\x11' + prop(TOP, 85, 6, words(264, 265) + b'\xAB' * (70000 * 4)),
    'atom_numbers': b'\x09' + mapping(0x500, 300) + mapping(0x501, 301) + mapping(0x1234, 0xFFFFFFFF)
    + mapping(0x1234, 1 << 20) + mapping(0x1234, (1 << 20) - 1) + pk(111, b'\x01\x02\x03\x04\x05\x06\x07'),
}


def main():
    out = os.path.join('fuzz', 'corpus', 'property_payload')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
