// Ctrl+Alt+Delete sent from the GUI thread while the engine thread keeps writing its
// own requests to the same connection, at the scripted session server: the six key
// requests arrive whole and in their order among the engine's, which keep theirs; with
// input off none arrives.  Shared by the programs' engine tests (the sender is given).
// Header-only because it calls into the engine library, which the support library
// does not link.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/notify.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace qortest {

// The engine thread's own writer: a timer on the engine loop that sends a few session
// control requests, numbered in order, every millisecond until told to stop.  The
// task only starts the timer on the engine thread.
struct EngineWriter {
    PioPtr pio = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> sent{0};
    std::mutex m;
    std::condition_variable changed;
    bool done = false;

    static void start(int, short, void* self) {
        auto* w = static_cast<EngineWriter*>(self);
        if (!sioTimerAdd(&w->pio->sio, 0, tick, w)) w->finish();
    }
    static int tick(void* self) {
        auto* w = static_cast<EngineWriter*>(self);
        for (int i = 0; i < 5; i++) {
            const uint32_t n = w->sent.load();
            const auto r = sessionControlRequestBytes(uint16_t(40 + n / 0x10000), uint16_t(n));
            w->pio->send(w->pio, r.data(), int32_t(r.size()));
            w->sent.store(n + 1);
        }
        w->pio->sio.flush(&w->pio->sio);
        if (w->stop.load()) {
            w->finish();
            return 0;
        }
        w->changed.notify_all();
        return 1;
    }
    void finish() {
        std::lock_guard<std::mutex> g(m);
        done = true;
        changed.notify_all();
    }
};

inline const std::vector<std::string> kControlAltDeleteKeys = {
    "803903002500ffffffff0000", "803903004000ffffffff0400", "803903007700ffffffff0c00",
    "803a03007700ffffffff0c00", "803a03004000ffffffff0400", "803a03002500ffffffff0000",
};

// Runs both rows (input on, input off) with `send` as the menu item's call.
inline void checkControlAltDeleteUnderFlood(void (*send)(PioPtr)) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "input enabled" : "input off");
        xdt.input_enabled = enabled ? 1 : 0;
        // The test ends its run with "is tracing" (81) behind the keys on the queue.
        qortest::FakeSessionServer server("[{\"op\":\"serve\",\"until_minor\":[81],\"timeout\":30}]");
        ASSERT_GT(server.port(), 0);
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        EngineWriter writer;
        writer.pio = session.pio();
        struct event* task = sioTaskAdd(session.engine(), EngineWriter::start, &writer);
        ASSERT_NE(task, nullptr);
        session.start();
        sioTaskActivate(session.engine(), task);
        {
            std::unique_lock<std::mutex> g(writer.m);
            ASSERT_TRUE(writer.changed.wait_for(g, std::chrono::seconds(20), [&] { return writer.sent.load() > 0; }));
        }
        // As the main window's menu item does it: under the read side of the lock.
        PioPtr pio = pioGet();
        send(pio);
        pioCleanupRelease(&pio);
        {
            std::unique_lock<std::mutex> g(writer.m);
            writer.stop.store(true);
            ASSERT_TRUE(writer.changed.wait_for(g, std::chrono::seconds(20), [&] { return writer.done; }));
        }
        EngineNotify marker;
        memset(&marker, 0, sizeof marker);
        marker.type = GUI_IS_TRACING;
        engine_notify(&marker);
        ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
        session.stop();
        sioTaskKill(session.engine(), task);

        qortest::LoggedRequests log(server);
        std::vector<std::string> keys;
        uint32_t next = 0;
        bool keysAmongEngineWrites = false;
        ASSERT_GT(log.size(), 0u);
        for (size_t i = 0; i < log.size(); i++) {
            SCOPED_TRACE(i);
            const int minor = log.minor(i);
            if (i + 1 == log.size()) {
                EXPECT_EQ(minor, 81);
            } else if (minor == 57 || minor == 58) {
                keys.push_back(log.hex(i));
                keysAmongEngineWrites |= next > 0 && next < writer.sent.load();
            } else {
                // Any torn request would show up as a minor of neither kind here.
                ASSERT_EQ(minor, 38) << log.hex(i);
                EXPECT_EQ(uint32_t(log.num(i, "code") - 40) * 0x10000 + uint32_t(log.num(i, "value")), next);
                next++;
            }
        }
        EXPECT_EQ(next, writer.sent.load());
        if (enabled) {
            EXPECT_EQ(keys, kControlAltDeleteKeys);
            EXPECT_TRUE(keysAmongEngineWrites);
        } else {
            EXPECT_TRUE(keys.empty());
        }
    }
    xdt.input_enabled = 0;
}

}  // namespace qortest
