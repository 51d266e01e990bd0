// Waits for an engine signal in the qorcx session tests: takes the GUI queue's
// signals until one of the type arrives or the time is up (the others are freed).
#pragma once

#include <chrono>
#include <thread>

#include "engine/signals.h"

namespace qorxtest {

// The signal (the caller frees it), or null after `timeout`.
inline EngineSignal waitSignal(SignalType type, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        while (EngineSignal s = engine2gui_signal()) {
            if (s->type == type) return s;
            engineSignalFree(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

// True once GUI_NEGOTIATED has come within `timeout`.
inline bool waitNegotiated(std::chrono::milliseconds timeout) {
    EngineSignal s = waitSignal(GUI_NEGOTIATED, timeout);
    if (s) engineSignalFree(s);
    return s != nullptr;
}

}  // namespace qorxtest
