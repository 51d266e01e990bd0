// A server generation over the framebuffer test screen with the machine-independent
// window management, the root window mapped, and random window scenarios: rows of
// tree changes (create, map, unmap, restack, destroy, subwindow map and unmap,
// background change with a clear) that run on our server here and on Xvfb in the
// real tests, so that the root images can be compared after every step.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

namespace qortest {

class MiServer : public FbServer {
public:
    explicit MiServer(const FbScreenOptions& options = {}) : FbServer(options) {
        ddxInstallHooks(&hooks_);
        rootCursor = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
    }
    ~MiServer() {
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor, 0);
        rootCursor = nullptr;
        ddxInstallHooks(nullptr);
    }
    // A window of client 1 filed as a resource; null on error.
    WindowPtr window(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0, Mask mask = 0,
                     std::vector<XID> values = {}, XID* idOut = nullptr, int depth = 0, VisualID visual = 0) {
        int e = 0;
        const XID id = FakeClientID(1);
        WindowPtr w0 = CreateWindow(id, parent, x, y, w, h, bw, InputOutput, mask, values.data(), depth, client(1),
                                    visual, &e);
        EXPECT_NE(w0, nullptr) << "CreateWindow error " << e;
        if (w0) AddResource(id, RT_WINDOW, w0);
        if (idOut) *idOut = id;
        return w0;
    }
    // The root background becomes a pixel and is painted.
    void setRootBackground(uint32_t pixel) {
        XID v = pixel;
        ChangeWindowAttributes(root, CWBackPixel, &v, client(1));
        screen->ClearToBackground(root, 0, 0, 0, 0, FALSE);
    }
    PixmapPtr screenPixmap() { return screen->GetScreenPixmap(screen); }
    WindowPtr root = nullptr;

private:
    DdxHooks hooks_{};
};

// Background kinds of the scenarios.
enum Bg { BgPixel, BgNone, BgParentRelative, BgPixmap };

// The pattern pixmaps of rows with pixmap backgrounds and borders (root depth, 24):
// kPatternSizes[i] is the size of pattern i, its pixels patternPixels(i).
constexpr int kPatterns = 5;
constexpr int kPatternSizes[kPatterns][2] = {{1, 1}, {3, 5}, {8, 8}, {16, 3}, {33, 7}};
inline std::vector<uint32_t> patternPixels(int i) {
    std::vector<uint32_t> v(size_t(kPatternSizes[i][0] * kPatternSizes[i][1]));
    uint32_t x = 0x9E3779B9u * uint32_t(i + 1);
    for (auto& p : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p = x & 0xFFFFFF;
    }
    return v;
}

struct WinStep {
    enum Op { OpCreate, OpMap, OpUnmap, OpRaise, OpLower, OpAbove, OpBelow, OpDestroy, OpUnmapSubwindows, OpMapSubwindows, OpBackground };
    Op op = OpCreate;
    int win = -1;     // index into the row's windows (Create: the new one)
    int parent = -1;  // Create: -1 the root
    int sibling = -1;  // Above, Below
    int x = 0, y = 0, w = 1, h = 1, bw = 0;  // Create: geometry; Background: the area cleared
    Bg bg = BgPixel;
    uint32_t pixel = 0, border = 0;
    int pattern = 0;            // BgPixmap: the background's pattern
    int borderPattern = -1;     // Create: the border's pattern, -1 the border pixel
};

// One scenario row: steps over at most maxWindows windows nested at most 3 deep,
// inside the area (0, 0, areaW, areaH) of the root.
struct WinRow {
    int number = 0;
    std::vector<WinStep> steps;
};

constexpr int kAreaW = 96, kAreaH = 72;

inline std::string stepText(const WinStep& s) {
    static const char* names[] = {"create", "map", "unmap", "raise", "lower", "above", "below",
                                  "destroy", "unmap-subwindows", "map-subwindows", "background"};
    std::string t = std::string(names[s.op]) + " w" + std::to_string(s.win);
    if (s.op == WinStep::OpCreate)
        t += " parent " + std::to_string(s.parent) + " " + std::to_string(s.x) + "," + std::to_string(s.y) + " " +
             std::to_string(s.w) + "x" + std::to_string(s.h) + " bw " + std::to_string(s.bw);
    if (s.op == WinStep::OpAbove || s.op == WinStep::OpBelow) t += " sibling w" + std::to_string(s.sibling);
    if (s.op == WinStep::OpCreate || s.op == WinStep::OpBackground)
        t += s.bg == BgPixel ? " bg pixel" : s.bg == BgNone ? " bg none" : s.bg == BgPixmap ? " bg pixmap " + std::to_string(s.pattern) : " bg parent-relative";
    if (s.op == WinStep::OpCreate && s.borderPattern >= 0) t += " border pixmap " + std::to_string(s.borderPattern);
    return t;
}

// Random rows: creations first lean towards building a tree, then any change.  With
// pixmaps, backgrounds and borders may also be pattern pixmaps.
inline std::vector<WinRow> makeWinRows(int count, int stepsPerRow, int maxWindows, uint32_t seed,
                                       bool pixmaps = false) {
    std::mt19937 rng(seed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<WinRow> rows;
    for (int r = 0; r < count; r++) {
        WinRow row;
        row.number = r;
        struct Live {
            int parent;
            int level;
            int w, h;
            bool alive;
        };
        std::vector<Live> wins;
        auto alive = [&](int i) { return i >= 0 && wins[size_t(i)].alive; };
        auto pickAlive = [&]() {
            std::vector<int> a;
            for (int i = 0; i < int(wins.size()); i++)
                if (alive(i)) a.push_back(i);
            return a.empty() ? -1 : a[size_t(rnd(0, int(a.size()) - 1))];
        };
        auto kill = [&](int i) {
            // The window and everything inside it.
            for (bool changed = true; changed;) {
                changed = false;
                for (int j = 0; j < int(wins.size()); j++) {
                    if (!wins[size_t(j)].alive) continue;
                    if (j == i || (wins[size_t(j)].parent >= 0 && !wins[size_t(wins[size_t(j)].parent)].alive)) {
                        wins[size_t(j)].alive = false;
                        changed = true;
                    }
                }
            }
        };
        auto randomBg = [&](WinStep& s) {
            const int k = rnd(0, pixmaps ? 8 : 5);
            s.bg = k < 3 ? BgPixel : k == 3 ? BgNone : k < 6 ? BgParentRelative : BgPixmap;
            s.pixel = uint32_t(rng()) & 0xFFFFFF;
            if (s.bg == BgPixmap) s.pattern = rnd(0, kPatterns - 1);
        };
        const int steps = stepsPerRow + rnd(0, stepsPerRow / 2);
        for (int n = 0; n < steps; n++) {
            WinStep s;
            const int live = [&] {
                int c = 0;
                for (int i = 0; i < int(wins.size()); i++) c += alive(i);
                return c;
            }();
            const bool create = int(wins.size()) < maxWindows && (live < 3 || rnd(0, 9) < 4);
            if (create) {
                s.op = WinStep::OpCreate;
                int parent = rnd(0, 2) == 0 ? -1 : pickAlive();
                if (parent >= 0 && wins[size_t(parent)].level >= 3) parent = wins[size_t(parent)].parent;
                const int pw = parent < 0 ? kAreaW : wins[size_t(parent)].w;
                const int ph = parent < 0 ? kAreaH : wins[size_t(parent)].h;
                s.parent = parent;
                s.bw = rnd(0, 5);
                s.w = rnd(4, std::max(5, pw * 2 / 3));
                s.h = rnd(4, std::max(5, ph * 2 / 3));
                // The root's windows stay inside the compared area.
                if (parent < 0) {
                    s.x = rnd(0, std::max(0, kAreaW - s.w - 2 * s.bw));
                    s.y = rnd(0, std::max(0, kAreaH - s.h - 2 * s.bw));
                } else {
                    s.x = rnd(-6, pw - 2);
                    s.y = rnd(-6, ph - 2);
                }
                randomBg(s);
                s.border = uint32_t(rng()) & 0xFFFFFF;
                if (pixmaps && rnd(0, 2) == 0) s.borderPattern = rnd(0, kPatterns - 1);
                s.win = int(wins.size());
                wins.push_back(Live{parent, parent < 0 ? 1 : wins[size_t(parent)].level + 1, s.w, s.h, true});
                row.steps.push_back(s);
                // A new window is mapped at once most of the time.
                if (rnd(0, 3) != 0) {
                    WinStep m;
                    m.op = WinStep::OpMap;
                    m.win = s.win;
                    row.steps.push_back(m);
                }
                continue;
            }
            s.win = pickAlive();
            if (s.win < 0) continue;
            const int k = rnd(0, 99);
            if (k < 18) s.op = WinStep::OpMap;
            else if (k < 32) s.op = WinStep::OpUnmap;
            else if (k < 42) s.op = WinStep::OpRaise;
            else if (k < 50) s.op = WinStep::OpLower;
            else if (k < 58) s.op = WinStep::OpAbove;
            else if (k < 66) s.op = WinStep::OpBelow;
            else if (k < 72) s.op = WinStep::OpDestroy;
            else if (k < 78) s.op = WinStep::OpUnmapSubwindows;
            else if (k < 86) s.op = WinStep::OpMapSubwindows;
            else s.op = WinStep::OpBackground;
            if (s.op == WinStep::OpAbove || s.op == WinStep::OpBelow) {
                std::vector<int> sibs;
                for (int i = 0; i < int(wins.size()); i++)
                    if (alive(i) && i != s.win && wins[size_t(i)].parent == wins[size_t(s.win)].parent) sibs.push_back(i);
                if (sibs.empty()) {
                    s.op = s.op == WinStep::OpAbove ? WinStep::OpRaise : WinStep::OpLower;
                } else {
                    s.sibling = sibs[size_t(rnd(0, int(sibs.size()) - 1))];
                }
            }
            if (s.op == WinStep::OpBackground) {
                randomBg(s);
                const Live& lw = wins[size_t(s.win)];
                s.x = rnd(-3, lw.w);
                s.y = rnd(-3, lw.h);
                s.w = rnd(0, lw.w);  // 0: to the right edge
                s.h = rnd(0, lw.h);
            }
            if (s.op == WinStep::OpDestroy) kill(s.win);
            row.steps.push_back(s);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Runs a row's steps on our server: windows[i] is the window of step index i (null
// once destroyed), ids[i] its resource id.
class OurRowRunner {
public:
    explicit OurRowRunner(MiServer& server) : s_(server) {}
    ~OurRowRunner() {
        clear();
        for (XID id : patterns_) FreeResource(id, RT_NONE);
    }
    void apply(const WinStep& st) {
        ClientPtr c = s_.client(1);
        if (st.op == WinStep::OpCreate) {
            if (size_t(st.win) >= wins_.size()) {
                wins_.resize(size_t(st.win) + 1, nullptr);
                ids_.resize(size_t(st.win) + 1, 0);
            }
            WindowPtr parent = st.parent < 0 ? s_.root : wins_[size_t(st.parent)];
            Mask mask = CWOverrideRedirect;
            std::vector<XID> v;
            if (st.bg == BgPixel) {
                mask |= CWBackPixel;
                v.push_back(st.pixel);
            } else {
                mask |= CWBackPixmap;
                v.push_back(st.bg == BgNone ? None : st.bg == BgPixmap ? patternId(st.pattern) : ParentRelative);
            }
            if (st.borderPattern >= 0) {
                mask |= CWBorderPixmap;
                v.push_back(patternId(st.borderPattern));
            } else {
                mask |= CWBorderPixel;
                v.push_back(st.border);
            }
            v.push_back(1);
            XID id = 0;
            wins_[size_t(st.win)] = s_.window(parent, st.x, st.y, unsigned(st.w), unsigned(st.h), unsigned(st.bw), mask,
                                              v, &id);
            ids_[size_t(st.win)] = id;
            return;
        }
        WindowPtr w = wins_[size_t(st.win)];
        if (!w) return;
        switch (st.op) {
            case WinStep::OpMap: MapWindow(w, c); break;
            case WinStep::OpUnmap: UnmapWindow(w, FALSE); break;
            case WinStep::OpRaise:
            case WinStep::OpLower: {
                XID v = st.op == WinStep::OpRaise ? Above : Below;
                ConfigureWindow(w, CWStackMode, &v, c);
                break;
            }
            case WinStep::OpAbove:
            case WinStep::OpBelow: {
                XID v[2] = {ids_[size_t(st.sibling)], XID(st.op == WinStep::OpAbove ? Above : Below)};
                ConfigureWindow(w, CWSibling | CWStackMode, v, c);
                break;
            }
            case WinStep::OpDestroy:
                FreeResource(ids_[size_t(st.win)], RT_NONE);
                forgetDead();
                break;
            case WinStep::OpUnmapSubwindows: UnmapSubwindows(w); break;
            case WinStep::OpMapSubwindows:
                // Each unmapped child from the top of the stack down.
                for (WindowPtr ch = w->firstChild; ch; ch = ch->nextSib)
                    if (!ch->mapped) MapWindow(ch, c);
                break;
            case WinStep::OpBackground: {
                XID v = st.bg == BgPixel    ? st.pixel
                        : st.bg == BgNone   ? None
                        : st.bg == BgPixmap ? patternId(st.pattern)
                                            : ParentRelative;
                ChangeWindowAttributes(w, st.bg == BgPixel ? CWBackPixel : CWBackPixmap, &v, c);
                s_.screen->ClearToBackground(w, st.x, st.y, st.w, st.h, FALSE);
                break;
            }
            default: break;
        }
    }
    // Destroys every window of the row.
    void clear() {
        for (size_t i = 0; i < wins_.size(); i++) {
            forgetDead();
            if (wins_[i]) FreeResource(ids_[i], RT_NONE);
        }
        wins_.clear();
        ids_.clear();
    }
    WindowPtr window(int i) const { return size_t(i) < wins_.size() ? wins_[size_t(i)] : nullptr; }
    size_t size() const { return wins_.size(); }

    // The pattern pixmaps as resources of client 1 (made on first use, freed with the
    // runner).
    XID patternId(int i) {
        if (patterns_.empty()) {
            for (int k = 0; k < kPatterns; k++) {
                PixmapPtr p = s_.screen->CreatePixmap(s_.screen, kPatternSizes[k][0], kPatternSizes[k][1], 24, 0);
                const std::vector<uint32_t> px = patternPixels(k);
                for (int y = 0; y < kPatternSizes[k][1]; y++)
                    memcpy(static_cast<uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind),
                           &px[size_t(y * kPatternSizes[k][0])], size_t(kPatternSizes[k][0]) * 4);
                const XID id = FakeClientID(1);
                AddResource(id, RT_PIXMAP, p);
                patterns_.push_back(id);
            }
        }
        return patterns_[size_t(i)];
    }

private:
    // Windows whose resource went with an ancestor.
    void forgetDead() {
        for (size_t i = 0; i < wins_.size(); i++) {
            if (!wins_[i]) continue;
            void* p = nullptr;
            if (dixLookupResourceByType(&p, ids_[i], RT_WINDOW, serverClient, DixReadAccess) != Success || !p)
                wins_[i] = nullptr;
        }
    }
    MiServer& s_;
    std::vector<WindowPtr> wins_;
    std::vector<XID> ids_;
    std::vector<XID> patterns_;
};

// Our root image of the compared area, pixels masked to 24 bits.
inline std::vector<uint32_t> ourArea(MiServer& s, int w = kAreaW, int h = kAreaH) {
    std::vector<uint32_t> out(size_t(w) * size_t(h));
    PixmapPtr p = s.screenPixmap();
    for (int y = 0; y < h; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(p->devPrivate) +
                                                                size_t(y) * size_t(p->devKind));
        uint32_t* dst = &out[size_t(y) * size_t(w)];
        for (int x = 0; x < w; x++) dst[x] = row[x] & 0xFFFFFF;
    }
    return out;
}

}  // namespace qortest
