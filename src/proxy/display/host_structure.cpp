/*
 * Turns structure, exposure, colormap and property events from the host X server into changes of
 * the shadow window tree and messages to the session. A handler resolves the host id to a shadow
 * window, applies the change through calls such as ConfigureWindow or MapWindow, and then lets
 * syncTopLevelPosition build a report that sendPositionReport drops if it repeats the last one
 * sent. Configure events first refresh hostStackingOrder from the host, because both the restack
 * decision and syncStackingOrder read it. Property handlers translate host atoms and ids into
 * session ones, and park a property in atomWaitList while one of its atoms has no session id. The
 * remembered report, the stacking order and the wait list outlive single events, and
 * resetHostStructure drops them together.
 */
#include "proxy/display/host_structure.h"
#include "proxy/display/bridge_calls.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/client_log.h"
#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/session_messages.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_state.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/toplevel.h"

namespace qorx {

// The last report handed to the session, kept so that an identical one can be suppressed. It
// counts only for the connection generation it was recorded under.
LastPositionReport lastPositionReport;
// Session ids of the known top-level windows, lowest first, with a 0 after the last one. The array
// comes from realloc and is freed in resetHostStructure.
HostStackingOrder hostStackingOrder;
// Properties held back because an atom in them has no session id yet. The nodes are malloc'ed and
// belong to this list.
AtomWait* atomWaitList = nullptr;

namespace {

// Value-mask bits of the X ConfigureWindow request. Values passed with a mask follow in ascending
// bit order, so a sibling comes before a stack mode.
constexpr uint32_t CWX = 0x1, CWY = 0x2, CWWidth = 0x4, CWHeight = 0x8, CWBorderWidth = 0x10;
constexpr uint32_t CWSibling = 0x20, CWStackMode = 0x40;
constexpr uint8_t kStackAbove = 0, kStackBelow = 1;
// Predefined X atoms, whose numbers are the same on every server, so a translated type can be
// compared with them directly.
constexpr uint32_t kAtomTypeAtom = 4, kAtomColormap = 7, kAtomPixmap = 20, kAtomWindow = 33;
constexpr uint32_t kAtomWinWorkspace = 83;
constexpr uint8_t kStackingOrderMinor = 97;
constexpr uint8_t kAtomNameMinor = 78;
// Bounds the size computed in stackingOrderMessage: 4194301 ids plus the header word and the long
// length word make 4194303 words, or 16777212 bytes.
constexpr uint32_t kMaxStackedWindows = 4194301;

// The sibling of the next report is -2 while onConfigureNotify asks for it.
bool siblingMinusTwo = false;

bool multiWindow() { return xdt.wm != 0; }
// Narrower than multiWindow: with wm at 2 the shadow tree still follows the host's windows, but no
// position reports or window manager notices go out.
bool reportingMode() { return xdt.wm == 1 || xdt.wm == 3; }

void sendSession(PioPtr pio, const uint8_t* bytes, int32_t n) {
    // Without a session the bytes are dropped silently, so callers need no check of their own.
    if (pio && pio->send) pio->send(pio, bytes, n);
}
void sendWmNotify(PioPtr pio, uint32_t code, uint32_t window) {
    const auto msg = wmNotifyMessage(code, window);
    sendSession(pio, msg.data(), static_cast<int32_t>(msg.size()));
}

uint32_t hostRoot() {
    const XioScreen* s = hostScreen();
    return s ? static_cast<uint32_t>(s->root) : 0;
}
uint32_t rootHostWindow() { return shadowRoot ? shadowRoot->drawable.host_id : 0; }

void lookupTrace(const char* what, uint32_t window) {
    if (unPrintMask & TRACE_X) _debug("%s: lookup window(0x%x)\n", what, window);
}

// One of this program's own host ids (not a window manager's frame).
bool ownHostId(uint32_t id) { return (id & ~hostIdMask()) == hostIdBase(); }

// A window's shadow ConfigureWindow while the host connection's sequence reads as the
// event's, so that what it records is tied to the event that caused it.
void configureAtSequence(uint32_t sequence, uint32_t id, uint32_t mask, int x, int y, int w, int h, int bw,
                         uint32_t sibling, uint8_t mode) {
    const uint32_t saved = gpXio ? gpXio->sequence : 0;
    if (gpXio) gpXio->sequence = sequence;
    // Only the values named in mask count; callers pass 0 for the rest. The casts narrow them to
    // the 16-bit fields of the X protocol.
    ConfigureWindow(id, mask, static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h), static_cast<uint16_t>(bw), sibling, mode);
    // The real counter must come back before anything else is sent, or later requests would be
    // numbered from the old event.
    if (gpXio) gpXio->sequence = saved;
}

// Rebuilds hostStackingOrder from the host root's children: false when the host did
// not answer.
void stackingQueryRequest(uint8_t req[8]) {
    // Fills in a QueryTree request, opcode 15 with a length of two words, and sends nothing. It is
    // separate so that the query can travel alone or in a batch.
    req[0] = 15;
    req[1] = 0;
    xioPut16(req + 2, 2);
    xioPut32(req + 4, hostRoot());
}

// Rebuilds hostStackingOrder from the QueryTree reply of the host root: false when
// it is not a reply.
bool applyStackingOrder(const WireCursor& r) {
    const uint8_t* p = r.data();
    // A reply starts with 1 and has a 32-byte header; an error or a truncated answer leaves the
    // stored order untouched.
    if (!p || r.remaining() < 32 || p[0] != 1) return false;
    uint32_t n = xioGet16(p + 16);
    // The child count in the header is cut to what really arrived. With 10 children announced but
    // only 52 bytes present, (52 - 32) / 4 leaves 5.
    if (32 + uint64_t{n} * 4 > r.remaining()) n = static_cast<uint32_t>((r.remaining() - 32) / 4);
    // The extra element holds the closing 0 and also keeps the size above zero when the root has
    // no children.
    auto* ids = static_cast<uint32_t*>(realloc(hostStackingOrder.ids, (n + 1) * sizeof(uint32_t)));
    if (!ids) return true;  // the old order stays; nothing restacks
    // Stored at once, since realloc may already have released the old block.
    hostStackingOrder.ids = ids;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        // QueryTree lists children from the bottom up and that order is kept. A window manager's
        // frame resolves to the window inside it; children unknown here, or without a session id,
        // are left out, so kept can be smaller than n.
        const ShadowWindow* w = topLevelOfHost(xioGet32(p + 32 + 4 * i));
        if (w && w->topLevel() && w->drawable.remote_id) ids[kept++] = w->drawable.remote_id;
    }
    ids[kept] = 0;
    hostStackingOrder.count = kept;
    return true;
}

bool rebuildStackingOrder() {
    if (!gpXio) return false;
    uint8_t req[8];
    stackingQueryRequest(req);
    return applyStackingOrder(xioAskReply(gpXio, req, 8));
}

// The window's report measures it in its frame (syncTopLevelPosition's conditions).
bool measuresFrame(const ShadowWindow* win) {
    return reportingMode() && win && win->topLevel() && !(win->flags & WIN_OVERRIDE_REDIRECT) && win->qorAdjust &&
           win->qorAdjust->frameWindow;
}

// rebuildStackingOrder and the measure of a framed window in its frame in one
// round trip: the three requests go together, in the order they are used, and stop
// counting at the first failure as the round trips one by one would.
bool rebuildStackingOrderMeasuring(const ShadowWindow* win, FrameMeasure* m) {
    // Call this only when measuresFrame(win) holds, as qorAdjust is used without a check.
    if (!gpXio) return false;
    const uint32_t frame = win->qorAdjust->frameWindow;
    uint8_t tree[8], translate[16], geometry[8];
    stackingQueryRequest(tree);
    hostTranslateCoordinatesRequest(translate, win->drawable.host_id, frame, 0, 0);
    xioGetGeometryRequest(geometry, frame);
    XioBatchEntry e[3] = {{tree, 8, nullptr}, {translate, 16, nullptr}, {geometry, 8, nullptr}};
    xioSendWaitAll(gpXio, e, 3, true);
    const bool listed = applyStackingOrder(xioReplyCursor(e[0].answer));
    // The && chain leaves ok false as soon as one answer is missing or bad, and
    // syncTopLevelPosition then sends no report. The return value covers the tree query alone, so
    // a failed measure does not look like a lost host.
    m->ok = listed && hostTranslateCoordinatesAnswer(e[1].answer ? e[1].answer->buf : nullptr, &m->inX, &m->inY) &&
            xioGetGeometryAnswer(e[2].answer ? e[2].answer->buf : nullptr, &m->fx, &m->fy, &m->fw, &m->fh, &m->fb);
    // The parsed numbers have been copied into m and hostStackingOrder by now, so the answers can
    // go whether or not they were used.
    for (XioBatchEntry& x : e) free(x.answer);
    return listed;
}

int recheckTimer(void* closure) {
    // Armed by onConfigureNotify for a framed window whose new position was only inferred from its
    // offset in the frame. It asks the host where the window really is and corrects the shadow
    // copy if that differs.
    auto* win = static_cast<ShadowWindow*>(closure);
    QorAdjust* q = win->qorAdjust;
    // Cleared before the early return below, because onConfigureNotify applies a real event only
    // while no timer is set.
    if (q) q->timer = nullptr;
    int16_t x = 0, y = 0;
    if (!hostTranslateCoordinates(win->drawable.host_id, hostRoot(), &x, &y)) return 0;
    uint32_t mask = 0;
    if (x != win->drawable.x) mask |= CWX;
    if (y != win->drawable.y) mask |= CWY;
    // Only the coordinate that differs is changed. With the shadow window at (100, 50) and the
    // host answering (100, 54), just CWY is set; when both agree, nothing is configured or
    // reported.
    if (mask) {
        ConfigureWindow(win->drawable.remote_id, mask, x, y, 0, 0, 0, 0, 0);
        syncTopLevelPosition(SharedPio, win, 0);
    }
    return 0;
}

// The remote id of a host id through the reverse map (0 when unknown).
uint32_t sessionIdOf(uint32_t host) { return host ? LookupRemoteID(host) : 0; }

}  // namespace

// Tries the id as one of the program's own windows first, then as a window manager's frame in
// _wmWin. The first path does not check that the window is top-level, so callers that depend on it
// test topLevel() themselves. Null means unknown.
ShadowWindow* topLevelOfHost(uint32_t hostWindow) {
    if (!hostWindow) return nullptr;
    if (const uint32_t remote = LookupRemoteID(hostWindow)) {
        auto* w = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, remote));
        if (w) return w;
    }
    if (_wmWin)
        if (const auto* e = _wmWin->find(hostWindow)) return e->value;
    return nullptr;
}

// Returns true when the triple is on the list afterwards, whether new or already there, and false
// only when memory runs out. The duplicate check keeps repeated changes of one property from
// growing the list.
bool atomWaitAdd(uint32_t atom, uint32_t window, uint32_t property) {
    for (const AtomWait* a = atomWaitList; a; a = a->next)
        if (a->atom == atom && a->window == window && a->property == property) return true;
    auto* a = static_cast<AtomWait*>(malloc(sizeof(AtomWait)));
    if (!a) return false;
    *a = {atom, window, property, atomWaitList};
    atomWaitList = a;
    return true;
}

void atomWaitRelease() {
    while (atomWaitList) {
        AtomWait* next = atomWaitList->next;
        free(atomWaitList);
        atomWaitList = next;
    }
}

void resetHostStructure() {
    // The array has to be freed before the struct is overwritten, as that struct holds the only
    // pointer to it.
    free(hostStackingOrder.ids);
    hostStackingOrder = HostStackingOrder{};
    lastPositionReport = LastPositionReport{};
    siblingMinusTwo = false;
    atomWaitRelease();
}

// ---- Position and stacking reports ---------------------------------------------------

void sendPositionReport(PioPtr pio, const uint8_t msg[32]) {
    const uint32_t window = xioGet32(msg + 4);
    const auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, window));
    // State 3 is an iconic window, whose reports are withheld. onWmStateProperty stores a new
    // state before it asks for a report, so the one sent on the way back to normal passes this
    // test.
    if (win && win->wmState == 3) return;
    // On a new host connection the remembered report no longer counts, and the first report goes
    // out even if its bytes are the same.
    const uint32_t generation = gpXio ? gpXio->generation : 0;
    if (generation != lastPositionReport.generation) {
        lastPositionReport.generation = generation;
        forgetPositionReport();
    }
    // Compares all 32 bytes, so a change in flags or sibling alone is enough to send. Without a
    // session the function also stops here and records nothing, so the report is not mistaken for
    // one already delivered.
    if (!pio || (lastPositionReport.valid && lastPositionReport.window == window &&
                 memcmp(lastPositionReport.bytes, msg, 32) == 0)) {
        if (unPrintMask & TRACE_X) _debug("    suppress duplicated PlConfigureNotify\n");
        return;
    }
    memcpy(lastPositionReport.bytes, msg, 32);
    lastPositionReport.window = window;
    lastPositionReport.valid = true;
    sendSession(pio, msg, 32);
}

void syncTopLevelPosition(PioPtr pio, ShadowWindow* win, uint32_t flags, const FrameMeasure* measured) {
    // Works in a fixed order: choose the sibling, bring position and margins up to date from the
    // frame, build the message from the updated window, send it, then settle a pending focus.
    // Override-redirect windows and children of other windows are not reported.
    if (!reportingMode() || !win || !win->topLevel() || (win->flags & WIN_OVERRIDE_REDIRECT)) return;
    const bool mapped = win->mapped();
    // The mapped bit is taken from the window itself, whatever the caller passed.
    flags = mapped ? flags | kReportMapped : flags & ~kReportMapped;
    uint32_t sibling;
    // The first child is the topmost. It reports 0xFFFFFFFF, other windows report the id of the
    // sibling just below them, and the lowest reports 0.
    if (!win->prevSib)
        sibling = 0xFFFFFFFFu;
    else
        sibling = win->nextSib ? win->nextSib->drawable.remote_id : 0;
    // A report that is only about stacking says nothing useful when no identifiable window lies
    // below.
    if ((flags & ~kReportMapped) == kReportRestackOnly && (!win->nextSib || sibling == 0)) return;
    if (siblingMinusTwo) sibling = 0xFFFFFFFEu;
    ConfigureNotifyFields f;
    f.window = win->drawable.remote_id;
    f.sibling = sibling;
    f.mapped = mapped;
    f.flags = flags;
    QorAdjust* q = win->qorAdjust;
    if (q && q->frameWindow) {
        int16_t inX = 0, inY = 0, fx = 0, fy = 0;
        uint16_t fw = 0, fh = 0, fb = 0;
        if (measured) {
            // The batched measure failed, so there are no numbers to report; asking again here
            // would repeat the round trips.
            if (!measured->ok) return;
            inX = measured->inX, inY = measured->inY, fx = measured->fx, fy = measured->fy;
            fw = measured->fw, fh = measured->fh, fb = measured->fb;
        } else {
            if (!hostTranslateCoordinates(win->drawable.host_id, q->frameWindow, &inX, &inY)) return;
            if (!xioGetGeometry(q->frameWindow, &fx, &fy, &fw, &fh, &fb)) return;
        }
        // The frame's own border lies between its outer corner (its geometry) and
        // the inside that the window's offset is measured from.
        const int left = inX + fb, top = inY + fb;
        // The shadow window is moved to its place on the root. A frame at (100, 50) with border 1
        // and the window at (4, 22) inside gives left 5 and top 23, hence (105, 73).
        ConfigureWindow(win->drawable.remote_id, CWX | CWY, static_cast<int16_t>(fx + left),
                        static_cast<int16_t>(fy + top), 0, 0, 0, 0, 0);
        q->left = left;
        q->top = top;
        // A 1x1 frame with the window at its origin gives no usable far margins: a 640 wide window
        // without border would get right = 1 - 0 - 640 = -639. The previous right and bottom stay
        // instead.
        if (!(inX == 0 && inY == 0 && fw == 1 && fh == 1)) {
            // The far margin is what remains of the frame: width 650, left 5 and a 640 wide window
            // leave 5.
            q->right = fw - left - win->drawable.width;
            q->bottom = fh - top - win->drawable.height;
        }
    } else if (q) {
        // With no frame the margins are zero, which makes the frame rectangle below equal to the
        // window's own.
        q->left = q->right = q->top = q->bottom = 0;
    }
    // Read only now, because the ConfigureWindow call above may have moved the window.
    f.x = win->drawable.x;
    f.y = win->drawable.y;
    f.width = win->drawable.width;
    f.height = win->drawable.height;
    f.frameGiven = true;
    // The margins are added back around the window: x 105 and width 640 with 5 on each side give a
    // frame at 100 that is 650 wide.
    if (q) {
        f.frameX = f.x - q->left;
        f.frameY = f.y - q->top;
        f.frameWidth = f.width + q->left + q->right;
        f.frameHeight = f.height + q->top + q->bottom;
    } else {
        f.frameX = f.x;
        f.frameY = f.y;
        f.frameWidth = f.width;
        f.frameHeight = f.height;
    }
    uint8_t msg[32];
    configureNotifyMessage(f, msg);
    sendPositionReport(pio, msg);
    if (mapped) {
        // Set after the first pass with the window mapped, even if sendPositionReport suppressed
        // the message as a duplicate.
        win->flags |= WIN_PLACED;
        // A focus notice held back earlier follows the position report. The flag is cleared even
        // when this window was already the last focus reported, so it cannot fire later.
        if (win->flags & WIN_FOCUS_PENDING) {
            if (f.window != hostInput.lastReportedFocus) {
                hostInput.lastReportedFocus = f.window;
                sendWmNotify(pio, kWmNotifyFocusSet, f.window);
            }
            win->flags &= ~WIN_FOCUS_PENDING;
        }
    }
}

bool stackingOrderMessage(const ShadowWindow* root, uint8_t** out, uint32_t* bytes) {
    // Lists the root's children from the top down in a malloc'ed message that the caller frees. On
    // failure out and bytes are left as they were; a null root gives a message with only its
    // header.
    uint32_t n = 0;
    for (const ShadowWindow* c = root ? root->firstChild : nullptr; c; c = c->nextSib) n++;
    if (n > kMaxStackedWindows) return false;
    const uint32_t words = 1 + n;
    // The normal length field has 16 bits. Beyond that it is set to 0 and a 32-bit length follows,
    // which counts its own word too. Three windows need 4 words, or 16 bytes; 65535 windows need
    // 65537 words in the long form.
    const bool longForm = words > 0xFFFF;
    const uint32_t total = 4 * (words + (longForm ? 1 : 0));
    auto* m = static_cast<uint8_t*>(malloc(total));
    if (!m) return false;
    m[0] = 128;
    m[1] = kStackingOrderMinor;
    uint8_t* p = m + 4;
    if (longForm) {
        xioPut16(m + 2, 0);
        xioPut32(m + 4, words + 1);
        p += 4;
    } else {
        xioPut16(m + 2, words);
    }
    for (const ShadowWindow* c = root ? root->firstChild : nullptr; c; c = c->nextSib, p += 4)
        xioPut32(p, c->drawable.remote_id);
    *out = m;
    *bytes = total;
    return true;
}

void syncStackingOrder(PioPtr pio) {
    // Makes the shadow order match the host's and sends the whole new order if anything moved.
    // With fewer than two windows there is nothing to compare.
    if (hostStackingOrder.count < 2 || !shadowRoot) return;
    bool restacking = false, restacked = false;
    ShadowWindow* child = shadowRoot->firstChild;
    // From the top of the host order down, against the children from the first down.
    for (int32_t i = static_cast<int32_t>(hostStackingOrder.count) - 1; i >= 0 && child; i--) {
        const uint32_t id = hostStackingOrder.ids[i];
        ShadowWindow* found = nullptr;
        // Searches only from the current child downwards, as the windows above it are already
        // settled. If the id is not found there, the walk ends.
        for (ShadowWindow* c = child; c; c = c->nextSib)
            if (c->drawable.remote_id == id) {
                found = c;
                break;
            }
        if (!found) break;
        const uint32_t above = i + 1 < static_cast<int32_t>(hostStackingOrder.count) ? hostStackingOrder.ids[i + 1] : 0;
        const uint32_t prev = found->prevSib ? found->prevSib->drawable.remote_id : 0;
        // After the first mismatch each window further down is placed explicitly. With host order
        // A, B, C from the top and shadow order A, C, B, window A matches, B is put below A, and C
        // is then put below B.
        if (restacking || prev != above) {
            restacking = restacked = true;
            if (above)
                ConfigureWindow(id, CWSibling | CWStackMode, 0, 0, 0, 0, 0, above, kStackBelow);
            else
                ConfigureWindow(id, CWStackMode, 0, 0, 0, 0, 0, 0, kStackAbove);
        }
        // Read after the restack, so the walk goes on from the window's new place.
        child = found->nextSib;
    }
    if (!restacked) return;
    uint8_t* m = nullptr;
    uint32_t bytes = 0;
    if (!stackingOrderMessage(shadowRoot, &m, &bytes)) return;
    sendSession(pio, m, static_cast<int32_t>(bytes));
    free(m);
}

// ---- Structure events ---------------------------------------------------------------

namespace {

void addExposure(uint32_t remote, const uint8_t* event, int countOffset) {
    // Gathers the rectangles of one series of events in pendingExposures and sends them when the
    // count of events still to come reaches 0. The count sits at byte 16 in Expose and at byte 18
    // in GraphicsExpose, hence the offset parameter.
    const int16_t x = static_cast<int16_t>(xioGet16(event + 8)), y = static_cast<int16_t>(xioGet16(event + 10));
    const uint16_t w = xioGet16(event + 12), h = xioGet16(event + 14);
    const uint16_t count = xioGet16(event + countOffset);
    if (!pendingExposures) pendingExposures = RegionCreate(nullptr, count + 1);
    if (!pendingExposures) return;
    // The far edges must fit a signed 16-bit coordinate: x 32000 with width 1000 would be 33000
    // and is cut to 32767.
    const int x2 = x + w > 32767 ? 32767 : x + w, y2 = y + h > 32767 ? 32767 : y + h;
    const BoxRec box{x, y, static_cast<int16_t>(x2), static_cast<int16_t>(y2)};
    // An empty rectangle adds nothing, but its event may still be the last of the series, so the
    // count test stays outside this block.
    if (box.x2 > box.x1 && box.y2 > box.y1) {
        RegionRec one;
        RegionInit(&one, &box, 1);
        RegionAppend(pendingExposures, &one);
        RegionUninit(&one);
    }
    if (count == 0) sendExposures(remote);
}

}  // namespace

void onExpose(XioConnection*, uint8_t* event) {
    // In single-window mode the scaling code gets the event first; if it takes it, nothing is sent
    // from here.
    if (!multiWindow() && scaledExpose(xioGet32(event + 4))) return;
    const uint32_t remote = sessionIdOf(xioGet32(event + 4));
    if (!remote) return;
    addExposure(remote, event, 16);
}

void onGraphicsExpose(XioConnection*, uint8_t* event) {
    const uint32_t remote = sessionIdOf(xioGet32(event + 4));
    // The drawable of a GraphicsExpose can be a pixmap, and only windows receive exposures here.
    if (!remote || !LookupResourceByType(RES_WINDOW, remote)) return;
    addExposure(remote, event, 18);
}

void onDestroyNotify(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 8);
    // Called for any destroyed window, before the test that narrows the rest to the adaptor.
    if (hostBridgeCalls.windowDestroyed) hostBridgeCalls.windowDestroyed(window);
    if (!rootAdaptor.adaptorWindow || window != rootAdaptor.adaptorWindow) return;
    LOGlogInfo("sbDestroyNotify %x \n", window);
    // Zero means there is no adaptor; the other handlers test for that before comparing ids.
    rootAdaptor.adaptorWindow = 0;
}

void onUnmapNotify(XioConnection*, uint8_t* event) {
    if (!multiWindow()) return;
    const uint32_t window = xioGet32(event + 8);
    ShadowWindow* win = topLevelOfHost(window);
    if (!win) {
        lookupTrace("UnmapNotify", window);
        return;
    }
    // A window without a parent is not unmapped from here.
    if (!win->parent) return;
    const uint32_t id = win->drawable.remote_id;
    // With the old report forgotten, a window mapped again in the same place is reported even
    // though the bytes match.
    if (id == 0 || (lastPositionReport.valid && lastPositionReport.window == id)) forgetPositionReport();
    if (win->flags & (WIN_OVERRIDE_REDIRECT | WIN_MAPPED)) {
        UnmapWindow(win);
        if (reportingMode()) sendWmNotify(SharedPio, kWmNotifyUnmapped, id);
    }
}

void onMapNotify(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 8);
    if (multiWindow()) {
        ShadowWindow* win = topLevelOfHost(window);
        if (!win) {
            lookupTrace("MapNotify", window);
            return;
        }
        if (!win->parent) return;
        // MapWindow has to come first, as syncTopLevelPosition takes the mapped flag from the
        // window. Requests that were deferred are sent before the position is reported.
        MapWindow(win);
        sendDeferredHostRequests(win);
        syncTopLevelPosition(SharedPio, win, kReportAfterMap);
        return;
    }
    if (rootAdaptor.adaptorWindow && window == rootAdaptor.adaptorWindow) {
        setAdaptorSizeHints(0);
        scaledAdaptorMapped();
    }
}

void onReparentNotify(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 8);
    const uint32_t parent = xioGet32(event + 12);
    const int16_t x = static_cast<int16_t>(xioGet16(event + 16)), y = static_cast<int16_t>(xioGet16(event + 18));
    if (!multiWindow()) {
        // Once the full-screen window has a new parent, its outermost ancestor is stacked just
        // below the root's host window. Configuring the inner window would only order it among its
        // siblings inside the frame.
        if (rootAdaptor.fullScreenWindow && window == rootAdaptor.fullScreenWindow && rootHostWindow()) {
            const uint32_t values[2] = {rootHostWindow(), kStackBelow};
            hostConfigureWindow(hostFindTopLevel(parent), CWSibling | CWStackMode, values);
        }
        return;
    }
    ShadowWindow* win = topLevelOfHost(window);
    if (!win) {
        lookupTrace("ReparentNotify", window);
        return;
    }
    QorAdjust* q = win->qorAdjust;
    // The event must name the window itself, not its frame, and the window must have a QorAdjust
    // to hold the frame data.
    if (!win->parent || !win->topLevel() || !q || window != win->drawable.host_id) return;
    if (parent == hostRoot()) {
        // The window manager let the window go.
        if (q->frameWindow && _wmWin) _wmWin->remove(q->frameWindow);
        q->frameWindow = 0;
        // The new parent is the root, so the event's coordinates are already root coordinates.
        ConfigureWindow(win->drawable.remote_id, CWX | CWY, x, y, 0, 0, 0, 0, 0);
        return;
    }
    // The outermost ancestor is tracked rather than the direct parent, since a window manager may
    // nest several windows. Getting the window itself back means it has no frame.
    const uint32_t frame = hostFindTopLevel(window);
    if (!frame || frame == window) return;
    // The table is created when the first frame appears. An older frame is removed first so that
    // it no longer resolves to this window.
    if (_wmWin || createWmWinTable()) {
        if (q->frameWindow) _wmWin->remove(q->frameWindow);
        _wmWin->put(frame, win);
    }
    q->frameWindow = frame;
    int16_t fx = 0, fy = 0;
    // This offset is the baseline from which onConfigureNotify works out how far the window moved
    // inside its frame.
    if (hostTranslateCoordinates(window, frame, &fx, &fy)) {
        q->frameX = fx;
        q->frameY = fy;
    }
    if (win->mapped()) syncTopLevelPosition(SharedPio, win, 0);
    // The frame's ConfigureNotify events.  ButtonPress goes in a request of its own:
    // only one client may select it, and a window manager that holds it (twm) makes
    // the request fail as a whole, which would lose StructureNotify too.
    for (const uint32_t mask : {0x20000u, 0x20004u}) {
        // ChangeWindowAttributes, opcode 2 and four words long, with the event mask (0x800) as its
        // only value. A new mask replaces the old one, so the second request repeats
        // StructureNotify (0x20000) along with ButtonPress (0x4).
        uint8_t req[16] = {2, 0, 4, 0};
        xioPut32(req + 4, frame);
        xioPut32(req + 8, 0x800);
        xioPut32(req + 12, mask);
        // A window manager that holds ButtonPress (openbox, twm) refuses the second
        // request: that answer is expected, not a fault to report.
        if (gpXio->send(gpXio, req, sizeof req) > 0 && (mask & 0x4u)) xioErrorForeseen(gpXio);
    }
}

void onConfigureNotify(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 8);
    const int16_t ex = static_cast<int16_t>(xioGet16(event + 16)), ey = static_cast<int16_t>(xioGet16(event + 18));
    const uint16_t ew = xioGet16(event + 20), eh = xioGet16(event + 22), ebw = xioGet16(event + 24);
    // The top bit marks an event sent by another client with SendEvent. A window manager's
    // synthetic ConfigureNotify carries root coordinates, while a real one is relative to the
    // parent.
    const bool synthetic = event[0] & 0x80;
    const uint32_t sequence = xioGet16(event + 2);
    PioPtr pio = SharedPio;
    if (!multiWindow()) {
        if (rootAdaptor.adaptorWindow && window == rootAdaptor.adaptorWindow) {
            adaptorConfigured(ew, eh);
            return;
        }
        if (window != rootHostWindow()) {
            const auto msg = sessionControlRequestBytes(kCodeForeignConfigure, 1);
            sendSession(pio, msg.data(), static_cast<int32_t>(msg.size()));
        } else if (synthetic) {
            // Only a synthetic event gives the position on the root, so a real one leaves the
            // stored origin alone.
            rootAdaptor.adaptorOrigin[0] = ex;
            rootAdaptor.adaptorOrigin[1] = ey;
        }
        return;
    }
    ShadowWindow* win = topLevelOfHost(window);
    if (!win) {
        lookupTrace("ConfigureNotify", window);
        return;
    }
    // A report after a window manager's frame moved measures the window in its
    // frame: those two requests travel with the stacking query.
    FrameMeasure measure;
    const bool together = !ownHostId(window) && measuresFrame(win);
    // The order is refreshed before anything is decided, as the restack below compares against it.
    // Without an answer from the host the session is aborted.
    if (!(together ? rebuildStackingOrderMeasuring(win, &measure) : rebuildStackingOrder())) {
        fprintf(stderr, "Fatal Error: fail to query window tree from host X server.\n");
        _AbortDDX(pio, 0);
        return;
    }
    const uint32_t id = win->drawable.remote_id;
    uint32_t below = 0;
    // Finds the window just below this one on the host. For ids C, B, A, lowest first, A gets B
    // and C gets 0; a window not in the list also gets 0.
    for (uint32_t i = 0; i < hostStackingOrder.count; i++)
        if (hostStackingOrder.ids[i] == id) {
            below = i ? hostStackingOrder.ids[i - 1] : 0;
            break;
        }
    const uint32_t shadowBelow = win->nextSib ? win->nextSib->drawable.remote_id : 0;
    // A restack is needed only when the shadow tree has a different window below. The second test
    // keeps a window from being named as its own sibling.
    const bool restack = !(shadowBelow == below || below == id);
    // With a window below, this one goes directly above it. Without one, a stack mode of Below and
    // no sibling puts it at the bottom.
    const uint32_t restackBits = restack ? (below ? CWSibling | CWStackMode : CWStackMode) : 0;
    const uint8_t mode = below ? kStackAbove : kStackBelow;
    QorAdjust* q = win->qorAdjust;
    if (!ownHostId(window)) {
        if (!q) {
            if (unPrintMask & TRACE_X) _debug("    error? wm is not set\n");
            return;
        }
        // The event describes the frame, so the margins are added to get the window's own corner:
        // a frame at x 100 with left 5 gives 105. The frame's size is not the window's and is left
        // out of the mask.
        configureAtSequence(sequence, id, CWX | CWY | restackBits, ex + q->left, ey + q->top, 0, 0, 0, below, mode);
        syncTopLevelPosition(pio, win, kReportAfterFrameConfigure, together ? &measure : nullptr);
        syncStackingOrder(pio);
        return;
    }
    if (!win->topLevel()) return;
    bool configured = false;
    if (synthetic && q) {
        // The event states the root position outright, so a pending recheck of an inferred one is
        // no longer needed.
        if (q->timer) {
            sioTimerKill(nullptr, q->timer);
            q->timer = nullptr;
        }
        configureAtSequence(sequence, id, CWX | CWY | CWWidth | CWHeight | CWBorderWidth | restackBits, ex, ey, ew,
                            eh, ebw, below, mode);
        configured = true;
    } else if (q) {
        // A real event gives reliable sizes, but its position is relative to the parent and
        // depends on whether there is a frame.
        uint32_t mask = CWWidth | CWHeight | CWBorderWidth;
        int x = win->origin.x, y = win->origin.y;
        if (q->frameWindow) {
            // Inside the frame: the change moves the shadow window by as much.
            if (ex != q->frameX) {
                // Moving from offset 4 to 6 inside the frame shifts the shadow window by 2.
                // Unchanged offsets leave the position out of the mask.
                x += ex - q->frameX;
                mask |= CWX;
            }
            if (ey != q->frameY) {
                y += ey - q->frameY;
                mask |= CWY;
            }
            // The new offsets become the baseline at once, so the same shift is not counted again
            // at the next event.
            q->frameX = ex;
            q->frameY = ey;
        } else {
            x = ex;
            y = ey;
            mask |= CWX | CWY;
        }
        if (!q->timer) {
            q->lastSibling = below;
            // Only a framed window needs the recheck, because its position was inferred; an
            // unframed one is placed from the event's own coordinates.
            if (q->frameWindow && gpXio) q->timer = sioTimerAdd(&gpXio->sio, 5, recheckTimer, win);
            configureAtSequence(sequence, id, mask | restackBits, x, y, ew, eh, ebw, below, mode);
            configured = true;
        }
    }
    if (!configured) return;
    // A synthetic event is answered with a report even if nothing has changed since the last one.
    if (synthetic) forgetPositionReport();
    // The report names its real sibling only when this event restacked a child of the root in
    // reporting mode; otherwise it carries -2. The flag is cleared right after the call so that
    // reports from other handlers are not affected.
    siblingMinusTwo = !(reportingMode() && restack && win->parent == shadowRoot);
    syncTopLevelPosition(pio, win, kReportAfterConfigure);
    siblingMinusTwo = false;
    syncStackingOrder(pio);
}

void onColormapNotify(XioConnection*, uint8_t* event) {
    const uint32_t window = xioGet32(event + 4);
    const uint32_t colormap = xioGet32(event + 8);
    // Both the window and the colormap must be known to the session, which leaves out colormaps of
    // other clients.
    if (!sessionIdOf(window) || !sessionIdOf(colormap)) return;
    // Byte 12 equal to 1 would mean a new colormap was set, and byte 13 is the state, with 0 for
    // uninstalled. When both hold, InstallColormap (opcode 81) puts the map back.
    if (event[12] == 1 && event[13] == 0 && gpXio) {
        uint8_t req[8] = {81, 0, 2, 0};
        xioPut32(req + 4, colormap);
        gpXio->send(gpXio, req, 8);
    }
}

// ---- Properties -------------------------------------------------------------------------

uint32_t hostAtomToSession(uint32_t atom) {
    // A result of 0 for a nonzero atom means there is no session id yet. With allProps set, the
    // atom's name has then normally been sent to the session, and callers park the property until
    // the id is known.
    if (atom == 0) return 0;
    if (const uint32_t known = sessionAtomOf(atom)) return known;
    if (!hostProfile.allProps || !gpXio) return 0;
    const char* name = xioGetAtomName(gpXio, atom);
    if (!name) return 0;
    const uint32_t n = static_cast<uint32_t>(strlen(name));
    // Both the name length and the message length in words travel in 16-bit fields.
    if (n > 0xFFFF || (n + 3) / 4 + 3 > 0xFFFF) return 0;
    // The name is padded to a multiple of four, and calloc keeps the padding zero. A 5-character
    // name takes 12 + 8 = 20 bytes, or 5 words.
    const uint32_t bytes = 12 + ((n + 3) & ~3u);
    auto* m = static_cast<uint8_t*>(calloc(1, bytes));
    if (!m) return 0;
    m[0] = 128;
    m[1] = kAtomNameMinor;
    xioPut16(m + 2, (n + 3) / 4 + 3);
    xioPut32(m + 4, atom);
    xioPut16(m + 8, n);
    memcpy(m + 12, name, n);
    sendSession(SharedPio, m, static_cast<int32_t>(bytes));
    free(m);
    return 0;
}

void translatePropertyXIDs(XioConnection*, HostPropertyRecord* prop) {
    if (!prop) return;
    // Both atoms are looked up before either is checked, so two unknown names are announced in one
    // pass rather than one after the other.
    const uint32_t type = hostAtomToSession(prop->type);
    const uint32_t property = hostAtomToSession(prop->property);
    if (!property) {
        if (hostProfile.allProps) atomWaitAdd(prop->property, prop->window, prop->property);
        return;
    }
    if (prop->type && !type) {
        if (hostProfile.allProps) atomWaitAdd(prop->type, prop->window, prop->property);
        return;
    }
    // The value is rewritten in place, so afterwards the record no longer holds host ids. An id
    // the session does not know becomes 0.
    if (prop->format == 32 && prop->value) {
        auto* items = static_cast<uint8_t*>(prop->value);
        if (type == kAtomColormap || type == kAtomPixmap || type == kAtomWindow) {
            for (uint32_t i = 0; i < prop->count; i++)
                xioPut32(items + 4 * i, sessionIdOf(xioGet32(items + 4 * i)));
        } else if (type == kAtomTypeAtom) {
            // The loop goes on past an unknown atom so that the names of all of them are
            // announced. The property then waits on the last one only, and nothing is sent now.
            // Without allProps, unknown atoms are sent as 0.
            uint32_t lastUnknown = 0;
            for (uint32_t i = 0; i < prop->count; i++) {
                const uint32_t host = xioGet32(items + 4 * i);
                const uint32_t session = hostAtomToSession(host);
                if (host && !session) lastUnknown = host;
                xioPut32(items + 4 * i, session);
            }
            if (lastUnknown && hostProfile.allProps) {
                atomWaitAdd(lastUnknown, prop->window, prop->property);
                return;
            }
        }
    }
    plChangePropertyReq(SharedPio, prop->window, property, type, prop->format, prop->count, prop->value);
}

void onWmStateProperty(XioConnection*, HostPropertyRecord* prop) {
    if (!prop) return;
    // A deleted, empty or wrongly formatted property counts as having no value; it raises the
    // signal with 0 and leaves the stored state alone.
    const bool hasValue = prop->value && prop->count > 0 && prop->format == 32;
    const uint32_t state = hasValue ? xioGet32(static_cast<uint8_t*>(prop->value)) : 0;
    raise_signal_int(GUI_SWM_STATE, hasValue && state == 3 ? 1 : 0);
    // The adaptor is named by its host id (it has no session id).
    if (rootAdaptor.fullScreenWindow && prop->window == rootAdaptor.fullScreenWindow) {
        onFullScreenWmState(hasValue, state);
        return;
    }
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, prop->window));
    if (!hasValue || !win) return;
    // Stored before any report, because sendPositionReport drops reports for a window whose state
    // is 3.
    win->wmState = static_cast<uint8_t>(state);
    PioPtr pio = SharedPio;
    const uint32_t id = win->drawable.remote_id;
    if (state == 1) {
        if (reportingMode()) {
            // Forgetting the last report lets the position go out again after the window returns
            // to normal.
            if (id == 0 || (lastPositionReport.valid && lastPositionReport.window == id)) forgetPositionReport();
            sendWmNotify(pio, kWmNotifyNormal, id);
        }
        const QorAdjust* q = win->qorAdjust;
        // An unframed top-level window whose extents have not been announced is not reported yet,
        // as its frame rectangle could still change.
        const bool extentsUnknown = win->topLevel() && q && q->frameWindow == 0 && !(q->flags & QOR_ADJUST_NET_EXTENTS);
        if (!extentsUnknown) syncTopLevelPosition(pio, win, kReportFromProperty);
    } else if (state == 3 && reportingMode()) {
        if (id == 0 || (lastPositionReport.valid && lastPositionReport.window == id)) forgetPositionReport();
        sendWmNotify(pio, kWmNotifyIconic, id);
    }
}

void onNetWmStateProperty(XioConnection* conn, HostPropertyRecord* prop) {
    if (!prop) return;
    // The adaptor is named by its host id; its state is the scaling and full-screen
    // handling's.
    if (rootAdaptor.adaptorWindow && prop->window == rootAdaptor.adaptorWindow) {
        // Only an adaptor that is also the full-screen window passes its state on. The atoms stay
        // host atoms, and the session gets nothing from here.
        if (prop->window == rootAdaptor.fullScreenWindow && prop->value && prop->format == 32) {
            std::vector<uint32_t> atoms(prop->count);
            for (uint32_t i = 0; i < prop->count; i++) atoms[i] = xioGet32(static_cast<uint8_t*>(prop->value) + 4 * i);
            onFullScreenNetWmState(atoms.data(), prop->count);
        }
        return;
    }
    translatePropertyXIDs(conn, prop);
}

void onWorkspaceProperty(XioConnection* conn, HostPropertyRecord* prop) {
    if (!prop) return;
    // For the session's root the value is read again from the host root and sent under the
    // session's own workspace atom. Other windows are forwarded only with allProps.
    if (shadowRoot && prop->window == shadowRoot->drawable.remote_id) {
        XioProperty p{};
        p.delete_ = prop->delete_;
        p.window = hostRoot();
        p.property = prop->property;
        p.type = prop->type;
        // A missing or empty property sends nothing; p starts zeroed, so free is harmless if no
        // value was allocated.
        if (!xioGetProperty(gpXio, &p) || p.type == 0 || p.count == 0) {
            free(p.value);
            return;
        }
        plChangePropertyReq(SharedPio, prop->window, kAtomWinWorkspace, hostAtomToSession(p.type), p.format, p.count,
                            p.value);
        free(p.value);
        return;
    }
    if (hostProfile.allProps) translatePropertyXIDs(conn, prop);
}

void onWorkAreaProperty(XioConnection* conn, HostPropertyRecord* prop) {
    if (!prop) return;
    const bool hostRootWindow =
        shadowRoot && prop->window == shadowRoot->drawable.remote_id &&
        (multiWindow() || shadowRoot->drawable.host_id == hostRoot());
    if (hostRootWindow) {
        // The timer handle doubles as a guard: further changes while a check is pending share that
        // check.
        if (!checkHostRootSizeTimerHandle && gpXio)
            checkHostRootSizeTimerHandle = sioTimerAdd(&gpXio->sio, 500, checkHostRootSizeTimer, nullptr);
        return;
    }
    if (hostProfile.allProps) translatePropertyXIDs(conn, prop);
}

void onFrameExtentsProperty(XioConnection* conn, HostPropertyRecord* prop) {
    if (!prop) return;
    auto* win = static_cast<ShadowWindow*>(LookupResourceByType(RES_WINDOW, prop->window));
    if (!win) {
        if (unPrintMask & TRACE_X) _debug("PropertyNotify: lookup window(0x%x)\n", prop->window);
    } else if (win->qorAdjust && prop->value && prop->format == 32 && prop->count >= 4) {
        const auto* v = static_cast<const uint8_t*>(prop->value);
        QorAdjust* q = win->qorAdjust;
        // The four values come in the order left, right, top, bottom.
        q->left = static_cast<int32_t>(xioGet32(v));
        q->right = static_cast<int32_t>(xioGet32(v + 4));
        q->top = static_cast<int32_t>(xioGet32(v + 8));
        q->bottom = static_cast<int32_t>(xioGet32(v + 12));
        // Tells onWmStateProperty that extents were announced, so it may report the window even
        // while frameWindow is 0.
        q->flags |= QOR_ADJUST_NET_EXTENTS;
        syncTopLevelPosition(SharedPio, win, kReportFromProperty);
    }
    // The property itself is forwarded too, even for a window not found above, as long as it has a
    // value.
    if (prop->value && prop->count) translatePropertyXIDs(conn, prop);
}

// Icon changes end here and are not passed to the session.
void onNetWmIconProperty(XioConnection*, HostPropertyRecord*) {}

}  // namespace qorx
