// A server generation over the framebuffer test screen with pictures, damage and the
// composite layer set up in the device screen's order, a configurable implicit-
// redirect mode, and recorders below the layers: every CopyArea a GC makes and the
// window procedures composite hands down.  Copies are recorded (source, destination,
// boxes) on their way to the drawing layer's CopyArea.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xserver/damage_fixture.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/os.h"

namespace qortest {

struct CopyRecord {
    DrawablePtr src, dst;
    int sx, sy, w, h, dx, dy;
};

inline std::vector<CopyRecord>& copyRecords() {
    static std::vector<CopyRecord> r;
    return r;
}
inline int& redirectMode() {
    static int mode = 2;
    return mode;
}

namespace compfix {
inline GCOps recOps;
inline RegionPtr recCopyArea(DrawablePtr src, DrawablePtr dst, GCPtr gc, int sx, int sy, int w, int h, int dx,
                             int dy) {
    copyRecords().push_back({src, dst, sx, sy, w, h, dx, dy});
    return fbCopyArea(src, dst, gc, sx, sy, w, h, dx, dy);
}
inline Bool recCreateGC(GCPtr pGC) {
    if (!fbCreateGC(pGC)) return FALSE;
    pGC->ops = &recOps;
    return TRUE;
}
// Window paints are logged on their way to the screen's own procedure.
inline PaintWindowProcPtr paintBelow = nullptr;
inline void recPaintWindow(WindowPtr pWin, RegionPtr region, int what) {
    xscreenLog().calls.push_back(what ? "PaintWindow border" : "PaintWindow background");
    paintBelow(pWin, region, what);
}
inline void installRecorders(ScreenPtr pScreen) {
    paintBelow = pScreen->PaintWindow;
    pScreen->PaintWindow = recPaintWindow;
    recOps = fbGCOps;
    recOps.CopyArea = recCopyArea;
    pScreen->CreateGC = recCreateGC;
}
inline int mode() { return redirectMode(); }
inline const XserverConfigHooks hooks = {mode};
}  // namespace compfix

class CompServer : public FbServer {
public:
    explicit CompServer(int mode = 2) : FbServer(options()) {
        redirectMode() = mode;
        copyRecords().clear();
        xscreenLog().calls.clear();
        xserverInstallConfigHooks(&compfix::hooks);
        ddxInstallHooks(&hooks_);
        EXPECT_TRUE(compScreenInit(screen));
        rootCursor_ = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
        computeTreeClips(root);
    }
    ~CompServer() {
        ProcessWorkQueue();
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor_, 0);
        ddxInstallHooks(nullptr);
        xserverInstallConfigHooks(nullptr);
        realChildHeadProc = nullptr;
    }
    // An InputOutput window of client 1 (depth 0: the parent's; depth 32 takes the
    // ARGB visual and a border pixel).
    WindowPtr window(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0, int depth = 0) {
        int e = 0;
        const XID id = FakeClientID(1);
        std::vector<XID> values;
        Mask mask = 0;
        VisualID visual = 0;
        if (depth == 32) {
            mask = CWBorderPixel;
            values = {0};
            visual = 0x22;
        }
        WindowPtr pWin =
            CreateWindow(id, parent, x, y, w, h, bw, InputOutput, mask, values.data(), depth, client(1), visual, &e);
        EXPECT_NE(pWin, nullptr) << "error " << e;
        if (pWin) AddResource(id, RT_WINDOW, pWin);
        return pWin;
    }
    void map(WindowPtr pWin) {
        EXPECT_EQ(MapWindow(pWin, client(1)), Success);
        computeClips();
    }
    int configure(WindowPtr pWin, Mask mask, std::vector<XID> values) {
        const int rc = ConfigureWindow(pWin, mask, values.data(), client(1));
        computeClips();
        return rc;
    }
    // The clip lists the window management computes (the stand-in screen keeps none),
    // with the border clip a redirected window shows in its parent saved in its
    // record, as the clip computation does for redirected windows.
    void computeClips() {
        computeTreeClips(root);
        TraverseTree(root, saveBorderClip, nullptr);
    }
    PixmapPtr pixmapOf(WindowPtr pWin) { return screen->GetWindowPixmap(pWin); }
    int logged(const std::string& call) {
        int n = 0;
        for (const std::string& c : xscreenLog().calls) n += c == call;
        return n;
    }
    WindowPtr root = nullptr;

private:
    static int saveBorderClip(WindowPtr pWin, void*) {
        if (CompWindowPtr cw = GetCompWindow(pWin); cw && pWin->redirectDraw) {
            RegionCopy(&cw->borderClip, &pWin->borderClip);
            cw->borderClipX = pWin->drawable.x;
            cw->borderClipY = pWin->drawable.y;
        }
        return WT_WALKCHILDREN;
    }
    static FbScreenOptions options() {
        FbScreenOptions o;
        o.pictures = true;
        o.damage = true;
        o.beforeLayers = compfix::installRecorders;
        return o;
    }
    DdxHooks hooks_{};
    CursorPtr rootCursor_ = nullptr;
};

}  // namespace qortest
