// GCs and session pixmaps on the host display.
//
// Every session GC has a twin on the host and a ShadowGC record kept in the resource
// database under the session's id: the host GC does the drawing, the record keeps
// what the drawing code of this side needs to know of the GC without asking the
// host (fill style, colours, clip mask, dashes, font), as of the last create or
// change.  Pixel values in the record are already in the host's layout.
//
// Session pixmaps are ShadowDrawable records (resource_db.h); a new one starts
// filled with pixel 0.
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "engine/plova_payload.h"
#include "foundation/wire_cursor.h"
#include "proxy/translate/frame.h"

namespace qorx {

// How the host GC clips, as of the last create, change or clip part.
enum class GCClip : uint8_t {
    None,        // clip mask None
    Pixmap,      // the session pixmap clipMask names
    Rectangles,  // clipRects, relative to the clip origin
    Unrecorded,  // more rectangles than the record keeps: the host GC has them, the record does not
};

// The most clip rectangles a record keeps (8 bytes each).
constexpr size_t kMaxGCClipRects = 4096;

struct ShadowGC {
    uint32_t remote_id;
    uint32_t host_id;
    uint32_t mask;  // the value mask of the last create or change, as received
    uint8_t depth;  // the host depth the GC was made for
    uint8_t function;
    uint16_t lineWidth;
    uint16_t dashOffset;
    uint16_t numInDashList;
    uint16_t dashCapacity;  // bytes of `dash`: the largest dash count stored so far
    uint8_t* dash;          // owned
    uint8_t styles;         // line style bits 0-1, cap 2-3, join 4-5, fill 6-7
    uint8_t flags;          // fill rule bit 0, arc mode bit 1, subwindow mode bit 2, exposures bit 3
    uint32_t planemask;     // host pixel values
    uint32_t fgPixel;
    uint32_t bgPixel;
    uint32_t tile;     // session pixmap ids
    uint32_t stipple;
    uint32_t font;     // session font id; the host GC never gets it
    int16_t patOrgX, patOrgY;
    int16_t clipOrgX, clipOrgY;
    uint32_t clipMask;  // session pixmap id; 0 also after None or clip rectangles
    GCClip clip;
    uint8_t clipOrdering;   // the ordering the host's SetClipRectangles carried
    uint32_t numClipRects;  // at most kMaxGCClipRects
    PlovaRect* clipRects;   // owned; null unless clip is Rectangles with rectangles

    uint8_t lineStyle() const { return styles & 3; }
    uint8_t capStyle() const { return styles >> 2 & 3; }
    uint8_t joinStyle() const { return styles >> 4 & 3; }
    uint8_t fillStyle() const { return styles >> 6 & 3; }
    uint8_t fillRule() const { return flags & 1; }
    uint8_t arcMode() const { return flags >> 1 & 1; }
    uint8_t subwindowMode() const { return flags >> 2 & 1; }
    uint8_t graphicsExposures() const { return flags >> 3 & 1; }
};

// Bits of the GC value mask with a meaning of their own here.
constexpr uint32_t kGCFont = 1u << 14;
constexpr uint32_t kGCClipMask = 1u << 19;
constexpr uint32_t kGCDashOffset = 1u << 20;
constexpr uint32_t kGCDashList = 1u << 21;
constexpr uint32_t kGCFieldBits = 0x7FFFFF;  // bits 0-22 carry a value
constexpr uint32_t kGCClipPart = 0x80000000u;

// The record of a session GC, null when there is none.
ShadowGC* lookupShadowGC(uint32_t remote);

// Reads the value mask and its value list at `in` and appends the host value mask and
// the host values at the request's write position; the record takes the values.  The
// host mask is the received one without the font (kept here for text) and, when the
// list has a dash list, without dash offset and dash list (they go by SetDashes).
// 0 with *received the mask as read; kBadLength when the list runs past the payload
// and kBadAlloc when the dash list cannot be stored: then the record is as it was,
// nothing is appended and `in` has not moved.
[[nodiscard]] int convertGCValues(ShadowGC* gc, WireCursor* in, HostRequest& req, uint32_t* received);

// SetClipRectangles of the record's rectangles, ordering and clip origin on its host
// GC: puts back the clip a GC had after its clip mask was borrowed.  0, or the size
// rule's error with nothing sent.
int sendGCClipRectangles(const ShadowGC* gc);

// Free callbacks of the resource database (also X server names): each sends the
// host's free request of the host id (when there is one and a host connection),
// frees the record and returns the host id.
uint32_t FreePixmap(void* value, uint32_t id);
uint32_t FreeGC(void* value, uint32_t id);
uint32_t FreeCursor(void* value, uint32_t id);

// An 8-byte request of `opcode` on one host id (FreePixmap, FreeGC, FreeCursor, ...;
// `data` is the header's second byte: an extension's minor, such as RENDER's
// FreePicture), written from a buffer of its own so that it can go out while a
// request is being built in the request block.  Nothing without a host connection or
// for id 0.
void sendHostFree(uint8_t opcode, uint32_t hostId, uint8_t data = 0);

// A fresh host id for a record registered under `remote` as `type` (AddResource).
// 0 when there is none: the record has then been freed through the type's free
// callback.  The session never names a resource 0 (None): its creators answer
// BadIDChoice for it, since a record under no name could never be found or freed
// again and its host object would stay until the end of the session.
uint32_t registerHostId(uint32_t remote, uint32_t type, void* record);

// The root window of the host's first screen, 0 without a host connection or screen.
uint32_t hostScreenRoot();

// The removal slots (DestroyDrawable, FreeGC, FreeCursor, FreeColormap): the first
// resource of the payload's id (CARD32) of that type or class is unlinked and freed
// through its callback, its host id forgotten.  An unknown id is no error: 0; a
// payload shorter than the id: kBadLength.
int removeResourceOfPayload(const uint8_t* data, uint32_t size, uint32_t type);

}  // namespace qorx
