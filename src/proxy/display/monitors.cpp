/*
 * Fills the desktop record's monitor list by speaking the X extension protocols byte by byte over
 * the host connection. queryHostMonitors empties the list, tries RANDR and turns to XINERAMA only
 * when RANDR is unusable or gives no screen resources. Both paths collect into a local vector and
 * hand it to setMonitors, which installs a malloc'd copy. The two reply readers fill per-output
 * and per-CRTC records while queryRandr waits for its closing round trip. The count for other
 * threads is an atomic stored last, after the list is complete.
 */
#include "proxy/display/monitors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/desktop.h"
#include "foundation/log.h"
#include "proxy/display/host_state.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

namespace {

// Minor opcodes: each goes into the second byte of a request, behind the major opcode the host
// assigned to the extension.
constexpr uint8_t kRandrGetScreenResources = 8;
constexpr uint8_t kRandrGetOutputInfo = 9;
constexpr uint8_t kRandrGetCrtcInfo = 20;
constexpr uint8_t kRandrGetScreenResourcesCurrent = 25;
constexpr uint8_t kRandrGetOutputPrimary = 31;
constexpr uint8_t kXineramaQueryScreens = 5;
constexpr uint8_t kXineramaGetScreenSize = 4;  // the fallback's request, with a window
constexpr uint8_t kBadLength = 16;

// The bytes of the answer the last sendWait returned: a reply's 32 + 4 x length,
// bounded by what was received; an error's 32.  Empty without an answer.
struct Answer {
    // Points into the connection's reply buffer, so it holds only until the next wait; copy out
    // what is needed later.
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    bool isReply() const { return bytes && length >= 32 && bytes[0] == 1; }
    bool isError(uint8_t code) const { return bytes && length >= 32 && bytes[0] == 0 && bytes[1] == code; }
};

// Sends one request and blocks for its answer. The length is the smaller of what the reply header
// claims and what arrived: a header saying 10 words claims 32 + 40 = 72 bytes, but with 60
// received the length is 60. Callers check their offsets against it.
Answer ask(XioConnection* c, const uint8_t* request, int32_t length) {
    Answer a;
    const uint8_t* r = c->sendWait(c, request, length);
    if (!r || !c->replies->reply_buffer) return a;
    const uint32_t got = c->replies->reply_buffer->len;
    if (got < 32) return a;
    uint32_t want = 32;
    if (r[0] == 1) want += xioGet32(r + 4) * 4u;
    a.bytes = r;
    a.length = want < got ? want : got;
    return a;
}

// Replaces the list. An empty vector, or a failed malloc, leaves it cleared. The copy comes from
// malloc because clearHostMonitors releases it with free.
void setMonitors(std::vector<XineramaScreenInfo>&& list) {
    clearHostMonitors();
    if (list.empty()) return;
    bool anyPrimary = false;
    for (const XineramaScreenInfo& m : list) anyPrimary = anyPrimary || m.primary;
    // Keeps the rule that a list with monitors has at least one primary; the XINERAMA records
    // arrive here with no flag set.
    if (!anyPrimary) list[0].primary = 1;
    auto* copy = static_cast<XineramaScreenInfo*>(malloc(list.size() * sizeof(XineramaScreenInfo)));
    if (!copy) return;
    memcpy(copy, list.data(), list.size() * sizeof(XineramaScreenInfo));
    xdt.xineramaMonitor = copy;
    xdt.xineramaMonitors = static_cast<int32_t>(list.size());
}

// The RANDR path: false when the screen resources could not be had (the caller then
// tries XINERAMA); true when the query ran, whatever it found.
bool queryRandr(XioConnection* c) {
    const uint8_t major = hostExt.randr.major;
    const HostExtensionVersion v = hostExt.randrVersion;
    // True from version 1.3 on, which brought both the Current variant of the resources request
    // and GetOutputPrimary; a 1.2 host knows neither.
    const bool newer = v.major > 1 || (v.major == 1 && v.minor > 2);
    uint8_t req[12] = {major, newer ? kRandrGetScreenResourcesCurrent : kRandrGetScreenResources, 2, 0};
    xioPut32(req + 4, xdt.shell);
    const Answer res = ask(c, req, 8);
    if (!res.isReply()) return false;
    const uint32_t crtcs = xioGet16(res.bytes + 16);
    const uint32_t outputs = xioGet16(res.bytes + 18);
    const uint32_t words = xioGet32(res.bytes + 4);
    // The ids must fit both the length the reply states and the bytes received. Two CRTCs and
    // three outputs need 5 words, hence 52 bytes.
    if (words < crtcs + outputs || 32u + 4u * (crtcs + outputs) > res.length) return false;
    // The ids are copied: the next wait reuses the answer's buffer.
    std::vector<uint32_t> ids(crtcs + outputs);
    // The CRTC ids come first and the output ids follow, so output i is found at ids[crtcs + i].
    for (uint32_t i = 0; i < crtcs + outputs; i++) ids[i] = xioGet32(res.bytes + 32 + 4 * i);
    // Both vectors get their final size here: the readers receive pointers to the elements, so
    // neither may be resized before the closing round trip. The zeroed records also serve as the
    // result of a query that fails.
    std::vector<HostCrtcRecord> crtc(crtcs, HostCrtcRecord{});
    std::vector<HostOutputRecord> output(outputs, HostOutputRecord{});

    for (uint32_t i = 0; i < outputs; i++) {
        output[i].output = ids[crtcs + i];
        uint8_t q[12] = {major, kRandrGetOutputInfo, 3, 0};
        xioPut32(q + 4, output[i].output);
        // Unregistered, the query still goes out and its answer is dropped.
        xioRegisterReply(c, readOutputInfoReply, &output[i]);
        c->send(c, q, sizeof q);
    }
    for (uint32_t i = 0; i < crtcs; i++) {
        uint8_t q[12] = {major, kRandrGetCrtcInfo, 3, 0};
        xioPut32(q + 4, ids[i]);
        xioRegisterReply(c, readCrtcInfoReply, &crtc[i]);
        c->send(c, q, sizeof q);
    }
    // One more round trip, answered after every pipelined answer went through its
    // reader: the primary output (1.3 and newer), or a plain synchronisation.
    uint32_t primary = 0;
    if (newer) {
        uint8_t q[8] = {major, kRandrGetOutputPrimary, 2, 0};
        xioPut32(q + 4, xdt.shell);
        const Answer p = ask(c, q, sizeof q);
        if (p.isReply() && p.length >= 12) primary = xioGet32(p.bytes + 8);
    } else {
        // GetInputFocus from the core protocol, used only because it has a reply; the answer
        // itself is dropped.
        const uint8_t q[4] = {43, 0, 1, 0};
        ask(c, q, sizeof q);
    }

    std::vector<XineramaScreenInfo> list;
    for (const HostCrtcRecord& r : crtc) {
        // A CRTC that drives no output, or whose query failed, still has its zeroed record and is
        // no monitor.
        if (!r.firstOutput || !r.width || !r.height) continue;
        XineramaScreenInfo m{};
        m.x_org = r.x;
        m.y_org = r.y;
        m.width = r.width;
        m.height = r.height;
        // Takes the physical size from the CRTC's first output; without a match it stays 0. The
        // reply has 32-bit millimetres and the list 16-bit ones, so 70000 becomes 65535.
        for (const HostOutputRecord& o : output) {
            if (o.output != r.firstOutput) continue;
            m.widthMM = static_cast<uint16_t>(o.widthMM > 0xFFFF ? 0xFFFF : o.widthMM);
            m.heightMM = static_cast<uint16_t>(o.heightMM > 0xFFFF ? 0xFFFF : o.heightMM);
            break;
        }
        m.primary = primary != 0 && r.firstOutput == primary;
        list.push_back(m);
    }
    setMonitors(std::move(list));
    // True even for an empty list: RANDR has answered, and XINERAMA is not asked.
    return true;
}

// Reads the screens with QueryScreens, or with the window-taking request if the host rejects that
// one with BadLength. An early return leaves the list empty, as queryHostMonitors cleared it
// beforehand.
void queryXinerama(XioConnection* c) {
    const uint8_t major = hostExt.xinerama.major;
    // QueryScreens: a count, then one 8-byte rectangle per screen.
    const uint8_t q[4] = {major, kXineramaQueryScreens, 1, 0};
    const Answer a = ask(c, q, sizeof q);
    std::vector<XineramaScreenInfo> list;
    if (a.isReply()) {
        const uint32_t count = xioGet32(a.bytes + 8);
        const uint32_t words = xioGet32(a.bytes + 4);
        // Each screen takes two words, so the count must be half the reply length: 2 screens mean
        // 4 words and 32 + 16 = 48 bytes.
        if (count == 0 || count != words / 2 || 32u + 8u * count > a.length) return;
        for (uint32_t i = 0; i < count; i++) {
            const uint8_t* p = a.bytes + 32 + 8 * i;
            XineramaScreenInfo m{};
            m.x_org = static_cast<int16_t>(xioGet16(p));
            m.y_org = static_cast<int16_t>(xioGet16(p + 2));
            m.width = xioGet16(p + 4);
            m.height = xioGet16(p + 6);
            list.push_back(m);
        }
        setMonitors(std::move(list));
        return;
    }
    if (!a.isError(kBadLength)) return;
    // A server that wants a window with the request: 28-byte records from byte 12.
    const XioSetup* st = c->setup;
    if (!st || !st->nscreens) return;
    uint8_t q2[8] = {major, kXineramaGetScreenSize, 2, 0};
    xioPut32(q2 + 4, static_cast<uint32_t>(st->screens[0].root));
    const Answer b = ask(c, q2, sizeof q2);
    if (!b.isReply()) return;
    const uint32_t words = xioGet32(b.bytes + 4);
    if (words <= 1) return;
    // Records are 7 words long and begin 5 words before the end of the 32-byte header, hence the +
    // 5. With 9 words the reply has 68 bytes, and (9 + 5) / 7 = 2 records end exactly at 12 + 56 =
    // 68.
    const uint32_t most = (words + 5) / 7;
    for (uint32_t i = 0; i < most; i++) {
        const uint32_t at = 12 + 28 * i;
        if (at + 28 > b.length) break;
        const uint8_t* p = b.bytes + at;
        XineramaScreenInfo m{};
        m.x_org = static_cast<int16_t>(xioGet32(p + 12));
        m.y_org = static_cast<int16_t>(xioGet32(p + 16));
        m.width = xioGet16(p + 20);
        m.height = xioGet16(p + 24);
        // A record without area ends the list; those before it are kept.
        if (!m.width || !m.height) break;
        list.push_back(m);
    }
    setMonitors(std::move(list));
}

}  // namespace

namespace {
// The monitor count for the GUI thread, which must not read the list itself.
std::atomic<int> knownHostMonitors{0};
}  // namespace

int hostMonitorCount() { return knownHostMonitors.load(); }

void publishHostMonitorCount(int count) { knownHostMonitors.store(count); }

// Can be called repeatedly, since free accepts the null pointer left behind. The published count
// drops to 0 along with the list.
void clearHostMonitors() {
    free(xdt.xineramaMonitor);
    xdt.xineramaMonitor = nullptr;
    xdt.xineramaMonitors = 0;
    knownHostMonitors.store(0);
}

// Needs 24 bytes because the height in millimetres ends there.
void readOutputInfoReply(const uint8_t* reply, int32_t length, void* record) {
    if (!reply || !record || length < 24 || reply[0] != 1) return;
    auto* o = static_cast<HostOutputRecord*>(record);
    o->widthMM = xioGet32(reply + 16);
    o->heightMM = xioGet32(reply + 20);
}

// Needs 36 bytes to reach the first output id at byte 32. With an output count of 0 at byte 28
// there is no such id, and the record stays zero, which queryRandr skips.
void readCrtcInfoReply(const uint8_t* reply, int32_t length, void* record) {
    if (!reply || !record || length < 36 || reply[0] != 1 || xioGet16(reply + 28) == 0) return;
    auto* r = static_cast<HostCrtcRecord*>(record);
    r->x = static_cast<int16_t>(xioGet16(reply + 12));
    r->y = static_cast<int16_t>(xioGet16(reply + 14));
    r->width = xioGet16(reply + 16);
    r->height = xioGet16(reply + 18);
    r->firstOutput = xioGet32(reply + 32);
}

void queryHostMonitors() {
    clearHostMonitors();
    XioConnection* c = gpXio;
    if (!c || sioEof(&c->sio)) return;
    const HostExtensionVersion v = hostExt.randrVersion;
    // CRTC and output requests exist only since RANDR 1.2.
    const bool randrUsable = xdt.supportRandR && hostExt.randr.major && (v.major > 1 || (v.major == 1 && v.minor >= 2));
    if (!(randrUsable && queryRandr(c)) && xdt.supportXinerama && hostExt.xinerama.major) queryXinerama(c);
    knownHostMonitors.store(xdt.xineramaMonitors);
}

}  // namespace qorx
