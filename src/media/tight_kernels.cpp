// The plain tight pixel kernels.  Their results are the wire form of the tight
// payload, so every accelerated variant is checked against them byte for byte.
#include "media/tight_kernels.h"

#include <cstring>

namespace {

// Copying through memcpy lets BitOrderInvertAndCopy64 pass pointers of any alignment; a cast to
// uint64_t* would need an aligned address.
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// F is a template argument so that the layout is a compile-time constant in the loop. Converting
// in place works because src advances by 3 or 4 bytes a pixel and dst by 3, so a write never
// reaches a source pixel that is still unread.
template <uint32_t F>
void toRgb(uint8_t* dst, const uint8_t* src, uint32_t pixels) {
    constexpr tightFormatLayout L = tightLayouts[F];
    for (uint32_t i = 0; i < pixels; ++i) {
        // Read the whole source pixel before writing: dst may equal src.
        const uint8_t r = src[L.roff], g = src[L.goff], b = src[L.boff];
        dst[0] = r;
        dst[1] = g;
        dst[2] = b;
        src += L.bpp;
        dst += 3;
    }
}

template <uint32_t F>
void toRgbDelta(uint8_t* dst, const uint8_t* src, uint32_t pixels) {
    constexpr tightFormatLayout L = tightLayouts[F];
    // The predecessor is kept in locals, not reread from src, because with dst equal to src those
    // bytes have already been replaced by differences. Red values 10 and 7 are stored as 10 and
    // 253.
    uint8_t pr = 0, pg = 0, pb = 0;
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t r = src[L.roff], g = src[L.goff], b = src[L.boff];
        dst[0] = uint8_t(r - pr);
        dst[1] = uint8_t(g - pg);
        dst[2] = uint8_t(b - pb);
        pr = r;
        pg = g;
        pb = b;
        src += L.bpp;
        dst += 3;
    }
}

inline void writePixel(const tightFormatLayout& L, uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    // Offsets count bytes from the low end of w, and the bytes are stored one by one, so the
    // memory order is the same on any processor. For tightXRGB, r is shifted by 8 and lands in
    // p[1], while p[0] gets 0.
    if (L.bpp == 4) {
        // The whole word: X is written as 0 whatever the buffer held.
        const uint32_t w = uint32_t(r) << (8 * L.roff) | uint32_t(g) << (8 * L.goff) |
                           uint32_t(b) << (8 * L.boff);
        p[0] = uint8_t(w);
        p[1] = uint8_t(w >> 8);
        p[2] = uint8_t(w >> 16);
        p[3] = uint8_t(w >> 24);
    } else {
        p[L.roff] = r;
        p[L.goff] = g;
        p[L.boff] = b;
    }
}

// Byte arithmetic of the lossless transform, shared by the plain and delta forms.
inline void forwardYCoCg(uint8_t r, uint8_t g, uint8_t b, uint8_t& Y, uint8_t& co, uint8_t& cg) {
    // Each step wraps mod 256, and the shifts act on the unsigned byte. For r, g, b = 200, 100,
    // 50: co = 106, t = 200 + 53 = 253, cg = 153 and Y = 100 + 76 = 176.
    co = uint8_t(b - r);
    const uint8_t t = uint8_t(r + (co >> 1));
    cg = uint8_t(t - g);
    Y = uint8_t(g + (cg >> 1));
}
inline void inverseYCoCg(uint8_t Y, uint8_t co, uint8_t cg, uint8_t& r, uint8_t& g, uint8_t& b) {
    // Undoes the forward steps in reverse, so the order is fixed: r needs g, and b needs r. From
    // 176, 106, 153: g = 176 - 76 = 100, r = 100 + 153 - 53 = 200, b = 306 mod 256 = 50.
    g = uint8_t(Y - (cg >> 1));
    r = uint8_t(g + cg - (co >> 1));
    b = uint8_t(r + co);
}

}  // namespace

void tightSquish1c(uint8_t* in, size_t inBytes) {
    const size_t full = inBytes / 8;
    for (size_t k = 0; k < full; ++k) {
        const uint8_t* p = in + 8 * k;
        // Packing in place is possible because byte k is written only after bytes 8k to 8k + 7 are
        // read, and k never exceeds 8k. Indices 1, 0, 1, 1, 0, 0, 0, 0 give 1 + 4 + 8 = 13. A
        // larger index would spill into its neighbours' bits.
        in[k] = uint8_t(p[0] | p[1] << 1 | p[2] << 2 | p[3] << 3 | p[4] << 4 | p[5] << 5 |
                        p[6] << 6 | p[7] << 7);
    }
    if (const size_t r = inBytes % 8) {
        const uint8_t* p = in + 8 * full;
        // Collected in v first, because with fewer than 8 indices in[full] is itself the first
        // source byte.
        unsigned v = 0;
        for (size_t j = 0; j < r; ++j) v |= unsigned(p[j]) << j;
        in[full] = uint8_t(v);
    }
}

void tightSquish2c(uint8_t* in, size_t inBytes) {
    const size_t full = inBytes / 4;
    for (size_t k = 0; k < full; ++k) {
        const uint8_t* p = in + 4 * k;
        // Indices 1, 2, 3, 0 give 1 + 8 + 48 = 57.
        in[k] = uint8_t(p[0] | p[1] << 2 | p[2] << 4 | p[3] << 6);
    }
    if (const size_t r = inBytes % 4) {
        const uint8_t* p = in + 4 * full;
        unsigned v = 0;
        for (size_t j = 0; j < r; ++j) v |= unsigned(p[j]) << (2 * j);
        in[full] = uint8_t(v);
    }
}

void tightSquish4c(uint8_t* in, size_t inBytes) {
    const size_t full = inBytes / 2;
    // Indices 5 and 12 give 5 + 192 = 197.
    for (size_t k = 0; k < full; ++k) in[k] = uint8_t(in[2 * k] | in[2 * k + 1] << 4);
    // An odd last index is copied whole; being below 16, it leaves the high nibble 0.
    if (inBytes % 2) in[full] = in[2 * full];
}

namespace {
template <size_t N>
void undelta(uint8_t* in, size_t inBytes) {
    // Must run upward, since in[i - N] has to be a finished sum already. With N = 1, bytes 5, 3,
    // 255 become 5, 8, 7. The first N bytes stay as they are, and a buffer of N bytes or fewer is
    // unchanged.
    for (size_t i = N; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - N]);
}
}  // namespace

void tightUndelta1(uint8_t* in, size_t inBytes) { undelta<1>(in, inBytes); }
void tightUndelta2(uint8_t* in, size_t inBytes) { undelta<2>(in, inBytes); }
void tightUndelta3(uint8_t* in, size_t inBytes) { undelta<3>(in, inBytes); }
void tightUndelta4(uint8_t* in, size_t inBytes) { undelta<4>(in, inBytes); }

void pixel2rgbRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels) {
    // This layout is already packed, so a copy is enough. Equal pointers are skipped because
    // memcpy does not allow overlapping ranges, and the cast comes before the multiplication so
    // that the byte count does not wrap at 32 bits.
    if (pixels != 0 && dst != src) std::memcpy(dst, src, size_t(pixels) * 3);
}
void pixel2rgbBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb<tightBGR>(dst, src, pixels); }
void pixel2rgbRGBX(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb<tightRGBX>(dst, src, pixels); }
void pixel2rgbBGRX(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb<tightBGRX>(dst, src, pixels); }
void pixel2rgbXRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb<tightXRGB>(dst, src, pixels); }
void pixel2rgbXBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgb<tightXBGR>(dst, src, pixels); }

void pixel2rgbdeltaRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightRGB>(dst, src, pixels); }
void pixel2rgbdeltaBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightBGR>(dst, src, pixels); }
void pixel2rgbdeltaRGBX(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightRGBX>(dst, src, pixels); }
void pixel2rgbdeltaBGRX(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightBGRX>(dst, src, pixels); }
void pixel2rgbdeltaXRGB(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightXRGB>(dst, src, pixels); }
void pixel2rgbdeltaXBGR(uint8_t* dst, const uint8_t* src, uint32_t pixels) { toRgbDelta<tightXBGR>(dst, src, pixels); }

void pixel2yCoCgC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                  int pixels) {
    // Has to come before the table lookup, which a larger format value would index past its end.
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    for (int i = 0; i < pixels; ++i, in += L.bpp)
        forwardYCoCg(in[L.roff], in[L.goff], in[L.boff], y[i], Co[i], Cg[i]);
}

void pixel2yCoCgDeltaC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co,
                       uint8_t* Cg, int pixels) {
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    // Predecessors are the transformed values, not the colours, and are held apart from y, Co and
    // Cg, which receive differences. Y values 176 and 170 are stored as 176 and 250.
    uint8_t pY = 0, pCo = 0, pCg = 0;
    for (int i = 0; i < pixels; ++i, in += L.bpp) {
        uint8_t Y, co, cg;
        forwardYCoCg(in[L.roff], in[L.goff], in[L.boff], Y, co, cg);
        y[i] = uint8_t(Y - pY);
        Co[i] = uint8_t(co - pCo);
        Cg[i] = uint8_t(cg - pCg);
        pY = Y;
        pCo = co;
        pCg = cg;
    }
}

void yCoCg2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                  const uint8_t* Cg, int pixels) {
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    for (int i = 0; i < pixels; ++i, out += L.bpp) {
        uint8_t r, g, b;
        inverseYCoCg(y[i], Co[i], Cg[i], r, g, b);
        writePixel(L, out, r, g, b);
    }
}

void yCoCgDelta2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                       const uint8_t* Cg, int pixels) {
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    // The sums start at zero like the encoder's predecessors, so a run must be decoded from the
    // pixel where its encoding began. Stored 176 and 250 give back 176 and 426 mod 256 = 170.
    uint8_t sY = 0, sCo = 0, sCg = 0;
    for (int i = 0; i < pixels; ++i, out += L.bpp) {
        sY = uint8_t(sY + y[i]);
        sCo = uint8_t(sCo + Co[i]);
        sCg = uint8_t(sCg + Cg[i]);
        uint8_t r, g, b;
        inverseYCoCg(sY, sCo, sCg, r, g, b);
        writePixel(L, out, r, g, b);
    }
}

void pixel2yCoCgLC(tightFormat format, const uint8_t* in, uint8_t* y, uint8_t* Co, uint8_t* Cg,
                   int pixels) {
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    for (int i = 0; i < pixels; ++i, in += L.bpp) {
        // Plain int keeps the signs. Both co and cg lie in -128..127, so the biased values fit a
        // byte, and Y needs no clamp. For 200, 100, 50: co = 50, t = 150, cg = -50, stored as 100,
        // 178, 78.
        const int R = in[L.roff], G = in[L.goff], B = in[L.boff];
        const int co = (R - G) >> 1;  // arithmetic: rounds towards minus infinity
        const int t = G + co;
        const int cg = (B - t) >> 1;
        y[i] = uint8_t(t + cg);
        Co[i] = uint8_t(co + 128);
        Cg[i] = uint8_t(cg + 128);
    }
}

void yCoCgL2pixelC(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co,
                   const uint8_t* Cg, int pixels) {
    if (format >= tightFormatCount || pixels <= 0) return;
    const tightFormatLayout L = tightLayouts[format];
    for (int i = 0; i < pixels; ++i, out += L.bpp) {
        const int Y = y[i], co = Co[i] - 128, cg = Cg[i] - 128;
        // t and G come back exactly, but R and B can be 1 too low, because the encoder's shifts
        // dropped their low bit: R = 101 with G = 100 gives co = 0 and decodes as 100.
        const int t = Y - cg;
        // Arbitrary plane bytes keep these sums within -255..511, inside the range tight_clamp
        // covers. A sum of -3 becomes entry 1021, which holds 0.
        writePixel(L, out, tight_clamp[(t + co) & 1023], tight_clamp[(t - co) & 1023],
                   tight_clamp[(Y + cg) & 1023]);
    }
}

void tightrgb2pixel32c(tightFormat fmt, char* dst, const char* src, unsigned pixels) {
    if (fmt < tightRGBX || fmt >= tightFormatCount) return;
    const tightFormatLayout L = tightLayouts[fmt];
    auto* out = reinterpret_cast<uint8_t*>(dst);
    const auto* in = reinterpret_cast<const uint8_t*>(src);
    // Output grows faster than input is read, so dst must not be src: the first pixel's fourth
    // byte would overwrite the second pixel's red.
    for (unsigned i = 0; i < pixels; ++i, in += 3, out += 4) writePixel(L, out, in[0], in[1], in[2]);
}

void BitOrderInvertAndCopy64(uint8_t* dst, const uint8_t* src, int nbytes) {
    if (nbytes <= 0) return;
    size_t n = size_t(nbytes);
    // Swap neighbouring bits, then bit pairs, then nibbles: each byte is reversed in
    // place within the word, so the byte order of the load does not matter.
    auto rev = [](uint64_t x) {
        // For the byte 0x06 the three steps give 0x09, 0x06 and 0x60.
        x = (x >> 1 & 0x5555555555555555ull) | (x & 0x5555555555555555ull) << 1;
        x = (x >> 2 & 0x3333333333333333ull) | (x & 0x3333333333333333ull) << 2;
        return (x >> 4 & 0x0F0F0F0F0F0F0F0Full) | (x & 0x0F0F0F0F0F0F0F0Full) << 4;
    };
    for (; n >= 8; n -= 8, src += 8, dst += 8) store64(dst, rev(load64(src)));
    // The last 1 to 7 bytes go through a zeroed word, and only n bytes are copied each way, so
    // nothing beyond either buffer's end is touched.
    uint64_t tail = 0;
    if (n) {
        std::memcpy(&tail, src, n);
        tail = rev(tail);
        std::memcpy(dst, &tail, n);
    }
}
