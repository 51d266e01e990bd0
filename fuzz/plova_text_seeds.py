#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_text.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [1, 2, 3, 4, 5, 84, 85, 87, 88, 120]
BASE = 1 << 21  # client 1 with 256 clients
ROOT, P8, P32, GC, FONT, FONT2, DST, SOLID, GS8, GS1, GS32, N = (BASE + n for n in range(1, 13))
A8R8G8B8 = (32 << 24) | 0x028888
A8 = (8 << 24) | 0x018000
A1 = (1 << 24) | 0x011000


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def render(sub, payload=b''):
    return pk(120, bytes([sub]) + payload)


def drawable(id_, kind, w, h, depth):
    return pk(1, struct.pack('<IBhhHHB', id_, kind, 0, 0, w, h, depth))


def create_font(fid, first_row, last_row, first_col, last_col, ascent=9, descent=3):
    return pk(87, struct.pack('<IBBBBHH', fid, first_row, last_row, first_col, last_col, ascent, descent))


def glyph(fid, row, col, left, right, width, ascent, descent, fill=0xA5, cut=0, compact=False):
    w, h = right - left, ascent + descent
    bits = bytes([fill]) * max(0, (max(0, w) + 7) // 8 * max(0, h) - cut)
    if compact:
        metrics = struct.pack('<5b', left, right, width, ascent, descent)
    else:
        metrics = struct.pack('<5h', left, right, width, ascent, descent)
    return pk(88, struct.pack('<IBBB', fid, row, col, 2 if compact else 0) + metrics + bits)


def text(kind, x, y, chars, gc=GC, d=P8):
    return pk(84, struct.pack('<IIBhh', d, gc, kind, x, y) + chars)


def canvas():
    # A depth-8 pixmap, a font of two rows with a few glyphs and a GC holding it.
    return (drawable(ROOT, 0, 60, 40, 24) + drawable(P8, 1, 40, 20, 8) + drawable(P32, 1, 32, 16, 32) +
            create_font(FONT, 0, 1, 0x20, 0x7E) + glyph(FONT, 0, 0x41, -1, 9, 11, 7, 2) +
            glyph(FONT, 0, 0x42, 0, 33, 34, 8, 1, 0xFF) + glyph(FONT, 1, 0x41, 0, 5, 6, 4, 0, compact=True) +
            pk(3, struct.pack('<IBIIII', GC, 8, 0x400C, 0xFF, 0x11, FONT)))


def glyphs_head(op, id_size, gs, mask=0, src=SOLID, dst=DST):
    return bytes([op, id_size]) + struct.pack('<IIIIhh', src, dst, mask, gs, 0, 0)


def add_glyph(gs, gid, w, h, x, y, xo, yo, image):
    pad = b'\x00' * (-len(image) % 4)
    return render(12, struct.pack('<II6H', gs, gid, w, h, x & 0xFFFF, y & 0xFFFF, xo & 0xFFFF, yo & 0xFFFF) + image + pad)


def glyph_canvas():
    return (drawable(ROOT, 0, 60, 40, 24) + drawable(P32, 1, 32, 16, 32) +
            render(6, struct.pack('<III', DST, P32, A8R8G8B8)) + render(16, struct.pack('<II', SOLID, 0xFF804020)) +
            render(11, struct.pack('<II', GS8, A8)) + render(11, struct.pack('<II', GS1, A1)) +
            render(11, struct.pack('<II', GS32, A8R8G8B8)) +
            add_glyph(GS8, 1, 3, 2, 0, 2, 4, 0, bytes(range(0x40, 0x48))) +
            add_glyph(GS8, 300, 5, 5, 1, 4, 6, 0, bytes([0xFF]) * 40) +
            add_glyph(GS1, 1, 5, 3, 0, 3, 6, 0, b'\x1f\x00\x00\x00\x11\x00\x00\x00\x1f\x00\x00\x00') +
            add_glyph(GS32, 7, 2, 2, 0, 0, 2, 0, b'\x80\x40\x20\x80' * 4))


def main():
    d = 'fuzz/corpus/plova_text/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'core_text': canvas() + text(1, 2, 12, b'AAB ') + text(5, -3, 12, b'BA') + text(2, 1, 10, b'\x01A\x00A\x00B') +
        text(6, 4, 15, b'\x00B\x07A\x01') + text(3, 0, 0, b'A') + text(0, 0, 0, b'A') + text(1, 0, 5, b'A' * 300),
        'fonts': canvas() + create_font(FONT2, 0, 0, 0x41, 0x43) + glyph(FONT2, 0, 0x41, 0, 4, 5, 3, 0) +
        glyph(FONT2, 0, 0x30, 0, 4, 5, 3, 0) + glyph(FONT2, 0, 0x41, -2, 3, 6, 2, -1, compact=True) +
        pk(4, struct.pack('<III', GC, 0x4000, FONT2)) + text(2, 3, 8, b'\x00A\x00B\x00\x30') +
        pk(85, struct.pack('<I', FONT)) + text(1, 3, 8, b'AAA') + pk(5, struct.pack('<I', GC)),
        'font_faults': canvas() + glyph(FONT, 0, 0x43, 5, 4, 1, 3, 1) + glyph(FONT, 0, 0x43, 0, 8, 8, 2, -3) +
        glyph(FONT, 0, 0x43, 0, 12, 12, 5, 2, cut=1) + glyph(FONT, 2, 0x43, 0, 1, 1, 1, 0) +
        pk(88, struct.pack('<IBBB5h', FONT, 0, 0x43, 0, -32768, 32767, 1, 32767, 32767) + bytes(16)) + create_font(FONT, 0, 0, 0, 255) +
        create_font(N, 3, 2, 0, 255) + create_font(N, 0, 255, 0, 255) + pk(85, struct.pack('<I', N + 5)) +
        pk(87, b'\x00') + pk(88, b'\x00' * 6) + pk(84, b'\x00' * 12),
        'glyphs': glyph_canvas() +
        render(1, glyphs_head(3, 0, GS8) + b'\x03' + struct.pack('<hh', 2, 10) + b'\x01\x02\x01') +
        render(1, glyphs_head(3, 1, GS8, A8) + b'\x02' + struct.pack('<hhHH', 2, 10, 300, 1) + b'\xff' +
               struct.pack('<I', GS1) + b'\x01' + struct.pack('<hhH', 3, 0, 1)) +
        render(1, glyphs_head(12, 2, GS32) + b'\x01' + struct.pack('<hhI', 5, 5, 7)) +
        render(1, glyphs_head(3, 0, GS8) + (b'\x04' + struct.pack('<hh', 1, 0) + b'\x01' * 4) * 80),
        'glyph_faults': glyph_canvas() + add_glyph(GS8, 2, 3, 2, 0, 0, 3, 0, bytes(7)) +
        render(12, struct.pack('<II6H', GS8, 3, 3, 2, 0, 0, 3, 0) + bytes(12)) +
        add_glyph(GS8, 4, 0xFFFF, 0xFFFF, 0, 0, 0, 0, bytes(8)) + add_glyph(N, 1, 1, 1, 0, 0, 1, 0, bytes(1)) +
        render(11, struct.pack('<II', GS8, A8)) + render(11, struct.pack('<II', N, 0x08123456)) +
        render(11, struct.pack('<II', N, (24 << 24) | 0x020888)) +
        render(1, glyphs_head(3, 0, GS8) + b'\x03' + struct.pack('<hh', 2, 10) + b'\x01') +
        render(1, glyphs_head(3, 0, GS8) + b'\xff\x00\x00') + render(1, glyphs_head(3, 0, N)) +
        render(1, glyphs_head(14, 0, GS8)) + render(1, glyphs_head(3, 0, GS8, dst=SOLID)),
        'glyph_sets_freed': glyph_canvas() + add_glyph(GS8, 9, 3, 2, 0, 2, 4, 0, bytes(range(0x40, 0x48))) +
        render(13, struct.pack('<I', GS8)) + render(13, struct.pack('<I', GS8)) +
        render(11, struct.pack('<II', GS8, A8)) + add_glyph(GS8, 1, 3, 2, 0, 2, 4, 0, bytes(range(0x40, 0x48))) +
        add_glyph(GS8, 1, 3, 2, 0, 2, 4, 0, bytes(range(0x50, 0x58))) + add_glyph(GS8, 5, 4, 0, 0, 0, 5, 0, b'') +
        render(1, glyphs_head(3, 0, GS8) + b'\x02' + struct.pack('<hh', 2, 10) + b'\x01\x05') +
        render(13, struct.pack('<I', GS1)) + render(13, struct.pack('<I', GS32)),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
