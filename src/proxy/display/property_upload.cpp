/*
 * Sends a changed host property to the server as message 65, unless the window's property cache
 * shows that the server already has the value. plChangePropertyReq measures the value, refuses one
 * that is too long, asks echoOrRepeat about the cached entry, updates the cache and then builds
 * and sends the message. The cache entry's origin flag and its two time stamps are what tell an
 * echo from a real change.
 */
#include "proxy/display/property_upload.h"

#include <cstdlib>
#include <cstring>

#include "engine/plova_request.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

namespace {

// The size of the cached value in bytes. With format 0 the count is taken as bytes already;
// otherwise 3 units of format 16 give 6. Widening to 64 bits first keeps the product from
// overflowing.
uint64_t cachedBytes(const PropertyNode* n) {
    return n->format ? uint64_t{n->count} * static_cast<uint32_t>(n->format) / 8 : n->count;
}

// A stamp of 0 means no such event. The unsigned difference survives a wrap of the clock: from
// 0xFFFFFFF0 to 0x10 is 32 ms.
bool within(uint32_t then, uint32_t now) { return then != 0 && now - then <= kPropertyEchoWindowMs; }

// Whether the value is the echo of the server's write or a repeat of the last upload
// (traced either way).
bool echoOrRepeat(const PropertyNode* n, uint32_t now, uint64_t s, const void* data) {
    // The entry's origin picks the stamp: the download time for a value the server wrote, the
    // upload time for one sent from here.
    const bool recent = n->fromSession ? within(n->downloadTime, now) : within(n->uploadTime, now);
    if (!recent) return false;
    if (unPrintMask & TRACE_PLOVA)
        _debug(n->fromSession ? "    .... recent download property\n" : "    .... recent upload property\n");
    const bool same = cachedBytes(n) == s && (s == 0 || (data && n->value && memcmp(n->value, data, s) == 0));
    if (!same) return false;
    if (unPrintMask & TRACE_PLOVA) _debug("    .... blocked%s\n", n->fromSession ? " (from proxy)" : "");
    return true;
}

}  // namespace

// An unknown window has no cache to compare with, so its property is sent unconditionally,
// provided it fits and there is a connection.
int plChangePropertyReq(PioPtr pio, uint32_t window, uint32_t property, uint32_t type, int format,
                        uint32_t count, const void* data) {
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, window));
    const bool known = win != nullptr;
    const uint64_t s = uint64_t{static_cast<uint32_t>(format)} * count / 8;
    if (unPrintMask & TRACE_PLOVA) {
        const char* name = gpXio ? xioGetAtomName(gpXio, mapSessionAtom(property)) : nullptr;
        _debug("plChangePropertyReq 0x%x %s(%d) size=%d\n", known ? window : 0, name ? name : "", property,
               static_cast<int>(static_cast<uint32_t>(format) / 8 * count));
    }
    // The message's CARD16 length could not say more: it would wrap.
    if (s > kMaxUploadBytes) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Property %u of window 0x%x not uploaded: %llu bytes is too long\n",
                             property, window, static_cast<unsigned long long>(s));
        return 0;
    }
    if (known) {
        const uint32_t now = propertyClock();
        // A deletion always goes out.
        const PropertyNode* n = count ? cachedWindowProperty(win, property) : nullptr;
        // A blocked value returns before the stamps are touched, so repeats do not prolong the
        // window.
        if (n && echoOrRepeat(n, now, s, data)) return 0;
        if (count == 0) {
            // With the entry gone, setting the old value again right after a deletion is not taken
            // for a repeat.
            uncacheWindowProperty(win, property);
        } else if (PropertyNode* n = cacheWindowProperty(win, property, 0, 0, static_cast<uint32_t>(s), data)) {
            // Marks the entry as uploaded from here, so that the next comparison uses the upload
            // time.
            n->fromSession = false;
            n->downloadTime = 0;
            n->uploadTime = now;
        }
    }
    if (!pio) return 0;
    // Rounds up to a multiple of 4: 5 bytes become 8.
    const size_t padded = static_cast<size_t>((s + 3) & ~uint64_t{3});
    auto* msg = static_cast<uint8_t*>(malloc(24 + padded));
    if (!msg) return 0;
    // Clears the padding and the header bytes not set below, so no stale heap content is sent.
    memset(msg, 0, 24 + padded);
    msg[0] = 128;
    msg[1] = 65;
    // Length in 4-byte words, 6 of them the header: 5 data bytes give 2 + 6 = 8 words, the 32
    // bytes allocated.
    xioPut16(msg + 2, static_cast<uint32_t>((s + 3) / 4 + 6));
    xioPut32(msg + 4, window);
    xioPut32(msg + 8, property);
    xioPut32(msg + 12, type);
    msg[16] = static_cast<uint8_t>(format);
    xioPut32(msg + 20, count);
    if (s && data) memcpy(msg + 24, data, static_cast<size_t>(s));
    if (unPrintMask & TRACE_PLOVA) _debug("    .... upload property: count=%d\n", static_cast<int>(count));
    plovaSend(pio, msg, 24 + padded, false);
    free(msg);
    return 1;
}

}  // namespace qorx
