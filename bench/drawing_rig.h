// What the benchmarks that draw the same requests on our framebuffer and on Xvfb
// share: our screen with a 24-bit pixmap and a scratch GC, Xvfb (1280x1024x24) with a
// pixmap and a GC of the same size and foreground, the round trip that waits for
// Xvfb, x11perf's figure for a matching test, and a polyline shape of x11perf's
// wide-line tests.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/xscreen/fb_screen.h"
#include "support/xvfb_server.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xvfb_figures.h"

struct DrawingRig {
    ScreenPtr screen = nullptr;
    qortest::XvfbServer xvfb;
    std::string display;
    xcb_connection_t* c = nullptr;
    xcb_pixmap_t xpix = 0;
    xcb_gcontext_t xgc = 0;
    PixmapPtr pix = nullptr;
    GCPtr gc = nullptr;
    int rounds = 11;

    // Both sides with w x h pixmaps and GCs drawing in `foreground`; false, with a
    // message, when either cannot be had.
    bool start(int w, int h, uint32_t foreground) {
        InitRegions();
        dixResetPrivates();
        screen = qortest::fbScreenAdd();
        if (!screen) return false;
        if (!xvfb.start({"-noreset", "-screen", "0", "1280x1024x24"})) {
            fprintf(stderr, "Xvfb did not start\n");
            return false;
        }
        display = xvfb.display();
        c = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xpix = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, xpix, xs->root, uint16_t(w), uint16_t(h));
        xgc = xcb_generate_id(c);
        xcb_create_gc(c, xgc, xpix, XCB_GC_FOREGROUND, &foreground);
        pix = screen->CreatePixmap(screen, w, h, 24, 0);
        gc = CreateScratchGC(screen, 24);
        ChangeGCVal v;
        v.val = foreground;
        ChangeGC(nullptr, gc, GCForeground, &v);
        ValidateGC(&pix->drawable, gc);
        return true;
    }
    ~DrawingRig() {
        if (gc) FreeGC(gc, 0);
        if (pix) screen->DestroyPixmap(pix);
        if (screen) qortest::fbScreenRemove(screen);
        if (c) xcb_disconnect(c);
    }

    // Waits until Xvfb has executed what was sent.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    // Prints x11perf's rate for `test` on the same Xvfb; nothing for null.
    void x11perf(const char* test) {
        if (!test) return;
        const std::string rate = x11perfRate(display, test);
        printf("  x11perf %s on the same Xvfb: %s\n", test, rate.empty() ? "(not run)" : rate.c_str());
    }
};

// 101 points: segments of `len` pixels turning by 97 degrees at each point, kept
// inside a w x h pixmap with a margin of `margin`.
inline std::vector<DDXPointRec> zigzag(int w, int h, int len, int margin) {
    std::vector<DDXPointRec> pts;
    double x = w / 2.0, y = h / 2.0, a = 0.3;
    pts.push_back({int16_t(x), int16_t(y)});
    for (int i = 0; i < 100; i++) {
        for (int tries = 0; tries < 8; tries++) {
            const double nx = x + len * std::cos(a), ny = y + len * std::sin(a);
            if (nx >= margin && nx < w - margin && ny >= margin && ny < h - margin) break;
            a += 1.1;
        }
        x += len * std::cos(a);
        y += len * std::sin(a);
        x = std::min(std::max(x, double(margin)), double(w - margin));
        y = std::min(std::max(y, double(margin)), double(h - margin));
        pts.push_back({int16_t(std::lround(x)), int16_t(std::lround(y))});
        a += 97 * 3.14159265358979 / 180;
    }
    return pts;
}
