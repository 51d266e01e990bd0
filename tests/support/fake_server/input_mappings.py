"""The client's input mappings (minors 59 to 62), decoded for the request log.

Written from the layout the protocol gives them, little-endian, after the 4-byte
request header (major 128, minor, CARD16 length in 4-byte units):
  59 keyboard mapping: CARD8 first key code, CARD8 key symbols per key code (w),
     CARD16 0, CARD32 m, m CARD32 key symbols.
  60 modifier mapping: CARD8 key codes per modifier (k), 3 zero bytes, 8 rows of k
     key codes (Shift, Lock, Control, Mod1 .. Mod5).
  61 pointer mapping: CARD8 n, 3 zero bytes, n logical buttons, zero padding.
  62 pointer control: CARD16 numerator, CARD16 denominator, CARD16 threshold, CARD16 0.
"short" is set when the body holds less than its fields announce; "zero_pad" tells
whether the bytes that must be zero are.
"""

import struct


def d_keyboard_mapping(body):
    if len(body) < 8:
        return {"short": True}
    first, width, pad, m = struct.unpack_from("<BBHI", body, 0)
    syms = list(struct.unpack_from("<%dI" % min(m, (len(body) - 8) // 4), body, 8))
    return {"first": first, "width": width, "m": m, "syms": syms, "short": len(syms) < m,
            "zero_pad": pad == 0, "extra": len(body) - 8 - 4 * len(syms)}


def d_modifier_mapping(body):
    if len(body) < 4:
        return {"short": True}
    k = body[0]
    rows = [list(body[4 + i * k:4 + (i + 1) * k]) for i in range(8)]
    return {"k": k, "rows": rows, "short": len(body) < 4 + 8 * k, "zero_pad": body[1:4] == b"\0\0\0",
            "extra": len(body) - 4 - 8 * k}


def d_pointer_mapping(body):
    if len(body) < 4:
        return {"short": True}
    n = body[0]
    return {"n": n, "map": list(body[4:4 + n]), "short": len(body) < 4 + n,
            "zero_pad": body[1:4] == b"\0\0\0" and all(b == 0 for b in body[4 + n:]),
            "extra": len(body) - 4 - n}


def d_pointer_control(body):
    if len(body) < 8:
        return {"short": True}
    num, den, threshold, pad = struct.unpack_from("<4H", body, 0)
    return {"num": num, "den": den, "threshold": threshold, "zero_pad": pad == 0, "extra": len(body) - 8}


DECODERS = {59: d_keyboard_mapping, 60: d_modifier_mapping, 61: d_pointer_mapping, 62: d_pointer_control}
