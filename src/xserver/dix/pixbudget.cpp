// The pixel memory budget: two atomic counters and the limits of the current screen.
#include "xserver/include/pixbudget.h"

#include <algorithm>
#include <atomic>

#include "foundation/log.h"

namespace {

std::atomic<uint64_t> live{0};          // every reservation, the screen's included
std::atomic<uint64_t> screenCounted{0};  // the screen pixmap's part of live
std::atomic<uint64_t> perBlockLimit{kPixmapBudgetBlockFloor};
std::atomic<uint64_t> totalLimit{kPixmapBudgetTotalFloor};
std::atomic<bool> bypassed{false};
// The ceiling over both limits (0: none).
std::atomic<uint64_t> blockCeiling{0};
std::atomic<uint64_t> totalCeiling{0};
// The request being run and whether its refusal was logged (engine thread).
int requestOpcode = -1;
bool requestLogged = false;

void logRefusal(uint64_t bytes) {
    if (requestLogged) return;
    requestLogged = true;
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING,
                         "Pixel memory budget: request %d asked for %llu bytes (block limit %llu, %llu of %llu live)\n",
                         requestOpcode, static_cast<unsigned long long>(bytes),
                         static_cast<unsigned long long>(perBlockLimit.load(std::memory_order_relaxed)),
                         static_cast<unsigned long long>(live.load(std::memory_order_relaxed)),
                         static_cast<unsigned long long>(totalLimit.load(std::memory_order_relaxed)));
}

}  // namespace

PixmapBudgetLimits PixmapBudgetLimitsFor(uint64_t screenBytes) {
    const uint64_t s = std::min(screenBytes, kPixmapBudgetScreenCap);
    return {std::max(kPixmapBudgetBlockFloor, kPixmapBudgetBlockFactor * s),
            std::max(kPixmapBudgetTotalFloor, kPixmapBudgetTotalFactor * s)};
}

namespace {

void applyLimits(uint64_t screenBytes) {
    PixmapBudgetLimits l = PixmapBudgetLimitsFor(screenBytes);
    if (const uint64_t c = blockCeiling.load(std::memory_order_relaxed)) l.perBlock = std::min(l.perBlock, c);
    if (const uint64_t c = totalCeiling.load(std::memory_order_relaxed)) l.total = std::min(l.total, c);
    perBlockLimit.store(l.perBlock, std::memory_order_relaxed);
    totalLimit.store(l.total, std::memory_order_relaxed);
}

}  // namespace

void PixmapBudgetSetCeiling(PixmapBudgetLimits ceiling) {
    blockCeiling.store(ceiling.perBlock, std::memory_order_relaxed);
    totalCeiling.store(ceiling.total, std::memory_order_relaxed);
    applyLimits(screenCounted.load(std::memory_order_relaxed));
}

void PixmapBudgetSetScreen(uint64_t screenBytes) {
    applyLimits(screenBytes);
    const uint64_t old = screenCounted.exchange(screenBytes, std::memory_order_relaxed);
    live.fetch_add(screenBytes - old, std::memory_order_relaxed);  // modular: adds or takes the difference
}

PixmapBudgetLimits PixmapBudgetGetLimits() {
    return {perBlockLimit.load(std::memory_order_relaxed), totalLimit.load(std::memory_order_relaxed)};
}

uint64_t PixmapBudgetLive() { return live.load(std::memory_order_relaxed); }

namespace {

std::atomic<bool (*)()> reclaimAhead{nullptr};

// Whether the block fits beside what is live: `now` of `total`.
bool fitsBeside(uint64_t bytes, uint64_t now, uint64_t total) { return now <= total && bytes <= total - now; }

bool fitsNow(uint64_t bytes) {
    return bytes <= perBlockLimit.load(std::memory_order_relaxed) &&
           fitsBeside(bytes, live.load(std::memory_order_relaxed), totalLimit.load(std::memory_order_relaxed));
}

bool tryReserve(uint64_t bytes) {
    if (bytes > perBlockLimit.load(std::memory_order_relaxed)) return false;
    const uint64_t total = totalLimit.load(std::memory_order_relaxed);
    uint64_t now = live.load(std::memory_order_relaxed);
    while (fitsBeside(bytes, now, total)) {
        if (live.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed)) return true;
    }
    return false;
}

// `attempt`, and when it fails for a block within the per-block limit, once more after
// the holds of work done ahead are given back: what work ahead holds never makes a
// request fail (or a check of whether one would succeed answer no).
template <typename Attempt>
bool afterReclaim(uint64_t bytes, Attempt attempt) {
    if (attempt()) return true;
    if (bytes > perBlockLimit.load(std::memory_order_relaxed)) return false;
    bool (*reclaim)() = reclaimAhead.load(std::memory_order_acquire);
    return reclaim && reclaim() && attempt();
}

}  // namespace

bool PixmapBudgetFits(uint64_t bytes) {
    if (bytes == 0) return true;
    return afterReclaim(bytes, [&] { return fitsNow(bytes); });
}

bool PixmapBudgetReserve(uint64_t bytes) {
    if (bytes == 0 || bypassed.load(std::memory_order_relaxed)) return true;
    if (afterReclaim(bytes, [&] { return tryReserve(bytes); })) return true;
    logRefusal(bytes);
    return false;
}

bool PixmapBudgetReserveAhead(uint64_t bytes) {
    return bytes == 0 || bypassed.load(std::memory_order_relaxed) || tryReserve(bytes);
}

void PixmapBudgetSetReclaim(bool (*reclaim)()) { reclaimAhead.store(reclaim, std::memory_order_release); }

void PixmapBudgetRelease(uint64_t bytes) {
    if (bytes && !bypassed.load(std::memory_order_relaxed)) live.fetch_sub(bytes, std::memory_order_relaxed);
}

void PixmapBudgetBypass(bool bypass) { bypassed.store(bypass, std::memory_order_relaxed); }

void PixmapBudgetRefuse(uint64_t bytes) { logRefusal(bytes); }

void PixmapBudgetBeginRequest(int opcode) {
    requestOpcode = opcode;
    requestLogged = false;
}
