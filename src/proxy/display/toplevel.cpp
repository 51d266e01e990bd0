/*
 * Keeps host windows in line with their role in the shadow tree and turns session-side actions
 * into host requests. adjustTopLevelWindow creates the per-window record in the window-manager
 * modes, and the deferral functions work only while that record exists. An interactive move or
 * resize lives in the shared moveResize state: each NetMoveResize step computes the geometry
 * afresh and configures the host window, and the session hears of it once, at the end. The
 * decoration code draws through the scratch GC and shapes its windows with the rectangles that
 * circleRuns produces.
 */
#include "proxy/display/toplevel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/server_log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"

namespace qorx {

MoveResizeState moveResize{};

// The atom table runs from session to host, so the reverse is a linear search. Numbers up to 68
// are the same on both sides, and 0 comes back as 0, so callers can treat 0 as having no name.
uint32_t sessionAtomOf(uint32_t hostAtom) {
    if (hostAtom <= 68) return hostAtom;
    if (atomMapCount <= kFirstEngineAtom) return 0;
    for (uint32_t k = kFirstEngineAtom; k < atomMapCount; k++)
        if (atomMap[k] == hostAtom) return k;
    return 0;
}

namespace {

constexpr uint32_t kAtomWmProtocols = 74;
constexpr uint32_t kAtomWmDeleteWindow = 75;
constexpr uint32_t kAtomTypeAtom = 4;
constexpr uint32_t kCWOverrideRedirect = 0x200;
constexpr uint32_t kCWEventMask = 0x800;


}  // namespace

// Requests still held are dropped unsent. The timer and the _wmWin entry go before the record is
// freed, while their fields can still be read.
void releaseQorAdjust(ShadowWindow* win) {
    QorAdjust* q = win ? win->qorAdjust : nullptr;
    if (!q) return;
    if (q->timer) sioTimerKill(nullptr, q->timer);
    if (q->frameWindow && _wmWin) _wmWin->remove(q->frameWindow);
    free(q->deferred);
    free(q);
    win->qorAdjust = nullptr;
}

bool deferHostRequest(ShadowWindow* win, const uint8_t* req, uint32_t bytes) {
    QorAdjust* q = win ? win->qorAdjust : nullptr;
    // The second test keeps the 32-bit sum from wrapping, which would make the buffer smaller than
    // the copy.
    if (!q || bytes > UINT32_MAX - q->deferredBytes) return false;
    auto* grown = static_cast<uint8_t*>(realloc(q->deferred, q->deferredBytes + bytes));
    // A failed realloc leaves the old block valid, and the record still points to it, so requests
    // held earlier survive.
    if (!grown) return false;
    memcpy(grown + q->deferredBytes, req, bytes);
    q->deferred = grown;
    q->deferredBytes += bytes;
    return true;
}

void sendDeferredHostRequests(ShadowWindow* win) {
    QorAdjust* q = win ? win->qorAdjust : nullptr;
    if (!q || !q->deferred) return;
    uint8_t* held = q->deferred;
    const uint32_t bytes = q->deferredBytes;
    // The buffer is detached before the send, so the record is already empty while the send runs
    // and the bytes cannot go out twice. Without a connection they are simply freed.
    q->deferred = nullptr;
    q->deferredBytes = 0;
    if (gpXio && gpXio->send) gpXio->send(gpXio, held, static_cast<int32_t>(bytes));
    free(held);
}

// Three roles are told apart: the root, a top-level window while xdt.wm is not 0, and everything
// else. The last role loses its record, together with any requests still held in it. Calling this
// again is harmless: the record is reused, and the event mask is sent only when the window's own
// part has changed.
void adjustTopLevelWindow(ShadowWindow* win) {
    if (!win) return;
    const bool topLevel = win->parent && win->parent == shadowRoot;
    if (topLevel)
        win->flags |= WIN_TOP_LEVEL;
    else
        win->flags &= ~WIN_TOP_LEVEL;
    const uint32_t host = win->drawable.host_id;
    // ChangeWindowAttributes reads its values in ascending order of mask bits, so
    // override-redirect (0x200) must be stored before the event mask (0x800).
    uint32_t mask = 0, values[2];
    int n = 0;
    uint64_t own;
    if (win == shadowRoot) {
        own = kRootOwnEventMask;
        if (XCONFIGget()->m_bFullScreen) {
            mask |= kCWOverrideRedirect;
            values[n++] = 1;
        }
    } else if (topLevel && xdt.wm != 0) {
        if (!win->qorAdjust) {
            win->qorAdjust = static_cast<QorAdjust*>(calloc(1, sizeof(QorAdjust)));
            if (!win->qorAdjust) FatalError("BadAlloc(qorAdjust)\n");
        }
        // The window manager's close button asks the session to close the window.
        if (topLevelPropertyWrite) {
            // This path passes session atom numbers; the other branch writes to the host window
            // itself and so has to map both atoms first. The type is a predefined atom and needs
            // no mapping.
            uint8_t protocols[4];
            xioPut32(protocols, kAtomWmDeleteWindow);
            topLevelPropertyWrite(win->drawable.remote_id, kAtomWmProtocols, kAtomTypeAtom, protocols, 4, 0);
        } else {
            const uint32_t deleteWindow = mapSessionAtom(kAtomWmDeleteWindow);
            xioChangeProperty(host, mapSessionAtom(kAtomWmProtocols), kAtomTypeAtom, 32, &deleteWindow, 4);
        }
        QorAdjust* q = win->qorAdjust;
        q->flags = static_cast<uint8_t>(xdt.wm == 2 ? q->flags | QOR_ADJUST_WM_X : q->flags & ~QOR_ADJUST_WM_X);
        q->frameX = q->frameY = 0;
        mask |= kCWOverrideRedirect;
        // In mode 2 the host window is override-redirect whatever the session asked for; in other
        // modes it follows the session window's flag.
        values[n++] = (win->flags & WIN_OVERRIDE_REDIRECT) || xdt.wm == 2 ? 1 : 0;
        own = kManagedOwnEventMask;
    } else {
        releaseQorAdjust(win);
        own = topLevel ? kSingleTopLevelEventMask : kChildOwnEventMask;
    }
    if (own != win->ownEventMask) {
        win->ownEventMask = own;
        mask |= kCWEventMask;
        // The request replaces the whole mask on the host, so the events selected in
        // win->eventMask are merged in again.
        values[n++] = static_cast<uint32_t>(win->eventMask | own);
    }
    if (!mask || !gpXio) return;
    uint8_t req[20] = {2, 0};
    // The length is in words: three fixed ones plus the values, so 5 words or 20 bytes with both
    // attributes.
    xioPut16(req + 2, static_cast<uint32_t>(3 + n));
    xioPut32(req + 4, host);
    xioPut32(req + 8, mask);
    for (int i = 0; i < n; i++) xioPut32(req + 12 + 4 * i, values[i]);
    gpXio->send(gpXio, req, 12 + 4 * n);
}

// Works from the geometry at the start and the total pointer travel, so steps never add up and a
// skipped one does no harm. All four values are filled in even where the mask leaves them out,
// except that an unknown direction returns 0 with the starting geometry.
uint32_t moveResizeValues(const MoveResizeState& s, int32_t values[4]) {
    const int32_t dx = s.pointerX - s.pressX, dy = s.pointerY - s.pressY;
    values[0] = s.x;
    values[1] = s.y;
    values[2] = s.width;
    values[3] = s.height;
    bool left = false, right = false, top = false, bottom = false, move = false;
    switch (s.direction) {
    case 0: case 9: case 10: left = top = true; break;
    case 1: top = true; break;
    case 2: top = right = true; break;
    case 3: right = true; break;
    case 4: bottom = right = true; break;
    case 5: bottom = true; break;
    case 6: bottom = left = true; break;
    case 7: left = true; break;
    case 8: move = true; break;
    default: return 0;
    }
    // One axis: the low edge moves the position and takes from the size, the high
    // edge adds to the size; a move shifts the position only.
    uint32_t mask = 0;
    // With x 100, width 300 and a travel of 20, dragging the left edge gives x 120 and width 280,
    // so the right edge stays at 400. Dragging the right edge gives width 320 and leaves x out of
    // the mask.
    auto axis = [&](int32_t d, bool low, bool high, int pos, int size) {
        if (!d) return;
        if (low || move) {
            values[pos] += d;
            mask |= 1u << pos;
        }
        if (low || high) {
            values[size] += low ? -d : d;
            mask |= 1u << size;
        }
    };
    axis(dx, left, right, 0, 2);
    axis(dy, top, bottom, 1, 3);
    return mask;
}

int NetMoveResize() {
    MoveResizeState& s = moveResize;
    if (s.direction == kMoveResizeNone) return 0;
    int32_t v[4];
    const uint32_t mask = moveResizeValues(s, v);
    if (unPrintMask & TRACE_X)
        _debug("NetMoveResize %x: %x %d,%d,%dx%d\n", s.remoteId, mask, v[0], v[1], v[2], v[3]);
    uint32_t packed[4];
    int n = 0;
    // ConfigureWindow expects values only for the bits set, in bit order: mask 0x5 packs x and
    // width into the first two places.
    for (int i = 0; i < 4; i++)
        if (mask & (1u << i)) packed[n++] = static_cast<uint32_t>(v[i]);
    if (mask) hostConfigureWindow(s.hostId, mask, packed);
    // The release of button 1 ends the operation. Until then only the host window follows the
    // pointer; the final geometry goes to the session here, once, and only if something changed.
    if (!s.button1Held) {
        s.direction = kMoveResizeNone;
        if (mask && s.remoteId)
            ConfigureWindow(s.remoteId, mask, static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]),
                            static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3]), 0, 0, 0);
    }
    return 1;
}

void forwardHostProperty(uint32_t w, uint32_t remoteProperty, uint32_t flags, PioPtr pio) {
    if (!gpXio) return;
    const XioScreen* screen = hostScreen();
    const uint32_t hostRoot = screen ? static_cast<uint32_t>(screen->root) : 0;
    uint32_t source = static_cast<uint32_t>(mainWindowXid.load());
    // The host root also stands in as the source while no main window exists yet.
    if ((flags & 1) || !source) source = hostRoot;
    const uint32_t atom = mapSessionAtom(remoteProperty);
    if (!atom || !source) return;
    XioProperty p{};
    p.window = source;
    p.property = atom;
    // A missing or empty property leaves the server's copy as it is. The value buffer belongs to
    // this function and is freed on both paths.
    if (!xioGetProperty(gpXio, &p) || p.type == 0 || p.count == 0) {
        free(p.value);
        return;
    }
    uint32_t remoteWindow;
    if (w)
        remoteWindow = LookupRemoteID(w);
    else if (shadowRoot)
        remoteWindow = shadowRoot->drawable.remote_id;
    else
        remoteWindow = LookupRemoteID(hostRoot);
    if (!pio) pio = SharedPio;
    // A type the session has no atom for cannot be named there: the property stays.
    const uint32_t sessionType = sessionAtomOf(p.type);
    if (pio && sessionType)
        plChangePropertyReq(pio, remoteWindow, remoteProperty, sessionType, p.format, p.count, p.value);
    free(p.value);
}

void movePointerMarker() {
    if (!rootAdaptor.markerWindow) return;
    // A scale that is zero or negative counts as 1, which avoids a division by zero.
    const double sx = scalingState.scaleX > 0 ? scalingState.scaleX : 1.0;
    const double sy = scalingState.scaleY > 0 ? scalingState.scaleY : 1.0;
    // Session coordinates become host ones. With x 106, scale 2 and offset 10 the marker lands at
    // (106 - 6) / 2 + 10 = 60.
    const int32_t x = static_cast<int32_t>((xdt.plpos.x - 6) / sx + scalingState.offsetX);
    const int32_t y = static_cast<int32_t>((xdt.plpos.y - 6) / sy + scalingState.offsetY);
    const uint32_t v[2] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    hostConfigureWindow(rootAdaptor.markerWindow, 0x3, v);
    // The scaled view shows the marker only after its next repaint.
    RefreshMarkDirty();
}

// Diameter 4 gives (1, 0, 2, 1), (0, 1, 4, 2) and (1, 3, 2, 1): the two middle rows have equal
// spans and merge. The radius is a whole number, so diameter 5 yields the same runs as 4.
void circleRuns(int diameter, uint8_t* out, uint32_t* count, uint32_t capacity) {
    *count = 0;
    const int r = diameter / 2;
    auto put = [&](int x, int y, int w, int h) {
        // Runs beyond the capacity are dropped. There are at most 2 * r rows, so a capacity equal
        // to the diameter is enough.
        if (*count >= capacity) return;
        uint8_t* p = out + 8 * *count;
        xioPut16(p, static_cast<uint16_t>(x));
        xioPut16(p + 2, static_cast<uint16_t>(y));
        xioPut16(p + 4, static_cast<uint16_t>(w));
        xioPut16(p + 6, static_cast<uint16_t>(h));
        ++*count;
    };
    if (r <= 0) {
        put(0, 0, 1, 1);
        return;
    }
    // Row y holds the pixels whose centres lie inside the circle about (r, r).
    int runX = 0, runW = 0, runY = 0, runH = 0;
    for (int y = 0; y < 2 * r; y++) {
        const double dy = y + 0.5 - r;
        // Row centres stay at least half a pixel inside the radius, so the root is never taken of
        // a negative number.
        const double half = std::sqrt(static_cast<double>(r) * r - dy * dy);
        const int x1 = static_cast<int>(std::ceil(r - half - 0.5));
        const int x2 = static_cast<int>(std::floor(r + half - 0.5)) + 1;
        const int w = x2 - x1;
        if (w <= 0) continue;
        if (runH && x1 == runX && w == runW && y == runY + runH) {
            runH++;
            continue;
        }
        if (runH) put(runX, runY, runW, runH);
        runX = x1;
        runW = w;
        runY = y;
        runH = 1;
    }
    // A run is written only when the next one differs, so the last is still pending after the
    // loop.
    if (runH) put(runX, runY, runW, runH);
}

void putImage32(uint32_t drawable, uint8_t depth, uint16_t width, uint16_t height, const uint8_t* image,
                uint32_t imageBytes) {
    // Computed in 64 bits, since two 16-bit sides times 4 can exceed 32 bits. The upper bound
    // below exists because a segment's length is a signed 32-bit number.
    const uint64_t need = uint64_t{width} * height * 4;
    if (!image || !need || imageBytes < need || need > 0x7FFFFFFF) return;
    if (const uint32_t gc = hostGetScratchGC(depth)) {  // PutImage ZPixmap at 0, 0
        uint8_t fixed[20] = {};
        xioPut32(fixed, drawable);
        xioPut32(fixed + 4, gc);
        xioPut16(fixed + 8, width);
        xioPut16(fixed + 10, height);
        fixed[17] = depth;
        const XioSegment body[2] = {{fixed, 20}, {image, static_cast<int32_t>(need)}};
        hostSendSized(72, 2, body, 2, 24 + need);
    }
}

// The caller supplies the ids for the pixmap and the window. The pixmap is used as background only
// if its id is not 0 and the root depth is 24 or a cross is wanted; otherwise the plain pixel
// fills the window.
uint32_t createDecorationWindow(uint32_t parent, int16_t x, int16_t y, int diameter, uint16_t width,
                                uint16_t height, const uint8_t* image, uint32_t imageBytes, uint32_t pixmap,
                                uint32_t window, int round, uint32_t backgroundPixel, int cross) {
    if (!gpXio) return 0;
    const XioScreen* screen = hostScreen();
    const uint8_t depth = screen ? screen->root_depth : 0;
    uint32_t values[2];
    uint32_t mask;
    const bool usePixmap = (depth == 24 || cross) && pixmap;
    if (usePixmap) {
        // The pixmap must exist before the window is created, because the window's attributes name
        // it.
        xioCreatePixmap(pixmap, width, height, depth);
        if (!cross) putImage32(pixmap, depth, width, height, image, imageBytes);
        values[0] = pixmap;
        mask = 0x801;
    } else {
        values[0] = backgroundPixel;
        mask = 0x802;
    }
    // The event mask comes second because its bit, 0x800, is above both background bits.
    values[1] = 0x4C;
    window = hostCreateWindow(window, parent, 0, 0, x, y, width, height, 0, 1, 0, mask, values);
    if (round) {
        // Without SHAPE the window is still created and stays rectangular.
        if (!hostExt.shape.major) {
            KpzUtilLogWriteTyped(KPZ_LOG_INFO, "SHAPE is not supported.\n");
        } else {
            const uint32_t capacity = static_cast<uint32_t>(diameter > 0 ? diameter : 1);
            auto* rects = static_cast<uint8_t*>(malloc(8 * size_t{capacity}));
            if (rects) {
                uint32_t n = 0;
                circleRuns(diameter, rects, &n, capacity);
                sendShapeRectangles(window, 0, 0, rects, n);
                free(rects);
            }
        }
    }
    if (cross && usePixmap) {
        const uint32_t gc = hostGetScratchGC(depth);
        const uint32_t one = 1;
        if (gc) {
            xioChangeGC(gc, 0x4, &one);
            uint8_t req[28] = {66, 0, 7, 0};
            xioPut32(req + 4, pixmap);
            xioPut32(req + 8, gc);
            const int16_t w1 = static_cast<int16_t>(width - 1), h1 = static_cast<int16_t>(height - 1);
            // Two segments form the diagonals: for 16 by 16 they run from (0, 0) to (15, 15) and
            // from (15, 0) to (0, 15).
            const int16_t seg[8] = {0, 0, w1, h1, w1, 0, 0, h1};
            for (int i = 0; i < 8; i++) xioPut16(req + 12 + 2 * i, static_cast<uint16_t>(seg[i]));
            gpXio->send(gpXio, req, sizeof req);
        }
    }
    return window;
}

}  // namespace qorx
