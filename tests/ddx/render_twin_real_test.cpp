// RENDER and Composite requests against Xvfb: each scenario goes out twice, from the
// scripted session server over loopback TCP into our handlers (opcodes 120 and 121)
// and as the same RENDER and Composite requests through xcb to an Xvfb.  Once our
// side has drained the stream, its pixmaps are read back on the engine thread with
// the screen's GetImage and compared pixel for pixel (the depth's planes) with
// Xvfb's GetImage of the same pixmaps.  Neither side may report an error.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

// Before the server headers, whose None macro would rename its enumerator.
#include "support/xscreen/draw_compare.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_render_twin.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "support/twin_streams.h"
#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

constexpr int kRootW = 200, kRootH = 150;

using Rng = TwinRng;

struct Target {
    uint32_t id;
    int width, height, depth;
    std::string name;
};

// A destination format of the matrix.
struct Dest {
    int depth;
    uint32_t code;
    const char* name;
};
constexpr Dest kDests[] = {{32, PIXMAN_a8r8g8b8, "a8r8g8b8"},
                           {24, PIXMAN_x8r8g8b8, "x8r8g8b8"},
                           {8, PIXMAN_a8, "a8"},
                           {1, PIXMAN_a1, "a1"}};

std::vector<uint8_t> validOps() {
    std::vector<uint8_t> ops;
    for (int op = 0; op < 64; op++)
        if (op <= 13 || (op >= 16 && op <= 27) || (op >= 32 && op <= 43) || (op >= 48 && op <= 62))
            ops.push_back(uint8_t(op));
    return ops;
}

// A colour of the kinds that matter to the operators: transparent, opaque, partly
// transparent (premultiplied: no channel above the alpha).
uint32_t randomColor(Rng& r) {
    const int kind = r.below(4);
    const uint32_t a = kind == 0 ? 0 : kind == 1 ? 0xFF : uint32_t(r.range(1, 254));
    auto ch = [&] { return a ? uint32_t(r.below(int(a) + 1)) : 0u; };
    return a << 24 | ch() << 16 | ch() << 8 | ch();
}

class Scenario {
public:
    TwinScenario sc;
    RenderTwin rt{sc};
    std::vector<Target> targets;
    uint32_t root = 0;

    Scenario() {
        root = sc.id();
        sc.nameRoot(root, kRootW, kRootH);
    }
    // A pixmap with a picture of the format over it, filled with a pattern of
    // rectangles (Src) in random colours; read back when `read`.
    uint32_t picture(Rng& r, int depth, uint32_t code, int w, int h, bool read, const std::string& name,
                     uint32_t* pixmapOut = nullptr) {
        const uint32_t pix = sc.id(), pic = sc.id();
        sc.pixmap(pix, uint16_t(w), uint16_t(h), uint8_t(depth));
        rt.createPicture(pic, pix, depth, code);
        rt.rects(PictOpSrc, pic, randomColor(r), {{0, 0, uint16_t(w), uint16_t(h)}});
        for (int i = 0; i < 6; i++)
            rt.rects(PictOpSrc, pic, randomColor(r),
                     {{int16_t(r.below(w)), int16_t(r.below(h)), uint16_t(1 + r.below(w)), uint16_t(1 + r.below(h))},
                      {int16_t(r.range(-3, w)), int16_t(r.range(-3, h)), uint16_t(r.below(w / 2 + 1)),
                       uint16_t(r.below(h / 2 + 1))}});
        if (read) targets.push_back({pix, w, h, depth, name});
        if (pixmapOut) *pixmapOut = pix;
        return pic;
    }
};

// ---- The scenarios -------------------------------------------------------------------

// Every operator onto each destination format, without and with an a8 mask, each
// into a cell of its own.
void operators(Rng& r, Scenario& s) {
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 16, 16, false, "");
    const uint32_t mask = s.picture(r, 8, PIXMAN_a8, 16, 16, false, "");
    const std::vector<uint8_t> ops = validOps();
    constexpr int kCell = 10, kCols = 12;
    const int rows = int(ops.size() * 2 + kCols - 1) / kCols;
    for (const Dest& d : kDests) {
        const uint32_t dst =
            s.picture(r, d.depth, d.code, kCols * kCell, rows * kCell, true, std::string("operators onto ") + d.name);
        for (size_t i = 0; i < ops.size() * 2; i++) {
            const int x = int(i % kCols) * kCell, y = int(i / kCols) * kCell;
            s.rt.composite(ops[i / 2], src, i % 2 ? mask : 0, dst, int16_t(r.below(8)), int16_t(r.below(8)),
                           int16_t(r.below(8)), int16_t(r.below(8)), int16_t(x), int16_t(y), kCell, kCell);
        }
    }
}

// Repeat modes, every filter (convolution with its parameters) under a scaling and a
// rotating transform, a transform removed again.
void repeatsFiltersTransforms(Rng& r, Scenario& s) {
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 9, 7, false, "");
    const uint32_t dst = s.picture(r, 32, PIXMAN_a8r8g8b8, 160, 120, true, "repeats, filters and transforms");
    int cell = 0;
    auto next = [&](uint8_t op, int w = 20, int h = 20) {
        const int x = (cell % 8) * 20, y = (cell / 8) * 20;
        cell++;
        s.rt.composite(op, src, 0, dst, int16_t(r.range(-6, 6)), int16_t(r.range(-6, 6)), 0, 0, int16_t(x),
                       int16_t(y), uint16_t(w), uint16_t(h));
    };
    for (int repeat = 0; repeat < 4; repeat++) {
        TwinPictAttrs a;
        a.repeat = repeat;
        s.rt.changePicture(src, a);
        next(PictOpOver);
        next(PictOpSrc);
    }
    // 1/1.5 scale, and a rotation by 30 degrees about the origin.
    const std::array<int32_t, 9> scale = {43691, 0, 0, 0, 43691, 0, 0, 0, 65536};
    const int32_t c = int32_t(std::lround(std::cos(M_PI / 6) * 65536)), sn = int32_t(std::lround(std::sin(M_PI / 6) * 65536));
    const std::array<int32_t, 9> rotate = {c, -sn, 3 << 16, sn, c, -2 << 16, 0, 0, 65536};
    const std::vector<int32_t> kernel = {3 << 16, 3 << 16, 0x1000, 0x2000, 0x1000, 0x2000, 0x4000,
                                         0x2000,  0x1000,  0x2000, 0x1000};
    for (uint8_t filter : {0, 1, 2, 3, 4, 5, 9}) {
        TwinPictAttrs a;
        a.filter = TwinPictAttrs::Filter{filter, filter == 5 ? kernel : std::vector<int32_t>{}};
        a.repeat = int(filter % 4);
        s.rt.changePicture(src, a);
        for (const auto& m : {scale, rotate}) {
            s.rt.transform(src, m);
            next(PictOpOver);
        }
    }
    s.rt.transform(src, std::nullopt);
    next(PictOpSrc);
}

// Clip rectangles with clip origins on the destination (an empty clip draws nothing,
// None draws everywhere again), alpha maps on destination and source.
void clipsAndAlphaMaps(Rng& r, Scenario& s) {
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 16, 16, false, "");
    const uint32_t dst = s.picture(r, 32, PIXMAN_a8r8g8b8, 64, 48, true, "clipped destination");
    TwinPictAttrs repeat;
    repeat.repeat = RepeatNormal;
    s.rt.changePicture(src, repeat);
    TwinPictAttrs origin;
    origin.clipOrigin = std::make_pair(int16_t(3), int16_t(-2));
    s.rt.changePicture(dst, origin);
    s.rt.clip(dst, {{2, 3, 20, 9}, {15, 6, 30, 30}, {-4, 40, 10, 10}});
    s.rt.composite(PictOpOver, src, 0, dst, 0, 0, 0, 0, 0, 0, 64, 48);
    s.rt.clip(dst, {});
    s.rt.composite(PictOpSrc, src, 0, dst, 0, 0, 0, 0, 0, 0, 64, 48);
    TwinPictAttrs none;
    none.clipMask = 0u;
    s.rt.changePicture(dst, none);
    s.rt.composite(PictOpAdd, src, 0, dst, 5, 5, 0, 0, 40, 30, 20, 14);

    // A destination with an alpha map, and a source with one.
    uint32_t alphaPix = 0;
    const uint32_t alpha = s.picture(r, 8, PIXMAN_a8, 40, 30, true, "alpha map", &alphaPix);
    const uint32_t rgb = s.picture(r, 24, PIXMAN_x8r8g8b8, 40, 30, true, "destination with an alpha map");
    TwinPictAttrs am;
    am.alphaMap = alpha;
    am.alphaOrigin = std::make_pair(int16_t(4), int16_t(2));
    s.rt.changePicture(rgb, am);
    s.rt.composite(PictOpOver, src, 0, rgb, 0, 0, 0, 0, 0, 0, 40, 30);
    const uint32_t srcRgb = s.picture(r, 24, PIXMAN_x8r8g8b8, 16, 16, false, "");
    const uint32_t srcAlpha = s.picture(r, 8, PIXMAN_a8, 16, 16, false, "");
    TwinPictAttrs sam;
    sam.alphaMap = srcAlpha;
    s.rt.changePicture(srcRgb, sam);
    s.rt.composite(PictOpOver, srcRgb, 0, dst, 0, 0, 0, 0, 30, 10, 16, 16);
}

// Solid, linear, radial and conical sources, with repeat modes, as sources and as
// masks.
void sources(Rng& r, Scenario& s) {
    const uint32_t dst = s.picture(r, 32, PIXMAN_a8r8g8b8, 160, 80, true, "gradient and solid sources");
    const std::vector<TwinStop> stops = {{0, 0xFFFF, 0, 0, 0xFFFF},
                                         {0x6000, 0x8000, 0x8000, 0, 0xC000},
                                         {0x6000, 0, 0x4000, 0x4000, 0x4000},
                                         {0x10000, 0, 0, 0xFFFF, 0xFFFF}};
    const uint32_t solid = s.sc.id(), lin = s.sc.id(), rad = s.sc.id(), con = s.sc.id();
    s.rt.solid(solid, 0x80402010);
    s.rt.linear(lin, {2 << 16, 3 << 16}, {30 << 16, 17 << 16}, stops);
    s.rt.radial(rad, {20 << 16, 20 << 16}, {24 << 16, 18 << 16}, 2 << 16, 18 << 16, stops);
    s.rt.conical(con, {20 << 16, 20 << 16}, 45 << 16, stops);
    int cell = 0;
    for (uint32_t src : {solid, lin, rad, con})
        for (int repeat = 0; repeat < 4; repeat++) {
            TwinPictAttrs a;
            a.repeat = repeat;
            s.rt.changePicture(src, a);
            const int x = (cell % 8) * 20, y = (cell / 8) * 20;
            cell++;
            s.rt.composite(repeat % 2 ? PictOpOver : PictOpSrc, src, 0, dst, int16_t(x / 2), int16_t(y / 3), 0, 0,
                           int16_t(x), int16_t(y), 20, 20);
        }
    const uint32_t pattern = s.picture(r, 32, PIXMAN_a8r8g8b8, 8, 8, false, "");
    TwinPictAttrs rep;
    rep.repeat = RepeatNormal;
    s.rt.changePicture(pattern, rep);
    for (uint32_t mask : {solid, lin, rad, con}) {
        const int x = (cell % 8) * 20, y = (cell / 8) * 20;
        cell++;
        s.rt.composite(PictOpOver, pattern, mask, dst, 0, 0, int16_t(x), int16_t(y), int16_t(x), int16_t(y), 20, 20);
    }
}

// Rectangles in random colours with random operators on each format.
void rectangles(Rng& r, Scenario& s) {
    const std::vector<uint8_t> ops = validOps();
    for (const Dest& d : kDests) {
        const uint32_t dst = s.picture(r, d.depth, d.code, 50, 40, true, std::string("rectangles onto ") + d.name);
        for (int i = 0; i < 60; i++) {
            std::vector<xcb_rectangle_t> v(size_t(1 + r.below(3)));
            for (auto& x : v)
                x = {int16_t(r.range(-8, 45)), int16_t(r.range(-8, 35)), uint16_t(r.below(30)), uint16_t(r.below(25))};
            s.rt.rects(ops[size_t(r.below(int(ops.size())))], dst, randomColor(r), v);
        }
    }
}

int32_t fx(double v) { return int32_t(std::lround(v * 65536)); }

// Trapezoids of the RENDER form and of both compact forms, with and without a mask
// format, sharp and smooth edges; traps and triangles added to alpha pictures.
void trapezoidsTrapsTriangles(Rng& r, Scenario& s) {
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 12, 12, false, "");
    TwinPictAttrs rep;
    rep.repeat = RepeatNormal;
    s.rt.changePicture(src, rep);
    const uint32_t solid = s.sc.id();
    s.rt.solid(solid, 0xC0306090);
    for (const Dest& d : {kDests[0], kDests[2]}) {
        const uint32_t dst = s.picture(r, d.depth, d.code, 64, 48, true, std::string("trapezoids onto ") + d.name);
        for (int edge = 0; edge < 2; edge++) {
            TwinPictAttrs pe;
            pe.polyEdge = edge;
            s.rt.changePicture(dst, pe);
            for (int i = 0; i < 12; i++) {
                const uint32_t from = i % 2 ? solid : src;
                const int maskDepth = i % 3 == 0 ? 0 : 8;
                const double top = r.range(-40, 400) / 10.0, bottom = top + r.range(10, 250) / 10.0;
                const double lt = r.range(-50, 600) / 10.0, lb = r.range(-50, 600) / 10.0;
                const double rt = lt + r.range(0, 300) / 10.0, rb = lb + r.range(0, 300) / 10.0;
                const uint8_t op = i % 4 == 3 ? PictOpAdd : PictOpOver;
                switch (i % 3) {
                    case 0:
                        s.rt.trapezoids(op, from, dst, maskDepth, PIXMAN_a8, 1, 2,
                                        {{fx(top), fx(bottom), {{fx(lt), fx(top - 3)}, {fx(lb), fx(bottom + 2)}},
                                          {{fx(rt), fx(top)}, {fx(rb), fx(bottom)}}},
                                         {fx(2), fx(9), {{fx(1), fx(0)}, {fx(3), fx(10)}}, {{fx(9.5), fx(1)}, {fx(7), fx(11)}}}});
                        break;
                    case 1:
                        // 24-bit values: whole 1/256 steps, negative tops included.
                        s.rt.trapezoids16v8s(op, from, dst, maskDepth, PIXMAN_a8, 0, 0,
                                             {{fx(top - 4) & ~0xFF, fx(bottom) & ~0xFF, fx(lt) & ~0xFF, fx(lb) & ~0xFF,
                                               fx(rt) & ~0xFF, fx(rb) & ~0xFF},
                                              {fx(-0.5), fx(6.25), fx(-2), fx(10), fx(20.5), fx(14)}});
                        break;
                    default: {
                        std::vector<std::array<uint16_t, 6>> o;
                        for (int k = 0; k < 3; k++) {
                            const uint16_t t = uint16_t(r.below(20 * 256)), b = uint16_t(t + r.below(30 * 256));
                            const uint16_t a = uint16_t(r.below(30 * 256)), c = uint16_t(r.below(30 * 256));
                            o.push_back({t, b, a, c, uint16_t(a + r.below(30 * 256)), uint16_t(c + r.below(30 * 256))});
                        }
                        s.rt.trapezoids8v8s(op, from, dst, maskDepth, PIXMAN_a8, 3, 1, int16_t(r.range(-5, 10)),
                                            int16_t(r.range(-5, 10)), o);
                        break;
                    }
                }
            }
        }
    }
    // Traps and triangles added to alpha pictures.
    for (const Dest& d : {kDests[2], kDests[3]}) {
        uint32_t pix = 0;
        const uint32_t alpha =
            s.picture(r, d.depth, d.code, 48, 40, true, std::string("traps and triangles on ") + d.name, &pix);
        s.rt.rects(PictOpClear, alpha, 0, {{0, 0, 48, 40}});
        s.rt.addTraps(alpha, 2, -1,
                      {{{fx(1), fx(20.5), fx(3)}, {fx(-2), fx(30), fx(17.25)}},
                       {{fx(10), fx(12), fx(18)}, {fx(4), fx(40), fx(39)}}});
        s.rt.addTraps(alpha, -3, 4, {{{fx(20), fx(40), fx(0.5)}, {fx(25), fx(33), fx(9)}}});
        s.rt.addTriangles(alpha, pix, d.depth, 48, 40, {{{fx(30), fx(2)}, {fx(46), fx(20)}, {fx(28.5), fx(38)}},
                                  {{fx(2), fx(30)}, {fx(20), fx(39)}, {fx(9), fx(22.75)}}});
    }
}

// A redirected window: its pixmap named, drawn into through a picture on the
// window, the name freed (the window keeps drawing), named again and read back.
void windowPixmaps(Rng& r, Scenario& s) {
    const uint32_t win = s.sc.id(), root = s.root;
    s.sc.ours([=] {
        WindowPtr parent = nullptr;
        ASSERT_EQ(dixLookupWindow(&parent, root, serverClient, DixReadAccess), Success);
        XID values[] = {0x203040};
        int err = 0;
        WindowPtr w = CreateWindow(win, parent, 10, 12, 60, 40, 0, InputOutput, CWBackPixel, values, 24, getClient(win), 0,
                                   &err);
        ASSERT_NE(w, nullptr) << err;
        ASSERT_TRUE(AddResource(win, RT_WINDOW, w));
        MapWindow(w, getClient(win));
    });
    s.sc.xvfb([=](TwinScenario::Side& side) {
        const uint32_t v = 0x203040;
        xcb_create_window(side.c, 24, side.make(win), side.xid(root), 10, 12, 60, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &v);
        xcb_map_window(side.c, side.xid(win));
    });
    s.rt.redirect(win, 1);
    const uint32_t first = s.sc.id(), second = s.sc.id(), pic = s.sc.id();
    s.rt.nameWindowPixmap(win, first);
    s.rt.createPicture(pic, win, 24, PIXMAN_x8r8g8b8);
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 16, 16, false, "");
    s.rt.rects(PictOpSrc, pic, 0xFF102030, {{0, 0, 60, 40}});
    s.rt.composite(PictOpOver, src, 0, pic, 0, 0, 0, 0, 5, 5, 16, 16);
    s.sc.freePixmap(first);
    s.rt.rects(PictOpOver, pic, 0x80FF0000, {{20, 10, 30, 20}});
    s.rt.nameWindowPixmap(win, second);
    s.rt.composite(PictOpAdd, src, 0, pic, 3, 3, 0, 0, 30, 20, 16, 16);
    s.targets.push_back({second, 60, 40, 24, "named pixmap of a redirected window"});
}

// Trapezoids that reach far outside their destination (edges thousands of pixels
// away, shapes of 40000 x 40000): the client's mask covers only what the
// destination's clip lets change, and the pixels must still be Xvfb's, for operators
// that leave pixels outside the shapes alone and for those that clear them, onto a
// pixmap with a clip list and onto a redirected window whose pixmap is offset.
void farReachingTrapezoids(Rng& r, Scenario& s) {
    const uint32_t solid = s.sc.id();
    s.rt.solid(solid, 0xB0408020);
    const uint32_t src = s.picture(r, 32, PIXMAN_a8r8g8b8, 10, 10, false, "");
    TwinPictAttrs rep;
    rep.repeat = RepeatNormal;
    s.rt.changePicture(src, rep);
    const uint8_t ops[] = {PictOpOver, PictOpAdd, PictOpSrc, PictOpIn, PictOpClear, PictOpOutReverse, 0x13, 0x30};
    const int32_t far = 20000;
    auto shapes = [&](int i) -> std::vector<xcb_render_trapezoid_t> {
        switch (i % 3) {
            case 0:  // one shape covering everything, corners far away
                return {{fx(-far), fx(far), {{fx(-far), fx(-far)}, {fx(-far + 7), fx(far)}},
                         {{fx(far), fx(-far)}, {fx(far - 3), fx(far)}}}};
            case 1:  // slanted edges whose end points lie far outside, crossing the destination
                return {{fx(-5.5), fx(40.25), {{fx(-9000), fx(-3000)}, {fx(9020), fx(3000)}},
                         {{fx(-8000), fx(-3000)}, {fx(10030), fx(3000)}}}};
            default:  // a thin sliver, and a shape entirely outside
                return {{fx(10.5), fx(12.75), {{fx(-far), fx(10)}, {fx(-far), fx(13)}}, {{fx(far), fx(10)}, {fx(far), fx(13)}}},
                        {fx(-900), fx(-800), {{fx(-900), fx(-900)}, {fx(-900), fx(-800)}},
                         {{fx(-700), fx(-900)}, {fx(-700), fx(-800)}}}};
        }
    };
    for (const Dest& d : {kDests[0], kDests[2]}) {
        const uint32_t dst = s.picture(r, d.depth, d.code, 60, 44, true, std::string("far trapezoids onto ") + d.name);
        s.rt.clip(dst, {{3, 2, 40, 30}, {20, 25, 38, 17}});
        for (size_t i = 0; i < sizeof ops; i++)
            s.rt.trapezoids(ops[i], i % 2 ? solid : src, dst, i % 3 == 2 ? 0 : 8, PIXMAN_a8, int16_t(i), 1,
                            shapes(int(i)));
    }
    // A redirected window at an offset, its picture clipped by the window.
    const uint32_t win = s.sc.id(), root = s.root;
    s.sc.ours([=] {
        WindowPtr parent = nullptr;
        ASSERT_EQ(dixLookupWindow(&parent, root, serverClient, DixReadAccess), Success);
        XID values[] = {0x405060};
        int err = 0;
        WindowPtr w = CreateWindow(win, parent, 13, 9, 50, 36, 2, InputOutput, CWBackPixel, values, 24, getClient(win), 0,
                                   &err);
        ASSERT_NE(w, nullptr) << err;
        ASSERT_TRUE(AddResource(win, RT_WINDOW, w));
        MapWindow(w, getClient(win));
    });
    s.sc.xvfb([=](TwinScenario::Side& side) {
        const uint32_t v = 0x405060;
        xcb_create_window(side.c, 24, side.make(win), side.xid(root), 13, 9, 50, 36, 2, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &v);
        xcb_map_window(side.c, side.xid(win));
    });
    s.rt.redirect(win, 1);
    const uint32_t named = s.sc.id(), pic = s.sc.id();
    s.rt.createPicture(pic, win, 24, PIXMAN_x8r8g8b8);
    for (size_t i = 0; i < sizeof ops; i++)
        s.rt.trapezoids(ops[i], i % 2 ? src : solid, pic, 8, PIXMAN_a8, 0, 0, shapes(int(i) + 1));
    s.rt.nameWindowPixmap(win, named);
    s.targets.push_back({named, 54, 40, 24, "far trapezoids onto a redirected window"});
}

struct Case {
    const char* name;
    void (*build)(Rng&, Scenario&);
};
const Case kCases[] = {
    {"operators", operators},
    {"repeats filters transforms", repeatsFiltersTransforms},
    {"clips and alpha maps", clipsAndAlphaMaps},
    {"sources", sources},
    {"rectangles", rectangles},
    {"trapezoids traps triangles", trapezoidsTrapsTriangles},
    {"window pixmaps", windowPixmaps},
    {"far reaching trapezoids", farReachingTrapezoids},
};

// ---- Running and comparing -------------------------------------------------------------

std::vector<uint8_t> readOurs(const Target& t) {
    std::vector<uint8_t> out(twinStride(t.width, t.depth) * size_t(t.height) + 4);
    DrawablePtr d = nullptr;
    if (dixLookupDrawable(&d, t.id, serverClient, M_ANY, DixReadAccess) != Success) return {};
    d->pScreen->GetImage(d, 0, 0, t.width, t.height, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul, reinterpret_cast<char*>(out.data()));
    out.resize(out.size() - 4);
    return out;
}

std::string compare(const Target& t, const std::vector<uint8_t>& ours, const uint8_t* theirs, size_t theirLength,
                    const std::string& png) {
    const size_t bytes = twinStride(t.width, t.depth) * size_t(t.height);
    if (ours.size() != bytes) return t.name + ": not read back on our side";
    if (theirLength < bytes) return t.name + ": Xvfb's image is short";
    int diffs = 0, fx0 = -1, fy0 = -1;
    uint32_t a = 0, b = 0;
    std::vector<uint8_t> rgb(size_t(t.width) * size_t(t.height) * 3 * 2);
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            const uint32_t o = twinPixel(ours.data(), t.width, t.depth, x, y);
            const uint32_t p = twinPixel(theirs, t.width, t.depth, x, y);
            const size_t k = (size_t(y) * size_t(t.width) * 2 + size_t(x)) * 3;
            for (int c = 0; c < 3; c++) {
                const int shift = t.depth == 8 ? 0 : 8 * (2 - c);
                rgb[k + size_t(c)] = uint8_t(t.depth == 1 ? o * 255 : o >> shift);
                rgb[k + size_t(t.width) * 3 + size_t(c)] = uint8_t(t.depth == 1 ? p * 255 : p >> shift);
            }
            if (o == p) continue;
            if (!diffs++) {
                fx0 = x;
                fy0 = y;
                a = o;
                b = p;
            }
        }
    if (!diffs) return "";
    std::ostringstream m;
    m << t.name << ": " << diffs << " pixels differ, the first at (" << fx0 << ", " << fy0 << "): ours 0x" << std::hex
      << a << ", Xvfb's 0x" << b;
    if (writePng(png, t.width * 2, t.height, rgb)) m << " (ours left, Xvfb's right: " << png << ")";
    return m.str();
}

struct OursRead {
    std::vector<std::vector<uint8_t>> images;
    std::atomic<bool> done{false};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RenderTwinReal : public ::testing::TestWithParam<Case> {};

TEST_P(RenderTwinReal, GivesXvfbsPixels) {
    const Case& kase = GetParam();
    std::string why;
    DrawCompare& xvfb = sharedDrawCompare(&why);
    if (!xvfb.connection()) GTEST_SKIP() << why;

    Rng rng(uint64_t(std::hash<std::string>()(kase.name)));
    Scenario sc;
    kase.build(rng, sc);
    OursRead read;
    sc.sc.ours([&] {
        for (const Target& t : sc.targets) read.images.push_back(readOurs(t));
        read.done = true;
    });

    // Xvfb: the stream, then the images.
    xcb_connection_t* c = xvfb.connection();
    sc.sc.runXvfb(c, xvfb.root());
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const Target& t : sc.targets)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, sc.sc.xvfbSide().xid(t.id), 0, 0,
                                        uint16_t(t.width), uint16_t(t.height), ~0u));
    std::vector<std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>> theirs;
    for (auto& k : cookies) {
        xcb_generic_error_t* err = nullptr;
        theirs.emplace_back(xcb_get_image_reply(c, k, &err), &free);
        EXPECT_EQ(err, nullptr) << "Xvfb's GetImage failed";
        free(err);
    }
    int xvfbErrors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        if (ev->response_type == 0 && xvfbErrors++ < 5) {
            auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
            ADD_FAILURE() << "Xvfb error " << int(e->error_code) << " for request " << int(e->major_code) << "."
                          << int(e->minor_code);
        }
        free(ev);
    }
    xcb_destroy_window(c, sc.sc.xvfbSide().xid(sc.root));
    for (const auto& [depth, p] : sc.sc.xvfbSide().depthPixmaps) xcb_free_pixmap(c, p);
    xcb_flush(c);

    // Ours: the same stream from the scripted server, the images read at its end,
    // then a Ping whose answer tells the server that all is done.
    std::vector<plova::Packet> packets = sc.sc.packets();
    packets.push_back(plova::empty(39));
    DeviceScreenServer server(kRootW, kRootH);
    TwinScenario::current() = &sc.sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + plova::hex(plova::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":120},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(fake.wait(std::chrono::seconds(120)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    drainSignals();
    ASSERT_TRUE(read.done.load());
    int reports = 0;
    for (const auto& line : fake.logLines())
        if (line.find("\"minor\": 89") != std::string::npos && reports++ < 5) ADD_FAILURE() << "error report " << line;

    const std::string outDir = std::string(QOR_BINARY_DIR) + "/render-twin-diffs";
    (void)mkdir(outDir.c_str(), 0755);
    ASSERT_EQ(read.images.size(), sc.targets.size());
    for (size_t i = 0; i < sc.targets.size(); i++) {
        if (!theirs[i]) continue;
        std::string base = outDir + "/" + sc.targets[i].name;
        for (char& ch : base)
            if (ch == ' ' || ch == ',') ch = '_';
        EXPECT_EQ(compare(sc.targets[i], read.images[i], xcb_get_image_data(theirs[i].get()),
                          size_t(xcb_get_image_data_length(theirs[i].get())), base + ".png"),
                  "");
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    bool upper = false;
    for (const char* p = info.param.name; *p; p++) {
        if (*p == ' ') {
            upper = true;
            continue;
        }
        out += upper ? char(toupper(*p)) : *p;
        upper = false;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RenderTwinReal, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace qortest
