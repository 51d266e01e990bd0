// Core drawing requests per second through plovaDispatchBatch (batches of whole
// packets cut as the read stage cuts them, 64 KiB of stream each, built outside the
// timed part) over the device screen, against an Xvfb this program starts executing
// the same requests through xcb, timed to the reply of a final round trip.  The
// requests draw into a 256 x 256 pixmap of depth 24 with a copy GC: one-element
// requests (a 10 x 10 PolyFillRect, a 10-pixel PolySegment, a PolyPoint, a 32 x 32
// CopyArea, a triangle FillPolygon) and 100-element ones (100 rectangles, segments,
// points, a 100-point polygon), and a ChangeGC of every value-list field with a
// dash list and 100 clip rectangles, banded or scattered (on Xvfb ChangeGC,
// SetDashes and SetClipRectangles, since the core ChangeGC carries one dash byte
// only).  Rounds alternate the two sides; median and range of the rounds, and the
// per-round ratio.  Rows whose drawing is still to come on our side (zero-width
// segments and points) are marked: ours then only parses them.
//
//   bench_core_drawing_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_support PkgConfig::XCB
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "handler_server.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/fonts.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_twin.h"
#include "support/xvfb_server.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/resource.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/scrnintstr.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kPix = kBase + 2, kSrc = kBase + 3, kGC = kBase + 4, kTile = kBase + 5,
                   kStipple = kBase + 6, kFont = kBase + 7, kClipGC = kBase + 8;
constexpr int kSize = 256;

struct Case {
    const char* name;
    bool drawnByUs;  // false: our side has no drawing for it yet
    long reps;       // requests a round
    // Request i: the Plova packet, and the same request on the xcb connection.
    std::function<void(qortest::TwinScenario&, int)> request;
};

int16_t at(int i, int span) { return int16_t((i * 37) % (kSize - span)); }

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"PolyFillRect 1 x (10 x 10)", true, 40000, [](qortest::TwinScenario& s, int i) {
                     s.fillRects(kPix, kGC, {{at(i, 10), at(i + 3, 10), 10, 10}});
                 }});
    c.push_back({"PolySegment 1 x 10 px", false, 40000, [](qortest::TwinScenario& s, int i) {
                     const int16_t x = at(i, 10), y = at(i + 5, 1);
                     s.segments(kPix, kGC, {{x, y, int16_t(x + 9), y}});
                 }});
    c.push_back({"PolyPoint 1", false, 40000,
                 [](qortest::TwinScenario& s, int i) { s.points(kPix, kGC, {{at(i, 1), at(i + 7, 1)}}); }});
    c.push_back({"CopyArea 32 x 32", true, 20000, [](qortest::TwinScenario& s, int i) {
                     s.copyArea(kSrc, kPix, kGC, at(i, 32), at(i + 1, 32), at(i + 2, 32), at(i + 3, 32), 32, 32);
                 }});
    c.push_back({"FillPolygon triangle", true, 40000, [](qortest::TwinScenario& s, int i) {
                     const int16_t x = at(i, 12), y = at(i + 9, 12);
                     s.fillPolygon(kPix, kGC, XCB_POLY_SHAPE_CONVEX,
                                   {{x, y}, {int16_t(x + 11), int16_t(y + 3)}, {int16_t(x + 4), int16_t(y + 11)}});
                 }});
    c.push_back({"PolyFillRect 100 x (10 x 10)", true, 1000, [](qortest::TwinScenario& s, int i) {
                     std::vector<xcb_rectangle_t> v;
                     for (int k = 0; k < 100; k++) v.push_back({at(i + k, 10), at(i + 3 * k, 10), 10, 10});
                     s.fillRects(kPix, kGC, v);
                 }});
    c.push_back({"PolySegment 100 x 10 px", false, 1000, [](qortest::TwinScenario& s, int i) {
                     std::vector<xcb_segment_t> v;
                     for (int k = 0; k < 100; k++) {
                         const int16_t x = at(i + k, 10), y = at(i + 5 * k, 1);
                         v.push_back({x, y, int16_t(x + 9), y});
                     }
                     s.segments(kPix, kGC, v);
                 }});
    c.push_back({"PolyPoint 100", false, 1000, [](qortest::TwinScenario& s, int i) {
                     std::vector<xcb_point_t> v;
                     for (int k = 0; k < 100; k++) v.push_back({at(i + k, 1), at(i + 7 * k, 1)});
                     s.points(kPix, kGC, v);
                 }});
    c.push_back({"FillPolygon 100 points", true, 1000, [](qortest::TwinScenario& s, int i) {
                     std::vector<xcb_point_t> v;
                     for (int k = 0; k < 100; k++) v.push_back({at(i + 11 * k, 1), at(i + 13 * k, 1)});
                     s.fillPolygon(kPix, kGC, XCB_POLY_SHAPE_COMPLEX, v);
                 }});
    // ChangeGC: the clip rectangles as a client that clips to a region sends them (a
    // 10 x 10 grid, in bands), and scattered over each other, where both sides spend
    // most of the request sorting and merging them into a region.
    for (const bool grid : {true, false}) {
        c.push_back({grid ? "ChangeGC all, 100 clip grid" : "ChangeGC all, 100 clip scatter", true, 5000,
                     [grid](qortest::TwinScenario& s, int i) {
                         qortest::TwinGC g;
                         g.set(0, 3).set(1, 0xFFFFFFFF).set(2, 0x3366CC ^ uint32_t(i)).set(3, 0x102030).set(4, 2);
                         g.set(5, 0).set(6, 1).set(7, 0).set(8, 0).set(9, 0).set(10, kTile).set(11, kStipple);
                         g.set(12, uint32_t(i & 7)).set(13, 0).set(14, kFont).set(15, 0).set(16, 0).set(17, 0);
                         g.set(18, 0).set(19, 0).set(20, 0).set(22, 1);
                         g.dashes = std::vector<uint8_t>{4, 2};
                         g.clip = qortest::TwinGC::ClipRects;
                         for (int k = 0; k < 100; k++) {
                             if (grid)
                                 g.rects.push_back({int16_t(k % 10 * 16 + (i & 7)), int16_t(k / 10 * 16), 12, 12});
                             else
                                 g.rects.push_back({at(i + 7 * k, 12), at(i + 11 * k, 12), 12, 12});
                         }
                         s.changeGC(kClipGC, g);
                     }});
    }
    return c;
}


}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-linebias", "216", "-screen", "0", "640x480x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // Ours: the device screen, the root named, the pixmaps and the GC.
    DdxHooks fonts{};
    fonts.CloseFont = CloseFont;
    fonts.dixGetGlyphs = dixGetGlyphs;
    startHandlerServer(640, 480, fonts);
    qortest::RecordingPio pio;
    qortest::TwinScenario setup(kBase);
    setup.nameRoot(kRoot, 640, 480);
    setup.pixmap(kPix, kSize, kSize, 24);
    setup.pixmap(kSrc, kSize, kSize, 24);
    setup.createGC(kGC, 24, qortest::TwinGC().set(0, 3).set(2, 0x3366CC).set(16, 0));
    setup.fillRects(kSrc, kGC, {{0, 0, kSize, kSize}});
    // The ChangeGC row's tile, stipple, font and GC.
    setup.pixmap(kTile, 8, 8, 24);
    setup.pixmap(kStipple, 8, 8, 1);
    setup.request(pl::Writer().u32(kFont).u8(0).u8(0).u8(0x20).u8(0x7E).u16(10).u16(2).packet(87),
                  [](qortest::TwinScenario::Side& s) { xcb_open_font(s.c, s.make(kFont), 5, "fixed"); });
    setup.createGC(kClipGC, 24, qortest::TwinGC().set(2, 0x3366CC));
    qortest::dispatchPackets(pio.pio(), setup.packets());
    setup.runXvfb(c, xroot);
    const uint32_t xpix = setup.xvfbSide().xid(kPix), xsrc = setup.xvfbSide().xid(kSrc),
                   xgc = setup.xvfbSide().xid(kGC);
    std::map<uint32_t, uint32_t> xids = {{kPix, xpix}, {kSrc, xsrc}, {kGC, xgc}};
    for (uint32_t id : {kTile, kStipple, kFont, kClipGC}) xids[id] = setup.xvfbSide().xid(id);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    printf("Core drawing requests: ours through plovaDispatchBatch (no socket) against Xvfb through xcb\n"
           "(to the reply of a final round trip); %d rounds, interleaved; machine load shifts both sides\n",
           rounds);
    for (const Case& k : cases()) {
        // Both sides from one scenario, so that they run the same requests.
        qortest::TwinScenario sc(kBase);
        for (long i = 0; i < k.reps; i++) k.request(sc, int(i));
        std::vector<double> mine, theirs, ratio;
        for (int r = 0; r < rounds; r++) {
            double a = 0, b = 0;
            for (int side = 0; side < 2; side++) {
                if ((side == 0) == (r % 2 == 0)) {
                    // Xvfb: the scenario's steps with the ids of the set-up.
                    const uint64_t t0 = GetTimeInMicros();
                    sc.runXvfbWith(c, xroot, xids);
                    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                    const uint64_t t1 = GetTimeInMicros();
                    b = double(k.reps) / (double(t1 - t0) / 1e6);
                } else {
                    std::vector<Plovabatch*> batches = batchesOf(sc.packets());
                    const uint64_t t0 = GetTimeInMicros();
                    for (Plovabatch* bt : batches) plovaDispatchBatch(pio.pio(), bt);
                    const uint64_t t1 = GetTimeInMicros();
                    for (Plovabatch* bt : batches) delete bt;
                    a = double(k.reps) / (double(t1 - t0) / 1e6);
                }
            }
            mine.push_back(a);
            theirs.push_back(b);
            ratio.push_back(a / b);
        }
        const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        printf("  %-30s Xvfb %10.0f req/s  ours %10.0f req/s  ratio median x%.2f (x%.2f .. x%.2f)%s\n", k.name,
               medianOf(theirs), medianOf(mine), medianOf(ratio), *lo, *hi,
               k.drawnByUs ? "" : "  [ours parses only: drawing to come]");
    }
    if (!pio.requests.empty()) {
        fprintf(stderr, "our side answered with %zu reports\n", pio.requests.size());
        return 1;
    }
    xcb_disconnect(c);
    plovaInstallHandlerLayer(nullptr);
    return 0;
}
