// Helpers of the JPEG codec tests: synthetic images, conversions between packed
// R, G, B and the tight raster layouts, calls of the codec that hand back plain
// vectors, and a reader of the marker segments of a JPEG stream.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/jpeg_codec.h"

namespace jpegtest {

using Bytes = std::vector<uint8_t>;

// Kinds of synthetic images.
enum class Image {
    Smooth,      // gradients and soft waves: what JPEG is made for
    Noise,       // uniform random bytes
    FlatBlocks,  // one random colour per 8 x 8 block (exact through the DCT)
};

// Packed R, G, B of a w x h image.
inline Bytes makeRgb(uint32_t w, uint32_t h, Image kind, uint32_t seed = 1) {
    Bytes rgb(size_t(w) * h * 3);
    std::mt19937 rng(seed);
    std::vector<uint8_t> blockColour;
    if (kind == Image::FlatBlocks) {
        blockColour.resize(size_t((w + 7) / 8) * ((h + 7) / 8) * 3);
        for (auto& b : blockColour) b = uint8_t(rng());
    }
    for (uint32_t y = 0; y < h; y++) {
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            switch (kind) {
                case Image::Smooth:
                    p[0] = uint8_t(x * 255 / (w > 1 ? w - 1 : 1));
                    p[1] = uint8_t(y * 255 / (h > 1 ? h - 1 : 1));
                    p[2] = uint8_t(128 + 100 * std::sin(x / 9.0) * std::cos(y / 7.0));
                    break;
                case Image::Noise:
                    p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng());
                    break;
                case Image::FlatBlocks: {
                    const uint8_t* c = &blockColour[(size_t(y / 8) * ((w + 7) / 8) + x / 8) * 3];
                    p[0] = c[0], p[1] = c[1], p[2] = c[2];
                    break;
                }
            }
        }
    }
    return rgb;
}

// Packed R, G, B to a raster of `fmt` (X bytes written as `x`).
inline Bytes toFormat(const Bytes& rgb, tightFormat fmt, uint8_t x = 0) {
    const auto& L = tightLayouts[fmt];
    const size_t n = rgb.size() / 3;
    Bytes out(n * L.bpp, x);
    for (size_t i = 0; i < n; i++) {
        out[i * L.bpp + L.roff] = rgb[3 * i];
        out[i * L.bpp + L.goff] = rgb[3 * i + 1];
        out[i * L.bpp + L.boff] = rgb[3 * i + 2];
    }
    return out;
}

// A raster of `fmt` back to packed R, G, B.
inline Bytes toRgb(const uint8_t* raster, size_t pixels, tightFormat fmt) {
    const auto& L = tightLayouts[fmt];
    Bytes out(pixels * 3);
    for (size_t i = 0; i < pixels; i++) {
        out[3 * i] = raster[i * L.bpp + L.roff];
        out[3 * i + 1] = raster[i * L.bpp + L.goff];
        out[3 * i + 2] = raster[i * L.bpp + L.boff];
    }
    return out;
}

// Rows in reverse order.
inline Bytes flipRows(const Bytes& raster, uint32_t h) {
    const size_t stride = raster.size() / h;
    Bytes out(raster.size());
    for (uint32_t y = 0; y < h; y++) memcpy(&out[y * stride], &raster[(h - 1 - y) * stride], stride);
    return out;
}

struct EncodeArgs {
    uint32_t depth = 24;
    tightFormat format = tightRGB;
    uint32_t flag = tightFlagJPEG;
    SubSamp subsamp = SUBSAMP_420;
    int32_t quality = 75;
};

// jpeg_encode of the raster; an empty vector when it fails (the record is then
// checked to hold no stream).
inline Bytes encode(Bytes raster, uint32_t w, uint32_t h, const EncodeArgs& a, int* result = nullptr) {
    TIGHT t{};
    t.width = w;
    t.height = h;
    t.depth = a.depth;
    t.format = a.format;
    t.flag = a.flag;
    t.subsamp = a.subsamp;
    t.quality = a.quality;
    t.rdata = raster.empty() ? nullptr : raster.data();
    t.rsize = uint32_t(raster.size());
    const int r = jpeg_encode(&t);
    if (result) *result = r;
    if (!r) {
        if (t.data || t.size || t.data_free) return Bytes{0xEE};  // a failure left a stream behind
        return {};
    }
    Bytes out(t.data, t.data + t.size);
    if (t.data_free != jmem_free) out.clear();
    t.data_free(t.data, uint32_t(t.size), t.closure);
    return out;
}

struct Decoded {
    int result = 0;
    uint32_t width = 0, height = 0, depth = 0;
    Bytes raster;
};

// jpeg_decode into a raster it allocates; expectW/H are the size the caller expects
// (0, 0 for none).
inline Decoded decode(const Bytes& stream, tightFormat fmt, uint32_t expectW = 0, uint32_t expectH = 0) {
    TIGHT t{};
    t.format = fmt;
    t.width = expectW;
    t.height = expectH;
    t.data = const_cast<uint8_t*>(stream.data());
    t.size = stream.size();
    Decoded d;
    d.result = jpeg_decode(&t);
    if (d.result) {
        d.width = t.width, d.height = t.height, d.depth = t.depth;
        d.raster.assign(t.rdata, t.rdata + t.rsize);
        if (t.rdata_free) t.rdata_free(t.rdata, t.rsize, t.rclosure);
    } else if (t.rdata || t.rsize || t.rdata_free) {
        d.result = -1;  // a failure left a raster behind
    }
    return d;
}

// ---- Marker segments ------------------------------------------------------------

struct Segment {
    uint8_t marker;  // the byte after 0xFF
    Bytes body;      // without the length field
};

// The marker segments up to the first SOS (included), in order; SOI is left out.
inline std::vector<Segment> headerSegments(const Bytes& s) {
    std::vector<Segment> out;
    size_t i = 2;
    while (i + 4 <= s.size() && s[i] == 0xFF) {
        const uint8_t m = s[i + 1];
        const size_t len = size_t(s[i + 2]) << 8 | s[i + 3];
        if (len < 2 || i + 2 + len > s.size()) break;
        out.push_back({m, Bytes(s.begin() + long(i) + 4, s.begin() + long(i + 2 + len))});
        i += 2 + len;
        if (m == 0xDA) break;
    }
    return out;
}

inline bool hasMarker(const Bytes& s, uint8_t marker) {
    for (const auto& seg : headerSegments(s)) {
        if (seg.marker == marker) return true;
    }
    return false;
}

struct Component {
    int id, h, v, tq;
};

// Components of the first SOFn segment.
inline std::vector<Component> frameComponents(const Bytes& s) {
    for (const auto& seg : headerSegments(s)) {
        if (seg.marker >= 0xC0 && seg.marker <= 0xCF && seg.marker != 0xC4 && seg.marker != 0xC8 &&
            seg.marker != 0xCC) {
            std::vector<Component> c;
            for (size_t k = 0; 6 + 3 * k + 2 < seg.body.size() && k < seg.body[5]; k++) {
                const uint8_t* p = &seg.body[6 + 3 * k];
                c.push_back({p[0], p[1] >> 4, p[1] & 15, p[2]});
            }
            return c;
        }
    }
    return {};
}

// Every 8-bit quantisation table (64 values in zigzag order) by table number.
inline std::vector<std::pair<int, Bytes>> quantTables(const Bytes& s) {
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& seg : headerSegments(s)) {
        if (seg.marker != 0xDB) continue;
        for (size_t i = 0; i + 65 <= seg.body.size(); i += 65) {
            out.push_back({seg.body[i] & 15, Bytes(seg.body.begin() + long(i) + 1, seg.body.begin() + long(i) + 65)});
        }
    }
    return out;
}

// The stream with one segment (marker, body) inserted right after SOI.
inline Bytes insertAfterSoi(const Bytes& s, uint8_t marker, const Bytes& body) {
    Bytes out(s.begin(), s.begin() + 2);
    out.push_back(0xFF);
    out.push_back(marker);
    out.push_back(uint8_t((body.size() + 2) >> 8));
    out.push_back(uint8_t(body.size() + 2));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), s.begin() + 2, s.end());
    return out;
}

inline const Bytes kJfifBody = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
inline const Bytes kAdobeBody = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};  // transform 1

}  // namespace jpegtest
