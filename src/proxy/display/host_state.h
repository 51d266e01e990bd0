// What the preparation of the host display learns and makes, kept for every part of
// qorcx that speaks to that display later: the session's atom numbers mapped to host
// atoms, the extensions' opcodes, first events, first errors and versions, the
// largest cursor, the RENDER format tables, the per-depth scratch pixmaps, the
// XFree86 video-mode state and the table of host event handlers.
//
// Threads: the engine thread (and the GUI thread during engine start, before the
// engine thread exists); nothing here is locked.
#pragma once

#include <cstdint>

#include "engine/desktop.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// ---- Atoms ------------------------------------------------------------------------

// Session atom number to host atom (0: unknown).  Entries 1 to 68 are the core
// protocol's predefined atoms and map to themselves; 69 to 143 are interned by name
// at engine start (engineAtomNames); later numbers are told by the server.
extern uint32_t* atomMap;
extern uint32_t atomMapCount;
// First session atom number that is interned by name, and the number of such names.
constexpr uint32_t kFirstEngineAtom = 69;
constexpr uint32_t kEngineAtomCount = 75;
// The names of the session atoms 69 to 143, in number order.
extern const char* const engineAtomNames[kEngineAtomCount];
// Sets the map to `count` entries (grown with zeros or cut); false when memory ran
// out (the map is then unchanged).
bool atomMapResize(uint32_t count);
// The host atom of a session atom number, 0 beyond the map.
inline uint32_t mapSessionAtom(uint32_t atom) { return atom < atomMapCount ? atomMap[atom] : 0; }

// The host atom of "KPZ_PLID" (the session id of a host window), and the drag-and-drop
// atoms that host windows are marked with (interned on first use).
extern uint32_t hostAtomKpzPlid;
extern uint32_t hostAtomXdndAware;
extern uint32_t hostAtomXdndTypeList;

// ---- Extensions -------------------------------------------------------------------

struct HostExtension {
    uint8_t major;        // 0 when the host does not have it
    uint8_t first_event;
    uint8_t first_error;
};

struct HostExtensionVersion {
    uint32_t major, minor;
};

struct HostExtensions {
    HostExtension bigRequests, shape, glx, render, randr, xinerama, vidMode, composite, xkb;
    HostExtensionVersion randrVersion, compositeVersion;
};
extern HostExtensions hostExt;

extern uint32_t renderMajorOpcode;
extern uint32_t compositeMajorOpcode;

// The host-extension flag bits of engine start and the session's messages: bit 1 the
// video-mode check, bit 2 Composite, bit 3 XKEYBOARD, bit 5 set by the server's
// window-manager notification (item 7 with value 1).
extern uint32_t hostExtensionFlags;
constexpr uint32_t kHostExtWmHintsPosition = 0x20;

// The largest cursor the host accepts (QueryBestSize), 0 x 0 when unknown.
extern uint16_t hostCursorWidth, hostCursorHeight;

// ---- RENDER formats ---------------------------------------------------------------

// One entry of a format table.  Direct formats: code = depth << 24 | type << 16 |
// alpha bits << 12 | red bits << 8 | green bits << 4 | blue bits (type 1 alpha only,
// 2 ARGB, 3 ABGR, 8 BGRA), solid = a 1 x 1 repeating picture whose pixel has every
// alpha bit set (alpha-only formats; 0 otherwise).  Indexed formats: code = depth <<
// 24 | 4 << 16 | host visual id, solid = 0.  A table ends with an all-zero entry.
struct HostPictFormat {
    uint32_t code;
    uint32_t format;  // host PICTFORMAT id
    uint32_t solid;
};
extern HostPictFormat* hostDirectFormats;
extern HostPictFormat* hostIndexedFormats;

// ---- Scratch objects ----------------------------------------------------------------

// Per depth 1 to 32: a 1 x 1 host pixmap on which that depth's scratch GCs are made
// (xdt.scratchGC and xdt.scratchGC_reserved), 0 when the host lacks the depth.
extern uint32_t scratchPixmap[QOR_MAX_DEPTH + 1];

// ---- XFree86 video modes ------------------------------------------------------------

// One mode line as the host's video-mode extension describes it.
struct DisplayModeRec {
    uint32_t clock;
    uint32_t hdisplay, hsyncstart, hsyncend, htotal, hskew;
    uint32_t vdisplay, vsyncstart, vsyncend, vtotal;
    uint32_t flags;
};

struct LOCO {
    uint16_t red, green, blue;
};

struct HostSyncRange {
    uint32_t hi, lo;
};

constexpr int kMaxSyncRanges = 8;

struct ScrnInfoRec {
    float gammaRed, gammaGreen, gammaBlue;
    uint32_t gammaRampSize;
    LOCO* gammaRamp;  // gammaRampSize entries
    int32_t viewportX, viewportY;
    int programmableClock;
    struct {
        char* vendor;  // null when the host names none
        char* model;
        int nHsync, nVrefresh;
        HostSyncRange hsync[kMaxSyncRanges], vrefresh[kMaxSyncRanges];
    } monitor;
    DisplayModeRec* modes;  // every mode line, in the host's order
    uint32_t modeCount;
    DisplayModeRec currentMode;
};
extern ScrnInfoRec scrn;
// The host extension's major version (2 until a host answers).
extern uint32_t vidModeMajorVersion;

// Bytes of one mode line in the list of GetAllModeLines and in GetModeLine (from
// its dot clock to the end of its fixed part), by the extension's major version.
uint32_t vidModeLineBytes(bool longForm);
// Reads one mode line (dot clock first) into `mode`: in the long form (entries of
// GetAllModeLines) hskew is 32 bits, otherwise 16; a major version of 1 or below has
// none.  False, with `mode` untouched, when the bytes do not hold a whole line.
bool copyVidModeInfo(DisplayModeRec* mode, WireCursor bytes, bool longForm);

// ---- Host events ----------------------------------------------------------------------

// Handlers of the host's core events by type (0 and 1 are errors and replies and have
// none); engine start installs each filled slot of 2 to 35.  An empty slot: the event
// is read and dropped.
constexpr int kHostEventSlots = 36;
extern XioEventHandler hostEventTable[kHostEventSlots];
// The handler of RANDR's screen-change event, installed at RANDR's first event when
// the host has the extension (null: such events are dropped).
extern XioEventHandler hostScreenChangeHandler;

// Frees what the preparation allocated (the format tables, the video-mode state and
// the atom map) and forgets the host objects it made; the connection itself is not
// touched.
void hostStateRelease();

}  // namespace qorx
