// The File and Print Manager under openbox over a session connection to the scripted
// server, whose file-transfer peer serves a folder of the test as the server's file
// system.  The window is opened from the main window's menu; the server's messages
// reach their handlers while the GTK main loop runs; the mouse and the keys are
// xdotool's.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_files.h"
#include "dialogs/transfer_paths.h"
#include "dialogs/transfer_window.h"
#include "gui/main_wnd.h"
#include "menu_dialog_fixture.h"
#include "transfer_wire.h"

namespace qortest {

struct ListRow {
    int type;
    std::string name, time, size;
};

inline std::vector<ListRow> rowsOf(GtkWidget* tv) {
    std::vector<ListRow> rows;
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(tv));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        int type = 0;
        gchar *name = nullptr, *time = nullptr, *size = nullptr;
        gtk_tree_model_get(m, &it, 0, &type, 2, &name, 3, &time, 4, &size, -1);
        rows.push_back(ListRow{type, name ? name : "", time ? time : "", size ? size : ""});
        g_free(name);
        g_free(time);
        g_free(size);
    }
    return rows;
}

inline std::vector<std::string> namesOf(GtkWidget* tv) {
    std::vector<std::string> out;
    for (const ListRow& r : rowsOf(tv)) out.push_back(r.name);
    return out;
}

// The row's path in the list, or null.
inline GtkTreePath* rowNamed(GtkWidget* tv, const std::string& name) {
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(tv));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
        gchar* n = nullptr;
        gtk_tree_model_get(m, &it, 2, &n, -1);
        const bool hit = n && name == n;
        g_free(n);
        if (hit) return gtk_tree_model_get_path(m, &it);
    }
    return nullptr;
}

// Runs xdotool and keeps GTK running until it ended.
inline bool xdo(const std::vector<std::string>& args) {
    bool done = false;
    xdotoolAsync(args, &done);
    return gtkWaitFor([&] { return done; }, std::chrono::seconds(60));
}

// The point (x, y) of the widget in its toplevel's coordinates.
inline std::vector<std::string> moveTo(GtkWidget* widget, int x, int y) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int tx = 0, ty = 0;
    gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty);
    return {"mousemove", "--window", std::to_string(xidOf(top)), std::to_string(tx), std::to_string(ty)};
}

// Clicks the middle of a widget (a button, a column header).
inline bool clickWidget(GtkWidget* widget, int button = 1) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    std::vector<std::string> args = moveTo(widget, a.width / 2, a.height / 2);
    args.push_back("click");
    args.push_back(std::to_string(button));
    return xdo(args);
}

// Counts the button presses and releases the widget gets (whatever its handlers
// do with them), so that a click is known to have been handled.
class ButtonCount {
public:
    explicit ButtonCount(GtkWidget* w) : widget_(w) {
        press_ = g_signal_add_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), 0, hook, this,
                                            nullptr);
        release_ = g_signal_add_emission_hook(g_signal_lookup("button-release-event", GTK_TYPE_WIDGET), 0, hook,
                                              this, nullptr);
    }
    ~ButtonCount() {
        g_signal_remove_emission_hook(g_signal_lookup("button-press-event", GTK_TYPE_WIDGET), press_);
        g_signal_remove_emission_hook(g_signal_lookup("button-release-event", GTK_TYPE_WIDGET), release_);
    }
    int presses = 0, releases = 0;

private:
    static gboolean hook(GSignalInvocationHint*, guint n, const GValue* values, gpointer self) {
        auto* t = static_cast<ButtonCount*>(self);
        if (n < 2 || g_value_get_object(&values[0]) != t->widget_) return TRUE;
        auto* e = static_cast<GdkEventButton*>(g_value_get_boxed(&values[1]));
        if (e && e->type == GDK_BUTTON_PRESS) ++t->presses;
        if (e && e->type == GDK_BUTTON_RELEASE) ++t->releases;
        return TRUE;
    }
    GtkWidget* widget_;
    gulong press_ = 0, release_ = 0;
};

// Clicks the name cell of the row (mods: "ctrl" and the like held meanwhile; count 2
// for a double click), and waits until the list has handled the clicks.  Separate
// clicks on one row are kept apart by more than the double-click time, so that two
// steps of a test are never taken for a double click.
inline bool clickRow(GtkWidget* tv, const std::string& name, int button = 1, const std::string& mod = "",
                     int count = 1) {
    static gint64 lastClick = 0;
    static std::string lastName;
    GtkTreePath* path = rowNamed(tv, name);
    if (!path) return false;
    gint doubleMs = 400;
    g_object_get(gtk_widget_get_settings(tv), "gtk-double-click-time", &doubleMs, nullptr);
    const gint64 apart = lastClick + (doubleMs + 200) * G_TIME_SPAN_MILLISECOND;
    if (name == lastName) gtkWaitFor([&] { return g_get_monotonic_time() > apart; }, std::chrono::seconds(5));
    GdkRectangle r;
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(tv), path, nullptr, FALSE, 0, 0);
    gtkDrain();
    gtk_tree_view_get_cell_area(GTK_TREE_VIEW(tv), path, gtk_tree_view_get_column(GTK_TREE_VIEW(tv), 0), &r);
    gtk_tree_path_free(path);
    int wx = 0, wy = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(tv), r.x + 40, r.y + r.height / 2, &wx, &wy);
    std::vector<std::string> args = moveTo(tv, wx, wy);
    if (!mod.empty()) args.insert(args.end(), {"keydown", mod});
    args.insert(args.end(), {"click", "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)});
    if (!mod.empty()) args.insert(args.end(), {"keyup", mod});
    ButtonCount seen(tv);
    const bool ok = xdo(args);
    // A popup menu takes the release of the button that opened it.
    const bool handled = gtkWaitFor([&] { return seen.presses >= count && (button == 3 || seen.releases >= count); },
                                    std::chrono::seconds(20));
    gtkDrain();
    lastClick = g_get_monotonic_time();
    lastName = name;
    return ok && handled;
}

class ManagerSuite : public MenuWindowSuite {
protected:
    // extra: further members of the peer's step (a JSON text starting with ',').
    void startSession(const std::string& extra = "") {
        local_ = root_.file("local");
        remote_ = root_.file("remote");
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        if (access(remote_.c_str(), F_OK) != 0) {
            ASSERT_EQ(mkdir(remote_.c_str(), 0755), 0);
        }
        server_ = std::make_unique<FakeSessionServer>(R"([{"op": "ft_peer", "root": ")" + remote_ +
                                                      R"(", "timeout": 240)" + extra + "}]");
        ASSERT_GT(server_->port(), 0);
        session_ = std::make_unique<NotifySession>(server_->port());
        ASSERT_TRUE(session_->ok());
        session_->start();
        feed_ = std::make_unique<ServerFeed>(session_->pio()->sio.sock);
    }
    void SetUpManager(const std::string& sessionConfig = R"({"DisplayNum": 7})", const std::string& extra = "") {
        enterHome();
        fileTransferResetForTest();
        resetFileSizeLimitForTest();
        ftLocationsResetForTest();
        saved_ = transferAsk;
        transferAsk = transferAskBoxes();
        startSession(extra);
        if (HasFatalFailure()) return;
        openWindow(sessionConfig);
    }
    void TearDown() override {
        if (GtkWidget* w = fileTransferWindow()) gtk_widget_destroy(w);
        gtkDrain();
        closeWindow();
        if (feed_) feed_->stop();
        if (session_) session_->closeSocket();
        if (server_) server_->wait();
        feed_.reset();
        session_.reset();
        g_free(mainwnd::pszLocalDir);
        mainwnd::pszLocalDir = nullptr;
        free(currentLocalFileDir);
        currentLocalFileDir = nullptr;
        transferAsk = saved_;
        fileTransferResetForTest();
        resetFileSizeLimitForTest();
        ftLocationsResetForTest();
        leaveHome();
    }

    // Opens the window from the menu on the local folder; waits until it is mapped
    // and the server's listing is shown.
    GtkWidget* openManager(const std::string& localDir = "") {
        g_free(mainwnd::pszLocalDir);
        mainwnd::pszLocalDir = g_strdup((localDir.empty() ? local_ : localDir).c_str());
        const int before = feed_->listings();
        activate("itmPrint");
        GtkWidget* w = fileTransferWindow();
        if (!w) return nullptr;
        if (!gtkWaitFor([&] {
                GdkWindow* g = gtk_widget_get_window(w);
                return g && gdk_window_is_viewable(g) && feed_->listings() > before;
            }, std::chrono::seconds(30)))
            return nullptr;
        gtkDrain();
        return w;
    }
    GtkWidget* part(const char* key) const {
        GtkWidget* w = fileTransferWindow();
        return w ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key)) : nullptr;
    }
    GtkWidget* localList() const { return part("treeLocal"); }
    GtkWidget* remoteList() const { return part("treeRemote"); }

    // Waits for the next listing to be shown.
    bool relisted(int before) {
        const bool ok = gtkWaitFor([&] { return feed_->listings() > before; }, std::chrono::seconds(30));
        gtkDrain();
        return ok;
    }
    // Waits until the window and the list have the keyboard focus.
    bool focused(GtkWidget* tv) {
        GtkWidget* w = fileTransferWindow();
        gtk_window_present(GTK_WINDOW(w));
        gtk_widget_grab_focus(tv);
        if (gtkWaitFor([&] { return gtk_window_is_active(GTK_WINDOW(w)) && gtk_widget_has_focus(tv); },
                       std::chrono::seconds(10)))
            return true;
        // A window manager that did not give the focus gets a click on the window.
        xdo({"windowactivate", "--sync", std::to_string(xidOf(w))});
        gtk_widget_grab_focus(tv);
        return gtkWaitFor([&] { return gtk_window_is_active(GTK_WINDOW(w)) && gtk_widget_has_focus(tv); },
                          std::chrono::seconds(30));
    }
    // Keys to the focused list.
    bool keys(GtkWidget* tv, const std::vector<std::string>& k) {
        if (!focused(tv)) return false;
        std::vector<std::string> args = {"key", "--delay", "80"};
        args.insert(args.end(), k.begin(), k.end());
        return xdo(args);
    }

    // The requests of the minor logged so far (fields as the server decodes them).
    template <typename F>
    void eachLogged(int minor, F f) const {
        LoggedRequests log(*server_);
        for (size_t i = 0; i < log.size(); ++i)
            if (log.minor(i) == minor) f(log, i);
    }
    // The server's log lines other than requests (for the messages of failures).
    std::string serverLog() const {
        std::string out;
        for (const std::string& l : server_->logLines())
            if (l.find("\"request\"") == std::string::npos) out += l + "\n";
        return out;
    }
    int countLogged(int minor) const {
        int n = 0;
        eachLogged(minor, [&](const LoggedRequests&, size_t) { ++n; });
        return n;
    }
    // The transfer requests (minor 90) of the progress code: "filetype local remote".
    std::vector<std::string> transfers(int code) const {
        std::vector<std::string> out;
        eachLogged(90, [&](const LoggedRequests& l, size_t i) {
            if (l.num(i, "progress") == code)
                out.push_back(std::to_string(l.num(i, "direction")) + " " + std::to_string(l.num(i, "filetype")) + " " +
                              std::to_string(l.num(i, "action")) + " " + l.str(i, "desktop_fname") + " " +
                              l.str(i, "proxy_fname"));
        });
        return out;
    }

    std::string local_, remote_;
    std::unique_ptr<FakeSessionServer> server_;
    std::unique_ptr<NotifySession> session_;
    std::unique_ptr<ServerFeed> feed_;
    TransferAsk saved_{};
};

}  // namespace qortest
