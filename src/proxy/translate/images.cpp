// Image transfer to and from the host display.
#include "proxy/translate/images.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/image_messages.h"
#include "engine/plova_request.h"
#include "engine/desktop.h"
#include "foundation/image_cache.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "foundation/wire_cursor.h"
#include "media/tight_image.h"
#include "media/tight_kernels.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/host_shm.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kXYBitmap = 0;
constexpr uint8_t kZPixmap = 2;
constexpr uint8_t kMSBFirst = 1;
constexpr uint32_t kMaxWords = 0x100000;
constexpr size_t kPutImageHeader = 24;

// The pixmap format of a host depth: bits per pixel and scanline pad, false when
// the host has none.
bool hostFormat(int depth, int* bpp, int* pad) {
    const XioSetup* s = gpXio ? gpXio->setup : nullptr;
    if (!s) return false;
    for (int i = 0; i < s->nformats; i++)
        if (s->formats[i][0] == depth) {
            *bpp = s->formats[i][1];
            *pad = s->formats[i][2];
            return true;
        }
    return false;
}

// Bytes a row takes when `bits` are padded to `pad` bits (8: no padding).
uint64_t paddedRow(uint64_t bits, int pad) {
    const uint64_t bytes = (bits + 7) / 8;
    if (pad == 16) return (bytes + 1) & ~uint64_t{1};
    if (pad == 32) return (bytes + 3) & ~uint64_t{3};
    if (pad == 64) return (bytes + 7) & ~uint64_t{7};
    return bytes;
}

// A bitmap row between the host's order and the session's (least significant bit of
// the first byte is the leftmost pixel): the bytes within each scanline unit reversed
// when the host's byte and bit orders differ, the bits within each byte reversed when
// its bit order is most significant first.  The same steps go either way.
void bitmapRowOrder(uint8_t* row, size_t bytes) {
    const XioSetup* s = gpXio->setup;
    const size_t unit = s->bitmap_scanline_unit / 8;
    if (s->image_byte_order != s->bitmap_bit_order && unit > 1)
        for (size_t u = 0; u + unit <= bytes; u += unit)
            for (size_t a = 0, b = unit - 1; a < b; a++, b--) std::swap(row[u + a], row[u + b]);
    if (s->bitmap_bit_order == kMSBFirst)
        BitOrderInvertAndCopy(row, row, static_cast<int>(bytes));
}

bool bitmapOrderIsSessions() {
    const XioSetup* s = gpXio->setup;
    return s->bitmap_bit_order != kMSBFirst && (s->image_byte_order == s->bitmap_bit_order || s->bitmap_scanline_unit <= 8);
}

void swapBytes32(uint8_t* buffer, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (size_t k = 0; k < 8; k++) {
            uint32_t v;
            memcpy(&v, buffer + 4 * (i + k), 4);
            v = __builtin_bswap32(v);
            memcpy(buffer + 4 * (i + k), &v, 4);
        }
    for (; i < count; i++) {
        uint32_t v;
        memcpy(&v, buffer + 4 * i, 4);
        v = __builtin_bswap32(v);
        memcpy(buffer + 4 * i, &v, 4);
    }
}

// One 16-bit host pixel of an 8-bit red, green, blue triple.
inline uint16_t pixel16(const uint8_t* conv, uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint16_t>((r >> conv[0]) << conv[1] | (g >> conv[2]) << conv[3] | (b >> conv[4]) << conv[5]);
}

// Sends the PutImage requests of a converted image: `data` holds `height` rows of
// `row` bytes.  0, or kBadValue with nothing sent.
int sendPutImage(const uint8_t* data, uint64_t row, uint8_t format, uint32_t drawable, uint32_t gc, int16_t x, int16_t y,
                 uint16_t width, uint16_t height, uint8_t depth) {
    const uint64_t limitWords = gpXio->setup->maximum_request_length ? gpXio->setup->maximum_request_length : 0xFFFF;
    const uint64_t maxWords = limitWords < kMaxWords ? limitWords : kMaxWords;
    const bool big = hostExt.bigRequests.major != 0 && maxWords > 0xFFFF;
    static const uint8_t zeros[4] = {0, 0, 0, 0};

    auto header = [&](uint8_t* h, uint64_t dataBytes, uint16_t rows, int16_t dstY, bool longForm) {
        const uint64_t padded = (dataBytes + 3) & ~uint64_t{3};
        h[0] = 72;
        h[1] = format;
        uint8_t* p = h + 4;
        if (longForm) {
            xioPut16(h + 2, 0);
            xioPut32(h + 4, static_cast<uint32_t>((padded + kPutImageHeader + 4) / 4));
            p = h + 8;
        } else {
            xioPut16(h + 2, static_cast<uint32_t>((padded + kPutImageHeader) / 4));
        }
        xioPut32(p, drawable);
        xioPut32(p + 4, gc);
        xioPut16(p + 8, width);
        xioPut16(p + 10, rows);
        xioPut16(p + 12, static_cast<uint16_t>(x));
        xioPut16(p + 14, static_cast<uint16_t>(dstY));
        p[16] = 0;  // left pad
        p[17] = depth;
        p[18] = p[19] = 0;
        return longForm ? kPutImageHeader + 4 : kPutImageHeader;
    };
    auto put = [&](const uint8_t* bytes, uint64_t dataBytes, uint16_t rows, int16_t dstY, bool longForm) {
        uint8_t h[kPutImageHeader + 4];
        const size_t hl = header(h, dataBytes, rows, dstY, longForm);
        const XioSegment seg[3] = {{h, static_cast<int32_t>(hl)},
                                   {bytes, static_cast<int32_t>(dataBytes)},
                                   {zeros, static_cast<int32_t>(((dataBytes + 3) & ~uint64_t{3}) - dataBytes)}};
        gpXio->writev(gpXio, seg, seg[2].length ? 3 : 2);
    };

    const uint64_t total = row * height;
    const uint64_t padded = (total + 3) & ~uint64_t{3};
    const bool wholeLong = padded + kPutImageHeader > 0x3FFFF;  // its header is 4 bytes longer
    if (padded + kPutImageHeader + (wholeLong ? 4 : 0) <= 4 * maxWords) {
        if (wholeLong && !big) return kBadValue;
        put(data, total, height, y, wholeLong);
        return kOk;
    }
    // Bands of whole rows in the short form.
    const uint64_t shortWords = maxWords < 0xFFFF ? maxWords : 0xFFFF;
    uint64_t rowsPerBand = (shortWords * 4 - kPutImageHeader) / ((row + 3) & ~uint64_t{3});
    bool longForm = false;
    if (rowsPerBand == 0) {
        // A row that no short request holds: one row a request in the long form.
        if (!big || ((row + 3) & ~uint64_t{3}) + kPutImageHeader + 4 > 4 * maxWords) return kBadValue;
        rowsPerBand = 1;
        longForm = true;
    }
    for (uint32_t first = 0; first < height;) {
        const uint32_t left = height - first;
        const uint16_t rows = static_cast<uint16_t>(left < rowsPerBand ? left : rowsPerBand);
        put(data + row * first, row * rows, rows, static_cast<int16_t>(y + static_cast<int32_t>(first)), longForm);
        first += rows;
    }
    return kOk;
}

}  // namespace

void swapBytes16(uint8_t* buffer, size_t count) {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    size_t i = 0;
    auto swap4 = [](uint8_t* p) {
        uint64_t v;
        memcpy(&v, p, 8);
        v = (v & kLow) << 8 | (v >> 8 & kLow);
        memcpy(p, &v, 8);
    };
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 4; k++) swap4(buffer + 2 * i + 8 * k);
    for (; i + 8 <= count; i += 8) {
        swap4(buffer + 2 * i);
        swap4(buffer + 2 * i + 8);
    }
    for (; i < count; i++) std::swap(buffer[2 * i], buffer[2 * i + 1]);
}

int putImageToHost(const uint8_t* raster, uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint16_t width,
                   uint16_t height, uint8_t imageDepth, uint8_t drawableDepth) {
    if (!gpXio || !gpXio->setup || !raster) return kBadValue;
    const XioSetup* s = gpXio->setup;
    const uint8_t g = imageDepth == 24 && hostImageDepth > 0 ? static_cast<uint8_t>(hostImageDepth) : imageDepth;
    if (imageDepth == 24 ? !(g == 15 || g == 16 || g == 24) : !(g == 1 || g == 4 || g == 8 || g == 32))
        return kBadValue;  // a 24-bit image on a host of 8 bits or less has no pixels to become
    if (width == 0 || height == 0) return kBadValue;
    const uint64_t w = width;
    const bool fourByte = g == 24 && gpXio->pixel_layout >= 2;
    uint64_t rasterRow = g == 1 ? (w + 7) / 8 : g <= 8 ? w : g == 32 || fourByte ? 4 * w : 3 * w;

    int bpp = 1, pad = 0;
    uint64_t row;
    if (g == 1) {
        pad = s->bitmap_scanline_pad;
        row = paddedRow(w, pad);
    } else {
        if (!hostFormat(g, &bpp, &pad)) return kBadValue;
        row = paddedRow(w * static_cast<uint64_t>(bpp), pad);
    }
    if (pad == 0 || row == 0) return kBadValue;
    const uint8_t format = g == 1 && drawableDepth > 1 ? kXYBitmap : kZPixmap;

    // Rasters that already have the host's form go as they are.
    const bool lsb = s->image_byte_order != kMSBFirst;
    const bool asTheyAre = (fourByte && bpp == 32 && row == rasterRow) || (g == 32 && lsb && row == rasterRow) ||
                           (g == 8 && bpp == 8 && row == rasterRow) ||
                           (g == 1 && row == rasterRow && bitmapOrderIsSessions());
    const uint64_t total = row * height;
    // Large pixmap-format images go through the shared segment when the host has one:
    // written there (converted on the way), they are not copied through the socket.
    // Rows of a bits-per-pixel the image depth has no conversion to are left to the
    // socket form, which sends them zero-filled.
    const bool converted = (g == 8 && bpp == 8) || ((g == 15 || g == 16) && bpp == 16) ||
                           (g == 24 && bpp == 32) || g == 32;
    uint8_t* segment = nullptr;
    if (format == kZPixmap && converted && total >= kHostShmMinBytes && total <= kHostShmMaxBytes)
        segment = hostShmBuffer(static_cast<size_t>(total));
    if (asTheyAre && !segment) return sendPutImage(raster, row, format, drawable, gc, x, y, width, height, g);
    if (asTheyAre) {
        memcpy(segment, raster, static_cast<size_t>(total));
        hostShmPutImage(drawable, gc, width, height, x, y, g, format);
        return kOk;
    }

    if (total > 0x7FFFFFFF) return kBadValue;
    uint8_t* out = segment ? segment : static_cast<uint8_t*>(calloc(1, static_cast<size_t>((total + 7) & ~uint64_t{7})));
    if (!out) return kBadValue;
    // The segment holds an earlier image: the padding at the end of each row is cleared
    // as the socket form's zero-filled buffer has it.
    const uint64_t used = g <= 8 ? w : g <= 16 ? 2 * w : 4 * w;
    if (segment && used < row)
        for (uint64_t r = 0; r < height; r++) memset(out + r * row + used, 0, static_cast<size_t>(row - used));
    const uint8_t* conv = gpXio->pixel_conv;
    for (uint64_t r = 0; r < height; r++) {
        const uint8_t* in = raster + r * rasterRow;
        uint8_t* o = out + r * row;
        if (g == 1) {
            memcpy(o, in, static_cast<size_t>(rasterRow));
            bitmapRowOrder(o, static_cast<size_t>(row));
        } else if (g == 4 || g == 8) {
            if (bpp == 8) memcpy(o, in, static_cast<size_t>(w));
        } else if (g == 15 || g == 16) {
            if (bpp != 16) continue;
            for (uint64_t i = 0; i < w; i++) {
                const uint16_t v = pixel16(conv, in[3 * i], in[3 * i + 1], in[3 * i + 2]);
                memcpy(o + 2 * i, &v, 2);
            }
        } else if (g == 24) {
            if (bpp != 32) continue;
            if (fourByte) {
                memcpy(o, in, static_cast<size_t>(4 * w));
                continue;
            }
            for (uint64_t i = 0; i < w; i++) {
                o[4 * i + (conv[4] & 3)] = in[3 * i];
                o[4 * i + (conv[5] & 3)] = in[3 * i + 1];
                o[4 * i + (conv[6] & 3)] = in[3 * i + 2];
            }
        } else {  // 32
            memcpy(o, in, static_cast<size_t>(4 * w));
        }
    }
    if ((g == 15 || g == 16) && !lsb) swapBytes16(out, static_cast<size_t>(total / 2));
    if (g == 32 && !lsb) swapBytes32(out, static_cast<size_t>(total / 4));
    if (segment) {
        hostShmPutImage(drawable, gc, width, height, x, y, g, format);
        return kOk;
    }
    const int rc = sendPutImage(out, row, format, drawable, gc, x, y, width, height, g);
    free(out);
    return rc;
}

// ---- PutImage and PutMemImage ---------------------------------------------------------

namespace {

// The host drawable and GC of a drawing request, looked up in the order the
// handlers use.
struct Target {
    uint32_t drawable = 0, gc = 0;
    uint8_t depth = 0;  // host depth of the drawable
};

int lookUpDrawableRecord(uint32_t remote, Target* t) {
    if (int rc = lookupDrawable(remote, &t->drawable)) return rc;
    auto* rec = static_cast<ShadowDrawable*>(LookupResourceByType(RES_CLASS_DRAWABLE, remote));
    if (!rec) return kBadWindow;
    t->depth = hostDepthOf(rec->depth);
    return kOk;
}

int lookUpTargetGC(uint32_t remote, Target* t) {
    if (remote) return lookupGC(remote, &t->gc, false);
    t->gc = hostGetScratchGC(t->depth);
    return kOk;
}

// The GC's foreground, background and fill style as the host has them; a GC without
// a record (the scratch GC) has the defaults 0, 1 and Solid.
struct GCFill {
    uint32_t fg = 0, bg = 1;
    uint8_t fillStyle = 0;
};

GCFill gcFillOf(uint32_t remote) {
    GCFill f;
    if (const ShadowGC* gc = remote ? lookupShadowGC(remote) : nullptr) {
        f.fg = gc->fgPixel;
        f.bg = gc->bgPixel;
        f.fillStyle = gc->fillStyle();
    }
    return f;
}

// The foreground (0x4) and fill style (0x100) of `mask`, in the order of their bits.
void changeGC(uint32_t gc, uint32_t mask, uint32_t fg, uint8_t fillStyle) {
    uint32_t values[2];
    uint32_t n = 0;
    if (mask & 0x4) values[n++] = fg;
    if (mask & 0x100) values[n++] = fillStyle;
    xioChangeGC(gc, mask, values);
}

// The raster form decoded images take: the host's 4-byte layout, else red, green, blue.
tightFormat hostRasterFormat() {
    const uint32_t layout = gpXio ? gpXio->pixel_layout : 0;
    return layout >= 2 && layout <= 5 ? static_cast<tightFormat>(layout) : tightRGB;
}

// The colour 0xRRGGBB of a depth-24 pixel of the host's raster form, given as the
// little-endian value of its bytes (as the decoder and the cache give it).
uint32_t rgbOfRasterPixel(uint32_t pixel) {
    // Byte offsets of red, green, blue in the formats tightRGB .. tightXBGR.
    static const uint8_t offsets[6][3] = {{0, 1, 2}, {2, 1, 0}, {0, 1, 2}, {2, 1, 0}, {1, 2, 3}, {3, 2, 1}};
    const uint8_t* o = offsets[hostRasterFormat()];
    auto byte = [&](int i) { return pixel >> (8 * o[i]) & 0xFF; };
    return byte(0) << 16 | byte(1) << 8 | byte(2);
}

// A one-colour image of the depth as one filled rectangle: the host pixel that the
// image's rows would have given, through the GC with its fill style made Solid for
// the request (the GC's function, plane mask and clip apply as to an image).
int fillImageRect(const Target& t, uint32_t remoteGC, int16_t x, int16_t y, uint16_t width, uint16_t height,
                  uint8_t depth, uint32_t pixel) {
    if (!(depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32) || width == 0 || height == 0)
        return kBadValue;
    if (depth == 24 && !(hostImageDepth == 15 || hostImageDepth == 16 || hostImageDepth == 24)) return kBadValue;
    if (!gpXio) return kOk;
    const GCFill old = gcFillOf(remoteGC);
    uint32_t want = pixel;
    if (depth == 1 && t.depth > 1) want = pixel ? old.fg : old.bg;  // a bitmap in the GC's colours
    else if (depth == 24) want = pixelToHost(rgbOfRasterPixel(pixel), hostImageDepth);
    uint32_t mask = 0;
    if (want != old.fg) mask |= 0x4;
    if (old.fillStyle != 0) mask |= 0x100;
    if (mask) changeGC(t.gc, mask, want, 0);
    xioFillRectangle(t.drawable, t.gc, x, y, width, height);
    if (mask) changeGC(t.gc, mask, old.fg, old.fillStyle);
    return kOk;
}

struct PutTarget {
    uint32_t drawable, gc;
    int16_t x, y;
    int rc = kOk;
};

void drawDecoded(const DecodedImage& image, void* closure) {
    auto* p = static_cast<PutTarget*>(closure);
    Target t;
    int rc = lookUpDrawableRecord(p->drawable, &t);
    if (rc == kOk) rc = lookUpTargetGC(p->gc, &t);
    if (rc == kOk) {
        const uint16_t w = static_cast<uint16_t>(image.width), h = static_cast<uint16_t>(image.height);
        const uint8_t depth = static_cast<uint8_t>(image.depth);
        if (image.solid) {
            rc = fillImageRect(t, p->gc, p->x, p->y, w, h, depth, image.pixel);
        } else {
            rc = putImageToHost(image.rows, t.drawable, t.gc, p->x, p->y, w, h, depth, t.depth);
        }
    }
    p->rc = rc;
}

}  // namespace

int plPutImage(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPutImageFixed, &in)) return rc;
    PutImageFields f;
    readPutImageFields(&in, &f);
    PutTarget target{f.drawable, f.gc, f.x, f.y};
    const PutImageStatus st = putImageDecode(f.width, f.height, f.depth, f.flag, in.data(), in.remaining(), nullptr,
                                             drawDecoded, &target, hostRasterFormat());
    return st == PutImageStatus::Drawn ? target.rc : kBadValue;
}

int plPutMemImage(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 0, &in)) return rc;
    uint64_t drawable = 0, gc = 0, index = 0;
    int16_t x = 0, y = 0;
    if (!in.cardN(&drawable) || !in.cardN(&gc) || !in.i16(&x) || !in.i16(&y) || !in.cardN(&index)) return kBadLength;
    if (drawable > UINT32_MAX || gc > UINT32_MAX) return kBadDrawable;
    memcacheImage* image = index <= UINT32_MAX ? MemCacheGet(static_cast<uint32_t>(index)) : nullptr;
    Target t;
    if (int rc = lookupDrawable(static_cast<uint32_t>(drawable), &t.drawable)) return rc;
    if (gc && lookupGC(static_cast<uint32_t>(gc), &t.gc, false)) return kBadGC;
    auto* rec = static_cast<ShadowDrawable*>(LookupResourceByType(RES_CLASS_DRAWABLE, static_cast<uint32_t>(drawable)));
    if (!rec) return kBadWindow;
    t.depth = hostDepthOf(rec->depth);
    if (!gc) t.gc = hostGetScratchGC(t.depth);
    if (!image) return kBadMatch;
    if (image->solid)
        return fillImageRect(t, static_cast<uint32_t>(gc), x, y, image->width, image->height, image->depth, image->pixel);
    return putImageToHost(static_cast<const uint8_t*>(image->data), t.drawable, t.gc, x, y, image->width,
                          image->height, image->depth, t.depth);
}

// ---- GetImage ---------------------------------------------------------------------------

namespace {

ImageReadContext* outstanding = nullptr;

void linkRead(ImageReadContext* c) {
    c->prev = nullptr;
    c->next = outstanding;
    if (outstanding) outstanding->prev = c;
    outstanding = c;
}

void unlinkRead(ImageReadContext* c) {
    if (c->prev) c->prev->next = c->next;
    else outstanding = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

void releaseRead(ImageReadContext* c) {
    unlinkRead(c);
    free(c);
}

bool mappedTo(uint32_t host, uint32_t remote) {
    if (!hostToRemoteMap) return false;
    const auto* e = hostToRemoteMap->find(host);
    return e && e->value == remote;
}

// The rows of a host GetImage reply in the answer's form: false when the depth has
// no such form or the reply holds fewer rows than the image.
bool answerRows(const ImageReadContext& c, const uint8_t* src, uint64_t srcBytes, std::vector<uint8_t>* out) {
    const XioSetup* s = gpXio->setup;
    const uint64_t w = c.width;
    const int d = c.depth;
    uint64_t o = d == 1 ? (w + 7) / 8 : d == 4 || d == 8 ? w : d == 15 || d == 16 || d == 24 ? 3 * w : d == 32 ? 4 * w : 0;
    if (o == 0 || c.height == 0) return false;
    int bpp = 1, pad = 0;
    if (d == 1) pad = s->bitmap_scanline_pad;
    else if (!hostFormat(d, &bpp, &pad)) return false;
    if (pad == 0) return false;
    const uint64_t stride = paddedRow(w * static_cast<uint64_t>(bpp), pad);
    if (srcBytes < stride * c.height) return false;
    out->assign(static_cast<size_t>(o * c.height), 0);
    const uint8_t* conv = gpXio->pixel_conv;
    const XioVisual* v = gpXio->pixel_visual;
    std::vector<uint8_t> swapped;
    if ((d == 15 || d == 16) && s->image_byte_order == kMSBFirst) {
        swapped.assign(src, src + stride * c.height);
        swapBytes16(swapped.data(), swapped.size() / 2);
        src = swapped.data();
    }
    for (uint64_t r = 0; r < c.height; r++) {
        const uint8_t* in = src + r * stride;
        uint8_t* dst = out->data() + r * o;
        if (d == 1) {
            memcpy(dst, in, static_cast<size_t>(o));
            if (!bitmapOrderIsSessions()) {
                std::vector<uint8_t> rowCopy(in, in + stride);
                bitmapRowOrder(rowCopy.data(), rowCopy.size());
                memcpy(dst, rowCopy.data(), static_cast<size_t>(o));
            }
        } else if (d == 4 || d == 8) {
            if (bpp == 8) memcpy(dst, in, static_cast<size_t>(o));
        } else if (d == 15 || d == 16) {
            if (bpp != 16 || !v) continue;
            const uint64_t masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
            const uint8_t shifts[3] = {v->red_shift, v->green_shift, v->blue_shift};
            const int widen = __builtin_popcountll(v->red_mask);
            for (uint64_t i = 0; i < w; i++) {
                uint16_t p;
                memcpy(&p, in + 2 * i, 2);
                for (int k = 0; k < 3; k++) {
                    uint32_t ch = static_cast<uint32_t>(((p & masks[k]) >> (shifts[k] & 31)) << conv[2 * k]);
                    ch |= ch >> widen;
                    dst[3 * i + static_cast<uint64_t>(k)] = static_cast<uint8_t>(ch);
                }
            }
        } else if (bpp == 32) {  // 24 and 32
            const uint64_t step = d == 32 ? 4 : 3;
            for (uint64_t i = 0; i < w; i++) {
                const uint8_t* px = in + 4 * i;
                uint8_t* q = dst + step * i;
                q[0] = px[conv[4] & 3];
                q[1] = px[conv[5] & 3];
                q[2] = px[conv[6] & 3];
                if (d == 32) q[3] = px[conv[7] & 3];
            }
        }
    }
    return true;
}

}  // namespace

size_t pendingImageReads() {
    size_t n = 0;
    for (ImageReadContext* c = outstanding; c; c = c->next) n++;
    return n;
}

void freeImageReads() {
    while (outstanding) releaseRead(outstanding);
}

void _send_image_to_proxy(const uint8_t* reply, int32_t length, void* context) {
    auto* c = static_cast<ImageReadContext*>(context);
    if (!c) return;
    // The engine thread holds the read side of pioLock for its whole life.
    PioPtr pio = SharedPio;
    if (!pio || !gpXio) {
        releaseRead(c);
        return;
    }
    // A host id the map held at the read must still be that remote id's; an id
    // that never was in the map (the display's root in the window-manager modes, the
    // adaptor) cannot go away.
    if (c->mapped && !mappedTo(c->host, c->remote)) {
        releaseRead(c);
        return;
    }
    if (!reply || length < 32 || reply[0] != 1) {
        sendDummyImage(pio, c->sequence);
        releaseRead(c);
        return;
    }
    std::vector<uint8_t> rows;
    if (!answerRows(*c, reply + 32, static_cast<uint64_t>(length) - 32, &rows)) {
        if (__trace__ & TRACE_ERROR) _debug("BadAlloc in GetImage._send_image_to_proxy\n");
        sendDummyImage(pio, c->sequence);
        releaseRead(c);
        return;
    }
    uint32_t depth = c->depth;
    if (depth == static_cast<uint32_t>(hostImageDepth) && depth > 8) depth = 24;
    sendImageRows(pio, c->sequence, c->width, c->height, depth, getImageBitOffset(c->x, c->depth), rows.data(), rows.size(),
                  TightEncoderForm::HostImage);
    releaseRead(c);
}

int plGetImage(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) {
        // Still answered, so that the server's wait ends.
        sendDummyImage(pio, 0);
        return rc;
    }
    uint32_t remote = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0, sequence = 0;
    (void)(in.u32(&remote) && in.i16(&x) && in.i16(&y) && in.u16(&width) && in.u16(&height));
    if (size == 15) (void)in.u16(&sequence);
    uint32_t host = 0;
    if (int rc = lookupDrawable(remote, &host)) return rc;
    if (!gpXio || !gpXio->setup) {
        sendDummyImage(pio, sequence);
        return kBadAlloc;
    }
    auto* rec = static_cast<ShadowDrawable*>(LookupResourceByType(RES_CLASS_DRAWABLE, remote));
    const bool window = !rec || rec->type == SHADOW_DRAWABLE_WINDOW;
    const XioSetup* s = gpXio->setup;
    const int64_t screenW = s->nscreens ? s->screens[0].width : 0;
    const int64_t screenH = s->nscreens ? s->screens[0].height : 0;
    int64_t x0 = 0, y0 = 0;
    if (xdt.wm == 0 && window && rec) {
        x0 = int64_t{rootAdaptor.adaptorOrigin[0]} + rec->x + x;
        y0 = int64_t{rootAdaptor.adaptorOrigin[1]} + rec->y + y;
        if (x0 >= screenW || y0 >= screenH || x0 + width <= 0 || y0 + height <= 0) {
            sendDummyImage(pio, sequence);
            return kOk;
        }
    }
    auto* c = static_cast<ImageReadContext*>(calloc(1, sizeof(ImageReadContext)));
    if (!c) return kBadAlloc;
    c->sequence = sequence;
    c->remote = remote;
    c->host = host;
    c->kind = window ? 0 : 1;
    c->depth = hostDepthOf(rec ? rec->depth : 24);
    c->mapped = mappedTo(host, remote);
    c->x = x;
    c->y = y;
    c->width = width;
    c->height = height;
    linkRead(c);

    const bool direct = !window || xdt.wm != 0 || !rec ||
                        (x0 >= 0 && y0 >= 0 && x0 + width <= screenW && y0 + height <= screenH);
    uint32_t source = host, pixmap = 0;
    int16_t readX = x, readY = y;
    if (!direct) {
        // A window partly off the host screen: a black pixmap of the area gets the
        // part that the host has, and is read instead.
        const uint32_t gc = allocHostXID();
        pixmap = gc ? allocHostXID() : 0;
        if (!pixmap) FatalError("Run out of resource IDs\n");
        xioCreatePixmap(pixmap, width, height, c->depth);
        const uint32_t values[2] = {1, 0};  // IncludeInferiors, no graphics exposures
        xioCreateGC(gc, pixmap, 0x18000, values);
        xioFillRectangle(pixmap, gc, 0, 0, width, height);
        xioCopyArea(host, pixmap, gc, x, y, width, height);
        sendHostFree(60, gc);
        source = pixmap;
        readX = readY = 0;
    }
    auto freePixmap = [&] {
        if (pixmap) sendHostFree(54, pixmap);
    };
    if (!xioRegisterReply(gpXio, _send_image_to_proxy, c)) {
        sendDummyImage(pio, sequence);
        releaseRead(c);
        freePixmap();
        return kBadAlloc;
    }
    uint8_t get[20] = {73, kZPixmap, 5, 0};
    xioPut32(get + 4, source);
    xioPut16(get + 8, static_cast<uint16_t>(readX));
    xioPut16(get + 10, static_cast<uint16_t>(readY));
    xioPut16(get + 12, width);
    xioPut16(get + 14, height);
    xioPut32(get + 16, 0xFFFFFFFF);
    gpXio->send(gpXio, get, 20);
    if (sioEof(&gpXio->sio)) {
        // The host has gone: no reply will come for the read.
        sendDummyImage(pio, sequence);
        releaseRead(c);
        return kOk;
    }
    freePixmap();
    return kOk;
}

void fillImageSlots(PlovaHandlerLayer& layer) {
    layer.plovaVector[20] = plPutImage;
    layer.plovaVector[21] = plGetImage;
    layer.plovaVector[25] = plPutMemImage;
}

}  // namespace qorx
