/*
 * Creates, changes and frees pictures: those on a drawable, solid fills and three kinds of
 * gradient. Creation checks that the id is new, builds the object and registers it as a resource,
 * after which the resource table owns it. The requests that change a picture look it up first and
 * read their values into locals before touching it. Solid fills and gradients meet in one helper
 * that wraps a source description in a picture without a drawable, so the code for changes has to
 * allow for pictures that belong to no screen.
 */
#include "ddx/handlers/render_picture.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "xserver/include/misc.h"
#include "xserver/include/resource.h"

namespace {

// The attribute bits that share the packed flag byte.
constexpr uint32_t kFlagBits = CPRepeat | CPGraphicsExposure | CPSubwindowMode | CPPolyEdge | CPPolyMode |
                               CPComponentAlpha;
constexpr uint32_t kAttributeBits = (1u << (CPLastBit + 1)) - 1;  // 0x1 to 0x1000

constexpr const char* kFilterNames[] = {"nearest", "bilinear", "fast", "good", "best", "convolution"};

ScreenPtr pictureScreen(PicturePtr pPicture) {
    if (pPicture->pDrawable) return pPicture->pDrawable->pScreen;
    return screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr;
}

// The named filter when every screen has it under the same id; null otherwise.
PictFilterPtr findFilter(ScreenPtr pScreen, const char* name) {
    PictFilterPtr f = PictureFindFilter(pScreen, name, int(strlen(name)));
    if (!f) return nullptr;
    for (int s = 0; s < screenInfo.numScreens; s++) {
        PictFilterPtr other = PictureFindFilter(screenInfo.screens[s], name, int(strlen(name)));
        // The picture stores just an id, so that id must mean the same filter on every screen
        // where the picture may be read as a source.
        if (!other || other->id != f->id) return nullptr;
    }
    return f;
}

// Applies a filter change; a filter that is unknown, refuses its parameters or
// cannot get room for them leaves the picture's filter as it was.
void applyFilter(PicturePtr pPicture, uint8_t index, std::vector<xFixed>& params) {
    ScreenPtr pScreen = pictureScreen(pPicture);
    if (!pScreen) return;
    PictFilterPtr f = findFilter(pScreen, kFilterNames[index < 6 ? index : 0]);
    if (!f) return;
    const int n = int(params.size());
    if (f->ValidateParams) {
        int width = 0, height = 0;
        if (!f->ValidateParams(pScreen, f->id, params.data(), n, &width, &height)) return;
    } else if (n != 0) {
        return;
    }
    // The new array is allocated before the old one is freed, so a failed allocation keeps the old
    // filter and its parameters together. An equal count reuses the array; a count of 0 frees it
    // and leaves null.
    if (n != pPicture->filter_nparams) {
        xFixed* fresh = nullptr;
        if (n) {
            fresh = static_cast<xFixed*>(malloc(size_t(n) * sizeof(xFixed)));
            if (!fresh) return;
        }
        free(pPicture->filter_params);
        pPicture->filter_params = fresh;
        pPicture->filter_nparams = n;
    }
    if (n) memcpy(pPicture->filter_params, params.data(), size_t(n) * sizeof(xFixed));
    pPicture->filter = unsigned(f->id) & 7u;
    if (pPicture->pDrawable)
        GetPictureScreen(pScreen)->ChangePictureFilter(pPicture, f->id, pPicture->filter_params, n);
}

// Registers a new source-only picture with its source; 11 when something cannot
// be made (nothing is left behind).
int addSourcePicture(uint32_t id, SourcePictPtr source) {
    PicturePtr pPicture = createSourcePicture();
    // The source is taken over in every case: freed here when there is no picture, owned by the
    // picture after that. The type is tested because a solid fill has no stop array to free.
    if (!pPicture) {
        if (source->type != SourcePictTypeSolidFill) free(source->gradient.stops);
        free(source);
        return BadAlloc;
    }
    pPicture->id = id;
    pPicture->pSourcePict = source;
    // A failed registration frees the picture through its delete function.
    if (!AddResource(id, PictureType, pPicture)) return BadAlloc;
    return Success;
}

// The common part of the gradients: the new id, `head` bytes of geometry read by
// `geometry`, the stop list, the source with its stops, the picture.
template <typename Geometry>
int createGradient(const uint8_t* data, uint32_t size, uint32_t head, unsigned type, Geometry&& geometry) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, head, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    // The geometry is read into a local first, so nothing has to be freed when the stop list turns
    // out to be empty.
    SourcePict shape;
    memset(&shape, 0, sizeof shape);
    geometry(&in, &shape);
    // A stop takes 12 bytes, 4 for its position and 8 for its colour, but the positions come first
    // and the colours after them: 24 bytes are two positions (8 bytes), then two colours (16
    // bytes). A remainder under 12 bytes is ignored.
    const uint64_t n = in.remaining() / 12;
    if (n == 0) return BadValue;
    PlovaList<xFixed> stops;
    PlovaList<xRenderColor> colors;
    if (!stops.take(&in, n) || !colors.take(&in, n)) return BadLength;

    auto* source = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
    if (!source) return BadAlloc;
    *source = shape;
    source->type = type;
    int error = Success;
    initGradient(source, int(n), const_cast<xFixed*>(stops.data()), const_cast<xRenderColor*>(colors.data()),
                 &error);
    if (error != Success) {
        free(source);
        return error;
    }
    return addSourcePicture(id, source);
}

void readPoint(WireCursor* in, xPointFixed* p) { (void)(in->i32(&p->x) && in->i32(&p->y)); }

}  // namespace

PLOVA_HANDLER(renderCreatePicture) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t id = 0, drawable = 0, word = 0;
    (void)(in.u32(&id) && in.u32(&drawable) && in.u32(&word));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    DrawablePtr pDrawable = nullptr;
    if (int rc = dixLookupDrawable(&pDrawable, drawable, client, M_ANY, DixReadAccess)) return rc;
    PictFormatPtr pFormat = renderMatchFormat(pDrawable->pScreen, word);
    if (!pFormat) {
        client->errorValue = word;
        return BadValue;
    }
    if (pFormat->depth != pDrawable->depth) return BadMatch;
    int error = Success;
    PicturePtr pPicture = CreatePicture(id, pDrawable, pFormat, 0, nullptr, client, &error);
    if (!pPicture) return error;
    if (!AddResource(id, PictureType, pPicture)) return BadAlloc;
    return Success;
}

PLOVA_HANDLER(renderDestroyPicture) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    PicturePtr pPicture = nullptr;
    // The picture itself is not used. The lookup makes sure that the id names a picture and that
    // the client may destroy it, since FreeResource goes by the id alone.
    if (int rc = renderLookupPicture(&pPicture, id, client, DixDestroyAccess)) return rc;
    FreeResource(id, RT_NONE);
    return Success;
}

PLOVA_HANDLER(renderChangePicture) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, mask = 0;
    (void)(in.u32(&id) && in.u32(&mask));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    PicturePtr pPicture = nullptr;
    if (int rc = renderLookupPicture(&pPicture, id, client, DixSetAttrAccess)) return rc;
    // Unknown bits are refused before any field is read, because the length of their values is not
    // known and the fields after them would be misread.
    if (mask & ~(kAttributeBits | kRenderFilterBit)) {
        client->errorValue = mask;
        return BadValue;
    }

    // The fields, read into their bits' slots; everything is read before anything
    // changes.
    XID field[CPLastBit + 1] = {};
    // One byte carries six attributes and is present when at least one of them is in the mask.
    // 0x31 gives repeat 1, graphics exposures 1 and component alpha 1; values whose bit is not in
    // the mask are dropped when vlist is built.
    if (mask & kFlagBits) {
        uint8_t flags = 0;
        if (!in.u8(&flags)) return BadLength;
        field[0] = (flags >> 5) & 7u;   // repeat
        field[7] = (flags >> 4) & 1u;   // graphics exposures
        field[8] = (flags >> 3) & 1u;   // subwindow mode
        field[9] = (flags >> 2) & 1u;   // poly edge
        field[10] = (flags >> 1) & 1u;  // poly mode
        field[12] = flags & 1u;         // component alpha
    }
    bool ok = true;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    if (ok && (mask & CPAlphaMap)) ok = in.u32(&u32), field[1] = u32;
    // Bits 2 to 5 are signed 16-bit origins. The cast through int16_t keeps the sign, so 0xFFFF
    // arrives as -1 and not as 65535.
    for (int bit = 2; ok && bit <= 5; bit++)
        if (mask & (1u << bit)) ok = in.u16(&u16), field[bit] = XID(int16_t(u16));
    if (ok && (mask & CPClipMask)) ok = in.u32(&u32), field[6] = u32;
    if (ok && (mask & CPDither)) ok = in.u32(&u32), field[11] = u32;
    if (!ok) return BadLength;
    uint8_t filterIndex = 0;
    std::vector<xFixed> params;
    if (mask & kRenderFilterBit) {
        uint64_t n = 0;
        if (!in.u8(&filterIndex) || !in.cardN(&n)) return BadLength;
        // The count must fit the bytes that follow it.
        if (n > in.remaining() / 4) return BadLength;
        PlovaList<xFixed> list;
        if (!list.take(&in, n)) return BadLength;
        params.assign(list.data(), list.data() + list.size());
    }

    if (mask & kRenderFilterBit) applyFilter(pPicture, filterIndex, params);
    // ChangePicture expects its own attribute bits and one value for each set bit, packed in
    // ascending order, so the filter bit must go first. With only repeat and dither set, vlist[0]
    // is field[0] and vlist[1] is field[11].
    mask &= ~kRenderFilterBit;
    XID vlist[CPLastBit + 1];
    int count = 0;
    for (int bit = 0; bit <= CPLastBit; bit++)
        if (mask & (1u << bit)) vlist[count++] = field[bit];
    return ChangePicture(pPicture, mask, vlist, nullptr, client);
}

PLOVA_HANDLER(renderChangePictureClip) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    PicturePtr pPicture = nullptr;
    if (int rc = renderLookupPicture(&pPicture, id, client, DixSetAttrAccess)) return rc;
    if (!pPicture->pDrawable) return BadDrawable;
    if (in.remaining() % 8) return BadLength;
    const size_t n = in.remaining() / 8;
    std::vector<xRectangle> rects(n);
    // The wire gives two corners where the region code wants a size: x from -5 to 10 becomes a
    // width of 15. Without rectangles the region is empty, which clips everything away and does
    // not remove the clip.
    for (xRectangle& r : rects) {
        int16_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        (void)(in.i16(&x1) && in.i16(&y1) && in.i16(&x2) && in.i16(&y2));
        r = {x1, y1, uint16_t(x2 - x1), uint16_t(y2 - y1)};
    }
    RegionPtr region = RegionFromRects(int(n), rects.data(), CT_UNSORTED);
    if (!region) return BadAlloc;
    // A region that ran out of memory can come back non-null but marked as broken, so the null
    // test alone does not catch it.
    if (RegionNar(region)) {
        RegionDestroy(region);
        return BadAlloc;
    }
    // Saved because the clip hook may change the origin, while this request replaces only the
    // rectangles.
    const DDXPointRec origin = pPicture->clipOrigin;
    PictureScreenPtr ps = GetPictureScreen(pPicture->pDrawable->pScreen);
    const int rc = ps->ChangePictureClip(pPicture, CT_REGION, region, 0);
    if (rc == Success) {
        pPicture->clipOrigin = origin;
        // Marks the clip as changed; together with the serial number bit below, this makes the
        // next ValidatePicture compute the composite clip again.
        pPicture->stateChanges =
            (pPicture->stateChanges | CPClipXOrigin | CPClipYOrigin | CPClipMask) & ((1u << CPLastBit) - 1);
        pPicture->serialNumber |= GC_CHANGE_SERIAL_BIT;
    }
    return rc;
}

PLOVA_HANDLER(renderChangePictureTransform) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    PicturePtr pPicture = nullptr;
    if (int rc = renderLookupPicture(&pPicture, id, client, DixSetAttrAccess)) return rc;
    // size still counts the 4-byte id, so a full matrix needs 4 + 9 * 4 = 40 bytes. A shorter
    // payload, down to the id alone, removes the transform.
    if (size < 40) return SetPictureTransform(pPicture, nullptr);
    PictTransform t;
    for (auto& row : t.matrix)
        for (auto& v : row) (void)in.i32(&v);
    return SetPictureTransform(pPicture, &t);
}

PLOVA_HANDLER(renderCreateSolidPicture) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t id = 0, color = 0;
    (void)(in.u32(&id) && in.u32(&color));
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    if (!LegalNewID(id, client)) {
        client->errorValue = id;
        return BadIDChoice;
    }
    auto* source = static_cast<SourcePictPtr>(calloc(1, sizeof(SourcePict)));
    if (!source) return BadAlloc;
    source->type = SourcePictTypeSolidFill;
    source->solidFill.color = color;
    return addSourcePicture(id, source);
}

PLOVA_HANDLER(renderCreateLinearPicture) {
    return createGradient(data, size, 20, SourcePictTypeLinear, [](WireCursor* in, SourcePict* s) {
        readPoint(in, &s->linear.p1);
        readPoint(in, &s->linear.p2);
    });
}

PLOVA_HANDLER(renderCreateRadialPicture) {
    // Both centres come first on the wire and both radii after them, so the circles cannot be read
    // one at a time. The 28 bytes are the id and six 32-bit values.
    return createGradient(data, size, 28, SourcePictTypeRadial, [](WireCursor* in, SourcePict* s) {
        (void)(in->i32(&s->radial.c1.x) && in->i32(&s->radial.c1.y) && in->i32(&s->radial.c2.x) &&
               in->i32(&s->radial.c2.y) && in->i32(&s->radial.c1.radius) && in->i32(&s->radial.c2.radius));
    });
}

PLOVA_HANDLER(renderCreateConicalPicture) {
    // The 16 bytes are the id, the centre point and the angle, each coordinate taking 32 bits.
    return createGradient(data, size, 16, SourcePictTypeConical, [](WireCursor* in, SourcePict* s) {
        readPoint(in, &s->conical.center);
        (void)in->i32(&s->conical.angle);
    });
}
