#!/usr/bin/python3
"""Writes the seed corpus of fuzz/tls_peer_chain.cpp (run from the source root): each
seed is a flags byte and up to three connections (pin byte, leaf byte, chain count,
chain indices); see the target for the meaning of each."""
import os

LEAF = {1: 0, 3: 1, 5: 2, 7: 3, 8: 4, 10: 5}  # certificate index -> leaf byte


def conn(pin, leaf, chain, extra=b''):
    return bytes([pin, LEAF[leaf], len(chain)] + chain) + extra


def main():
    d = 'fuzz/corpus/tls_peer_chain/'
    os.makedirs(d, exist_ok=True)
    seeds = {
        # Pinned leaf over TLS 1.3 learns the node CA from the chain, then a leaf of
        # the same CA passes without the pin, one of another CA does not.
        'learn_then_verify': bytes([0]) + conn(1, 1, [0]) + conn(2 | 0 << 3, 1, []) + conn(2 | 0 << 3, 3, [2]),
        'learn_skips_impostors': bytes([8]) + conn(1, 1, [4, 2, 9, 0]) + conn(4, 7, [6], bytes(32)),
        'tls12_does_not_learn': bytes([1 | 8 | 16]) + conn(1, 1, [0]) + conn(4, 1, [], bytes(range(32))),
        'known_node_ca_intermediate': bytes([2]) + conn(2 | 9 << 3, 7, [6]) + conn(2 | 9 << 3, 7, []),
        'fake_ca_known': bytes([4 | 8]) + conn(5, 3, [2], bytes(16)) + conn(0, 1, [0]),
        'no_pin_callback': bytes([8 | 16]) + conn(0, 8, []) + conn(3, 10, [9]),
        'self_signed_pinned': bytes([0]) + conn(1, 8, [8, 8]) + conn(1, 5, [4]),
    }
    for name, b in seeds.items():
        open(d + name, 'wb').write(b)


if __name__ == '__main__':
    main()
