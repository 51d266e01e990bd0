// Drawing operations with arbitrary GC values, clips and coordinate lists on pixmaps
// whose pixel memory ends (or starts) at an inaccessible page, each operation checked
// against a pixel-by-pixel reference written from the protocol's raster functions:
// any access outside the rows faults, any wrong pixel traps.
//   byte 0: depth (index into 1, 4, 8, 16, 24, 32); 1, 2: width and height (1..64);
//   3: guard (bit 0: 0 after the rows, 1 before them; bits 1-2: the feature cap the
//     drawing kernels run under, 0 "none", 1 "sse4.1", 2 "avx", 3 "avx2");
//   GC: function (u8), plane mask, foreground, background (u32 each), fill style (u8);
//   clip: kind (u8: 0 none, 1 rectangles, 2 bitmap), origin x, y (i16);
//     rectangles: ordering (u8), count (u8, at most 16), 8 bytes each (x, y i16,
//     width, height u16); bitmap: width, height (u8, 1..64), then its rows (padded
//     to 4 bytes; missing bytes are 0);
//   pattern (only when the fill style is not solid): width, height (u8, 1..64),
//     pattern origin x, y (i8), then the rows of the tile (the pixmap's depth) or of
//     the stipple (one bit), padded to 4 bytes; missing bytes are 0;
//   then operations until the input ends: kind (u8; below 0x80 modulo 5: 0 PolyFillRect,
//   1 FillSpans, 2 CopyArea, 3 FillPolygon, 4 PolyFillArc).  The first two take a
//   count (u8, at most 16) and 8 bytes each (rectangles as above; spans: x, y i16,
//   width i32).  CopyArea takes the source (u8: even a second pixmap of the depth,
//   guarded on the other side, odd the pixmap itself), its width and height (u8,
//   1..64) and a pattern seed (u8), then srcx, srcy (i16), width, height (u16),
//   dstx, dsty (i16).  FillPolygon: the shape (count byte mod 3), coordinate mode and
//   fill rule (u8 each), a count (u16) of points (x, y i16).  PolyFillArc: the count
//   byte mod 17 arcs of 12 bytes (x, y i16, width, height u16, angle1, angle2 i16),
//   pie slices when count / 17 is odd.  Polygons and arcs have no reference here:
//   they must leave every pixel outside the clip as it was.
//   Kinds from 0x80 to 0xBF and 0xC8 to 0xCF take images and bitmaps instead (then the
//   count byte is not read):
//     0x80 + 3k PutImage: format (u8 % 3), x, y (i8), w, h (u8, 1..64), left pad
//       (u8 % 32, XY formats only), then the image as the protocol lays it out
//       (missing bytes are 0);
//     0x81 + 3k CopyPlane: source kind (u8: a one-bit pixmap, or one of the
//       pixmap's depth; a one-bit pixmap takes a deeper source of depth index u8),
//       source width, height (u8, 1..64), plane (u8, modulo the source depth), src x,
//       y, width, height, dst x, y (i8 and u8 as for PutImage), then the source rows;
//     0x82 + 3k PushPixels: bitmap width, height (u8, 1..64), pushed width, height
//       (u8), x, y (i8), then the bitmap rows.
//   Kinds 0xC0 to 0xC7 draw solid wide lines through the GC's Polylines (bit 0:
//     CoordModePrevious; bit 1: drawn twice under xor, which must give the image
//     back; bit 2: points as they are, else taken as i8 near the pixmap): line width
//     (u8, 1 + n), styles (u8: bits 0-1 cap style, bits 2-3 join style modulo 3), a
//     count (u8) of points (x, y i16).  Like polygons, they must leave every pixel
//     outside the clip as it was.
//   Kinds 0xD0 to 0xEF draw outlines through the GC's ops (lines, segments, points and
//     arcs, each range below); like polygons, they must leave every pixel outside the
//     clip as it was.  Kinds of no range read nothing.
//     0xD0 to 0xD7 zero-width lines (bit 0: 0 PolyLine, 1 PolySegment; bit 1:
//       CoordModePrevious for PolyLine; bit 2: cap style CapNotLast, else CapButt):
//       line style (u8 % 3), dash offset (u8), dash count (u8 % 5; 0 keeps the GC's
//       list) and the dashes (u8, 0 taken as 1), a count (u8) of points (x, y i16) or
//       segments (x1, y1, x2, y2 i16).  Checked pixel by pixel against the unclipped
//       Bresenham lines at the zero-line bias 216.
//     0xE0 to 0xEF wide arcs through the wide-arc code under the function kind & 15:
//       count (u8, arcs modulo 9), line width (u8 % 48, 0 included), styles (u8: bits
//       0-1 line style modulo 3, bits 2-3 cap style, bits 4-5 join style modulo 3),
//       dash offset (u8), dash count (u8, 1 + n % 8) and the dashes (u8, 0 read as
//       1), then 12 bytes per arc as for PolyFillArc with width and height modulo 512.
//     0xD8 to 0xDF, points and thin arcs (line width set to 0): even kinds PolyPoint,
//       the coordinate mode (u8, bit 0), a count (u8) of points (x, y i16); odd kinds
//       PolyArc, the line style (u8 % 3), dash offset (u16), dash count (u8: 1 + n % 8)
//       and that many dashes (u8, 0 read as 1; an odd list is stored twice), then an
//       arc count (u8 % 9) and 12 bytes per arc as for PolyFillArc, width and height
//       taken modulo 2048.  The fill style is the GC's.
//   Kinds 0xF8 to 0xFB draw wide arcs straight through the span functions: a count
//     byte (arcs modulo 9), the line width (u8 % 64), then 12 bytes per arc as for
//     PolyFillArc with width and height taken modulo 2048; odd kinds draw each arc
//     as a full wide ellipse, even kinds as segments with both faces, their spans
//     gathered in the accumulator and flushed once.  Like polygons, they must leave
//     every pixel outside the clip as it was.
//   Kinds 0xFC to 0xFF draw wide lines through the GC's ops (kind & 3: 0 PolyLine,
//     1 PolyLine in CoordModePrevious, 2 PolySegment, 3 PolyRectangle) under the
//     function (u8 % 16), with the line width (u8 % 48, 0 included), styles (u8 as
//     for the wide arcs), dash offset (u8), dash count (u8, 1 + n % 8) and the
//     dashes (u8, 0 read as 1), then a count (u8) of points (x, y i16), segments
//     (x1, y1, x2, y2 i16) or rectangles (x, y i16, width, height u16).  Like
//     polygons, they must leave every pixel outside the clip as it was.
//   Kinds 0xF0 to 0xF7 draw text (bit 0: 16-bit characters, bit 1: image text) in a font
//     of random glyph metrics: font seed, glyph count (u8, 1..64), pen x, y (i8),
//     character count (u8), then the characters (one or two bytes each, first byte
//     high).  Checked pixel by pixel: poly text in the GC's fill style, image text
//     as a background box and glyphs in plain stores.
//   All little-endian.
// fuzz-libs: qor_test_xscreen qor_xserver qor_foundation
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/cpu_support.h"
#include "support/xscreen/fb_screen.h"
#include "support/xscreen/font_double.h"
#include "xserver/fb/fb.h"
#include "xserver/include/gcstruct.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mipoly.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    [[nodiscard]] bool u8(uint8_t& v) {
        if (left < 1) return false;
        v = *p++;
        left--;
        return true;
    }
    [[nodiscard]] bool u16(uint16_t& v) {
        if (left < 2) return false;
        v = uint16_t(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        return true;
    }
    [[nodiscard]] bool u32(uint32_t& v) {
        if (left < 4) return false;
        v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        p += 4;
        left -= 4;
        return true;
    }
    [[nodiscard]] bool rect(xRectangle& r) {
        uint16_t x, y;
        if (!u16(x) || !u16(y) || !u16(r.width) || !u16(r.height)) return false;
        r.x = int16_t(x);
        r.y = int16_t(y);
        return true;
    }
};

uint32_t planesOf(int depth) { return depth >= 32 ? ~0u : (1u << depth) - 1; }

uint32_t rop(int alu, uint32_t s, uint32_t d) {
    switch (alu) {
        case 0: return 0;
        case 1: return s & d;
        case 2: return s & ~d;
        case 3: return s;
        case 4: return ~s & d;
        case 5: return d;
        case 6: return s ^ d;
        case 7: return s | d;
        case 8: return ~s & ~d;
        case 9: return ~s ^ d;
        case 10: return ~d;
        case 11: return s | ~d;
        case 12: return ~s;
        case 13: return ~s | d;
        case 14: return ~s | ~d;
        default: return ~0u;
    }
}

uint32_t getPixel(PixmapPtr p, int x, int y) {
    const uint8_t* row = static_cast<const uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind);
    const int bpp = p->drawable.bitsPerPixel;
    const size_t bit = size_t(x) * size_t(bpp);
    uint32_t w;
    memcpy(&w, row + bit / 32 * 4, 4);
    return bpp == 32 ? w : (w >> (bit % 32)) & ((1u << bpp) - 1);
}

ScreenPtr screen() {
    static ScreenPtr s = [] {
        InitRegions();
        dixResetPrivates();
        ddxInstallHooks(&qortest::fontDoubleHooks());
        return qortest::fbScreenAdd({true});
    }();
    return s;
}

// Zero-width lines and segments (kinds 0xD0 to 0xD7), checked pixel by pixel
// against the unclipped Bresenham line of every segment (zero-line bias 216): each
// pixel of it inside the pixmap and the composite clip gets the GC's fill (odd
// pixels of double dashes the background), in drawing order.
bool drawThinLines(Reader& in, uint8_t kind, PixmapPtr pix, GCPtr gc) {
    uint8_t style, offset, ndash, count;
    if (!in.u8(style) || !in.u8(offset) || !in.u8(ndash)) return false;
    std::vector<uint8_t> dash;
    for (int i = 0; i < ndash % 5; i++) {
        uint8_t b;
        if (!in.u8(b)) return false;
        dash.push_back(b ? b : 1);
    }
    if (!in.u8(count)) return false;
    std::vector<int16_t> coords(size_t(count) * ((kind & 1) ? 4 : 2));
    for (auto& c : coords) {
        uint16_t v;
        if (!in.u16(v)) return false;
        c = int16_t(v);
    }
    const bool segments = kind & 1, previous = kind & 2;
    ChangeGCVal v[3];
    v[0].val = 0;
    v[1].val = style % 3;
    v[2].val = (kind & 4) ? CapNotLast : 1;
    ChangeGC(nullptr, gc, GCLineWidth | GCLineStyle | GCCapStyle, v);
    if (!dash.empty()) {
        // As the GC request handler keeps it: an odd list doubled.
        const size_t n = dash.size() & 1 ? 2 * dash.size() : dash.size();
        auto* d = static_cast<unsigned char*>(malloc(n));
        for (size_t i = 0; i < n; i++) d[i] = dash[i % dash.size()];
        if (gc->dash != DefaultDash) free(gc->dash);
        gc->dash = d;
        gc->numInDashList = uint16_t(n);
        gc->stateChanges |= GCDashList;
    }
    gc->dashOffset = offset;
    ValidateGC(&pix->drawable, gc);

    // The reference.
    const int width = pix->drawable.width, height = pix->drawable.height, depth = pix->drawable.depth;
    const uint32_t planes = planesOf(depth), pm = uint32_t(gc->planemask);
    std::vector<uint32_t> want(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) want[size_t(y * width + x)] = getPixel(pix, x, y) & planes;
    const int lineStyle = gc->lineStyle, fill = gc->fillStyle;
    int dashLength = 0;
    for (int i = 0; i < gc->numInDashList; i++) dashLength += gc->dash[i];
    auto evenAt = [&](int pos) {
        int off = pos % dashLength;
        for (int i = 0;; i = (i + 1) % gc->numInDashList) {
            if (off < gc->dash[i]) return i % 2 == 0;
            off -= gc->dash[i];
        }
    };
    auto patternPixel = [&](PixmapPtr p, int x, int y) {
        const int pw = p->drawable.width, ph = p->drawable.height;
        return getPixel(p, ((x - gc->patOrg.x) % pw + pw) % pw, ((y - gc->patOrg.y) % ph + ph) % ph);
    };
    auto plot = [&](int x, int y, bool even) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        BoxRec hit;
        if (!RegionContainsPoint(gc->pCompositeClip, x, y, &hit)) return;
        if (lineStyle != LineSolid && !even && lineStyle != LineDoubleDash) return;
        uint32_t src = even ? uint32_t(gc->fgPixel) : uint32_t(gc->bgPixel);
        if (fill == FillTiled) src = patternPixel(gc->tile.pixmap, x, y);
        if (fill == FillStippled || fill == FillOpaqueStippled) {
            const bool on = patternPixel(gc->stipple, x, y);
            if (fill == FillStippled && !on) return;
            if (fill == FillOpaqueStippled) src = on ? uint32_t(gc->fgPixel) : uint32_t(gc->bgPixel);
        }
        uint32_t& w = want[size_t(y * width + x)];
        w = ((rop(gc->alu, src, w) & pm) | (w & ~pm)) & planes;
    };
    // One segment: len pixels (plus the end point when drawLast) from (x1, y1).
    auto segment = [&](int x1, int y1, int x2, int y2, bool drawLast, int& dashPos) {
        int adx = x2 - x1, ady = y2 - y1, sx = 1, sy = 1;
        unsigned octant = 0;
        if (adx < 0) adx = -adx, sx = -1, octant |= 4;
        if (ady < 0) ady = -ady, sy = -1, octant |= 2;
        const bool xmajor = adx > ady;
        if (!xmajor) octant |= 1;
        const int major = xmajor ? adx : ady, minor = xmajor ? ady : adx;
        int e = -major - int((216u >> octant) & 1);
        int n = major + (drawLast ? 1 : 0);
        int x = x1, y = y1;
        for (int k = 0; k < n; k++) {
            plot(x, y, lineStyle == LineSolid || evenAt(dashPos + k));
            if (xmajor) x += sx; else y += sy;
            e += 2 * minor;
            if (e >= 0) {
                if (xmajor) y += sy; else x += sx;
                e -= 2 * major;
            }
        }
        dashPos += n;
    };
    const bool direct = lineStyle == LineSolid && fill == FillSolid && RegionNumRects(gc->pCompositeClip) == 1 &&
                        pix->drawable.bitsPerPixel >= 8;
    const bool capLast = !(kind & 4);
    if (segments) {
        std::vector<xSegment> segs(count);
        for (size_t i = 0; i < segs.size(); i++)
            segs[i] = {coords[4 * i], coords[4 * i + 1], coords[4 * i + 2], coords[4 * i + 3]};
        for (const xSegment& sg : segs) {
            int pos = gc->dashOffset;
            segment(sg.x1, sg.y1, sg.x2, sg.y2, capLast, pos);
        }
        gc->ops->PolySegment(&pix->drawable, gc, int(segs.size()), segs.data());
    } else {
        std::vector<DDXPointRec> pts(count);
        for (size_t i = 0; i < pts.size(); i++) pts[i] = {coords[2 * i], coords[2 * i + 1]};
        // The points as the drawers see them: 16-bit sums on the direct path, wide
        // sums on the general one.
        std::vector<std::pair<int, int>> abs(pts.size());
        for (size_t i = 0; i < pts.size(); i++) {
            abs[i] = {pts[i].x, pts[i].y};
            if (previous && i) {
                abs[i].first += abs[i - 1].first;
                abs[i].second += abs[i - 1].second;
                if (direct) abs[i] = {int16_t(abs[i].first), int16_t(abs[i].second)};
            }
        }
        const BoxRec box = *RegionExtents(gc->pCompositeClip);
        auto in = [&](std::pair<int, int> p) {
            return p.first >= box.x1 && p.first < box.x2 && p.second >= box.y1 && p.second < box.y2;
        };
        int pos = gc->dashOffset;
        for (size_t i = 1; i < abs.size(); i++) {
            bool last = i + 1 == abs.size() && capLast;
            // The direct path leaves out a closing point when it draws the last
            // segment straight into the pixels.
            if (last && direct && in(abs[i - 1]) && in(abs[i]) && abs[i] == abs[0]) last = false;
            segment(abs[i - 1].first, abs[i - 1].second, abs[i].first, abs[i].second, last, pos);
        }
        gc->ops->Polylines(&pix->drawable, gc, previous ? CoordModePrevious : CoordModeOrigin, int(pts.size()),
                           pts.data());
    }
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            if ((getPixel(pix, x, y) & planes) != want[size_t(y * width + x)]) __builtin_trap();
    return true;
}

// Solid wide lines (kinds 0xC0 to 0xC7); false when the input ended inside the
// operation.  The GC's function, line width, line style, cap and join are put back.
bool drawSolidWideLines(Reader& in, uint8_t kind, PixmapPtr pix, GCPtr gc) {
    uint8_t lw, styles, n;
    if (!in.u8(lw) || !in.u8(styles) || !in.u8(n)) return false;
    std::vector<DDXPointRec> pts;
    bool ok = true;
    for (int i = 0; i < n; i++) {
        uint16_t x, y;
        if (!in.u16(x) || !in.u16(y)) {
            ok = false;
            break;
        }
        if (kind & 4)
            pts.push_back({int16_t(x), int16_t(y)});
        else
            pts.push_back({int16_t(int8_t(x)), int16_t(int8_t(y))});
    }
    const unsigned oldAlu = gc->alu, oldWidth = gc->lineWidth, oldStyle = gc->lineStyle, oldCap = gc->capStyle,
                   oldJoin = gc->joinStyle;
    ChangeGCVal v[5];
    v[0].val = (kind & 2) ? 6 : oldAlu;
    v[1].val = 1u + lw;
    v[2].val = 0;
    v[3].val = styles & 3;
    v[4].val = ((styles >> 2) & 3) % 3;
    ChangeGC(nullptr, gc, GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle, v);
    ValidateGC(&pix->drawable, gc);
    const int mode = (kind & 1) ? CoordModePrevious : CoordModeOrigin;
    if (kind & 2) {
        const size_t bytes = size_t(pix->devKind) * size_t(pix->drawable.height);
        std::vector<uint8_t> before(static_cast<const uint8_t*>(pix->devPrivate),
                                    static_cast<const uint8_t*>(pix->devPrivate) + bytes);
        for (int round = 0; round < 2; round++) {
            std::vector<DDXPointRec> copy = pts;
            gc->ops->Polylines(&pix->drawable, gc, mode, int(copy.size()), copy.data());
        }
        if (memcmp(before.data(), pix->devPrivate, bytes) != 0) __builtin_trap();
    } else {
        gc->ops->Polylines(&pix->drawable, gc, mode, int(pts.size()), pts.data());
    }
    v[0].val = oldAlu;
    v[1].val = oldWidth;
    v[2].val = oldStyle;
    v[3].val = oldCap;
    v[4].val = oldJoin;
    ChangeGC(nullptr, gc, GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle, v);
    ValidateGC(&pix->drawable, gc);
    return ok;
}

// Outlines through the GC's ops (kinds 0xD0 to 0xEF); false when the input ended
// inside the operation.
bool drawOutlines(Reader& in, uint8_t kind, PixmapPtr pix, GCPtr gc) {
    if (kind < 0xD8) return drawThinLines(in, kind, pix, gc);
    if (kind >= 0xE0) {
        // Wide arcs through PolyArc under the function kind & 15, with the line style,
        // cap, join and dashes of the next bytes; the GC's function, foreground, line
        // attributes and dash list are put back afterwards.
        uint8_t n, lw, styles, offset, ndash;
        if (!in.u8(n) || !in.u8(lw) || !in.u8(styles) || !in.u8(offset) || !in.u8(ndash)) return false;
        std::vector<unsigned char> dashes(size_t(1 + ndash % 8));
        for (unsigned char& d : dashes) {
            uint8_t b;
            if (!in.u8(b)) return false;
            d = b ? b : 1;
        }
        std::vector<xArc> arcs;
        for (int i = 0; i < n % 9; i++) {
            uint16_t x, y, w, h, a1, a2;
            if (!in.u16(x) || !in.u16(y) || !in.u16(w) || !in.u16(h) || !in.u16(a1) || !in.u16(a2)) return false;
            arcs.push_back({int16_t(x), int16_t(y), uint16_t(w % 512), uint16_t(h % 512), int16_t(a1), int16_t(a2)});
        }
        const unsigned oldAlu = gc->alu, oldWidth = gc->lineWidth, oldStyle = gc->lineStyle, oldCap = gc->capStyle,
                       oldJoin = gc->joinStyle, oldOffset = gc->dashOffset;
        unsigned char* oldDash = gc->dash;
        const unsigned short oldCount = gc->numInDashList;
        ChangeGCVal v[6];
        v[0].val = kind & 15;
        v[1].val = lw % 48;
        v[2].val = (styles & 3) % 3;
        v[3].val = (styles >> 2) & 3;
        v[4].val = ((styles >> 4) & 3) % 3;
        v[5].val = offset;
        ChangeGC(nullptr, gc, GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCDashOffset, v);
        gc->dash = dashes.data();
        gc->numInDashList = uint16_t(dashes.size());
        gc->stateChanges |= GCDashList;
        ValidateGC(&pix->drawable, gc);
        miWideArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
        gc->dash = oldDash;
        gc->numInDashList = oldCount;
        gc->stateChanges |= GCDashList;
        v[0].val = oldAlu;
        v[1].val = oldWidth;
        v[2].val = oldStyle;
        v[3].val = oldCap;
        v[4].val = oldJoin;
        v[5].val = oldOffset;
        ChangeGC(nullptr, gc, GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCDashOffset, v);
        ValidateGC(&pix->drawable, gc);
        return true;
    }
    if (kind >= 0xD8 && kind < 0xE0) {
        // Points and thin arcs.
        ChangeGCVal v;
        v.val = 0;
        ChangeGC(nullptr, gc, GCLineWidth, &v);
        if (!(kind & 1)) {
            uint8_t mode, n;
            if (!in.u8(mode) || !in.u8(n)) return false;
            std::vector<DDXPointRec> pts;
            for (int i = 0; i < n; i++) {
                uint16_t x, y;
                if (!in.u16(x) || !in.u16(y)) return false;
                pts.push_back({int16_t(x), int16_t(y)});
            }
            ValidateGC(&pix->drawable, gc);
            gc->ops->PolyPoint(&pix->drawable, gc, mode & 1, int(pts.size()), pts.data());
            return true;
        }
        uint8_t style, count, narcs;
        uint16_t offset;
        if (!in.u8(style) || !in.u16(offset) || !in.u8(count)) return false;
        // The list as the request handler stores it: no zero entries, an odd list
        // twice over.
        const int n = 1 + count % 8, total = n % 2 ? 2 * n : n;
        uint8_t given[8];
        for (int i = 0; i < n; i++)
            if (!in.u8(given[i])) return false;
        unsigned char* dash = static_cast<unsigned char*>(malloc(size_t(total)));
        if (!dash) __builtin_trap();
        for (int i = 0; i < total; i++) dash[i] = given[i % n] ? given[i % n] : 1;
        if (gc->dash != DefaultDash) free(gc->dash);
        gc->dash = dash;
        gc->numInDashList = uint16_t(total);
        gc->dashOffset = offset;
        gc->stateChanges |= GCDashList | GCDashOffset;
        gc->serialNumber |= GC_CHANGE_SERIAL_BIT;
        v.val = style % 3;
        ChangeGC(nullptr, gc, GCLineStyle, &v);
        if (!in.u8(narcs)) return false;
        std::vector<xArc> arcs;
        bool ok = true;
        for (int i = 0; i < narcs % 9; i++) {
            uint16_t x, y, w, h, a1, a2;
            if (!in.u16(x) || !in.u16(y) || !in.u16(w) || !in.u16(h) || !in.u16(a1) || !in.u16(a2)) {
                ok = false;
                break;
            }
            arcs.push_back({int16_t(x), int16_t(y), uint16_t(w % 2048), uint16_t(h % 2048), int16_t(a1), int16_t(a2)});
        }
        ValidateGC(&pix->drawable, gc);
        gc->ops->PolyArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
        return ok;
    }
    return true;
}

// Wide arcs through the span functions (kinds 0xF8 to 0xFB); false when the input
// ended inside the operation.
bool drawWideArcs(Reader& in, uint8_t kind, PixmapPtr pix, GCPtr gc) {
    uint8_t n, lw;
    if (!in.u8(n) || !in.u8(lw)) return false;
    ChangeGCVal v;
    v.val = lw % 64;
    ChangeGC(nullptr, gc, GCLineWidth, &v);
    ValidateGC(&pix->drawable, gc);
    bool ok = true;
    for (int i = 0; i < n % 9; i++) {
        uint16_t x, y, w, h, a1, a2;
        if (!in.u16(x) || !in.u16(y) || !in.u16(w) || !in.u16(h) || !in.u16(a1) || !in.u16(a2)) {
            ok = false;
            break;
        }
        const xArc arc{int16_t(x), int16_t(y), uint16_t(w % 2048), uint16_t(h % 2048), int16_t(a1), int16_t(a2)};
        if (kind & 1) {
            miFillWideEllipse(&pix->drawable, gc, &arc);
        } else {
            miArcFaceRec right, left;
            free(miArcSegment(&pix->drawable, gc, arc, &right, &left, nullptr));
        }
    }
    fillSpans(&pix->drawable, gc);
    return ok;
}

// Wide lines, segments and rectangle outlines through the GC's ops (kinds 0xFC to
// 0xFF); false when the input ended inside the operation.  The GC's function, line
// attributes and dash list are put back afterwards.
bool drawWideLines(Reader& in, uint8_t kind, PixmapPtr pix, GCPtr gc) {
    uint8_t alu, lw, styles, offset, ndash, count;
    if (!in.u8(alu) || !in.u8(lw) || !in.u8(styles) || !in.u8(offset) || !in.u8(ndash)) return false;
    std::vector<unsigned char> dashes(size_t(1 + ndash % 8));
    for (unsigned char& d : dashes) {
        uint8_t b;
        if (!in.u8(b)) return false;
        d = b ? b : 1;
    }
    if (!in.u8(count)) return false;
    const int op = kind & 3;
    std::vector<int16_t> words(size_t(count) * (op < 2 ? 2 : 4));
    bool ok = true;
    for (int16_t& w : words) {
        uint16_t v;
        if (!in.u16(v)) {
            ok = false;
            words.clear();
            break;
        }
        w = int16_t(v);
    }
    const unsigned oldAlu = gc->alu, oldWidth = gc->lineWidth, oldStyle = gc->lineStyle, oldCap = gc->capStyle,
                   oldJoin = gc->joinStyle, oldOffset = gc->dashOffset;
    unsigned char* oldDash = gc->dash;
    const unsigned short oldCount = gc->numInDashList;
    const BITS32 mask = GCFunction | GCLineWidth | GCLineStyle | GCCapStyle | GCJoinStyle | GCDashOffset;
    ChangeGCVal v[6];
    v[0].val = alu % 16;
    v[1].val = lw % 48;
    v[2].val = (styles & 3) % 3;
    v[3].val = (styles >> 2) & 3;
    v[4].val = ((styles >> 4) & 3) % 3;
    v[5].val = offset;
    ChangeGC(nullptr, gc, mask, v);
    gc->dash = dashes.data();
    gc->numInDashList = uint16_t(dashes.size());
    gc->stateChanges |= GCDashList;
    ValidateGC(&pix->drawable, gc);
    if (!words.empty()) {
        if (op < 2) {
            std::vector<DDXPointRec> pts(words.size() / 2);
            for (size_t i = 0; i < pts.size(); i++) pts[i] = {words[2 * i], words[2 * i + 1]};
            gc->ops->Polylines(&pix->drawable, gc, op == 1 ? CoordModePrevious : CoordModeOrigin, int(pts.size()),
                               pts.data());
        } else if (op == 2) {
            std::vector<xSegment> segs(words.size() / 4);
            for (size_t i = 0; i < segs.size(); i++)
                segs[i] = {words[4 * i], words[4 * i + 1], words[4 * i + 2], words[4 * i + 3]};
            gc->ops->PolySegment(&pix->drawable, gc, int(segs.size()), segs.data());
        } else {
            std::vector<xRectangle> rects(words.size() / 4);
            for (size_t i = 0; i < rects.size(); i++)
                rects[i] = {words[4 * i], words[4 * i + 1], uint16_t(words[4 * i + 2]), uint16_t(words[4 * i + 3])};
            gc->ops->PolyRectangle(&pix->drawable, gc, int(rects.size()), rects.data());
        }
    }
    gc->dash = oldDash;
    gc->numInDashList = oldCount;
    gc->stateChanges |= GCDashList;
    v[0].val = oldAlu;
    v[1].val = oldWidth;
    v[2].val = oldStyle;
    v[3].val = oldCap;
    v[4].val = oldJoin;
    v[5].val = oldOffset;
    ChangeGC(nullptr, gc, mask, v);
    ValidateGC(&pix->drawable, gc);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScreenPtr s = screen();
    if (!s) __builtin_trap();
    Reader in{data, size};
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    uint8_t d, w8, h8, guard, alu, fill, clipKind;
    uint32_t pm, fg, bg;
    uint16_t ox16, oy16;
    if (!in.u8(d) || !in.u8(w8) || !in.u8(h8) || !in.u8(guard)) return 0;
    if (!in.u8(alu) || !in.u32(pm) || !in.u32(fg) || !in.u32(bg) || !in.u8(fill)) return 0;
    if (!in.u8(clipKind) || !in.u16(ox16) || !in.u16(oy16)) return 0;
    const int depth = depths[d % 6], width = 1 + w8 % 64, height = 1 + h8 % 64;
    const int ox = int16_t(ox16), oy = int16_t(oy16);
    static const uint32_t caps[] = {0x0, 0x3, 0xF, 0x1F};
    kpzCPU = caps[(guard >> 1) & 3] & cpuSupport();

    qortest::GuardedPixmap g(s, width, height, depth, guard & 1, 0xA5);
    PixmapPtr pix = g.pixmap();
    if (!pix) return 0;
    GCPtr gc = CreateScratchGC(s, unsigned(depth));
    if (!gc) return 0;
    ChangeGCVal vals[7];
    vals[0].val = alu % 16;
    vals[1].val = pm;
    vals[2].val = fg;
    vals[3].val = bg;
    vals[4].val = fill % 4;
    vals[5].val = CARD32(ox);
    vals[6].val = CARD32(oy);
    ChangeGC(nullptr, gc, GCFunction | GCPlaneMask | GCForeground | GCBackground | GCFillStyle | GCClipXOrigin | GCClipYOrigin,
             vals);

    // The clip, and membership of a pixel in it worked out on its own.
    std::vector<xRectangle> clipRects;
    std::vector<uint8_t> bitmap;
    int bw = 0, bh = 0;
    size_t bstride = 0;
    bool ok = true;
    if (clipKind % 3 == 1) {
        uint8_t ordering = 0, n = 0;
        ok = in.u8(ordering) && in.u8(n);
        for (int i = 0; ok && i < n % 17; i++) {
            xRectangle r;
            ok = in.rect(r);
            if (ok) clipRects.push_back(r);
        }
        xRectangle* copy = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * (clipRects.size() + 1)));
        if (!clipRects.empty()) memcpy(copy, clipRects.data(), sizeof(xRectangle) * clipRects.size());
        gc->funcs->ChangeClip(gc, CT_UNSORTED + 4 * (ordering % 4), copy, int(clipRects.size()));
    } else if (clipKind % 3 == 2) {
        uint8_t a = 0, b = 0;
        ok = in.u8(a) && in.u8(b);
        bw = 1 + a % 64;
        bh = 1 + b % 64;
        PixmapPtr mask = s->CreatePixmap(s, bw, bh, 1, 0);
        if (!mask) __builtin_trap();
        bstride = size_t(mask->devKind);
        bitmap.assign(bstride * size_t(bh), 0);
        for (size_t i = 0; i < bitmap.size() && in.left; i++) ok = in.u8(bitmap[i]);
        memcpy(mask->devPrivate, bitmap.data(), bitmap.size());
        ChangeGCVal v;
        v.ptr = mask;
        ChangeGC(nullptr, gc, GCClipMask, &v);
        s->DestroyPixmap(mask);
    }
    // The tile or stipple and the pattern origin.
    const int style = fill % 4;
    int patW = 0, patH = 0, patX = 0, patY = 0, patBpp = 0;
    size_t patStride = 0;
    std::vector<uint8_t> patBytes;
    if (ok && style != FillSolid) {
        uint8_t a = 0, b = 0, c = 0, e = 0;
        ok = in.u8(a) && in.u8(b) && in.u8(c) && in.u8(e);
        patW = 1 + a % 64;
        patH = 1 + b % 64;
        patX = int8_t(c);
        patY = int8_t(e);
        PixmapPtr pat = s->CreatePixmap(s, patW, patH, style == FillTiled ? depth : 1, 0);
        if (!pat) __builtin_trap();
        patBpp = pat->drawable.bitsPerPixel;
        patStride = size_t(pat->devKind);
        patBytes.assign(patStride * size_t(patH), 0);
        for (size_t i = 0; i < patBytes.size() && in.left; i++) ok = in.u8(patBytes[i]);
        memcpy(pat->devPrivate, patBytes.data(), patBytes.size());
        ChangeGCVal v[3];
        v[0].ptr = pat;
        v[1].val = CARD32(patX);
        v[2].val = CARD32(patY);
        ChangeGC(nullptr, gc, (style == FillTiled ? GCTile : GCStipple) | GCTileStipXOrigin | GCTileStipYOrigin, v);
        s->DestroyPixmap(pat);
    }
    // The pattern's pixel (tile) or bit (stipple) over the drawable point (x, y).
    auto patternAt = [&](int x, int y) -> uint32_t {
        const int px = ((x - patX) % patW + patW) % patW, py = ((y - patY) % patH + patH) % patH;
        const size_t bit = size_t(px) * size_t(patBpp);
        uint32_t w;
        memcpy(&w, patBytes.data() + size_t(py) * patStride + bit / 32 * 4, 4);
        return patBpp == 32 ? w : (w >> (bit % 32)) & ((1u << patBpp) - 1);
    };
    auto inClip = [&](int x, int y) -> bool {
        if (clipKind % 3 == 1) {
            for (const xRectangle& r : clipRects)
                if (x >= r.x + ox && x < r.x + ox + r.width && y >= r.y + oy && y < r.y + oy + r.height) return true;
            return false;
        }
        if (clipKind % 3 == 2) {
            const int bx = x - ox, by = y - oy;
            if (bx < 0 || by < 0 || bx >= bw || by >= bh) return false;
            return (bitmap[size_t(by) * bstride + size_t(bx) / 8] >> (bx % 8)) & 1;
        }
        return true;
    };

    ValidateGC(&pix->drawable, gc);
    const uint32_t planes = planesOf(depth);
    std::vector<uint32_t> want(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) want[size_t(y * width + x)] = getPixel(pix, x, y) & planes;
    // A pixel filled in the GC's fill style: the source is the foreground, the tile's
    // pixel, or the foreground or background by the stipple's bit (a 0 bit of a
    // transparent stipple leaves the pixel alone).
    auto paint = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= height || !inClip(x, y)) return;
        uint32_t src = fg;
        if (style == FillTiled) {
            src = patternAt(x, y);
        } else if (style != FillSolid) {
            const bool on = patternAt(x, y);
            if (!on && style == FillStippled) return;
            src = on ? fg : bg;
        }
        uint32_t& v = want[size_t(y * width + x)];
        v = ((rop(alu % 16, src, v) & pm) | (v & ~pm)) & planes;
    };

    // A pixel under the raster function with the source pixel src, the plane mask
    // of the GC; outside the pixmap or the clip nothing changes.
    auto paintWith = [&](int x, int y, uint32_t src, uint32_t mask) {
        if (x < 0 || y < 0 || x >= width || y >= height || !inClip(x, y)) return;
        uint32_t& v = want[size_t(y * width + x)];
        v = ((rop(alu % 16, src, v) & mask) | (v & ~mask)) & planes;
    };
    // Rows of a one-bit or deeper image read from the input, rows padded to 4 bytes.
    auto readImage = [&](size_t bytes) {
        std::vector<uint32_t> words((bytes + 3) / 4 + 1, 0);
        uint8_t* b = reinterpret_cast<uint8_t*>(words.data());
        for (size_t i = 0; i < bytes && in.left; i++) ok = in.u8(b[i]);
        return words;
    };
    auto bitOf = [](const std::vector<uint32_t>& img, size_t strideWords, int x, int y) {
        return (img[strideWords * size_t(y) + size_t(x) / 32] >> (x % 32)) & 1;
    };
    const int bppNow = pix->drawable.bitsPerPixel;
    auto zStrideWords = [](int w, int bpp) { return (size_t(w) * size_t(bpp) + 31) / 32; };
    auto zPixel = [](const std::vector<uint32_t>& img, size_t strideWords, int bpp, int x, int y) {
        const size_t bit = size_t(x) * size_t(bpp);
        const uint32_t w = img[strideWords * size_t(y) + bit / 32];
        return bpp == 32 ? w : (w >> (bit % 32)) & ((1u << bpp) - 1);
    };

    while (ok && in.left) {
        uint8_t kind, n = 0;
        if (!in.u8(kind)) break;
        if (kind >= 0xC0 && kind < 0xC8) {
            ok = drawSolidWideLines(in, kind, pix, gc);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const uint32_t now = getPixel(pix, x, y) & planes;
                    if (!inClip(x, y) && now != want[size_t(y * width + x)]) __builtin_trap();
                    want[size_t(y * width + x)] = now;
                }
            continue;
        }
        if (kind >= 0xF8 || (kind >= 0xD0 && kind < 0xF0)) {
            ok = kind >= 0xFC   ? drawWideLines(in, kind, pix, gc)
                 : kind >= 0xF8 ? drawWideArcs(in, kind, pix, gc)
                                : drawOutlines(in, kind, pix, gc);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const uint32_t now = getPixel(pix, x, y) & planes;
                    if (!inClip(x, y) && now != want[size_t(y * width + x)]) __builtin_trap();
                    want[size_t(y * width + x)] = now;
                }
            continue;
        }
        if (kind < 0x80 && kind % 5 != 2 && !in.u8(n)) break;
        if (kind >= 0xF0) {  // text
            const bool wide = kind & 1, image = kind & 2;
            uint8_t seed, glyphs, xs, ys, count;
            if (!in.u8(seed) || !in.u8(glyphs) || !in.u8(xs) || !in.u8(ys) || !in.u8(count)) break;
            std::vector<uint8_t> chars(size_t(count) * (wide ? 2 : 1) + 2, 0);
            for (size_t i = 0; i + 2 < chars.size() && in.left; i++) ok = in.u8(chars[i]);
            const qortest::FontDef def = qortest::randomFontDef(seed, 1 + glyphs % 64);
            qortest::FontDouble font(def);
            ChangeGCVal v;
            v.ptr = font.font();
            ChangeGC(nullptr, gc, GCFont, &v);
            ValidateGC(&pix->drawable, gc);
            const int x = int8_t(xs), y = int8_t(ys);
            std::vector<CharInfoPtr> found(count ? count : 1);
            unsigned long n = 0;
            const int encoding = !wide ? Linear8Bit : font.font()->info.lastRow == 0 ? Linear16Bit : TwoD16Bit;
            qortest::fontDoubleGetGlyphs(font.font(), count, chars.data(), encoding, &n, found.data());
            int advance = x;
            for (unsigned long i = 0; i < n; i++) advance += found[i]->metrics.characterWidth;
            if (image) {
                if (wide)
                    gc->ops->ImageText16(&pix->drawable, gc, x, y, count, reinterpret_cast<unsigned short*>(chars.data()));
                else
                    gc->ops->ImageText8(&pix->drawable, gc, x, y, count, reinterpret_cast<char*>(chars.data()));
            } else {
                const int got = wide ? gc->ops->PolyText16(&pix->drawable, gc, x, y, count,
                                                           reinterpret_cast<unsigned short*>(chars.data()))
                                     : gc->ops->PolyText8(&pix->drawable, gc, x, y, count,
                                                          reinterpret_cast<char*>(chars.data()));
                if (got != advance) __builtin_trap();
            }
            // The reference: image text's background box in bg, then each glyph's set
            // bits in fg (plain stores under the plane mask); poly text's set bits
            // under the function.
            auto store = [&](int px, int py, uint32_t src) {
                if (px < 0 || py < 0 || px >= width || py >= height || !inClip(px, py)) return;
                uint32_t& p = want[size_t(py * width + px)];
                p = ((src & pm) | (p & ~pm)) & planes;
            };
            if (image && n) {
                const int x1 = std::min(x, advance), x2 = std::max(x, advance);
                for (int py = y - def.ascent; py < y + def.descent; py++)
                    for (int px = x1; px < x2; px++) store(px, py, bg);
            }
            int pen = x;
            for (unsigned long i = 0; i < n; i++) {
                const xCharInfo& m = found[i]->metrics;
                const int gw = m.rightSideBearing - m.leftSideBearing, gh = m.ascent + m.descent;
                const uint32_t* rows = reinterpret_cast<const uint32_t*>(found[i]->bits);
                const size_t stride = size_t(std::max(gw, 0) + 31) / 32;
                for (int r = 0; gw > 0 && r < gh; r++)
                    for (int c = 0; c < gw; c++) {
                        if (!((rows[size_t(r) * stride + size_t(c) / 32] >> (c % 32)) & 1)) continue;
                        const int px = pen + m.leftSideBearing + c, py = y - m.ascent + r;
                        if (image)
                            store(px, py, fg);
                        else
                            paint(px, py);
                    }
                pen += m.characterWidth;
            }
            v.ptr = nullptr;
            ChangeGC(nullptr, gc, GCFont, &v);
        } else if (kind >= 0x80) {
            const int op = (kind - 0x80) % 3;
            if (op == 0) {  // PutImage
                uint8_t fmt, xs, ys, w8i, h8i, pad;
                if (!in.u8(fmt) || !in.u8(xs) || !in.u8(ys) || !in.u8(w8i) || !in.u8(h8i) || !in.u8(pad)) break;
                const int format = fmt % 3, x = int8_t(xs), y = int8_t(ys), w = 1 + w8i % 64, h = 1 + h8i % 64;
                const int leftPad = format == 2 ? 0 : pad % 32;
                const size_t xyStride = (size_t(w) + size_t(leftPad) + 31) / 32;
                const size_t zs = zStrideWords(w, bppNow);
                const size_t bytes = format == 2 ? zs * 4 * size_t(h)
                                                 : xyStride * 4 * size_t(h) * size_t(format == 0 ? 1 : depth);
                std::vector<uint32_t> img = readImage(bytes);
                gc->ops->PutImage(&pix->drawable, gc, format == 0 ? 1 : depth, x, y, w, h, leftPad, format,
                                  reinterpret_cast<char*>(img.data()));
                const uint32_t gcPlanes = pm & planes;
                for (int r = 0; r < h; r++)
                    for (int c = 0; c < w; c++) {
                        if (format == 2) {
                            paintWith(x + c, y + r, zPixel(img, zs, bppNow, c, r), pm);
                        } else if (format == 0) {
                            paintWith(x + c, y + r, bitOf(img, xyStride, leftPad + c, r) ? fg : bg, pm);
                        } else {
                            uint32_t v = 0;
                            for (int p = 0; p < depth; p++)  // most significant plane first
                                if (bitOf(img, xyStride, leftPad + c, p * h + r)) v |= 1u << (depth - 1 - p);
                            paintWith(x + c, y + r, v, gcPlanes);
                        }
                    }
            } else if (op == 1) {  // CopyPlane
                uint8_t sk, sw8, sh8, pl, a, b, c8, d8, e, f;
                if (!in.u8(sk) || !in.u8(sw8) || !in.u8(sh8) || !in.u8(pl) || !in.u8(a) || !in.u8(b) || !in.u8(c8) ||
                    !in.u8(d8) || !in.u8(e) || !in.u8(f))
                    break;
                int srcDepth = sk % 2 ? depth : 1;
                if (depth == 1) srcDepth = depths[1 + sk % 5];
                const int sw = 1 + sw8 % 64, sh = 1 + sh8 % 64;
                // A bitmap source also gets plane 2, which copies nothing.
                const uint32_t plane = 1u << (pl % unsigned(srcDepth == 1 ? 2 : srcDepth));
                const int sx = int8_t(a), sy = int8_t(b), w = 1 + c8 % 64, h = 1 + d8 % 64, dx = int8_t(e),
                          dy = int8_t(f);
                PixmapPtr srcPix = s->CreatePixmap(s, sw, sh, srcDepth, 0);
                if (!srcPix) __builtin_trap();
                const int sbpp = srcPix->drawable.bitsPerPixel;
                const size_t ss = size_t(srcPix->devKind) / 4;
                std::vector<uint32_t> img = readImage(ss * 4 * size_t(sh));
                memcpy(srcPix->devPrivate, img.data(), ss * 4 * size_t(sh));
                RegionPtr exposed = gc->ops->CopyPlane(&srcPix->drawable, &pix->drawable, gc, sx, sy, w, h, dx, dy, plane);
                if (exposed) RegionDestroy(exposed);
                if (srcDepth > 1 || plane == 1)
                    for (int r = 0; r < h; r++)
                        for (int col = 0; col < w; col++) {
                            const int px = sx + col, py = sy + r;
                            if (px < 0 || py < 0 || px >= sw || py >= sh) continue;
                            const bool on = zPixel(img, ss, sbpp, px, py) & plane;
                            paintWith(dx + col, dy + r, on ? fg : bg, pm);
                        }
                s->DestroyPixmap(srcPix);
            } else {  // PushPixels
                uint8_t bw8, bh8, pw8, ph8, xs, ys;
                if (!in.u8(bw8) || !in.u8(bh8) || !in.u8(pw8) || !in.u8(ph8) || !in.u8(xs) || !in.u8(ys)) break;
                const int bw = 1 + bw8 % 64, bh = 1 + bh8 % 64;
                const int pw = 1 + pw8 % bw, ph = 1 + ph8 % bh, x = int8_t(xs), y = int8_t(ys);
                PixmapPtr bits = s->CreatePixmap(s, bw, bh, 1, 0);
                if (!bits) __builtin_trap();
                const size_t bs = size_t(bits->devKind) / 4;
                std::vector<uint32_t> img = readImage(bs * 4 * size_t(bh));
                memcpy(bits->devPrivate, img.data(), bs * 4 * size_t(bh));
                gc->ops->PushPixels(gc, bits, &pix->drawable, pw, ph, x, y);
                for (int r = 0; r < ph; r++)
                    for (int col = 0; col < pw; col++)
                        if (bitOf(img, bs, col, r)) paint(x + col, y + r);
                s->DestroyPixmap(bits);
            }
        } else if (kind % 5 >= 3) {
            if (kind % 5 == 3) {
                uint8_t mode = 0, rule = 0;
                uint16_t count = 0;
                if (!in.u8(mode) || !in.u8(rule) || !in.u16(count)) break;
                ChangeGCVal v;
                v.val = rule % 2;
                ChangeGC(nullptr, gc, GCFillRule, &v);
                std::vector<DDXPointRec> pts;
                for (int i = 0; i < count; i++) {
                    uint16_t x, y;
                    if (!in.u16(x) || !in.u16(y)) break;
                    pts.push_back({int16_t(x), int16_t(y)});
                }
                ValidateGC(&pix->drawable, gc);
                gc->ops->FillPolygon(&pix->drawable, gc, n % 3, mode % 2, int(pts.size()), pts.data());
            } else {
                ChangeGCVal v;
                v.val = (n / 17) % 2;
                ChangeGC(nullptr, gc, GCArcMode, &v);
                std::vector<xArc> arcs;
                for (int i = 0; i < n % 17; i++) {
                    uint16_t x, y, w, h, a1, a2;
                    if (!in.u16(x) || !in.u16(y) || !in.u16(w) || !in.u16(h) || !in.u16(a1) || !in.u16(a2)) break;
                    arcs.push_back({int16_t(x), int16_t(y), w, h, int16_t(a1), int16_t(a2)});
                }
                ValidateGC(&pix->drawable, gc);
                gc->ops->PolyFillArc(&pix->drawable, gc, int(arcs.size()), arcs.data());
            }
            // Outside the clip nothing changes; inside, what was drawn is the new
            // reference.
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const uint32_t now = getPixel(pix, x, y) & planes;
                    if (!inClip(x, y) && now != want[size_t(y * width + x)]) __builtin_trap();
                    want[size_t(y * width + x)] = now;
                }
            continue;
        } else if (kind % 5 == 2) {
            uint8_t which, sw8, sh8, seed;
            uint16_t sx, sy, cw, ch, dx, dy;
            if (!in.u8(which) || !in.u8(sw8) || !in.u8(sh8) || !in.u8(seed) || !in.u16(sx) || !in.u16(sy) ||
                !in.u16(cw) || !in.u16(ch) || !in.u16(dx) || !in.u16(dy))
                break;
            const bool same = which & 1;
            const int sw = same ? width : 1 + sw8 % 64, sh = same ? height : 1 + sh8 % 64;
            qortest::GuardedPixmap other(s, same ? 1 : sw, same ? 1 : sh, depth, !(guard & 1), 0);
            PixmapPtr src = same ? pix : other.pixmap();
            if (!src) __builtin_trap();
            if (!same) {
                uint32_t x = seed * 2654435761u + 1;
                uint8_t* bytes = static_cast<uint8_t*>(src->devPrivate);
                for (size_t i = 0; i < size_t(src->devKind) * size_t(sh); i++) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    bytes[i] = uint8_t(x);
                }
            }
            std::vector<uint32_t> from(size_t(sw) * size_t(sh));
            for (int y = 0; y < sh; y++)
                for (int x = 0; x < sw; x++) from[size_t(y * sw + x)] = getPixel(src, x, y) & planes;
            const int srcx = int16_t(sx), srcy = int16_t(sy), dstx = int16_t(dx), dsty = int16_t(dy);
            RegionPtr exposed = gc->ops->CopyArea(&src->drawable, &pix->drawable, gc, srcx, srcy, cw, ch, dstx, dsty);
            // A source rectangle inside its pixmap leaves nothing to expose.
            const bool inside = srcx >= 0 && srcy >= 0 && srcx + int(cw) <= sw && srcy + int(ch) <= sh;
            if (inside && exposed) __builtin_trap();
            if (exposed) RegionDestroy(exposed);
            // The copy through a separate buffer.
            const std::vector<uint32_t> before = want;
            for (int y = std::max(0, dsty); y < std::min(height, dsty + int(ch)); y++)
                for (int x = std::max(0, dstx); x < std::min(width, dstx + int(cw)); x++) {
                    const int fx = srcx + (x - dstx), fy = srcy + (y - dsty);
                    if (fx < 0 || fy < 0 || fx >= sw || fy >= sh || !inClip(x, y)) continue;
                    const uint32_t sv = same ? before[size_t(fy * width + fx)] : from[size_t(fy * sw + fx)];
                    uint32_t& v = want[size_t(y * width + x)];
                    v = ((rop(alu % 16, sv, v) & pm) | (v & ~pm)) & planes;
                }
        } else if (kind % 5 == 0) {
            std::vector<xRectangle> rects;
            for (int i = 0; i < n % 17; i++) {
                xRectangle r;
                if (!in.rect(r)) break;
                rects.push_back(r);
            }
            gc->ops->PolyFillRect(&pix->drawable, gc, int(rects.size()), rects.data());
            for (const xRectangle& r : rects)
                for (int y = std::max(0, int(r.y)); y < std::min(height, r.y + int(r.height)); y++)
                    for (int x = std::max(0, int(r.x)); x < std::min(width, r.x + int(r.width)); x++) paint(x, y);
        } else {
            std::vector<DDXPointRec> pts;
            std::vector<int> widths;
            for (int i = 0; i < n % 17; i++) {
                uint16_t x, y;
                uint32_t sw;
                if (!in.u16(x) || !in.u16(y) || !in.u32(sw)) break;
                pts.push_back({int16_t(x), int16_t(y)});
                widths.push_back(int(int32_t(sw)));
            }
            gc->ops->FillSpans(&pix->drawable, gc, int(pts.size()), pts.data(), widths.data(), FALSE);
            for (size_t i = 0; i < pts.size(); i++) {
                const int64_t x1 = std::max<int64_t>(0, pts[i].x), x2 = std::min<int64_t>(width, int64_t(pts[i].x) + widths[i]);
                for (int64_t x = x1; x < x2; x++) paint(int(x), pts[i].y);
            }
        }
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                if ((getPixel(pix, x, y) & planes) != want[size_t(y * width + x)]) __builtin_trap();
    }
    FreeGC(gc, 0);
    return 0;
}
