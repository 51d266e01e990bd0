// The X error filter of the notification-area icons.
//
// A notification area swaps its socket windows as it likes, and destroying a socket
// destroys the icon window GTK has embedded in it: GTK's embedding code then names a
// window that is gone (ChangeProperty of the embedding information), and GDK ends the
// program on such an untrapped error.  An error handler set with XSetErrorHandler does
// not hold the line: while GDK has a trap pushed (it does so around many of its own
// requests) its handler is the installed one, and an error of an untrapped request that
// arrives then still ends the program.  Xlib hands each error to the wire-to-error hook
// of its code before any handler, so the drop is made there.
//
// Only a BadWindow that names a window of this client's own id range is dropped: such a
// window was destroyed under us by the embedder that held it.  Errors on other clients'
// windows go on to GDK as before, so GDK's traps still see theirs.

#include <gdk/gdkx.h>

#include "foundation/log.h"
#include "gui/gtk_helpers.h"

// Xlib's extension interface: the display record and XESetWireToError.  It defines
// min and max as macros, so it comes last and they go at once.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
WireToError previousBadWindowHook = nullptr;

Bool dropOwnBadWindow(Display* dpy, XErrorEvent* err, xError* wire) {
    if (previousBadWindowHook && !previousBadWindowHook(dpy, err, wire)) return False;
    const XID base = dpy->resource_base;
    const XID mask = dpy->resource_mask;
    if ((err->resourceid & ~mask) == base) {
        _debug("X error BadWindow on own window 0x%lx (request %d) dropped\n", err->resourceid,
               int(err->request_code));
        return False;
    }
    return True;
}

}  // namespace

void guiDropOwnBadWindowErrors(_XDisplay* dpy) {
    static Display* installedOn = nullptr;
    if (!dpy || installedOn == dpy) return;
    installedOn = dpy;
    previousBadWindowHook = XESetWireToError(dpy, BadWindow, dropOwnBadWindow);
}
