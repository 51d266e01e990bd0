// RENDER on the host display: the session's pictures and glyph sets have twins on the
// host, kept in the resource database under the session's ids (types 15 and 16), and
// every sub-request of Plova slot 120 becomes the host RENDER request (or, for the
// colour cube, a core StoreColors) with the session's ids replaced by host ones.
//
// A picture made on a window is linked at the head of that window's picture list
// (ShadowWindow::pictures), so that the window's destruction frees it with its host
// picture (freeWindowPictures).
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "engine/plova_handlers.h"

namespace qorx {

struct ShadowWindow;

// One session picture.  host_format is 0 for solid-fill and gradient pictures.
struct ShadowPicture {
    uint32_t remote_id;
    uint32_t host_id;
    uint32_t host_format;  // host PICTFORMAT id
    ShadowWindow* window;  // the window it was made on, or null
    int16_t clipXOrigin;   // last values ChangePicture set
    int16_t clipYOrigin;
    ShadowPicture* next;   // next picture of the same window
};

// One session glyph set; depth is the top byte of its format code (1: bitmap glyphs).
struct ShadowGlyphSet {
    uint32_t remote_id;
    uint32_t host_id;
    uint32_t depth;
};

// The record of a session picture or glyph set, null when there is none.
ShadowPicture* lookupShadowPicture(uint32_t remote);
ShadowGlyphSet* lookupShadowGlyphSet(uint32_t remote);

// The host PICTFORMAT of a session format code, or 0.  Indexed codes ((type & 0xfe)
// == 4) are looked up in hostIndexedFormats, others in hostDirectFormats.  On a host
// whose depth-24 visual has its blue channel above bit 0 a depth-24 ARGB code stands
// for ABGR and the other way round; an ARGB or ABGR code missing from the table is
// tried once more with the type exchanged.
uint32_t mapPictFormat(uint32_t code);

// Writes CARD32 n, the n stop positions, then the n colours (four CARD16 each, red,
// green, blue, alpha) from `stops`, which holds the n positions (4 bytes each) then
// the n colours (8 bytes each) as the session sends them; returns the end of what it
// wrote.
uint8_t* packGradientStops(uint8_t* dest, uint32_t n, const uint8_t* stops);

// Free callbacks of types 15 and 16: unlink the record (pictures: from their
// window's list), send the host's free request when there is a host id and a host
// connection, free the record and return the host id.
uint32_t FreePicture(void* value, uint32_t id);
uint32_t FreeGlyphSet(void* value, uint32_t id);

// Frees every picture made on the window (for the window's free callback): each is
// removed from the resource database through its type, which sends its free
// request; the window's list is empty afterwards.
void freeWindowPictures(ShadowWindow* win);

// Plova slot 120 with its 23 sub-requests.
int plRender(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t startTime, uint64_t endTime);
constexpr int kRenderVectorSize = 23;
extern const PLOVA_PROC renderVector[kRenderVectorSize];

}  // namespace qorx
