// A main window for the signal pump's tests: a GTK window published as MainWnd with
// the custom signals, a recording handler on each signal the pump emits, and the
// menu items the pump reaches by name; the pump's state is put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "support/gtk/gtk_rig.h"

namespace qortest {

struct Emission {
    std::string signal;
    int code;          // the record's code (-1 for signals without a record)
    std::string text;  // show_xdmcp's host text, the owner name of gui_token_owner
};

class PumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GtkRig::instance(), nullptr);
        drainQueue();
        mainWndRegisterSignals(GTK_TYPE_WINDOW);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        for (int i = 0; i < 13; i++) {
            const std::string name = kMainWndSignals[i];
            if (name == "session_close")
                g_signal_connect(window_, name.c_str(), G_CALLBACK(onBare), this);
            else if (name == "show_xdmcp")
                g_signal_connect(window_, name.c_str(), G_CALLBACK(onText), this);
            else
                g_signal_connect_data(window_, name.c_str(), G_CALLBACK(onRecord), this, nullptr,
                                      static_cast<GConnectFlags>(0));
        }
        itmScale_ = gtk_check_menu_item_new_with_label("Scale");
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(itmScale_), TRUE);
        itmPrint_ = gtk_menu_item_new_with_label("Print");
        g_object_ref_sink(itmScale_);
        g_object_ref_sink(itmPrint_);
        g_object_set_data_full(G_OBJECT(window_), "itmScale", itmScale_, g_object_unref);
        g_object_set_data_full(G_OBJECT(window_), "itmPrint", itmPrint_, g_object_unref);
        MainWnd = window_;
        guiDialogCalls = {};
        engineGuiCalls = {};
    }

    void TearDown() override {
        engineMonitorRemoveWakeup();
        drainQueue();
        for (char* p : keptOwners_) free(p);
        keptOwners_.clear();
        MainWnd = nullptr;
        gtk_widget_destroy(window_);
        gtkDrain();
        guiDialogCalls = {};
        engineGuiCalls = {};
        engineMonitorSetSaveChooser(nullptr);
        guiDownloadReset();
        bSpoolFile = 0;
        bForceSingleWindowMode = 0;
        bWinSignOut = 1;
        bLastWindowTerminated = 0;
        bUnsecuredDesktop = 0;
        guiCfgRootShutdown();
        guiSessionOwnerReset();
        guiSetProxyHostname("");
        guiSetTargetHost("", "");
        XCONFIGshutdown();
        SETTINGScleanup();
        was_connection_terminated = 0;
    }

    // Frees whatever is still queued.
    static void drainQueue() {
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }

    // One tick of the pump, and the idles it queued for records that may block.
    void tick() {
        EXPECT_TRUE(engine_monitor(nullptr));
        gtkDrain();
    }

    std::vector<std::string> signalsSeen() const {
        std::vector<std::string> out;
        for (const Emission& e : seen_) out.push_back(e.signal);
        return out;
    }

    // What a token-owner handler does with the owner name: keep it (take it out of
    // the record) when keepOwner_ is set.
    bool keepOwner_ = false;
    std::vector<char*> keptOwners_;
    std::vector<Emission> seen_;
    GtkWidget* window_ = nullptr;
    GtkWidget* itmScale_ = nullptr;
    GtkWidget* itmPrint_ = nullptr;

private:
    static void onBare(GtkWidget*, gpointer self) {
        static_cast<PumpTest*>(self)->seen_.push_back({"session_close", -1, ""});
    }
    static void onText(GtkWidget*, const char* host, gpointer self) {
        static_cast<PumpTest*>(self)->seen_.push_back({"show_xdmcp", -1, host ? host : ""});
    }
    static void onRecord(GtkWidget*, EngineSignal s, gpointer self) {
        auto* t = static_cast<PumpTest*>(self);
        GSignalInvocationHint* hint = g_signal_get_invocation_hint(t->window_);
        // GLib names signals with '-' for '_'.
        std::string name = hint ? g_signal_name(hint->signal_id) : "?";
        for (char& c : name)
            if (c == '-') c = '_';
        Emission e{name, s ? static_cast<int>(s->type) : -1, ""};
        if (s && s->type == GUI_TOKEN_OWNER) {
            e.text = s->u.hostName ? s->u.hostName : "";
            if (t->keepOwner_) {
                t->keptOwners_.push_back(s->u.hostName);
                s->u.hostName = nullptr;
            }
        }
        t->seen_.push_back(e);
    }
};

// A configuration tree for the engine (XCONFIGroot) from JSON text.
inline void setEngineConfig(const char* json) {
    XCONFIGsetRoot(cJSON_Parse(json));
    XCONFIGload();
}

}  // namespace qortest
