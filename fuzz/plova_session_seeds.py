#!/usr/bin/python3
"""Writes the seed corpus of fuzz/plova_session.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [19, 47, 49, 54, 65, 66, 68, 79, 89, 106, 107, 108, 109, 110, 112, 113, 114, 115, 116, 119, 132, 133,
           134, 39, 104, 50, 56, 67, 9, 31, 62, 69, 71, 90, 92, 100, 91, 18, 24, 200]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def main():
    d = 'fuzz/corpus/plova_session/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'forwarders': pk(19, b'hosts') + pk(49, b'info') + pk(54, b'P:prompt') + pk(65, b'owner') +
        pk(66, b'') + pk(79, b'gw') + pk(89, b'') + pk(109, b'') + pk(112, b'list') + pk(115, b'\x00' * 20) +
        pk(116, b'dir') + pk(119, b'st'),
        'counted': pk(106, struct.pack('<I', 3) + b'abc') + pk(107, struct.pack('<I', 0)) +
        pk(108, struct.pack('<Q', 2) + b'xy') + pk(113, struct.pack('<I', 4) + b'logs'),
        'counted_past_end': pk(106, struct.pack('<I', 4) + b'abc') + pk(108, struct.pack('<Q', 2**64 - 1) + b'x') +
        pk(110, struct.pack('<H', 9) + b'ab') + pk(132, struct.pack('<H', 0xFFFF)),
        'two_texts': pk(110, struct.pack('<H', 3) + b'bobtoken') + pk(132, struct.pack('<H', 0) + b'second'),
        'messages': pk(47, b'\x01\x02detail') + pk(47, b'\x00\xf8kept') + pk(47, b'\x02\x3bpaste') +
        pk(47, b'\x00') + pk(133, b'\x07\x28starting') + pk(133, b'') + pk(114, struct.pack('<I', 1)),
        'tokens': b''.join(pk(68, bytes([k])) for k in range(6)) + pk(134, b''),
        'ping_delay': pk(39, b'') + pk(104, b'') + pk(39, b'x' * 300),
        'ends': pk(67, b'\x3b') + pk(67, b'\x3c') + pk(67, b'\x03') + pk(50, b'') + pk(56, b'') + pk(19, b'after'),
        'fixed_answers': b''.join(pk(o, b'\x00' * 4) for o in (9, 31, 62, 69, 71, 90, 92, 100, 24, 200)),
        'clients': pk(91, b'\x01\x00') + pk(91, b'\x00\x00') + pk(91, b'\xff\xff') + pk(18, b'') + pk(91, b'\x02'),
        'long_packet': pk(115, bytes(range(256)) * 20),
        'partial_tail': pk(19, b'whole') + bytes([0, 255, 9, 0]),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
