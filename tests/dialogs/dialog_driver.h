// Drives the dialogs from inside whatever main loop runs (the entry dialog's nested
// one, a message box's gtk_dialog_run, the test's own wait): a script of steps, each
// waiting for its window to be mapped and then acting on it (GTK calls, or xdotool run
// in the background so that the loop goes on).  A watchdog closes every box and
// dialog left open, so that a failing test ends instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/box_driver.h"
#include "support/gtk/gtk_rig.h"

namespace qortest {

// The first mapped top-level window that holds the named data (a dialog's widget
// name), or null.
inline GtkWidget* mappedWindowWith(const char* key) {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (gtk_widget_get_mapped(w) && g_object_get_data(G_OBJECT(w), key)) found = w;
    }
    g_list_free(all);
    return found;
}

// The open entry dialog, the connection-parameters dialog, the reply dialog.
inline GtkWidget* entryDlgOpen() { return mappedWindowWith("edtEntry1"); }
inline GtkWidget* startupPromptOpen() { return mappedWindowWith("cmbHost"); }
inline GtkWidget* promptReplyOpen() { return mappedWindowWith("edtReply"); }

// The mapped message box (a GtkMessageDialog), or null.
inline GtkWidget* mappedMessageBox() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (GTK_IS_MESSAGE_DIALOG(w) && gtk_widget_get_mapped(w)) found = w;
    }
    g_list_free(all);
    return found;
}

inline GtkWidget* named(GtkWidget* window, const char* name) {
    return window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), name)) : nullptr;
}

// Answers a message box as its "_OK" button does.
inline void closeBox(GtkWidget* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); }

class DialogScript {
public:
    using Find = std::function<GtkWidget*()>;
    using Act = std::function<void(GtkWidget*)>;

    explicit DialogScript(int timeoutMs = 60000) {
        poll_ = g_timeout_add(10, onPoll, this);
        watchdog_ = g_timeout_add(timeoutMs, onWatchdog, this);
    }
    ~DialogScript() {
        if (poll_) g_source_remove(poll_);
        if (watchdog_) g_source_remove(watchdog_);
        for (guint id : idles_) g_source_remove(id);
    }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // Adds a step: once find() gives a window (and the step before has acted and its
    // xdotool run, if any, has ended), act on it.
    DialogScript& then(Find find, Act act) {
        steps_.push_back({std::move(find), std::move(act)});
        return *this;
    }
    // Steps that type with xdotool into the window find() gives.  xdotool's "type"
    // takes every word after it as text, so each "type" (with its "--delay N" and one
    // text) runs as an xdotool call of its own, in order with the keys around it.
    DialogScript& keys(Find find, const std::vector<std::string>& words) {
        std::vector<std::vector<std::string>> runs(1);
        for (size_t i = 0; i < words.size(); i++) {
            if (words[i] != "type") {
                runs.back().push_back(words[i]);
                continue;
            }
            std::vector<std::string> typed = {"type"};
            if (i + 2 < words.size() && words[i + 1] == "--delay") {
                typed.push_back(words[++i]);
                typed.push_back(words[++i]);
            }
            if (i + 1 < words.size()) typed.push_back(words[++i]);
            if (runs.back().empty()) runs.pop_back();
            runs.push_back(typed);
            runs.emplace_back();
        }
        for (const auto& run : runs) {
            if (run.empty()) continue;
            then(find, [this, run](GtkWidget* w) {
                typing_ = true;
                typeInto(w, run, &typedDone_);
            });
        }
        return *this;
    }
    // The message box's text is recorded and the box answered.
    DialogScript& box() {
        return then(mappedMessageBox, [this](GtkWidget* b) {
            boxes.push_back(boxText(b));
            closeBox(b);
        });
    }

    bool done() const { return next_ >= steps_.size() && !typing_ && acting_ == 0; }
    bool timedOut() const { return timedOut_; }
    // The texts of the boxes answered by box(), in order.
    std::vector<std::string> boxes;

private:
    struct Step {
        Find find;
        Act act;
    };
    static gboolean onPoll(gpointer self) {
        auto* t = static_cast<DialogScript*>(self);
        if (t->typing_) {
            if (!t->typedDone_) return G_SOURCE_CONTINUE;
            t->typing_ = t->typedDone_ = false;
        }
        if (t->pendingStart_ || t->next_ >= t->steps_.size()) return G_SOURCE_CONTINUE;
        GtkWidget* w = t->steps_[t->next_].find();
        if (!w) return G_SOURCE_CONTINUE;
        t->next_++;
        // Acted on from a source of its own: an act that opens a box runs that box's
        // loop, and the poll must go on meanwhile (a source does not run again while
        // it is being dispatched).  The next step waits until this act has started.
        t->pendingStart_ = true;
        t->acting_++;
        t->current_ = w;
        g_object_ref(w);
        t->idles_.push_back(g_idle_add(onAct, t));
        return G_SOURCE_CONTINUE;
    }
    static gboolean onAct(gpointer self) {
        auto* t = static_cast<DialogScript*>(self);
        const size_t step = t->next_ - 1;
        GtkWidget* w = t->current_;
        t->idles_.erase(t->idles_.begin());
        t->pendingStart_ = false;
        t->steps_[step].act(w);
        g_object_unref(w);
        t->acting_--;
        return G_SOURCE_REMOVE;
    }
    static gboolean onWatchdog(gpointer self) {
        auto* t = static_cast<DialogScript*>(self);
        t->timedOut_ = true;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_DELETE_EVENT);
        g_list_free(all);
        for (const char* key : {"edtEntry1", "cmbHost", "edtReply"})
            if (GtkWidget* w = mappedWindowWith(key)) gtk_widget_destroy(w);
        // Again each second: a caller may open the next box.
        t->watchdog_ = g_timeout_add(1000, onWatchdog, t);
        return G_SOURCE_REMOVE;
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool typing_ = false, typedDone_ = false, timedOut_ = false, pendingStart_ = false;
    int acting_ = 0;
    GtkWidget* current_ = nullptr;
    std::vector<guint> idles_;
    guint poll_ = 0, watchdog_ = 0;
};

// The mapped generic box whose text holds `part`; its text is recorded once.
inline DialogScript::Find boxSaying(const std::string& part, std::vector<std::string>* seen) {
    return [part, seen]() -> GtkWidget* {
        GtkWidget* b = mappedWindowWith("lblMessage");
        if (!b) return nullptr;
        const std::string text = boxText(b);
        if (text.find(part) == std::string::npos) return nullptr;
        if (seen->empty() || seen->back() != text) seen->push_back(text);
        return b;
    };
}

// Tests under openbox on the rig's display: one window manager for the suite.
class UnderOpenbox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(GtkRig::instance(), nullptr);
        wm_ = new BackgroundProgram;
        ASSERT_TRUE(startOpenbox(*wm_));
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }

private:
    static inline BackgroundProgram* wm_ = nullptr;
};

// The WM_CLASS property of a window as xprop prints it.
inline std::string wmClassOf(GtkWidget* w) {
    std::string out;
    runCommand("xprop -id " + std::to_string(xidOf(w)) + " WM_CLASS", &out);
    return out;
}

}  // namespace qortest
