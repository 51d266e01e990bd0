// The host requests that many parts of qorcx need: atoms and atom names through a
// cache, the extension table, property reads and writes, GCs and pixmaps, window
// mapping and configuration, geometry and pointer queries, a window's top-level
// ancestor, the per-depth scratch GC and a small RGB image upload.
//
// Round trips return 0 or null (or leave their outputs untouched) when the display
// has gone, no registration could be made or the answer is an error.  Write-only
// builders return the connection's end-of-stream flag after sending.
#pragma once

#include <cstdint>

#include "proxy/display/xio_connection.h"

namespace qorx {

// The in and out record of a property read.
struct XioProperty {
    int32_t delete_;        // in: non-zero deletes the property after the read
    uint32_t window;        // in
    uint32_t property;      // in
    uint32_t type;          // in: requested type (0 any); out: the property's type
    uint32_t long_offset;   // in
    uint32_t long_length;   // in: 0 means 0xFFFFFFFF
    int32_t format;         // out: 8, 16 or 32
    uint32_t bytes_after;   // out
    uint32_t count;         // out: length in units of the format
    void* value;            // out: malloc'd copy padded to 4 bytes; the caller frees it
};

uint32_t xioInternAtom(XioConnection* conn, const char* name);
uint32_t xioInternAtomEx(XioConnection* conn, const char* name, int onlyIfExists);
// The cached name, or null.
const char* xioGetAtomName(XioConnection* conn, uint32_t atom);
// Rebuilds the connection's extension table (one round trip for all queries).
void xioListExtensions(XioConnection* conn);
// The entry of an extension by name, null when the host does not list it.
const XioExtension* xioFindExtension(const XioConnection* conn, const char* name);
int xioGetProperty(XioConnection* conn, XioProperty* prop);
// The same read without the copy: prop->value points into the connection's reply
// buffer, valid until the next request that waits for a reply; it is not freed.
int xioGetPropertyInPlace(XioConnection* conn, XioProperty* prop);
// One round trip: a cursor over the reply's 32 + 4 x length bytes, bounded by the
// bytes that arrived; an empty cursor for an error or no answer.
WireCursor xioAskReply(XioConnection* conn, const void* request, int32_t length);
// The same cursor over an answer collected already (xioSendWaitAll's).
WireCursor xioReplyCursor(const _DynaBuf* answer);

// Builders on gpXio.
void xioChangeProperty(uint32_t window, uint32_t property, uint32_t type, int format, const void* data,
                       uint32_t bytes);
int xioCreateGC(uint32_t gc, uint32_t drawable, uint32_t mask, const uint32_t* values);
int xioChangeGC(uint32_t gc, uint32_t mask, const uint32_t* values);
int xioCreatePixmap(uint32_t pixmap, uint16_t width, uint16_t height, uint8_t depth);
int xioCopyArea(uint32_t src, uint32_t dst, uint32_t gc, int16_t srcX, int16_t srcY, uint16_t width,
                uint16_t height);
// PolyFillRectangle of one rectangle.
int xioFillRectangle(uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint16_t width, uint16_t height);
// GetGeometry as a round trip: false (outputs untouched) when the host did not answer
// with a reply.  Null outputs are skipped.
bool xioGetGeometry(uint32_t drawable, int16_t* x, int16_t* y, uint16_t* width, uint16_t* height,
                    uint16_t* borderWidth);
// The GetGeometry request of a drawable, and the reading of its answer (false,
// outputs untouched, for an error or none) that xioGetGeometry makes.
void xioGetGeometryRequest(uint8_t req[8], uint32_t drawable);
bool xioGetGeometryAnswer(const uint8_t* answer, int16_t* x, int16_t* y, uint16_t* width, uint16_t* height,
                          uint16_t* borderWidth);
// PutImage of 3-byte RGB pixels (rows without padding) on a host whose depth-24
// pixmap format has 32 bits per pixel.
void xioPutImageRGB(uint32_t drawable, uint32_t gc, uint8_t depth, uint16_t width, uint16_t height,
                    const uint8_t* rgb, uint32_t imageSize);
// ChangeWindowAttributes of one attribute (the mask's one bit and its value).
void hostChangeWindowAttribute(uint32_t window, uint32_t mask, uint32_t value);
// SetSelectionOwner (owner 0 gives the selection up; time 0 is CurrentTime).
void hostSetSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time);
void hostMapWindow(uint32_t window);
void hostUnmapWindow(uint32_t window);
int32_t hostConfigureWindow(uint32_t window, uint32_t mask, const uint32_t* values);
uint32_t hostFindTopLevel(uint32_t window);
int hostQueryPointer(uint32_t* root, uint32_t* window, int16_t* rootX, int16_t* rootY, int16_t* winX,
                     int16_t* winY, uint16_t* mask);
// The depth's scratch GC reset to the defaults; 0 for a depth the host does not offer.
uint32_t hostGetScratchGC(int depth);

// CreateWindow on gpXio: the window id given, else a local id; the parent given, else
// the host root.  With a remote id the window carries it in KPZ_PLID; with drag and
// drop on ("EnableDragDrop") it is marked XdndAware (version 5).  Returns the id
// used, 0 when no local id was left or there is no host connection.
uint32_t hostCreateWindow(uint32_t window, uint32_t parent, uint32_t remoteId, uint8_t depth, int16_t x, int16_t y,
                          uint16_t width, uint16_t height, uint16_t borderWidth, uint16_t windowClass,
                          uint32_t visual, uint32_t mask, const uint32_t* values);
// RENDER CreatePicture on gpXio, without values (mask 0) or with the one value of
// mask 1 (Repeat).  Nothing is sent without the host's RENDER.
void hostRenderCreatePicture(uint32_t picture, uint32_t drawable, uint32_t format, uint32_t mask,
                             const uint32_t* values);

}  // namespace qorx
