// GCs and drawables on the host display.
#include "proxy/translate/gcs.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr uint8_t kOpFreePixmap = 54;
constexpr uint8_t kOpCreateGC = 55;
constexpr uint8_t kOpChangeGC = 56;
constexpr uint8_t kOpSetDashes = 58;
constexpr uint8_t kOpSetClipRectangles = 59;
constexpr uint8_t kOpFreeGC = 60;
constexpr uint8_t kOpFreeCursor = 95;

// A new record with the X defaults it mirrors: GXcopy, cap style Butt, arc mode
// PieSlice, all planes, foreground 0, background 1.
ShadowGC* newShadowGC(uint32_t remote, uint8_t depth) {
    auto* gc = static_cast<ShadowGC*>(calloc(1, sizeof(ShadowGC)));
    if (!gc) return nullptr;
    gc->remote_id = remote;
    gc->depth = depth;
    gc->function = 3;
    gc->styles = 1 << 2;
    gc->flags = 1 << 1;
    gc->planemask = 0xFFFFFFFFu;
    gc->bgPixel = 1;
    return gc;
}

void setBits(uint8_t* field, int shift, uint8_t width, uint32_t value) {
    const uint8_t mask = static_cast<uint8_t>(((1u << width) - 1) << shift);
    *field = static_cast<uint8_t>((*field & ~mask) | ((value << shift) & mask));
}

// SetDashes of the record's offset and list.
int sendSetDashes(const ShadowGC* gc) {
    HostRequest r;
    const uint64_t n = gc->numInDashList;
    if (int e = r.begin(kOpSetDashes, 0, 12 + ((n + 3) & ~uint64_t{3}))) return e;
    r.u32(gc->host_id).u16(gc->dashOffset).u16(static_cast<uint16_t>(n)).bytes(gc->dash, n).pad();
    return r.send();
}

constexpr uint8_t kUnsorted = 0;

// The record's clip becomes `kind` with `rects` (taken over) in place of what it had.
void setGCClip(ShadowGC* gc, GCClip kind, PlovaRect* rects, size_t n) {
    free(gc->clipRects);
    gc->clip = kind;
    gc->clipRects = rects;
    gc->numClipRects = static_cast<uint32_t>(n);
    gc->clipOrdering = kUnsorted;
    if (kind != GCClip::Pixmap) gc->clipMask = 0;
}

int sendClipRectangles(uint32_t hostGC, uint8_t ordering, int16_t originX, int16_t originY, const PlovaRect* rects,
                       size_t n) {
    HostRequest r;
    if (int e = r.begin(kOpSetClipRectangles, ordering, 12 + uint64_t{8} * n)) return e;
    r.u32(hostGC).u16(static_cast<uint16_t>(originX)).u16(static_cast<uint16_t>(originY));
    for (size_t i = 0; i < n; i++)
        r.u16(static_cast<uint16_t>(rects[i].x)).u16(static_cast<uint16_t>(rects[i].y)).u16(rects[i].width)
            .u16(rects[i].height);
    return r.send();
}

// The clip part after a value list with bit 31: exactly one byte left is clip mask
// None, otherwise every whole box of the rest is a clip rectangle.  The record keeps
// the rectangles (up to kMaxGCClipRects) so that the GC's clip can be put back.
int applyClipPart(ShadowGC* gc, uint32_t received, WireCursor in) {
    if (!(received & kGCClipPart)) return kOk;
    PlovaBoxList boxes = plovaBoxList(in.rest());
    if (boxes.none) {
        HostRequest r;
        (void)r.begin(kOpChangeGC, 0, 16);
        r.u32(gc->host_id).u32(kGCClipMask).u32(0);
        setGCClip(gc, GCClip::None, nullptr, 0);
        return r.send();
    }
    PlovaRect* rects = nullptr;
    if (boxes.count) {
        rects = static_cast<PlovaRect*>(malloc(sizeof(PlovaRect) * boxes.count));
        if (!rects) return kBadAlloc;
        (void)plovaReadBoxes(&boxes.boxes, boxes.count, rects);
    }
    if (int e = sendClipRectangles(gc->host_id, kUnsorted, gc->clipOrgX, gc->clipOrgY, rects, boxes.count)) {
        free(rects);
        return e;
    }
    if (boxes.count <= kMaxGCClipRects) {
        setGCClip(gc, GCClip::Rectangles, rects, boxes.count);
    } else {
        free(rects);
        setGCClip(gc, GCClip::Unrecorded, nullptr, 0);
    }
    return kOk;
}

// What follows the value list of a create or a change: the dashes, then the clip.
int finishGCValues(ShadowGC* gc, uint32_t received, WireCursor in) {
    if (received & kGCDashList) (void)sendSetDashes(gc);
    return applyClipPart(gc, received, in);
}

PLOVA_HANDLER(plCreateGC) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 9, &in)) return rc;
    uint32_t id = 0;
    uint8_t depth = 0;
    (void)(in.u32(&id) && in.u8(&depth));
    if (!id) return kBadIDChoice;
    if (lookupShadowGC(id)) return kOk;
    depth = hostDepthOf(depth);
    ShadowGC* gc = newShadowGC(id, depth);
    if (!gc) return kBadAlloc;
    // The host GC is made on the host drawable kept for its depth (none for a depth
    // the host lacks, which the host then refuses).
    const uint32_t drawable = depth <= QOR_MAX_DEPTH ? scratchPixmap[depth] : 0;
    HostRequest r;
    r.beginOpen(kOpCreateGC, 0);
    uint8_t* idField = r.at();
    r.u32(0).u32(drawable);
    uint32_t received = 0;
    if (int e = convertGCValues(gc, &in, r, &received)) {
        r.abandon();
        free(gc);
        return e;
    }
    const uint32_t host = registerHostId(id, RES_GC, gc);
    if (!host) {
        r.abandon();
        return kBadAlloc;
    }
    gc->host_id = host;
    xioPut32(idField, host);
    r.send();
    return finishGCValues(gc, received, in);
}

PLOVA_HANDLER(plChangeGC) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ShadowGC* gc = lookupShadowGC(id);
    if (!gc || !gc->host_id) return kBadGC;
    HostRequest r;
    r.beginOpen(kOpChangeGC, 0);
    r.u32(gc->host_id);
    uint32_t received = 0;
    if (int e = convertGCValues(gc, &in, r, &received)) {
        r.abandon();
        return e;
    }
    if (received & kGCFieldBits) {
        r.send();
    } else {
        r.abandon();
    }
    return finishGCValues(gc, received, in);
}

PLOVA_HANDLER(plDestroyGC) { return removeResourceOfPayload(data, size, RES_GC); }

PLOVA_HANDLER(plDestroyDrawable) { return removeResourceOfPayload(data, size, RES_CLASS_DRAWABLE); }

// Kind 1: a session pixmap, made on the host and filled with pixel 0.
int createSessionPixmap(uint32_t id, uint16_t width, uint16_t height, uint8_t depth) {
    if (!id) return kBadIDChoice;
    if (LookupResourceByType(RES_CLASS_DRAWABLE, id)) return kOk;
    ShadowDrawable* p = createHostPixmap(id, width, height, depth);
    if (!p) return kBadAlloc;
    // No scratch GC for a depth the host lacks: the host refused the pixmap anyway.
    const uint32_t scratch = hostGetScratchGC(depth);
    if (!scratch) return kOk;
    const uint32_t zero = 0;
    xioChangeGC(scratch, 0x4, &zero);
    xioFillRectangle(p->host_id, scratch, 0, 0, width, height);
    return kOk;
}

PLOVA_HANDLER(plCreateDrawable) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 14, &in)) return rc;
    uint32_t id = 0;
    uint8_t kind = 0, depth = 0;
    uint16_t width = 0, height = 0;
    // x and y (bytes 5 to 8) are not used here.
    (void)(in.u32(&id) && in.u8(&kind) && in.skip(4) && in.u16(&width) && in.u16(&height) && in.u8(&depth));
    depth = hostDepthOf(depth);
    switch (kind) {
    // The session's root: the root adaptor makes it (once) and, in single-window
    // mode, the host window that shows it.
    case 0: return createSessionRoot(pio, id, width, height, depth);
    case 1: return createSessionPixmap(id, width, height, depth);
    default: return kBadValue;
    }
}

}  // namespace

ShadowGC* lookupShadowGC(uint32_t remote) { return static_cast<ShadowGC*>(LookupResourceByType(RES_GC, remote)); }

int convertGCValues(ShadowGC* gc, WireCursor* in, HostRequest& req, uint32_t* received) {
    // The list is read in place; a failure puts the cursor back where it was.  (The
    // mark is kept as its two members: the cursor was just written field by field,
    // and reading it back whole would wait on those stores.)
    const uint8_t* const startP = in->p;
    const size_t startLeft = in->left;
    const auto fail = [&](int error) {
        in->p = startP;
        in->left = startLeft;
        return error;
    };
    uint32_t m = 0;
    PlovaGCValues v;
    if (!in->u32(&m) || !plovaDecodeGCValues(in, m, &v)) return fail(kBadLength);
    // The dash list is stored first: it is the one step that can fail.
    if (v.hasDashes && v.dashCount > gc->dashCapacity) {
        auto* grown = static_cast<uint8_t*>(realloc(gc->dash, v.dashCount));
        if (!grown) return fail(kBadAlloc);
        gc->dash = grown;
        gc->dashCapacity = v.dashCount;
    }
    if (v.hasDashes) {
        if (v.dashCount) memcpy(gc->dash, v.dashes, v.dashCount);
        gc->numInDashList = v.dashCount;
    }
    gc->mask = m;
    *received = m;

    // The mask goes first and is written once the values are: without the bits whose
    // values stay here (the font) or go by SetDashes (offset and list).
    uint8_t* maskField = req.at();
    req.u32(0);
    uint32_t hostMask = m & kGCFieldBits & ~kGCFont;
    if (m & kGCDashList) hostMask &= ~(kGCDashOffset | kGCDashList);
    int k = 0;
    // The values come in bit order, one per set bit of the mask.
    for (uint32_t rest = v.valueMask; rest; rest &= rest - 1) {
        const int bit = std::countr_zero(rest);
        const uint32_t b = 1u << bit;
        const uint32_t x = v.values[k++];
        uint32_t host = x;
        switch (bit) {
        case 0: gc->function = static_cast<uint8_t>(x); break;
        case 1: host = gc->planemask = pixelToHost(x, gc->depth); break;
        case 2: host = gc->fgPixel = pixelToHost(x, gc->depth); break;
        case 3: host = gc->bgPixel = pixelToHost(x, gc->depth); break;
        case 4: gc->lineWidth = static_cast<uint16_t>(x); break;
        case 5: case 6: case 7: case 8:
            host = x & 3;
            setBits(&gc->styles, 2 * (bit - 5), 2, host);
            break;
        case 9: host = x & 1; setBits(&gc->flags, 0, 1, host); break;
        case 10: gc->tile = x; host = LookupIDByType(RES_PIXMAP, x); break;
        case 11: gc->stipple = x; host = LookupIDByType(RES_PIXMAP, x); break;
        case 12: gc->patOrgX = static_cast<int16_t>(x); host = static_cast<uint32_t>(gc->patOrgX); break;
        case 13: gc->patOrgY = static_cast<int16_t>(x); host = static_cast<uint32_t>(gc->patOrgY); break;
        case 14: gc->font = x; break;
        case 15: host = x & 1; setBits(&gc->flags, 2, 1, host); break;
        case 16: host = x & 1; setBits(&gc->flags, 3, 1, host); break;
        case 17: gc->clipOrgX = static_cast<int16_t>(x); host = static_cast<uint32_t>(gc->clipOrgX); break;
        case 18: gc->clipOrgY = static_cast<int16_t>(x); host = static_cast<uint32_t>(gc->clipOrgY); break;
        case 19:
            setGCClip(gc, x ? GCClip::Pixmap : GCClip::None, nullptr, 0);
            gc->clipMask = x;
            host = LookupIDByType(RES_PIXMAP, x);
            break;
        case 20: gc->dashOffset = static_cast<uint16_t>(x); break;
        case 22: host = x & 1; setBits(&gc->flags, 1, 1, host); break;
        default: break;
        }
        if (hostMask & b) req.u32(host);
    }
    xioPut32(maskField, hostMask);
    return kOk;
}

int sendGCClipRectangles(const ShadowGC* gc) {
    return sendClipRectangles(gc->host_id, gc->clipOrdering, gc->clipOrgX, gc->clipOrgY, gc->clipRects,
                              gc->numClipRects);
}

void sendHostFree(uint8_t opcode, uint32_t hostId, uint8_t data) {
    if (!hostId || !gpXio || !gpXio->send) return;
    uint8_t req[8] = {opcode, data};
    xioPut16(req + 2, 2);
    xioPut32(req + 4, hostId);
    gpXio->send(gpXio, req, sizeof req);
}

namespace {

// The free callback of a record that owns nothing but its host object.
uint32_t freeHostRecord(void* value, uint32_t id, uint8_t opcode, const char* trace) {
    const uint32_t host = value ? static_cast<ShadowResource*>(value)->host_id : 0;
    if (unPrintMask & TRACE_RESOURCE) _debug(trace, id, host);
    sendHostFree(opcode, host);
    free(value);
    return host;
}

}  // namespace

uint32_t FreePixmap(void* value, uint32_t id) {
    return freeHostRecord(value, id, kOpFreePixmap, "FreePixmap: (0x%x, 0x%x)\n");
}

uint32_t FreeGC(void* value, uint32_t id) {
    auto* gc = static_cast<ShadowGC*>(value);
    const uint32_t host = gc ? gc->host_id : 0;
    if (unPrintMask & TRACE_RESOURCE) _debug("FreeGC: (0x%x, 0x%x)\n", id, host);
    sendHostFree(kOpFreeGC, host);
    if (gc) {
        free(gc->dash);
        free(gc->clipRects);
    }
    free(gc);
    return host;
}

uint32_t FreeCursor(void* value, uint32_t id) {
    return freeHostRecord(value, id, kOpFreeCursor, "FreeCursor: (0x%x, 0x%x)\n");
}

uint32_t registerHostId(uint32_t remote, uint32_t type, void* record) {
    const uint32_t host = AddResource(remote, type, record);
    // A failed registration has freed the record through the callback; one that
    // found no host id left is undone here.
    if (!host && LookupResourceByType(type, remote) == record) FreeResourceByType(remote, type, 0);
    return host;
}

uint32_t hostScreenRoot() {
    const XioConnection* c = gpXio;
    return c && c->setup && c->setup->nscreens ? static_cast<uint32_t>(c->setup->screens[0].root) : 0;
}

int removeResourceOfPayload(const uint8_t* data, uint32_t size, uint32_t type) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    FreeResourceByType(id, type, 0);
    return kOk;
}

void fillGCSlots(PlovaHandlerLayer& layer) {
    setDeleteType(RES_PIXMAP, FreePixmap);
    setDeleteType(RES_GC, FreeGC);
    setDeleteType(RES_CURSOR, FreeCursor);
    layer.plovaVector[1] = plCreateDrawable;
    layer.plovaVector[2] = plDestroyDrawable;
    layer.plovaVector[3] = plCreateGC;
    layer.plovaVector[4] = plChangeGC;
    layer.plovaVector[5] = plDestroyGC;
}

}  // namespace qorx
