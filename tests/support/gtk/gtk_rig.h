// The rig of the GUI tests: one private Xvfb per test program with GTK initialised on
// it (a gtest environment), window managers and tray hosts started and stopped by
// their process ids, screenshots of one window by its id, pixel probes and image
// comparison through ImageMagick, xdotool on the rig's display, and a headless
// Wayland compositor whose output can be captured.  Every wait is bounded and keeps
// the GLib main context running, so GTK's own events are handled while a test waits.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace qortest {

// Runs the default main context until pred holds or the time-out passes; each round
// blocks for an event or at most a few milliseconds.  True when pred held.
bool gtkWaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// Handles every event that is pending now (bounded).
void gtkDrain();

class GtkRig : public ::testing::Environment {
public:
    // The Xvfb arguments (a "-screen" of the test's choice, say).
    explicit GtkRig(std::vector<std::string> xvfbArgs = {});
    void SetUp() override;
    void TearDown() override;

    // The rig of this test program (null before SetUp).
    static GtkRig* instance();
    const std::string& display() const { return xvfb_.display(); }

private:
    std::vector<std::string> args_;
    XvfbServer xvfb_;
};

// A program run in the background on the rig's display: started with extra
// environment, stopped by its process id (SIGTERM, then SIGKILL after a bounded
// wait) and reaped.  Its output goes to a log file.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram() { stop(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    void stop();
    // True while the process has not ended.
    bool running();
    // The exit status once running() has seen the process end by itself (-1 while it
    // runs, or when it ended by a signal).
    int exitStatus() const { return status_; }
    pid_t pid() const { return pid_; }
    std::string log() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    TempDir dir_;
};

// openbox on the rig's display; waits until it announces itself on the root window.
bool startOpenbox(BackgroundProgram& wm, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// trayer on the rig's display; waits until it owns the system-tray selection.
bool startTrayer(BackgroundProgram& tray, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What a tray that replaces its socket windows does to GTK's embedding: a request
// of the GUI's own X connection, with no error trap, on a window another client has
// just destroyed.  The request is synced, so its error has been handled on return
// (GDK's own handler ends the program on it).  False when the window could not be made.
bool requestOnAWindowAnotherClientDestroyed();

// The X window id of a realised GTK window.
unsigned long xidOf(GtkWidget* window);
// Writes a PNG of one window (xwd by window id, converted by ImageMagick).
bool screenshotWindow(unsigned long xid, const std::string& png);

struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// The colour of one pixel of a picture; r = -1 when it could not be read.
Rgb pixelAt(const std::string& png, int x, int y);
// The width and height of a picture ({0, 0} when it cannot be read).
std::pair<int, int> imageSize(const std::string& png);
// The width and height xwininfo gives for a window ({0, 0} when it gives none).
std::pair<int, int> windowSize(unsigned long xid);
// How many pixels of a picture have exactly this colour (-1 on failure).
long countColour(const std::string& png, const Rgb& colour);
// Pixels that differ between two pictures ("compare -metric AE"); -1 on failure.
long compareAE(const std::string& a, const std::string& b);
// Runs xdotool with the arguments on the rig's display (at most 60 seconds); its exit
// status.
int xdotool(const std::string& args, std::string* out = nullptr);

// weston with the headless back end and pixman rendering, in a private runtime
// folder (mode 0700), with the screenshot interface open (--debug).  Its socket name
// is handed to clients through WAYLAND_DISPLAY of their own environment only.
class WestonHeadless {
public:
    bool start(int width = 640, int height = 480, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void stop() { weston_.stop(); }
    const std::string& runtimeDir() const { return dir_.path(); }
    const std::string& socket() const { return socket_; }
    // The environment a Wayland client of this compositor needs.
    std::vector<std::string> clientEnv() const;
    // Captures the output into png (weston-screenshooter); false on failure.
    bool screenshot(const std::string& png);
    std::string log() const { return weston_.log(); }

private:
    TempDir dir_;
    std::string socket_;
    BackgroundProgram weston_;
};

// The helper program that shows a red window (see red_window.cpp).
std::string redWindowProgram();

}  // namespace qortest
