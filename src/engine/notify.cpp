/*
 * Turns notifications into byte records and carries them to the engine thread. A notification is
 * checked, built into a record and put on the connection's queue, and the engine task is
 * activated; the task drains the queue, sends records whose first byte is non-zero to the server,
 * applies those that start with 0 locally, and flushes once at the end. The three entry points
 * differ in how they come by the connection. A queued record is one block that a single free()
 * releases, and buffers handed over by a caller are freed here when no record comes of them.
 */
#include "engine/notify.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <algorithm>
#include <mutex>
#include <string>

#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/input_requests.h"
#include "engine/plova_handlers.h"
#include "foundation/log.h"
#include "foundation/select_host.h"

namespace {

// Serialises the creation of the queue and the engine task of a connection (several
// GUI threads may notify at once under the read lock).
std::mutex createMutex;

// A record of exactly `len` bytes in one DynaBuf block (released with free()), its
// bytes left for the caller to fill.
DynaBuf newRecordUnfilled(uint32_t len) {
    // A length of 0 still reserves one byte behind the header, so buf points into the block.
    auto* b = static_cast<DynaBuf>(malloc(sizeof(_DynaBuf) + (len ? len : 1)));
    if (!b) return nullptr;
    b->size = len;
    b->len = len;
    return b;
}

// A record of exactly `len` zero bytes.
DynaBuf newRecord(uint32_t len) {
    DynaBuf b = newRecordUnfilled(len);
    if (b) memset(b->buf, 0, len);
    return b;
}

// Rounds up to a multiple of 4: 0 stays 0, 5 becomes 8 and 8 stays 8. The result is cut to 32
// bits, so callers bound n first or check the finished record.
uint32_t padded(uint64_t n) { return static_cast<uint32_t>((n + 3) & ~uint64_t{3}); }

size_t textLen(const char* s) { return s ? strlen(s) : 0; }

// 128, minor, CARD16 w, CARD16 n, CARD16 0, the text, padded.
DynaBuf textFamily(int minor, const char* text, size_t length) {
    // A longer text is cut at 65535 bytes without notice, because the length field has 16 bits.
    const uint16_t n = length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(length);
    DynaBuf b = newRecord(8 + padded(n));
    if (!b) return nullptr;
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, static_cast<uint8_t>(minor));
    // The length counts the 8 header bytes as 2 words: 5 bytes of text give (5 + 3) / 4 + 2 = 4
    // words, which is the 16 bytes allocated.
    p = putLeCARD16(p, static_cast<uint16_t>((n + 3) / 4 + 2));
    p = putLeCARD16(p, n);
    p = putLeCARD16(p, 0);
    if (n) memcpy(p, text, n);
    return b;
}

// 0, code, then CARD32 values (event records of the local kind).
DynaBuf localWords(int code, const uint32_t* words, int count) {
    // The values start at offset 2 and are not aligned, hence the byte-wise writes. Byte 0 stays
    // 0, which marks the record as local. Five values make 22 bytes.
    DynaBuf b = newRecord(2 + 4 * count);
    if (!b) return nullptr;
    b->buf[1] = static_cast<uint8_t>(code);
    for (int i = 0; i < count; i++) putLeCARD32(b->buf + 2 + 4 * i, words[i]);
    return b;
}

// 0, code, CARD16 w, then CARD32 values.
DynaBuf localEvent(int code, const uint32_t* words, int count) {
    // Unlike localWords this shape has a length word, and its values start at offset 4: five
    // values make 24 bytes with a length of 6. The receiver of a code has to expect the shape its
    // sender used.
    DynaBuf b = newRecord(4 + 4 * count);
    if (!b) return nullptr;
    b->buf[1] = static_cast<uint8_t>(code);
    putLeCARD16(b->buf + 2, static_cast<uint16_t>(count + 1));
    for (int i = 0; i < count; i++) putLeCARD32(b->buf + 4 + 4 * i, words[i]);
    return b;
}

// A request without arguments: 4 bytes, so its length is 1 word.
DynaBuf fixedRequest(int minor) {
    DynaBuf b = newRecord(4);
    if (!b) return nullptr;
    b->buf[0] = 128;
    b->buf[1] = static_cast<uint8_t>(minor);
    putLeCARD16(b->buf + 2, 1);
    return b;
}

// A prompt text: its first byte is the marker (0: absent), the content follows it.
struct PromptText {
    bool present = false;
    uint8_t marker = 0;
    const char* content = nullptr;
    uint16_t len = 0;
};

// A text of one character is present with an empty content, so it still takes its 2 length bytes
// in the reply. A null or empty text is absent and takes none.
PromptText promptText(const char* t) {
    PromptText r;
    if (!t || !t[0]) return r;
    r.present = true;
    r.marker = static_cast<uint8_t>(t[0]);
    r.content = t + 1;
    r.len = strlen16(t + 1);
    return r;
}

// Layout: a 4-byte header, the six markers, the bytes 3 and 0, then the length and content of each
// present text, and the key last. The order of the texts array is the order on the wire.
DynaBuf promptReply(PioPtr pio, const EngineNotify* n) {
    const auto& pr = n->u.prompt;
    // The result may be null, which promptText takes as an absent text. Otherwise its first
    // character, the "%" of the first variable, becomes the marker.
    char* env = fillEnvVars(pio, pr.env ? pr.env : "");
    PromptText texts[6] = {promptText(pr.host), promptText(pr.user), promptText(pr.passwd),
                           promptText(pr.command), promptText(env), promptText(pr.index)};
    // 4 header bytes, 6 markers and 2 fixed bytes.
    uint64_t total = 12;
    for (const auto& t : texts)
        if (t.present) total += 2 + t.len;
    const bool key = pr.pubKey != nullptr;
    const uint16_t keyLen = pr.pubKeyLen > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(pr.pubKeyLen);
    if (key) total += 2 + keyLen;
    DynaBuf b = newRecord(padded(total));
    if (b) {
        uint8_t* p = b->buf;
        p = putCARD8(p, 128);
        p = putCARD8(p, 37);
        // Six long texts can pass what this field holds. notifyOn refuses such a record by its
        // real length, so the cut value is not sent.
        p = putLeCARD16(p, static_cast<uint16_t>(padded(total) / 4));
        for (const auto& t : texts) p = putCARD8(p, t.marker);
        p = putCARD8(p, 3);
        p = putCARD8(p, 0);
        for (const auto& t : texts) {
            if (!t.present) continue;
            p = putLeCARD16(p, t.len);
            memcpy(p, t.content, t.len);
            p += t.len;
        }
        if (key) {
            p = putLeCARD16(p, keyLen);
            memcpy(p, pr.pubKey, keyLen);
        }
    }
    // One of the texts points into env, so it is freed after the copying.
    free(env);
    return b;
}

// The 64-bit size of a transfer request (header, names, data, padding) and the
// data's place in it.
struct TransferLayout {
    uint16_t dl, pl;
    uint64_t body, paddedBody, total;
    size_t dataAt;
};

// Names of 5 and 6 bytes with 10 bytes of data give a body of 21, padded to 24, a total of 48 and
// the data at offset 35. The place of the data depends on the names alone, not on the data length.
TransferLayout transferLayout(const char* desktop, const char* proxy, uint64_t data) {
    TransferLayout l{};
    l.dl = strlen16(desktop);
    l.pl = strlen16(proxy);
    l.body = uint64_t{l.dl} + l.pl + data;
    // The bound is checked on the 64-bit size: a data length past 4 GiB must not wrap
    // into one that looks small.
    l.paddedBody = (l.body + 3) & ~uint64_t{3};
    l.total = 24 + l.paddedBody;
    l.dataAt = 24 + size_t{l.dl} + l.pl;
    return l;
}

// Takes over f.record: on every path it is either returned as the request or freed, so the caller
// must not touch it afterwards.
DynaBuf transferFile(const EngineNotify* n) {
    const auto& f = n->u.ftransfer;
    DynaBuf prepared = f.record;
    const bool withData = f.datalen != 0 && f.pdata;
    const uint64_t data = withData ? f.datalen : 0;
    const TransferLayout l = transferLayout(f.desktop_fname, f.proxy_fname, data);
    if (l.total / 4 > NOTIFY_MAX_WORDS) {  // the 16-bit length cannot describe it
        free(prepared);
        return nullptr;
    }
    // A prepared record whose data part holds the chunk is sent as it is; every byte
    // is written below, so a fresh record is not zeroed first either.
    DynaBuf b = nullptr;
    // Reuse needs the data at the very offset this layout gives and a block large enough for the
    // whole request. A last chunk shorter than planned still qualifies, as the offset does not
    // change with the data length.
    if (prepared && withData && f.pdata == prepared->buf + l.dataAt && l.total <= prepared->size) {
        b = prepared;
        prepared = nullptr;
        // The record may have been prepared for more data; the task sends by length, so it is set
        // to this request's total.
        b->len = b->size = static_cast<uint32_t>(l.total);
    } else {
        b = newRecordUnfilled(static_cast<uint32_t>(l.total));
    }
    if (!b) {
        free(prepared);
        return nullptr;
    }
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, 90);
    // The 24 header bytes are 6 words: a padded body of 24 bytes gives a length of 12.
    p = putLeCARD16(p, static_cast<uint16_t>(6 + l.paddedBody / 4));
    p = putCARD8(p, static_cast<uint8_t>(f.direction));
    p = putCARD8(p, static_cast<uint8_t>(f.filetype));
    p = putCARD8(p, static_cast<uint8_t>(f.action));
    p = putCARD8(p, static_cast<uint8_t>(f.progress));
    p = putLeCARD64(p, f.filesize);
    p = putLeCARD16(p, l.dl);
    p = putLeCARD16(p, l.pl);
    p = putLeCARD32(p, static_cast<uint32_t>(f.datalen));
    if (l.dl) memcpy(p, f.desktop_fname, l.dl);
    p += l.dl;
    if (l.pl) memcpy(p, f.proxy_fname, l.pl);
    p += l.pl;
    // In a reused record the data already stands at p, and copying it onto itself is skipped.
    if (withData && f.pdata != p) memcpy(p, f.pdata, data);
    p += data;
    // Neither kind of record was zeroed, so the padding has to be cleared here or leftover memory
    // would be sent.
    memset(p, 0, static_cast<size_t>(l.paddedBody - l.body));
    // Null when the record was reused. Otherwise it is freed after the copy above, because the
    // data may lie inside it.
    free(prepared);
    return b;
}

// 128, minor, CARD16 w, CARD16 a, CARD16 b, text, padded (XDMCP, unauthorised
// connection, remote list share the shape; the caller gives both 16-bit words).
DynaBuf twoWordText(int minor, uint16_t a, uint16_t bword, const char* text, uint16_t n) {
    // The callers do not agree on the order of the two words: the remote list and the share answer
    // put the text length first, the others put it second.
    DynaBuf b = newRecord(8 + padded(n));
    if (!b) return nullptr;
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, static_cast<uint8_t>(minor));
    p = putLeCARD16(p, static_cast<uint16_t>(2 + padded(n) / 4));
    p = putLeCARD16(p, a);
    p = putLeCARD16(p, bword);
    if (n) memcpy(p, text, n);
    return b;
}

DynaBuf logRecord(const EngineNotify* n) {
    // A null text counts as empty whatever its length says.
    const size_t len = n->u.log.msg ? n->u.log.len : 0;
    // Too long a text is refused as a whole, not cut; notifyOn then reports it on stderr.
    if (len > NOTIFY_MAX_LOG_BYTES) return nullptr;
    DynaBuf b = newRecord(8 + padded(len));
    if (!b) return nullptr;
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, 77);
    p = putLeCARD16(p, static_cast<uint16_t>((len + 3) / 4 + 2));
    p = putLeCARD32(p, static_cast<uint32_t>(len));
    if (len) memcpy(p, n->u.log.msg, len);
    return b;
}

// Codes that are dropped in a joined session.
bool droppedWhenJoined(SignalType t) {
    // GUI_CLOSE_SESSION is not listed because its fate depends on the choice; notifyBuildRecord
    // decides it.
    switch (t) {
    case GUI_TXREQ: case GUI_TRACE_START: case GUI_TRACE_STOP: case GUI_TRACE_COMMENT:
    case GUI_EXISTING_TRACE_FILE: case GUI_FILE_NAME: case GUI_LOG_FILE_READ: case GUI_FILE_READ:
    case GUI_FILE_DELETE: case GUI_FILE_CANCEL: case GUI_TRANSFER_FILE: case GUI_GET_REMOTE_LIST:
    case GUI_PROXY_RENAME_FILE: case GUI_PRINT_LIST: case GUI_RESET: case GUI_PROMPT: case GUI_RESET_SUSPEND:
    case GUI_SUSPEND_DESCRIPTION: case GUI_IDLE_SUSPEND: case GUI_IDLE_TERMINATE: case GUI_IDLE_RESET:
    case GUI_SECURITY_CANCEL_CONFIRM: case GUI_SECURITY_ACCEPT_CONFIRM: case GUI_CANCEL_TERMINATE:
    case GUI_SET_EXPERIENCE: case GUI_SET_BANDWIDTH:
        return true;
    default:
        return false;
    }
}

bool ensureQueue(PioPtr pio) {
    if (pio->async_pio && pio->engine_queue_event) return true;
    // Both pointers are tested again under the mutex, since another thread may have created them
    // while this one waited. When the queue exists but the task could not be added, the next
    // notification tries the task again.
    std::lock_guard<std::mutex> g(createMutex);
    if (!pio->async_pio) pio->async_pio = mtqInit();
    if (!pio->async_pio) return false;
    if (!pio->engine_queue_event) pio->engine_queue_event = sioTaskAdd(pio->sio.sc, task_async_pio, pio);
    return pio->engine_queue_event != nullptr;
}

void queueRecord(PioPtr pio, DynaBuf b) {
    // After a successful put the record belongs to the queue and must not be read here; after a
    // failed one it is still ours to free.
    if (mtqPut(pio->async_pio, b) == 0) {
        KpzUtilLogWriteOOM("Out of memory in engine_notify\n");
        free(b);
        return;
    }
    // A queue that was empty has no pending run of the task; later puts ride on it.
    // Activations merge, so one per put is harmless and never loses a wake-up.
    sioTaskActivate(pio->sio.sc, pio->engine_queue_event);
}

// A ready-made buffer handed to engine_notify belongs to it from then on.
bool handsOverBuffer(const EngineNotify* n) { return n->type == DATA_BUF || n->type == GUI_FORWARD_TO_PROXY; }

// Frees what a record that is not built hands over.
void releaseHandedOver(const EngineNotify* n) {
    // With a code out of range it is unknown which union member is filled, so nothing is freed.
    if (!n || static_cast<unsigned>(n->type) >= SIGNAL_CODE_COUNT) return;
    if (handsOverBuffer(n)) free(n->u.ptr);
    if (n->type == GUI_TRANSFER_FILE) free(n->u.ftransfer.record);
}

void notifyOn(PioPtr pio, const EngineNotify* n) {
    if (!n) return;
    // The queue test comes last, so a dropped or invalid code does not create a queue and a task.
    if (!pio || static_cast<unsigned>(n->type) >= SIGNAL_CODE_COUNT ||
        engineVariantHas(engineVariant.notifyDropped, static_cast<unsigned>(n->type)) || !ensureQueue(pio)) {
        releaseHandedOver(n);
        return;
    }
    const PlovaSessionHooks* hooks = plovaSessionHooks();
    // Without the session hooks the session counts as not joined, and no code is dropped for that
    // reason.
    const bool joined = hooks && hooks->isJoined && hooks->isJoined() != 0;
    DynaBuf b = notifyBuildRecord(pio, n, joined);
    // The builder has by now returned or freed what the notification hands over, so releasing it
    // here would free it twice.
    if (!b) {
        if (n->type == GUI_LOG && n->u.log.msg && n->u.log.len > NOTIFY_MAX_LOG_BYTES)
            // Not through the log: this may be the log's own sink.
            fprintf(stderr, "client log text of %zu bytes refused: one request carries at most %u\n",
                    n->u.log.len, NOTIFY_MAX_LOG_BYTES);
        return;
    }
    // A handed-over buffer may be empty. It has no first byte to tell a request from a local
    // event, and the test below reads that byte.
    if (bufLen(b) == 0) {
        free(b);
        return;
    }
    // The limit concerns requests for the server; a local event starts with 0 and does not leave
    // the process.
    if (b->buf[0] != 0 && bufLen(b) / 4 > NOTIFY_MAX_WORDS) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Request %d of %u bytes refused: longer than the length field allows\n",
                             b->buf[1], bufLen(b));
        free(b);
        return;
    }
    queueRecord(pio, b);
}

}  // namespace

uint16_t strlen16(const char* text) {
    if (!text) return 0;
    // Searches the first 65536 bytes at most. A text of 65535 bytes gives 65535, and so does one
    // of 70000, whose end is not found.
    const void* end = memchr(text, 0, 0x10000);
    size_t n = end ? static_cast<const char*>(end) - text : 0xFFFF;
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

DynaBuf _txreq(int code, int value) {
    DynaBuf b = newRecord(8);
    if (!b) return nullptr;
    const auto r = sessionControlRequestBytes(static_cast<uint16_t>(code), static_cast<uint16_t>(value));
    // The 8 bytes of the record must be able to hold what sessionControlRequestBytes returns.
    memcpy(b->buf, r.data(), r.size());
    return b;
}

// Appends one comment record to buf and takes buf over: the block may move when it grows and is
// freed on failure, so the caller goes on with the returned pointer alone. A null buf starts a new
// block.
DynaBuf _trace_comment(DynaBuf buf, int flags, const char* text, int length) {
    const uint16_t n = (!text || length <= 0) ? 0 : static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    // Five bytes of text give 4 words: 2 for the header and 2 for the padded text.
    const uint32_t w = (n + 3) / 4 + 2;
    const uint32_t at = bufLen(buf);
    if (buf == nullptr) {
        buf = newRecord(0);
        if (!buf) return nullptr;
    }
    // Grow in place; the record stays one block that free() releases.
    auto* grown = static_cast<DynaBuf>(realloc(buf, sizeof(_DynaBuf) + at + 4 * w));
    // A failed realloc leaves the old block alive, and the caller gets just a null, so it is freed
    // here.
    if (!grown) {
        free(buf);
        return nullptr;
    }
    buf = grown;
    uint8_t* p = buf->buf + at;
    memset(p, 0, 4 * w);
    p = putCARD8(p, 128);
    p = putCARD8(p, 35);
    p = putLeCARD16(p, static_cast<uint16_t>(w));
    p = putLeCARD16(p, static_cast<uint16_t>(flags));
    p = putLeCARD16(p, n);
    if (n) memcpy(p, text, n);
    buf->len = buf->size = at + 4 * w;
    return buf;
}

// Builds several requests back to back in one buffer: the start request and one or two comments.
// They go through the queue as one record, so nothing can come between them.
DynaBuf _trace_start() {
    DynaBuf b = fixedRequest(31);
    if (!b) return nullptr;
    char text[64];
    const int n = snprintf(text, sizeof text, "client version: %s\n", "12.5.4.9877");
    b = _trace_comment(b, 1, text, n);
    if (b && engineDisplayOps.traceHostComment) {
        // The display's own description (vendor and release) as a third record.
        char host[1024];
        const int m = engineDisplayOps.traceHostComment(host, sizeof host);
        // The hook's result is limited to 1023, the buffer size less its last byte; a result of 0
        // or less leaves the third record out.
        if (m > 0) b = _trace_comment(b, 1, host, m < int(sizeof host) ? m : int(sizeof host) - 1);
    }
    return b;
}

DynaBuf _file_read(DynaBuf buf, const char* name, int flag) {
    free(buf);  // the request is always built afresh
    const uint16_t n = strlen16(name);
    const uint32_t len = 8 + padded(n);
    // The buffer follows the growable-buffer rule (at least 16 KiB: 17400 bytes of
    // capacity for any request up to 16 KiB); a failure is logged by bufAlloc.
    DynaBuf b = bufAlloc(nullptr, len < 16384 ? 16384 : len);
    if (!b) return nullptr;
    // The length is that of the request, not of the larger capacity, because the engine task sends
    // by length.
    b->len = len;
    memset(b->buf, 0, len);
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, 74);
    p = putLeCARD16(p, static_cast<uint16_t>((n + 3) / 4 + 2));
    p = putLeCARD16(p, n);
    p = putCARD8(p, flag ? 1 : 0);
    p = putCARD8(p, 0);
    if (n) memcpy(p, name, n);
    return b;
}

// An 8-byte record: 0, the code, the length 2 and the window.
DynaBuf _pack_window_event(uint32_t window, int code) { return localEvent(code, &window, 1); }

namespace {

// Whether a variable holds proxies: QOR_PROXY, and the usual http_proxy,
// HTTPS_PROXY, all_proxy and so on.
bool namesProxies(const std::string& name) {
    // The name is compared from its end and without regard to case, so HTTPS_PROXY matches and
    // QOR_PROXY_CRED does not.
    static const char suffix[] = "proxy";
    const size_t n = sizeof suffix - 1;
    return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0;
}

}  // namespace

std::string proxiesWithoutCredentials(const std::string& value) {
    // Each comma-separated entry is "[scheme://][user[:password]@]host[:port][/...]":
    // the part up to the last '@' before the host's end goes.
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t comma = value.find(',', pos);
        std::string entry = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        const size_t scheme = entry.find("://");
        const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
        // With no "/" the find gives npos, the largest value, and the minimum is the end of the
        // entry. An "@" behind the slash belongs to the path: "host/a@b" is left as it is.
        const size_t hostEnd = std::min(entry.find('/', from), entry.size());
        // The last "@" is taken, so one inside the password goes too: "u:p@ss@host" becomes
        // "host".
        const size_t at = entry.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
        if (at != std::string::npos && at >= from && at < hostEnd) entry.erase(from, at + 1 - from);
        out += entry;
        if (comma == std::string::npos) break;
        // Separators are kept, empty entries included, so the number of entries does not change.
        out += ',';
        pos = comma + 1;
    }
    return out;
}

// Answers a comma-separated list such as "%HOME%,%c%" with "%HOME%=value,%c%=address", a new text
// the caller frees. Entries without a value are left out, and null means that none had one.
char* fillEnvVars(PioPtr pio, const char* list) {
    if (!list || !list[0] || strcmp(list, " NA") == 0) return nullptr;
    char result[1024];
    size_t used = 0;
    result[0] = 0;
    bool found = false;
    const char* p = list;
    while (*p) {
        const char* end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len >= 2) {
            std::string entry(p, len);
            const size_t last = entry.find_last_of('%');
            // For "%HOME%" the last "%" is at 5: the entry becomes "%HOME" and the name "HOME",
            // and the "%" is put back when the answer is written. An entry whose only "%" is its
            // first character is skipped.
            if (last != std::string::npos && last >= 1) {
                entry.resize(last);
                const std::string name = entry.substr(1);
                const char* value = nullptr;
                std::string stripped;
                if (name == "c" || name == "C") {
                    // The address comes from the session's own socket; without a connection -1 is
                    // passed.
                    value = getLocalIPstring(pio ? pio->sio.sock : -1);
                } else if (name == "QOR_PROXY_CRED") {
                    // The user's proxy password is not the server's to read.
                    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "The server asked for %s: not answered\n", name.c_str());
                } else {
                    value = getenv(name.c_str());
                    // A proxy that needs a login is kept as "user:password@host": the
                    // server gets the proxies, never the login.
                    if (value && namesProxies(name)) {
                        stripped = proxiesWithoutCredentials(value);
                        // The value now points into stripped, which is declared outside this block
                        // so that it lives until the snprintf below.
                        value = stripped.c_str();
                    }
                }
                if (value) {
                    const int n = snprintf(result + used, sizeof result - used, found ? ",%s%%=%s" : "%s%%=%s",
                                           entry.c_str(), value);
                    // snprintf returns the length it wanted to write, which can pass the buffer.
                    // The limit keeps used at 1023 or less, so later entries find no room and the
                    // answer ends cut.
                    if (n > 0) used = std::min(sizeof result - 1, used + static_cast<size_t>(n));
                    found = true;
                }
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return found ? strdup(result) : nullptr;
}

DynaBuf notifyBuildRecord(PioPtr pio, const EngineNotify* n, bool joined) {
    if (!n || static_cast<unsigned>(n->type) >= SIGNAL_CODE_COUNT) return nullptr;
    if (joined && droppedWhenJoined(n->type)) {
        // The notification handed the prepared record over, so dropping the request includes
        // freeing it.
        if (n->type == GUI_TRANSFER_FILE) free(n->u.ftransfer.record);
        return nullptr;
    }
    const auto& u = n->u;
    switch (n->type) {
    case GUI_XDMCP: {
        const int c = u.xdmcp.choice;
        // Choice 2 carries no host name. Choices 1, 3 and 4 need one and give no request without
        // it.
        if (c == 2) return twoWordText(29, 2, 0, nullptr, 0);
        if ((c == 1 || c == 3 || c == 4) && u.xdmcp.hostName) {
            const uint16_t len = strlen16(u.xdmcp.hostName);
            return twoWordText(29, static_cast<uint16_t>(c), len, u.xdmcp.hostName, len);
        }
        return nullptr;
    }
    case GUI_CLOSE_WINDOW: return _pack_window_event(static_cast<uint32_t>(u.closeWindow.choice), LOCAL_CLOSE);
    case GUI_CLOSE_SESSION:
        // In a joined session choice 0 sends nothing, but choice 3 still does. Its request 4 also
        // makes task_async_pio end the session once it is sent.
        if (u.choice == 0) return joined ? nullptr : _txreq(1, 0);
        if (u.choice == 3) return fixedRequest(4);
        return nullptr;
    case GUI_TXREQ: return _txreq(u.txreq.request, u.txreq.value);
    case GUI_TOKEN: return _txreq(static_cast<int>(u.handle), 0);
    case GUI_TRACE_START: return _trace_start();
    case GUI_TRACE_STOP: return fixedRequest(32);
    case GUI_TRACE_COMMENT: return _trace_comment(nullptr, 0, u.comment.comment, u.comment.len);
    case GUI_EXISTING_TRACE_FILE: return textFamily(72, u.filename, textLen(u.filename));
    case GUI_FILE_NAME: return textFamily(73, u.filename, textLen(u.filename));
    case GUI_LOG_FILE_READ:
    case GUI_FILE_READ: return _file_read(nullptr, u.fileRead.name, u.fileRead.flag);
    case GUI_FILE_DELETE: {
        const uint16_t len = strlen16(u.filename);
        // "/spool/a" gives kind 4 and "/spoolx" kind 1; a null name gives kind 1 with an empty
        // text.
        const uint16_t kind = (u.filename && strncmp(u.filename, "/spool/", 7) == 0) ? 4 : 1;
        return twoWordText(75, kind, len, u.filename, len);
    }
    case GUI_FILE_CANCEL: return textFamily(76, u.filename, textLen(u.filename));
    case GUI_TRANSFER_FILE: return transferFile(n);
    case GUI_GET_REMOTE_LIST: {
        const uint16_t len = strlen16(u.getdir.remote_dir);
        return twoWordText(91, len, static_cast<uint16_t>(u.getdir.option), u.getdir.remote_dir, len);
    }
    case GUI_PROXY_RENAME_FILE: {
        const uint16_t a = strlen16(u.rename_file.source_file), c = strlen16(u.rename_file.dest_file);
        // The two names follow each other without a gap and are padded together: 3 and 6 bytes
        // give a body of 12 and a length of 5 words.
        const uint32_t body = padded(uint32_t{a} + c);
        DynaBuf b = newRecord(8 + body);
        if (!b) return nullptr;
        uint8_t* p = b->buf;
        p = putCARD8(p, 128);
        p = putCARD8(p, 93);
        p = putLeCARD16(p, static_cast<uint16_t>(2 + body / 4));
        p = putLeCARD16(p, a);
        p = putLeCARD16(p, c);
        if (a) memcpy(p, u.rename_file.source_file, a);
        if (c) memcpy(p + a, u.rename_file.dest_file, c);
        return b;
    }
    case GUI_PRINT_LIST: return textFamily(80, u.filename, textLen(u.filename));
    case GUI_RESET: return fixedRequest(30);
    case GUI_PROMPT: return promptReply(pio, n);
    case GUI_SESSION: {
        // The negotiation reads the socket on the engine thread: the choice goes there.
        const uint32_t w = static_cast<uint32_t>(u.choice);
        return localWords(LOCAL_ACCEPT_DEVICE, &w, 1);
    }
    case GUI_PROMPT_CANCEL: {
        const char* idx = u.prompt.index;
        // The first byte of a prompt text is its marker, so the number starts at the second. A
        // null or empty text gives 0.
        const int index = (idx && idx[0]) ? atoi(idx + 1) : 0;
        DynaBuf b = newRecord(8);
        if (!b) return nullptr;
        uint8_t* p = b->buf;
        p = putCARD8(p, 128);
        p = putCARD8(p, 36);
        p = putLeCARD16(p, 2);
        putLeCARD16(p, static_cast<uint16_t>(index));
        return b;
    }
    case GUI_SHARE_CONFIRM: {
        const uint16_t len = strlen16(u.shareConfirm.szToken);
        DynaBuf b = twoWordText(82, len, 0, u.shareConfirm.szToken, len);
        // twoWordText wrote 0 as its second word; the low byte of the choice now goes into the
        // first byte of it.
        if (b) b->buf[6] = static_cast<uint8_t>(u.shareConfirm.choice);
        return b;
    }
    case GUI_FOCUS: return localWords(LOCAL_FOCUS, nullptr, 0);
    case GUI_ADAPTOR_READY: {
        // The code comes last here, whereas the resized, moved and clicked events put it first.
        const uint32_t w[5] = {static_cast<uint32_t>(u.geometry.x), static_cast<uint32_t>(u.geometry.y),
                               static_cast<uint32_t>(u.geometry.width), static_cast<uint32_t>(u.geometry.height),
                               static_cast<uint32_t>(u.geometry.code)};
        return localWords(LOCAL_ADAPTOR_READY, w, 5);
    }
    case GUI_RESET_SUSPEND: return _txreq(1, 1);
    case GUI_SUSPEND_DESCRIPTION:
        // A null text or a length of 0 or less is sent as an empty description.
        return textFamily(69, u.comment.comment, u.comment.comment && u.comment.len > 0 ? u.comment.len : 0);
    case GUI_UNAUTHORIZED_XCONNECTION: {
        const uint16_t len = strlen16(u.unxconn.host);
        return twoWordText(67, static_cast<uint16_t>(u.unxconn.choice), len, u.unxconn.host, len);
    }
    // The buffer itself becomes the record and is freed after the send, so the sender must not use
    // it again.
    case GUI_FORWARD_TO_PROXY: return static_cast<DynaBuf>(u.ptr);
    case DATA_BUF: return u.dataBuf;
    case GUI_POINTER_EVENT: return pointerRequest(u.pointer.type, u.pointer.x, u.pointer.y);
    case GUI_LOG: return logRecord(n);
    case GUI_IS_TRACING: return fixedRequest(81);
    case GUI_SCALE_ROOT: return localWords(LOCAL_SCALE_ROOT, &u.handle, 1);
    case GUI_SET_TITLE: {
        DynaBuf b = textFamily(0, u.setTitle.sxTitle, textLen(u.setTitle.sxTitle));
        if (b) {
            // textFamily writes the header of a server request. Byte 0 has to become 0, or the
            // engine task would send the title to the server instead of applying it.
            b->buf[0] = 0;
            b->buf[1] = LOCAL_SET_TITLE;
        }
        return b;
    }
    case GUI_FSTOOLBAR: return localWords(LOCAL_FSTOOLBAR, &u.handle, 1);
    case GUI_SHOW_SOFTWARE_CURSOR: {
        // The one record with a single byte as its value; the choice is reduced to 0 or 1.
        DynaBuf b = newRecord(3);
        if (b) {
            b->buf[1] = LOCAL_SOFTWARE_CURSOR;
            b->buf[2] = u.choice ? 1 : 0;
        }
        return b;
    }
    case GUI_WINDOW_DESTROYED: return _pack_window_event(u.handle, LOCAL_DESTROYED);
    case GUI_WINDOW_RESIZED: {
        const uint32_t w[5] = {static_cast<uint32_t>(u.geometry.code), static_cast<uint32_t>(u.geometry.x),
                               static_cast<uint32_t>(u.geometry.y), static_cast<uint32_t>(u.geometry.width),
                               static_cast<uint32_t>(u.geometry.height)};
        return localEvent(LOCAL_RESIZED, w, 5);
    }
    case GUI_WINDOW_MOVED:
    case GUI_WINDOW_GOT_CLICKED: {
        const uint32_t w[3] = {static_cast<uint32_t>(u.geometry.code), static_cast<uint32_t>(u.geometry.x),
                               static_cast<uint32_t>(u.geometry.y)};
        DynaBuf b = localEvent(n->type == GUI_WINDOW_MOVED ? LOCAL_MOVED : LOCAL_CLICKED, w, 3);
        return b;
    }
    case GUI_WINDOW_GOT_FOCUS: return _pack_window_event(u.handle, LOCAL_GOT_FOCUS);
    case GUI_WINDOW_LOST_FOCUS: return _pack_window_event(u.handle, LOCAL_LOST_FOCUS);
    case GUI_WINDOW_MINIMIZED: return _pack_window_event(u.handle, LOCAL_MINIMIZED);
    case GUI_WINDOW_DEMINIMIZED: return _pack_window_event(u.handle, LOCAL_RESTORED);
    case GUI_WINDOW_ENTERED_FULLSCREEN: return _pack_window_event(u.handle, LOCAL_ENTERED_FULLSCREEN);
    case GUI_WINDOW_EXITED_FULLSCREEN: return _pack_window_event(u.handle, LOCAL_EXITED_FULLSCREEN);
    case GUI_PROMPT_DIALOG: {
        // The second union word: the first word of the record's union is `choice`.
        uint32_t words[2];
        // Copies the first 8 bytes of the union, so the value sent depends on the layout of its
        // members.
        memcpy(words, &u, sizeof words);
        return localWords(LOCAL_PROMPT_DIALOG, &words[1], 1);
    }
    case GUI_SCREEN_PARAMETERS_CHANGED: {
        DynaBuf b = newRecord(4);
        if (b) {
            b->buf[1] = LOCAL_SCREEN_CHANGED;
            putLeCARD16(b->buf + 2, 1);
        }
        return b;
    }
    case GUI_PASTE: {
        const uint32_t len = u.paste.szdata ? static_cast<uint32_t>(u.paste.data_len) : 0;
        // The paste is refused as a whole here, while the file name requests cut their text at
        // 65535 bytes.
        if (len > 0xFFFF) return nullptr;  // the 16-bit length cannot describe it
        DynaBuf b = newRecord(8 + padded(len));
        if (!b) return nullptr;
        uint8_t* p = b->buf;
        p = putCARD8(p, 128);
        p = putCARD8(p, 34);
        p = putLeCARD16(p, static_cast<uint16_t>(2 + padded(len) / 4));
        p = putCARD8(p, static_cast<uint8_t>(u.paste.paste_type));
        p = putCARD8(p, static_cast<uint8_t>(u.paste.last_packet));
        p = putLeCARD16(p, static_cast<uint16_t>(len));
        if (len) memcpy(p, u.paste.szdata, len);
        return b;
    }
    case GUI_COPY_X_SEL: return _pack_window_event(u.handle, LOCAL_COPY_SELECTION);
    case GUI_CLEAR_X_SEL: return fixedRequest(56);
    case GUI_MOVERESIZEDONE: return _pack_window_event(u.handle, LOCAL_MOVERESIZE_DONE);
    case GUI_IDLE_SUSPEND: return _txreq(23, 0);
    case GUI_IDLE_TERMINATE: return _txreq(22, 0);
    case GUI_IDLE_RESET: return _txreq(24, 0);
    case GUI_SECURITY_CANCEL_CONFIRM: return _txreq(25, 0);
    case GUI_SECURITY_ACCEPT_CONFIRM: return _txreq(26, 0);
    case GUI_CANCEL_TERMINATE: return _txreq(30, 0);
    case GUI_DND_BRIDGE_WINDOW: {
        const uint32_t w[5] = {static_cast<uint32_t>(u.geometry.code), static_cast<uint32_t>(u.geometry.x),
                               static_cast<uint32_t>(u.geometry.y), static_cast<uint32_t>(u.geometry.width),
                               static_cast<uint32_t>(u.geometry.height)};
        return localEvent(LOCAL_DND_BRIDGE, w, 5);
    }
    case GUI_SET_EXPERIENCE: return _txreq(33, u.setexperience.experience);
    case GUI_SET_BANDWIDTH: return _txreq(34, u.setbandwidth.bandwidth);
    default: return nullptr;
    }
}

// Prepares a record whose data part the caller fills through *data. Passed on with the same names
// and that pointer, transferFile sends it without copying; names of other lengths move the data's
// place and lead to a copy. When null is returned, *data is not written.
DynaBuf notifyTransferRecord(const char* desktop_fname, const char* proxy_fname, uint32_t datalen, uint8_t** data) {
    const TransferLayout l = transferLayout(desktop_fname, proxy_fname, datalen);
    if (l.total / 4 > NOTIFY_MAX_WORDS) return nullptr;
    DynaBuf b = newRecordUnfilled(static_cast<uint32_t>(l.total));
    if (b && data) *data = b->buf + l.dataAt;
    return b;
}

void engine_notify(const EngineNotify* record) {
    // Without a connection notifyOn still runs, because it frees what the record hands over.
    PioPtr pio = pioGet();
    notifyOn(pio, record);
    pioCleanupRelease(&pio);
}

// Uses the connection as given and neither takes nor gives up a hold on it; that remains the
// caller's task.
void engine_notify_held(PioPtr pio, const EngineNotify* record) { notifyOn(pio, record); }

// Does not wait: when the lock cannot be had at once, the notification is lost, its buffers are
// freed and false comes back. True says that the lock was obtained, not that a record was queued.
bool engine_notify_try(const EngineNotify* record) {
    if (pthread_rwlock_tryrdlock(&pioLock) != 0) {
        releaseHandedOver(record);
        return false;
    }
    // SharedPio is read with the lock held, which must last until the record is queued.
    notifyOn(SharedPio, record);
    pthread_rwlock_unlock(&pioLock);
    return true;
}

// One run empties the queue, so activations that were merged lose no record. Records go out in the
// order in which they were queued.
void task_async_pio(int, short, void* client) {
    auto* pio = static_cast<PioPtr>(client);
    if (!pio || !pio->async_pio) return;
    bool sent = false;
    int lastMinor = -1;
    void* item = nullptr;
    for (;;) {
        mtqFetch(pio->async_pio, &item);
        if (!item) break;
        auto* b = static_cast<DynaBuf>(item);
        const uint32_t len = bufLen(b);
        if (len == 0) {
            free(b);
            continue;
        }
        if (b->buf[0] != 0) {
            pio->send(pio, b->buf, static_cast<int32_t>(len));
            sent = true;
            lastMinor = len > 1 ? b->buf[1] : -1;
        } else {
            // What a local event sends goes out with the one flush below.
            if (len > 1 && engineApplyLocalEvent(pio, b->buf, len)) sent = true;
            // A local code could have the value 4 as well; the reset keeps it from being taken for
            // the close request.
            lastMinor = -1;
        }
        free(b);
        // Records still queued behind the close request stay there until engineNotifyRelease frees
        // them.
        if (lastMinor == 4) break;  // the session is being closed: nothing more goes out
    }
    if (sent && pio->sio.flush) pio->sio.flush(&pio->sio);
    // The GUI's records may have queued requests for the display too.
    if (engineDisplayOps.flush) engineDisplayOps.flush();
    // Comes after the flush, so that the close request is handed to the socket before the session
    // is torn down.
    if (lastMinor == 4) {
        const PlovaSessionHooks* hooks = plovaSessionHooks();
        if (hooks && hooks->abortSession)
            hooks->abortSession(0);
        else
            KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Session closed by the user\n");
    }
}

// The task goes first, so that it cannot run on a queue that is being destroyed; then the records
// left over are freed and the queue after them. Both pointers are cleared, so a second call does
// nothing.
void engineNotifyRelease(PioPtr pio) {
    if (!pio) return;
    if (pio->engine_queue_event) {
        sioTaskKill(pio->sio.sc, pio->engine_queue_event);
        pio->engine_queue_event = nullptr;
    }
    if (pio->async_pio) {
        void* item = nullptr;
        for (;;) {
            mtqFetch(pio->async_pio, &item);
            if (!item) break;
            free(item);
        }
        mtqDestroy(pio->async_pio);
        pio->async_pio = nullptr;
    }
}
