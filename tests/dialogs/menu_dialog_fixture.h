// The bases of the suites of the dialogs the main window's menus open: a main window
// with its menus connected and the dialogs installed, in a home of its own, and the
// same over a session connection to the scripted server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialogs_install.h"
#include "engine/cmdline.h"
#include "gui/box_driver.h"
#include "gui/dialog_calls.h"
#include "gui/main_wnd.h"
#include "gui/main_wnd_fixture.h"
#include "gui/main_wnd_private.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace qortest {

// A picture of the window once it has been painted.
inline bool screenshotPainted(GtkWidget* w, const std::string& png) {
    bool drawn = false;
    const gulong id = g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return FALSE;
    }), &drawn);
    gtk_widget_queue_draw(w);
    const bool ok = gtkWaitFor([&] { return drawn; }, std::chrono::seconds(30));
    g_signal_handler_disconnect(w, id);
    gdk_display_sync(gtk_widget_get_display(w));
    return ok && screenshotWindow(xidOf(w), png);
}

// A main window with its menus connected and the dialogs installed, shown.
class MenuWindowSuite : public MainWndSuite {
protected:
    // The session configuration and the remembered server the titles show.
    void openWindow(const std::string& sessionConfig = R"({"DisplayNum": 7})") {
        config(sessionConfig);
        snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "node.example:4000");
        guiDialogCalls = {};
        dialogsInstall();
        window_ = create_MainWnd();
        MainWnd = window_;
        mainData.self = window_;
        mainWndConnectMenus(window_);
        initialUpdate(1);
        gtk_widget_show_all(window_);
        ASSERT_TRUE(gtkWaitFor([&] { return gtk_widget_get_mapped(window_); }, std::chrono::seconds(30)));
    }
    void closeWindow() {
        if (mainwnd::TraceDlg) gtk_widget_destroy(mainwnd::TraceDlg);
        if (mainwnd::AboutDlg) gtk_widget_destroy(mainwnd::AboutDlg);
        if (window_) gtk_widget_destroy(window_);
        window_ = nullptr;
        MainWnd = nullptr;
        mainData.self = nullptr;
        gtkDrain();
        guiDialogCalls = {};
        pszRemember_Host[0] = 0;
    }

    GtkWidget* item(const char* key) const {
        return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window_), key));
    }
    void activate(const char* key) {
        GtkWidget* w = item(key);
        ASSERT_NE(w, nullptr) << key;
        gtk_menu_item_activate(GTK_MENU_ITEM(w));
    }

    GtkWidget* window_ = nullptr;
};

// The window over a session connection to the scripted server (which drains and
// logs every request).
class MenuDialogSuite : public MenuWindowSuite {
protected:
    void SetUp() override {
        enterHome();
        server_ = std::make_unique<FakeSessionServer>(R"([{"op":"drain","timeout":120}])");
        ASSERT_GT(server_->port(), 0);
        session_ = std::make_unique<NotifySession>(server_->port());
        ASSERT_TRUE(session_->ok());
        session_->start();
        openWindow();
    }
    void TearDown() override {
        closeWindow();
        session_.reset();
        server_.reset();
        leaveHome();
    }

    // The requests the server has logged so far with this minor opcode: their text
    // fields ("<none>" for a request without one).
    std::vector<std::string> logged(int minor) const {
        LoggedRequests log(*server_);
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == minor) out.push_back(cJSON_GetObjectItem(log.at(i), "text") ? log.str(i, "text") : "<none>");
        return out;
    }
    // Waits (keeping GTK running) until the server has logged n requests of the minor.
    bool waitLogged(int minor, size_t n = 1) const {
        return gtkWaitFor([&] { return logged(minor).size() >= n; }, std::chrono::seconds(20));
    }
    // Every request reaches the server, which then has them all in its log.
    void endSession() {
        session_->closeSocket();
        ASSERT_EQ(server_->wait(), 0);
    }

    std::unique_ptr<FakeSessionServer> server_;
    std::unique_ptr<NotifySession> session_;
};

}  // namespace qortest
