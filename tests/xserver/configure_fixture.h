// Geometry changes on the framebuffer test screen: a server that counts the device
// layer's WindowsRestructured calls and records every CopyWindow (with the source
// region as it was handed over), windows filled with a position-coded image, and
// random configure scenarios (moves, resizes, border widths, restacks, maps) that
// run on our server here and on Xvfb in the real tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "xserver/damage_fixture.h"
#include "xserver/mi_fixture.h"

namespace qortest {

struct CopyWindowRecord {
    WindowPtr win;
    DDXPointRec oldOrg;
    std::string region;  // the source region when the call was made
};

namespace configfix {
inline int restructured = 0;
inline std::vector<CopyWindowRecord> copies;
inline CopyWindowProcPtr copyBelow = nullptr;
inline void countRestructured() { restructured++; }
inline void recordCopyWindow(WindowPtr pWin, DDXPointRec oldOrg, RegionPtr src) {
    copies.push_back({pWin, oldOrg, regionText(src)});
    copyBelow(pWin, oldOrg, src);
}
// Background paints, per window, united.
inline PaintWindowProcPtr paintBelow = nullptr;
inline std::vector<std::pair<WindowPtr, std::string>> paints;
inline void recordPaint(WindowPtr pWin, RegionPtr r, int what) {
    if (what == PW_BACKGROUND && RegionNotEmpty(r)) paints.push_back({pWin, regionText(r)});
    paintBelow(pWin, r, what);
}
}  // namespace configfix

class ConfigServer : public MiServer {
public:
    ConfigServer() {
        hooks_.WindowsRestructured = configfix::countRestructured;
        ddxInstallHooks(&hooks_);
        configfix::restructured = 0;
        configfix::copies.clear();
        configfix::paints.clear();
        configfix::copyBelow = screen->CopyWindow;
        screen->CopyWindow = configfix::recordCopyWindow;
        configfix::paintBelow = screen->PaintWindow;
        screen->PaintWindow = configfix::recordPaint;
    }
    ~ConfigServer() {
        screen->CopyWindow = configfix::copyBelow;
        screen->PaintWindow = configfix::paintBelow;
    }
    int configure(WindowPtr w, Mask mask, std::vector<XID> values) {
        return ConfigureWindow(w, mask, values.data(), client(1));
    }
    // Starts counting and recording afresh.
    void reset() {
        configfix::restructured = 0;
        configfix::copies.clear();
        configfix::paints.clear();
    }
    int restructured() const { return configfix::restructured; }
    const std::vector<CopyWindowRecord>& copies() const { return configfix::copies; }
    const std::vector<std::pair<WindowPtr, std::string>>& paints() const { return configfix::paints; }

private:
    DdxHooks hooks_{};
};

// The position-coded image of a window: every pixel tells the window (tag) and the
// position inside it.
inline uint32_t codedPixel(uint32_t tag, int x, int y) {
    return ((tag & 0x3F) << 18) | ((uint32_t(x) & 0x1FF) << 9) | (uint32_t(y) & 0x1FF);
}

// What a PutImage of the coded image over the whole inside leaves: the pixels of the
// window's clip list, in the pixmap the window draws into.
inline void putCoded(WindowPtr w, uint32_t tag) {
    PixmapPtr p = w->drawable.pScreen->GetWindowPixmap(w);
    const BoxRec* b = RegionRects(&w->clipList);
    for (int i = 0; i < RegionNumRects(&w->clipList); i++)
        for (int y = b[i].y1; y < b[i].y2; y++)
            for (int x = b[i].x1; x < b[i].x2; x++)
                fbSetPixel(p, x - p->screen_x, y - p->screen_y, codedPixel(tag, x - w->drawable.x, y - w->drawable.y));
}
inline void putCoded(MiServer&, WindowPtr w, uint32_t tag) { putCoded(w, tag); }

// The coded image as rows of 32-bit pixels for a PutImage request.
inline std::vector<uint32_t> codedImage(uint32_t tag, int w, int h) {
    std::vector<uint32_t> img(size_t(w) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img[size_t(y) * size_t(w) + size_t(x)] = codedPixel(tag, x, y);
    return img;
}

// Replaces a shape of the window by the rectangles (moved by the offset) and tells
// the screen, as the shape request does.
inline void setShape(WindowPtr w, int kind, std::vector<xRectangle> rects, int xoff = 0, int yoff = 0) {
    ASSERT_TRUE(MakeWindowOptional(w));
    RegionPtr r = regionOf(rects);
    RegionTranslate(r, xoff, yoff);
    RegionPtr* slot = kind == ShapeBounding ? &w->optional->boundingShape
                      : kind == ShapeClip   ? &w->optional->clipShape
                                            : &w->optional->inputShape;
    if (*slot) RegionDestroy(*slot);
    *slot = r;
    w->drawable.pScreen->SetShape(w, kind);
}

// The one place where X.Org's resize and ours part: a bordered window with bit
// gravity and children.  X.Org places the window's own saved contents with the
// gravity of the last children's slot instead of the window's bit gravity (a
// variable reused in a loop), so it keeps less of them (and may write them over its
// border); ours places them with the bit gravity.  True when the resize of w to
// (w, h) keeps different pixels on the two servers.
inline bool resizeKeepsOtherPixelsThanXorg(WindowPtr w, int width, int height) {
    if (!w->viewable || !HasBorder(w) || w->bitGravity == ForgetGravity) return false;
    const int dw = int16_t(width - w->drawable.width), dh = int16_t(height - w->drawable.height);
    if (!dw && !dh) return false;
    int last = -1;
    for (WindowPtr c = w->firstChild; c; c = c->nextSib)
        if (c->winGravity != UnmapGravity) last = std::max(last, int(c->winGravity));
    if (last < 0) return false;
    int bx, by, lx, ly;
    GravityTranslate(0, 0, 0, 0, dw, dh, w->bitGravity, &bx, &by);
    GravityTranslate(0, 0, 0, 0, dw, dh, unsigned(last), &lx, &ly);
    // Static depends on the move, which the same-corner test below does not see.
    return bx != lx || by != ly || last == StaticGravity || w->bitGravity == StaticGravity;
}

// ---- Random configure scenarios ---------------------------------------------------

constexpr int kCfgAreaW = 200, kCfgAreaH = 150;

struct CfgWindow {
    int parent = -1;  // -1: the root
    int x = 0, y = 0, w = 1, h = 1, bw = 0;
    int bitGravity = 0, winGravity = 1;
    bool backgroundNone = false;
    uint32_t pixel = 0, border = 0;
};

struct CfgStep {
    enum Op { Move, Resize, MoveResize, Border, BorderMove, Restack, MoveRestack, Map, Unmap, Paint };
    Op op = Move;
    int win = 0;
    int x = 0, y = 0, w = 1, h = 1, bw = 0;
    int sibling = -1;  // Restack: -1 no sibling
    int stackMode = 0;  // Above, Below, TopIf, BottomIf, Opposite
};

struct CfgScenario {
    std::vector<CfgWindow> windows;  // created in order, parents first, then all mapped
    std::vector<CfgStep> steps;
};

inline std::string cfgStepText(const CfgStep& s) {
    static const char* names[] = {"move", "resize", "move-resize", "border", "border-move", "restack",
                                  "move-restack", "map", "unmap", "paint"};
    std::string t = std::string(names[s.op]) + " w" + std::to_string(s.win);
    if (s.op == CfgStep::Move || s.op == CfgStep::MoveResize || s.op == CfgStep::MoveRestack ||
        s.op == CfgStep::BorderMove)
        t += " to " + std::to_string(s.x) + "," + std::to_string(s.y);
    if (s.op == CfgStep::Resize || s.op == CfgStep::MoveResize)
        t += " size " + std::to_string(s.w) + "x" + std::to_string(s.h);
    if (s.op == CfgStep::Border || s.op == CfgStep::BorderMove) t += " bw " + std::to_string(s.bw);
    if (s.op == CfgStep::Restack || s.op == CfgStep::MoveRestack)
        t += " mode " + std::to_string(s.stackMode) + " sibling " + std::to_string(s.sibling);
    return t;
}

// count windows at most 3 deep, every bit and window gravity among them, then
// `steps` random changes.
inline CfgScenario makeCfgScenario(int count, int steps, uint32_t seed) {
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    CfgScenario sc;
    std::vector<int> level;
    for (int i = 0; i < count; i++) {
        CfgWindow w;
        w.parent = i < 6 ? -1 : rnd(-1, i - 1);
        if (w.parent >= 0 && level[size_t(w.parent)] >= 3) w.parent = sc.windows[size_t(w.parent)].parent;
        level.push_back(w.parent < 0 ? 1 : level[size_t(w.parent)] + 1);
        const int pw = w.parent < 0 ? kCfgAreaW : sc.windows[size_t(w.parent)].w;
        const int ph = w.parent < 0 ? kCfgAreaH : sc.windows[size_t(w.parent)].h;
        w.w = rnd(6, std::max(7, pw * 2 / 3));
        w.h = rnd(6, std::max(7, ph * 2 / 3));
        w.bw = rnd(0, 4);
        w.x = w.parent < 0 ? rnd(0, std::max(0, kCfgAreaW - w.w - 2 * w.bw)) : rnd(-4, pw - 3);
        w.y = w.parent < 0 ? rnd(0, std::max(0, kCfgAreaH - w.h - 2 * w.bw)) : rnd(-4, ph - 3);
        w.bitGravity = i % 11;
        w.winGravity = (i * 7 + 3) % 11;
        w.backgroundNone = rnd(0, 9) == 0;
        w.pixel = uint32_t(rng()) & 0xFFFFFF;
        w.border = uint32_t(rng()) & 0xFFFFFF;
        sc.windows.push_back(w);
    }
    for (int n = 0; n < steps; n++) {
        CfgStep s;
        s.win = rnd(0, count - 1);
        const CfgWindow& w = sc.windows[size_t(s.win)];
        const int pw = w.parent < 0 ? kCfgAreaW : sc.windows[size_t(w.parent)].w;
        const int ph = w.parent < 0 ? kCfgAreaH : sc.windows[size_t(w.parent)].h;
        const int k = rnd(0, 99);
        s.op = k < 20   ? CfgStep::Move
               : k < 40 ? CfgStep::Resize
               : k < 58 ? CfgStep::MoveResize
               : k < 64 ? CfgStep::Border
               : k < 68 ? CfgStep::BorderMove
               : k < 76 ? CfgStep::Restack
               : k < 84 ? CfgStep::MoveRestack
               : k < 90 ? CfgStep::Map
               : k < 93 ? CfgStep::Unmap
                        : CfgStep::Paint;
        // Windows may leave the compared area and their parents: only the same
        // requests on both servers matter.
        s.w = rnd(3, std::max(4, pw * 3 / 4));
        s.h = rnd(3, std::max(4, ph * 3 / 4));
        s.bw = rnd(0, 5);
        s.x = rnd(-8, pw - 4);
        s.y = rnd(-8, ph - 4);
        if (s.op == CfgStep::Restack || s.op == CfgStep::MoveRestack) {
            s.stackMode = rnd(0, 4);
            std::vector<int> sibs;
            for (int i = 0; i < count; i++)
                if (i != s.win && sc.windows[size_t(i)].parent == w.parent) sibs.push_back(i);
            s.sibling = sibs.empty() || rnd(0, 2) == 0 ? -1 : sibs[size_t(rnd(0, int(sibs.size()) - 1))];
        }
        sc.steps.push_back(s);
    }
    return sc;
}

// The ConfigureWindow mask and values of a step (Map, Unmap and Paint have none).
// sibling is the id of the step's sibling window.
inline Mask cfgValues(const CfgStep& s, XID sibling, std::vector<XID>& v) {
    v.clear();
    Mask mask = 0;
    auto add = [&](Mask m, XID value) {
        mask |= m;
        v.push_back(value);
    };
    switch (s.op) {
        case CfgStep::Move:
            add(CWX, XID(s.x));
            add(CWY, XID(s.y));
            break;
        case CfgStep::Resize:
            add(CWWidth, XID(s.w));
            add(CWHeight, XID(s.h));
            break;
        case CfgStep::MoveResize:
            add(CWX, XID(s.x));
            add(CWY, XID(s.y));
            add(CWWidth, XID(s.w));
            add(CWHeight, XID(s.h));
            break;
        case CfgStep::Border: add(CWBorderWidth, XID(s.bw)); break;
        case CfgStep::BorderMove:
            add(CWX, XID(s.x));
            add(CWY, XID(s.y));
            add(CWBorderWidth, XID(s.bw));
            break;
        case CfgStep::MoveRestack:
            add(CWX, XID(s.x));
            add(CWY, XID(s.y));
            [[fallthrough]];
        case CfgStep::Restack:
            if (s.sibling >= 0) add(CWSibling, sibling);
            add(CWStackMode, XID(s.stackMode));
            break;
        default: break;
    }
    return mask;
}

// Runs a scenario on our server.
class OurCfgRunner {
public:
    OurCfgRunner(MiServer& s, const CfgScenario& sc) : s_(s), root_(s.root), sc_(sc) {}
    // On another server generation over the framebuffer screen with its root.
    OurCfgRunner(FbServer& s, WindowPtr root, const CfgScenario& sc) : s_(s), root_(root), sc_(sc) {}
    ~OurCfgRunner() {
        for (size_t i = ids_.size(); i-- > 0;)
            if (sc_.windows[i].parent < 0) FreeResource(ids_[i], RT_NONE);
    }
    void create() {
        for (size_t i = 0; i < sc_.windows.size(); i++) {
            const CfgWindow& w = sc_.windows[i];
            WindowPtr parent = w.parent < 0 ? root_ : wins_[size_t(w.parent)];
            std::vector<XID> v;
            Mask mask = 0;
            if (w.backgroundNone) {
                mask |= CWBackPixmap;
                v.push_back(None);
            } else {
                mask |= CWBackPixel;
                v.push_back(w.pixel);
            }
            mask |= CWBorderPixel | CWBitGravity | CWWinGravity | CWOverrideRedirect;
            v.push_back(w.border);
            v.push_back(XID(w.bitGravity));
            v.push_back(XID(w.winGravity));
            v.push_back(1);
            int e = 0;
            const XID id = FakeClientID(1);
            WindowPtr made = CreateWindow(id, parent, w.x, w.y, unsigned(w.w), unsigned(w.h), unsigned(w.bw),
                                          InputOutput, mask, v.data(), 0, s_.client(1), 0, &e);
            ASSERT_NE(made, nullptr) << "CreateWindow error " << e;
            AddResource(id, RT_WINDOW, made);
            wins_.push_back(made);
            ids_.push_back(id);
        }
        if (beforeMap) beforeMap();
        for (WindowPtr w : wins_) MapWindow(w, s_.client(1));
        for (size_t i = 0; i < wins_.size(); i++) putCoded(wins_[i], uint32_t(i + 1));
    }
    // Runs between the creation and the mapping.
    std::function<void()> beforeMap;
    void apply(const CfgStep& st) {
        WindowPtr w = wins_[size_t(st.win)];
        switch (st.op) {
            case CfgStep::Map: MapWindow(w, s_.client(1)); return;
            case CfgStep::Unmap: UnmapWindow(w, FALSE); return;
            case CfgStep::Paint: putCoded(w, uint32_t(st.win + 1)); return;
            default: break;
        }
        std::vector<XID> v;
        const Mask mask = cfgValues(st, st.sibling >= 0 ? ids_[size_t(st.sibling)] : 0, v);
        ConfigureWindow(w, mask, v.data(), s_.client(1));
    }
    WindowPtr window(int i) const { return wins_[size_t(i)]; }
    int count() const { return int(wins_.size()); }
    int indexOf(WindowPtr w) const {
        for (size_t i = 0; i < wins_.size(); i++)
            if (wins_[i] == w) return int(i);
        return -1;
    }
    // Repaints the window and its descendants: the border (a border attribute change
    // repaints it) and the coded image of each.
    void repaintTree(WindowPtr top) {
        for (int i = 0; i < count(); i++) {
            WindowPtr w = wins_[size_t(i)];
            bool inside = false;
            for (WindowPtr a = w; a && !inside; a = a->parent) inside = a == top;
            if (!inside) continue;
            XID border = sc_.windows[size_t(i)].border;
            ChangeWindowAttributes(w, CWBorderPixel, &border, s_.client(1));
            putCoded(w, uint32_t(i + 1));
        }
    }

private:
    FbServer& s_;
    WindowPtr root_;
    const CfgScenario& sc_;
    std::vector<WindowPtr> wins_;
    std::vector<XID> ids_;
};

}  // namespace qortest
