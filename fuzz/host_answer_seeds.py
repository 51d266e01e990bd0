"""The host's answers as the seed scripts of the host-facing fuzz targets write them:
each a chunk (a detail byte, a 16-bit length, the reply's bytes from byte 8 on)."""
import struct


def chunk(body, detail=0):
    return struct.pack("<BH", detail, len(body)) + body


def prop(fmt, type_, items, count=None, after=0):
    """A GetProperty answer from byte 8: type, bytes after, count, 12 unused, items."""
    size = {8: 1, 16: 2, 32: 4}.get(fmt, 1)
    raw = b"".join(struct.pack({1: "<B", 2: "<H", 4: "<I"}[size], v) for v in items)
    n = len(items) if count is None else count
    return chunk(struct.pack("<III", type_, after, n) + b"\0" * 12 + raw, fmt)


def geometry(x, y, w, h, bw=0, depth=24):
    # root, x, y, width, height, border width
    return chunk(struct.pack("<IhhHHH", 0x50d, x, y, w, h, bw) + b"\0" * 10, depth)


def attributes(map_state):
    body = bytearray(36)
    body[18] = map_state  # byte 26 of the reply
    return chunk(bytes(body), 0)


def tree(root, parent):
    return chunk(struct.pack("<IIH", root, parent, 0) + b"\0" * 14, 0)
