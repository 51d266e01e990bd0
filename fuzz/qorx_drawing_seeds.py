#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_drawing.cpp (run from the source root).

An input is a flags byte (bit 0: the host has the keyboard extension, bit 1:
BIG-REQUESTS), then packets whose opcode byte picks an entry of the target's opcode
list by its remainder, so the seeds name the list's positions.  The target first
makes pixmaps 0x11 (depth 24) and 0x12 (depth 8) and GC 0x14 through their slots
and registers window 0x13."""
import os
import struct

OPCODES = [1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17,
           22, 23, 26, 27, 28, 29, 31, 61, 62, 63, 75, 78, 101]

PIX, PIX8, WIN, GC, UNKNOWN = 0x11, 0x12, 0x13, 0x14, 0x1FF


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def poly(opcode, drawable, gc, elements, tail=b''):
    return pk(opcode, struct.pack('<II', drawable, gc) + elements + tail)


def points(n):
    return b''.join(struct.pack('<hh', i % 50, i // 50) for i in range(n))


def rects(n):
    return b''.join(struct.pack('<hhHH', i % 30, i % 20, 1 + i % 5, 1 + i % 4) for i in range(n))


def arcs(n):
    return b''.join(struct.pack('<hhHHhh', i, i, 5, 5, 0, 360 * 64) for i in range(n))


GEOMETRY = struct.pack('<hhhhHH', 1, 2, 3, 4, 5, 6)


def main():
    d = 'fuzz/corpus/qorx_drawing/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'polygons': b'\x00' + poly(10, PIX, GC, points(5)) + poly(11, PIX, 0, points(50)) +
        poly(12, PIX, GC, rects(3)) + poly(13, PIX, GC, rects(4)) + poly(14, PIX, GC, rects(10)) +
        poly(15, PIX, GC, arcs(2)) + poly(16, PIX, GC, arcs(3)) +
        pk(17, struct.pack('<IIB', PIX, GC, 1) + points(6)),
        'block_limit': b'\x00' + poly(10, PIX, GC, points(253)) + poly(10, PIX, GC, points(254)),
        'big_requests_on': b'\x02' + poly(14, PIX, GC, rects(400)),
        'partial_elements': b'\x00' + poly(10, PIX, GC, points(3), b'\x01\x02') +
        poly(15, PIX, GC, arcs(1), b'\x00' * 11) + pk(17, struct.pack('<IIB', PIX, GC, 2) + points(2) + b'\x07'),
        'short_payloads': b'\x00' + b''.join(pk(op, b'\x11\x00\x00\x00\x14\x00\x00'[:n])
                                             for op, n in ((10, 7), (17, 8), (14, 0), (22, 7), (23, 7), (75, 3),
                                                           (31, 5))),
        'unknown_ids': b'\x00' + poly(10, UNKNOWN, GC, points(2)) + poly(11, PIX, UNKNOWN, points(2)) +
        pk(22, struct.pack('<III', PIX, UNKNOWN, GC) + GEOMETRY) +
        pk(22, struct.pack('<III', PIX, PIX8, 0) + GEOMETRY) + pk(75, struct.pack('<I', PIX) + GEOMETRY[:8]),
        'copies': b'\x00' + pk(22, struct.pack('<III', PIX, PIX8, GC) + GEOMETRY) +
        pk(23, struct.pack('<III', PIX, PIX8, GC) + GEOMETRY + struct.pack('<I', 1)) +
        pk(23, struct.pack('<III', PIX8, PIX, GC) + GEOMETRY + struct.pack('<I', 0x80)) +
        pk(75, struct.pack('<IhhHH', WIN, 0, 0, 0, 0)),
        'bells': b'\x01' + pk(31, bytes([0, 0, 0, 0, 70, 30])) + pk(31, bytes([1, 2, 3, 4, 100, 100, 9])),
        'core_bell': b'\x00' + pk(31, bytes([0, 0, 0, 0, 70, 30])),
        'resources': b'\x00' + pk(1, struct.pack('<IBhhHHB', 0x20, 1, 0, 0, 8, 8, 24)) +
        pk(3, struct.pack('<IBI', 0x21, 24, 0x4) + struct.pack('<I', 0xFF0000)) +
        pk(4, struct.pack('<II', 0x21, 0x8) + struct.pack('<I', 0xFF)) + pk(5, struct.pack('<I', 0x21)) +
        pk(2, struct.pack('<I', 0x20)) + pk(9, struct.pack('<I', 0x30)) +
        pk(61, struct.pack('<II', 0x30, 0x21)) + pk(62, struct.pack('<IB', 0x30, 0) + b'\xff\x00\x00' * 3) +
        pk(63, struct.pack('<I', 0x30)),
        'cursors': b'\x00' + pk(26, struct.pack('<IIIIIHH', 0x40, PIX8, 0, 0xFFFFFF, 0, 1, 1)) +
        pk(29, struct.pack('<III', 0x40, 0xFF0000, 0x00FF00)) + pk(28, b'\x00' * 12) +
        pk(78, bytes([0x41, 2, 0x40, 0x40, 100])) + pk(27, struct.pack('<I', 0x41)) + pk(27, struct.pack('<I', 0x40)),
        'visuals': b'\x00' + pk(101, struct.pack('<IHHHHIII', 0x21, 4, 8, 256, 24, 0xFF0000, 0xFF00, 0xFF) +
                                b'\x00' * 24 + b'\x01\x02'),
        'truncated_tail': b'\x00' + poly(14, PIX, GC, rects(2)) + bytes([OPCODES.index(14), 255, 9, 0]),
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
