// qorcx's drawing handlers against xcb sending the same requests, to the same
// private Xvfb, in one run.  Our side dispatches Plova packets through qorcx's
// handler table with plovaDispatchBatch (batches of 1000 packets, built before the
// clock starts) and its host connection; the reference is an xcb client of its own
// that calls the request functions with the same geometry on its own pixmaps and GC
// (ours are made through their slots, as the session makes them).
// Each run is 100000 requests ended by a round trip (GetInputFocus), so both sides
// are timed to the server having carried everything out.
//
// Rows (ns per request, median of interleaved rounds; which side goes first
// alternates):
//   PolyFillRectangle of 10 rectangles
//   PolyLine of 50 points
//   CopyArea of 32 x 32 between two pixmaps
//   ChangeGC of foreground, background and line width
// Goal: our time per request at most 1.2 times xcb's.  x11perf -rect10 on the same
// server is printed beside, for scale.
// Usage: bench_qorx_drawing_bench [rounds]
// bench-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_test_support qor_foundation PkgConfig::XCB

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/plova_batch.h"
#include "engine/read_thread.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"
#include "qorx_bench_rig.h"

namespace {

namespace pl = qortest::plova;
using qorxbench::hostRoundTrip;
using qorxbench::Packets;

constexpr int kRequests = 100000;
constexpr int kBatch = 1000;
constexpr uint32_t kPix = 0x11, kPix2 = 0x12, kGC = 0x13;

std::vector<xcb_rectangle_t> rectangles() {
    std::vector<xcb_rectangle_t> r;
    for (int i = 0; i < 10; i++)
        r.push_back({static_cast<int16_t>(i * 6), static_cast<int16_t>(i * 4), 10, 10});
    return r;
}

std::vector<xcb_point_t> points() {
    std::vector<xcb_point_t> p;
    for (int i = 0; i < 50; i++) p.push_back({static_cast<int16_t>(i * 5 % 200), static_cast<int16_t>(i * 7 % 150)});
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;

    // Our host connection, prepared as engine start prepares it.
    qortest::XvfbServer xvfb;
    if (!qorxbench::startHost(xvfb)) return 1;
    // The pixmaps and the GC made through their slots, as the session makes them.
    qortest::RecordingPio pio;
    const uint32_t gcValues[2] = {0xFF8000, 0};
    qortest::dispatchPackets(
        pio.pio(), {pl::Writer().u32(kPix).u8(1).u16(0).u16(0).u16(256).u16(256).u8(24).packet(1),
                    pl::Writer().u32(kPix2).u8(1).u16(0).u16(0).u16(256).u16(256).u8(24).packet(1),
                    pl::Writer().u32(kGC).u8(24).u32(0x4 | 0x10000).u32(gcValues[0]).u8(0).packet(3)});
    if (!pio.requests.empty() || !qorx::LookupIDByType(qorx::RES_GC, kGC)) {
        fprintf(stderr, "the pixmaps or the GC could not be made\n");
        return 1;
    }
    hostRoundTrip();

    // The reference client with the same objects.
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xcb did not connect\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_pixmap_t xp = xcb_generate_id(c), xp2 = xcb_generate_id(c);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xp, screen->root, 256, 256);
    xcb_create_pixmap(c, 24, xp2, screen->root, 256, 256);
    xcb_create_gc(c, xgc, xp, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const auto rects = rectangles();
    const auto pts = points();
    pl::Writer fill, line, copy, change;
    fill.u32(kPix).u32(kGC);
    for (const auto& r : rects) fill.u16(uint16_t(r.x)).u16(uint16_t(r.y)).u16(r.width).u16(r.height);
    line.u32(kPix).u32(kGC);
    for (const auto& p : pts) line.u16(uint16_t(p.x)).u16(uint16_t(p.y));
    copy.u32(kPix).u32(kPix2).u32(kGC).u16(10).u16(20).u16(100).u16(110).u16(32).u16(32);
    // Foreground, background and line width, as the GC has them (the other rows
    // draw the same whichever row ran before).
    const uint32_t changed[3] = {gcValues[0], 0, 0};
    change.u32(kGC).u32(0x4 | 0x8 | 0x10).u32(changed[0]).u32(changed[1]).u16(uint16_t(changed[2]));

    // One run of 100000 requests ended by a round trip, on each side.
    auto ours = [&](const Packets& p) { return qorxbench::ourRun(pio, p); };
    auto reference = [c](std::function<void(xcb_connection_t*)> request) {
        return qorxbench::referenceRun(c, kRequests, std::move(request));
    };
    const Packets fillPackets(14, fill.packet(14).payload, kRequests, kBatch),
        linePackets(11, line.packet(11).payload, kRequests, kBatch),
        copyPackets(22, copy.packet(22).payload, kRequests, kBatch),
        changePackets(4, change.packet(4).payload, kRequests, kBatch);
    std::vector<qorxbench::Row> rows = {
        {"PolyFillRectangle of 10 rectangles",
         {{"reference: xcb",
           reference([&](xcb_connection_t* x) { xcb_poly_fill_rectangle(x, xp, xgc, 10, rects.data()); }), {}},
          {"qorcx: dispatch + handler", ours(fillPackets), {}}}},
        {"PolyLine of 50 points",
         {{"reference: xcb",
           reference([&](xcb_connection_t* x) { xcb_poly_line(x, XCB_COORD_MODE_ORIGIN, xp, xgc, 50, pts.data()); }),
           {}},
          {"qorcx: dispatch + handler", ours(linePackets), {}}}},
        {"CopyArea of 32 x 32",
         {{"reference: xcb",
           reference([&](xcb_connection_t* x) { xcb_copy_area(x, xp, xp2, xgc, 10, 20, 100, 110, 32, 32); }), {}},
          {"qorcx: dispatch + handler", ours(copyPackets), {}}}},
        {"ChangeGC of three values",
         {{"reference: xcb",
           reference([&](xcb_connection_t* x) {
               xcb_change_gc(x, xgc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_WIDTH, changed);
           }),
           {}},
          {"qorcx: dispatch + handler", ours(changePackets), {}}}},
    };
    const int rc = qorxbench::runRows(rows, rounds, kRequests, pio, "qorcx's drawing handlers against xcb on one Xvfb",
                                      "xcb", xvfb.display(), "-rect10");
    if (rc) return rc;

    xcb_disconnect(c);
    qorx::FreeAllResources();
    qorx::releaseHostDisplay();
    return 0;
}
