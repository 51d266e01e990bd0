#!/usr/bin/python3
"""Writes the hostile seeds of every Plova handler target (run from the source root).

Each target's opcode list is read from its Harness line; a packet's opcode byte
picks an entry of that list by its position. For every target three seeds, so that
the replay keeps these classes fixed whatever the target's own seeds cover:
  hostile_extremes    every opcode with the root as its first id and then 16-bit
                      extremes (32767, -32768, 65535, 0) in every field
  hostile_zero_counts every opcode with the root and a GC id and no list behind them
  hostile_freed       a pixmap made and freed (where the target has 1 and 2), then
                      every opcode naming it; and every payload cut to 0, 1 and 3 bytes
and for the targets that change GCs and draw lines (3, 4 and 11):
  hostile_wide_lines  xor lines of width 65535 with round caps across the coordinate
                      range, solid, on-off and double-dashed, mitred and round joins:
                      every dash has two discs of 65535 rows, of which only the rows
                      of the drawable may cost time
A root is named first wherever the target has opcode 1."""
import os
import re
import struct

BASE = 1 << 21  # client 1 with 256 clients
ROOT, GC, PIX = BASE + 1, BASE + 2, BASE + 3
EXTREMES = struct.pack('<HHHH', 0x7FFF, 0x8000, 0xFFFF, 0) * 6


def opcode_list(source):
    text = open(source).read()
    m = re.search(r'Harness\s+harness\(\s*\{([^}]*)\}', text)
    return [int(x) for x in m.group(1).replace('\n', ' ').split(',') if x.strip()]


def packets(opcodes, items):
    out = b''
    for opcode, payload in items:
        if opcode not in opcodes:
            continue
        i = opcodes.index(opcode)
        if len(payload) >= 255:
            out += bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
        else:
            out += bytes([i, len(payload)]) + payload
    return out


def seeds(opcodes):
    head = [(1, struct.pack('<IBhhHHB', ROOT, 0, 0, 0, 64, 48, 24)), (3, struct.pack('<IBI', GC, 24, 0))]
    extremes = head + [(op, struct.pack('<I', ROOT) + EXTREMES) for op in opcodes]
    zero = head + [(op, struct.pack('<II', ROOT, GC)) for op in opcodes]
    freed = head + [(1, struct.pack('<IBhhHHB', PIX, 1, 0, 0, 8, 8, 24)), (2, struct.pack('<I', PIX))]
    freed += [(op, struct.pack('<II', PIX, GC) + EXTREMES[:16]) for op in opcodes]
    for n in (0, 1, 3):
        freed += [(op, (struct.pack('<I', ROOT) + EXTREMES)[:n]) for op in opcodes]
    out = {
        'hostile_extremes': packets(opcodes, extremes),
        'hostile_zero_counts': packets(opcodes, zero),
        'hostile_freed': packets(opcodes, freed),
    }
    if all(op in opcodes for op in (3, 4, 11)):
        wide = list(head)
        # (line style, join style, points): function xor, width 65535, round caps.
        for style, join, points in [(1, 0, (0, 0, 32767, 32767)), (1, 0, (0, 0, 32767, 32767, 0, 32767)),
                                    (2, 1, (0, 0, 32767, 32767, 0, 32767)), (0, 0, (0, 0, 32767, 32767, 0, 32767))]:
            wide.append((4, struct.pack('<IIBHBBB', GC, 0xF1, 6, 65535, style, 2, join)))
            wide.append((11, struct.pack('<II', ROOT, GC) + struct.pack('<%dh' % len(points), *points)))
        out['hostile_wide_lines'] = packets(opcodes, wide)
    return out


def main():
    for source in sorted(os.listdir('fuzz')):
        if not (source.startswith('plova_') and source.endswith('.cpp')):
            continue
        path = os.path.join('fuzz', source)
        if 'Harness harness(' not in open(path).read():
            continue
        name = source[:-4]
        prefix = b'\x02' if name == 'plova_windows' else b''  # byte 0: the window manager
        out = os.path.join('fuzz', 'corpus', name)
        os.makedirs(out, exist_ok=True)
        for seed, data in seeds(opcode_list(path)).items():
            open(os.path.join(out, seed), 'wb').write(prefix + data)


if __name__ == '__main__':
    main()
