#!/usr/bin/python3
"""Writes the seed corpus of fuzz/pm_reply.cpp (run from the source root): the
proxy manager's replies of each code, and replies with a wrong magic, request id or
length."""
import os
import struct

OUT = "fuzz/corpus/pm_reply"


def reply(step18, code, extra=b"", magic=0x5054, reqid=0x11223344, length=None):
    if length is None:
        length = 12 + len(extra)
    return (bytes([1 if step18 else 0]) + struct.pack("<HBBI", magic, code, 0, reqid) +
            struct.pack(">I", length) + extra)


SEEDS = {
    "probe_ok": reply(False, 0),
    "cookie_ok_tls2": reply(True, 0, b"\x06"),
    "cookie_ok_plain": reply(True, 0, b"\x00"),
    "cookie_ok_without_byte": reply(True, 0),
    "no_session": reply(True, 9),
    "exclusive_user": reply(True, 43, b"\0\0\0\0alice\0"),
    "exclusive_user_unterminated": reply(True, 43, b"\0\0\0\0bob"),
    "exclusive_user_short": reply(True, 43, b"ab"),
    "exclusive_login": reply(False, 44),
    "other_code": reply(False, 77, b"xyz"),
    "bad_magic": reply(False, 0, magic=0x5154),
    "bad_reqid": reply(False, 0, reqid=0x11223345),
    "len_11": reply(False, 0, length=11),
    "len_0": reply(False, 0, length=0),
    "len_too_big": reply(False, 0, length=65537),
    "len_beyond_data": reply(True, 0, b"\x01", length=40),
    "largest": reply(False, 0, b"\xaa" * (65536 - 12)),
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
