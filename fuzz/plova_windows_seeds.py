#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_windows.cpp (run from the source root).

Byte 0 picks the window manager; then packets whose opcode byte picks an entry of the
target's opcode list by its remainder, so the seeds name the list's positions, not the
opcodes themselves."""
import os
import struct

OPCODES = [9, 57, 58, 59, 60, 61, 62, 63, 64, 72, 73, 74, 77, 98, 1, 26, 2]
B = 1 << 21
R = B + 1
NATIVE, X_WM, SINGLE = 2, 1, 0

# Predefined atoms of the embedded server.
WM_HINTS, WM_ICON_NAME, WM_NAME, WM_NORMAL_HINTS, WM_CLASS = 35, 37, 39, 40, 67
WM_TRANSIENT_FOR, BACKDROP, WM_STATE = 68, 70, 73
NET_WM_WINDOW_TYPE, TYPE_DESKTOP, TYPE_DOCK, NET_WM_STATE = 86, 87, 88, 95
MAX_VERT, MAX_HORZ, NET_WM_NAME, NET_WM_ICON_NAME, XDND_ACTION = 98, 99, 108, 110, 138


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def words(*w):
    return struct.pack('<%dI' % len(w), *w)


def root():
    return pk(1, struct.pack('<IBHHHHB', R, 0, 0, 0, 320, 200, 24))


def attrs(pairs):
    """pairs: (bit, value); fields of 1 byte for bits 4-6, 9, 10, 12."""
    mask = 0
    out = b''
    for bit, v in sorted(pairs):
        mask |= 1 << bit
        out += bytes([v & 0xFF]) if bit in (4, 5, 6, 9, 10, 12) else struct.pack('<I', v)
    return struct.pack('<I', mask) + out


def create(wid, parent, x, y, w, h, bw=0, depth=0, visual=0, a=b''):
    return pk(72, struct.pack('<IIBhhHHHI', wid, parent, depth, x, y, w, h, bw, visual) + a)


def create_input(wid, parent, x, y, w, h, a=b''):
    return pk(77, struct.pack('<IIhhHH', wid, parent, x, y, w, h) + a)


def configure(wid, values, shape_bits=0, shape=b''):
    widths = {0: 'H', 1: 'H', 2: 'H', 3: 'H', 4: 'H', 5: 'I', 6: 'B'}
    mask = shape_bits
    out = b''
    for bit, v in sorted(values.items()):
        mask |= 1 << bit
        out += struct.pack('<' + widths[bit], v & (0xFFFFFFFF if bit == 5 else 0xFFFF))
    return pk(58, struct.pack('<II', wid, mask) + out + shape)


def boxes(*b):
    return b''.join(struct.pack('<hhHH', *x) for x in b)


def prop(fmt, wid, atom, type_, data):
    return pk(64, struct.pack('<BIII', fmt, wid, atom, type_) + data)


def manip(op, wid, more=b''):
    return pk(74, struct.pack('<BI', op, wid) + more)


def one(opcode, value):
    return pk(opcode, struct.pack('<I', value))


def main():
    d = 'fuzz/corpus/plova_windows/'
    os.makedirs(d, exist_ok=True)
    tree = root() + create(B + 2, R, 10, 10, 100, 80, 2, a=attrs([(1, 0x123456), (3, 0xFF)])) + \
        create(B + 3, B + 2, 5, 5, 30, 20, 1) + create(B + 4, R, 50, 40, 60, 50, a=attrs([(9, 1)])) + \
        one(59, B + 2) + one(59, B + 3) + one(59, B + 4)
    seeds = {
        'create_sizes': bytes([NATIVE]) + root() + create(B + 2, R, 0, 0, 10, 10) +
        create(B + 3, R, 0, 0, 10, 10) + pk(72, struct.pack('<IIBhhHHHI', B + 4, R, 0, 0, 0, 9, 9, 0, 0) +
                                                   b'\x02\x00\x00') +
        create(B + 5, R, 0, 0, 5, 5, 0, 32, 0) + create(B + 6, R, 0, 0, 5, 5, a=attrs([(13, B + 99), (1, 7)])) +
        create(B + 7, R, 0, 0, 5, 5, a=attrs([(1, 7), (7, 1), (8, 2), (12, 3), (14, 0)])[:-3]) +
        create_input(B + 8, R, 1, 1, 4, 4, b'\xff\xff') + create_input(B + 9, R, 1, 1, 0, 4) +
        create(B + 10, B + 8, 0, 0, 3, 3),
        'configure_and_shapes': bytes([NATIVE]) + tree +
        configure(B + 2, {0: 20, 1: 30, 2: 120, 3: 90, 4: 3}) +
        configure(B + 3, {5: B + 2, 6: 0}) + configure(B + 4, {6: 3}) +
        configure(B + 2, {}, 0x40000000, boxes((30, 40, 50, 60), (0, 0, 20, 20), (10, 10, 40, 30))) +
        configure(B + 2, {}, 0xC0000000, boxes((0, 0, 20, 20))) + configure(B + 2, {}, 0x40000000, b'\x00') +
        configure(B + 2, {}, 0x20000000, b'\x01\x02\x03') + configure(B + 2, {2: 0}) +
        configure(B + 2, {0: 5})[:-1],
        'reparent': bytes([NATIVE]) + tree + pk(73, struct.pack('<IIhh', B + 2, B + 3, 0, 0)) +
        pk(73, struct.pack('<IIhh', B + 3, R, 100, 50)) + pk(73, struct.pack('<IIhh', B + 4, B + 3, 1, 1)) +
        pk(73, struct.pack('<IIhh', R, B + 2, 0, 0)),
        'manipulate': bytes([NATIVE]) + tree + one(60, B + 3) + manip(0, B + 2) + manip(1, B + 2) +
        manip(2, B + 2) + manip(6, B + 4) + manip(7, B + 2) + manip(8, 0) + manip(11, B + 2) +
        manip(12, B + 2) + manip(13, B + 2) + manip(14, B + 2) +
        manip(9, B + 2, struct.pack('<QI', 0, 4) + b'\x00' * 4) + manip(9, B + 99, b'\x00' * 16) +
        manip(10, B + 2) + prop(8, B + 2, NET_WM_NAME, 31, b'name') + manip(10, B + 2) + manip(5, B + 2) +
        manip(5, R),
        'grab': bytes([NATIVE]) + tree + pk(1, struct.pack('<IBHHHHB', B + 40, 1, 0, 0, 8, 8, 1)) +
        pk(26, struct.pack('<IIIIIHH', B + 41, B + 40, 0, 0xFF0000, 0xFF, 0, 0)) + one(98, B + 41) +
        manip(3, B + 2) + manip(3, B + 2, words(B + 41)) + one(98, B + 77) + one(98, 0) + manip(4, 0) +
        manip(3, B + 2, words(B + 99)),
        'properties': bytes([NATIVE]) + tree + prop(8, B + 2, WM_NAME, 31, b'Editor') +
        prop(8, B + 2, WM_ICON_NAME, 31, b'ed') + prop(16, B + 2, 140, 19, b'\x01\x00\x02\x00\x03\x00') +
        prop(32, B + 2, WM_STATE, WM_STATE, words(3, 0)) + prop(32, B + 2, WM_STATE, WM_STATE, words(1)) +
        prop(8, B + 2, WM_STATE, WM_STATE, b'\x03') + prop(32, B + 2, WM_STATE, WM_STATE, b'') +
        prop(24, B + 2, WM_NAME, 31, b'x') + prop(8, B + 2, 0, 31, b'x') + prop(8, B + 2, 5000, 31, b'x') +
        prop(8, R, XDND_ACTION, 4, b'x') + prop(32, B + 2, XDND_ACTION, 4, words(1)),
        'wm_hints_and_types': bytes([X_WM]) + tree +
        prop(32, B + 2, WM_HINTS, 35, words(2 | 8 | 64, 0, 3, 0, B + 3, 0, 0, 0, 9)) +
        prop(8, B + 2, WM_HINTS, 35, b'\x02') +
        prop(32, B + 4, NET_WM_WINDOW_TYPE, 4, words(TYPE_DOCK)) +
        prop(32, B + 2, NET_WM_STATE, 4, words(MAX_VERT, MAX_HORZ)) +
        prop(32, B + 2, WM_NORMAL_HINTS, 41, words(0x70, 0, 0, 0, 0, 10, 20, 300, 200, 5, 5)) +
        prop(16, B + 2, WM_NORMAL_HINTS, 41, b'\x70\x00' * 8) +
        prop(32, B + 4, WM_TRANSIENT_FOR, 33, words(B + 2)) + prop(32, B + 3, WM_TRANSIENT_FOR, 33, words(R)) +
        prop(32, B + 2, WM_TRANSIENT_FOR, 33, words(B + 2)) + one(60, B + 4) + one(59, B + 4),
        'window_levels_and_backdrops': bytes([X_WM]) + tree + prop(8, R, WM_CLASS, 31, b'Ice') +
        prop(8, B + 2, WM_CLASS, 31, b'Ice') + prop(8, R, WM_CLASS, 31, b'IceWM') +
        prop(8, R, BACKDROP, 31, b'0') + prop(8, R, BACKDROP, 31, b'abc') +
        prop(8, R, BACKDROP, 31, str(B + 4).encode()) + prop(8, R, BACKDROP, 31, b'9' * 40) +
        prop(32, B + 2, NET_WM_WINDOW_TYPE, 4, words(TYPE_DESKTOP)) +
        prop(8, B + 3, NET_WM_WINDOW_TYPE, 4, bytes([TYPE_DESKTOP, 0, 0, 0])) + one(60, B + 2) + one(59, B + 2),
        'colormaps': bytes([SINGLE]) + root() + pk(61, struct.pack('<II', 0xF01, 0x21)) +
        pk(61, struct.pack('<II', B + 50, 0x21)) + pk(61, struct.pack('<II', B + 51, 0x7777)) +
        pk(61, b'\x01\x02') + create(B + 2, R, 0, 0, 9, 9, a=attrs([(13, B + 50)])) + one(63, B + 50) +
        one(63, B + 50) + one(63, 0xF01) + one(63, 0) + pk(9, b'') + pk(62, words(1, 2)),
        'short_payloads': bytes([NATIVE]) + pk(72, b'\x01' * 22) + pk(77, b'\x01' * 15) + pk(57, b'\x01\x02') +
        pk(58, b'\x01' * 7) + pk(59, b'') + pk(60, b'\x01') + pk(73, b'\x01' * 11) + pk(74, b'\x04') +
        pk(98, b'\x01\x02\x03') + pk(64, b'\x08' * 12) + pk(61, b'') + pk(63, b'\x01'),
        # The root as the target of every ConfigureWindow bit and every shape kind, and
        # moves to the 16-bit extremes with borders 0, 1 and 65535.
        'root_configure_and_extremes': bytes([NATIVE]) + tree +
        b''.join(configure(R, {bit: 7}) for bit in range(7)) +
        configure(R, {}, 0x20000000, boxes((0, 0, 10, 10))) + configure(R, {}, 0x40000000, b'\x00') +
        configure(R, {}, 0x80000000, boxes((0, 0, 1, 1))) +
        b''.join(configure(B + 2, {0: x, 1: x, 4: bw}) for x in (0x7FFF, 0x8000, 0xFFFF, 0) for bw in (0, 1, 0xFFFF)) +
        configure(B + 2, {0: 0x7FFF, 1: 0x7FFF, 2: 0xFFFF, 3: 0xFFFF, 4: 1}) +
        configure(B + 3, {0: 0x8000, 1: 0x7FFF, 2: 1, 3: 1}) + one(59, B + 2),
        # Requests that name a freed window, and zero-sized and zero-count payloads.
        'freed_and_zero': bytes([NATIVE]) + tree + one(59, B + 3) + one(2, B + 3) +
        configure(B + 3, {0: 1}) + one(59, B + 3) + one(60, B + 3) + manip(0, B + 3) +
        prop(8, B + 3, WM_NAME, 31, b'x') + prop(32, B + 2, WM_NAME, 31, b'') +
        create(B + 5, R, 0, 0, 0, 0) + create(B + 6, B + 3, 0, 0, 1, 1) + configure(B + 2, {2: 0, 3: 0}) +
        configure(B + 2, {}, 0x40000000, b''),
    }
    # A border that makes the window's pixmap gigabytes, mapped.
    seeds['huge_border'] = bytes([NATIVE]) + root() + create(B + 2, R, 0, 0, 100, 100, 10754,
                                                             a=attrs([(1, 0x123456)])) + one(59, B + 2)
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
