// Preparation of a host display in the tests: runs it on a scripted host or on a real
// server and undoes it at the end of the scope, leaving the desktop record as a
// fresh process has it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../fuzz/host_responder.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "proxy/display/host_state.h"
#include "proxy/engine/host_prepare.h"

namespace qorxtest {

inline void clearDesktop() {
    free(xdt.display);
    xdt.display = nullptr;
    xdt.dispatchException = 0;
    xdt.aborted = 0;
    xdt.renderVersion = {0, 0};
    xdt.supportShape = xdt.supportGlx = xdt.supportRender = xdt.supportRandR = 0;
    xdt.supportXinerama = xdt.supportXF86VidMode = xdt.supportComposite = xdt.supportXKB = 0;
    xdt.multiMonitor = 0;
}

// Prepares the scripted host's connection; the destructor releases it.
struct PreparedScripted {
    explicit PreparedScripted(RespondingHost& host) {
        clearDesktop();
        qorx::prepareOpenedHostDisplay(host.release());
    }
    ~PreparedScripted() {
        qorx::releaseHostDisplay();
        clearDesktop();
    }
};

// Prepares the named display (as the GUI's display); the destructor releases it.
struct PreparedDisplay {
    explicit PreparedDisplay(const std::string& display) {
        clearDesktop();
        free(pszDisplay);
        pszDisplay = strdup(display.c_str());
        ok = qorx::prepareHostDisplay(&error) == 1;
    }
    ~PreparedDisplay() {
        qorx::releaseHostDisplay();
        clearDesktop();
        free(pszDisplay);
        pszDisplay = nullptr;
    }
    bool ok = false;
    std::string error;
};

}  // namespace qorxtest
