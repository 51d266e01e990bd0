#!/usr/bin/python3
"""Writes the seed corpus of fuzz/host_stream.cpp and fuzz/host_setup.cpp (run from
the source root): host streams that answer the target's requests in order (an empty
and a two-name extension list, the atom, the name, a property, a top-level chain,
the pointer, relayed replies of each conversion) with events, GenericEvents and
errors between them, and answers whose counts claim more than they hold; set-up
answers: the Xvfb capture, cut and with lying counts."""
import os
import re
import struct

OUT = "fuzz/corpus/host_stream"
SETUP_OUT = "fuzz/corpus/host_setup"


def reply(seq, body=b"", detail=0, extra_words=None):
    body = body + b"\0" * max(0, 24 - len(body))
    body += b"\0" * (-(len(body) - 24) % 4)
    words = (len(body) - 24) // 4 if extra_words is None else extra_words
    return struct.pack("<BBHI", 1, detail, seq & 0xFFFF, words) + body


def error(seq, code, value=0, major=0, minor=0):
    return struct.pack("<BBHIHB", 0, code, seq & 0xFFFF, value, minor, major) + b"\0" * 21


def event(code, seq, word_at=4, word=0):
    e = bytearray(32)
    e[0] = code
    struct.pack_into("<H", e, 2, seq & 0xFFFF)
    struct.pack_into("<I", e, word_at, word)
    return bytes(e)


def generic(seq, extra):
    return struct.pack("<BBHI", 35, 131, seq, len(extra) // 4) + b"\0" * 24 + extra


def tail(first):
    """Answers from InternAtom on, numbered from `first`."""
    s = first
    out = reply(s, struct.pack("<I", 300))                                  # InternAtom
    name = b"QOR_NAME"
    out += reply(s + 1, struct.pack("<H", len(name)) + b"\0" * 22 + name)   # GetAtomName
    out += event(28, s + 1, 12, 0x1000)                                     # PropertyNotify
    out += reply(s + 2, struct.pack("<III", 31, 0, 5) + b"\0" * 12 + b"hello", 8)  # GetProperty
    out += reply(s + 3, struct.pack("<II", 0x50d, 0x400100))               # QueryTree: parent
    out += event(12, s + 3, 4, 0x400001)                                    # Expose: nested wait
    out += reply(s + 4, struct.pack("<HHHHH", 0, 0, 10, 10, 0))             # its GetGeometry
    out += reply(s + 5, struct.pack("<II", 0x50d, 0x50d))                   # QueryTree: at the root
    out += reply(s + 6, struct.pack("<IIhhhhH", 0x50d, 0x400001, 1, 2, 3, 4, 0x10), 1)  # QueryPointer
    out += generic(s + 6, bytes(range(64)))
    for i in range(8):
        data = struct.pack("<IIII", 0, 1 if i % 2 else 3, 7, 8) + bytes(range(i * 4))
        out += reply(s + 7 + i, data, 0)
    out += error(s + 15, 2, 5, 150)
    return out


def seeds():
    yield "no_extensions", reply(1) + tail(2)
    names = b"\x05SHAPE\x06RENDER"
    names += b"\0" * (-len(names) % 4)
    q = reply(2, struct.pack("<BBBB", 1, 129, 64, 128)) + reply(3, struct.pack("<BBBB", 1, 139, 0, 0))
    yield "two_extensions", reply(1, b"\0" * 24 + names, 2) + q + tail(4)
    yield "lying_counts", (reply(1, b"\0" * 24 + b"\x40AB", 9) + reply(2) + reply(3, b"\xff\xff")
                           + reply(4, struct.pack("<III", 31, 0, 99), 32) + tail(5))
    yield "events_only", b"".join(event(c, 0, 4, c) for c in range(2, 36) if c != 35)
    yield "late_and_early", reply(9) + error(0, 3, 1, 8) + reply(1) + tail(2)
    yield "overlong_length", reply(1)[:4] + struct.pack("<I", 0x1FFFFFDF) + b"\0" * 24


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    text = open("fuzz/host_setup_xvfb.h").read()
    body = text[text.index("{") + 1:text.rindex("}")]
    setup = bytes(int(x, 16) for x in re.findall(r"0x[0-9a-fA-F]{2}", body))
    os.makedirs(SETUP_OUT, exist_ok=True)
    variants = {"xvfb": setup, "cut_in_screen": setup[:100], "cut_in_visuals": setup[:2000],
                "two_screens": setup[:28] + b"\x02" + setup[29:], "many_formats": setup[:29] + b"\xff" + setup[30:],
                "long_vendor": setup[:24] + b"\xff\x00" + setup[26:], "refused": b"\0" + setup[1:40]}
    for name, data in variants.items():
        with open(os.path.join(SETUP_OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
