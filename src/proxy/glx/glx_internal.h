// What the three files of the GLX relay share: the handlers each puts into the two
// request tables, the render command check and conversion, the id mapping helpers
// and the in-place byte swaps.
#pragma once

#include <cstdint>
#include <cstring>

#include "proxy/glx/glx.h"

namespace qorx {

enum : int {
    kGlxOk = 0,
    kGlxBadRequest = 1,
    kGlxBadMatch = 8,
    kGlxBadAlloc = 11,
    kGlxBadLength = 16,
};

// GLX minor opcodes used across the files.
enum : uint8_t {
    kGlxRender = 1,
    kGlxRenderLarge = 2,
    kGlxDestroyContext = 4,
    kGlxQueryVersion = 7,
    kGlxGetVisualConfigs = 14,
    kGlxDestroyGLXPixmap = 15,
    kGlxVendorPrivate = 16,
    kGlxVendorPrivateWithReply = 17,
    kGlxQueryExtensionsString = 18,
    kGlxQueryServerString = 19,
    kGlxGetFBConfigs = 21,
    kGlxDestroyPbuffer = 28,
    kGlxDeleteWindow = 32,
    kGlxGetString = 129,
};

// ---- Byte swaps in place ------------------------------------------------------------

inline void glxSwap2(uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    v = __builtin_bswap16(v);
    memcpy(p, &v, 2);
}
inline void glxSwap4(uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}
inline void glxSwap8(uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}
// Reverses `count` values of `width` bytes (2, 4 or 8; 1 does nothing), 16 at a
// time.  The caller has checked that they lie within the buffer.
void glxSwapArray(uint8_t* p, uint64_t count, uint32_t width);

// ---- Request tables --------------------------------------------------------------------

// Each file writes its slots of both tables.
void glxFillEntrySlots();
void glxFillRenderSlots();
void glxFillObjectSlots();
void glxFillSingleSlots();
void glxFillReplySlots();

// The request holds `bytes` (the current request's length).
inline bool glxHolds(const GlxClientState* state, uint64_t bytes) {
    return state->remote && state->remote->length >= bytes;
}

// ---- Render commands ------------------------------------------------------------------

// True for the opcodes of the command tables (1 to 230, 2053 to 4325).
inline bool glxRenderOpcodeKnown(uint32_t opcode) {
    return (opcode >= 1 && opcode <= 230) || (opcode >= 2053 && opcode <= 4325);
}
// Converts one command's parameters (`bytes` of them, after the command header)
// from the other byte order: 0, 1 for an unknown opcode, or 16 when a field or a
// counted array of the command lies beyond its parameters.
int glxSwapRenderCommand(uint32_t opcode, uint8_t* params, uint64_t bytes);

// The large render fields of the state back to zero (the buffer is kept).
void glxClearLargeRender(GlxClientState* state);

// ---- Id mapping -------------------------------------------------------------------------

// A new GLX object's host id for a remote id (an 8-byte record {remote, host} made
// and registered under `type`; remote id 0: a local id, nothing registered): 0 and
// the host id in *host, or 11.
int glxNewId(uint32_t remote, uint32_t type, uint32_t* host);

// How an id field of a request is turned into a host id.
enum MapKind : uint8_t {
    kNoMap,
    kNewId,     // a new GLX object of `type`
    kContext,   // a GLX context
    kDirect,    // the first resource of the drawable class, without the root's rule
    kByType,    // LookupIDByType with `type`
    kVisual,    // the visual mapping
};

struct IdField {
    uint8_t offset;
    MapKind kind;
    uint32_t type;
};

// Rewrites the request's id fields (4 bytes each, host order, within the request)
// into host ids, the new objects first: 0, or 11 when a new id cannot be had.
int glxMapIds(uint8_t* req, const IdField* ids, size_t count);

// GetFBConfigsSGIX registers the same rewrite as GetFBConfigs: 0 or 11.
int glxRegisterFBConfigsReply(GlxClientState* state);

}  // namespace qorx
