#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_text_render.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves.  The target
registers the pictures 0x31 (with a host format) and 0x32 (without) before each
input; an input whose last byte is odd draws image text with CopyPlane."""
import os
import struct

OPCODES = [1, 3, 4, 5, 76, 84, 85, 87, 88, 27]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def pixmap(id_, w, h, depth):
    return pk(1, struct.pack('<IBhhHHB', id_, 1, 0, 0, w, h, depth))


def gc(id_, mask, values):
    return pk(3, struct.pack('<IBI', id_, 24, mask) + values)


def font(id_, first_row, last_row, first_col, last_col, ascent, descent):
    return pk(87, struct.pack('<IBBBBHH', id_, first_row, last_row, first_col, last_col, ascent, descent))


def glyph8(id_, row, col, l, r, w, a, d, bitmap=None):
    if bitmap is None:
        bitmap = bytes([0xA5]) * (((r - l + 7) // 8) * (a + d))
    return pk(88, struct.pack('<IBBB5B', id_, row, col, 2, l, r, w, a, d) + bitmap)


def glyph16(id_, row, col, l, r, w, a, d, bitmap=None):
    if bitmap is None:
        bitmap = bytes([0x3C]) * (max(0, (r - l + 7) // 8) * max(0, a + d))
    return pk(88, struct.pack('<IBBB5h', id_, row, col, 0, l, r, w, a, d) + bitmap)


def text(drawable, gc_, flags, x, y, chars):
    return pk(84, struct.pack('<IIBhh', drawable, gc_, flags, x, y) + chars)


def cursor(id_, picture, x=0, y=0):
    return pk(76, struct.pack('<IIHH', id_, picture, x, y))


# A target pixmap, a stipple, a tile, a clip mask, and a font of two rows.
BASE = (pixmap(0x200010, 64, 32, 24) + pixmap(0x200011, 8, 8, 1) + pixmap(0x200012, 8, 8, 24) +
        pixmap(0x200013, 64, 32, 1) + font(0x200020, 0, 1, 0, 255, 10, 3) +
        glyph8(0x200020, 0, 0x41, 0, 6, 7, 9, 2) + glyph16(0x200020, 0, 0x42, -2, 9, 8, 11, 3) +
        glyph16(0x200020, 1, 0x05, 1, 40, 41, 4, 4) + glyph8(0x200020, 0, 0x20, 0, 0, 4, 0, 0))


def gc_of(id_, fill, extra_mask=0, extra=b''):
    # function, foreground, background, fill style, font
    return gc(id_, 0x4000 | 0x100 | 0xD | extra_mask,
              struct.pack('<BIIB', 3, 0xFF0000, 0x00FF00, fill) + extra + struct.pack('<I', 0x200020))


def main():
    d = 'fuzz/corpus/qorx_text_render/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'poly_solid': BASE + gc_of(0x200030, 0) + text(0x200010, 0x200030, 1, 3, 12, b'AB AZB') +
        text(0x200010, 0x200030, 2, 3, 24, b'\x00A\x01\x05\x02\x05\x00B') + b'\x00',
        'image_text': BASE + gc_of(0x200031, 1, 0x400, b'\x00' + struct.pack('<I', 0x200012)) +
        text(0x200010, 0x200031, 5, 60, 20, b'BAAB') + text(0x200010, 0x200031, 6, -5, 20, b'\x00A\x01\x05') + b'\x00',
        'image_copyplane': BASE + gc_of(0x200032, 0) + text(0x200010, 0x200032, 5, 2, 12, b'ABAB' * 10) +
        text(0x200010, 0x200032, 6, 2, 28, b'\x00A\x01\x05' * 5) + b'\x01',
        'tiled_and_clip': BASE + gc_of(0x200033, 1, 0x400, b'\x00' + struct.pack('<I', 0x200012)) +
        text(0x200010, 0x200033, 1, 1, 10, b'AB') +
        pk(4, struct.pack('<II', 0x200033, 0x80000) + struct.pack('<I', 0x200013)) +
        text(0x200010, 0x200033, 1, 1, 10, b'AB') + text(0x200010, 0x200033, 5, 1, 10, b'AB') + b'\x00',
        'stippled': BASE + gc_of(0x200034, 2, 0x800, struct.pack('<I', 0x200011)) +
        text(0x200010, 0x200034, 1, 0, 15, b'A' * 300) + gc_of(0x200035, 3, 0x800, struct.pack('<I', 0x200011)) +
        text(0x200010, 0x200035, 1, 0, 15, b'BA' * 200) + b'\x00',
        'cache_growth': font(0x200040, 0, 0, 0, 255, 20, 4) +
        b''.join(glyph16(0x200040, 0, c, 0, 10 + 7 * c, 10, 5 + c % 20, 1) for c in range(40)) +
        glyph16(0x200040, 0, 200, 0, 250, 250, 30, 2) + pk(85, struct.pack('<I', 0x200040)) + b'\x00',
        'bad_glyphs': font(0x200050, 0, 0, 0, 255, 5, 5) + glyph8(0x200050, 0, 1, 0, 12, 8, 5, 2, b'\x00' * 13) +
        glyph16(0x200050, 0, 2, 9, 4, 8, 5, 2, b'') + glyph16(0x200050, 0, 3, 0, 8, 8, 2, -5, b'') +
        glyph16(0x200050, 2, 3, 0, 8, 8, 2, 1) + glyph16(0x200051, 0, 3, 0, 8, 8, 2, 1) +
        glyph16(0x200050, 0, 4, -32768, 32767, 0, 1, 0, b'') + glyph16(0x200050, 0, 5, 0, 32000, 0, 30000, 30000, b'') +
        pk(88, b'\x00\x00\x50\x00\x00\x00\x02\x01') + font(0, 0, 0, 0, 0, 0, 0) + font(0x200052, 3, 2, 0, 0, 1, 1) +
        font(0x200050, 0, 0, 0, 0, 0, 0) + pk(87, b'\x01\x02') + pk(85, b'\x01') + pk(85, struct.pack('<I', 0x2000ff)) +
        b'\x00',
        'bad_text': BASE + gc_of(0x200036, 0) + text(0x2000ff, 0x200036, 1, 0, 0, b'A') +
        text(0x200010, 0x2000ff, 1, 0, 0, b'A') + text(0x200010, 0x200036, 3, 0, 0, b'AB') +
        text(0x200010, 0x200036, 0, 0, 0, b'AB') + text(0x200010, 0x200036, 2, 0, 0, b'\x00') +
        gc(0x200037, 0x4000, struct.pack('<I', 0x2000ee)) + text(0x200010, 0x200037, 1, 0, 0, b'A') +
        pk(84, b'\x01' * 12) + pk(85, struct.pack('<I', 0x200020)) + text(0x200010, 0x200036, 1, 0, 0, b'A') + b'\x00',
        'cursors': cursor(0x200060, 0x31, 3, 4) + cursor(0x200061, 0x32) + cursor(0x200060, 0x32) +
        cursor(0x200062, 0x3f) + cursor(0, 0x31) + pk(76, b'\x01' * 11) + pk(27, struct.pack('<I', 0x200061)) +
        b''.join(cursor(0x200100 + i, 0x32) + pk(27, struct.pack('<I', 0x200100 + i)) for i in range(50)) + b'\x00',
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
