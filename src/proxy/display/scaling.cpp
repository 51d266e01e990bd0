/*
 * Shows the session's root scaled inside the adaptor by letting the host do the work. Composite
 * keeps the root's host window off-screen, a RENDER source picture on its pixmap carries the scale
 * transform, and a repaint composites that picture into the adaptor. Drawing, exposures and
 * resizes all end in RefreshMarkDirty, which arms one timer whose procedure repaints and clears
 * the handle. In the other direction, pointer events on the capture window are multiplied by the
 * same scale to find the root position and the cursor. Redirecting must come before naming the
 * pixmap, naming before the pictures, and the pictures before their transform.
 */
#include "proxy/display/scaling.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/desktop.h"
#include "engine/xconfig.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/region16.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

// Follows scalingState.mode, which applyScalingMode sets together with it; RefreshMarkDirty reads
// this copy.
int rootScalingMode = 0;
ScaledRootRefresh scaledRootRefresh;

namespace {

uint64_t wallClockMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

// A wall clock can be set back, so two readings may come out in the wrong order;
// scaledRootRefreshDelay allows for it.
uint64_t (*scaledRootClockMs)() = wallClockMs;

// With a period of 40 and the last refresh at 1000, a call at 1015 gives 25 and one at 1040 gives
// 1.
int scaledRootRefreshDelay(uint64_t nowMs, uint64_t lastMs, int periodMs) {
    if (lastMs == 0 || nowMs < lastMs) return 1;
    const uint64_t t = nowMs - lastMs;
    // The sign is tested before the cast: a negative period would turn into a huge unsigned one
    // and every refresh would seem too early.
    if (periodMs > 0 && t < static_cast<uint64_t>(periodMs)) return periodMs - static_cast<int>(t);
    return 1;
}

void RefreshMarkDirty() {
    // Batches that arrive while a timer is pending need none of their own: the repaint reads the
    // root's pixmap when it fires, so it shows their drawing too.
    if (rootScalingMode != 1 || scaledRootRefresh.timer || !gpXio) return;
    const int delay =
        scaledRootRefreshDelay(scaledRootClockMs(), scaledRootRefresh.lastRefreshMs, XCONFIGget()->m_nRefreshPeriod);
    scaledRootRefresh.timer = sioTimerAdd(&gpXio->sio, delay, refreshScaledRoot, nullptr);
    // When the timer could not be added the handle stays null, and the next batch tries again.
    if (scaledRootRefresh.timer) scaledRootRefresh.armedDelayMs = delay;
}

int refreshScaledRoot(void* closure) { return scaledRepaint(closure); }

void resetScaledRootRefresh() {
    // Without a connection there is no loop to remove the timer from, and the handle is simply
    // forgotten below.
    if (scaledRootRefresh.timer && gpXio) sioTimerKill(&gpXio->sio, scaledRootRefresh.timer);
    scaledRootRefresh = ScaledRootRefresh{};
}


namespace {

constexpr uint8_t kRenderFreePicture = 7;
constexpr uint8_t kRenderComposite = 8;
constexpr uint8_t kRenderSetPictureTransform = 28;
constexpr uint8_t kRenderSetPictureFilter = 30;
constexpr uint8_t kCompositeRedirectWindow = 1;
constexpr uint8_t kCompositeUnredirectWindow = 3;
constexpr uint8_t kCompositeNameWindowPixmap = 6;
// Manual redirection: the host does not copy the window's contents to its parent by itself, so the
// adaptor shows what scaledRepaint draws.
constexpr uint8_t kUpdateManual = 1;

void sendHost(const void* req, int32_t n) {
    if (gpXio) gpXio->send(gpXio, req, n);
}

uint32_t rootHostWindow() { return shadowRoot ? shadowRoot->drawable.host_id : 0; }

bool hostComposite() { return xdt.supportComposite && compositeMajorOpcode; }

// Version 0.3 fails the test, 0.4 and 1.0 pass it.
bool hostComposite04() {
    const HostExtensionVersion& v = hostExt.compositeVersion;
    return hostComposite() && (v.major > 0 || v.minor >= 4);
}

// Redirect, unredirect and NameWindowPixmap share this three-word layout; the last word is the
// update mode for the first two and the new pixmap's id for the third.
void compositeWindowRequest(uint8_t minor, uint32_t window, uint32_t word) {
    if (!hostComposite() || !window) return;
    uint8_t req[12] = {static_cast<uint8_t>(compositeMajorOpcode), minor, 3, 0};
    xioPut32(req + 4, window);
    xioPut32(req + 8, word);
    sendHost(req, sizeof req);
}

}  // namespace

void freeScalingPictures() {
    if (scalingState.capturePixmap) {
        // Core request 54 is FreePixmap, two words long.
        uint8_t req[8] = {54, 0, 2, 0};
        xioPut32(req + 4, scalingState.capturePixmap);
        sendHost(req, 8);
    }
    for (uint32_t picture : {scalingState.sourcePicture, scalingState.destinationPicture}) {
        if (!picture || !renderMajorOpcode) continue;
        uint8_t req[8] = {static_cast<uint8_t>(renderMajorOpcode), kRenderFreePicture, 2, 0};
        xioPut32(req + 4, picture);
        sendHost(req, 8);
    }
}

namespace {

// The table ends at the first entry whose format is 0; a null table finds nothing.
uint32_t lookupFormat(const HostPictFormat* table, uint32_t code) {
    for (const HostPictFormat* f = table; f && f->format; f++)
        if (f->code == code) return f->format;
    return 0;
}

// The width of a colour channel: 0xFF0000 gives 8.
int maskBits(uint64_t mask) { return __builtin_popcountll(mask); }

const XioVisual* hostVisual(uint32_t visual) {
    for (int32_t i = 0; gpXio && i < gpXio->nvisuals; i++)
        if (gpXio->visuals[i].visual_id == visual) return &gpXio->visuals[i];
    return nullptr;
}

// The visual of a depth: the root visual for the root depth, else the first one.
uint32_t visualOfDepth(uint8_t depth) {
    const XioScreen* s = hostScreen();
    if (s && depth == s->root_depth) return static_cast<uint32_t>(s->root_visual);
    for (int32_t i = 0; gpXio && i < gpXio->nvisuals; i++)
        if (gpXio->visuals[i].depth == depth) return static_cast<uint32_t>(gpXio->visuals[i].visual_id);
    return 0;
}

void createPicture(uint32_t picture, uint32_t drawable, uint32_t format) {
    if (!picture || !format || !renderMajorOpcode) return;
    hostRenderCreatePicture(picture, drawable, format, 0, nullptr);
}

// The request is 12 bytes plus the name padded to whole words: "good" takes 4 bytes, so 16 bytes
// in all and a length field of 4.
void setPictureFilter(uint32_t picture, const char* name) {
    if (!renderMajorOpcode || !picture) return;
    const size_t n = strlen(name);
    // The name's length travels in a 16-bit field.
    if (n >= 65536) return;
    const size_t padded = (n + 3) & ~size_t{3};
    static uint8_t block[8192];
    const size_t total = 12 + padded;
    uint8_t* req = total <= sizeof block ? block : static_cast<uint8_t*>(malloc(total));
    if (!req) return;
    // Clears the unused field after the length and the padding after the name, which the reused
    // static block could still hold from an earlier call.
    memset(req, 0, total);
    req[0] = static_cast<uint8_t>(renderMajorOpcode);
    req[1] = kRenderSetPictureFilter;
    xioPut16(req + 2, static_cast<uint16_t>(total / 4));
    xioPut32(req + 4, picture);
    xioPut16(req + 8, static_cast<uint16_t>(n));
    memcpy(req + 12, name, n);
    sendHost(req, static_cast<int32_t>(total));
    if (req != block) free(req);
}

void armScaledRepaint() {
    // The drawing path's scheduler: one repaint per period at most.
    RefreshMarkDirty();
}

// Tests the window with its border, far edges excluded: x 10, width 100 and border 2 cover 8 to
// 111.
bool outerContains(const ShadowWindow* w, int32_t x, int32_t y) {
    const int32_t bw = w->borderWidth;
    const int32_t x1 = w->drawable.x - bw, y1 = w->drawable.y - bw;
    return x >= x1 && y >= y1 && x < x1 + w->drawable.width + 2 * bw && y < y1 + w->drawable.height + 2 * bw;
}

// The shape regions are relative to the window's inner origin, hence the subtraction. A missing
// region does not restrict the window.
bool shapesContain(const ShadowWindow* w, int32_t x, int32_t y) {
    if (!w->optional) return true;
    const int32_t rx = x - w->drawable.x, ry = y - w->drawable.y;
    BoxRec box;
    if (RegionPtr b = w->optional->boundingShape; b && !RegionContainsPoint(b, rx, ry, &box)) return false;
    if (RegionPtr in = w->optional->inputShape; in && !RegionContainsPoint(in, rx, ry, &box)) return false;
    return true;
}

// An adaptor coordinate in root pixels.  A grabbed pointer far outside a small
// adaptor lands past the 16-bit range: it stops at the range's end instead of
// wrapping round to the other side.
int16_t scaledCoordinate(int16_t at, double scale) {
    const double v = at * scale;
    // Written as a negation so that a NaN also ends here and does not reach the cast, where it
    // would be undefined.
    if (!(v > INT16_MIN)) return INT16_MIN;
    if (v >= INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(v);
}

}  // namespace

uint32_t scalingPictFormat(uint8_t depth, uint32_t visual) {
    if (uint32_t f = lookupFormat(hostIndexedFormats, uint32_t{depth} << 24 | visual | 0x40000)) return f;
    // A TrueColor visual has no indexed format: the direct format of its masks.
    const XioVisual* v = hostVisual(visual);
    // Classes 4 and 5 are TrueColor and DirectColor, the ones whose channels are described by
    // masks.
    if (!v || (v->c_class != 4 && v->c_class != 5)) return 0;
    // Type 2 has red above blue, type 3 the reverse. Depth 24 with three 8-bit channels and red on
    // top gives the code 0x18020888; the alpha bits stay 0.
    const uint32_t type = v->red_mask > v->blue_mask ? 2 : 3;
    const uint32_t code = uint32_t{depth} << 24 | type << 16 | static_cast<uint32_t>(maskBits(v->red_mask)) << 8 |
                          static_cast<uint32_t>(maskBits(v->green_mask)) << 4 |
                          static_cast<uint32_t>(maskBits(v->blue_mask));
    return lookupFormat(hostDirectFormats, code);
}

void createScalingPictures() {
    const uint32_t rootHost = rootHostWindow();
    // The name refers to the pixmap the redirected window has now, and the source picture below is
    // created on that id, so this request goes first.
    compositeWindowRequest(kCompositeNameWindowPixmap, rootHost, scalingState.capturePixmap);
    const uint8_t depth = shadowRoot ? shadowRoot->drawable.depth : 0;
    createPicture(scalingState.sourcePicture, scalingState.capturePixmap,
                  scalingPictFormat(depth, visualOfDepth(depth)));
    setPictureFilter(scalingState.sourcePicture, scalingState.filterName);
    const XioScreen* s = hostScreen();
    if (s)
        createPicture(scalingState.destinationPicture, rootAdaptor.adaptorWindow,
                      scalingPictFormat(s->root_depth, static_cast<uint32_t>(s->root_visual)));
}

// RENDER maps destination pixels to source pixels, so the factors are root pixels per adaptor
// pixel: a root of 1920 in an adaptor of 960 has factor 2.0, sent as 131072.
void setScaleTransform(uint32_t picture, double sx, double sy) {
    if (!renderMajorOpcode || !picture) return;
    uint8_t req[44] = {static_cast<uint8_t>(renderMajorOpcode), kRenderSetPictureTransform, 11, 0};
    xioPut32(req + 4, picture);
    const int32_t m[9] = {static_cast<int32_t>(sx * 65536), 0, 0, 0, static_cast<int32_t>(sy * 65536), 0, 0, 0, 65536};
    for (int i = 0; i < 9; i++) xioPut32(req + 8 + 4 * i, static_cast<uint32_t>(m[i]));
    sendHost(req, sizeof req);
}

int scaledRepaint(void*) {
    if (renderMajorOpcode && scalingState.sourcePicture && scalingState.destinationPicture) {
        uint8_t req[36] = {static_cast<uint8_t>(renderMajorOpcode), kRenderComposite, 9, 0};
        req[4] = 1;  // Src
        xioPut32(req + 8, scalingState.sourcePicture);
        xioPut32(req + 12, 0);
        xioPut32(req + 16, scalingState.destinationPicture);
        // Source, mask and destination origins 0, 0.
        xioPut16(req + 32, static_cast<uint16_t>(scalingState.scaledWidth));
        xioPut16(req + 34, static_cast<uint16_t>(scalingState.scaledHeight));
        sendHost(req, sizeof req);
        // Sends the frame now instead of leaving it in the output buffer until other traffic
        // comes.
        if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
    }
    // Cleared even when nothing was drawn: a handle left over would keep RefreshMarkDirty from
    // arming another timer.
    scaledRootRefresh.timer = nullptr;
    scaledRootRefresh.lastRefreshMs = scaledRootClockMs();
    return 0;
}

void applyScalingMode(int mode) {
    // The modes are the adaptor's: nothing in the window-manager modes either.
    if (!shadowRoot || !rootAdaptor.adaptorWindow) return;
    // The scaled mode needs the root redirected: without Composite 0.4 it is refused.
    if (mode == 1 && !hostComposite04()) mode = 0;
    // The force flag starts at 1, so the first call does its work even when the mode asked for
    // equals the start value.
    if (mode == scalingState.mode && !rootAdaptor.forceScalingApply) return;
    // Stored before the rest because the helpers called below read it: RefreshMarkDirty arms only
    // in mode 1, and updateScrollBarsForSize leaves early in mode 2.
    scalingState.mode = mode;
    rootScalingMode = mode;
    XCONFIGsetScalingMode(mode);
    const uint32_t rootHost = rootHostWindow();
    if (mode == 1) {
        if (!scalingState.destinationPicture) createInputCaptureWindow();
        showScrollBars(0);
        hostMapWindow(scalingState.captureWindow);
        compositeWindowRequest(kCompositeRedirectWindow, rootHost, kUpdateManual);
        setAdaptorSizeHints(0);
        // Coming from another mode the adaptor's size is known from its last configure:
        // the scale follows it now, not only at the next resize.
        if (scrollState.lastAdaptorWidth > 0 && scrollState.lastAdaptorHeight > 0) {
            scalingState.scaledWidth = scrollState.lastAdaptorWidth;
            scalingState.scaledHeight = scrollState.lastAdaptorHeight;
            scalingState.scaleX = static_cast<double>(shadowRoot->drawable.width) / scalingState.scaledWidth;
            scalingState.scaleY = static_cast<double>(shadowRoot->drawable.height) / scalingState.scaledHeight;
        }
        // While captureFresh is set there is nothing to free. Once it is cleared, the old
        // resources must go first, since the same ids are used again.
        if (!scalingState.captureFresh) freeScalingPictures();
        createScalingPictures();
        scalingState.captureFresh = 0;
        // The transform belongs to the picture just created, so it has to be sent again each time
        // the picture is remade.
        setScaleTransform(scalingState.sourcePicture, scalingState.scaleX, scalingState.scaleY);
        armScaledRepaint();
    } else {
        if (scalingState.captureWindow) hostUnmapWindow(scalingState.captureWindow);
        compositeWindowRequest(kCompositeUnredirectWindow, rootHost, kUpdateManual);
        showScrollBars(0);
        setAdaptorSizeHints(0);
        if (updateScrollBarsForSize(scalingState.scaledWidth, scalingState.scaledHeight) == 1) layoutScrollBars(1);
        scalingState.adaptorFollowsRoot = 1;
    }
    rootAdaptor.forceScalingApply = 0;
}

// Goes down one level per round and takes the first matching child from firstChild on. The root
// itself is not tested, so a point outside it still yields the root; the result is null only
// without a root.
ShadowWindow* findShadowWindowAt(int32_t x, int32_t y) {
    ShadowWindow* w = shadowRoot;
    while (w) {
        ShadowWindow* hit = nullptr;
        for (ShadowWindow* c = w->firstChild; c && !hit; c = c->nextSib)
            if (c->mapped() && outerContains(c, x, y) && shapesContain(c, x, y)) hit = c;
        if (!hit) return w;
        w = hit;
    }
    return nullptr;
}

void updateHostCursor(ShadowWindow* window) {
    if (scalingState.mode != 1 || !window || !scalingState.captureWindow) return;
    // The capture window covers the whole view and can show one cursor, so a change on a window
    // away from the pointer must not alter it.
    if (findShadowWindowAt(scalingState.lastPointerX, scalingState.lastPointerY) != window) return;
    uint32_t cursor = 0;
    // Climbs until a window supplies a non-zero cursor, passing over those marked cursorIsNone;
    // with none found, 0 is sent.
    for (const ShadowWindow* w = window; w && !cursor; w = w->parent) {
        if (w->cursorIsNone) continue;
        if (w->optional) cursor = w->optional->cursor;
    }
    if (cursor == scalingState.currentCursor) return;
    uint8_t req[16] = {2, 0, 4, 0};
    xioPut32(req + 4, scalingState.captureWindow);
    // ChangeWindowAttributes with the cursor bit as its only value.
    xioPut32(req + 8, 0x4000);
    xioPut32(req + 12, cursor);
    sendHost(req, sizeof req);
    scalingState.currentCursor = cursor;
}

// Rewrites the event in place: the window at byte 12, the position at 24 and 26. At scale 1.5 an x
// of 100 becomes 150.
void trackPointerCursor(uint8_t* event) {
    if (!event || !scalingState.captureWindow || xioGet32(event + 12) != scalingState.captureWindow) return;
    xioPut32(event + 12, rootHostWindow());
    const int16_t x = scaledCoordinate(static_cast<int16_t>(xioGet16(event + 24)), scalingState.scaleX);
    const int16_t y = scaledCoordinate(static_cast<int16_t>(xioGet16(event + 26)), scalingState.scaleY);
    xioPut16(event + 24, static_cast<uint16_t>(x));
    xioPut16(event + 26, static_cast<uint16_t>(y));
    // The event is already rewritten here; an unchanged position just saves the search through the
    // tree.
    if (x == scalingState.lastPointerX && y == scalingState.lastPointerY) return;
    scalingState.lastPointerX = x;
    scalingState.lastPointerY = y;
    if (ShadowWindow* w = findShadowWindowAt(x, y)) updateHostCursor(w);
}

int scaledExpose(uint32_t window) {
    // Rejecting window 0 keeps it from matching an adaptor or root window that does not exist,
    // whose id is 0 too.
    if (scalingState.mode != 1 || !window) return 0;
    if (window != rootAdaptor.adaptorWindow && window != rootHostWindow()) return 0;
    armScaledRepaint();
    return 1;
}

void scaledAdaptorMapped() {
    if (scalingState.mode != 1) return;
    // A redirected window gets a new pixmap when it is shown again, so the old name and the
    // picture on it would go on showing stale contents.
    if (!scalingState.captureFresh) freeScalingPictures();
    createScalingPictures();
    scalingState.captureFresh = 0;
    setScaleTransform(scalingState.sourcePicture, scalingState.scaleX, scalingState.scaleY);
    armScaledRepaint();
}

void scaledAdaptorResized(int32_t width, int32_t height) {
    // Sizes below 1 are refused because both are divisors below. A 1920x1080 root in a 1280x720
    // adaptor gives 1.5 both ways.
    if (width < 1 || height < 1 || !shadowRoot) return;
    scrollState.lastAdaptorWidth = width;
    scrollState.lastAdaptorHeight = height;
    scalingState.scaledWidth = width;
    scalingState.scaledHeight = height;
    scalingState.scaleX = static_cast<double>(shadowRoot->drawable.width) / width;
    scalingState.scaleY = static_cast<double>(shadowRoot->drawable.height) / height;
    // No picture exists yet to carry the transform; the stored factors are applied when the
    // pictures are created.
    if (scalingState.captureFresh) return;
    setScaleTransform(scalingState.sourcePicture, scalingState.scaleX, scalingState.scaleY);
    movePointerMarker();
    armScaledRepaint();
}

}  // namespace qorx
