/*
 * Carries events from the engine to the GUI thread. The raise_signal functions build one record
 * each, with variable-length data copied behind it, and hand it to a queue that is made on first
 * use by either side. The GUI takes records with engine2gui_signal and must give each to
 * engineSignalFree, since some types own further allocations. A lock request only sets a flag, and
 * a prompt that asks just for environment values is answered from here without the GUI. A code
 * passed to a function of another family is logged and dropped.
 */
#include "engine/signals.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/window_records.h"
#include "foundation/wire_cursor.h"

// Raised by a quit with reason 0 and by the GUI_MSG codes that terminatingMessage accepts; no
// function here lowers it again.
int was_connection_terminated = 0;
int bLockSession = 0;

namespace {

std::once_flag queueOnce;
mtQueue asyncGui = nullptr;
// Stored with release and loaded with acquire, so whatever was written before the hook was
// installed is visible to the thread that runs it.
std::atomic<EngineSignalWakeHook> wakeHook{nullptr};

// The scale mode of the session window as last decided; -1 before the first
// configuration.
std::mutex scaleMutex;
// Guarded by scaleMutex.
int recordedScaleMode = -1;

// One allocation: the record, then the copies (each followed by a zero byte).
EngineSignal allocSignal(SignalType code, size_t extra) {
    // A program that has no use for a signal never raises it.
    if (engineVariantHas(engineVariant.signalDropped, static_cast<unsigned>(code))) return nullptr;
    // The + 1 is room for the zero byte behind one copy; a caller that makes two copies asks for
    // another. calloc also leaves the fields a caller does not set at zero. Callers get null both
    // for a dropped signal and for lack of memory, and must then release whatever they were going
    // to hand over.
    auto* s = static_cast<EngineSignal>(calloc(1, sizeof(_EngineSignal) + extra + 1));
    if (!s) {
        KpzUtilLogWriteOOM("Out of memory in raise_signal %d\n", code);
        return nullptr;
    }
    s->type = code;
    return s;
}

// The area behind the record where the copies go.
uint8_t* tail(EngineSignal s) { return reinterpret_cast<uint8_t*>(s + 1); }

// Moves `at` past the zero byte, so a second call puts its copy right behind the first: 3 bytes
// advance it by 4. The bytes may contain zeros themselves, in which case the result reads as a C
// string only up to the first one.
char* copyInto(uint8_t*& at, const void* bytes, size_t len) {
    char* out = reinterpret_cast<char*>(at);
    if (len) memcpy(at, bytes, len);
    at[len] = 0;
    at += len + 1;
    return out;
}

// Takes over the record: afterwards it belongs to the GUI side or has been freed, so a caller must
// not touch it again.
void queueSignal(EngineSignal s) {
    std::call_once(queueOnce, [] { asyncGui = mtqInit(); });
    // The result is the number of records now queued, with 0 for a failure or a missing queue.
    // Only a count of 1 runs the wake hook; records added behind a waiting one cause no further
    // wake.
    const uint32_t queued = asyncGui ? mtqPut(asyncGui, s) : 0;
    if (queued == 0) {  // the record is still ours
        KpzUtilLogWriteOOM("Out of memory in raise_signal %d\n", s->type);
        engineSignalFree(s);
        return;
    }
    // The record may already be taken and freed by the GUI here: only the count is read.
    if (queued == 1)
        if (EngineSignalWakeHook hook = wakeHook.load(std::memory_order_acquire)) hook();
}

void wrongFamily(const char* entry, SignalType code) {
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "%s: code %d is not of this family, ignored\n", entry, code);
}

// The GUI_MSG codes that count as the end of the connection: 17 to 19, 59, and 246 to 253 with
// both ends included.
bool terminatingMessage(int code) {
    return code == 17 || code == 18 || code == 19 || code == 59 || (code >= 246 && code <= 253);
}

// The server's prompt: a marker byte for each of seven fields at bytes 1 to 7, then
// from byte 8 the present fields in order, each as CARD16 length and content.
struct PromptFields {
    // Nonzero means the field is present. The content pointers lead into the message itself, so
    // they last only as long as it does, and the content has no zero byte at its end.
    uint8_t markers[7];
    const uint8_t* content[7];
    uint16_t len[7];
};

// Fails as soon as a length or a content would run past the end; bytes behind the last present
// field are ignored. With only the first marker set and 03 00 61 62 63 from byte 8 on, field 0 has
// length 3 and points at byte 10.
bool parsePrompt(const uint8_t* msg, size_t size, PromptFields* out) {
    if (size < 8) return false;
    WireCursor c(msg + 8, size - 8);
    for (int i = 0; i < 7; i++) {
        out->markers[i] = msg[1 + i];
        out->content[i] = nullptr;
        out->len[i] = 0;
        if (!out->markers[i]) continue;
        uint16_t n = 0;
        if (!c.u16(&n)) return false;
        const uint8_t* p = nullptr;
        if (!c.bytes(&p, n)) return false;
        out->content[i] = p;
        out->len[i] = n;
    }
    return true;
}

// Answers a prompt that asks only for environment values, without the GUI.  True
// when the prompt was of that kind (answered or not).
bool answerEnvironmentPrompt(const uint8_t* msg, size_t size) {
    PromptFields f;
    // A prompt that cannot be parsed is not answered here; the false result lets
    // raise_signal_bytes pass it to the GUI as it came.
    if (!parsePrompt(msg, size, &f)) return false;
    // The first four fields must be absent and the fifth present; the sixth and seventh have no
    // say in the choice.
    if (f.markers[0] || f.markers[1] || f.markers[2] || f.markers[3] || !f.markers[4]) return false;
    // Copied because fillEnvVars takes a C string and the field in the message is not terminated.
    std::string list(reinterpret_cast<const char*>(f.content[4]), f.len[4]);
    PioPtr pio = SharedPio;  // read only for the socket's address; the caller holds pioLock
    char* expansion = fillEnvVars(pio, list.c_str());
    // A null expansion is treated as an empty text, so a reply is still built, with a fifth field
    // of length 0.
    const char* exp = expansion ? expansion : "";
    // The field's length is a CARD16, so a longer expansion is cut at 0xFFFF bytes.
    const size_t expLen = strlen(exp) > 0xFFFF ? 0xFFFF : strlen(exp);
    uint8_t markers[7];
    memcpy(markers, msg + 1, 7);
    markers[6] = 0;  // the reply does not carry the seventh field
    // The 12 bytes are the header, the seven markers and a zero byte; each present field adds 2
    // for its length and then its content. With the fifth field alone and an expansion of 9 bytes
    // the total is 23, padded to 24, and the length field gets 6. This sum must match what the
    // loop below writes.
    size_t total = 12;
    for (int i = 0; i < 7; i++)
        if (markers[i]) total += 2 + (i == 4 ? expLen : f.len[i]);
    const size_t padded = (total + 3) & ~size_t{3};
    auto* b = static_cast<DynaBuf>(malloc(sizeof(_DynaBuf) + padded));
    // A reply too long for the length field is given up in the same way as a failed allocation.
    // The result is still true, so the GUI does not get the prompt instead.
    if (!b || padded / 4 > 0xFFFF) {
        free(b);
        free(expansion);
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "Out of memory expanding environment variables\n");
        return true;
    }
    b->size = b->len = static_cast<uint32_t>(padded);
    // malloc leaves the buffer unset; this supplies the zero byte behind the markers and the
    // padding at the end.
    memset(b->buf, 0, padded);
    uint8_t* p = b->buf;
    p = putCARD8(p, 128);
    p = putCARD8(p, 37);
    p = putLeCARD16(p, static_cast<uint16_t>(padded / 4));
    memcpy(p, markers, 7);
    p += 8;  // the seven markers and a zero byte
    for (int i = 0; i < 7; i++) {
        if (!markers[i]) continue;
        // The fifth field gets the expansion; the other present ones go back with the content the
        // server sent.
        const uint8_t* src = i == 4 ? reinterpret_cast<const uint8_t*>(exp) : f.content[i];
        const uint16_t n = static_cast<uint16_t>(i == 4 ? expLen : f.len[i]);
        p = putLeCARD16(p, n);
        if (n) memcpy(p, src, n);
        p += n;
    }
    free(expansion);
    EngineNotify n;
    memset(&n, 0, sizeof n);
    n.type = DATA_BUF;
    n.u.dataBuf = b;
    // Raised on the engine thread, which holds pioLock for its whole life.
    if (!engine_notify_try(&n)) KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Environment prompt not answered: no session\n");
    return true;
}

// The local setting "ScalingMode" of the GUI settings, 2 when it is not set.
int scaleModeSetting() { return SETTINGSgetItem("ScalingMode") ? SETTINGSgetInt("ScalingMode") : 2; }

}  // namespace

void raise_signal(SignalType code) {
    switch (code) {
    case GUI_CLOSE_SESSION: case GUI_PRINT_FILES: case GUI_UNSECURED_DESKTOP: case GUI_RESET: case GUI_RAISE:
    case GUI_SERVER_FILES: case GUI_PROXY_FILES: case GUI_SHARE: case GUI_EDIT_SHARE_LIST: case GUI_GRAB_INPUT:
    case GUI_VIEW_PROXY_LOG: case GUI_VIEW_CLIENT_LOG: case GUI_SUSPEND_CONFIRM: case GUI_NEGOTIATED:
    case GUI_CONFIRM_IDLE: case GUI_CANCEL_TERMINATE: case GUI_UPDATE_WATERMARK: case GUI_NETWORK_STATUS: {
        EngineSignal s = allocSignal(code, 0);
        if (s) queueSignal(s);
        return;
    }
    case GUI_UPDATE_CONFIG: {
        EngineSignal s = allocSignal(code, 0);
        if (!s) return;
        // The GUI gets a deep copy of its own, which engineSignalFree deletes; it stays null when
        // there is no configuration.
        const XconfigTree root = XCONFIGroot();  // held while it is copied
        s->u.config.json = root ? cJSON_Duplicate(root.get(), 1) : nullptr;
        // The decision is taken here and carried out by the GUI on its own thread.
        if (engineVariant.configSignalWithoutScaleMode) {
            // The scale fields stay zero from the allocation, and recordedScaleMode is left alone.
            queueSignal(s);
            return;
        }
        const int mode = scaleModeSetting();
        {
            std::lock_guard<std::mutex> g(scaleMutex);
            const bool first = recordedScaleMode < 0;
            const bool joinedView = engineGuiCalls.getShareStatus && engineGuiCalls.getShareStatus() != 0;
            s->u.config.scaleMode = mode;
            // The first configuration only records the mode. Later ones ask for a switch while the
            // share status is 0, even if the mode has not changed. With 2 recorded and a setting
            // of 1, share status 0 gives switch 1 and records 1; another status gives switch 0 and
            // keeps 2.
            s->u.config.switchScaleMode = (!first && !joinedView) ? 1 : 0;
            if (first || !joinedView) recordedScaleMode = mode;
        }
        queueSignal(s);
        return;
    }
    // Nothing is queued and no wake hook runs; the flag alone carries the request.
    case GUI_READY_TO_LOCK: bLockSession = 1; return;
    default: wrongFamily("raise_signal", code); return;
    }
}

void raise_signal_quit(int reason, int a, int b, int c, int d, int e) {
    // Set ahead of the allocation, so the flag holds even when the signal is dropped or memory
    // runs out.
    if (reason == 0) was_connection_terminated = 1;
    EngineSignal s = allocSignal(GUI_QUIT, 0);
    if (!s) return;
    // The quit borrows the geometry member: the reason is in its first field, the other five
    // values follow in order.
    s->u.geometry = {reason, a, b, c, d, e};
    queueSignal(s);
}

void raise_signal_int(SignalType code, int value) {
    switch (code) {
    case GUI_PRINT_NEXT: case GUI_FORCE_SINGLE: case GUI_IS_TRACING: case GUI_FSTOOLBAR: case GUI_SWM_STATE:
    case GUI_DESTROY_WINDOW: case GUI_MAP_WINDOW: case GUI_UNMAP_WINDOW: case GUI_MOVE_WINDOW_TO_TOP:
    case GUI_MOVE_WINDOW_TO_BOTTOM: case GUI_SETFOCUS: case GUI_MINIMIZE_WINDOW: {
        EngineSignal s = allocSignal(code, 0);
        if (!s) return;
        s->u.code = value;  // `window` shares the word
        queueSignal(s);
        return;
    }
    default: wrongFamily("raise_signal_int", code); return;
    }
}

void raise_signal_bytes(SignalType code, const void* bytes, size_t len) {
    if (!bytes) len = 0;
    switch (code) {
    case GUI_XDMCP: case GUI_PROXY_HOSTNAME: case GUI_TARGET_HOST_INFO: case GUI_EXISTING_TRACE_FILE:
    case GUI_FILE_NAME: {
        // For these three codes an empty payload raises nothing; the other two are queued with an
        // empty string.
        if (len == 0 && (code == GUI_XDMCP || code == GUI_PROXY_HOSTNAME || code == GUI_TARGET_HOST_INFO)) return;
        EngineSignal s = allocSignal(code, len);
        if (!s) return;
        uint8_t* at = tail(s);
        s->u.hostName = copyInto(at, bytes, len);
        queueSignal(s);
        return;
    }
    case GUI_TOKEN_OWNER: {
        EngineSignal s = allocSignal(code, 0);
        if (!s) return;
        // Unlike the other texts, this name is an allocation of its own, which engineSignalFree
        // releases by the signal's type. Without bytes the pointer stays null.
        if (len) {
            s->u.hostName = static_cast<char*>(malloc(len + 1));
            if (!s->u.hostName) {
                KpzUtilLogWriteOOM("Out of memory in raise_signal %d\n", code);
                free(s);
                return;
            }
            memcpy(s->u.hostName, bytes, len);
            s->u.hostName[len] = 0;
        }
        queueSignal(s);
        return;
    }
    case GUI_LOG_FILE_READ: case GUI_TRANSFER_FILE: case GUI_GET_REMOTE_LIST: case GUI_FT_STATUS_REPORT:
    case GUI_PRINT_LIST: case GUI_FILE_READ: {
        EngineSignal s = allocSignal(code, len);
        if (!s) return;
        uint8_t* at = tail(s);
        // The length travels with the copy because the bytes may include zeros; the zero byte
        // added behind them is not counted.
        s->u.data.len = len;
        s->u.data.value = reinterpret_cast<uint8_t*>(copyInto(at, bytes, len));
        queueSignal(s);
        return;
    }
    case GUI_PROMPT: {
        // Has to come first, since such a prompt must not reach the GUI as well. It reads
        // SharedPio, so whoever raises GUI_PROMPT must hold pioLock.
        if (answerEnvironmentPrompt(static_cast<const uint8_t*>(bytes), len)) return;
        EngineSignal s = allocSignal(code, len);
        if (!s) return;
        uint8_t* at = tail(s);
        s->u.prompt.buf = reinterpret_cast<uint8_t*>(copyInto(at, bytes, len));
        s->u.prompt.buflen = len;
        queueSignal(s);
        return;
    }
    default: wrongFamily("raise_signal_bytes", code); return;
    }
}

void raise_signal_sharing(SignalType code, int state, unsigned slave, int paused, unsigned inputEnabled) {
    if (code != GUI_TOKEN && code != GUI_SHARING_STATUS) return wrongFamily("raise_signal_sharing", code);
    EngineSignal s = allocSignal(code, 0);
    if (!s) return;
    s->u.sharing = {state, slave, paused, inputEnabled};
    queueSignal(s);
}

void raise_signal_message(SignalType code, int first, int second, const void* bytes, size_t len) {
    if (code != GUI_MSG && code != GUI_SESSION_STATUS && code != GUI_PROMPT_DIALOG)
        return wrongFamily("raise_signal_message", code);
    if (!bytes) len = 0;
    // Set before the record is made, so that a failed allocation still counts.
    if (code == GUI_MSG && terminatingMessage(first)) was_connection_terminated = 1;
    EngineSignal s = allocSignal(code, len);
    if (!s) return;
    uint8_t* at = tail(s);
    // Without bytes a prompt dialog still gets an empty string, while the other two codes get
    // null. The second value is likewise kept for those two only; a prompt dialog gets 0.
    char* text = (len || code == GUI_PROMPT_DIALOG) ? copyInto(at, bytes, len) : nullptr;
    if (code == GUI_SESSION_STATUS)
        s->u.status = {first, second, text};
    else
        s->u.msg = {first, code == GUI_MSG ? second : 0, text};
    queueSignal(s);
}

void raise_signal_session(uint32_t unmatch, const void* bytes, size_t len) {
    if (!bytes) len = 0;
    EngineSignal s = allocSignal(GUI_SESSION, len);
    if (!s) return;
    uint8_t* at = tail(s);
    // The text is null, not an empty string, when there are no bytes.
    s->u.sessionConfirm = {unmatch, len ? copyInto(at, bytes, len) : nullptr};
    queueSignal(s);
}

void raise_signal_share_confirm(SignalType code, const void* user, size_t userLen, const void* token,
                                size_t tokenLen) {
    if (code != GUI_SHADOW_CONFIRM && code != GUI_SHARE_CONFIRM) return wrongFamily("raise_signal_share_confirm", code);
    if (!user) userLen = 0;
    if (!token) tokenLen = 0;
    // Two copies need two zero bytes: one is added here, the other in allocSignal. A user of 4
    // bytes and a token of 6 take 5 + 7 = 12, which is 4 + 6 + 1 + 1.
    EngineSignal s = allocSignal(code, userLen + tokenLen + 1);
    if (!s) return;
    uint8_t* at = tail(s);
    s->u.shareConfirm.user = copyInto(at, user, userLen);
    s->u.shareConfirm.token = copyInto(at, token, tokenLen);
    queueSignal(s);
}

void raise_signal_adaptor(uint32_t width, uint32_t height, uint32_t scaling) {
    EngineSignal s = allocSignal(GUI_ADAPTOR, 0);
    if (!s) return;
    s->u.adaptor = {width, height, scaling};
    queueSignal(s);
}

void raise_signal_point(SignalType code, int x, int y) {
    if (code != GUI_WARP_POINTER && code != GUI_MOVE_SOFTWARE_CURSOR) return wrongFamily("raise_signal_point", code);
    EngineSignal s = allocSignal(code, 0);
    if (!s) return;
    s->u.warp = {x, y};
    queueSignal(s);
}

// Takes over the cursor data in every case: it is freed here if no record can be made, otherwise
// by engineSignalFree together with the record.
void raise_signal_cursor(int number, cursorData* data) {
    EngineSignal s = allocSignal(GUI_SHOW_POINTER, 0);
    if (!s) {
        cursorDataFree(data, number);
        return;
    }
    s->u.cursor = {number, data};
    queueSignal(s);
}

// Ownership of the image passes as with the cursor data; it has to be one malloc block, because
// plain free releases it.
void raise_signal_image(uint32_t window, qorImageData* image) {
    EngineSignal s = allocSignal(GUI_SET_WINDOW_IMAGE, 0);
    if (!s) {
        free(image);
        return;
    }
    s->u.image = {window, image};
    queueSignal(s);
}

void raise_signal_geometry(SignalType code, int window, int x, int y, int width, int height, int bw) {
    if (code != GUI_CREATE_WINDOW && code != GUI_MOVE_WINDOW && code != GUI_SET_MAX_CONTENT_SIZE &&
        code != GUI_SET_MIN_CONTENT_SIZE && code != GUI_SET_CONTENT_RESIZE_INCREMENTS)
        return wrongFamily("raise_signal_geometry", code);
    EngineSignal s = allocSignal(code, 0);
    if (!s) return;
    s->u.geometry = {window, x, y, width, height, bw};
    queueSignal(s);
}

void raise_signal_style(SignalType code, uint32_t window, uint32_t value) {
    switch (code) {
    case GUI_SET_WINDOW_STYLE: case GUI_SET_WINDOW_STYLE_MASK: case GUI_SET_WINDOW_STATE: case GUI_SET_FULLSCREEN:
    case GUI_SET_WINDOW_SCALE_MODE: case GUI_HIDE_MINIMIZE_BUTTON: case GUI_HIDE_MAXIMIZE_BUTTON:
    case GUI_SET_WINDOW_LEVEL: {
        EngineSignal s = allocSignal(code, 0);
        if (!s) return;
        s->u.style = {window, value};
        queueSignal(s);
        return;
    }
    default: wrongFamily("raise_signal_style", code); return;
    }
}

void raise_signal_title(uint32_t window, const void* bytes, size_t len) {
    if (!bytes) len = 0;
    EngineSignal s = allocSignal(GUI_SET_WINDOW_TITLE, len);
    if (!s) return;
    uint8_t* at = tail(s);
    // An empty title is queued as an empty string, not as null.
    s->u.title = {window, copyInto(at, bytes, len)};
    queueSignal(s);
}

void raise_signal_windows(SignalType code, uint32_t parent, uint32_t child) {
    if (code != GUI_MOVE_WINDOW_ABOVE && code != GUI_MOVE_WINDOW_BELOW && code != GUI_ADD_CHILD_WINDOW &&
        code != GUI_REMOVE_CHILD_WINDOW)
        return wrongFamily("raise_signal_windows", code);
    EngineSignal s = allocSignal(code, 0);
    if (!s) return;
    s->u.addchild = {parent, child};
    queueSignal(s);
}

void engineSignalSetWakeHook(EngineSignalWakeHook hook) { wakeHook.store(hook, std::memory_order_release); }

void engineSignalQueueForTest(EngineSignal s) {
    if (s) queueSignal(s);
}

// After this the next GUI_UPDATE_CONFIG counts as the first again and asks for no switch.
void engineSignalForgetScaleModeForTest() {
    std::lock_guard<std::mutex> lock(scaleMutex);
    recordedScaleMode = -1;
}

EngineSignal engine2gui_signal() {
    // The queue is made on first use by whichever side comes first, under the same
    // once-flag: the GUI's timer may poll while the engine raises its first signal.
    std::call_once(queueOnce, [] { asyncGui = mtqInit(); });
    if (!asyncGui) return nullptr;
    // Stays null if the fetch delivers nothing. A record that is returned belongs to the caller.
    void* p = nullptr;
    mtqFetch(asyncGui, &p);
    return static_cast<EngineSignal>(p);
}

// Frees what the type owns, then the record. Texts copied behind the record go with it and must
// not be freed or kept on their own. A consumer that keeps the token owner's name or the
// configuration tree must set that field to null first, which free and cJSON_Delete accept.
void engineSignalFree(EngineSignal s) {
    if (!s) return;
    switch (s->type) {
    case GUI_TOKEN_OWNER: free(s->u.hostName); break;
    case GUI_UPDATE_CONFIG: cJSON_Delete(s->u.config.json); break;
    case GUI_SHOW_POINTER: cursorDataFree(s->u.cursor.data, s->u.cursor.number); break;
    case GUI_SET_WINDOW_IMAGE: free(s->u.image.image); break;
    default: break;
    }
    free(s);
}
