// qorcx's keep-above of its main window ("KeepAboveMainWnd" 1, 0, -1): the window
// manager test on check windows the test makes (a "_MUTTER_VERSION" of major number 0
// or other, none, one longer than 400 bytes, a check window that does not point back,
// one that is gone), the requests a root client sees without a window manager,
// openbox's state of the window, and real mutter, which does not get a kept-above main
// window when it is automatic.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "gui/gtk_helpers.h"
#include "gui/main_wnd.h"
#include "gui/title_macros.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "wm_state_watch.h"

namespace {

using namespace std::chrono_literals;

// Puts the keep-above decision through its cases and reads the outcome in three places: the
// probe's return value, mainwnd::bKeepAboveMainWnd, and the requests or window state that a
// WmStateWatch sees. Fake check windows supply the manager's identity first, then openbox and
// mutter run for real. The helpers use GDK's default display, so GtkRig::instance() comes first in
// each test. The root window's property and the GUI globals are shared by the tests, so
// CheckWindow's destructor and the fixture's TearDown clear them.
Display* xdpy() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// A window manager's check window as the test makes it: the root's
// "_NET_SUPPORTING_WM_CHECK" names it; it names itself (or `pointsTo`) and carries
// "_MUTTER_VERSION" of `type` when `version` is given.  Everything is removed again.
class CheckWindow {
public:
    // The window is never mapped; only its id and properties matter. A null version leaves
    // "_MUTTER_VERSION" absent, while "" creates the property with zero bytes, which is a separate
    // case.
    CheckWindow(const char* version, bool pointsBack = true, const char* type = "UTF8_STRING", bool gone = false) {
        Display* d = xdpy();
        w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
        XInternAtom(d, "UTF8_STRING", False);
        const Atom mutter = XInternAtom(d, "_MUTTER_VERSION", False);
        // Naming the root instead gives a property that exists and holds a valid window, yet fails
        // the self-reference that marks a live check window.
        Window self = pointsBack ? w_ : DefaultRootWindow(d);
        XChangeProperty(d, DefaultRootWindow(d), check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&w_), 1);
        XChangeProperty(d, w_, check, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&self), 1);
        if (version)
            XChangeProperty(d, w_, mutter, XInternAtom(d, type, False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(version), static_cast<int>(strlen(version)));
        // The root's property keeps the destroyed window's id, as after a manager that died.
        // Zeroing w_ stops the destructor from destroying it a second time.
        if (gone) {
            XDestroyWindow(d, w_);
            w_ = 0;
        }
        XSync(d, False);
    }
    // Deletes the root's property rather than restoring an earlier value, so a CheckWindow must
    // not be used while a real manager owns that property.
    ~CheckWindow() {
        Display* d = xdpy();
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False));
        if (w_) XDestroyWindow(d, w_);
        XSync(d, False);
    }

private:
    Window w_ = 0;
};

TEST(KeepAboveProbe, TheWindowManagerTest) {
    ASSERT_NE(qortest::GtkRig::instance(), nullptr);
    EXPECT_EQ(mainWndWindowManagerAllowsKeepAbove(xdpy()), 1) << "no window manager";
    // "42." plus 397 digits is exactly 400 bytes, and one more digit makes 401. Both strings must
    // outlive the rows, which hold only their c_str() pointers.
    const std::string longest = "42." + std::string(397, '1'), tooLong = longest + "1";
    struct Row {
        const char* name;
        const char* version;
        bool pointsBack;
        const char* type;
        bool gone;
        int allows;
    };
    // The answer is 0 only when every condition holds: a live window pointing to itself and a
    // UTF8_STRING version of at most 400 bytes with a nonzero major number. Each row expecting 1
    // breaks one of them.
    const Row rows[] = {
        {"mutter 42.1", "42.1", true, "UTF8_STRING", false, 0},
        {"mutter 43.8", "43.8", true, "UTF8_STRING", false, 0},
        {"major number 0", "0.9", true, "UTF8_STRING", false, 1},
        {"no version", nullptr, true, "UTF8_STRING", false, 1},
        {"a check window that does not point back", "42.1", false, "UTF8_STRING", false, 1},
        {"a version of another type", "42.1", true, "STRING", false, 1},
        {"a check window that is gone", "42.1", true, "UTF8_STRING", true, 1},
        {"an empty version", "", true, "UTF8_STRING", false, 1},
        {"400 bytes", longest.c_str(), true, "UTF8_STRING", false, 0},
        {"401 bytes", tooLong.c_str(), true, "UTF8_STRING", false, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Lives for one pass of the loop, so the root is clean again before the next row.
        CheckWindow w(r.version, r.pointsBack, r.type, r.gone);
        EXPECT_EQ(mainWndWindowManagerAllowsKeepAbove(xdpy()), r.allows);
    }
    EXPECT_EQ(mainWndWindowManagerAllowsKeepAbove(nullptr), 1);
}

class KeepAboveMainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        guiProxyBuild = 1;
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 120, 80);
        gtk_widget_show(window_);
        // The X id exists only once the widget is realized, which showing the toplevel does.
        xid_ = static_cast<xcb_window_t>(qortest::xidOf(window_));
    }
    void TearDown() override {
        guiProxyBuild = 0;
        mainwnd::bKeepAboveMainWnd = 0;
        gtk_widget_destroy(window_);
        qortest::gtkDrain();
    }
    GtkWidget* window_ = nullptr;
    xcb_window_t xid_ = 0;
};

// Without a window manager a root client sees the requests themselves.
TEST_F(KeepAboveMainWindow, RequestsWithoutAWindowManager) {
    qortest::WmStateWatch watch(qortest::GtkRig::instance()->display());
    ASSERT_TRUE(watch.ok());
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return watch.viewable(xid_); }, 30s));
    // In a "_NET_WM_STATE" request 0 removes and 1 adds: "below" is taken off and "above" is put
    // on.
    const qortest::WmStateWatch::Requests both = {{0, watch.below}, {1, watch.above}};
    struct Row {
        const char* name;
        int setting;
        const char* mutterVersion;  // a check window of mutter's kind, null: none
        qortest::WmStateWatch::Requests requests;
        int kept;
    };
    // Only -1 consults the manager: "42.1" turns it into 0 with no request sent, whereas an
    // explicit 1 is sent under the same version.
    const Row rows[] = {
        {"1", 1, nullptr, both, 1},
        {"0", 0, nullptr, {}, 0},
        {"-1, no window manager", -1, nullptr, both, 1},
        {"1 under mutter 42", 1, "42.1", both, 1},
        {"-1 under mutter 42", -1, "42.1", {}, 0},
        {"-1 under major number 0", -1, "0.9", both, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<CheckWindow> check;
        if (r.mutterVersion) check = std::make_unique<CheckWindow>(r.mutterVersion);
        // Takes in what is still pending before clearing, so that late requests from showing the
        // window or from the previous row are not counted here.
        watch.collect(xid_);
        watch.ours.clear();
        watch.toolkit.clear();
        mainWndKeepAboveProbe(window_, r.setting);
        EXPECT_EQ(mainwnd::bKeepAboveMainWnd, r.kept);
        // A round trip of the watch's own: the requests sent before it have arrived.
        qortest::gtkDrain();
        // Our own connection is synced first; the watch's round trip can only bring in requests
        // the server has already processed.
        XSync(xdpy(), False);
        watch.holds(xid_, watch.state, 0);
        watch.collect(xid_);
        EXPECT_EQ(watch.ours, r.requests);
        EXPECT_TRUE(watch.toolkit.empty());
    }
}

TEST_F(KeepAboveMainWindow, AutomaticUnderOpenboxAndMutter) {
    qortest::WmStateWatch watch(qortest::GtkRig::instance()->display());
    ASSERT_TRUE(watch.ok());
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return watch.viewable(xid_); }, 30s));
    {
        qortest::BackgroundProgram wm;
        ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
        const xcb_atom_t extents = watch.atom("_NET_FRAME_EXTENTS");
        // Frame extents on the window show that openbox has taken it over, so the state request
        // that follows has a manager to act on it.
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return watch.holds(xid_, extents, 0); }, 30s));
        mainWndKeepAboveProbe(window_, -1);
        EXPECT_EQ(mainwnd::bKeepAboveMainWnd, 1);
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return watch.holds(xid_, watch.state, watch.above); }, 30s));
        // Also leaves the window without the state, which the last check under mutter relies on.
        GDKwindowSetKeepAbove(gtk_widget_get_window(window_), 0);
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return !watch.holds(xid_, watch.state, watch.above); }, 30s));
        wm.stop();
    }
    // mutter names its version on its check window: automatic keep-above is off.
    qortest::BackgroundProgram mutter;
    ASSERT_TRUE(mutter.start({"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"},
                             {"DISPLAY=" + qortest::GtkRig::instance()->display()}));
    // Polls in two steps, since the root may name the check window before the version is set. From
    // "window id # 0x400003" the 12 characters of the label are skipped and the 8 up to the line's
    // end become the id for the second xprop.
    const bool announced = qortest::gtkWaitFor(
        [&] {
            std::string out;
            qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() +
                                    " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null",
                                &out);
            const size_t at = out.find("window id # ");
            if (at == std::string::npos) return false;
            std::string version;
            qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xprop -id " +
                                    out.substr(at + 12, out.find('\n', at) - at - 12) + " _MUTTER_VERSION 2>/dev/null",
                                &version);
            // xprop prints a string value in quotes; for an absent property its message has none.
            return version.find("\"") != std::string::npos;
        },
        60s);
    ASSERT_TRUE(announced) << mutter.log();
    watch.collect(xid_);
    watch.ours.clear();
    mainWndKeepAboveProbe(window_, -1);
    EXPECT_EQ(mainwnd::bKeepAboveMainWnd, 0);
    qortest::gtkDrain();
    // Called for its round trip: without it an empty list could just mean that a request had not
    // arrived yet.
    watch.holds(xid_, watch.state, 0);
    watch.collect(xid_);
    EXPECT_TRUE(watch.ours.empty());
    EXPECT_FALSE(watch.holds(xid_, watch.state, watch.above));
    mutter.stop();
}

}  // namespace
