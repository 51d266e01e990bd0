#!/usr/bin/python3
"""Writes the seed corpora of fuzz/read_stage.cpp and fuzz/sio_get.cpp (run from the
source root with Debian's python3, which has zstandard and lz4)."""
import os
import random
import struct

import lz4.block
import zstandard


def framed(op, payload):
    n = len(payload)
    return bytes([op]) + (bytes([n]) if n < 255 else b'\xff' + struct.pack('<I', n)) + payload


def packets(n, seed, ops=(1, 120)):
    r = random.Random(seed)
    out = b''
    while len(out) < n:
        l = r.choice([0, 1, 5, 40, 254, 255, 300, 4000])
        out += framed(r.randint(*ops), bytes(r.choice(b'abcd\x00\x00') for _ in range(l)))
    return out


def read_stage():
    d = 'fuzz/corpus/read_stage/'
    os.makedirs(d, exist_ok=True)
    # Plain packets, with opcodes that have no handler (0, 135 and above) and one
    # whose handler fails (100), the last packet cut short.
    plain = packets(20000, 1) + framed(0, b'zero') + framed(135, b'x' * 70) + framed(100, b'f' * 10)
    open(d + 'plain', 'wb').write(bytes([3]) + plain + framed(7, b'y' * 500)[:100])
    # One packet of 64 KiB and one of 200 KiB, in slices that cut the headers.
    open(d + 'large', 'wb').write(bytes([200]) + framed(11, bytes(range(256)) * 256) + framed(12, b'L' * 200000))
    # A zstd stream in three bundles between plain packets.
    c = zstandard.ZstdCompressor(level=3).compressobj()
    z = b''
    for i in range(3):
        body = c.compress(packets(3000, 10 + i)) + c.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
        z += framed(2, b'before') + framed(90, bytes([0x20 | 2 | (0x80 if i == 0 else 0)]) + body)
    open(d + 'zstd_bundles', 'wb').write(bytes([9]) + z + framed(3, b'after'))
    # LZ4 bundles: one whose output ends inside a packet, one holding a nested
    # bundle after a packet, one that opens with a bundle, and an empty one.
    inner = packets(2000, 5)
    lz = b''
    for body in (inner[:-3], framed(4, b'a') + framed(90, b'\x10\x00') + framed(5, b'b'),
                 framed(90, b'\x10\x00') + framed(6, b'c'), b''):
        lz += framed(90, bytes([0x14]) + lz4.block.compress(body, store_size=False) if body else b'\x14')
    open(d + 'lz4_bundles', 'wb').write(bytes([17]) + lz + framed(8, b'end'))
    # Plain packets and zstd bundles of several sizes in turn: reads that hold
    # several batches and end inside a packet behind them.
    r = random.Random(21)
    s = b''
    c = zstandard.ZstdCompressor(level=3).compressobj()
    for i in range(12):
        s += framed(2 + i % 3, bytes(r.choice(b'ab\x00') for _ in range(r.choice([3, 40, 300]))))
        body = c.compress(packets(r.choice([9000, 30000, 60000]), 30 + i)) + c.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
        s += framed(90, bytes([0x20 | 1 | (0x80 if i == 0 else 0)]) + body)
        s += framed(4, b'q' * r.choice([10, 2000, 20000]))
    open(d + 'shared_reads', 'wb').write(bytes([4]) + s + framed(5, b'tail'))
    # A header announcing almost 4 GiB, then a little of its payload.
    open(d + 'huge_header', 'wb').write(bytes([1]) + framed(3, b'ok') + b'\x01\xff\x00\xff\xff\xff' + b'p' * 5000)


def sio_get():
    d = 'fuzz/corpus/sio_get/'
    os.makedirs(d, exist_ok=True)

    def reads(*sizes):
        return bytes([len(sizes)]) + b''.join(struct.pack('<I', s)[:3] for s in sizes)
    stream = bytes(random.Random(4).getrandbits(8) for _ in range(300000))
    open(d + 'getdata', 'wb').write(bytes([5]) + reads(10, 0, 70000, 100000, 5) + stream)
    open(d + 'get_keeps', 'wb').write(bytes([6]) + reads(0x800000 | 20, 0x800000 | 90000, 30, 200000) + stream)
    open(d + 'asks_too_much', 'wb').write(bytes([7]) + reads(100, 0x7FFFFF, 10) + stream[:4000])


if __name__ == '__main__':
    read_stage()
    sio_get()
