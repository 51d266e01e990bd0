// A session window painted through the GUI window API, for checks on a display of any
// kind (the Wayland compositor among them): creates the window of a remote top-level
// (200 x 150 unless given), paints one window image of a single colour (0x3366cc
// unless given) into it, prints "ready" once the window has been drawn with it, and
// ends when its standard input is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/window_records.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"

namespace {

constexpr uint64_t kWid = 0x200001;
bool announced = false;

gboolean afterDraw(GtkWidget*, cairo_t*, gpointer) {
    if (!announced) {
        announced = true;
        printf("ready\n");
        fflush(stdout);
    }
    return FALSE;
}

gboolean onInput(GIOChannel* ch, GIOCondition, gpointer) {
    char buf[256];
    gsize n = 0;
    const GIOStatus st = g_io_channel_read_chars(ch, buf, sizeof buf, &n, nullptr);
    if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "paint_window: no display\n");
        return 2;
    }
    const int w = argc > 1 ? atoi(argv[1]) : 200, h = argc > 2 ? atoi(argv[2]) : 150;
    const uint32_t colour = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 16)) : 0x3366ccu;
    InitQORObject();
    qorgtkCreateWindow(kWid, 0, 0, w, h, NORMAL);
    XWindowController* c = GetQORObject()->xwinMapfind(kWid);
    if (!c || !c->surface) {
        fprintf(stderr, "paint_window: no window\n");
        return 1;
    }
    g_signal_connect_after(c->canvas, "draw", G_CALLBACK(afterDraw), nullptr);
    qorImageData* image = qorImageDataAlloc(w, h, 0, 0, w, h);
    for (int i = 0; i < w * h; i++) qorImageDataPixels(image)[i] = colour;
    qorgtkUpdateWindow(kWid, image);
    free(image);
    qorgtkShowWindow(kWid, 1);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(in, nullptr, nullptr);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    g_io_channel_unref(in);
    qorgtkDestroyWindow(kWid);
    DestroyQORObject();
    return 0;
}
