// A GTK window painted red, for the rig's own check on a display of any kind: shows
// a window of the size given (default 200 x 150), prints "ready" once it has been
// drawn, and ends when its standard input is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool announced = false;

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    if (!announced) {
        announced = true;
        printf("ready\n");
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
        fprintf(stderr, "red_window: no display\n");
        return 2;
    }
    const int w = argc > 1 ? atoi(argv[1]) : 200, h = argc > 2 ? atoi(argv[2]) : 150;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "qor-red");
    gtk_window_set_default_size(GTK_WINDOW(win), w, h);
    gtk_widget_set_app_paintable(win, TRUE);
    g_signal_connect(win, "draw", G_CALLBACK(onDraw), nullptr);
    gtk_widget_show_all(win);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_channel_set_encoding(in, nullptr, nullptr);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    g_io_channel_unref(in);
    gtk_widget_destroy(win);
    return 0;
}
