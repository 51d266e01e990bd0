// Fonts and glyph-cache text on the host display.
#include "proxy/translate/fonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "media/tight_kernels.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/images.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kOpFreePixmap = 54;
constexpr uint8_t kOpChangeGC = 56;
constexpr uint8_t kOpCopyPlane = 63;
constexpr uint8_t kOpPolyFillRectangle = 70;

// GC value bits that the text code changes and restores.
constexpr uint32_t kGCFunction = 1u << 0;
constexpr uint32_t kGCForeground = 1u << 2;
constexpr uint32_t kGCFillStyle = 1u << 8;
constexpr uint32_t kGCStipple = 1u << 11;
constexpr uint32_t kGCTileStipXOrigin = 1u << 12;
constexpr uint32_t kGCTileStipYOrigin = 1u << 13;
constexpr uint32_t kGCClipXOrigin = 1u << 17;
constexpr uint32_t kGCClipYOrigin = 1u << 18;

constexpr uint8_t kGXcopy = 3;
constexpr uint8_t kFillSolid = 0;
constexpr uint8_t kFillStippled = 2;

// Largest cache side: glyph offsets and origins travel as INT16.
constexpr uint32_t kMaxCacheSide = 32767;
// Texts up to this many characters collect their glyphs without an allocation.
constexpr uint32_t kFixedGlyphs = 255;

uint32_t spareId = 0;
uint32_t fontsAlive = 0;

// One ChangeGC being gathered: values by bit, sent in bit order.
struct GCChange {
    uint32_t mask = 0;
    uint32_t values[23] = {};
    void set(uint32_t bit, uint32_t v) {
        mask |= bit;
        values[__builtin_ctz(bit)] = v;
    }
    void send(uint32_t gc) {
        if (!mask) return;
        HostRequest r;
        (void)r.begin(kOpChangeGC, 0, 12 + 4u * static_cast<unsigned>(__builtin_popcount(mask)));
        r.u32(gc).u32(mask);
        for (int b = 0; b < 23; b++)
            if (mask & 1u << b) r.u32(values[b]);
        r.send();
        mask = 0;
    }
};

void fillRectangle(uint32_t drawable, uint32_t gc, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    xioFillRectangle(drawable, gc, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                     static_cast<uint16_t>(h));
}

// A glyph's box filled through the glyph as the clip mask, which stands in for the
// GC's own clip while it draws: with clip rectangles the box is cut to them (at the
// clip origin) and the pieces go in one PolyFillRectangle.
void fillInsideGCClip(uint32_t drawable, uint32_t gcId, const ShadowGC* gc, int32_t x, int32_t y, uint32_t w,
                      uint32_t h) {
    if (gc->clip != GCClip::Rectangles) {
        fillRectangle(drawable, gcId, x, y, w, h);
        return;
    }
    const int64_t right = int64_t{x} + w, bottom = int64_t{y} + h;
    auto cut = [&](const PlovaRect& c, int64_t* x0, int64_t* y0, int64_t* x1, int64_t* y1) {
        const int64_t cx = int64_t{c.x} + gc->clipOrgX, cy = int64_t{c.y} + gc->clipOrgY;
        *x0 = cx > x ? cx : x;
        *y0 = cy > y ? cy : y;
        *x1 = cx + c.width < right ? cx + c.width : right;
        *y1 = cy + c.height < bottom ? cy + c.height : bottom;
        return *x0 < *x1 && *y0 < *y1;
    };
    int64_t x0, y0, x1, y1;
    uint64_t pieces = 0;
    for (uint32_t i = 0; i < gc->numClipRects; i++) pieces += cut(gc->clipRects[i], &x0, &y0, &x1, &y1);
    if (!pieces) return;
    HostRequest r;
    if (r.begin(kOpPolyFillRectangle, 0, 12 + 8 * pieces)) return;
    r.u32(drawable).u32(gcId);
    for (uint32_t i = 0; i < gc->numClipRects; i++) {
        if (!cut(gc->clipRects[i], &x0, &y0, &x1, &y1)) continue;
        r.u16(static_cast<uint16_t>(x0)).u16(static_cast<uint16_t>(y0));
        r.u16(static_cast<uint16_t>(x1 - x0)).u16(static_cast<uint16_t>(y1 - y0));
    }
    r.send();
}

// A local id for a cache pixmap: the spare first.
uint32_t takeCacheId() {
    if (spareId) {
        const uint32_t id = spareId;
        spareId = 0;
        return id;
    }
    return allocLocalXID();
}

// The characters in lines of 16 bytes: hex, then the printable ones.
void dumpCharacters(const uint8_t* chars, uint32_t bytes) {
    for (uint32_t at = 0; at < bytes; at += 16) {
        char line[16 * 3 + 16 + 8];
        size_t n = 0;
        const uint32_t end = at + 16 < bytes ? at + 16 : bytes;
        for (uint32_t i = at; i < end; i++)
            n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "%02x ", chars[i]));
        for (uint32_t i = end; i < at + 16; i++) n += static_cast<size_t>(snprintf(line + n, sizeof line - n, "   "));
        for (uint32_t i = at; i < end; i++)
            line[n++] = chars[i] >= 0x20 && chars[i] < 0x7F ? static_cast<char>(chars[i]) : '.';
        line[n] = 0;
        debugPrintL(kFontTrace, "[[%s\n", line);
    }
}

// A font's record with its rows; nothing goes to the host until its glyphs come.
PLOVA_HANDLER(fontCreateFont) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaCreateFontSize, &in)) return rc;
    PlovaCreateFont head;
    plovaDecodeCreateFont(&in, &head);
    const uint32_t id = head.id;
    const uint8_t firstRow = head.firstRow, lastRow = head.lastRow;
    // A font under no name could never be found or freed again.
    if (!id) return kBadIDChoice;
    if (lookupCachedFont(id)) {
        debugPrintL(kFontTrace, "fontCreateFont(): called for the font(0x%x) already open\n", id);
        return kOk;
    }
    if (lastRow < firstRow) return kBadValue;
    auto* f = static_cast<CachedFont*>(calloc(1, sizeof(CachedFont)));
    if (!f) return kBadAlloc;
    f->rows = static_cast<CachedFontRow*>(calloc(size_t{lastRow} - firstRow + 1, sizeof(CachedFontRow)));
    if (!f->rows) {
        free(f);
        return kBadAlloc;
    }
    f->remote_id = id;
    f->firstRow = firstRow;
    f->lastRow = lastRow;
    f->firstCol = head.firstCol;
    f->lastCol = head.lastCol;
    f->fontAscent = head.ascent;
    f->fontDescent = head.descent;
    f->refcnt = 1;
    fontsAlive++;
    const uint32_t host = registerHostId(id, RES_FONT, f);
    if (!host) return kBadIDChoice;  // the record has gone through CloseFont
    f->host_id = host;
    debugPrintL(kFontTrace, "_fontAllocPtr(): id=0x%x, firstRow=%d, lastRow=%d\n", id, firstRow, lastRow);
    debugPrintL(kFontTrace, "fontCreateFont() fontID=%d, firstRow=%d, lastRow=%d\n", id, firstRow, lastRow);
    return kOk;
}

// Payload: CARD32 font, CARD8 row, column, flags, then the glyph as both programs
// read it (plovaDecodeGlyph): the metrics are checked against each other and the
// bitmap against the metrics before anything is stored or sent.
PLOVA_HANDLER(plAddGlyph) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaGlyphHeadSize, &in)) return rc;
    PlovaGlyphHead head;
    plovaDecodeGlyphHead(&in, &head);
    const uint8_t row = head.row, column = head.column, flags = head.flags;
    CachedFont* f = lookupCachedFont(head.font);
    if (!f) return kBadFont;
    if (row < f->firstRow || row > f->lastRow) return kBadValue;
    const bool eightBit = flags & 0x2;
    PlovaGlyphBits bits;
    if (int e = plovaDecodeGlyph(&in, flags, &bits)) return e;
    const int16_t* m = bits.metrics;
    const int32_t w = bits.width, h = bits.height;
    const uint8_t* bitmap = bits.rows;

    auto* g = static_cast<CachedGlyph*>(calloc(1, sizeof(CachedGlyph)));
    if (!g) return kBadAlloc;
    g->leftSideBearing = m[0];
    g->rightSideBearing = m[1];
    g->characterWidth = m[2];
    g->ascent = m[3];
    g->descent = m[4];
    CachedFontRow* r = &f->rows[row - f->firstRow];
    if (int e = growGlyphCache(r, g, static_cast<uint16_t>(w), static_cast<uint16_t>(h), bitmap)) {
        free(g);
        return e;
    }
    free(r->glyphs[column]);
    r->glyphs[column] = g;
    if (eightBit)
        debugPrintL(kFontTrace, "AddCharInfo8(): row=0x%x, col=0x%x\n", row, column);
    else
        debugPrintL(kFontTrace, "AddCharInfo16(): row=0x%x, cols=0x%x\n", row, column);
    return kOk;
}

PLOVA_HANDLER(plDestroyFont) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    CachedFont* f = lookupCachedFont(id);
    if (!f) return kBadFont;
    (void)CloseFont(f, id);
    return kOk;
}

PLOVA_HANDLER(plDrawText) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaTextHeadSize, &in)) return rc;
    PlovaTextHead head;
    plovaDecodeTextHead(&in, &head);
    uint32_t hostDrawable = 0;
    if (int e = lookupDrawable(head.drawable, &hostDrawable)) return e;
    const ShadowGC* gc = head.gc ? lookupShadowGC(head.gc) : nullptr;
    if (!gc || !gc->host_id) return kBadGC;
    CachedFont* f = lookupCachedFont(gc->font);
    if (!f) return kBadFont;
    const int bpc = head.kind & 3;
    if (bpc != 1 && bpc != 2) return kBadValue;
    const uint32_t count = (size - kPlovaTextHeadSize) / static_cast<uint32_t>(bpc);
    return _fontDrawTextCached(hostDrawable, gc->host_id, gc, f, head.x, head.y, head.kind & 4, bpc, count,
                               data + kPlovaTextHeadSize);
}

}  // namespace

CachedFont* lookupCachedFont(uint32_t remote) {
    return static_cast<CachedFont*>(LookupResourceByType(RES_FONT, remote));
}

uint32_t glyphCacheSpareId() { return spareId; }
uint32_t openFontCount() { return fontsAlive; }

int growGlyphCache(CachedFontRow* row, CachedGlyph* glyph, uint16_t w, uint16_t h, const uint8_t* bitmap) {
    // An empty glyph has no bits: it takes no room and draws nothing.
    if (w == 0 || h == 0) {
        glyph->xOffset = row->used;
        glyph->cachePixmap = 0;
        return kOk;
    }
    uint32_t width = row->width, height = row->height;
    if (uint32_t{row->width} - row->used < w) {
        const uint32_t more = 2u * w > 100 ? 2u * w : 100;
        width = (row->width + more + 7) & ~7u;
        if (h > height) height = h;
    } else if (row->height < h) {
        height = h;
    }
    if (width > kMaxCacheSide || height > kMaxCacheSide) return kBadAlloc;
    if (width != row->width || height != row->height) {
        const uint32_t id = takeCacheId();
        if (!id) return kBadAlloc;
        xioCreatePixmap(id, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 1);
        const uint32_t old = row->pixmap;
        if (old && row->width && row->height) {
            xioCopyArea(old, id, static_cast<uint32_t>(xdt.fcGC), 0, 0, row->width, row->height);
            for (CachedGlyph* g : row->glyphs)
                if (g && g->cachePixmap == old) g->cachePixmap = id;
            sendHostFree(kOpFreePixmap, old);
            // The replaced pixmap's id stands for the next one; an earlier spare goes back.
            if (spareId) freeLocalXID(spareId);
            spareId = old;
        }
        row->pixmap = id;
        row->width = static_cast<uint16_t>(width);
        row->height = static_cast<uint16_t>(height);
    }
    glyph->xOffset = row->used;
    glyph->cachePixmap = row->pixmap;
    // The session sends each row's leftmost column in the most significant bit; the
    // upload takes the leftmost column in bit 0.
    const size_t rowBytes = (size_t{w} + 7) / 8, bytes = rowBytes * h;
    uint8_t small[1024];
    uint8_t* bits = bytes <= sizeof small ? small : static_cast<uint8_t*>(malloc(bytes));
    if (!bits) return kBadAlloc;
    BitOrderInvertAndCopy(bits, bitmap, static_cast<int>(bytes));
    (void)putImageToHost(bits, row->pixmap, static_cast<uint32_t>(xdt.fcGC), static_cast<int16_t>(row->used), 0, w, h,
                         1, 1);
    if (bits != small) free(bits);
    row->used = static_cast<uint16_t>(row->used + w);
    return kOk;
}

int _fontDrawTextCached(uint32_t drawable, uint32_t gcId, const ShadowGC* gc, CachedFont* font, int16_t x, int16_t y,
                        bool imageText, int bytesPerChar, uint32_t count, const uint8_t* chars) {
    debugPrintL(kFontTrace,
                "_fontDrawTextCached(drawable=0x%x, gid=0x%x, x=%d, y=%d, image_text=%d, bpc=%d, nChar=%d)\n",
                drawable, gcId, x, y, imageText ? 1 : 0, bytesPerChar, static_cast<int>(count));
    if (unPrintMask & kFontTrace) dumpCharacters(chars, count * static_cast<uint32_t>(bytesPerChar));

    const uint8_t fill = gc->fillStyle();
    const bool copyPlane = imageText && hostProfile.glyphPreferCopyPlane;
    // A tiled or stippled fill goes through the glyph as a clip mask, which the GC's
    // own clip mask would have to give up; its clip rectangles are kept by cutting
    // each glyph's box to them, when the record has them.
    if (!imageText && fill != kFillSolid && (gc->clip == GCClip::Pixmap || gc->clip == GCClip::Unrecorded)) {
        if (unPrintMask & TRACE_ERROR)
            _debug("_fontRequestDrawText(): BadImplementation: pGC->fillStyle=%d && clipMask=0x%x\n", fill,
                   gc->clipMask);
        return kBadImplementation;
    }

    // The glyphs of the string, missing ones left out.
    CachedGlyph* fixed[kFixedGlyphs];
    CachedGlyph** glyphs = fixed;
    if (count > kFixedGlyphs) {
        glyphs = static_cast<CachedGlyph**>(malloc(sizeof(CachedGlyph*) * count));
        if (!glyphs) return kBadAlloc;
    }
    uint32_t n = 0;
    int32_t total = 0;
    bool forward = true;  // no advance goes back: the glyphs' cells do not overlap
    for (uint32_t i = 0; i < count; i++) {
        uint32_t r = font->firstRow, c = chars[i];
        if (bytesPerChar == 2) {
            r = chars[2 * i];
            c = chars[2 * i + 1];
            if (r < font->firstRow || r > font->lastRow) continue;
        }
        CachedGlyph* g = font->rows[r - font->firstRow].glyphs[c];
        if (!g) continue;
        glyphs[n++] = g;
        total += g->characterWidth;
        forward &= g->characterWidth >= 0;
    }

    GCChange change;
    uint32_t changed = 0;  // the components to restore at the end
    auto note = [&](uint32_t bit, uint32_t v) {
        change.set(bit, v);
        changed |= bit;
    };
    const int32_t top = int32_t{y} - font->fontAscent;
    const uint32_t lineHeight = uint32_t{font->fontAscent} + font->fontDescent;
    if (imageText) {
        // The background box first, in the GC's background.
        const int32_t bx = total < 0 ? x + total : x;
        const uint32_t bw = static_cast<uint32_t>(total < 0 ? -total : total);
        GCChange box;
        if (gc->function != kGXcopy) box.set(kGCFunction, kGXcopy);
        box.set(kGCForeground, gc->bgPixel);
        if (fill != kFillSolid) box.set(kGCFillStyle, kFillSolid);
        GCChange back;
        back.mask = box.mask;
        back.values[0] = gc->function;
        back.values[2] = gc->fgPixel;
        back.values[8] = fill;
        box.send(gcId);
        fillRectangle(drawable, gcId, bx, top, bw, lineHeight);
        back.send(gcId);
        if (gc->function != kGXcopy) note(kGCFunction, kGXcopy);
    }

    // CopyPlane paints a glyph's whole box, background too: that is the text's own
    // only while the box stays inside the glyph's cell of the background box, and
    // the cells do not overlap.  Those glyphs go first, the others (foreground bits
    // only) over them.
    uint32_t stipple = 0, clip = 0;
    for (int pass = copyPlane ? 0 : 1; pass < 2; pass++) {
        int32_t penX = x;
        for (uint32_t i = 0; i < n; i++) {
            const CachedGlyph* g = glyphs[i];
            const int32_t left = penX + g->leftSideBearing;
            const int32_t w = int32_t{g->rightSideBearing} - g->leftSideBearing;
            const int32_t h = int32_t{g->ascent} + g->descent;
            const int32_t gy = int32_t{y} - g->ascent;
            const int32_t originX = left - g->xOffset;
            penX += g->characterWidth;
            if (!g->cachePixmap || w <= 0 || h <= 0) continue;
            const bool byPlane = copyPlane && forward && left >= penX - g->characterWidth && left + w <= penX &&
                                 gy >= top && gy + h <= top + static_cast<int32_t>(lineHeight);
            if (byPlane != (pass == 0)) continue;
            if (byPlane) {
                change.send(gcId);
                HostRequest r;
                (void)r.begin(kOpCopyPlane, 0, 32);
                r.u32(g->cachePixmap).u32(drawable).u32(gcId).u16(g->xOffset).u16(0);
                r.u16(static_cast<uint16_t>(left)).u16(static_cast<uint16_t>(gy));
                r.u16(static_cast<uint16_t>(w)).u16(static_cast<uint16_t>(h)).u32(1);
                r.send();
                continue;
            }
            if (imageText || fill == kFillSolid) {
                // The glyph's bits as a stipple of the foreground: over the background box
                // for image text, over what is there for poly text.
                if (!(changed & kGCFillStyle)) note(kGCFillStyle, kFillStippled);
                if (g->cachePixmap != stipple) {
                    note(kGCStipple, g->cachePixmap);
                    stipple = g->cachePixmap;
                }
                note(kGCTileStipXOrigin, static_cast<uint32_t>(static_cast<int16_t>(originX)));
                note(kGCTileStipYOrigin, static_cast<uint32_t>(static_cast<int16_t>(gy)));
            } else {
                // The GC's tile or stipple fills the glyph's shape.
                note(kGCClipXOrigin, static_cast<uint32_t>(static_cast<int16_t>(originX)));
                note(kGCClipYOrigin, static_cast<uint32_t>(static_cast<int16_t>(gy)));
                if (g->cachePixmap != clip) {
                    note(kGCClipMask, g->cachePixmap);
                    clip = g->cachePixmap;
                }
            }
            change.send(gcId);
            fillInsideGCClip(drawable, gcId, gc, left, gy, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
        }
    }
    if (glyphs != fixed) free(glyphs);

    // One ChangeGC puts back what was changed.
    GCChange restore;
    if (changed & kGCFunction) restore.set(kGCFunction, gc->function);
    if (changed & kGCFillStyle) restore.set(kGCFillStyle, fill);
    if (changed & kGCStipple) {
        // A GC without a stipple of its own keeps the cache's: the host has no None
        // for it, and nothing draws with it unless a stipple is set first.
        if (const uint32_t own = gc->stipple ? LookupIDByType(RES_PIXMAP, gc->stipple) : 0)
            restore.set(kGCStipple, own);
    }
    if (changed & (kGCTileStipXOrigin | kGCTileStipYOrigin)) {
        restore.set(kGCTileStipXOrigin, static_cast<uint32_t>(gc->patOrgX));
        restore.set(kGCTileStipYOrigin, static_cast<uint32_t>(gc->patOrgY));
    }
    const bool clipChanged = changed & (kGCClipXOrigin | kGCClipYOrigin | kGCClipMask);
    // Clip rectangles come back by SetClipRectangles, which sets the origin too.
    if (clipChanged && gc->clip != GCClip::Rectangles) {
        restore.set(kGCClipXOrigin, static_cast<uint32_t>(gc->clipOrgX));
        restore.set(kGCClipYOrigin, static_cast<uint32_t>(gc->clipOrgY));
        restore.set(kGCClipMask, gc->clipMask ? LookupIDByType(RES_PIXMAP, gc->clipMask) : 0);
    }
    restore.send(gcId);
    if (clipChanged && gc->clip == GCClip::Rectangles) (void)sendGCClipRectangles(gc);
    return kOk;
}

uint32_t CloseFont(void* value, uint32_t id) {
    auto* f = static_cast<CachedFont*>(value);
    if (!f) return 0;
    debugPrintL(kFontTrace, "CloseFont(): id=0x%x, refcnt=%d\n", id, static_cast<int>(f->refcnt));
    const uint32_t host = f->host_id;
    if (f->refcnt > 1) {
        f->refcnt--;
        return host;
    }
    f->refcnt = 0;
    if (f->remote_id && LookupResourceByType(RES_FONT, f->remote_id) == f) {
        // The database unlinks it and calls back here.
        FreeResourceByType(f->remote_id, RES_FONT, 0);
        return host;
    }
    debugPrintL(kFontTrace, "_fontFreePtr(): id=0x%x\n", id);
    for (uint32_t r = 0; r <= uint32_t{f->lastRow} - f->firstRow; r++) {
        CachedFontRow& row = f->rows[r];
        for (CachedGlyph*& g : row.glyphs) {
            free(g);
            g = nullptr;
        }
        // The cache pixmaps go with the font, and their ids with them.
        if (row.pixmap) {
            sendHostFree(kOpFreePixmap, row.pixmap);
            freeLocalXID(row.pixmap);
        }
    }
    free(f->rows);
    free(f);
    if (fontsAlive && --fontsAlive == 0 && spareId) {
        freeLocalXID(spareId);
        spareId = 0;
    }
    return host;
}

void fillFontSlots(PlovaHandlerLayer& layer) {
    setDeleteType(RES_FONT, CloseFont);
    layer.plovaVector[84] = plDrawText;
    layer.plovaVector[85] = plDestroyFont;
    layer.plovaVector[87] = fontCreateFont;
    layer.plovaVector[88] = plAddGlyph;
}

}  // namespace qorx
