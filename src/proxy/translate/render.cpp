// RENDER on the host display: Plova slot 120 and its 23 sub-requests.
//
// Every sub-request reads its fixed fields first: a payload shorter than them is
// refused with 16 (BadLength) before anything is looked up or sent.  Lists of
// rectangles, boxes, trapezoids and gradient stops take their whole elements and
// leave a ragged end unread; the trap and triangle lists of AddTraps and Triangles
// must be whole (16 otherwise); a glyph element that runs past the payload is 16.
// Every check comes before the first byte goes to the host, so a refused
// sub-request sends nothing.
#include "proxy/translate/render.h"

#include <cstdlib>
#include <cstring>

#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "media/tight_kernels.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/gcs.h"
#include "proxy/translate/translate_slots.h"

namespace qorx {

namespace {

constexpr int kBadAtom = 5;

// RENDER minors.
constexpr uint8_t kSetPictureClipRectangles = 6;
constexpr uint8_t kRenderFreePicture = 7;
constexpr uint8_t kChangePicture = 5;
constexpr uint8_t kComposite = 8;
constexpr uint8_t kTrapezoids = 10;
constexpr uint8_t kTriangles = 11;
constexpr uint8_t kCreateGlyphSet = 17;
constexpr uint8_t kRenderFreeGlyphSet = 19;
constexpr uint8_t kAddGlyphs = 20;
constexpr uint8_t kCompositeGlyphs8 = 23;
constexpr uint8_t kFillRectangles = 26;
constexpr uint8_t kSetPictureTransform = 28;
constexpr uint8_t kSetPictureFilter = 30;
constexpr uint8_t kAddTraps = 32;
constexpr uint8_t kCreateSolidFill = 33;
constexpr uint8_t kCreateLinearGradient = 34;
constexpr uint8_t kCreateRadialGradient = 35;
constexpr uint8_t kCreateConicalGradient = 36;

constexpr uint8_t kOpStoreColors = 89;
constexpr uint8_t kPictOpAdd = 12;

constexpr uint32_t kTypeARGB = 2;
constexpr uint32_t kTypeColor = 4;
constexpr uint32_t kExchangeARGB = 0x10000;  // ARGB <-> ABGR in a format code

constexpr uint32_t kTrapezoidBytes = 40;
constexpr uint32_t kTrapBytes = 24;
constexpr uint32_t kTriangleBytes = 24;
constexpr uint32_t kStopBytes = 12;

// ChangePicture value-mask bits.
constexpr uint32_t kCPRepeat = 0x1;
constexpr uint32_t kCPAlphaMap = 0x2;
constexpr uint32_t kCPAlphaXOrigin = 0x4;
constexpr uint32_t kCPAlphaYOrigin = 0x8;
constexpr uint32_t kCPClipXOrigin = 0x10;
constexpr uint32_t kCPClipYOrigin = 0x20;
constexpr uint32_t kCPClipMask = 0x40;
constexpr uint32_t kCPGraphicsExposure = 0x80;
constexpr uint32_t kCPSubwindowMode = 0x100;
constexpr uint32_t kCPPolyEdge = 0x200;
constexpr uint32_t kCPPolyMode = 0x400;
constexpr uint32_t kCPDither = 0x800;
constexpr uint32_t kCPComponentAlpha = 0x1000;
constexpr uint32_t kCPFilter = 0x1000000;
constexpr uint32_t kCPValueBits = 0x1FFF;
// The bits whose values come from the packed flag byte.
constexpr uint32_t kCPFlagBits = 0x1781;

const char* const kFilterNames[] = {"nearest", "bilinear", "fast", "good", "best", "convolution"};

// A RENDER request of `bytes` with the minor; 17 (BadImplementation) when the host
// has no RENDER.  Built in the RENDER block when it fits.
int beginRender(HostRequest& r, uint8_t minor, uint64_t bytes) {
    if (!renderMajorOpcode) return kBadImplementation;
    return r.begin(static_cast<uint8_t>(renderMajorOpcode), minor, bytes, RequestBlock::Render);
}

// The host id of a session picture: 9 when it is unknown or has none.
int lookupPicture(uint32_t remote, uint32_t* host) {
    const ShadowPicture* p = lookupShadowPicture(remote);
    *host = p ? p->host_id : 0;
    return *host ? kOk : kBadDrawable;
}

// The head of the sub-requests on one picture: at least `fixed` bytes, the picture's
// id first; 9 when it has no host picture.  `in` then stands after the id.
int readPicture(const uint8_t* data, uint32_t size, uint32_t fixed, WireCursor* in, ShadowPicture** out) {
    if (int rc = plovaRequest(data, size, fixed, in)) return rc;
    uint32_t picture = 0;
    (void)in->u32(&picture);
    *out = lookupShadowPicture(picture);
    return *out && (*out)->host_id ? kOk : kBadDrawable;
}

// A mask of 0 stays None; anything else is a picture.
int lookupOptionalPicture(uint32_t remote, uint32_t* host) {
    if (!remote) {
        *host = 0;
        return kOk;
    }
    return lookupPicture(remote, host);
}

// A mask format of 0 stays None; anything else must map (2 otherwise).
int lookupMaskFormat(uint32_t code, uint32_t* host) {
    *host = code ? mapPictFormat(code) : 0;
    return !code || *host ? kOk : kBadValue;
}

int lookupGlyphSet(uint32_t remote, uint32_t* host) {
    const ShadowGlyphSet* g = lookupShadowGlyphSet(remote);
    *host = g ? g->host_id : 0;
    return *host ? kOk : kBadValue;
}

// The RENDER colour of 0xAARRGGBB: each channel's byte repeated, red, green, blue,
// alpha.
void putColour(HostRequest& r, uint32_t argb) {
    r.u16((argb >> 16 & 0xFF) * 257u).u16((argb >> 8 & 0xFF) * 257u).u16((argb & 0xFF) * 257u);
    r.u16((argb >> 24) * 257u);
}

// The host id of a new picture or glyph set record: registered under a non-zero
// remote id, else a local id.  0 when none is left: the record has then been freed
// (a local one by the caller's choice below).
uint32_t hostIdFor(uint32_t remote, uint32_t type, void* record) {
    if (remote) return registerHostId(remote, type, record);
    const uint32_t host = allocLocalXID();
    if (!host) free(record);
    return host;
}

// A new picture record without a window; null with *rc set when there is none.
ShadowPicture* newPicture(uint32_t remote, uint32_t hostFormat, int* rc) {
    auto* p = static_cast<ShadowPicture*>(calloc(1, sizeof(ShadowPicture)));
    if (!p) {
        *rc = kBadAlloc;
        return nullptr;
    }
    p->remote_id = remote;
    p->host_format = hostFormat;
    const uint32_t host = hostIdFor(remote, RES_PICTURE, p);
    if (!host) {
        *rc = kBadAlloc;
        return nullptr;
    }
    p->host_id = host;
    return p;
}

// A picture under remote id 0 can never be found again: it is kept only while a
// window's list holds it (that window's destruction frees it); otherwise it goes at
// once, host picture and local id with it.  Called once its create request is out.
void dropUnnamed(ShadowPicture* p) {
    if (!p->remote_id && !p->window) (void)FreePicture(p, 0);
}

// The solid alpha picture of the direct format whose host format is `format`, 0 when
// there is none.
uint32_t alphaSourceOf(uint32_t format) {
    for (const HostPictFormat* f = hostDirectFormats; f && f->format; f++)
        if (f->format == format) return f->solid;
    return 0;
}

uint32_t lookupFormatIn(const HostPictFormat* table, uint32_t code) {
    for (const HostPictFormat* f = table; f && f->format; f++)
        if (f->code == code) return f->format;
    return 0;
}

void unlinkFromWindow(ShadowPicture* p) {
    if (!p->window) return;
    auto** at = reinterpret_cast<ShadowPicture**>(&p->window->pictures);
    for (; *at; at = &(*at)->next) {
        if (*at == p) {
            *at = p->next;
            break;
        }
    }
    p->window = nullptr;
    p->next = nullptr;
}

// ---- Composite, glyphs, fills -------------------------------------------------------

PLOVA_HANDLER(renderComposite) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 29, &in)) return rc;
    uint8_t op = 0;
    uint32_t src = 0, mask = 0, dst = 0;
    (void)(in.u8(&op) && in.u32(&src) && in.u32(&mask) && in.u32(&dst));
    uint32_t hostSrc = 0, hostMask = 0, hostDst = 0;
    if (int e = lookupPicture(src, &hostSrc)) return e;
    if (int e = lookupOptionalPicture(mask, &hostMask)) return e;
    if (int e = lookupPicture(dst, &hostDst)) return e;
    HostRequest r;
    if (int e = beginRender(r, kComposite, 36)) return e;
    r.u8(op).zeros(3).u32(hostSrc).u32(hostMask).u32(hostDst).bytes(in.data(), 16);
    return r.send();
}

// One glyph element of the payload: a list of `count` ids after the pen moved by dx,
// dy, or (count 255) a switch to another glyph set.
struct GlyphElement {
    uint8_t count;
    int16_t dx, dy;
    uint32_t glyphSet;  // switches only: the host glyph set
    const uint8_t* ids;
};

// Reads one element; 16 when it runs past the payload, 2 for a switch to an unknown
// glyph set.
int readGlyphElement(WireCursor* in, uint32_t idBytes, GlyphElement* e) {
    if (!in->u8(&e->count)) return kBadLength;
    if (e->count == 255) {
        uint32_t set = 0;
        if (!in->u32(&set)) return kBadLength;
        return lookupGlyphSet(set, &e->glyphSet);
    }
    if (!in->i16(&e->dx) || !in->i16(&e->dy)) return kBadLength;
    if (!in->bytes(&e->ids, uint64_t{e->count} * idBytes)) return kBadLength;
    return kOk;
}

PLOVA_HANDLER(renderGlyphs) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 22, &in)) return rc;
    uint8_t op = 0, sizeCode = 0;
    uint32_t src = 0, dst = 0, maskFormat = 0, glyphSet = 0;
    const uint8_t* origin = nullptr;
    (void)(in.u8(&op) && in.u8(&sizeCode) && in.u32(&src) && in.u32(&dst) && in.u32(&maskFormat) &&
           in.u32(&glyphSet) && in.bytes(&origin, 4));
    if (sizeCode > 2) return kBadValue;
    const uint32_t idBytes = 1u << sizeCode;
    uint32_t hostSrc = 0, hostDst = 0, hostFormat = 0, hostSet = 0;
    if (int e = lookupPicture(src, &hostSrc)) return e;
    if (int e = lookupPicture(dst, &hostDst)) return e;
    if (int e = lookupMaskFormat(maskFormat, &hostFormat)) return e;
    if (int e = lookupGlyphSet(glyphSet, &hostSet)) return e;

    // First pass: every element whole and every glyph set known, and the host size.
    uint64_t bytes = 28;
    for (WireCursor walk = in; !walk.empty();) {
        GlyphElement e;
        if (int rc = readGlyphElement(&walk, idBytes, &e)) return rc;
        bytes += e.count == 255 ? 12 : 8 + ((uint64_t{e.count} * idBytes + 3) & ~uint64_t{3});
    }
    HostRequest r;
    if (int e = beginRender(r, static_cast<uint8_t>(kCompositeGlyphs8 + sizeCode), bytes)) return e;
    r.u8(op).zeros(3).u32(hostSrc).u32(hostDst).u32(hostFormat).u32(hostSet).bytes(origin, 4);
    while (!in.empty()) {
        GlyphElement e;
        (void)readGlyphElement(&in, idBytes, &e);
        if (e.count == 255) {
            r.u8(255).zeros(3).u32(0).u32(e.glyphSet);
            continue;
        }
        const size_t n = size_t{e.count} * idBytes;
        r.u8(e.count).zeros(3).u16(static_cast<uint16_t>(e.dx)).u16(static_cast<uint16_t>(e.dy));
        r.bytes(e.ids, n).zeros((0u - n) & 3u);
    }
    return r.send();
}

PLOVA_HANDLER(renderRects) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 9, &in)) return rc;
    uint8_t op = 0;
    uint32_t dst = 0, colour = 0;
    (void)(in.u8(&op) && in.u32(&dst) && in.u32(&colour));
    uint32_t hostDst = 0;
    if (int e = lookupPicture(dst, &hostDst)) return e;
    const uint64_t n = in.remaining() / 8;
    HostRequest r;
    if (int e = beginRender(r, kFillRectangles, 20 + 8 * n)) return e;
    r.u8(op).zeros(3).u32(hostDst);
    putColour(r, colour);
    r.bytes(in.data(), static_cast<size_t>(8 * n));
    return r.send();
}

// ---- Trapezoids and triangles ---------------------------------------------------------

PLOVA_HANDLER(renderRasterizeTrapezoid) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 4 + kTrapezoidBytes, &in, &p)) return e;
    HostRequest r;
    if (int e = beginRender(r, kTrapezoids, 24 + kTrapezoidBytes)) return e;
    r.u8(kPictOpAdd).zeros(3).u32(alphaSourceOf(p->host_format)).u32(p->host_id).u32(0).u32(0);
    r.bytes(in.data(), kTrapezoidBytes);
    return r.send();
}

PLOVA_HANDLER(renderAddTraps) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 8, &in, &p)) return e;
    if ((in.remaining() - 4) % kTrapBytes) return kBadLength;
    HostRequest r;
    if (int e = beginRender(r, kAddTraps, uint64_t{size} + 4)) return e;
    r.u32(p->host_id).bytes(in.data(), in.remaining());
    return r.send();
}

PLOVA_HANDLER(renderAddTriangles) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 4, &in, &p)) return e;
    if (in.remaining() % kTriangleBytes) return kBadLength;
    HostRequest r;
    if (int e = beginRender(r, kTriangles, uint64_t{size} + 20)) return e;
    r.u8(kPictOpAdd).zeros(3).u32(alphaSourceOf(p->host_format)).u32(p->host_id).u32(0).u32(0);
    r.bytes(in.data(), in.remaining());
    return r.send();
}

// The three Trapezoids forms: the head (op, src, dst, mask format, x src, y src),
// then whole trapezoids of `each` bytes, every one sent as the full 40-byte form.
enum class TrapForm { Full, Compact16v8s, Compact8v8s };

int sendTrapezoids(const uint8_t* data, uint32_t size, TrapForm form) {
    const uint32_t fixed = form == TrapForm::Compact8v8s ? 21 : 17;
    WireCursor in;
    if (int rc = plovaRequest(data, size, fixed, &in)) return rc;
    uint8_t op = 0;
    uint32_t src = 0, dst = 0, maskFormat = 0;
    const uint8_t* origin = nullptr;
    PlovaTrapezoidBase base;
    (void)(in.u8(&op) && in.u32(&src) && in.u32(&dst) && in.u32(&maskFormat) && in.bytes(&origin, 4));
    if (form == TrapForm::Compact8v8s) (void)(in.i16(&base.x) && in.i16(&base.y));
    uint32_t hostFormat = 0, hostSrc = 0, hostDst = 0;
    if (int e = lookupMaskFormat(maskFormat, &hostFormat)) return e;
    if (int e = lookupPicture(src, &hostSrc)) return e;
    if (int e = lookupPicture(dst, &hostDst)) return e;
    const uint32_t each = form == TrapForm::Full           ? kTrapezoidBytes
                          : form == TrapForm::Compact16v8s ? kPlovaTrapezoid16v8sBytes
                                                           : kPlovaTrapezoid8v8sBytes;
    const uint64_t n = in.remaining() / each;
    HostRequest r;
    if (int e = beginRender(r, kTrapezoids, 24 + kTrapezoidBytes * n)) return e;
    r.u8(op).zeros(3).u32(hostSrc).u32(hostDst).u32(hostFormat).bytes(origin, 4);
    if (form == TrapForm::Full) {
        r.bytes(in.data(), static_cast<size_t>(kTrapezoidBytes * n));
        return r.send();
    }
    for (uint64_t i = 0; i < n; i++) {
        PlovaTrapezoid t;
        (void)(form == TrapForm::Compact16v8s ? plovaReadTrapezoid16v8s(&in, &t)
                                              : plovaReadTrapezoid8v8s(&in, base, &t));
        const uint32_t top = static_cast<uint32_t>(t.v[0]), bottom = static_cast<uint32_t>(t.v[1]);
        r.u32(top).u32(bottom);
        r.u32(static_cast<uint32_t>(t.v[2])).u32(top).u32(static_cast<uint32_t>(t.v[3])).u32(bottom);
        r.u32(static_cast<uint32_t>(t.v[4])).u32(top).u32(static_cast<uint32_t>(t.v[5])).u32(bottom);
    }
    return r.send();
}

PLOVA_HANDLER(renderTrapezoids) { return sendTrapezoids(data, size, TrapForm::Full); }
PLOVA_HANDLER(renderTrapezoid16v8s) { return sendTrapezoids(data, size, TrapForm::Compact16v8s); }
PLOVA_HANDLER(renderTrapezoid8v8s) { return sendTrapezoids(data, size, TrapForm::Compact8v8s); }

// ---- Pictures -----------------------------------------------------------------------------

PLOVA_HANDLER(renderCreatePicture) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t id = 0, drawable = 0, code = 0;
    (void)(in.u32(&id) && in.u32(&drawable) && in.u32(&code));
    if (id && lookupShadowPicture(id)) return kOk;
    uint32_t hostDrawable = 0;
    if (int e = lookupDrawable(drawable, &hostDrawable)) return e;
    const uint32_t format = mapPictFormat(code);
    if (!format) return kBadValue;
    if (!renderMajorOpcode) return kBadImplementation;
    int rc = kOk;
    ShadowPicture* p = newPicture(id, format, &rc);
    if (!p) return rc;
    if (auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, drawable))) {
        p->window = win;
        p->next = static_cast<ShadowPicture*>(win->pictures);
        win->pictures = p;
    }
    hostRenderCreatePicture(p->host_id, hostDrawable, format, 0, nullptr);
    dropUnnamed(p);
    return kOk;
}

PLOVA_HANDLER(renderDestroyPicture) { return removeResourceOfPayload(data, size, RES_PICTURE); }

// The values of one ChangePicture, read and checked before anything is sent.
struct PictureChange {
    uint32_t mask = 0;  // the ChangePicture bits, filter bit removed
    uint32_t values[13] = {};
    int count = 0;
    bool clipX = false, clipY = false;
    int16_t clipXOrigin = 0, clipYOrigin = 0;
    bool filter = false;
    uint8_t filterIndex = 0;
    uint64_t paramCount = 0;
    const uint8_t* params = nullptr;
};

int readPictureChange(WireCursor in, uint32_t mask, PictureChange* c) {
    if (mask & ~(kCPValueBits | kCPFilter)) return kBadValue;
    uint8_t flags = 0;
    if ((mask & kCPFlagBits) && !in.u8(&flags)) return kBadLength;
    uint32_t alphaMap = 0, clipMask = 0, dither = 0;
    int16_t alphaX = 0, alphaY = 0;
    if ((mask & kCPAlphaMap) && !in.u32(&alphaMap)) return kBadLength;
    if ((mask & kCPAlphaXOrigin) && !in.i16(&alphaX)) return kBadLength;
    if ((mask & kCPAlphaYOrigin) && !in.i16(&alphaY)) return kBadLength;
    if ((mask & kCPClipXOrigin) && !in.i16(&c->clipXOrigin)) return kBadLength;
    if ((mask & kCPClipYOrigin) && !in.i16(&c->clipYOrigin)) return kBadLength;
    if ((mask & kCPClipMask) && !in.u32(&clipMask)) return kBadLength;
    if ((mask & kCPDither) && !in.u32(&dither)) return kBadLength;
    if (mask & kCPFilter) {
        if (!in.u8(&c->filterIndex) || !in.cardN(&c->paramCount)) return kBadLength;
        WireCursor params;
        if (!in.array(&params, c->paramCount, 4)) return kBadLength;
        c->params = params.data();
        c->filter = true;
    }
    c->clipX = mask & kCPClipXOrigin;
    c->clipY = mask & kCPClipYOrigin;
    c->mask = mask & kCPValueBits;
    for (uint32_t bit = 1; bit <= kCPComponentAlpha; bit <<= 1) {
        if (!(mask & bit)) continue;
        uint32_t v = 0;
        switch (bit) {
            case kCPRepeat: v = flags >> 5; break;
            case kCPAlphaMap:
                if (int e = lookupOptionalPicture(alphaMap, &v)) return e;
                break;
            case kCPAlphaXOrigin: v = static_cast<uint32_t>(int32_t{alphaX}); break;
            case kCPAlphaYOrigin: v = static_cast<uint32_t>(int32_t{alphaY}); break;
            case kCPClipXOrigin: v = static_cast<uint32_t>(int32_t{c->clipXOrigin}); break;
            case kCPClipYOrigin: v = static_cast<uint32_t>(int32_t{c->clipYOrigin}); break;
            case kCPClipMask:
                v = clipMask ? LookupIDByType(RES_PIXMAP, clipMask) : 0;
                if (clipMask && !v) return kBadPixmap;
                break;
            case kCPGraphicsExposure: v = flags >> 4 & 1; break;
            case kCPSubwindowMode: v = flags >> 3 & 1; break;
            case kCPPolyEdge: v = flags >> 2 & 1; break;
            case kCPPolyMode: v = flags >> 1 & 1; break;
            case kCPDither:
                v = mapSessionAtom(dither);
                if (!v) return kBadAtom;
                break;
            case kCPComponentAlpha: v = flags & 1; break;
            default: break;
        }
        c->values[c->count++] = v;
    }
    return kOk;
}

int sendPictureFilter(uint32_t host, const PictureChange& c) {
    const char* name = kFilterNames[c.filterIndex < 6 ? c.filterIndex : 0];
    const size_t length = strlen(name);
    const uint64_t padded = (length + 3) & ~size_t{3};
    HostRequest r;
    if (int e = beginRender(r, kSetPictureFilter, 12 + padded + 4 * c.paramCount)) return e;
    r.u32(host).u16(static_cast<uint16_t>(length)).u16(0).bytes(name, length).zeros(padded - length);
    r.bytes(c.params, static_cast<size_t>(4 * c.paramCount));
    return r.send();
}

PLOVA_HANDLER(renderChangePicture) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 8, &in, &p)) return e;
    uint32_t mask = 0;
    (void)in.u32(&mask);
    PictureChange c;
    if (int e = readPictureChange(in, mask, &c)) return e;
    if (!renderMajorOpcode) return kBadImplementation;
    if (c.filter)
        if (int e = sendPictureFilter(p->host_id, c)) return e;
    HostRequest r;
    (void)beginRender(r, kChangePicture, 12 + 4 * uint64_t(c.count));
    r.u32(p->host_id).u32(c.mask);
    for (int i = 0; i < c.count; i++) r.u32(c.values[i]);
    if (c.clipX) p->clipXOrigin = c.clipXOrigin;
    if (c.clipY) p->clipYOrigin = c.clipYOrigin;
    return r.send();
}

PLOVA_HANDLER(renderChangePictureClip) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 4, &in, &p)) return e;
    const uint64_t n = in.remaining() / 8;
    HostRequest r;
    if (int e = beginRender(r, kSetPictureClipRectangles, 12 + 8 * n)) return e;
    r.u32(p->host_id).u16(static_cast<uint16_t>(p->clipXOrigin)).u16(static_cast<uint16_t>(p->clipYOrigin));
    for (uint64_t i = 0; i < n; i++) {
        PlovaRect box;
        (void)plovaReadBox(&in, &box);
        r.u16(static_cast<uint16_t>(box.x)).u16(static_cast<uint16_t>(box.y)).u16(box.width).u16(box.height);
    }
    return r.send();
}

PLOVA_HANDLER(renderChangePictureTransform) {
    WireCursor in;
    ShadowPicture* p = nullptr;
    if (int e = readPicture(data, size, 4, &in, &p)) return e;
    HostRequest r;
    if (int e = beginRender(r, kSetPictureTransform, 44)) return e;
    r.u32(p->host_id);
    if (in.remaining() >= 36) {
        r.bytes(in.data(), 36);
    } else {
        for (int i = 0; i < 9; i++) r.u32(i % 4 == 0 ? 0x10000u : 0);
    }
    return r.send();
}

// Solid fill and the three gradients: the head fields after the picture id are
// copied in payload order, then the stops.
int createSourcePicture(const uint8_t* data, uint32_t size, uint8_t minor, uint32_t headBytes) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4 + headBytes, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    if (id && lookupShadowPicture(id)) return kOk;
    if (!renderMajorOpcode) return kBadImplementation;
    const uint8_t* head = in.data();
    (void)in.skip(headBytes);
    const bool solid = minor == kCreateSolidFill;
    const uint64_t n = solid ? 0 : in.remaining() / kStopBytes;
    HostRequest r;
    if (int e = beginRender(r, minor, solid ? 16 : 12 + headBytes + kStopBytes * n)) return e;
    int rc = kOk;
    ShadowPicture* p = newPicture(id, 0, &rc);
    if (!p) return rc;
    r.u32(p->host_id);
    if (solid) {
        uint32_t colour = 0;
        memcpy(&colour, head, 4);
        putColour(r, colour);
    } else {
        r.bytes(head, headBytes);
        r.setAt(packGradientStops(r.at(), static_cast<uint32_t>(n), in.data()));
    }
    const int sent = r.send();
    dropUnnamed(p);
    return sent;
}

PLOVA_HANDLER(renderCreateSolidPicture) { return createSourcePicture(data, size, kCreateSolidFill, 4); }
PLOVA_HANDLER(renderCreateLinearPicture) { return createSourcePicture(data, size, kCreateLinearGradient, 16); }
PLOVA_HANDLER(renderCreateRadialPicture) { return createSourcePicture(data, size, kCreateRadialGradient, 24); }
PLOVA_HANDLER(renderCreateConicalPicture) { return createSourcePicture(data, size, kCreateConicalGradient, 12); }

// ---- Glyph sets ---------------------------------------------------------------------------

PLOVA_HANDLER(renderCreateGlyphSet) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, code = 0;
    (void)(in.u32(&id) && in.u32(&code));
    if (id && lookupShadowGlyphSet(id)) return kOk;
    const uint32_t format = mapPictFormat(code);
    if (!format) return kBadValue;
    if (!renderMajorOpcode) return kBadImplementation;
    auto* g = static_cast<ShadowGlyphSet*>(calloc(1, sizeof(ShadowGlyphSet)));
    if (!g) return kBadAlloc;
    g->remote_id = id;
    g->depth = code >> 24;
    const uint32_t host = hostIdFor(id, RES_GLYPHSET, g);
    if (!host) return kBadAlloc;
    g->host_id = host;
    HostRequest r;
    (void)beginRender(r, kCreateGlyphSet, 12);
    r.u32(host).u32(format);
    const int sent = r.send();
    // Under no session id the set could never be used or freed: it goes at once.
    if (!id) (void)FreeGlyphSet(g, 0);
    return sent;
}

PLOVA_HANDLER(renderFreeGlyphSet) { return removeResourceOfPayload(data, size, RES_GLYPHSET); }

PLOVA_HANDLER(renderAddGlyph) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 20, &in)) return rc;
    uint32_t set = 0;
    uint16_t width = 0, height = 0;
    (void)(in.u32(&set) && in.peekAt(4, &width, 2) && in.peekAt(6, &height, 2));
    const ShadowGlyphSet* g = lookupShadowGlyphSet(set);
    if (!g || !g->host_id) return kBadValue;
    const uint8_t* info = in.data();  // glyph id and the six GLYPHINFO values
    (void)in.skip(16);
    const size_t image = in.remaining();
    const size_t pad = (0u - image) & 3u;
    HostRequest r;
    if (int e = beginRender(r, kAddGlyphs, uint64_t{size} + pad + 8)) return e;
    r.u32(g->host_id).u32(1).bytes(info, 16);
    uint8_t* bits = r.at();
    r.bytes(in.data(), image).zeros(pad);
    // Bitmap glyphs are sent least significant bit first; a host that reads bits the
    // other way round gets every byte reversed (the byte order within scanline units
    // stays).
    const XioSetup* setup = gpXio ? gpXio->setup : nullptr;
    if (g->depth == 1 && width && height && setup && setup->bitmap_bit_order)
        BitOrderInvertAndCopy(bits, bits, static_cast<int>(image));
    return r.send();
}

// ---- Colormaps ----------------------------------------------------------------------------

PLOVA_HANDLER(renderSetVisualCmap) {
    ErrorF("Warning: Using the RENDER extension on a PseudoColor display.\n"
           "         Results may not be what you expect.\n");
    return kOk;
}

// The 256 colours of the cube: 6 x 6 x 6 levels of 0x3333, then 40 greys (k from 1
// to 44 without the multiples of 9, each round(k * 255 / 45) repeated as a 16-bit
// value).
PLOVA_HANDLER(renderFullCubeCmap) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t colormap = 0;
    (void)(in.skip(4) && in.u32(&colormap));
    const uint32_t host = LookupIDByType(RES_COLORMAP, colormap);
    if (!host) return kBadColor;
    HostRequest r;
    if (int e = r.begin(kOpStoreColors, 0, 8 + 12 * 256, RequestBlock::Render)) return e;
    r.u32(host);
    for (uint32_t i = 0; i < 216; i++)
        r.u32(i).u16(i / 36 * 0x3333).u16(i / 6 % 6 * 0x3333).u16(i % 6 * 0x3333).u8(7).u8(0);
    uint32_t pixel = 216;
    for (uint32_t k = 1; k <= 44; k++) {
        if (k % 9 == 0) continue;
        const uint32_t grey = (k * 255 * 2 + 45) / 90 * 257;
        r.u32(pixel++).u16(grey).u16(grey).u16(grey).u8(7).u8(0);
    }
    return r.send();
}

}  // namespace

const PLOVA_PROC renderVector[kRenderVectorSize] = {
    renderComposite,           renderGlyphs,           renderRects,
    renderRasterizeTrapezoid,  renderAddTraps,         renderAddTriangles,
    renderCreatePicture,       renderDestroyPicture,   renderChangePicture,
    renderChangePictureClip,   renderChangePictureTransform, renderCreateGlyphSet,
    renderAddGlyph,            renderFreeGlyphSet,     renderSetVisualCmap,
    renderFullCubeCmap,        renderCreateSolidPicture, renderCreateLinearPicture,
    renderCreateRadialPicture, renderCreateConicalPicture, renderTrapezoids,
    renderTrapezoid16v8s,      renderTrapezoid8v8s,
};

int plRender(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime) {
    if (size < 1 || !data) return kBadLength;
    const uint8_t sub = data[0];
    if (sub >= kRenderVectorSize) return kBadValue;
    const int rc = renderVector[sub](pio, data + 1, size - 1, startTime, endTime);
    if (rc && (unPrintMask & TRACE_ERROR)) _debug("Render request %d error %d\n", sub, rc);
    return rc;
}

ShadowPicture* lookupShadowPicture(uint32_t remote) {
    return static_cast<ShadowPicture*>(LookupResourceByType(RES_PICTURE, remote));
}

ShadowGlyphSet* lookupShadowGlyphSet(uint32_t remote) {
    return static_cast<ShadowGlyphSet*>(LookupResourceByType(RES_GLYPHSET, remote));
}

uint32_t mapPictFormat(uint32_t code) {
    const uint32_t type = code >> 16 & 0xFF;
    const HostPictFormat* table = (type & 0xFE) == kTypeColor ? hostIndexedFormats : hostDirectFormats;
    if (!table) return 0;
    const bool argbOrAbgr = (type & 0xFE) == kTypeARGB;
    const XioVisual* v = gpXio ? gpXio->pixel_visual : nullptr;
    if ((code >> 24) == 24 && argbOrAbgr && v && v->blue_shift != 0) code ^= kExchangeARGB;
    if (uint32_t f = lookupFormatIn(table, code)) return f;
    if (type & 2) return lookupFormatIn(hostDirectFormats, code ^ kExchangeARGB);
    return 0;
}

uint8_t* packGradientStops(uint8_t* dest, uint32_t n, const uint8_t* stops) {
    xioPut32(dest, n);
    // Positions and colours are little-endian in the payload, as on the host's wire.
    if (n) memcpy(dest + 4, stops, size_t{n} * kStopBytes);
    return dest + 4 + size_t{n} * kStopBytes;
}

uint32_t FreePicture(void* value, uint32_t id) {
    auto* p = static_cast<ShadowPicture*>(value);
    const uint32_t host = p ? p->host_id : 0;
    if (unPrintMask & TRACE_RESOURCE) _debug("FreePicture: (0x%x, 0x%x)\n", id, host);
    if (p) unlinkFromWindow(p);
    if (renderMajorOpcode) sendHostFree(static_cast<uint8_t>(renderMajorOpcode), host, kRenderFreePicture);
    // A picture under no session id had a local host id: it is free again.
    if (p && !p->remote_id) freeLocalXID(host);
    free(p);
    return host;
}

uint32_t FreeGlyphSet(void* value, uint32_t id) {
    auto* g = static_cast<ShadowGlyphSet*>(value);
    const uint32_t host = g ? g->host_id : 0;
    if (unPrintMask & TRACE_RESOURCE) _debug("FreeGlyphSet: (0x%x, 0x%x)\n", id, host);
    if (renderMajorOpcode) sendHostFree(static_cast<uint8_t>(renderMajorOpcode), host, kRenderFreeGlyphSet);
    if (g && !g->remote_id) freeLocalXID(host);
    free(g);
    return host;
}

void freeWindowPictures(ShadowWindow* win) {
    while (auto* p = static_cast<ShadowPicture*>(win->pictures)) {
        if (p->remote_id && lookupShadowPicture(p->remote_id) == p) {
            // The type's removal runs FreePicture, which unlinks it.
            FreeResourceByType(p->remote_id, RES_PICTURE, 0);
        } else {
            (void)FreePicture(p, p->remote_id);
        }
    }
}

void fillRenderSlots(PlovaHandlerLayer& layer) {
    setDeleteType(RES_PICTURE, FreePicture);
    setDeleteType(RES_GLYPHSET, FreeGlyphSet);
    layer.plovaVector[120] = plRender;
}

}  // namespace qorx
