// The one sleep of the display side: the waits for a window manager (the frame
// probe) go through it so that a test can count them instead of waiting.
//
// Threads: the engine thread.
#pragma once

#include <chrono>
#include <thread>

namespace qorx {

inline void hostSleepMsDefault(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sleeps `ms` milliseconds; a test may replace it.
inline void (*hostSleepMs)(int ms) = hostSleepMsDefault;

}  // namespace qorx
