// GLX context and drawable requests: the remote ids they name are rewritten in
// place into host ids, new GLX objects are entered in the resource database (so
// that freeing it destroys them on the host), destroyed ones leave it, and the
// requests with replies register their relay.  Each request is one row of a table:
// the fields swapped for clients of the other byte order, the id fields and how
// each is mapped, the resource dropped, the reply's swap routine.
#include <cstdlib>

#include "foundation/log.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/visual_map.h"
#include "proxy/glx/glx_internal.h"

namespace qorx {

namespace {

struct ObjectRow {
    uint8_t minor;
    uint8_t swapFrom, swapTo;  // 4-byte fields swapped for the other byte order
    IdField ids[3];
    uint32_t dropType;         // the resource named at byte 4 leaves the database
    bool reply;
    ReplyConvertProc swap;     // the reply's swap routine
    uint8_t attribCountAt;     // other byte order: the attribute count (0: none)
    uint8_t attribsAt;         // and its pairs of 4-byte values
};

constexpr ObjectRow kRows[] = {
    {3, 4, 16, {{4, kNewId, RES_GLXCONTEXT}, {8, kVisual, 0}, {16, kContext, 0}}, 0, false, nullptr, 0, 0},
    {4, 4, 4, {{4, kContext, 0}}, RES_GLXCONTEXT, false, nullptr, 0, 0},
    {5, 4, 12, {{4, kDirect, 0}, {8, kContext, 0}}, 0, true, glxSwapReply8, 0, 0},
    {6, 4, 4, {{4, kContext, 0}}, 0, true, glxSwapReplyHeader, 0, 0},
    {10, 4, 16, {{4, kContext, 0}, {8, kContext, 0}}, 0, false, nullptr, 0, 0},
    {11, 4, 8, {{8, kByType, RES_CLASS_DRAWABLE}}, 0, false, nullptr, 0, 0},
    {12, 4, 20, {{8, kByType, RES_FONT}}, 0, false, nullptr, 0, 0},
    {13, 4, 16, {{16, kNewId, RES_GLXPIXMAP}, {12, kByType, RES_PIXMAP}, {8, kVisual, 0}}, 0, false, nullptr, 0, 0},
    {15, 4, 4, {{4, kByType, RES_GLXPIXMAP}}, RES_GLXPIXMAP, false, nullptr, 0, 0},
    {22, 4, 16, {{16, kNewId, RES_GLXPIXMAP}, {12, kByType, RES_PIXMAP}}, 0, false, nullptr, 20, 24},
    {23, 4, 4, {{4, kByType, RES_GLXPIXMAP}}, RES_GLXPIXMAP, false, nullptr, 0, 0},
    {24, 4, 20, {{4, kNewId, RES_GLXCONTEXT}, {20, kContext, 0}}, 0, false, nullptr, 0, 0},
    {25, 4, 4, {{4, kContext, 0}}, 0, true, glxSwapReply8Data, 0, 0},
    {26, 4, 16, {{8, kDirect, 0}, {12, kDirect, 0}, {16, kContext, 0}}, 0, true, glxSwapReply8, 0, 0},
    {27, 4, 16, {{12, kNewId, RES_GLXPBUFFER}}, 0, false, nullptr, 16, 20},
    {28, 4, 4, {{4, kByType, RES_GLXPBUFFER}}, RES_GLXPBUFFER, false, nullptr, 0, 0},
    {29, 4, 4, {{4, kByType, RES_CLASS_DRAWABLE}}, 0, true, glxSwapReply8Data, 0, 0},
    {30, 4, 8, {{4, kByType, RES_CLASS_DRAWABLE}}, 0, false, nullptr, 8, 12},
    {31, 4, 20, {{16, kNewId, RES_GLXWINDOW}, {12, kByType, RES_WINDOW}}, 0, false, nullptr, 20, 24},
    {32, 4, 4, {{4, kByType, RES_GLXWINDOW}}, RES_GLXWINDOW, false, nullptr, 0, 0},
};

const ObjectRow* rowOf(uint8_t minor) {
    for (const ObjectRow& r : kRows)
        if (r.minor == minor) return &r;
    return nullptr;
}

// Bytes of the fixed fields a row reads or swaps.
uint32_t fixedBytes(const ObjectRow& row, bool swapped) {
    uint32_t end = row.swapTo + 4u;
    for (const IdField& f : row.ids)
        if (f.kind != kNoMap && f.offset + 4u > end) end = f.offset + 4u;
    if (swapped && row.attribCountAt && row.attribCountAt + 4u > end) end = row.attribCountAt + 4u;
    return end;
}

uint32_t hostIdOf(const void* value) { return value ? static_cast<const ShadowResource*>(value)->host_id : 0; }

// A resource leaves the database without its free callback (the request itself
// destroys the host object): the record and its host id's mapping go too.
void dropResource(uint32_t type, uint32_t remote) {
    void* value = LookupResourceByType(type, remote);
    if (!value) return;
    const uint32_t host = hostIdOf(value);
    FreeResourceByType(remote, type, 1);
    if (host && hostToRemoteMap) hostToRemoteMap->remove(host);
    free(value);
}

int objectRequest(GlxClientState* state, uint8_t* req, bool swapped) {
    const ObjectRow* row = rowOf(req[1]);
    if (!row) return kGlxBadRequest;
    if (!glxHolds(state, fixedBytes(*row, swapped))) return kGlxBadLength;
    if (swapped) {
        for (uint32_t at = row->swapFrom; at <= row->swapTo; at += 4) glxSwap4(req + at);
        if (row->attribCountAt) {
            if (row->attribCountAt > row->swapTo) glxSwap4(req + row->attribCountAt);
            const uint64_t pairs = xioGet32(req + row->attribCountAt);
            if (pairs * 8 > state->remote->length - row->attribsAt) return kGlxBadLength;
            glxSwapArray(req + row->attribsAt, pairs * 2, 4);
        }
    }
    const uint32_t named = xioGet32(req + 4);
    if (glxMapIds(req, row->ids, 3) != kGlxOk) return kGlxBadAlloc;
    if (row->dropType) dropResource(row->dropType, named);
    if (row->reply) return registerHostReply(state, relayHostReply, row->swap);
    return kGlxOk;
}

int glxObject(GlxClientState* state, uint8_t* req) { return objectRequest(state, req, false); }
int glxObjectSwapped(GlxClientState* state, uint8_t* req) { return objectRequest(state, req, true); }

// The host's destroy request of a GLX object (8 bytes: the host id).
uint32_t freeGlxObject(void* value, uint32_t id, const char* trace, uint8_t minor) {
    const uint32_t host = hostIdOf(value);
    if (unPrintMask & TRACE_RESOURCE) _debug(trace, id, host);
    if (host && gpXio && hostExt.glx.major) {
        uint8_t req[8] = {hostExt.glx.major, minor, 2, 0};
        xioPut32(req + 4, host);
        gpXio->send(gpXio, req, 8);
    }
    free(value);
    return host;
}

}  // namespace

int glxMapIds(uint8_t* req, const IdField* ids, size_t count) {
    // The new object first: it is the only mapping that can fail.
    for (size_t i = 0; i < count; i++) {
        const IdField& f = ids[i];
        if (f.kind != kNewId) continue;
        uint32_t host = 0;
        if (glxNewId(xioGet32(req + f.offset), f.type, &host) != kGlxOk) return kGlxBadAlloc;
        xioPut32(req + f.offset, host);
    }
    for (size_t i = 0; i < count; i++) {
        const IdField& f = ids[i];
        uint8_t* p = req + f.offset;
        const uint32_t remote = xioGet32(p);
        switch (f.kind) {
        case kNoMap: case kNewId: continue;
        case kContext: xioPut32(p, LookupIDByType(RES_GLXCONTEXT, remote)); break;
        case kDirect: xioPut32(p, hostIdOf(LookupResourceByType(RES_CLASS_DRAWABLE, remote))); break;
        case kByType: xioPut32(p, LookupIDByType(f.type, remote)); break;
        case kVisual: xioPut32(p, visualRemoteToHost(remote)); break;
        }
    }
    return kGlxOk;
}

void glxFillObjectSlots() {
    for (const ObjectRow& r : kRows) {
        glxDispatchTable[r.minor] = glxObject;
        glxDispatchTableSwapped[r.minor] = glxObjectSwapped;
    }
}

int glxNewId(uint32_t remote, uint32_t type, uint32_t* host) {
    // An object without a remote id is never named again: it takes a local id and
    // nothing is entered (so no record is kept).
    if (remote == 0) {
        *host = allocLocalXID();
        return *host ? kGlxOk : kGlxBadAlloc;
    }
    auto* rec = static_cast<ShadowResource*>(calloc(1, sizeof(ShadowResource)));
    if (!rec) return kGlxBadAlloc;
    rec->remote_id = remote;
    uint32_t h;
    {
        h = AddResource(remote, type, rec);
        // Entered without a host id: taken out again.  (A failed entry has freed
        // the record through the type's callback.)
        if (!h && LookupResourceByType(type, remote) == rec) {
            FreeResourceByType(remote, type, 1);
            free(rec);
        }
    }
    if (!h) return kGlxBadAlloc;
    rec->host_id = h;
    *host = h;
    return kGlxOk;
}

uint32_t FreeGLXContext(void* value, uint32_t id) {
    return freeGlxObject(value, id, "FreeGLXContext: (0x%x, 0x%x)\n", kGlxDestroyContext);
}
uint32_t FreeGLXPixmap(void* value, uint32_t id) {
    return freeGlxObject(value, id, "FreeGLXPixmap: (0x%x, 0x%x)\n", kGlxDestroyGLXPixmap);
}
uint32_t FreeGLXWindow(void* value, uint32_t id) {
    return freeGlxObject(value, id, "FreeGLXWindow: (0x%x, 0x%x)\n", kGlxDeleteWindow);
}
uint32_t FreeGLXPbuffer(void* value, uint32_t id) {
    return freeGlxObject(value, id, "FreeGLXPbuffer: (0x%x, 0x%x)\n", kGlxDestroyPbuffer);
}

}  // namespace qorx
