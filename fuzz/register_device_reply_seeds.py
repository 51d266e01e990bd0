#!/usr/bin/python3
"""Writes the seed corpus of fuzz/register_device_reply.cpp (run from the source
root): accepted, a confirmation with its text, a text length past the frame, a
status other than 0 and 1, a short header."""
import os
import struct

OUT = "fuzz/corpus/register_device_reply"


def reply(status, unmatch=0, text=b"", text_len=None):
    padded = text + b"\0" * (-len(text) % 4)
    n = len(text) if text_len is None else text_len
    return struct.pack("<BBHIII", 1, status, 0, len(padded) // 4, unmatch, n) + b"\0" * 16 + padded


SEEDS = {
    "accepted": reply(1),
    "confirm": reply(0, 6, b"Confirm the session"),
    "text_past_frame": reply(0, 1, b"abcd", 0xFFFFFFFF),
    "status_2": reply(2, 3, b"x"),
    "short_header": reply(1)[:20],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
