#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_images.cpp (run from the source root).

A seed is the window-manager mode, the adaptor's origin, the host's answers (to
GetImage, GetGeometry and GetProperty, in request order) and Plova packets whose
opcode byte names a position of the target's opcode list."""
import os
import struct
import zlib

OPCODES = [20, 21, 25, 1, 3, 0]
PIX1, PIX8, PIX24, WINDOW, ROOT = 0x200001, 0x200002, 0x200003, 0x200004, 0x200005


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def put(drawable, x, y, w, h, depth, flag, payload, gc=0):
    return pk(20, struct.pack('<IIhhHHBB', drawable, gc, x, y, w, h, depth, flag) + payload)


def get(drawable, x, y, w, h, seq, size=15):
    return pk(21, (struct.pack('<IhhHHH', drawable, x, y, w, h, seq) + b'\0')[:size])


def cardn(v):
    out = bytearray()
    while True:
        out.append((v & 0x7F) | (0x80 if v > 0x7F else 0))
        v >>= 7
        if not v:
            return bytes(out)


def mem(drawable, x, y, index, gc=0):
    return pk(25, cardn(drawable) + cardn(gc) + struct.pack('<hh', x, y) + cardn(index))


def reply(detail, body):
    return bytes([0, detail]) + struct.pack('<H', len(body)) + body


def error(code):
    return bytes([1, code])


def seed(wm, ox, oy, answers, packets):
    return struct.pack('<BhhH', wm, ox, oy, len(answers)) + answers + packets


def image_reply(depth, stride, rows):
    # The GetImage reply body: visual, 20 unused bytes, then the data.
    return reply(depth, struct.pack('<I', 0x21) + bytes(20) + bytes((i * 29) & 0xFF for i in range(stride * rows)))


def main():
    d = 'fuzz/corpus/qorx_images/'
    os.makedirs(d, exist_ok=True)
    rgb = bytes((i * 7) & 0xFF for i in range(8 * 4 * 3))
    seeds = {
        'puts': seed(1, 0, 0, b'', put(PIX24, 0, 0, 8, 4, 24, 0, rgb) + put(PIX8, 1, 1, 8, 4, 8, 0, rgb[:32]) +
                     put(PIX1, 3, 0, 16, 2, 1, 0, b'\x5a\xa5\x0f\xf0') +
                     put(PIX24, 2, 2, 8, 4, 24, 0x20, zlib.compress(rgb)) + put(PIX24, 0, 0, 8, 4, 24, 0, rgb[:-1])),
        'one_colour': seed(1, 0, 0, b'', put(PIX24, 0, 0, 5, 5, 24, 1, b'\x01\x10\x20\x30') +
                           put(PIX8, 0, 0, 5, 5, 8, 1, b'\x01\x07') + put(PIX1, 0, 0, 5, 5, 1, 1, b'\x00\x80') +
                           put(WINDOW, 0, 0, 5, 5, 1, 1, b'\x00\x01') + put(PIX24, 0, 0, 1, 1, 24, 0x11, b'\x01\x00')),
        'palette': seed(1, 0, 0, b'', put(PIX24, 0, 0, 4, 2, 24, 1, b'\x02\x01\x02\x03\x04\x05\x06\xa5') +
                        put(PIX8, 0, 0, 4, 2, 8, 0x21, zlib.compress(b'\x02\x09\x0a\x55\xaa'))),
        'memory': seed(1, 0, 0, b'', put(PIX24, 0, 0, 8, 4, 24, 0, rgb) + put(PIX24, 0, 0, 8, 4, 24, 0x20, b'junk') +
                       mem(PIX24, 3, 3, 0) + mem(PIX24, 3, 3, 1) + mem(PIX24, 0, 0, 9) + mem(0x2fffff, 0, 0, 0) +
                       mem(PIX24, 0, 0, 0, gc=0x2ffffe) + pk(25, b'\x81')),
        'reads': seed(1, 0, 0, image_reply(24, 32, 4) + image_reply(8, 8, 4) + image_reply(1, 4, 4) + error(8),
                      get(PIX24, 0, 0, 8, 4, 1) + get(PIX8, 0, 0, 8, 4, 2) + get(PIX1, 5, 0, 8, 4, 3) +
                      get(PIX24, 0, 0, 8, 4, 4)),
        'large_read': seed(1, 0, 0, image_reply(24, 256, 32), get(PIX24, 0, 0, 64, 32, 9)),
        'short_reply': seed(1, 0, 0, image_reply(24, 32, 1), get(PIX24, 0, 0, 8, 4, 5)),
        'window_reads': seed(0, -10, 0, image_reply(24, 32, 4) + image_reply(24, 32, 4) + image_reply(24, 32, 4),
                             get(WINDOW, 0, 0, 8, 4, 1) + get(ROOT, 0, 0, 8, 4, 2, size=14) +
                             get(ROOT, -200, 0, 8, 4, 3) + get(ROOT, 0, 0, 8, 4, 4, size=11)),
        'session_gcs': seed(1, 0, 0, b'', pk(3, struct.pack('<IBI', 0x200100, 24, 0x104) + struct.pack('<IB', 0x102030, 1)) +
                            put(PIX24, 0, 0, 4, 4, 24, 1, b'\x01\x10\x20\x30', gc=0x200100) +
                            put(PIX24, 0, 0, 4, 4, 1, 1, b'\x00\x01', gc=0x200100) +
                            pk(1, struct.pack('<IBIHHB', 0x200101, 1, 0, 32, 16, 24)) + put(0x200101, 0, 0, 8, 4, 24, 0, rgb) +
                            get(0x200101, 0, 0, 8, 4, 7) + mem(0x200101, 1, 1, 0, gc=0x200100)),
        'root_mode_1': seed(1, 0, 0, image_reply(24, 80, 10), get(ROOT, 100, 100, 20, 10, 6)),
        'refused': seed(2, 0, 0, b'', put(PIX24, 0, 0, 8, 4, 16, 0, rgb[:64]) + put(PIX24, 0, 0, 0, 4, 24, 0, b'') +
                        pk(20, b'\x01\x02') + get(0x2fffff, 0, 0, 4, 4, 1) + pk(0, b'abc') + pk(1, bytes(12))),
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
