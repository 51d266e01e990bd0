// What the benchmarks of qorcx's handlers share: the host display prepared as engine
// start prepares it on a private Xvfb, runs of Plova packets cut into batches before
// the clock starts, and the round trips that end a run on either side.
#pragma once

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/cmdline.h"
#include "engine/plova_batch.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xvfb_server.h"

namespace qorxbench {

// `requests` packets of one opcode and payload as batches of `batch` that point into
// the payload.
struct Packets {
    Packets(uint8_t opcode, std::vector<uint8_t> p, int requests, int batch) : payload(std::move(p)) {
        for (int b = 0; b < requests / batch; b++) {
            batches.push_back(std::make_unique<Plovabatch>(nullptr, batch, 1, 2));
            for (int i = 0; i < batch; i++)
                batches.back()->add(Plova(opcode, static_cast<uint32_t>(payload.size()), payload.data()));
        }
    }
    std::vector<uint8_t> payload;
    std::vector<std::unique_ptr<Plovabatch>> batches;
};

inline void hostRoundTrip() {
    const uint8_t req[4] = {43, 0, 1, 0};  // GetInputFocus
    (void)qorx::gpXio->sendWait(qorx::gpXio, req, 4);
}

inline void xcbRoundTrip(xcb_connection_t* c) { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// Starts the Xvfb (640 x 480 x 24) and prepares it as qorcx's host display with
// qorcx's handler table installed; false with the reason printed.
inline bool startHost(qortest::XvfbServer& xvfb) {
    if (!xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) {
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

}  // namespace qorxbench
