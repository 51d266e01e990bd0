#!/usr/bin/python3
"""Writes the seed corpus of fuzz/passthrough_frames.cpp (run from the source root)."""
import os
import struct


def rec(b):
    return struct.pack('<H', len(b)) + b


def main():
    d = 'fuzz/corpus/passthrough_frames/'
    os.makedirs(d, exist_ok=True)
    pic = bytes((i * 37) & 0xFF for i in range(4 * 16 * 8))
    open(d + 'exact', 'wb').write(bytes([16, 8, 0]) + rec(pic) + rec(pic[::-1]))
    open(d + 'exact_caller', 'wb').write(bytes([16, 8, 1]) + rec(pic))
    open(d + 'short_and_long', 'wb').write(bytes([16, 8, 1]) + rec(pic[:-1]) + rec(pic + b'extra') + rec(b''))
    open(d + 'longer_new_buffer', 'wb').write(bytes([3, 2, 0]) + rec(bytes(40)) + rec(bytes(23)))
    open(d + 'empty_context', 'wb').write(bytes([0, 5, 1]) + rec(b'') + rec(b'abc'))


if __name__ == '__main__':
    main()
