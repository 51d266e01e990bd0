#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_property_notify.cpp (run from the source root).

An input is the window-manager mode, a flags byte (bit 0 "AllProps"), the number of
32-byte PropertyNotify events, the events (window field below 8: one of the target's
windows, 0 root, 1 and 2 top-levels, 3 the host root, 4 the adaptor; byte 3 below 16:
the property is host atom 0x400 + byte 3), then one chunk per GetAtomName,
GetProperty or InternAtom the handling makes: a detail byte, a 16-bit length and the
reply's bytes from byte 8 on."""
import os
import struct


def event(window, atom_index, state=0):
    e = struct.pack('<BBHIIIB', 28, 0, 0, window, 0, 0, state)
    e = bytearray(e.ljust(32, b'\0'))
    e[3] = atom_index
    return bytes(e)


def chunk(detail, body):
    return bytes([detail]) + struct.pack('<H', len(body)) + body


def atom_name(name):
    """GetAtomName from byte 8: CARD16 length, 22 unused, the name."""
    n = name.encode()
    return chunk(0, struct.pack('<H', len(n)) + b'\0' * 22 + n)


def get_property(fmt, type_, value):
    """GetProperty from byte 8: type, bytes after, length in format units, 12 unused, value."""
    units = len(value) // (fmt // 8) if fmt else 0
    return chunk(fmt, struct.pack('<III', type_, 0, units) + b'\0' * 12 + value)


def words(*ws):
    return b''.join(struct.pack('<I', w) for w in ws)


def seed(wm, flags, events, answers):
    return bytes([wm, flags, len(events)]) + b''.join(events) + b''.join(answers)


SEEDS = {
    'net_wm_pid': seed(1, 0, [event(1, 0)], [atom_name('_NET_WM_PID'), get_property(32, 6, words(42))]),
    'icon_ignored': seed(1, 1, [event(1, 1)], [atom_name('_NET_WM_ICON')]),
    'wm_state_iconic': seed(1, 0, [event(1, 2)], [atom_name('WM_STATE'), get_property(32, 0x402, words(3, 0))]),
    'frame_extents': seed(1, 0, [event(2, 3)],
                          [atom_name('_NET_FRAME_EXTENTS'), get_property(32, 6, words(1, 2, 20, 3))]),
    'window_ids': seed(3, 1, [event(1, 4)], [atom_name('_QOR_WIN'), get_property(32, 33, words(0, 0x12345, 7))]),
    'unknown_atoms': seed(1, 1, [event(1, 5), event(2, 6)],
                          [atom_name('_QOR_X'), get_property(32, 4, words(0x777, 0x778)), atom_name('_QOR_Y'),
                           get_property(8, 0x999, b'abc\0'), get_property(32, 4, words(0x777)),
                           get_property(8, 31, b'zz\0\0')]),
    'root_workarea': seed(1, 0, [event(3, 7), event(3, 8)],
                          [atom_name('_NET_WORKAREA'), atom_name('WM_COMMAND')]),
    'adaptor_and_bad_reads': seed(0, 1, [event(4, 9), event(0, 10), event(0x1234, 11)],
                                  [atom_name('_NET_WM_STATE'), get_property(32, 4, words(1, 2, 3) + b'\x01'),
                                   atom_name('_KDE_NET_X'), get_property(16, 6, b'\x01\x02\x03')]),
}


def main():
    out = os.path.join('fuzz', 'corpus', 'qorx_property_notify')
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
