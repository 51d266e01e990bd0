// The window tests' fixture: the signal pump's main window (pump_fixture.h) plus the
// window registry's state put back after each test, and readers of what the X server
// and the window manager hold about a window (xprop, xwininfo).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/signals.h"
#include "foundation/window_records.h"
#include "gui/gui_state.h"
#include "gui/qor_object.h"
#include "gui/root_size.h"
#include "gui/window_api.h"
#include "gui/xwindow_controller.h"
#include "pump_fixture.h"

namespace qortest {

inline XWindowController* controllerOf(uint64_t wid) { return GetQORObject()->xwinMapfind(wid); }

inline unsigned long xidOfWid(uint64_t wid) {
    XWindowController* c = controllerOf(wid);
    return c && c->window ? xidOf(c->window) : 0;
}

inline std::string displayArg() { return "-display '" + GtkRig::instance()->display() + "' "; }

// The output of a command line (empty on failure).
inline std::string commandOutput(const std::string& cmd) {
    std::string out;
    if (runCommand(cmd + " 2>/dev/null", &out) != 0) return "";
    return out;
}

// xprop of one property of a window (xid 0: the root window).
inline std::string xprop(unsigned long xid, const std::string& prop) {
    const std::string who = xid ? "-id " + std::to_string(xid) : "-root";
    return commandOutput("xprop " + displayArg() + who + " " + prop);
}

// openbox announces itself before it manages every window that maps: a probe window
// is mapped (again after a while, in case it mapped in between) until the window
// manager offers its actions on it.
inline bool waitWindowManagerManages() {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(probe), 50, 50);
    bool managed = false;
    for (int attempt = 0; attempt < 6 && !managed; attempt++) {
        gtk_widget_show(probe);
        managed = gtkWaitFor(
            [&] {
                const unsigned long xid = xidOf(probe);
                return xid && xprop(xid, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION") != std::string::npos;
            },
            std::chrono::seconds(10));
        if (!managed) {
            gtk_widget_hide(probe);
            gtkDrain();
        }
    }
    gtk_widget_destroy(probe);
    gtkDrain();
    return managed;
}

// The window ids after '#' in an xprop answer ("... # 0x200003, 0x400003").
inline std::vector<unsigned long> xpropIds(const std::string& answer) {
    std::vector<unsigned long> ids;
    const size_t hash = answer.find('#');
    if (hash == std::string::npos) return ids;
    std::string rest = answer.substr(hash + 1);
    for (char& c : rest)
        if (c == ',') c = ' ';
    std::istringstream in(rest);
    std::string word;
    while (in >> word) ids.push_back(std::stoul(word, nullptr, 16));
    return ids;
}

// The numbers after '=' in an xprop answer of cardinals.
inline std::vector<long> xpropNumbers(const std::string& answer) {
    std::vector<long> v;
    const size_t eq = answer.find('=');
    if (eq == std::string::npos) return v;
    std::string rest = answer.substr(eq + 1);
    for (char& c : rest)
        if (c == ',') c = ' ';
    std::istringstream in(rest);
    long n;
    while (in >> n) v.push_back(n);
    return v;
}

struct Point {
    int x = -1, y = -1;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
inline std::ostream& operator<<(std::ostream& os, const Point& p) { return os << "(" << p.x << ", " << p.y << ")"; }

// Where the client area of a window lies on the screen (xwininfo).
inline Point clientPosition(unsigned long xid) {
    const std::string info = commandOutput("xwininfo " + displayArg() + "-id " + std::to_string(xid));
    Point p;
    auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -100000 : atoi(info.c_str() + at + strlen(name));
    };
    p.x = field("Absolute upper-left X:");
    p.y = field("Absolute upper-left Y:");
    return p;
}

class WindowTest : public PumpTest {
protected:
    void SetUp() override {
        PumpTest::SetUp();
        InitQORObject();
        resetWindowState();
    }

    void TearDown() override {
        destroyAll();
        resetWindowState();
        PumpTest::TearDown();
    }

    // Creates a window through the pump, as the engine raises it.
    void create(uint64_t wid, int x, int y, int w, int h, int style = NORMAL, bool map = true) {
        raise_signal_geometry(GUI_CREATE_WINDOW, static_cast<int>(wid), x, y, w, h, style);
        if (map) raise_signal_int(GUI_MAP_WINDOW, static_cast<int>(wid));
        tick();
    }

    bool waitViewable(uint64_t wid) {
        return gtkWaitFor(
            [&] {
                XWindowController* c = controllerOf(wid);
                GdkWindow* w = c && c->window ? gtk_widget_get_window(c->window) : nullptr;
                // Mapped as GDK sees it (the map notification has arrived), not only
                // asked to be shown.
                return w && gdk_window_is_viewable(w) && !(gdk_window_get_state(w) & GDK_WINDOW_STATE_WITHDRAWN);
            },
            std::chrono::seconds(20));
    }

    void destroyAll() {
        std::vector<uint64_t> ids;
        for (const auto& e : GetQORObject()->xwinMap) ids.push_back(e.first);
        for (uint64_t id : ids) qorgtkDestroyWindow(id);
        gtkDrain();
    }

    static void resetWindowState() {
        rootWid = 0;
        widCreating = 0;
        cascadeX = cascadeY = 0;
        scaling_mode = -1;
        fShareStatus = 0;
        bToggleDesktop = 0;
        bInFullScreen = 0;
        QORLock lock;
        rootSize = {};
    }
};

}  // namespace qortest
