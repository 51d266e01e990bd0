#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_window_requests.cpp (run from the source root).

An input is a flags byte (bits 0-1: the window-manager mode, bit 2: the position
hints flag, bit 3: redirection decided at the first top-level map, bit 4:
BIG-REQUESTS), then packets whose opcode byte picks an entry of the target's opcode
list by its remainder, so the seeds name the list's positions.  The target first
makes the session root 0x11, the top-level 0x13 and its child 0x14."""
import os
import struct

OPCODES = [2, 30, 57, 58, 59, 60, 72, 73, 74, 77, 92, 93, 94, 95, 98]

ROOT, TOP, CHILD, UNKNOWN = 0x11, 0x13, 0x14, 0x1FF


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def attrs(pairs):
    """(bit, value) pairs in bit order as a mask and its values."""
    mask, out = 0, b''
    for bit, v in pairs:
        mask |= 1 << bit
        out += struct.pack('<B', v) if bit in (4, 5, 6, 9, 10, 12) else struct.pack('<I', v)
    return struct.pack('<I', mask) + out


def create(wid, parent, x, y, w, h, bw=0, a=b'\0\0\0\0', depth=0, visual=0):
    return pk(72, struct.pack('<IIBhhHHHI', wid, parent, depth, x, y, w, h, bw, visual) + a)


def create_input(wid, parent, x, y, w, h, a=b'\0\0\0\0'):
    return pk(77, struct.pack('<IIhhHH', wid, parent, x, y, w, h) + a)


def configure(wid, mask, values, tail=b''):
    return pk(58, struct.pack('<II', wid, mask) + values + tail)


def op(n, wid, *args):
    return pk(74, struct.pack('<BI', n, wid) + b''.join(struct.pack('<I', a) for a in args))


def win(slot, wid):
    return pk(slot, struct.pack('<I', wid))


def main():
    d = 'fuzz/corpus/qorx_window_requests/'
    os.makedirs(d, exist_ok=True)
    tree = (create(0x20, TOP, 1, 1, 30, 30, 1, attrs([(1, 0xff0000), (4, 3), (9, 1), (11, 0x8004)])) +
            create(0x21, 0x20, 2, 2, 10, 10) + create_input(0x22, TOP, 40, 40, 10, 10, attrs([(14, 0)])) +
            win(59, 0x20) + win(59, 0x21) + win(59, TOP) + win(59, CHILD))
    seeds = {
        'tree_single': b'\x00' + tree + configure(0x20, 0x1f, struct.pack('<hhHHH', 3, 4, 20, 20, 2)) +
        configure(0x21, 0x60, struct.pack('<IB', CHILD, 0)) + configure(CHILD, 0x40, b'\x04') +
        pk(73, struct.pack('<IIhh', 0x21, ROOT, 5, 5)) + win(60, 0x20) + win(2, TOP),
        'tree_mode1': b'\x09' + tree + configure(TOP, 0x43, struct.pack('<hhB', 30, 40, 1)) +
        pk(73, struct.pack('<IIhh', 0x20, ROOT, 5, 5)) + op(12, TOP) + op(13, TOP) + op(6, 0x21) + win(2, 0x20),
        'tree_mode2': b'\x06' + tree + op(3, TOP, 0, 0) + pk(98, struct.pack('<I', 0)) + op(4, 0) + op(2, TOP) +
        op(10, TOP),
        'attributes': b'\x00' + pk(57, struct.pack('<I', TOP) + attrs([(0, 1), (1, 0x123456), (2, 0), (3, 7),
                                                                         (4, 1), (5, 2), (6, 1), (7, 5), (8, 6),
                                                                         (9, 0), (10, 1), (11, 0x20000), (12, 3),
                                                                         (13, 0), (14, 0)])) +
        pk(57, struct.pack('<I', TOP) + attrs([(11, 0x20000)])) +
        pk(57, struct.pack('<I', TOP) + struct.pack('<I', 0x7fff) + b'\x01\x02'),
        'shapes': b'\x00' + configure(CHILD, 0x80000000, b'', struct.pack('<hhhh', 0, 0, 5, 5)) +
        configure(CHILD, 0x40000000, b'', b'\x00') + configure(CHILD, 0xe0000001, b'\x03\x00',
                                                              struct.pack('<hhhh', 1, 1, 4, 4) * 3),
        'operations': b'\x00' + op(0, TOP) + op(1, TOP) + op(5, TOP) + op(7, TOP) + op(8, 0) + op(11, TOP) +
        op(14, TOP) + op(9, TOP, 0, 0, 8) + op(9, TOP, 0) + op(0, UNKNOWN),
        'mappings': b'\x00' + pk(92, bytes([2, 200, 2]) + struct.pack('<IIII', 0x61, 0x41, 0x62, 0x42)) +
        pk(93, bytes([1]) + bytes(8)) + pk(94, bytes([5, 1, 2, 3, 4, 5])) +
        pk(95, struct.pack('<hhhBB', 2, 1, 4, 1, 1)),
        'short_mappings': b'\x00' + pk(92, bytes([1, 200, 1, 0x61])) + pk(93, bytes([8])) +
        pk(94, bytes([20, 1, 2, 3, 4])) + pk(95, b'\x01') + pk(92, b'\x01'),
        'warps': b'\x00' + pk(30, struct.pack('<Ihh', TOP, 5, 5)) + pk(30, struct.pack('<Ihh', 0, 5, 5)) +
        pk(30, struct.pack('<Ihh', UNKNOWN, 1, 1)) + b'\x01\x09' + struct.pack('<Ihh', TOP, 1, 1)[:9],
        'hints_and_redirection': b'\x0d' + create(0x30, ROOT, 5, 5, 10, 10) + win(59, 0x30) +
        create(0x31, ROOT, 5000, 5, 10, 10) + win(59, 0x31),
        'errors': b'\x00' + create(0x40, UNKNOWN, 0, 0, 1, 1) + create(0, TOP, 0, 0, 1, 1) +
        pk(73, struct.pack('<IIhh', TOP, CHILD, 0, 0)) + pk(73, struct.pack('<IIhh', ROOT, TOP, 0, 0)) +
        configure(TOP, 0x60, struct.pack('<IB', UNKNOWN, 0)) + configure(TOP, 0x3, b'\x01') + win(59, UNKNOWN) +
        create(0x41, TOP, 0, 0, 0, 0, 0, b'', 32, 0x99) + win(2, ROOT),
        'big_requests': b'\x10' + pk(92, bytes([255, 8, 255]) + bytes(4 * 2000)),
        'borders': b'\x00' + create(0x50, TOP, 1, 1, 30, 30, 256) + win(59, 0x50) +
        configure(0x50, 0x10, struct.pack('<H', 2)) + configure(0x50, 0x1f, struct.pack('<hhHHH', 3, 4, 20, 20, 9)),
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
