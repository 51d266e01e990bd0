// One fuzz input through qorcx's handler table: qorcx's engine parts installed once,
// a scripted host that answers its set-up and then hangs up as the host connection,
// a recording session connection, and the input's batches dispatched one by one.
// Header-only, like the host harness it builds on.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace qorxtest
