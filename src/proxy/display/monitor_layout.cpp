/*
 * Turns the host's monitor list and the configured selection into the rectangles and sizes the
 * session uses for full-screen, single-window and multiple-window display. updateMonitorLayout
 * loads mask and policy into two monitor sets and has computeMonitorSet measure each selected
 * monitor through usableAreaProbe. Only then can it derive the bounding boxes, the largest
 * rectangles and the monitors a full-screen adaptor spans. Results live in the globals
 * monitorLayout and fullScreenState, and the negotiation variant also copies them into cfg. Each
 * set owns its malloc'd rectangle array, which is replaced on recomputation and freed by
 * resetMonitorLayout.
 */
#include "proxy/display/monitor_layout.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/desktop.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitors.h"
#include "proxy/display/region16.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

MonitorLayout monitorLayout{};
// computeMonitorSet measures through this pointer, so a function that maps no window can take the
// probe's place.
void (*usableAreaProbe)(int32_t*, int32_t*, int64_t, int64_t, int64_t, int64_t) = measureUsableArea;

namespace {

constexpr uint32_t kAtomNetWmState = 95;
constexpr uint32_t kAtomWmNormalHints = 40;
constexpr uint32_t kAtomWmSizeHints = 41;
constexpr uint32_t kAtomAtom = 4;
// How often the probe's frame is looked at for a maximised size, 100 ms apart.
constexpr int kMaximiseTries = 20;
constexpr int kMaximiseStepMs = 100;

// Tested in the wait loops below, so that a lost host connection ends them at once.
bool hostEnded() { return !gpXio || sioEof(&gpXio->sio); }

// Either mode makes a set's bounding box cover whole monitors; otherwise it covers only their
// usable areas.
bool fullRectsForBox() {
    XconfigRef c = XCONFIGget();
    return c->m_bFullScreen || c->m_bMultipleWindowMode;
}

// Region boxes hold 16-bit coordinates. Clamping turns 40000 into 32767, where a plain cast would
// wrap it to -25536.
int16_t clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

// The largest box (strictly larger wins; an area of 1 or less never does) of the
// union of the rectangles, with x and y exchanged when `transposed`.  False when
// none qualified.
bool largestBoxOfUnion(const MonitorSet& set, bool full, bool transposed, int64_t out[4], int64_t* area) {
    RegionRec all;
    RegionNull(&all);
    for (int i = 0; i <= set.lastIndex && set.rects; i++) {
        const MonitorRect& r = set.rects[i];
        int64_t x1 = full ? r.x1 : r.ux1, y1 = full ? r.y1 : r.uy1;
        int64_t x2 = full ? r.x2 : r.ux2, y2 = full ? r.y2 : r.uy2;
        if (transposed) {
            std::swap(x1, y1);
            std::swap(x2, y2);
        }
        // Empty rectangles are left out, among them the usable area of a monitor whose measurement
        // returned 0 by 0.
        if (x2 <= x1 || y2 <= y1) continue;
        const BoxRec b = {clamp16(x1), clamp16(y1), clamp16(x2), clamp16(y2)};
        RegionRec one;
        RegionInit(&one, &b, 1);
        RegionUnion(&all, &all, &one);
        RegionUninit(&one);
    }
    bool found = false;
    // The boxes belong to the region, so they have to be read before RegionUninit. A region is
    // kept as horizontal bands, so these are band pieces and not the input rectangles.
    const BoxRec* boxes = RegionRects(&all);
    for (int64_t i = 0; RegionNotEmpty(&all) && i < RegionNumRects(&all); i++) {
        const BoxRec& b = boxes[i];
        // Widened before multiplying: two sides of up to 65535 would overflow 32 bits.
        const int64_t a = int64_t{b.x2 - b.x1} * (b.y2 - b.y1);
        if (a <= 1 || a <= *area) continue;
        *area = a;
        // The axes were exchanged on the way in, so they are exchanged back and the caller gets
        // ordinary coordinates in both passes.
        if (transposed) {
            out[0] = b.y1, out[1] = b.x1, out[2] = b.y2, out[3] = b.x2;
        } else {
            out[0] = b.x1, out[1] = b.y1, out[2] = b.x2, out[3] = b.y2;
        }
        found = true;
    }
    RegionUninit(&all);
    return found;
}

// The union of set 0's full rectangles meets none of the monitors outside its mask.
bool selectionStandsAlone(const MonitorSet& set) {
    RegionRec selected;
    RegionNull(&selected);
    for (int i = 0; i <= set.lastIndex && set.rects; i++) {
        const MonitorRect& r = set.rects[i];
        if (r.x2 <= r.x1 || r.y2 <= r.y1) continue;
        const BoxRec b = {clamp16(r.x1), clamp16(r.y1), clamp16(r.x2), clamp16(r.y2)};
        RegionRec one;
        RegionInit(&one, &b, 1);
        RegionUnion(&selected, &selected, &one);
        RegionUninit(&one);
    }
    bool alone = true;
    for (int32_t n = 0; alone && xdt.xineramaMonitor && n < xdt.xineramaMonitors; n++) {
        // The mask has 32 bits, so a monitor numbered 32 or higher can't be selected and counts as
        // outside. Monitors that merely share an edge don't meet, because a box excludes its right
        // and bottom edges.
        if (n < 32 && (set.mask & (1u << n))) continue;
        const XineramaScreenInfo& m = xdt.xineramaMonitor[n];
        const BoxRec b = {m.x_org, m.y_org, clamp16(int64_t{m.x_org} + m.width), clamp16(int64_t{m.y_org} + m.height)};
        RegionRec monitor, meet;
        RegionInit(&monitor, &b, 1);
        RegionNull(&meet);
        RegionIntersect(&meet, &selected, &monitor);
        alone = !RegionNotEmpty(&meet);
        RegionUninit(&meet);
        RegionUninit(&monitor);
    }
    RegionUninit(&selected);
    return alone;
}

// The box must start inverted (large minimums, small maximums), so that the first rectangle
// replaces all four sides.
void growBox(int64_t box[4], int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    box[0] = std::min(box[0], x1);
    box[1] = std::min(box[1], y1);
    box[2] = std::max(box[2], x2);
    box[3] = std::max(box[3], y2);
}

void copyRect(int64_t dst[4], const int64_t src[4]) { memcpy(dst, src, 4 * sizeof(int64_t)); }

// The four monitors a full-screen adaptor spans, by set 0's policy.
void chooseFullScreenMonitors() {
    uint32_t* fsm = fullScreenState.fullScreenMonitors;  // top, bottom, left, right
    memset(fsm, 0, 4 * sizeof(uint32_t));
    const MonitorSet& set = monitorLayout.monitorSets[0];
    const int32_t count = xdt.xineramaMonitor ? xdt.xineramaMonitors : 0;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Two monitors give
    // binary 11.
    const uint32_t present = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
    int policy = set.policy;
    // A selection that names no present monitor falls back to policy 2, which leaves all four
    // entries at monitor 0.
    if (policy == 0 && (set.mask & present) == 0) policy = 2;
    int first = 0;
    bool selectedOnly = false;
    switch (policy) {
    case 0:
        while (first < count && first < 32 && !(set.mask & (1u << first))) first++;
        // All sides start at the first selected monitor, so a side the loop doesn't improve still
        // names a selected one.
        for (int i = 0; i < 4; i++) fsm[i] = static_cast<uint32_t>(first);
        selectedOnly = true;
        break;
    case 1: break;
    case 3:
        // Policy 3 leaves monitor 0 out, so with a single monitor there is nothing to choose and
        // the zeros stand.
        if (count <= 1) return;
        for (int i = 0; i < 4; i++) fsm[i] = 1;
        first = 1;
        break;
    default: return;  // 2 and anything unknown: monitor 0
    }
    // Comparisons are strict, so on a tie the lower number keeps the side. Under policy 1, two
    // 1920x1080 monitors side by side give top 0, bottom 0, left 0 and right 1.
    int64_t left = xdt.width.wm_multiple, top = xdt.height.wm_multiple, right = 0, bottom = 0;
    for (int32_t n = first; n < count; n++) {
        if (selectedOnly && (n >= 32 || !(set.mask & (1u << n)))) continue;
        const XineramaScreenInfo& m = xdt.xineramaMonitor[n];
        if (m.x_org < left) left = m.x_org, fsm[2] = static_cast<uint32_t>(n);
        if (int64_t{m.x_org} + m.width > right) right = int64_t{m.x_org} + m.width, fsm[3] = static_cast<uint32_t>(n);
        if (m.y_org < top) top = m.y_org, fsm[0] = static_cast<uint32_t>(n);
        if (int64_t{m.y_org} + m.height > bottom)
            bottom = int64_t{m.y_org} + m.height, fsm[1] = static_cast<uint32_t>(n);
    }
}

}  // namespace

// Finds how much of a monitor a maximised window gets by mapping a probe window there and reading
// the size of its outermost window. It blocks while the window manager reacts. On an early return
// width and height are untouched, so callers set them to 0 first.
void measureUsableArea(int32_t* width, int32_t* height, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    if (hostEnded()) return;
    // The 10-pixel offset puts the probe inside the monitor to be measured, so that it is
    // maximised there and not on a neighbour.
    const uint32_t probe = hostCreateWindow(0, 0, 0, 0, clamp16(x1 + 10), clamp16(y1 + 10), 100, 100, 0, 1, 0, 0,
                                            nullptr);
    if (!probe) return;
    // The wishes go with the window before it is mapped: a window manager reads
    // them when it manages the window.
    uint8_t hints[72] = {3};  // USPosition | USSize
    xioChangeProperty(probe, mapSessionAtom(kAtomWmNormalHints), mapSessionAtom(kAtomWmSizeHints), 32, hints,
                      sizeof hints);
    uint8_t states[8];
    xioPut32(states, xioInternAtom(gpXio, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    xioPut32(states + 4, xioInternAtom(gpXio, "_NET_WM_STATE_MAXIMIZED_VERT"));
    xioChangeProperty(probe, mapSessionAtom(kAtomNetWmState), kAtomAtom, 32, states, sizeof states);
    hostMapWindow(probe);
    for (int waited = 0; !hostEnded(); waited += kViewableWaitStepMs) {
        const int state = hostMapState(probe);
        // Running into the limit is not an error: measuring goes on, and the fallbacks below cover
        // a probe that never appeared.
        if (state != 0 || waited >= kViewableWaitLimitMs) break;
        hostSleepMs(kViewableWaitStepMs);
    }

    const int64_t monitorW = x2 - x1, monitorH = y2 - y1;
    int64_t w = 0, h = 0;
    // Looked up after the wait, because a window manager may put the probe into a frame while
    // mapping it.
    const uint32_t top = hostFindTopLevel(probe);
    for (int tries = 0; !hostEnded(); tries++) {
        uint16_t tw = 0, th = 0;
        if (top && xioGetGeometry(top, nullptr, nullptr, &tw, &th, nullptr)) w = tw, h = th;
        // The probe starts at 100x100, so a larger size shows that maximising took effect.
        // Otherwise the loop gives up after 20 pauses of 100 ms, about two seconds, and keeps the
        // last size read.
        if ((w > 100 && h > 128) || tries >= kMaximiseTries) break;
        hostSleepMs(kMaximiseStepMs);
    }
    bool adjusted = false;
    if (w <= 1 || h <= 1) w = monitorW, h = monitorH;
    // Width beyond the monitor is taken as border and removed from the height as well. A 1936x1056
    // frame on a 1920-wide monitor becomes 1920x1040. The height must be corrected first, while w
    // still holds the excess.
    if (w > monitorW) {
        h -= w - monitorW;
        w = monitorW;
        adjusted = true;
    }
    uint16_t pw = 0, ph = 0;
    // A probe that didn't grow in both directions was not maximised, so its frame says nothing
    // about the usable area and the whole monitor is taken.
    if (!xioGetGeometry(probe, nullptr, nullptr, &pw, &ph, nullptr) || pw <= 100 || ph <= 100) {
        w = monitorW, h = monitorH;
        adjusted = true;
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    // The probe goes with its id: one is made per monitor and layout, and the local
    // ids are few.
    if (!hostEnded()) {
        uint8_t req[8] = {4, 0, 2, 0};
        xioPut32(req + 4, probe);
        gpXio->send(gpXio, req, sizeof req);
    }
    // The id is given back after the destroy request is sent, so a later window can't receive it
    // ahead of that request.
    freeLocalXID(probe);
    // After a correction, the frame size kept in wmFrame is read again from the session's own
    // shell window.
    if (adjusted && xdt.shell) readNetFrameExtents(xdt.shell, &wmFrame.frameWidth, &wmFrame.frameHeight);
}

// Fills one set from the monitors in its mask. If none qualifies, a set filled earlier keeps its
// rectangles, and one never filled gets a single fallback rectangle. The mask must be loaded
// beforehand.
void computeMonitorSet(int s) {
    if (s != 0 && s != 1) return;
    MonitorSet& set = monitorLayout.monitorSets[s];
    // Inverted start values for growBox; a box still holding them afterwards was never grown.
    int64_t box[4] = {30000, 30000, -30000, -30000};
    std::vector<MonitorRect> list;
    const bool full = fullRectsForBox();
    const int32_t count = xdt.xineramaMonitor ? xdt.xineramaMonitors : 0;
    int remembered = -1;
    if (xdt.multiMonitor && count >= 1) {
        for (int32_t n = 0; n < count; n++) {
            const XineramaScreenInfo& m = xdt.xineramaMonitor[n];
            // The first primary monitor, or monitor 0 without one. It matters only to the fallback
            // below, and selection plays no part in it.
            if (remembered < 0 && m.primary) remembered = n;
            if (n >= 32 || !(set.mask & (1u << n))) continue;
            MonitorRect r{};
            r.x1 = m.x_org, r.y1 = m.y_org, r.x2 = int64_t{m.x_org} + m.width, r.y2 = int64_t{m.y_org} + m.height;
            int32_t uw = 0, uh = 0;
            // One probe per selected monitor, so the time this takes grows with the selection.
            usableAreaProbe(&uw, &uh, r.x1, r.y1, r.x2, r.y2);
            // Only a size is measured, so the usable area is anchored at the monitor's top left
            // corner. A monitor at x 1920 with 1920x1040 usable gets ux2 3840.
            r.ux1 = r.x1, r.uy1 = r.y1, r.ux2 = r.x1 + uw, r.uy2 = r.y1 + uh;
            if (full)
                growBox(box, r.x1, r.y1, r.x2, r.y2);
            else
                growBox(box, r.ux1, r.uy1, r.ux2, r.uy2);
            list.push_back(r);
        }
        if (remembered < 0) remembered = 0;
    }
    const bool boxGrown = box[0] != 30000 || box[1] != 30000 || box[2] != -30000 || box[3] != -30000;
    if (!list.empty() && boxGrown) {
        // Allocated before the old array is freed, so that running out of memory leaves
        // rectangles, last index and box consistent.
        auto* rects = static_cast<MonitorRect*>(malloc(list.size() * sizeof(MonitorRect)));
        if (!rects) return;  // the set keeps what it had
        memcpy(rects, list.data(), list.size() * sizeof(MonitorRect));
        free(set.rects);
        set.rects = rects;
        set.lastIndex = static_cast<int>(list.size()) - 1;
        copyRect(set.box, box);
        return;
    }
    // -1 marks a set that was never filled; anything else is an earlier result worth keeping.
    if (set.lastIndex != -1) return;
    // calloc leaves both top left corners at 0, so only the right and bottom edges are set below.
    auto* one = static_cast<MonitorRect*>(calloc(1, sizeof(MonitorRect)));
    if (!one) return;
    if (!xdt.multiMonitor) {
        one->x2 = one->ux2 = wmFrame.workAreas[0].width;
        one->y2 = one->uy2 = wmFrame.workAreas[0].height;
    } else {
        int64_t x = 0, y = 0, w = wmFrame.workAreas[0].width, h = wmFrame.workAreas[0].height;
        if (count >= 1) {
            const XineramaScreenInfo& m = xdt.xineramaMonitor[remembered];
            x = m.x_org, y = m.y_org, w = m.width, h = m.height;
        }
        int32_t uw = 0, uh = 0;
        usableAreaProbe(&uw, &uh, x, y, x + w, y + h);
        one->x2 = w, one->y2 = h;
        one->ux2 = uw, one->uy2 = uh;
    }
    free(set.rects);
    set.rects = one;
    set.lastIndex = 0;
    const int64_t b[4] = {0, 0, full ? one->x2 : one->ux2, full ? one->y2 : one->uy2};
    copyRect(set.box, b);
}

// Looks for the largest rectangle in set 0's union, first cut into rows and then into columns. The
// shared area makes the second pass win only when strictly larger. For 1920x1080 beside 1920x1200
// the rows give 3840x1080, which beats the best column of 1920x1200. Without any usable box the
// result is all zeros.
void largestMonitorRect(int64_t out[4], bool useFullRects) {
    memset(out, 0, 4 * sizeof(int64_t));
    const MonitorSet& set = monitorLayout.monitorSets[0];
    int64_t area = 0;
    largestBoxOfUnion(set, useFullRects, false, out, &area);
    largestBoxOfUnion(set, useFullRects, true, out, &area);
}

void updateMonitorLayout() {
    MonitorLayout& L = monitorLayout;
    if (L.firstLayout) {
        // 0 would mean one rectangle, so an unfilled set has to be marked with -1 before
        // computeMonitorSet tests it.
        L.monitorSets[0].lastIndex = L.monitorSets[1].lastIndex = -1;
        L.firstLayout = 0;
    }
    for (int s = 0; s < 2; s++) {
        L.monitorSets[s].mask = cfg.mode[s].MonitorMask;
        L.monitorSets[s].policy = cfg.mode[s].UseAllMonitors;
    }
    L.spanWithBoundingBox = xineramaSingleWindowMode() ? 1 : 0;
    computeMonitorSet(0);
    computeMonitorSet(1);

    const MonitorSet& multi = L.monitorSets[1];
    L.multipleSpanWidth = static_cast<int32_t>(multi.box[2] - multi.box[0]);
    L.multipleSpanHeight = static_cast<int32_t>(multi.box[3] - multi.box[1]);
    // The 16-bit fields keep a negative origin in wrapped form: -1920 is stored as 63616.
    L.multipleSpan[0] = static_cast<uint16_t>(multi.box[0]);
    L.multipleSpan[1] = static_cast<uint16_t>(multi.box[1]);
    L.multipleSpan[2] = static_cast<uint16_t>(L.multipleSpanWidth);
    L.multipleSpan[3] = static_cast<uint16_t>(L.multipleSpanHeight);
    L.layoutValid = 0;

    const MonitorSet& single = L.monitorSets[0];
    // With a single rectangle there is nothing to span, and the largest-rectangle path is used.
    const bool spans = L.spanWithBoundingBox && single.lastIndex > 0;
    if (spans)
        copyRect(L.fullScreenRect, single.box);
    else
        largestMonitorRect(L.fullScreenRect, true);
    L.fullScreenWidth = static_cast<int32_t>(L.fullScreenRect[2] - L.fullScreenRect[0]);
    L.fullScreenHeight = static_cast<int32_t>(L.fullScreenRect[3] - L.fullScreenRect[1]);
    L.layoutValid = 1;

    // Every monitor outside the selection has to stay clear of it for the bounding
    // box to stand for the selection.
    if (spans && selectionStandsAlone(single))
        copyRect(L.singleWindowRect, single.box);
    else
        largestMonitorRect(L.singleWindowRect, false);
    L.singleWindowWidth = static_cast<int32_t>(L.singleWindowRect[2] - L.singleWindowRect[0]);
    L.singleWindowHeight = static_cast<int32_t>(L.singleWindowRect[3] - L.singleWindowRect[1]);

    // Depends on the mask and policy stored in set 0 above and has to precede the toolbar
    // placement, which reads the left monitor it picks.
    chooseFullScreenMonitors();
    fullScreenState.selectedRectCount = single.lastIndex + 1;
    const uint32_t left = fullScreenState.fullScreenMonitors[2];
    // A negative count is raised to 0 before the cast, since as an unsigned number it would let
    // any index through. Without a matching monitor the toolbar takes the full-screen rectangle's
    // position and width.
    if (xdt.xineramaMonitor && left < static_cast<uint32_t>(std::max(xdt.xineramaMonitors, 0))) {
        fullScreenState.toolbarMonitorX = xdt.xineramaMonitor[left].x_org;
        fullScreenState.toolbarMonitorWidth = xdt.xineramaMonitor[left].width;
    } else {
        fullScreenState.toolbarMonitorX = static_cast<int32_t>(L.fullScreenRect[0]);
        fullScreenState.toolbarMonitorWidth = L.fullScreenWidth;
    }
    // The layout knows at least the one rectangle it fell back to.
    publishHostMonitorCount(std::max<int32_t>(xdt.xineramaMonitors, 1));
}

// Recomputes the layout and hands it to the configuration: nf receives the single-window rectangle
// and fs the full-screen one. The adaptor origin is placed last, once both are filled in.
void updateMonitorLayoutForNegotiation() {
    updateMonitorLayout();
    const MonitorLayout& L = monitorLayout;
    cfg.nf.Rect = {static_cast<int32_t>(L.singleWindowRect[0]), static_cast<int32_t>(L.singleWindowRect[1]),
                   static_cast<int32_t>(L.singleWindowRect[2]), static_cast<int32_t>(L.singleWindowRect[3])};
    cfg.nf.width = L.singleWindowWidth;
    cfg.nf.height = L.singleWindowHeight;
    cfg.fs.Rect = {static_cast<int32_t>(L.fullScreenRect[0]), static_cast<int32_t>(L.fullScreenRect[1]),
                   static_cast<int32_t>(L.fullScreenRect[2]), static_cast<int32_t>(L.fullScreenRect[3])};
    cfg.fs.width = L.fullScreenWidth;
    cfg.fs.height = L.fullScreenHeight;
    placeAdaptorOrigin();
}

void resetMonitorLayout() {
    // The arrays are freed first because the assignment below overwrites the only pointers to
    // them.
    for (MonitorSet& s : monitorLayout.monitorSets) free(s.rects);
    monitorLayout = MonitorLayout{};
}

}  // namespace qorx
