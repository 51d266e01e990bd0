#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_core_drawing.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 75]
BASE = 1 << 21  # client 1 with 256 clients
ROOT, P8, P24, P1, GC8, GC24, GC1 = (BASE + n for n in range(1, 8))


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def drawable(id_, kind, w, h, depth):
    return pk(1, struct.pack('<IBhhHHB', id_, kind, 0, 0, w, h, depth))


def gc(op, id_, mask, values, depth=None, tail=b''):
    head = struct.pack('<IBI', id_, depth, mask) if op == 3 else struct.pack('<II', id_, mask)
    return pk(op, head + values + tail)


def rects(*r):
    return b''.join(struct.pack('<hhHH', *x) for x in r)


def canvas():
    return (drawable(ROOT, 0, 60, 40, 24) + drawable(P8, 1, 20, 10, 8) + drawable(P24, 1, 20, 10, 24) +
            drawable(P1, 1, 20, 10, 1) +
            gc(3, GC8, 0x7, struct.pack('<BII', 6, 0xff, 0x5a), 8) +
            gc(3, GC24, 0x4, struct.pack('<I', 0x123456), 24) + gc(3, GC1, 0, b'', 1))


def main():
    d = 'fuzz/corpus/plova_core_drawing/'
    os.makedirs(d, exist_ok=True)
    ids = struct.pack('<II', P8, GC8)
    seeds = {
        'fills': canvas() + pk(14, ids + rects((0, 0, 20, 10), (-3, 2, 9, 4))) +
        pk(14, struct.pack('<II', ROOT, GC24) + rects((5, 5, 30, 20))),
        'value_list': canvas() + gc(4, GC8, 0x7fffff, struct.pack('<BIIIHBBBBB', 3, 0xf, 1, 2, 4, 1, 2, 1, 0, 1) +
                                    b'\x00' + struct.pack('<IIHHIBBHHIHH', P8, P1, 1, 2, 0, 0, 1, 3, 4, 0, 2, 3) +
                                    b'\x05\x01' + b'\x01', tail=b''),
        'tile_dashes_arc': canvas() + gc(4, GC8, 0x600400, b'\x00' + struct.pack('<I', P8) +
                                          struct.pack('<H', 3) + b'\x02\x03\x04' + b'\x00'),
        'clip_tails': canvas() + gc(4, GC8, 0x80060000, struct.pack('<HH', 2, 1), tail=rects((0, 0, 5, 5), (6, 6, 9, 9)) + b'\x01') +
        pk(14, ids + rects((0, 0, 20, 10))) + gc(4, GC8, 0x80000000, b'', tail=b'\x00') + pk(14, ids + rects((0, 0, 20, 10))),
        'polygons_arcs': canvas() + pk(17, ids + b'\x00' + struct.pack('<hhhhhhhh', 0, 0, 19, 2, 4, 9, -2, 5)) +
        pk(16, ids + struct.pack('<hhHHhh', 1, 1, 15, 8, 0, 23040)) + pk(15, ids + b'\x01' * 13),
        'lines_points': canvas() + pk(10, ids + struct.pack('<hhhh', 1, 1, 3, 3)) +
        pk(11, ids + struct.pack('<hhhhhh', 0, 0, 10, 5, 19, 0)) + pk(12, ids + struct.pack('<hhhh', 0, 9, 19, 0)) +
        pk(13, ids + rects((2, 2, 5, 5))),
        'copies': canvas() + pk(22, struct.pack('<IIIhhhhHH', P8, P8, GC8, 0, 0, 3, 2, 15, 8)) +
        pk(23, struct.pack('<IIIhhhhHHI', P24, P8, GC8, -2, 0, 0, 0, 20, 10, 0x800000)) +
        pk(23, struct.pack('<IIIhhhhHHI', P1, P24, GC24, 0, 0, 1, 1, 20, 10, 1)) +
        pk(23, struct.pack('<IIIhhhhHHI', P8, P8, GC8, 0, 0, 0, 0, 4, 4, 3)),
        'clear_root': canvas() + pk(75, struct.pack('<IhhHH', ROOT, 3, 3, 0, 0)),
        'destroy': canvas() + pk(2, struct.pack('<I', P8)) + pk(14, ids + rects((0, 0, 1, 1))) +
        pk(5, struct.pack('<I', GC8)) + pk(2, struct.pack('<I', ROOT)) + pk(5, struct.pack('<I', GC8)),
        'root_sizes': drawable(ROOT, 0, 40000, 40000, 24) + drawable(ROOT, 0, 0, 5, 24) +
        drawable(ROOT, 0, 32767, 2, 24) + drawable(ROOT + 9, 0, 10, 10, 24),
        'depths': drawable(P8, 1, 4, 4, 16) + drawable(P8, 1, 4, 4, 40) + gc(3, GC8, 0, b'', 16) +
        gc(3, GC8, 0, b'', 40) + drawable(P8, 1, 4, 4, 4),
        'short': b''.join(pk(op, b'\x01\x02\x03') for op in OPCODES),
        # Wide lines over the whole coordinate range: widths 0, 1, 32767 and 65535
        # with dashes and xor, every join, butt and projecting caps (round caps of
        # the greatest width are in hostile_wide_lines).
        'wide_extremes': canvas() + b''.join(
            gc(4, GC24, 0xF1, struct.pack('<BHBBB', 6, w, style, cap, join)) +
            pk(11, struct.pack('<II', ROOT, GC24) + struct.pack('<hhhhhh', 0, 0, 32767, 32767, -32768, 32767))
            for w, style, cap, join in [(0, 1, 2, 0), (1, 2, 3, 1), (32767, 0, 1, 2), (65535, 1, 3, 1),
                                        (65535, 2, 1, 0)]),
        # Counts of 0, coordinates and sizes at the 16-bit extremes, a freed GC.
        'zero_counts_extremes': canvas() + pk(11, ids) + pk(12, ids) + pk(14, ids) + pk(15, ids) +
        pk(17, ids + b'\x00') + pk(14, ids + rects((-32768, -32768, 65535, 65535), (32767, 32767, 65535, 1))) +
        pk(16, ids + struct.pack('<hhHHhh', 32767, 32767, 65535, 65535, -32768, 32767)) +
        pk(16, ids + struct.pack('<hhHHhh', 0, 0, 10, 0, 0, 23040)) +
        pk(22, struct.pack('<IIIhhhhHH', ROOT, ROOT, GC24, -32768, 32767, 32767, -32768, 65535, 65535)) +
        pk(5, struct.pack('<I', GC8)) + pk(14, ids + rects((0, 0, 1, 1))) + pk(11, ids + b'\x00' * 8),
        # Short dashes along arcs far larger than the root: a line as wide as the
        # arc over the root at its centre, and round-capped double dashes whose
        # stroke passes far from it; only the rows that reach the root may cost time.
        'dashed_wide_arcs': canvas() + b''.join(
            gc(4, GC24, 0x2000F1, struct.pack('<BHBBB', 6, w, style, cap, join) + struct.pack('<H', len(d)) + bytes(d)) +
            pk(15, struct.pack('<II', ROOT, GC24) + struct.pack('<hhHHhh', x, x, size, size, 0, extent))
            for w, style, cap, join, d, x, size, extent in [(32767, 1, 1, 0, [1], -16384, 32767, 5760),
                                                            (100, 2, 2, 1, [1, 2], -32768, 65535, 11520)]),
        # Many whole ellipses of the greatest size in one request, 30000 wide: each
        # may cost only the rows that reach the root.
        'many_huge_ellipses': canvas() + gc(4, GC24, 0xF1, struct.pack('<BHBBB', 6, 30000, 0, 1, 0)) +
        pk(15, struct.pack('<II', ROOT, GC24) + struct.pack('<hhHHhh', -32768, -32768, 65535, 65535, 0, 23040) * 400),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
