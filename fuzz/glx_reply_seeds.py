#!/usr/bin/python3
"""Writes the seed corpus of fuzz/glx_reply.cpp (run from the source root).

Each seed is a selector byte (bits 0-2 the request, bit 3 the other byte order,
bit 4 GetFBConfigsSGIX, bit 5 visuals mapped, bit 6 the host answers an error) and
the host reply's bytes from its byte 8 on."""
import os
import struct


def string_body(text, n=None):
    data = text.encode() + (b'' if n is not None else b'\0')
    data += b'\0' * (-len(data) % 4)
    return struct.pack('<II', 0, len(text) + 1 if n is None else n) + b'\0' * 16 + data


def main():
    d = 'fuzz/corpus/glx_reply/'
    os.makedirs(d, exist_ok=True)
    visuals = struct.pack('<II', 3, 4) + b'\0' * 16 + b''.join(struct.pack('<4I', v, 1, 2, 3) for v in (0x21, 0x22, 0x30))
    fbconfigs = struct.pack('<II', 2, 2) + b'\0' * 16 + struct.pack('<8I', 0x800B, 0x21, 0x8013, 1, 0x800B, 0x99, 0x8010, 1)
    seeds = {
        'version_14': bytes([0]) + struct.pack('<II', 1, 4) + b'\0' * 16,
        'version_20_swapped': bytes([8]) + struct.pack('<II', 2, 0) + b'\0' * 16,
        'visuals': bytes([32 | 1]) + visuals,
        'visuals_past_end': bytes([32 | 8 | 1]) + struct.pack('<II', 0xFFFFFFFF, 0x40000000) + b'\0' * 16 + struct.pack('<I', 0x21),
        'fbconfigs': bytes([32 | 2]) + fbconfigs,
        'fbconfigs_sgix_swapped': bytes([32 | 16 | 8 | 2]) + fbconfigs,
        'fbconfigs_past_end': bytes([32 | 2]) + struct.pack('<II', 0xFFFFFFFF, 0xFFFFFFFF) + b'\0' * 16 + struct.pack('<3I', 0x800B, 0x21, 0x800B),
        'glx_extensions': bytes([3]) + string_body('GLX_ARB_create_context GLX_EXT_import_context GLX_EXT_visual_info GLX_SGI_swap_control'),
        'glx_extensions_no_nul': bytes([3]) + string_body('GLX_EXT_visual_info GLX_EXT_visu', 4000),
        'vendor': bytes([4]) + string_body('SGI'),
        'vendor_swapped': bytes([8 | 4]) + string_body('Mesa Project and SGI'),
        'glx_version': bytes([5]) + string_body('1.4'),
        'gl_extensions': bytes([6]) + string_body('GL_ARB_imaging GL_EXT_bgra GL_ARB_vertex_buffer_object GL_SGIX_shadow'),
        'gl_version': bytes([7]) + string_body('4.6 (Compatibility Profile) Mesa 22.3.6'),
        'gl_version_short': bytes([8 | 7]) + string_body('1.1 Mesa'),
        'error': bytes([64 | 4]),
    }
    for name, data in seeds.items():
        with open(d + name, 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
