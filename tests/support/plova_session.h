// A session connection in packet mode for tests of the read / decompress / dispatch
// stages: connects to a server on loopback, builds the session connection, starts
// the stages with the given handler layer and an engine thread that runs the loop,
// and records the broken-connection callback.  Header-only because it calls into the
// engine library, which the support library does not link.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "support/test_util.h"

namespace qortest {

class PlovaSession {
public:
    PlovaSession(int port, const PlovaHandlerLayer* layer, const PlovaSessionHooks* hooks = nullptr) {
        broken() = 0;
        plovaInstallHandlerLayer(layer);
        plovaInstallSessionHooks(hooks);
        SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(port)).c_str());
        if (!s) return;
        pio_ = pioCreate(s);
        if (!pio_) {
            sioClose(s);
            return;
        }
        // As the switch to packet mode leaves it.
        pio_->state = PIO_STATE_PLOVA;
        pio_->sio.type = PIO_TYPE_TAG;
        pio_->sio.flush_margin = 8192;
        pio_->sio.onbroken = onBroken;
        engine_ = sioContext_init();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio_;
        pthread_rwlock_unlock(&pioLock);
        PioPtr held = pioGet();
        started_ = plovaStartStages(held, engine_);
        pioCleanupRelease(&held);
        if (started_) pthread_create(&engine_->thread, nullptr, engineThread, engine_);
    }

    ~PlovaSession() {
        if (engine_) sioContext_stop(engine_);
        plovaStopStages();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = nullptr;
        if (pio_) sioClose(&pio_->sio);
        pthread_rwlock_unlock(&pioLock);
        sioContext_destroy(engine_, nullptr, nullptr);
        plovaInstallHandlerLayer(nullptr);
        plovaInstallSessionHooks(nullptr);
    }
    PlovaSession(const PlovaSession&) = delete;
    PlovaSession& operator=(const PlovaSession&) = delete;

    bool ok() const { return started_; }
    PioPtr pio() const { return pio_; }
    // How often the connection's broken callback ran.
    static int brokenCount() { return broken().load(); }
    bool waitBroken(std::chrono::milliseconds timeout) {
        return waitUntil([] { return broken().load() > 0; }, timeout);
    }

private:
    static std::atomic<int>& broken() {
        static std::atomic<int> n{0};
        return n;
    }
    static void onBroken(SioPtr) { broken()++; }
    static void* engineThread(void* ctx) {
        PioPtr pio = pioGet();
        // Tasks alone do not keep a loop running (the engine's timers do in a
        // session); the loop runs until it is stopped.
        if (pio) event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
        pioCleanupRelease(&pio);
        return nullptr;
    }

    PioPtr pio_ = nullptr;
    SioContext engine_ = nullptr;
    bool started_ = false;
};

}  // namespace qortest
