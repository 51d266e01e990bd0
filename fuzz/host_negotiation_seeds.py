#!/usr/bin/python3
"""Writes the seed corpus of fuzz/host_negotiation.cpp (run from the source root):
the answers in the order the negotiation's probes ask (RANDR 1.3 resources, output
and CRTC information, primary output; the window manager's properties; the shell's
attributes, tree and geometries), whole, with counts past their bytes, a XINERAMA
host's screen list and its BadLength fallback, and cut short."""
import os
import struct

OUT = "fuzz/corpus/host_negotiation"


def reply(body, detail=0):
    return struct.pack("<BH", detail & 0xFE, len(body)) + body


def error(code):
    return struct.pack("<BH", 1, 1) + bytes([code])


def resources(crtcs, outputs, claim=None):
    c = len(crtcs) if claim is None else claim
    return reply(struct.pack("<IIHHHH", 0, 0, c, len(outputs), 0, 0) + b"\0" * 8 +
                 b"".join(struct.pack("<I", i) for i in crtcs + outputs))


def output_info(mmw, mmh):
    return reply(struct.pack("<IIII", 0, 0, mmw, mmh) + b"\0" * 8)


def crtc_info(x, y, w, h, outputs, claim=None):
    n = len(outputs) if claim is None else claim
    return reply(struct.pack("<IhhHHIHHHH", 0, x, y, w, h, 77, 1, 1, n, 0) +
                 b"".join(struct.pack("<I", o) for o in outputs))


def window_property(value):
    # GetProperty reply: format 32 (detail), type WINDOW, bytes after 0, one item.
    return reply(struct.pack("<III", 33, 0, 1) + b"\0" * 12 + struct.pack("<I", value), 32)


def text_property(text):
    return reply(struct.pack("<III", 300, 0, len(text)) + b"\0" * 12 + text, 8)


def randr(claim=None, crtc_claim=None):
    return (resources([61, 62], [71, 72], claim) + output_info(510, 290) + output_info(340, 270) +
            crtc_info(0, 0, 1920, 1080, [71], crtc_claim) + crtc_info(1920, 0, 1280, 1024, [72]) +
            reply(struct.pack("<I", 72)))


def wm_and_work_area():
    w = 0x600001
    probe = window_property(w) + window_property(w) + text_property(b"Openbox")
    probe += text_property(b"3.6.1")
    # GetWindowAttributes: the map state at byte 26 (unmapped, then viewable).
    attrs = reply(struct.pack("<IHBB", 0x21, 1, 0, 0) + b"\0" * 8 + bytes([0, 0, 0, 0]) + b"\0" * 16, 0)
    mapped = reply(struct.pack("<IHBB", 0x21, 1, 0, 0) + b"\0" * 8 + bytes([0, 0, 2, 0]) + b"\0" * 16, 0)
    tree = reply(struct.pack("<III", 0x50D, 0x50D, 0) + b"\0" * 12)
    geometry = reply(struct.pack("<IhhHHH", 0x50D, 0, 0, 100, 100, 0) + b"\0" * 10, 24)
    return probe + attrs + mapped + tree + geometry + geometry


SEEDS = {
    "empty": b"",
    "whole": randr() + wm_and_work_area(),
    "crtcs_past_bytes": randr(claim=40) + wm_and_work_area(),
    "outputs_past_bytes": randr(crtc_claim=9) + wm_and_work_area(),
    "errors": error(16) + error(8) + error(3) + error(3),
}
SEEDS["cut_short"] = SEEDS["whole"][:len(SEEDS["whole"]) // 2]
xinerama_rects = b"".join(struct.pack("<hhHH", 1024 * i, 0, 1024, 768) for i in range(2))
SEEDS["xinerama_after_randr_error"] = (error(2) + reply(struct.pack("<I", 2) + b"\0" * 20 + xinerama_rects) +
                                       wm_and_work_area())
SEEDS["xinerama_fallback"] = (error(2) + error(16) +
                              reply(b"\0" * 4 + b"".join(b"\0" * 12 + struct.pack("<iiHHHH", 500 * i, 7, 500, 0, 400, 0)
                                                         for i in range(3))) + wm_and_work_area())

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
