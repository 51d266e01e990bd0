// The base of the XDMCP chooser, query dialog and performance panel suites: the main
// window with its menus, its custom signals connected to the installed handlers and
// the signal pump running, over a session whose packets from the scripted server go
// through the session handlers (so the server's host list, reports and counters
// arrive as in a session) and whose requests the server logs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/xdmcp_host.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/session_handlers.h"
#include "gui/engine_monitor.h"
#include "gui/gui_install.h"
#include "menu_dialog_fixture.h"
#include "support/plova_session.h"

namespace qortest {

class SessionPanelSuite : public MenuWindowSuite {
protected:
    void SetUp() override {
        savedEngine_ = engineGuiCalls;
        savedHandlers_ = mainWndHandlers;
        enterHome();
        guiInstall();
        notified().clear();
        xdmcpSetNotifyTapForTest(+[](const EngineNotify* n) { notified().push_back(n->type); });
    }
    void TearDown() override {
        if (pump_) g_source_remove(pump_);
        pump_ = 0;
        closeWindow();
        session_.reset();
        server_.reset();
        xdmcpSetNotifyTapForTest(nullptr);
        mainData.dlgType = DLG_NONE;
        mainWndHandlers = savedHandlers_;
        engineGuiCalls = savedEngine_;
        leaveHome();
    }

    // The window with its handlers, then the server with the steps and the session.
    void start(const std::string& steps) {
        openWindow();
        for (int i = 0; i < 14; i++)
            if (GCallback cb = mainWndHandlers.signals[i]) g_signal_connect(window_, kMainWndSignals[i], cb, &mainData);
        pump_ = g_timeout_add(100, engine_monitor, nullptr);
        server_ = std::make_unique<FakeSessionServer>(steps);
        ASSERT_GT(server_->port(), 0);
        for (const PlovaSlot& s : kPlovaSessionSlots) layer_.plovaVector[s.opcode] = s.proc;
        session_ = std::make_unique<PlovaSession>(server_->port(), &layer_);
        ASSERT_TRUE(session_->ok());
    }

    // The requests the server logged, as (minor, the whole request object's text).
    std::vector<const cJSON*> requests(LoggedRequests& log, int minor) const {
        std::vector<const cJSON*> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == minor) out.push_back(log.at(i));
        return out;
    }
    // The XDMCP choices the server logged: (choice, text).
    std::vector<std::pair<int, std::string>> choices() const {
        LoggedRequests log(*server_);
        std::vector<std::pair<int, std::string>> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == 29) out.emplace_back(log.num(i, "choice"), log.str(i, "text"));
        return out;
    }
    size_t loggedCount(int minor) const {
        LoggedRequests log(*server_);
        size_t n = 0;
        for (size_t i = 0; i < log.size(); i++) n += log.minor(i) == minor;
        return n;
    }
    bool waitChoices(size_t n) const {
        return gtkWaitFor([&] { return choices().size() >= n; }, std::chrono::seconds(30));
    }
    // The session-control requests (minor 38) as (code, value).
    std::vector<std::pair<int, int>> controls() const {
        LoggedRequests log(*server_);
        std::vector<std::pair<int, int>> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == 38) out.emplace_back(log.num(i, "code"), log.num(i, "value"));
        return out;
    }
    // What python's json makes of the settings file: the value of the key, printed
    // by json.dumps ("<missing>" without it).
    static std::string savedSetting(const std::string& key) {
        std::string out;
        runCommand(std::string(kPython) + " -c 'import json,sys,os\nd=json.load(open(sys.argv[1]))\n"
                   "print(json.dumps(d[sys.argv[2]]) if sys.argv[2] in d else \"<missing>\", end=\"\")' " +
                       std::string(getQORSettingsFilePath()) + " '" + key + "'",
                   &out);
        return out;
    }
    static std::vector<SignalType>& notified() {
        static std::vector<SignalType> n;
        return n;
    }
    static size_t focusCount() {
        size_t n = 0;
        for (SignalType t : notified()) n += t == GUI_FOCUS;
        return n;
    }

    std::unique_ptr<FakeSessionServer> server_;
    std::unique_ptr<PlovaSession> session_;

private:
    PlovaHandlerLayer layer_{};
    guint pump_ = 0;
    EngineGuiCalls savedEngine_;
    MainWndHandlers savedHandlers_;
};

}  // namespace qortest
