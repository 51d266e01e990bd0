// Cursors on the host display: glyph cursors made from two session pixmaps, their
// colours, the cursor of a window, cursors of pictures and animated cursors of
// earlier cursors (RENDER).
#include <cstdlib>

#include "engine/plova_request.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/render.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kOpChangeWindowAttributes = 2;
constexpr uint8_t kOpCreateCursor = 93;
constexpr uint8_t kOpRecolorCursor = 96;
constexpr uint8_t kRenderFreePicture = 7;
constexpr uint8_t kRenderCreateCursor = 27;
constexpr uint8_t kRenderCreateAnimCursor = 31;
constexpr uint8_t kOpFreePixmap = 54;
constexpr uint32_t kFormatA8 = 0x08018000;
constexpr uint32_t kCWCursor = 0x4000;
constexpr uint32_t kDefaultFrameDelay = 60;

ShadowResource* lookupCursor(uint32_t remote) {
    return static_cast<ShadowResource*>(LookupResourceByType(RES_CURSOR, remote));
}

// A new cursor record under the session's id with its host id; null when it cannot
// be had (the record is then gone).
ShadowResource* newCursor(uint32_t remote) {
    auto* c = static_cast<ShadowResource*>(calloc(1, sizeof(ShadowResource)));
    if (!c) return nullptr;
    c->remote_id = remote;
    const uint32_t host = registerHostId(remote, RES_CURSOR, c);
    if (!host) return nullptr;
    c->host_id = host;
    return c;
}

// Foreground then background as the host's CARD16 channels: each 8-bit channel of
// 0x00RRGGBB times 256.
void putColours(HostRequest& r, uint32_t fore, uint32_t back) {
    for (uint32_t c : {fore, back}) r.u16((c >> 16 & 0xFF) * 256u).u16((c >> 8 & 0xFF) * 256u).u16((c & 0xFF) * 256u);
}

PLOVA_HANDLER(plCreateGlyphCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 24, &in)) return rc;
    uint32_t id = 0, source = 0, mask = 0, fore = 0, back = 0;
    uint16_t x = 0, y = 0;
    (void)(in.u32(&id) && in.u32(&source) && in.u32(&mask) && in.u32(&fore) && in.u32(&back) && in.u16(&x) &&
           in.u16(&y));
    if (!id) return kBadIDChoice;
    if (lookupCursor(id)) return kOk;
    const uint32_t hostSource = LookupIDByType(RES_PIXMAP, source);
    const uint32_t hostMask = LookupIDByType(RES_PIXMAP, mask);
    if (!hostSource || !hostMask) return kBadPixmap;
    ShadowResource* c = newCursor(id);
    if (!c) return kBadAlloc;
    HostRequest r;
    (void)r.begin(kOpCreateCursor, 0, 32);
    r.u32(c->host_id).u32(hostSource).u32(hostMask);
    putColours(r, fore, back);
    r.u16(x).u16(y);
    return r.send();
}

PLOVA_HANDLER(plFreeCursor) { return removeResourceOfPayload(data, size, RES_CURSOR); }

PLOVA_HANDLER(plDefineCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t cursor = 0, window = 0;
    (void)(in.u32(&cursor) && in.u32(&window));
    const ShadowResource* c = lookupCursor(cursor);
    if (!c || !c->host_id) return kBadCursor;
    uint32_t hostWindow = 0;
    if (int e = lookupWindow(window, &hostWindow)) return e;
    HostRequest r;
    (void)r.begin(kOpChangeWindowAttributes, 0, 16);
    r.u32(hostWindow).u32(kCWCursor).u32(c->host_id);
    return r.send();
}

PLOVA_HANDLER(plRecolorCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t cursor = 0, fore = 0, back = 0;
    (void)(in.u32(&cursor) && in.u32(&fore) && in.u32(&back));
    const ShadowResource* c = lookupCursor(cursor);
    if (!c || !c->host_id) return kBadCursor;
    HostRequest r;
    (void)r.begin(kOpRecolorCursor, 0, 20);
    r.u32(c->host_id);
    putColours(r, fore, back);
    return r.send();
}

void sendRenderCreateCursor(uint32_t cursor, uint32_t picture, uint16_t x, uint16_t y) {
    HostRequest r;
    (void)r.begin(static_cast<uint8_t>(renderMajorOpcode), kRenderCreateCursor, 16);
    r.u32(cursor).u32(picture).u16(x).u16(y);
    r.send();
}

// Payload: CARD32 cursor, CARD32 picture, CARD16 x hot, CARD16 y hot.  A picture
// without a host format (solid fill, gradients) gives an invisible cursor: a 1 x 1
// a8 picture of alpha 0, whose pixmap and picture are freed at once and whose two
// local ids are given back.
PLOVA_HANDLER(plCreateARGBCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t id = 0, picture = 0;
    uint16_t x = 0, y = 0;
    (void)(in.u32(&id) && in.u32(&picture) && in.u16(&x) && in.u16(&y));
    if (!id) return kBadIDChoice;
    if (lookupCursor(id)) return kOk;
    const ShadowPicture* p = lookupShadowPicture(picture);
    if (!p) return kBadDrawable;
    if (!renderMajorOpcode) return kBadImplementation;
    if (p->host_format) {
        ShadowResource* c = newCursor(id);
        if (!c) return kBadAlloc;
        sendRenderCreateCursor(c->host_id, p->host_id, x, y);
        return kOk;
    }
    const uint32_t a8 = mapPictFormat(kFormatA8);  // 0 when the host has no a8 format
    const uint32_t scratch = a8 ? hostGetScratchGC(8) : 0;
    if (!scratch) return kBadImplementation;
    const uint32_t pixmap = allocLocalXID();
    const uint32_t pict = pixmap ? allocLocalXID() : 0;
    if (!pict) {
        freeLocalXID(pixmap);
        return kBadAlloc;
    }
    ShadowResource* c = newCursor(id);
    if (!c) {
        freeLocalXID(pict);
        freeLocalXID(pixmap);
        return kBadAlloc;
    }
    xioCreatePixmap(pixmap, 1, 1, 8);
    const uint32_t transparent = 0;
    xioChangeGC(scratch, 0x4, &transparent);
    xioFillRectangle(pixmap, scratch, 0, 0, 1, 1);
    hostRenderCreatePicture(pict, pixmap, a8, 0, nullptr);
    sendRenderCreateCursor(c->host_id, pict, 0, 0);
    sendHostFree(kOpFreePixmap, pixmap);
    sendHostFree(static_cast<uint8_t>(renderMajorOpcode), pict, kRenderFreePicture);
    freeLocalXID(pict);
    freeLocalXID(pixmap);
    return kOk;
}

// Payload: variable-length numbers: cursor id, frame count n, n frame cursor ids,
// then up to n delays in milliseconds.  The request is 8 + 8n bytes, sized in 64
// bits: a count that the payload cannot hold is refused before anything is sized
// from it, and a request past the normal length goes in the long form or not at all.
PLOVA_HANDLER(plCreateAnimCursor) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 0, &in)) return rc;
    uint64_t id = 0, n = 0;
    if (!in.cardN(&id) || !in.cardN(&n)) return kBadLength;
    if (!static_cast<uint32_t>(id)) return kBadIDChoice;
    if (lookupCursor(static_cast<uint32_t>(id))) return kOk;
    // Every frame id takes at least one byte.
    if (n > in.remaining()) return kBadLength;
    if (!renderMajorOpcode) return kBadImplementation;
    HostRequest r;
    if (int e = r.begin(static_cast<uint8_t>(renderMajorOpcode), kRenderCreateAnimCursor, 8 + 8 * n)) return e;
    uint8_t* idField = r.at();
    r.u32(0);
    uint8_t* frames = r.at();
    for (uint64_t i = 0; i < n; i++) {
        uint64_t frame = 0;
        if (!in.cardN(&frame)) return kBadLength;
        r.u32(LookupIDByType(RES_CURSOR, static_cast<uint32_t>(frame))).u32(0);
    }
    uint32_t delay = kDefaultFrameDelay;
    for (uint64_t i = 0; i < n; i++) {
        if (!in.empty()) {
            uint64_t d = 0;
            if (!in.cardN(&d)) return kBadLength;
            delay = static_cast<uint32_t>(d);
        }
        xioPut32(frames + 8 * i + 4, delay);
    }
    ShadowResource* c = newCursor(static_cast<uint32_t>(id));
    if (!c) return kBadAlloc;
    xioPut32(idField, c->host_id);
    return r.send();
}

}  // namespace

void fillCursorSlots(PlovaHandlerLayer& layer) {
    layer.plovaVector[26] = plCreateGlyphCursor;
    layer.plovaVector[27] = plFreeCursor;
    layer.plovaVector[28] = plDefineCursor;
    layer.plovaVector[29] = plRecolorCursor;
    layer.plovaVector[76] = plCreateARGBCursor;
    layer.plovaVector[78] = plCreateAnimCursor;
}

}  // namespace qorx
