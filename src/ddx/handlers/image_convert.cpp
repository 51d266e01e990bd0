/*
 * Turns tightly packed decoded rows into rows with the X server's scanline padding, copying only
 * when length or alignment demands it. The row length comes from the server's padding table, and
 * the caller learns of a copy by comparing the row pointer before and after.
 */
#include "ddx/handlers/image_convert.h"

#include <cstdlib>
#include <cstring>

#include "xserver/include/scrnintstr.h"

uint64_t plovaXRowBytes(uint64_t width, int depth) {
    if (depth < 1 || depth > 32) return 0;
    const PaddingInfo& p = PixmapWidthPaddingInfo[depth];
    if (p.bitsPerPixel == 0) return 0;
    if (p.notPower2)
        return ((width * uint64_t(p.bytesPerPixel) + uint64_t(p.bytesPerPixel)) >> p.padBytesLog2) << p.padBytesLog2;
    // Rounds up to whole scanline units: with 32-bit units at depth 1, 33 pixels give (33 + 31) >>
    // 5 = 2 units, so 8 bytes.
    return ((width + uint64_t(p.padRoundUp)) >> p.padPixelsLog2) << p.padBytesLog2;
}

int64_t convertPlovaImageToX(int width, int height, int depth, uint8_t** rows) {
    uint64_t decodedRow = 0;
    switch (depth) {
        case 1: decodedRow = (uint64_t(width) + 7) / 8; break;
        case 4:
        case 8: decodedRow = uint64_t(width); break;
        case 24:
        case 32: decodedRow = 4 * uint64_t(width); break;
        default: *rows = nullptr; return 0;
    }
    const uint64_t xRow = plovaXRowBytes(uint64_t(width), depth);
    if (width < 0 || height < 0 || (xRow == 0 && width > 0)) {
        *rows = nullptr;
        return 0;
    }
    const uint64_t length = xRow * uint64_t(height);
    // The drawing code reads the rows as 32-bit words: rows that sit at an odd address
    // (decoded in place inside a payload) are copied like rows that need padding.
    const bool aligned = (reinterpret_cast<uintptr_t>(*rows) & 3) == 0;
    if (decodedRow == xRow && aligned) return int64_t(length);
    if (width == 0 || height == 0 || !*rows) {
        *rows = nullptr;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(calloc(1, (length + 7) & ~uint64_t{7}));
    if (!out) {
        *rows = nullptr;
        return 0;
    }
    const uint8_t* in = *rows;
    // Source and destination advance by different strides. At depth 8 with 4-byte padding, a row 5
    // pixels wide copies 5 bytes and leaves 3 zero bytes before the next row at offset 8.
    for (uint64_t y = 0; y < uint64_t(height); y++) memcpy(out + y * xRow, in + y * decodedRow, decodedRow);
    *rows = out;
    return int64_t(length);
}
