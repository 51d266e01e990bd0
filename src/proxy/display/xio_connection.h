// qorcx's own X11 client: one connection to the user's display (the host display),
// opened from the display name with the user's authority file.  It writes requests
// little-endian, matches replies and errors to the requests that expect them,
// frames host events and hands them to a table of handlers (held back while a
// reply is pending), keeps the parsed connection set-up and the usable visuals, and
// reports host X errors to the session server.
//
// Threads: the engine thread only; nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pio.h"
#include "foundation/dyna_buf.h"
#include "foundation/sio.h"
#include "foundation/wire_cursor.h"

namespace qorx {

struct XioConnection;

// Type code of the host connection's Sio (the letter x); the session's is 112.
#define XIO_TYPE_TAG 120
// Largest reply or GenericEvent length in 4-byte words that the reader accepts.
#define XIO_MAX_REPLY_WORDS 0x1FFFFFDEu

struct XioVisual {
    uint64_t visual_id;
    uint8_t c_class;
    uint8_t bits_per_rgb;
    uint16_t colormap_entries;
    uint64_t red_mask, green_mask, blue_mask;
    uint8_t depth;
    uint8_t red_shift, green_shift, blue_shift;  // lowest set bit of the mask, 32 when empty
};

struct XioDepth {
    uint8_t depth;
    uint16_t nvisuals;  // visuals kept
    XioVisual* visuals;
};

struct XioScreen {
    uint64_t root, default_colormap, white_pixel, black_pixel, current_input_masks;
    uint16_t width, height, width_mm, height_mm, min_installed_maps, max_installed_maps;
    uint64_t root_visual;
    uint8_t backing_stores, save_unders, root_depth, ndepths;
    XioDepth* depths;
};

struct XioSetup {
    uint64_t release_number, resource_id_base, resource_id_mask, motion_buffer_size;
    char* vendor;
    uint32_t maximum_request_length;  // in 4-byte words
    uint8_t image_byte_order, bitmap_bit_order, bitmap_scanline_unit, bitmap_scanline_pad;
    uint8_t min_keycode, max_keycode;
    uint8_t nformats;
    uint8_t (*formats)[3];  // depth, bits per pixel, scanline pad
    uint8_t nscreens;
    XioScreen* screens;
};

struct XioExtension {
    uint8_t major_opcode, first_event, first_error;
    char* name;
    XioConnection* conn;
};

struct XioAtom {
    uint32_t atom;
    char name[];
};

// Callback of a registered answer: (answer bytes, length, context).  A reply is
// 32 + 4 x length bytes with byte 0 = 1, an error 32 bytes with byte 0 = 0.
typedef void (*XioReplyProc)(const uint8_t* answer, int32_t length, void* context);

struct XioReplyNode {
    XioReplyNode* next;
    int32_t sequence;  // 16-bit sequence of the request it answers; -1 while free
    uint8_t opcode;
    XioReplyProc callback;
    void* context;
    uint32_t generation;
};

struct XioQueuedEvent {
    uint32_t length;
    XioQueuedEvent* next;
    uint8_t bytes[];
};

struct XioEventQueue {
    XioQueuedEvent* head;
    XioQueuedEvent** tail;  // the link field of the last entry, &head when empty
};

struct XioReplyState {
    XioReplyNode* pending_head;
    XioReplyNode* pending_tail;
    XioReplyNode* spare;     // top armed (sequence >= 0): the next request takes it
    uint32_t waiting;        // 1 while sendWait waits
    DynaBuf reply_buffer;    // the answer the last sendWait returned
    DynaBuf spare_buffer;    // the buffer the next sendWait collects its answer in
    void (*saved_close)(SioPtr);
};

// One segment of a request written with writev.
struct XioSegment {
    const void* data;
    int32_t length;
};

// One request of xioSendWaitAll and the answer it got.
struct XioBatchEntry {
    const void* request;  // in: one whole request
    int32_t length;       // in
    DynaBuf answer;       // out: the reply or the 32-byte error, null when none came; the caller frees it
};

// Handler of a host event: (connection, the event's bytes: 32, or 32 + 4 x length
// for a GenericEvent).  It may send requests and wait for answers.
typedef void (*XioEventHandler)(XioConnection* conn, uint8_t* event);

struct XioConnection {
    Sio sio;  // first: an XioConnection* is used where a SioPtr is expected
    XioSetup* setup;
    int32_t nextensions;
    XioExtension* extensions;
    const char* request_names[256];
    uint32_t generation;
    uint32_t sequence;  // of the next request, 16 bits
    XioReplyState* replies;
    XioVisual* pixel_visual;
    uint8_t pixel_conv[8];
    uint32_t pixel_layout;
    int32_t nvisuals;
    XioVisual* visuals;
    uint32_t time_flags;   // bit 0: time_offset is fixed
    uint32_t time_offset;  // local milliseconds minus host server time
    XioEventQueue* event_queue;
    XioAtom** atoms;  // null-terminated
    XioEventHandler event_handlers[128];
    uint64_t event_immediate[2];
    XioEventHandler generic_handlers[128];

    int32_t (*writev)(XioConnection* conn, const XioSegment* segments, int count);
    int32_t (*send)(XioConnection* conn, const void* bytes, int32_t length);
    int (*getdata)(XioConnection* conn, uint8_t** out, int n);
    uint8_t* (*sendWait)(XioConnection* conn, const void* request, int32_t length);
    void (*dispatchQueued)(XioConnection* conn);

    XioReplyState reply_state;

    // Requests whose error is foreseen (xioErrorForeseen): their 16-bit sequence
    // numbers, oldest first, the first `foreseen_count` entries in use.
    uint16_t foreseen_errors[8];
    uint8_t foreseen_count;
};

// The host connection from a successful open until shutdown.
extern XioConnection* gpXio;

// Connects and sets up a zero-filled connection whose `replies` points at its
// reply state: 1, or 0 on failure.  A null name only installs the operations.
int xioOpen(XioConnection* conn, const char* displayName);
// The same over a descriptor that is connected already (a scripted host in tests,
// an inherited socket): the set-up exchange with the authority of the local host.
int xioOpenDescriptor(XioConnection* conn, int fd);

// Closes the connection unless it is closed and frees the record (allocated
// zero-filled with malloc or calloc) with what its socket record still holds.
void xioRelease(XioConnection* conn);

// Parses a whole set-up success reply (8 + 4 x additional length bytes) into a new
// record: null when it does not hold what it announces.  Free with xioFreeSetup.
XioSetup* xioParseSetup(WireCursor reply);
void xioFreeSetup(XioSetup* setup);
// Every kept visual of the set-up, screen by screen and depth by depth (malloc'd;
// null when there is none or memory runs out).
XioVisual* xioCollectVisuals(const XioSetup* setup, int32_t* count);

// Sends the requests back to back with one flush, then waits until each has its
// answer: one round trip for all of them.  Events that come in meanwhile are held
// back as during sendWait.  With `chained` the requests stand for steps that would
// stop at the first failure: once one is answered by an error, the errors of the
// later ones are neither traced nor reported (their answers are still stored).
// A request without a reply may stand between others (its answer stays null once
// a later answer came); the last one must be answered.  Returns how many requests
// got an answer (count when all did).
int xioSendWaitAll(XioConnection* conn, XioBatchEntry* entries, int count, bool chained);

// Called after a send that wrote it (returned more than 0): the request just written
// may fail without that being a fault (a selection of an
// event only one client may hold, which a window manager may have): its error, if
// one comes, is neither traced as an error nor reported to the session.  The mark
// ends with any answer or event of a later request; the eight newest marks are kept.
void xioErrorForeseen(XioConnection* conn);

// Stores the handler for an event code (bit 7 cleared) and clears its immediate bit.
void xioSetEventHandler(XioConnection* conn, int code, XioEventHandler handler);

// The host server's time in milliseconds now (32 bits).
uint32_t hostTime();

// The onerror callback that engine start installs: sends the session's error report
// of a host X error (kind 1: the host's 32-byte error as its context, the current
// packet sequence) through SharedPio when there is a session, and dumps the error to
// the debug trace.  Returns 0.  Engine thread, which holds the read side of pioLock.
int hostReportXError(SioPtr s, void* error, int length);

// The receive handler and close step installed by the open (exposed for the
// engine's event loop and the tests).
int xioOnRecv(SioPtr s);
void xioClose(SioPtr s);

// 1 while a registered answer is outstanding.
inline bool xioReplyPending(const XioConnection* conn) {
    return conn->replies && conn->replies->pending_head != nullptr;
}

// Byte 0 of a request frame: little-endian words.
inline void xioPut16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void xioPut32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint16_t xioGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t xioGet32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace qorx
