#!/usr/bin/python3
"""Writes the seed corpora of fuzz/bundle_sequence.cpp and fuzz/negotiation_frames.cpp
(run from the source root with Debian's python3, which has zstandard and lz4)."""
import random
import struct

import lz4.block
import zstandard


def packets(n, seed):
    r = random.Random(seed)
    out = b''
    while len(out) < n:
        l = r.choice([0, 1, 5, 40, 254, 255, 300])
        out += bytes([r.randint(1, 120)]) + (bytes([l]) if l < 255 else b'\xff' + struct.pack('<I', l))
        out += bytes(r.choice(b'abcd\x00\x00') for _ in range(l))
    return out


def bundles():
    def rec(body, take=False):
        return struct.pack('<H', len(body) | (0x8000 if take else 0)) + body
    d = 'fuzz/corpus/bundle_sequence/'
    c = zstandard.ZstdCompressor(level=3).compressobj()
    bs = []
    for i in range(3):
        s = c.compress(packets(1500, i)) + c.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
        bs.append(bytes([0x20 | 2 | (0x80 if i == 0 else 0)]) + s)
    open(d + 'zstd_stream', 'wb').write(b''.join(rec(b, i == 1) for i, b in enumerate(bs)))
    # A frame cut in two bundles, then a reset with a one-byte body, then the second half.
    f = zstandard.ZstdCompressor(level=1, write_content_size=True).compress(packets(2000, 7))
    h = len(f) // 2
    open(d + 'zstd_split_reset', 'wb').write(rec(bytes([0xA0]) + f[:h]) + rec(bytes([0x20]) + f[h:]) +
                                             rec(bytes([0xA0]) + f[:h]) + rec(b'\x80') + rec(bytes([0x20]) + f[h:]))
    lz = [bytes([0x10 | e]) + lz4.block.compress(packets(n, n), store_size=False)
          for e, n in ((0, 900), (4, 10), (1, 3000))]
    lz.append(b'\x10\x00')
    open(d + 'lz4_blocks', 'wb').write(b''.join(rec(b, True) for b in lz))
    # Unknown method, a corrupt LZ4 block and a truncated zstd frame.
    open(d + 'bad', 'wb').write(rec(b'\x30abc') + rec(b'\x1f\x14a\x00\x01') + rec(bytes([0xAF]) + f[:20]) + rec(b''))


def negotiation():
    d = 'fuzz/corpus/negotiation_frames/'

    def reply(status, extra, fill=b'r'):
        return (bytes([1, status, 0, 0]) + struct.pack('<I', extra) + fill * 24 +
                bytes((i % 251) for i in range(4 * extra)))
    open(d + 'two_replies', 'wb').write(bytes([7]) + reply(1, 0) + reply(2, 5))
    open(d + 'config_reply', 'wb').write(bytes([3]) + reply(1, 40, b'c') + reply(1, 1)[:20])
    open(d + 'bad_first_byte', 'wb').write(bytes([1]) + reply(1, 0) + b'\x00' + reply(1, 0)[1:])
    open(d + 'limit_plus_one', 'wb').write(bytes([9]) + reply(1, 2) + bytes([1, 1, 0, 0]) +
                                           struct.pack('<I', 0x1FFFFFDF) + b'x' * 24)


if __name__ == '__main__':
    bundles()
    negotiation()
