#!/usr/bin/python3
"""Writes the seed corpus of fuzz/image_cache_ops.cpp (run from the source root)."""
import os
import random
import struct


def put(w, h, depth, take=False, fail=False):
    return bytes([0 | (4 if take else 0) | (8 if fail else 0)]) + struct.pack('<HBB', w, h, depth) + b'\0'


def get(p):
    return bytes([2]) + struct.pack('<H', p) + b'\0\0\0'


def init(n, mb):
    return bytes([3]) + struct.pack('<HB', n, mb) + b'\0\0'


def main():
    d = 'fuzz/corpus/image_cache_ops/'
    os.makedirs(d, exist_ok=True)
    r = random.Random(18)
    ops = b''.join(put(r.randint(1, 64), r.randint(1, 64), r.choice([8, 24])) for _ in range(40))
    ops += b''.join(get(r.randint(0, 45)) for _ in range(40))
    open(d + 'count_limit', 'wb').write(struct.pack('<HB', 16, 4) + ops)
    big = b''.join(put(1000, 250, 24) for _ in range(6)) + get(0) + get(3) + put(1023, 255, 32) + get(0)
    open(d + 'size_limit', 'wb').write(struct.pack('<HB', 100, 1) + big)
    mixed = put(10, 10, 8, take=True) + put(5, 5, 32, fail=True) + get(1) + get(0) + get(2)
    mixed += init(100, 1) + get(0) + init(7, 2) + put(1, 1, 1) + get(0) + init(0xFFFF, 1) + put(2, 2, 2) + get(0)
    open(d + 'mixed', 'wb').write(struct.pack('<HB', 100, 1) + mixed)
    many = b''.join(put(r.randint(0, 30), r.randint(0, 30), 8) + get(r.randint(0, 300)) for _ in range(300))
    open(d + 'many_blocks', 'wb').write(struct.pack('<HB', 257, 7) + many)
    open(d + 'no_cache', 'wb').write(struct.pack('<HB', 0, 3) + put(3, 3, 8) + get(0))


if __name__ == '__main__':
    main()
