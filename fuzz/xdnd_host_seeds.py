#!/usr/bin/python3
"""Writes the seed corpus of fuzz/xdnd_host.cpp (run from the source root): a drop
from a host source into a session window (enter with types inline and by list,
position, the data's SelectionNotify, drop), a refused and an INCR answer, a leave,
a drag out of the session over an aware host window (tree, attributes, geometry,
pointer, XdndAware), the target's status, the release and its conversion of the
drag data, whole and cut short."""
import os
import struct

OUT = "fuzz/corpus/xdnd_host"
TOP, FRAME, ROOT, ADAPTOR, FOREIGN = 0, 1, 2, 3, 4
# Atom numbers of the target's table (0 stays None).
SELECTION, ENTER, LEAVE, DROP, TYPELIST, POSITION, STATUS, FINISHED, AWARE, PROPERTY = range(1, 11)
COPY, MOVE, INCR, UTF8 = 12, 13, 17, 18
# A host top-level of another client.
OTHER = 0x800001
# Event picks: byte 0 modulo 6.
CLIENT, SEL_NOTIFY, SEL_REQUEST, MOTION, LEAVE_EV, RELEASE = range(6)


def chunk(body, detail=0):
    return struct.pack("<BH", detail, len(body)) + body


def ev(pick, body):
    return (bytes([pick]) + body + b"\0" * 32)[:32]


def client(window, type_, l0=0, l1=0, l2=0, l3=0, l4=0):
    return ev(CLIENT, struct.pack("<BHIIIIIII", 32, 0, window, type_, l0, l1, l2, l3, l4))


def sel_notify(requestor, selection, target, prop):
    return ev(SEL_NOTIFY, struct.pack("<xHIIIII", 0, 0, requestor, selection, target, prop))


def sel_request(owner, requestor, selection, target, prop):
    return ev(SEL_REQUEST, struct.pack("<xHIIIIII", 0, 0, owner, requestor, selection, target, prop))


def pointer_event(pick, window, rx, ry, state=0x100, detail=0):
    return ev(pick, struct.pack("<BHIIIIhhhhH", detail, 0, 1000, ROOT, window, 0, rx, ry, rx, ry, state))


def owner(window=0x800001):
    return chunk(struct.pack("<I", window) + b"\0" * 20)


def prop(type_, fmt, data):
    unit = fmt // 8
    return chunk(struct.pack("<III", type_, 0, len(data) // unit) + b"\0" * 12 + data, fmt)


def tree(children):
    return chunk(struct.pack("<IIH", 0x50D, 0x50D, len(children)) + b"\0" * 14 +
                 b"".join(struct.pack("<I", c) for c in children))


def attributes(map_state=2):
    return chunk(b"\0" * 18 + bytes([map_state]) + b"\0" * 17)


def geometry(x, y, w, h, bw=0):
    return chunk(struct.pack("<IhhHHH", 0x50D, x, y, w, h, bw) + b"\0" * 10, 24)


def query_pointer(x, y):
    return chunk(struct.pack("<IIhhhhH", 0x50D, 0, x, y, x, y, 0) + b"\0" * 6, 1)


def seed(flags, drag_kib, events, answers):
    return bytes([flags, drag_kib, len(events)]) + b"".join(events) + b"".join(answers)


def host_drop(answer, with_list=False):
    events = [client(TOP, ENTER, FOREIGN, 0x05000001 if with_list else 0x05000000, UTF8),
              client(TOP, POSITION, FOREIGN, 0, (100 << 16) | 50, 0, COPY),
              sel_notify(TOP, SELECTION, UTF8, PROPERTY if answer != "refuse" else 0),
              client(TOP, DROP, FOREIGN, 0, 1234)]
    answers = []
    if with_list:
        answers.append(prop(4, 32, struct.pack("<III", 300, 301, 302)))
    answers.append(owner())
    if answer == "data":
        answers.append(prop(UTF8, 8, b"dropped text"))
    elif answer == "incr":
        answers.append(prop(INCR, 32, struct.pack("<I", 1 << 21)))
    return seed(0b011, 0, events, answers)


def drag_out(accept, flags=0b11011, drag=200):
    events = [pointer_event(MOTION, TOP, 450, 350),
              client(TOP, STATUS, OTHER, 3 if accept else 0, 0, 0, COPY if accept else 0),
              pointer_event(RELEASE, TOP, 450, 350, detail=1),
              sel_request(TOP, OTHER, SELECTION, UTF8, PROPERTY)]
    answers = [tree([OTHER, 0x800002]),
               attributes(0), # the topmost, unmapped: skipped
               attributes(), geometry(300, 300, 300, 200),
               query_pointer(450, 350),
               prop(4, 32, struct.pack("<I", 5)),           # XdndAware of the foreign window
               geometry(300, 300, 300, 200)]
    return seed(flags, drag, events, answers)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "drop_text": host_drop("data"),
        "drop_type_list": host_drop("data", True),
        "drop_refused": host_drop("refuse"),
        "drop_incr": host_drop("incr"),
        "drop_leave": seed(0b011, 0, [client(TOP, ENTER, FOREIGN, 0x05000000, UTF8),
                                      client(TOP, LEAVE, FOREIGN)], []),
        "drop_move_version_3": seed(0b011, 0, [client(TOP, ENTER, FOREIGN, 0x03000000, UTF8),
                                            client(TOP, POSITION, FOREIGN, 0, 5, 0, MOVE)], [owner(0)]),
        "drag_out_accepted": drag_out(True),
        "drag_out_refused": drag_out(False),
        "drag_out_small_data": drag_out(True, drag=1),
        "drag_out_single_window": drag_out(True, flags=0b11010),
        "motion_leave_no_drag": seed(0b010, 0, [pointer_event(MOTION, TOP, 5, 5, 0),
                                                pointer_event(LEAVE_EV, TOP, 5, 5, 0)], []),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        with open(os.path.join(OUT, name + "_cut"), "wb") as f:
            f.write(data[:len(data) * 2 // 3])


if __name__ == "__main__":
    main()
