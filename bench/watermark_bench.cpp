// The cost of the watermark in an expose: a 64 x 64 update of a 1920 x 1080 session
// window drawn with the watermark (ours) against the same expose without it (the
// reference), both as GTK runs the expose of the drawing area for the rectangle, up
// to an X round trip that sees the server done.  The full-window expose with the
// watermark is printed beside.  The watermark is the configured default: black at
// opacity 0.3, the spacing of a 1920 x 1080 monitor (320) and its 8-point font.
// Figures are the median of interleaved rounds, on a private Xvfb.
//
//   bench_watermark_bench [rounds]
// bench-libs: qor_gui qor_test_support
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/window_records.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"
#include "round_timer.h"
#include "support/xvfb_server.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr uint64_t kWid = 0x100002;

void drainEvents() {
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); i++) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 15;
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-noreset", "-screen", "0", "1920x1080x24"})) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "no display\n");
        return 1;
    }
    GdkDisplay* display = gdk_display_get_default();
    guiCfgRootSet(cJSON_Parse("{\"WatermarkShow\":1,\"WatermarkText\":\"Confidential - user@host.example\"}"));

    InitQORObject();
    qorgtkCreateWindow(kWid, 0, 0, W, H, NORMAL);
    XWindowController* c = GetQORObject()->xwinMapfind(kWid);
    if (!c || !c->surface) {
        fprintf(stderr, "no window\n");
        return 1;
    }
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(c->canvas); i++) {
        drainEvents();
        gdk_display_sync(display);
    }
    GdkWindow* canvasWindow = gtk_widget_get_window(c->canvas);
    long exposes = 0;
    g_signal_connect_after(c->canvas, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) {
                               ++*static_cast<long*>(n);
                               return FALSE;
                           }),
                           &exposes);
    qorImageData* image = qorImageDataAlloc(W, H, 0, 0, W, H);
    uint32_t r = 1;
    for (int i = 0; i < W * H; i++) qorImageDataPixels(image)[i] = (r = r * 1664525u + 1013904223u) >> 8;
    qorgtkUpdateWindow(kWid, image);
    free(image);
    drainEvents();

    // The update lies where a line of the watermark crosses it: the text of the cell
    // in row 1, column 2 starts at (2.25, 1.75) x 320 and rises to the right.
    const cairo_rectangle_int_t small = {745, 472, 64, 64}, all = {0, 0, W, H};
    cairo_region_t* smallRegion = cairo_region_create_rectangle(&small);
    cairo_region_t* whole = cairo_region_create_rectangle(&all);
    // The expose as GTK runs it for an invalid region, at once rather than at the
    // frame clock's next tick.
    GdkWindow* top = gtk_widget_get_window(c->window);
    auto expose = [&](cairo_region_t* region, int watermark) {
        XWindowController::showwatermark = watermark;
        gdk_window_invalidate_region(canvasWindow, region, FALSE);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(top, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gdk_display_sync(display);
    };

    std::vector<RoundSide> sides = {
        {"64 x 64 expose, no watermark", [&] { expose(smallRegion, 0); }, {}},
        {"64 x 64 expose with watermark", [&] { expose(smallRegion, 1); }, {}},
    };
    std::vector<RoundSide> full = {
        {"full expose, no watermark", [&] { expose(whole, 0); }, {}},
        {"full expose with watermark", [&] { expose(whole, 1); }, {}},
    };
    for (RoundSide& s : sides) s.once();
    for (RoundSide& s : full) s.once();
    exposes = 0;
    runRounds(sides, rounds, 50);
    runRounds(full, rounds, 5);
    printRounds("64 x 64 update of a 1920 x 1080 window, time per expose (goal: with watermark <= 2x)", sides, 1e3,
                "us");
    printRounds("full 1920 x 1080 expose, time per expose", full, 1e3, "us");
    // Every expose of the rounds reached the drawing area's draw handler.
    printf("  exposes drawn: %ld of %d\n", exposes, rounds * (2 * 50 + 2 * 5));

    cairo_region_destroy(smallRegion);
    cairo_region_destroy(whole);
    qorgtkDestroyWindow(kWid);
    drainEvents();
    DestroyQORObject();
    guiCfgRootShutdown();
    return 0;
}
