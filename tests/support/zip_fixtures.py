#!/usr/bin/python3
"""Builds zip archives of a folder for the zip-to-directory stream tests.

  zip_fixtures.py zipfile OUT ROOT stored|deflated
      Python's zipfile, every folder and file (empty ones included) in sorted order.
  zip_fixtures.py zstd OUT ROOT sized|descriptor
      Hand-built zstd entries (method 93): each file's frame comes from the zstd
      CLI, its CRC-32 from zlib.  "sized" puts sizes and CRC in the local header,
      "descriptor" sets flag bit 3 and writes a data descriptor after the data.
      A central directory and end record follow.
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib


def walk(root):
    """(archive name, path, is_dir) for everything below root, sorted."""
    out = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(d, root)
        if rel != ".":
            out.append((rel + "/", d, True))
        for f in sorted(files):
            p = os.path.join(d, f)
            out.append((os.path.relpath(p, root), p, False))
    return out


def with_zipfile(out, root, mode):
    method = zipfile.ZIP_STORED if mode == "stored" else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(out, "w", compression=method) as z:
        for name, path, is_dir in walk(root):
            z.write(path, name)


def with_zstd(out, root, mode):
    descriptor = mode == "descriptor"
    body = bytearray()
    central = bytearray()
    count = 0
    for name, path, is_dir in walk(root):
        bname = name.encode("utf-8")
        if is_dir:
            method, data, frame, flag = 0, b"", b"", 0x800
        else:
            with open(path, "rb") as f:
                data = f.read()
            frame = subprocess.run(["zstd", "-q", "-c", "-3", path], check=True,
                                   stdout=subprocess.PIPE).stdout
            method, flag = 93, 0x800 | (0x8 if descriptor else 0)
        crc = zlib.crc32(data) & 0xFFFFFFFF
        offset = len(body)
        hcrc, hcs, hus = (0, 0, 0) if flag & 0x8 else (crc, len(frame), len(data))
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flag, method, 0, 0x5821,
                            hcrc, hcs, hus, len(bname), 0) + bname + frame
        if flag & 0x8:
            body += struct.pack("<IIII", 0x08074B50, crc, len(frame), len(data))
        ext = (0o40755 << 16 | 0x10) if is_dir else (0o100644 << 16)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x33F, 63, flag, method, 0,
                               0x5821, crc, len(frame), len(data), len(bname), 0, 0, 0, 0,
                               ext, offset) + bname
        count += 1
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


def main():
    kind, out, root, mode = sys.argv[1:5]
    if kind == "zipfile":
        with_zipfile(out, root, mode)
    elif kind == "zstd":
        with_zstd(out, root, mode)
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()
