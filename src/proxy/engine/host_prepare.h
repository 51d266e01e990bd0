// The host display prepared for a session: engine start opens the user's own X
// display (the one the GUI toolkit opened) and learns what it offers before the
// server hears anything of this client: atoms, extensions and their opcodes, the
// RENDER picture formats with a solid alpha picture for each alpha format, the
// XFree86 video-mode state and the largest cursor; it makes the private objects that
// later requests need (per-depth scratch pixmaps and GCs, the one-bit GC, the hidden
// shell window).  The results go to the desktop record (xdt) and to the host state
// (proxy/display/host_state.h).
//
// Threads: the GUI thread inside engine start, before the engine thread exists;
// nothing is locked.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/wire_cursor.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// EngineDisplayOps::prepareDisplay: opens xdt.display (set to the GUI's display
// first, when one is known) and prepares it.  0 when it cannot be opened: `error`
// then holds "Failed to connect host X server : <name>".  A connection left from an
// earlier start is released first.
int prepareHostDisplay(std::string* error);
// The same steps on a connection that is open already (a scripted host in tests):
// it becomes gpXio.
void prepareOpenedHostDisplay(XioConnection* conn);
// Closes and frees gpXio and what the preparation kept (the inverse of the two above).
void releaseHostDisplay();

// One PICTFORMINFO of a QueryPictFormats answer (28 bytes).
struct PictFormInfo {
    uint32_t id;
    uint8_t type, depth;
    uint16_t red_shift, red_mask, green_shift, green_mask, blue_shift, blue_mask, alpha_shift, alpha_mask;
    uint32_t colormap;
};
// Reads one PICTFORMINFO and moves past it; false, without moving, when fewer than
// 28 bytes are left.
[[nodiscard]] bool readPictFormInfo(WireCursor& in, PictFormInfo* out);
// Builds hostDirectFormats and hostIndexedFormats from the host's QueryPictFormats
// answer, with the solid alpha pictures; an answer that is missing or does not hold
// what it announces leaves the tables as they were.
void initHostRenderFormats(XioConnection* conn, uint8_t major, uint8_t firstEvent, uint8_t firstError);
// Reads the XFree86 video-mode state of screen 0 into scrn (only with the extension).
void queryHostVidMode();

}  // namespace qorx
