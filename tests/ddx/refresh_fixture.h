// A server generation for the repaint: the framebuffer test screen with pictures,
// damage and composite in the device screen's order, the repaint installed last, a
// root window, the window mode and the server's redirection mode chosen by the test,
// and helpers to draw fills, run a pass and collect the window image records it
// raised.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "ddx/refresh.h"
#include "engine/signals.h"
#include "foundation/window_records.h"
#include "xserver/damage_fixture.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/os.h"

namespace qortest {

// One window image record as the GUI receives it.
struct ImageRecord {
    uint32_t window;
    qorImageData header;
    std::vector<uint32_t> pixels;  // w x h, row after row
};

inline void dropSignals() {
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
}

// Every GUI_SET_WINDOW_IMAGE record queued so far (other signals are dropped).
inline std::vector<ImageRecord> takeImageRecords() {
    std::vector<ImageRecord> out;
    while (EngineSignal s = engine2gui_signal()) {
        if (s->type == GUI_SET_WINDOW_IMAGE && s->u.image.image) {
            const qorImageData* im = s->u.image.image;
            const uint32_t* p = qorImageDataPixels(im);
            out.push_back({s->u.image.window, *im, std::vector<uint32_t>(p, p + size_t(im->w) * im->h)});
        }
        engineSignalFree(s);
    }
    return out;
}

// A window's pixmap as the GUI assembles it from the records.
struct Canvas {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Applies a record: a new pixmap size starts a new canvas.
    void apply(const ImageRecord& r) {
        if (r.header.width != width || r.header.height != height) {
            width = r.header.width;
            height = r.header.height;
            pixels.assign(size_t(width) * size_t(height), 0xDEADBEEF);
        }
        for (int y = 0; y < r.header.h; y++)
            for (int x = 0; x < r.header.w; x++)
                pixels[size_t(r.header.y + y) * size_t(width) + size_t(r.header.x + x)] =
                    r.pixels[size_t(y) * r.header.w + size_t(x)];
    }
};

namespace refreshfix {
inline int& mode() {
    static int m = 2;
    return m;
}
inline int redirectMode() { return mode(); }
inline const XserverConfigHooks hooks = {redirectMode};
}  // namespace refreshfix

class RefreshServer : public FbServer {
public:
    // multiple: multiple-window mode; redirect: the server's own redirection of the
    // root's children (2) or none (0).
    explicit RefreshServer(bool multiple = true, int redirect = 2) : FbServer(options()) {
        dropSignals();
        bMultipleWindowMode = multiple ? 1 : 0;
        refreshfix::mode() = redirect;
        xserverInstallConfigHooks(&refreshfix::hooks);
        ddxInstallHooks(&hooks_);
        EXPECT_TRUE(compScreenInit(screen));
        EXPECT_TRUE(RefreshInit(screen));
        rootCursor_ = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
        // A first pass leaves no mark pending from earlier generations.
        iPadScreen.dirty = 1;
        doRefresh(nullptr);
        dropSignals();
    }
    ~RefreshServer() {
        ProcessWorkQueue();
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor_, 0);
        ddxInstallHooks(nullptr);
        xserverInstallConfigHooks(nullptr);
        realChildHeadProc = nullptr;
        bMultipleWindowMode = 0;
        iPadScreen.dirty = 0;
        RefreshSetClock(nullptr);
        RefreshSetImageAlloc(nullptr);
        dropSignals();
    }
    // A mapped-to-be InputOutput window of client 1 with a background and border pixel.
    WindowPtr window(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0,
                     uint32_t back = 0x203040, uint32_t border = 0xC08040) {
        int e = 0;
        const XID id = FakeClientID(1);
        XID values[] = {back, border};
        WindowPtr pWin = CreateWindow(id, parent, x, y, w, h, bw, InputOutput, CWBackPixel | CWBorderPixel, values,
                                      0, client(1), 0, &e);
        EXPECT_NE(pWin, nullptr) << "error " << e;
        if (pWin) AddResource(id, RT_WINDOW, pWin);
        return pWin;
    }
    WindowPtr mapped(WindowPtr parent, int x, int y, unsigned w, unsigned h, unsigned bw = 0,
                     uint32_t back = 0x203040) {
        WindowPtr pWin = window(parent, x, y, w, h, bw, back);
        if (pWin) map(pWin);
        return pWin;
    }
    // The tree is validated by the machine-independent window management.
    void map(WindowPtr pWin) { EXPECT_EQ(MapWindow(pWin, client(1)), Success); }
    int configure(WindowPtr pWin, Mask mask, std::vector<XID> values) {
        return ConfigureWindow(pWin, mask, values.data(), client(1));
    }
    // Solid fills through the core's GC, in the drawable's coordinates.
    void fill(DrawablePtr d, uint32_t pixel, std::vector<xRectangle> rects, int alu = 3, uint32_t planes = ~0u) {
        GCPtr pGC = GetScratchGC(d->depth, screen);
        ASSERT_NE(pGC, nullptr);
        changeGC(pGC, GCFunction | GCPlaneMask | GCForeground, {uint32_t(alu), planes, pixel});
        ValidateGC(d, pGC);
        pGC->ops->PolyFillRect(d, pGC, int(rects.size()), rects.data());
        FreeScratchGC(pGC);
    }
    void fill(WindowPtr w, uint32_t pixel, std::vector<xRectangle> rects, int alu = 3, uint32_t planes = ~0u) {
        fill(&w->drawable, pixel, std::move(rects), alu, planes);
    }
    // One repaint pass of a dirty screen; the records it raised.
    std::vector<ImageRecord> pass() {
        dropSignals();
        iPadScreen.dirty = 1;
        EXPECT_EQ(doRefresh(nullptr), 16);
        return takeImageRecords();
    }
    PixmapPtr pixmapOf(WindowPtr pWin) { return screen->GetWindowPixmap(pWin); }
    WindowPtr root = nullptr;

private:
    static FbScreenOptions options() {
        FbScreenOptions o;
        o.pictures = true;
        o.damage = true;
        return o;
    }
    DdxHooks hooks_{};
    CursorPtr rootCursor_ = nullptr;
};

// The pixel (x, y) of a 32-bit pixmap.
inline uint32_t pixmapPixel(PixmapPtr p, int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(p->devPrivate) +
                                             size_t(y) * size_t(p->devKind))[x];
}

}  // namespace qortest
