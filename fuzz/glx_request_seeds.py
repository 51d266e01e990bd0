#!/usr/bin/python3
"""Writes the seed corpus of fuzz/glx_request.cpp (run from the source root).

Each record is a control byte (bit 0 other byte order, bit 1 deflate, bit 2 hand on
as a zlib stream, bits 3-7 client number), a 16-bit length and a GLX request."""
import os
import struct


def req(minor, body, big=False):
    body = body + b'\0' * (-len(body) % 4)
    e = '>' if big else '<'
    return bytes([0, minor]) + struct.pack(e + 'H', (4 + len(body)) // 4) + body


def cmd(op, params, big=False):
    params = params + b'\0' * (-len(params) % 4)
    e = '>' if big else '<'
    return struct.pack(e + 'HH', 4 + len(params), op) + params


def rec(request, ctl=0, client=1):
    return bytes([ctl | client << 3]) + struct.pack('<H', len(request)) + request


def render(cmds, big=False):
    e = '>' if big else '<'
    return req(1, struct.pack(e + 'I', 7) + b''.join(cmds), big)


def commands(big):
    e = '>' if big else '<'
    return [
        cmd(4, struct.pack(e + 'I', 4), big),                      # Begin
        cmd(30, struct.pack(e + 'fff', 0, 0, 1), big),             # Normal3fv
        cmd(70, struct.pack(e + 'fff', 1, 2, 3), big),             # Vertex3fv
        cmd(23, b'', big),                                         # End
        cmd(2, struct.pack(e + 'II', 2, 0x1404) + struct.pack(e + 'ii', 1, 2), big),  # CallLists
        cmd(87, struct.pack(e + 'II', 0x4000, 0x1203) + struct.pack(e + '4f', 5, 5, 10, 0), big),
        cmd(146, struct.pack(e + 'I4fII', 0x0DB7, 0, 1, 0, 1, 1, 2) + struct.pack(e + '6f', *range(6)), big),
        cmd(170, struct.pack(e + 'II', 0xC72, 2) + struct.pack(e + 'HH', 1, 2), big),
        cmd(193, struct.pack(e + '3I', 1, 1, 4) + struct.pack(e + '3I', 0x1406, 3, 0x8074) +
            struct.pack(e + '3f', 1, 2, 3), big),
        cmd(4118, struct.pack(e + 'I', 1) + struct.pack(e + 'If', 3, 0.5), big),
        cmd(110, b'\0' * 4 + struct.pack(e + '12I', 0xDE1, 0, 4, 1, 1, 0, 0x1908, 0x1401, 0, 0, 0, 0) + b'\1\2\3\4', big),
    ]


def large(big, piece, total, data, count=None):
    e = '>' if big else '<'
    return req(2, struct.pack(e + 'IHHI', 7, piece, total, len(data) if count is None else count) + data, big)


def main():
    d = 'fuzz/corpus/glx_request/'
    os.makedirs(d, exist_ok=True)
    le, be = commands(False), commands(True)
    tex = struct.pack('<II', 8 + 4 + 48 + 64, 110) + b'\0' * 4 + struct.pack('<12I', 0xDE1, 0, 4, 4, 4, 0, 0x1908, 0x1401, 0, 0, 0, 0) + bytes(range(64))
    texbe = struct.pack('>II', 8 + 4 + 48 + 64, 110) + b'\0' * 4 + struct.pack('>12I', 0xDE1, 0, 4, 4, 4, 0, 0x1908, 0x1401, 0, 0, 0, 0) + bytes(range(64))
    seeds = {
        'render_host': b'\0' + rec(render(le)),
        'render_swapped': b'\0' + rec(render(be, True), 1, 2),
        'render_deflated': b'\0' + rec(render(le * 8), 2) + rec(render(be * 8, True), 3, 2),
        'render_long_form': b'\1' + rec(bytes([0, 1, 0, 0]) + struct.pack('<II', 3, 7)),
        'zlib_garbage': b'\0' + rec(b'\x78\x9c\xff\xff\x00\x12', 4),
        'large_host': b'\0' + rec(large(False, 1, 2, tex[:60])) + rec(large(False, 2, 2, tex[60:])),
        'large_swapped': b'\2' + rec(large(True, 1, 3, texbe[:40]), 1, 2) + rec(large(True, 2, 3, texbe[40:80]), 1, 2) +
        rec(large(True, 3, 3, texbe[80:]), 1, 2),
        'large_bad': b'\0' + rec(large(True, 1, 2, texbe[:40], 0x7FFFFFF8), 1, 2) +
        rec(large(False, 2, 2, tex[:8])) + rec(render(le)),
        'objects': b'\0' + rec(req(3, struct.pack('<5I', 0x200001, 0x21, 0, 0, 1))) +
        rec(req(5, struct.pack('<3I', 0x200010, 0x200001, 0))) +
        rec(req(31, struct.pack('<6I', 0, 0x55, 0x200020, 0x200010, 1, 0x20B2) + struct.pack('<I', 1))) +
        rec(req(26, struct.pack('<4I', 0, 0x200010, 0x200010, 0x200001))) +
        rec(req(4, struct.pack('<I', 0x200001))) + rec(req(32, struct.pack('<I', 0x200010))),
        'objects_swapped': b'\0' + rec(req(3, struct.pack('>5I', 0x200001, 0x21, 0, 0, 1), True), 1) +
        rec(req(27, struct.pack('>6I', 0, 0x55, 0x200050, 1, 0x8041, 64), True), 1) +
        rec(req(30, struct.pack('>4I', 0x200050, 1, 0x8010, 1), True), 1) +
        rec(req(10, struct.pack('>4I', 0x200001, 0x200001, 0xFFFF, 1), True), 1) +
        rec(req(20, struct.pack('>3I', 1, 4, 3) + b'abc', True), 1) + rec(req(8, struct.pack('>I', 1), True), 1),
        # GL single requests and vendor-private requests in both byte orders.
        'singles': b'\0' + rec(req(117, struct.pack('<II', 1, 0x0BA2))) + rec(req(115, struct.pack('<I', 1))) +
        rec(req(143, struct.pack('<5I', 1, 3, 1, 2, 3))) + rec(req(144, struct.pack('<4I', 1, 2, 1, 2))) +
        rec(req(111, struct.pack('<7I', 1, 0, 0, 4, 4, 0x1908, 0x1401) + b'\0\1\0\0')) +
        rec(req(129, struct.pack('<II', 1, 0x1F03))) + rec(req(101, struct.pack('<3I', 1, 5, 0x1300))),
        'singles_swapped': b'\0' + rec(req(117, struct.pack('>II', 1, 0x0BA2), True), 1) +
        rec(req(135, struct.pack('>5I', 1, 0xDE1, 0, 0x1908, 0x1401) + b'\1\0\0\0', True), 1) +
        rec(req(143, struct.pack('>5I', 1, 3, 1, 2, 3), True), 1) + rec(req(144, struct.pack('>4I', 1, 0x7FFFFFFF, 1, 2), True), 1) +
        rec(req(154, struct.pack('>4I', 1, 0x8024, 0x1908, 0x1401) + b'\1\0\0\0', True), 1),
        'vendor': b'\0' + rec(req(16, struct.pack('<4I', 12, 1, 1, 5))) + rec(req(17, struct.pack('<4I', 11, 1, 1, 5))) +
        rec(req(17, struct.pack('<5I', 5, 1, 0x8024, 0x1908, 0x1401) + b'\1\0\0\0')) +
        rec(req(17, struct.pack('<3I', 1025, 1, 0))) + rec(req(17, struct.pack('<8I', 65541, 0, 0x200001, 5, 0, 0x8014, 0, 1))) +
        rec(req(17, struct.pack('<6I', 65542, 0, 0, 5, 0x200002, 0x200003))) +
        rec(req(17, struct.pack('<5I', 65537, 0, 0x200002, 0x200002, 0x200001))) + rec(req(17, struct.pack('<3I', 65543, 0, 0))),
        'vendor_swapped': b'\0' + rec(req(16, struct.pack('>4I', 12, 1, 0xFFFFFFFF, 5), True), 1) +
        rec(req(17, struct.pack('>5I', 5, 1, 0x8024, 0x1908, 0x1401) + b'\1\0\0\0', True), 1) +
        rec(req(17, struct.pack('>4I', 1424, 1, 2, 3), True), 1) + rec(req(17, struct.pack('>3I', 1025, 1, 0), True), 1) +
        rec(req(17, struct.pack('>3I', 65546, 0, 0x200002), True), 1) + rec(req(17, struct.pack('>3I', 65540, 0, 0), True), 1),
        'rewritten': b'\0' + rec(req(7, struct.pack('<II', 1, 4))) + rec(req(14, struct.pack('<I', 0))) +
        rec(req(19, struct.pack('<II', 0, 1))) + rec(req(19, struct.pack('<II', 0, 4))) + rec(req(18, struct.pack('<I', 0))) +
        rec(req(21, struct.pack('>I', 0), True), 1) + rec(req(19, struct.pack('>II', 0, 2), True), 1),
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
