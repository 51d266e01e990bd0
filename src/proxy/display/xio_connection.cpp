/*
 * Speaks the X11 protocol to the host's X server over its own socket layer: it opens the
 * connection, parses the set-up reply, numbers requests and routes errors, replies and events. A
 * caller arms a reply node on top of the spare stack; xioWritev then moves it to the pending queue
 * under the request's sequence number, and xioOnRecv finds it there when the answer comes. Events
 * that arrive while an answer is pending are queued, unless marked immediate, and run afterwards.
 * The blocking calls drive the same receive path in a loop. The sequence counter has to step once
 * for each request, or answers would reach the wrong node.
 */
#include "proxy/display/xio_connection.h"

#include <X11/Xauth.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/read_thread.h"
#include "foundation/log.h"
#include "foundation/x_error_codes.h"
#include "proxy/display/reply_relay.h"

namespace qorx {

// May be null: hostTime and pixelToHost test it before use.
XioConnection* gpXio = nullptr;

namespace {

// Names of the core requests by major opcode, for error traces.
const char* const kCoreRequestNames[128] = {
    nullptr, "CreateWindow", "ChangeWindowAttributes", "GetWindowAttributes", "DestroyWindow",
    "DestroySubwindows", "ChangeSaveSet", "ReparentWindow", "MapWindow", "MapSubwindows", "UnmapWindow",
    "UnmapSubwindows", "ConfigureWindow", "CirculateWindow", "GetGeometry", "QueryTree", "InternAtom",
    "GetAtomName", "ChangeProperty", "DeleteProperty", "GetProperty", "ListProperties", "SetSelectionOwner",
    "GetSelectionOwner", "ConvertSelection", "SendEvent", "GrabPointer", "UngrabPointer", "GrabButton",
    "UngrabButton", "ChangeActivePointerGrab", "GrabKeyboard", "UngrabKeyboard", "GrabKey", "UngrabKey",
    "AllowEvents", "GrabServer", "UngrabServer", "QueryPointer", "GetMotionEvents", "TranslateCoords",
    "WarpPointer", "SetInputFocus", "GetInputFocus", "QueryKeymap", "OpenFont", "CloseFont", "QueryFont",
    "QueryTextExtents", "ListFonts", "ListFontsWithInfo", "SetFontPath", "GetFontPath", "CreatePixmap",
    "FreePixmap", "CreateGC", "ChangeGC", "CopyGC", "SetDashes", "SetClipRectangles", "FreeGC", "ClearArea",
    "CopyArea", "CopyPlane", "PolyPoint", "PolyLine", "PolySegment", "PolyRectangle", "PolyArc", "FillPoly",
    "PolyFillRectangle", "PolyFillArc", "PutImage", "GetImage", "PolyText8", "PolyText16", "ImageText8",
    "ImageText16", "CreateColormap", "FreeColormap", "CopyColormapAndFree", "InstallColormap",
    "UninstallColormap", "ListInstalledColormaps", "AllocColor", "AllocNamedColor", "AllocColorCells",
    "AllocColorPlanes", "FreeColors", "StoreColors", "StoreNamedColor", "QueryColors", "LookupColor",
    "CreateCursor", "CreateGlyphCursor", "FreeCursor", "RecolorCursor", "QueryBestSize", "QueryExtension",
    "ListExtensions", "ChangeKeyboardMapping", "GetKeyboardMapping", "ChangeKeyboardControl",
    "GetKeyboardControl", "Bell", "ChangePointerControl", "GetPointerControl", "SetScreenSaver",
    "GetScreenSaver", "ChangeHosts", "ListHosts", "SetAccessControl", "SetCloseDownMode", "KillClient",
    "RotateProperties", "ForceScreenSaver", "SetPointerMapping", "GetPointerMapping", "SetModifierMapping",
    "GetModifierMapping", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "NoOperation",
};

constexpr uint8_t kGetImage = 73;
constexpr uint8_t kSetInputFocus = 42;
constexpr uint8_t kBadMatch = 8;
// Limits one round of polling, not the whole wait: waitUntil starts another round after it.
constexpr int kWaitRoundMs = 5000;
// Packets up to this size are copied on the stack before they are handled.
constexpr uint32_t kStackPacket = 256;

// The cast keeps the low 32 bits, so the value wraps about every 49.7 days; unsigned differences
// between two readings stay right across the wrap.
uint32_t localMillis() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

uint8_t lowestBit(uint64_t mask) {
    // The builtin is undefined for 0, so an empty mask gives 32, a position that no bit of a
    // 32-bit mask has.
    if (mask == 0) return 32;
    return static_cast<uint8_t>(__builtin_ctzll(mask));
}

// ---- Set-up parsing --------------------------------------------------------------

bool readScreen(WireCursor& c, XioScreen* sc) {
    uint32_t root, cmap, white, black, masks, rootVisual;
    // The reads follow the wire order and must not be rearranged. On false the screen may be half
    // filled; the caller then frees it with xioFreeSetup, which copes because the records came
    // zeroed from calloc.
    if (!c.u32(&root) || !c.u32(&cmap) || !c.u32(&white) || !c.u32(&black) || !c.u32(&masks)) return false;
    if (!c.u16(&sc->width) || !c.u16(&sc->height) || !c.u16(&sc->width_mm) || !c.u16(&sc->height_mm) ||
        !c.u16(&sc->min_installed_maps) || !c.u16(&sc->max_installed_maps) || !c.u32(&rootVisual) ||
        !c.u8(&sc->backing_stores) || !c.u8(&sc->save_unders) || !c.u8(&sc->root_depth) || !c.u8(&sc->ndepths))
        return false;
    sc->root = root;
    sc->default_colormap = cmap;
    sc->white_pixel = white;
    sc->black_pixel = black;
    sc->current_input_masks = masks;
    sc->root_visual = rootVisual;
    if (sc->ndepths == 0) return true;
    sc->depths = static_cast<XioDepth*>(calloc(sc->ndepths, sizeof(XioDepth)));
    if (!sc->depths) return false;
    for (int d = 0; d < sc->ndepths; d++) {
        XioDepth* dp = &sc->depths[d];
        uint16_t count;
        if (!c.u8(&dp->depth) || !c.skip(1) || !c.u16(&count) || !c.skip(4)) return false;
        WireCursor list;
        // Splits off the depth's visuals, 24 bytes each, as a cursor of their own, so they can be
        // read more than once.
        if (!c.array(&list, count, 24)) return false;
        if (count == 0) continue;
        // The reference masks: those of the root visual on the root depth when the
        // depth lists it, else of the first TrueColor visual (other depths), else of
        // the first visual.  Only visuals with the same three masks are kept.
        uint32_t ref[3] = {0, 0, 0};
        bool haveRef = false;
        // The first pass looks for the preferred visual and the second takes the first one listed,
        // so a reference is always found for a non-empty list. Each pass reads through a copy,
        // which leaves `list` at its start for the loop that fills the array.
        for (int pass = 0; pass < 2 && !haveRef; pass++) {
            WireCursor v = list;
            for (int i = 0; i < count; i++) {
                uint32_t id, masks3[3];
                uint8_t cls;
                if (!v.u32(&id) || !v.u8(&cls) || !v.skip(3) || !v.u32(&masks3[0]) || !v.u32(&masks3[1]) ||
                    !v.u32(&masks3[2]) || !v.skip(4))
                    return false;
                const bool match = pass == 0 ? (dp->depth == sc->root_depth ? id == rootVisual : cls == 4) : i == 0;
                if (match) {
                    memcpy(ref, masks3, sizeof ref);
                    haveRef = true;
                    break;
                }
            }
        }
        // Has room for every listed visual; nvisuals counts only those kept, so the tail may stay
        // unused.
        dp->visuals = static_cast<XioVisual*>(calloc(count, sizeof(XioVisual)));
        if (!dp->visuals) return false;
        for (int i = 0; i < count; i++) {
            uint32_t id, r, g, b;
            uint8_t cls, bits;
            uint16_t entries;
            if (!list.u32(&id) || !list.u8(&cls) || !list.u8(&bits) || !list.u16(&entries) || !list.u32(&r) ||
                !list.u32(&g) || !list.u32(&b) || !list.skip(4))
                return false;
            // Beside a TrueColor reference with masks 0xFF0000, 0xFF00 and 0xFF, a visual with its
            // red and blue masks swapped is dropped, and so is one with zero masks.
            if (r != ref[0] || g != ref[1] || b != ref[2]) continue;
            XioVisual* vis = &dp->visuals[dp->nvisuals++];
            vis->visual_id = id;
            vis->c_class = cls;
            vis->bits_per_rgb = bits;
            vis->colormap_entries = entries;
            vis->red_mask = r;
            vis->green_mask = g;
            vis->blue_mask = b;
            vis->depth = dp->depth;
            vis->red_shift = lowestBit(r);
            vis->green_shift = lowestBit(g);
            vis->blue_shift = lowestBit(b);
        }
    }
    return true;
}

// ---- Reply nodes -------------------------------------------------------------------

// Frees a node: it goes back on the spare stack, below an armed top so that the
// registration of the next request stays where the writer looks for it.
void releaseNode(XioReplyState* rs, XioReplyNode* n) {
    // A sequence of -1 marks a node as unarmed. Clearing callback and context also means
    // abandonNode does nothing for it later.
    n->sequence = -1;
    n->opcode = 0;
    n->callback = nullptr;
    n->context = nullptr;
    XioReplyNode* top = rs->spare;
    // With armed A above B on the stack, releasing C gives A, C, B.
    if (top && top->sequence >= 0) {
        n->next = top->next;
        top->next = n;
    } else {
        n->next = top;
        rs->spare = n;
    }
}

// The answer with this sequence number has come: nodes older than it will get no
// answer any more (answers come in order) and are retired without their callbacks.
// Returns the node the answer belongs to, unlinked, or null.
XioReplyNode* takeAnswered(XioConnection* c, uint16_t seq);

// sendWait's context: the answer collected for one waiting call.
struct WaitSlot {
    // Held by the slot during the wait; xioSendWait then moves it to reply_buffer or back to
    // spare_buffer.
    DynaBuf buf;
    bool done;
    bool abandoned;  // retired without an answer, or the buffer could not grow
};

// Runs for errors as well as replies, and either one ends the wait. The caller of xioSendWait
// tells them apart by the first byte: 0 for an error, 1 for a reply.
void xioCopyReply(const uint8_t* answer, int32_t length, void* context) {
    auto* slot = static_cast<WaitSlot*>(context);
    if (slot->buf) slot->buf->len = 0;
    DynaBuf b = bufReserve(slot->buf, static_cast<uint32_t>(length));
    if (!b) {
        slot->buf = nullptr;
        slot->abandoned = true;
        return;
    }
    memcpy(b->buf, answer, static_cast<size_t>(length));
    b->len = static_cast<uint32_t>(length);
    slot->buf = b;
    slot->done = true;
}

// xioSendWaitAll's records: the batch, and the slot of each of its requests.
struct BatchWait {
    XioBatchEntry* entries;
    int count;
    int settled;      // answered or retired without an answer
    // Counts answers that were copied, errors included; xioSendWaitAll returns it.
    int answered;
    int first_error;  // index of the first request answered by an error, -1 while none
    // When set, errors of requests after the first failed one are kept from the trace and from
    // onerror.
    bool chained;
};

// Nodes hold the address of a slot as their context, so the slots must stay in place until
// forgetBatch has run or the nodes are freed.
struct BatchSlot {
    BatchWait* batch;
    int index;
};

void batchCopyReply(const uint8_t* answer, int32_t length, void* context) {
    auto* slot = static_cast<BatchSlot*>(context);
    BatchWait* b = slot->batch;
    // Each answer gets a new buffer, which is left to the caller in its entry. If that fails the
    // entry stays null, but the request still counts as settled, so the wait can end.
    DynaBuf copy = bufReserve(nullptr, static_cast<uint32_t>(length));
    if (copy) {
        memcpy(copy->buf, answer, static_cast<size_t>(length));
        copy->len = static_cast<uint32_t>(length);
        b->answered++;
    }
    b->entries[slot->index].answer = copy;
    // Answers come in request order, so the first error to arrive also has the lowest index.
    if (answer[0] == 0 && b->first_error < 0) b->first_error = slot->index;
    b->settled++;
}

// A retired node's callback is not called, so the two waiting kinds are recognised by function
// address and told here. Without this their wait would go on until the connection ended.
void abandonNode(XioReplyNode* n) {
    if (n->callback == xioCopyReply && n->context) static_cast<WaitSlot*>(n->context)->abandoned = true;
    if (n->callback == batchCopyReply && n->context) static_cast<BatchSlot*>(n->context)->batch->settled++;
}

// An error that a chained batch would not have asked for: one of its earlier
// requests failed already.
bool quietError(const XioConnection* c, uint16_t seq) {
    // Has to be asked before deliver, which takes the node off the pending queue. In a chained
    // batch where request 0 failed, the error of request 2 is quiet; that of request 0 is not, as
    // first_error is still -1 at that moment.
    for (const XioReplyNode* n = c->replies->pending_head; n; n = n->next) {
        if (static_cast<uint16_t>(n->sequence) != seq) continue;
        if (n->callback != batchCopyReply || !n->context) return false;
        const auto* slot = static_cast<const BatchSlot*>(n->context);
        return slot->batch->chained && slot->batch->first_error >= 0 && slot->batch->first_error < slot->index;
    }
    return false;
}

// A packet with this sequence number has come: marks of older requests end, and an
// error of a marked request is taken as foreseen (true).
bool takeForeseen(XioConnection* c, uint16_t seq, bool error) {
    bool foreseen = false;
    uint8_t kept = 0;
    for (uint8_t i = 0; i < c->foreseen_count; i++) {
        const uint16_t mark = c->foreseen_errors[i];
        // The 16-bit difference orders numbers across the wrap: packet 2 against mark 65535 gives
        // 3, so the mark is older; packet 10 against mark 12 gives 65534, so the mark is newer and
        // stays.
        const uint16_t age = static_cast<uint16_t>(seq - mark);
        if (age == 0 && error) {
            foreseen = true;
            continue;
        }
        if (age != 0 && age < 32768) continue;  // its request is done
        // Compacts the list in place; `kept` cannot pass `i`, so no unread mark is overwritten. A
        // mark equal to a packet that is not an error stays too.
        c->foreseen_errors[kept++] = mark;
    }
    c->foreseen_count = kept;
    return foreseen;
}

XioReplyNode* takeAnswered(XioConnection* c, uint16_t seq) {
    XioReplyState* rs = c->replies;
    // With 5, 7 and 9 pending, answer 7 retires 5, returns 7 and leaves 9. Answer 6 retires 5 and
    // returns null, because 7 is newer.
    while (XioReplyNode* n = rs->pending_head) {
        const uint16_t age = static_cast<uint16_t>(seq - static_cast<uint16_t>(n->sequence));
        if (age >= 32768) return nullptr;  // the oldest node is newer than this answer
        rs->pending_head = n->next;
        if (!rs->pending_head) rs->pending_tail = nullptr;
        n->next = nullptr;
        if (age == 0) return n;
        abandonNode(n);
        releaseNode(rs, n);
    }
    return nullptr;
}

// Hands an answer to the node it belongs to, then frees the node.
void deliver(XioConnection* c, uint16_t seq, const uint8_t* answer, int32_t length) {
    XioReplyNode* n = takeAnswered(c, seq);
    if (!n) return;
    XioReplyProc cb = n->callback;
    void* ctx = n->context;
    // A node registered under another generation of the connection is retired as unanswered,
    // without its callback.
    const bool current = n->generation == c->generation;
    if (!current || !cb) abandonNode(n);
    // The node is released before the callback runs, from copies of its fields, so the callback
    // can register and send new requests at once.
    releaseNode(c->replies, n);
    if (current && cb) cb(answer, length, ctx);
}

// Drops the wait slot from every node that still refers to it (an early return of
// sendWait must not leave its stack record behind).
void forgetWait(XioConnection* c, const void* slot) {
    // Pending nodes stay in the queue with no callback: their answers may still come and are then
    // dropped by deliver. The top spare node is checked as well, since it may be armed for a
    // request that was not written.
    XioReplyState* rs = c->replies;
    for (XioReplyNode* n = rs->pending_head; n; n = n->next)
        if (n->context == slot) n->callback = nullptr, n->context = nullptr;
    if (rs->spare && rs->spare->context == slot) {
        rs->spare->sequence = -1;
        rs->spare->callback = nullptr;
        rs->spare->context = nullptr;
    }
}

// The same for the slots of a batch that returns.
void forgetBatch(XioConnection* c, BatchSlot* slots, int count) {
    for (int i = 0; i < count; i++) forgetWait(c, &slots[i]);
}

// ---- Events --------------------------------------------------------------------------

void queueEvent(XioConnection* c, const uint8_t* ev, uint32_t length) {
    if (!c->event_queue) {
        c->event_queue = static_cast<XioEventQueue*>(calloc(1, sizeof(XioEventQueue)));
        if (!c->event_queue) return;
        // `tail` holds the address of the last link, so appending to an empty queue needs no case
        // of its own.
        c->event_queue->tail = &c->event_queue->head;
    }
    // The bytes follow the record in one block, as an event of code 35 can be longer than 32
    // bytes.
    auto* e = static_cast<XioQueuedEvent*>(malloc(sizeof(XioQueuedEvent) + length));
    if (!e) return;  // dropped
    e->length = length;
    e->next = nullptr;
    memcpy(e->bytes, ev, length);
    *c->event_queue->tail = e;
    c->event_queue->tail = &e->next;
}

void xioDispatchQueuedNow(XioConnection* c) {
    XioEventQueue* q = c->event_queue;
    if (!q) return;
    while (XioQueuedEvent* e = q->head) {
        // The event is unlinked before its handler runs, so a handler that dispatches again starts
        // with the next one. The tail goes back to the head once the queue is empty, or the next
        // append would write into a freed event.
        q->head = e->next;
        if (!q->head) q->tail = &q->head;
        // The top bit only marks an event made by SendEvent; the low 7 bits are the code.
        XioEventHandler h = c->event_handlers[e->bytes[0] & 0x7F];
        if (h) h(c, e->bytes);
        free(e);
    }
}

// One bit for each code in 64-bit words: code 70 is bit 6 of word 1.
bool immediate(const XioConnection* c, int code) { return (c->event_immediate[code >> 6] >> (code & 63)) & 1; }

// Host time comes from the first event that carries the server's time: the input
// and crossing events (byte 4) and PropertyNotify (byte 12).
void fixTime(XioConnection* c, const uint8_t* ev) {
    if (c->time_flags & 1) return;
    const int code = ev[0] & 0x7F;
    uint32_t t = 0;
    if (code >= 2 && code <= 8) t = xioGet32(ev + 4);
    else if (code == 28) t = xioGet32(ev + 12);
    // A time of 0 says nothing about the server's clock, so a later event is awaited.
    if (t == 0) return;
    // Local 5000 against server time 2000 gives an offset of 3000; when the local clock reads
    // 5600, hostTime then gives 2600. The flag makes this happen once for a connection.
    c->time_offset = localMillis() - t;
    c->time_flags |= 1;
}

void traceError(const XioConnection* c, const uint8_t* e) {
    const uint8_t code = e[1], major = e[10];
    // A GetImage on a window that is not viewable, or outside the screen, is answered with
    // BadMatch; this error is left out of the trace.
    if (code == kBadMatch && major == kGetImage) return;
    if (!(unPrintMask & TRACE_ERROR)) return;
    char unknown[24], minor[16], value[40];
    const char* name = c->request_names[major];
    // Names are missing for unused core opcodes and for extensions that registered none, so the
    // number is shown instead.
    if (!name) {
        snprintf(unknown, sizeof unknown, "unknown(0x%x)", major);
        name = unknown;
    }
    minor[0] = 0;
    // Majors from 128 up belong to extensions, where the minor opcode tells the request; core
    // requests do not use it.
    if (major >= 128) snprintf(minor, sizeof minor, "(%d)", xioGet16(e + 8));
    value[0] = 0;
    const char* kind = nullptr;
    if (code == 2) kind = "value";
    else if (code == 3 || code == 4 || code == 6 || code == 7 || code == 9 || code == 12 || code == 13 || code == 14)
        kind = "resource-id";
    else if (code == 5) kind = "atom-id";
    if (kind) snprintf(value, sizeof value, " %s=0x%x", kind, xioGet32(e + 4));
    _debug("XError(%d): %s%s %s%s\n", xioGet16(e + 2), name, minor, xErrorCodeName(code) ? xErrorCodeName(code) : "unknown", value);
}

// ---- Operations --------------------------------------------------------------------

int32_t xioWritev(XioConnection* c, const XioSegment* segments, int count) {
    // All segments together form one request. The result is the number of bytes taken, 0 for a
    // refused request, or the negative result of a failed send.
    XioReplyState* rs = c->replies;
    uint64_t total = 0;
    // The first segment must hold at least one byte, as the opcode is read from it.
    bool refuse = count <= 0 || !segments || sioEof(&c->sio) || !segments[0].data || segments[0].length <= 0;
    for (int i = 0; !refuse && i < count; i++) {
        if (segments[i].length < 0) refuse = true;
        else total += static_cast<uint64_t>(segments[i].length);
    }
    if (refuse || total == 0 || total > 0x7FFFFFFF) {
        // A refused request is not written: a registration armed for it is void.
        if (rs->spare && rs->spare->sequence >= 0) {
            rs->spare->sequence = -1;
            rs->spare->callback = nullptr;
            rs->spare->context = nullptr;
        }
        return 0;
    }
    const uint8_t opcode = *static_cast<const uint8_t*>(segments[0].data);
    int32_t result = 0;
    constexpr int kGathered = 8;
    // Gathering is used only with the plain _sioSend; a replaced send function gets every segment
    // by itself, and so does a request of more than eight segments.
    if (c->sio.send == _sioSend && count <= kGathered) {
        // One system call for the request and what obuf holds: a large request (an
        // image, a selection chunk) then reaches the server in one piece, and the
        // server wakes once for it.
        SioPiece pieces[kGathered];
        // A segment without data counts as empty, whatever length it names, as in the other
        // branch.
        for (int i = 0; i < count; i++) pieces[i] = {segments[i].data, segments[i].data ? segments[i].length : 0};
        result = _sioSendv(&c->sio, pieces, count);
    } else {
        for (int i = 0; i < count; i++) {
            if (!segments[i].data || segments[i].length == 0) continue;
            const int r = c->sio.send(&c->sio, segments[i].data, segments[i].length);
            if (r < 0) {
                result = r;
                break;
            }
            result += r;
        }
    }
    // An armed top node becomes the newest pending one, in sending order, which takeAnswered
    // relies on. This also happens after a failed send, so a waiting caller that gives up has to
    // clear the node with forgetWait.
    XioReplyNode* n = rs->spare;
    if (n && n->sequence >= 0) {
        rs->spare = n->next;
        n->next = nullptr;
        n->opcode = opcode;
        n->sequence = static_cast<int32_t>(c->sequence);
        if (rs->pending_tail) rs->pending_tail->next = n;
        else rs->pending_head = n;
        rs->pending_tail = n;
    }
    // The wire carries 16 bits of the sequence, so the counter wraps from 65535 to 0.
    c->sequence = (c->sequence + 1) & 0xFFFF;
    return result;
}

int32_t xioSend(XioConnection* c, const void* bytes, int32_t length) {
    const XioSegment segment{bytes, length};
    // Goes through the writev pointer, so a replaced writev sees these requests too.
    return c->writev(c, &segment, 1);
}

int xioGetdata(XioConnection* c, uint8_t** out, int n) { return c->sio.getdata ? c->sio.getdata(&c->sio, out, n) : 0; }

void waitForInput(SioPtr s) {
    // Returns at once when the expected bytes are already buffered or the socket is known to be
    // readable.
    if (s->readable || s->length >= s->expect) return;
    // A connection served by a provider waits in the provider's own way; the socket is polled only
    // without one.
    if (s->provider && s->_wait) {
        s->_wait(s->provider);
        return;
    }
    pollfd p{s->sock, POLLIN, 0};
    if (poll(&p, 1, kWaitRoundMs) > 0) s->readable = 1;
}

// Reads and handles what the host sends until `finished` holds or the connection
// ends; events meanwhile are held back (waiting is set).
template <class Finished>
void waitUntil(XioConnection* c, Finished finished) {
    XioReplyState* rs = c->replies;
    SioPtr s = &c->sio;
    // The old value is put back at the end, so a wait inside another wait does not release the
    // held events early.
    const uint32_t saved = rs->waiting;
    rs->waiting = 1;
    while (!sioEof(s) && !finished()) {
        waitForInput(s);
        // Handles what has already arrived before blocking again, and stops as soon as `finished`
        // holds; later packets stay in the buffer. There is no limit on the total time.
        while (!sioEof(s) && !finished() && s->more_data(s) && s->onrecv && s->onrecv(s)) {
        }
    }
    rs->waiting = saved;
}

// Returns the answer's bytes, which may be an error packet, or null when none came. The memory
// belongs to the connection and should be read before the next wait, which starts to reuse the
// buffers.
uint8_t* xioSendWait(XioConnection* c, const void* request, int32_t length) {
    XioReplyState* rs = c->replies;
    SioPtr s = &c->sio;
    // A closed connection (an abort closed it while a timer still runs) answers
    // nothing, and what a wait would set up there would outlive the close.
    if (s->closed) return nullptr;
    WaitSlot slot{rs->spare_buffer, false, false};
    // The spare buffer is taken out of the state, so a wait nested in this one cannot write into
    // it.
    rs->spare_buffer = nullptr;
    if (slot.buf) slot.buf->len = 0;
    else slot.buf = bufReserve(nullptr, 32);
    auto giveBack = [&]() {
        forgetWait(c, &slot);
        if (slot.buf) {
            // A nested wait may have left a buffer of its own here; it is freed before being
            // replaced.
            free(rs->spare_buffer);
            rs->spare_buffer = slot.buf;
        }
        return nullptr;
    };
    // The registration has to come directly before the send, because the next request written
    // takes the armed node.
    if (!slot.buf || !xioRegisterReply(c, xioCopyReply, &slot)) return giveBack();
    if (c->send(c, request, length) <= 0 || sioEof(s)) return giveBack();
    // The request may still sit in the output buffer; waiting without the flush could block for an
    // answer to something never sent.
    s->flush(s);
    if (sioEof(s)) return giveBack();
    waitUntil(c, [&] { return slot.done || slot.abandoned; });
    if (!slot.done) return giveBack();
    // Two buffers take turns: the new answer becomes reply_buffer, and the previous one serves the
    // next wait.
    DynaBuf previous = rs->reply_buffer;
    rs->reply_buffer = slot.buf;
    free(rs->spare_buffer);
    rs->spare_buffer = previous;
    return rs->reply_buffer->buf;
}

void xioDispatchQueuedOp(XioConnection* c) {
    // Does nothing while a wait runs or an answer is pending; xioOnRecv dispatches the queue once
    // both are over.
    if (c->replies->waiting == 0 && !xioReplyPending(c)) xioDispatchQueuedNow(c);
}

void installOperations(XioConnection* c) {
    SioPtr s = &c->sio;
    if (!c->replies) c->replies = &c->reply_state;
    if (!sioEof(s)) {
        s->onrecv = xioOnRecv;
        if (unPrintMask & TRACE_CONNECTION) _debug("\n====xioOpen=%d\n", s->sock);
    }
    c->generation = 1;
    // The server counts the first request after the set-up as 1.
    c->sequence = 1;
    c->foreseen_count = 0;
    c->writev = xioWritev;
    c->send = xioSend;
    c->getdata = xioGetdata;
    c->sendWait = xioSendWait;
    c->dispatchQueued = xioDispatchQueuedOp;
    // The socket's own close is kept for xioClose to call at its end. Running this twice on one
    // open socket would save xioClose here and lose the original.
    c->replies->saved_close = s->close;
    s->close = xioClose;
    for (int i = 0; i < 128; i++) c->request_names[i] = kCoreRequestNames[i];
}

// The set-up exchange over the connected socket: authority, request, reply.
int setUp(XioConnection* c, int family, int display) {
    SioPtr s = &c->sio;
    char number[16];
    snprintf(number, sizeof number, "%d", display);
    char* types[] = {const_cast<char*>("MIT-MAGIC-COOKIE-1")};
    const int typeLengths[] = {18};
    Xauth* auth = nullptr;
    // Family 0 is an Internet address in the authority file and 256 a local host name. A TCP
    // connection looks for its address first and falls back to the host name; a local one uses the
    // name alone.
    if (family == 0) {
        const uint32_t ip = static_cast<uint32_t>(s->addr);
        auth = XauGetBestAuthByAddr(0, 4, reinterpret_cast<const char*>(&ip), static_cast<unsigned>(strlen(number)),
                                    number, 1, types, typeLengths);
    }
    if (!auth) {
        char host[256];
        if (gethostname(host, 255) != 0) host[0] = 0;
        host[255] = 0;
        auth = XauGetBestAuthByAddr(256, static_cast<unsigned>(strlen(host)), host,
                                    static_cast<unsigned>(strlen(number)), number, 1, types, typeLengths);
    }
    const uint16_t nameLen = auth ? auth->name_length : 0, dataLen = auth ? auth->data_length : 0;
    // Name and data are each padded to 4 bytes: an 18-byte name and 16 bytes of data give 12 + 20
    // + 16 = 48.
    const size_t total = 12 + ((nameLen + 3u) & ~3u) + ((dataLen + 3u) & ~3u);
    std::string req(total, '\0');
    auto* p = reinterpret_cast<uint8_t*>(req.data());
    // An 'l' asks for little-endian data, so the server sends its numbers in that order whatever
    // its own is.
    p[0] = 'l';
    p[1] = 0x42;
    xioPut16(p + 2, 11);
    xioPut16(p + 4, 0);
    xioPut16(p + 6, nameLen);
    xioPut16(p + 8, dataLen);
    if (auth) {
        memcpy(p + 12, auth->name, nameLen);
        memcpy(p + 12 + ((nameLen + 3u) & ~3u), auth->data, dataLen);
        XauDisposeAuth(auth);
    }
    const int sent = s->send(s, p, static_cast<int>(total));
    memset(p, 0, total);  // the cookie does not stay in memory
    if (sent != static_cast<int>(total)) {
        // Still the socket's own close, since installOperations has not run yet; the same holds
        // for the other early returns.
        s->close(s);
        return 0;
    }
    s->flush(s);
    // The first 8 bytes are enough to learn the full length: the field at byte 6 counts the 4-byte
    // words that follow, so 100 means 408 bytes in all.
    if (s->length < 8 && !s->get(s, 8 - s->length)) {
        s->close(s);
        return 0;
    }
    const uint32_t replyLength = 8 + 4u * xioGet16(s->data + 6);
    if (static_cast<uint32_t>(s->length) < replyLength &&
        !s->get(s, static_cast<int>(replyLength - static_cast<uint32_t>(s->length)))) {
        s->close(s);
        return 0;
    }
    // Status 1 is success. Any other reply is dumped, as it may hold the server's reason.
    if (s->data[0] != 1) {
        dumpbin("Xconnection failed", s->data, static_cast<int>(replyLength));
        s->close(s);
        return 0;
    }
    c->setup = xioParseSetup(WireCursor(s->data, replyLength));
    if (!c->setup) {
        if (unPrintMask & TRACE_ERROR) _debug("The Xserver's connection set-up does not hold what it announces\n");
        s->close(s);
        return 0;
    }
    c->visuals = xioCollectVisuals(c->setup, &c->nvisuals);
    // Removed only after parsing, which reads straight from the input buffer. The parsed set-up
    // holds copies, so nothing points here afterwards.
    sioRemove(s, static_cast<int>(replyLength));
    // Errors, events and the fixed part of a reply are 32 bytes, so this is the least to wait for.
    s->expect = 32;
    installOperations(c);
    return 1;
}

}  // namespace

// The result belongs to the caller and is freed with xioFreeSetup. Any short read, failed
// allocation or wrong count gives null, with everything built so far freed.
XioSetup* xioParseSetup(WireCursor c) {
    auto* st = static_cast<XioSetup*>(calloc(1, sizeof(XioSetup)));
    if (!st) return nullptr;
    uint8_t status;
    uint16_t vendorLen, maxReq;
    uint32_t release, base, mask, motion;
    // The reads stop at the first failure, so the locals are used only when `ok` holds. The skip
    // of 7 passes over the rest of the 8-byte header.
    bool ok = c.u8(&status) && status == 1 && c.skip(7) && c.u32(&release) && c.u32(&base) && c.u32(&mask) &&
              c.u32(&motion) && c.u16(&vendorLen) && c.u16(&maxReq) && c.u8(&st->nscreens) &&
              c.u8(&st->nformats) && c.u8(&st->image_byte_order) && c.u8(&st->bitmap_bit_order) &&
              c.u8(&st->bitmap_scanline_unit) && c.u8(&st->bitmap_scanline_pad) && c.u8(&st->min_keycode) &&
              c.u8(&st->max_keycode) && c.skip(4);
    const uint8_t* vendor = nullptr;
    ok = ok && c.bytes(&vendor, vendorLen) && c.pad(vendorLen);
    if (ok) {
        st->release_number = release;
        st->resource_id_base = base;
        st->resource_id_mask = mask;
        st->motion_buffer_size = motion;
        st->maximum_request_length = maxReq;
        // The wire string has no terminator; the extra byte holds one.
        st->vendor = static_cast<char*>(malloc(vendorLen + 1u));
        ok = st->vendor != nullptr;
    }
    if (ok) {
        memcpy(st->vendor, vendor, vendorLen);
        st->vendor[vendorLen] = 0;
        WireCursor formats;
        ok = c.array(&formats, st->nformats, 8);
        if (ok && st->nformats) {
            st->formats = static_cast<uint8_t(*)[3]>(calloc(st->nformats, 3));
            ok = st->formats != nullptr;
            // A format takes 8 bytes on the wire, of which the first 3 are kept.
            for (int i = 0; ok && i < st->nformats; i++) ok = formats.copy(st->formats[i], 3) && formats.skip(5);
        }
    }
    if (ok && st->nscreens) {
        st->screens = static_cast<XioScreen*>(calloc(st->nscreens, sizeof(XioScreen)));
        ok = st->screens != nullptr;
        // The cursor is passed by reference, so each screen starts where the one before it ended.
        for (int i = 0; ok && i < st->nscreens; i++) ok = readScreen(c, &st->screens[i]);
    }
    // The announced length holds the screens exactly: bytes left over mean a count
    // that does not match the data.
    if (!ok || !c.empty()) {
        xioFreeSetup(st);
        return nullptr;
    }
    return st;
}

void xioFreeSetup(XioSetup* st) {
    if (!st) return;
    // Works on a half-built set-up too: arrays that were not reached are still null and are
    // skipped.
    for (int i = 0; st->screens && i < st->nscreens; i++) {
        XioScreen* sc = &st->screens[i];
        for (int d = 0; sc->depths && d < sc->ndepths; d++) free(sc->depths[d].visuals);
        free(sc->depths);
    }
    free(st->screens);
    free(st->formats);
    free(st->vendor);
    free(st);
}

// Copies the visuals of all screens and depths into one array, in set-up order, separate from the
// set-up itself. It is null with a count of 0 when there are none or memory runs out; setUp hands
// it to the connection, and xioClose frees it.
XioVisual* xioCollectVisuals(const XioSetup* st, int32_t* count) {
    *count = 0;
    if (!st) return nullptr;
    int64_t n = 0;
    for (int i = 0; i < st->nscreens; i++)
        for (int d = 0; d < st->screens[i].ndepths; d++) n += st->screens[i].depths[d].nvisuals;
    if (n == 0) return nullptr;
    auto* all = static_cast<XioVisual*>(malloc(static_cast<size_t>(n) * sizeof(XioVisual)));
    if (!all) return nullptr;
    int32_t k = 0;
    for (int i = 0; i < st->nscreens; i++)
        for (int d = 0; d < st->screens[i].ndepths; d++) {
            const XioDepth& dp = st->screens[i].depths[d];
            if (dp.nvisuals) memcpy(all + k, dp.visuals, dp.nvisuals * sizeof(XioVisual));
            k += dp.nvisuals;
        }
    *count = k;
    return all;
}

int xioOpen(XioConnection* c, const char* displayName) {
    SioPtr s = &c->sio;
    s->type = XIO_TYPE_TAG;
    if (!c->replies) c->replies = &c->reply_state;
    // Without a name no server is contacted: there is no set-up exchange, and input goes to a
    // dummy receiver.
    if (!displayName) {
        if (!_sioOpen(s, "hostx", nullptr)) return 0;
        installOperations(c);
        s->onrecv = _onrecv_dummy;
        return 1;
    }
    const std::string name = displayName;
    // The last colon counts, so a host part that has colons itself stays whole.
    const size_t colon = name.rfind(':');
    int display = 0, family = 0;
    bool local = false;
    std::string address;
    // Reading stops at the first other character, so "1.0" gives 1. The bound keeps the result at
    // 999999999 or less, and adding 6000 still fits an int.
    auto numberAt = [](const char* p) {
        int n = 0;
        while (*p >= '0' && *p <= '9' && n < 100000000) n = n * 10 + (*p++ - '0');
        return n;
    };
    if (name[0] == '/') {
        // A socket path as it stands; the display number is the one its name ends with.
        address = name;
        local = true;
        family = 256;
        const size_t x = name.rfind("/X");
        if (x != std::string::npos) display = numberAt(name.c_str() + x + 2);
    } else if (colon != std::string::npos) {
        // ":1" leads to /tmp/.X11-unix/X1, while "hosta:1" becomes the TCP address "hosta:6001".
        display = numberAt(name.c_str() + colon + 1);
        if (colon == 0 || (colon >= 9 && name.compare(colon - 9, 9, "localhost") == 0)) {
            address = "/tmp/.X11-unix/X" + std::to_string(display);
            local = true;
            family = 256;
        } else {
            address = name.substr(0, colon + 1) + std::to_string(6000 + display);
        }
    } else {
        address = name.empty() ? ":6000" : name;
    }
    s->local = local;
    if (!_sioOpen(s, "hostx", address.c_str())) {
        if (unPrintMask & TRACE_ERROR) _debug("Connection to the Xserver(%s) is rejected\n", displayName);
        if (!local) return 0;
        // The local socket refused: once more over TCP on the same host.
        std::string host = colon != std::string::npos ? name.substr(0, colon) : std::string();
        // A socket path has no host part to reuse: a name ending in /X3 is tried again as
        // localhost:6003.
        if (host.empty() || host[0] == '/') host = "localhost";
        address = host + ":" + std::to_string(6000 + display);
        s->local = 0;
        // Now a TCP connection, so setUp looks for the cookie by address first.
        family = 0;
        if (!_sioOpen(s, "hostx", address.c_str())) {
            if (unPrintMask & TRACE_ERROR) _debug("Connection to the Xserver(%s) is rejected\n", address.c_str());
            return 0;
        }
    }
    s->type = XIO_TYPE_TAG;
    return setUp(c, family, display);
}

int xioOpenDescriptor(XioConnection* c, int fd) {
    SioPtr s = &c->sio;
    if (!c->replies) c->replies = &c->reply_state;
    if (!_sioUnClone(s, "hostx", fd)) return 0;
    s->type = XIO_TYPE_TAG;
    s->local = 1;
    // The descriptor carries no display name, so the authority is looked up as local display 0.
    return setUp(c, 256, 0);
}

namespace {

// Every pending and spare reply node: their callbacks hear that no answer comes.
void freeReplyNodes(XioReplyState* rs) {
    // Every node is in one of these two lists. Spare nodes that are not armed have no context, so
    // abandonNode passes over them.
    for (XioReplyNode** list : {&rs->pending_head, &rs->spare}) {
        while (XioReplyNode* n = *list) {
            *list = n->next;
            abandonNode(n);
            free(n);
        }
    }
    rs->pending_tail = nullptr;
}

}  // namespace

void xioRelease(XioConnection* c) {
    if (!c) return;
    // The close pointer is normally xioClose, which frees the protocol state; what is left here
    // are the socket's buffers and the connection itself, which must come from the heap.
    if (!c->sio.closed && c->sio.close) c->sio.close(&c->sio);
    // Whatever was registered on the reply state after its close.
    if (XioReplyState* rs = c->replies) {
        freeReplyNodes(rs);
        free(rs->reply_buffer);
        free(rs->spare_buffer);
        rs->reply_buffer = rs->spare_buffer = nullptr;
    }
    free(c->sio.buf);
    free(c->sio.obuf);
    free(c->sio.name);
    free(c);
}

int xioSendWaitAll(XioConnection* c, XioBatchEntry* entries, int count, bool chained) {
    // Cleared before any early return, so the caller can look at every entry whatever the result.
    for (int i = 0; i < count; i++) entries[i].answer = nullptr;
    SioPtr s = &c->sio;
    if (count <= 0 || s->closed || sioEof(s)) return 0;
    BatchWait batch{entries, count, 0, 0, -1, chained};
    auto* slots = static_cast<BatchSlot*>(calloc(static_cast<size_t>(count), sizeof(BatchSlot)));
    if (!slots) return 0;
    // All requests are sent before the first wait, so the batch costs about one round trip instead
    // of one for each request.
    for (int i = 0; i < count; i++) {
        slots[i] = BatchSlot{&batch, i};
        // Unregistered, the request still goes out (the sequence stays in step) and
        // its answer is dropped.
        if (!xioRegisterReply(c, batchCopyReply, &slots[i])) batch.settled++;
        if (c->send(c, entries[i].request, entries[i].length) <= 0 || sioEof(s)) {
            // Counting everything as settled skips the wait. Requests sent earlier may still be
            // answered, and forgetBatch detaches them from the slots.
            batch.settled = count;
            break;
        }
    }
    if (!sioEof(s)) s->flush(s);
    if (batch.settled < count && !sioEof(s)) waitUntil(c, [&] { return batch.settled >= count; });
    // A close has already freed the nodes, so there is nothing left to detach then.
    if (!s->closed) forgetBatch(c, slots, count);
    free(slots);
    return batch.answered;
}

void xioErrorForeseen(XioConnection* c) {
    constexpr uint8_t kMarks = sizeof c->foreseen_errors / sizeof c->foreseen_errors[0];
    if (c->foreseen_count >= kMarks) {
        // A full list drops its oldest mark to make room.
        memmove(c->foreseen_errors, c->foreseen_errors + 1, (kMarks - 1) * sizeof c->foreseen_errors[0]);
        c->foreseen_count = kMarks - 1;
    }
    // Marks the request sent last, so the call has to follow directly after the send. The mask
    // turns a counter of 0 into 65535.
    c->foreseen_errors[c->foreseen_count++] = static_cast<uint16_t>((c->sequence - 1) & 0xFFFF);
}

void xioSetEventHandler(XioConnection* c, int code, XioEventHandler handler) {
    code &= 0x7F;
    c->event_handlers[code] = handler;
    // Setting a handler also takes away the code's immediate mark; a caller that wants it must set
    // it afterwards.
    c->event_immediate[code >> 6] &= ~(uint64_t{1} << (code & 63));
}

uint32_t hostTime() { return localMillis() - (gpXio ? gpXio->time_offset : 0); }

int xioOnRecv(SioPtr s) {
    // The cast needs the socket to be the first member of XioConnection. A return of 0 tells
    // waitUntil to stop reading for now, and 1 to go on.
    auto* c = reinterpret_cast<XioConnection*>(s);
    const int r = s->input(s);
    if (r < 0) return 0;
    if (r == 0) return 1;
    const uint8_t* p = s->data;
    uint32_t need = 32;
    // Replies and events of code 35 carry a count of further 4-byte words at byte 4: 6 words make
    // a packet of 56 bytes. Everything else is 32.
    if (p[0] == 1 || (p[0] & 0x7F) == 35) {
        const uint32_t words = xioGet32(p + 4);
        // The stream cannot be followed past a packet that is refused, so the connection ends
        // here.
        if (words > XIO_MAX_REPLY_WORDS) {
            sioSetEof(s, true);
            if (s->onbroken) s->onbroken(s);
            return 0;
        }
        need = 32 + 4 * words;
    }
    // A long packet takes two calls: the first sees its head and raises `expect` to 56, say, and
    // the second finds the length equal and handles it.
    if (static_cast<int32_t>(need) != s->expect) {
        s->expect = static_cast<int32_t>(need);
        return 1;
    }
    // The packet is handled from a copy: a callback or handler may read on, which
    // moves or overwrites the input buffer.
    uint8_t small[kStackPacket];
    uint8_t* pkt = need <= kStackPacket ? small : static_cast<uint8_t*>(malloc(need));
    if (!pkt) {
        sioSetEof(s, true);
        if (s->onbroken) s->onbroken(s);
        return 0;
    }
    memcpy(pkt, p, need);
    sioRemove(s, static_cast<int>(need));
    s->expect = 32;
    const uint16_t seq = xioGet16(pkt + 2);
    const bool foreseen = takeForeseen(c, seq, pkt[0] == 0);
    if (pkt[0] == 0) {
        // Both checks come before deliver, which unlinks the node that quietError looks for.
        const bool quiet = foreseen || quietError(c, seq);
        if (!quiet) traceError(c, pkt);
        deliver(c, seq, pkt, 32);
        // The node's callback gets even a quiet error; only the trace and this hook are spared.
        if (s->onerror && !quiet) s->onerror(s, pkt, 32);
    } else if (pkt[0] == 1) {
        deliver(c, seq, pkt, static_cast<int32_t>(need));
    } else {
        fixTime(c, pkt);
        const int code = pkt[0] & 0x7F;
        // Holding events back lets a handler run only after the answers sent before the event have
        // been dealt with; immediate codes skip the queue.
        if (xioReplyPending(c) && !immediate(c, code)) {
            queueEvent(c, pkt, need);
        } else if (XioEventHandler h = c->event_handlers[code]) {
            h(c, pkt);
        }
    }
    if (pkt != small) free(pkt);
    // Handling this packet may have settled the last pending answer, so held events can go now.
    if (c->replies->waiting == 0 && !xioReplyPending(c)) xioDispatchQueuedNow(c);
    return 1;
}

void xioClose(SioPtr s) {
    auto* c = reinterpret_cast<XioConnection*>(s);
    if (s->closed) return;
    if (s->onclose) {
        // The hook is taken off before the call, so it runs once, while the visuals, set-up and
        // pending nodes still exist.
        void (*onclose)(SioPtr) = s->onclose;
        s->onclose = nullptr;
        onclose(s);
    }
    XioReplyState* rs = c->replies;
    // Waiting calls learn here, through abandonNode, that no answer will come.
    freeReplyNodes(rs);
    if (c->event_queue) {
        while (XioQueuedEvent* e = c->event_queue->head) {
            c->event_queue->head = e->next;
            free(e);
        }
        free(c->event_queue);
        c->event_queue = nullptr;
    }
    for (int i = 0; c->extensions && i < c->nextensions; i++) free(c->extensions[i].name);
    free(c->extensions);
    c->extensions = nullptr;
    c->nextensions = 0;
    for (int i = 128; i < 256; i++) c->request_names[i] = nullptr;
    if (c->atoms) {
        // The array ends with a null pointer.
        for (XioAtom** a = c->atoms; *a; a++) free(*a);
        free(c->atoms);
        c->atoms = nullptr;
    }
    free(c->visuals);
    c->visuals = nullptr;
    c->nvisuals = 0;
    // Points into the visuals array freed above.
    c->pixel_visual = nullptr;
    xioFreeSetup(c->setup);
    c->setup = nullptr;
    free(rs->reply_buffer);
    free(rs->spare_buffer);
    // Read before the reply state is wiped, which would erase it.
    void (*close)(SioPtr) = rs->saved_close;
    memset(rs, 0, sizeof *rs);
    s->close = close;
    if (close) close(s);
    sioSetEof(s, true);
    s->closed = 1;
}

int hostReportXError(SioPtr, void* error, int length) {
    // An X error packet is 32 bytes, and the fields below are read from it without further checks.
    if (!error || length < 32) return 0;
    const auto* e = static_cast<const uint8_t*>(error);
    PioPtr pio = SharedPio;  // the engine thread holds the read side of pioLock
    // Sent for every error; the two exceptions below only keep it out of the dump.
    if (pio) (void)plovaErrorReport(pio, kPlovaErrorHostX, 0, e[1], plovaCurrentSequence(), e, 32);
    const uint8_t major = e[10];
    if (!(e[1] == kBadMatch && major == kGetImage) && major != kSetInputFocus) dumpbin("XError:", e, 32);
    return 0;
}

}  // namespace qorx
