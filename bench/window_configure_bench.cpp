// Moving windows of a populated tree: 100 top-levels with 100 children each, all
// mapped; each top-level is moved 100 times.  Ours: ConfigureWindow over the stand-in
// screen (its move procedure repositions the children and their regions; no clip
// lists or pixels yet).  Reference: the same xcb_configure_window sequence on Xvfb,
// one round trip per pass over the 100 top-levels.  Figures in microseconds per
// configure, median and range of interleaved rounds.
//
//   bench_window_configure_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/xscreen.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kTop = 100, kChildren = 100;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 10;

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // Our server generation: server client, atoms, the stand-in screen, root.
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
    ScreenPtr screen = qortest::xscreenAddScreen(qortest::xscreenInit);
    rootCursor = CreateRootCursor();
    CreateRootWindow(screen);
    InitRootWindow(screen->root);

    std::vector<WindowPtr> ours;
    std::vector<xcb_window_t> theirs;
    for (int t = 0; t < kTop; t++) {
        int err = 0;
        const XID id = FakeClientID(1);
        WindowPtr top = CreateWindow(id, screen->root, t * 5, t * 3, 200, 150, 1, 1, 0, nullptr, 0, &client, 0, &err);
        AddResource(id, RT_WINDOW, top);
        const xcb_window_t xtop = xcb_generate_id(c);
        xcb_create_window(c, 0, xtop, xs->root, int16_t(t * 5), int16_t(t * 3), 200, 150, 1, 1, 0, 0, nullptr);
        for (int k = 0; k < kChildren; k++) {
            const XID cid = FakeClientID(1);
            WindowPtr child = CreateWindow(cid, top, k % 10 * 20, k / 10 * 15, 18, 13, 0, 1, 0, nullptr, 0, &client, 0, &err);
            AddResource(cid, RT_WINDOW, child);
            const xcb_window_t xchild = xcb_generate_id(c);
            xcb_create_window(c, 0, xchild, xtop, int16_t(k % 10 * 20), int16_t(k / 10 * 15), 18, 13, 0, 1, 0, 0,
                              nullptr);
        }
        xcb_map_subwindows(c, xtop);
        for (WindowPtr k = top->firstChild; k; k = k->nextSib) MapWindow(k, &client);
        xcb_map_window(c, xtop);
        MapWindow(top, &client);
        ours.push_back(top);
        theirs.push_back(xtop);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // One operation: every top-level moved once (100 configures).
    int oursStep = 0, theirStep = 0;
    std::vector<RoundSide> sides = {
        {"Xvfb xcb_configure_window",
         [&] {
             theirStep++;
             for (int t = 0; t < kTop; t++) {
                 const uint32_t v[] = {uint32_t((t * 5 + theirStep * 7) % 700), uint32_t((t * 3 + theirStep * 5) % 500)};
                 xcb_configure_window(c, theirs[size_t(t)], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, v);
             }
             free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
         },
         {}},
        {"ours ConfigureWindow (stand-in screen)",
         [&] {
             oursStep++;
             for (int t = 0; t < kTop; t++) {
                 XID v[] = {XID((t * 5 + oursStep * 7) % 700), XID((t * 3 + oursStep * 5) % 500)};
                 ConfigureWindow(ours[size_t(t)], CWX | CWY, v, &client);
             }
         },
         {}},
    };
    // 100 moves of each top-level per side in all: the rounds share them out.
    const long reps = std::max(1L, 100L / rounds);
    runRounds(sides, rounds, reps);
    printRounds("window tree: move a top-level of 100 children (per configure)", sides, 1000.0 * kTop, "us");

    FreeAllResources();
    DeleteWindow(screen->root, 0);
    FreeCursor(rootCursor, 0);
    qortest::xscreenRemoveScreen(screen);
    FreeAllAtoms();
    xcb_disconnect(c);
    return 0;
}
