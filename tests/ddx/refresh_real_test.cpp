// The repaint against Xvfb: the same windows and fills on a private Xvfb (through
// xcb; top-level windows redirected by hand and read back through their named
// pixmaps, the root read directly) and on ours, where the window image records of
// the passes are assembled per window the way the GUI paints them.  Every pixel of
// the assembled images must equal Xvfb's (the 24 colour bits).
#include <gtest/gtest.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ddx/refresh_fixture.h"
#include "support/xvfb_server.h"

namespace qortest {
namespace {

// x and y place the outer corner of the border in the parent, while w and h leave the border out.
// A window of 200 x 150 with bw 3 therefore covers 206 x 156 pixels, which is also the size of its
// pixmap when redirected.
struct WindowSpec {
    int x, y, w, h, bw;
    uint32_t back, border;
};

// One PolyFillRectangle with its own GC: function, plane mask, foreground.
struct FillSpec {
    int window;  // index into the windows; -1 the root
    uint32_t pixel;
    // The X function code, handed unchanged to both servers: 3 copies the foreground, while the
    // second round combines it with the pixels already there, so its result also depends on the
    // first round being right.
    int alu;
    uint32_t planes;
    std::vector<xRectangle> rects;
};

// Owns a private Xvfb and one connection to it. start() must succeed before any other method is
// called, since they use c_ and screen_ without checking them. Drawing requests are only queued
// here; image() waits for a reply and so sees the effect of everything sent before it.
class Oracle {
public:
    bool start(std::string* why) {
        if (!xvfb_.start({"-noreset", "-br", "-screen", "0", "1024x768x24"})) {
            *why = xvfb_.log();
            return false;
        }
        // xcb_connect returns an object even when the connection fails, so the error is asked for
        // separately and the destructor disconnects in either case.
        c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return false;
        // Composite expects a client to announce its version before using it, and naming a
        // window's pixmap needs at least 0.2. A missing reply means that the extension cannot be
        // used.
        auto* v = xcb_composite_query_version_reply(c_, xcb_composite_query_version(c_, 0, 4), nullptr);
        if (!v) return false;
        free(v);
        // This points into the setup data that belongs to the connection, so it must not be used
        // after the disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        return true;
    }
    ~Oracle() {
        // Runs before the members are destroyed, so the connection is closed while xvfb_ still
        // exists.
        if (c_) xcb_disconnect(c_);
    }
    xcb_window_t root() const { return screen_->root; }
    xcb_window_t window(xcb_window_t parent, const WindowSpec& s, bool redirect) {
        const xcb_window_t id = xcb_generate_id(c_);
        // The protocol reads the values in ascending order of their mask bits: background pixel,
        // then border pixel.
        const uint32_t values[] = {s.back, s.border};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, int16_t(s.x), int16_t(s.y), uint16_t(s.w),
                          uint16_t(s.h), uint16_t(s.bw), XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);
        // Redirecting before the map makes the first painting of border and background land in the
        // window's own pixmap. Manual mode keeps Xvfb from drawing that pixmap into the parent.
        if (redirect) xcb_composite_redirect_window(c_, id, XCB_COMPOSITE_REDIRECT_MANUAL);
        xcb_map_window(c_, id);
        return id;
    }
    void fill(xcb_drawable_t d, const FillSpec& f) {
        const xcb_gcontext_t gc = xcb_generate_id(c_);
        // Again in mask bit order: function, plane mask, foreground.
        const uint32_t values[] = {uint32_t(f.alu), f.planes, f.pixel};
        xcb_create_gc(c_, gc, d, XCB_GC_FUNCTION | XCB_GC_PLANE_MASK | XCB_GC_FOREGROUND, values);
        std::vector<xcb_rectangle_t> r;
        for (const xRectangle& x : f.rects) r.push_back({x.x, x.y, x.width, x.height});
        xcb_poly_fill_rectangle(c_, d, gc, uint32_t(r.size()), r.data());
        xcb_free_gc(c_, gc);
    }
    // The window's pixmap (redirected windows) or the window itself, w x h pixels.
    std::vector<uint32_t> image(xcb_window_t w, int width, int height, bool named) {
        // The origin depends on the drawable: (0, 0) of a named pixmap is the outer corner of the
        // border, but (0, 0) of a window is inside it. Callers that pass named must add the border
        // to width and height.
        xcb_drawable_t d = w;
        if (named) {
            d = xcb_generate_id(c_);
            xcb_composite_name_window_pixmap(c_, w, d);
        }
        std::vector<uint32_t> out;
        auto* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, d, 0, 0, uint16_t(width), uint16_t(height), ~0u),
            nullptr);
        // A failed request or an unexpected size leaves the result empty, which differences()
        // reports as a missing image. The length assumes four bytes per pixel.
        if (r && xcb_get_image_data_length(r) == width * height * 4) {
            const auto* p = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
            out.assign(p, p + size_t(width) * size_t(height));
        }
        free(r);
        // The name holds its own reference to the pixmap, so each call gives it back.
        if (named) xcb_free_pixmap(c_, d);
        return out;
    }

private:
    XvfbServer xvfb_;
    xcb_connection_t* c_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
};

// "" when the images agree in their colour bits, else where and how often they differ.
std::string differences(const std::vector<uint32_t>& xvfb, const Canvas& ours, int width, int height) {
    // A canvas that never received a record is still 0x0 and is reported here, before any pixel is
    // indexed.
    if (ours.width != width || ours.height != height)
        return "ours is " + std::to_string(ours.width) + "x" + std::to_string(ours.height);
    if (xvfb.size() != size_t(width) * size_t(height)) return "no image from Xvfb";
    int count = 0;
    std::string first;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // The top byte carries no colour at depth 24, and the servers may fill it differently.
            const uint32_t a = xvfb[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
            const uint32_t b = ours.pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF;
            if (a == b) continue;
            if (count++ == 0) {
                char buf[96];
                snprintf(buf, sizeof buf, "first at %d,%d: Xvfb %06x ours %06x", x, y, a, b);
                first = buf;
            }
        }
    return count ? std::to_string(count) + " pixels differ, " + first : "";
}

// The first window covers x 100 to 305 and y 80 to 235, so the second hides its lower right 56 x
// 56 pixels. Hidden and off-screen parts are compared too, because each redirected window has a
// complete pixmap.
const WindowSpec kWindows[] = {
    {100, 80, 200, 150, 3, 0x203040, 0xC08040},
    {250, 180, 180, 120, 0, 0x405060, 0x000000},  // over the first
    {-30, 600, 150, 200, 1, 0x607080, 0x10FF10},  // off the left and bottom edges
};

// Two rounds of fills: solid copies, then functions and plane masks over them.
const std::vector<FillSpec> kRounds[] = {
    {
        {0, 0xFF0000, 3, ~0u, {{10, 10, 50, 40}, {-5, 100, 30, 80}}},
        {1, 0x00FF00, 3, ~0u, {{0, 0, 180, 10}, {60, 60, 200, 200}}},
        {2, 0x0000FF, 3, ~0u, {{-10, -10, 40, 40}, {100, 150, 60, 60}}},
        {0, 0x123456, 3, ~0u, {{150, 120, 1, 1}, {199, 149, 1, 1}, {0, 0, 1, 1}}},
    },
    {
        {0, 0xFFFFFF, 6, ~0u, {{20, 20, 100, 100}}},
        {1, 0x0F0F0F, 7, 0x00FF00, {{30, 0, 50, 120}}},
        {2, 0xA5A5A5, 1, ~0u, {{0, 0, 150, 200}}},
        {0, 0x808080, 10, 0xFF00FF, {{120, 60, 60, 60}, {150, 90, 60, 60}}},
    },
};

TEST(RepaintOracle, TopLevelImagesEqualXvfbsWindowPixmaps) {
    Oracle x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    RefreshServer s(true, 2);
    // xw, ow, canvases and kWindows share one index, which FillSpec::window also uses.
    std::vector<xcb_window_t> xw;
    std::vector<WindowPtr> ow;
    for (const WindowSpec& w : kWindows) {
        xw.push_back(x.window(x.root(), w, true));
        ow.push_back(s.window(s.root, w.x, w.y, unsigned(w.w), unsigned(w.h), unsigned(w.bw), w.back, w.border));
        s.map(ow.back());
    }
    // The canvases live through both rounds, as the GUI's images do. A change that a pass fails to
    // send stays as a stale pixel and fails the comparison.
    std::vector<Canvas> canvases(ow.size());
    auto apply = [&](const std::vector<ImageRecord>& records) {
        for (const ImageRecord& r : records) {
            bool known = false;
            for (size_t i = 0; i < ow.size(); i++)
                if (r.window == ow[i]->drawable.id) {
                    canvases[i].apply(r);
                    known = true;
                }
            // A record for the root, or for any other window, is an error in this mode.
            EXPECT_TRUE(known) << "a record for window " << r.window;
        }
    };
    // Collects the freshly mapped windows before any fill, so that later passes may send just what
    // changed.
    apply(s.pass());
    for (size_t round = 0; round < std::size(kRounds); round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const FillSpec& f : kRounds[round]) {
            x.fill(xw[size_t(f.window)], f);
            s.fill(ow[size_t(f.window)], f.pixel, f.rects, f.alu, f.planes);
        }
        apply(s.pass());
        for (size_t i = 0; i < ow.size(); i++) {
            const int width = kWindows[i].w + 2 * kWindows[i].bw, height = kWindows[i].h + 2 * kWindows[i].bw;
            EXPECT_EQ(differences(x.image(xw[i], width, height, true), canvases[i], width, height), "")
                << "window " << i;
        }
    }
}

TEST(RepaintOracle, RootImageEqualsXvfbsRootInSingleWindowMode) {
    Oracle x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    RefreshServer s(false, 0);
    // The root covered first (the two servers' root backgrounds differ), then a child
    // drawn over and beside.
    const FillSpec cover = {-1, 0x335577, 3, ~0u, {{0, 0, 1024, 768}}};
    x.fill(x.root(), cover);
    s.fill(s.root, cover.pixel, cover.rects);
    const WindowSpec childSpec = {300, 200, 200, 150, 4, 0x999999, 0x0000FF};
    const xcb_window_t xchild = x.window(x.root(), childSpec, false);
    WindowPtr child = s.window(s.root, childSpec.x, childSpec.y, unsigned(childSpec.w), unsigned(childSpec.h),
                               unsigned(childSpec.bw), childSpec.back, childSpec.border);
    s.map(child);
    s.root->devPriv.guiWidth = s.root->devPriv.guiHeight = 0;  // the GUI has not seen the root yet

    // Pixels that no record brings keep the canvas's filler value and count as differences.
    Canvas canvas;
    auto apply = [&](const std::vector<ImageRecord>& records) {
        for (const ImageRecord& r : records) {
            EXPECT_EQ(r.window, s.root->drawable.id);
            canvas.apply(r);
        }
    };
    apply(s.pass());
    // The child covers x 300 to 507 and y 200 to 357 with its border, so the first root rectangle
    // surrounds it and the last overlaps its corner, testing the clipping by children. The
    // rectangle at 1000,700 is cut to 24 x 68 by the screen edge.
    const std::vector<FillSpec> fills = {
        {-1, 0xFF8800, 3, ~0u, {{250, 150, 400, 300}, {0, 0, 10, 10}, {1000, 700, 100, 100}}},
        {0, 0x00FFFF, 3, ~0u, {{-20, -20, 60, 60}, {150, 100, 100, 100}}},
        {-1, 0xFFFFFF, 6, 0x00FFFF, {{280, 180, 100, 100}}},
    };
    for (const FillSpec& f : fills) {
        // Here -1 selects the root and 0 the only child.
        x.fill(f.window < 0 ? x.root() : xchild, f);
        s.fill(f.window < 0 ? s.root : child, f.pixel, f.rects, f.alu, f.planes);
    }
    apply(s.pass());
    EXPECT_EQ(differences(x.image(x.root(), 1024, 768, false), canvas, 1024, 768), "");
}

}  // namespace
}  // namespace qortest
