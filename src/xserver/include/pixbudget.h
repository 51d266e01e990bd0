// The pixel memory budget of the embedded server: every block of pixels the server
// or its handlers make (pixmaps, window pixmaps of Composite, cursor images, glyph
// and shape masks, decoded image rasters) is reserved here first, so that what the
// session server sends cannot make the client take more of the user's memory than
// the budget allows, however few bytes the request had.
//
// Two limits, derived from the bytes of the screen pixmap (the root's frame buffer):
//   one block:         at most max(256 MiB, 4 x the screen's bytes);
//   all live pixels:   at most max(1 GiB, 32 x the screen's bytes), the screen
//                      pixmap included.
// A 1920 x 1080 root (8 MiB) gets 256 MiB and 1 GiB; a 3840 x 2160 root (32 MiB)
// gets 256 MiB and about 1 GiB; an 8K root raises both.  The server names the root's
// size, so the screen counts for the limits only up to 256 MiB (an 8192 x 8192
// root): whatever root it names, one block stays within 1 GiB and all pixels within
// 8 GiB.  A reservation past either
// limit fails as an allocation failure does (the request answers BadAlloc) and logs
// one line per request with the request's opcode and the bytes asked.  The screen
// pixmap is counted but never refused.
//
// Reservations and releases may come from any thread (pixmaps are released where
// their last reference goes); the counters are atomic.
#pragma once

#include <cstddef>
#include <cstdint>

struct PixmapBudgetLimits {
    uint64_t perBlock;  // the largest single reservation
    uint64_t total;     // all live reservations together, the screen's included
};

// Floors of the two limits, and their factors over the screen's bytes.
inline constexpr uint64_t kPixmapBudgetBlockFloor = uint64_t(256) << 20;
inline constexpr uint64_t kPixmapBudgetTotalFloor = uint64_t(1) << 30;
inline constexpr uint64_t kPixmapBudgetBlockFactor = 4;
inline constexpr uint64_t kPixmapBudgetTotalFactor = 32;
inline constexpr uint64_t kPixmapBudgetScreenCap = uint64_t(256) << 20;

// The limits for a screen pixmap of that many bytes.
PixmapBudgetLimits PixmapBudgetLimitsFor(uint64_t screenBytes);

// The screen pixmap is now screenBytes (the old one's count is replaced); the limits
// follow it.  Never refused.
void PixmapBudgetSetScreen(uint64_t screenBytes);
PixmapBudgetLimits PixmapBudgetGetLimits();
// Lowers the limits to at most ceiling (each field on its own; 0 leaves that limit as
// the screen makes it), now and at every later PixmapBudgetSetScreen.  For a process
// that runs many short sessions over a small screen and must not spend its time
// filling blocks of hundreds of megabytes that the screen's limits would allow (the
// fuzz programs); {0, 0} takes the ceiling away.
void PixmapBudgetSetCeiling(PixmapBudgetLimits ceiling);
// Bytes reserved now, the screen's included.
uint64_t PixmapBudgetLive();

// Reserves bytes: true, or false (nothing reserved, one log line for the request)
// when the block or the total would pass its limit.  0 bytes always succeed.
bool PixmapBudgetReserve(uint64_t bytes);
// Memory held for work done ahead of the request that needs it (images of a batch
// decoded before their turn): reserved without a log line, false when it does not fit
// now.  The holder installs a reclaim function that gives all such holds back (from
// any thread; true when it gave anything): a reservation that would fail calls it and
// tries once more, so that work done ahead never makes a request fail that would have
// succeeded without it.  Null takes the function away.
bool PixmapBudgetReserveAhead(uint64_t bytes);
void PixmapBudgetSetReclaim(bool (*reclaim)());
// Gives back what a successful reservation took.
void PixmapBudgetRelease(uint64_t bytes);
// Whether a reservation of bytes would succeed now (nothing reserved, nothing
// logged; the holds of work done ahead given back first when it would not): for
// memory that is counted by its parts elsewhere.
bool PixmapBudgetFits(uint64_t bytes);
// Refuses bytes as a failed reservation does (the log line), for a caller that
// found the size too large by a check of its own.
void PixmapBudgetRefuse(uint64_t bytes);

// Turns the bookkeeping off (every reservation succeeds, nothing is counted) or back
// on: only for measuring what it costs, with no reservation outstanding.
void PixmapBudgetBypass(bool bypass);

// The handler layer names the request it runs, so that a refusal's log line names
// it; each new request may log once.
void PixmapBudgetBeginRequest(int opcode);

// A reservation held for a scope: released when the scope ends.
class PixmapBudgetHold {
public:
    PixmapBudgetHold() = default;
    PixmapBudgetHold(const PixmapBudgetHold&) = delete;
    PixmapBudgetHold& operator=(const PixmapBudgetHold&) = delete;
    ~PixmapBudgetHold() { PixmapBudgetRelease(bytes_); }
    // Adds to the hold; false when refused (the hold stays as it was).
    [[nodiscard]] bool reserve(uint64_t bytes) {
        if (!PixmapBudgetReserve(bytes)) return false;
        bytes_ += bytes;
        return true;
    }

private:
    uint64_t bytes_ = 0;
};
