// Window shapes on the host through the SHAPE extension, kept in the shadow tree.
#include <cstdlib>

#include "proxy/display/host_state.h"
#include "proxy/display/region16.h"
#include "proxy/display/toplevel.h"

namespace qorx {

namespace {

constexpr uint8_t kShapeYXBanded = 3;

}  // namespace

// The count includes the short 4-byte header. Without a connection setup, or with a maximum of 0
// in it, the limit falls back to 262140, so any request that needs the long form is refused.
int hostRequestFits(uint64_t bytes) {
    constexpr uint64_t kMaxShortBytes = 262140;  // 65535 words
    if (bytes <= kMaxShortBytes) return 0;
    const uint64_t maxWords = gpXio && gpXio->setup ? gpXio->setup->maximum_request_length : 0;
    const uint64_t maxBytes = maxWords ? maxWords * 4 : kMaxShortBytes;
    // The long header is four bytes more than the short one.
    if (!hostExt.bigRequests.major || bytes + 4 > maxBytes) return 16;
    return 0;
}

// The size rule runs before any byte is written, so a refused request leaves the stream intact. A
// shape of one rectangle has 24 bytes and a length field of 6 words. A request of 262144 bytes
// takes the long form: the 16-bit length stays 0 and the 32-bit one is 65537, which counts its own
// extra word.
int hostSendSized(uint8_t opcode, uint8_t data, const XioSegment* body, int count, uint64_t bytes) {
    if (int e = hostRequestFits(bytes)) return e;
    // The header takes the first of the eight slots, which leaves seven for the body.
    if (!gpXio || count > 7) return 0;
    uint8_t head[8] = {opcode, data};
    XioSegment segments[8];
    if (bytes > 262140) {
        xioPut32(head + 4, static_cast<uint32_t>((bytes + 4) / 4));
        segments[0] = {head, 8};
    } else {
        xioPut16(head + 2, static_cast<uint32_t>(bytes / 4));
        segments[0] = {head, 4};
    }
    for (int i = 0; i < count; i++) segments[i + 1] = body[i];
    gpXio->writev(gpXio, segments, count + 1);
    return 0;
}

// A count of 0 still sends the 16 fixed bytes and sets an empty shape, which differs from removing
// the shape.
int sendShapeRectangles(uint32_t window, uint8_t kind, uint8_t ordering, const uint8_t* rects, uint32_t count) {
    if (!hostExt.shape.major || !gpXio) return 0;
    uint8_t fixed[12] = {0, kind, ordering, 0};
    xioPut32(fixed + 4, window);  // offsets 0
    const XioSegment body[2] = {{fixed, 12}, {rects, static_cast<int32_t>(8 * count)}};
    return hostSendSized(hostExt.shape.major, 1, body, 2, 16 + uint64_t{count} * 8);
}

void setWindowShape(XioConnection*, ShadowWindow* win, uint32_t flags, const uint8_t* boxes, uint32_t n) {
    if (!win) return;
    if (!win->optional) {
        if (!MakeWindowOptional(win)) return;
        if (win->cursorIsNone) win->optional->cursor = 0;
    }
    uint8_t kind;
    RegionPtr* slot;
    if (flags & kShapeClipFlag) {
        kind = 1;
        slot = &win->optional->clipShape;
    } else if (flags & kShapeBoundingFlag) {
        kind = 0;
        slot = &win->optional->boundingShape;
    } else if (flags & kShapeInputFlag) {
        kind = 2;
        slot = &win->optional->inputShape;
    } else {
        return;
    }
    const uint32_t host = win->drawable.host_id;
    ShadowScreenOps* ops = win->drawable.ops;
    // No whole number of 8-byte boxes gives 1, so it can mark a clear; n = 0 passes on and sets an
    // empty region.
    if (n == 1) {
        if (win->parent && *slot) {
            RegionDestroy(*slot);
            *slot = nullptr;
            if (ops && ops->SetShape) ops->SetShape(win);
        }
        if (hostExt.shape.major && gpXio) {
            // SHAPE Mask with source None removes the shape. It is sent even if the shadow tree
            // held none.
            uint8_t req[20] = {hostExt.shape.major, 2, 5, 0, 0, kind};
            xioPut32(req + 8, host);  // offsets 0, source None
            gpXio->send(gpXio, req, sizeof req);
        }
        return;
    }
    const uint32_t count = n / 8;
    // At least one element is requested, because malloc(0) may return null and an empty shape
    // would then look like a failure.
    auto* rects = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * (count ? count : 1)));
    auto* wire = static_cast<uint8_t*>(malloc(8 * size_t{count ? count : 1}));
    if (!rects || !wire) {
        free(rects);
        free(wire);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* b = boxes + 8 * size_t{i};
        // Corners are signed: box (-5, 0, 10, 4) becomes x -5, y 0, width 15, height 4.
        const int16_t x1 = static_cast<int16_t>(xioGet16(b)), y1 = static_cast<int16_t>(xioGet16(b + 2));
        const int16_t x2 = static_cast<int16_t>(xioGet16(b + 4)), y2 = static_cast<int16_t>(xioGet16(b + 6));
        rects[i] = {x1, y1, static_cast<uint16_t>(x2 - x1), static_cast<uint16_t>(y2 - y1)};
        xioPut16(wire + 8 * size_t{i}, static_cast<uint16_t>(x1));
        xioPut16(wire + 8 * size_t{i} + 2, static_cast<uint16_t>(y1));
        xioPut16(wire + 8 * size_t{i} + 4, rects[i].width);
        xioPut16(wire + 8 * size_t{i} + 6, rects[i].height);
    }
    RegionPtr region = RegionFromRects(static_cast<int>(count), rects, kRegionYXBanded);
    free(rects);
    if (region && region != &RegionBrokenRegion) {
        // The slot takes ownership of the region only here; an equal one, or one for a window
        // without a parent, is destroyed and SetShape is not called.
        if (win->parent && (!*slot || !RegionEqual(*slot, region))) {
            if (*slot) RegionDestroy(*slot);
            *slot = region;
            if (ops && ops->SetShape) ops->SetShape(win);
        } else {
            RegionDestroy(region);
        }
    }
    sendShapeRectangles(host, kind, kShapeYXBanded, wire, count);
    free(wire);
}

}  // namespace qorx
