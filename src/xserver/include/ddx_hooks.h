// Calls from the X server core into the device layer, which sits above it and so
// cannot be linked to directly.  One record of function pointers, all null until the
// device layer's installer fills it at start-up; a null entry does what a headless
// run needs (documented per entry).  Tests install recording doubles.
#pragma once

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
};

// The device layer's window-level flag: set by its window-map hook, cleared by its
// property handling and by every new server generation.
extern int fUseWindowLevel;

// The installed record (kept by pointer; null removes it) and the one in force.
void ddxInstallHooks(const DdxHooks* hooks);
const DdxHooks* ddxHooks(void);
