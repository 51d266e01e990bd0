// Events between the engine and the GUI share one list of codes, tagSignal.  From the
// GUI to the engine, any thread hands an EngineNotify record to engine_notify, which
// encodes it as a client request for the server (first byte 128) or as a local
// window event for the engine thread (first byte 0) and queues it on the
// connection's async_pio queue; the engine task task_async_pio sends the requests
// and applies the local events on the engine thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/pio.h"
#include "foundation/dyna_buf.h"

typedef enum tagSignal {
    // Session and dialogs.
    GUI_QUIT = 0, GUI_XDMCP = 1, GUI_CLOSE_WINDOW = 2, GUI_CLOSE_SESSION = 3, GUI_TXREQ = 4, GUI_TOKEN = 5,
    GUI_TOKEN_OWNER = 6, GUI_SHARING_STATUS = 7, GUI_MSG = 8, GUI_PRINT_FILES = 9, GUI_TRACE_START = 10,
    GUI_TRACE_STOP = 11, GUI_TRACE_COMMENT = 12, GUI_EXISTING_TRACE_FILE = 13, GUI_FILE_NAME = 14,
    GUI_LOG_FILE_READ = 15, GUI_FILE_READ = 16, GUI_FILE_DELETE = 17, GUI_FILE_CANCEL = 18, GUI_TRANSFER_FILE = 19,
    GUI_GET_REMOTE_LIST = 20, GUI_PROXY_RENAME_FILE = 21, GUI_FT_STATUS_REPORT = 22, GUI_UNSECURED_DESKTOP = 23,
    GUI_PRINT_LIST = 24, GUI_PRINT_NEXT = 25, GUI_RESET = 26, GUI_PROMPT = 27, GUI_SESSION = 28,
    GUI_PROMPT_CANCEL = 29, GUI_RAISE = 30, GUI_SHADOW_CONFIRM = 31, GUI_SHARE_CONFIRM = 32, GUI_SERVER_FILES = 33,
    GUI_PROXY_FILES = 34, GUI_SHARE = 35, GUI_EDIT_SHARE_LIST = 36, GUI_GRAB_INPUT = 37, GUI_VIEW_PROXY_LOG = 38,
    GUI_VIEW_CLIENT_LOG = 39, GUI_FOCUS = 40, GUI_ADAPTOR_READY = 41, GUI_ADAPTOR = 42, GUI_FORCE_SINGLE = 43,
    GUI_SUSPEND_CONFIRM = 44, GUI_RESET_SUSPEND = 45, GUI_SIGNAL_RESERVED = 46, GUI_SUSPEND_DESCRIPTION = 47,
    GUI_UNAUTHORIZED_XCONNECTION = 48, GUI_FORWARD_TO_PROXY = 49,
    // Pointer, negotiation, configuration, log and root window.
    GUI_POINTER_EVENT = 50, GUI_WARP_POINTER = 51, GUI_SHOW_POINTER = 52, GUI_NEGOTIATED = 53,
    GUI_UPDATE_CONFIG = 54, GUI_LOG = 55, GUI_IS_TRACING = 56, GUI_SCALE_ROOT = 57, GUI_SET_TITLE = 58,
    GUI_FSTOOLBAR = 59, GUI_SWM_STATE = 60, GUI_SHOW_SOFTWARE_CURSOR = 61, GUI_MOVE_SOFTWARE_CURSOR = 62,
    // Window management, engine to GUI.
    GUI_SET_WINDOW_IMAGE = 63, GUI_CREATE_WINDOW = 64, GUI_DESTROY_WINDOW = 65, GUI_MAP_WINDOW = 66,
    GUI_UNMAP_WINDOW = 67, GUI_SET_WINDOW_STYLE = 68, GUI_SET_WINDOW_STYLE_MASK = 69, GUI_SET_WINDOW_TITLE = 70,
    GUI_MOVE_WINDOW = 71, GUI_MOVE_WINDOW_TO_TOP = 72, GUI_MOVE_WINDOW_TO_BOTTOM = 73, GUI_MOVE_WINDOW_ABOVE = 74,
    GUI_MOVE_WINDOW_BELOW = 75, GUI_SET_WINDOW_STATE = 76, GUI_SET_FULLSCREEN = 77, GUI_SET_WINDOW_SCALE_MODE = 78,
    GUI_ADD_CHILD_WINDOW = 79, GUI_REMOVE_CHILD_WINDOW = 80, GUI_SET_MAX_CONTENT_SIZE = 81,
    GUI_SET_MIN_CONTENT_SIZE = 82, GUI_HIDE_MINIMIZE_BUTTON = 83, GUI_HIDE_MAXIMIZE_BUTTON = 84, GUI_SETFOCUS = 85,
    GUI_MINIMIZE_WINDOW = 86,
    // Window events, GUI to engine.
    GUI_WINDOW_DESTROYED = 87, GUI_WINDOW_RESIZED = 88, GUI_WINDOW_MOVED = 89, GUI_WINDOW_GOT_FOCUS = 90,
    GUI_WINDOW_GOT_CLICKED = 91, GUI_WINDOW_LOST_FOCUS = 92, GUI_WINDOW_MINIMIZED = 93, GUI_WINDOW_DEMINIMIZED = 94,
    GUI_WINDOW_ENTERED_FULLSCREEN = 95, GUI_WINDOW_EXITED_FULLSCREEN = 96,
    // Prompts, selections, idle, security, bandwidth and status.
    GUI_PROMPT_DIALOG = 97, GUI_SCREEN_PARAMETERS_CHANGED = 98, GUI_PASTE = 99, GUI_COPY_X_SEL = 100,
    GUI_CLEAR_X_SEL = 101, GUI_MOVERESIZEDONE = 102, GUI_SET_CONTENT_RESIZE_INCREMENTS = 103, GUI_CONFIRM_IDLE = 104,
    GUI_IDLE_SUSPEND = 105, GUI_IDLE_TERMINATE = 106, GUI_IDLE_RESET = 107, GUI_SET_WINDOW_LEVEL = 108,
    GUI_SECURITY_CANCEL_CONFIRM = 109, GUI_SECURITY_ACCEPT_CONFIRM = 110, GUI_SHOW_BACKDROP = 111,
    GUI_MOUSE_ACTION_TO_X = 112, GUI_CANCEL_TERMINATE = 113, GUI_PROXY_HOSTNAME = 114, GUI_DND_BRIDGE_WINDOW = 115,
    GUI_TARGET_HOST_INFO = 116, GUI_UPDATE_WATERMARK = 117, GUI_SET_EXPERIENCE = 118, GUI_SET_BANDWIDTH = 119,
    GUI_NETWORK_STATUS = 120, GUI_SESSION_STATUS = 121, GUI_READY_TO_LOCK = 122, DATA_BUF = 123,
} SignalType;

#define SIGNAL_CODE_COUNT 124

// The GUI-to-engine record: built on the caller's stack and consumed during the
// call; texts and bytes are copied into the request.
struct EngineNotify {
    SignalType type;
    union {
        uint32_t adaptor;
        int32_t choice;
        uint32_t handle;
        void* ptr;
        const char* filename;
        struct { int choice; const char* hostName; } xdmcp;
        struct { int choice; int window; } closeWindow;
        struct { int choice; int len; const char* comment; } comment;
        struct { size_t len; const char* msg; } log;
        struct {
            int choice;
            const char *host, *user, *passwd, *command, *env, *index;
            const uint8_t* pubKey;
            size_t pubKeyLen;
        } prompt;
        struct { int code; int progress; const char* msg; } status;
        struct { int flag; const char* name; } fileRead;
        struct { int request; int value; } txreq;
        struct { int choice; const char* host; } unxconn;
        struct { int type; int x; int y; } pointer;
        struct { int code, x, y, width, height, bw; } geometry;
        struct { int choice; const char* szToken; } shareConfirm;
        struct { int choice; const char* sxTitle; } setTitle;
        struct { int paste_type; int last_packet; size_t data_len; const uint8_t* szdata; } paste;
        struct {
            int direction, filetype, action, progress;
            uint64_t filesize;
            const char *desktop_fname, *proxy_fname;
            uint64_t datalen;
            const uint8_t* pdata;
            // Optional: a record from notifyTransferRecord() whose data part pdata
            // points into, the chunk already read there.  engine_notify takes it over
            // (sent as it is when the names and length still fit it, else copied
            // from and freed), so that a chunk is not copied once more.
            DynaBuf record;
        } ftransfer;
        struct { int option; const char* remote_dir; } getdir;
        struct { const char *source_file, *dest_file; } rename_file;
        struct { int experience; } setexperience;
        struct { int bandwidth; } setbandwidth;
        DynaBuf dataBuf;
    } u;
};

// Local window events (records that start with byte 0): byte 1 is the event code.
enum {
    LOCAL_ADAPTOR_READY = 0, LOCAL_FOCUS = 1, LOCAL_SCALE_ROOT = 2, LOCAL_SET_TITLE = 3, LOCAL_FSTOOLBAR = 4,
    LOCAL_SOFTWARE_CURSOR = 5, LOCAL_PROMPT_DIALOG = 6, LOCAL_RESIZED = 7, LOCAL_MOVED = 8, LOCAL_GOT_FOCUS = 9,
    LOCAL_CLICKED = 10, LOCAL_LOST_FOCUS = 11, LOCAL_MINIMIZED = 12, LOCAL_RESTORED = 13,
    LOCAL_ENTERED_FULLSCREEN = 14, LOCAL_EXITED_FULLSCREEN = 15, LOCAL_CLOSE = 16, LOCAL_SCREEN_CHANGED = 17,
    LOCAL_MOVERESIZE_DONE = 18, LOCAL_DESTROYED = 19, LOCAL_COPY_SELECTION = 20, LOCAL_DND_BRIDGE = 21,
    // The user's answer to the session choice, taken to the engine thread so that the
    // negotiation, which reads the socket there, accepts the device on its own thread.
    LOCAL_ACCEPT_DEVICE = 22,
};

// A record of more than this many 4-byte words cannot be described by the 16-bit
// length field; such records are refused.
#define NOTIFY_MAX_WORDS 0xFFFFu
// The longest client-log text one request carries: (0xFFFF - 2) words.
#define NOTIFY_MAX_LOG_BYTES ((NOTIFY_MAX_WORDS - 2u) * 4u)

// Any thread; takes pioGet for the call (nothing without a session).  Must not be
// called by a thread that holds pioLock: such callers use engine_notify_held.
void engine_notify(const EngineNotify* record);
// The same for a caller that holds pioLock (for reading) with the connection pio.
void engine_notify_held(PioPtr pio, const EngineNotify* record);
// For the log sink: never waits for pioLock.  Returns false when the lock could not be
// taken at once (a writer holds it), so that nothing was queued and the caller keeps
// the text; true otherwise (queued, or no session).
bool engine_notify_try(const EngineNotify* record);

// The largest chunk of selection content one paste notification (GUI_PASTE, the
// client request minor 34) carries: its 16-bit length field and the 8-byte head
// must fit one 64 KiB request.
inline constexpr size_t kPasteChunk = 65527;

// Hands `each` one GUI_PASTE record per chunk of at most kPasteChunk bytes of the
// data (format `type`), the last one flagged.
template <class Each>
void forEachPasteChunk(int type, const uint8_t* data, size_t size, Each each) {
    for (size_t at = 0; at < size;) {
        const size_t n = size - at < kPasteChunk ? size - at : kPasteChunk;
        EngineNotify record{};
        record.type = GUI_PASTE;
        record.u.paste.paste_type = type;
        record.u.paste.last_packet = at + n == size ? 1 : 0;
        record.u.paste.data_len = n;
        record.u.paste.szdata = data + at;
        each(static_cast<const EngineNotify&>(record));
        at += n;
    }
}

// Builds the queued record of a notification (what engine_notify would queue), or
// null for "nothing"; `joined` is the joined-session state.  DATA_BUF and
// GUI_FORWARD_TO_PROXY hand back the caller's buffer itself.
DynaBuf notifyBuildRecord(PioPtr pio, const EngineNotify* record, bool joined);

// A transfer request's record for these names with room for `datalen` bytes of data,
// *data pointing at that room; the rest is filled in when it is handed to
// engine_notify as u.ftransfer.record.  Released with free(); nullptr when out of
// memory or too long for one request.
DynaBuf notifyTransferRecord(const char* desktop_fname, const char* proxy_fname, uint32_t datalen, uint8_t** data);

// The engine task that drains async_pio (engine thread only; the client is the
// connection).
void task_async_pio(int fd, short events, void* pio);
// Releases what engine_notify made on the connection: kills the engine task, frees
// the queued items and the queue.  Engine shutdown calls it with the write lock held.
void engineNotifyRelease(PioPtr pio);

// Request builders: each returns a new DynaBuf (or the given one, appended to), or
// null when memory runs out.
DynaBuf _txreq(int code, int value);
DynaBuf _trace_comment(DynaBuf buf, int flags, const char* text, int length);
DynaBuf _trace_start();
DynaBuf _file_read(DynaBuf buf, const char* name, int flag);
DynaBuf _pack_window_event(uint32_t window, int code);

// Expands a comma-separated list of "%NAME%" references for a prompt reply into
// "entry=value" items; "c" and "C" name the local address of the session socket.
// The user's proxy credentials are never handed out: QOR_PROXY_CRED is not answered,
// and the value of a variable whose name ends in "proxy" (any case) loses the login
// part of each of its proxies.  A new text (free), or null when nothing was found.
char* fillEnvVars(PioPtr pio, const char* list);
// A comma-separated proxy list with the "user[:password]@" part of each entry taken
// out ("http://u:p@h:8080,u@g" gives "http://h:8080,g").
std::string proxiesWithoutCredentials(const std::string& value);

// The text's length, capped at 65535.
uint16_t strlen16(const char* text);
