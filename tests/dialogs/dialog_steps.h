// Answers the dialogs a window under test opens, in the order they appear: each newly
// mapped dialog gets the next step (polled every 10 ms in whatever main loop runs,
// nested ones included).  A dialog still open when the steps run out, or after the
// time-out, is closed so that a failing test ends instead of hanging.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/box_driver.h"

namespace qortest {

// Once the window is the active one (the window manager gave it the focus) and `ready`
// holds, types the xdotool keys there in the background; once those are done and
// `typed` holds, the `then` keys.  xdotool ends when the X server has its keys, which
// may be before the window has handled them: a file chooser takes Return only after
// it has seen the typed name, so its test says so through `typed`.  Each wait gives
// up after twenty seconds and goes on, so a failing test ends instead of hanging.
inline void keysWhenActive(GtkWidget* window, std::vector<std::string> keys, std::vector<std::string> then = {},
                           std::function<bool()> ready = {}, std::function<bool()> typed = {}) {
    struct Pending {
        GtkWidget* window;
        std::vector<std::string> keys, then;
        std::function<bool()> ready, typed;
        gint64 until;
        bool sent, done;
    };
    constexpr gint64 kWait = 20 * G_USEC_PER_SEC;
    gtk_window_present(GTK_WINDOW(window));
    auto* p = new Pending{window, std::move(keys), std::move(then), std::move(ready), std::move(typed),
                          g_get_monotonic_time() + kWait, false, false};
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&p->window));
    g_timeout_add(10, [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        const bool late = g_get_monotonic_time() >= p->until;
        if (!p->sent) {
            if (p->window && !late && !(gtk_window_is_active(GTK_WINDOW(p->window)) && (!p->ready || p->ready())))
                return G_SOURCE_CONTINUE;
            if (p->window) {
                p->sent = true;
                p->until = g_get_monotonic_time() + kWait;
                xdotoolAsync(p->keys, &p->done);
                return G_SOURCE_CONTINUE;
            }
        } else if (!p->done) {
            return G_SOURCE_CONTINUE;  // xdotool writes p->done when it ends
        } else if (p->window && !late && p->typed && !p->typed()) {
            return G_SOURCE_CONTINUE;
        }
        if (p->window) {
            g_object_remove_weak_pointer(G_OBJECT(p->window), reinterpret_cast<gpointer*>(&p->window));
            if (!p->then.empty()) xdotoolAsync(p->then, nullptr);
        }
        delete p;
        return G_SOURCE_REMOVE;
    }, p);
}

// A screenshot of the window once it has painted itself anew.  The window manager maps
// a new window in its own time, and an unmapped window paints nothing: wait for the map
// first.  The bounds only end a failing test; a loaded machine may take seconds for each.
inline bool paintedScreenshot(GtkWidget* window, const std::string& png) {
    if (!gtkWaitFor([&] {
            GdkWindow* w = gtk_widget_get_window(window);
            return w && gdk_window_is_viewable(w);
        }, std::chrono::seconds(30)))
        return false;
    bool drawn = false;
    const gulong id = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
                                                 *static_cast<bool*>(d) = true;
                                                 return FALSE;
                                             }),
                                             &drawn);
    gtk_widget_queue_draw(window);
    const bool ok = gtkWaitFor([&] { return drawn; }, std::chrono::seconds(30));
    g_signal_handler_disconnect(window, id);
    gtkDrain();
    gdk_display_sync(gdk_display_get_default());
    return ok && screenshotWindow(xidOf(window), png);
}

class DialogSteps {
public:
    using Step = std::function<void(GtkWidget*)>;
    explicit DialogSteps(std::vector<Step> steps, int timeoutMs = 30000) : steps_(std::move(steps)) {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) g_object_set_data(G_OBJECT(l->data), kSeen, GINT_TO_POINTER(1));
        g_list_free(all);
        poll_ = g_timeout_add(10, onPoll, this);
        watchdog_ = g_timeout_add(timeoutMs, onWatchdog, this);
    }
    ~DialogSteps() {
        if (poll_) g_source_remove(poll_);
        if (watchdog_) g_source_remove(watchdog_);
    }
    DialogSteps(const DialogSteps&) = delete;
    DialogSteps& operator=(const DialogSteps&) = delete;
    // The texts of the dialogs met (boxText), in order.
    const std::vector<std::string>& texts() const { return texts_; }

private:
    static constexpr const char* kSeen = "dialog-steps-seen";
    static GtkWidget* fresh() {
        GList* all = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = all; l && !found; l = l->next) {
            GtkWidget* w = GTK_WIDGET(l->data);
            if (GTK_IS_DIALOG(w) && gtk_widget_get_mapped(w) && !g_object_get_data(G_OBJECT(w), kSeen)) found = w;
        }
        g_list_free(all);
        return found;
    }
    // A GTK message dialog ends through its response; the client's own boxes end
    // when they are destroyed.
    static void close(GtkWidget* box) {
        if (GTK_IS_MESSAGE_DIALOG(box) || GTK_IS_FILE_CHOOSER(box))
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
        else
            gtk_widget_destroy(box);
    }
    static gboolean onPoll(gpointer self) {
        auto* t = static_cast<DialogSteps*>(self);
        if (GtkWidget* box = fresh()) {
            g_object_set_data(G_OBJECT(box), kSeen, GINT_TO_POINTER(1));
            t->texts_.push_back(boxText(box));
            if (t->next_ < t->steps_.size())
                t->steps_[t->next_++](box);
            else
                close(box);
        }
        return G_SOURCE_CONTINUE;
    }
    static gboolean onWatchdog(gpointer self) {
        auto* t = static_cast<DialogSteps*>(self);
        t->watchdog_ = 0;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) close(GTK_WIDGET(l->data));
        g_list_free(all);
        return G_SOURCE_REMOVE;
    }
    std::vector<Step> steps_;
    size_t next_ = 0;
    std::vector<std::string> texts_;
    guint poll_ = 0, watchdog_ = 0;
};

}  // namespace qortest
