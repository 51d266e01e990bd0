/*
 * Turns request payloads into calls on a GC's operation vector, plus one window clear that needs
 * no GC. The list requests share one template that decodes the ids, looks up and validates the
 * target, sizes the list and hands it to a small lambda choosing the operation. The two copies
 * share a prologue that also finds the source, and each then applies its own depth or plane rule.
 * Nothing is kept between calls, and nothing is drawn until the checks have passed.
 */
#include "ddx/handlers/drawing.h"

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/windowstr.h"
#include "xserver/mi/mipoly.h"

namespace {

// Filled by lookUp; the pointers are borrowed from the look-ups and used only within the one
// request.
struct Target {
    ClientPtr client = nullptr;
    DrawablePtr draw = nullptr;
    GCPtr gc = nullptr;
};

// The destination drawable (write access) and the GC (use access) of the id pair at
// the cursor, checked against each other, the GC validated when needed.
int lookUp(WireCursor* in, uint32_t drawableId, Target* t) {
    // The read result can be dropped because the callers have already had plovaRequest check the
    // fixed size, which includes this id.
    uint32_t gcId = 0;
    (void)in->u32(&gcId);
    if (int rc = plovaClient(drawableId, &t->client)) return rc;
    if (int rc = dixLookupDrawable(&t->draw, drawableId, t->client, M_ANY, DixWriteAccess)) return rc;
    if (int rc = dixLookupGC(&t->gc, gcId, t->client, DixUseAccess)) return rc;
    // This comes before validation, so ValidateGC is only given a drawable of the GC's own depth
    // and screen.
    if (t->gc->depth != t->draw->depth || t->gc->pScreen != t->draw->pScreen) return BadMatch;
    // Equal serial numbers mean the GC was last validated for this drawable's present state;
    // otherwise its operations and composite clip may be out of date, so this must precede any use
    // of gc->ops.
    if (t->gc->serialNumber != t->draw->serialNumber) ValidateGC(t->draw, t->gc);
    return Success;
}

// The family's common part: the two ids, the look-ups, then `fixed` more bytes
// (FillPolygon's shape) and the list of T; `draw` gets the target and the list.
template <typename T, typename Draw>
int drawList(const uint8_t* data, uint32_t size, uint32_t extra, size_t minimum, bool wholeElements, Draw&& draw) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8 + extra, &in)) return rc;
    uint32_t drawableId = 0;
    (void)in.u32(&drawableId);
    Target t;
    if (int rc = lookUp(&in, drawableId, &t)) return rc;
    uint8_t shape = 0;
    if (extra) (void)in.u8(&shape);
    // Tested after the look-ups, so a bad id is reported ahead of a bad length. With 12-byte arcs,
    // 30 remaining bytes fail here; where the flag is false, 10 bytes of 4-byte points give two
    // points and the last 2 bytes are ignored.
    if (wholeElements && in.remaining() % sizeof(T)) return BadLength;
    const uint64_t count = in.remaining() / sizeof(T);
    if (count < minimum) return Success;
    PlovaList<T> list;
    if (!list.take(&in, count)) return BadLength;
    // The count fits an int: a 32-bit size holds fewer than 2^30 elements of 4 bytes, the smallest
    // used here. The list must outlive this call, since the operation works directly on its
    // storage.
    draw(t, shape, int(list.size()), const_cast<T*>(list.data()));
    return Success;
}

// CopyArea and CopyPlane: the fields, the destination and GC, then the source.
struct Copy {
    uint32_t src = 0, dst = 0;
    int16_t srcX = 0, srcY = 0, dstX = 0, dstY = 0;
    uint16_t width = 0, height = 0;
    uint32_t plane = 0;
    Target t;
    DrawablePtr source = nullptr;
};

int copyPrologue(const uint8_t* data, uint32_t size, bool plane, Copy* c) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, plane ? 28 : 24, &in)) return rc;
    (void)in.u32(&c->src);
    (void)in.u32(&c->dst);
    // A second cursor stays at offset 8, where the GC id lies, so lookUp can read it there while
    // the main cursor skips it and decodes the coordinates.
    WireCursor gcField = in;
    (void)(in.skip(4) && in.i16(&c->srcX) && in.i16(&c->srcY) && in.i16(&c->dstX) && in.i16(&c->dstY) &&
           in.u16(&c->width) && in.u16(&c->height));
    if (plane) (void)in.u32(&c->plane);
    if (int rc = lookUp(&gcField, c->dst, &c->t)) return rc;
    // A copy within one drawable reuses the destination already found, with no separate look-up
    // for read access.
    if (c->src == c->dst) {
        c->source = c->t.draw;
        return Success;
    }
    return dixLookupDrawable(&c->source, c->src, c->t.client, M_ANY, DixReadAccess);
}

// No GraphicsExpose or NoExpose events: an exposure region is dropped.
void dropExposures(RegionPtr exposed) {
    // The copy operations hand the region over to their caller, or return null when there is none,
    // so it has to be freed here.
    if (exposed) RegionDestroy(exposed);
}

}  // namespace

PLOVA_HANDLER(plPolyPoint) {
    return drawList<DDXPointRec>(data, size, 0, 1, false, [](Target& t, uint8_t, int n, DDXPointRec* p) {
        t.gc->ops->PolyPoint(t.draw, t.gc, CoordModeOrigin, n, p);
    });
}

PLOVA_HANDLER(plPolyLine) {
    return drawList<DDXPointRec>(data, size, 0, 2, false, [](Target& t, uint8_t, int n, DDXPointRec* p) {
        t.gc->ops->Polylines(t.draw, t.gc, CoordModeOrigin, n, p);
    });
}

PLOVA_HANDLER(plPolySegment) {
    return drawList<xSegment>(data, size, 0, 1, false, [](Target& t, uint8_t, int n, xSegment* s) {
        t.gc->ops->PolySegment(t.draw, t.gc, n, s);
    });
}

PLOVA_HANDLER(plPolyRectangle) {
    return drawList<xRectangle>(data, size, 0, 1, false, [](Target& t, uint8_t, int n, xRectangle* r) {
        t.gc->ops->PolyRectangle(t.draw, t.gc, n, r);
    });
}

PLOVA_HANDLER(plPolyFillRect) {
    return drawList<xRectangle>(data, size, 0, 1, false, [](Target& t, uint8_t, int n, xRectangle* r) {
        t.gc->ops->PolyFillRect(t.draw, t.gc, n, r);
    });
}

PLOVA_HANDLER(plPolyArc) {
    return drawList<xArc>(data, size, 0, 1, true,
                          [](Target& t, uint8_t, int n, xArc* a) { t.gc->ops->PolyArc(t.draw, t.gc, n, a); });
}

PLOVA_HANDLER(plPolyFillArc) {
    return drawList<xArc>(data, size, 0, 1, true,
                          [](Target& t, uint8_t, int n, xArc* a) { t.gc->ops->PolyFillArc(t.draw, t.gc, n, a); });
}

// The shape byte puts the points at offset 9 of the payload, so they can be misaligned even when
// the payload is aligned; PlovaList copies them in that case.
PLOVA_HANDLER(plPolyFillPolygon) {
    return drawList<DDXPointRec>(data, size, 1, 1, false, [](Target& t, uint8_t shape, int n, DDXPointRec* p) {
        t.gc->ops->FillPolygon(t.draw, t.gc, shape, CoordModeOrigin, n, p);
    });
}

PLOVA_HANDLER(plCopyArea) {
    Copy c;
    if (int rc = copyPrologue(data, size, false, &c)) return rc;
    if (c.source->pScreen != c.t.draw->pScreen || c.source->depth != c.t.draw->depth) {
        c.t.client->errorValue = c.dst;
        return BadMatch;
    }
    dropExposures(c.t.gc->ops->CopyArea(c.source, c.t.draw, c.t.gc, c.srcX, c.srcY, c.width, c.height, c.dstX,
                                        c.dstY));
    return Success;
}

PLOVA_HANDLER(plCopyPlane) {
    Copy c;
    if (int rc = copyPrologue(data, size, true, &c)) return rc;
    // Depths may differ here, unlike in plCopyArea, because a single plane of the source is
    // expanded to the GC's foreground and background.
    if (c.source->pScreen != c.t.draw->pScreen) {
        c.t.client->errorValue = c.dst;
        return BadMatch;
    }
    // Exactly one bit, within the source's depth.
    const uint64_t top = c.source->depth ? uint64_t{1} << (c.source->depth - 1) : 0;
    // Clearing the lowest set bit leaves zero only for a single bit: 6 & 5 is 4, so 6 is refused.
    // For depth 24 top is 0x800000, so 0x1000000 is refused too; for depth 0 top is 0 and no plane
    // passes.
    if (c.plane == 0 || (c.plane & (c.plane - 1)) || c.plane > top) {
        c.t.client->errorValue = c.plane;
        return BadValue;
    }
    dropExposures(c.t.gc->ops->CopyPlane(c.source, c.t.draw, c.t.gc, c.srcX, c.srcY, c.width, c.height, c.dstX,
                                         c.dstY, c.plane));
    return Success;
}

PLOVA_HANDLER(plClearArea) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t id = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    (void)(in.u32(&id) && in.i16(&x) && in.i16(&y) && in.u16(&width) && in.u16(&height));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    WindowPtr pWin = nullptr;
    if (int rc = dixLookupWindow(&pWin, id, client, DixWriteAccess)) return rc;
    // An InputOnly window has no pixels or background to clear.
    if (pWin->drawable.c_class == InputOnly) {
        client->errorValue = id;
        return BadMatch;
    }
    // FALSE asks for no exposure events for the cleared area.
    pWin->drawable.pScreen->ClearToBackground(pWin, x, y, width, height, FALSE);
    return Success;
}
