#include "engine/session_handlers.h"

#include <strings.h>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/negotiate.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "media/audio_playback.h"

namespace {

// Marks the stream ended by the server: the read side then reports no broken
// connection.
void endStream(PioPtr pio) {
    if (pio) (void)sioExchangeEof(&pio->sio, true);
}

// Host requests the batch has produced leave before the GUI acts on a message.
void flushDisplay() {
    if (engineDisplayOps.flush) engineDisplayOps.flush();
}

// The server ended the session: both connections end, GUI_QUIT with reason 0.
void endSession(PioPtr pio) {
    flushDisplay();
    if (engineDisplayOps.markDisplayEof) engineDisplayOps.markDisplayEof();
    endStream(pio);
    raise_quit_signal(QOR_ABORT_CLOSED);
}

int forwardBytes(SignalType code, const uint8_t* data, uint32_t size) {
    raise_signal_bytes(code, data, size);
    return Success;
}

// CARD32 (or CARD64) n, then n bytes handed to the GUI.  An n past the payload is
// refused with nothing raised.
template <typename Count>
int forwardCounted(SignalType code, const uint8_t* data, uint32_t size) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, sizeof(Count), &in)) return rc;
    Count n = 0;
    const uint8_t* bytes = nullptr;
    if (!in.copy(&n, sizeof n) || !plovaTail(&in, n, &bytes)) return BadLength;
    raise_signal_bytes(code, bytes, static_cast<size_t>(n));
    return Success;
}

// CARD16 n, n bytes of a first text, the rest a second text.  An n past the payload
// is refused with nothing raised.
int forwardTwoTexts(SignalType code, const uint8_t* data, uint32_t size) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 2, &in)) return rc;
    uint16_t n = 0;
    const uint8_t* first = nullptr;
    if (!in.u16(&n) || !plovaTail(&in, n, &first)) return BadLength;
    const WireCursor second = in.rest();
    raise_signal_share_confirm(code, first, n, second.data(), second.remaining());
    return Success;
}

// Error codes whose detail text is shown (code 1 only where it is shown at all).
bool showsDetail(uint8_t code) {
    switch (code) {
    case 0: case 15: case 18: case 19: case 59: case 248: case 254: case 255: return true;
    case 1: return !engineVariant.proxyErrorPolicy;
    default: return false;
    }
}

// The severity a host-display program gives some codes whatever the flags said.
int proxySeverity(uint8_t code, int severity) {
    switch (code) {
    case 17: case 253: return 5;
    case 246: case 251: return xdt.slave ? 0 : 5;
    default: return severity;
    }
}

// The keys that change the root's size.
bool isScreenKey(const char* key) {
    static const char* const kKeys[] = {"UseAllMonitors", "FullScreen",  "SWMUseAllMonitors", "Width",
                                        "Height",         "CustomSize",  "CustomWidth",       "CustomHeight"};
    for (const char* k : kKeys)
        if (strcasecmp(key, k) == 0) return true;
    return false;
}

// Takes the members of update one by one from the front into tree, each replacing
// the member of the same name (found without regard to case, the readers' rule) in
// its place or added at the end.  Until a screen-size key has been seen, a
// "ScalingMode" on an unshared session of this client's own ends the merge: the
// members behind it are dropped.  True when the screen parameters changed.
// With `knownOnly` a member the tree does not hold is dropped, and every member is
// taken (no early stop).
bool mergeMembers(cJSON* tree, cJSON* update, bool knownOnly) {
    const bool stopAtScaling = !knownOnly && ShareStatus.load() == 0 && !xdt.slave;
    bool screenChanged = false;
    while (cJSON* m = update->child) {
        cJSON_DetachItemViaPointer(update, m);
        const char* key = m->string ? m->string : "";
        if (cJSON* old = cJSON_GetObjectItem(tree, key)) {
            cJSON_ReplaceItemViaPointer(tree, old, m);
        } else if (knownOnly) {
            cJSON_Delete(m);
            continue;
        } else {
            cJSON_AddItemToArray(tree, m);  // keeps the member's own name
        }
        if (screenChanged) continue;
        if (isScreenKey(key)) {
            screenChanged = true;
        } else if (stopAtScaling && strcasecmp(key, "ScalingMode") == 0) {
            screenChanged = true;
            break;
        }
    }
    return screenChanged;
}

}  // namespace

PLOVA_HANDLER(plAddXdmcpHost) { return forwardBytes(GUI_XDMCP, data, size); }
PLOVA_HANDLER(plTargetHostInfo) { return forwardBytes(GUI_TARGET_HOST_INFO, data, size); }
PLOVA_HANDLER(plStartupPrompt) { return forwardBytes(GUI_PROMPT, data, size); }
PLOVA_HANDLER(plTokenOwnerNameProc) { return forwardBytes(GUI_TOKEN_OWNER, data, size); }
PLOVA_HANDLER(plProxyHostnameProc) { return forwardBytes(GUI_PROXY_HOSTNAME, data, size); }
PLOVA_HANDLER(plProxyPrintFileList) { return forwardBytes(GUI_PRINT_LIST, data, size); }
PLOVA_HANDLER(plTransferFile) { return forwardBytes(GUI_TRANSFER_FILE, data, size); }
PLOVA_HANDLER(plGetDirectoryListing) { return forwardBytes(GUI_GET_REMOTE_LIST, data, size); }
PLOVA_HANDLER(plFTstatusReport) { return forwardBytes(GUI_FT_STATUS_REPORT, data, size); }

// The GUI learns of these from the code alone: the notice's text is its own.
PLOVA_HANDLER(plPrintFilesReady) {
    raise_signal(GUI_PRINT_FILES);
    return Success;
}
PLOVA_HANDLER(plDisableFileTransfer) {
    raise_signal(GUI_UNSECURED_DESKTOP);
    return Success;
}
PLOVA_HANDLER(plUnsecuredDesktop) {
    raise_signal(GUI_UNSECURED_DESKTOP);
    return Success;
}

PLOVA_HANDLER(plProxyGetExistingTraceFile) { return forwardCounted<uint32_t>(GUI_EXISTING_TRACE_FILE, data, size); }
PLOVA_HANDLER(plProxyGetFileName) { return forwardCounted<uint32_t>(GUI_FILE_NAME, data, size); }
PLOVA_HANDLER(plProxyFileRead) { return forwardCounted<uint64_t>(GUI_FILE_READ, data, size); }
PLOVA_HANDLER(plProxyLogFileRead) { return forwardCounted<uint32_t>(GUI_LOG_FILE_READ, data, size); }
PLOVA_HANDLER(plShareDlg) { return forwardTwoTexts(GUI_SHADOW_CONFIRM, data, size); }
PLOVA_HANDLER(plPermissionDlg) { return forwardTwoTexts(GUI_SHARE_CONFIRM, data, size); }

PLOVA_HANDLER(plIsTracing) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t state = 0;
    if (!in.u32(&state)) return BadLength;
    raise_signal_int(GUI_IS_TRACING, static_cast<int>(state));
    return Success;
}

PLOVA_HANDLER(plSessionStatus) {
    // An empty message carries no status.
    if (size == 0) return Success;
    WireCursor in;
    if (int rc = plovaRequest(data, size, 2, &in)) return rc;
    uint8_t a = 0, b = 0;
    if (!in.u8(&a) || !in.u8(&b)) return BadLength;
    const WireCursor rest = in.rest();
    raise_signal_message(GUI_SESSION_STATUS, a, b, rest.data(), rest.remaining());
    return Success;
}

PLOVA_HANDLER(plReadyToLockSession) {
    raise_signal(GUI_READY_TO_LOCK);
    return Success;
}

PLOVA_HANDLER(plErrorMessage) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 2, &in)) return rc;
    uint8_t flags = 0, code = 0;
    if (!in.u8(&flags) || !in.u8(&code)) return BadLength;
    flushDisplay();
    const bool proxy = engineVariant.proxyErrorPolicy;
    if (proxy && code == 1) return Success;
    // The bad-length notices are shown once at a time.
    if ((code == 19 || code == 59) && engineGuiCalls.messageNoticeOpen && engineGuiCalls.messageNoticeOpen(code))
        return Success;
    const WireCursor detail = in.rest();
    int severity = (flags & 1) ? 5 : flags == 0 ? 3 : 2;
    if (proxy) {
        KpzUtilLogWriteTyped(KPZ_LOG_DEBUG, "code = %d severity = %d\n", code, severity);
        severity = proxySeverity(code, severity);
    }
    if (showsDetail(code))
        raise_signal_message(GUI_MSG, code, severity, detail.data(), detail.remaining());
    else
        raise_signal_message(GUI_MSG, code, severity, nullptr, 0);
    return Success;
}

PLOVA_HANDLER(plTokenNotifyProc) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t kind = 0;
    if (!in.u8(&kind)) return BadLength;
    flushDisplay();
    if (kind == 2) {
        xdt.input_enabled = 0;
        xdt.follow_pointer = 1;
    } else if (kind <= 3 || (kind == 4 && engineVariant.token4EnablesInput)) {
        xdt.input_enabled = 1;
        xdt.follow_pointer = 1;
    }
    raise_signal_sharing(GUI_TOKEN, kind, xdt.slave ? 1 : 0, xdt.paused ? 1 : 0, xdt.input_enabled ? 1 : 0);
    return Success;
}

PLOVA_HANDLER(plPing) {
    static const uint8_t reply[4] = {128, 6, 1, 0};
    (void)plovaSend(pio, reply, sizeof reply, true);
    return Success;
}

PLOVA_HANDLER(plResponseDelay) {
    perfDataItem item{};
    if (perfDataFind(nullptr, "response delay", &item))
        perfDataSet(&item, static_cast<double>(GetTimeInMicros() - TimeSendPong) / 1000.0);
    return Success;
}

PLOVA_HANDLER(plQuit) {
    endSession(pio);
    return Success;
}

PLOVA_HANDLER(plAbortProc) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t reason = 0;
    if (!in.u8(&reason)) return BadLength;
    const bool log = KpzUtilGetLogLevel() > 1;
    if (engineVariant.askOnIdleAbort && (reason == ';' || reason == '<')) {
        // The user is asked first; the connections stay open.
        if (reason == ';') {
            if (log) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Session aborts? reason=ABORT_REASON_ASKUSERCONFIRM\n");
            raise_signal(GUI_CONFIRM_IDLE);
        } else {
            if (log) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Session aborts? reason=ABORT_REASON_LASTWINDOWCLOSED\n");
            raise_signal(GUI_CANCEL_TERMINATE);
        }
        return Success;
    }
    if (log) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Session aborts: reason=%d\n", reason);
    // ';' and '<' end the session but leave the connection open.
    if (reason == ';') {
        raise_signal_quit(5);
    } else if (reason == '<') {
        raise_signal_quit(6);
    } else {
        endSession(pio);
    }
    return Success;
}

PLOVA_HANDLER(plReadyToSuspendProc) {
    if (KpzUtilGetLogLevel() > 1) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Session has been suspended.\n");
    // The code-and-value request with code 2: the suspension is acknowledged.
    static const uint8_t ack[8] = {128, 38, 2, 0, 2, 0, 0, 0};
    if (engineVariant.suspendAbortsEngine) {
        // The acknowledgement and the display's requests leave first; the abort runs
        // once (a second suspension only acknowledges again).
        (void)plovaSend(pio, ack, sizeof ack, false);
        flushDisplay();
        if (pio && pio->sio.flush) pio->sio.flush(&pio->sio);
        _AbortDDX(pio, QOR_ABORT_FULLSCREEN);
        return Success;
    }
    (void)plovaSend(pio, ack, sizeof ack, true);
    endStream(pio);
    raise_signal_quit(4);
    return Success;
}

PLOVA_HANDLER(plLoadConfig) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t flags = 0;
    if (!in.u8(&flags)) return BadLength;
    if (in.empty()) return Success;
    // The text has no terminator: it is parsed within its length.
    const WireCursor text = in.rest();
    cJSON* parsed = cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.remaining());
    if (!parsed || !cJSON_IsObject(parsed)) {
        // A configuration is an object: anything else would leave the readers none.
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "LoadConfig: the configuration text is not a JSON object\n");
        cJSON_Delete(parsed);
        return Success;
    }
    bool screenChanged = false;
    const XconfigTree cur = XCONFIGroot();
    if ((flags & kLoadConfigReplace) || !cur) {
        XCONFIGsetRoot(parsed);
    } else {
        cJSON* next = cJSON_Duplicate(cur.get(), 1);
        if (!next) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "LoadConfig: out of memory copying the configuration\n");
            cJSON_Delete(parsed);
            return Success;
        }
        screenChanged = mergeMembers(next, parsed, engineVariant.loadConfigKnownKeysOnly);
        cJSON_Delete(parsed);
        XCONFIGsetRoot(next);
    }
    XCONFIGload();
    raise_signal(GUI_UPDATE_CONFIG);
    linuxSetupWindowMode();
    reloadProfile();
    if (screenChanged && engineDisplayOps.configScreenChanged) engineDisplayOps.configScreenChanged(pio);
    return Success;
}

PLOVA_HANDLER(plPerformancePanel) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t kind = 0;
    if (!in.u8(&kind)) return BadLength;
    if (kind != 0) return BadRequest;
    const WireCursor text = in.rest();
    if (proxyPerfData)
        (void)perfDataReceive(proxyPerfData, reinterpret_cast<const char*>(text.data()), text.remaining());
    return Success;
}

PLOVA_HANDLER(plProcessAudio) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kAudioPacketOffset, &in)) return rc;
    if (data[0] == kAudioKindPlay) (void)ProcessAudio(data + kAudioPacketOffset, size - kAudioPacketOffset);
    return Success;
}

PLOVA_HANDLER(plFreeClientResource) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 2, &in)) return rc;
    uint16_t index = 0;
    if (!in.u16(&index)) return BadLength;
    if (engineDisplayOps.freeClient) engineDisplayOps.freeClient(pio, index);
    return Success;
}

PLOVA_HANDLER(plGrabButton) { return Success; }
PLOVA_HANDLER(plUngrabButton) { return Success; }
PLOVA_HANDLER(plCopyRect) { return BadImplementation; }
PLOVA_HANDLER(plBundleProc) { return BadImplementation; }
