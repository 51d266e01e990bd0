// A redirected 1920 x 1080 window on a 2560 x 1600 screen.  Moves: ours through
// ConfigureWindow over the framebuffer test screen with damage and composite (a move
// only shifts the window pixmap's origin; pixmaps made during the moves are counted
// and must be 0), against the same configure requests on Xvfb for a window
// redirected there by hand, one round trip per 100 moves.  Resizes: each one makes a
// new pixmap seeded with a copy of the parent's area through the GC's CopyArea,
// which hands a plain copy of a tall box to pixman_blt; the figure is the copy rate
// (new pixmap bytes per second) against memcpy of the same bytes: once as one block
// between two buffers that stay in the cache, and once row by row over the memory a
// resize touches (the screen's rows into two pixmaps in turn), with pixman_blt of
// those rows beside it (what the copy itself can reach).  Figures: median and range
// of interleaved rounds.
//
//   bench_composite_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB PkgConfig::XCB_COMPOSITE PkgConfig::PIXMAN
#include <pixman.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xscreen/xscreen.h"
#include "support/xvfb_server.h"
#include "xserver/fb/fb.h"
#include "xserver/include/atom.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kW = 1920, kH = 1080;
int pixmapsMade = 0;
CreatePixmapProcPtr createBelow;

PixmapPtr countingCreatePixmap(ScreenPtr s, int w, int h, int d, unsigned hint) {
    pixmapsMade++;
    return createBelow(s, w, h, d, hint);
}
void belowLayers(ScreenPtr s) {
    createBelow = s->CreatePixmap;
    s->CreatePixmap = countingCreatePixmap;
}
int redirectAll() { return 2; }
const XserverConfigHooks hooks = {redirectAll};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 10;

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "2560x1600x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t xw = xcb_generate_id(c);
    xcb_create_window(c, 0, xw, xs->root, 10, 10, kW, kH, 0, 1, 0, 0, nullptr);
    xcb_map_window(c, xw);
    xcb_composite_redirect_window(c, xw, XCB_COMPOSITE_REDIRECT_MANUAL);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // Our server generation over the framebuffer screen with damage and composite.
    serverGeneration++;
    InitRegions();
    static ClientRec server{}, client{};
    server.closeDownMode = RetainPermanent;
    serverClient = &server;
    clients[0] = serverClient;
    client.index = 1;
    client.clientAsMask = Mask(1) << CLIENTOFFSET;
    clients[1] = &client;
    currentMaxClients = 2;
    InitClientResources(serverClient);
    InitClientResources(&client);
    InitAtoms();
    dixResetPrivates();
    qortest::FbScreenOptions o;
    o.pictures = o.damage = true;
    o.beforeLayers = belowLayers;
    ScreenPtr screen = qortest::fbScreenAdd(o);
    if (!screen) return 1;
    // A 2560 x 1600 screen pixmap to seed from.
    fbDestroyPixmap(static_cast<PixmapPtr>(screen->devPrivate));
    screen->width = 2560;
    screen->height = 1600;
    screen->devPrivate = fbCreatePixmap(screen, 2560, 1600, 24, 0);
    xserverInstallConfigHooks(&hooks);
    compScreenInit(screen);
    rootCursor = CreateRootCursor();
    CreateRootWindow(screen);
    InitRootWindow(screen->root);
    int err = 0;
    const XID id = FakeClientID(1);
    WindowPtr w = CreateWindow(id, screen->root, 10, 10, kW, kH, 0, 1, 0, nullptr, 0, &client, 0, &err);
    AddResource(id, RT_WINDOW, w);
    MapWindow(w, &client);
    if (!w->redirectDraw) {
        fprintf(stderr, "the window is not redirected\n");
        return 1;
    }

    int flip = 0;
    std::vector<RoundSide> moves = {
        {"Xvfb configure (x, y)",
         [&] {
             const uint32_t pos[] = {uint32_t(10 + (flip ^= 1)), 10};
             for (int i = 0; i < 100; i++) xcb_configure_window(c, xw, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
             free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
         },
         {}},
        {"ours ConfigureWindow (x, y)",
         [&] {
             for (int i = 0; i < 100; i++) {
                 XID pos[] = {XID(10 + (flip ^= 1)), 10};
                 ConfigureWindow(w, CWX | CWY, pos, &client);
                 ProcessWorkQueue();
             }
         },
         {}},
    };
    const int madeBefore = pixmapsMade;
    runRounds(moves, rounds, 5);
    printRounds("Moving a redirected 1920x1080 window (per move)", moves, 100 * 1000.0, "us");
    printf("  pixmaps made by our moves: %d\n", pixmapsMade - madeBefore);

    const size_t bytes = size_t(kW) * kH * 4;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    // The resize reads the window's area of the 2560-pixel-wide screen pixmap and
    // writes a new pixmap, and the pixmap it replaces alternates with it: the same
    // memory, row for row, as the second reference copies.
    std::vector<uint8_t> screenRows(size_t(2560) * 1600 * 4, 3), pixA(size_t(kW + 1) * kH * 4, 4),
        pixB(size_t(kW + 1) * kH * 4, 5);
    int wide = 0, turn = 0;
    std::vector<RoundSide> resizes = {
        {"memcpy of the pixmap's bytes", [&] { memcpy(b.data(), a.data(), bytes); }, {}},
        {"memcpy of its rows, screen to new",
         [&] {
             uint8_t* dst = (turn ^= 1) ? pixA.data() : pixB.data();
             const size_t dstStride = size_t(kW + turn) * 4;
             for (int y = 0; y < kH; y++)
                 memcpy(dst + size_t(y) * dstStride, screenRows.data() + size_t(y + 10) * 2560 * 4 + 40, size_t(kW) * 4);
         },
         {}},
        {"pixman_blt of its rows",
         [&] {
             uint8_t* dst = (turn ^= 1) ? pixA.data() : pixB.data();
             pixman_blt(reinterpret_cast<uint32_t*>(screenRows.data()), reinterpret_cast<uint32_t*>(dst), 2560,
                        kW + turn, 32, 32, 10, 10, 0, 0, kW, kH);
         },
         {}},
        {"ours ConfigureWindow (width)",
         [&] {
             XID width[] = {XID(kW + (wide ^= 1))};
             ConfigureWindow(w, CWWidth, width, &client);
             ProcessWorkQueue();
         },
         {}},
    };
    runRounds(resizes, rounds, 20);
    printRounds("Resizing it (per resize; rate = 1920x1080x4 bytes / time)", resizes, 1000.0, "us");
    const double memRate = double(bytes) / medianOf(resizes[0].ns), rowRate = double(bytes) / medianOf(resizes[1].ns),
                 bltRate = double(bytes) / medianOf(resizes[2].ns), ourRate = double(bytes) / medianOf(resizes[3].ns);
    printf("  copy rate: memcpy %.2f GB/s, row memcpy %.2f GB/s, pixman_blt %.2f GB/s, ours %.2f GB/s;\n"
           "  ours/memcpy %.0f%%, ours/row memcpy %.0f%% (goal >= 50%%), ours/pixman_blt %.0f%%\n",
           memRate, rowRate, bltRate, ourRate, 100.0 * ourRate / memRate, 100.0 * ourRate / rowRate,
           100.0 * ourRate / bltRate);

    FreeAllResources();
    xcb_disconnect(c);
    return 0;
}
