#!/usr/bin/python3
"""Writes the seed corpus of fuzz/msg_detail.cpp (run from the source root)."""
import os


def main():
    d = 'fuzz/corpus/msg_detail/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'admin_full': b'\x01\x00Maintenance tonight\nFrom: Ops Team\nSubject: Reboot at 22:00',
        'admin_long_sender': b'\x01\x00\nFrom: ' + b'S' * 60 + b'\nSubject: long',
        'admin_markers_swapped': b'\x01\x00\nSubject: first\nFrom: late',
        'admin_markers_touching': b'\x01\x00\nFrom:\nSubject: x',
        'admin_plain': b'\x01\x00Just a note with %s and %d inside',
        'admin_empty': b'\x01\x00',
        'admin_null': b'\x03\x00',
        'admin_long': b'\x01\x00' + b'\nFrom: a\nSubject: ' + b'z' * 700,
        'code_251': b'\x00\x33detail text',
        'code_255_empty_table': b'\x00\x37after empty',
        'code_unknown': b'\x00\xffwhat\x00ignored',
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
