#!/usr/bin/python3
"""Writes the seed corpus of fuzz/qorx_video.cpp (run from the source root; needs
ffmpeg with libx264 and libaom-av1).

A seed is the window-manager mode, the host layout, and Plova packets whose opcode
byte names a position of the target's opcode list.  The streams are tiny (48 x 32,
three pictures) so that a replay decodes them quickly."""
import os
import struct
import subprocess
import tempfile

OPCODES = [122, 123, 124, 125, 3]
PIXMAP, WINDOW, ROOT, GC = 0x200003, 0x200004, 0x200005, 0x200006
FFMPEG, DAV1D, PASS = 11, 14, 1


def pk(opcode, payload):
    i = OPCODES.index(opcode)
    if len(payload) >= 255:
        return bytes([i, 255]) + struct.pack('<I', len(payload)) + payload
    return bytes([i, len(payload)]) + payload


def create(window, codec, subsamp, w, h):
    return pk(123, struct.pack('<IBBHH', window, codec, subsamp, w, h))


def destroy(window):
    return pk(124, struct.pack('<I', window))


def frame(window, gc, unit):
    return pk(125, struct.pack('<II', window, gc) + unit)


def echo(value, rest=b''):
    return pk(122, struct.pack('<H', value) + rest)


def gc(gid):
    return pk(3, struct.pack('<IBI', gid, 24, 0))


def seed(wm, layout, packets):
    return bytes([wm, layout]) + packets


def h264_units(d):
    out = os.path.join(d, 's.h264')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=48x32:rate=30',
                    '-frames:v', '3', '-c:v', 'libx264', '-preset', 'ultrafast', '-x264-params', 'aud=1',
                    '-pix_fmt', 'yuv420p', '-f', 'h264', out], check=True)
    data = open(out, 'rb').read()
    aud = b'\x00\x00\x00\x01\x09'
    starts = [i for i in range(len(data)) if data.startswith(aud, i)]
    return [data[a:b] for a, b in zip(starts, starts[1:] + [len(data)])]


def av1_units(d):
    out = os.path.join(d, 's.ivf')
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=48x32:rate=30',
                    '-frames:v', '3', '-c:v', 'libaom-av1', '-cpu-used', '8', '-pix_fmt', 'yuv420p', '-f', 'ivf',
                    out], check=True)
    data = open(out, 'rb').read()
    pos, units = struct.unpack_from('<H', data, 6)[0], []
    while pos + 12 <= len(data):
        n = struct.unpack_from('<I', data, pos)[0]
        units.append(data[pos + 12:pos + 12 + n])
        pos += 12 + n
    return units


def main():
    d = 'fuzz/corpus/qorx_video/'
    os.makedirs(d, exist_ok=True)
    with tempfile.TemporaryDirectory() as t:
        h264 = h264_units(t)
        av1 = av1_units(t)
    h264_stream = create(WINDOW, FFMPEG, 2, 48, 32) + b''.join(frame(WINDOW, GC, u) for u in h264)
    seeds = {
        'h264': seed(1, 3, gc(GC) + h264_stream + destroy(WINDOW)),
        'h264_rgbx': seed(1, 2, gc(GC) + h264_stream),
        'h264_xrgb_root': seed(2, 4, gc(GC) + create(ROOT, FFMPEG, 2, 48, 32) +
                               b''.join(frame(ROOT, GC, u) for u in h264)),
        'h264_unknown_layout': seed(1, 0, gc(GC) + h264_stream),
        'av1': seed(0, 5, gc(GC) + create(WINDOW, DAV1D, 2, 48, 32) + b''.join(frame(WINDOW, GC, u) for u in av1) +
                    destroy(WINDOW)),
        'passthrough': seed(1, 3, gc(GC) + create(WINDOW, PASS, 0, 4, 2) + frame(WINDOW, GC, bytes(range(32))) +
                            frame(WINDOW, GC, bytes(7))),
        'refusals': seed(1, 3, gc(GC) + frame(WINDOW, GC, h264[0]) + create(PIXMAP, FFMPEG, 2, 48, 32) +
                         create(0x2fffff, FFMPEG, 2, 48, 32) + create(WINDOW, 0, 2, 48, 32) + destroy(WINDOW) +
                         frame(WINDOW, 0, h264[0]) + frame(PIXMAP, GC, h264[0]) + pk(123, b'\x04\x00') +
                         pk(125, b'\x04\x00\x20\x00\x06') + pk(124, b'')),
        'replace_and_corrupt': seed(1, 3, gc(GC) + create(WINDOW, FFMPEG, 2, 48, 32) + create(WINDOW, DAV1D, 2, 48, 32) +
                                    frame(WINDOW, GC, h264[0]) + frame(WINDOW, GC, b'\x00\x00\x00\x01\x65' +
                                                                       b'\xff' * 64)),
        'echo': seed(1, 3, echo(0x1234) + echo(0, b'\x01\x02\x03') + pk(122, b'\x34') + pk(122, b'')),
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
