// The same cursors made on Xvfb (core and RENDER cursor requests) and by our cursor
// handlers, the same windows carrying them (own, inherited, bounding and input
// shapes, a pointer grab), and the pointer warped to the same points: the image
// XFixes reports for the Xvfb pointer (pixels, size, hot spot) equals the frames our
// side hands to the GUI.  Animated cursors are compared frame by frame, each frame
// against Xvfb's image of that frame cursor (XFixes reports an animated cursor itself
// as an empty placeholder, not as its current frame).
#include <gtest/gtest.h>
#include <xcb/render.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cursor_fixture.h"
#include "support/xvfb_server.h"

namespace qortest {
namespace {

constexpr uint32_t B = CursorServer::kBase;

// The numbers start at -1, which a reply's unsigned fields can't hold, so the Image that
// Oracle::at returns when no reply came differs from a real one.
struct Image {
    int width = -1, height = -1, xhot = -1, yhot = -1;
    std::vector<uint32_t> pixels;
};

bool operator==(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.xhot == b.xhot && a.yhot == b.yhot && a.pixels == b.pixels;
}
// Found by gtest through the namespace when a comparison fails. It prints six pixels at most, and
// std::dec puts the stream back so that later numbers are not in hex.
std::ostream& operator<<(std::ostream& o, const Image& i) {
    o << i.width << "x" << i.height << " hot " << i.xhot << "," << i.yhot << " [";
    for (size_t k = 0; k < i.pixels.size() && k < 6; k++) o << std::hex << i.pixels[k] << std::dec << " ";
    return o << "]";
}

Image imageOf(const ShownFrame& f) { return {f.width, f.height, f.xhot, f.yhot, f.pixels}; }

// The Xvfb side: one connection, its objects by our ids.
class Oracle {
public:
    bool start() {
        if (!xvfb.start({"-screen", "0", "320x200x24"})) return false;
        // xcb_connect returns an object even when it fails, so the error has to be asked for
        // separately, and the destructor still releases the connection.
        c = xcb_connect(xvfb.display().c_str(), nullptr);
        if (xcb_connection_has_error(c)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // A client has to announce its XFixes version before it uses the extension's other
        // requests. The reply's content is not needed, only freed.
        free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        free(xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
        return true;
    }
    // The body runs before the members are destroyed, so the connection is closed while the xvfb
    // object still exists. The pointer is null when Xvfb didn't start.
    ~Oracle() {
        if (c) xcb_disconnect(c);
    }
    // Maps our id to a fresh Xvfb id and returns the new one. Windows, bitmaps and cursors share
    // this one map, so a window name must not equal a resource id in use. Asking id() for an
    // unmapped one throws.
    uint32_t make(uint32_t ours) { return ids[ours] = xcb_generate_id(c); }
    uint32_t id(uint32_t ours) { return ids.at(ours); }
    bool ok() {
        xcb_generic_error_t* e = xcb_request_check(c, xcb_no_operation_checked(c));
        if (e) free(e);
        return !e;
    }
    // The pointer's image after a warp to (x, y).
    Image at(int x, int y) {
        // With no source window the warp is unconditional, and with the root as destination x and
        // y are absolute. The image request follows on the same connection, so the server handles
        // it after the warp.
        xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, int16_t(x), int16_t(y));
        auto* r = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
        Image i;
        if (!r) return i;
        i.width = r->width, i.height = r->height, i.xhot = r->xhot, i.yhot = r->yhot;
        const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
        // The pixels lie inside the reply, so they are copied before it is freed.
        i.pixels.assign(p, p + size_t(r->width) * r->height);
        free(r);
        return i;
    }
    // Looks for the 32-bit direct format with alpha in the top byte, then red, green and blue, the
    // layout of the 0xAARRGGBB values given to Twin::argb. Masks count after the shift, hence 0xFF
    // for alpha. It returns 0 when none fits, and asks the server again on each call.
    xcb_render_pictformat_t argbFormat() {
        auto* rep = xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr);
        xcb_render_pictformat_t found = 0;
        for (auto it = xcb_render_query_pict_formats_formats_iterator(rep); it.rem; xcb_render_pictforminfo_next(&it)) {
            const xcb_render_directformat_t& d = it.data->direct;
            if (it.data->depth == 32 && it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && d.alpha_shift == 24 &&
                d.alpha_mask == 0xFF && d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0)
                found = it.data->id;
        }
        free(rep);
        return found;
    }

    XvfbServer xvfb;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::map<uint32_t, uint32_t> ids;
};

// Both sides: our server and the oracle, built request by request.
class Twin {
public:
    explicit Twin(Oracle& x) : x_(x) {}

    // The predicate is evaluated separately for each side, so it must give the same answer for the
    // same pixel each time. The Xvfb pixmap is kept, because glyph() looks it up later by id.
    void bitmap(uint32_t id, int w, int h, const std::function<bool(int, int)>& on) {
        s.bitmap(id, w, h, on);
        const uint32_t p = x_.make(id);
        xcb_create_pixmap(x_.c, 1, p, x_.root, uint16_t(w), uint16_t(h));
        const uint32_t gc = xcb_generate_id(x_.c);
        uint32_t fg = 0;
        xcb_create_gc(x_.c, gc, p, XCB_GC_FOREGROUND, &fg);
        xcb_rectangle_t all = {0, 0, uint16_t(w), uint16_t(h)};
        // A new pixmap has undefined contents, so it is cleared to 0 before the set pixels are
        // drawn one by one with foreground 1.
        xcb_poly_fill_rectangle(x_.c, p, gc, 1, &all);
        fg = 1;
        xcb_change_gc(x_.c, gc, XCB_GC_FOREGROUND, &fg);
        for (int y = 0; y < h; y++)
            for (int xx = 0; xx < w; xx++)
                if (on(xx, y)) {
                    xcb_rectangle_t r = {int16_t(xx), int16_t(y), 1, 1};
                    xcb_poly_fill_rectangle(x_.c, p, gc, 1, &r);
                }
        xcb_free_gc(x_.c, gc);
    }
    // Colours are 0xRRGGBB and a mask of 0 means none. A failed assertion leaves only this
    // function, before Xvfb gets its cursor, so a later id(cid) would throw.
    void glyph(uint32_t cid, uint32_t source, uint32_t mask, uint32_t fore, uint32_t back, int xhot, int yhot) {
        ASSERT_EQ(s.run(CursorServer::glyph(cid, source, mask, fore, back, xhot, yhot)), 0);
        // Core cursor colours have 16 bits a channel. Multiplying by 257 repeats the byte: 0xFF
        // becomes 0xFFFF and 0x10 becomes 0x1010.
        auto ch = [](uint32_t v, int shift) { return uint16_t(((v >> shift) & 0xFF) * 257); };
        xcb_create_cursor(x_.c, x_.make(cid), x_.id(source), mask ? x_.id(mask) : 0, ch(fore, 16), ch(fore, 8),
                          ch(fore, 0), ch(back, 16), ch(back, 8), ch(back, 0), uint16_t(xhot), uint16_t(yhot));
    }
    // Takes w * h pixels row by row. Both pid and pid + 1 are handed to our server, so callers
    // leave the two ids free.
    void argb(uint32_t cid, uint32_t pid, int w, int h, const std::vector<uint32_t>& pixels, int xhot, int yhot) {
        ASSERT_NE(s.picture(pid, pid + 1, w, h, 32, PICT_a8r8g8b8, pixels), nullptr);
        ASSERT_EQ(s.run(CursorServer::argb(cid, pid, xhot, yhot)), 0);
        const uint32_t pix = xcb_generate_id(x_.c), pic = xcb_generate_id(x_.c), gc = xcb_generate_id(x_.c);
        xcb_create_pixmap(x_.c, 32, pix, x_.root, uint16_t(w), uint16_t(h));
        xcb_create_gc(x_.c, gc, pix, 0, nullptr);
        xcb_put_image(x_.c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, uint16_t(w), uint16_t(h), 0, 0, 0, 32,
                      uint32_t(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
        xcb_render_create_picture(x_.c, pic, pix, x_.argbFormat(), 0, nullptr);
        xcb_render_create_cursor(x_.c, x_.make(cid), pic, uint16_t(xhot), uint16_t(yhot));
        // The cursor has its own copy of the image by now, so the picture, context and pixmap can
        // go.
        xcb_render_free_picture(x_.c, pic);
        xcb_free_gc(x_.c, gc);
        xcb_free_pixmap(x_.c, pix);
    }
    void anim(uint32_t cid, const std::vector<uint32_t>& frames, const std::vector<uint32_t>& delays) {
        ASSERT_EQ(s.run(CursorServer::anim(cid, frames.size(), frames, delays)), 0);
        std::vector<xcb_render_animcursorelt_t> elts;
        uint32_t d = 60;
        for (size_t i = 0; i < frames.size(); i++) {
            // The RENDER request needs a delay for each frame, while our side gets the short list
            // as it is. The last given delay carries on: {100} with three frames gives 100, 100,
            // 100. An empty list gives 60 throughout.
            if (i < delays.size()) d = delays[i];
            elts.push_back({x_.id(frames[i]), d});
        }
        xcb_render_create_anim_cursor(x_.c, x_.make(cid), uint32_t(elts.size()), elts.data());
    }
    // A mapped window on both sides (parent 0: the root), with the cursor (0: None).
    WindowPtr window(uint32_t name, int x, int y, int w, int h, uint32_t parent, uint32_t cursorId, int bw = 0) {
        // The parent and the cursor must have been made earlier, or the lookups throw. A new
        // window is stacked above its siblings, so the order of calls decides which one is under
        // the pointer where they overlap.
        WindowPtr w_ = s.window(x, y, w, h, parent ? windows_.at(parent) : nullptr, cursorId, bw);
        windows_[name] = w_;
        const uint32_t win = x_.make(name);
        uint32_t values[] = {cursorId ? x_.id(cursorId) : 0};
        xcb_create_window(x_.c, XCB_COPY_FROM_PARENT, win, parent ? x_.id(parent) : x_.root, int16_t(x), int16_t(y),
                          uint16_t(w), uint16_t(h), uint16_t(bw), XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_CURSOR, values);
        xcb_map_window(x_.c, win);
        return w_;
    }
    // The corners are relative to the window and x2, y2 are exclusive: 30, 30, 60, 60 becomes a
    // 30x30 rectangle at 30, 30. It replaces the earlier shape of that kind.
    void shape(uint32_t name, int kind, int x1, int y1, int x2, int y2) {
        s.shape(windows_.at(name), kind, x1, y1, x2, y2);
        xcb_rectangle_t r = {int16_t(x1), int16_t(y1), uint16_t(x2 - x1), uint16_t(y2 - y1)};
        xcb_shape_rectangles(x_.c, XCB_SHAPE_SO_SET, kind == ShapeInput ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING,
                             XCB_CLIP_ORDERING_UNSORTED, x_.id(name), 0, 0, 1, &r);
    }
    uint32_t ourId(uint32_t name) { return uint32_t(windows_.at(name)->drawable.id); }

    // Our image at the point: the frames last handed to the GUI after a warp there.
    Shown oursAt(uint32_t window, int x, int y) {
        // Callers give the same x and y to Oracle::at, so they are screen coordinates whatever
        // window is named. EXPECT is used because ASSERT can't return from a function with a
        // value.
        EXPECT_EQ(s.run(CursorServer::setPos(ourId(window), x, y)), 0);
        // Only the newest hand-out counts. When the warp produced none, the frames remembered from
        // before are returned.
        for (auto& sh : s.take()) last_ = sh;
        return last_;
    }

    CursorServer s;

private:
    // Only a reference, so the Oracle must outlive the Twin. In the tests it belongs to the
    // fixture and the Twin is local to the test body.
    Oracle& x_;
    std::map<uint32_t, WindowPtr> windows_;
    Shown last_;
};

class CursorsXvfb : public ::testing::Test {
protected:
    // Skipping here also skips the test body. Each test has its own fixture object, and so its own
    // Xvfb and an empty id map.
    void SetUp() override {
        if (!x.start()) GTEST_SKIP() << "Xvfb: " << x.xvfb.log();
    }
    Oracle x;
};

bool diagonal(int x, int y) { return (x + y) % 3 == 0; }

TEST_F(CursorsXvfb, CursorUnderThePointerEqualsXFixesImage) {
    Twin t(x);
    t.bitmap(B + 1, 17, 5, diagonal);
    // The mask drops columns 0 and 1 and row 0, which leaves 15 * 4 = 60 visible pixels of the 85.
    t.bitmap(B + 2, 17, 5, [](int xx, int y) { return xx > 1 && y > 0; });
    t.bitmap(B + 3, 16, 16, [](int xx, int y) { return xx == y || xx == 15 - y; });
    t.glyph(B + 10, B + 1, B + 2, 0xFF0000, 0x0000FF, 17, 5);   // hot spot at the size
    t.glyph(B + 11, B + 3, 0, 0x00FF00, 0x101010, 3, 4);        // no mask
    // With the source as its own mask only set pixels are visible, so the background colour never
    // shows.
    t.glyph(B + 12, B + 3, B + 3, 0xFFFFFF, 0, 15, 0);
    // RENDER expects premultiplied colour, so no channel exceeds its alpha: 0x80400000 has alpha
    // 0x80 and red 0x40.
    const std::vector<uint32_t> argb = {0xFF000000, 0x80400000, 0x00000000, 0xFFFFFFFF,
                                        0x40004000, 0xC0C0C0C0, 0xFF0000FF, 0x20100804};
    t.argb(B + 13, B + 30, 4, 2, argb, 1, 1);
    t.anim(B + 14, {B + 10, B + 11, B + 13}, {100});
    ASSERT_TRUE(x.ok());

    // Windows: a (own cursor) with an inheriting child and a grandchild of its own;
    // under (own) partly covered by shaped (a bounding shape) and holed (an input
    // shape); a bordered one; one showing the animation.
    t.window(100, 10, 10, 100, 80, 0, B + 10);
    t.window(101, 20, 20, 40, 40, 100, 0);
    t.window(102, 5, 5, 10, 10, 101, B + 12);
    t.window(200, 150, 10, 150, 100, 0, B + 11);
    t.window(201, 160, 20, 60, 60, 0, B + 13);
    t.window(202, 230, 20, 60, 60, 0, B + 12);
    // Leaves screen pixels 160 to 189 by 20 to 49 of window 201. At 200, 70, still within its
    // 60x60 size, window 200 is hit instead.
    t.shape(201, ShapeBounding, 0, 0, 30, 30);
    // Input reaches window 202 only from 260, 50 to 289, 79, so 235, 25 falls through to window
    // 200 although 202 is drawn there.
    t.shape(202, ShapeInput, 30, 30, 60, 60);
    t.window(300, 20, 130, 40, 40, 0, B + 11, 4);
    t.window(400, 200, 140, 50, 50, 0, B + 14);
    ASSERT_TRUE(x.ok());

    struct Point {
        const char* what;
        int x, y;
    } points[] = {
        {"own cursor", 12, 12},
        {"inherited", 40, 40},
        {"grandchild's own", 37, 37},
        {"inside the bounding shape", 165, 25},
        {"outside it: the window under", 200, 70},
        {"outside the input shape", 235, 25},
        {"inside it", 270, 60},
        {"the border", 20, 130},
        {"the inside of the bordered window", 40, 150},
        {"the window's last pixel", 109, 89},
    };
    for (const Point& p : points) {
        const Shown ours = t.oursAt(100, p.x, p.y);
        // A still cursor is one frame. This has to stop the test, since ours[0] is read next.
        ASSERT_EQ(ours.size(), 1u) << p.what;
        EXPECT_EQ(imageOf(ours[0]), x.at(p.x, p.y)) << p.what;
    }

    // The animation, frame by frame: each of our frames is the image Xvfb shows for
    // that frame cursor; the delays are the ones sent (one given, the rest follow).
    const Shown frames = t.oursAt(100, 210, 150);
    ASSERT_EQ(frames.size(), 3u);
    const uint32_t frameWindows[] = {100, 200, 201};
    // Places where Xvfb shows the frame cursors singly, in frame order: window 100 has B + 10,
    // window 200 has B + 11 (155 is left of window 201, which starts at 160), and window 201 has B
    // + 13.
    const std::pair<int, int> framePoints[] = {{12, 12}, {155, 90}, {165, 25}};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(frames[i].delay, 100u);
        (void)frameWindows[i];
        EXPECT_EQ(imageOf(frames[i]), x.at(framePoints[i].first, framePoints[i].second)) << "frame " << i;
    }
}

TEST_F(CursorsXvfb, GrabWindowCursorOutsideTheGrabWindow) {
    Twin t(x);
    t.bitmap(B + 1, 8, 8, [](int xx, int y) { return xx < y; });
    // The three cursors share a bitmap but differ in colours and hot spot, so a wrong choice of
    // cursor shows up in the comparison.
    t.glyph(B + 10, B + 1, 0, 0xAA0000, 0x000011, 1, 1);
    t.glyph(B + 11, B + 1, 0, 0x00AA00, 0x001100, 2, 2);
    t.glyph(B + 12, B + 1, 0, 0x0000AA, 0x110000, 3, 3);
    t.window(100, 10, 10, 100, 80, 0, B + 10);
    t.window(101, 20, 20, 40, 40, 100, B + 12);
    t.window(200, 150, 10, 100, 80, 0, B + 11);
    ASSERT_TRUE(x.ok());

    // An active grab on window 100 without a cursor of its own.
    auto* g = xcb_grab_pointer_reply(x.c,
                                     xcb_grab_pointer(x.c, 0, x.id(100), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                      XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                     nullptr);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->status, XCB_GRAB_STATUS_SUCCESS);
    free(g);
    // Our side is told of the grab directly, with our own id for the window. Both sides must be
    // changed together, here and when the grab ends.
    cursorSetGrab(0, t.ourId(100));

    struct Point {
        const char* what;
        int x, y;
    } points[] = {
        {"another window: the grab window's cursor", 200, 50},
        {"a child of the grab window: its own", 35, 35},
        {"the grab window itself", 12, 12},
    };
    for (const Point& p : points) {
        const Shown ours = t.oursAt(100, p.x, p.y);
        ASSERT_EQ(ours.size(), 1u) << p.what;
        EXPECT_EQ(imageOf(ours[0]), x.at(p.x, p.y)) << p.what;
    }
    xcb_ungrab_pointer(x.c, XCB_CURRENT_TIME);
    cursorSetGrab(0, 0);
    // The same point showed the cursor of window 100 during the grab and must now show that of
    // window 200, B + 11.
    const Shown ours = t.oursAt(100, 200, 50);
    EXPECT_EQ(imageOf(ours.at(0)), x.at(200, 50)) << "after the grab";
}

TEST_F(CursorsXvfb, RecolouredCursorsMatch) {
    Twin t(x);
    // A checkerboard, so both the foreground and the background colour are visible and a
    // recolouring that missed one would be noticed.
    t.bitmap(B + 1, 9, 9, [](int xx, int y) { return (xx ^ y) & 1; });
    t.glyph(B + 10, B + 1, 0, 0xFF0000, 0x00FF00, 4, 4);
    t.glyph(B + 11, B + 1, 0, 0x0000FF, 0xFFFF00, 0, 0);
    t.window(100, 10, 10, 100, 80, 0, B + 10);
    t.window(200, 150, 10, 100, 80, 0, B + 11);
    // Makes B + 10 the shown cursor and empties the queue of hand-outs, so what take() returns
    // after the recolouring comes from the recolouring.
    ASSERT_EQ(t.oursAt(100, 20, 20).size(), 1u);
    // The shown one and another: both recoloured on both sides.
    for (uint32_t cid : {B + 10, B + 11}) {
        ASSERT_EQ(t.s.run(CursorServer::recolor(cid, 0x123456, 0xABCDEF)), 0);
        // The same colours in 16-bit channels, each byte repeated: 0x12 becomes 0x1212.
        xcb_recolor_cursor(x.c, x.id(cid), 0x1212, 0x3434, 0x5656, 0xABAB, 0xCDCD, 0xEFEF);
    }
    // Read from take() and not through oursAt, which would fall back on remembered frames. If
    // nothing was sent again, at(0) throws.
    const Shown shown = t.s.take().at(0);
    EXPECT_EQ(imageOf(shown.at(0)), x.at(20, 20)) << "the shown cursor is sent again";
    // B + 11 was not under the pointer when it was recoloured, so its new colours are first seen
    // on this warp. Its hot spot 0, 0 tells it from B + 10, now coloured alike.
    EXPECT_EQ(imageOf(t.oursAt(100, 160, 20).at(0)), x.at(160, 20));
}

}  // namespace
}  // namespace qortest
