// The client main's reconnect loop with the real reconnect window, in this process
// against the scripted server: the window comes up when the first connection ends and
// goes once the second session runs; a server that never returns ends in the final
// message with Close, which Return closes.  The loop and the window share one test
// clock, which their 10 ms waits move on, so no test waits real seconds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/auto_reconnect.h"
#include "dialogs/dialog_steps.h"
#include "engine/client/client_program.h"
#include "engine/client/process_entry.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/gui_calls.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"

namespace {

using qortest::FakeSessionServer;
using qortest::TempDir;

uint64_t nowMs = 0;
uint64_t testClock() { return nowMs; }
void testSleep(unsigned ms) { nowMs += ms; }

GtkWidget* window() { return static_cast<GtkWidget*>(autoReconnectWindow()); }
std::string windowTitle() { return window() ? gtk_window_get_title(GTK_WINDOW(window())) : ""; }
std::string windowText() {
    GtkWidget* l = window() ? GTK_WIDGET(g_object_get_data(G_OBJECT(window()), "lblMessage")) : nullptr;
    return l ? gtk_label_get_text(GTK_LABEL(l)) : "";
}
std::string buttonLabel() {
    GtkWidget* b = window() ? GTK_WIDGET(g_object_get_data(G_OBJECT(window()), "btn")) : nullptr;
    return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

// What the window showed at the calls of the loop.
struct Seen {
    std::string title, text;   // right after it was created
    bool destroyedOpen = false;  // the loop destroyed it while it was open
    std::string finalText, finalButton;
};
Seen seen;
bool cancelAtOnce = false;

void createAndLook() {
    AutoReconnectDlgCreate();
    seen.title = windowTitle();
    seen.text = windowText();
    // The user presses Cancel as soon as the window is on the screen.
    if (cancelAtOnce && window()) qortest::keysWhenActive(window(), {"key", "Escape"});
}
void destroyAndLook() {
    if (window()) seen.destroyedOpen = true;
    AutoReconnectDlgDestroy();
}
// The final state, answered by the user with Return once it is on the screen.
void closeAndLook(const char* message) {
    AutoReconnectDlgSetButtonClose(message);
    seen.finalText = windowText();
    seen.finalButton = buttonLabel();
    if (window()) qortest::keysWhenActive(window(), {"key", "Return"});
}

class ReconnectLoop : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        chmod(runtime_.path().c_str(), 0700);
        setenv("USER", "qortest", 1);
        setenv("PATH", (stub_.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : "")).c_str(), 1);
        qortest::writeFile(stub_.file("nmcli"), "#!/bin/sh\nprintf 'DEVICE TYPE STATE\\neth0 ethernet unavailable\\n'\n");
        chmod(stub_.file("nmcli").c_str(), 0755);
        ASSERT_EQ(chdir(cwd_.path().c_str()), 0);
        freeArgs();
        seen = Seen{};
        cancelAtOnce = false;
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.AutoReconnectDlgCreate = createAndLook;
        engineGuiCalls.AutoReconnectDlgYield = AutoReconnectDlgYield;
        engineGuiCalls.AutoReconnectDlgSetButtonClose = closeAndLook;
        engineGuiCalls.AutoReconnectDlgWaitClose = AutoReconnectDlgWaitClose;
        engineGuiCalls.AutoReconnectDlgClosed = AutoReconnectDlgClosed;
        engineGuiCalls.AutoReconnectDlgDestroy = destroyAndLook;
        nowMs = 5'000'000'000;
        processEntrySetClockForTest(testClock);
        autoReconnectSetClockForTest(testClock, testSleep);
    }
    void TearDown() override {
        AutoReconnectDlgDestroy();
        processEntrySetClockForTest(nullptr);
        autoReconnectSetClockForTest(nullptr, nullptr);
        engineGuiCalls = EngineGuiCalls{};
        setenv("PATH", savedPath_.c_str(), 1);
    }
    int run(const FakeSessionServer& fake) {
        std::vector<std::string> args = {"qorc", "-server", "127.0.0.1:" + std::to_string(fake.port())};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return qorClientProcessEntry(int(args.size()), argv.data(), kQorcProgram);
    }
    static std::string session(const std::string& config) {
        return R"([{"op":"setup"},{"op":"query_desktop","config":)" + config +
               R"(},{"op":"register_device","accept":true},{"op":"expect","minor":3},{"op":"expect","minor":12},
                  {"op":"wait","ms":200},{"op":"close"}])";
    }
    std::string savedPath_ = getenv("PATH") ? getenv("PATH") : "";
    TempDir runtime_, cwd_, stub_;
};

TEST_F(ReconnectLoop, TheWindowShowsWhileTheSessionIsResumed) {
    FakeSessionServer fake(R"({"connections": [)" +
                           session(R"({"AutoReconnect":1,"CrashRecovery":1,"AutoReconnectToken":"tok-9"})") + "," +
                           session(R"({"AutoReconnect":0,"AutoReconnectToken":"tok-10"})") + "]}");
    ASSERT_GT(fake.port(), 0);
    EXPECT_EQ(run(fake), 0);
    EXPECT_EQ(seen.title, "Quillo Dravel Client - 127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_NE(seen.text.find("[Reason: Network cable unplugged]"), std::string::npos) << seen.text;
    EXPECT_NE(seen.text.find("attempt: 1."), std::string::npos) << seen.text;
    EXPECT_TRUE(seen.destroyedOpen);  // removed once the second session had started
    EXPECT_EQ(window(), nullptr);
    ASSERT_EQ(fake.wait(), 0);
}

TEST_F(ReconnectLoop, AServerThatNeverReturnsEndsInTheFinalMessage) {
    FakeSessionServer fake(R"({"connections": [)" +
                           session(R"({"AutoReconnect":1,"CrashRecovery":1,"ReconnectMaxTimeout":3,)"
                                   R"("AutoReconnectToken":"tok-9"})") +
                           "]}");
    ASSERT_GT(fake.port(), 0);
    run(fake);  // returns once Return closed the final message
    EXPECT_EQ(seen.finalText, "Failed to reconnect after trying for 3 seconds.");
    EXPECT_EQ(seen.finalButton, "_Close");
    EXPECT_EQ(window(), nullptr);
}

TEST_F(ReconnectLoop, CancelDuringTheAttemptsEndsTheLoop) {
    // No limit on the attempts ("ReconnectMaxTimeout" at its default of a day): only
    // the user's Cancel ends the loop.
    FakeSessionServer fake(R"({"connections": [)" +
                           session(R"({"AutoReconnect":1,"CrashRecovery":1,"AutoReconnectToken":"tok-9"})") + "]}");
    ASSERT_GT(fake.port(), 0);
    cancelAtOnce = true;
    const uint64_t start = nowMs;
    run(fake);
    EXPECT_FALSE(seen.title.empty());
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(seen.finalText.empty());  // no final message after a cancel
    EXPECT_LT(nowMs - start, 3'600'000u);  // ended long before the limit
}

}  // namespace
