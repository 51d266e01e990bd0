// The GLX entry: unpacks a slot-100 message, keeps one state per remote client,
// checks the request's own length against the bytes that came, picks the handler of
// the minor opcode from the table of the client's byte order and writes the
// rewritten request to the host under the host's GLX major opcode.  A swapped
// RenderLarge is written only after its last piece, re-cut into pieces that the
// host's maximum request length allows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"
#include "foundation/zlib_block.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/glx/glx_internal.h"

namespace qorx {

GlxClientState** glxClientTable = nullptr;
uint32_t glxClientCount = 0;
GlxRequestProc glxDispatchTable[kGlxTableSlots];
GlxRequestProc glxDispatchTableSwapped[kGlxTableSlots];

namespace {

// Slots 0 and 33 to 100, and those whose handlers this relay does not carry yet.
int glxBadRequest(GlxClientState*, uint8_t*) { return kGlxBadRequest; }

// WaitGL, WaitX and ClientInfo go on as they are in the host's byte order.
int glxForward(GlxClientState*, uint8_t*) { return kGlxOk; }

// WaitGL and WaitX: the context tag at byte 4.
int glxWaitSwapped(GlxClientState* state, uint8_t* req) {
    if (!glxHolds(state, 8)) return kGlxBadLength;
    glxSwap4(req + 4);
    return kGlxOk;
}

// ClientInfo: major and minor version and the string length at 4, 8 and 12; the
// extension string after them is bytes.
int glxClientInfoSwapped(GlxClientState* state, uint8_t* req) {
    if (!glxHolds(state, 16)) return kGlxBadLength;
    glxSwap4(req + 4);
    glxSwap4(req + 8);
    glxSwap4(req + 12);
    return kGlxOk;
}

struct TableInit {
    TableInit() {
        for (int i = 0; i < kGlxTableSlots; i++) glxDispatchTable[i] = glxDispatchTableSwapped[i] = glxBadRequest;
        glxFillEntrySlots();
        glxFillRenderSlots();
        glxFillObjectSlots();
        glxFillSingleSlots();
        glxFillReplySlots();
    }
};
const TableInit tableInit;

uint32_t get16(const uint8_t* p, bool swapped) {
    return swapped ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[0]} | uint32_t{p[1]} << 8;
}
uint32_t get32(const uint8_t* p, bool swapped) {
    const uint32_t v = xioGet32(p);
    return swapped ? __builtin_bswap32(v) : v;
}

// The host's maximum request length in 4-byte words (65535 without a host).
uint64_t hostMaxRequestWords() {
    return gpXio && gpXio->setup ? gpXio->setup->maximum_request_length : 0xFFFF;
}

// The request's length field (in the client's byte order) must say exactly the
// bytes that came, at least one word and no more than the host takes: what is
// forwarded is then one request and nothing else.  The long form (0, then 32 bits)
// only for Render and only when the host has BIG-REQUESTS.  0 or 16; *longForm
// tells the form.
int checkRequestLength(const uint8_t* req, uint32_t bytes, bool swapped, bool* longForm) {
    if (bytes < 4) return kGlxBadLength;
    uint64_t words = get16(req + 2, swapped);
    *longForm = words == 0;
    if (*longForm) {
        if (bytes < 8 || req[1] != kGlxRender || hostExt.bigRequests.major == 0) return kGlxBadLength;
        words = get32(req + 4, swapped);
        if (words < 2) return kGlxBadLength;
    }
    if (words * 4 != bytes || words > hostMaxRequestWords()) return kGlxBadLength;
    return kGlxOk;
}

// The state of a client number, made (zeroed) when missing: null when memory ran out.
GlxClientState* stateOf(uint32_t client) {
    if (client >= glxClientCount) {
        auto* grown =
            static_cast<GlxClientState**>(realloc(glxClientTable, (size_t{client} + 1) * sizeof(GlxClientState*)));
        if (!grown) return nullptr;
        std::fill(grown + glxClientCount, grown + client + 1, nullptr);
        glxClientTable = grown;
        glxClientCount = client + 1;
    }
    if (!glxClientTable[client])
        glxClientTable[client] = static_cast<GlxClientState*>(calloc(1, sizeof(GlxClientState)));
    return glxClientTable[client];
}

// Takes a state into use: its GLX client resource under the client number (client 0
// takes a local id and no resource).  0 or 11.
int takeIntoUse(GlxClientState* state, uint32_t client) {
    uint32_t host = 0;
    if (glxNewId(client, RES_GLXCLIENT, &host) != kGlxOk) return kGlxBadAlloc;
    glxResetClientState(state);
    state->inUse = 1;
    return kGlxOk;
}

// Writes the swapped large command accumulated in the state as RenderLarge pieces
// that the host takes: each at most L data bytes, the first as long as the client's
// first piece, each padded to whole words.
void writeLargeCommand(GlxClientState* state, const uint8_t* req) {
    XioConnection* c = gpXio;
    const uint64_t words = std::min<uint64_t>({hostMaxRequestWords(), 0x100000, 0xFFFF});
    if (words * 4 <= 16 || !state->largeCmdBuf) return;
    const uint32_t limit = static_cast<uint32_t>(words * 4 - 16);
    const uint32_t total = static_cast<uint32_t>(state->largeCmdBytesSoFar);
    const uint32_t first = std::min({static_cast<uint32_t>(state->largeCmdFirstDataBytes), limit, total});
    const uint64_t pieces = 1 + (uint64_t{total} - first + limit - 1) / limit;
    if (pieces > 0xFFFF) return;
    static const uint8_t zeros[4] = {};
    const uint8_t* data = state->largeCmdBuf + 16;
    uint32_t remaining = total;
    for (uint32_t k = 1; k <= pieces; k++) {
        const uint32_t n = k == 1 ? first : std::min(remaining, limit);
        const uint32_t pad = (0u - n) & 3u;
        uint8_t header[16];
        header[0] = hostExt.glx.major;
        header[1] = req[1];
        xioPut16(header + 2, (16 + n + pad) / 4);
        memcpy(header + 4, req + 4, 4);
        xioPut16(header + 8, k);
        xioPut16(header + 10, static_cast<uint32_t>(pieces));
        xioPut32(header + 12, n);
        const XioSegment segments[3] = {{header, 16}, {data, static_cast<int32_t>(n)}, {zeros, static_cast<int32_t>(pad)}};
        c->writev(c, segments, pad ? 3 : 2);
        data += n;
        remaining -= n;
    }
}

int dispatch(GlxClientState* state, uint8_t* req, uint32_t bytes, bool swapped, bool longForm) {
    const uint8_t minor = req[1];
    if (minor >= kGlxTableSlots) return kGlxBadRequest;
    if (state->largeCmdRequestsSoFar != 0 && minor != kGlxRenderLarge) return kGlxBadRequest;
    GlxRequestProc proc;
    if (swapped) {
        if (longForm) glxSwap4(req + 4);
        else glxSwap2(req + 2);
        proc = glxDispatchTableSwapped[minor];
    } else {
        proc = glxDispatchTable[minor];
    }
    const int rc = proc(state, req);
    if (rc != kGlxOk) return rc;
    if (swapped && state->largeCmdRequestsTotal != 0) {
        // A piece absorbed into the accumulation buffer; after the last one the
        // whole command goes.
        if (state->largeCmdRequestsSoFar < state->largeCmdRequestsTotal) return kGlxOk;
        if (gpXio) writeLargeCommand(state, req);
        glxClearLargeRender(state);
        return kGlxOk;
    }
    if (!gpXio) return kGlxOk;
    req[0] = hostExt.glx.major;
    gpXio->send(gpXio, req, static_cast<int32_t>(bytes));
    return kGlxOk;
}

void swapReplyCommon(uint8_t* h) {
    glxSwap2(h + 2);
    glxSwap4(h + 4);
}

// The data words a reply's length announces, as far as the data holds them.
void swapReplyData(uint32_t words, uint8_t* data, uint32_t length) {
    if (data) glxSwapArray(data, std::min<uint64_t>(uint64_t{words} * 4, length) / 4, 4);
}

}  // namespace

void glxFillEntrySlots() {
    for (int minor : {8, 9}) {
        glxDispatchTable[minor] = glxForward;
        glxDispatchTableSwapped[minor] = glxWaitSwapped;
    }
    glxDispatchTable[20] = glxForward;
    glxDispatchTableSwapped[20] = glxClientInfoSwapped;
}

int plGlxRequest(PioPtr, const uint8_t* data, uint32_t size, uint64_t, uint64_t) {
    if (!data || size < 5) return kGlxBadLength;
    // Without GLX on the host nothing could take the request.
    if (gpXio && hostExt.glx.major == 0) return kGlxBadRequest;
    const uint32_t client = xioGet16(data);
    const uint8_t flags = data[2];
    const uint32_t sequence = xioGet16(data + 3);
    const bool swapped = flags & 1;
    // The payload lies in the batch's writable buffer; the request is rewritten there.
    uint8_t* req = const_cast<uint8_t*>(data + 5);
    uint32_t bytes = size - 5;
    DynaBuf inflated = nullptr;
    if (flags & 2) {
        const uint64_t most = hostMaxRequestWords() * 4;
        const uint32_t hint = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{bytes} * 4, most));
        inflated = kpzUnzip(req, bytes, hint, most);
        if (!inflated) return kGlxBadLength;
        req = inflated->buf;
        bytes = inflated->len;
    }
    struct Release {
        DynaBuf buf;
        ~Release() {
            if (buf) kpzZipDone(buf);
        }
    } release{inflated};

    bool longForm = false;
    if (checkRequestLength(req, bytes, swapped, &longForm) != kGlxOk) return kGlxBadLength;
    GlxRemoteClient remote{client, req, swapped ? 1u : 0u, sequence, bytes};
    GlxClientState* state = stateOf(client);
    if (!state) return kGlxBadAlloc;
    if (!state->inUse && takeIntoUse(state, client) != kGlxOk) return kGlxBadAlloc;
    state->remote = &remote;
    const int rc = dispatch(state, req, bytes, swapped, longForm);
    state->remote = nullptr;
    return rc;
}

int registerHostReply(GlxClientState* state, XioReplyProc callback, ReplyConvertProc swap) {
    auto* relay = static_cast<ReplyRelay*>(calloc(1, sizeof(ReplyRelay)));
    if (!relay) return kGlxBadAlloc;
    if (const GlxRemoteClient* r = state ? state->remote : nullptr) {
        relay->client = r->client;
        relay->swapped = r->swapped;
        relay->sequence = r->sequence;
    }
    relay->convert = swap;
    if (!gpXio || !xioRegisterReply(gpXio, callback, relay)) {
        free(relay);
        return kGlxBadAlloc;
    }
    return kGlxOk;
}

void relayHostReply(const uint8_t* reply, int32_t length, void* context) {
    auto* relay = static_cast<ReplyRelay*>(context);
    uint8_t* copy = length >= 32 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 128)) : nullptr;
    if (!copy) {
        free(relay);
        return;
    }
    memcpy(copy, reply, static_cast<size_t>(length));
    sendReplyToProxy(copy, copy + 32, static_cast<uint32_t>(length - 32), relay);
    free(copy);
}

uint32_t FreeGLXClient(void* value, uint32_t id) {
    const uint32_t host = value ? static_cast<ShadowResource*>(value)->host_id : 0;
    if (unPrintMask & TRACE_RESOURCE) _debug("FreeGLXClient: (0x%x, 0x%x)\n", id, host);
    if (id < glxClientCount && glxClientTable[id]) glxResetClientState(glxClientTable[id]);
    free(value);
    return host;
}

void glxResetClientState(GlxClientState* state) {
    free(state->largeCmdBuf);
    memset(static_cast<void*>(state), 0, sizeof *state);
}

void glxReleaseClientTable() {
    for (uint32_t i = 0; i < glxClientCount; i++) {
        if (!glxClientTable[i]) continue;
        glxResetClientState(glxClientTable[i]);
        free(glxClientTable[i]);
    }
    free(glxClientTable);
    glxClientTable = nullptr;
    glxClientCount = 0;
}

void glxClearLargeRender(GlxClientState* state) {
    state->largeCmdBytesSoFar = state->largeCmdBytesTotal = 0;
    state->largeCmdRequestsSoFar = state->largeCmdRequestsTotal = 0;
    state->largeCmdFirstDataBytes = 0;
}

void glxSwapReplyHeader(uint8_t* h, uint8_t*, uint32_t) { swapReplyCommon(h); }
void glxSwapReply8(uint8_t* h, uint8_t*, uint32_t) {
    swapReplyCommon(h);
    glxSwap4(h + 8);
}
void glxSwapReply12(uint8_t* h, uint8_t*, uint32_t) {
    swapReplyCommon(h);
    glxSwap4(h + 12);
}
void glxSwapReply8Data(uint8_t* h, uint8_t* d, uint32_t length) {
    const uint32_t words = xioGet32(h + 4);
    glxSwapReply8(h, d, length);
    swapReplyData(words, d, length);
}
void glxSwapReply8and12Data(uint8_t* h, uint8_t* d, uint32_t length) {
    const uint32_t words = xioGet32(h + 4);
    glxSwapReply8and12(h, d, length);
    swapReplyData(words, d, length);
}

void glxSwapArray(uint8_t* p, uint64_t count, uint32_t width) {
    uint64_t i = 0;
    switch (width) {
    case 2:
        for (; i + 16 <= count; i += 16)
            for (int k = 0; k < 16; k++) glxSwap2(p + (i + k) * 2);
        for (; i < count; i++) glxSwap2(p + i * 2);
        break;
    case 4:
        for (; i + 16 <= count; i += 16)
            for (int k = 0; k < 16; k++) glxSwap4(p + (i + k) * 4);
        for (; i < count; i++) glxSwap4(p + i * 4);
        break;
    case 8:
        for (; i + 16 <= count; i += 16)
            for (int k = 0; k < 16; k++) glxSwap8(p + (i + k) * 8);
        for (; i < count; i++) glxSwap8(p + i * 8);
        break;
    default: break;
    }
}

void fillGlxSlots(PlovaHandlerLayer& layer) {
    layer.plovaVector[100] = plGlxRequest;
    setDeleteType(RES_GLXCLIENT, FreeGLXClient);
    setDeleteType(RES_GLXCONTEXT, FreeGLXContext);
    setDeleteType(RES_GLXPIXMAP, FreeGLXPixmap);
    setDeleteType(RES_GLXWINDOW, FreeGLXWindow);
    setDeleteType(RES_GLXPBUFFER, FreeGLXPbuffer);
}

}  // namespace qorx
