// A session window moved and resized through the GUI window API, for checks on a
// display of any kind (the Wayland compositor among them): creates the window of a
// remote top-level of 200 x 150, paints it in one colour (0x3366cc), then asks the
// window API for 260 x 190 at (20, 20).  Once GTK has settled on the new size (or
// after ten seconds) it prints "size <recorded width> <recorded height> <GTK's width>
// <GTK's height>", and ends when its standard input is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "foundation/window_records.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"

namespace {

constexpr uint64_t kWid = 0x200002;
constexpr int kWidth = 200, kHeight = 150, kNewWidth = 260, kNewHeight = 190;
bool drawn = false, moved = false, reported = false;
int polls = 0;

gboolean afterDraw(GtkWidget*, cairo_t*, gpointer) {
    drawn = true;
    return FALSE;
}

gboolean poll(gpointer) {
    XWindowController* c = GetQORObject()->xwinMapfind(kWid);
    if (!c || !c->window) return TRUE;
    if (!moved) {
        if (drawn) {
            moved = true;
            qorgtkMoveWindow(kWid, 20, 20, kNewWidth, kNewHeight);
        }
        return TRUE;
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(c->window), &w, &h);
    const bool settled = w == kNewWidth && h == kNewHeight && c->frameWidth == w && c->frameHeight == h;
    if (!reported && (settled || ++polls > 200)) {
        reported = true;
        printf("size %d %d %d %d\n", c->frameWidth, c->frameHeight, w, h);
        fflush(stdout);
    }
    return TRUE;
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
        fprintf(stderr, "move_window: no display\n");
        return 2;
    }
    InitQORObject();
    qorgtkCreateWindow(kWid, 0, 0, kWidth, kHeight, NORMAL);
    XWindowController* c = GetQORObject()->xwinMapfind(kWid);
    if (!c || !c->surface) {
        fprintf(stderr, "move_window: no window\n");
        return 1;
    }
    g_signal_connect_after(c->canvas, "draw", G_CALLBACK(afterDraw), nullptr);
    qorImageData* image = qorImageDataAlloc(kWidth, kHeight, 0, 0, kWidth, kHeight);
    for (int i = 0; i < kWidth * kHeight; i++) qorImageDataPixels(image)[i] = 0x3366cc;
    qorgtkUpdateWindow(kWid, image);
    free(image);
    qorgtkShowWindow(kWid, 1);
    g_timeout_add(50, poll, nullptr);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(in, nullptr, nullptr);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    g_io_channel_unref(in);
    qorgtkDestroyWindow(kWid);
    DestroyQORObject();
    return 0;
}
