// GLX relay: the indirect GLX requests of the session's OpenGL programs arrive one
// by one in Plova slot 100 and are written to the host display's GLX extension,
// their ids mapped to host ids, their render commands checked and, for programs of
// the other byte order, converted into the host connection's byte order.  Replies
// go back to the server for the remote client through the reply relay.  Nothing is
// executed here: qorcx has no GL implementation of its own.
//
// Threads: the engine thread only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/plova_handlers.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// The remote client of the request being dispatched; lives while it is handled.
struct GlxRemoteClient {
    uint32_t client;    // remote client number (payload bytes 0-1)
    uint8_t* request;   // the GLX request, rewritten in place by its handler
    uint32_t swapped;   // 1: the client uses the byte order opposite to the host's
    uint32_t sequence;  // the client's request sequence number (payload bytes 3-4)
    uint32_t length;    // bytes of the request (what is forwarded)
};

// One per remote client number that has sent a GLX request.
struct GlxClientState {
    int32_t inUse;
    // RenderLarge bookkeeping: bytes so far and in all of the large command, pieces
    // so far (0: none pending) and in all, data bytes of the first piece.
    int32_t largeCmdBytesSoFar;
    int32_t largeCmdBytesTotal;
    int32_t largeCmdRequestsSoFar;
    int32_t largeCmdRequestsTotal;
    int32_t largeCmdFirstDataBytes;
    // Accumulation buffer of a large command of the other byte order: a 16-byte
    // header slot, then the command.
    uint8_t* largeCmdBuf;
    uint32_t largeCmdBufSize;
    GlxRemoteClient* remote;  // the request being dispatched, null between requests
};

// The client table: states by remote client number (null entries are made on the
// client's first request); count = highest index + 1.
extern GlxClientState** glxClientTable;
extern uint32_t glxClientCount;

// Handler of one GLX minor opcode: 0 (forward the request) or an X error code.
typedef int (*GlxRequestProc)(GlxClientState* state, uint8_t* request);
constexpr int kGlxTableSlots = 160;
extern GlxRequestProc glxDispatchTable[kGlxTableSlots];
extern GlxRequestProc glxDispatchTableSwapped[kGlxTableSlots];

// The slot-100 handler (PLOVA_PROC).  The payload lies in the batch's own buffer,
// which the request's handler rewrites in place before it is written to the host.
int plGlxRequest(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);

// Registers the reply of the request about to be written: 0, or 11.  The callback
// gets (reply, length, ReplyRelay*); swap is applied by the relay for clients of the
// other byte order.
int registerHostReply(GlxClientState* state, XioReplyProc callback, ReplyConvertProc swap);
// The default reply callback: relays the host's answer (a reply or an error) to the
// server for the remote client.
void relayHostReply(const uint8_t* reply, int32_t length, void* context);

// Free callbacks of the GLX resource types; each returns the host id.
uint32_t FreeGLXClient(void* value, uint32_t id);
uint32_t FreeGLXContext(void* value, uint32_t id);
uint32_t FreeGLXPixmap(void* value, uint32_t id);
uint32_t FreeGLXWindow(void* value, uint32_t id);
uint32_t FreeGLXPbuffer(void* value, uint32_t id);

// Reply swap routines (header, data, data bytes).  glxSwapReply8and12 is the reply
// relay's own.
void glxSwapReplyHeader(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply8(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply12(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply8Data(uint8_t* header, uint8_t* data, uint32_t length);
void glxSwapReply8and12Data(uint8_t* header, uint8_t* data, uint32_t length);

// ---- GL single and vendor-private requests ----------------------------------------

// The EXT forms of GL single requests carried by VendorPrivate and
// VendorPrivateWithReply, by vendor code 1 to 14 (index code - 1): 1 to 4 the
// convolution queries, 5 to 7 the histogram, 8 to 10 the minmax queries, 11
// AreTexturesResidentEXT, 12 DeleteTexturesEXT, 13 GenTexturesEXT, 14 IsTextureEXT.
// A VendorPrivate carries no reply, so its entries arm none.
constexpr int kGlxVendorCodes = 14;
extern GlxRequestProc glxVendorTable[kGlxVendorCodes];
extern GlxRequestProc glxVendorTableSwapped[kGlxVendorCodes];

// ---- Replies rewritten for the session ----------------------------------------------

// What the session's programs are told the host's GLX and GL support, blank
// separated with a trailing blank, and the firm named in the GLX vendor string.
extern const char* const kGlxPermittedExtensions;
extern const char* const kGlPermittedExtensions;
extern const char* const kGlxVendorFirm;

// Reply callbacks (reply, length in bytes, ReplyRelay*): each builds the session's
// answer from the host's and relays it; host errors are relayed as they are.  They
// read only within the reply's length.
void glxQueryVersionReply(const uint8_t* reply, int32_t length, void* context);
void glxVisualConfigsReply(const uint8_t* reply, int32_t length, void* context);
void glxFBConfigsReply(const uint8_t* reply, int32_t length, void* context);
void glxExtensionsReply(const uint8_t* reply, int32_t length, void* context);
void glExtensionsReply(const uint8_t* reply, int32_t length, void* context);
void glxVendorReply(const uint8_t* reply, int32_t length, void* context);
void glxVersionReply(const uint8_t* reply, int32_t length, void* context);
void glVersionReply(const uint8_t* reply, int32_t length, void* context);

// The names of the shorter of two blank-separated lists (a when both are as long;
// null counts as empty) that are whole words of the other, in the shorter list's
// order, each followed by one blank; a malloc'd string, null when out of memory.
char* intersectNameLists(const char* a, const char* b);

// The allocation the vendor string is formatted into (null: malloc); tests make it
// fail.
typedef void* (*GlxAllocProc)(size_t bytes);
void setGlxVendorAllocator(GlxAllocProc alloc);

// True for the reply callbacks above and relayHostReply: their context is a
// ReplyRelay.
bool glxIsRelayCallback(XioReplyProc callback);

// Resets one state: frees its accumulation buffer, every field zero.
void glxResetClientState(GlxClientState* state);
// Forgets every state (tests; the program keeps them for its life).
void glxReleaseClientTable();

// Puts plGlxRequest into slot 100 and the GLX free callbacks into the resource
// database's table.
void fillGlxSlots(PlovaHandlerLayer& layer);

// Largest large render command accepted from a client of the other byte order
// (it is accumulated before it is written).
constexpr uint32_t kGlxMaxLargeCommandBytes = 64u << 20;

}  // namespace qorx
