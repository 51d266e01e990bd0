// Drawing requests on the host display: the polygon family, the copies, ClearArea,
// the bell, the refresh of the screens and the slots that answer a constant.
//
// Each handler reads its fixed fields (a shorter payload is refused with 16 before
// a byte is read), looks its ids up in payload order (the first failure returns at
// once, nothing sent) and builds one host request through the frame.  The payload's
// coordinates are little-endian like the host request, so element lists are copied
// as they stand; a trailing partial element is dropped.
#include "engine/plova_request.h"
#include "proxy/display/host_state.h"
#include "proxy/display/input_map.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

// Core opcodes of the requests built here.
enum : uint8_t {
    kOpClearArea = 61,
    kOpCopyArea = 62,
    kOpCopyPlane = 63,
    kOpPolyPoint = 64,
    kOpPolyLine = 65,
    kOpPolySegment = 66,
    kOpPolyRectangle = 67,
    kOpPolyArc = 68,
    kOpFillPoly = 69,
    kOpPolyFillRectangle = 70,
    kOpPolyFillArc = 71,
    kOpBell = 104,
};

constexpr uint8_t kCoordModeOrigin = 0;

// One polygon-family request: drawable and GC (0 passes as 0), for FillPoly the
// shape byte, then whole elements of `elementBytes` to the end of the payload.
int polyRequest(const uint8_t* data, uint32_t size, uint8_t opcode, uint8_t dataByte, uint32_t elementBytes,
                bool withShape) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, withShape ? 9 : 8, &in)) return rc;
    uint32_t drawable = 0, gc = 0;
    uint8_t shape = 0;
    if (!in.u32(&drawable) || !in.u32(&gc) || (withShape && !in.u8(&shape))) return kBadLength;
    uint32_t hostDrawable, hostGC;
    if (int e = lookupDrawable(drawable, &hostDrawable)) return e;
    if (int e = lookupGC(gc, &hostGC, true)) return e;
    const uint64_t n = in.remaining() / elementBytes;
    const uint64_t body = n * elementBytes;
    const uint64_t bytes = 12 + (withShape ? 4 : 0) + body;
    HostRequest r;
    if (int e = r.begin(opcode, dataByte, bytes)) return e;
    r.u32(hostDrawable).u32(hostGC);
    if (withShape) r.u8(shape).u8(kCoordModeOrigin).u16(0);
    r.bytes(in.data(), static_cast<size_t>(body));
    return r.send();
}

PLOVA_HANDLER(plPolyPoint) { return polyRequest(data, size, kOpPolyPoint, kCoordModeOrigin, 4, false); }
PLOVA_HANDLER(plPolyLine) { return polyRequest(data, size, kOpPolyLine, kCoordModeOrigin, 4, false); }
PLOVA_HANDLER(plPolySegment) { return polyRequest(data, size, kOpPolySegment, 0, 8, false); }
PLOVA_HANDLER(plPolyRectangle) { return polyRequest(data, size, kOpPolyRectangle, 0, 8, false); }
PLOVA_HANDLER(plPolyFillRect) { return polyRequest(data, size, kOpPolyFillRectangle, 0, 8, false); }
PLOVA_HANDLER(plPolyArc) { return polyRequest(data, size, kOpPolyArc, 0, 12, false); }
PLOVA_HANDLER(plPolyFillArc) { return polyRequest(data, size, kOpPolyFillArc, 0, 12, false); }
PLOVA_HANDLER(plPolyFillPolygon) { return polyRequest(data, size, kOpFillPoly, 0, 4, true); }

// The geometry of both copies: src-x, src-y, dst-x, dst-y, width, height.
constexpr uint32_t kCopyGeometryBytes = 12;

// CopyArea and CopyPlane: source, destination and GC (always looked up, so 0 is
// BadGC), the geometry as it stands; CopyPlane adds the bit plane in the host's
// pixel layout of the source's depth.
int copyRequest(const uint8_t* data, uint32_t size, bool plane) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12 + kCopyGeometryBytes + (plane ? 4 : 0), &in)) return rc;
    uint32_t src = 0, dst = 0, gc = 0, bitPlane = 0;
    const uint8_t* geometry = nullptr;
    if (!in.u32(&src) || !in.u32(&dst) || !in.u32(&gc) || !in.bytes(&geometry, kCopyGeometryBytes) ||
        (plane && !in.u32(&bitPlane)))
        return kBadLength;
    uint32_t hostSrc, hostDst, hostGC;
    if (int e = lookupDrawable(src, &hostSrc)) return e;
    if (int e = lookupDrawable(dst, &hostDst)) return e;
    if (int e = lookupGC(gc, &hostGC, false)) return e;
    HostRequest r;
    if (plane) {
        const auto* record = static_cast<const ShadowDrawable*>(LookupResourceByType(RES_CLASS_DRAWABLE, src));
        if (!record) return kBadDrawable;
        bitPlane = pixelToHost(bitPlane, record->depth);
        if (int e = r.begin(kOpCopyPlane, 0, 32)) return e;
    } else if (int e = r.begin(kOpCopyArea, 0, 28)) {
        return e;
    }
    r.u32(hostSrc).u32(hostDst).u32(hostGC).bytes(geometry, kCopyGeometryBytes);
    if (plane) r.u32(bitPlane);
    return r.send();
}

PLOVA_HANDLER(plCopyArea) { return copyRequest(data, size, false); }
PLOVA_HANDLER(plCopyPlane) { return copyRequest(data, size, true); }

// ClearArea of a window, never with exposures.
PLOVA_HANDLER(plClearArea) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t window = 0;
    const uint8_t* area = nullptr;
    if (!in.u32(&window) || !in.bytes(&area, 8)) return kBadLength;
    uint32_t hostWindow;
    if (int e = lookupWindow(window, &hostWindow)) return e;
    HostRequest r;
    if (int e = r.begin(kOpClearArea, 0, 16)) return e;
    r.u32(hostWindow).bytes(area, 8);
    return r.send();
}

// The keyboard extension's bell on the core keyboard when the host speaks the
// extension (asked again for every bell: its requests are refused to a client that
// has not said which version it speaks), else the core Bell.
constexpr uint8_t kXkbBell = 3;
constexpr uint16_t kXkbUseCoreKbd = 0x0100;

PLOVA_HANDLER(plBell) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 6, &in)) return rc;
    uint8_t percent[2];
    if (!in.skip(4) || !in.copy(percent, 2)) return kBadLength;
    HostRequest r;
    if (hostXkbUseExtension()) {
        if (int e = r.begin(hostExt.xkb.major, kXkbBell, 28)) return e;
        // Device, bell class 0, bell id 0, percent; force-sound, event-only, pitch,
        // duration, name and window all 0.
        r.u16(kXkbUseCoreKbd).u16(0).u16(0).u8(percent[0]).zeros(17);
        return r.send();
    }
    if (int e = r.begin(kOpBell, percent[1], 4)) return e;
    return r.send();
}

// The session has redrawn what it moved itself: edge scrolling may step again.
PLOVA_HANDLER(plRefreshScreens) {
    scrollState.edgeScrollHold = 0;
    return kOk;
}

// Slots the session may send that need nothing here.
PLOVA_HANDLER(plAccepted) { return kOk; }

}  // namespace

void fillDrawingSlots(PlovaHandlerLayer& layer) {
    PLOVA_PROC* v = layer.plovaVector;
    v[10] = plPolyPoint;
    v[11] = plPolyLine;
    v[12] = plPolySegment;
    v[13] = plPolyRectangle;
    v[14] = plPolyFillRect;
    v[15] = plPolyArc;
    v[16] = plPolyFillArc;
    v[17] = plPolyFillPolygon;
    v[22] = plCopyArea;
    v[23] = plCopyPlane;
    v[31] = plBell;
    v[69] = plRefreshScreens;
    v[75] = plClearArea;
    v[102] = plAccepted;
    v[103] = plAccepted;
    v[105] = plAccepted;
}

}  // namespace qorx
