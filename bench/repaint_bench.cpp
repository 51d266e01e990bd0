// The repaint of a redirected 1920 x 1080 top-level window (multiple-window mode,
// over the framebuffer test screen with damage and composite): one pass that sends
// the whole window as one damaged box, against memcpy of the same 8.3 MB into a
// buffer already touched; one pass over 64 damaged boxes (an 8 x 8 grid, each box
// 200 x 100, 5.1 MB in all); and against Xvfb answering xcb_get_image of a 1920 x
// 1080 window, what an X client pays to read the same pixels.  Each pass includes
// taking the records off the signal queue and freeing them, as the GUI does.
// Figures: median and range of interleaved rounds.
//
//   bench_repaint_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ddx/refresh.h"
#include "engine/signals.h"
#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kW = 1920, kH = 1080;
int redirectAll() { return 2; }
const XserverConfigHooks hooks = {redirectAll};

// Takes the records off the queue and frees them; how many there were and their
// pixel bytes.
size_t drain(int* records) {
    size_t bytes = 0;
    *records = 0;
    while (EngineSignal s = engine2gui_signal()) {
        if (s->type == GUI_SET_WINDOW_IMAGE && s->u.image.image) {
            bytes += size_t(s->u.image.image->w) * s->u.image.image->h * 4;
            ++*records;
        }
        engineSignalFree(s);
    }
    return bytes;
}

void damageBoxes(WindowPtr w, const std::vector<BoxRec>& boxes) {
    RegionPtr damage = DamageRegion(w->devPriv.pDamage);
    for (BoxRec b : boxes) {
        RegionRec r;
        RegionInit(&r, &b, 1);
        RegionUnion(damage, damage, &r);
        RegionUninit(&r);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 10;

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1920x1080x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t xw = xcb_generate_id(c);
    const uint32_t back[] = {0x336699};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, xw, xs->root, 0, 0, kW, kH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      xs->root_visual, XCB_CW_BACK_PIXEL, back);
    xcb_map_window(c, xw);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // Our server generation: damage, composite and the repaint, in the screen set-up's order.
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
    ScreenPtr screen = qortest::fbScreenAdd(o);
    if (!screen) return 1;
    xserverInstallConfigHooks(&hooks);
    bMultipleWindowMode = 1;
    compScreenInit(screen);
    RefreshInit(screen);
    CursorPtr rootCursor = CreateRootCursor();
    CreateRootWindow(screen);
    InitRootWindow(screen->root);
    int err = 0;
    const XID id = FakeClientID(1);
    XID values[] = {0x336699};
    WindowPtr w = CreateWindow(id, screen->root, 0, 0, kW, kH, 0, InputOutput, CWBackPixel, values, 0, &client, 0,
                               &err);
    AddResource(id, RT_WINDOW, w);
    MapWindow(w, &client);
    if (!w || !w->redirectDraw || !w->devPriv.pDamage) {
        fprintf(stderr, "the window is not redirected or has no damage record\n");
        return 1;
    }
    // The first pass sends the new pixmap; from then on only damage goes.
    int records = 0;
    iPadScreen.dirty = 1;
    doRefresh(nullptr);
    drain(&records);

    const size_t bytes = size_t(kW) * kH * 4;
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    std::vector<BoxRec> grid;
    for (int i = 0; i < 64; i++) {
        const int16_t x = int16_t((i % 8) * 240), y = int16_t((i / 8) * 135);
        grid.push_back({x, y, int16_t(x + 200), int16_t(y + 100)});
    }
    const std::vector<BoxRec> whole = {{0, 0, kW, kH}};
    int fullRecords = 0, gridRecords = 0;
    size_t fullBytes = 0, gridBytes = 0, xvfbBytes = 0;
    std::vector<RoundSide> sides = {
        {"memcpy of 1920x1080x4 bytes", [&] { memcpy(b.data(), a.data(), bytes); }, {}},
        {"ours: pass, one whole-window box",
         [&] {
             damageBoxes(w, whole);
             iPadScreen.dirty = 1;
             doRefresh(nullptr);
             fullBytes = drain(&fullRecords);
         },
         {}},
        {"ours: pass, 64 boxes of 200x100",
         [&] {
             damageBoxes(w, grid);
             iPadScreen.dirty = 1;
             doRefresh(nullptr);
             gridBytes = drain(&gridRecords);
         },
         {}},
        {"Xvfb: xcb_get_image of the window",
         [&] {
             auto* r = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xw, 0, 0, kW, kH, ~0u),
                                           nullptr);
             xvfbBytes = r ? size_t(xcb_get_image_data_length(r)) : 0;
             free(r);
         },
         {}},
    };
    runRounds(sides, rounds, 10);
    printRounds("Repaint of a 1920x1080 window (per pass)", sides, 1000.0, "us");
    printf("  records a pass: whole box %d (%zu bytes), grid %d (%zu bytes); Xvfb image %zu bytes\n", fullRecords,
           fullBytes, gridRecords, gridBytes, xvfbBytes);
    const double mem = medianOf(sides[0].ns), full = medianOf(sides[1].ns), grid64 = medianOf(sides[2].ns),
                 xvfbNs = medianOf(sides[3].ns);
    printf("  whole-box pass speed / memcpy speed: %.2f (goal >= 0.8)\n", mem / full);
    printf("  64-box pass: %.2f GB/s of pixels, memcpy %.2f GB/s\n", double(gridBytes) / grid64,
           double(bytes) / mem);
    printf("  Xvfb get_image time / whole-box pass time: %.1f (goal >= 5)\n", xvfbNs / full);

    FreeAllResources();
    DeleteWindow(screen->root, 0);
    FreeCursor(rootCursor, 0);
    xcb_disconnect(c);
    return 0;
}
