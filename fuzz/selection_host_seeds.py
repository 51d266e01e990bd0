#!/usr/bin/python3
"""Writes the seed corpus of fuzz/selection_host.cpp (run from the source root): a
TARGETS answer followed by text, an image on CLIPBOARD, a refused conversion, an INCR
transfer in chunks with its empty end (and one whose owner never ends it), the
session's data asked for before and after it came, its answers in one property and by
INCR with the requestor's deletes, a SelectionClear, and records cut short."""
import os
import struct

OUT = "fuzz/corpus/selection_host"
# Window fields below 4 and atom fields below 24, as the target maps them.
BRIDGE, REQUESTOR, ROOT, NONE = 0, 1, 2, 3
(A_NONE, PRIMARY, CLIPBOARD, PLSEL, TIMESTAMP, TARGETS, STRING, UTF8_STRING, UTF_8, PNG, BMP, JPEG,
 GIF, TIFF, INCR, ATOM, INTEGER, XDND, COMPOUND, ANSWER, OTHER) = range(21)
# The host numbers of the atoms as the scripted host gives them (from 300, in the
# order the bridge interns them).
HOST = {"ATOM": 300, "PRIMARY": 301, "CLIPBOARD": 302, "PLSEL": 303, "TIMESTAMP": 304, "TARGETS": 305,
        "STRING": 306, "UTF8_STRING": 307, "UTF-8": 308, "image/png": 309, "image/bmp": 310, "INCR": 316}


def record(kind, body):
    return (bytes([kind]) + body + b"\0" * 32)[:32]


def prop_notify(window, atom, state):
    return record(0, struct.pack("<xxxIIIB", window, atom, 1000, state))


def clear(selection):
    return record(1, struct.pack("<xxxIII", 1000, BRIDGE, selection))


def request(target, selection=PRIMARY, prop=ANSWER):
    return record(2, struct.pack("<xxxIIIIII", 1000, BRIDGE, REQUESTOR, selection, target, prop))


def notify(target, selection=PRIMARY, prop=PLSEL):
    return record(3, struct.pack("<xxxIIIII", 1000, BRIDGE, selection, target, prop))


def slot70(payload):
    return record(4, bytes([len(payload)]) + payload)


def prop_answer(type_, fmt, value, after=0):
    count = len(value) // (fmt // 8)
    body = struct.pack("<III", type_, after, count) + b"\0" * 12 + value
    return struct.pack("<BH", fmt, len(body)) + body


def seed(flags, records, answers=b""):
    return bytes([flags, len(records)]) + b"".join(records) + answers


SEEDS = {
    "targets_then_text": seed(0, [notify(TARGETS), notify(UTF8_STRING)],
                              prop_answer(HOST["ATOM"], 32, struct.pack("<III", HOST["TARGETS"], HOST["STRING"],
                                                                       HOST["UTF8_STRING"]))
                              + prop_answer(HOST["UTF8_STRING"], 8, b"hello from the host")),
    "clipboard_image": seed(0, [notify(TARGETS, CLIPBOARD), notify(PNG, CLIPBOARD)],
                            prop_answer(HOST["ATOM"], 32, struct.pack("<II", HOST["TARGETS"], HOST["image/png"]))
                            + prop_answer(HOST["image/png"], 8, b"\x89PNG\r\n\x1a\n" + bytes(range(64)))),
    "refused_and_timestamp": seed(0, [notify(GIF, CLIPBOARD, A_NONE), notify(UTF8_STRING, PRIMARY, A_NONE),
                                      notify(TIMESTAMP)],
                                  prop_answer(HOST["INCR"], 32, b"") + prop_answer(304, 32, struct.pack("<I", 77))),
    "incr_receive": seed(0, [notify(UTF8_STRING), prop_notify(BRIDGE, PLSEL, 1), prop_notify(BRIDGE, PLSEL, 0),
                             prop_notify(BRIDGE, PLSEL, 0), prop_notify(BRIDGE, PLSEL, 0)],
                         prop_answer(HOST["INCR"], 32, struct.pack("<I", 10)) + prop_answer(307, 8, b"first")
                         + prop_answer(307, 8, b"second part") + prop_answer(307, 8, b"")),
    "incr_receive_unended": seed(0, [notify(BMP, CLIPBOARD), prop_notify(BRIDGE, PLSEL, 0),
                                     prop_notify(BRIDGE, PLSEL, 0), notify(TARGETS)],
                                 prop_answer(HOST["INCR"], 32, b"") + prop_answer(310, 8, b"BM" + bytes(200))
                                 + prop_answer(999, 8, b"")),
    "held_then_data": seed(0, [slot70(bytes([1, 4, 0])), request(UTF8_STRING), request(STRING),
                               request(UTF8_STRING, CLIPBOARD), slot70(bytes([1, 1, 1]) + b"session data"),
                               request(TARGETS), request(TIMESTAMP), request(OTHER), request(PNG)]),
    "owned_answers": seed(1, [request(UTF8_STRING), request(TARGETS, CLIPBOARD), request(UTF8_STRING, XDND),
                              clear(PRIMARY), request(UTF8_STRING), slot70(bytes([0, 5, 0])), slot70(b"\x01")]),
    "incr_send": seed(3, [request(UTF8_STRING), request(STRING), prop_notify(REQUESTOR, ANSWER, 1),
                          prop_notify(REQUESTOR, ANSWER, 1), prop_notify(REQUESTOR, ANSWER, 0),
                          prop_notify(REQUESTOR, ANSWER, 1), prop_notify(REQUESTOR, ANSWER, 1),
                          request(UTF8_STRING)]),
    "incr_send_ucs2": seed(11, [request(UTF8_STRING), prop_notify(REQUESTOR, ANSWER, 1)]),
    "images_reordered": seed(4, [slot70(bytes([0, 4, 0])), slot70(bytes([12, 1, 1]) + b"\x89PNG"),
                                 request(TARGETS, CLIPBOARD), request(PNG, CLIPBOARD), slot70(bytes([1, 7, 1]) + b"d"),
                                 slot70(bytes([0, 6, 0]))]),
    "cut_short": seed(0, [notify(TARGETS)], prop_answer(HOST["ATOM"], 32, struct.pack("<II", 1, 2))[:9]),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
