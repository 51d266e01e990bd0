// The host display's profile filled from the session configuration and the
// environment: called at the end of every profile reload (at negotiation, when the
// server sends new settings, and on a reset-all request), on the engine thread.
#pragma once

namespace qorx {

// Fills hostProfile: "GlyphPreferCopyPlane" (default off), "XineramaSingleWindowMode"
// (default on; off in multiple-window mode, where the key is not read),
// "EnableDragDrop" (default on) and "AllProps" (default off).  Numbers, booleans and
// decimal texts are read alike.  On a Wayland session ("XDG_SESSION_TYPE" is
// "wayland") drag and drop is off, unless "DisableDragDropOnWayland" is 0, false or
// "0".  Without a session configuration every value takes its default.
void reloadHostProfile();

}  // namespace qorx
