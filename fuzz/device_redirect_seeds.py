#!/usr/bin/python3
"""Writes the seed corpus of fuzz/device_redirect.cpp (run from the source root)."""
import os
import struct


def rec(b):
    return struct.pack('<H', len(b)) + b


def create(id_, type_=5, name=b'reader', n=None):
    return struct.pack('<BIBI', 1, id_, type_, len(name) if n is None else n) + name


def data(id_, b, n=None):
    return struct.pack('<BII', 5, id_, len(b) if n is None else n) + b


def destroy(id_):
    return struct.pack('<BI', 2, id_)


def main():
    d = 'fuzz/corpus/device_redirect/'
    os.makedirs(d, exist_ok=True)
    select = bytes.fromhex('00a4040000')
    verify = bytes.fromhex('0020000108313233343536ffff')
    seeds = {
        'life_cycle': bytes([3]) + rec(create(1)) + rec(data(1, select)) + rec(data(1, verify)) +
        rec(destroy(1)),
        'off': bytes([0]) + rec(create(1)) + rec(data(1, select)) + rec(destroy(1)),
        'id_in_use': bytes([1]) + rec(create(7)) + rec(create(7, name=b'again')) + rec(destroy(7)) + rec(destroy(7)),
        'wrong_type': bytes([1]) + rec(create(2, 1)) + rec(data(2, select)),
        'sizes': bytes([1]) + rec(create(3)) + rec(data(3, select, 6)) + rec(data(3, select, 0xFFFFFFFF)) +
        rec(b'\x02\x03\x00\x00\x00\x00') + rec(b'') + rec(b'\x05') + rec(b'\x09\x01\x00\x00\x00'),
        'create_wraps': bytes([1]) + rec(create(4, name=b'abc', n=0xFFFFFFF9)) + rec(create(4, name=b'abc', n=4)),
        'two_devices': bytes([3]) + rec(create(5)) + rec(create(6)) + rec(data(5, select)) + rec(data(6, b'')) +
        rec(destroy(6)),
        'empty_data': bytes([1]) + rec(create(8)) + rec(data(8, b'')) + rec(destroy(8)),
    }
    for name, b in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(b)


if __name__ == '__main__':
    main()
