/*
 * Routes each RENDER request to the handler its first payload byte selects, and holds the look-ups
 * those handlers share. The table is built at compile time from a list of pairs, so at run time
 * plRender needs only a range check and an indexed call. The look-ups return an X error code and
 * deliver the picture through a pointer.
 */
#include "ddx/handlers/render_dispatch.h"

#include "ddx/handlers/render_draw.h"
#include "ddx/handlers/render_glyphs.h"
#include "ddx/handlers/render_picture.h"
#include "foundation/log.h"
#include "foundation/x_error_codes.h"
#include "xserver/include/misc.h"
#include "xserver/include/resource.h"

namespace {

struct Slot {
    int sub;
    RENDER_PROC proc;
};

// Sub-opcode -> handler; a sub-opcode not listed is an empty slot.
constexpr Slot kRenderSlots[] = {
    // Composites, rectangles, trapezoids and triangles.
    {0, renderComposite},
    {2, renderRects},
    {3, renderRasterizeTrapezoid},
    {4, renderAddTraps},
    {5, renderAddTriangles},
    {20, renderTrapezoids},
    {21, renderTrapezoid16v8s},
    {22, renderTrapezoid8v8s},
    // Pictures and source pictures.
    {6, renderCreatePicture},
    {7, renderDestroyPicture},
    {8, renderChangePicture},
    {9, renderChangePictureClip},
    {10, renderChangePictureTransform},
    {16, renderCreateSolidPicture},
    {17, renderCreateLinearPicture},
    {18, renderCreateRadialPicture},
    {19, renderCreateConicalPicture},
    // Glyph sets and glyphs.
    {1, renderGlyphs},
    {11, renderCreateGlyphSet},
    {12, renderAddGlyph},
    {13, renderFreeGlyphSet},
    // Refused.
    {14, renderSetVisualCmap},
    {15, renderFullCubeCmap},
};

constexpr std::array<RENDER_PROC, RENDER_VECTOR_SIZE> makeRenderVector() {
    std::array<RENDER_PROC, RENDER_VECTOR_SIZE> v{};
    for (const Slot& s : kRenderSlots) {
        // The range tests come first so that v is not indexed out of bounds. A throw cannot be
        // evaluated at compile time, so a second row for sub-opcode 6, say, stops the build.
        if (s.sub < 0 || s.sub >= RENDER_VECTOR_SIZE || v[static_cast<size_t>(s.sub)]) throw "bad render slot";
        v[static_cast<size_t>(s.sub)] = s.proc;
    }
    return v;
}


}  // namespace

constinit const std::array<RENDER_PROC, RENDER_VECTOR_SIZE> renderVector = makeRenderVector();

const char* renderErrorName(int code) {
    const char* name = xErrorCodeName(code);
    return name ? name : "Unknown";
}

// For example, 0x18020888 asks for depth 24 and format code 0x020888.
PictFormatPtr renderMatchFormat(ScreenPtr pScreen, uint32_t word) {
    return PictureMatchFormat(pScreen, int(word >> 24), word & 0xFFFFFFu);
}

int renderLookupPicture(PicturePtr* out, uint32_t id, ClientPtr client, AccessMode access) {
    void* found = nullptr;
    *out = nullptr;
    if (int rc = dixLookupResourceByType(&found, id, PictureType, client, access)) return rc;
    *out = static_cast<PicturePtr>(found);
    return Success;
}

int renderLookupDestination(PicturePtr* out, uint32_t id, ClientPtr client) {
    if (int rc = renderLookupPicture(out, id, client, DixWriteAccess)) return rc;
    // On this error *out still points to the picture, so callers must go by the return code and
    // not by a null test.
    if (!(*out)->pDrawable) {
        client->errorValue = id;
        return BadDrawable;
    }
    return Success;
}

// Listed in the table so that they answer BadMatch; an empty slot would answer BadRequest.
PLOVA_HANDLER(renderSetVisualCmap) { return BadMatch; }
PLOVA_HANDLER(renderFullCubeCmap) { return BadMatch; }

PLOVA_HANDLER(plRender) {
    if (size < 1 || !data) return BadLength;
    // The sub-opcode is a signed byte: 0x80 to 0xFF turn negative and are refused by the range
    // check.
    const int sub = int8_t(data[0]);
    if (sub < 0 || sub >= RENDER_VECTOR_SIZE || !renderVector[size_t(sub)]) return BadRequest;
    // A one-byte request reaches its handler with size 0, so handlers must check the size before
    // they read.
    const int rc = renderVector[size_t(sub)](pio, data + 1, size - 1, startTime, endTime);
    if (rc) KpzUtilLogWriteTyped(KPZ_LOG_TRACE, "Render request %d error %d (%s)", sub, rc, renderErrorName(rc));
    return rc;
}
