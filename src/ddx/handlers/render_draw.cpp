/*
 * Decodes packed drawing requests, resolves the picture ids in them and passes the work to the
 * RENDER library or to a hook of the destination's screen. Each handler checks the length of its
 * fixed fields first, then finds the client through the destination id, then looks up the pictures
 * for that client. Drawing is the last step, so a request that fails a check has drawn nothing.
 * The three trapezoid requests share one header parser, and the two compact forms also share a
 * template that takes their differences as callables.
 */
#include "ddx/handlers/render_draw.h"

#include <cstdlib>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "xserver/include/misc.h"

namespace {

// The handlers divide the remaining payload by these sizes and pass the records on as they came,
// so padding or a widened field would shift the records after the first.
static_assert(sizeof(xTrapezoid) == 40 && sizeof(xTrap) == 24 && sizeof(xTriangle) == 24,
              "the records are laid out as on the wire");
static_assert(sizeof(xRectangle) == 8, "the rectangles are laid out as on the wire");

// A picture that is only read (a source or a mask) must be on the destination's
// screen when it has a drawable.
bool sameScreen(PicturePtr pPicture, PicturePtr pDst) {
    // Null stands for an absent mask and passes, as does a source-only picture, which belongs to
    // no screen. The destination's screen is read directly, so pDst must have a drawable.
    return !pPicture || !pPicture->pDrawable || pPicture->pDrawable->pScreen == pDst->pDrawable->pScreen;
}

// A destination picture by the id at the cursor, with its client and the operator
// read before it.
struct DrawTarget {
    ClientPtr client = nullptr;
    PicturePtr dst = nullptr;
};

int lookUpDestination(uint32_t id, DrawTarget* t) {
    if (int rc = plovaClient(id, &t->client)) return rc;
    return renderLookupDestination(&t->dst, id, t->client);
}

// The 17-byte header of the three trapezoid forms, checked: operator, source,
// destination, mask format.
struct TrapezoidHeader {
    uint8_t op = 0;
    int16_t xSrc = 0, ySrc = 0;
    DrawTarget t;
    PicturePtr src = nullptr;
    PictFormatPtr maskFormat = nullptr;
};

// The order of the checks decides which error a request with several mistakes gets: operator,
// destination, source, mask format, then screens. The caller has already required 17 bytes, so the
// reads here cannot run short.
int trapezoidHeader(WireCursor* in, TrapezoidHeader* h) {
    uint32_t src = 0, dst = 0, format = 0;
    (void)(in->u8(&h->op) && in->u32(&src) && in->u32(&dst) && in->u32(&format) && in->i16(&h->xSrc) &&
           in->i16(&h->ySrc));
    if (int rc = plovaClient(dst, &h->t.client)) return rc;
    if (int rc = renderCheckOp(h->t.client, h->op)) return rc;
    if (int rc = renderLookupDestination(&h->t.dst, dst, h->t.client)) return rc;
    if (int rc = renderLookupPicture(&h->src, src, h->t.client, DixReadAccess)) return rc;
    if (format) {
        h->maskFormat = renderMatchFormat(h->t.dst->pDrawable->pScreen, format);
        if (!h->maskFormat) {
            h->t.client->errorValue = format;
            return BadValue;
        }
    }
    if (!sameScreen(h->src, h->t.dst)) return BadMatch;
    return Success;
}

// Compact trapezoids expanded into RENDER trapezoids: up to
// kRenderTrapezoidsOnStack in place, more in an allocation of their own.
class Expanded {
public:
    Expanded() = default;
    // traps_ may point into the object itself, so a copied pointer would refer to the other
    // object's array, or be freed twice when it was allocated.
    Expanded(const Expanded&) = delete;
    Expanded& operator=(const Expanded&) = delete;
    ~Expanded() {
        if (traps_ != local_) free(traps_);
    }
    // Must be called once, before set or data. 64 trapezoids fit in place; 65 take an allocation
    // of 65 * 40 = 2600 bytes. On failure the pointer is null, which the destructor may pass to
    // free.
    bool reserve(uint64_t n) {
        n_ = int(n);
        if (n <= kRenderTrapezoidsOnStack) return true;
        traps_ = static_cast<xTrapezoid*>(malloc(size_t(n) * sizeof(xTrapezoid)));
        return traps_ != nullptr;
    }
    // Trapezoid i from its six values: top, bottom, left top x, left bottom x,
    // right top x, right bottom x.
    void set(int i, const PlovaTrapezoid& c) {
        // With the values 0, 10, 2, 1, 5, 7 the left edge runs from (2, 0) to (1, 10) and the
        // right edge from (5, 0) to (7, 10): both edges take their y values from the top and
        // bottom.
        const int32_t* v = c.v;
        xTrapezoid& t = traps_[i];
        t.top = v[0];
        t.bottom = v[1];
        t.left = {{v[2], v[0]}, {v[3], v[1]}};
        t.right = {{v[4], v[0]}, {v[5], v[1]}};
    }
    int size() const { return n_; }
    xTrapezoid* data() { return traps_; }

private:
    xTrapezoid local_[kRenderTrapezoidsOnStack];
    xTrapezoid* traps_ = local_;
    int n_ = 0;
};

// Sub-requests 21 and 22: the header, then `each`-byte compact trapezoids (after
// `extra` bytes read by `prologue`) expanded by `read`; CompositeTrapezoids is called
// even for none.
template <typename Prologue, typename Read>
int compactTrapezoids(const uint8_t* data, uint32_t size, uint32_t extra, uint32_t each, Prologue&& prologue,
                      Read&& read) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 17 + extra, &in)) return rc;
    TrapezoidHeader h;
    if (int rc = trapezoidHeader(&in, &h)) return rc;
    prologue(&in);
    Expanded traps;
    // Rounds down: 30 bytes of 12-byte trapezoids give 2, and the last 6 bytes are ignored.
    // Because n comes from the bytes that remain, the reads in the loop cannot run short.
    const uint64_t n = in.remaining() / each;
    if (!traps.reserve(n)) return BadAlloc;
    for (int i = 0; i < traps.size(); i++) {
        PlovaTrapezoid t;
        (void)read(&in, &t);
        traps.set(i, t);
    }
    CompositeTrapezoids(h.op, h.src, h.t.dst, h.maskFormat, h.xSrc, h.ySrc, traps.size(), traps.data());
    return Success;
}

}  // namespace

PLOVA_HANDLER(renderComposite) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 29, &in)) return rc;
    uint8_t op = 0;
    uint32_t src = 0, mask = 0, dst = 0;
    int16_t xSrc = 0, ySrc = 0, xMask = 0, yMask = 0, xDst = 0, yDst = 0;
    uint16_t width = 0, height = 0;
    (void)(in.u8(&op) && in.u32(&src) && in.u32(&mask) && in.u32(&dst) && in.i16(&xSrc) && in.i16(&ySrc) &&
           in.i16(&xMask) && in.i16(&yMask) && in.i16(&xDst) && in.i16(&yDst) && in.u16(&width) && in.u16(&height));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(dst, &client)) return rc;
    if (int rc = renderCheckOp(client, op)) return rc;
    PicturePtr pDst = nullptr, pSrc = nullptr, pMask = nullptr;
    if (int rc = renderLookupDestination(&pDst, dst, client)) return rc;
    if (int rc = renderLookupPicture(&pSrc, src, client, DixReadAccess)) return rc;
    // An id of 0 leaves pMask null, which passes the screen test below and tells CompositePicture
    // that there is no mask.
    if (mask)
        if (int rc = renderLookupPicture(&pMask, mask, client, DixReadAccess)) return rc;
    if (!sameScreen(pSrc, pDst) || !sameScreen(pMask, pDst)) return BadMatch;
    CompositePicture(op, pSrc, pMask, pDst, xSrc, ySrc, xMask, yMask, xDst, yDst, width, height);
    return Success;
}

// A colour of 0x80FF0000 becomes red 0xFFFF, green and blue 0, and alpha 0x8080: multiplying by
// 257 repeats the byte in both halves of the 16-bit channel.
PLOVA_HANDLER(renderRects) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 9, &in)) return rc;
    uint8_t op = 0;
    uint32_t dst = 0, color = 0;
    (void)(in.u8(&op) && in.u32(&dst) && in.u32(&color));
    DrawTarget t;
    if (int rc = plovaClient(dst, &t.client)) return rc;
    if (int rc = renderCheckOp(t.client, op)) return rc;
    if (int rc = renderLookupDestination(&t.dst, dst, t.client)) return rc;
    if (in.remaining() % 8) return BadLength;
    if (in.remaining() == 0) return Success;
    PlovaList<xRectangle> rects;
    if (!rects.take(&in, in.remaining() / 8)) return BadLength;
    // 8-bit channels widened to 16 bits: 0xFF -> 0xFFFF.
    xRenderColor c = {CARD16(((color >> 16) & 0xFF) * 257), CARD16(((color >> 8) & 0xFF) * 257),
                      CARD16((color & 0xFF) * 257), CARD16(((color >> 24) & 0xFF) * 257)};
    ValidatePicture(t.dst);
    GetPictureScreen(t.dst->pDrawable->pScreen)
        ->CompositeRects(op, t.dst, &c, int(rects.size()), const_cast<xRectangle*>(rects.data()));
    return Success;
}

PLOVA_HANDLER(renderRasterizeTrapezoid) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 44, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    DrawTarget t;
    if (int rc = lookUpDestination(id, &t)) return rc;
    xTrapezoid trap;
    (void)in.copy(&trap, sizeof trap);
    GetPictureScreen(t.dst->pDrawable->pScreen)->RasterizeTrapezoid(t.dst, &trap, 0, 0);
    return Success;
}

PLOVA_HANDLER(renderAddTraps) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0;
    int16_t xOff = 0, yOff = 0;
    (void)(in.u32(&id) && in.i16(&xOff) && in.i16(&yOff));
    DrawTarget t;
    if (int rc = lookUpDestination(id, &t)) return rc;
    // The whole remainder must be made of 24-byte traps: 48 bytes are two, while 50 are refused
    // before any is drawn.
    if (in.remaining() % sizeof(xTrap)) return BadLength;
    if (in.remaining() == 0) return Success;
    PlovaList<xTrap> traps;
    if (!traps.take(&in, in.remaining() / sizeof(xTrap))) return BadLength;
    ValidatePicture(t.dst);
    GetPictureScreen(t.dst->pDrawable->pScreen)
        ->AddTraps(t.dst, xOff, yOff, int(traps.size()), const_cast<xTrap*>(traps.data()));
    return Success;
}

PLOVA_HANDLER(renderAddTriangles) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    DrawTarget t;
    if (int rc = lookUpDestination(id, &t)) return rc;
    if (in.remaining() % sizeof(xTriangle)) return BadLength;
    if (in.remaining() == 0) return Success;
    PlovaList<xTriangle> tris;
    if (!tris.take(&in, in.remaining() / sizeof(xTriangle))) return BadLength;
    GetPictureScreen(t.dst->pDrawable->pScreen)
        ->AddTriangles(t.dst, 0, 0, int(tris.size()), const_cast<xTriangle*>(tris.data()));
    return Success;
}

PLOVA_HANDLER(renderTrapezoids) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 17, &in)) return rc;
    TrapezoidHeader h;
    if (int rc = trapezoidHeader(&in, &h)) return rc;
    // Bytes beyond the last whole trapezoid are ignored: 100 bytes give 2 trapezoids of 40. With
    // none, the request succeeds without calling the compositor, where the compact forms still
    // call it.
    const uint64_t n = in.remaining() / sizeof(xTrapezoid);
    if (n == 0) return Success;
    PlovaList<xTrapezoid> traps;
    if (!traps.take(&in, n)) return BadLength;
    CompositeTrapezoids(h.op, h.src, h.t.dst, h.maskFormat, h.xSrc, h.ySrc, int(traps.size()),
                        const_cast<xTrapezoid*>(traps.data()));
    return Success;
}

PLOVA_HANDLER(renderTrapezoid16v8s) {
    return compactTrapezoids(
        data, size, 0, kPlovaTrapezoid16v8sBytes, [](WireCursor*) {},
        [](WireCursor* in, PlovaTrapezoid* t) { return plovaReadTrapezoid16v8s(in, t); });
}

// The prologue fills base once and the reader then uses it for each trapezoid, so both capture it
// by reference. With a y base of 10 and an offset of 384, y is 655360 + 98304 = 753664, which is
// 11.5 in 16.16 fixed point.
PLOVA_HANDLER(renderTrapezoid8v8s) {
    PlovaTrapezoidBase base;
    return compactTrapezoids(
        data, size, 4, kPlovaTrapezoid8v8sBytes, [&](WireCursor* in) { (void)(in->i16(&base.x) && in->i16(&base.y)); },
        [&](WireCursor* in, PlovaTrapezoid* t) { return plovaReadTrapezoid8v8s(in, base, t); });
}
