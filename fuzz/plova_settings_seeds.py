#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_settings.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [51, 55, 70, 99, 128]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def setting(which, value):
    return pk(55, struct.pack('<BH', which, value))


def chunk(fmt, dest, last, data):
    return pk(70, bytes([fmt, dest, last]) + data)


def main():
    d = 'fuzz/corpus/plova_settings/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'window_modes': setting(6, 1) + setting(6, 2) + setting(6, 0) + setting(6, 3) + setting(9, 1) + setting(9, 0),
        'rebuild': setting(7, 1) + setting(7, 2) + setting(7, 0),
        'sharing': setting(10, 2) + setting(10, 1) + setting(10, 0x027e) + setting(10, 0x037f) + setting(10, 0),
        'sequence': pk(55, struct.pack('<BQ', 12, 2**64 - 1)) + pk(55, b'\x0c\x01\x02') + setting(8, 1),
        'sync': setting(20, 1) + setting(21, 0) + setting(20, 2) + setting(21, 0) + setting(21, 0) + setting(20, 3),
        'desktop': setting(23, 0) + setting(24, 1) + pk(55, b'') + pk(55, b'\x06'),
        'load_merge': pk(99, b'\x00{"ScalingMode":0,"Width":1024,"New":[1,{"a":null}]}') +
        pk(99, b'\x00{"height":5,"ScalingMode":2,"FullScreen":1}') + pk(99, b'\x00{"LogLevel":-1,"LogLevel":-1}'),
        'load_replace': pk(99, b'\x02{"MultipleWindowMode":0,"LogLevel":-1}') + setting(6, 1) + pk(99, b'\x02{}'),
        'load_broken': pk(99, b'\x00{"A":') + pk(99, b'\x00[1,2]') + pk(99, b'\x00') + pk(99, b'') +
        pk(99, b'\x00{"A":1}\x00trailing'),
        'watermark': pk(128, b'Confidential\x00') + pk(128, b'Confidential\x00') + pk(128, b'abc') +
        pk(128, b'x' * 1500) + pk(128, b'') + pk(128, b'\x00'),
        'perf': pk(51, b'\x00{"_Tick":5,"cpu":{"second":[1,2]}}') + pk(51, b'\x01{}') + pk(51, b'') +
        pk(51, b'\x00{"_Name":["a"],"_Second":[3]}'),
        'selection': chunk(1, 1, 0, b'Hello, ') + chunk(1, 1, 0, b'remote ') + chunk(1, 1, 1, b'world') +
        chunk(0, 0, 1, b'') + chunk(12, 0, 0, b'\x89PNG') + chunk(12, 0, 1, b'') + chunk(1, 5, 1, b'') +
        chunk(1, 6, 1, b'six') + chunk(1, 7, 0, b'') + pk(70, b'\x01\x01'),
        'selection_long': chunk(2, 1, 0, bytes(range(256)) * 40) + chunk(2, 1, 1, b'\x00\xd8'),
        'mixed': setting(21, 0) + chunk(1, 1, 1, b'x') + pk(99, b'\x00{"UseAllMonitors":1}') + setting(20, 9) +
        pk(128, b'wm\x00') + setting(12, 0),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
