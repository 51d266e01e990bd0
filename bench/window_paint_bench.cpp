// Painting a 1920 x 1080 window image into a session window and showing it: ours is
// qorgtkUpdateWindow (the image into the window's backing surface) followed by the
// expose that draws the backing surface into the window (GTK's draw of the drawing
// area into the window's frame, run at once rather than at the frame clock's next
// tick), up to an X round trip that sees the server done.  The reference paints the same image surface with cairo onto
// the same kind of surface (one similar to the window) directly, up to the same round
// trip.  memcpy of the image's bytes is printed beside.  Figures are frames per second
// from the median of interleaved rounds, on a private Xvfb.
//
//   bench_window_paint_bench [rounds]
// bench-libs: qor_gui qor_test_support
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/window_records.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"
#include "round_timer.h"
#include "support/xvfb_server.h"

namespace {

constexpr int W = 1920, H = 1080;
constexpr uint64_t kWid = 0x100001;

long exposes = 0;
gboolean countExpose(GtkWidget*, cairo_t*, gpointer) {
    exposes++;
    return FALSE;
}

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
    g_signal_connect_after(c->canvas, "draw", G_CALLBACK(countExpose), nullptr);

    // One frame of noise, as the device layer hands it over (kept for every frame).
    qorImageData* image = qorImageDataAlloc(W, H, 0, 0, W, H);
    uint32_t r = 1;
    for (int i = 0; i < W * H; i++) qorImageDataPixels(image)[i] = (r = r * 1664525u + 1013904223u) >> 8;

    // The reference: the same pixels as an image surface, onto a surface similar to the
    // window.
    cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(qorImageDataPixels(image)),
                                                               CAIRO_FORMAT_RGB24, W, H, W * 4);
    cairo_surface_t* similar = gdk_window_create_similar_surface(canvasWindow, CAIRO_CONTENT_COLOR, W, H);
    std::vector<uint8_t> copy(size_t(W) * H * 4);
    const cairo_rectangle_int_t all = {0, 0, W, H};
    cairo_region_t* whole = cairo_region_create_rectangle(&all);

    std::vector<RoundSide> sides = {
        {"cairo paint onto a similar surface",
         [&] {
             cairo_t* cr = cairo_create(similar);
             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
             cairo_set_source_surface(cr, src, 0, 0);
             cairo_paint(cr);
             cairo_destroy(cr);
             cairo_surface_flush(similar);
             gdk_display_sync(display);
         },
         {}},
        {"qorgtkUpdateWindow and the expose",
         [&] {
             qorgtkUpdateWindow(kWid, image);
             // The expose as GTK runs it for the queued rectangle, without waiting for
             // the frame clock's next tick.
             GdkDrawingContext* ctx = gdk_window_begin_draw_frame(canvasWindow, whole);
             gtk_widget_draw(c->canvas, gdk_drawing_context_get_cairo_context(ctx));
             gdk_window_end_draw_frame(canvasWindow, ctx);
             gdk_display_sync(display);
         },
         {}},
        {"memcpy of the image bytes",
         [&] {
             memcpy(copy.data(), qorImageDataPixels(image), copy.size());
             asm volatile("" ::"r"(copy.data()) : "memory");
         },
         {}},
    };
    // Warm up every side once.
    for (RoundSide& s : sides) s.once();
    exposes = 0;
    runRounds(sides, rounds, 10);
    printRounds("1920 x 1080 window image, time per frame", sides, 1e6, "ms");
    for (const RoundSide& s : sides) {
        const double med = medianOf(s.ns);
        printf("  %-34s %10.1f frames/s\n", s.name.c_str(), med > 0 ? 1e9 / med : 0.0);
    }

    // Every frame of ours was drawn into the window by its expose.
    printf("  exposes: %ld for %d frames\n", exposes, rounds * 10);

    cairo_region_destroy(whole);
    cairo_surface_destroy(similar);
    cairo_surface_destroy(src);
    free(image);
    qorgtkDestroyWindow(kWid);
    drainEvents();
    DestroyQORObject();
    return 0;
}
