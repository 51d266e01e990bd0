// Composite redirection and cursor images against Xvfb: the same windows and
// requests on Xvfb (through xcb's Composite and XFixes) and on ours, compared by
// error codes, window pixmap geometry, whether a window is redirected (Xvfb names
// the pixmap of a redirected window only), pixels composited from an ARGB child, and
// the cursor image of two-colour and ARGB cursors.
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/comp_fixture.h"
#include "xserver/cursor_image.h"
#include "xserver/tree_fixture.h"

namespace qortest {
namespace {

// Owns one Xvfb process and two client connections to it, so a test can act as two clients:
// connection 0 creates and measures the windows, connection 1 only competes for redirections.
// start() has to return true before anything else is called, because the connections and screen_
// are null until then. Plain requests sit in a connection's buffer until something forces a round
// trip, which error(), pixmapGeometry() and sync() do.
class Oracle {
public:
    // Stops at the first failure and leaves what was opened so far to the destructor. xcb_connect
    // returns a connection object even when it fails, and that object still needs xcb_disconnect,
    // so it is stored in conns_ before it is checked.
    bool start() {
        if (!xvfb_.start({"-noreset", "-screen", "0", "1024x768x24"})) return false;
        for (xcb_connection_t*& c : conns_) {
            c = xcb_connect(xvfb_.display().c_str(), nullptr);
            if (xcb_connection_has_error(c)) return false;
            // The extension versions are negotiated separately by each client, so both connections
            // ask. Naming a window pixmap needs Composite 0.2 or later.
            auto* v = xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr);
            if (!v) return false;
            free(v);
            auto* f = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr);
            if (!f) return false;
            free(f);
        }
        // Points into the setup data owned by connection 0: it is never freed here and is valid
        // only while that connection is open.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conns_[0])).data;
        return true;
    }
    // The body runs before the members are destroyed, so the connections close before xvfb_ goes.
    // Slots that start() never reached are still null.
    ~Oracle() {
        for (xcb_connection_t* c : conns_)
            if (c) xcb_disconnect(c);
    }
    xcb_connection_t* c(int i = 0) { return conns_[i]; }
    const xcb_screen_t* screen() const { return screen_; }

    // The requests are unchecked and may still be buffered on return, so a failure here shows up
    // only in a later comparison. The window takes the root's visual, so the parent must have the
    // root's depth.
    xcb_window_t window(xcb_window_t parent, int x, int y, int w, int h, int bw, uint32_t back = 0x102030) {
        xcb_window_t id = xcb_generate_id(c());
        const uint32_t values[] = {back};
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, id, parent, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                          uint16_t(bw), XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        xcb_map_window(c(), id);
        return id;
    }
    // The first TrueColor visual of depth 32.
    xcb_visualid_t argbVisual() const {
        // Depth 32 may be listed without a TrueColor visual, in which case the search runs to the
        // end and gives 0, which is no valid visual ID.
        for (auto d = xcb_screen_allowed_depths_iterator(screen_); d.rem; xcb_depth_next(&d)) {
            if (d.data->depth != 32) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return v.data->visual_id;
        }
        return 0;
    }
    // 0 or the X error code of a checked request.
    int error(xcb_connection_t* c, xcb_void_cookie_t cookie) {
        // Waits for the server to process the request, so everything sent earlier on this
        // connection has been processed too. The cookie must come from a _checked call. A null
        // result means success, and free accepts it.
        xcb_generic_error_t* e = xcb_request_check(c, cookie);
        const int code = e ? e->error_code : 0;
        free(e);
        return code;
    }
    // The result compares directly with compRedirectWindow's, since Success is 0 and both sides
    // use the X error codes. Automatic is 0 and manual is 1 in the protocol, the values the tests
    // pass to our side.
    int redirect(int conn, xcb_window_t w, uint8_t update) {
        return error(c(conn), xcb_composite_redirect_window_checked(c(conn), w, update));
    }
    int unredirect(int conn, xcb_window_t w, uint8_t update) {
        return error(c(conn), xcb_composite_unredirect_window_checked(c(conn), w, update));
    }
    // The window's pixmap named and measured (width, height, depth), or empty when
    // the window is not redirected.
    std::vector<int> pixmapGeometry(xcb_window_t w, xcb_pixmap_t* named = nullptr) {
        // A name refers to the pixmap the window has at that moment, and a resize gives the window
        // another one, so every call names it afresh. When named is given, the caller receives the
        // ID and has to free it; otherwise it is released here.
        xcb_pixmap_t p = xcb_generate_id(c());
        if (error(c(), xcb_composite_name_window_pixmap_checked(c(), w, p))) return {};
        auto* g = xcb_get_geometry_reply(c(), xcb_get_geometry(c(), p), nullptr);
        std::vector<int> r = {g->width, g->height, g->depth};
        free(g);
        if (named)
            *named = p;
        else
            xcb_free_pixmap(c(), p);
        return r;
    }
    // Focus itself is of no interest: the request merely has a reply, and that arrives after all
    // earlier requests of the connection have been processed. Use it before the other connection
    // touches what this one created.
    void sync(int conn = 0) { free(xcb_get_input_focus_reply(c(conn), xcb_get_input_focus(c(conn)), nullptr)); }

private:
    XvfbServer xvfb_;
    // Null marks a connection that was never opened, which the destructor relies on.
    xcb_connection_t* conns_[2] = {nullptr, nullptr};
    const xcb_screen_t* screen_ = nullptr;
};

// Counterpart of Oracle::pixmapGeometry, with the same empty result for a window that is not
// redirected. The redirectDraw test has to come first, because such a window still has a pixmap,
// namely the one it shares with its parent.
std::vector<int> ourGeometry(CompServer& s, WindowPtr w) {
    if (!w->redirectDraw) return {};
    PixmapPtr p = s.pixmapOf(w);
    return {p->drawable.width, p->drawable.height, p->drawable.depth};
}

// Sends each request to both servers in step and compares the outcome. The redirections build on
// one another, so the order of the lines is part of the test: moving one changes the errors that
// the later ones should give.
TEST(CompositeOracle, RedirectErrorsStacksAndPixmapGeometry) {
    Oracle x;
    ASSERT_TRUE(x.start());
    CompServer s(0);  // no server-side redirection of top-level windows, as on Xvfb
    const xcb_window_t xw = x.window(x.screen()->root, 100, 80, 200, 120, 5);
    WindowPtr ow = s.window(s.root, 100, 80, 200, 120, 5);
    s.map(ow);
    // The window was created on connection 0 with unchecked requests; without this round trip
    // connection 1 could name a window the server does not know yet.
    x.sync();

    // Manual by one client; a second manual redirection and wrong unredirections fail.
    EXPECT_EQ(x.redirect(0, xw, XCB_COMPOSITE_REDIRECT_MANUAL), compRedirectWindow(s.client(1), ow, 1));
    // Only one manual redirection may exist on a window, whoever asks, so this one is refused with
    // BadAccess.
    EXPECT_EQ(x.redirect(1, xw, XCB_COMPOSITE_REDIRECT_MANUAL), compRedirectWindow(s.client(2), ow, 1));
    // An unredirection has to match an entry in both client and mode. Client 1 holds a manual
    // entry, so automatic finds none; on the next line client 2 holds no entry at all.
    EXPECT_EQ(x.unredirect(0, xw, XCB_COMPOSITE_REDIRECT_AUTOMATIC), compUnredirectWindow(s.client(1), ow, 0));
    EXPECT_EQ(x.unredirect(1, xw, XCB_COMPOSITE_REDIRECT_MANUAL), compUnredirectWindow(s.client(2), ow, 1));
    // The root has no parent to be composited into, so both servers refuse it.
    EXPECT_EQ(x.redirect(0, x.screen()->root, XCB_COMPOSITE_REDIRECT_MANUAL),
              compRedirectWindow(s.client(1), s.root, 1));
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    // The pixmap includes the border on both sides: 200 + 2*5 = 210 and 120 + 2*5 = 130. The fixed
    // numbers also rule out that the comparison above passed with two empty results.
    EXPECT_EQ(ourGeometry(s, ow), (std::vector<int>{210, 130, 24}));

    // A resize gives a pixmap of the new size; a move keeps the size.
    const uint32_t size[] = {260, 90};
    // Unchecked, but the naming that follows uses the same connection and is therefore handled
    // after it. The expected pixmap is 260 + 10 by 90 + 10.
    xcb_configure_window(x.c(), xw, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    ASSERT_EQ(s.configure(ow, CWWidth | CWHeight, {260, 90}), Success);
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    const uint32_t pos[] = {300, 200};
    xcb_configure_window(x.c(), xw, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
    ASSERT_EQ(s.configure(ow, CWX | CWY, {300, 200}), Success);
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    const uint32_t bw[] = {1};
    // The inside stays 260x90 while the border shrinks to 1, so the pixmap becomes 262x92 without
    // any change of the window's own size.
    xcb_configure_window(x.c(), xw, XCB_CONFIG_WINDOW_BORDER_WIDTH, bw);
    ASSERT_EQ(s.configure(ow, CWBorderWidth, {1}), Success);
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));

    // Automatic redirections of two clients stack over the manual one; the window
    // stays redirected until the last goes.
    EXPECT_EQ(x.redirect(0, xw, XCB_COMPOSITE_REDIRECT_AUTOMATIC), compRedirectWindow(s.client(1), ow, 0));
    // Three entries exist now: client 1 manual, client 1 automatic and client 2 automatic. They
    // are removed in that order except that client 2's goes before client 1's last one.
    EXPECT_EQ(x.redirect(1, xw, XCB_COMPOSITE_REDIRECT_AUTOMATIC), compRedirectWindow(s.client(2), ow, 0));
    EXPECT_EQ(x.unredirect(0, xw, XCB_COMPOSITE_REDIRECT_MANUAL), compUnredirectWindow(s.client(1), ow, 1));
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    EXPECT_EQ(x.unredirect(1, xw, XCB_COMPOSITE_REDIRECT_AUTOMATIC), compUnredirectWindow(s.client(2), ow, 0));
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    // Client 1's automatic entry is still there. Without this line two empty geometries would also
    // count as equal.
    EXPECT_FALSE(ourGeometry(s, ow).empty());
    // Drops the copies made by the earlier redirections and resizes, so that the count below
    // covers the last unredirection alone.
    copyRecords().clear();
    EXPECT_EQ(x.unredirect(0, xw, XCB_COMPOSITE_REDIRECT_AUTOMATIC), compUnredirectWindow(s.client(1), ow, 0));
    EXPECT_EQ(x.pixmapGeometry(xw), ourGeometry(s, ow));
    EXPECT_TRUE(ourGeometry(s, ow).empty());
    // Ours copied the contents back into the window before the pixmap went.
    ASSERT_EQ(copyRecords().size(), 1u);
    // The copy goes to the window, not to a pixmap: by then the window draws into its parent's
    // pixmap again.
    EXPECT_EQ(copyRecords()[0].dst, &ow->drawable);
}

// Covers redirections that no client asks for: a child with backing store and a child of another
// depth, next to a plain sibling as the control, which must give an empty geometry on both
// servers. The ARGB child is then read back through its parent.
TEST(CompositeOracle, BackingStoreAndDepthRedirectChildren) {
    Oracle x;
    ASSERT_TRUE(x.start());
    const xcb_visualid_t argbVisual = x.argbVisual();
    ASSERT_NE(argbVisual, 0u);
    CompServer s(0);
    const xcb_window_t xtop = x.window(x.screen()->root, 50, 50, 300, 200, 0);
    const xcb_window_t xplain = x.window(xtop, 10, 10, 40, 40, 2);
    const xcb_window_t xbs = x.window(xtop, 60, 10, 40, 40, 2);
    WindowPtr top = s.window(s.root, 50, 50, 300, 200);
    WindowPtr plain = s.window(top, 10, 10, 40, 40, 2);
    WindowPtr bs = s.window(top, 60, 10, 40, 40, 2);
    // The parent comes first, so each child becomes viewable as soon as it is mapped, the same
    // order as on Xvfb.
    for (WindowPtr w : {top, plain, bs}) s.map(w);
    const uint32_t whenMapped[] = {XCB_BACKING_STORE_WHEN_MAPPED};
    xcb_change_window_attributes(x.c(), xbs, XCB_CW_BACKING_STORE, whenMapped);
    XID ourWhenMapped = WhenMapped;
    ASSERT_EQ(ChangeWindowAttributes(bs, CWBackingStore, &ourWhenMapped, s.client(1)), Success);

    // An ARGB child of the depth-24 window, filled with a half-transparent colour.
    const xcb_colormap_t cmap = xcb_generate_id(x.c());
    xcb_create_colormap(x.c(), XCB_COLORMAP_ALLOC_NONE, cmap, x.screen()->root, argbVisual);
    const xcb_window_t xargb = xcb_generate_id(x.c());
    // The values follow the order of the mask bits: background pixel, border pixel, colormap.
    // Border and colormap must be given because the child's depth and visual differ from the
    // parent's, and inheriting them would be a BadMatch.
    const uint32_t argbValues[] = {0, 0, cmap};
    xcb_create_window(x.c(), 32, xargb, xtop, 120, 30, 30, 20, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argbVisual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, argbValues);
    xcb_map_window(x.c(), xargb);
    const xcb_gcontext_t gc = xcb_generate_id(x.c());
    const uint32_t fg[] = {0x80ff4020};
    xcb_create_gc(x.c(), gc, xargb, XCB_GC_FOREGROUND, fg);
    const xcb_rectangle_t r = {0, 0, 30, 20};
    xcb_poly_fill_rectangle(x.c(), xargb, gc, 1, &r);
    WindowPtr argb = s.window(top, 120, 30, 30, 20, 0, 32);
    s.map(argb);
    GCPtr ogc = GetScratchGC(32, s.screen);
    changeGC(ogc, GCForeground, {0x80ff4020});
    // Validation has to follow the change of foreground and precede the drawing, since it prepares
    // the GC's ops for this drawable.
    ValidateGC(&argb->drawable, ogc);
    xRectangle orect = {0, 0, 30, 20};
    // Besides setting the pixels, this marks the child as damaged, which is what makes the later
    // read of the parent composite it.
    ogc->ops->PolyFillRect(&argb->drawable, ogc, 1, &orect);
    FreeScratchGC(ogc);
    x.sync();

    EXPECT_EQ(x.pixmapGeometry(xplain), ourGeometry(s, plain));
    EXPECT_EQ(x.pixmapGeometry(xbs), ourGeometry(s, bs));
    EXPECT_EQ(x.pixmapGeometry(xargb), ourGeometry(s, argb));
    // 40 + 2*2 = 44 each way. The ARGB child has no border, so its pixmap is exactly 30x20.
    EXPECT_EQ(ourGeometry(s, bs), (std::vector<int>{44, 44, 24}));
    EXPECT_EQ(ourGeometry(s, argb), (std::vector<int>{30, 20, 32}));

    // Reading the top-level composites the damaged child into it first.  Xvfb reads
    // through the top-level's own pixmap (redirected here only to name it).
    ASSERT_EQ(x.redirect(0, xtop, XCB_COMPOSITE_REDIRECT_AUTOMATIC), 0);
    xcb_pixmap_t xtopPixmap = 0;
    ASSERT_FALSE(x.pixmapGeometry(xtop, &xtopPixmap).empty());
    auto* img = xcb_get_image_reply(
        x.c(), xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, xtop, 120, 30, 30, 20, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    // Read as one 32-bit word per pixel with no padding between rows, so pixel (xx, y) is word y *
    // 30 + xx.
    const uint32_t* xpx = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
    // With a redirection of its own, top has a pixmap that starts at its corner, and the child
    // lies at (120, 30) in it. Otherwise pixmapOf(top) would be the root's pixmap, with everything
    // shifted by top's position (50, 50).
    ASSERT_TRUE(compRedirectWindow(s.client(1), top, 0) == Success);
    char line[4];
    // One pixel is enough, and its value is not used: the call is made for its side effect of
    // painting the damaged child into top's pixmap. The buffer holds that single 4-byte pixel.
    s.screen->GetImage(&top->drawable, 0, 0, 1, 1, 2, ~0ul, line);
    PixmapPtr tp = s.pixmapOf(top);
    // The parents differ in background, 0x102030 on Xvfb and none on ours, yet the pixels must
    // agree. The mask leaves out the top byte, which is not part of a depth-24 pixel.
    for (int y = 0; y < 20; y++)
        for (int xx = 0; xx < 30; xx++)
            ASSERT_EQ(fbPixel(tp, 120 + xx, 30 + y) & 0xffffff, xpx[y * 30 + xx] & 0xffffff) << xx << "," << y;
    free(img);
}

// Pixels of a manual redirection, of drawing into the redirected window, of a move
// (the pixmap and its contents stay) and of the copy back when the last redirection
// goes: the window pixmap named on Xvfb against ours, and the screen after the copy
// back.  The windows have no background, and every pixel is drawn, so that nothing
// but the copies decides the pixels.
TEST(CompositeOracle, ManualRedirectMoveAndCopyBackPixels) {
    Oracle x;
    ASSERT_TRUE(x.start());
    CompServer s(0);
    constexpr int kW = 120, kH = 90;
    const xcb_window_t xw = xcb_generate_id(x.c());
    const uint32_t none = XCB_BACK_PIXMAP_NONE;
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, xw, x.screen()->root, 100, 80, kW, kH, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, XCB_CW_BACK_PIXMAP, &none);
    xcb_map_window(x.c(), xw);
    WindowPtr ow = s.window(s.root, 100, 80, kW, kH);
    s.map(ow);
    const xcb_gcontext_t xgc = xcb_generate_id(x.c());
    xcb_create_gc(x.c(), xgc, xw, 0, nullptr);
    // One scratch GC serves the whole test and has to be handed back with FreeScratchGC at the
    // end.
    GCPtr ogc = GetScratchGC(24, s.screen);
    // Rectangles in one colour each, on both servers.
    auto fill = [&](uint32_t pixel, std::vector<xRectangle> rects) {
        // The Xvfb half is only queued, so a sync follows the fills. The cast works because both
        // rectangle types are two signed 16-bit coordinates followed by two unsigned 16-bit sizes.
        xcb_change_gc(x.c(), xgc, XCB_GC_FOREGROUND, &pixel);
        xcb_poly_fill_rectangle(x.c(), xw, xgc, uint32_t(rects.size()),
                                reinterpret_cast<const xcb_rectangle_t*>(rects.data()));
        changeGC(ogc, GCForeground, {pixel});
        // Needed on every fill, not just the first: between fills the window gets redirected, and
        // its drawing then goes to another pixmap.
        ValidateGC(&ow->drawable, ogc);
        ogc->ops->PolyFillRect(&ow->drawable, ogc, int(rects.size()), rects.data());
    };
    // The window pixmap on both, pixel by pixel.
    auto samePixmap = [&](const char* when) {
        // A failing ASSERT in here leaves only the lambda, so the test itself goes on with the
        // next step.
        xcb_pixmap_t named = 0;
        ASSERT_EQ(x.pixmapGeometry(xw, &named), (std::vector<int>{kW, kH, 24})) << when;
        auto* img = xcb_get_image_reply(
            x.c(), xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, named, 0, 0, kW, kH, ~0u), nullptr);
        // The image reply holds its own copy of the pixels, so the name can go at once, before any
        // assertion that might return early.
        xcb_free_pixmap(x.c(), named);
        ASSERT_NE(img, nullptr) << when;
        const uint32_t* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
        // Without this a lost redirection would compare the parent's pixmap instead of the
        // window's.
        ASSERT_TRUE(ow->redirectDraw) << when;
        PixmapPtr p = s.pixmapOf(ow);
        ASSERT_EQ(p->drawable.width, kW);
        // The increment sits behind the && and so runs for mismatches only; the first one is
        // reported with its position, the rest are just counted for the check after the loop.
        int differ = 0;
        for (int y = 0; y < kH; y++)
            for (int xx = 0; xx < kW; xx++)
                if ((fbPixel(p, xx, y) & 0xffffff) != (px[y * kW + xx] & 0xffffff) && differ++ == 0)
                    ADD_FAILURE() << when << ": pixel (" << xx << ", " << y << ") ours " << std::hex
                                  << fbPixel(p, xx, y) << ", Xvfb's " << px[y * kW + xx];
        EXPECT_EQ(differ, 0) << when;
        free(img);
    };

    // Covers the whole window, so that no pixel keeps a value that was never drawn and could
    // differ between the servers.
    fill(0x2040c0, {{0, 0, kW, kH}});
    fill(0xe0a010, {{10, 10, 50, 30}, {70, 5, 40, 70}});
    x.sync();
    // The new pixmap starts with what the window showed.
    ASSERT_EQ(x.redirect(0, xw, XCB_COMPOSITE_REDIRECT_MANUAL), 0);
    ASSERT_EQ(compRedirectWindow(s.client(1), ow, 1), Success);
    // Redirecting changes the window's clipping, and compRedirectWindow is called directly here,
    // so the clips have to be recomputed by hand. The fixture's map and configure do this
    // themselves.
    s.computeClips();
    samePixmap("after the manual redirection");
    // Drawing goes into the pixmap.
    fill(0x30d050, {{40, 30, 60, 40}, {0, 80, kW, 10}});
    x.sync();
    samePixmap("after drawing into the redirected window");
    // A move keeps the pixmap and its contents.
    const uint32_t pos[] = {300, 200};
    xcb_configure_window(x.c(), xw, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, pos);
    ASSERT_EQ(s.configure(ow, CWX | CWY, {300, 200}), Success);
    samePixmap("after a move");
    // The last redirection going copies the contents back onto the screen.
    ASSERT_EQ(x.unredirect(0, xw, XCB_COMPOSITE_REDIRECT_MANUAL), 0);
    ASSERT_EQ(compUnredirectWindow(s.client(1), ow, 1), Success);
    // The window is no longer redirected, so the clips must again describe it as part of the
    // root's pixmap.
    s.computeClips();
    ASSERT_FALSE(ow->redirectDraw);
    // Read from the root at the position after the move; the window has no border, so its pixel
    // (0, 0) is screen pixel (300, 200).
    auto* img = xcb_get_image_reply(
        x.c(), xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen()->root, 300, 200, kW, kH, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
    PixmapPtr screen = s.screen->GetScreenPixmap(s.screen);
    int differ = 0;
    for (int y = 0; y < kH; y++)
        for (int xx = 0; xx < kW; xx++)
            if ((fbPixel(screen, 300 + xx, 200 + y) & 0xffffff) != (px[y * kW + xx] & 0xffffff) && differ++ == 0)
                ADD_FAILURE() << "after the copy back: pixel (" << xx << ", " << y << ") ours " << std::hex
                              << fbPixel(screen, 300 + xx, 200 + y) << ", Xvfb's " << px[y * kW + xx];
    EXPECT_EQ(differ, 0);
    free(img);
    FreeScratchGC(ogc);
    xcb_free_gc(x.c(), xgc);
}

TEST(CompositeOracle, ManualRedirectResizePixels) {
    // A manually redirected window with north-west bit gravity, drawn into, then grown and
    // shrunk: each new pixmap holds what Xvfb's holds (the kept pixels, and in a grown part
    // what the seed copy from the root brings).
    Oracle x;
    ASSERT_TRUE(x.start());
    CompServer s(0);
    // Not constant, unlike in the previous test: the lambdas capture both by reference and must
    // see the size that is current when they run.
    int w = 120, h = 90;
    const xcb_window_t xw = xcb_generate_id(x.c());
    const uint32_t attrs[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST};
    xcb_create_window(x.c(), XCB_COPY_FROM_PARENT, xw, x.screen()->root, 100, 80, uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.screen()->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY,
                      attrs);
    xcb_map_window(x.c(), xw);
    WindowPtr ow = s.window(s.root, 100, 80, unsigned(w), unsigned(h));
    // The default bit gravity discards the contents on a resize, which would leave no kept pixels
    // to compare. ChangeWindowAttributes takes a pointer to the value, hence the variable.
    XID gravity = NorthWestGravity;
    ASSERT_EQ(ChangeWindowAttributes(ow, CWBitGravity, &gravity, s.client(1)), Success);
    s.map(ow);
    const xcb_gcontext_t xgc = xcb_generate_id(x.c());
    xcb_create_gc(x.c(), xgc, xw, 0, nullptr);
    GCPtr ogc = GetScratchGC(24, s.screen);
    auto fill = [&](uint32_t pixel, std::vector<xRectangle> rects) {
        xcb_change_gc(x.c(), xgc, XCB_GC_FOREGROUND, &pixel);
        xcb_poly_fill_rectangle(x.c(), xw, xgc, uint32_t(rects.size()),
                                reinterpret_cast<const xcb_rectangle_t*>(rects.data()));
        changeGC(ogc, GCForeground, {pixel});
        ValidateGC(&ow->drawable, ogc);
        ogc->ops->PolyFillRect(&ow->drawable, ogc, int(rects.size()), rects.data());
    };
    auto samePixmap = [&](const std::string& when) {
        xcb_pixmap_t named = 0;
        ASSERT_EQ(x.pixmapGeometry(xw, &named), (std::vector<int>{w, h, 24})) << when;
        auto* img = xcb_get_image_reply(
            x.c(), xcb_get_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, named, 0, 0, uint16_t(w), uint16_t(h), ~0u),
            nullptr);
        xcb_free_pixmap(x.c(), named);
        ASSERT_NE(img, nullptr) << when;
        const uint32_t* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
        PixmapPtr p = s.pixmapOf(ow);
        // These two checks also catch a window that lost its redirection, since it would then give
        // the full-size screen pixmap. They must precede the loop, which indexes both images by w
        // and h.
        ASSERT_EQ(p->drawable.width, w) << when;
        ASSERT_EQ(p->drawable.height, h) << when;
        int differ = 0;
        for (int y = 0; y < h; y++)
            for (int xx = 0; xx < w; xx++)
                if ((fbPixel(p, xx, y) & 0xffffff) != (px[y * w + xx] & 0xffffff) && differ++ == 0)
                    ADD_FAILURE() << when << ": pixel (" << xx << ", " << y << ") ours " << std::hex
                                  << fbPixel(p, xx, y) << ", Xvfb's " << px[y * w + xx];
        EXPECT_EQ(differ, 0) << when;
        free(img);
    };
    fill(0x2040c0, {{0, 0, uint16_t(w), uint16_t(h)}});
    fill(0xe0a010, {{10, 10, 50, 30}, {70, 5, 40, 70}});
    x.sync();
    ASSERT_EQ(x.redirect(0, xw, XCB_COMPOSITE_REDIRECT_MANUAL), 0);
    ASSERT_EQ(compRedirectWindow(s.client(1), ow, 1), Success);
    s.computeClips();
    fill(0x30d050, {{40, 30, 60, 40}, {0, 80, uint16_t(w), 10}});
    x.sync();
    samePixmap("before the resizes");
    // Each size starts from the one before: 170x110 grows both ways, 60x50 shrinks both ways, and
    // 200x40 grows in width while losing height. In the last one columns 60 and up are newly
    // exposed, because the second resize already dropped their old pixels.
    for (auto [nw, nh] : {std::pair{170, 110}, std::pair{60, 50}, std::pair{200, 40}}) {
        // Updated before the requests and the comparison, which all take the new size from w and
        // h.
        w = nw;
        h = nh;
        const uint32_t size[] = {uint32_t(w), uint32_t(h)};
        xcb_configure_window(x.c(), xw, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        ASSERT_EQ(s.configure(ow, CWWidth | CWHeight, {XID(w), XID(h)}), Success);
        x.sync();
        samePixmap("after a resize to " + std::to_string(w) + "x" + std::to_string(h));
    }
    FreeScratchGC(ogc);
    xcb_free_gc(x.c(), xgc);
}

TEST(CursorImageOracle, BitmapAndArgbCursorsAsXfixesReportsThem) {
    Oracle x;
    ASSERT_TRUE(x.start());
    const xcb_setup_t* setup = xcb_get_setup(x.c());
    // xcb sends image bytes as they are, so the cursor bitmaps are understood only if the server
    // uses the bit order and row padding they were built with. Otherwise the test is skipped, not
    // failed.
    if (setup->bitmap_format_bit_order != XCB_IMAGE_ORDER_LSB_FIRST || setup->bitmap_format_scanline_pad != 32)
        GTEST_SKIP() << "Xvfb's bitmap format differs from the fixtures'";
    TreeServer s;
    const xcb_window_t root = x.screen()->root;

    // Uploads the bits into a new depth-1 pixmap that the caller has to free. A GC works only with
    // drawables of its own depth, so each pixmap gets one made for it.
    auto bitmap = [&](const std::vector<uint8_t>& bits) {
        const xcb_pixmap_t p = xcb_generate_id(x.c());
        xcb_create_pixmap(x.c(), 1, p, root, kCursorSize, kCursorSize);
        const xcb_gcontext_t gc = xcb_generate_id(x.c());
        xcb_create_gc(x.c(), gc, p, 0, nullptr);
        xcb_put_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, p, gc, kCursorSize, kCursorSize, 0, 0, 0, 1,
                      uint32_t(bits.size()), bits.data());
        xcb_free_gc(x.c(), gc);
        return p;
    };
    // Shows the cursor on the root (the pointer is over it) and reads it back.
    auto shown = [&](xcb_cursor_t cursor, std::vector<int>& hot) {
        // On a missing reply the result is empty and hot stays as it was, so the caller's
        // comparison fails. Otherwise hot receives the hot spot followed by the width and height.
        const uint32_t v[] = {cursor};
        xcb_change_window_attributes(x.c(), root, XCB_CW_CURSOR, v);
        auto* r = xcb_xfixes_get_cursor_image_reply(x.c(), xcb_xfixes_get_cursor_image(x.c()), nullptr);
        std::vector<uint32_t> px;
        if (!r) return px;
        hot = {r->xhot, r->yhot, r->width, r->height};
        const uint32_t* d = xcb_xfixes_get_cursor_image_cursor_image(r);
        // Copied before the reply is freed, because d points into it.
        px.assign(d, d + size_t(r->width) * r->height);
        free(r);
        return px;
    };

    const std::vector<uint8_t> source = cursorSource();
    // The third case has colour components whose two bytes differ, which shows how 16 bits become
    // 8: for 0x00ff, taking the high byte gives 0x00, while rounding to the nearest step would
    // give 0x01.
    struct Case {
        bool fullMask;
        unsigned fr, fg, fb, br, bg, bb;
    } cases[] = {{true, 0xffff, 0xffff, 0xffff, 0, 0, 0}, {false, 0xffff, 0xffff, 0xffff, 0, 0, 0},
                 {true, 0x1234, 0x8000, 0xfedc, 0x4000, 0x00ff, 0xa5a5}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> mask = cursorMask(c.fullMask);
        const xcb_pixmap_t sp = bitmap(source), mp = bitmap(mask);
        const xcb_cursor_t xc = xcb_generate_id(x.c());
        xcb_create_cursor(x.c(), xc, sp, mp, uint16_t(c.fr), uint16_t(c.fg), uint16_t(c.fb), uint16_t(c.br),
                          uint16_t(c.bg), uint16_t(c.bb), 3, 5);
        std::vector<int> hot;
        const std::vector<uint32_t> theirs = shown(xc, hot);
        CursorPtr ours = makeCursor(&source, &mask, nullptr, c.fr, c.fg, c.fb, c.br, c.bg, c.bb);
        cursorData rec{};
        // fillPixels also fills rec, so this has to run before the hot spot and size are compared
        // on the next line.
        EXPECT_EQ(fillPixels(ours, rec), theirs) << "mask " << c.fullMask;
        EXPECT_EQ((std::vector<int>{rec.xhot, rec.yhot, rec.width, rec.height}), hot);
        FreeCursor(ours, 0);
        // The protocol lets the pixmaps go as soon as the cursor has been created from them.
        xcb_free_pixmap(x.c(), sp);
        xcb_free_pixmap(x.c(), mp);
    }

    // An ARGB cursor through RENDER: a depth-32 picture of the pixels.
    const std::vector<uint32_t> argb = cursorArgb();
    const xcb_pixmap_t ap = xcb_generate_id(x.c());
    xcb_create_pixmap(x.c(), 32, ap, root, kCursorSize, kCursorSize);
    const xcb_gcontext_t gc = xcb_generate_id(x.c());
    xcb_create_gc(x.c(), gc, ap, 0, nullptr);
    xcb_put_image(x.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, ap, gc, kCursorSize, kCursorSize, 0, 0, 0, 32,
                  uint32_t(argb.size() * 4), reinterpret_cast<const uint8_t*>(argb.data()));
    // Picture format IDs are assigned by the server, so the format must be looked up by its
    // layout.
    auto* formats = xcb_render_query_pict_formats_reply(x.c(), xcb_render_query_pict_formats(x.c()), nullptr);
    ASSERT_NE(formats, nullptr);
    xcb_render_pictformat_t argbFormat = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem;
         xcb_render_pictforminfo_next(&it)) {
        const xcb_render_directformat_t& d = it.data->direct;
        // Alpha in bits 24 to 31 and red at bit 16 select the ARGB order of the uploaded words;
        // depth 32 alone would also admit formats with red and blue swapped.
        if (it.data->depth == 32 && d.alpha_mask == 0xff && d.alpha_shift == 24 && d.red_shift == 16)
            argbFormat = it.data->id;
    }
    free(formats);
    ASSERT_NE(argbFormat, 0u);
    const xcb_render_picture_t pic = xcb_generate_id(x.c());
    xcb_render_create_picture(x.c(), pic, ap, argbFormat, 0, nullptr);
    const xcb_cursor_t xc = xcb_generate_id(x.c());
    xcb_render_create_cursor(x.c(), xc, pic, 3, 5);
    std::vector<int> hot;
    const std::vector<uint32_t> theirs = shown(xc, hot);
    // No source or mask bitmap and no colours: the pixels alone define this cursor.
    CursorPtr ours = makeCursor(nullptr, nullptr, &argb, 0, 0, 0, 0, 0, 0);
    cursorData rec{};
    EXPECT_EQ(fillPixels(ours, rec), theirs);
    // Xvfb must return the uploaded pixels unchanged; together with the line above this ties our
    // result to the input as well.
    EXPECT_EQ(theirs, argb);
    FreeCursor(ours, 0);
}

}  // namespace
}  // namespace qortest
