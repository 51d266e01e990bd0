// One fuzz input through qorcx's handler table: qorcx's engine parts installed once,
// a scripted host that answers its set-up and then hangs up as the host connection,
// a recording session connection, and the input's batches dispatched one by one.
// Header-only, like the host harness it builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "host_harness.h"
#include "plova_batches.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"

namespace qorxtest {

class QorxTableRun {
public:
    QorxTableRun() {
        static const bool installed = [] {
            qorx::qorxEngineInstall();
            return true;
        }();
        (void)installed;
        if (!host.ok()) return;
        host.play();
        qorx::gpXio = host.conn();
        qorx::setRemoteIdMask(0x1FFFFF);
        xdt.aborted = 0;
        xdt.dispatchException = 0;
        ok = true;
    }
    // The resources go before the host connection does.
    ~QorxTableRun() {
        qorx::FreeAllResources();
        qorx::gpXio = nullptr;
    }
    QorxTableRun(const QorxTableRun&) = delete;
    QorxTableRun& operator=(const QorxTableRun&) = delete;

    // Dispatches each batch of the input, then calls after(answers) with what the
    // handlers sent the server, and empties the answers and the GUI queue.  A Quit
    // or Abort ends both streams: the next batch finds the session open again.
    template <typename After>
    void dispatch(const uint8_t* data, size_t size, const uint8_t* opcodes, size_t count, After after) {
        plovafuzz::forEachBatch(data, size, opcodes, count, [&](Plovabatch* batch) {
            plovaDispatchBatch(pio.pio(), batch);
            after(pio.requests);
            pio.requests.clear();
            (void)qortest::drainSignals();
            pio.reopen();
        });
    }

    ScriptedHost host;
    qortest::RecordingPio pio;
    bool ok = false;
};

// The host's stream after its set-up request cuts into whole requests by their own
// length fields (the long form's CARD32 when the short one is 0), none longer than
// maxBytes.
inline bool wholeHostRequests(const std::string& s, uint64_t maxBytes) {
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
        uint64_t bytes = uint64_t{p[2]} << 2 | uint64_t{p[3]} << 10;
        if (bytes == 0) {
            if (s.size() - at < 8) return false;
            bytes = (uint64_t{p[4]} | uint64_t{p[5]} << 8 | uint64_t{p[6]} << 16 | uint64_t{p[7]} << 24) * 4;
            if (bytes < 8) return false;
        }
        if (bytes > maxBytes || bytes > s.size() - at) return false;
        at += static_cast<size_t>(bytes);
    }
    return true;
}

}  // namespace qorxtest
