// What the random twin streams share: a small seeded generator, random geometry of
// the polygon requests around a drawable of a size, the few GC changes a session
// makes between requests, and the first difference of two images of one depth.
// Header-only, with the twin scenarios it builds for.
#pragma once

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/plova_twin.h"

namespace qortest {

// xorshift: the same stream of numbers for a seed on every machine.
struct TwinRng {
    uint64_t s;
    explicit TwinRng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
    int below(int n) { return int(next() % uint32_t(n)); }
    int range(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(int percent) { return below(100) < percent; }
};

// Geometry around a w x h drawable, reaching past its edges.
inline xcb_point_t twinPoint(TwinRng& r, int w, int h) {
    return {int16_t(r.range(-10, w + 10)), int16_t(r.range(-10, h + 10))};
}
inline xcb_rectangle_t twinRect(TwinRng& r, int w, int h) {
    return {int16_t(r.range(-8, w)), int16_t(r.range(-8, h)), uint16_t(r.below(w + 8)), uint16_t(r.below(h + 8))};
}
inline xcb_arc_t twinArc(TwinRng& r, int w, int h) {
    return {int16_t(r.range(-10, w)), int16_t(r.range(-10, h)), uint16_t(r.below(w + 10)), uint16_t(r.below(h + 10)),
            int16_t(r.range(-360 * 64, 360 * 64)), int16_t(r.range(-360 * 64, 360 * 64))};
}

// One request of a polygon family with random geometry around a w x h drawable.
inline void twinDrawPoints(TwinRng& r, TwinScenario& sc, uint32_t d, uint32_t gc, int w, int h) {
    std::vector<xcb_point_t> p(size_t(1 + r.below(10)));
    for (auto& x : p) x = twinPoint(r, w, h);
    sc.points(d, gc, p);
}
inline void twinDrawLines(TwinRng& r, TwinScenario& sc, uint32_t d, uint32_t gc, int w, int h) {
    std::vector<xcb_point_t> p(size_t(2 + r.below(7)));
    for (auto& x : p) x = twinPoint(r, w, h);
    sc.lines(d, gc, p);
}
inline void twinDrawSegments(TwinRng& r, TwinScenario& sc, uint32_t d, uint32_t gc, int w, int h) {
    std::vector<xcb_segment_t> v(size_t(1 + r.below(5)));
    for (auto& x : v) {
        const xcb_point_t a = twinPoint(r, w, h), b = twinPoint(r, w, h);
        x = {a.x, a.y, b.x, b.y};
    }
    sc.segments(d, gc, v);
}
inline std::vector<xcb_rectangle_t> twinRects(TwinRng& r, int w, int h) {
    std::vector<xcb_rectangle_t> v(size_t(1 + r.below(4)));
    for (auto& x : v) x = twinRect(r, w, h);
    return v;
}
inline std::vector<xcb_arc_t> twinArcs(TwinRng& r, int w, int h) {
    std::vector<xcb_arc_t> v(size_t(1 + r.below(3)));
    for (auto& x : v) x = twinArc(r, w, h);
    return v;
}
// A polygon of 3 to 8 points: now and then a simple one (points around a centre in
// the order of their angles, so that no edges cross and the non-convex hint is
// valid), else random points: a triangle as convex, any other list as complex.
inline void twinDrawFillPolygon(TwinRng& r, TwinScenario& sc, uint32_t d, uint32_t gc, int w, int h) {
    std::vector<xcb_point_t> p(size_t(3 + r.below(6)));
    if (p.size() > 3 && r.below(3) == 0) {
        const int cx = r.range(10, w - 10), cy = r.range(10, h - 10);
        for (size_t i = 0; i < p.size(); i++) {
            const double a = 6.283185307179586 * (double(i) + 0.8 * r.below(100) / 100.0) / double(p.size());
            const double radius = r.range(4, 30);
            p[i] = {int16_t(cx + int(radius * cos(a))), int16_t(cy + int(radius * sin(a)))};
        }
        sc.fillPolygon(d, gc, XCB_POLY_SHAPE_NONCONVEX, p);
        return;
    }
    for (auto& x : p) x = twinPoint(r, w, h);
    sc.fillPolygon(d, gc, p.size() == 3 ? XCB_POLY_SHAPE_CONVEX : XCB_POLY_SHAPE_COMPLEX, p);
}

// A GC with every component of the value list drawn at random: the 16 functions,
// plane masks, pixels, widths 0 to 20 (0 only when thin), line styles (solid only
// when solid), caps, joins, fill rules, graphics exposures, arc modes, dashes with
// offsets, clip rectangles with origins (also a ragged tail after them), an empty
// clip list and clip None; with tiles and stipples given, tiled, stippled and
// opaque-stippled fills with origins.
struct TwinGCChoices {
    int w, h;  // the drawables' size, for the clip rectangles
    bool thin = false, solid = false;
    const std::vector<uint32_t>* tiles = nullptr;  // two each
    const std::vector<uint32_t>* stipples = nullptr;
};
inline TwinGC twinRandomGC(TwinRng& r, const TwinGCChoices& c) {
    const bool patterned = c.tiles && c.stipples;
    TwinGC g;
    g.set(0, uint32_t(r.below(16)));
    if (r.below(3) == 0) g.set(1, r.next());
    g.set(2, r.next());
    g.set(3, r.next());
    g.set(4, c.thin ? 0u : uint32_t(r.below(21)));
    g.set(5, c.solid ? 0u : uint32_t(r.below(3)));
    g.set(6, uint32_t(r.below(4)));
    g.set(7, uint32_t(r.below(3)));
    g.set(8, patterned ? uint32_t(1 + r.below(3)) : 0u);
    g.set(9, uint32_t(r.below(2)));
    if (patterned) {
        g.set(10, (*c.tiles)[size_t(r.below(2))]);
        g.set(11, (*c.stipples)[size_t(r.below(2))]);
        g.set(12, uint32_t(uint16_t(r.range(-20, 20))));
        g.set(13, uint32_t(uint16_t(r.range(-20, 20))));
    }
    g.set(16, uint32_t(r.below(2)));
    g.set(22, uint32_t(r.below(2)));
    if (r.below(2)) g.set(20, uint32_t(r.below(40)));
    if (r.below(2)) {
        std::vector<uint8_t> d(size_t(1 + r.below(5)));
        for (auto& b : d) b = uint8_t(1 + r.below(9));
        g.dashes = d;
    }
    switch (r.below(7)) {
        case 3:
        case 4: {
            g.set(17, uint32_t(uint16_t(r.range(-8, 8))));
            g.set(18, uint32_t(uint16_t(r.range(-8, 8))));
            g.clip = TwinGC::ClipRects;
            const int n = 1 + r.below(4);
            for (int i = 0; i < n; i++)
                g.rects.push_back({int16_t(r.range(-5, c.w)), int16_t(r.range(-5, c.h)), uint16_t(r.range(1, c.w)),
                                   uint16_t(r.range(1, c.h))});
            g.raggedTail = size_t(r.below(8));
            break;
        }
        case 5: g.clip = TwinGC::ClipNone; break;
        case 6:
            if (r.below(4) == 0) g.clip = TwinGC::ClipRects;  // no rectangles: nothing draws
            break;
        default: break;
    }
    return g;
}

// A 7 x 5 pixmap of depth 24 in two random colours (a window background), made
// with a GC of its own that is freed again.
inline uint32_t twinSmallTile(TwinRng& r, TwinScenario& sc) {
    const uint32_t tile = sc.id(), g = sc.id();
    sc.pixmap(tile, 7, 5, 24);
    sc.createGC(g, 24, TwinGC().set(0, 3).set(2, r.next()));
    sc.fillRects(tile, g, {{0, 0, 7, 5}});
    sc.changeGC(g, TwinGC().set(2, r.next()));
    sc.fillRects(tile, g, {{1, 1, 3, 2}});
    sc.freeGC(g);
    return tile;
}

// Until the scenario holds `requests` requests: solid fills of random functions and
// pixels with the GC, or ClearArea (a width or height of 0 clears to the window's
// edge), on random windows of 55 x 45.
inline void twinFillsAndClears(TwinRng& r, TwinScenario& sc, uint32_t gc, const std::vector<uint32_t>& windows,
                               size_t requests) {
    while (sc.requests() < requests) {
        const uint32_t w = windows[size_t(r.below(int(windows.size())))];
        if (r.below(2)) {
            sc.changeGC(gc, TwinGC().set(0, uint32_t(r.below(16))).set(2, r.next()));
            sc.fillRects(w, gc, {{int16_t(r.range(-5, 50)), int16_t(r.range(-5, 40)), uint16_t(r.below(40)),
                                  uint16_t(r.below(30))}});
        } else {
            sc.clearArea(w, int16_t(r.range(-5, 50)), int16_t(r.range(-5, 40)), uint16_t(r.below(3) ? r.below(40) : 0),
                         uint16_t(r.below(3) ? r.below(30) : 0));
        }
    }
}

// One to three components changed: function, plane mask, foreground, fill rule, arc
// mode, a clip rectangle with an origin, or clip None.
inline TwinGC twinRandomChange(TwinRng& r, int w, int h) {
    TwinGC g;
    for (int k = 1 + r.below(3); k > 0; k--) {
        switch (r.below(7)) {
            case 0: g.set(0, uint32_t(r.below(16))); break;
            case 1: g.set(1, r.below(2) ? r.next() : ~0u); break;
            case 2: g.set(2, r.next()); break;
            case 3: g.set(9, uint32_t(r.below(2))); break;
            case 4: g.set(22, uint32_t(r.below(2))); break;
            case 5:
                g.set(17, uint32_t(uint16_t(r.range(-8, 8))));
                g.set(18, uint32_t(uint16_t(r.range(-8, 8))));
                g.clip = TwinGC::ClipRects;
                g.rects.push_back({int16_t(r.range(0, w / 2)), int16_t(r.range(0, h / 2)), uint16_t(r.range(1, w)),
                                   uint16_t(r.range(1, h))});
                break;
            default: g.clip = TwinGC::ClipNone; break;
        }
    }
    return g;
}

// The pixels of two ZPixmap images of one size and depth that differ: their count
// and the first one (row by row).
struct TwinDifference {
    int count = 0, x = -1, y = -1;
    uint32_t ours = 0, theirs = 0;
};
inline TwinDifference twinDifference(const uint8_t* ours, const uint8_t* theirs, int width, int height, int depth) {
    TwinDifference d;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const uint32_t o = twinPixel(ours, width, depth, x, y);
            const uint32_t p = twinPixel(theirs, width, depth, x, y);
            if (o == p || d.count++) continue;
            d.x = x;
            d.y = y;
            d.ours = o;
            d.theirs = p;
        }
    return d;
}

}  // namespace qortest
