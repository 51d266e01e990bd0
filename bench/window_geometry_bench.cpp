// Moving, resizing and restacking a top-level window with 4, 16, 100 and 200
// children.  Ours: ConfigureWindow over the framebuffer test screen with the window
// management (clip lists, copies of the pixels that stay valid, exposures painted),
// first on the screen pixmap, then with the composite layer redirecting top-levels
// (moves keep their pixmaps, so nothing is copied).  Reference: the same
// xcb_configure_window requests on Xvfb, one round trip per batch; x11perf's -move,
// -resize and -circulate figures are printed beside.  Microseconds per configure,
// median and range of interleaved rounds.
//
//   bench_window_geometry_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kBatch = 50;  // configures per timed operation

int implicitMode = 0;
int redirectMode() { return implicitMode; }
const XserverConfigHooks kHooks = {redirectMode};

ClientRec serverRec, clientRec;

// One server generation over the framebuffer test screen (with the composite layer
// when asked).
struct Generation {
    ScreenPtr screen = nullptr;
    explicit Generation(bool composite) {
        InitRegions();
        serverRec = ClientRec{};
        serverRec.closeDownMode = RetainPermanent;
        serverClient = &serverRec;
        clients[0] = serverClient;
        clientRec = ClientRec{};
        clientRec.index = 1;
        clientRec.clientAsMask = Mask(1) << CLIENTOFFSET;
        clients[1] = &clientRec;
        currentMaxClients = 2;
        InitClientResources(serverClient);
        InitClientResources(&clientRec);
        InitAtoms();
        dixResetPrivates();
        qortest::FbScreenOptions o;
        o.pictures = composite;
        o.damage = composite;
        screen = qortest::fbScreenAdd(o);
        implicitMode = composite ? 2 : 0;
        xserverInstallConfigHooks(&kHooks);
        if (composite) compScreenInit(screen);
        rootCursor = CreateRootCursor();
        CreateRootWindow(screen);
        InitRootWindow(screen->root);
    }
    ~Generation() {
        ProcessWorkQueue();
        FreeAllResources();
        DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor, 0);
        qortest::fbScreenRemove(screen);
        FreeAllAtoms();
        xserverInstallConfigHooks(nullptr);
        realChildHeadProc = nullptr;
        dixResetPrivates();
    }
    WindowPtr window(WindowPtr parent, int x, int y, int w, int h, int bw, uint32_t pixel) {
        int err = 0;
        const XID id = FakeClientID(1);
        XID v[] = {pixel, 0xFFFFFF};
        WindowPtr win = CreateWindow(id, parent, x, y, unsigned(w), unsigned(h), unsigned(bw), InputOutput,
                                     CWBackPixel | CWBorderPixel, v, 0, &clientRec, 0, &err);
        AddResource(id, RT_WINDOW, win);
        return win;
    }
};

xcb_window_t xWindow(xcb_connection_t* c, xcb_window_t parent, int x, int y, int w, int h, int bw, uint32_t pixel) {
    const xcb_window_t id = xcb_generate_id(c);
    const uint32_t v[] = {pixel, 0xFFFFFF};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                      uint16_t(bw), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, v);
    return id;
}

void sync(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The values of configure number i of an operation kind.
struct Op {
    const char* name;
    uint16_t mask;
    std::vector<uint32_t> (*values)(int i);
};
const Op kOps[] = {
    {"move", XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
     [](int i) { return std::vector<uint32_t>{uint32_t(40 + (i % 7) * 9), uint32_t(30 + (i % 5) * 11)}; }},
    {"resize", XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
     [](int i) { return std::vector<uint32_t>{uint32_t(300 + (i % 2) * 24), uint32_t(220 + (i % 2) * 16)}; }},
    {"restack", XCB_CONFIG_WINDOW_STACK_MODE,
     [](int i) { return std::vector<uint32_t>{uint32_t(i % 2 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW)}; }},
};

// One measured case on a generation: a top-level with `children` children over a
// second top-level it is restacked against, the same on Xvfb.
void measure(Generation& g, xcb_connection_t* c, xcb_screen_t* xs, int children, const Op& op, bool composite,
             int rounds) {
    WindowPtr other = g.window(g.screen->root, 60, 50, 300, 220, 1, 0x335577);
    WindowPtr top = g.window(g.screen->root, 40, 30, 300, 220, 2, 0x775533);
    const xcb_window_t xother = xWindow(c, xs->root, 60, 50, 300, 220, 1, 0x335577);
    const xcb_window_t xtop = xWindow(c, xs->root, 40, 30, 300, 220, 2, 0x775533);
    const int cols = 20;
    for (int k = 0; k < children; k++) {
        const int x = (k % cols) * 15, y = (k / cols) * 12;
        MapWindow(g.window(top, x, y, 13, 10, 0, 0x010101u * unsigned(k % 200)), &clientRec);
        xcb_map_window(c, xWindow(c, xtop, x, y, 13, 10, 0, 0x010101u * unsigned(k % 200)));
    }
    MapWindow(other, &clientRec);
    MapWindow(top, &clientRec);
    xcb_map_window(c, xother);
    xcb_map_window(c, xtop);
    sync(c);
    int ourN = 0, theirN = 0;
    std::vector<RoundSide> sides = {
        {"Xvfb xcb_configure_window",
         [&] {
             for (int i = 0; i < kBatch; i++) {
                 const std::vector<uint32_t> v = op.values(theirN++);
                 xcb_configure_window(c, xtop, op.mask, v.data());
             }
             sync(c);
         },
         {}},
        {composite ? "ours, composite on" : "ours, screen pixmap",
         [&] {
             for (int i = 0; i < kBatch; i++) {
                 const std::vector<uint32_t> v32 = op.values(ourN++);
                 std::vector<XID> v(v32.begin(), v32.end());
                 ConfigureWindow(top, op.mask, v.data(), &clientRec);
             }
             ProcessWorkQueue();
         },
         {}},
    };
    runRounds(sides, rounds, 4);
    const std::string title = std::string(op.name) + " a top-level with " + std::to_string(children) +
                              " children" + (composite ? " (composite on, per configure)" : " (per configure)");
    printRounds(title.c_str(), sides, 1000.0 * kBatch, "us");
    xcb_destroy_window(c, xtop);
    xcb_destroy_window(c, xother);
    sync(c);
    if (composite) {
        // Out of the way of the next case (the generation is never torn down).
        UnmapWindow(top, FALSE);
        UnmapWindow(other, FALSE);
    } else {
        FreeResource(top->drawable.id, RT_NONE);
        FreeResource(other->drawable.id, RT_NONE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 10;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    for (const Op& op : kOps) {
        for (int n : {4, 16, 100, 200}) {
            Generation g(false);
            measure(g, c, xs, n, op, false, rounds);
        }
    }
    // The composite generation is left standing at the end of the program.
    Generation* comp = new Generation(true);
    for (int n : {4, 16, 100, 200}) measure(*comp, c, xs, n, kOps[0], true, rounds);
    xcb_disconnect(c);

    // x11perf's own figures on the same Xvfb (its windows, its sizes).
    const std::string cmd = "x11perf -display " + xvfb.display() + " -repeat 1 -time 1 -move -resize -circulate 2>&1";
    printf("x11perf on the same Xvfb (%s):\n", cmd.c_str());
    fflush(stdout);
    if (system((cmd + " | grep -E 'reps|trep' | sed 's/^/  /'").c_str()) != 0) printf("  (x11perf did not run)\n");
    return 0;
}
