/*
 * Lets a session root larger than the adaptor be seen through it, with scroll bars built from
 * small host windows. Thumb drags and edge timers change a bar's position, clampScrollPosition
 * limits it, and layoutScrollBars with applyScrollBar turn it into window geometry and the root
 * window's offset. New adaptor sizes enter through adaptorConfigured, which by scaling mode
 * rescales the picture, adjusts the bars, or schedules a resize of the root itself. The two bars,
 * scrollState and rootLimit are shared by all of this on one thread. initScrollBars must run once
 * the adaptor and the root's size are known, and the pixmaps must be freed before resetScrollBars
 * forgets their ids.
 */
#include "proxy/display/scroll_bars.h"

#include <cmath>
#include <cstring>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// In both bars contentLength is the root's extent, visibleLength the adaptor's, and position the
// thumb's place in its trough, where 15 stands for an unscrolled view.
ScrollBar verticalBar{}, horizontalBar{};
RootLimitState rootLimit{};

namespace {

// Width in pixels of the strip along each adaptor edge in which the pointer starts edge scrolling.
constexpr int kEdgeBand = 50;
constexpr int kEdgeIntervalMs = 200;
constexpr int kHideAfterMs = 4000;
constexpr int kBarWidth = 16;
// The value-mask bits of ConfigureWindow.
constexpr uint32_t kX = 1, kY = 2, kWidth = 4, kHeight = 8;

// ---- The images: 32-bit pixels (B, G, R, A in memory), made once ----------------

struct BarImages {
    uint8_t trough[2][16 * 4];  // [vertical]: 16 x 1 (vertical bar) or 1 x 16
    uint8_t thumb[2][16 * 4];
    uint8_t arrow[4][16 * 16 * 4];  // up, down, left, right
    uint8_t cap[4][16 * 2 * 4];     // vertical start, vertical end, horizontal start, horizontal end
    uint8_t corner[2][16 * 16 * 4];  // off, on
    uint8_t pan[23 * 23 * 4];
    bool made = false;
};
BarImages images;

// Writes the lowest byte first, which is the B, G, R, A order of the images; the fourth byte is
// always opaque.
void putPixel(uint8_t* p, uint32_t rgb) {
    p[0] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[2] = static_cast<uint8_t>(rgb >> 16);
    p[3] = 0xFF;
}

// Levels outside 0 to 255 are clamped, then repeated in the three channels: 90 gives 0x5A5A5A.
uint32_t grey(int level) {
    const auto v = static_cast<uint32_t>(level < 0 ? 0 : level > 255 ? 255 : level);
    return v << 16 | v << 8 | v;
}

// An arrow: a filled triangle pointing in `dir` (0 up, 1 down, 2 left, 3 right) on
// a light button.
void makeArrow(uint8_t* out, int dir) {
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            // Along the arrow's axis a runs from its tip (0) to its base.
            int a = 0, b = 0;
            switch (dir) {
            case 0: a = y - 5, b = x; break;
            case 1: a = 10 - y, b = x; break;
            case 2: a = x - 5, b = y; break;
            default: a = 10 - x, b = y; break;
            }
            // The triangle widens by one pixel on each side per step. The tip (a = 0) covers b 7
            // and 8, the base (a = 5) covers b 2 to 13; the odd centre 15 keeps it symmetric in 16
            // pixels.
            const bool inside = a >= 0 && a <= 5 && std::abs(2 * b - 15) <= 2 * a + 1;
            const bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            putPixel(out + 4 * (16 * y + x), inside ? grey(60) : edge ? grey(150) : grey(215));
        }
}

void makeImages() {
    // The images do not depend on the adaptor, so a later one uses them as they are.
    if (images.made) return;
    for (int v = 0; v < 2; v++)
        for (int i = 0; i < 16; i++) {
            // Across the bar: a shallow gradient, darker at the sides.
            const int side = i < 8 ? i : 15 - i;
            // side runs from 0 at the rim to 7 in the middle, so the trough goes from 200 to 221
            // and the thumb from 120 to 190. One strip of 16 pixels has the same bytes whether it
            // is used as a row or as a column.
            putPixel(images.trough[v] + 4 * i, grey(200 + 3 * side));
            putPixel(images.thumb[v] + 4 * i, grey(120 + 10 * side));
        }
    for (int d = 0; d < 4; d++) makeArrow(images.arrow[d], d);
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < 32; i++) putPixel(images.cap[c] + 4 * i, grey(90));
    for (int on = 0; on < 2; on++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // A square with a dot: green when edge scrolling is on, grey when off.
                const int dx = 2 * x - 15, dy = 2 * y - 15;
                // Coordinates are doubled so that the centre between pixels 7 and 8 stays an
                // integer; 64 is thus a radius of 4 pixels.
                const bool dot = dx * dx + dy * dy <= 64;
                putPixel(images.corner[on] + 4 * (16 * y + x), dot ? (on ? 0x30A030u : grey(110)) : grey(220));
            }
    for (int y = 0; y < 23; y++)
        for (int x = 0; x < 23; x++) {
            // A ring with a centre cross (the window is shaped round).
            const int dx = 2 * x - 22, dy = 2 * y - 22;
            const int r2 = dx * dx + dy * dy;
            // Doubled coordinates again, around pixel 11: the ring lies between 8.5 and 11.5
            // pixels from the centre, and the arms of the cross reach 4 pixels out.
            const bool ring = r2 >= 17 * 17 && r2 <= 23 * 23;
            const bool cross = (x == 11 || y == 11) && r2 <= 9 * 9;
            putPixel(images.pan + 4 * (23 * y + x), ring || cross ? grey(40) : grey(235));
        }
    images.made = true;
}

// ---- Requests ------------------------------------------------------------------

void moveWindow(uint32_t window, uint32_t mask, int32_t a, int32_t b, int32_t c = 0, int32_t d = 0) {
    // Child windows that were not created have id 0, and their moves are dropped here, so callers
    // need no test of their own.
    if (!window) return;
    // Values are given in the order of the mask's bits: with the two position bits a and b are x
    // and y, with the two size bits they are width and height. c and d count only when all four
    // bits are set.
    const int32_t all[4] = {a, b, c, d};
    uint32_t v[4];
    for (int i = 0; i < 4; i++) v[i] = static_cast<uint32_t>(all[i]);
    hostConfigureWindow(window, mask, v);
}

// Clears the caller's id even when no request can be sent, so a second call does nothing.
void freePixmap(uint32_t& pixmap) {
    if (pixmap && gpXio) {
        uint8_t req[8] = {54, 0, 2, 0};
        xioPut32(req + 4, pixmap);
        gpXio->send(gpXio, req, 8);
    }
    pixmap = 0;
}

uint32_t rootHostWindow() { return shadowRoot ? shadowRoot->drawable.host_id : 0; }

bool fullScreenActive() { return rootAdaptor.fullScreen != 0; }

bool hostIs24() { return scalingState.hostRootDepth == 24; }

void killTimer(struct event*& timer) {
    if (timer && gpXio) sioTimerKill(&gpXio->sio, timer);
    timer = nullptr;
}

// Ends the timer already held in the handle first, so a repeated call moves the deadline and does
// not leave two timers running.
void armTimer(struct event*& timer, int ms, TimeoutProc proc) {
    killTimer(timer);
    if (gpXio) timer = sioTimerAdd(&gpXio->sio, ms, proc, nullptr);
}

void restartHideTimer() { armTimer(scrollState.hideTimer, kHideAfterMs, autoHideScrollBars); }

// clampScrollPosition sets these flags from the limit flags of both bars, and the relax functions
// lift them. While one is set, auto-hiding bars are not mapped.
bool anyBlockingFlag() { return scrollState.block1 || scrollState.block2 || scrollState.block3; }

// Mapping a trough is enough to show its bar: the thumb, caps and arrows lie inside it and were
// mapped at creation.
void mapBars(bool map) {
    for (uint32_t w : {verticalBar.troughWindow, horizontalBar.troughWindow, scrollState.cornerWindow}) {
        if (!w) continue;
        if (map)
            hostMapWindow(w);
        else
            hostUnmapWindow(w);
    }
}

bool pastMinimum() {
    return verticalBar.position > verticalBar.minPosition || horizontalBar.position > horizontalBar.minPosition;
}

// The four offsets must change together with the window: scrollPointerMotion adds rootOffset to
// get adaptor coordinates. The bars' positions are left to the caller.
void rootBackToOrigin() {
    moveWindow(rootHostWindow(), kX | kY, 0, 0);
    verticalBar.rootOffset = horizontalBar.rootOffset = 0;
    scalingState.offsetX = scalingState.offsetY = 0;
}

// Hiding the bars: with auto-hide off the view goes back to the origin; with auto-
// hide on it keeps its offset while the adaptor is not the root's size.
void hideBars() {
    mapBars(false);
    // Both thumbs at their minimum mean the view is not scrolled, so unmapping was all there is to
    // do.
    if (!pastMinimum()) return;
    if (!scrollState.autoHide) {
        rootBackToOrigin();
        verticalBar.position = verticalBar.minPosition;
        horizontalBar.position = horizontalBar.minPosition;
        return;
    }
    if (fullScreenActive()) return;
    uint16_t w = 0, h = 0;
    // The size is asked from the host, since the stored one may be older than the window's present
    // size.
    if (!xioGetGeometry(rootAdaptor.adaptorWindow, nullptr, nullptr, &w, &h, nullptr)) return;
    if (w != rootAdaptor.rootWidth || h != rootAdaptor.rootHeight) return;
    rootBackToOrigin();
}

void resetBar(ScrollBar& bar, int vertical, int32_t content) {
    // The pixmap ids outlive the reset because they are allocated once and used again by the
    // windows created next; all other fields start over.
    const uint32_t keep[6] = {bar.troughPixmap, bar.thumbPixmap, bar.startEnd.capPixmap, bar.startEnd.arrowPixmap,
                              bar.endEnd.capPixmap, bar.endEnd.arrowPixmap};
    bar = ScrollBar{};
    bar.troughPixmap = keep[0];
    bar.thumbPixmap = keep[1];
    bar.startEnd.capPixmap = keep[2];
    bar.startEnd.arrowPixmap = keep[3];
    bar.endEnd.capPixmap = keep[4];
    bar.endEnd.arrowPixmap = keep[5];
    bar.vertical = vertical;
    bar.contentLength = content;
    // The thumb starts 15 pixels in, behind the start arrow. applyScrollBar subtracts the same 15,
    // so this position means no scrolling.
    bar.minPosition = 15;
    bar.position = 15;
    if (vertical)
        bar.troughWidth = kBarWidth;
    else
        bar.troughHeight = kBarWidth;
}

// Pointer position in the adaptor for an edge step: the child under the pointer must
// be the root's host window.
bool pointerInAdaptor(int16_t* x, int16_t* y) {
    if (scrollState.edgeScrollHold || !rootAdaptor.adaptorWindow) return false;
    // child goes in as the window to query and comes back as its child under the pointer. A
    // pointer over a bar or the corner therefore gives false.
    uint32_t child = rootAdaptor.adaptorWindow;
    if (!hostQueryPointer(nullptr, &child, nullptr, nullptr, x, y, nullptr)) return false;
    return child && child == rootHostWindow();
}

bool adaptorSmallerThanRoot() {
    return scrollState.lastAdaptorWidth < horizontalBar.contentLength ||
           scrollState.lastAdaptorHeight < verticalBar.contentLength;
}

bool stepAllowed() {
    // Without edge scrolling the middle button can still allow steps; with panOnly set they are
    // allowed only while panning is active.
    return scrollState.edgeScrollEnabled || (scrollState.middleEnabled && (!scrollState.panOnly || panningActive()));
}

// One edge timer's step: shown bars, the step applied and the timer armed again.
int edgeTimerStep(ScrollBar& bar, int sign, int (*step)(int32_t*), struct event*& timer, TimeoutProc self,
                  void (*relax)()) {
    // The timer that called this has fired, so its handle is dropped before anything below can try
    // to kill it.
    timer = nullptr;
    int32_t n = 0;
    // The pointer has left the strip or the root: nothing is armed again and the chain of steps
    // ends.
    if (!step(&n)) return 0;
    // The blocks are lifted before showScrollBars, which would not map auto-hiding bars while one
    // is set.
    if (relax) relax();
    showScrollBars(adaptorSmallerThanRoot() ? 1 : 0);
    if (!scrollState.scrollBarsShown || !stepAllowed()) return 0;
    if (&bar == &horizontalBar && sign < 0) scrollState.block1 = scrollState.block2 = scrollState.block3 = 0;
    // clampScrollPosition compares against this value to decide whether to lay out, so it is
    // recorded before the move.
    bar.previousPosition = bar.position;
    bar.position += sign * n;
    clampScrollPosition(bar);
    // A thumb at its limit ends the steps.
    if (bar.position != bar.previousPosition && gpXio)
        timer = sioTimerAdd(&gpXio->sio, kEdgeIntervalMs, self, nullptr);
    return 0;
}

// Each relax function lifts the blocks that no longer apply to its direction, judged by the
// position before the step is added.
void relaxRight() {
    if (horizontalBar.position < horizontalBar.maxPosition) scrollState.block1 = 0;
    if (horizontalBar.position > horizontalBar.minPosition) scrollState.block2 = 0;
    if (horizontalBar.position < 1) scrollState.block3 = 0;
}

void relaxLeft() {
    if (horizontalBar.contentLength >= horizontalBar.visibleLength && horizontalBar.minPosition >= 0)
        scrollState.block1 = scrollState.block2 = 0;
}

void relaxUp() {
    if (verticalBar.position > 0) scrollState.block1 = scrollState.block3 = 0;
}

}  // namespace

// Visible 600 and content 1200 give a track of 584; 584 * 584 / 1200 is 284, less 30 is 254. The
// result is made even and is at least 14. The product is formed in 64 bits so that large roots do
// not overflow it.
int32_t scrollThumbLength(int32_t visible, int32_t content) {
    if (content <= 0) return 14;
    const int64_t track = int64_t{visible} - 16;
    int64_t thumb = track * track / content - 30;
    thumb &= ~int64_t{1};
    if (thumb < 14) thumb = 14;
    return static_cast<int32_t>(thumb);
}

// Computes numbers only; the caller has to lay the bars out afterwards. With visible 600 and a
// thumb of 254, travel is 300 and maxPosition 315, so the way from 15 to 315 is exactly the
// travel.
void resizeScrollBar(ScrollBar& bar, int32_t visible) {
    bar.visibleLength = visible;
    bar.trackLength = visible - 16;
    bar.thumbLength = scrollThumbLength(visible, bar.contentLength);
    bar.travel = visible - bar.thumbLength - 46;
    // applyScrollBar divides by travel, so a bar too short to move keeps 1.
    if (bar.travel < 1) bar.travel = 1;
    bar.maxPosition = visible - bar.thumbLength - 31;
    // -15 marks a bar with no room for its thumb; the next line pulls the position down with it.
    if (bar.maxPosition < 1) bar.maxPosition = -15;
    if (bar.position > bar.maxPosition) bar.position = bar.maxPosition;
}

void initScrollBars() {
    makeImages();
    ScrollBar* bars[2] = {&verticalBar, &horizontalBar};
    // The twelve ids are allocated together, so the first one tells whether all of them exist.
    if (!verticalBar.troughPixmap)
        for (ScrollBar* b : bars)
            for (uint32_t* id : {&b->troughPixmap, &b->thumbPixmap, &b->startEnd.capPixmap, &b->startEnd.arrowPixmap,
                                 &b->endEnd.capPixmap, &b->endEnd.arrowPixmap})
                *id = allocLocalXID();
    resetBar(verticalBar, 1, static_cast<int32_t>(rootAdaptor.rootHeight));
    resetBar(horizontalBar, 0, static_cast<int32_t>(rootAdaptor.rootWidth));
    for (ScrollBar* b : bars) {
        const int32_t length = b->contentLength;
        // A root without a size leaves the bar as resetBar made it.
        if (!length) continue;
        b->trackLength = length - 16;
        // The bars start as if the adaptor had the root's size; the first configure brings the
        // real one.
        b->visibleLength = length;
        b->thumbLength = scrollThumbLength(length, length);
        b->travel = length - 46 - b->thumbLength;
        if (b->travel < 1) b->travel = 1;
        b->maxPosition = b->trackLength - b->thumbLength - 15;
        // Three cases: no room puts both values at -15, a limit below 15 pulls the thumb back to
        // it, and otherwise the thumb stays at 15. A length of 40 has track 24 and thumb 14, which
        // gives -5 and so the first case.
        if (b->maxPosition < 1)
            b->maxPosition = b->position = -15;
        else if (b->maxPosition < 15)
            b->position = b->maxPosition;
    }
    // Only the geometry is wanted here: the windows created next take their places from these
    // fields.
    layoutScrollBars(0);
    createScrollBarWindows(verticalBar);
    createScrollBarWindows(horizontalBar);
    const uint32_t adaptor = rootAdaptor.adaptorWindow;
    const int onNow = scrollState.edgeScrollEnabled ? 1 : 0;
    if (!scrollState.cornerPixmapOff) scrollState.cornerPixmapOff = allocLocalXID();
    if (!scrollState.cornerPixmapOn) scrollState.cornerPixmapOn = allocLocalXID();
    if (!scrollState.panPixmap) scrollState.panPixmap = allocLocalXID();
    // The corner window's background is the picture of the present state; the other
    // picture is made beside it for the switch.
    scrollState.cornerWindow =
        createDecorationWindow(adaptor, 10, 10, 0, 16, 16, images.corner[onNow], sizeof images.corner[0],
                               onNow ? scrollState.cornerPixmapOn : scrollState.cornerPixmapOff, 0, 0);
    scrollState.panOnly = scrollState.edgeScrollEnabled ? 0 : scrollState.middleEnabled;
    scrollState.panIndicatorWindow =
        createDecorationWindow(adaptor, 0, 0, 23, 23, 23, images.pan, sizeof images.pan, scrollState.panPixmap, 0, 1);
    // Remembers whether the host has these pixmaps, so that freeScrollDecorations knows whether to
    // send FreePixmap.
    scrollState.decorationPixmaps = hostIs24() ? 1 : 0;
    if (hostIs24()) {
        for (int on = 0; on < 2; on++) {
            const uint32_t pixmap = on ? scrollState.cornerPixmapOn : scrollState.cornerPixmapOff;
            // The picture of the present state was already passed to the corner window above, so
            // just the other one is made.
            if (!pixmap || on == onNow) continue;
            xioCreatePixmap(pixmap, 16, 16, 24);
            putImage32(pixmap, 24, 16, 16, images.corner[on], sizeof images.corner[0]);
        }
    }
}

// Parents come first: the thumb lies in the trough, the caps in the thumb and the arrows in the
// trough. Trough and thumb are created one pixel long, matching their images, and applyScrollBar
// gives them their length.
void createScrollBarWindows(ScrollBar& bar) {
    const int v = bar.vertical ? 1 : 0;
    bar.troughWindow = createDecorationWindow(rootAdaptor.adaptorWindow, static_cast<int16_t>(bar.troughX),
                                              static_cast<int16_t>(bar.troughY), 0, v ? 16 : 1, v ? 1 : 16,
                                              images.trough[v], sizeof images.trough[0], bar.troughPixmap, 0, 0, 0);
    bar.thumbWindow = createDecorationWindow(bar.troughWindow, static_cast<int16_t>(bar.thumbX),
                                             static_cast<int16_t>(bar.thumbY), 0, v ? 16 : 1, v ? 1 : 16,
                                             images.thumb[v], sizeof images.thumb[0], bar.thumbPixmap, 0, 0, 1);
    createScrollBarEnd(bar, 0, 0);
    createScrollBarEnd(bar, 1, 1);
    // Request 9 is MapSubwindows, sent for the thumb and the trough. The trough itself stays
    // unmapped until mapBars shows the bar.
    uint8_t req[8] = {9, 0, 2, 0};
    for (uint32_t w : {bar.thumbWindow, bar.troughWindow}) {
        if (!w || !gpXio) continue;
        xioPut32(req + 4, w);
        gpXio->send(gpXio, req, 8);
    }
}

// end selects the place, the cap and the record to fill, while which selects the arrow's
// direction; both callers pass them equal.
void createScrollBarEnd(ScrollBar& bar, int end, int which) {
    const bool v = bar.vertical;
    ScrollBarEnd& e = end ? bar.endEnd : bar.startEnd;
    // The end cap covers the last two pixels of the thumb, so it has to move whenever the thumb's
    // length changes; layoutScrollBars sees to that.
    const int16_t capAt = static_cast<int16_t>(end ? bar.thumbLength - 2 : 0);
    e.capWindow = createDecorationWindow(bar.thumbWindow, v ? 0 : capAt, v ? capAt : 0, 0, v ? 16 : 2, v ? 2 : 16,
                                         images.cap[(v ? 0 : 2) + (end ? 1 : 0)], sizeof images.cap[0], e.capPixmap, 0,
                                         0, 1);
    const int16_t arrowAt = static_cast<int16_t>(end ? bar.visibleLength - 16 : 0);
    // Images are ordered up, down, left, right: the end of a horizontal bar takes 2 + 1, the right
    // arrow.
    const int image = (v ? 0 : 2) + (which ? 1 : 0);
    // On other depths than 24 the arrow shows a cross of the background pixel's
    // complement instead of the image.
    e.arrowWindow = createDecorationWindow(bar.troughWindow, v ? 0 : arrowAt, v ? arrowAt : 0, 0, 16, 16,
                                           images.arrow[image], sizeof images.arrow[0], e.arrowPixmap, 0, 0, 0,
                                           hostIs24() ? 0 : 1);
}

void freeScrollDecorations() {
    for (uint32_t* p : {&scrollState.cornerPixmapOff, &scrollState.cornerPixmapOn, &scrollState.panPixmap}) {
        // Saved first because both branches below clear the field, and the id still has to go back
        // to the pool.
        const uint32_t id = *p;
        if (scrollState.decorationPixmaps)
            freePixmap(*p);
        else
            *p = 0;
        if (id) freeLocalXID(id);
    }
    scrollState.decorationPixmaps = 0;
}

void freeScrollBar(ScrollBar& bar) {
    for (uint32_t* p : {&bar.troughPixmap, &bar.thumbPixmap, &bar.startEnd.capPixmap, &bar.startEnd.arrowPixmap,
                        &bar.endEnd.capPixmap, &bar.endEnd.arrowPixmap}) {
        const uint32_t id = *p;
        freePixmap(*p);
        // The id goes back to the local pool: a later adaptor takes it again.
        if (id) freeLocalXID(id);
    }
    // Only the odd entries of this array are freed as pixmaps.
    for (int i = 1; i < 8; i += 2) freePixmap(bar.reservedPairs[i]);
    // The window ids are just forgotten; no DestroyWindow is sent here, and the host destroys
    // child windows along with their parent.
    bar.troughWindow = bar.thumbWindow = 0;
    bar.startEnd.capWindow = bar.startEnd.arrowWindow = 0;
    bar.endEnd.capWindow = bar.endEnd.arrowWindow = 0;
    memset(bar.reservedPairs, 0, sizeof bar.reservedPairs);
}

// Works out both bars together because each lies at the edge given by the other's visible length.
// An 800x600 adaptor puts the vertical trough at x 784, the horizontal one at y 584 and the corner
// at 784, 584. With apply 0 the troughs, thumbs and root stay where they are.
void layoutScrollBars(int apply) {
    ScrollBar& v = verticalBar;
    ScrollBar& h = horizontalBar;
    v.troughX = h.visibleLength - 16;
    v.troughY = 0;
    v.troughWidth = 16;
    v.troughHeight = v.trackLength;
    v.thumbX = 0;
    v.thumbY = v.position;
    v.thumbWidth = 16;
    v.thumbHeight = v.thumbLength;
    // The cap is moved only after a change of length; appliedThumbLength holds the length it was
    // last placed for.
    if (v.thumbLength != v.appliedThumbLength) {
        moveWindow(v.endEnd.capWindow, kX | kY, 0, v.thumbLength - 2);
        v.appliedThumbLength = v.thumbLength;
    }
    h.troughX = 0;
    h.troughY = v.visibleLength - 16;
    h.troughWidth = h.trackLength;
    h.troughHeight = 16;
    h.thumbX = h.position;
    h.thumbY = 0;
    h.thumbWidth = h.thumbLength;
    h.thumbHeight = 16;
    if (h.thumbLength != h.appliedThumbLength) {
        moveWindow(h.endEnd.capWindow, kX | kY, h.thumbLength - 2, 0);
        h.appliedThumbLength = h.thumbLength;
    }
    if (!apply) return;
    // Scrolling counts as use of the bars: a running hide timer starts its 4 seconds again, but
    // none is started here.
    if (scrollState.autoHide && scrollState.hideTimer) restartHideTimer();
    applyScrollBar(v);
    applyScrollBar(h);
    moveWindow(scrollState.cornerWindow, kX | kY, v.troughX, h.troughY);
}

void applyScrollBar(ScrollBar& bar) {
    const uint32_t all = kX | kY | kWidth | kHeight;
    // The trough is visibleLength - 16 long, so the arrow fills its last 16 pixels: for 600 it
    // spans 568 to 583.
    if (bar.vertical)
        moveWindow(bar.endEnd.arrowWindow, all, 0, bar.visibleLength - 32, 16, 16);
    else
        moveWindow(bar.endEnd.arrowWindow, all, bar.visibleLength - 32, 0, 16, 16);
    moveWindow(bar.troughWindow, all, bar.troughX, bar.troughY, bar.troughWidth, bar.troughHeight);
    moveWindow(bar.thumbWindow, all, bar.thumbX, bar.thumbY, bar.thumbWidth, bar.thumbHeight);

    // The root's offset depends on both bars, so both are read whichever one was passed, and the
    // call for either gives the same place.
    const ScrollBar& h = horizontalBar;
    const ScrollBar& v = verticalBar;
    // Maps the thumb's travel to the hidden part of the root: track 584, content 1200 and travel
    // 300 give -308 at position 165 and -616 at 315. The product needs 64 bits.
    const int32_t dx =
        h.travel ? static_cast<int32_t>(int64_t{h.trackLength - h.contentLength} * (h.position - 15) / h.travel) : 0;
    const int32_t dy =
        v.travel ? static_cast<int32_t>(int64_t{v.trackLength - v.contentLength} * (v.position - 15) / v.travel) : 0;
    // Fixed bars cover 16 pixels of the adaptor, so the root may end that much earlier;
    // auto-hiding bars reserve nothing.
    const int32_t pad = scrollState.autoHide ? 0 : 16;
    const uint32_t rootHost = rootHostWindow();
    // A position below 15 with a root larger than the track gives a positive offset; when that
    // holds for both axes there is nothing to scroll.
    if (dx > 0 && dy > 0) {
        rootBackToOrigin();
        return;
    }
    const int32_t rootW = shadowRoot ? shadowRoot->drawable.width : h.contentLength;
    const int32_t rootH = shadowRoot ? shadowRoot->drawable.height : v.contentLength;
    int32_t x = dx > 0 ? 0 : dx, y = dy > 0 ? 0 : dy;
    // Keeps the root's far edge from leaving a gap. With auto-hide, offset -616 of a 1200 root in
    // a view of 600 would end at 584, so it becomes -600.
    if (x + rootW < h.visibleLength - pad) x = h.visibleLength - pad - rootW;
    if (y + rootH < v.visibleLength - pad) y = v.visibleLength - pad - rootH;
    // A root smaller than the view stays at the origin.
    if (x > 0) x = 0;
    if (y > 0) y = 0;
    moveWindow(rootHost, kX | kY, x, y);
    // Stored in both places: pointer handling reads the bars' copy, and scalingState holds the
    // view's offsets.
    horizontalBar.rootOffset = x;
    verticalBar.rootOffset = y;
    scalingState.offsetX = x;
    scalingState.offsetY = y;
    if (x == 0 && y == 0) return;
    movePointerMarker();
}

void showScrollBars(int show) {
    // Fixed bars are mapped or hidden on a change of state only. Auto-hiding bars are mapped on
    // each request, which also restarts their timer.
    if (!scrollState.autoHide) {
        if (show && !scrollState.scrollBarsShown)
            mapBars(true);
        else if (!show && scrollState.scrollBarsShown)
            hideBars();
    } else if (show) {
        if (!anyBlockingFlag()) {
            mapBars(true);
            restartHideTimer();
        }
    } else {
        hideBars();
    }
    // Recorded even when a block kept the bars unmapped, because edgeTimerStep goes on only while
    // this is set.
    scrollState.scrollBarsShown = show;
}

int autoHideScrollBars(void*) {
    // The timer has fired and its handle is no longer valid; killing it later would touch a timer
    // that is gone.
    scrollState.hideTimer = nullptr;
    if (scrollState.autoHide || scrollState.scrollBarsShown) hideBars();
    scrollState.scrollBarsShown = 0;
    return 0;
}

int updateScrollBarsForSize(int32_t width, int32_t height) {
    // In mode 2 the root takes the adaptor's size, so bars are needed only while the minimum size
    // holds the root larger.
    if (scalingState.mode == 2 && !rootLimit.holdRequested) return scrollState.scrollBarsShown;
    // A size below 1 means unknown: the last one seen is used, and stays recorded.
    if (width < 1)
        width = scrollState.lastAdaptorWidth;
    else
        scrollState.lastAdaptorWidth = width;
    if (height < 1)
        height = scrollState.lastAdaptorHeight;
    else
        scrollState.lastAdaptorHeight = height;
    // Both directions must fit. If just one is too small, both bars appear.
    if (width >= horizontalBar.contentLength && height >= verticalBar.contentLength) {
        hideBars();
        scrollState.scrollBarsShown = 0;
        return 0;
    }
    // The bars count as shown although they are not mapped, so the caller still recomputes their
    // geometry.
    if (scrollState.autoHide && anyBlockingFlag()) {
        scrollState.scrollBarsShown = 1;
        restartHideTimer();
        return 1;
    }
    if (scrollState.autoHide || !scrollState.scrollBarsShown) mapBars(true);
    scrollState.scrollBarsShown = 1;
    if (scrollState.autoHide) restartHideTimer();
    return 1;
}

int clampScrollPosition(ScrollBar& bar) {
    ScrollState& s = scrollState;
    // The limit tests below use the position as the caller left it, so going past an end counts as
    // reaching it.
    const int32_t p = bar.position, mn = bar.minPosition, mx = bar.maxPosition;
    if (!bar.vertical) {
        if (p >= mx) {
            killTimer(s.edgeTimerRight);
            s.hMax = 1;
            s.block1 = s.vLow;
            s.block2 = s.vMin;
        } else {
            s.hMax = 0;
        }
        if (p <= mn) {
            killTimer(s.edgeTimerRight);
            s.hMin = 1;
            s.block3 = s.vLow;
        } else {
            s.hMin = 0;
        }
    } else {
        if (p >= mn) {
            killTimer(s.edgeTimerDown);
            s.vLow = 1;
            s.block1 = s.hMax;
            s.block3 = s.hMin;
            if (p > mn) s.vMin = 0;
        } else {
            s.vLow = 0;
        }
        if (p <= mn) {
            killTimer(s.edgeTimerDown);
            s.vMin = 1;
            s.block2 = s.hMax;
        }
    }
    if (bar.position < mn)
        bar.position = mn;
    else if (bar.position > mx)
        bar.position = mx;
    // Callers must store previousPosition before they move the thumb, or the change would not
    // reach the windows.
    if (bar.position != bar.previousPosition) layoutScrollBars(1);
    return 1;
}

int edgeScrollStepAt(const ScrollBar& bar, int forward, int32_t coordinate, int32_t* step) {
    const int32_t v = bar.visibleLength, c = bar.contentLength;
    // Guards the division below; a bar without a length gives no step.
    if (v <= 0) return 0;
    // A pointer beyond the far edge is set to the edge itself, where the strict comparisons below
    // give no step.
    const int32_t x = coordinate > v ? v : coordinate;
    const int32_t origin = bar.vertical ? scrollState.panOriginY : scrollState.panOriginX;
    const bool panning = scrollState.panIndicatorShown || scrollState.panActive;
    int32_t distance = 0;
    if (forward) {
        if (panning) {
            if (!(origin < x && x < v)) return 0;
            distance = x - (panningActive() ? origin : kEdgeBand);
        } else {
            // In a view of 600 the strip is 551 to 599. At 580 the distance is 46, and with
            // content 1200 the step is 2 * 0.25 * 46 = 23.
            if (!(v - kEdgeBand < x && x < v)) return 0;
            distance = x - v + 66;
        }
    } else {
        const int32_t w = panningActive() ? origin : kEdgeBand;
        if (panning ? !(0 < x && x < origin) : !(0 < x && x < kEdgeBand)) return 0;
        // The distance grows towards the near edge: at 20 it is 30, which makes a step of 15 in
        // the same view.
        distance = w - x;
    }
    auto n = static_cast<int32_t>(std::floor(static_cast<double>(c) / v * 0.25 * distance));
    // A pointer barely inside the strip would otherwise round to 0 and the scrolling would stall.
    if (n < 1) n = 1;
    *step = n;
    return 1;
}

// The four step functions ask the host for the pointer's present place, because a timer brings no
// event with coordinates. They return 0 when no step is due.
int edgeScrollStepRight(int32_t* step) {
    int16_t x = 0, y = 0;
    return pointerInAdaptor(&x, &y) && edgeScrollStepAt(horizontalBar, 1, x, step);
}
int edgeScrollStepLeft(int32_t* step) {
    int16_t x = 0, y = 0;
    return pointerInAdaptor(&x, &y) && edgeScrollStepAt(horizontalBar, 0, x, step);
}
int edgeScrollStepDown(int32_t* step) {
    int16_t x = 0, y = 0;
    return pointerInAdaptor(&x, &y) && edgeScrollStepAt(verticalBar, 1, y, step);
}
int edgeScrollStepUp(int32_t* step) {
    int16_t x = 0, y = 0;
    return pointerInAdaptor(&x, &y) && edgeScrollStepAt(verticalBar, 0, y, step);
}

// Each of the four timer procedures names its own handle and itself, so the next step is stored
// where stopEdgeScrolling will find it.
int edgeScrollRight(void*) {
    return edgeTimerStep(horizontalBar, 1, edgeScrollStepRight, scrollState.edgeTimerRight, edgeScrollRight,
                         relaxRight);
}
int edgeScrollLeft(void*) {
    return edgeTimerStep(horizontalBar, -1, edgeScrollStepLeft, scrollState.edgeTimerLeft, edgeScrollLeft, relaxLeft);
}
int edgeScrollDown(void*) {
    return edgeTimerStep(verticalBar, 1, edgeScrollStepDown, scrollState.edgeTimerDown, edgeScrollDown, nullptr);
}
int edgeScrollUp(void*) {
    return edgeTimerStep(verticalBar, -1, edgeScrollStepUp, scrollState.edgeTimerUp, edgeScrollUp, relaxUp);
}

void stopEdgeScrolling() {
    killTimer(scrollState.edgeTimerLeft);
    killTimer(scrollState.edgeTimerRight);
    killTimer(scrollState.edgeTimerUp);
    killTimer(scrollState.edgeTimerDown);
}

// Returns 1 only when a thumb drag used the event. Without a drag it can at most arm edge timers.
int scrollPointerMotion(const uint8_t* event) {
    if (!event || xdt.wm != 0 || scalingState.mode == 1 || !rootAdaptor.adaptorWindow) return 0;
    const uint32_t window = xioGet32(event + 12);
    const auto rootX = static_cast<int16_t>(xioGet16(event + 20)), rootY = static_cast<int16_t>(xioGet16(event + 22));
    for (ScrollBar* bar : {&verticalBar, &horizontalBar}) {
        if (!bar->dragging) continue;
        // Root coordinates are used because the thumb's window moves under the pointer, which
        // would upset window-relative ones.
        const int32_t at = bar->vertical ? rootY : rootX;
        bar->previousPosition = bar->position;
        // The thumb follows the pointer pixel by pixel: with the anchor at 300, a pointer at 310
        // adds 10, and 310 becomes the new anchor.
        bar->position += at - bar->dragAnchor;
        bar->dragAnchor = at;
        clampScrollPosition(*bar);
        return 1;
    }
    if (scrollState.edgeScrollHold) {
        if (scrollState.scrollBarsShown) showScrollBars(0);
        return 0;
    }
    // The sums below are valid only for positions relative to the root's host window.
    if (window != rootHostWindow()) return 0;
    // The pointer in adaptor coordinates: the root's host window lies at its offset.
    const int32_t x = static_cast<int16_t>(xioGet16(event + 24)) + horizontalBar.rootOffset;
    const int32_t y = static_cast<int16_t>(xioGet16(event + 26)) + verticalBar.rootOffset;
    int32_t step = 0;
    struct Edge {
        ScrollBar& bar;
        int forward;
        int32_t at;
        struct event*& timer;
        TimeoutProc proc;
    };
    const Edge edges[4] = {{horizontalBar, 1, x, scrollState.edgeTimerRight, edgeScrollRight},
                           {horizontalBar, 0, x, scrollState.edgeTimerLeft, edgeScrollLeft},
                           {verticalBar, 1, y, scrollState.edgeTimerDown, edgeScrollDown},
                           {verticalBar, 0, y, scrollState.edgeTimerUp, edgeScrollUp}};
    // Motion only arms a timer, and the step computed here is not used: the first one comes 200 ms
    // later from a fresh pointer query. A timer already running is left alone, so steady motion
    // does not postpone it.
    for (const Edge& e : edges)
        if (!e.timer && gpXio && edgeScrollStepAt(e.bar, e.forward, e.at, &step))
            e.timer = sioTimerAdd(&gpXio->sio, kEdgeIntervalMs, e.proc, nullptr);
    return 0;
}

void adaptorMotion(const uint8_t* event) {
    if (!event || xdt.wm != 0 || !rootAdaptor.adaptorWindow) return;
    if (scalingState.mode != 1) {
        scrollPointerMotion(event);
        return;
    }
    // trackPointerCursor rewrites its event, and the caller's is const, so it gets a copy of the
    // 32 bytes; what remains afterwards is the updated position and cursor.
    uint8_t copy[32];
    memcpy(copy, event, sizeof copy);
    trackPointerCursor(copy);
}

void endPanning() {
    if (!panningActive()) return;
    if (scrollState.panIndicatorWindow) hostUnmapWindow(scrollState.panIndicatorWindow);
    scrollState.panIndicatorShown = scrollState.panActive = 0;
}

void adaptorConfigured(int32_t width, int32_t height) {
    // Pending steps and the panning origin refer to the old size, so both end before the new size
    // is used.
    stopEdgeScrolling();
    endPanning();
    bool recompute = false;
    if (scalingState.mode == 1) {
        scaledAdaptorResized(width, height);
        recompute = true;
    } else if (scalingState.mode == 2) {
        // Every configure replaces the pending size, but one timer serves them all, so a drag of
        // the frame leads to a resize with the latest size.
        rootLimit.pendingWidth = width;
        rootLimit.pendingHeight = height;
        if (!rootLimit.resizeTimer && gpXio)
            rootLimit.resizeTimer = sioTimerAdd(&gpXio->sio, 100, rootResizeWait, nullptr);
        return;
    } else {
        recompute = updateScrollBarsForSize(width, height) != 0;
    }
    // No bars are needed, so their geometry is left as it is.
    if (!recompute) return;
    bool changed = false;
    if (width != horizontalBar.visibleLength) {
        resizeScrollBar(horizontalBar, width);
        changed = true;
    }
    if (height != verticalBar.visibleLength) {
        resizeScrollBar(verticalBar, height);
        changed = true;
    }
    // Laid out once after both lengths are known, as each bar's place depends on the other's
    // length.
    if (changed) layoutScrollBars(1);
}

// Gives the root the size asked for by the adaptor, or the configured minimum where that is
// larger. Returns 1 when the root was resized, 0 when nothing was to be done.
int setRootSizeFromAdaptor(int32_t width, int32_t height) {
    ShadowWindow* root = shadowRoot;
    if ((XCONFIGget()->m_bFullScreen && rootAdaptor.fullScreen) || xdt.wm != 0 || !root) return 0;
    if (width == root->drawable.width && height == root->drawable.height && width == xdt.width.wm_single &&
        height == xdt.height.wm_single)
        return 0;
    // Set while the root's size and the bars' fields change step by step, and cleared at the end.
    rootLimit.resizing = 1;
    int32_t newW = width, newH = height;
    if (configInt("MinimumSize", 1)) {
        const int32_t W = configInt("WidthLimit", 800), H = configInt("HeightLimit", 600);
        // The root is still below both limits and no hold has begun: its size is noted, and 300 ms
        // later restoreAdaptorSize gives the adaptor that size.
        if (!rootLimit.heldAtMinimum && root->drawable.width < W && root->drawable.height < H) {
            rootLimit.restoreWidth = root->drawable.width;
            rootLimit.restoreHeight = root->drawable.height;
            armTimer(rootLimit.restoreTimer, 300, restoreAdaptorSize);
        }
        // The hold: with limits 800 and 600, a request of 640x700 makes the root 800x700, and the
        // missing width is reached by scrolling.
        if (width < W || height < H) {
            rootLimit.holdRequested = 1;
            // Done on entry only: a second pass would save the 0 written here and lose the user's
            // auto-hide setting.
            if (!rootLimit.heldAtMinimum) {
                rootLimit.heldAtMinimum = 1;
                rootLimit.savedAutoHide = scrollState.autoHide;
                scrollState.autoHide = 0;
            }
            if (width < W) {
                // The visible length is set to the limit for now. As the request is smaller, the
                // comparison further down differs and resizeScrollBar works everything out for the
                // new content.
                horizontalBar.contentLength = horizontalBar.visibleLength = W;
                horizontalBar.rootOffset = 0;
            }
            if (height < H) {
                verticalBar.contentLength = verticalBar.visibleLength = H;
                verticalBar.rootOffset = 0;
            }
            horizontalBar.contentLength = width < W ? W : width;
            verticalBar.contentLength = height < H ? H : height;
            showScrollBars(1);
        } else if (!rootLimit.holdRequested) {
            xdt.width.wm_single = width;
            xdt.height.wm_single = height;
            horizontalBar.contentLength = width;
            verticalBar.contentLength = height;
        } else {
            // The hold ends: the request is the single-window size the server hears of.
            xdt.width.wm_single = width;
            xdt.height.wm_single = height;
            rootLimit.holdRequested = 0;
            // Called while auto-hide is still off, so hideBars also puts the thumbs back to their
            // minimum; restoring the setting first would take its other branch.
            showScrollBars(0);
            rootLimit.heldAtMinimum = 0;
            horizontalBar.rootOffset = verticalBar.rootOffset = 0;
            scrollState.autoHide = rootLimit.savedAutoHide;
            horizontalBar.contentLength = width;
            verticalBar.contentLength = height;
            rootBackToOrigin();
        }
        if (rootLimit.holdRequested) {
            showScrollBars(1);
            newW = width > W ? width : W;
            newH = height > H ? height : H;
            // During a hold the session hears of the enlarged size, not of the adaptor's.
            xdt.width.wm_single = newW;
            xdt.height.wm_single = newH;
            if (width != horizontalBar.visibleLength) resizeScrollBar(horizontalBar, width);
            if (height != verticalBar.visibleLength) resizeScrollBar(verticalBar, height);
            layoutScrollBars(1);
            if (scrollState.cornerWindow) {
                // Unmapping and mapping again makes the host paint the corner's background afresh.
                hostUnmapWindow(scrollState.cornerWindow);
                hostMapWindow(scrollState.cornerWindow);
            }
        }
    } else {
        xdt.width.wm_single = width;
        xdt.height.wm_single = height;
        horizontalBar.contentLength = width;
        verticalBar.contentLength = height;
    }
    rootAdaptor.rootWidth = static_cast<uint32_t>(newW);
    rootAdaptor.rootHeight = static_cast<uint32_t>(newH);
    // The shadow root changes before the session is told, so whatever reacts to the notice finds
    // the new size.
    resizeShadowRootWindow(static_cast<uint16_t>(newW), static_cast<uint16_t>(newH));
    if (PioPtr pio = SharedPio) notify_desktop_changes(pio);
    // A second layout is needed because applyScrollBar limits the offset by the shadow root's
    // size, which has only now changed.
    if (rootLimit.holdRequested) layoutScrollBars(1);
    moveWindow(root->drawable.host_id, kWidth | kHeight, newW, newH);
    rootLimit.resizing = 0;
    return 1;
}

// Polls every 100 ms while the first mouse button (mask 0x100) is down, so the root is not resized
// during a drag of the frame. After the release it waits one more interval and then applies; a
// failed query counts as released.
int rootResizeWait(void*) {
    rootLimit.resizeTimer = nullptr;
    uint32_t child = rootAdaptor.adaptorWindow;
    uint16_t mask = 0;
    const bool held = child && hostQueryPointer(nullptr, &child, nullptr, nullptr, nullptr, nullptr, &mask) &&
                      (mask & 0x100);
    if (gpXio) rootLimit.resizeTimer = sioTimerAdd(&gpXio->sio, 100, held ? rootResizeWait : rootResizeApply, nullptr);
    return 0;
}

int rootResizeApply(void*) {
    rootLimit.resizeTimer = nullptr;
    // The engine thread holds the read side of pioLock for its whole life.
    setRootSizeFromAdaptor(rootLimit.pendingWidth, rootLimit.pendingHeight);
    if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
    return 0;
}

int restoreAdaptorSize(void*) {
    rootLimit.restoreTimer = nullptr;
    // Zero means that no size was noted, and a window cannot be given a size of 0.
    if (rootLimit.restoreWidth && rootLimit.restoreHeight)
        moveWindow(rootAdaptor.adaptorWindow, kWidth | kHeight, rootLimit.restoreWidth, rootLimit.restoreHeight);
    if (scrollState.cornerWindow) {
        hostUnmapWindow(scrollState.cornerWindow);
        hostMapWindow(scrollState.cornerWindow);
    }
    return 0;
}

// Forgets every id and size, so pixmaps must be freed beforehand. Pass false when the event loop
// is already gone: the timers are then not touched and their handles just dropped.
void resetScrollBars(bool killTimers) {
    if (killTimers) {
        stopEdgeScrolling();
        killTimer(scrollState.hideTimer);
        killTimer(rootLimit.resizeTimer);
        killTimer(rootLimit.restoreTimer);
    }
    // The hold on edge scrolling is the one setting that survives the reset.
    const int hold = scrollState.edgeScrollHold;
    scrollState = ScrollState{};
    scrollState.edgeScrollHold = hold;
    rootLimit = RootLimitState{};
    verticalBar = ScrollBar{};
    horizontalBar = ScrollBar{};
}

}  // namespace qorx
