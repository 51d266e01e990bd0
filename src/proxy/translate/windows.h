// The session's window requests on the host display: create, change attributes,
// configure, map, unmap, reparent and the session's own window operations, applied
// to the shadow window tree and sent to the host as X11 requests; the pointer and
// keyboard requests of the session (warp, grabs, mappings, pointer control); and the
// window type's free callback.
//
// In the window-manager modes (xdt.wm not 0) a session top-level is a top-level of
// the host desktop: the host's window manager moves, maps and stacks it, so some
// requests only go to the host and the shadow tree follows the host's events.
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>


namespace qorx {

struct ShadowWindow;

// The host attribute list of a session attribute list: `bytes` holds the CARD32
// value mask and its values (the shared window-attribute layout).  Writes one host
// value per bit of the returned host mask into `values` (room for 15), in bit order,
// and keeps in the window what the tree needs (override-redirect, the event mask,
// the cursor).  Calls the window's ChangeWindowAttributes hook with the host mask.
uint32_t unpackWindowAttributes(ShadowWindow* win, const uint8_t* bytes, uint32_t n, uint32_t values[15]);

// The free callback of the window type: the subtree goes from the tree and the
// resource database, one host DestroyWindow destroys the window with its host
// subwindows.  Returns the host id.
uint32_t DeleteWindow(void* value, uint32_t id);

// What the window requests keep between packets.
struct WindowRequestState {
    // Composite redirection of top-levels: -1 until the first top-level map reads
    // the profile's "LimitWindowExposures" (0 off, 1 decide now, 2 on); 0 or 2 once
    // decided.
    int redirection = -1;
    // The host window of the active grab that operation 3 made (0: none).
    uint32_t activeGrab = 0;
};
extern WindowRequestState windowRequestState;

// Whether a host of this vendor string, release and Composite version may have its
// top-levels redirected: Composite above 0.3, and an X.Org server (by its vendor
// string, without regard to case) of release 11200000 or later.
bool compositeRedirectionUsable(const char* vendor, uint64_t release, bool hasComposite, uint32_t major,
                                uint32_t minor);

}  // namespace qorx
