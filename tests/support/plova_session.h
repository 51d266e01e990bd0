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

#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "support/test_util.h"

namespace qortest {

class PlovaSession {
public:
    // Over a TCP connection to the server on loopback at `port`.  `session`: the
    // stages are the session's pipeline (plovaStartStages, seen by plovaStageStats());
    // otherwise a pipeline of its own beside it.
    PlovaSession(int port, const PlovaHandlerLayer* layer, const PlovaSessionHooks* hooks = nullptr,
                 bool session = true) {
        start(sioOpen("session", ("127.0.0.1:" + std::to_string(port)).c_str()), layer, hooks, session);
    }
    // Over a descriptor the session takes over (one end of a socket pair, say).
    PlovaSession(int fd, bool session, const PlovaHandlerLayer* layer, const PlovaSessionHooks* hooks = nullptr) {
        SioPtr s = sioOpen("session", nullptr);
        if (s && !_sioUnClone(s, "session", fd)) {
            sioClose(s);
            s = nullptr;
        }
        start(s, layer, hooks, session);
    }

    // Over a connection made by the caller (switched to TLS, say), taken over.
    PlovaSession(SioPtr s, const PlovaHandlerLayer* layer, const PlovaSessionHooks* hooks = nullptr) {
        start(s, layer, hooks, true);
    }

    ~PlovaSession() { stop(); }
    PlovaSession(const PlovaSession&) = delete;
    PlovaSession& operator=(const PlovaSession&) = delete;

    // Stops the engine thread and the stages and closes the connection; what the
    // pipeline counted stays readable (sequence()).
    void stop() {
        if (!pio_) return;
        if (engine_) sioContext_stop(engine_);
        if (stages_) sequence_ = plovaSequence(stages_);
        if (session_)
            plovaStopStages();
        else
            plovaStagesStop(stages_);
        stages_ = nullptr;
        if (session_) {
            pthread_rwlock_wrlock(&pioLock);
            SharedPio = nullptr;
            engineNotifyRelease(pio_);
            sioClose(&pio_->sio);
            pthread_rwlock_unlock(&pioLock);
        } else {
            sioClose(&pio_->sio);
        }
        pio_ = nullptr;
        sioContext_destroy(engine_, nullptr, nullptr);
        engine_ = nullptr;
        if (--users() == 0) {
            plovaInstallHandlerLayer(nullptr);
            plovaInstallSessionHooks(nullptr);
        }
    }

    bool ok() const { return started_; }
    PioPtr pio() const { return pio_; }
    PlovaStages* stages() const { return stages_; }
    // Packets dispatched so far (after stop(): in all).
    uint64_t sequence() const { return stages_ ? plovaSequence(stages_) : sequence_; }
    // How often a connection's broken callback ran (all sessions together).
    static int brokenCount() { return broken().load(); }
    bool waitBroken(std::chrono::milliseconds timeout) {
        return waitUntil([] { return broken().load() > 0; }, timeout);
    }

private:
    void start(SioPtr s, const PlovaHandlerLayer* layer, const PlovaSessionHooks* hooks, bool session) {
        session_ = session;
        if (users()++ == 0) {
            broken() = 0;
            plovaInstallHandlerLayer(layer);
            plovaInstallSessionHooks(hooks);
        }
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
        // What the GUI sends (engine_notify) goes out from this loop.
        if (session) pio_->sio.sc = engine_;
        // A pipeline beside the session's leaves SharedPio alone: the write lock
        // would wait for the running pipelines' threads, which hold it for reading.
        if (session) {
            pthread_rwlock_wrlock(&pioLock);
            SharedPio = pio_;
            pthread_rwlock_unlock(&pioLock);
        }
        PioPtr held = pioGet();
        if (session) {
            started_ = plovaStartStages(pio_, engine_);
            stages_ = plovaSessionStages();
        } else {
            stages_ = plovaStagesStart(pio_, engine_);
            started_ = stages_ != nullptr;
        }
        pioCleanupRelease(&held);
        if (started_) pthread_create(&engine_->thread, nullptr, engineThread, engine_);
    }
    // Sessions alive now: the first installs the handler layer, the last removes it.
    static int& users() {
        static int n = 0;
        return n;
    }
    static std::atomic<int>& broken() {
        static std::atomic<int> n{0};
        return n;
    }
    static void onBroken(SioPtr) { broken()++; }
    static void* engineThread(void* ctx) {
        PioPtr pio = pioGet();
        // Tasks alone do not keep a loop running (the engine's timers do in a
        // session); the loop runs until it is stopped.
        event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
        pioCleanupRelease(&pio);
        return nullptr;
    }

    PioPtr pio_ = nullptr;
    SioContext engine_ = nullptr;
    PlovaStages* stages_ = nullptr;
    uint64_t sequence_ = 0;
    bool session_ = true;
    bool started_ = false;
};

}  // namespace qortest
