// A redirected 1920 x 1080 window on a 2560 x 1600 screen.  Moves: ours through
// ConfigureWindow over the framebuffer test screen with damage and composite (a move
// only shifts the window pixmap's origin; pixmaps made during the moves are counted
// and must be 0), against the same configure requests on Xvfb for a window
// redirected there by hand, one round trip per 100 moves.  Resizes: each one makes a
// new pixmap seeded with a copy of the parent's area; the copy here is the GC's
// CopyArea as pixman_blt (the drawing layer's copy is not in the server yet), and
// the figure is the copy rate (new pixmap bytes per second) against memcpy of the
// same bytes.  Figures: median and range of interleaved rounds.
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
GCOps copyOps;
int pixmapsMade = 0;
CreatePixmapProcPtr createBelow;

// CopyArea between 32-bit drawables with pixman_blt, clipped to both drawables'
// pixmaps (no clip lists).
RegionPtr bltCopyArea(DrawablePtr src, DrawablePtr dst, GCPtr, int sx, int sy, int w, int h, int dx, int dy) {
    int sxo = 0, syo = 0, dxo = 0, dyo = 0;
    PixmapPtr sp = fbGetDrawablePixmap(src, sxo, syo), dp = fbGetDrawablePixmap(dst, dxo, dyo);
    // Window coordinates are relative to the window; the offsets turn absolute
    // coordinates into pixel columns and rows of the pixmap.
    const bool srcWin = src->type != DRAWABLE_PIXMAP, dstWin = dst->type != DRAWABLE_PIXMAP;
    sx += (srcWin ? src->x : 0) + sxo;
    sy += (srcWin ? src->y : 0) + syo;
    dx += (dstWin ? dst->x : 0) + dxo;
    dy += (dstWin ? dst->y : 0) + dyo;
    if (sx < 0) w += sx, dx -= sx, sx = 0;
    if (sy < 0) h += sy, dy -= sy, sy = 0;
    if (sx + w > sp->drawable.width) w = sp->drawable.width - sx;
    if (sy + h > sp->drawable.height) h = sp->drawable.height - sy;
    if (dx + w > dp->drawable.width) w = dp->drawable.width - dx;
    if (dy + h > dp->drawable.height) h = dp->drawable.height - dy;
    if (w > 0 && h > 0)
        pixman_blt(static_cast<uint32_t*>(sp->devPrivate), static_cast<uint32_t*>(dp->devPrivate), sp->devKind / 4,
                   dp->devKind / 4, 32, 32, sx, sy, dx, dy, w, h);
    return nullptr;
}
Bool bltCreateGC(GCPtr pGC) {
    fbCreateGC(pGC);
    pGC->ops = &copyOps;
    return TRUE;
}
PixmapPtr countingCreatePixmap(ScreenPtr s, int w, int h, int d, unsigned hint) {
    pixmapsMade++;
    return createBelow(s, w, h, d, hint);
}
void belowLayers(ScreenPtr s) {
    copyOps = fbGCOps;
    copyOps.CopyArea = bltCopyArea;
    s->CreateGC = bltCreateGC;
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
    int wide = 0;
    std::vector<RoundSide> resizes = {
        {"memcpy of the pixmap's bytes", [&] { memcpy(b.data(), a.data(), bytes); }, {}},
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
    const double memRate = double(bytes) / medianOf(resizes[0].ns), ourRate = double(bytes) / medianOf(resizes[1].ns);
    printf("  copy rate: memcpy %.2f GB/s, ours %.2f GB/s, ours/memcpy %.0f%% (goal >= 50%%)\n", memRate, ourRate,
           100.0 * ourRate / memRate);

    FreeAllResources();
    xcb_disconnect(c);
    return 0;
}
