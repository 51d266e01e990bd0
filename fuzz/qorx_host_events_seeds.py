#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_host_events.cpp (run from the source root):
series of host events on the target's windows (keys, buttons with the wheel's extra
buttons, focus, a close request, exposures, map, unmap, reparenting into a frame,
configure events of the window and of its frame, colormap, mapping and generic
events) with the answers their round trips get, whole, with counts past their
bytes, and cut short."""
import os
import struct

OUT = "fuzz/corpus/qorx_host_events"
ROOT_HOST, TOP_A, TOP_B, FRAME, HOST_ROOT, ADAPTOR = 0, 1, 2, 3, 4, 5


def chunk(body, detail=0):
    return struct.pack("<BH", detail, len(body)) + body


def event(code, body, synthetic=False):
    e = bytes([code | (0x80 if synthetic else 0)]) + body
    return (e + b"\0" * 32)[:32]


def key(code, detail, window, rx=110, ry=70, ex=10, ey=20, state=0):
    # detail, sequence, time, root, event, child, root x, y, event x, y, state
    return event(code, struct.pack("<BHIIIIhhhhH", detail, 7, 1000, 0x50D, window, 0, rx, ry, ex, ey, state))


def configure(window, x, y, w, h, synthetic=False):
    return event(22, struct.pack("<xHIIIhhHHH", 9, window, window, 0, x, y, w, h, 0), synthetic)


def simple(code, window, rest=b""):
    return event(code, struct.pack("<xHII", 3, window, window) + rest)


def tree(children):
    return chunk(struct.pack("<IIH", 0x50D, 0x50D, len(children)) + b"\0" * 14 +
                 b"".join(struct.pack("<I", c) for c in children))


def translate(x, y):
    return chunk(struct.pack("<Ihh", 0, x, y) + b"\0" * 16, 1)


def geometry(x, y, w, h, bw=0):
    return chunk(struct.pack("<IhhHHH", 0x50D, x, y, w, h, bw) + b"\0" * 10, 24)


def pointer(mask):
    return chunk(struct.pack("<IIhhhhH", 0x50D, 0, 5, 5, 5, 5, mask) + b"\0" * 6, 1)


def record(handler=0, type_=33, fmt=32, items=()):
    return bytes([handler]) + struct.pack("<IBB", type_, fmt, len(items)) + b"".join(
        struct.pack("<I", i) for i in items)


def property_notify(window, atom, state=0):
    # window, atom, time, state
    return event(28, struct.pack("<xHIIIB", 5, window, atom, 1000, state))


def atom_name(name):
    """GetAtomName from byte 8: CARD16 length, 22 unused, the name."""
    return chunk(struct.pack("<H", len(name)) + b"\0" * 22 + name.encode())


def get_property(fmt, type_, items):
    """GetProperty from byte 8: type, bytes after, length in format units, 12 unused, the value."""
    if fmt == 8:
        value = items
    else:
        value = b"".join(struct.pack("<I" if fmt == 32 else "<H", i) for i in items)
    return chunk(struct.pack("<III", type_, 0, len(value) // (fmt // 8)) + b"\0" * 12 + value, fmt)


def seed(mode, flags, events, prop, answers):
    return bytes([mode, flags, len(events)]) + b"".join(events) + prop + b"".join(answers)


SEEDS = {
    "keys_mode0": seed(0, 2, [key(2, 38, TOP_A), key(3, 38, TOP_A), key(2, 64, TOP_A, state=8),
                              key(9 - 0, 0, TOP_A)], record(6), [pointer(0)] * 4),
    "buttons_mode1": seed(1, 2, [key(4, b, TOP_A) for b in (1, 4, 6, 8, 9)] + [key(5, b, TOP_A) for b in (1, 6, 9)],
                          record(6), [pointer(0)] * 8),
    "focus_close": seed(1, 2, [simple(9, TOP_A), simple(10, TOP_A), simple(9, HOST_ROOT), key(7, 0, TOP_A),
                               event(33, struct.pack("<BHII", 32, 1, TOP_A, 374) + struct.pack("<I", 375)),
                               event(33, struct.pack("<BHII", 32, 1, TOP_B, 374) + struct.pack("<I", 376)),
                               event(33, struct.pack("<BHII", 32, 1, ROOT_HOST, 374) + struct.pack("<I", 375))],
                        record(6), [pointer(8)] * 6),
    "exposures": seed(1, 0, [event(12, struct.pack("<xHIHHHHH", 1, TOP_A, 0, 0, 10, 10, 1)),
                             event(12, struct.pack("<xHIHHHHH", 1, TOP_A, 5, 5, 30, 40, 0)),
                             event(13, struct.pack("<xHIHHHHHH", 1, TOP_B, 1, 2, 3, 4, 0, 0))],
                      record(6), []),
    "map_unmap": seed(1, 0, [simple(19, TOP_A), simple(18, TOP_A), simple(19, TOP_B), simple(17, ADAPTOR)],
                      record(6), [translate(2, 20), geometry(100, 80, 304, 224)] * 3),
    "reparent": seed(1, 0, [event(21, struct.pack("<xHIIIhh", 1, TOP_A, TOP_A, 0x600002, 1, 20)),
                            event(21, struct.pack("<xHIIIhh", 1, TOP_B, TOP_B, 0x50D, 40, 40))],
                     record(6), [tree([]), translate(1, 20), geometry(10, 10, 202, 121), translate(1, 20),
                                 geometry(10, 10, 202, 121)]),
    "configure_window": seed(1, 0, [configure(TOP_A, 5, 25, 200, 100), configure(TOP_A, 300, 200, 200, 100, True)],
                             record(6), [tree([FRAME, 0x600002]), translate(1, 20), geometry(10, 10, 202, 121, 1),
                                         tree([0x600002, FRAME]), translate(1, 20), geometry(300, 180, 202, 121)]),
    "configure_frame": seed(3, 0, [configure(FRAME, 40, 50, 202, 121)], record(5, 6, 32, (1, 1, 20, 1)),
                            [tree([FRAME]), translate(1, 20), geometry(40, 50, 202, 121), translate(1, 20),
                             geometry(40, 50, 202, 121)]),
    "configure_tree_fails": seed(1, 0, [configure(TOP_A, 5, 25, 200, 100)], record(6), []),
    "configure_mode0": seed(0, 0, [configure(ROOT_HOST, 3, 4, 800, 600, True), configure(TOP_A, 3, 4, 80, 60)],
                            record(6), []),
    "colormap_mapping_generic": seed(1, 0, [event(32, struct.pack("<xHIIBB", 1, TOP_A, TOP_A, 1, 0)),
                                            event(34, struct.pack("<xHBBB", 1, 1, 8, 10)),
                                            event(34, struct.pack("<xHBBB", 1, 2, 0, 0)),
                                            event(34, struct.pack("<xHBBB", 1, 0, 0, 0)),
                                            event(35, struct.pack("<BHI", 131, 1, 0))],
                                     record(6), []),
    "property_window": seed(1, 1, [], record(0, 33, 32, (TOP_A, 0x7654321)), []),
    "property_atoms_allprops": seed(1, 1, [], record(0, 4, 32, (1, 374, 9999)), [chunk(struct.pack("<H", 4) + b"\0" * 22 + b"NAME")]),
    "property_wm_state": seed(1, 0, [], record(1, 400, 32, (3, 0)), []),
    "property_net_wm_state": seed(0, 0, [], record(2, 4, 32, (401, 402)), []),
    "property_workspace": seed(1, 1, [], record(3, 6, 32, (2,)), [chunk(struct.pack("<III", 6, 0, 1) + b"\0" * 12 + struct.pack("<I", 2), 32)]),
    "property_workarea": seed(1, 1, [], record(4, 6, 32, (0, 0, 1280, 1000)), []),
    "counts_past_bytes": seed(1, 0, [configure(TOP_A, 5, 25, 200, 100)], record(6),
                              [chunk(struct.pack("<IIH", 0x50D, 0x50D, 5000) + b"\0" * 14)]),
    "property_notify_names": seed(1, 0, [property_notify(TOP_A, 0x410), property_notify(TOP_A, 0x411),
                                         property_notify(TOP_B, 0x412), property_notify(HOST_ROOT, 0x413)],
                                  record(6), [atom_name("_NET_WM_PID"), get_property(32, 6, (42,)),
                                              atom_name("_NET_WM_ICON"), atom_name("WM_STATE"),
                                              get_property(32, 0x412, (3, 0)), atom_name("WM_COMMAND")]),
    "property_notify_allprops": seed(1, 1, [property_notify(TOP_A, 0x420), property_notify(TOP_B, 0x421),
                                            property_notify(ADAPTOR, 0x422)],
                                     record(6), [atom_name("_QOR_X"), get_property(32, 4, (0x777, 0x778)),
                                                 atom_name("_QOR_Y"), get_property(8, 0x999, b"abc"),
                                                 atom_name("_NET_FRAME_EXTENTS"),
                                                 get_property(32, 4, (0x777,)), get_property(8, 31, b"zz")]),
    "property_notify_bad_reads": seed(3, 1, [property_notify(TOP_A, 0x430), property_notify(0x1234, 0x431)],
                                      record(6), [atom_name("_KDE_NET_X"), get_property(16, 6, (1, 2, 3))]),
    "empty": b"",
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    # Cut short: the first seeds' halves.
    for name in ("configure_frame", "reparent", "focus_close"):
        data = SEEDS[name]
        with open(os.path.join(OUT, name + "_cut"), "wb") as f:
            f.write(data[: len(data) // 2])


if __name__ == "__main__":
    main()
