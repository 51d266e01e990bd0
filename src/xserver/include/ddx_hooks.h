// Calls from the X server core into the device layer, which sits above it and so
// cannot be linked to directly.  One record of function pointers, all null until the
// device layer's installer fills it at start-up; a null entry does what a headless
// run needs (documented per entry).  Tests install recording doubles.
#pragma once

#include <cstdint>
#include <mutex>

#include "xserver/include/misc.h"

struct DdxHooks {
    // The font resource's delete function: drops one reference of the font record
    // and releases it when none is left; returns 0.  Null: nothing is done (no font
    // record exists without the device layer).
    int (*CloseFont)(void* font, XID fontId);
    // A change of the window tree may have moved another window under the pointer:
    // re-find the window under the last pointer position and show its cursor.  Null:
    // nothing is done (no pointer without the device layer).
    void (*WindowsRestructured)(void);

    // Local window events of the GUI (engine thread).  `conn` is the session
    // connection, opaque to the core.  Null entries: nothing is changed or sent.
    // Applies a GUI-side move or resize (size with border and caption) of a top-level
    // window or the root and reports it; 0 or an X error code (unknown window: the
    // lookup's code).  Null: 0.
    int (*linuxWindowResized)(void* conn, XID window, int x, int y, int width, int height);
    // Reports the window minimised (window-manager notification 3) and sets its state.
    void (*linuxWindowMinimized)(void* conn, XID window);
    // Recomputes the root sizes and resizes the root, then reports the desktop state.
    void (*linuxScreenParametersChanged)(void* conn, int fromServer);
    // The 32-byte configure notification of the window with the given flags.
    void (*plSendConfigureNotify)(void* conn, struct _Window* window, unsigned int flags);
    // The 12-byte window-manager notification (window may be null: id 0).
    void (*plSendWmNotify)(void* conn, struct _Window* window, unsigned int code);
    // In window-manager mode 1, raises the window above a dock it sits below.
    void (*beNiceToDocks)(struct _Window* window);
    // Gives a top-level window the GUI's focus.
    void (*linuxSetFocus)(struct _Window* window);
    // Collects the mapped transient windows owned by the window into the owner list.
    void (*linuxOwnerWindowsSetFocus)(struct _Window* window, struct _Window* firstBelow);

    // Screen and clients (X start-up and engine shutdown, engine thread or the
    // thread that starts the engine).
    // Sets up the one screen (framebuffer, pictures, window hooks, cursors, default
    // colormap, damage, composite, repaint); argc 0, argv null.  FALSE when the
    // screen cannot be made.  Null: there is no device layer, so the embedded server
    // is not started at all.
    Bool (*linuxScreenInit)(struct _Screen* screen, int argc, char** argv);
    // Closes one client: runs and drops its pending work, frees its resources and its
    // slot, lowers the client count.  Null: the client's resources are freed and its
    // slot cleared; the record stays with whoever made it.
    void (*CloseDownClient)(struct _Client* client);

    // Maps count character codes (encoding Linear8Bit, Linear16Bit or TwoD16Bit; two
    // bytes a code, high byte first, for the 16-bit ones) to the font's glyphs,
    // skipping codes the font lacks (its default character stands in where it has
    // one): the number found goes to *glyphcount, the glyphs to glyphs (room for
    // count).  Returns 0.  Null: no glyphs are found, so text reports no damage.
    int (*dixGetGlyphs)(struct _Font* font, unsigned long count, unsigned char* chars, int fontEncoding,
                        unsigned long* glyphcount, struct _CharInfo** glyphs);
};

// The device layer's window-level flag: set by its window-map hook, cleared by its
// property handling and by every new server generation.
extern int fUseWindowLevel;

// The installed record (kept by pointer; null removes it) and the one in force.
void ddxInstallHooks(const DdxHooks* hooks);
const DdxHooks* ddxHooks(void);

// ---- Device-layer state shared with the engine's local window events -------------
// The device layer owns these; they are defined in the core so that the X start-up
// (which applies the GUI's window events) reaches them without linking the device
// layer.  Engine thread only.

// Who manages the session's windows.
enum class WindowManager : int {
    SINGLE = 0,             // one root window
    X = 1,                  // the session runs its own window manager
    NATIVE = 2,             // the local window manager
    DEFAULT_TO_NATIVE = 3,
};
extern WindowManager fWindowManager;  // SINGLE until the window mode is set up

// Non-zero in multiple-window mode (each top-level window shown on its own), zero
// when the root is the one thing shown.  Set by the window-mode set-up.
extern int bMultipleWindowMode;

// Non-zero while the engine applies a change that came from the local GUI, so that
// the device layer's window hooks raise nothing back to it.
extern int bDownCalling;

// Id of the last window given the focus.
extern CARD32 LastFocusID;

// The transient owner list: linuxOwnerWindowsSetFocus appends a node (malloc) for
// each owned transient window and sets bOwnerFound; the engine's focus handling
// focuses each node's window, then unlinks and frees it (free).
typedef struct _mifam {
    struct _mifam* next;
    XID clientID;
    XID groupID;
    XID winID;
    struct _Window* pWin;
} mifamRec, *mifamPtr;
extern mifamPtr syncOwnerHead;
extern mifamPtr syncOwnerTail;
extern CARD8 bOwnerFound;

// The device layer's screen record: the frame buffer behind the one screen and the
// repaint's flag (cleared on each pass).  The engine sets width and height before the
// screen set-up and replaces the buffer and its sizes under `mutex` on root resizes.
struct iPadScreenInfo {
    int width;             // pixels
    int paddedBytesWidth;  // bytes per row, padded as the depth-24 pixmap format requires
    int paddedWidth;       // pixels per padded row
    int height;            // pixels
    int bitsPerPixel;      // of the depth-24 format
    uint64_t sizeInBytes;  // paddedBytesWidth x height, in 64 bits so that it cannot wrap
    std::mutex mutex;      // guards pfbMemory and the sizes while the buffer is replaced
    int dirty;             // a repaint is needed
    unsigned char* pfbMemory;
    Bool (*closeScreen)(struct _Screen* screen);  // the CloseScreen linuxCloseScreen wraps
};
extern iPadScreenInfo iPadScreen;
