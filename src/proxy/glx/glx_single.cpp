// GL single requests (minor opcodes 101 to 159) and the GLX vendor-private
// requests.  A single request carries one GL call: for programs of the host's byte
// order it goes on unchanged, its reply (if it has one) relayed as it comes; for
// programs of the other byte order its context tag and 4-byte parameters are turned
// into host order in place and the reply is converted back by the request's own
// conversion callback.  Of the vendor-private requests only the EXT forms of the
// single requests, a few SGI/SGIX calls (with their ids mapped) and a few queries
// are accepted.
#include "proxy/display/resource_db.h"
#include "proxy/glx/glx_internal.h"

namespace qorx {

GlxRequestProc glxVendorTable[kGlxVendorCodes];
GlxRequestProc glxVendorTableSwapped[kGlxVendorCodes];

namespace {

// One single request: the 4-byte fields from byte 4 (context tag first) that a
// program of the other byte order sends in its order, whether n texture names
// follow at byte 12 (n the second field), whether a reply comes and how it is
// converted back.  One-byte flags after the fields are bytes and stay.
struct SingleRow {
    uint8_t minor;
    uint8_t fields;
    bool names;
    bool reply;
    ReplyConvertProc convert;
};

constexpr SingleRow kSingles[] = {
    {101, 3, false, false, nullptr},             // NewList
    {102, 1, false, false, nullptr},             // EndList
    {103, 3, false, false, nullptr},             // DeleteLists
    {104, 2, false, true, glxSwapReply8and12},   // GenLists
    {105, 3, false, false, nullptr},             // FeedbackBuffer
    {106, 2, false, false, nullptr},             // SelectBuffer
    {107, 2, false, true, glxSwapReplyWords},    // RenderMode
    {108, 1, false, true, glxSwapReply8and12},   // Finish
    {109, 3, false, false, nullptr},             // PixelStoref
    {110, 3, false, false, nullptr},             // PixelStorei
    {111, 7, false, true, glxSwapReply8and12},   // ReadPixels
    {112, 2, false, true, glxSwapReply8and12},   // GetBooleanv
    {113, 2, false, true, glxSwapReplyDoubles},  // GetClipPlane
    {114, 2, false, true, glxSwapReplyDoubles},  // GetDoublev
    {115, 1, false, true, glxSwapReply8and12},   // GetError
    {116, 2, false, true, glxSwapReplyInts},     // GetFloatv
    {117, 2, false, true, glxSwapReplyInts},     // GetIntegerv
    {118, 3, false, true, glxSwapReplyInts},     // GetLightfv
    {119, 3, false, true, glxSwapReplyInts},     // GetLightiv
    {120, 3, false, true, glxSwapReplyDoubles},  // GetMapdv
    {121, 3, false, true, glxSwapReplyInts},     // GetMapfv
    {122, 3, false, true, glxSwapReplyInts},     // GetMapiv
    {123, 3, false, true, glxSwapReplyInts},     // GetMaterialfv
    {124, 3, false, true, glxSwapReplyInts},     // GetMaterialiv
    {125, 2, false, true, glxSwapReplyInts},     // GetPixelMapfv
    {126, 2, false, true, glxSwapReplyInts},     // GetPixelMapuiv
    {127, 2, false, true, glxSwapReplyShorts},   // GetPixelMapusv
    {128, 1, false, true, glxSwapReply8and12},   // GetPolygonStipple
    {130, 3, false, true, glxSwapReplyInts},     // GetTexEnvfv
    {131, 3, false, true, glxSwapReplyInts},     // GetTexEnviv
    {132, 3, false, true, glxSwapReplyDoubles},  // GetTexGendv
    {133, 3, false, true, glxSwapReplyInts},     // GetTexGenfv
    {134, 3, false, true, glxSwapReplyInts},     // GetTexGeniv
    {135, 5, false, true, glxSwapReply16to27},   // GetTexImage
    {136, 3, false, true, glxSwapReplyInts},     // GetTexParameterfv
    {137, 3, false, true, glxSwapReplyInts},     // GetTexParameteriv
    {138, 4, false, true, glxSwapReplyInts},     // GetTexLevelParameterfv
    {139, 4, false, true, glxSwapReplyInts},     // GetTexLevelParameteriv
    {140, 2, false, true, glxSwapReply8and12},   // IsEnabled
    {141, 2, false, true, glxSwapReply8and12},   // IsList
    {142, 1, false, false, nullptr},             // Flush
    {143, 2, true, true, glxSwapReply8and12},    // AreTexturesResident
    {144, 2, true, false, nullptr},              // DeleteTextures
    {145, 2, false, true, glxSwapReply8and12},   // GenTextures
    {146, 2, false, true, glxSwapReply8and12},   // IsTexture
    {147, 4, false, true, glxSwapReply16},       // GetColorTable
    {148, 3, false, true, glxSwapReplyInts},     // GetColorTableParameterfv
    {149, 3, false, true, glxSwapReplyInts},     // GetColorTableParameteriv
    {150, 4, false, true, glxSwapReply16to23},   // GetConvolutionFilter
    {151, 3, false, true, glxSwapReplyInts},     // GetConvolutionParameterfv
    {152, 3, false, true, glxSwapReplyInts},     // GetConvolutionParameteriv
    {153, 4, false, true, glxSwapReply16to23},   // GetSeparableFilter
    {154, 4, false, true, glxSwapReply16},       // GetHistogram
    {155, 3, false, true, glxSwapReplyInts},     // GetHistogramParameterfv
    {156, 3, false, true, glxSwapReplyInts},     // GetHistogramParameteriv
    {157, 4, false, true, glxSwapReply8and12},   // GetMinmax
    {158, 3, false, true, glxSwapReplyInts},     // GetMinmaxParameterfv
    {159, 3, false, true, glxSwapReplyInts},     // GetMinmaxParameteriv
};

const SingleRow* singleOf(uint8_t minor) {
    for (const SingleRow& r : kSingles)
        if (r.minor == minor) return &r;
    return nullptr;
}

// The single request of each vendor code's EXT form.
constexpr uint8_t kVendorSingle[kGlxVendorCodes] = {150, 151, 152, 153, 154, 155, 156,
                                                   157, 158, 159, 143, 144, 145, 146};

// The texture names after a count: the request must hold them (the count is the
// client's and is not trusted), else 16.  `at` is the count's offset; the names
// follow it.
bool holdsNames(const GlxClientState* state, const uint8_t* req, uint32_t at) {
    const uint64_t n = xioGet32(req + at);
    return glxHolds(state, uint64_t{at} + 4 + 4 * n);
}

// A single request or its vendor form, whose fields start at `base` (4, or 8 in the
// vendor form, behind the vendor code).  Host order: forwarded unchanged, the reply
// relayed as it is.  Other order: the fields and names swapped in place, the reply
// converted back.
int singleCall(GlxClientState* state, uint8_t* req, const SingleRow& row, uint32_t base, bool swapped,
               bool armReply) {
    const uint32_t end = base + 4u * row.fields;
    if (swapped) {
        if (!glxHolds(state, end)) return kGlxBadLength;
        for (uint32_t at = base; at < end; at += 4) glxSwap4(req + at);
    }
    if (row.names) {
        // The count (the second field) is read in host order from here on.
        if (!glxHolds(state, end) || !holdsNames(state, req, base + 4)) return kGlxBadLength;
        if (swapped) glxSwapArray(req + end, xioGet32(req + base + 4), 4);
    }
    if (!row.reply || !armReply) return kGlxOk;
    return registerHostReply(state, relayHostReply, swapped ? row.convert : nullptr);
}

int glxSingle(GlxClientState* state, uint8_t* req) {
    const SingleRow* row = singleOf(req[1]);
    return row ? singleCall(state, req, *row, 4, false, true) : kGlxBadRequest;
}
int glxSingleSwapped(GlxClientState* state, uint8_t* req) {
    const SingleRow* row = singleOf(req[1]);
    return row ? singleCall(state, req, *row, 4, true, true) : kGlxBadRequest;
}

// The vendor table's entries: the EXT form of the single request of the vendor code
// (byte 4, already in host order).  A VendorPrivate has no reply: none is armed.
int vendorEntry(GlxClientState* state, uint8_t* req, bool swapped) {
    const uint32_t code = xioGet32(req + 4);
    if (code < 1 || code > kGlxVendorCodes) return kGlxBadRequest;
    const SingleRow* row = singleOf(kVendorSingle[code - 1]);
    return singleCall(state, req, *row, 8, swapped, req[1] == kGlxVendorPrivateWithReply);
}
int glxVendorExt(GlxClientState* state, uint8_t* req) { return vendorEntry(state, req, false); }
int glxVendorExtSwapped(GlxClientState* state, uint8_t* req) { return vendorEntry(state, req, true); }

// Reads the vendor code at byte 4 (swapped first for the other byte order).
bool vendorCode(GlxClientState* state, uint8_t* req, bool swapped, uint32_t* code) {
    if (!glxHolds(state, 8)) return false;
    if (swapped) glxSwap4(req + 4);
    *code = xioGet32(req + 4);
    return true;
}

int vendorPrivate(GlxClientState* state, uint8_t* req, bool swapped) {
    uint32_t code = 0;
    if (!vendorCode(state, req, swapped, &code)) return kGlxBadLength;
    if (code < 1 || code > kGlxVendorCodes) return kGlxBadRequest;
    // The entry's only failure without a reply is a name count beyond the request:
    // such a request is not forwarded.
    const int rc = (swapped ? glxVendorTableSwapped : glxVendorTable)[code - 1](state, req);
    return rc == kGlxBadLength ? rc : kGlxOk;
}
int glxVendorPrivate(GlxClientState* state, uint8_t* req) { return vendorPrivate(state, req, false); }
int glxVendorPrivateSwapped(GlxClientState* state, uint8_t* req) { return vendorPrivate(state, req, true); }

// A vendor code of VendorPrivateWithReply beyond the EXT forms: the 4-byte fields a
// program of the other byte order has in its order (none: refused in that order),
// the ids mapped, and the reply.
struct VendorRow {
    uint32_t first, last;          // the codes of the row
    uint8_t swapFrom, swapTo;      // 0: refused from the other byte order
    IdField ids[3];
    XioReplyProc reply;            // null: no reply
    ReplyConvertProc convert;
};

constexpr VendorRow kVendorRows[] = {
    // QueryContextInfoEXT: the context mapped as QueryContext maps it.
    {1024, 1024, 12, 12, {{12, kContext, 0}}, relayHostReply, glxSwapReply8Data},
    {1025, 1031, 0, 0, {}, relayHostReply, nullptr},
    {1422, 1422, 8, 12, {}, relayHostReply, glxSwapReply8and12},
    {1423, 1423, 8, 12, {}, relayHostReply, glxSwapReplyInts},
    {1424, 1424, 8, 16, {}, relayHostReply, glxSwapReplyInts},
    {1425, 1425, 8, 12, {}, relayHostReply, glxSwapReply8and12},
    {1426, 1426, 8, 12, {}, relayHostReply, glxSwapReplyInts},
    {1427, 1427, 8, 12, {}, relayHostReply, glxSwapReply8and12},
    {1428, 1428, 8, 20, {}, relayHostReply, glxSwapReplyInts},
    // MakeCurrentReadSGI: drawable, read drawable, context.
    {65537, 65537, 8, 20,
     {{12, kByType, RES_CLASS_DRAWABLE}, {16, kByType, RES_CLASS_DRAWABLE}, {20, kContext, 0}},
     relayHostReply, glxSwapReply8},
    // GetFBConfigsSGIX: the screen at 12.
    {65540, 65540, 12, 12, {}, glxFBConfigsReply, glxSwapReply8and12Data},
    // CreateContextWithConfigSGIX: the new context and its share list.
    {65541, 65541, 12, 28, {{12, kNewId, RES_GLXCONTEXT}, {28, kContext, 0}}, nullptr, nullptr},
    // CreateGLXPixmapWithConfigSGIX: the pixmap and the new GLX pixmap.
    {65542, 65542, 12, 24, {{24, kNewId, RES_GLXPIXMAP}, {20, kByType, RES_PIXMAP}}, nullptr, nullptr},
    // GetDrawableAttributesSGIX.
    {65546, 65546, 8, 12, {{12, kByType, RES_CLASS_DRAWABLE}}, relayHostReply, glxSwapReply8Data},
    {65549, 65553, 0, 0, {}, relayHostReply, nullptr},
};

const VendorRow* vendorRowOf(uint32_t code) {
    for (const VendorRow& r : kVendorRows)
        if (code >= r.first && code <= r.last) return &r;
    return nullptr;
}

int vendorPrivateWithReply(GlxClientState* state, uint8_t* req, bool swapped) {
    uint32_t code = 0;
    if (!vendorCode(state, req, swapped, &code)) return kGlxBadLength;
    if (code >= 1 && code <= kGlxVendorCodes)
        return (swapped ? glxVendorTableSwapped : glxVendorTable)[code - 1](state, req);
    const VendorRow* row = vendorRowOf(code);
    if (!row || (swapped && row->swapFrom == 0)) return kGlxBadRequest;
    uint32_t end = 8;
    if (swapped) end = row->swapTo + 4u;
    for (const IdField& f : row->ids)
        if (f.kind != kNoMap && f.offset + 4u > end) end = f.offset + 4u;
    if (!glxHolds(state, end)) return kGlxBadLength;
    if (swapped)
        for (uint32_t at = row->swapFrom; at <= row->swapTo; at += 4) glxSwap4(req + at);
    if (glxMapIds(req, row->ids, 3) != kGlxOk) return kGlxBadAlloc;
    if (!row->reply) return kGlxOk;
    return registerHostReply(state, row->reply, row->convert);
}
int glxVendorPrivateWithReply(GlxClientState* state, uint8_t* req) {
    return vendorPrivateWithReply(state, req, false);
}
int glxVendorPrivateWithReplySwapped(GlxClientState* state, uint8_t* req) {
    return vendorPrivateWithReply(state, req, true);
}

}  // namespace

void glxFillSingleSlots() {
    for (const SingleRow& r : kSingles) {
        glxDispatchTable[r.minor] = glxSingle;
        glxDispatchTableSwapped[r.minor] = glxSingleSwapped;
    }
    for (int i = 0; i < kGlxVendorCodes; i++) {
        glxVendorTable[i] = glxVendorExt;
        glxVendorTableSwapped[i] = glxVendorExtSwapped;
    }
    glxDispatchTable[kGlxVendorPrivate] = glxVendorPrivate;
    glxDispatchTableSwapped[kGlxVendorPrivate] = glxVendorPrivateSwapped;
    glxDispatchTable[kGlxVendorPrivateWithReply] = glxVendorPrivateWithReply;
    glxDispatchTableSwapped[kGlxVendorPrivateWithReply] = glxVendorPrivateWithReplySwapped;
}

}  // namespace qorx
