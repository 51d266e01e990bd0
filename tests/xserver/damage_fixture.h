// Damage objects in tests: a report log per object, the clip lists of a window tree
// computed the way the window management computes them (the stand-in screen keeps
// none), and boxes of regions for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xserver/fb_fixture.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/damagestr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/window.h"

namespace qortest {

// A region as its boxes, "x1,y1-x2,y2" each, for messages and comparisons.
inline std::string regionText(RegionPtr r) {
    std::string s;
    const int n = RegionNumRects(r);
    const BoxRec* b = RegionRects(r);
    for (int i = 0; i < n; i++) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) continue;
        if (!s.empty()) s += ' ';
        s += std::to_string(b[i].x1) + "," + std::to_string(b[i].y1) + "-" + std::to_string(b[i].x2) + "," +
             std::to_string(b[i].y2);
    }
    return s.empty() ? "empty" : s;
}

// A heap region of the boxes (x, y, width, height each).
inline RegionPtr regionOf(std::vector<xRectangle> rects) {
    return RegionFromRects(int(rects.size()), rects.data(), CT_UNSORTED);
}

// What one damage object's report callback received, in order.
struct DamageLog {
    std::vector<std::string> reports;
    int destroyed = 0;
};
inline void logReport(DamagePtr, RegionPtr region, void* closure) {
    static_cast<DamageLog*>(closure)->reports.push_back(regionText(region));
}
inline void logDestroy(DamagePtr, void* closure) { static_cast<DamageLog*>(closure)->destroyed++; }

// A damage object that logs into log, registered on the drawable.
inline DamagePtr loggedDamage(DrawablePtr d, DamageReportLevel level, DamageLog& log) {
    DamagePtr p = DamageCreate(logReport, logDestroy, level, FALSE, d->pScreen, &log);
    EXPECT_NE(p, nullptr);
    if (p) DamageRegister(d, p);
    return p;
}

// Clip lists below pWin from its borderClip: each viewable child (top of the stack
// first) gets what is left of its parent's inside and covers it for the children
// below; the parent's clip list is what no child covers.
inline void computeClips(WindowPtr pWin) {
    RegionRec avail;
    RegionNull(&avail);
    RegionIntersect(&avail, &pWin->winSize, &pWin->borderClip);
    for (WindowPtr c = pWin->firstChild; c; c = c->nextSib) {
        if (!c->viewable) {
            RegionUninit(&c->clipList);
            RegionNull(&c->clipList);
            RegionUninit(&c->borderClip);
            RegionNull(&c->borderClip);
            continue;
        }
        RegionIntersect(&c->borderClip, &c->borderSize, &avail);
        RegionSubtract(&avail, &avail, &c->borderSize);
        computeClips(c);
    }
    RegionCopy(&pWin->clipList, &avail);
    RegionUninit(&avail);
}
inline void computeTreeClips(WindowPtr root) {
    RegionCopy(&root->borderClip, &root->winSize);
    computeClips(root);
}

// The framebuffer test screen with the damage layer on top, a root window and
// helpers that file windows and pixmaps as resources of client 1.  Windows draw
// into the screen pixmap, as unredirected windows do.
class DamageFbServer : public FbServer {
public:
    DamageFbServer() : FbServer(damageOptions()) {
        ddxInstallHooks(&hooks_);
        rootCursor_ = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
    }
    ~DamageFbServer() {
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor_, 0);
        ddxInstallHooks(nullptr);
    }
    WindowPtr window(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0) {
        int e = 0;
        const XID id = FakeClientID(1);
        WindowPtr pWin = CreateWindow(id, parent, x, y, w, h, bw, InputOutput, 0, nullptr, 0, client(1), 0, &e);
        EXPECT_NE(pWin, nullptr) << "error " << e;
        if (pWin) AddResource(id, RT_WINDOW, pWin);
        return pWin;
    }
    PixmapPtr pixmap(int w, int h, int depth) {
        client(1);
        PixmapPtr p = screen->CreatePixmap(screen, w, h, depth, 0);
        EXPECT_NE(p, nullptr);
        if (p) {
            p->drawable.id = FakeClientID(1);
            AddResource(p->drawable.id, RT_PIXMAP, p);
        }
        return p;
    }
    WindowPtr root = nullptr;

private:
    static FbScreenOptions damageOptions() {
        FbScreenOptions o;
        o.damage = true;
        return o;
    }
    DdxHooks hooks_{};
    CursorPtr rootCursor_ = nullptr;
};

}  // namespace qortest
