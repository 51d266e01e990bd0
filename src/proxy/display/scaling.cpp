#include "proxy/display/scaling.h"

#include <ctime>

#include "engine/xconfig.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

int rootScalingMode = 0;
ScaledRootRefresh scaledRootRefresh;

namespace {

uint64_t wallClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t (*scaledRootClockMs)() = wallClockMs;

int scaledRootRefreshDelay(uint64_t nowMs, uint64_t lastMs, int periodMs) {
    if (lastMs == 0 || nowMs < lastMs) return 1;
    const uint64_t t = nowMs - lastMs;
    if (periodMs > 0 && t < static_cast<uint64_t>(periodMs)) return periodMs - static_cast<int>(t);
    return 1;
}

void RefreshMarkDirty() {
    if (rootScalingMode != 1 || scaledRootRefresh.timer || !gpXio) return;
    const int delay =
        scaledRootRefreshDelay(scaledRootClockMs(), scaledRootRefresh.lastRefreshMs, XCONFIGget()->m_nRefreshPeriod);
    scaledRootRefresh.timer = sioTimerAdd(&gpXio->sio, delay, refreshScaledRoot, nullptr);
    if (scaledRootRefresh.timer) scaledRootRefresh.armedDelayMs = delay;
}

int refreshScaledRoot(void*) {
    scaledRootRefresh.timer = nullptr;
    scaledRootRefresh.lastRefreshMs = scaledRootClockMs();
    return 0;
}

void resetScaledRootRefresh() {
    if (scaledRootRefresh.timer && gpXio) sioTimerKill(&gpXio->sio, scaledRootRefresh.timer);
    scaledRootRefresh = ScaledRootRefresh{};
}

}  // namespace qorx
