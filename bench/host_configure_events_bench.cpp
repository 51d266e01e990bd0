// ConfigureNotify of a window manager's frame around a session top-level, handled as
// the host connection hands it over: the host's stacking order read with QueryTree,
// the shadow window moved, its position measured in the frame (TranslateCoordinates,
// GetGeometry) and the position report sent.  The reference is xcb doing that
// QueryTree alone on the same Xvfb, and, for scale, xcb doing the handler's three
// requests one round trip each and all sent together.  Both sides run interleaved
// in rounds; figures in events per second (reported with the machine's load).
// bench-libs: qorx_translate qorx_display qorx_engine qor_engine qor_test_support qor_foundation PkgConfig::XCB
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/desktop.h"
#include "qorx_bench_host.h"
#include "round_timer.h"
#include "support/test_util.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/toplevel.h"

namespace {

int32_t discardSend(PioPtr, const uint8_t*, int32_t length) { return length; }

}  // namespace

int main(int, char**) {
    qortest::XvfbServer xvfb;
    if (!startQorxBenchHost(xvfb)) return 1;
    xcb_connection_t* wm = xcb_connect(xvfb.display().c_str(), nullptr);
    xcb_connection_t* ref = xcb_connect(xvfb.display().c_str(), nullptr);
    if (xcb_connection_has_error(wm) || xcb_connection_has_error(ref)) return 1;
    const xcb_window_t hostRoot = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;

    static _Pio pio;
    memset(static_cast<void*>(&pio), 0, sizeof pio);
    pio.state = PIO_STATE_PLOVA;
    pio.send = discardSend;
    SharedPio = &pio;
    xdt.wm = 1;

    // The session root and one top-level with its host window.
    qorxtest::ShadowScreen screen;
    qorx::ShadowWindow* root = qorx::CreateWindow(0x200001, 0, 0, 0, 640, 480, 0, 24, 1);
    root->flags |= qorx::WIN_MAPPED | qorx::WIN_REALIZED | qorx::WIN_VIEWABLE;
    qorx::ShadowWindow* top = qorx::CreateWindow(0x200002, 0x200001, 40, 60, 300, 200, 0, 24, 1);
    qorx::hostCreateWindow(top->drawable.host_id, 0, 0x200002, 0, 40, 60, 300, 200, 0, 1, 0, 0, nullptr);
    qorx::adjustTopLevelWindow(top);
    qorx::MapWindow(top);

    // The window manager's side: a frame with the window inside it, and a few more
    // top-level windows of other clients in the stacking order.
    const xcb_window_t frame = xcb_generate_id(wm);
    xcb_create_window(wm, XCB_COPY_FROM_PARENT, frame, hostRoot, 38, 40, 304, 222, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    for (int i = 0; i < 20; i++) {
        const xcb_window_t w = xcb_generate_id(wm);
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, w, hostRoot, int16_t(5 * i), 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(wm, w);
    }
    xcb_reparent_window(wm, top->drawable.host_id, frame, 2, 20);
    xcb_map_window(wm, frame);
    xcb_map_window(wm, top->drawable.host_id);
    free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
    top->qorAdjust->frameWindow = frame;
    qorx::_wmWin->put(frame, top);
    hostRoundTrip();

    // The frame's ConfigureNotify, its position alternating so every report is new.
    uint8_t event[32] = {22};
    qorx::xioPut32(event + 4, frame);
    qorx::xioPut32(event + 8, frame);
    qorx::xioPut16(event + 20, 304);
    qorx::xioPut16(event + 22, 222);
    int flip = 0;
    std::vector<RoundSide> sides = {
        {"xcb QueryTree of the root",
         [&] { free(xcb_query_tree_reply(ref, xcb_query_tree(ref, hostRoot), nullptr)); },
         {}},
        // The same three round trips the handler makes, for scale.
        {"xcb QueryTree+Translate+Geometry",
         [&] {
             free(xcb_query_tree_reply(ref, xcb_query_tree(ref, hostRoot), nullptr));
             free(xcb_translate_coordinates_reply(
                 ref, xcb_translate_coordinates(ref, top->drawable.host_id, frame, 0, 0), nullptr));
             free(xcb_get_geometry_reply(ref, xcb_get_geometry(ref, frame), nullptr));
         },
         {}},
        // The same three sent together and then answered, for the floor of the
        // handler's one wait.
        {"xcb the three sent together",
         [&] {
             const xcb_query_tree_cookie_t t = xcb_query_tree(ref, hostRoot);
             const xcb_translate_coordinates_cookie_t c =
                 xcb_translate_coordinates(ref, top->drawable.host_id, frame, 0, 0);
             const xcb_get_geometry_cookie_t g = xcb_get_geometry(ref, frame);
             free(xcb_query_tree_reply(ref, t, nullptr));
             free(xcb_translate_coordinates_reply(ref, c, nullptr));
             free(xcb_get_geometry_reply(ref, g, nullptr));
         },
         {}},
        {"ConfigureNotify of a frame",
         [&] {
             flip ^= 1;
             qorx::xioPut16(event + 16, static_cast<uint16_t>(38 + flip));
             qorx::onConfigureNotify(qorx::gpXio, event);
         },
         {}},
    };
    runRounds(sides, 3, 100);  // warm-up
    for (RoundSide& s : sides) s.ns.clear();
    runRounds(sides, 9, 2000);
    printRounds("ConfigureNotify handling of a framed top-level (us per event)", sides, 1000.0, "us");
    for (const RoundSide& s : sides)
        printf("  %-34s %.0f events/s (median round)\n", s.name.c_str(), 1e9 / medianOf(s.ns));
    std::string load;
    qortest::runCommand("uptime", &load);
    printf("load: %s", load.c_str());

    SharedPio = nullptr;
    qorx::releaseQorAdjust(top);
    qorx::resetHostStructure();
    xcb_disconnect(wm);
    xcb_disconnect(ref);
    return 0;
}
