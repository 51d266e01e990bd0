/*
 * Carries the trace manager's actions to the engine as notifications and keeps its window in step.
 * Stopping the trace and fetching the package are two steps: the stop is sent at once and a
 * question is put up without waiting, and the answer handler later requests the package or not,
 * then closes the window.
 */
#include "dialogs/trace_manager.h"

#include <libintl.h>

#include <cstring>

#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"

namespace {

const char* tr(const char* text) { return dgettext(QOR_TEXT_DOMAIN, text); }

void notifyType(SignalType type) {
    EngineNotify n{};
    n.type = type;
    engine_notify(&n);
}

}  // namespace

void traceManagerInsert(GtkWidget* commentView) {
    if (!commentView || !GTK_IS_TEXT_VIEW(commentView)) return;
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(commentView));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buf, &start, &end);
    // GTK returns a new string, which both the notification and the history use, so it is freed
    // only after them.
    gchar* text = gtk_text_buffer_get_text(buf, &start, &end, FALSE);
    const size_t len = text ? strlen(text) : 0;
    // An empty comment is not sent to the engine, though the history and the clearing below still
    // run.
    if (len) {
        EngineNotify n{};
        n.type = GUI_TRACE_COMMENT;
        n.u.comment.choice = 1;
        n.u.comment.len = static_cast<int>(len);
        n.u.comment.comment = text;
        engine_notify(&n);
    }
    // The history gains the comment as a paragraph of its own, an empty one too.
    GtkWidget* window = gtk_widget_get_toplevel(commentView);
    GtkWidget* history =
        window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "commentHistory")) : nullptr;
    // Without a history view on the toplevel window only this echo is skipped; the comment has
    // already been sent.
    if (history && GTK_IS_TEXT_VIEW(history)) {
        GtkTextBuffer* h = gtk_text_view_get_buffer(GTK_TEXT_VIEW(history));
        gtk_text_buffer_insert_at_cursor(h, text ? text : "", static_cast<gint>(len));
        gtk_text_buffer_insert_at_cursor(h, "\n\n", 2);
        gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(history), gtk_text_buffer_get_insert(h));
    }
    g_free(text);
    gtk_text_buffer_set_text(buf, "", 0);
}

void traceManagerStop(GtkWidget* item) {
    notifyType(GUI_TRACE_STOP);
    if (item && GTK_IS_WIDGET(item)) gtk_widget_set_sensitive(item, TRUE);
    // Modeless: the trace manager stays until the answer arrives (traceManagerAnswer).
    guiMessage(mainwnd::TraceDlg, FALSE, POPUP_DEFAULT,
               tr("A trace file is saved on the Quillo Dravel Connection Node. Do you want to create a Trace Package "
                  "and download it now?"),
               GTK_MESSAGE_WARNING, tr("_Yes"), nullptr, tr("_No"), FALSE);
}

void traceManagerAnswer(GtkWidget*, unsigned response, gpointer) {
    // The window may have gone before the answer came; then no package is requested either.
    if (!mainwnd::TraceDlg) return;
    // DLG_RET_FIRST stands for the first button, "_Yes". Every other response just closes the
    // trace manager.
    if (response == DLG_RET_FIRST) {
        // An empty name asks the server to build the trace package and offer it.
        EngineNotify n{};
        n.type = GUI_FILE_NAME;
        n.u.filename = "";
        engine_notify(&n);
    }
    CloseTraceManagerDlg();
}

void traceManagerDestroyed(GtkWidget* item) {
    if (item && GTK_IS_WIDGET(item)) gtk_widget_set_sensitive(item, TRUE);
}

void CloseTraceManagerDlg() {
    if (mainwnd::TraceDlg) gtk_widget_destroy(mainwnd::TraceDlg);
}
