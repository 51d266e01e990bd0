#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_images.cpp (run from the source root; needs
ffmpeg with libx264 and libaom-av1 for the video seeds).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves.  The tight
payloads come from the seeds of fuzz/untight_image (the generator's own)."""
import os
import struct
import subprocess
import tempfile
import zlib

OPCODES = [1, 3, 20, 21, 25, 123, 124, 125, 129]
BASE = 1 << 21  # client 1 with 256 clients
ROOT, P1, P8, P24, P32, GC1, GC8, GC24, GC32 = (BASE + n for n in range(1, 10))
PADDING_GC = 0x0020027a  # its bytes also read as an AV1 padding unit
PIX = {1: P1, 4: P8, 8: P8, 24: P24, 32: P32}
GCS = {1: GC1, 4: GC8, 8: GC8, 24: GC24, 32: GC32}


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def cardn(v):
    out = bytearray()
    while True:
        b = v & 0x7f
        v >>= 7
        out.append(b | 0x80 if v else b)
        if not v:
            return bytes(out)


def canvas(w=60, h=40):
    out = pk(1, struct.pack('<IBhhHHB', ROOT, 0, 0, 0, w, h, 24))
    for depth, p in ((1, P1), (8, P8), (24, P24), (32, P32)):
        out += pk(1, struct.pack('<IBhhHHB', p, 1, 0, 0, 40, 30, depth))
    for depth, g in ((1, GC1), (8, GC8), (24, GC24), (32, GC32)):
        out += pk(3, struct.pack('<IBI', g, depth, 0xc) + struct.pack('<II', 0x13579bdf, 0xfdb97531))
    return out


def put(d, gc, x, y, w, h, depth, flag, payload):
    return pk(20, struct.pack('<IIhhHHBB', d, gc, x, y, w, h, depth, flag) + payload)


def mem(d, gc, x, y, pos):
    return pk(25, cardn(d) + cardn(gc) + struct.pack('<hh', x, y) + cardn(pos))


def get(d, x, y, w, h, tag):
    return pk(21, struct.pack('<IhhHHH', d, x, y, w, h, tag))


def untight_seeds():
    folder = 'fuzz/corpus/untight_image'
    out = []
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), 'rb').read()
        depth, flag, w, h, fmt, _ = struct.unpack_from('<BBHHBB', data)
        if depth in (24, 32) and fmt != 3 or depth == 16:
            continue
        out.append((name, depth, flag, w, h, data[8:]))
    return out


def video_units(av1):
    with tempfile.TemporaryDirectory() as tmp:
        f = os.path.join(tmp, 'v')
        codec = ['-c:v', 'libaom-av1', '-cpu-used', '8', '-f', 'ivf'] if av1 else \
            ['-c:v', 'libx264', '-x264-params', 'aud=1:bframes=0', '-f', 'h264']
        subprocess.run(['ffmpeg', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=48x32:rate=10',
                        '-frames:v', '2', '-pix_fmt', 'yuv420p'] + codec + [f], check=True)
        s = open(f, 'rb').read()
    if av1:
        units, pos = [], 32
        while pos + 12 <= len(s):
            n, = struct.unpack_from('<I', s, pos)
            units.append(s[pos + 12:pos + 12 + n])
            pos += 12 + n
        return units
    cuts = [i for i in range(len(s) - 4) if s[i:i + 4] == b'\0\0\0\1' and s[i + 4] & 0x1f == 9]
    cuts[0] = 0
    return [s[a:b] for a, b in zip(cuts, cuts[1:] + [len(s)])]


def frame(win, gc, unit):
    return pk(125, struct.pack('<III', 0, win, gc) + unit)


def context(win, codec, w, h):
    return pk(123, struct.pack('<IIBBHH', 0, win, codec, 2, w, h))


def huge_from_few_bytes():
    """Payloads of a few bytes that name images of gigabytes: one-colour fills of
    32767 x 32767 at each depth (drawn again from the cache), a raw payload short of
    its size, a zlib payload that would inflate to 4 GiB."""
    return (canvas() + put(ROOT, 0, 0, 0, 32767, 32767, 24, 1, b'\x01\x30\x60\x90') +
            put(P8, GC8, 0, 0, 32767, 32767, 8, 1, b'\x01\x05') + put(P1, GC1, 0, 0, 32767, 32767, 1, 1, b'\x00\x01') +
            put(P24, GC24, 0, 0, 32767, 32767, 1, 1, b'\x00\x00') + mem(P24, 0, 0, 0, 0) + mem(ROOT, GC24, 0, 0, 3) +
            put(P24, 0, 0, 0, 30000, 30000, 24, 0, b'\x07' * 100) +
            put(P32, 0, 0, 0, 32767, 32767, 32, 0x20, zlib.compress(b'\0' * (1 << 20), 9)))


def main():
    d = 'fuzz/corpus/plova_images/'
    os.makedirs(d, exist_ok=True)
    seeds = {}
    tight = untight_seeds()
    # Every tight layer into the drawable of its depth, some with a scratch GC, then
    # drawn again from the cache.
    body = canvas()
    for k, (name, depth, flag, w, h, payload) in enumerate(tight):
        gc = 0 if k % 3 == 0 else GCS[depth]
        body += put(PIX[depth], gc, k % 20, k % 17, w, h, depth | (0x40 if k % 2 else 0), flag, payload)
    body += mem(P24, 0, 3, 3, 0) + mem(P8, GC8, 1, 1, 5)
    seeds['tight_layers'] = body
    plain24 = bytes(i % 251 for i in range(13 * 7 * 3))
    seeds['bitmaps_and_pixel_sizes'] = (
        canvas() + put(P24, GC24, 2, 2, 11, 2, 1, 0, b'\x05\x04\x00\x04') +
        put(P8, 0, 0, 0, 11, 2, 1, 0, b'\x05\x04\x00\x04') + put(P1, GC1, -3, 1, 11, 2, 1, 0, b'\x05\x04\x00\x04') +
        put(ROOT, 0, 0, 0, 16, 16, 8, 0, b'\x42' * 256) + put(P32, GC32, 0, 0, 13, 7, 24, 0, plain24) +
        put(P8, GC8, 0, 0, 13, 7, 24, 0, plain24) + put(P24, GC8, 0, 0, 13, 7, 24, 0, plain24) +
        put(P24, GC24, 0, 0, 2, 2, 16, 0, b'\x42' * 8))
    seeds['cache_positions'] = (
        canvas() + put(P24, GC24, 0, 0, 13, 7, 24, 0, plain24) + put(P24, GC24, 0, 0, 13, 7, 24, 0, plain24[:-1]) +
        mem(P24, GC24, 5, 5, 1) + mem(P24, 0, 6, 6, 1) + mem(P24, GC24, 0, 0, 2) + mem(BASE + 99, GC24, 0, 0, 0) +
        mem(P24, GC24, 0, 0, 1 << 40) + pk(25, b'\x84'))
    pattern = bytes((i * 7 // 5) & 0x61 for i in range(40 * 30 * 4))
    seeds['reads'] = (
        canvas() + put(P24, 0, 0, 0, 40, 30, 24, 0x20, zlib.compress(pattern[:40 * 30 * 3])) +
        put(P32, 0, 0, 0, 40, 30, 32, 0, pattern) + put(ROOT, 0, 0, 0, 40, 30, 32, 0, pattern) +
        get(P24, 3, 4, 1, 1, 1) + get(P24, 0, 0, 40, 30, 2) + get(P32, 1, 2, 30, 20, 3) + get(P8, 0, 0, 40, 30, 4) +
        get(P1, 5, 0, 30, 7, 5) + get(P1, -1, 0, 4, 4, 6) + get(ROOT, 0, 0, 60, 40, 7) + get(ROOT, 1, 0, 60, 1, 8) +
        get(P24, 0, 0, 5, 0, 9) + get(P24, 0, 0, 0, 5, 10) + get(BASE + 77, 0, 0, 1, 1, 11) + pk(21, b'\0' * 13))
    h264, av1 = video_units(False), video_units(True)
    seeds['video_h264'] = (canvas() + context(ROOT, 11, 48, 32) + b''.join(frame(ROOT, GC24, u) for u in h264) +
                           frame(ROOT, GC24, b'\0\0\0\1\x65' + b'\xff' * 40) + frame(P24, GC24, h264[0]) +
                           pk(124, struct.pack('<II', 0, ROOT)) + pk(124, struct.pack('<II', 0, ROOT)) +
                           frame(ROOT, GC24, h264[0]))
    seeds['video_av1'] = (canvas() + pk(3, struct.pack('<IBI', PADDING_GC, 24, 0)) + context(ROOT, 14, 48, 32) +
                          b''.join(frame(ROOT, PADDING_GC, u) for u in av1) + frame(ROOT, GC24, av1[0]) +
                          context(ROOT, 14, 48, 32) + context(ROOT, 0, 48, 32) + context(BASE + 5, 14, 8, 8))
    seeds['audio'] = (pk(129, b'\x03\0\0\0\0' + b'\xfc\xff\xfe') + pk(129, b'\x02\0\0\0\0' + b'\x01' * 20) +
                      pk(129, b'\x03\0\0\0') + pk(129, b'\x03\0\0\0\0'))
    seeds['short_payloads'] = b''.join(pk(op, b'\x01' * n) for op in OPCODES[2:] for n in (0, 3, 11))
    seeds['huge_from_few_bytes'] = huge_from_few_bytes()
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
