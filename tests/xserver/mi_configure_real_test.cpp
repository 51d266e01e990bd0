// Window moves, resizes, border widths and shapes of our window management against
// Xvfb's: the same requests give the same root image after every step (pixels that
// stay valid are copied with bit gravity, children follow their window gravity), and
// the windows under a point are the chain Xvfb's pointer finds.
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/configure_fixture.h"
#include "xserver/include/compint.h"
#include "xserver/include/config_hooks.h"
#include "xserver/include/os.h"

namespace qortest {
namespace {

struct Xvfb {
    XvfbServer server;
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    xcb_gcontext_t gc = 0;
    bool start() {
        if (!server.start({"-noreset", "-screen", "0", "1024x768x24"})) return false;
        c = xcb_connect(server.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        gc = xcb_generate_id(c);
        uint32_t v = 0;
        xcb_create_gc(c, gc, screen->root, XCB_GC_GRAPHICS_EXPOSURES, &v);
        return true;
    }
    ~Xvfb() {
        if (c) xcb_disconnect(c);
    }
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    void putCoded(xcb_window_t w, uint32_t tag, int width, int height) {
        const std::vector<uint32_t> img = codedImage(tag, width, height);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, gc, uint16_t(width), uint16_t(height), 0, 0, 0, 24,
                      uint32_t(img.size() * 4), reinterpret_cast<const uint8_t*>(img.data()));
    }
    void setRootBackground(uint32_t pixel) {
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &pixel);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    }
    xcb_get_image_cookie_t askImage(int w, int h) {
        return xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, uint16_t(w), uint16_t(h), ~0u);
    }
    std::vector<uint32_t> image(xcb_get_image_cookie_t ck, int w, int h) {
        std::vector<uint32_t> out;
        if (auto* rep = xcb_get_image_reply(c, ck, nullptr)) {
            const uint32_t* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(rep));
            out.assign(px, px + size_t(w) * size_t(h));
            for (uint32_t& p : out) p &= 0xFFFFFF;
            free(rep);
        }
        return out;
    }
    bool hasShape() {
        auto* rep = xcb_shape_query_version_reply(c, xcb_shape_query_version(c), nullptr);
        const bool ok = rep && (rep->major_version > 1 || (rep->major_version == 1 && rep->minor_version >= 1));
        free(rep);
        return ok;
    }
};

#define START_XVFB(x)                                              \
    Xvfb x;                                                        \
    if (!x.start()) {                                              \
        GTEST_FAIL() << "Xvfb did not start: " << x.server.log(); \
    }

// Runs a scenario on Xvfb with the same window indexes.
class XvfbCfgRunner {
public:
    XvfbCfgRunner(Xvfb& x, const CfgScenario& sc) : x_(x), sc_(sc) {}
    void create() {
        for (const CfgWindow& w : sc_.windows) {
            const xcb_window_t id = xcb_generate_id(x_.c);
            const xcb_window_t parent = w.parent < 0 ? x_.screen->root : ids_[size_t(w.parent)];
            uint32_t v[6];
            int n = 0;
            uint32_t mask = 0;
            if (w.backgroundNone) {
                mask |= XCB_CW_BACK_PIXMAP;
                v[n++] = XCB_BACK_PIXMAP_NONE;
            } else {
                mask |= XCB_CW_BACK_PIXEL;
                v[n++] = w.pixel;
            }
            mask |= XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_WIN_GRAVITY | XCB_CW_OVERRIDE_REDIRECT;
            v[n++] = w.border;
            v[n++] = uint32_t(w.bitGravity);
            v[n++] = uint32_t(w.winGravity);
            v[n++] = 1;
            xcb_create_window(x_.c, XCB_COPY_FROM_PARENT, id, parent, int16_t(w.x), int16_t(w.y), uint16_t(w.w),
                              uint16_t(w.h), uint16_t(w.bw), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              mask, v);
            ids_.push_back(id);
            sizes_.push_back({w.w, w.h});
        }
        for (xcb_window_t id : ids_) xcb_map_window(x_.c, id);
        for (size_t i = 0; i < ids_.size(); i++) x_.putCoded(ids_[i], uint32_t(i + 1), sizes_[i].first, sizes_[i].second);
    }
    void apply(const CfgStep& st) {
        const xcb_window_t w = ids_[size_t(st.win)];
        switch (st.op) {
            case CfgStep::Map: xcb_map_window(x_.c, w); return;
            case CfgStep::Unmap: xcb_unmap_window(x_.c, w); return;
            case CfgStep::Paint:
                x_.putCoded(w, uint32_t(st.win + 1), sizes_[size_t(st.win)].first, sizes_[size_t(st.win)].second);
                return;
            default: break;
        }
        std::vector<XID> v;
        const Mask mask = cfgValues(st, st.sibling >= 0 ? ids_[size_t(st.sibling)] : 0, v);
        std::vector<uint32_t> v32(v.begin(), v.end());
        xcb_configure_window(x_.c, w, uint16_t(mask), v32.data());
        if (mask & CWWidth) sizes_[size_t(st.win)] = {st.w, st.h};
    }
    xcb_window_t id(int i) const { return ids_[size_t(i)]; }
    // The same repaint as OurCfgRunner::repaintTree, of the same windows.
    void repaintTree(const OurCfgRunner& ours, WindowPtr top) {
        for (int i = 0; i < ours.count(); i++) {
            bool inside = false;
            for (WindowPtr a = ours.window(i); a && !inside; a = a->parent) inside = a == top;
            if (!inside) continue;
            uint32_t border = sc_.windows[size_t(i)].border;
            xcb_change_window_attributes(x_.c, ids_[size_t(i)], XCB_CW_BORDER_PIXEL, &border);
            x_.putCoded(ids_[size_t(i)], uint32_t(i + 1), sizes_[size_t(i)].first, sizes_[size_t(i)].second);
        }
    }
    void destroy() {
        for (size_t i = 0; i < ids_.size(); i++)
            if (sc_.windows[i].parent < 0) xcb_destroy_window(x_.c, ids_[i]);
    }

private:
    Xvfb& x_;
    const CfgScenario& sc_;
    std::vector<xcb_window_t> ids_;
    std::vector<std::pair<int, int>> sizes_;
};

// The first differing pixel of two images, or an empty string.
std::string firstDifference(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs, int w) {
    if (ours.size() != theirs.size()) return "no image from Xvfb";
    if (!memcmp(ours.data(), theirs.data(), ours.size() * sizeof(uint32_t))) return "";
    for (size_t i = 0; i < ours.size(); i++) {
        if (ours[i] == theirs[i]) continue;
        char buf[128];
        snprintf(buf, sizeof buf, "pixel (%zu, %zu) ours %06x Xvfb %06x", i % size_t(w), i / size_t(w), ours[i],
                 theirs[i]);
        return buf;
    }
    return "";
}

// Random moves, resizes, border changes, restacks and maps on 30 windows 3 levels
// deep carrying every bit and window gravity; Xvfb's requests are pipelined and its
// root image asked for after every step.
TEST(MiConfigureReal, RandomConfigureRunsKeepTheRootImage) {
    START_XVFB(x);
    constexpr uint32_t kRootPixel = 0x304050;
    int compared = 0, repainted = 0;
    for (uint32_t seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ConfigServer server;
        server.setRootBackground(kRootPixel);
        x.setRootBackground(kRootPixel);
        const CfgScenario sc = makeCfgScenario(30, 130, seed);
        OurCfgRunner ours(server, sc);
        XvfbCfgRunner theirs(x, sc);
        ours.create();
        theirs.create();
        std::vector<std::vector<uint32_t>> mine;
        std::vector<xcb_get_image_cookie_t> cookies;
        mine.push_back(ourArea(server, kCfgAreaW, kCfgAreaH));
        cookies.push_back(x.askImage(kCfgAreaW, kCfgAreaH));
        for (const CfgStep& st : sc.steps) {
            const bool parts = (st.op == CfgStep::Resize || st.op == CfgStep::MoveResize) &&
                               resizeKeepsOtherPixelsThanXorg(ours.window(st.win), st.w, st.h);
            ours.apply(st);
            theirs.apply(st);
            if (parts) {
                // Both servers paint the window's subtree afresh, so that the
                // comparison goes on from equal images.
                ours.repaintTree(ours.window(st.win));
                theirs.repaintTree(ours, ours.window(st.win));
                repainted++;
            }
            mine.push_back(ourArea(server, kCfgAreaW, kCfgAreaH));
            cookies.push_back(x.askImage(kCfgAreaW, kCfgAreaH));
        }
        bool bad = false;
        for (size_t n = 0; n < mine.size(); n++) {
            const std::vector<uint32_t> img = x.image(cookies[n], kCfgAreaW, kCfgAreaH);
            if (bad) continue;
            const std::string d = firstDifference(mine[n], img, kCfgAreaW);
            compared++;
            if (d.empty()) continue;
            std::string history;
            for (size_t k = n >= 8 ? n - 8 : 0; k < n; k++) history += "\n  " + cfgStepText(sc.steps[k]);
            ADD_FAILURE() << "after step " << n << ": " << d << "; last steps:" << history;
            bad = true;
        }
        theirs.destroy();
        x.sync();
        if (bad) break;
    }
    EXPECT_GE(compared, 500);
    // The steps where the two servers keep different pixels stay few.
    EXPECT_LT(repainted * 10, compared) << repainted << " repainted";
}

// Random rectangle lists inside a window of the size, some reaching past its edges.
std::vector<xRectangle> randomRects(std::mt19937& rng, int w, int h) {
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<xRectangle> r;
    const int n = rnd(1, 4);
    for (int i = 0; i < n; i++)
        r.push_back(xRectangle{int16_t(rnd(-3, w - 2)), int16_t(rnd(-3, h - 2)), uint16_t(rnd(2, std::max(3, w / 2))),
                               uint16_t(rnd(2, std::max(3, h / 2)))});
    return r;
}

// The same shape on both servers: ours through the screen, Xvfb's through SHAPE.
void shapeBoth(Xvfb& x, xcb_window_t xw, WindowPtr w, int kind, const std::vector<xRectangle>& r, int xoff, int yoff) {
    setShape(w, kind, r, xoff, yoff);
    std::vector<xcb_rectangle_t> xr;
    for (const xRectangle& b : r) xr.push_back(xcb_rectangle_t{b.x, b.y, b.width, b.height});
    xcb_shape_rectangles(x.c, XCB_SHAPE_SO_SET, uint8_t(kind), XCB_CLIP_ORDERING_UNSORTED, xw, int16_t(xoff),
                         int16_t(yoff), uint32_t(xr.size()), xr.data());
}

// Bounding and clip shapes of rectangle lists with offsets, set on windows before and
// after they are mapped, then moves and restacks: the root images stay equal.  An
// input shape changes neither server's image, and ours reports it once.
TEST(MiConfigureReal, ShapedWindowsMapMoveAndRestackAlike) {
    START_XVFB(x);
    if (!x.hasShape()) GTEST_SKIP() << "Xvfb has no SHAPE 1.1";
    constexpr uint32_t kRootPixel = 0x203020;
    ConfigServer server;
    server.setRootBackground(kRootPixel);
    x.setRootBackground(kRootPixel);
    CfgScenario sc = makeCfgScenario(12, 0, 77);
    OurCfgRunner ours(server, sc);
    XvfbCfgRunner theirs(x, sc);
    ours.create();
    theirs.create();
    std::mt19937 rng(5);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int compared = 0;
    auto compare = [&](const std::string& what) {
        const std::vector<uint32_t> mine = ourArea(server, kCfgAreaW, kCfgAreaH);
        const std::vector<uint32_t> img = x.image(x.askImage(kCfgAreaW, kCfgAreaH), kCfgAreaW, kCfgAreaH);
        const std::string d = firstDifference(mine, img, kCfgAreaW);
        compared++;
        EXPECT_EQ(d, "") << what;
        return d.empty();
    };
    ASSERT_TRUE(compare("created"));
    for (int round = 0; round < 40; round++) {
        const int i = rnd(0, 11);
        WindowPtr w = ours.window(i);
        const int kind = rnd(0, 1);
        const std::string what = "round " + std::to_string(round) + " w" + std::to_string(i);
        shapeBoth(x, theirs.id(i), w, kind, randomRects(rng, w->drawable.width, w->drawable.height), rnd(-3, 3),
                  rnd(-3, 3));
        if (!compare(what + (kind ? " clip shape" : " bounding shape"))) return;
        const int k = rnd(0, 3);
        CfgStep st;
        st.win = rnd(0, 11);
        if (k == 0) {
            st.op = CfgStep::Unmap;
            ours.apply(st);
            theirs.apply(st);
            st.op = CfgStep::Map;
        } else if (k == 1) {
            st.op = CfgStep::Move;
            st.x = rnd(-10, kCfgAreaW - 20);
            st.y = rnd(-10, kCfgAreaH - 20);
        } else {
            st.op = CfgStep::MoveRestack;
            st.x = rnd(-10, kCfgAreaW - 20);
            st.y = rnd(-10, kCfgAreaH - 20);
            st.stackMode = rnd(0, 1);
        }
        ours.apply(st);
        theirs.apply(st);
        if (!compare(what + " then " + cfgStepText(st))) return;
    }
    // An input shape: the same image on both servers as before, one report on ours.
    const std::vector<uint32_t> before = ourArea(server, kCfgAreaW, kCfgAreaH);
    server.reset();
    shapeBoth(x, theirs.id(3), ours.window(3), ShapeInput, {{0, 0, 5, 5}}, 1, 1);
    EXPECT_EQ(server.restructured(), 1);
    EXPECT_EQ(ourArea(server, kCfgAreaW, kCfgAreaH), before);
    compare("input shape");
    EXPECT_GE(compared, 60);
}

// The chain of windows Xvfb's pointer is in: warped to the point, then the child
// under it asked for level by level from the root.
std::vector<xcb_window_t> xvfbChain(Xvfb& x, int px, int py) {
    xcb_warp_pointer(x.c, XCB_NONE, x.screen->root, 0, 0, 0, 0, int16_t(px), int16_t(py));
    std::vector<xcb_window_t> chain;
    xcb_window_t w = x.screen->root;
    for (;;) {
        auto* rep = xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, w), nullptr);
        if (!rep) break;
        const xcb_window_t child = rep->child;
        free(rep);
        if (!child) break;
        chain.push_back(child);
        w = child;
    }
    return chain;
}

// 2,000 points, half of them on and next to border edges, over a tree of 30 windows
// with bounding and input shapes, after a few moves: our trace is Xvfb's chain.
TEST(MiConfigureReal, WindowsUnderAPointAreXvfbsPointerChain) {
    START_XVFB(x);
    if (!x.hasShape()) GTEST_SKIP() << "Xvfb has no SHAPE 1.1";
    ConfigServer server;
    CfgScenario sc = makeCfgScenario(30, 40, 21);
    OurCfgRunner ours(server, sc);
    XvfbCfgRunner theirs(x, sc);
    ours.create();
    theirs.create();
    for (const CfgStep& st : sc.steps) {
        ours.apply(st);
        theirs.apply(st);
    }
    std::mt19937 rng(9);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 30; i += 3) {
        WindowPtr w = ours.window(i);
        shapeBoth(x, theirs.id(i), w, i % 2 ? ShapeInput : ShapeBounding,
                  randomRects(rng, w->drawable.width, w->drawable.height), rnd(-2, 2), rnd(-2, 2));
    }
    x.sync();
    SpriteRec sprite{};
    sprite.spriteTraceSize = 4;
    sprite.spriteTrace = static_cast<WindowPtr*>(calloc(4, sizeof(WindowPtr)));
    sprite.spriteTrace[0] = server.root;
    sprite.spriteTraceGood = 1;
    int onEdges = 0, deep = 0;
    for (int n = 0; n < 2000; n++) {
        int px, py;
        if (n % 2) {
            px = rnd(0, kCfgAreaW + 40);
            py = rnd(0, kCfgAreaH + 40);
        } else {
            // On a corner or an edge of the border box of a window, or just outside.
            WindowPtr w = ours.window(rnd(0, 29));
            const int bw = w->borderWidth;
            const int x1 = w->drawable.x - bw, y1 = w->drawable.y - bw;
            const int x2 = w->drawable.x + w->drawable.width + bw, y2 = w->drawable.y + w->drawable.height + bw;
            const int pick[] = {x1 - 1, x1, x2 - 1, x2};
            const int pickY[] = {y1 - 1, y1, y2 - 1, y2};
            px = rnd(0, 1) ? pick[rnd(0, 3)] : rnd(x1, x2);
            py = rnd(0, 1) ? pickY[rnd(0, 3)] : rnd(y1, y2);
            if (px < 0 || py < 0 || px >= server.screen->width || py >= server.screen->height) continue;
            onEdges++;
        }
        miXYToWindow(server.screen, &sprite, px, py);
        std::vector<xcb_window_t> mine;
        for (int k = 1; k < sprite.spriteTraceGood; k++) {
            const int idx = ours.indexOf(sprite.spriteTrace[k]);
            mine.push_back(idx < 0 ? 0 : theirs.id(idx));
        }
        deep += mine.size() >= 3;
        const std::vector<xcb_window_t> chain = xvfbChain(x, px, py);
        ASSERT_EQ(mine, chain) << "point " << px << "," << py;
    }
    free(sprite.spriteTrace);
    EXPECT_GT(onEdges, 800);
    EXPECT_GT(deep, 10);
}

// A server generation with pictures, damage and the composite layer over the test
// screen, as the device screen stacks them, and no implicit redirection (as on Xvfb).
int noImplicitRedirect() { return 0; }
const XserverConfigHooks kNoImplicitRedirect = {noImplicitRedirect};

class CompositeConfigServer : public FbServer {
public:
    CompositeConfigServer() : FbServer(options()) {
        xserverInstallConfigHooks(&kNoImplicitRedirect);
        ddxInstallHooks(&hooks_);
        EXPECT_TRUE(compScreenInit(screen));
        rootCursor_ = CreateRootCursor();
        CreateRootWindow(screen);
        root = screen->root;
        InitRootWindow(root);
    }
    ~CompositeConfigServer() {
        ProcessWorkQueue();
        FreeAllResources();
        if (screen->root) DeleteWindow(screen->root, 0);
        FreeCursor(rootCursor_, 0);
        ddxInstallHooks(nullptr);
        xserverInstallConfigHooks(nullptr);
        realChildHeadProc = nullptr;
    }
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

// A pixmap's pixels, masked to 24 bits.
std::vector<uint32_t> pixmapImage(PixmapPtr p) {
    std::vector<uint32_t> out;
    for (int y = 0; y < p->drawable.height; y++)
        for (int x = 0; x < p->drawable.width; x++) out.push_back(fbPixel(p, x, y) & 0xFFFFFF);
    return out;
}

// Top-level windows redirected by hand draw into pixmaps of their own: a move keeps
// the pixmap, a resize gives a new one with the contents kept by bit gravity, and
// every top-level's pixmap holds what Xvfb's named window pixmap holds.
TEST(MiConfigureReal, RedirectedTopLevelsKeepOrReplaceTheirPixmapsLikeXvfb) {
    START_XVFB(x);
    auto* ver = xcb_composite_query_version_reply(x.c, xcb_composite_query_version(x.c, 0, 4), nullptr);
    if (!ver) GTEST_SKIP() << "Xvfb has no Composite";
    free(ver);
    xcb_composite_redirect_subwindows(x.c, x.screen->root, XCB_COMPOSITE_REDIRECT_MANUAL);
    CompositeConfigServer server;
    CfgScenario sc = makeCfgScenario(14, 80, 31);
    OurCfgRunner ours(server, server.root, sc);
    XvfbCfgRunner theirs(x, sc);
    ours.beforeMap = [&] {
        for (int i = 0; i < int(sc.windows.size()); i++)
            if (sc.windows[size_t(i)].parent < 0) {
                EXPECT_EQ(compRedirectWindow(server.client(1), ours.window(i), CompositeRedirectManual), Success);
            }
    };
    ours.create();
    theirs.create();
    ProcessWorkQueue();
    x.sync();
    auto compareTopLevels = [&](const std::string& what) {
        bool same = true;
        for (int i = 0; i < int(sc.windows.size()) && same; i++) {
            WindowPtr w = ours.window(i);
            // Only a viewable window's pixmap can be named.
            if (sc.windows[size_t(i)].parent >= 0 || !w->viewable) continue;
            PixmapPtr p = server.screen->GetWindowPixmap(w);
            // Xvfb repaints a resized window's border from its work queue, which runs
            // when it next waits for requests: on a loaded machine that may come after
            // the read, so a difference is read again a few times before it counts.
            std::string d;
            for (int attempt = 0; attempt < 20; attempt++) {
                if (attempt) {
                    x.sync();
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                }
                const xcb_pixmap_t named = xcb_generate_id(x.c);
                xcb_composite_name_window_pixmap(x.c, theirs.id(i), named);
                const std::vector<uint32_t> img =
                    x.image(xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, named, 0, 0, p->drawable.width,
                                          p->drawable.height, ~0u),
                            p->drawable.width, p->drawable.height);
                xcb_free_pixmap(x.c, named);
                d = firstDifference(pixmapImage(p), img, p->drawable.width);
                if (d.empty()) break;
            }
            EXPECT_EQ(d, "") << what << ": w" << i << " pixmap";
            same = d.empty();
        }
        return same;
    };
    ASSERT_TRUE(compareTopLevels("created"));
    int moves = 0, resizes = 0, repainted = 0;
    for (const CfgStep& st : sc.steps) {
        WindowPtr w = ours.window(st.win);
        const bool topLevel = sc.windows[size_t(st.win)].parent < 0;
        // A new pixmap may take the memory of the one freed just before: it is told by its
        // serial number as well.
        PixmapPtr beforePix = topLevel ? server.screen->GetWindowPixmap(w) : nullptr;
        const unsigned long beforeSerial = beforePix ? beforePix->drawable.serialNumber : 0;
        const int oldW = w->drawable.width, oldH = w->drawable.height, oldBw = w->borderWidth;
        const bool parts = (st.op == CfgStep::Resize || st.op == CfgStep::MoveResize) &&
                           resizeKeepsOtherPixelsThanXorg(w, st.w, st.h);
        ours.apply(st);
        theirs.apply(st);
        if (parts) {
            ours.repaintTree(w);
            theirs.repaintTree(ours, w);
            repainted++;
        }
        // The border repaints composite queues run before the next repaint pass here
        // and when Xvfb has nothing left to read (after a round trip) there.
        ProcessWorkQueue();
        x.sync();
        if (topLevel && w->mapped) {
            PixmapPtr afterPix = server.screen->GetWindowPixmap(w);
            const unsigned long afterSerial = afterPix ? afterPix->drawable.serialNumber : 0;
            const bool sameSize = w->drawable.width == oldW && w->drawable.height == oldH && w->borderWidth == oldBw;
            if (sameSize && (st.op == CfgStep::Move || st.op == CfgStep::MoveRestack)) {
                EXPECT_EQ(afterPix, beforePix) << cfgStepText(st);
                moves++;
            } else if (!sameSize) {
                EXPECT_TRUE(afterPix != beforePix || afterSerial != beforeSerial) << cfgStepText(st);
                resizes++;
            }
        }
        if (!compareTopLevels(cfgStepText(st))) break;
    }
    EXPECT_GT(moves, 3);
    EXPECT_GT(resizes, 3);
    EXPECT_LT(repainted * 5, int(sc.steps.size()));
    theirs.destroy();
}

}  // namespace
}  // namespace qortest
