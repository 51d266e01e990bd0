// Area copies of the framebuffer, each beside its reference in the same run (median
// and range of interleaved rounds):
//   1. pixmap-to-pixmap CopyArea at 32 bits per pixel, 500x500 and 1920x1080, against
//      pixman_blt of the same box;
//   2. scrolling a 1920x1080 pixmap by 10 pixels up, down, left and right (CopyArea
//      inside the pixmap) against memmove of the same rows, in the same order;
//   3. 100x100 copies, pixmap to pixmap and a window scroll, 100 a batch, against Xvfb
//      executing the same CopyArea requests through xcb (one round trip a batch);
//      x11perf -copypixpix100 and -scroll100 on the same Xvfb are printed beside.
//
//   bench_fb_copy_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "round_timer.h"
#include "xvfb_figures.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/include/atom.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

// These dimensions size the large pixmaps and both reference buffers, so kW is also the row stride
// in 32-bit words for pixman_blt and memmove.
constexpr int kW = 1920, kH = 1080;

// Writes whole rows including padding: devKind is the row length in bytes, so a quarter of it is
// the number of 32-bit words. It therefore suits only pixmaps stored at 32 bits per pixel.
void fillPattern(PixmapPtr p) {
    uint32_t* px = static_cast<uint32_t*>(p->devPrivate);
    const size_t n = size_t(p->devKind / 4) * p->drawable.height;
    // The product is cut to its low 32 bits, so index 2 gives 5308871522 - 4294967296 =
    // 1013904226. The multiplier is odd, so no value repeats within a pixmap.
    for (size_t i = 0; i < n; i++) px[i] = uint32_t(i * 2654435761u);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    InitRegions();
    // Static storage zeroes both records and keeps them alive for as long as the global clients
    // table points at them.
    static ClientRec server{}, client{};
    server.closeDownMode = RetainPermanent;
    serverClient = &server;
    clients[0] = serverClient;
    client.index = 1;
    client.clientAsMask = Mask(1) << CLIENTOFFSET;
    clients[1] = &client;
    // Slots 0 and 1 are in use; client 1 later owns the test window, so its resource table has to
    // exist before that window is added.
    currentMaxClients = 2;
    InitClientResources(serverClient);
    InitClientResources(&client);
    InitAtoms();
    dixResetPrivates();
    ScreenPtr s = qortest::fbScreenAdd();
    if (!s) return 1;
    rootCursor = CreateRootCursor();
    CreateRootWindow(s);
    InitRootWindow(s->root);

    PixmapPtr a = s->CreatePixmap(s, kW, kH, 24, 0), b = s->CreatePixmap(s, kW, kH, 24, 0);
    fillPattern(a);
    fillPattern(b);
    GCPtr gc = CreateScratchGC(s, 24);
    // One validation against b serves the first two parts, because b is the destination of each
    // CopyArea made with this GC.
    ValidateGC(&b->drawable, gc);
    std::vector<uint32_t> refSrc(size_t(kW) * kH), refDst(size_t(kW) * kH);

    // 1. CopyArea between pixmaps against pixman_blt.
    for (int size : {500, 0}) {
        // Size 0 stands for the whole 1920x1080 pixmap.
        const int w = size ? size : kW, h = size ? size : kH;
        // The small copy starts at byte 52 of a source row and byte 404 of a destination row. They
        // differ by 352, or 11 times 32, so both have the same offset within a 32-byte block when
        // the bases are equally aligned.
        const int sx = size ? 13 : 0, sy = size ? 7 : 0, dx = size ? 101 : 0, dy = size ? 55 : 0;
        std::vector<RoundSide> sides = {
            {"pixman_blt",
             [&] { pixman_blt(refSrc.data(), refDst.data(), kW, kW, 32, 32, sx, sy, dx, dy, w, h); },
             {}},
            {"ours CopyArea",
             [&] {
                 // CopyArea may hand back an exposure region, which the caller owns and must free;
                 // null means there is none.
                 RegionPtr r = gc->ops->CopyArea(&a->drawable, &b->drawable, gc, sx, sy, w, h, dx, dy);
                 if (r) RegionDestroy(r);
             },
             {}},
        };
        // The counts keep the work per round similar: 200 copies of 500x500 move 50 million
        // pixels, 20 full ones about 41 million.
        runRounds(sides, rounds, size ? 200 : 20);
        const std::string title =
            "CopyArea pixmap to pixmap 32 bpp " + std::to_string(w) + "x" + std::to_string(h) + " (per copy)";
        printRounds(title.c_str(), sides, 1000.0, "us");
    }

    // 2. Scrolls by 10 pixels inside one pixmap against memmove of the same rows.
    struct Scroll {
        const char* name;
        int ddx, ddy;
    } scrolls[] = {{"up", 0, -10}, {"down", 0, 10}, {"left", -10, 0}, {"right", 10, 0}};
    for (const Scroll& sc : scrolls) {
        // Content moves by (ddx, ddy): the source is the rest of the pixmap.
        const int w = kW - std::abs(sc.ddx), h = kH - std::abs(sc.ddy);
        // Scrolling up gives sy = 10, dy = 0 and h = 1070, so rows 10 to 1079 land on rows 0 to
        // 1069. Scrolling right gives sx = 0, dx = 10 and w = 1910.
        const int sx = sc.ddx < 0 ? -sc.ddx : 0, sy = sc.ddy < 0 ? -sc.ddy : 0;
        const int dx = sc.ddx > 0 ? sc.ddx : 0, dy = sc.ddy > 0 ? sc.ddy : 0;
        std::vector<RoundSide> sides = {
            {"memmove of the rows",
             [&] {
                 uint32_t* base = refDst.data();
                 // Only the downward scroll has dy above sy. It runs from the last row up, since
                 // moving row 0 to row 10 first would destroy row 10 before it was copied to row
                 // 20. Sideways scrolls keep their rows, and memmove handles the overlap within
                 // each.
                 if (dy > sy) {
                     for (int y = h - 1; y >= 0; y--)
                         memmove(base + size_t(y + dy) * kW + dx, base + size_t(y + sy) * kW + sx, size_t(w) * 4);
                 } else {
                     for (int y = 0; y < h; y++)
                         memmove(base + size_t(y + dy) * kW + dx, base + size_t(y + sy) * kW + sx, size_t(w) * 4);
                 }
             },
             {}},
            {"ours CopyArea scroll",
             [&] {
                 // Source and destination are the same pixmap and overlap, so CopyArea has to
                 // choose a safe copying order itself.
                 RegionPtr r = gc->ops->CopyArea(&b->drawable, &b->drawable, gc, sx, sy, w, h, dx, dy);
                 if (r) RegionDestroy(r);
             },
             {}},
        };
        runRounds(sides, rounds, 20);
        const std::string title = std::string("Scroll 1920x1080 32 bpp by 10 pixels ") + sc.name + " (per scroll)";
        printRounds(title.c_str(), sides, 1000.0, "us");
    }

    // 3. 100x100 copies against Xvfb.
    qortest::XvfbServer xvfb;
    // The first two parts have already printed their figures if this fails.
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The server handles a connection's requests in order, so this reply arrives only after all
    // earlier requests have been executed. The reply is heap memory that the caller frees.
    auto sync = [&] { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    const xcb_pixmap_t xa = xcb_generate_id(c), xb = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, xa, xs->root, 600, 600);
    xcb_create_pixmap(c, 24, xb, xs->root, 600, 600);
    const xcb_window_t xw = xcb_generate_id(c);
    const uint32_t bg = 0x336699;
    xcb_create_window(c, 0, xw, xs->root, 0, 0, 600, 600, 0, 1, 0, XCB_CW_BACK_PIXEL, &bg);
    xcb_map_window(c, xw);
    const xcb_gcontext_t xgc = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    // With graphics exposures off, the copies produce no GraphicsExpose or NoExpose events to pile
    // up unread on the connection.
    xcb_create_gc(c, xgc, xs->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // Finishes the set-up before any timing begins.
    sync();

    PixmapPtr pa = s->CreatePixmap(s, 600, 600, 24, 0), pb = s->CreatePixmap(s, 600, 600, 24, 0);
    fillPattern(pa);
    int err = 0;
    const XID wid = FakeClientID(1);
    XID bgv = bg;
    WindowPtr win = CreateWindow(wid, s->root, 0, 0, 600, 600, 0, 1, CWBackPixel, &bgv, 0, &client, 0, &err);
    AddResource(wid, RT_WINDOW, win);
    MapWindow(win, &client);
    GCPtr wgc = CreateScratchGC(s, 24);
    ChangeGCVal ge;
    ge.val = 0;
    // Matches the exposure setting of Xvfb's GC, so both sides do comparable work.
    ChangeGC(nullptr, wgc, GCGraphicsExposures, &ge);
    GCPtr pgc = CreateScratchGC(s, 24);
    ChangeGC(nullptr, pgc, GCGraphicsExposures, &ge);
    // The window is mapped before this, because validation derives the clip from its visible area;
    // an unmapped window would clip away the whole scroll.
    ValidateGC(&win->drawable, wgc);
    ValidateGC(&pb->drawable, pgc);
    constexpr int kBatch = 100;
    struct Small {
        const char* name;
        bool window;
        const char* x11perf;
    } smalls[] = {{"100x100 CopyArea pixmap to pixmap", false, "-copypixpix100"},
                  {"100x100 scroll inside a window (up by 1)", true, "-scroll100"}};
    for (const Small& sm : smalls) {
        std::vector<RoundSide> sides = {
            {"Xvfb CopyArea via xcb",
             [&] {
                 for (int i = 0; i < kBatch; i++) {
                     // Coordinates stay at or below 479, so a 100-pixel box ends by 579, or 580
                     // with the scroll's extra row, inside 600. The pixmap copy swaps them for its
                     // destination: i = 1 copies from (37, 53) to (53, 37).
                     const int16_t x = int16_t((i * 37) % 480), y = int16_t((i * 53) % 480);
                     if (sm.window)
                         xcb_copy_area(c, xw, xw, xgc, x, int16_t(y + 1), x, y, 100, 100);
                     else
                         xcb_copy_area(c, xa, xb, xgc, x, y, int16_t(y), x, 100, 100);
                 }
                 // The wait belongs to the timed work; without it the figure would cover little
                 // more than queuing requests. Its cost is spread over 100 copies.
                 sync();
             },
             {}},
            {"ours CopyArea",
             [&] {
                 for (int i = 0; i < kBatch; i++) {
                     // The same sequence of positions as on Xvfb's side, so both copy identical
                     // boxes.
                     const int x = (i * 37) % 480, y = (i * 53) % 480;
                     RegionPtr r = sm.window
                                       ? wgc->ops->CopyArea(&win->drawable, &win->drawable, wgc, x, y + 1, 100, 100, x, y)
                                       : pgc->ops->CopyArea(&pa->drawable, &pb->drawable, pgc, x, y, 100, 100, y, x);
                     if (r) RegionDestroy(r);
                 }
             },
             {}},
        };
        runRounds(sides, rounds, 20);
        const std::string title = std::string(sm.name) + ", " + std::to_string(kBatch) + " a batch (per copy)";
        // One call makes kBatch copies, so the divisor gives nanoseconds per copy, whereas 1000.0
        // above turns nanoseconds per call into microseconds.
        printRounds(title.c_str(), sides, double(kBatch), "ns");
        const std::string rate = x11perfRate(xvfb.display(), sm.x11perf);
        printf("  x11perf on the same Xvfb: %s\n", rate.empty() ? "(not run)" : rate.c_str());
    }
    printLoadAverage();

    FreeGC(gc, 0);
    FreeGC(wgc, 0);
    FreeGC(pgc, 0);
    s->DestroyPixmap(a);
    s->DestroyPixmap(b);
    s->DestroyPixmap(pa);
    s->DestroyPixmap(pb);
    xcb_disconnect(c);
    return 0;
}
