#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_session.cpp (run from the source root).

A packet's opcode byte picks an entry of the target's opcode list by its remainder,
so the seeds name the list's positions, not the opcodes themselves."""
import os
import struct

OPCODES = [19, 47, 49, 50, 54, 55, 56, 65, 66, 67, 68, 79, 89, 91, 99, 106, 107, 108, 109,
           110, 112, 113, 114, 115, 116, 119, 132, 133, 134, 18, 39, 128, 0]


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def main():
    d = 'fuzz/corpus/qorx_session/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        'forwarders': pk(19, b'hosts') + pk(19, b'') + pk(49, b'info') + pk(54, b'P:prompt') + pk(65, b'owner') +
        pk(66, b'') + pk(79, b'') + pk(89, b'') + pk(109, b'') + pk(112, b'list') + pk(115, b'\x00' * 20) +
        pk(116, b'dir') + pk(119, b'st') + pk(134, b''),
        'counted': pk(106, struct.pack('<I', 3) + b'abc') + pk(107, struct.pack('<I', 0)) +
        pk(108, struct.pack('<Q', 2) + b'xy') + pk(113, struct.pack('<I', 4) + b'logs') +
        pk(114, struct.pack('<I', 1)),
        'counted_past_end': pk(106, struct.pack('<I', 4) + b'abc') + pk(108, struct.pack('<Q', 2**64 - 1) + b'x') +
        pk(110, struct.pack('<H', 9) + b'ab') + pk(132, struct.pack('<H', 0xFFFF)),
        'two_texts': pk(110, struct.pack('<H', 3) + b'bobtoken') + pk(132, struct.pack('<H', 0) + b'second'),
        'messages': pk(47, b'\x01\xf6') + pk(47, b'\x02\xf7text') + pk(47, b'\x00\xfekept') + pk(47, b'\x00\x01one') +
        pk(47, b'\x00\x11') + pk(47, b'\x00\xfd') + pk(47, b'\x00') + pk(133, b'\x07\x28go') + pk(133, b''),
        'tokens': b''.join(pk(68, bytes([k])) for k in (0, 1, 2, 3, 4, 9)) + pk(68, b''),
        'ends': pk(67, b';') + pk(67, b'<') + pk(67, b'\x07') + pk(50, b'') + pk(56, b'') + pk(56, b'') +
        pk(19, b'after'),
        'config': pk(99, b'\x00{"Unknown":1}') + pk(99, b'\x02{"RefreshPeriod":40}') +
        pk(99, b'\x00{"refreshperiod":20,"New":1}') + pk(99, b'\x00') + pk(99, b'\x00[1') + pk(99, b''),
        'settings': pk(55, b'') + pk(55, b'\x00\x00\x00\x00') + pk(55, bytes(range(40))),
        'clients': pk(91, b'\x01\x00') + pk(91, b'\xff\xff') + pk(91, b'\x02') + pk(18, b'') + pk(18, b'xyz'),
        'refused': pk(0, b'abc') + pk(39, b'') + pk(128, b'w' * 300),
        'long_packet': pk(115, bytes(range(256)) * 20),
        'partial_tail': pk(19, b'whole') + bytes([0, 255, 9, 0]),
    }
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
