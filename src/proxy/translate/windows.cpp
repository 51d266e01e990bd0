// The session's window requests on the host display (see windows.h).
//
// Each handler reads its fixed fields first (a shorter payload is refused with 16
// before anything happens), looks its windows up (an unknown one is 3, nothing
// done), then changes the shadow tree and sends the host requests.
#include "proxy/translate/windows.h"

#include <cstdlib>
#include <cstring>

#include "engine/desktop.h"
#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/toplevel.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/translate/frame.h"
#include "proxy/translate/render.h"
#include "proxy/translate/translate_slots.h"
#include "proxy/translate/video_audio.h"

namespace qorx {

WindowRequestState windowRequestState{};

namespace {

// Core opcodes of the requests built here.
enum : uint8_t {
    kOpChangeWindowAttributes = 2,
    kOpDestroyWindow = 4,
    kOpDestroySubwindows = 5,
    kOpReparentWindow = 7,
    kOpMapWindow = 8,
    kOpMapSubwindows = 9,
    kOpUnmapWindow = 10,
    kOpUnmapSubwindows = 11,
    kOpConfigureWindow = 12,
    kOpSendEvent = 25,
    kOpGrabPointer = 26,
    kOpUngrabPointer = 27,
    kOpChangeActivePointerGrab = 30,
    kOpChangeKeyboardMapping = 100,
    kOpChangePointerControl = 105,
    kOpSetPointerMapping = 116,
    kOpSetModifierMapping = 118,
};

// Window attribute bits.
constexpr uint32_t kCWBackPixmap = 1u << 0;
constexpr uint32_t kCWBackPixel = 1u << 1;
constexpr uint32_t kCWBorderPixmap = 1u << 2;
constexpr uint32_t kCWBorderPixel = 1u << 3;
constexpr int kBitGravity = 4, kWinGravity = 5, kBackingStore = 6, kOverrideRedirect = 9, kSaveUnder = 10,
              kEventMask = 11, kColormap = 13, kCursor = 14;

// ConfigureWindow bits.
constexpr uint32_t kConfigSibling = 0x20, kConfigStackMode = 0x40, kConfigBits = 0x7f;

// The event mask of the session's pointer grabs.
constexpr uint32_t kGrabEventMask = 0x7f7c;
// SubstructureNotify | SubstructureRedirect: the window manager's requests.
constexpr uint32_t kWmMessageMask = 0x180000;

// Session atoms of the window properties used here.
constexpr uint32_t kAtomWmHints = 35;
constexpr uint32_t kAtomWmName = 39;
constexpr uint32_t kAtomWmNormalHints = 40;
constexpr uint32_t kAtomWmSizeHints = 41;
constexpr uint32_t kAtomXklavierState = 133;
constexpr uint32_t kAtomXkbRulesNames = 143;
// The frame-extents property and CARDINAL as the session numbers them.
constexpr uint32_t kSessionAtomFrameExtents = 81;
constexpr uint32_t kAtomCardinal = 6;

bool managedModes() { return xdt.wm == 1 || xdt.wm == 3; }

ShadowWindow* lookupShadowWindow(uint32_t remote) {
    return static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
}

uint32_t hostRootWindow() {
    const XioScreen* s = hostScreen();
    return s ? static_cast<uint32_t>(s->root) : 0;
}

uint8_t hostRootDepth() {
    const XioScreen* s = hostScreen();
    return s ? s->root_depth : 0;
}

void sendHost(const uint8_t* req, uint32_t bytes) {
    if (gpXio && gpXio->send) gpXio->send(gpXio, req, static_cast<int32_t>(bytes));
}

// A request of one window id: opcode, length 2, the window.
void sendWindowRequest(uint8_t opcode, uint32_t hostWindow) {
    uint8_t req[8] = {opcode, 0, 2, 0};
    xioPut32(req + 4, hostWindow);
    sendHost(req, sizeof req);
}

// The override-redirect that the window's top-level record forces (mode 2).
uint32_t forcedOverrideRedirect(const ShadowWindow* win) {
    return win->qorAdjust && (win->qorAdjust->flags & QOR_ADJUST_WM_X) ? 1 : 0;
}

// The window's cursor changes to `cursor` (a host id, 0 for None); its descendants
// that showed the old one through inheritance follow.
void inheritCursor(ShadowWindow* win, uint32_t oldCursor, uint32_t cursor) {
    for (ShadowWindow* c = win->firstChild; c; c = c->nextSib) {
        if (!c->optional || c->optional->cursor != oldCursor) continue;
        c->optional->cursor = cursor;
        inheritCursor(c, oldCursor, cursor);
    }
}

void setWindowCursor(ShadowWindow* win, uint32_t remoteCursor, uint32_t hostCursor) {
    if (!win->optional && !MakeWindowOptional(win)) return;
    const uint32_t old = win->optional->cursor;
    win->optional->cursor = hostCursor;
    win->cursorIsNone = remoteCursor == 0;
    if (old != hostCursor) inheritCursor(win, old, hostCursor);
}

// The host values of a session attribute list by bit; the host mask.
uint32_t unpackByBit(ShadowWindow* win, const uint8_t* bytes, uint32_t n, uint32_t byBit[15]) {
    PlovaWindowAttributes a;
    (void)plovaDecodeWindowAttributes(WireCursor(bytes, n), &a);
    uint32_t mask = 0;
    const int depth = win->drawable.depth;
    for (int bit = 0; bit < kPlovaWindowAttributeFields; bit++) {
        if (!(a.stored & (1u << bit))) continue;
        const uint32_t v = a.values[bit];
        uint32_t host = v;
        switch (bit) {
        case 0:  // background pixmap: None and ParentRelative stay
            host = v <= 1 ? v : LookupIDByType(RES_PIXMAP, v);
            break;
        case 1:
        case 3: host = pixelToHost(v, depth); break;
        case 2: host = v ? LookupIDByType(RES_PIXMAP, v) : 0; break;
        case kBitGravity:
        case kWinGravity: host = v & 0xf; break;
        case kBackingStore: host = v & 0xff; break;
        case kOverrideRedirect:
            if (v & 0xff) win->flags |= WIN_OVERRIDE_REDIRECT;
            else win->flags &= ~WIN_OVERRIDE_REDIRECT;
            host = (v & 0xff ? 1 : 0) | forcedOverrideRedirect(win);
            break;
        case kSaveUnder: host = v & 1; break;
        case kEventMask:
            // The host already has this mask: nothing to send.
            if (v == win->eventMask) continue;
            win->eventMask = v;
            host = static_cast<uint32_t>(v | win->ownEventMask);
            break;
        case kColormap: host = LookupIDByType(RES_COLORMAP, v); break;
        case kCursor:
            host = v ? LookupIDByType(RES_CURSOR, v) : 0;
            setWindowCursor(win, v, host);
            break;
        default: continue;
        }
        byBit[bit] = host;
        mask |= 1u << bit;
    }
    return mask;
}

int packByBit(uint32_t mask, const uint32_t byBit[15], uint32_t values[15]) {
    int n = 0;
    for (int bit = 0; bit < kPlovaWindowAttributeFields; bit++)
        if (mask & (1u << bit)) values[n++] = byBit[bit];
    return n;
}

void callAttributesHook(ShadowWindow* win, uint32_t mask) {
    ShadowScreenOps* ops = win->drawable.ops;
    if (ops && ops->ChangeWindowAttributes) ops->ChangeWindowAttributes(win, mask);
}

// ---- Freeing windows -------------------------------------------------------------

void freeRegions(ShadowWindow* w) {
    RegionUninit(&w->borderClip);
    RegionUninit(&w->clipList);
    RegionUninit(&w->winSize);
    RegionUninit(&w->borderSize);
}

// What a window holds besides its tree links: its pictures (freed as resources), its
// video decoder, its regions, its optional record with the shapes and the property
// cache; then the destroy hook.
void FreeWindowResources(ShadowWindow* w) {
    freeWindowPictures(w);
    freeWindowVideo(w);
    freeRegions(w);
    if (ShadowWindowOpt* o = w->optional) {
        freeWindowProperties(w);
        for (RegionPtr r : {o->boundingShape, o->clipShape, o->inputShape})
            if (r) RegionDestroy(r);
        free(o);
        w->optional = nullptr;
    }
    ShadowScreenOps* ops = w->drawable.ops;
    if (ops && ops->DestroyWindow) ops->DestroyWindow(w);
}

void unlinkFromParent(ShadowWindow* w) {
    ShadowWindow* p = w->parent;
    if (!p) return;
    if (w->prevSib) w->prevSib->nextSib = w->nextSib;
    else p->firstChild = w->nextSib;
    if (w->nextSib) w->nextSib->prevSib = w->prevSib;
    else p->lastChild = w->prevSib;
    w->prevSib = w->nextSib = nullptr;
    w->parent = nullptr;
}

// Nothing that outlives a window may point at it.
void forgetWindow(ShadowWindow* w) {
    if (moveResize.window == w) {
        moveResize.window = nullptr;
        moveResize.direction = kMoveResizeNone;
    }
    if (w->drawable.host_id && windowRequestState.activeGrab == w->drawable.host_id) windowRequestState.activeGrab = 0;
}

// One descendant, after its own descendants: out of the database and the maps,
// unrealized, freed.  No host request: the window's one DestroyWindow takes it.
void destroyDescendant(ShadowWindow* d) {
    const uint32_t remote = d->drawable.remote_id;
    const uint32_t host = d->drawable.host_id;
    if (remote && LookupResourceByType(RES_WINDOW, remote) == d) FreeResourceByType(remote, RES_WINDOW, 1);
    else if (!remote && host) freeLocalXID(host);
    const bool realized = d->realized();
    d->flags = (d->flags & ~(WIN_VIEWABLE | WIN_VISIBILITY_MASK | WIN_REALIZED)) | WIN_VISIBILITY_NOT_VIEWABLE;
    ShadowScreenOps* ops = d->drawable.ops;
    if (realized && ops && ops->UnrealizeWindow) ops->UnrealizeWindow(d);
    FreeWindowResources(d);
    if (host && hostToRemoteMap) hostToRemoteMap->remove(host);
    releaseQorAdjust(d);
    forgetWindow(d);
    free(d);
}

void destroySubtree(ShadowWindow* win) {
    while (ShadowWindow* c = win->firstChild) {
        destroySubtree(c);
        unlinkFromParent(c);
        destroyDescendant(c);
    }
}

// ---- Slot 57 ---------------------------------------------------------------------

// The window that a request names in its first word (its payload checked for that
// word, `in` left after it): 0, or the code the request answers.
static int requestWindow(const uint8_t* data, uint32_t size, WireCursor* in, ShadowWindow** win) {
    if (int rc = plovaRequest(data, size, 4, in)) return rc;
    uint32_t window = 0;
    (void)in->u32(&window);
    *win = lookupShadowWindow(window);
    return *win && (*win)->drawable.host_id ? kOk : kBadWindow;
}

PLOVA_HANDLER(plChangeWindowAttributes) {
    WireCursor in;
    ShadowWindow* win = nullptr;
    if (int rc = requestWindow(data, size, &in, &win)) return rc;
    uint32_t byBit[15] = {};
    uint32_t mask = unpackByBit(win, in.data(), static_cast<uint32_t>(in.remaining()), byBit);
    callAttributesHook(win, mask);
    // The root's host window may be of another depth than the host root: a None
    // or CopyFromParent there would not match.
    if (win == shadowRoot && win->drawable.depth != hostRootDepth())
        for (uint32_t bit : {kCWBackPixmap, kCWBorderPixmap, 1u << kColormap})
            if ((mask & bit) && byBit[__builtin_ctz(bit)] == 0) mask &= ~bit;
    uint32_t values[15];
    const int n = packByBit(mask, byBit, values);
    uint8_t req[12 + 4 * 15];
    req[0] = kOpChangeWindowAttributes;
    req[1] = 0;
    xioPut16(req + 2, static_cast<uint32_t>(3 + n));
    xioPut32(req + 4, win->drawable.host_id);
    xioPut32(req + 8, mask);
    for (int i = 0; i < n; i++) xioPut32(req + 12 + 4 * i, values[i]);
    sendHost(req, static_cast<uint32_t>(12 + 4 * n));
    return kOk;
}

// ---- Slots 72 and 77 ---------------------------------------------------------------

struct NewWindow {
    uint32_t id, parent;
    int16_t x, y;
    uint16_t width, height, borderWidth;
    uint8_t depth;
    uint32_t visual;
    uint16_t c_class;
};

// The window of either create request; `attributes` holds the attribute mask and
// values that follow the fixed fields (possibly nothing).
int createWindow(PioPtr pio, const NewWindow& nw, const WireCursor& attributes) {
    if (!nw.id) return kBadIDChoice;
    if (lookupShadowWindow(nw.id)) return kOk;
    ShadowWindow* parent = lookupShadowWindow(nw.parent);
    if (!parent || !parent->drawable.host_id) return kBadWindow;
    const bool inputOutput = nw.c_class == 1;
    uint8_t depth = inputOutput ? hostDepthOf(nw.depth) : 0;
    uint32_t visual = inputOutput && nw.visual ? visualRemoteToHost(nw.visual) : 0;
    if (inputOutput && nw.depth == 32 && !visual) {
        const XioScreen* s = hostScreen();
        visual = s ? static_cast<uint32_t>(s->root_visual) : 0;
        depth = hostDepthOf(24);
    }
    ShadowWindow* win =
        CreateWindow(nw.id, nw.parent, nw.x, nw.y, nw.width, nw.height, nw.borderWidth, depth, uint8_t(nw.c_class));
    uint32_t byBit[15] = {};
    uint32_t mask = 0;
    if (!attributes.empty()) {
        mask = unpackByBit(win, attributes.data(), static_cast<uint32_t>(attributes.remaining()), byBit);
        callAttributesHook(win, mask);
    }
    const bool hostTopLevel = xdt.wm != 0 && parent == shadowRoot;
    const uint32_t hostParent = hostTopLevel ? hostRootWindow() : parent->drawable.host_id;
    if (hostTopLevel && inputOutput && win->drawable.depth != hostRootDepth()) {
        // Under the host root a window of another depth needs its own border and
        // colormap: the root's would not match.
        if (!(mask & (kCWBorderPixmap | kCWBorderPixel))) {
            mask |= kCWBorderPixel;
            byBit[3] = 0;
        }
        if (!(mask & (1u << kColormap))) {
            const uint8_t d = win->drawable.depth;
            mask |= 1u << kColormap;
            byBit[kColormap] = d <= 32 ? LookupIDByType(RES_COLORMAP, defaultColormapOfDepth[d]) : 0;
        }
    }
    uint32_t values[15];
    (void)packByBit(mask, byBit, values);
    hostCreateWindow(win->drawable.host_id, hostParent, nw.id, depth, nw.x, nw.y, nw.width, nw.height,
                     nw.borderWidth, nw.c_class, visual, mask, values);
    adjustTopLevelWindow(win);
    if (inputOutput) {
        forwardHostProperty(win->drawable.host_id, kAtomXklavierState, 0, pio);
        forwardHostProperty(win->drawable.host_id, kAtomXkbRulesNames, 1, pio);
    }
    return kOk;
}

PLOVA_HANDLER(plCreateSubwindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 23, &in)) return rc;
    NewWindow nw{};
    (void)(in.u32(&nw.id) && in.u32(&nw.parent) && in.u8(&nw.depth) && in.i16(&nw.x) && in.i16(&nw.y) &&
           in.u16(&nw.width) && in.u16(&nw.height) && in.u16(&nw.borderWidth) && in.u32(&nw.visual));
    nw.c_class = 1;
    return createWindow(pio, nw, in);
}

PLOVA_HANDLER(plCreateInputWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 16, &in)) return rc;
    NewWindow nw{};
    (void)(in.u32(&nw.id) && in.u32(&nw.parent) && in.i16(&nw.x) && in.i16(&nw.y) && in.u16(&nw.width) &&
           in.u16(&nw.height));
    nw.c_class = 2;
    return createWindow(pio, nw, in);
}

// ---- Slot 58 ---------------------------------------------------------------------

PLOVA_HANDLER(plConfigureWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t window = 0, mask = 0;
    (void)(in.u32(&window) && in.u32(&mask));
    ShadowWindow* win = lookupShadowWindow(window);
    if (!win || !win->drawable.host_id) return kBadWindow;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0, border = 0;
    uint32_t sibling = 0, hostSibling = 0;
    uint8_t stackMode = 0;
    uint32_t values[7];
    int n = 0;
    bool whole = true;
    for (int bit = 0; bit < 7 && whole; bit++) {
        if (!(mask & (1u << bit))) continue;
        switch (bit) {
        case 0: whole = in.i16(&x); values[n++] = static_cast<uint32_t>(int32_t(x)); break;
        case 1: whole = in.i16(&y); values[n++] = static_cast<uint32_t>(int32_t(y)); break;
        case 2: whole = in.u16(&width); values[n++] = width; break;
        case 3: whole = in.u16(&height); values[n++] = height; break;
        case 4: whole = in.u16(&border); values[n++] = border; break;
        case 5: {
            whole = in.u32(&sibling);
            if (!whole) break;
            ShadowWindow* sib = lookupShadowWindow(sibling);
            if (!sib) return kBadWindow;
            hostSibling = sib->qorAdjust && sib->qorAdjust->frameWindow ? sib->qorAdjust->frameWindow
                                                                        : sib->drawable.host_id;
            values[n++] = hostSibling;
            break;
        }
        default: whole = in.u8(&stackMode); values[n++] = stackMode; break;
        }
    }
    // A value list cut short is no request the host could read.
    if (!whole) return kBadLength;
    for (uint32_t shapeBit : {kShapeInputFlag, kShapeBoundingFlag, kShapeClipFlag})
        if (mask & shapeBit)
            setWindowShape(gpXio, win, shapeBit, in.data(), static_cast<uint32_t>(in.remaining()));
    const uint32_t core = mask & kConfigBits;
    if (!core) return kOk;
    const bool managed = xdt.wm != 0 && win->topLevel() && !(win->flags & WIN_OVERRIDE_REDIRECT);
    const bool restack = core & kConfigStackMode;
    if (!managed)
        ConfigureWindow(window, core, x, y, width, height, border, sibling, stackMode);
    else if (restack && managedModes() && win->parent == shadowRoot)
        // The host's window manager places it; its stacking the tree keeps all the same.
        ConfigureWindow(window, core & (kConfigSibling | kConfigStackMode), x, y, width, height, border, sibling,
                        stackMode);
    uint8_t req[12 + 4 * 7];
    req[0] = kOpConfigureWindow;
    req[1] = 0;
    xioPut16(req + 2, static_cast<uint32_t>(3 + n));
    xioPut32(req + 4, win->drawable.host_id);
    xioPut16(req + 8, core);
    xioPut16(req + 10, 0);
    for (int i = 0; i < n; i++) xioPut32(req + 12 + 4 * i, values[i]);
    sendHost(req, static_cast<uint32_t>(12 + 4 * n));
    if (restack && managedModes() && win->parent == shadowRoot) syncTopLevelPosition(pio, win, 0);
    return kOk;
}

// ---- Slots 59 and 60 -------------------------------------------------------------

// Whether the window's position lies within the monitors of the window-manager
// modes (an empty box holds nothing).
bool onMonitors(const ShadowWindow* win) {
    const int64_t sx = monitorLayout.multipleSpan[0], sy = monitorLayout.multipleSpan[1];
    const int64_t sw = monitorLayout.multipleSpan[2], sh = monitorLayout.multipleSpan[3];
    const int64_t x = win->drawable.x - win->borderWidth, y = win->drawable.y - win->borderWidth;
    return x >= sx && x < sx + sw && y >= sy && y < sy + sh;
}

// WM_NORMAL_HINTS with USPosition, so that the host's window manager keeps the
// position the session gave.
void sendPositionHints(ShadowWindow* win) {
    const uint32_t host = win->drawable.host_id;
    PropertyNode* hints = cachedWindowProperty(win, kAtomWmNormalHints);
    if (!hints) {
        uint32_t words[18] = {1};
        xioChangeProperty(host, kAtomWmNormalHints, kAtomWmSizeHints, 32, words, sizeof words);
        return;
    }
    const uint64_t bytes = hints->format == 0 ? hints->count : uint64_t(hints->count) * uint32_t(hints->format) / 8;
    if (bytes <= 3 || !hints->value || !onMonitors(win)) return;
    static_cast<uint8_t*>(hints->value)[0] |= 1;
    xioChangeProperty(host, kAtomWmNormalHints, kAtomWmSizeHints, 32, hints->value,
                      static_cast<uint32_t>(bytes & ~uint64_t{3}));
}

void decideRedirection() {
    int& r = windowRequestState.redirection;
    if (r < 0) r = hostProfile.limitWindowExposures;
    if (r != 1) return;
    const XioSetup* st = gpXio ? gpXio->setup : nullptr;
    const bool usable = compositeRedirectionUsable(st ? st->vendor : nullptr, st ? st->release_number : 0,
                                                   hostExt.composite.major != 0, hostExt.compositeVersion.major,
                                                   hostExt.compositeVersion.minor);
    r = usable && !hostProfile.compositeOff ? 2 : 0;
}

PLOVA_HANDLER(plMapWindow) {
    WireCursor in;
    ShadowWindow* win = nullptr;
    if (int rc = requestWindow(data, size, &in, &win)) return rc;
    int rc = kOk;
    // A managed top-level is mapped in the tree when the host's map event says so.
    if (!(managedModes() && win->topLevel() && !(win->flags & WIN_OVERRIDE_REDIRECT))) rc = MapWindow(win);
    if (hostProfile.wmHintsPosition && (hostExtensionFlags & kHostExtWmHintsPosition)) sendPositionHints(win);
    // In the window-manager modes the session's top-levels are host top-levels of
    // their own and the session root has nothing to show: mapped, its host window
    // would be one more framed window, as large as the root and black.
    if (win == shadowRoot && xdt.wm != 0) return rc;
    sendWindowRequest(kOpMapWindow, win->drawable.host_id);
    if (win->topLevel()) {
        decideRedirection();
        if (windowRequestState.redirection == 2 && compositeMajorOpcode) {
            uint8_t req[12] = {static_cast<uint8_t>(compositeMajorOpcode), 1, 3, 0};
            xioPut32(req + 4, win->drawable.host_id);
            sendHost(req, sizeof req);
        }
    }
    return rc;
}

PLOVA_HANDLER(plUnmapWindow) {
    WireCursor in;
    ShadowWindow* win = nullptr;
    if (int rc = requestWindow(data, size, &in, &win)) return rc;
    const int rc = win->parent ? UnmapWindow(win) : kOk;
    sendWindowRequest(kOpUnmapWindow, win->drawable.host_id);
    return rc;
}

// ---- Slot 73 ---------------------------------------------------------------------

bool isAncestorOrSelf(const ShadowWindow* a, const ShadowWindow* w) {
    for (; w; w = w->parent)
        if (w == a) return true;
    return false;
}

PLOVA_HANDLER(plReparentWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 12, &in)) return rc;
    uint32_t window = 0, parentId = 0;
    int16_t x = 0, y = 0;
    (void)(in.u32(&window) && in.u32(&parentId) && in.i16(&x) && in.i16(&y));
    ShadowWindow* win = lookupShadowWindow(window);
    ShadowWindow* parent = lookupShadowWindow(parentId);
    if (!win || !parent) return kBadWindow;
    // The root has no parent to leave, and a window cannot go inside itself: the
    // tree would lose the subtree or turn into a loop.
    if (!win->parent || isAncestorOrSelf(win, parent)) return kBadMatch;
    int rc = kOk;
    if (!win->optional && !MakeWindowOptional(win)) rc = kBadAlloc;
    ShadowWindow* oldParent = win->parent;
    const bool wasMapped = win->mapped();
    if (wasMapped) UnmapWindow(win);
    unlinkFromParent(win);
    // On top of its new siblings, where the host's ReparentWindow puts it.
    win->parent = parent;
    win->prevSib = nullptr;
    win->nextSib = parent->firstChild;
    if (parent->firstChild) parent->firstChild->prevSib = win;
    else parent->lastChild = win;
    parent->firstChild = win;
    win->origin.x = static_cast<int16_t>(x + win->borderWidth);
    win->origin.y = static_cast<int16_t>(y + win->borderWidth);
    win->drawable.x = static_cast<int16_t>(parent->drawable.x + win->origin.x);
    win->drawable.y = static_cast<int16_t>(parent->drawable.y + win->origin.y);
    SetWinSize(win);
    SetBorderSize(win);
    applyToSubwindows(win);
    ShadowScreenOps* ops = win->drawable.ops;
    if (ops && ops->PositionWindow) ops->PositionWindow(win, win->drawable.x, win->drawable.y);
    if (ops && ops->ReparentWindow) ops->ReparentWindow(win, oldParent);
    if (win->optional && win->cursorIsNone) {
        // A window without a cursor of its own shows its new ancestors'.
        const ShadowWindow* a = parent;
        while (a && !a->optional) a = a->parent;
        win->optional->cursor = a ? a->optional->cursor : 0;
    }
    adjustTopLevelWindow(win);
    if (wasMapped) MapWindow(win);
    const uint32_t hostParent =
        parent == shadowRoot && xdt.wm != 0 ? hostRootWindow() : parent->drawable.host_id;
    uint8_t req[16] = {kOpReparentWindow, 0, 4, 0};
    xioPut32(req + 4, win->drawable.host_id);
    xioPut32(req + 8, hostParent);
    xioPut16(req + 12, static_cast<uint16_t>(x));
    xioPut16(req + 14, static_cast<uint16_t>(y));
    sendHost(req, sizeof req);
    return rc;
}

// ---- Slot 74 ---------------------------------------------------------------------

void discardReply(const uint8_t*, int32_t, void*) {}

void grabPointer(ShadowWindow* win, uint32_t cursor, uint32_t confine) {
    uint32_t grabWindow, confineTo = 0, hostCursor;
    if (xdt.wm == 0) {
        hostCursor = LookupIDByType(RES_CURSOR, cursor);
        if (!hostInput.pressedButtonMask || !hostCursor) return;
        grabWindow = scalingState.mode == 1 && scalingState.captureWindow ? scalingState.captureWindow
                                                                          : rootAdaptor.adaptorWindow;
    } else {
        grabWindow = win->drawable.host_id;
        confineTo = confine ? LookupIDByType(RES_WINDOW, confine) : 0;
        hostCursor = LookupIDByType(RES_CURSOR, cursor);
        const ShadowWindow* c = confine ? lookupShadowWindow(confine) : nullptr;
        if (!c || c == shadowRoot || c->topLevel()) windowRequestState.activeGrab = grabWindow;
    }
    uint8_t req[24] = {kOpGrabPointer, 0, 6, 0};
    xioPut32(req + 4, grabWindow);
    xioPut16(req + 8, kGrabEventMask);
    req[10] = 1;  // pointer mode Asynchronous
    req[11] = 1;  // keyboard mode Asynchronous
    xioPut32(req + 12, confineTo);
    xioPut32(req + 16, hostCursor);
    xioPut32(req + 20, 0);  // CurrentTime
    if (gpXio && !xioRegisterReply(gpXio, discardReply, nullptr))
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "BadAlloc: Fail to register reply\n");
    sendHost(req, sizeof req);
    if (unPrintMask & TRACE_X) _debug("Grab %x\n", grabWindow);
}

// The frame extents the session waits for, all zero: the host cannot tell them.
void answerNoFrameExtents(PioPtr pio, uint32_t remote) {
    uint8_t msg[40] = {128, 65, 10, 0};
    xioPut32(msg + 4, remote);
    xioPut32(msg + 8, kSessionAtomFrameExtents);
    xioPut32(msg + 12, kAtomCardinal);
    msg[16] = 32;
    xioPut32(msg + 20, 4);
    if (pio && pio->send) pio->send(pio, msg, sizeof msg);
}

// SendEvent of a 32-byte event to the host root for the window manager.
void sendToWindowManager(const uint8_t event[32]) {
    uint8_t req[44] = {kOpSendEvent, 0, 11, 0};
    xioPut32(req + 4, hostRootWindow());
    xioPut32(req + 8, kWmMessageMask);
    memcpy(req + 12, event, 32);
    sendHost(req, sizeof req);
}

ShadowWindow* topLevelAncestor(ShadowWindow* w) {
    while (w && w->parent && w->parent != shadowRoot) w = w->parent;
    return w;
}

PLOVA_HANDLER(plManipulateWindow) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 5, &in)) return rc;
    uint8_t op = 0;
    uint32_t window = 0, a = 0, b = 0, c = 0;
    (void)(in.u8(&op) && in.u32(&window));
    if (size > 8) (void)in.u32(&a);
    if (size > 12) (void)in.u32(&b);
    if (size > 16) (void)in.u32(&c);
    if (op > 13 || op == 7 || op == 11) return kBadValue;
    if (op == 4) {
        uint8_t req[8] = {kOpUngrabPointer, 0, 2, 0};
        sendHost(req, sizeof req);
        windowRequestState.activeGrab = 0;
        if (unPrintMask & TRACE_X) _debug("Unrab Ponter\n");
        return kOk;
    }
    if (op == 8) {
        scrollState.edgeScrollHold = 1;
        return kOk;
    }
    ShadowWindow* win = lookupShadowWindow(window);
    if (!win) return kBadWindow;
    const uint32_t host = win->drawable.host_id;
    switch (op) {
    case 0:
        for (ShadowWindow* ch = win->firstChild; ch; ch = ch->nextSib)
            if (!ch->mapped()) MapWindow(ch);
        sendWindowRequest(kOpMapSubwindows, host);
        break;
    case 1:
        for (ShadowWindow* ch = win->lastChild; ch; ch = ch->prevSib)
            if (ch->mapped()) UnmapWindow(ch);
        sendWindowRequest(kOpUnmapSubwindows, host);
        break;
    case 2: {
        uint32_t hints[9] = {2, 0, 3};  // StateHint: Iconic
        xioChangeProperty(host, kAtomWmHints, kAtomWmHints, 32, hints, sizeof hints);
        break;
    }
    case 3: grabPointer(win, a, b); break;
    case 5:
        while (ShadowWindow* ch = win->firstChild) {
            const uint32_t id = ch->drawable.remote_id;
            if (id && lookupShadowWindow(id) == ch) {
                FreeResource(id, RES_NONE);
            } else {
                unlinkFromParent(ch);
                destroySubtree(ch);
                destroyDescendant(ch);
            }
        }
        sendWindowRequest(kOpDestroySubwindows, host);
        break;
    case 6:
        if (xdt.wm != 0)
            if (ShadowWindow* top = topLevelAncestor(win)) hostSetInputFocus(top->drawable.host_id, 0);
        break;
    case 9:
        if (size < 21) return kBadLength;
        if (c != kMoveResizeNone && moveResize.button1Held) {
            moveResize.direction = static_cast<int>(c);
            moveResize.window = win;
            moveResize.remoteId = window;
            moveResize.hostId = host;
            moveResize.x = win->drawable.x - win->borderWidth;
            moveResize.y = win->drawable.y - win->borderWidth;
            moveResize.width = win->drawable.width;
            moveResize.height = win->drawable.height;
        } else {
            moveResize.direction = kMoveResizeNone;
        }
        break;
    case 10: {
        XioProperty p{};
        p.window = host;
        p.property = kAtomWmName;
        const bool named = gpXio && xioGetProperty(gpXio, &p) && p.format == 8 && p.count > 0 && p.value;
        raise_signal_message(GUI_PROMPT_DIALOG, static_cast<int>(window), 0, named ? p.value : nullptr,
                             named ? p.count : 0);
        free(p.value);
        break;
    }
    case 12: {
        if (!managedModes()) break;
        // The EWMH request a window manager that supports it has interned.
        const uint32_t atom = gpXio ? xioInternAtomEx(gpXio, "_NET_REQUEST_FRAME_EXTENTS", 1) : 0;
        if (!atom) {
            answerNoFrameExtents(pio, window);
            break;
        }
        uint8_t ev[32] = {33, 32};  // ClientMessage, format 32
        xioPut32(ev + 4, host);
        xioPut32(ev + 8, atom);
        sendToWindowManager(ev);
        break;
    }
    case 13: {
        uint8_t ev[32] = {18};  // UnmapNotify
        xioPut32(ev + 4, hostRootWindow());
        xioPut32(ev + 8, host);
        sendToWindowManager(ev);
        break;
    }
    default: break;
    }
    return kOk;
}

// ---- Slots 30 and 98 ---------------------------------------------------------------

PLOVA_HANDLER(plSetCursorPos) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    uint32_t window = 0;
    int16_t x = 0, y = 0;
    (void)(in.u32(&window) && in.i16(&x) && in.i16(&y));
    if (window) {
        ShadowWindow* win = lookupShadowWindow(window);
        if (!win) return kBadWindow;
        if (xdt.wm != 0 || (xdt.allow_to_follow_pointer && xdt.follow_pointer)) {
            hostWarpPointer(win->drawable.host_id, x, y);
            return kOk;
        }
        // The pointer is outside the session: the warp waits for it to come in.
        xdt.plpos.x = x;
        xdt.plpos.y = y;
        xdt.plpos.window = window;
        xdt.saved_setpos = 1;
        return kOk;
    }
    if (xdt.wm == 0 && (xdt.sharing || xdt.slave)) {
        xdt.plpos.x = x;
        xdt.plpos.y = y;
        movePointerMarker();
        if (!rootAdaptor.markerMapped && rootAdaptor.markerWindow) {
            hostMapWindow(rootAdaptor.markerWindow);
            rootAdaptor.markerMapped = 1;
        }
    }
    return kOk;
}

PLOVA_HANDLER(plChangeActivePointerGrab) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t cursor = 0;
    (void)in.u32(&cursor);
    if (xdt.wm == 0) return kOk;
    uint8_t req[16] = {kOpChangeActivePointerGrab, 0, 4, 0};
    xioPut32(req + 4, LookupIDByType(RES_CURSOR, cursor));
    xioPut32(req + 8, 0);
    xioPut16(req + 12, kGrabEventMask);
    sendHost(req, sizeof req);
    return kOk;
}

// ---- Slots 92 to 95 ----------------------------------------------------------------

// ChangeKeyboardMapping: the keysyms after the three bytes, whole ones only (a
// ragged end would have the host read past them).
PLOVA_HANDLER(plChangeKeyboardMapping) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 3, &in)) return rc;
    if ((size - 3) % 4) return kBadLength;
    uint8_t count = 0, first = 0, perKeycode = 0;
    (void)(in.u8(&count) && in.u8(&first) && in.u8(&perKeycode));
    const uint32_t keysyms = (size - 3) / 4;
    HostRequest r;
    if (int e = r.begin(kOpChangeKeyboardMapping, count, 8 + 4 * uint64_t(keysyms))) return e;
    r.u8(first).u8(perKeycode).u16(0).bytes(in.data(), 4 * size_t(keysyms));
    return r.send();
}

// A mapping request of a count byte n and n units of `unitBytes` that must all be in
// the payload: the count goes in the data byte, the units as they stand, padded to
// a word.
int countedMapping(const uint8_t* data, uint32_t size, uint8_t opcode, uint32_t unitBytes) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t n = 0;
    (void)in.u8(&n);
    const size_t bytes = size_t(n) * unitBytes;
    const uint8_t* units = nullptr;
    if (!in.bytes(&units, bytes)) return kBadLength;
    HostRequest r;
    if (int e = r.begin(opcode, n, 4 + 4 * ((uint64_t(bytes) + 3) / 4))) return e;
    r.bytes(units, bytes).pad();
    return r.send();
}

// SetModifierMapping: eight modifiers of n keycodes each.
PLOVA_HANDLER(plSetModifierMapping) { return countedMapping(data, size, kOpSetModifierMapping, 8); }
// SetPointerMapping: n button map bytes.
PLOVA_HANDLER(plSetPointerMapping) { return countedMapping(data, size, kOpSetPointerMapping, 1); }

PLOVA_HANDLER(plChangePointerControl) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 8, &in)) return rc;
    const uint8_t* fields = nullptr;
    (void)in.bytes(&fields, 8);
    HostRequest r;
    if (int e = r.begin(kOpChangePointerControl, 0, 12)) return e;
    r.bytes(fields, 8);
    return r.send();
}

}  // namespace

uint32_t unpackWindowAttributes(ShadowWindow* win, const uint8_t* bytes, uint32_t n, uint32_t values[15]) {
    uint32_t byBit[15] = {};
    const uint32_t mask = unpackByBit(win, bytes, n, byBit);
    (void)packByBit(mask, byBit, values);
    callAttributesHook(win, mask);
    return mask;
}

bool compositeRedirectionUsable(const char* vendor, uint64_t release, bool hasComposite, uint32_t major,
                                uint32_t minor) {
    if (!hasComposite) return false;
    if (major == 0 && minor <= 3) return false;
    if (vendor && strcasestr(vendor, "X.org") && release < 11200000) return false;
    return true;
}

uint32_t DeleteWindow(void* value, uint32_t) {
    auto* win = static_cast<ShadowWindow*>(value);
    if (win->parent && win->mapped()) UnmapWindow(win);
    destroySubtree(win);
    FreeWindowResources(win);
    unlinkFromParent(win);
    const uint32_t host = win->drawable.host_id;
    bool destroyed = false;
    if (win == shadowRoot) {
        shadowRoot = nullptr;
        if (rootAdaptor.adaptorWindow == host) {
            // The adaptor's own state goes with it; with a title of ours it destroys
            // the window itself (unless another client took it over).
            destroyed = xdt.root_title != nullptr;
            destroyAdaptorWindow();
        }
    }
    if (host && !destroyed) sendWindowRequest(kOpDestroyWindow, host);
    if (!win->drawable.remote_id && host) freeLocalXID(host);
    releaseQorAdjust(win);
    forgetWindow(win);
    free(win);
    return host;
}

void fillWindowSlots(PlovaHandlerLayer& layer) {
    setDeleteType(RES_WINDOW, DeleteWindow);
    layer.plovaVector[30] = plSetCursorPos;
    layer.plovaVector[57] = plChangeWindowAttributes;
    layer.plovaVector[58] = plConfigureWindow;
    layer.plovaVector[59] = plMapWindow;
    layer.plovaVector[60] = plUnmapWindow;
    layer.plovaVector[72] = plCreateSubwindow;
    layer.plovaVector[73] = plReparentWindow;
    layer.plovaVector[74] = plManipulateWindow;
    layer.plovaVector[77] = plCreateInputWindow;
    layer.plovaVector[92] = plChangeKeyboardMapping;
    layer.plovaVector[93] = plSetModifierMapping;
    layer.plovaVector[94] = plSetPointerMapping;
    layer.plovaVector[95] = plChangePointerControl;
    layer.plovaVector[98] = plChangeActivePointerGrab;
}

}  // namespace qorx
