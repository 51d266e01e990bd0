// The one sleep and the wall clock of the display side: the waits for a window
// manager (the frame probe) go through the sleep so that a test can count them
// instead of waiting, and the focus bookkeeping reads the clock a test can step.
//
// Threads: the engine thread.
#pragma once

#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace qorx {

inline void hostSleepMsDefault(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sleeps `ms` milliseconds; a test may replace it.
inline void (*hostSleepMs)(int ms) = hostSleepMsDefault;

// Wall-clock milliseconds (seconds x 1000 + microseconds / 1000), 0 when the clock
// cannot be read.
inline uint64_t hostWallClockMs() {
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

// The wall clock of the display side; a test may replace it with a stepped clock.
inline uint64_t (*GetTimeInMillis)() = hostWallClockMs;

}  // namespace qorx
