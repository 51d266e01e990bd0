// Tight image payloads: decoder, encoder and record release (see tight_image.h).
//
// The decoder reads only through WireCursor and checks every size against the
// image before it allocates or writes, so a failed call leaves the record as it came
// (apart from the inflated buffer, which it frees).  All sizes are 64-bit; the pixmap
// limits of tight_record.h keep every raster within the 32-bit rsize.
#include "media/tight_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/dyna_buf.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"
#include "foundation/zlib_block.h"
#include "media/jpeg_codec.h"

namespace {

// The encoder builds a palette's indices this far into its buffer, so that the count
// byte and the entries fit directly in front of them.
constexpr uint32_t kHeaderRoom = kTightHeaderRoom;

bool validDepth(uint32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

bool fourBytePixels(tightFormat format) { return format >= tightRGBX && format < tightFormatCount; }

// Bytes of one raster pixel (0 for depth 1 and unknown depths).
unsigned rasterBpp(uint32_t depth, tightFormat format) {
    switch (depth) {
        case 4:
        case 8: return 1;
        case 16: return 2;
        case 24: return format >= tightFormatCount ? 0 : tightLayouts[format].bpp;
        case 32: return 4;
        default: return 0;
    }
}

uint64_t rowBytes(uint32_t depth, tightFormat format, uint32_t width) {
    if (depth == 1) return (uint64_t{width} + 7) >> 3;
    return uint64_t{rasterBpp(depth, format)} * width;
}

// Within the limits of a pixmap, so that every raster size fits in 32 bits.
bool withinPixmapLimits(uint32_t depth, tightFormat format, uint32_t width, uint32_t height) {
    return rowBytes(depth, format, width) <= tightMaxRowBytes && height <= tightMaxRows;
}

// Points a raster-less record at a fresh buffer of `size` bytes.
void allocRaster(TIGHT* t, uint64_t size) {
    if (size == 0 || size > 0xFFFFFFFFull) return;
    // A fresh DynaBuf as bufReserve makes it: at least 16 KiB, rounded to 1 KiB.  A
    // failed allocation has been logged by the buffer layer.
    DynaBuf b = bufReserve(nullptr, static_cast<uint32_t>(size));
    if (!b) return;
    t->rdata = b->buf;
    t->rsize = static_cast<uint32_t>(size);
    t->rdata_free = free_scratch_dynabuf;
    t->rclosure = b;
}

// Repeats the first `unit` bytes of p over n bytes (unit divides n).
void fillPattern(uint8_t* p, uint64_t n, unsigned unit) {
    if (unit == 1) {
        memset(p, p[0], n);
        return;
    }
    uint64_t done = unit;
    while (done < n) {
        const uint64_t step = done < n - done ? done : n - done;
        memcpy(p + done, p, step);
        done += step;
    }
}

// Pixels from packed indices of Bits bits (least significant first) through a
// palette of Bpp-byte entries.
template <unsigned Bits, unsigned Bpp>
void expandIndices(uint8_t* out, const uint8_t* idx, const uint8_t* pal, uint64_t pixels) {
    constexpr unsigned per = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    const uint64_t whole = pixels / per;
    for (uint64_t k = 0; k < whole; ++k) {
        unsigned b = idx[k];
        for (unsigned j = 0; j < per; ++j) {
            memcpy(out, pal + (b & mask) * Bpp, Bpp);
            b >>= Bits;
            out += Bpp;
        }
    }
    unsigned b = pixels % per ? idx[whole] : 0;
    for (unsigned j = 0; j < pixels % per; ++j) {
        memcpy(out, pal + (b & mask) * Bpp, Bpp);
        b >>= Bits;
        out += Bpp;
    }
}

template <unsigned Bpp>
void expandBy(unsigned bits, uint8_t* out, const uint8_t* idx, const uint8_t* pal, uint64_t pixels) {
    switch (bits) {
        case 1: expandIndices<1, Bpp>(out, idx, pal, pixels); break;
        case 2: expandIndices<2, Bpp>(out, idx, pal, pixels); break;
        case 4: expandIndices<4, Bpp>(out, idx, pal, pixels); break;
        default: expandIndices<8, Bpp>(out, idx, pal, pixels); break;
    }
}

// What the decoder knows about the image once the header fields have been checked.
struct Image {
    uint32_t depth;       // low 6 bits of the record's depth
    tightFormat format;
    uint64_t pixels;      // width x height
    uint64_t rasterSize;  // bytes of the raster
    unsigned bpp;         // bytes of a raster pixel (0 at depth 1)
};

// Makes sure the record has a raster to write into.
bool haveRaster(TIGHT* t, const Image& im) {
    if (!t->rdata && t->ralloc) {
        t->rdata = t->ralloc(im.rasterSize, t->ralloc_closure);
        if (t->rdata) {
            t->rsize = static_cast<uint32_t>(im.rasterSize);  // within the pixmap limits
            t->rdata_free = nullptr;
            t->rclosure = nullptr;
        }
    } else if (!t->rdata) {
        allocRaster(t, im.rasterSize);
    }
    if (t->rdata) return true;
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: no raster for %ux%u depth %u\n", t->width, t->height,
                         im.depth);
    return false;
}

bool decodePalette(TIGHT* t, const Image& im, const uint8_t* payload, uint64_t size) {
    WireCursor c(payload, size);
    if (im.depth == 1) {
        // Byte 0 is not read; byte 1 says whether every bit is set.
        uint8_t fill;
        if (!c.skip(1) || !c.u8(&fill)) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: depth-1 fill of %llu bytes\n",
                                 static_cast<unsigned long long>(size));
            return false;
        }
        if (!haveRaster(t, im)) return false;
        memset(t->rdata, fill ? 0xFF : 0x00, im.rasterSize);
        return true;
    }

    uint8_t countByte;
    if (!c.u8(&countByte)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: empty palette payload\n");
        return false;
    }
    unsigned n = countByte;
    unsigned entryBytes;
    if (im.depth == 4 || im.depth == 8) {
        if (n == 0 || n > 16) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: %u colours at depth %u\n", n, im.depth);
            return false;
        }
        entryBytes = 1;
    } else {
        if (n == 0) n = 256;
        entryBytes = im.depth / 8;
    }
    const unsigned bits = n == 1 ? 0 : n == 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    const uint64_t indexBytes = (im.pixels * bits + 7) / 8;
    const uint8_t* entries;
    const uint8_t* indices;
    if (!c.bytes(&entries, size_t{n} * entryBytes) || !c.bytes(&indices, indexBytes)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING,
                             "untightImage: palette payload of %llu bytes is short of %u entries and %llu "
                             "index bytes\n",
                             static_cast<unsigned long long>(size), n, static_cast<unsigned long long>(indexBytes));
        return false;
    }

    // Entries in raster form; those beyond the count stay zero.
    alignas(16) uint8_t pal[256 * 4];
    memset(pal, 0, sizeof pal);
    if (im.depth == 24) {
        if (im.format == tightRGB)
            memcpy(pal, entries, size_t{n} * 3);
        else if (im.format == tightBGR)
            pixel2rgbfmt[tightBGR](pal, entries, n);  // swaps red and blue
        else
            trgb2pixel32(im.format, reinterpret_cast<char*>(pal), reinterpret_cast<const char*>(entries), n);
    } else {
        memcpy(pal, entries, size_t{n} * entryBytes);
    }

    if (!haveRaster(t, im)) return false;
    uint8_t* out = t->rdata;
    if (n == 1) {
        memcpy(out, pal, im.bpp);
        fillPattern(out, im.rasterSize, im.bpp);
        return true;
    }
    switch (im.bpp) {
        case 1: expandBy<1>(bits, out, indices, pal, im.pixels); break;
        case 2: expandBy<2>(bits, out, indices, pal, im.pixels); break;
        case 3: expandBy<3>(bits, out, indices, pal, im.pixels); break;
        default: expandBy<4>(bits, out, indices, pal, im.pixels); break;
    }
    return true;
}

bool decodeYCoCg(TIGHT* t, const Image& im, const uint8_t* payload, uint64_t size) {
    WireCursor c(payload, size);
    const uint8_t *y, *co, *cg;
    if (!c.bytes(&y, im.pixels) || !c.bytes(&co, im.pixels) || !c.bytes(&cg, im.pixels)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: YCoCg payload of %llu bytes for %llu pixels\n",
                             static_cast<unsigned long long>(size), static_cast<unsigned long long>(im.pixels));
        return false;
    }
    if (!haveRaster(t, im)) return false;
    // 4-byte pixels within the pixmap limits: the count fits an int.
    const int count = static_cast<int>(im.pixels);
    if (t->flag & tightFlagDelta)
        yCoCgDelta2pixel(im.format, t->rdata, y, co, cg, count);
    else
        yCoCg2pixel(im.format, t->rdata, y, co, cg, count);
    return true;
}

// Plain data.  *borrowed is set when the raster was made to point at the payload.
bool decodePlain(TIGHT* t, const Image& im, uint8_t* payload, uint64_t size, bool* borrowed) {
    const uint64_t need = im.depth == 24 ? 3 * im.pixels : im.rasterSize;
    if (size != need) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: plain payload of %llu bytes, the image needs %llu\n",
                             static_cast<unsigned long long>(size), static_cast<unsigned long long>(need));
        return false;
    }
    if (t->flag & tightFlagDelta) tightUndelta[(im.depth + 7) / 8](payload, size);

    if (im.depth == 24 && im.format != tightRGB) {
        if (!haveRaster(t, im)) return false;
        const auto pixels = static_cast<uint32_t>(im.pixels);
        if (im.format == tightBGR)
            pixel2rgbfmt[tightBGR](t->rdata, payload, pixels);  // swaps red and blue
        else
            trgb2pixel32(im.format, reinterpret_cast<char*>(t->rdata), reinterpret_cast<const char*>(payload),
                         pixels);
        return true;
    }
    // Already in raster form.
    if (!t->rdata) {
        t->rdata = payload;
        t->rsize = static_cast<uint32_t>(size);
        t->rdata_free = nullptr;
        t->rclosure = nullptr;
        *borrowed = true;
    } else if (t->rdata != payload) {
        memcpy(t->rdata, payload, size);
    }
    return true;
}

// Piece of a converted stream: whole pixels of 3 bytes, and small enough to stay in
// the processor's cache between inflate and the conversion that reads it back.
constexpr uint32_t kInflatePiece = 3 * 32768;
// Room in front of a piece for the last pixel of the one before (differences).
constexpr uint32_t kPieceCarry = 4;

// The piece buffer, kept by the thread between images so that its pages are not
// faulted in again for each one.
thread_local std::unique_ptr<uint8_t[]> inflatePiece;

// Turns n packed red, green, blue pixels into the raster's format.
void convertRgb(tightFormat format, uint8_t* out, const uint8_t* in, uint32_t n) {
    if (format == tightBGR)
        pixel2rgbfmt[tightBGR](out, in, n);  // swaps red and blue
    else
        trgb2pixel32(format, reinterpret_cast<char*>(out), reinterpret_cast<const char*>(in), n);
}

// Plain data in a zlib stream: inflated straight into the raster when it is in
// raster form, and otherwise in cache-sized pieces that are converted into the raster
// as they come, so that the image never sits in a buffer of its own.  Differences
// (delta) are summed as the bytes arrive: a piece continues from the last pixel of
// the one before, which is put in front of it.  The stream must give exactly the
// bytes the image needs.  The raster (of the decoder's making: the record comes
// without one) is made once the stream's first piece has inflated, and released
// again when the rest fails (one from ralloc stays in rdata for the caller).
bool inflatePlain(TIGHT* t, const Image& im, const uint8_t* payload, uint64_t size) {
    const uint64_t need = im.depth == 24 ? 3 * im.pixels : im.rasterSize;
    if (size > 0xFFFFFFFFull || need > kpzInflateBound(size)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: zlib payload of %llu bytes for %ux%u\n",
                             static_cast<unsigned long long>(size), t->width, t->height);
        return false;
    }
    const bool convert = im.depth == 24 && im.format != tightRGB;
    const unsigned unit = (im.depth + 7) / 8;  // bytes of the pixels the differences are of
    const tightUndeltaFunc undo = (t->flag & tightFlagDelta) ? tightUndelta[unit] : nullptr;
    if (!inflatePiece) {
        inflatePiece.reset(new (std::nothrow) uint8_t[kPieceCarry + kInflatePiece]);
        if (!inflatePiece) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: no memory to inflate into\n");
            return false;
        }
    }
    uint8_t* piece = inflatePiece.get() + kPieceCarry;
    KpzInflate z(payload, static_cast<uint32_t>(size));

    // The first piece shows whether this is a stream at all before a raster is made.
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(need, kInflatePiece));
    uint64_t done = z.read(piece, first);
    bool ok = !z.failed() && done == first;
    if (ok && !haveRaster(t, im)) return false;  // logged; nothing was made
    if (ok) {
        if (undo) undo(piece, first);
        if (convert) {
            convertRgb(im.format, t->rdata, piece, first / 3);
            while (done < need) {
                const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(need - done, kInflatePiece));
                if (undo) memcpy(piece - unit, piece + kInflatePiece - unit, unit);  // the last piece was full
                const uint32_t got = z.read(piece, room);
                if (undo) undo(piece - unit, got + unit);
                convertRgb(im.format, t->rdata + done / 3 * im.bpp, piece, got / 3);
                done += got;
                if (got != room) break;
            }
        } else {
            memcpy(t->rdata, piece, first);
            const uint32_t got = z.read(t->rdata + done, static_cast<uint32_t>(need - done));
            if (undo && got) undo(t->rdata + done - unit, got + unit);
            done += got;
        }
        ok = done == need && !z.failed();
    }
    if (ok && z.more()) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Inflated data exceeds %llu bytes\n",
                             static_cast<unsigned long long>(need));
        ok = false;
    }
    if (ok && z.failed()) ok = false;
    if (ok) return true;
    if (z.failed())
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: inflation of %llu bytes failed\n",
                             static_cast<unsigned long long>(size));
    else if (done != need)
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: plain payload of %llu bytes, the image needs %llu\n",
                             static_cast<unsigned long long>(done), static_cast<unsigned long long>(need));
    if (t->rdata && t->rdata_free) {
        // Ours: released.  A raster from ralloc stays in rdata for the caller.
        t->rdata_free(t->rdata, t->rsize, t->rclosure);
        t->rdata = nullptr;
        t->rsize = 0;
        t->rdata_free = nullptr;
        t->rclosure = nullptr;
    }
    return false;
}

}  // namespace

uint64_t tightRasterSize(uint32_t depth, tightFormat format, uint32_t width, uint32_t height) {
    if (!validDepth(depth) || (depth != 1 && rasterBpp(depth, format) == 0)) return 0;
    return rowBytes(depth, format, width) * height;
}

void free_scratch_dynabuf(void*, uint32_t, void* closure) { free(static_cast<DynaBuf>(closure)); }

void allocRdata(TIGHT* t) {
    if (t->rdata) return;
    allocRaster(t, tightRasterSize(t->depth, t->format, t->width, t->height));
}

int tightSolidPixel(const TIGHT* t, uint32_t* pixel) {
    const uint32_t depth = t->depth & 0x3F;
    if ((t->flag & (tightFlagJPEG | tightFlagZlib)) || !(t->flag & tightFlagPalette)) return 0;
    if (!validDepth(depth) || (depth == 24 && t->format >= tightFormatCount)) return 0;
    if (!withinPixmapLimits(depth, t->format, t->width, t->height)) return 0;
    if (tightRasterSize(depth, t->format, t->width, t->height) == 0) return 0;
    WireCursor c(t->data, t->data ? t->size : 0);
    if (depth == 1) {
        uint8_t fill;
        if (!c.skip(1) || !c.u8(&fill)) return 0;
        *pixel = fill ? 1 : 0;
        return 1;
    }
    uint8_t count;
    const uint8_t* entry;
    const unsigned entryBytes = depth == 4 || depth == 8 ? 1 : depth / 8;
    if (!c.u8(&count) || count != 1 || !c.bytes(&entry, entryBytes)) return 0;
    // The entry in raster form, as the palette decoder makes it.
    alignas(4) uint8_t raster[4] = {0, 0, 0, 0};
    if (depth == 24) {
        if (t->format == tightRGB)
            memcpy(raster, entry, 3);
        else if (t->format == tightBGR)
            pixel2rgbfmt[tightBGR](raster, entry, 1);
        else
            trgb2pixel32(t->format, reinterpret_cast<char*>(raster), reinterpret_cast<const char*>(entry), 1);
    } else {
        memcpy(raster, entry, entryBytes);
    }
    *pixel = uint32_t(raster[0]) | uint32_t(raster[1]) << 8 | uint32_t(raster[2]) << 16 | uint32_t(raster[3]) << 24;
    return 1;
}

int untightImage(TIGHT* t) {
    Image im{};
    im.depth = t->depth & 0x3F;
    im.format = t->format;
    if (!validDepth(im.depth)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: depth %u\n", im.depth);
        return 0;
    }
    if (t->flag & tightFlagJPEG) {
        // The image's size is the message's; the stream's header must agree with it,
        // never decide on its own how large a raster is made.
        if (t->width == 0 || t->height == 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: JPEG payload for a %ux%u image\n", t->width,
                                 t->height);
            return 0;
        }
        return jpeg_decode(t);
    }

    const bool palette = (t->flag & tightFlagPalette) != 0;
    const bool ycocg = !palette && (t->flag & tightFlagYCoCg) != 0;
    if (im.depth == 24 && im.format >= tightFormatCount) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: raster format %u\n", unsigned(im.format));
        return 0;
    }
    // The YCoCg kernels write whole 4-byte pixels.
    if (ycocg && ((im.depth != 24 && im.depth != 32) || !fourBytePixels(im.format))) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: YCoCg into depth %u format %u\n", im.depth,
                             unsigned(im.format));
        return 0;
    }
    if (!withinPixmapLimits(im.depth, im.format, t->width, t->height)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: %ux%u at depth %u is beyond the pixmap limits\n",
                             t->width, t->height, im.depth);
        return 0;
    }
    im.pixels = uint64_t{t->width} * t->height;
    im.rasterSize = tightRasterSize(im.depth, im.format, t->width, t->height);
    im.bpp = rasterBpp(im.depth, im.format);
    if (im.rasterSize == 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: empty %ux%u image\n", t->width, t->height);
        return 0;
    }
    if (t->rdata && t->rsize < im.rasterSize) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: raster of %u bytes for an image of %llu\n", t->rsize,
                             static_cast<unsigned long long>(im.rasterSize));
        return 0;
    }

    uint8_t* payload = t->data;
    uint64_t size = payload ? t->size : 0;
    DynaBuf inflated = nullptr;
    // Into a raster of the decoder's making only: a caller's raster stays as it was
    // when the stream turns out short, long or corrupt, which only its end shows.
    if ((t->flag & tightFlagZlib) && !t->rdata && !palette && !ycocg)
        return inflatePlain(t, im, payload, size) ? 1 : 0;
    if (t->flag & tightFlagZlib) {
        // The size hint of each depth; depth 24 counts 3 bytes a pixel whatever the
        // format.  The output may not exceed what the layout can use.
        uint64_t hint;
        switch (im.depth) {
            case 1: hint = im.rasterSize; break;
            case 16: hint = 2 * im.pixels; break;
            case 24: hint = 3 * im.pixels; break;
            case 32: hint = 4 * im.pixels; break;
            default: hint = im.pixels; break;
        }
        uint64_t limit = hint + kHeaderRoom;
        if (!palette && !ycocg) limit = im.depth == 24 ? 3 * im.pixels : im.rasterSize;
        if (size > 0xFFFFFFFFull || hint == 0 || hint > 0xFFFFFFFFull) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: zlib payload of %llu bytes for %ux%u\n",
                                 static_cast<unsigned long long>(size), t->width, t->height);
            return 0;
        }
        inflated = kpzUnzip(payload, static_cast<uint32_t>(size), static_cast<uint32_t>(hint), limit);
        if (!inflated) {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "untightImage: inflation of %llu bytes failed\n",
                                 static_cast<unsigned long long>(size));
            return 0;
        }
        payload = inflated->buf;
        size = inflated->len;
    }

    bool borrowed = false;
    bool ok;
    if (palette)
        ok = decodePalette(t, im, payload, size);
    else if (ycocg)
        ok = decodeYCoCg(t, im, payload, size);
    else
        ok = decodePlain(t, im, payload, size, &borrowed);

    if (ok && borrowed && inflated) {
        // The raster is the inflated data: the buffer goes with it.
        t->rdata_free = free_scratch_dynabuf;
        t->rclosure = inflated;
    } else {
        free(inflated);
    }
    return ok ? 1 : 0;
}

// ---- Encoder ------------------------------------------------------------------------

namespace {

inline uint32_t loadPixel(const uint8_t* p, unsigned bytes) {
    uint32_t v = 0;
    memcpy(&v, p, bytes);  // little-endian: the bytes in raster order
    return v;
}

// Bucket of a pixel value in the colour lookup of each depth.
enum class Hash { Small, Depth16, Rgb3, Word };

inline unsigned bucketOf(Hash h, uint32_t v) {
    switch (h) {
        case Hash::Small: return ((v >> 4) ^ v) & 15;
        case Hash::Depth16: return ((v >> 8) ^ v) & 0xFF;
        case Hash::Rgb3: return (((v & 0xFF) ^ ((v >> 8) & 0xFF)) + ((v >> 16) & 0xFF)) & 0xFF;
        default: return (((v >> 16) ^ (v >> 8)) + ((v >> 18) ^ v)) & 0xFF;
    }
}

// Colours of a raster in order of first appearance, and one index byte a pixel.
struct PaletteBuilder {
    uint32_t colours[256];
    int16_t head[256];
    int16_t next[256];
    unsigned count = 0;

    // False when the raster has more than maxColours colours.
    bool build(const uint8_t* raster, uint64_t pixels, unsigned bytes, unsigned maxColours, Hash hash,
               uint8_t* indices) {
        memset(head, 0xFF, sizeof head);
        count = 0;
        uint32_t prev = 0;
        uint8_t prevIndex = 0;
        for (uint64_t i = 0; i < pixels; ++i, raster += bytes) {
            const uint32_t v = loadPixel(raster, bytes);
            // A run of one colour needs no lookup.
            if (i > 0 && v == prev) {
                indices[i] = prevIndex;
                continue;
            }
            const unsigned b = bucketOf(hash, v);
            int j = head[b];
            while (j >= 0 && colours[j] != v) j = next[j];
            if (j < 0) {
                if (count == maxColours) return false;
                j = static_cast<int>(count++);
                colours[j] = v;
                next[j] = head[b];
                head[b] = static_cast<int16_t>(j);
            }
            indices[i] = prevIndex = static_cast<uint8_t>(j);
            prev = v;
        }
        return true;
    }
};

// Tries the palette form.  On success *payload/*size point into the returned buffer;
// a buffer is also returned when the palette did not pay (the caller keeps it until
// the record is released), null when no buffer was made.
DynaBuf tryPalette(const TIGHT* t, uint64_t pixels, TightEncoderForm form, bool* kept, uint8_t** payload,
                   uint64_t* size) {
    *kept = false;
    unsigned bytes, maxColours = 256, entryBytes;
    uint64_t minRaster;
    Hash hash;
    switch (t->depth) {
        case 4:
        case 8: bytes = 1, entryBytes = 1, maxColours = 16, minRaster = 4, hash = Hash::Small; break;
        case 16: bytes = 2, entryBytes = 2, minRaster = 4, hash = Hash::Depth16; break;
        case 24:
            bytes = tightLayouts[t->format].bpp, entryBytes = 3;
            minRaster = bytes == 3 ? 12 : 16;
            hash = bytes == 3 ? Hash::Rgb3 : Hash::Word;
            break;
        case 32: bytes = 4, entryBytes = 4, minRaster = 8, hash = Hash::Word; break;
        default: return nullptr;
    }
    if (t->rsize < minRaster || pixels + kHeaderRoom > 0xFFFFFFFFull - 1024) return nullptr;
    DynaBuf buf = bufReserve(nullptr, static_cast<uint32_t>(pixels + kHeaderRoom));
    if (!buf) return nullptr;
    uint8_t* indices = buf->buf + kHeaderRoom;
    PaletteBuilder pb;
    if (!pb.build(t->rdata, pixels, bytes, maxColours, hash, indices)) return buf;

    const unsigned n = pb.count;
    uint64_t indexBytes;
    if (n == 1) {
        indexBytes = 0;
    } else if (n == 2) {
        tightSquish1(indices, pixels);
        indexBytes = (pixels + 7) / 8;
    } else if (n <= 4) {
        tightSquish2(indices, pixels);
        indexBytes = (pixels + 3) / 4;
    } else if (n <= 16) {
        tightSquish4(indices, pixels);
        indexBytes = (pixels + 1) / 2;
    } else {
        indexBytes = pixels;
    }
    const uint32_t headerBytes = 1 + n * entryBytes;
    uint8_t* start = indices - headerBytes;
    start[0] = static_cast<uint8_t>(n);  // 256 colours are counted as 0
    if (t->depth == 24) {
        // Entries go out as red, green, blue whatever the raster's layout.
        uint8_t raw[256 * 4];
        for (unsigned i = 0; i < n; ++i) memcpy(raw + i * bytes, &pb.colours[i], bytes);
        pixel2rgbfmt[t->format](start + 1, raw, n);
    } else {
        for (unsigned i = 0; i < n; ++i) memcpy(start + 1 + i * entryBytes, &pb.colours[i], entryBytes);
    }
    const uint64_t total = headerBytes + indexBytes;
    // Depth 24 is otherwise sent as packed red, green, blue: the palette must beat
    // that (3/4 of the raster in the requested form, whatever the layout; 3 bytes a
    // pixel in the host-image form).
    uint64_t bound = t->rsize;
    if (t->depth == 24)
        bound = form == TightEncoderForm::HostImage ? uint64_t{t->rsize} / bytes * 3 : uint64_t{t->rsize} / 4 * 3;
    if (total < bound) {
        *kept = true;
        *payload = start;
        *size = total;
    }
    return buf;
}

}  // namespace

int tightImage(TIGHT* t, TightEncoderForm form) {
    const bool host = form == TightEncoderForm::HostImage;
    const uint32_t wanted = host ? uint32_t{tightFlagPalette | tightFlagZlib} : t->flag;

    if (!host && t->quality != 0 && (wanted & tightFlagJPEG) && t->depth == 24) {
        if (t->subsamp != SUBSAMP_444 && t->subsamp != SUBSAMP_422 && t->subsamp != SUBSAMP_420 &&
            t->subsamp != SUBSAMP_440)
            t->subsamp = SUBSAMP_444;
        if (jpeg_encode(t)) {
            t->size = static_cast<uint32_t>(t->size);
            t->flag = wanted & ~(tightFlagPalette | tightFlagDelta | tightFlagYCoCg | tightFlagZlib);
            return 1;
        }
    }

    uint32_t applied = wanted & ~(tightFlagJPEG | tightFlagYCoCg | tightFlagDelta);
    const uint64_t pixels = uint64_t{t->width} * t->height;
    const uint64_t need = tightRasterSize(t->depth, t->format, t->width, t->height);
    const bool sized = need != 0 && t->rdata && t->rsize >= need &&
                       withinPixmapLimits(t->depth, t->format, t->width, t->height);
    if (validDepth(t->depth) && !sized) {
        // Nothing the encoder can describe: the bytes go out as they are.
        t->data = t->rdata;
        t->size = t->rdata ? t->rsize : 0;
        t->flag = 0;
        t->data_free = nullptr;
        t->closure = nullptr;
        return 1;
    }

    DynaBuf own = nullptr;    // buffer that holds the payload
    DynaBuf spare = nullptr;  // buffer of a palette attempt that was not kept
    uint8_t* payload = nullptr;
    uint64_t size = 0;
    bool havePayload = false;

    if (wanted & tightFlagPalette) {
        bool kept;
        DynaBuf buf = tryPalette(t, pixels, form, &kept, &payload, &size);
        if (kept) {
            own = buf;
            havePayload = true;
        } else {
            spare = buf;
            applied &= ~tightFlagPalette;
        }
    }

    if (!havePayload && t->depth == 24) {
        const bool delta = (wanted & tightFlagDelta) != 0;
        const bool ycocg = (wanted & tightFlagYCoCg) != 0;
        const uint64_t packed = 3 * pixels;
        if (t->canModifyBits && !ycocg) {
            (delta ? pixel2rgbdeltafmt : pixel2rgbfmt)[t->format](t->rdata, t->rdata, static_cast<uint32_t>(pixels));
            payload = t->rdata;
        } else {
            uint8_t* dest = t->scratchBits;
            if (!dest || dest == t->rdata) {
                own = bufReserve(nullptr, static_cast<uint32_t>(packed));
                dest = own ? own->buf : nullptr;
            }
            if (dest && ycocg) {
                const int count = static_cast<int>(pixels);
                (delta ? pixel2yCoCgDelta : pixel2yCoCg)(t->format, t->rdata, dest, dest + pixels, dest + 2 * pixels,
                                                       count);
                applied |= tightFlagYCoCg;
            } else if (dest) {
                (delta ? pixel2rgbdeltafmt : pixel2rgbfmt)[t->format](dest, t->rdata, static_cast<uint32_t>(pixels));
            }
            payload = dest;
        }
        if (payload) {
            if (delta) applied |= tightFlagDelta;
            t->rsize = static_cast<uint32_t>(packed);
            size = packed;
            havePayload = true;
        } else {
            // No memory for the conversion: the raster goes out as it is.
            applied = 0;
        }
    }
    if (!havePayload) {
        payload = t->rdata;
        size = t->rsize;
    }

    if (applied & tightFlagZlib) {
        DynaBuf z = kpzZip(payload, static_cast<uint32_t>(size));
        if (z) {
            free(own);
            free(spare);
            spare = nullptr;
            own = z;
            payload = z->buf;
            size = z->len;
        } else {
            applied &= ~tightFlagZlib;
        }
    }

    t->data = payload;
    t->size = size;
    t->flag = applied;
    if (own) {
        free(spare);
        t->data_free = free_scratch_dynabuf;
        t->closure = own;
    } else if (spare) {
        t->data_free = free_scratch_dynabuf;
        t->closure = spare;
    } else {
        t->data_free = nullptr;
        t->closure = nullptr;
    }
    return 1;
}

void tightReset(TIGHT* t) {
    if (t->data_free) t->data_free(t->data, static_cast<uint32_t>(t->size), t->closure);
    t->data = nullptr;
    t->size = 0;
    t->data_free = nullptr;
    t->closure = nullptr;
    if (t->rdata_free) t->rdata_free(t->rdata, t->rsize, t->rclosure);
    t->rdata = nullptr;
    t->rsize = 0;
    t->rdata_free = nullptr;
    t->rclosure = nullptr;
}
