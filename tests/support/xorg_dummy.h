// A private Xorg with the dummy video driver, for tests that need what Xvfb lacks:
// the XFree86 video-mode extension and RANDR outputs of a real driver.  The server
// runs from a configuration written for it (one dummy screen, virtual size 4096 x
// 2160) with its own log file and an authority file, picks its display number itself
// (-displayfd) and is stopped by its process id.  It runs without root.
#pragma once

#include <string>
#include <vector>

#include "support/xvfb_server.h"

namespace qortest {

class XorgDummy {
public:
    XorgDummy() = default;
    ~XorgDummy();
    XorgDummy(const XorgDummy&) = delete;
    XorgDummy& operator=(const XorgDummy&) = delete;

    // Empty when this machine can run it; otherwise why not (the packages are
    // missing).  A test skips on that text only outside CI.
    static std::string unavailable();

    // Starts the server; false when it could not be started in time (its messages
    // are then in log()).
    bool start(int timeoutMs = 60000);
    void stop();

    const std::string& display() const { return server_.display(); }
    const std::string& authFile() const { return authFile_; }
    // What the server wrote to its log file and standard error.
    std::string log() const;
    // One output of the dummy driver (DUMMY0 to DUMMY15) switched on with a mode of
    // its own size, placed on the screen.
    struct Output {
        int index;
        int width, height;
        int x, y;
        bool primary = false;
    };
    // Switches the outputs on with xrandr (a new mode line of each size, added to
    // its output); false when xrandr refused.
    bool setOutputs(const std::vector<Output>& outputs);
    // The monitor's vendor and model names in the configuration.
    static constexpr const char* kVendor = "VendorXYZ";
    static constexpr const char* kModel = "ModelQ";

private:
    XvfbServer server_;
    std::string dir_;
    std::string authFile_;
};

}  // namespace qortest
