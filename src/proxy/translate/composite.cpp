// Composite on the host display: Plova slot 121.
#include "proxy/translate/composite.h"

#include <cstdlib>

#include "engine/plova_request.h"
#include "foundation/log.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kRedirectWindow = 1;
constexpr uint8_t kUnredirectWindow = 3;
constexpr uint8_t kNameWindowPixmap = 6;
constexpr uint8_t kOpFreePixmap = 54;

// A 12-byte Composite request of the window and a third field; nothing without the
// host's Composite.
int sendComposite(uint8_t minor, uint32_t hostWindow, uint32_t field) {
    if (!compositeMajorOpcode) return kOk;
    HostRequest r;
    (void)r.begin(static_cast<uint8_t>(compositeMajorOpcode), minor, 12);
    r.u32(hostWindow).u32(field);
    return r.send();
}

// Redirect and unredirect: CARD32 window, CARD8 update mode (passed on as received).
int redirect(const uint8_t* data, uint32_t size, uint8_t minor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 5, &in)) return rc;
    uint32_t window = 0;
    uint8_t update = 0;
    (void)(in.u32(&window) && in.u8(&update));
    uint32_t host = 0;
    if (int e = lookupWindow(window, &host)) return e;
    return sendComposite(minor, host, update);
}

PLOVA_HANDLER(genericExtCompRedirectWindow) { return redirect(data, size, kRedirectWindow); }
PLOVA_HANDLER(genericExtCompUnredirectWindow) { return redirect(data, size, kUnredirectWindow); }

// CARD32 window, CARD32 pixmap: the pixmap becomes a session pixmap of the window's
// depth and size; a pixmap id of 0 takes a local host id.
PLOVA_HANDLER(genericExtNameWindowPixmap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t window = 0, pixmap = 0;
    (void)(in.u32(&window) && in.u32(&pixmap));
    const auto* win = static_cast<const ShadowDrawable*>(LookupResourceByType(RES_WINDOW, window));
    if (!win || !win->host_id) return kBadWindow;
    auto* p = static_cast<ShadowDrawable*>(calloc(1, sizeof(ShadowDrawable)));
    if (!p) return kBadAlloc;
    p->remote_id = pixmap;
    p->type = SHADOW_DRAWABLE_PIXMAP;
    p->depth = win->depth;
    p->bitsPerPixel = 24;
    p->width = win->width;
    p->height = win->height;
    uint32_t host = 0;
    if (pixmap) {
        host = registerHostId(pixmap, RES_PIXMAP, p);
    } else {
        host = allocLocalXID();
        // Under no session id the record could never be found again.
        free(p);
        p = nullptr;
    }
    if (!host) return kBadAlloc;
    if (p) {
        p->host_id = host;
        return sendComposite(kNameWindowPixmap, win->host_id, host);
    }
    // The pixmap under a local id can never be used: it goes at once, and its id
    // with it.
    const int rc = sendComposite(kNameWindowPixmap, win->host_id, host);
    if (compositeMajorOpcode) sendHostFree(kOpFreePixmap, host);
    freeLocalXID(host);
    return rc;
}

}  // namespace

const PLOVA_PROC genericExtVector[kGenericExtVectorSize] = {
    genericExtNameWindowPixmap, genericExtCompRedirectWindow, nullptr, genericExtCompUnredirectWindow, nullptr,
};

int plGenericExt(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime) {
    if (size < 1 || !data) return kBadLength;
    const uint8_t sub = data[0];
    if (sub >= kGenericExtVectorSize || !genericExtVector[sub]) return kBadValue;
    const int rc = genericExtVector[sub](pio, data + 1, size - 1, startTime, endTime);
    if (rc && (unPrintMask & TRACE_ERROR)) _debug("Generic extension request %d error %d\n", sub, rc);
    return rc;
}

void fillCompositeSlots(PlovaHandlerLayer& layer) { layer.plovaVector[121] = plGenericExt; }

}  // namespace qorx
