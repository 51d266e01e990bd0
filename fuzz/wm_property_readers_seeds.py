#!/usr/bin/python3
"""Writes the seed corpus of fuzz/wm_property_readers.cpp (run from the source root).

A record: window, property index (past the atom list: a WM_TRANSIENT_FOR naming a
window), format selector (0: 8, 1: 16, 2: 32), type, data length, data."""
import os
import struct

ATOMS = ['WM_HINTS', 'WM_ICON_NAME', 'WM_NAME', 'WM_NORMAL_HINTS', 'WM_TRANSIENT_FOR', 'WM_STATE',
         '_NET_WM_WINDOW_TYPE', '_NET_WM_STATE', '_NET_WM_NAME', '_NET_WM_ICON_NAME']
FMT = {8: 0, 16: 1, 32: 2}


def rec(window, atom, fmt, type_, data):
    return bytes([window, ATOMS.index(atom), FMT[fmt]]) + struct.pack('<IH', type_, len(data)) + data


def transient(window, owner):
    return bytes([window, len(ATOMS) + owner, 2]) + struct.pack('<IH', 0, 0)


def words(*w):
    return struct.pack('<%dI' % len(w), *w)


def main():
    d = 'fuzz/corpus/wm_property_readers/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'iconic_start': rec(0, 'WM_HINTS', 32, 35, words(2 | 8 | 64, 0, 3, 0, 0x777, 0, 0, 0, 9)),
        'hints_8_words': rec(0, 'WM_HINTS', 32, 35, words(127, 1, 3, 4, 5, 6, 7, 8)),
        'hints_format8_byte': rec(0, 'WM_HINTS', 8, 35, b'\x7f') + rec(1, 'WM_STATE', 8, 73, b'\x03'),
        'size_hints_11': rec(1, 'WM_NORMAL_HINTS', 32, 41, words(0x70, 0, 0, 0, 0, 30, 40, 300, 400, 7, 9)),
        'size_hints_format16': rec(1, 'WM_NORMAL_HINTS', 16, 41, words(0x70, 0, 0, 0, 0, 30, 40, 300, 400, 7, 9)),
        'transient_owner': transient(0, 1) + rec(0, 'WM_NAME', 8, 31, b'dialog'),
        'transient_root_group': transient(0, 4) + rec(0, 'WM_HINTS', 32, 35, words(64, 0, 0, 0, 0, 0, 0, 0, 5))
        + rec(1, 'WM_HINTS', 32, 35, words(64, 0, 0, 0, 0, 0, 0, 0, 5)),
        'transient_format8': rec(0, 'WM_TRANSIENT_FOR', 8, 33, b'\x01'),
        'desktop_and_dock': rec(0, '_NET_WM_WINDOW_TYPE', 32, 4, words(87))
        + rec(3, '_NET_WM_WINDOW_TYPE', 32, 4, words(94, 88)) + b'\x01',
        'net_state': rec(1, '_NET_WM_STATE', 32, 4, words(98, 99)) + rec(1, 'WM_STATE', 32, 73, words(3)),
        'names': rec(2, '_NET_WM_NAME', 8, 134, b'') + rec(2, 'WM_NAME', 8, 31, b'menu')
        + rec(2, 'WM_ICON_NAME', 8, 31, b'\x00x') + rec(2, '_NET_WM_ICON_NAME', 32, 134, words(0x41414141)),
        'empty_props': b''.join(rec(0, a, 32, 0, b'') for a in ATOMS),
        'session_wm': rec(2, 'WM_NAME', 8, 31, b'popup') + rec(0, '_NET_WM_WINDOW_TYPE', 32, 4, words(88)) + b'\x01',
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
