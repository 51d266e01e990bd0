/*
 * Moves copied text and images between the host's X selections and the session. From the host, a
 * conversion to TARGETS leads to onSelectionNotify, which picks a target, converts again and
 * passes the value to the session; a large value arrives in pieces through property events. From
 * the session, plXSelectionData claims the selection and collects data, and onSelectionRequest
 * answers host clients, holding data requests while last_sync is 0. Both directions share _plsel
 * and atoms without a lock, so they must run on one thread, after initSelectionBridge has interned
 * the atoms.
 */
#include "proxy/bridge/selection.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/negotiate.h"
#include "engine/notify.h"
#include "engine/xconfig.h"
#include "engine/cfg_lookup.h"
#include "foundation/log.h"
#include "foundation/utf16.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/root_adaptor.h"

namespace qorx {

// State of both directions. While incrSend.shared is set, incrSend.bytes and data are the same
// buffer, so code that replaces or frees data must call selectionKeepAnswer or end the answer
// first.
PlSelection _plsel;
uint32_t selectionTargets[kSelectionTargetCount];
const char* selectionTargetNames[kSelectionTargetCount];
SelectionDragHooks selectionDragHooks;
int selectionIncrSendTimeoutMs = kSelectionIncrSendTimeoutMs;
int selectionIncrReceiveTimeoutMs = kSelectionIncrReceiveTimeoutMs;

namespace {

// Session atom numbers the host event handlers pass (1 PRIMARY; CLIPBOARD's).
constexpr uint32_t kSessionAtomPrimary = 1;
constexpr uint32_t kSessionAtomClipboard = 70;

// X core protocol event codes; they also index hostEventTable and name the handlers set on the
// connection.
constexpr uint8_t kSelectionClear = 29;
constexpr uint8_t kSelectionRequest = 30;
constexpr uint8_t kSelectionNotify = 31;
constexpr uint8_t kPropertyNewValue = 0;
constexpr uint8_t kPropertyDelete = 1;
// Bits 22 and 17 of the X event mask, selected on a requestor's window for the length of an INCR
// answer.
constexpr uint32_t kPropertyChangeMask = 0x400000;
constexpr uint32_t kStructureNotifyMask = 0x20000;
// GetProperty counts offsets and lengths in 4-byte units: 0x1FFFFFFF units are 2147483644 bytes,
// just under 2 GiB, and 65510 units are 262040 bytes.
constexpr uint32_t kIncrReadLength = 0x1FFFFFFF;
constexpr uint32_t kIncrRereadLength = 65510;

// Indexes of the default order.
enum TargetKind { kTimestamp, kTargets, kString, kUtf8String, kUtf8, kPng, kBmp, kJpeg, kGif, kTiff };
// Indexed by TargetKind, so a new kind needs its name at the same position here, and an entry in
// kReordered.
const char* const kDefaultNames[kSelectionTargetCount] = {"TIMESTAMP", "TARGETS",   "STRING",    "UTF8_STRING",
                                                          "UTF-8",     "image/png", "image/bmp", "image/jpeg",
                                                          "image/gif", "image/tiff"};
// Maps a position in selectionTargets to a kind when the configuration asks for the other order.
// It has to stay a permutation of all kinds, or indexOfKind and atoms.byKind keep gaps.
const int kReordered[kSelectionTargetCount] = {kTimestamp, kTargets, kPng, kBmp, kJpeg, kGif, kTiff,
                                               kString,    kUtf8String, kUtf8};

// Host atoms, all 0 until a connection has interned them; 0 is the X value for no atom, so lookups
// here treat it as no match.
struct SelectionAtoms {
    uint32_t atom, primary, clipboard, plsel, compoundText, integer, incr, xdndSelection;
    // By kind (default order), whatever the configured order.
    uint32_t byKind[kSelectionTargetCount];
};
SelectionAtoms atoms;
// Position of each kind in selectionTargets.
int indexOfKind[kSelectionTargetCount];

// dumpSelection has three states: -1 not read yet, 0 off, 1 on. Comparing with 1 keeps tracing off
// until the configuration has been read.
bool traceOn() { return _plsel.dumpSelection == 1; }

// Appends n bytes; false when they could not be kept (the buffer is then freed: a
// transfer with a hole is worth nothing).
bool appendTo(DynaBuf* h, const void* bytes, uint32_t n) {
    // Zero bytes succeed without reserving, so the buffer may still be null after a successful
    // call.
    if (!n) return true;
    DynaBuf b = bufReserve(*h, n);
    // A buffer that comes back without enough room counts as a failure too. The sum is taken in 64
    // bits, because two 32-bit lengths could wrap and pass the test.
    if (!b || uint64_t{b->size} < uint64_t{b->len} + n) {
        free(b);
        *h = nullptr;
        return false;
    }
    memcpy(b->buf + b->len, bytes, n);
    b->len += n;
    *h = b;
    return true;
}
// An empty buffer (bufReserve gives none for 0 bytes).
DynaBuf emptyBuffer(uint32_t room) { return bufReserve(nullptr, room ? room : 1); }

// The arguments are evaluated only while tracing is on, so they must not have side effects the
// code relies on. The do/while makes the macro one statement, usable in an unbraced if/else.
#define SEL_TRACE(...)                                                      \
    do {                                                                    \
        if (traceOn()) KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, __VA_ARGS__);    \
    } while (0)
#define SEL_ERROR(...) KpzUtilLogWriteTyped(KPZ_LOG_ERROR, __VA_ARGS__)

// The kind of a host target atom, -1 for a target the bridge does not know.
int kindOf(uint32_t target) {
    // Without this test a target of 0 would match the first kind whose atom has not been interned.
    if (!target) return -1;
    for (int k = 0; k < kSelectionTargetCount; k++)
        if (atoms.byKind[k] == target) return k;
    return -1;
}
bool isTextKind(int k) { return k == kString || k == kUtf8String || k == kUtf8; }
// Relies on the image kinds being contiguous in TargetKind, from kPng to kTiff. The -1 of an
// unknown target gives false here and in isTextKind.
bool isImageKind(int k) { return k >= kPng && k <= kTiff; }

// Current host time, never 0 (0 means "no data" in last_sync).
uint32_t hostNow() {
    const uint32_t t = hostTime();
    return t ? t : 1;
}

// Without a host connection the request is dropped without a message, so callers cannot tell
// whether it went out.
void sendHost(const uint8_t* req, int32_t n) {
    if (gpXio) gpXio->send(gpXio, req, n);
}

void sha256(const uint8_t* bytes, size_t n, uint8_t out[32]) {
    unsigned int len = 32;
    if (EVP_Digest(bytes, n, out, &len, EVP_sha256(), nullptr) != 1) memset(out, 0, 32);
}

// The duplicate filter: true when these bytes were the last of their kind sent.
// Otherwise they are remembered as the last.
bool sentBefore(bool image, const uint8_t* bytes, size_t n) {
    // Only digests are kept, not the data itself. Text and images have separate ones: text A,
    // image B, then text A again sends A once, because B did not replace the text digest.
    uint8_t digest[32];
    sha256(bytes, n, digest);
    bool& have = image ? _plsel.haveLastImage : _plsel.haveLastText;
    uint8_t* last = image ? _plsel.lastImageDigest : _plsel.lastTextDigest;
    if (have && memcmp(last, digest, 32) == 0) return true;
    memcpy(last, digest, 32);
    have = true;
    return false;
}

void sendText(PioPtr pio, const uint8_t* bytes, size_t n) {
    if (!n) return;
    if (sentBefore(false, bytes, n)) {
        SEL_TRACE("The same text is not sent again (%zu bytes)\n", n);
        return;
    }
    // Text goes out as format 1 whichever of the three text targets delivered it; images use
    // formats from 3 up, see _pasteImage.
    selectionSendData(pio, 1, bytes, n);
}

// Answers the held requests in their order (the list is detached first: each answer
// runs the request path again).
void replayHeld(XioConnection* conn, PioPtr pio) {
    uint8_t (*held)[32] = _plsel.selRequest;
    const uint32_t count = _plsel.heldCount;
    _plsel.selRequest = nullptr;
    _plsel.heldCount = 0;
    SEL_TRACE("In replaySelectionRequests() _plsel.selRequest = %p\n", static_cast<void*>(held));
    for (uint32_t i = 0; i < count; i++) onSelectionRequest(conn, pio, held[i]);
    free(held);
}

// Answers nothing itself: it leaves a flag that holdRequest reads when it has added another
// request. Returning 0 lets the timer end, so the stored handle is dropped here and must not be
// killed later.
int onHoldTimeout(void*) {
    _plsel.noData = true;
    _plsel.holdTimer = nullptr;
    return 0;
}

// The pointer is cleared even when there is no connection left, so a stale handle is not killed a
// second time.
void killTimer(struct event** timer) {
    if (*timer && gpXio) sioTimerKill(&gpXio->sio, *timer);
    *timer = nullptr;
}

// Ends the answer in whatever state it is. Shared bytes belong to _plsel.data and are left alone;
// an own copy is freed. The chunk size is restored because the last steps of an answer shrink it
// down to 0.
void endIncrSend() {
    SelectionIncrSend& s = _plsel.incrSend;
    killTimer(&s.timer);
    if (!s.shared) free(s.bytes);
    s = SelectionIncrSend{};
    s.chunk = kSelectionIncrChunk;
    _plsel.incrSending = false;
}

// A monotonic clock, so setting the system time neither cuts a transfer short nor prolongs it.
int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int onIncrSendTimeout(void*) {
    // One timer for the whole answer: each delete only notes its time, and the timer
    // runs on for what is left of the time-out since the last one.
    const int64_t left = _plsel.incrSend.lastStepMs + selectionIncrSendTimeoutMs - steadyMs();
    // With a time-out of 5000 ms and the last delete 2000 ms ago, left is 3000 and the timer runs
    // on for that long. A positive return value keeps the same handle in use.
    if (left > 0) return static_cast<int>(left);
    // The handle ends with this callback.
    _plsel.incrSend.timer = nullptr;
    SEL_ERROR("INCR answer to 0x%x ended: no delete of its property for %d ms\n", _plsel.incrSend.requestor,
              selectionIncrSendTimeoutMs);
    // The timer field is already null, so the killTimer inside leaves the handle of the running
    // callback alone.
    endIncrSend();
    return 0;
}

// (Re)starts a transfer's time-out on the host connection's loop (none for 0 ms).
void armTimer(struct event** timer, int ms, TimeoutProc proc) {
    // The old timer goes first, so a transfer has at most one. Without a connection, or with 0 ms,
    // the transfer runs without a time-out.
    killTimer(timer);
    if (gpXio && ms > 0) *timer = sioTimerAdd(&gpXio->sio, ms, proc, nullptr);
}

// Started once an answer: each delete only notes its time (see onIncrSendTimeout).
void armIncrSendTimer() {
    _plsel.incrSend.lastStepMs = steadyMs();
    armTimer(&_plsel.incrSend.timer, selectionIncrSendTimeoutMs, onIncrSendTimeout);
}

// Drops whatever was collected. It may also be called with no transfer running, as
// releaseSelectionBridge does, since a null timer and a null buffer are accepted.
void endIncrReceive() {
    killTimer(&_plsel.incrReceive.timer);
    free(_plsel.incrReceive.buffer);
    _plsel.incrReceive = SelectionIncrReceive{};
    _plsel.incrReceiving = false;
}

int onIncrReceiveTimeout(void*) {
    // Called from the timer itself: the handle ends with this callback.
    _plsel.incrReceive.timer = nullptr;
    SEL_ERROR("INCR transfer from the host owner ended: no data for %d ms\n", selectionIncrReceiveTimeoutMs);
    endIncrReceive();
    return 0;
}

// (Re)starts the clock of the owner's next chunk.
void armIncrReceiveTimer() {
    armTimer(&_plsel.incrReceive.timer, selectionIncrReceiveTimeoutMs, onIncrReceiveTimeout);
}

// Appends n received bytes to the INCR buffer; false when memory ran out.
bool appendReceived(const void* bytes, uint32_t n) {
    SelectionIncrReceive& r = _plsel.incrReceive;
    // On failure the buffer is already freed and null, while r.bytes still has the old count; the
    // caller has to end the transfer.
    if (!appendTo(&r.buffer, bytes, n)) return false;
    r.bytes += n;
    return true;
}

// Passes the collected bytes on by the kind of the target that was converted, then ends the
// transfer. An empty transfer, or one for TARGETS or TIMESTAMP, sends nothing.
void finishIncrReceive(PioPtr pio) {
    SelectionIncrReceive& r = _plsel.incrReceive;
    SEL_TRACE("INCR finished bytes = %d\n", static_cast<int>(r.bytes));
    const int kind = kindOf(r.target);
    const uint8_t* bytes = r.buffer ? r.buffer->buf : nullptr;
    if (bytes && r.bytes) {
        if (isImageKind(kind)) _pasteImage(pio, bytes, r.bytes, indexOfKind[kind]);
        else if (isTextKind(kind)) sendText(pio, bytes, r.bytes);
    }
    // Last, because bytes points into the buffer that this frees.
    endIncrReceive();
}

// Bytes of a property value of `count` items of `format` bits.
uint64_t valueBytes(const XioProperty& p) { return uint64_t{p.count} * static_cast<uint32_t>(p.format) / 8; }

// A read whose answer was a property (maybe an empty one): the read of an empty
// property reports failure but names the type.
bool readProperty(XioConnection* conn, XioProperty* p) {
    // The value read this way is freed by the caller, unlike that of readChunk, which stays in the
    // connection's reply buffer and must not be freed.
    const int ok = xioGetProperty(conn, p);
    return ok || p->type != 0;
}

// A read of the INCR receive: the value stays in the reply buffer (appended to the
// transfer's buffer before the next read), so each chunk is copied once.
bool readChunk(XioConnection* conn, XioProperty* p) {
    const int ok = xioGetPropertyInPlace(conn, p);
    return ok || p->type != 0;
}

// One PropertyNotify (NewValue) of the INCR receive.
void incrReceiveStep(XioConnection* conn, PioPtr pio) {
    SelectionIncrReceive& r = _plsel.incrReceive;
    // Restarted before the read, so any new value on the property counts as a sign of life, even
    // one that cannot be read.
    armIncrReceiveTimer();
    XioProperty p{};
    // Deleting the property along with the read is the INCR signal to the owner to write the next
    // chunk; without it the owner would wait.
    p.delete_ = 1;
    p.window = _plsel.owner;
    p.property = xioGet32(r.notify + 20);
    p.long_length = kIncrReadLength;
    if (!readChunk(conn, &p)) {
        // A failed read does not end the transfer: a later chunk may still come, otherwise the
        // time-out cleans up.
        SEL_ERROR("INCR xioGetProperty() failed p.type = %s(%d) p.count = %d p.format = %d p.value = %p\n",
                  xioGetAtomName(conn, p.type) ? xioGetAtomName(conn, p.type) : "", static_cast<int>(p.type),
                  static_cast<int>(p.count), p.format, p.value);
        return;
    }
    const uint64_t n = valueBytes(p);
    if (n && p.value) {
        if (p.bytes_after) {
            finishIncrReceive(pio);
            return;
        }
        if (!appendReceived(p.value, static_cast<uint32_t>(n))) {
            SEL_ERROR("INCR failed to allocate size = %d\n", static_cast<int>(r.bytes + n));
            // The earlier chunks are gone with the failed append, so the whole transfer is given
            // up. Clearing incrReceiving lets onSelectionNotify accept new conversions again.
            endIncrReceive();
        }
        return;
    }
    // Only an empty value of the target's own type can end the transfer; an empty one of another
    // type is ignored.
    if (p.type != r.target) {
        SEL_TRACE("In xioGetProperty() p.type != target, skip p.value = %p\n", p.value);
        return;
    }
    // Empty, of the right type and with no bytes left: the owner's end mark, so the collected data
    // is complete.
    if (!p.bytes_after) {
        finishIncrReceive(pio);
        return;
    }
    // An empty first answer with bytes left: read them in two bounded parts.
    for (uint32_t offset : {0u, kIncrRereadLength}) {
        // The first read starts at byte 0, the second at 65510 units, byte 262040, where the first
        // one stopped. The second is skipped when the first failed or left no bytes.
        XioProperty q{};
        q.delete_ = 0;
        q.window = _plsel.owner;
        q.property = xioGet32(r.notify + 20);
        q.long_offset = offset;
        q.long_length = kIncrRereadLength;
        const bool ok = readChunk(conn, &q);
        const uint64_t m = valueBytes(q);
        const bool fits = ok && q.value && m && appendReceived(q.value, static_cast<uint32_t>(m));
        if (!fits || !q.bytes_after) break;
    }
}

void sendSelectionNotify(const uint8_t* request, uint32_t property) {
    // An X SendEvent request: 12 bytes of header and a 32-byte event make 44 bytes, or 11 words.
    // With the event mask 0 the event goes to the client that created the requestor's window.
    uint8_t req[44] = {25, 0, 11, 0};
    const uint32_t requestor = xioGet32(request + 12);
    xioPut32(req + 4, requestor);
    xioPut32(req + 8, 0);
    uint8_t* e = req + 12;
    e[0] = kSelectionNotify;
    xioPut32(e + 4, xioGet32(request + 4));    // time
    xioPut32(e + 8, requestor);
    xioPut32(e + 12, xioGet32(request + 16));  // selection
    xioPut32(e + 16, xioGet32(request + 20));  // target
    // A property of 0 tells the requestor that the conversion was refused; otherwise it names the
    // property that holds the answer.
    xioPut32(e + 20, property);
    SEL_TRACE("Sending SelectionNotify to the requestor via SendEvent property = %ld \n", static_cast<long>(property));
    sendHost(req, sizeof req);
}

// The answer of a text or image target from the session's data; false when it could
// not be written.
bool answerData(const uint8_t* request) {
    const uint32_t target = xioGet32(request + 20);
    const uint8_t* bytes = _plsel.data ? _plsel.data->buf : nullptr;
    uint32_t n = bufLen(_plsel.data);
    std::string converted;
    // Format 2 is stored as UTF-16 and converted to UTF-8 here; data of other formats goes out
    // unchanged. An odd last byte is dropped: 5 bytes give 2 units.
    if (_plsel.dataFormat == 2) {
        std::vector<uint16_t> units;
        try {
            units.resize(n / 2);
            if (!units.empty()) memcpy(units.data(), bytes, units.size() * 2);
            converted = utf16ToUtf8(units.data(), units.size());
        } catch (const std::bad_alloc&) {
            KpzUtilLogWriteOOM("Fatal: insufficient memory (require %zu)\n", size_t{n} / 2 * 3);
            return false;
        }
        bytes = reinterpret_cast<const uint8_t*>(converted.data());
        n = static_cast<uint32_t>(converted.size());
    }
    // The converted text lives only until this returns. Its pointer is not that of _plsel.data, so
    // an INCR answer takes its own copy instead of sharing it.
    return selectionWriteAnswer(request, target, 8, bytes, n);
}

// Asks the session for its data and keeps a copy of the 32-byte request event. The requestor gets
// no reply until replayHeld runs the copy through onSelectionRequest again.
void holdRequest(XioConnection* conn, PioPtr pio, const uint8_t* request) {
    const uint32_t selection = xioGet32(request + 16);
    // The session is asked for the first held request and again for each CLIPBOARD one; further
    // PRIMARY requests wait for the data already asked for.
    if (_plsel.heldCount == 0 || selection == atoms.clipboard) {
        SEL_TRACE("In _xplova_copy_xselection() _plsel.selection = %ld\n", static_cast<long>(_plsel.selection));
        // The last byte names the selection the bridge has recorded, 1 for PRIMARY and 0
        // otherwise, rather than the one in the request.
        uint8_t msg[8] = {128, 49, 2, 0, static_cast<uint8_t>(_plsel.selection == atoms.primary ? 1 : 0)};
        if (pio && pio->send) pio->send(pio, msg, sizeof msg);
        _plsel.noData = false;
        // The session's next data is new: the host's next content goes to it again.
        _plsel.haveLastText = _plsel.haveLastImage = false;
    }
    // The result goes to its own variable first: when realloc fails, the old list and the requests
    // in it stay valid.
    auto* grown = static_cast<uint8_t(*)[32]>(realloc(_plsel.selRequest, (size_t{_plsel.heldCount} + 1) * 32));
    if (grown) {
        _plsel.selRequest = grown;
        memcpy(grown[_plsel.heldCount++], request, 32);
    } else {
        SEL_ERROR("A held selection request was lost: out of memory\n");
    }
    SEL_TRACE("In _hold_selection_request() n_held = %d _plsel.selRequest = %p\n", static_cast<int>(_plsel.heldCount),
              static_cast<void*>(_plsel.selRequest));
    if (_plsel.noData) {
        // _got_no_data: what the session had before, or nothing, answers them all.
        if (!_plsel.data) _plsel.data = emptyBuffer(0);
        // Set before the replay: with last_sync still 0, each replayed request would come back
        // into this function and be held again.
        _plsel.last_sync = hostNow();
        replayHeld(conn, pio);
        return;
    }
    // One timer serves the whole list, so later requests do not prolong the wait of the first.
    if (!_plsel.holdTimer && conn) _plsel.holdTimer = sioTimerAdd(&conn->sio, kSelectionHoldMs, onHoldTimeout, nullptr);
}

// The entries of the host event handlers.
void convertSelectionEntry(uint32_t selection, uint32_t time) {
    // Translates the session's atom number to the host atom and starts with TARGETS;
    // onSelectionNotify carries on from the reply. An atom without a host counterpart starts no
    // conversion.
    const uint32_t host = selection == kSessionAtomClipboard ? atoms.clipboard
                          : selection == kSessionAtomPrimary ? atoms.primary
                                                             : mapSessionAtom(selection);
    if (host) _convertSelection(host, atoms.byKind[kTargets], time);
}
int ownsSelectionEntry() { return _plsel.owned ? 1 : 0; }
void clearLastSyncEntry() { _plsel.last_sync = 0; }
void readDumpMaskEntry() {
    if (_plsel.dumpSelection < 0) readDumpMask();
}

void selectionNotifyEvent(XioConnection* conn, uint8_t* event) { onSelectionNotify(conn, event); }
void selectionRequestEvent(XioConnection* conn, uint8_t* event) { onSelectionRequest(conn, SharedPio, event); }
void selectionClearEvent(XioConnection* conn, uint8_t* event) { onSelectionClear(conn, event); }
int propertyNotifyEntry(XioConnection* conn, const uint8_t* event) { return selectionPropertyNotify(conn, event) ? 1 : 0; }

// The INCR announcement of a conversion.  Its size is a lower bound (an owner may
// announce none): the data is collected until the owner's empty chunk.  The read that
// found it deleted the property, which starts the owner's transfer.
void startIncrReceive(const uint8_t* event, uint32_t target, const XioProperty& p) {
    SelectionIncrReceive& r = _plsel.incrReceive;
    r = SelectionIncrReceive{};
    // The event is copied because its property, at offset 20, identifies the later chunks in
    // selectionPropertyNotify, long after the caller's event is gone.
    memcpy(r.notify, event, 32);
    // A missing or short announcement counts as 0. The size only sets the first reservation,
    // capped at 16 MiB: an announced 100 MiB reserves 16 MiB and grows as chunks arrive.
    r.all = p.value && valueBytes(p) >= 4 ? xioGet32(static_cast<const uint8_t*>(p.value)) : 0;
    r.target = target;
    // Memory for the data as it comes: an announcement is no promise.
    r.buffer = emptyBuffer(r.all < (16u << 20) ? r.all : (16u << 20));
    if (!r.buffer) {
        SEL_ERROR("INCR failed to allocate size = %d\n", static_cast<int>(r.all));
        r = SelectionIncrReceive{};
        return;
    }
    _plsel.incrReceiving = true;
    armIncrReceiveTimer();
}

}  // namespace

// Starts with a full release, so it can be called again for a new connection. Without a connection
// the atoms stay 0, and kindOf then recognises no target.
void initSelectionBridge(XioConnection* conn, uint32_t bridgeWindow) {
    releaseSelectionBridge();
    _plsel.owner = bridgeWindow;
    _plsel.dumpSelection = -1;
    atoms = SelectionAtoms{};
    const bool reorder = configInt("SelectionTargetsReorder", 0) != 0;
    for (int i = 0; i < kSelectionTargetCount; i++) {
        // Keeps both directions of the mapping. Reordered, position 2 holds kPng, so
        // indexOfKind[kPng] is 2; in the default order it is 5.
        const int kind = reorder ? kReordered[i] : i;
        selectionTargetNames[i] = kDefaultNames[kind];
        indexOfKind[kind] = i;
    }
    if (conn) {
        atoms.atom = xioInternAtom(conn, "ATOM");
        atoms.primary = xioInternAtom(conn, "PRIMARY");
        atoms.clipboard = xioInternAtom(conn, "CLIPBOARD");
        atoms.plsel = xioInternAtom(conn, "PLSEL");
        for (int i = 0; i < kSelectionTargetCount; i++) {
            selectionTargets[i] = xioInternAtom(conn, selectionTargetNames[i]);
            // Stored by kind, so the rest of the code can look up a target without knowing the
            // configured order.
            atoms.byKind[reorder ? kReordered[i] : i] = selectionTargets[i];
        }
        atoms.compoundText = xioInternAtom(conn, "COMPOUND_TEXT");
        atoms.integer = xioInternAtom(conn, "INTEGER");
        atoms.incr = xioInternAtom(conn, "INCR");
        atoms.xdndSelection = xioInternAtom(conn, "XdndSelection");
        xioSetEventHandler(conn, kSelectionClear, selectionClearEvent);
        xioSetEventHandler(conn, kSelectionRequest, selectionRequestEvent);
        xioSetEventHandler(conn, kSelectionNotify, selectionNotifyEvent);
    }
    // Until an event or the session names another, PRIMARY is the current selection. Conversions
    // ask owners to store their value in the PLSEL property of the bridge window.
    _plsel.selection = atoms.primary;
    _plsel.property = atoms.plsel;
    printf("PLSEL = %d PRIMARY = %d CLIPBOARD = %d INCR = %d atom = %d\n", static_cast<int>(atoms.plsel),
           static_cast<int>(atoms.primary), static_cast<int>(atoms.clipboard), static_cast<int>(atoms.incr),
           static_cast<int>(atoms.atom));
    if (reorder)
        for (int i = 0; i < kSelectionTargetCount; i++) printf("_targets[%d]) = %s \n", i, selectionTargetNames[i]);
    readDumpMask();
}

// Hands a shared buffer over to the INCR answer under way: data becomes null, and endIncrSend
// frees the bytes later. To be called before data is replaced or freed, or the answer would read
// freed memory.
void selectionKeepAnswer() {
    SelectionIncrSend& s = _plsel.incrSend;
    if (!s.shared) return;
    s.shared = false;
    if (s.bytes == _plsel.data) _plsel.data = nullptr;
}

void releaseSelectionBridge() {
    killTimer(&_plsel.holdTimer);
    // Before data is freed, because a shared answer points into it. Afterwards the answer holds no
    // bytes, so the next free has something to do only for a copy left without a running answer.
    if (_plsel.incrSending) endIncrSend();
    if (!_plsel.incrSend.shared) free(_plsel.incrSend.bytes);
    endIncrReceive();
    free(_plsel.data);
    free(_plsel.collecting);
    free(_plsel.selRequest);
    // This clears the bridge window as well, which is why initSelectionBridge sets the owner after
    // the release and not before.
    _plsel = PlSelection{};
    _plsel.incrSend.chunk = kSelectionIncrChunk;
    _plsel.dumpSelection = -1;
}

void readDumpMask() {
    const XconfigTree tree = XCONFIGroot();
    const char* mask = CfgGetString(tree.get(), "DumpMask", "");
    printf("DumpMask = %s\n", mask ? mask : "");
    // Compares the first 9 characters only, so a longer value that starts with "selection" also
    // turns tracing on. The result is 0 or 1, which stops the callers that test for a negative
    // value from reading again.
    _plsel.dumpSelection = mask && strncmp(mask, "selection", 9) == 0 ? 1 : 0;
    KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "dump_mask_selection = %d\n", _plsel.dumpSelection);
}

// Sends an X ConvertSelection request of 24 bytes, or 6 words; the reply comes later as a
// SelectionNotify event. Without a target atom or a bridge window nothing is sent.
void _convertSelection(uint32_t selection, uint32_t target, uint32_t time) {
    if (!target || !_plsel.owner) return;
    // Remembered because a refusal is followed by a conversion to the next simpler target, chosen
    // by what was asked last.
    _plsel.lastTarget = target;
    uint8_t req[24] = {24, 0, 6, 0};
    xioPut32(req + 4, _plsel.owner);
    xioPut32(req + 8, selection);
    xioPut32(req + 12, target);
    xioPut32(req + 16, _plsel.property);
    xioPut32(req + 20, time);
    sendHost(req, sizeof req);
}

// Picks the target to convert to from an owner's list, or 0 for none. The bridge's preference
// decides, not the order of the list: STRING, image/png, UTF8_STRING gives UTF8_STRING. Images are
// considered only for CLIPBOARD and only when no text is offered.
uint32_t findTarget(const uint32_t* list, uint32_t count, uint32_t selection) {
    auto listed = [&](int kind) {
        const uint32_t a = atoms.byKind[kind];
        // A kind whose atom is 0 is never found, even if the list contains a 0.
        for (uint32_t i = 0; a && i < count; i++)
            if (list[i] == a) return true;
        return false;
    };
    int found = -1;
    for (int k : {kUtf8String, kUtf8, kString})
        if (found < 0 && listed(k)) found = k;
    if (found < 0 && selection == atoms.clipboard) {
        // With bRDP set, BMP is the only image accepted, matching what onSelectionRequest then
        // offers to host clients.
        if (bRDP) {
            if (listed(kBmp)) found = kBmp;
        } else {
            for (int k : {kPng, kBmp, kJpeg, kGif, kTiff})
                if (found < 0 && listed(k)) found = k;
        }
    }
    if (found < 0) return 0;
    SEL_TRACE("findTarget() found = %s(%d)\n", kDefaultNames[found], static_cast<int>(atoms.byKind[found]));
    return atoms.byKind[found];
}

// One step of the conversation with a host owner: a TIMESTAMP or TARGETS reply leads to another
// conversion, a text or image reply holds the data. Each step depends on the state left by the one
// before, above all lastTarget and ownerTime.
void onSelectionNotify(XioConnection* conn, const uint8_t* event) {
    PioPtr pio = SharedPio;
    // ---- Drag and drop: a conversion the drag bridge asked for is its own. ----
    if (selectionDragHooks.selectionNotify && selectionDragHooks.selectionNotify(conn, pio, event)) return;
    const uint32_t time = xioGet32(event + 4);
    const uint32_t requestor = xioGet32(event + 8);
    const uint32_t selection = xioGet32(event + 12);
    const uint32_t target = xioGet32(event + 16);
    const uint32_t property = xioGet32(event + 20);
    // Replies are ignored during an INCR receive, which would otherwise be overwritten, and while
    // the session owns the selection, when the data would be its own.
    if (_plsel.incrReceiving || _plsel.owned || requestor != _plsel.owner) return;
    if (selection != atoms.primary && selection != atoms.clipboard) return;
    _plsel.selection = selection;
    const int kind = kindOf(target);
    if (property == 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "In onSelectionNotify() previous request for %ld is rejected.\n",
                             static_cast<long>(target));
        if (selection == atoms.clipboard && isImageKind(kind)) {
            // Asked again once as PNG; a refused PNG ends it.
            if (kind != kPng) _convertSelection(selection, atoms.byKind[kPng], 0);
        } else if (_plsel.lastTarget == atoms.byKind[kUtf8String] || _plsel.lastTarget == atoms.byKind[kUtf8]) {
            // The fallback ends here: a refused STRING matches none of these branches, so no
            // further conversion is asked for.
            _convertSelection(selection, atoms.byKind[kString], time);
        } else if (_plsel.lastTarget == atoms.byKind[kTimestamp]) {
            _convertSelection(selection, atoms.byKind[kUtf8String], time);
        }
        return;
    }
    if (kind < 0) return;
    XioProperty p{};
    p.delete_ = 1;
    p.window = _plsel.owner;
    p.property = property;
    const bool read = readProperty(conn, &p);
    if (read && atoms.incr && p.type == atoms.incr) {
        startIncrReceive(event, target, p);
        free(p.value);
        return;
    }
    bool ok = read && p.value && p.count;
    if (!ok) {
        SEL_ERROR("1 xioGetProperty() failed p.type = %d p.count = %d p.format = %d p.value = %p\n",
                  static_cast<int>(p.type), static_cast<int>(p.count), p.format, p.value);
        free(p.value);
        // Only a timestamp gets a second read, now naming INTEGER as the type. It can go on
        // without a value too, see the fallback below.
        if (kind != kTimestamp) return;
        p = XioProperty{};
        p.delete_ = 1;
        p.window = _plsel.owner;
        p.property = property;
        p.type = atoms.integer;
        ok = xioGetProperty(conn, &p) && p.value && p.count;
        if (!ok) {
            free(p.value);
            // Cleared after the free, because the common path below tests the value and frees it
            // again at the end.
            p.value = nullptr;
            p.count = 0;
        }
    }
    const uint64_t size = valueBytes(p);
    const auto* value = static_cast<const uint8_t*>(p.value);
    if (kind == kTimestamp) {
        uint32_t t = value && size >= 4 ? xioGet32(value) : 0;
        // Without a usable time the owner counts as newer: an ownerTime of 0 gives 1, which passes
        // the next test and fetches the text.
        if (!t) t = _plsel.ownerTime + 1;
        // The text is fetched only when the timestamp is newer than the last one seen; the same
        // time means the same content.
        if (_plsel.ownerTime < t) {
            _plsel.ownerTime = t;
            _convertSelection(selection, atoms.byKind[kUtf8String], time);
        }
    } else if (kind == kTargets) {
        if (value) {
            // A list that is not in 32-bit items is counted by its bytes: 12 items of 8 bits are
            // 12 bytes, so 3 atoms.
            const uint32_t count = p.format == 32 ? p.count : static_cast<uint32_t>(size / 4);
            std::vector<uint32_t> list(count);
            for (uint32_t i = 0; i < count; i++) list[i] = xioGet32(value + 4 * i);
            if (const uint32_t choice = findTarget(list.data(), count, selection))
                _convertSelection(selection, choice, time);
        }
    } else if (value && size) {
        if (isImageKind(kind) && selection == atoms.clipboard) _pasteImage(pio, value, static_cast<uint32_t>(size), indexOfKind[kind]);
        else if (isTextKind(kind) && selection == atoms.primary) sendText(pio, value, size);
    }
    free(p.value);
}

void _pasteImage(PioPtr pio, const uint8_t* bytes, uint32_t size, int index) {
    if (!size || !bytes) return;
    if (sentBefore(true, bytes, size)) {
        SEL_TRACE("The same image is not sent again (%u bytes)\n", size);
        return;
    }
    // The format follows the configured position of the image target: PNG goes out as 5 + 3 = 8 in
    // the default order and as 2 + 3 = 5 when reordered.
    selectionSendData(pio, index + 3, bytes, size);
}

void selectionSendData(PioPtr pio, int format, const uint8_t* bytes, size_t n) {
    if (!pio || !pio->send || !bytes) return;
    // forEachPasteChunk cuts the data into records; each is built, sent and freed before the next,
    // so this function holds one built record at a time.
    forEachPasteChunk(format, bytes, n, [pio](const EngineNotify& record) {
        DynaBuf b = notifyBuildRecord(pio, &record, false);
        if (b) pio->send(pio, b->buf, static_cast<int32_t>(b->len));
        free(b);
    });
}

// Writes a value of up to kSelectionIncrChunk bytes at once and starts an INCR answer for a larger
// one. A larger value goes out in 8-bit items whatever format says. False when another INCR answer
// is running or memory is short; the caller then reports a refusal.
bool selectionWriteAnswer(const uint8_t* request, uint32_t type, int format, const uint8_t* bytes, uint32_t n) {
    const uint32_t requestor = xioGet32(request + 12);
    const uint32_t property = xioGet32(request + 24);
    if (n <= kSelectionIncrChunk) {
        xioChangeProperty(requestor, property, type, format, bytes, n);
        return true;
    }
    if (_plsel.incrSending) return false;
    SelectionIncrSend& s = _plsel.incrSend;
    // The session's data as it is: shared, not copied (megabytes at the start of
    // the answer, while the requestor waits).
    const bool shared = _plsel.data && bytes == _plsel.data->buf && n == _plsel.data->len;
    // Shared only when pointer and length are both those of the session's data; the answer then
    // owns nothing until selectionKeepAnswer hands it the buffer.
    DynaBuf copy = shared ? _plsel.data : bufSet(nullptr, bytes, n);
    if (!copy) return false;
    if (!s.shared) free(s.bytes);
    s = SelectionIncrSend{};
    s.shared = shared;
    memcpy(s.request, request, 32);
    s.requestor = requestor;
    s.property = property;
    s.type = type;
    s.bytes = copy;
    s.chunk = kSelectionIncrChunk;
    // Its deletes drive the transfer, its destruction ends it.
    hostChangeWindowAttribute(requestor, 0x800, kPropertyChangeMask | kStructureNotifyMask);  // CWEventMask
    // The total size as one little-endian 32-bit item: 74565 bytes, 0x12345, become 45 23 01 00.
    const uint8_t size[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 24)};
    // Written after the event mask is selected, so the requestor's delete of this property, which
    // asks for the first chunk, is reported to the bridge.
    xioChangeProperty(requestor, property, atoms.incr, 32, size, 4);
    _plsel.incrSending = true;
    armIncrSendTimer();
    return true;
}

void selectionNotifyRequestor(const uint8_t* request, uint32_t property) { sendSelectionNotify(request, property); }

// Answers a host client that wants the selection. Each path ends in one SelectionNotify, with
// property 0 as a refusal, or hands the request to the drag hook or to holdRequest, which owe the
// reply from then on.
void onSelectionRequest(XioConnection* conn, PioPtr pio, const uint8_t* request) {
    const uint32_t owner = xioGet32(request + 8);
    const uint32_t selection = xioGet32(request + 16);
    const uint32_t target = xioGet32(request + 20);
    const uint32_t property = xioGet32(request + 24);
    // ---- Drag and drop: a request for XdndSelection is the drag bridge's. ----
    if (atoms.xdndSelection && selection == atoms.xdndSelection) {
        if (selectionDragHooks.selectionRequest) selectionDragHooks.selectionRequest(conn, pio, request);
        else sendSelectionNotify(request, 0);
        return;
    }
    if (_plsel.incrSending) {
        // One INCR answer at a time: the others hear "no" at once.
        SEL_TRACE("SelectionRequest refused while an INCR answer is under way\n");
        sendSelectionNotify(request, 0);
        return;
    }
    // The request must name the bridge window as owner. PRIMARY also needs the session's current
    // ownership, while CLIPBOARD requests pass without it.
    if (owner != _plsel.owner || (!_plsel.owned && selection == atoms.primary)) {
        SEL_ERROR("1   SelectionRequest() refused: _plsel.owned = %d e->u.selectionRequest.owner %d, _plsel.owner %d\n",
                  _plsel.owned ? 1 : 0, static_cast<int>(owner), static_cast<int>(_plsel.owner));
        sendSelectionNotify(request, 0);
        return;
    }
    const int kind = kindOf(target);
    if (kind < 0) {
        const char* name = conn ? xioGetAtomName(conn, target) : nullptr;
        SEL_ERROR("2   SelectionRequest() refused: target = %s(%d) is not supported\n", name ? name : "",
                  static_cast<int>(target));
        sendSelectionNotify(request, 0);
        return;
    }
    // Image targets are answered only from image data, which plXSelectionData stores as format 3.
    if (isImageKind(kind) && _plsel.dataFormat != 3) {
        SEL_ERROR("3   SelectionRequest() refused: target = %d name = %s _plsel.dataFormat = %d\n",
                  static_cast<int>(target), kDefaultNames[kind], _plsel.dataFormat);
        sendSelectionNotify(request, 0);
        return;
    }
    bool written = false;
    // TIMESTAMP and TARGETS are answered from what the bridge knows already, so they do not wait
    // for the session's data.
    if (kind == kTimestamp) {
        uint8_t t[4];
        xioPut32(t, _plsel.ownerTime);
        written = selectionWriteAnswer(request, target, 32, t, 4);
    } else if (kind == kTargets) {
        const bool image = _plsel.dataFormat == 3;
        const bool clipboard = selection == atoms.clipboard;
        uint8_t list[4 * kSelectionTargetCount];
        uint32_t k = clipboard ? (image ? 7 : 5) : (image ? 10 : 5);
        if (clipboard && image && bRDP) {
            xioPut32(list, atoms.byKind[kBmp]);
            k = 1;
        } else {
            for (uint32_t i = 0; i < k; i++) xioPut32(list + 4 * i, selectionTargets[i]);
        }
        // The type of a TARGETS answer is ATOM, not the target itself, and the length is in bytes
        // until xioChangeProperty: 5 atoms are 20.
        written = selectionWriteAnswer(request, atoms.atom, 32, list, 4 * k);
    } else if (_plsel.last_sync == 0) {
        // last_sync is 0 from the moment the session claims the selection until its data is here,
        // so this first real request is what fetches the data.
        holdRequest(conn, pio, request);
        return;
    } else {
        written = answerData(request);
    }
    // Comes after the property is written, since the requestor reads it as soon as it gets this
    // event. For an INCR answer the property holds the announcement at this point.
    sendSelectionNotify(request, written ? property : 0);
}

// Drives both INCR directions: a new value on the bridge window is the owner's next chunk, a
// delete on the requestor's window asks for ours. True means the event belonged to a transfer.
bool selectionPropertyNotify(XioConnection* conn, const uint8_t* event) {
    const uint32_t window = xioGet32(event + 4);
    const uint32_t atom = xioGet32(event + 8);
    const uint8_t state = event[16];
    if (_plsel.incrReceiving && state == kPropertyNewValue && window == _plsel.owner &&
        atom == xioGet32(_plsel.incrReceive.notify + 20)) {
        incrReceiveStep(conn, SharedPio);
        return true;
    }
    SelectionIncrSend& s = _plsel.incrSend;
    if (_plsel.incrSending && state == kPropertyDelete && window == s.requestor && atom == s.property) {
        // _sendChunk: the next chunk, or the zero-length one that ends the answer.
        const uint32_t left = bufLen(s.bytes) - s.sent;
        // With 100 bytes and a chunk of 40, the deletes bring 40, 40 and 20 bytes; at the next one
        // left is 0, and so is the chunk.
        if (s.chunk > left) s.chunk = left;
        xioChangeProperty(s.requestor, s.property, s.type, 8, s.bytes ? s.bytes->buf + s.sent : nullptr, s.chunk);
        // The empty write just made is the end mark, so the answer can be released without waiting
        // for one more delete.
        if (s.chunk == 0) {
            endIncrSend();
            return true;
        }
        s.sent += s.chunk;
        // onIncrSendTimeout measures from here, so a slow requestor keeps its answer as long as it
        // goes on deleting.
        s.lastStepMs = steadyMs();
        return true;
    }
    return false;
}

// A destroyed requestor sends no more deletes; without this the answer would refuse other requests
// until its time-out.
void selectionWindowDestroyed(uint32_t window) {
    if (_plsel.incrSending && window == _plsel.incrSend.requestor) {
        SEL_TRACE("INCR answer ended: its requestor 0x%x is gone\n", window);
        endIncrSend();
    }
}

// Another host client took the selection. The session is told so with message 56, but only when it
// is the selection recorded as current.
void onSelectionClear(XioConnection*, const uint8_t* event) {
    const uint32_t selection = xioGet32(event + 12);
    if (selection != _plsel.selection) return;
    _plsel.owned = false;
    // With 0 here, any timestamp of the new owner counts as newer, so its text is fetched.
    _plsel.ownerTime = 0;
    PioPtr pio = SharedPio;
    const uint8_t msg[4] = {128, 56, 1, 0};
    if (pio && pio->send) pio->send(pio, msg, sizeof msg);
}

// Handles one message from the session: three header bytes for type, destination and last-chunk
// flag, then the data. Destinations 4, 5 and 6 change state only; the others add to the collected
// data, apart from drag data, which goes to its hook.
int plXSelectionData(PioPtr pio, const uint8_t* payload, uint32_t size) {
    if (_plsel.dumpSelection < 0) readDumpMask();
    if (!payload || size < 3) return 0;
    const uint8_t type = payload[0], dest = payload[1], last = payload[2];
    const uint8_t* bytes = payload + 3;
    const uint32_t n = size - 3;
    switch (dest) {
    case 4:
        _plsel.owned = false;
        _plsel.selection = type == 0 ? atoms.clipboard : atoms.primary;
        // Claiming does not bring the data: it is fetched when a host client first asks for it.
        _plsel.last_sync = 0;
        _plsel.ownerTime = hostNow();
        // Time 0 is X's CurrentTime, so the server uses its own clock; ownerTime is what TIMESTAMP
        // requests are told.
        hostSetSelectionOwner(_plsel.owner, _plsel.selection, 0);
        _plsel.owned = true;
        return 0;
    case 5:
        // The selection the session held, and only while the bridge still owns it:
        // another client's selection is not the session's to clear.
        if (_plsel.owned) {
            // Owner 0 is X's None: the selection is left without an owner.
            hostSetSelectionOwner(0, _plsel.selection, 0);
            _plsel.owned = false;
        }
        _plsel.last_sync = 0;
        return 0;
    case 6:
        // Starts a new collection: leftovers of an unfinished one must not end up in front of the
        // new data.
        free(_plsel.collecting);
        _plsel.collecting = nullptr;
        _plsel.collectLost = false;
        return 0;
    case 7:
        if (type == 1 || type == 2) {
            if (selectionDragHooks.dragData) selectionDragHooks.dragData(bytes, n, type == 2, last);
            return 0;
        }
        if (type != 0) return 0;
        break;
    default: break;
    }
    // A chunk that cannot be kept loses the transfer up to its last chunk: data with
    // a hole is never stored.
    if (!_plsel.collectLost && !appendTo(&_plsel.collecting, bytes, n)) {
        SEL_ERROR("Selection data dropped: out of memory\n");
        _plsel.collectLost = true;
    }
    if (last != 1) return 0;
    if (_plsel.collectLost) {
        // The loss ends with the last chunk of the damaged transfer, so the next one is collected
        // normally; the earlier data stays in place.
        _plsel.collectLost = false;
    } else if (bufLen(_plsel.collecting)) {
        // The collected buffer becomes the data; an INCR answer under way keeps
        // the old one.
        selectionKeepAnswer();
        free(_plsel.data);
        _plsel.data = _plsel.collecting;
        _plsel.collecting = nullptr;
        _plsel.last_sync = hostNow();
        // Types 12 to 16 all become 3, the mark for image data that onSelectionRequest tests: 13
        // is stored as 3, while 2 stays 2 and is converted from UTF-16 when answered.
        _plsel.dataFormat = type >= 12 && type <= 16 ? 3 : type;
        // Runs after data, last_sync and dataFormat are all set, because the replayed requests are
        // answered from them right away.
        replayHeld(gpXio, pio);
    }
    // Null after a successful transfer, whose buffer now is the data; this frees only what a lost
    // or empty one left behind.
    free(_plsel.collecting);
    _plsel.collecting = nullptr;
    return 0;
}

// Connects the bridge to the host side through the call table and the event table, so that code
// can reach it without depending on it directly. The three event handlers are the ones
// initSelectionBridge sets on the connection.
void installSelectionBridge() {
    HostBridgeCalls& c = hostBridgeCalls;
    c.convertSelection = convertSelectionEntry;
    c.ownsSelection = ownsSelectionEntry;
    c.clearLastSync = clearLastSyncEntry;
    c.readDumpMask = readDumpMaskEntry;
    c.windowDestroyed = selectionWindowDestroyed;
    c.selectionPropertyNotify = propertyNotifyEntry;
    hostEventTable[kSelectionClear] = selectionClearEvent;
    hostEventTable[kSelectionRequest] = selectionRequestEvent;
    hostEventTable[kSelectionNotify] = selectionNotifyEvent;
}

}  // namespace qorx
