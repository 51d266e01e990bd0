// Top-level windows on the host: the host attributes that follow a window's role
// (event masks, override-redirect, WM_PROTOCOLS, the window-manager record), the
// interactive move or resize the server asks for, window shapes through SHAPE, the
// copy of a property of the client's own window (or the host root) to the server,
// the pointer marker and the small decorated children of the adaptor.
//
// Threads: the engine thread only.
#pragma once

#include <cstdint>

#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"

struct event;

namespace qorx {

// The window-manager data of a top-level window in the window-manager modes.
struct QorAdjust {
    uint32_t frameWindow;  // host id of the frame that is the host window's parent; 0 while unknown
    int32_t frameX, frameY;  // position of the host window inside its frame
    struct event* timer;     // a pending delayed move or resize (the position re-check)
    uint8_t flags;           // bit 0: set up in mode 2; bit 1: extents from _NET_FRAME_EXTENTS
    int32_t left, right, top, bottom;  // frame extents around the host window
    uint32_t lastSibling;              // session id of the sibling below at the last re-check
    // Host requests held until the window is mapped on the host (malloc'd, whole
    // requests one after the other).
    uint8_t* deferred;
    uint32_t deferredBytes;
};
constexpr uint8_t QOR_ADJUST_WM_X = 1;
constexpr uint8_t QOR_ADJUST_NET_EXTENTS = 2;

// The session atom that names a host atom: predefined atoms are themselves, others
// the first session number from 69 upward that maps to it (0 when none).
uint32_t sessionAtomOf(uint32_t hostAtom);

// Own event masks of the host windows.
constexpr uint32_t kRootOwnEventMask = 0x62807F | 0x800000;
constexpr uint32_t kManagedOwnEventMask = 0x62807F;
constexpr uint32_t kSingleTopLevelEventMask = 0x28000;
constexpr uint32_t kChildOwnEventMask = 0x8000;

// The property translation of the request translation (null until it is installed:
// the top-level set-up then writes its WM_PROTOCOLS itself): session window and
// atoms, the value bytes, and whether the window's cache keeps the value.
inline int (*topLevelPropertyWrite)(uint32_t window, uint32_t property, uint32_t type, const uint8_t* value,
                                    uint32_t length, int cache) = nullptr;

// Re-derives the window's top-level role and sends the host attribute changes.
void adjustTopLevelWindow(ShadowWindow* win);
// Holds a host request until the window's MapNotify: false (nothing held) when the
// window has no record or memory ran out.
bool deferHostRequest(ShadowWindow* win, const uint8_t* req, uint32_t bytes);
// Sends and forgets the requests held for the window.
void sendDeferredHostRequests(ShadowWindow* win);
// Releases a window's record (its timer cancelled, its frame's entry removed).
void releaseQorAdjust(ShadowWindow* win);

// Direction numbers of an interactive move or resize (EWMH _NET_WM_MOVERESIZE).
constexpr int kMoveResizeNone = 11;
constexpr int kMoveResizeMove = 8;

struct MoveResizeState {
    int direction = kMoveResizeNone;
    ShadowWindow* window = nullptr;
    uint32_t remoteId = 0, hostId = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;  // at the start
    int32_t pressX = 0, pressY = 0;               // pointer at the last press of button 1
    int32_t pointerX = 0, pointerY = 0;           // pointer now
    int button1Held = 0;
};
extern MoveResizeState moveResize;

// One step of an interactive move or resize: 1, or 0 when none is active.
int NetMoveResize();
// The ConfigureWindow mask and values of one step (x, y, width, height in mask
// order); the mask is 0 when nothing changes.  Exposed for the tests.
uint32_t moveResizeValues(const MoveResizeState& s, int32_t values[4]);

// Shape kind flags of setWindowShape.
constexpr uint32_t kShapeClipFlag = 1u << 31;
constexpr uint32_t kShapeBoundingFlag = 1u << 30;
constexpr uint32_t kShapeInputFlag = 1u << 29;

// Sets or clears one shape of a window on the host and in the shadow tree: n = 1
// clears; otherwise `boxes` holds n / 8 boxes (x1, y1, x2, y2, INT16 each).
void setWindowShape(XioConnection* conn, ShadowWindow* win, uint32_t flags, const uint8_t* boxes, uint32_t n);
// The size rule of every host request: 0 when a request of `bytes` (header
// included) can go to the host, in the BIG-REQUESTS long form above 262140 bytes
// when the host enabled it and within its maximum; else 16 (BadLength).
int hostRequestFits(uint64_t bytes);
// Sends a request of `bytes` in all (a multiple of 4): the header (opcode, data byte
// and length, in the long form when needed) and then the segments, which hold
// bytes - 4 bytes.  0, or the size rule's error (nothing sent).
int hostSendSized(uint8_t opcode, uint8_t data, const XioSegment* body, int count, uint64_t bytes);
// SHAPE Rectangles (operation Set, offsets 0) of `count` rectangles (x, y, width,
// height, 16 bits each, little-endian) under the size rule.  0, or the rule's error
// (nothing sent).
int sendShapeRectangles(uint32_t window, uint8_t kind, uint8_t ordering, const uint8_t* rects, uint32_t count);

// Copies one property of the client's own main window (flags bit 0: of the host
// root) to the server for the host window `w` (0: the session root).
// The property goes out on `pio`, or on SharedPio when it is null.
void forwardHostProperty(uint32_t w, uint32_t remoteProperty, uint32_t flags, PioPtr pio = nullptr);

// Places the pointer marker at the position the server last set.
void movePointerMarker();

// PutImage (ZPixmap, at 0, 0) of 32-bit pixels into a drawable of `depth` through
// that depth's scratch GC; nothing when `imageBytes` holds fewer than the size needs.
void putImage32(uint32_t drawable, uint8_t depth, uint16_t width, uint16_t height, const uint8_t* image,
                uint32_t imageBytes);
// A small child of `parent` with a background image (32-bit pixels) or the
// configured pixel, and a round bounding shape when `round`: the window id.
uint32_t createDecorationWindow(uint32_t parent, int16_t x, int16_t y, int diameter, uint16_t width,
                                uint16_t height, const uint8_t* image, uint32_t imageBytes, uint32_t pixmap,
                                uint32_t window, int round, uint32_t backgroundPixel = 0, int cross = 0);
// The horizontal runs of a filled circle of diameter d as rectangles (x, y, width,
// height), consecutive rows of equal span merged; radius 0 gives (0, 0, 1, 1).
void circleRuns(int diameter, uint8_t* out, uint32_t* count, uint32_t capacity);

}  // namespace qorx
