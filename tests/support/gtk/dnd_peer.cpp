// A small GTK 3 drag-and-drop peer for the drag-and-drop tests, so that the other
// side of the host display's XDND exchange is a real toolkit:
//   dnd_peer source TEXT [--uri] [--move] [--at X Y]
//     a 200 x 200 window (at 600, 100 unless --at) that drags TEXT (or, when TEXT is
//     @FILE, that file's bytes) as UTF8_STRING, or as text/uri-list alone with
//     --uri; with --move it offers only the move action.  Prints "ready 0xWINDOW"
//     once mapped, then "accepted" or "refused" when a drag ends.
//   dnd_peer target OUTFILE [--at X Y]
//     a 200 x 200 drop target (at 600, 100 unless --at) taking UTF8_STRING; prints
//     "ready 0xWINDOW", "enter" when a drag comes over it, "leave" when it goes, and
//     "drop TYPE LENGTH" with the dropped bytes written to OUTFILE.
// Every line is flushed at once.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string payload;
std::string outFile;
bool inside = false;

void say(const char* fmt, const char* a = nullptr, long n = -1) {
    if (n >= 0) printf(fmt, a, n);
    else if (a) printf(fmt, a);
    else printf("%s", fmt);
    fflush(stdout);
}

void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(payload.data()), static_cast<gint>(payload.size()));
}

// Told at the end of a drag: accepted when it was dropped (no drag-failed: the
// target did not just leave) and the target finished it as accepted (XdndFinished).
bool failed = false;
gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    failed = true;
    return TRUE;  // no animation back to the source
}
void onEnd(GtkWidget*, GdkDragContext* context, gpointer) {
    say(!failed && gdk_drag_drop_succeeded(context) ? "accepted\n" : "refused\n");
    failed = false;
}

gboolean onMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!inside) say("enter\n");
    inside = true;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// GTK emits drag-leave before drag-drop too: the leave is told from an idle call,
// unless a drop came right after it.
bool leavePending = false;
gboolean tellLeave(gpointer) {
    if (leavePending) say("leave\n");
    leavePending = false;
    return G_SOURCE_REMOVE;
}
void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer) {
    if (!inside) return;
    inside = false;
    leavePending = true;
    g_idle_add(tellLeave, nullptr);
}

gboolean onDrop(GtkWidget* w, GdkDragContext* context, gint, gint, guint time, gpointer) {
    inside = false;
    leavePending = false;
    gtk_drag_get_data(w, context, gdk_atom_intern_static_string("UTF8_STRING"), time);
    return TRUE;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                gpointer) {
    const gint n = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (n >= 0 && bytes) {
        std::ofstream out(outFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes), n);
    }
    gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
    say("drop %s %ld\n", type, n < 0 ? 0L : static_cast<long>(n));
    g_free(type);
    gtk_drag_finish(context, n >= 0, FALSE, time);
}

void onMapped(GtkWidget* w, GdkEvent*, gpointer) {
    char line[64];
    snprintf(line, sizeof line, "ready 0x%lx\n", GDK_WINDOW_XID(gtk_widget_get_window(w)));
    say(line);
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    if (argc < 3) {
        fprintf(stderr, "usage: dnd_peer source TEXT [--uri] [--move] [--at X Y] | target OUTFILE [--at X Y]\n");
        return 2;
    }
    const bool source = strcmp(argv[1], "source") == 0;
    bool uri = false, move = false;
    int x = 600, y = 100;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "--uri") == 0) uri = true;
        else if (strcmp(argv[i], "--move") == 0) move = true;
        else if (strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
            x = atoi(argv[i + 1]);
            y = atoi(argv[i + 2]);
            i += 2;
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), x, y);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    if (source) {
        if (argv[2][0] == '@') {
            std::ifstream in(argv[2] + 1, std::ios::binary);
            payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            payload = argv[2];
        }
        GtkTargetEntry text = {const_cast<gchar*>("UTF8_STRING"), 0, 0};
        GtkTargetEntry list = {const_cast<gchar*>("text/uri-list"), 0, 1};
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, uri ? &list : &text, 1,
                            move ? GDK_ACTION_MOVE : GDK_ACTION_COPY);
        g_signal_connect(area, "drag-data-get", G_CALLBACK(onDataGet), nullptr);
        g_signal_connect(area, "drag-failed", G_CALLBACK(onFailed), nullptr);
        g_signal_connect(area, "drag-end", G_CALLBACK(onEnd), nullptr);
    } else {
        outFile = argv[2];
        GtkTargetEntry text = {const_cast<gchar*>("UTF8_STRING"), 0, 0};
        gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), &text, 1,
                          static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        g_signal_connect(area, "drag-motion", G_CALLBACK(onMotion), nullptr);
        g_signal_connect(area, "drag-leave", G_CALLBACK(onLeave), nullptr);
        g_signal_connect(area, "drag-drop", G_CALLBACK(onDrop), nullptr);
        g_signal_connect(area, "drag-data-received", G_CALLBACK(onReceived), nullptr);
    }
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
