// Signals from the engine to the GUI.  The engine (any thread, mostly the engine
// thread) raises a signal with the entry point of its argument family; the payload is
// copied into one EngineSignal record, queued on _async_gui, and the GUI's timer takes
// the records with engine2gui_signal and frees each with one free() (the exceptions
// are given with the families).
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "engine/notify.h"
#include "foundation/mt_queue.h"

struct cursorData;
struct qorImageData;

typedef struct _EngineSignal {
    SignalType type;
    struct _EngineSignal* next;  // not used by the queue
    union {
        int32_t code;
        char* hostName;  // also proxyHostname, targetHostInfo, filename
        int32_t window;
        // GUI_UPDATE_CONFIG: a deep copy of the session configuration (the GUI deletes
        // it), and the engine's decision on the session window's scale mode, which the
        // GUI carries out on its own thread.
        struct { cJSON* json; int switchScaleMode; int scaleMode; } config;
        struct { uint32_t width, height, scaling; } adaptor;
        struct { int32_t code, severity; char* msg; } msg;
        struct { int32_t code, progress; char* msg; } status;
        struct { uint8_t* buf; size_t buflen; } prompt;
        struct { uint32_t unmatch; char* msg; } sessionConfirm;
        struct { char* user; char* token; } shareConfirm;
        struct { int32_t x, y; } warp;
        struct { int32_t number; cursorData* data; } cursor;
        struct { size_t len; uint8_t* value; } data;
        struct { int32_t code, x, y, width, height, bw; } geometry;
        struct { int32_t code; uint32_t slave; int32_t paused; uint32_t input_enabled; } sharing;
        struct { uint32_t window; qorImageData* image; } image;
        struct { uint32_t window, style; } style;
        struct { uint32_t window; char* title; } title;
        struct { int32_t xid; char* window_name; } windowname;
        struct { uint32_t parent, child; } addchild;
    } u;
} *EngineSignal;

// Set by GUI_QUIT with reason 0 and by the terminating message codes of GUI_MSG; read
// by the reconnect decision and the process entry.
extern int was_connection_terminated;
// Set by GUI_READY_TO_LOCK: the server locked the idle session.
extern int bLockSession;

// ---- Entry points, one per argument family ------------------------------------------
// Each accepts only the codes of its family (others are ignored with a log line) and
// returns nothing; failures are logged and the session goes on.

// The code alone: GUI_CLOSE_SESSION, GUI_PRINT_FILES, GUI_UNSECURED_DESKTOP, GUI_RESET,
// GUI_RAISE, GUI_SERVER_FILES, GUI_PROXY_FILES, GUI_SHARE, GUI_EDIT_SHARE_LIST,
// GUI_GRAB_INPUT, GUI_VIEW_PROXY_LOG, GUI_VIEW_CLIENT_LOG, GUI_SUSPEND_CONFIRM,
// GUI_NEGOTIATED, GUI_CONFIRM_IDLE, GUI_CANCEL_TERMINATE, GUI_UPDATE_WATERMARK,
// GUI_NETWORK_STATUS; also GUI_UPDATE_CONFIG (a copy of the configuration) and
// GUI_READY_TO_LOCK (no record: sets bLockSession).
void raise_signal(SignalType code);
// GUI_QUIT: the abort reason and five more integers, in the geometry layout.
void raise_signal_quit(int reason, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0);
// One integer in `code`: GUI_PRINT_NEXT, GUI_FORCE_SINGLE, GUI_IS_TRACING,
// GUI_FSTOOLBAR, GUI_SWM_STATE.  A window in `window`: GUI_DESTROY_WINDOW,
// GUI_MAP_WINDOW, GUI_UNMAP_WINDOW, GUI_MOVE_WINDOW_TO_TOP, GUI_MOVE_WINDOW_TO_BOTTOM,
// GUI_SETFOCUS, GUI_MINIMIZE_WINDOW.
void raise_signal_int(SignalType code, int value);
// Bytes: a zero-terminated copy in hostName for GUI_XDMCP, GUI_PROXY_HOSTNAME,
// GUI_TARGET_HOST_INFO (nothing for length 0), GUI_EXISTING_TRACE_FILE,
// GUI_FILE_NAME; GUI_TOKEN_OWNER's copy is a separate allocation (freed apart);
// `data` {len, copy} for GUI_LOG_FILE_READ, GUI_TRANSFER_FILE, GUI_GET_REMOTE_LIST,
// GUI_FT_STATUS_REPORT, GUI_PRINT_LIST, GUI_FILE_READ; `prompt` for GUI_PROMPT (an
// environment-only prompt is answered by the engine and not raised).
void raise_signal_bytes(SignalType code, const void* bytes, size_t len);
// GUI_TOKEN, GUI_SHARING_STATUS.
void raise_signal_sharing(SignalType code, int state, unsigned slave, int paused, unsigned inputEnabled);
// GUI_MSG (code, severity), GUI_SESSION_STATUS (code, progress), GUI_PROMPT_DIALOG
// (code; the second number is not used): a copy of the text, null for length 0
// (GUI_PROMPT_DIALOG always copies).
void raise_signal_message(SignalType code, int first, int second, const void* bytes, size_t len);
// GUI_SESSION: the unmatch value and a copy of the text (null for length 0).
void raise_signal_session(uint32_t unmatch, const void* bytes, size_t len);
// GUI_SHADOW_CONFIRM, GUI_SHARE_CONFIRM: zero-terminated copies of both texts.
void raise_signal_share_confirm(SignalType code, const void* user, size_t userLen, const void* token,
                                size_t tokenLen);
// GUI_ADAPTOR.
void raise_signal_adaptor(uint32_t width, uint32_t height, uint32_t scaling);
// GUI_WARP_POINTER, GUI_MOVE_SOFTWARE_CURSOR.
void raise_signal_point(SignalType code, int x, int y);
// GUI_SHOW_POINTER: the cursor frames (foundation/window_records.h) are handed over, not
// copied; the record frees each frame's pixels and the array.
void raise_signal_cursor(int number, cursorData* data);
// GUI_SET_WINDOW_IMAGE: the image record is handed over.
void raise_signal_image(uint32_t window, qorImageData* image);
// GUI_CREATE_WINDOW, GUI_MOVE_WINDOW, GUI_SET_MAX_CONTENT_SIZE, GUI_SET_MIN_CONTENT_SIZE,
// GUI_SET_CONTENT_RESIZE_INCREMENTS.
void raise_signal_geometry(SignalType code, int window, int x, int y, int width, int height, int bw);
// GUI_SET_WINDOW_STYLE, GUI_SET_WINDOW_STYLE_MASK, GUI_SET_WINDOW_STATE,
// GUI_SET_FULLSCREEN, GUI_SET_WINDOW_SCALE_MODE, GUI_HIDE_MINIMIZE_BUTTON,
// GUI_HIDE_MAXIMIZE_BUTTON, GUI_SET_WINDOW_LEVEL.
void raise_signal_style(SignalType code, uint32_t window, uint32_t value);
// GUI_SET_WINDOW_TITLE.
void raise_signal_title(uint32_t window, const void* bytes, size_t len);
// GUI_MOVE_WINDOW_ABOVE, GUI_MOVE_WINDOW_BELOW, GUI_ADD_CHILD_WINDOW,
// GUI_REMOVE_CHILD_WINDOW.
void raise_signal_windows(SignalType code, uint32_t parent, uint32_t child);

// The next record of _async_gui, or null when it is empty.  The
// caller owns and frees it.
EngineSignal engine2gui_signal();

// The GUI's wake-up: called (from the raising thread) each time a record is queued
// onto an empty queue, so that the GUI can drain it at once instead of at its next
// tick.  Records queued behind one that is still waiting do not call it: the drain
// that the first one started takes them too.  The hook must be cheap, thread-safe and
// must not raise signals itself; null removes it.  The engine knows nothing of the
// GUI's main loop: the GUI installs the hook.
typedef void (*EngineSignalWakeHook)();
void engineSignalSetWakeHook(EngineSignalWakeHook hook);

// Test seam: queues a ready-made record as it is (codes that raise_signal never
// queues among them); the queue takes it over like any raised record.
void engineSignalQueueForTest(EngineSignal s);
// Test seam: forgets the scale mode decided so far, so that the next
// GUI_UPDATE_CONFIG is again the first of the process.
void engineSignalForgetScaleModeForTest();

// Frees a record the way its family says (the separately handed-over objects too).
void engineSignalFree(EngineSignal s);
