#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_render.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [1, 2, 120, 121]
BASE = 1 << 21  # client 1 with 256 clients
ROOT, P32, P8, P24, A, M, X, S, L, R, C, N = (BASE + n for n in range(1, 13))
A8R8G8B8 = (32 << 24) | 0x028888
A8 = (8 << 24) | 0x018000
X8R8G8B8 = (24 << 24) | 0x020888


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def render(sub, payload=b''):
    return pk(120, bytes([sub]) + payload)


def generic(sub, payload=b''):
    return pk(121, bytes([sub]) + payload)


def drawable(id_, kind, w, h, depth):
    return pk(1, struct.pack('<IBhhHHB', id_, kind, 0, 0, w, h, depth))


def stops(*s):
    return b''.join(struct.pack('<i', x) for x, _ in s) + b''.join(struct.pack('<HHHH', *c) for _, c in s)


def canvas():
    return (drawable(ROOT, 0, 60, 40, 24) + drawable(P32, 1, 16, 16, 32) + drawable(P8, 1, 16, 16, 8) +
            drawable(P24, 1, 16, 16, 24) + render(6, struct.pack('<III', A, P32, A8R8G8B8)) +
            render(6, struct.pack('<III', M, P8, A8)) + render(6, struct.pack('<III', X, P24, X8R8G8B8)) +
            render(16, struct.pack('<II', S, 0x80FF4020)))


def composite(op, src, mask, dst, *coords):
    return render(0, struct.pack('<BIII', op, src, mask, dst) + struct.pack('<hhhhhhHH', *coords))


def trap_head(sub, op=3, src=S, dst=A, fmt=A8):
    return bytes([sub]) + struct.pack('<BIIIhh', op, src, dst, fmt, 0, 0)


def int24(v):
    return struct.pack('<Bh', (v >> 8) & 0xFF, v >> 16)


def main():
    d = 'fuzz/corpus/plova_render/'
    os.makedirs(d, exist_ok=True)
    grad = stops((0, (0xFFFF, 0, 0, 0xFFFF)), (0x8000, (0, 0xFFFF, 0, 0x8000)), (0x10000, (0, 0, 0xFFFF, 0xFFFF)))
    trap = struct.pack('<10i', 0x10000, 0x80000, 0, 0, 0x20000, 0x90000, 0x80000, 0, 0xA0000, 0x90000)
    seeds = {
        'composites': canvas() + composite(3, A, 0, X, 0, 0, 0, 0, 1, 1, 10, 10) +
        composite(62, S, M, A, -2, -2, 3, 3, 0, 0, 16, 16) + composite(14, A, 0, A, 0, 0, 0, 0, 0, 0, 1, 1) +
        composite(3, A, 0, S, 0, 0, 0, 0, 0, 0, 1, 1),
        'attributes': canvas() + render(8, struct.pack('<II', A, 0x1FFF) + b'\x5f' + struct.pack('<IhhhhII', M, 1, -1, 2, -2, 0, 0)) +
        render(8, struct.pack('<II', A, 0x1000000) + b'\x05\x0b' + struct.pack('<11i', 3 << 16, 3 << 16, *([0x1C72] * 9))) +
        render(8, struct.pack('<II', S, 0x1000001) + b'\x40\x01\x00') +
        render(8, struct.pack('<II', A, 0x1000000) + b'\x05\xff\xff\xff\x0f' + b'\x00' * 8) +
        render(8, struct.pack('<II', X, 0x2)) + render(8, struct.pack('<II', X, 0x8000)),
        'clips_transforms': canvas() + render(9, struct.pack('<I4h4h', A, 0, 0, 5, 5, -3, 2, 20, 9)) +
        render(9, struct.pack('<I', A)) + render(9, struct.pack('<I', A) + b'\x00' * 12) +
        render(10, struct.pack('<I9i', A, 0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x10000)) + render(10, struct.pack('<I', A)) +
        render(10, struct.pack('<I9i', S, 0, 0, 0, 0, 0, 0, 0, 0, 0)) + composite(1, A, 0, X, 0, 0, 0, 0, 0, 0, 16, 16),
        'gradients': canvas() + render(17, struct.pack('<I4i', L, 0, 0, 10 << 16, 5 << 16) + grad) +
        render(18, struct.pack('<I6i', R, 8 << 16, 8 << 16, 9 << 16, 8 << 16, 1 << 16, 8 << 16) + grad) +
        render(19, struct.pack('<I3i', C, 8 << 16, 8 << 16, 30 << 16) + grad) +
        render(17, struct.pack('<I4i', N, 0, 0, 0, 0)) +
        render(19, struct.pack('<I3i', N, 0, 0, 0) + stops((0x8000, (0, 0, 0, 0)), (0, (0, 0, 0, 0)))) +
        composite(3, L, R, A, 0, 0, 0, 0, 0, 0, 16, 16) + composite(3, C, 0, X, 0, 0, 0, 0, 0, 0, 16, 16) +
        render(7, struct.pack('<I', L)) + render(7, struct.pack('<I', L)),
        'rects_traps_triangles': canvas() + render(2, struct.pack('<BII', 3, A, 0x80FF0000) + struct.pack('<hhHH', -2, 1, 9, 9)) +
        render(2, struct.pack('<BII', 12, M, 0xFF000000) + b'\x00' * 12) +
        render(3, struct.pack('<I', M) + trap) +
        render(4, struct.pack('<Ihh', M, 1, -1) + struct.pack('<6i', 0, 0x40000, 0, 0, 0x80000, 0x60000)) +
        render(4, struct.pack('<Ihh', M, 0, 0) + b'\x00' * 30) +
        render(5, struct.pack('<I', M) + struct.pack('<12i', 0, 0, 0x80000, 0, 0, 0x80000, 0x10000, 0x10000, 0xF0000,
                                                     0x20000, 0x40000, 0xE0000)),
        'trapezoids': canvas() + render(20, trap_head(20)[1:] + trap * 2) +
        render(21, trap_head(21)[1:] + b''.join(int24(v) for v in (-0x8000, 0x50000, 0, 0x10000, 0x80000, 0x90000)) + b'\x01\x02') +
        render(22, trap_head(22)[1:] + struct.pack('<hh', 10, 20) + struct.pack('<6H', 0x180, 0xA00, 0, 0x100, 0x800, 0xA80)) +
        render(21, trap_head(21, fmt=0)[1:]) + render(20, trap_head(20, fmt=0x08123456)[1:] + trap) +
        render(21, trap_head(21, dst=M)[1:] + b''.join(int24(v) for v in (0, 0x50000, 0, 0x10000, 0x80000, 0x90000)) * 70),
        'window_pixmaps': canvas() + generic(1, struct.pack('<IB', ROOT, 1)) + generic(0, struct.pack('<II', ROOT, N)) +
        generic(3, struct.pack('<IB', ROOT, 1)) + generic(2, b'') + generic(5, b'\x00') + pk(2, struct.pack('<I', N)),
        'sub_opcodes': canvas() + b''.join(render(s, b'\x01\x02\x03') for s in range(0, 24)) + render(200) + pk(120, b'') +
        b''.join(generic(s, b'\x01\x02\x03') for s in range(0, 6)) + generic(0x80),
        'teardown': canvas() + render(8, struct.pack('<II', X, 0x2) + struct.pack('<I', M)) + render(7, struct.pack('<I', M)) +
        pk(2, struct.pack('<I', P8)) + composite(3, S, 0, X, 0, 0, 0, 0, 0, 0, 4, 4) + pk(2, struct.pack('<I', P24)) +
        composite(3, S, 0, X, 0, 0, 0, 0, 0, 0, 4, 4),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
