/*
 * Holds the process-wide record of the host display and the few functions that resize, decode or
 * drop it. Everything starts empty, with zero or null standing for unknown, except the video-mode
 * version, which starts at 2. That version picks the wire layout for both the size calculation and
 * the mode-line reader, so it has to be settled before either is used. Releasing returns the heap
 * blocks and resets most of the values, which lets a later preparation start afresh.
 */
#include "proxy/display/host_state.h"

#include <cstdlib>
#include <cstring>

#include "proxy/display/host_profile.h"

namespace qorx {

HostProfile hostProfile;

uint32_t* atomMap = nullptr;
uint32_t atomMapCount = 0;
uint32_t hostAtomKpzPlid = 0;
uint32_t hostAtomXdndAware = 0;
uint32_t hostAtomXdndTypeList = 0;

// The server numbers these atoms the same way: the order is part of the protocol.
const char* const engineAtomNames[kEngineAtomCount] = {
    "_MOTIF_WM_HINTS", "KPZ_BACKDROP", "_MOTIF_WM_INFO", "_KPZ_WM_TOPMOST", "WM_STATE", "WM_PROTOCOLS",
    "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_COLORMAP_WINDOWS", "TEXT", "_NET_CURRENT_DESKTOP", "_NET_WORKAREA",
    "_NET_FRAME_EXTENTS", "_WIN_STATE", "_WIN_WORKSPACE", "_WIN_WS_UNMAPPED", "_NET_WM_ICON",
    "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
    "_NET_WM_STATE_MODAL", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
    "_NET_WM_STATE_SHADED", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW", "_NET_WM_STATE_DEMANDS_ATTENTION",
    "_NET_WM_NAME", "_NET_WM_VISIBLE_NAME", "_NET_WM_ICON_NAME", "_NET_WM_VISIBLE_ICON_NAME",
    "_NET_WM_STATE_FOCUSED", "_NET_WM_DESKTOP", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE",
    "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_SHADE", "_NET_WM_ACTION_STICK",
    "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_CHANGE_DESKTOP", "_NET_WM_ACTION_CLOSE", "_NET_WM_STRUT", "_NET_WM_STRUT_PARTIAL",
    "_NET_WM_ICON_GEOMETRY", "_NET_WM_PID", "_NET_WM_USER_TIME", "_NET_WM_PING", "_NET_WM_SYNC_REQUEST",
    "_DT_WORKSPACE_PRESENCE", "XKLAVIER_STATE", "COMPOUND_TEXT", "UTF8_STRING",
    "_NET_WM_ACTION_FULLSCREEN_MONITORS", "XDND_DATA_TYPES", "XDND_ACTION", "WM_CHANGE_STATE",
    "XA_KPZ_FLUSH_FREEZE", "XA_KPZ_SUSPEND_RESUME", "XA_KPZ_EXTERN_WIN_CONTENT", "_XKB_RULES_NAMES",
};

// Existing entries keep their values up to the smaller of the two sizes. The block may move, so a
// pointer taken into the map earlier is invalid after a successful change of size.
bool atomMapResize(uint32_t count) {
    if (count == atomMapCount) return true;
    // Zero is handled apart because realloc with size 0 may return null, which would read as out
    // of memory.
    if (count == 0) {
        free(atomMap);
        atomMap = nullptr;
        atomMapCount = 0;
        return true;
    }
    auto* grown = static_cast<uint32_t*>(realloc(atomMap, sizeof(uint32_t) * count));
    if (!grown) return false;
    // Only the new tail is cleared: growing from 69 to 144 entries zeroes 69 to 143, so they read
    // as unknown until filled.
    if (count > atomMapCount) memset(grown + atomMapCount, 0, sizeof(uint32_t) * (count - atomMapCount));
    atomMap = grown;
    atomMapCount = count;
    return true;
}

HostExtensions hostExt;
uint32_t renderMajorOpcode = 0;
uint32_t compositeMajorOpcode = 0;
uint32_t hostExtensionFlags = 0;
uint16_t hostCursorWidth = 0, hostCursorHeight = 0;

HostPictFormat* hostDirectFormats = nullptr;
HostPictFormat* hostIndexedFormats = nullptr;

// Indexed by the depth itself, hence the extra element.
uint32_t scratchPixmap[QOR_MAX_DEPTH + 1];

// Owns four heap blocks: the gamma ramp, both monitor strings and the mode list. They must come
// from malloc, as release passes them to free.
ScrnInfoRec scrn;
uint32_t vidModeMajorVersion = 2;

XioEventHandler hostEventTable[kHostEventSlots];
XioEventHandler hostScreenChangeHandler = nullptr;

uint32_t vidModeLineBytes(bool longForm) {
    // Dot clock, four horizontal and four vertical 16-bit values and the flags; from
    // version 2 on also hskew, padding and the reserved words and private size.
    if (vidModeMajorVersion <= 1) return 4 + 8 + 8 + 4 + 4;
    // Long: 4 + 8 + 4 + 8 + 4 + 4 = 32 up to the flags, plus 16 for the reserved words and private
    // size. The 16-bit hskew and padding of the short form save 4.
    return longForm ? 48 : 44;
}

bool copyVidModeInfo(DisplayModeRec* mode, WireCursor in, bool longForm) {
    // Filled locally so that a short read leaves the caller's record alone; hskew stays 0 for
    // version 1.
    DisplayModeRec m{};
    uint16_t h[4], v[4];
    if (!in.u32(&m.clock)) return false;
    for (uint16_t& x : h)
        if (!in.u16(&x)) return false;
    if (vidModeMajorVersion > 1) {
        if (longForm) {
            if (!in.u32(&m.hskew)) return false;
        } else {
            uint16_t skew;
            if (!in.u16(&skew)) return false;
            m.hskew = skew;
        }
    }
    for (uint16_t& x : v)
        if (!in.u16(&x)) return false;
    // Padding as wide as hskew precedes the flags.
    if (vidModeMajorVersion > 1 && !in.skip(longForm ? 4 : 2)) return false;
    if (!in.u32(&m.flags)) return false;
    m.hdisplay = h[0];
    m.hsyncstart = h[1];
    m.hsyncend = h[2];
    m.htotal = h[3];
    m.vdisplay = v[0];
    m.vsyncstart = v[1];
    m.vsyncend = v[2];
    m.vtotal = v[3];
    *mode = m;
    return true;
}

// Sends nothing to the host; ids are merely forgotten. A repeated call is harmless, since every
// freed pointer is nulled.
void hostStateRelease() {
    free(hostDirectFormats);
    free(hostIndexedFormats);
    hostDirectFormats = hostIndexedFormats = nullptr;
    free(scrn.gammaRamp);
    free(scrn.monitor.vendor);
    free(scrn.monitor.model);
    free(scrn.modes);
    // Must follow the frees above, because it overwrites the only pointers to those blocks.
    scrn = ScrnInfoRec{};
    vidModeMajorVersion = 2;
    atomMapResize(0);
    hostAtomKpzPlid = hostAtomXdndAware = hostAtomXdndTypeList = 0;
    hostExt = HostExtensions{};
    renderMajorOpcode = compositeMajorOpcode = 0;
    hostCursorWidth = hostCursorHeight = 0;
    memset(scratchPixmap, 0, sizeof scratchPixmap);
}

}  // namespace qorx
