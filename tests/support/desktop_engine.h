// An engine as engine start leaves it, for the desktop-state tests: the session
// connection (the desktop's broken and error callbacks) published as SharedPio, the
// engine's loop as xdt.context, the session's pipeline, the keep-alive, and an
// engine thread that holds pioLock for reading while it runs the loop.  It is taken
// down with the real engine_shutdown.  Header-only because it calls into the engine
// library, which the support library does not link.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"

namespace qortest {

class DesktopEngine {
public:
    // Over TCP to a server on loopback at `port`.
    DesktopEngine(int port, const PlovaHandlerLayer* layer) {
        start(sioOpen("session", ("127.0.0.1:" + std::to_string(port)).c_str()), layer);
    }
    // Over a descriptor the engine takes over (one end of a socket pair).
    DesktopEngine(const PlovaHandlerLayer* layer, int fd) {
        SioPtr s = sioOpen("session", nullptr);
        if (s && !_sioUnClone(s, "session", fd)) {
            sioClose(s);
            s = nullptr;
        }
        start(s, layer);
    }
    ~DesktopEngine() { shutdown(); }
    DesktopEngine(const DesktopEngine&) = delete;
    DesktopEngine& operator=(const DesktopEngine&) = delete;

    bool ok() const { return started_; }
    PioPtr pio() const { return pio_; }
    static pthread_t engineThread() { return thread().load(); }

    void shutdown() {
        if (!pio_) return;
        engine_shutdown();
        pio_ = nullptr;
        plovaInstallHandlerLayer(nullptr);
        plovaInstallSessionHooks(nullptr);
    }

private:
    void start(SioPtr s, const PlovaHandlerLayer* layer) {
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
        pio_->sio.onbroken = onbroken_socket;
        pio_->sio.onerror = onerror_pio;
        plovaInstallHandlerLayer(layer);
        desktopInstallSessionHooks();
        xdt.context = sioContext_init();
        pio_->sio.sc = xdt.context;
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio_;
        pthread_rwlock_unlock(&pioLock);
        PioPtr held = pioGet();
        started_ = plovaStartStages(pio_, xdt.context);
        pioCleanupRelease(&held);
        if (!started_) return;
        keepAlive(pio_, 1);
        pthread_create(&xdt.context->thread, nullptr, engineMain, xdt.context);
    }
    static std::atomic<pthread_t>& thread() {
        static std::atomic<pthread_t> t{};
        return t;
    }
    static void* engineMain(void* ctx) {
        thread() = pthread_self();
        PioPtr pio = pioGet();
        event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
        pioCleanupRelease(&pio);
        return nullptr;
    }

    PioPtr pio_ = nullptr;
    bool started_ = false;
};

}  // namespace qortest
