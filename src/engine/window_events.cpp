/*
 * Decodes one local display record and either calls the matching entry of engineDisplayOps or
 * sends a request on pio. The second byte selects the case, a shared helper checks the length and
 * decodes the arguments, and the result tells the caller whether the record was recognised and
 * long enough. The entries of engineDisplayOps start out null, so each is tested before its call,
 * and a window or screen event without an entry still counts as handled.
 */
#include <cstring>

#include "engine/cfg_lookup.h"
#include "engine/engine_display.h"
#include "engine/input_requests.h"
#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "engine/xconfig.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"

EngineDisplayOps engineDisplayOps = {};

namespace {

void sendWindowRequest(PioPtr pio, uint8_t minor, uint32_t word) {
    const auto req = wordRequestBytes(minor, word);
    pio->send(pio, req.data(), int32_t(req.size()));
}

}  // namespace

bool engineApplyLocalEvent(PioPtr pio, const uint8_t* rec, uint32_t len) {
    if (!pio || !rec || len < 2 || rec[0] != 0) return false;
    const uint8_t code = rec[1];
    const EngineDisplayOps& ops = engineDisplayOps;
    // The events with fields carry CARD16 w after the code, then CARD32 fields.
    uint32_t f[5] = {};
    // Decodes count fields into f once the record is long enough: 5 fields need 4 + 4 * 5 = 24
    // bytes, so a 23-byte record is refused before any field is read. Until it has succeeded, f
    // holds only zeros.
    auto fields = [&](int count) {
        if (len < 4u + 4u * count) return false;
        for (int i = 0; i < count; i++) f[i] = getCARD32(rec + 4 + 4 * i);
        return true;
    };
    auto i32 = [&](int i) { return static_cast<int32_t>(f[i]); };
    switch (code) {
    case LOCAL_RESIZED:
        if (!fields(5)) return false;
        if (ops.windowResized) ops.windowResized(pio, f[0], i32(1), i32(2), i32(3), i32(4));
        return true;
    case LOCAL_MOVED:
    case LOCAL_CLICKED:
        if (!fields(3)) return false;
        if (code == LOCAL_MOVED && ops.windowMoved) ops.windowMoved(pio, f[0], i32(1), i32(2));
        if (code == LOCAL_CLICKED && ops.windowClicked) ops.windowClicked(pio, f[0], i32(1), i32(2));
        return true;
    case LOCAL_GOT_FOCUS:
    case LOCAL_LOST_FOCUS:
    case LOCAL_MINIMIZED:
    case LOCAL_RESTORED:
    case LOCAL_MOVERESIZE_DONE:
    case LOCAL_DESTROYED: {
        if (!fields(1)) return false;
        void (*op)(PioPtr, uint32_t) = nullptr;
        switch (code) {
        case LOCAL_GOT_FOCUS: op = ops.windowGotFocus; break;
        case LOCAL_LOST_FOCUS: op = ops.windowLostFocus; break;
        case LOCAL_MINIMIZED: op = ops.windowMinimized; break;
        case LOCAL_RESTORED: op = ops.windowRestored; break;
        case LOCAL_MOVERESIZE_DONE: op = ops.moveResizeDone; break;
        // Only LOCAL_DESTROYED can get here, because the outer case admits no other code.
        default: op = ops.windowDestroyed; break;
        }
        if (op) op(pio, f[0]);
        return true;
    }
    case LOCAL_CLOSE:
        if (!fields(1)) return false;
        sendWindowRequest(pio, CLOSE_WINDOW_MINOR, f[0]);
        return true;
    case LOCAL_SCREEN_CHANGED:
        if (ops.screenChanged) ops.screenChanged(pio);
        return true;
    case LOCAL_COPY_SELECTION: {
        if (!fields(1)) return false;
        const int copy = CfgGetInt(XCONFIGroot().get(), "CopyOnFocusLoss", 1);
        // A configured value other than 1, for example 2, goes out as 0.
        sendWindowRequest(pio, 49, copy == 1 ? 1 : 0);
        return true;
    }
    case LOCAL_ACCEPT_DEVICE: {
        // The choice follows the code directly at offset 2, with no CARD16 between, so 6 bytes are
        // enough and the fields helper does not fit.
        if (len < 6) return false;
        const int choice = static_cast<int32_t>(getCARD32(rec + 2));
        const PlovaSessionHooks* hooks = plovaSessionHooks();
        if (hooks && hooks->acceptDevice)
            hooks->acceptDevice(pio, choice);
        else
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Session choice %d: no negotiation to accept it\n", choice);
        return true;
    }
    default:
        // Codes 0 to 6 are the display's own records (qorc's GUI queues none).
        if (code <= 6 && ops.applyLocalRecord) return ops.applyLocalRecord(pio, rec, len);
        return false;  // 0 to 6 without a display entry, 14, 15, 21 and unknown codes
    }
}
