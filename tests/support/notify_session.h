// A session connection for the engine-GUI tests: connects to a server on loopback,
// publishes the connection as SharedPio with an engine loop of its own, and runs that
// loop on an engine thread once start() is called (so that a test can queue several
// notifications before the engine task first runs).  The requests the server
// received come back decoded from its log.  Header-only because it calls into the
// engine library, which the support library does not link.
#pragma once

#include <cjson/cJSON.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/notify.h"
#include "engine/pio.h"
#include "support/fake_server.h"

namespace qortest {

class NotifySession {
public:
    explicit NotifySession(int port) {
        SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(port)).c_str());
        if (!s) return;
        pio_ = pioCreate(s);
        if (!pio_) {
            sioClose(s);
            return;
        }
        pio_->state = PIO_STATE_PLOVA;
        pio_->sio.type = PIO_TYPE_TAG;
        pio_->sio.flush_margin = 8192;
        engine_ = sioContext_init();
        pio_->sio.sc = engine_;
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = pio_;
        pthread_rwlock_unlock(&pioLock);
    }

    ~NotifySession() {
        stop();
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = nullptr;
        engineNotifyRelease(pio_);
        if (pio_) sioClose(&pio_->sio);
        pthread_rwlock_unlock(&pioLock);
        sioContext_destroy(engine_, nullptr, nullptr);
    }
    NotifySession(const NotifySession&) = delete;
    NotifySession& operator=(const NotifySession&) = delete;

    bool ok() const { return pio_ != nullptr; }
    PioPtr pio() const { return pio_; }
    SioContext engine() const { return engine_; }

    void start() {
        if (engine_ && !running_) {
            running_ = true;
            pthread_create(&engine_->thread, nullptr, engineThread, engine_);
        }
    }
    void stop() {
        if (engine_ && running_) {
            sioContext_stop(engine_);
            running_ = false;
        }
    }
    // Ends the connection so that a draining server reaches end of stream.
    void closeSocket() {
        stop();
        if (pio_ && pio_->sio.sock >= 0) shutdown(pio_->sio.sock, SHUT_RDWR);
    }

private:
    static void* engineThread(void* ctx) {
        PioPtr pio = pioGet();
        if (pio) event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
        pioCleanupRelease(&pio);
        return nullptr;
    }

    PioPtr pio_ = nullptr;
    SioContext engine_ = nullptr;
    bool running_ = false;
};

// The "request" objects of the server's log, in arrival order (owned cJSON trees).
class LoggedRequests {
public:
    explicit LoggedRequests(const FakeSessionServer& server) {
        for (const std::string& line : server.logLines()) {
            cJSON* o = cJSON_Parse(line.c_str());
            if (!o) continue;
            if (cJSON_GetObjectItem(o, "request")) {
                items_.push_back(o);
            } else {
                cJSON_Delete(o);
            }
        }
    }
    ~LoggedRequests() {
        for (cJSON* o : items_) cJSON_Delete(o);
    }
    LoggedRequests(const LoggedRequests&) = delete;
    LoggedRequests& operator=(const LoggedRequests&) = delete;

    size_t size() const { return items_.size(); }
    const cJSON* at(size_t i) const { return cJSON_GetObjectItem(items_[i], "request"); }
    std::string hex(size_t i) const { return str(i, "hex"); }
    int minor(size_t i) const { return num(i, "minor"); }
    std::string str(size_t i, const char* key) const {
        const cJSON* v = cJSON_GetObjectItem(at(i), key);
        return cJSON_IsString(v) ? v->valuestring : std::string();
    }
    int num(size_t i, const char* key) const {
        const cJSON* v = cJSON_GetObjectItem(at(i), key);
        return cJSON_IsNumber(v) ? v->valueint : -1;
    }
    double time(size_t i) const {
        const cJSON* v = cJSON_GetObjectItem(at(i), "t");
        return cJSON_IsNumber(v) ? v->valuedouble : -1;
    }

private:
    std::vector<cJSON*> items_;
};

}  // namespace qortest
