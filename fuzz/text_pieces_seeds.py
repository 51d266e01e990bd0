#!/usr/bin/python3
"""Writes the seed corpus of fuzz/text_pieces.cpp (run from the source root)."""
import os


def placed(pad, ch, total):
    s = b'a' * pad + ch
    return s + b'\n' * max(0, total - len(s))


def main():
    d = 'fuzz/corpus/text_pieces/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'empty': b'',
        'ascii_lines': b'2026-12-17 06:00:01 started\n' * 20,
        'two_byte_at_254': placed(253, 'é'.encode(), 300),
        'three_byte_at_253': placed(252, '€'.encode(), 300),
        'four_byte_at_251': placed(250, '😀'.encode(), 600),
        'four_byte_at_254': placed(253, '😀'.encode(), 600),
        'ff_early': placed(10, b'\xff', 300),
        'cut_at_end': b'a' * 300 + '😀'.encode()[:3],
        'surrogate_at_boundary': placed(252, b'\xed\xa0\x80', 300),
        'nul': b'abc\x00def',
        'mixed': ('Zeile ä€😀\n' * 200).encode(),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
