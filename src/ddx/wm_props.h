// The window-manager properties of the session's top-level windows, read straight
// from the embedded server's property lists: hints, names, state, transient owner
// and window type, and the list of desktop backdrops.  The window hooks, the
// window-manager glue and the property requests decide from these how a window is
// shown locally.  Engine thread only.
//
// Every reader takes 32-bit words only from a property of format 32; a property of
// any other format counts as absent, so the reader's default applies.  No reader
// looks past a property's size.
#pragma once

#include <cstdint>

#include "xserver/include/propertyst.h"
#include "xserver/include/windowstr.h"

// The predefined atoms these readers use (the server makes them at fixed numbers).
inline constexpr Atom XA_WM_HINTS = 35;
inline constexpr Atom XA_WM_ICON_NAME = 37;
inline constexpr Atom XA_WM_NAME = 39;
inline constexpr Atom XA_WM_NORMAL_HINTS = 40;
inline constexpr Atom XA_WM_TRANSIENT_FOR = 68;
inline constexpr Atom XA_WM_STATE = 73;
inline constexpr Atom XA_NET_WM_WINDOW_TYPE = 86;
inline constexpr Atom XA_NET_WM_WINDOW_TYPE_DESKTOP = 87;
inline constexpr Atom XA_NET_WM_WINDOW_TYPE_DOCK = 88;
inline constexpr Atom XA_NET_WM_STATE = 95;
inline constexpr Atom XA_NET_WM_STATE_MAXIMIZED_VERT = 98;
inline constexpr Atom XA_NET_WM_STATE_MAXIMIZED_HORZ = 99;
inline constexpr Atom XA_NET_WM_NAME = 108;
inline constexpr Atom XA_NET_WM_ICON_NAME = 110;

// WM_HINTS flag bits.
inline constexpr uint32_t WmInputHint = 1;
inline constexpr uint32_t WmStateHint = 2;
inline constexpr uint32_t WmIconPixmapHint = 4;
inline constexpr uint32_t WmIconWindowHint = 8;
inline constexpr uint32_t WmIconMaskHint = 32;
inline constexpr uint32_t WmWindowGroupHint = 64;

// WM_NORMAL_HINTS flag bits used here.
inline constexpr uint32_t WmSizeMinHint = 0x10;
inline constexpr uint32_t WmSizeMaxHint = 0x20;
inline constexpr uint32_t WmSizeIncHint = 0x40;

// The window's own property of that name (in its optional record), or null; a null
// window or one without properties has none.
PropertyPtr FindProp(WindowPtr pWin, Atom atom);

// The 32-bit words of the window's property of that name, and their number in
// *count: null with 0 when the property is missing or not of format 32.
const CARD32* wmPropWords(WindowPtr pWin, Atom atom, uint32_t* count);

// The WM_HINTS field that one flag bit selects (1 input, 2 initial state, 4 icon
// pixmap, 8 icon window, 32 icon mask, 64 window group).  The default (1 for the input
// flag, 0 for the others) when the property is missing or not of format 32, the flag
// is not set in its first word, the flag is none of these six, or the property is too
// short for the field.
CARD32 GetWindowHint(WindowPtr pWin, uint32_t flag);

// The window's state: the first word of WM_STATE (0 withdrawn, 1 normal, 3 iconic)
// when it has one and is not override-redirect, else 1 when mapped and 0 when not;
// 2 (maximised both ways) when _NET_WM_STATE lists both maximised states.
int wmGetWindowState(WindowPtr pWin);

// The sizes of WM_NORMAL_HINTS that the GUI limits a window with.  A pair is present
// only when its flag is set and the property has the words for it.
struct WmSizeHints {
    bool hasMin = false, hasMax = false, hasInc = false;
    int32_t minWidth = 0, minHeight = 0;
    int32_t maxWidth = 0, maxHeight = 0;
    int32_t widthInc = 0, heightInc = 0;
};
WmSizeHints wmGetSizeHints(WindowPtr pWin);

// The first word of WM_TRANSIENT_FOR in *owner: false (nothing stored) when the
// property is missing, empty or not of format 32.
bool wmGetTransientFor(WindowPtr pWin, CARD32* owner);

// The top-level window that owns a transient window, or null: none for an
// override-redirect window, a window without WM_TRANSIENT_FOR or one whose owner id
// does not resolve.  A transient for the root is owned by the topmost other child of
// the root with the same window-group hint; otherwise the named window is the owner
// when it is a child of the root other than the window itself.
WindowPtr GetOwner(WindowPtr pWin);

// The ids of the windows known to be desktop backdrops; ids are only ever added.
extern CARD32* BackdropID;
extern int BackdropCount;

// Whether id is in the backdrop list; when it is, the window (looked up by id when
// null) is marked bottommost.
Bool wmIsInBackdropList(WindowPtr pWin, CARD32 id);
// Adds id to the backdrop list unless it is there; then the window (looked up by id
// when null; nothing more when it does not exist) is marked bottommost and gets the
// backdrop style (GUI_SET_WINDOW_STYLE).
void wmAddToBackdropList(WindowPtr pWin, CARD32 id);
// Whether the window is a backdrop: in the list, or of the desktop window type (then
// it is added to the list and its style raised).
Bool wmIsBackdrop(WindowPtr pWin);
// Empties the backdrop list (a new session's windows reuse ids).
void wmClearBackdropList();

// Whether the window, or one of its chain of first children, lists the dock window
// type in _NET_WM_WINDOW_TYPE.
Bool IsDockType(WindowPtr pWin);

// Sends the title of a child of the root to the GUI (GUI_SET_WINDOW_TITLE), taken
// from the first of _NET_WM_NAME, WM_NAME, _NET_WM_ICON_NAME, WM_ICON_NAME that is a
// non-empty text of format 8.  changedAtom 0 (a full refresh) and WM_NAME search the
// whole list; a changed icon name sends nothing; any other atom looks at that
// property alone.  Nothing is sent while bDownCalling, for a window that is not a
// top-level window, or when no title is found.
void UpdateCaption(WindowPtr pWin, Atom changedAtom);
