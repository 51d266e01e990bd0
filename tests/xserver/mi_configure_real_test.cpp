// Window moves, resizes, border widths and shapes of our window management against
// Xvfb's: the same requests give the same root image after every step (pixels that
// stay valid are copied with bit gravity, children follow their window gravity), and
// the windows under a point are the chain Xvfb's pointer finds.
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/configure_fixture.h"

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
        GTEST_SKIP() << "Xvfb did not start: " << x.server.log(); \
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

}  // namespace
}  // namespace qortest
