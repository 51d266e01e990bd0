// Cursor fixtures shared by the cursor image tests: 16 x 16 two-colour bitmaps in the
// server's bitmap format (LSB first, rows padded to 32 bits) and an ARGB image with
// partly transparent pixels, and our cursor made from them.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/window_records.h"
#include "xserver/include/animcur.h"
#include "xserver/include/dixstruct.h"

namespace qortest {

constexpr int kCursorSize = 16;
constexpr int kBitmapStride = 4;

// A source pattern with both values on every row and column.
inline std::vector<uint8_t> cursorSource() {
    std::vector<uint8_t> bits(size_t(kBitmapStride) * kCursorSize, 0);
    for (int y = 0; y < kCursorSize; y++)
        for (int x = 0; x < kCursorSize; x++)
            if ((x + y) % 3 == 0 || x == y) bits[size_t(y) * kBitmapStride + size_t(x / 8)] |= uint8_t(1u << (x % 8));
    return bits;
}
inline std::vector<uint8_t> cursorMask(bool full) {
    return std::vector<uint8_t>(size_t(kBitmapStride) * kCursorSize, full ? 0xff : 0x00);
}
// Premultiplied ARGB, alpha from 0 to 255 across the image.
inline std::vector<uint32_t> cursorArgb() {
    std::vector<uint32_t> px(size_t(kCursorSize) * kCursorSize);
    for (int y = 0; y < kCursorSize; y++)
        for (int x = 0; x < kCursorSize; x++) {
            const uint32_t a = uint32_t((y * kCursorSize + x) * 255 / (kCursorSize * kCursorSize - 1));
            const uint32_t r = a * uint32_t(x) / 15, g = a * uint32_t(y) / 15, b = a / 2;
            px[size_t(y) * kCursorSize + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
        }
    return px;
}

template <typename T>
T* mallocCopy(const std::vector<T>& v) {
    T* p = static_cast<T*>(malloc(v.size() * sizeof(T)));
    memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Our cursor: the bitmaps with the colours (16-bit channels), or the ARGB image.
inline CursorPtr makeCursor(const std::vector<uint8_t>* source, const std::vector<uint8_t>* mask,
                            const std::vector<uint32_t>* argb, unsigned fr, unsigned fg, unsigned fb, unsigned br,
                            unsigned bg, unsigned bb, uint16_t xhot = 3, uint16_t yhot = 5) {
    CursorMetricRec cm = {kCursorSize, kCursorSize, xhot, yhot};
    CursorPtr c = nullptr;
    AllocARGBCursor(source ? mallocCopy(*source) : nullptr, mask ? mallocCopy(*mask) : nullptr,
                    argb ? mallocCopy(*argb) : nullptr, &cm, fr, fg, fb, br, bg, bb, &c, serverClient, 0);
    return c;
}

inline std::vector<uint32_t> fillPixels(CursorPtr c, cursorData& rec) {
    rec = cursorData{};
    fillData(c, &rec);
    std::vector<uint32_t> px;
    if (rec.pixels) px.assign(rec.pixels, rec.pixels + size_t(rec.width) * rec.height);
    free(rec.pixels);
    rec.pixels = nullptr;
    return px;
}

}  // namespace qortest
