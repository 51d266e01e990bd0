#!/usr/bin/python3
"""Writes the seed corpus of fuzz/audio_playback.cpp (run from the source root):
Opus packets cut out of opusenc's Ogg output, raw PCM, and damaged packets."""
import math
import os
import struct
import subprocess
import tempfile
import wave


def ogg_packets(data):
    """The packets of an Ogg stream, joined across pages by the lacing values."""
    packets, cur, pos = [], b'', 0
    while pos + 27 <= len(data):
        assert data[pos:pos + 4] == b'OggS'
        nseg = data[pos + 26]
        lacing = data[pos + 27:pos + 27 + nseg]
        pos += 27 + nseg
        for l in lacing:
            cur += data[pos:pos + l]
            pos += l
            if l < 255:
                packets.append(cur)
                cur = b''
    return packets


def opus_packets(ms, frame_ms):
    with tempfile.TemporaryDirectory() as d:
        wav = os.path.join(d, 'in.wav')
        with wave.open(wav, 'wb') as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(48000)
            n = 48 * ms
            w.writeframes(b''.join(struct.pack('<hh', int(8000 * math.sin(i / 20.0)), int(6000 * math.sin(i / 33.0)))
                                   for i in range(n)))
        ogg = os.path.join(d, 'out.opus')
        subprocess.run(['opusenc', '--quiet', '--framesize', str(frame_ms), wav, ogg], check=True)
        return ogg_packets(open(ogg, 'rb').read())[2:]  # after OpusHead and OpusTags


def rec(p):
    return struct.pack('<H', len(p)) + p


def main():
    d = 'fuzz/corpus/audio_playback/'
    os.makedirs(d, exist_ok=True)
    pk = opus_packets(100, 20)
    open(d + 'opus_packets', 'wb').write(b'\x01' + b''.join(rec(p) for p in pk[:4]))
    long = opus_packets(240, 60)
    open(d + 'opus_60ms', 'wb').write(b'\x01' + b''.join(rec(p) for p in long[:2]))
    bad = bytearray(pk[1])
    bad[0] ^= 0xFF
    open(d + 'opus_damaged', 'wb').write(b'\x01' + rec(pk[0]) + rec(bytes(bad)) + rec(b'') + rec(b'\xfc' * 3))
    open(d + 'opus_write_fails', 'wb').write(b'\x03' + rec(pk[0]))
    pcm = b''.join(struct.pack('<hh', i * 7 % 3000, -i) for i in range(480))
    open(d + 'pcm', 'wb').write(b'\x00' + rec(pcm) + rec(pcm[:3]) + rec(b''))
    open(d + 'pcm_write_fails', 'wb').write(b'\x02' + rec(pcm[:100]))


if __name__ == '__main__':
    main()
