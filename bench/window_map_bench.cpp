// Map, unmap and raise of windows among 100 and 200 mapped siblings, with clip lists,
// exposures and painting into the screen pixmap.  Ours: the core's MapWindow,
// UnmapWindow and ConfigureWindow (raise) over the framebuffer test screen with the
// machine-independent window management (no Composite).  Reference: the same requests
// on Xvfb through xcb, one round trip at the end of each batch.  A batch is one
// operation on each of 50 of the siblings (raise: the bottom window, 50 times).
// Figures in microseconds per operation, median and range of interleaved rounds;
// x11perf's -unmap, -map and -circulate on the same Xvfb are printed beside.
//
//   bench_window_map_bench [rounds]
// bench-libs: qor_test_xscreen qor_test_support qor_xserver qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "round_timer.h"
#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/include/atom.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

constexpr int kBatch = 50;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::nano>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;

    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1024x768x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto sync = [&] { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };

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
    ScreenPtr screen = qortest::fbScreenAdd();
    if (!screen) return 1;
    rootCursor = CreateRootCursor();
    CreateRootWindow(screen);
    InitRootWindow(screen->root);

    for (int siblings : {100, 200}) {
        std::vector<WindowPtr> ours;
        std::vector<xcb_window_t> theirs;
        for (int i = 0; i < siblings; i++) {
            const int x = (i * 37) % 900, y = (i * 53) % 680, w = 80 + (i % 5) * 10, h = 60 + (i % 3) * 10;
            const uint32_t values[] = {0x102030u + uint32_t(i) * 0x010203u, 0xffffffu};
            int err = 0;
            const XID id = FakeClientID(1);
            XID v[] = {values[0], values[1]};
            WindowPtr win = CreateWindow(id, screen->root, x, y, unsigned(w), unsigned(h), 1, 1,
                                         CWBackPixel | CWBorderPixel, v, 0, &client, 0, &err);
            AddResource(id, RT_WINDOW, win);
            MapWindow(win, &client);
            ours.push_back(win);
            const xcb_window_t xw = xcb_generate_id(c);
            xcb_create_window(c, 0, xw, xs->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), 1, 1, 0,
                              XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);
            xcb_map_window(c, xw);
            theirs.push_back(xw);
        }
        sync();
        // The 50 windows unmapped and mapped: every other one from the middle of the stack.
        std::vector<size_t> picked;
        for (int k = 0; k < kBatch; k++) picked.push_back(size_t((siblings / 4 + k * 2) % siblings));

        RoundSide xUnmap{"Xvfb unmap", {}, {}}, oUnmap{"ours UnmapWindow", {}, {}};
        RoundSide xMap{"Xvfb map", {}, {}}, oMap{"ours MapWindow", {}, {}};
        RoundSide xRaise{"Xvfb raise", {}, {}}, oRaise{"ours raise (ConfigureWindow)", {}, {}};
        for (int r = 0; r < rounds; r++) {
            auto t0 = std::chrono::steady_clock::now();
            for (size_t i : picked) xcb_unmap_window(c, theirs[i]);
            sync();
            auto t1 = std::chrono::steady_clock::now();
            for (size_t i : picked) xcb_map_window(c, theirs[i]);
            sync();
            auto t2 = std::chrono::steady_clock::now();
            for (int k = 0; k < kBatch; k++) {
                // The bottom window comes to the top: the stack turns round.
                const uint32_t above = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(c, theirs[size_t((k + r * kBatch) % siblings)], XCB_CONFIG_WINDOW_STACK_MODE,
                                     &above);
            }
            sync();
            auto t3 = std::chrono::steady_clock::now();
            xUnmap.ns.push_back(seconds(t0, t1) / kBatch);
            xMap.ns.push_back(seconds(t1, t2) / kBatch);
            xRaise.ns.push_back(seconds(t2, t3) / kBatch);

            t0 = std::chrono::steady_clock::now();
            for (size_t i : picked) UnmapWindow(ours[i], FALSE);
            t1 = std::chrono::steady_clock::now();
            for (size_t i : picked) MapWindow(ours[i], &client);
            t2 = std::chrono::steady_clock::now();
            for (int k = 0; k < kBatch; k++) {
                XID above = Above;
                ConfigureWindow(ours[size_t((k + r * kBatch) % siblings)], CWStackMode, &above, &client);
            }
            t3 = std::chrono::steady_clock::now();
            oUnmap.ns.push_back(seconds(t0, t1) / kBatch);
            oMap.ns.push_back(seconds(t1, t2) / kBatch);
            oRaise.ns.push_back(seconds(t2, t3) / kBatch);
        }
        const std::string n = std::to_string(siblings);
        std::vector<RoundSide> unmapSides = {xUnmap, oUnmap}, mapSides = {xMap, oMap}, raiseSides = {xRaise, oRaise};
        printRounds(("unmap one window among " + n + " siblings (per operation)").c_str(), unmapSides, 1000.0, "us");
        printRounds(("map one window among " + n + " siblings (per operation)").c_str(), mapSides, 1000.0, "us");
        printRounds(("raise one window among " + n + " siblings (per operation)").c_str(), raiseSides, 1000.0, "us");
        for (WindowPtr w : ours) FreeResource(w->drawable.id, RT_NONE);
        xcb_destroy_subwindows(c, xs->root);
        sync();
    }

    // x11perf's own figures on the same server, for orientation.
    const std::string cmd = "x11perf -display " + xvfb.display() + " -repeat 2 -time 1 -unmap -map -circulate 2>&1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        printf("x11perf on the same Xvfb:\n");
        char line[512];
        while (fgets(line, sizeof line, p))
            if (strstr(line, "trep") && (strstr(line, "(100 kids)") || strstr(line, "(200 kids)")))
                printf("  %s", line);
        pclose(p);
    }

    FreeAllResources();
    DeleteWindow(screen->root, 0);
    FreeCursor(rootCursor, 0);
    qortest::fbScreenRemove(screen);
    FreeAllAtoms();
    xcb_disconnect(c);
    return 0;
}
