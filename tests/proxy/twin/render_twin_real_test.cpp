// qorcx's RENDER and Composite compared pixel for pixel with an X client's: each
// family of RENDER sub-requests goes through qorcx's handler table onto one Xvfb and
// as the same RENDER (or Composite) requests through xcb onto a second one; the
// pictures' pixmaps (depths 1, 8, 24 and 32) and named window pixmaps are read back
// on both and must agree exactly, with no error report to the session and no X error
// on either display.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <pixman.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../fuzz/render_harness.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/render.h"
#include "support/plova_render_twin.h"
#include "support/plova_twin.h"
#include "support/proxy_twin.h"
#include "support/twin_streams.h"

namespace qortest {
namespace {

constexpr int kW = 48, kH = 36;

using Rng = TwinRng;

// A pixmap with a picture on it, of one RENDER format.
struct Canvas {
    uint32_t pixmap, picture;
    int depth;
    uint32_t code;
};

struct Stream {
    TwinScenario sc;
    RenderTwin render{sc};
    std::vector<ProxyTwinTarget> targets;
    std::vector<Canvas> canvases;
};

struct Format {
    int depth;
    uint32_t code;
    const char* name;
};
constexpr Format kFormats[] = {{32, PIXMAN_a8r8g8b8, "a8r8g8b8"},
                               {24, PIXMAN_x8r8g8b8, "x8r8g8b8"},
                               {8, PIXMAN_a8, "a8"},
                               {1, PIXMAN_a1, "a1"}};

// A colour of the kinds that matter to the operators: transparent, opaque, partly
// transparent (premultiplied: no channel above the alpha).
uint32_t randomColour(Rng& r) {
    switch (r.below(4)) {
        case 0: return 0;
        case 1: return 0xFF000000u | (r.next() & 0xFFFFFF);
        default: {
            const uint32_t a = uint32_t(r.below(256));
            auto ch = [&] { return a ? uint32_t(r.below(int(a) + 1)) : 0u; };
            return a << 24 | ch() << 16 | ch() << 8 | ch();
        }
    }
}

xcb_rectangle_t randomRect(Rng& r) {
    return {int16_t(r.range(-8, kW)), int16_t(r.range(-8, kH)), uint16_t(r.range(1, kW)), uint16_t(r.range(1, kH))};
}

// A canvas of the format, painted with a few rectangles of random colours; read
// back at the end.
Canvas canvas(Rng& r, Stream& st, const Format& f, const std::string& name) {
    Canvas c{st.sc.id(), st.sc.id(), f.depth, f.code};
    st.sc.pixmap(c.pixmap, kW, kH, uint8_t(f.depth));
    st.render.createPicture(c.picture, c.pixmap, f.depth, f.code);
    st.render.rects(1, c.picture, randomColour(r), {{0, 0, kW, kH}});
    for (int i = 0; i < 4; i++) st.render.rects(3, c.picture, randomColour(r), {randomRect(r), randomRect(r)});
    st.targets.push_back({c.pixmap, kW, kH, name + " (" + f.name + ")"});
    st.canvases.push_back(c);
    return c;
}

void canvases(Rng& r, Stream& st) {
    for (const Format& f : kFormats) canvas(r, st, f, "canvas");
}

const Canvas& pick(Rng& r, const Stream& st) { return st.canvases[size_t(r.below(int(st.canvases.size())))]; }

uint8_t randomOp(Rng& r) {
    static const uint8_t kOps[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 24, 33, 40, 48, 52, 57, 62};
    return kOps[r.below(int(sizeof kOps))];
}

void composite(Rng& r, Stream& st, uint32_t src, uint32_t mask) {
    const Canvas& dst = pick(r, st);
    st.render.composite(randomOp(r), src, mask, dst.picture, int16_t(r.range(-5, kW)), int16_t(r.range(-5, kH)),
                        int16_t(r.range(-5, kW)), int16_t(r.range(-5, kH)), int16_t(r.range(-5, kW)),
                        int16_t(r.range(-5, kH)), uint16_t(r.range(1, kW)), uint16_t(r.range(1, kH)));
}

// Composite under many operators between canvases, with and without a mask.
void operators(Rng& r, Stream& st) {
    canvases(r, st);
    for (int i = 0; i < 60; i++) composite(r, st, pick(r, st).picture, r.below(2) ? pick(r, st).picture : 0);
}

// FillRectangles of every operator class and rectangle lists.
void rectangles(Rng& r, Stream& st) {
    canvases(r, st);
    for (int i = 0; i < 40; i++) {
        std::vector<xcb_rectangle_t> rects;
        for (int k = r.below(6); k >= 0; k--) rects.push_back(randomRect(r));
        st.render.rects(randomOp(r), pick(r, st).picture, randomColour(r), rects);
    }
}

TwinStop stop(Rng& r, int32_t x) {
    const uint32_t c = randomColour(r);
    return {x, uint16_t((c >> 16 & 0xFF) * 257), uint16_t((c >> 8 & 0xFF) * 257), uint16_t((c & 0xFF) * 257),
            uint16_t((c >> 24) * 257)};
}

// Solid fills and the three gradients as sources, composited onto the canvases.
void sources(Rng& r, Stream& st) {
    canvases(r, st);
    std::vector<uint32_t> srcs;
    for (int i = 0; i < 3; i++) {
        const uint32_t s = st.sc.id();
        st.render.solid(s, randomColour(r));
        srcs.push_back(s);
    }
    const std::vector<TwinStop> stops = {stop(r, 0), stop(r, 0x8000), stop(r, 0x10000)};
    const uint32_t linear = st.sc.id(), radial = st.sc.id(), conical = st.sc.id(), single = st.sc.id();
    st.render.linear(linear, {0, 0}, {kW << 16, kH << 16}, stops);
    st.render.linear(single, {0, 0}, {kW << 16, 0}, {stop(r, 0x4000)});
    st.render.radial(radial, {20 << 16, 15 << 16}, {24 << 16, 18 << 16}, 2 << 16, 20 << 16, stops);
    st.render.conical(conical, {24 << 16, 18 << 16}, 45 << 16, stops);
    srcs.insert(srcs.end(), {linear, radial, conical, single});
    for (int i = 0; i < 40; i++)
        composite(r, st, srcs[size_t(r.below(int(srcs.size())))], r.below(3) ? 0 : pick(r, st).picture);
}

// Every picture attribute: repeat, alpha map and origin, clip origin and mask,
// graphics exposures, subwindow mode, poly edge and mode, component alpha, the
// filters (an index above 5 is nearest), transforms (a matrix, then none), clip
// rectangles; each followed by composites through the picture.
void attributes(Rng& r, Stream& st) {
    canvases(r, st);
    const Canvas& a8 = st.canvases[2];
    const Canvas& a1 = st.canvases[3];
    for (int i = 0; i < 24; i++) {
        const Canvas& c = pick(r, st);
        TwinPictAttrs a;
        switch (i % 8) {
            case 0: a.repeat = r.below(4); break;
            case 1:
                if (c.depth == 32) {
                    a.alphaMap = a8.picture;
                    a.alphaOrigin = {int16_t(r.range(-4, 4)), int16_t(r.range(-4, 4))};
                }
                break;
            case 2:
                a.clipOrigin = {int16_t(r.range(-6, 6)), int16_t(r.range(-6, 6))};
                a.clipMask = a1.pixmap;
                break;
            case 3:
                a.graphicsExposures = 0;
                a.subwindowMode = 1;
                a.polyEdge = r.below(2);
                a.polyMode = r.below(2);
                break;
            case 4: a.componentAlpha = r.below(2); break;
            case 5: a.filter = TwinPictAttrs::Filter{uint8_t(r.below(2) ? 1 : 9), {}}; break;
            case 6: a.clipMask = 0; break;
            default: a.repeat = 0; break;
        }
        st.render.changePicture(c.picture, a);
        if (i % 8 == 7) {
            st.render.transform(c.picture, std::array<int32_t, 9>{0x10000, 0x2000, 0, 0, 0x10000, 0, 0, 0, 0x10000});
            composite(r, st, c.picture, 0);
            st.render.transform(c.picture, std::nullopt);
        }
        if (i % 6 == 5) {
            TwinPictAttrs origin;
            origin.clipOrigin = std::pair<int16_t, int16_t>{3, -2};
            st.render.changePicture(c.picture, origin);
            st.render.clip(c.picture, {randomRect(r), randomRect(r)});
        }
        composite(r, st, c.picture, 0);
        composite(r, st, pick(r, st).picture, c.picture);
    }
}

std::vector<xcb_render_trapezoid_t> randomTrapezoids(Rng& r, int n) {
    std::vector<xcb_render_trapezoid_t> out;
    for (int i = 0; i < n; i++) {
        const int32_t top = r.range(-4, kH) << 16 | r.below(0x10000);
        const int32_t bottom = top + (r.range(1, kH) << 16);
        auto x = [&] { return int32_t(r.range(-8, kW + 8) << 16 | r.below(0x10000)); };
        out.push_back({top, bottom, {{x(), top - (2 << 16)}, {x(), bottom + (3 << 16)}}, {{x(), top}, {x(), bottom}}});
    }
    return out;
}

std::vector<TwinCompactTrap> randomCompact(Rng& r, int n) {
    std::vector<TwinCompactTrap> out;
    for (int i = 0; i < n; i++) {
        const int32_t top = r.range(-4, kH) << 16 | (r.below(256) << 8);
        const int32_t bottom = top + (r.range(1, kH) << 16);
        auto x = [&] { return int32_t(r.range(-8, kW + 8) << 16 | (r.below(256) << 8)); };
        out.push_back({top, bottom, x(), x(), x(), x()});
    }
    return out;
}

// A Trapezoids (RasterizeTrapezoid) of op Add from an opaque solid onto an alpha
// picture, as qorcx carries out the session's rasterize request: the reference's
// side of it.
void rasterizeTrapezoid(Stream& st, uint32_t picture, const xcb_render_trapezoid_t& t) {
    plova::Writer w;
    w.u8(3).u32(picture);
    const auto* v = reinterpret_cast<const int32_t*>(&t);
    for (int k = 0; k < 10; k++) w.u32(uint32_t(v[k]));
    st.sc.request(w.packet(120), [=](TwinScenario::Side& s) {
        const uint32_t solid = xcb_generate_id(s.c);
        xcb_render_create_solid_fill(s.c, solid, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
        xcb_render_trapezoids(s.c, 12, solid, s.xid(picture), 0, 0, 0, 1, &t);
        xcb_render_free_picture(s.c, solid);
    });
}

// AddTriangles as qorcx carries it out: Triangles of op Add from an opaque solid onto
// the alpha picture.  (pixman's own adding of triangles, which the embedded server
// uses, rounds a few edge pixels differently.)
void addTriangles(Stream& st, uint32_t picture, const std::vector<xcb_render_triangle_t>& tris) {
    plova::Writer w;
    w.u8(5).u32(picture);
    for (const auto& t : tris) {
        const auto* v = reinterpret_cast<const int32_t*>(&t);
        for (int k = 0; k < 6; k++) w.u32(uint32_t(v[k]));
    }
    st.sc.request(w.packet(120), [=](TwinScenario::Side& s) {
        const uint32_t solid = xcb_generate_id(s.c);
        xcb_render_create_solid_fill(s.c, solid, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
        xcb_render_triangles(s.c, 12, solid, s.xid(picture), 0, 0, 0, uint32_t(tris.size()), tris.data());
        xcb_render_free_picture(s.c, solid);
    });
}

// The three trapezoid forms with and without a mask format, AddTraps, triangles and
// RasterizeTrapezoid on the alpha canvases.
void trapezoids(Rng& r, Stream& st) {
    canvases(r, st);
    const uint32_t src = st.sc.id();
    st.render.solid(src, 0xC0804020);
    for (int i = 0; i < 12; i++) {
        const Canvas& dst = pick(r, st);
        const bool masked = r.below(2);
        const int md = masked ? 8 : 0;
        const uint32_t mc = masked ? PIXMAN_a8 : 0;
        const uint8_t op = r.below(2) ? 3 : 12;
        const uint32_t s = r.below(2) ? src : pick(r, st).picture;
        switch (i % 3) {
            case 0: st.render.trapezoids(op, s, dst.picture, md, mc, 0, 0, randomTrapezoids(r, 3)); break;
            case 1: st.render.trapezoids16v8s(op, s, dst.picture, md, mc, 1, 2, randomCompact(r, 3)); break;
            default: {
                std::vector<std::array<uint16_t, 6>> offsets;
                for (int k = 0; k < 3; k++)
                    offsets.push_back({uint16_t(r.below(20 << 8)), uint16_t((20 << 8) + r.below(10 << 8)),
                                       uint16_t(r.below(40 << 8)), uint16_t(r.below(40 << 8)),
                                       uint16_t(r.below(40 << 8)), uint16_t(r.below(40 << 8))});
                st.render.trapezoids8v8s(op, s, dst.picture, md, mc, 0, 0, int16_t(r.range(-4, 8)),
                                         int16_t(r.range(-4, 8)), offsets);
            }
        }
    }
    for (const Canvas* c : {&st.canvases[2], &st.canvases[3]}) {
        std::vector<xcb_render_trap_t> traps;
        for (int k = 0; k < 3; k++) {
            const int32_t top = r.range(0, kH / 2) << 16, bottom = top + (r.range(2, kH / 2) << 16);
            traps.push_back({{r.range(0, kW / 2) << 16, r.range(kW / 2, kW) << 16, top},
                             {r.range(0, kW / 2) << 16, r.range(kW / 2, kW) << 16, bottom}});
        }
        st.render.addTraps(c->picture, int16_t(r.range(-3, 3)), int16_t(r.range(-3, 3)), traps);
        rasterizeTrapezoid(st, c->picture, randomTrapezoids(r, 1)[0]);
        std::vector<xcb_render_triangle_t> tris;
        for (int k = 0; k < 2; k++)
            tris.push_back({{r.range(0, kW) << 16, r.range(0, kH) << 16},
                            {r.range(0, kW) << 16, r.range(0, kH) << 16},
                            {r.range(0, kW) << 16, r.range(0, kH) << 16}});
        addTriangles(st, c->picture, tris);
    }
}

// Glyph sets of depths 1, 8 and 32 with random glyphs, drawn with 8-, 16- and 32-bit
// ids, with and without a mask format, switching glyph sets within one string.
void glyphs(Rng& r, Stream& st) {
    canvases(r, st);
    const Format setFormats[] = {kFormats[3], kFormats[2], kFormats[0]};
    std::vector<uint32_t> sets;
    for (const Format& f : setFormats) {
        const uint32_t gs = st.sc.id();
        st.render.createGlyphSet(gs, f.depth, f.code);
        sets.push_back(gs);
        for (uint32_t id : {1u, 2u, 3u, 300u, 70000u}) {
            const uint16_t w = uint16_t(r.range(1, 12)), h = uint16_t(r.range(1, 12));
            const size_t stride = twinStride(w, f.depth);
            std::vector<uint8_t> image(stride * h);
            for (auto& b : image) b = uint8_t(r.next());
            st.render.addGlyph(gs, id, {w, h, int16_t(r.range(-2, 2)), int16_t(r.range(-2, 2)),
                                        int16_t(r.range(4, 12)), int16_t(r.range(-1, 1))},
                               image);
        }
    }
    const uint32_t src = st.sc.id();
    st.render.solid(src, 0xFF20C040);
    for (int i = 0; i < 18; i++) {
        const int idBytes = 1 << (i % 3);
        std::vector<RenderTwin::GlyphElement> els;
        auto ids = [&] {
            std::vector<uint32_t> out;
            for (int k = r.range(1, 5); k > 0; k--) {
                uint32_t id = uint32_t(r.range(1, 3));
                if (idBytes >= 2 && r.below(3) == 0) id = 300;
                if (idBytes == 4 && r.below(3) == 0) id = 70000;
                out.push_back(id);
            }
            return out;
        };
        els.push_back({0, int16_t(r.range(0, 10)), int16_t(r.range(5, 20)), ids()});
        els.push_back({sets[size_t(r.below(3))], 0, 0, {}});
        els.push_back({0, int16_t(r.range(0, 10)), int16_t(r.range(0, 10)), ids()});
        els.push_back({sets[size_t(r.below(3))], 0, 0, {}});
        els.push_back({0, int16_t(r.range(-5, 5)), int16_t(r.range(0, 10)), ids()});
        const bool masked = r.below(2);
        st.render.glyphs(r.below(2) ? 3 : 1, src, pick(r, st).picture, masked ? 8 : 0, masked ? PIXMAN_a8 : 0,
                         sets[size_t(r.below(3))], 0, 0, idBytes, els);
    }
    st.render.freeGlyphSet(sets[0]);
}

// A window of the session's root redirected by Composite, drawn on with a core
// fill, its contents named as a pixmap; the pixmap is read back.  Then pictures on
// the window itself.
void namedPixmaps(Rng& r, Stream& st) {
    TwinScenario& sc = st.sc;
    const uint32_t root = sc.id();
    proxyWindow(sc, root, 0, 0, 0, 120, 90, 0);
    const uint32_t win = sc.id();
    proxyWindow(sc, win, root, 10, 12, kW, kH, r.next() & 0xFFFFFF);
    st.render.redirect(win, 1);
    const uint32_t gc = sc.id();
    sc.createGC(gc, 24, TwinGC().set(2, 0x336699));
    sc.fillRects(win, gc, {{3, 4, 20, 10}, {30, 20, 8, 9}});
    const uint32_t pic = sc.id();
    st.render.createPicture(pic, win, 24, PIXMAN_x8r8g8b8);
    st.render.rects(3, pic, 0x80FF0000, {{5, 5, 30, 20}});
    const uint32_t named = sc.id();
    st.render.nameWindowPixmap(win, named);
    st.targets.push_back({named, kW, kH, "the named pixmap"});
    st.render.freePicture(pic);
    st.render.unredirect(win, 1);
}

struct Family {
    const char* name;
    void (*build)(Rng&, Stream&);
};

const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {"operators", operators},   {"rectangles", rectangles}, {"sources", sources},
        {"attributes", attributes}, {"trapezoids", trapezoids}, {"glyphs", glyphs},
        {"named pixmaps", namedPixmaps},
    };
    return f;
}

ProxyTwinDisplays& displays() {
    static std::unique_ptr<ProxyTwinDisplays> d;
    if (!d) d = std::make_unique<ProxyTwinDisplays>(24);
    return *d;
}

class RenderTwinReal : public ::testing::TestWithParam<size_t> {};

TEST_P(RenderTwinReal, GivesTheReferencesPixels) {
    const Family& family = families()[GetParam()];
    ASSERT_TRUE(displays().ok()) << displays().why();
    Rng rng(uint64_t(std::hash<std::string>()(family.name)));
    Stream st;
    family.build(rng, st);
    const qorx::DeleteType saved = qorx::deleteTypeOf(qorx::RES_WINDOW);
    qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::freeWindowWithPictures);
    const ProxyTwinOutcome out = runProxyTwin(st.sc, st.targets, displays());
    qorx::setDeleteType(qorx::RES_WINDOW, saved);
    for (const auto& p : out.problems) ADD_FAILURE() << p;
}

std::string familyName(const ::testing::TestParamInfo<size_t>& info) {
    std::string out;
    bool upper = false;
    for (const char* p = families()[info.param].name; *p; p++) {
        if (*p == ' ') {
            upper = true;
            continue;
        }
        out += upper ? char(toupper(*p)) : *p;
        upper = false;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Families, RenderTwinReal, ::testing::Range(size_t{0}, families().size()), familyName);

}  // namespace
}  // namespace qortest
