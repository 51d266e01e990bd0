// What qorcx's benchmarks against xcb share: a private Xvfb with qorcx's host
// connection prepared on it as engine start prepares it (the handler table
// installed, the session's id geometry set), and a round trip on that connection.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cmdline.h"
#include "engine/plova_handlers.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/xvfb_server.h"

// False, with the reason on standard error, when Xvfb or the preparation fails.
inline bool startQorxBenchHost(qortest::XvfbServer& xvfb, const std::string& screen = "640x480x24") {
    if (!xvfb.start({"-noreset", "-screen", "0", screen})) {
        fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return false;
    }
    qorx::qorxEngineInstall();
    plovaInstallHandlerLayer(&qorx::qorxHandlerLayer());
    pszDisplay = strdup(xvfb.display().c_str());
    std::string error;
    if (qorx::prepareHostDisplay(&error) != 1) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    qorx::setRemoteIdMask(0x1FFFFF);
    return true;
}

// GetInputFocus on the host connection: everything sent before it was carried out.
inline void hostRoundTrip() {
    const uint8_t req[4] = {43, 0, 1, 0};
    (void)qorx::gpXio->sendWait(qorx::gpXio, req, 4);
}
