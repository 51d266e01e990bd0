// The reconnect window under Xvfb: the reason read from a stub "nmcli" first on PATH,
// the attempt count through the waits (on a test clock), the final state with Close,
// and Escape closing it as a user would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/auto_reconnect.h"
#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "gui/title_macros.h"
#include "dialogs/dialog_steps.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;

// Calls the reconnect window's functions directly and checks what they leave behind: the reason
// string, the label text, the attempt count and the closed state. The fixture puts a stub command
// at the front of PATH and replaces the clock and sleep with a counter that sleeping itself moves
// on. The window tests create the window, let waits pass through AutoReconnectDlgYield, then end
// with a final text, a destroy or a key. Window, clock and build flags are global to the process,
// so whatever a test changes has to be put back.
uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }
// Moving the clock is all this does, and a wait depends on it: if fakeNow stood still, a loop
// sleeping towards a deadline would never reach it. With sleeps of 10 ms, a five-second wait ends
// after 500 calls.
void fakeSleep(unsigned ms) { fakeNow += ms; }

GtkWidget* window() { return static_cast<GtkWidget*>(autoReconnectWindow()); }
// Child widgets are found by the name under which they are stored as object data on the window;
// the result is null without a window or for an unknown name.
GtkWidget* named(const char* name) {
    return window() ? GTK_WIDGET(g_object_get_data(G_OBJECT(window()), name)) : nullptr;
}
// Needs an open window: without one GTK returns a null text, from which no std::string may be
// built.
std::string label() { return gtk_label_get_text(GTK_LABEL(named("lblMessage"))); }

// "nmcli" on PATH printing the given output and ending with the given status.
class NmcliStub {
public:
    // The old PATH stays behind the stub's directory because the script itself still has to find
    // cat.
    NmcliStub() : savedPath_(getenv("PATH") ? getenv("PATH") : "") {
        setenv("PATH", (dir_.path() + ":" + savedPath_).c_str(), 1);
    }
    ~NmcliStub() { setenv("PATH", savedPath_.c_str(), 1); }
    void answer(const std::string& output, int status) {
        qortest::writeFile(dir_.file("out"), output);
        // Any call other than "nmcli device status" exits with 9, so a changed command line shows
        // up as a failed command. The output is kept in its own file and copied by cat, which
        // preserves a missing final line feed and needs no shell quoting.
        qortest::writeFile(dir_.file("nmcli"), "#!/bin/sh\n[ \"$1 $2\" = \"device status\" ] || exit 9\ncat '" +
                                                   dir_.file("out") + "'\nexit " + std::to_string(status) + "\n");
        chmod(dir_.file("nmcli").c_str(), 0755);
    }

private:
    qortest::TempDir dir_;
    std::string savedPath_;
};

const char* kHeader = "DEVICE  TYPE      STATE         CONNECTION\n";

class AutoReconnect : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "localhost:8443");
        fakeNow = 1'000'000;
        autoReconnectSetClockForTest(fakeClock, fakeSleep);
        // The default answer for tests that set none of their own; the full label text expected in
        // AttemptsCountThroughTheWaits relies on this cable reason.
        nmcli_.answer(std::string(kHeader) + "eth0    ethernet  unavailable   --\n", 0);
    }
    void TearDown() override {
        // Also runs after tests that closed the window or never opened one, so destroying has to
        // be harmless without a window.
        AutoReconnectDlgDestroy();
        autoReconnectSetClockForTest(nullptr, nullptr);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the stub is on PATH
    // for the whole test.
    NmcliStub nmcli_;
};

TEST_F(AutoReconnect, ReasonFromTheNetworkManager) {
    struct Row {
        const char* name;
        std::string output;
        int status;
        const char* reason;
    };
    const std::string h = kHeader;
    // Type and state must match on the same line: "unavailable" means the cable for ethernet but
    // the access point for wifi. A failed command leaves the reason empty, which is distinct from
    // "Reason: unknown" for readable output that decides nothing.
    const std::vector<Row> rows = {
        {"ethernet unavailable, more lines after it",
         h + "eth0    ethernet  unavailable   --\nwlan0   wifi      disconnected  --\nlo      loopback  unmanaged --\n",
         0, "Reason: Network cable unplugged"},
        {"wifi disconnected", h + "wlan0   wifi      disconnected  --\n", 0,
         "Reason: Lost connection to Wi-Fi access point"},
        {"a matching state on a device of another type is passed over",
         h + "ppp0    modem     disconnected  --\nwlan0   wifi      unavailable   --\n", 0,
         "Reason: Lost connection to Wi-Fi access point"},
        {"a last line without a line feed", h + "eth0    ethernet  unavailable   --", 0, "Reason: unknown"},
        {"nothing matches", h + "eth0    ethernet  connected     wired\n", 0, "Reason: unknown"},
        {"the command fails", "", 1, ""},
    };
    for (const Row& r : rows) {
        nmcli_.answer(r.output, r.status);
        const size_t before = proxyLogCachedBytes();
        getDisconnectReason();
        EXPECT_STREQ(autoReconnectReason(), r.reason) << r.name;
        EXPECT_GT(proxyLogCachedBytes(), before) << r.name;  // the walk is logged
    }
    // The server's address is the host part, resolved.
    EXPECT_STREQ(autoReconnectProxyIpAddr(), "127.0.0.1");
}

// qorcx explains a loss that the network manager does not by a jump of the wall clock
// (a suspended machine); qorc never does, and a deciding line or an unreadable output
// wins over the jump.
TEST_F(AutoReconnect, AClockJumpExplainsTheLossInTheProxyBuild) {
    struct Row {
        const char* name;
        int proxyBuild, clockJump;
        std::string output;
        int status;
        const char* reason;
    };
    const std::string h = kHeader;
    const std::string quiet = h + "eth0    ethernet  connected     wired\n";
    const std::vector<Row> rows = {
        {"qorcx, clock jump", 1, 1, quiet, 0, "Reason: Connection timed out"},
        {"qorcx, no jump", 1, 0, quiet, 0, "Reason: unknown"},
        {"qorc, clock jump", 0, 1, quiet, 0, "Reason: unknown"},
        {"qorcx, a deciding line", 1, 1, h + "eth0    ethernet  unavailable   --\n", 0,
         "Reason: Network cable unplugged"},
        {"qorcx, the command fails", 1, 1, "", 1, ""},
    };
    for (const Row& r : rows) {
        guiProxyBuild = r.proxyBuild;
        DetectedClockJump.store(r.clockJump);
        nmcli_.answer(r.output, r.status);
        getDisconnectReason();
        EXPECT_STREQ(autoReconnectReason(), r.reason) << r.name;
    }
    // TearDown does not reset these two globals, so they are put back here for whatever runs next.
    guiProxyBuild = 0;
    DetectedClockJump.store(0);

    // The window shows it in brackets.
    guiProxyBuild = 1;
    DetectedClockJump.store(1);
    nmcli_.answer(quiet, 0);
    AutoReconnectDlgCreate();
    // The label already holds the reason once creation returns, so the flags can go back now,
    // ahead of the ASSERT that would leave the test early.
    guiProxyBuild = 0;
    DetectedClockJump.store(0);
    ASSERT_NE(window(), nullptr);
    EXPECT_NE(label().find("[Reason: Connection timed out]"), std::string::npos) << label();
}

TEST_F(AutoReconnect, AttemptsCountThroughTheWaits) {
    AutoReconnectDlgCreate();
    ASSERT_NE(window(), nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window())), "Quillo Dravel Client - localhost:8443");
    EXPECT_EQ(label(), std::string("Quillo Dravel Client is attempting to recover from a connection interruption.\n"
                                   "[Reason: Network cable unplugged] \nConnecting to localhost:8443 [127.0.0.1]  "
                                   "attempt: 1.\n\nYou can cancel the attempt and resume the session at a later "
                                   "time. You may have to re-login to resume your session."));
    // The same text is kept in this global buffer, which is how the count can be read when there
    // is no window.
    EXPECT_EQ(std::string(auto_reconnect_message), label());
    for (const char* name : {"vbxDialog", "hbxMessage", "imgType", "hbxButton", "btn"})
        EXPECT_NE(named(name), nullptr) << name;
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(named("btn"))), "_Cancel");

    const uint64_t start = fakeNow;
    AutoReconnectDlgYield(5);
    EXPECT_NE(label().find("attempt: 1."), std::string::npos);
    EXPECT_GE(fakeNow - start, 5000u);  // waited its five seconds (on the test clock)
    AutoReconnectDlgYield(0);
    EXPECT_NE(label().find("attempt: 1."), std::string::npos);  // no seconds: no count
    // The first wait left the count at 1 and each further wait of at least a second adds one, so
    // these three show 2, 3 and 4.
    for (int expected = 2; expected <= 4; expected++) {
        AutoReconnectDlgYield(1);
        EXPECT_NE(label().find("attempt: " + std::to_string(expected) + "."), std::string::npos) << label();
    }
    AutoReconnectDlgCreate();  // one window only
    // Still 4: the second create neither restarted the count nor rewrote the text.
    EXPECT_NE(label().find("attempt: 4."), std::string::npos);

    AutoReconnectDlgSetButtonClose("Failed to reconnect after trying for 30 seconds.");
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(named("btn"))), "_Close");
    EXPECT_EQ(label(), "Failed to reconnect after trying for 30 seconds.");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window())), "Quillo Dravel Client");
    // The image keeps ownership of the name, so it is not freed here.
    const gchar* icon = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(named("imgType")), &icon, nullptr);
    EXPECT_STREQ(icon, "dialog-warning");
    AutoReconnectDlgDestroy();
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(AutoReconnectDlgClosed(), 1);
}

TEST_F(AutoReconnect, WithoutAWindowEveryCallReturns) {
    ASSERT_EQ(window(), nullptr);
    // With no window to close, a wait that only a closing could end would hang the test at these
    // two calls.
    AutoReconnectDlgYield(3);
    AutoReconnectDlgWaitClose();
    const size_t before = proxyLogCachedBytes();
    AutoReconnectDlgSetButtonClose("final text");
    EXPECT_GT(proxyLogCachedBytes(), before);  // logged in any case
    EXPECT_EQ(AutoReconnectDlgClosed(), 1);
}

TEST_F(AutoReconnect, TheProxyBuildCountsWithoutAWindow) {
    getDisconnectReason();  // attempts start at 1
    guiProxyBuild = 1;
    // The first two-second wait leaves the count at 1, the zero wait adds nothing and the last
    // wait makes it 2, all seen only through the message buffer.
    AutoReconnectDlgYield(2);
    AutoReconnectDlgYield(0);
    AutoReconnectDlgYield(2);
    guiProxyBuild = 0;
    EXPECT_EQ(window(), nullptr);
    EXPECT_NE(std::string(auto_reconnect_message).find("attempt: 2."), std::string::npos) << auto_reconnect_message;
}

TEST_F(AutoReconnect, EscapeClosesItAndTheScreenshotShowsIt) {
    // The frame and desktop properties awaited below, and the activation by xdotool, depend on a
    // running window manager.
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(qortest::startOpenbox(wm));
    AutoReconnectDlgCreate();
    ASSERT_NE(window(), nullptr);
    const unsigned long xid = qortest::xidOf(window());
    std::string wmClass;
    qortest::runCommand("xprop -id " + std::to_string(xid) + " WM_CLASS", &wmClass);
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    // The window manager adopts the window in its own time (reparenting it, which
    // unmaps it for a moment, then setting its desktop): the screenshot and the
    // activation wait until it has framed the window.
    EXPECT_TRUE(qortest::gtkWaitFor([&] {
        std::string extents;
        qortest::runCommand("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS _NET_WM_DESKTOP", &extents);
        // xprop prints the type and an equals sign only for a property that is set, and "not
        // found" otherwise, so both matches together mean the window has been framed and given a
        // desktop.
        return extents.find("_NET_FRAME_EXTENTS(CARDINAL) =") != std::string::npos &&
               extents.find("_NET_WM_DESKTOP(CARDINAL) =") != std::string::npos;
    }, 30s));
    EXPECT_TRUE(qortest::paintedScreenshot(window(), std::string(QOR_BINARY_DIR) + "/tests/auto_reconnect.png"))
        << "window manager " << (wm.running() ? "running" : "gone") << ": " << wm.log();

    // The loop's wait on the real clock: Escape typed by the user ends it early.
    autoReconnectSetClockForTest(nullptr, nullptr);
    qortest::xdotool("windowactivate --sync " + std::to_string(xid) + " key Escape");
    const auto begun = std::chrono::steady_clock::now();
    AutoReconnectDlgYield(60);
    // The wait asked for was 60 seconds, so returning in under 30 shows that closing the window
    // ended it, not the time running out.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(AutoReconnectDlgClosed(), 1);
}

}  // namespace
