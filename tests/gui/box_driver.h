// Drives the message boxes from inside their own main loop: a test says what to do
// once a box is shown (xdotool keys run in the background so the loop goes on, or a
// direct GTK action), and a watchdog destroys a box left open so that a failing test
// ends instead of hanging.  Every wait is for an event, bounded.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "support/gtk/gtk_rig.h"

namespace qortest {

// The newest mapped dialog that is not in `before`.
inline GtkWidget* shownDialog(const std::vector<GtkWidget*>& before = {}) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!GTK_IS_DIALOG(w) || !gtk_widget_get_mapped(w)) continue;
        bool old = false;
        for (GtkWidget* b : before) old = old || b == w;
        if (!old) found = w;
    }
    g_list_free(all);
    return found;
}

// Runs xdotool with the arguments in the background; done is set when it ends.
inline void xdotoolAsync(const std::vector<std::string>& args, bool* done) {
    std::vector<char*> argv = {const_cast<char*>("timeout"), const_cast<char*>("60"), const_cast<char*>("xdotool")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                       &pid, nullptr)) {
        if (done) *done = true;
        return;
    }
    g_child_watch_add(
        pid,
        [](GPid p, gint, gpointer d) {
            g_spawn_close_pid(p);
            if (d) *static_cast<bool*>(d) = true;
        },
        done);
}

// Activates the box's X window and types the keys (xdotool names) there.
inline void typeInto(GtkWidget* box, const std::vector<std::string>& keys, bool* done = nullptr) {
    std::vector<std::string> args = {"windowactivate", "--sync", std::to_string(xidOf(box))};
    for (const std::string& k : keys) args.push_back(k);
    xdotoolAsync(args, done);
}

// Calls act once on the first dialog shown after this call (polled every 10 ms inside
// whatever main loop runs); a dialog still open after the time-out is destroyed.
class WhenShown {
public:
    explicit WhenShown(std::function<void(GtkWidget*)> act, int timeoutMs = 30000) : act_(std::move(act)) {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next) before_.push_back(GTK_WIDGET(l->data));
        g_list_free(all);
        poll_ = g_timeout_add(10, onPoll, this);
        watchdog_ = g_timeout_add(timeoutMs, onWatchdog, this);
    }
    ~WhenShown() {
        if (poll_) g_source_remove(poll_);
        if (watchdog_) g_source_remove(watchdog_);
    }
    WhenShown(const WhenShown&) = delete;
    WhenShown& operator=(const WhenShown&) = delete;
    bool fired() const { return fired_; }
    bool timedOut() const { return timedOut_; }

private:
    static gboolean onPoll(gpointer self) {
        auto* t = static_cast<WhenShown*>(self);
        GtkWidget* box = shownDialog(t->before_);
        if (!box) return G_SOURCE_CONTINUE;
        t->box_ = box;
        t->fired_ = true;
        t->poll_ = 0;
        t->act_(box);
        return G_SOURCE_REMOVE;
    }
    static gboolean onWatchdog(gpointer self) {
        auto* t = static_cast<WhenShown*>(self);
        t->watchdog_ = 0;
        t->timedOut_ = true;
        if (GtkWidget* box = shownDialog(t->before_)) {
            if (GTK_IS_MESSAGE_DIALOG(box))
                gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
            else
                gtk_widget_destroy(box);
        }
        return G_SOURCE_REMOVE;
    }
    std::function<void(GtkWidget*)> act_;
    std::vector<GtkWidget*> before_;
    GtkWidget* box_ = nullptr;
    guint poll_ = 0, watchdog_ = 0;
    bool fired_ = false, timedOut_ = false;
};

// The primary text of a box: the message label of a generic box, or the text of a
// GTK message dialog.
inline std::string boxText(GtkWidget* box) {
    if (GtkWidget* lbl = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "lblMessage")))
        return gtk_label_get_text(GTK_LABEL(lbl));
    gchar* text = nullptr;
    if (GTK_IS_MESSAGE_DIALOG(box)) g_object_get(box, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace qortest
