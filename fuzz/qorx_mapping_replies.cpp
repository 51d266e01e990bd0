// Reads arbitrary bytes as what MatchVisuals meets: the host's overlay-visual data,
// the session's visual list, and the host display's answers to the device
// description (XKB UseExtension, GetMap and GetNames; GetPointerMapping,
// GetPointerControl, GetKeyboardMapping and GetModifierMapping).  The host is
// prepared with the scripted host's own answers first.
//   Input: a 16-bit length and that many bytes of overlay data (asked for when the
//   length is not 0), a 16-bit length and that many bytes of the visual list, then
//   one chunk per answered request: the detail byte, a flag byte (bit 0: an error
//   whose code is the detail), a 16-bit length and that many bytes of the reply from
//   byte 8 on.  When the input runs out the host hangs up.
// Every message sent to the server must be framed by its own length field.  The
// toggle keysym is F11, so that the SunF36 search runs too.
// fuzz-libs: qorx_engine qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>
#include <pthread.h>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "host_responder.h"
#include "proxy/display/input_map.h"
#include "proxy/display/visual_map.h"
#include "proxy/engine/host_prepare.h"
#include "support/plova_dispatch.h"

namespace {

bool expectsAnswer(const qorxtest::HostRequest& q) {
    switch (q.major) {
    case 101: case 106: case 117: case 119: return true;
    case 135: return q.minor == 0 || q.minor == 8 || q.minor == 17;  // XKEYBOARD of the scripted host
    default: return false;
    }
}

bool wellFramed(const qortest::plova::Bytes& r) {
    if (r.size() < 4 || r[0] != 128) return false;
    const size_t words = size_t{r[2]} | size_t{r[3]} << 8;
    return words * 4 == r.size();
}

// The next length-prefixed part of the input (cut at its end).
std::string part(const uint8_t* data, size_t size, size_t* at) {
    if (*at + 2 > size) {
        *at = size;
        return std::string();
    }
    size_t n = data[*at] | size_t{data[*at + 1]} << 8;
    *at += 2;
    if (n > size - *at) n = size - *at;
    std::string out(reinterpret_cast<const char*>(data + *at), n);
    *at += n;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool configured = [] {
        cJSON* cfg = cJSON_CreateObject();
        cJSON_AddStringToObject(cfg, "FullScreenToggleKeySym", "ffc8");
        XCONFIGsetRoot(cfg);
        XCONFIGload();
        return true;
    }();
    (void)configured;

    size_t at = 0;
    const std::string overlay = part(data, size, &at);
    const std::string visuals = part(data, size, &at);

    // Declared before the host, whose thread answers with them until it is joined.
    std::atomic<bool> fromInput{false};
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start([&](const qorxtest::HostRequest& q) -> std::string {
        if (!fromInput.load()) return qorxtest::RespondingHost::kDefault;
        if (!expectsAnswer(q)) return qorxtest::RespondingHost::kDefault;
        if (at + 4 > size) {
            host.hangUp();
            return std::string();
        }
        const uint8_t detail = data[at], flags = data[at + 1];
        size_t n = data[at + 2] | size_t{data[at + 3]} << 8;
        at += 4;
        if (n > size - at) n = size - at;
        const std::string body(reinterpret_cast<const char*>(data + at), n);
        at += n;
        if (flags & 1) return qorxtest::hostError(q.sequence, detail, 0, q.major, q.minor);
        return qorxtest::hostReply(q.sequence, body, detail);
    });
    qorx::prepareOpenedHostDisplay(host.release());

    qortest::RecordingPio pio;
    pthread_rwlock_wrlock(&pioLock);
    PioPtr savedShared = SharedPio;
    SharedPio = pio.pio();
    pthread_rwlock_unlock(&pioLock);
    if (!overlay.empty()) {
        xdt.serverOverlayVisuals = bufSet(xdt.serverOverlayVisuals, overlay.data(), uint32_t(overlay.size()));
        xdt.requestOverlay = 1;
    }
    fromInput = true;
    (void)qorx::plMatchVisuals(pio.pio(), reinterpret_cast<const uint8_t*>(visuals.data()),
                               uint32_t(visuals.size()), 0, 0);
    for (const auto& r : pio.requests)
        if (!wellFramed(r)) abort();

    xdt.requestOverlay = 0;
    pthread_rwlock_wrlock(&pioLock);
    SharedPio = savedShared;
    pthread_rwlock_unlock(&pioLock);
    qorx::releaseHostDisplay();
    qorxtest::resetDesktopAfterHost();
    qorx::inputMapRelease();
    qorx::visualMapperRelease();
    return 0;
}
