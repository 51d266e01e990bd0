#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_render.cpp (run from the source root).

An input is a flags byte (bit 0: the host has Composite, bit 1: BIG-REQUESTS, bit 2:
MSB bitmaps, bit 3: a BGR depth-24 visual), then packets whose opcode byte picks an
entry of the target's opcode list by its remainder.  The target registers pixmaps
0x11 (depth 32), 0x12 (depth 8) and 0x15 (depth 1), window 0x13 and colormap 0x16,
and host formats for the codes below."""
import os
import struct

OPCODES = [1, 2, 120, 121]
PIX32, PIX8, PIX1, WIN, CMAP, UNKNOWN = 0x11, 0x12, 0x15, 0x13, 0x16, 0x1FF
ARGB32, RGB24, A8, A1, INDEXED = 0x20028888, 0x18020888, 0x08018000, 0x01011000, 0x08040021
PIC, PIC8, PICWIN, SOLID, GS, GS1 = 0x21, 0x22, 0x23, 0x24, 0x25, 0x26


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def r(sub, payload=b''):
    return pk(120, bytes([sub]) + payload)


def g(sub, payload=b''):
    return pk(121, bytes([sub]) + payload)


def cardn(n):
    out = b''
    while True:
        low = n & 0x7F
        n >>= 7
        out += bytes([low | (0x80 if n else 0)])
        if not n:
            return out


def fixed(*v):
    return b''.join(struct.pack('<i', x) for x in v)


def stops(n):
    return fixed(*[i * 0x8000 for i in range(n)]) + b''.join(struct.pack('<HHHH', i, 2 * i, 3 * i, 0xFFFF) for i in range(n))


PICTURES = (r(6, struct.pack('<III', PIC, PIX32, ARGB32)) + r(6, struct.pack('<III', PIC8, PIX8, A8)) +
            r(6, struct.pack('<III', PICWIN, WIN, RGB24)) + r(16, struct.pack('<II', SOLID, 0x80FF0000)))
GLYPHSETS = (r(11, struct.pack('<II', GS, A8)) + r(11, struct.pack('<II', GS1, A1)) +
             r(12, struct.pack('<IIHHhhhh', GS, 1, 2, 2, 0, 0, 2, 0) + b'\xff\x80\x40\x00\x10\x20\x30\x00') +
             r(12, struct.pack('<IIHHhhhh', GS1, 2, 3, 2, 0, 0, 3, 0) + b'\x05\x00\x00\x00\x02\x00\x00\x00'))
TRAP = fixed(0, 8 << 16, 0, 0, 0, 8 << 16, 8 << 16, 0, 8 << 16, 8 << 16)


def glyphs(code, ids):
    size = 1 << code
    def one(i):
        return struct.pack('<' + 'BHI'[code], i)
    head = struct.pack('<BBIIIIhh', 3, code, SOLID, PIC, 0, GS, 0, 0)
    body = (struct.pack('<Bhh', len(ids), 1, 2) + b''.join(one(i) for i in ids) +
            b'\xff' + struct.pack('<I', GS1) + struct.pack('<Bhh', 1, 0, 0) + one(2))
    return r(1, head + body)


def main():
    d = 'fuzz/corpus/qorx_render/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'pictures': b'\x00' + PICTURES + r(7, struct.pack('<I', PIC8)) + r(7, struct.pack('<I', UNKNOWN)) +
        r(6, struct.pack('<III', 0, WIN, RGB24)) + pk(2, struct.pack('<I', WIN)),
        'composite': b'\x00' + PICTURES + r(0, struct.pack('<BIIIhhhhhhHH', 3, SOLID, 0, PIC, 0, 0, 0, 0, 1, 1, 8, 8)) +
        r(0, struct.pack('<BIIIhhhhhhHH', 12, PIC, PIC8, PICWIN, 1, 2, 3, 4, 5, 6, 7, 8)),
        'glyphs': b'\x04' + PICTURES + GLYPHSETS + glyphs(0, [1, 1]) + glyphs(1, [1]) + glyphs(2, [1, 1, 1]) +
        r(13, struct.pack('<I', GS)),
        'glyph_errors': b'\x00' + PICTURES + GLYPHSETS + r(1, struct.pack('<BBIIIIhh', 3, 3, SOLID, PIC, 0, GS, 0, 0)) +
        r(1, struct.pack('<BBIIIIhh', 3, 0, SOLID, PIC, 0, GS, 0, 0) + b'\x09\x00\x00'),
        'fills': b'\x00' + PICTURES + r(2, struct.pack('<BII', 1, PIC, 0xFF00FF00) + struct.pack('<hhHH', 1, 2, 3, 4) * 3 + b'\x01') +
        r(3, struct.pack('<I', PIC8) + TRAP) + r(4, struct.pack('<Ihh', PIC8, 1, 1) + fixed(0, 4 << 16, 0, 0, 4 << 16, 2 << 16)) +
        r(5, struct.pack('<I', PIC8) + fixed(0, 0, 4 << 16, 0, 0, 4 << 16)),
        'trapezoids': b'\x00' + PICTURES + r(20, struct.pack('<BIIIhh', 3, SOLID, PIC, A8, 0, 0) + TRAP * 2) +
        r(21, struct.pack('<BIIIhh', 3, SOLID, PIC, 0, 0, 0) + struct.pack('<Bh', 0x80, 1) * 6 + b'\x00') +
        r(22, struct.pack('<BIIIhhhh', 3, SOLID, PIC, 0, 0, 0, 2, 3) + struct.pack('<HHHHHH', 0, 256, 0, 256, 512, 512)),
        'attributes': b'\x00' + PICTURES + r(8, struct.pack('<II', PIC, 0) ) +
        r(8, struct.pack('<IIB', PIC, 0x17FF, 0x5F) + struct.pack('<Ihhhh', PIC8, 1, 2, 3, 4) + struct.pack('<II', PIX1, 70)) +
        r(8, struct.pack('<IIB', PIC, 0x1000000, 5) + cardn(3) + fixed(1, 2, 3)) +
        r(8, struct.pack('<IIB', PIC, 0x1000000, 9) + cardn(0)) +
        r(9, struct.pack('<I', PIC) + struct.pack('<hhhh', 0, 0, 4, 4) * 2) +
        r(10, struct.pack('<I', PIC) + fixed(1 << 16, 0, 0, 0, 1 << 16, 0, 0, 0, 1 << 16)) + r(10, struct.pack('<I', PIC)),
        'gradients': b'\x00' + r(17, struct.pack('<I', 0x31) + fixed(0, 0, 10 << 16, 0) + stops(3)) +
        r(17, struct.pack('<I', 0x32) + fixed(0, 0, 1, 1)) +
        r(18, struct.pack('<I', 0x33) + fixed(1, 1, 2, 2, 1, 5) + stops(2)) +
        r(19, struct.pack('<I', 0x34) + fixed(3, 3, 45 << 16) + stops(4) + b'\x07'),
        'colormaps': b'\x00' + r(14, struct.pack('<II', 1, 2)) + r(15, struct.pack('<II', 0, CMAP)) +
        r(15, struct.pack('<II', 0, UNKNOWN)) + r(23) + r(255),
        'short_payloads': b'\x00' + b''.join(r(s, b'\x01\x02') for s in range(23)) + pk(120, b'') + pk(121, b''),
        'bgr_visual': b'\x08' + r(6, struct.pack('<III', PIC, PIX32, ARGB32)) + r(6, struct.pack('<III', PICWIN, WIN, RGB24)) +
        r(6, struct.pack('<III', PIC8, PIX8, INDEXED)),
        'composite_ext': b'\x01' + g(1, struct.pack('<IB', WIN, 1)) + g(0, struct.pack('<II', WIN, 0x40)) +
        g(0, struct.pack('<II', WIN, 0)) + g(3, struct.pack('<IB', WIN, 1)) + g(1, struct.pack('<IB', UNKNOWN, 1)) +
        g(2) + g(5) + pk(2, struct.pack('<I', 0x40)),
        'no_composite': b'\x00' + g(1, struct.pack('<IB', WIN, 0)) + g(0, struct.pack('<II', WIN, 0x41)),
        'big_requests_on': b'\x02' + PICTURES + r(2, struct.pack('<BII', 1, PIC, 0) + struct.pack('<hhHH', 0, 0, 1, 1) * 40),
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
