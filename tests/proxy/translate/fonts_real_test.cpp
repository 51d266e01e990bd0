// Fonts and glyph-cache text through qorcx's handler table on Xvfb (through xtrace),
// against a reference Xvfb of the same depth that draws the same glyphs from a PCF
// font (bdftopcf) on its font path.  The session's side sends CreateFont, AddGlyph
// and DrawText; the reference's PolyText8/16 and ImageText8/16 of the same strings;
// both pixmaps must then be equal pixel for pixel, at depths 24 and 16, with solid,
// stippled, opaque-stippled and tiled GCs, clip masks, and "GlyphPreferCopyPlane".
// The glyph cache's pixmaps are measured with GetGeometry and counted with X-Resource;
// malformed glyphs and an exhausted id range are refused with nothing sent.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <bit>
#include <random>
#include <sstream>

#include "proxy/display/host_profile.h"
#include "proxy/translate/fonts.h"
#include "support/font_defs.h"
#include "support/proxy_twin.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_PIXMAP;
using qortest::FontDef;
using qortest::GlyphDef;

// Resource ids as the session names them. The host server knows the same objects under other ids,
// so a direct connection has to go through hostIdOf first. The fixture creates the drawing ids in
// prepareScene and makeGCs; a test that skips those has no target pixmap or GC.
constexpr uint32_t kTarget = 0x200010;  // the drawn pixmap
constexpr uint32_t kStipple = 0x200011;
constexpr uint32_t kTile = 0x200012;
constexpr uint32_t kClip = 0x200013;
constexpr uint32_t kGC = 0x200020;
constexpr uint32_t kTermFont = 0x200030;
constexpr uint32_t kPropFont = 0x200031;
// Size of the target pixmap and also of both servers' screens. At 480 pixels a row takes 960 bytes
// with 2 bytes a pixel and 1920 with 4, so image rows carry no padding, which expectSamePixels
// relies on when it turns a byte offset into x and y.
constexpr uint16_t kWidth = 480, kHeight = 200;

// A direct xcb connection (not through xtrace).
struct Conn {
    // xcb_connect returns an object even when connecting fails, so success is read from the error
    // state, and the destructor may disconnect in both cases. The screen data belongs to the
    // connection and ends with it.
    explicit Conn(const std::string& name) : c(xcb_connect(name.c_str(), nullptr)) {
        ok = !xcb_connection_has_error(c);
        if (ok) screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~Conn() { xcb_disconnect(c); }
    // A round trip: the server answers GetInputFocus after the requests sent earlier on this
    // connection, so they have taken effect when this returns. It says nothing about requests
    // still on their way on another connection.
    void sync() { free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
    // Reads the planes of the drawable as ZPixmap data. A failed request gives an empty vector,
    // which callers must check for, since two empty images would compare equal.
    std::vector<uint8_t> image(xcb_drawable_t d, uint16_t w, uint16_t h) {
        xcb_get_image_reply_t* r =
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, 0, 0, w, h, ~0u), nullptr);
        std::vector<uint8_t> out;
        if (r) out.assign(xcb_get_image_data(r), xcb_get_image_data(r) + xcb_get_image_data_length(r));
        free(r);
        return out;
    }
    // On failure w and h keep their old values, so the result has to be tested before they are
    // used.
    bool geometry(xcb_drawable_t d, uint16_t* w, uint16_t* h) {
        xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, d), nullptr);
        if (!r) return false;
        *w = r->width;
        *h = r->height;
        free(r);
        return true;
    }
    xcb_connection_t* c;
    const xcb_screen_t* screen = nullptr;
    bool ok = false;
};

// Rectangles of a pattern, drawn the same on both displays.
std::vector<xcb_rectangle_t> patternRects(uint32_t seed, int n, uint16_t w, uint16_t h) {
    // The sequence of mt19937 is fixed by the C++ standard and the draws happen in a set order, so
    // one seed gives one list. Sizes run from 1 to half the extent plus 1: for w = 8 that is 1 to
    // 5. A rectangle may reach past the edge, where the server clips it.
    std::mt19937 rng(seed);
    std::vector<xcb_rectangle_t> out;
    for (int i = 0; i < n; i++) {
        const int16_t x = int16_t(rng() % w), y = int16_t(rng() % h);
        out.push_back({x, y, uint16_t(1 + rng() % (w / 2 + 1)), uint16_t(1 + rng() % (h / 2 + 1))});
    }
    return out;
}
void drawPattern(xcb_connection_t* c, xcb_drawable_t d, uint32_t fore, uint32_t back,
                 const std::vector<xcb_rectangle_t>& rects, uint16_t w, uint16_t h) {
    // The GC starts with the back colour as its foreground to flood the drawable, then switches to
    // fore for the rectangles. Both pixels must already be in the display's own form, as nothing
    // is converted here.
    const xcb_gcontext_t g = xcb_generate_id(c);
    xcb_create_gc(c, g, d, XCB_GC_FOREGROUND, &back);
    const xcb_rectangle_t all = {0, 0, w, h};
    xcb_poly_fill_rectangle(c, d, g, 1, &all);
    xcb_change_gc(c, g, XCB_GC_FOREGROUND, &fore);
    xcb_poly_fill_rectangle(c, d, g, uint32_t(rects.size()), rects.data());
    xcb_free_gc(c, g);
}

// One AddGlyph of a glyph: 8-bit metrics when every value fits a signed byte.
Packet addGlyphPacket(uint32_t font, const GlyphDef& g) {
    // The order of the metrics is the wire order. One value outside -128 to 127 moves the five of
    // them to 16 bits, since a single flag byte (2 for bytes, 0 for 16-bit values) covers the
    // whole set.
    const int m[5] = {g.lsb, g.rsb, g.width, g.ascent, g.descent};
    bool small = true;
    for (int v : m) small &= v >= -128 && v <= 127;
    Writer w;
    w.u32(font).u8(g.code >> 8).u8(g.code & 255).u8(small ? 2 : 0);
    for (int v : m) small ? w.u8(uint8_t(int8_t(v))) : w.u16(uint16_t(int16_t(v)));
    // The bitmap has the ink size, not the advance width, and its rows are padded to whole bytes
    // only. An ink width of 10 and a height of 5 give 2 bytes a row and 10 bytes in total.
    const int width = g.rsb - g.lsb, height = g.ascent + g.descent;
    for (int r = 0; r < height; r++)
        for (int b = 0; b < (width + 7) / 8; b++) w.u8(qortest::glyphRowByte(g.rows[size_t(r)], b));
    return w.packet(88);
}

std::vector<Packet> fontPackets(uint32_t id, const FontDef& def) {
    // The minimums start at the top and the maximums at the bottom of the byte range, so the first
    // glyph sets all four. The result is a bounding box of rows and columns; codes inside it
    // without a glyph are the missing characters.
    unsigned firstRow = 255, lastRow = 0, firstCol = 255, lastCol = 0;
    for (const GlyphDef& g : def.glyphs) {
        firstRow = std::min(firstRow, g.code >> 8);
        lastRow = std::max(lastRow, g.code >> 8);
        firstCol = std::min(firstCol, g.code & 255);
        lastCol = std::max(lastCol, g.code & 255);
    }
    // CreateFont has to come first in the list, because the AddGlyph packets that follow name the
    // font by its id.
    std::vector<Packet> out = {Writer()
                                   .u32(id)
                                   .u8(firstRow)
                                   .u8(lastRow)
                                   .u8(firstCol)
                                   .u8(lastCol)
                                   .u16(uint16_t(def.ascent))
                                   .u16(uint16_t(def.descent))
                                   .packet(87)};
    for (const GlyphDef& g : def.glyphs) out.push_back(addGlyphPacket(id, g));
    return out;
}

Packet drawTextPacket(uint32_t drawable, uint32_t gc, int bpc, bool image, int16_t x, int16_t y,
                      const std::vector<uint8_t>& chars) {
    // The flag byte holds the bytes per character in its low bits and 4 for image text, so 16-bit
    // image text is 2 | 4 = 6. No character count is written: the length of the payload implies
    // it. Negative coordinates go out as 16-bit two's complement.
    Writer w;
    w.u32(drawable).u32(gc).u8(uint8_t(bpc | (image ? 4 : 0))).u16(uint16_t(x)).u16(uint16_t(y));
    for (uint8_t c : chars) w.u8(c);
    return w.packet(84);
}

// The GC kinds of the rows.
enum GCKind { kSolid, kStippled, kOpaqueStippled, kTiled, kSolidClipped, kTiledRects, kStippledRects };
const char* kindName(int k) {
    static const char* names[] = {"solid",        "stippled", "opaque-stippled", "tiled", "solid with clip mask",
                                  "tiled with clip rectangles", "stippled with clip rectangles"};
    return names[k];
}

// The clip rectangles of the kinds that have them (apart from each other, as the
// protocol asks of a clip list).
const xcb_rectangle_t kClipRects[] = {{20, 10, 150, 60}, {200, 40, 120, 120}, {30, 110, 140, 70}, {340, 0, 1, 200}};

// The servers and the font directory live for a whole suite, the connections for one test. A test
// draws through dispatch on one side and through ref on the other, then compares the two target
// pixmaps; ours reaches the proxy's host directly, to paint patterns and to read pixels back.
class FontText : public TranslateTest {
protected:
    // Both servers get the same arguments, so their screens agree in size and depth. With -noreset
    // a server keeps running unchanged when its last client leaves, which happens here as tests
    // open and close their connections.
    static void startFor(int depth) {
        const std::vector<std::string> args = {"-noreset", "-screen", "0",
                                               std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x" +
                                                   std::to_string(depth)};
        startServers(args);
        reference = new qortest::XvfbServer;
        ASSERT_TRUE(reference->start(args)) << reference->log();
        fontDir = new qortest::TempDir;
        std::string why;
        ASSERT_TRUE(qortest::makeFontDirectory(
            *fontDir, {&qortest::terminalFontDef(), &qortest::proportionalFontDef()}, &why))
            << why;
    }
    // The pointers are shared by the suites of both depths, so they are cleared here before the
    // next suite fills them again.
    static void stopAll() {
        delete reference;
        reference = nullptr;
        delete fontDir;
        fontDir = nullptr;
        stopServers();
    }
    void SetUp() override {
        TranslateTest::SetUp();
        PlovaHandlerLayer scratch{};
        qorx::fillFontSlots(scratch);
        // The profile is a process-wide setting, so it is put back both here and in TearDown;
        // otherwise a test that turns CopyPlane on would change how the tests after it draw.
        qorx::hostProfile.glyphPreferCopyPlane = false;
        ref = std::make_unique<Conn>(reference->display());
        ours = std::make_unique<Conn>(xvfb->display());
        ASSERT_TRUE(ref->ok);
        ASSERT_TRUE(ours->ok);
        depth = ref->screen->root_depth;
        maps = std::make_unique<qortest::ProxyTwinMaps>(ref->c);
        const std::string path = fontDir->path() + "/";
        // An xcb_str_t is one length byte followed by the characters without a terminator, hence 1
        // + size bytes. The length must fit that byte, so the path may have at most 255
        // characters.
        xcb_str_t* entry = static_cast<xcb_str_t*>(malloc(1 + path.size()));
        entry->name_len = uint8_t(path.size());
        memcpy(reinterpret_cast<char*>(entry) + 1, path.data(), path.size());
        // The checked request waits for the server's verdict, so a font directory it refuses fails
        // here and not later as an unknown font name.
        ASSERT_EQ(xcb_request_check(ref->c, xcb_set_font_path_checked(ref->c, 1, entry)), nullptr);
        free(entry);
    }
    void TearDown() override {
        qorx::hostProfile.glyphPreferCopyPlane = false;
        // Closing the reference connection makes its server drop the pixmaps, fonts and GCs the
        // test created there, which is why the tests do not free them one by one.
        ref.reset();
        ours.reset();
        TranslateTest::TearDown();
    }

    // Both fonts on both sides; the target pixmap and the pattern pixmaps.
    void prepareScene() {
        std::vector<Packet> p = fontPackets(kTermFont, qortest::terminalFontDef());
        std::vector<Packet> q = fontPackets(kPropFont, qortest::proportionalFontDef());
        p.insert(p.end(), q.begin(), q.end());
        // The session's pixmaps are declared with depth 24 or 1 even when the host runs at 16. The
        // reference pixmaps below take the real screen depth.
        p.push_back(createPixmapPacket(kTarget, kWidth, kHeight, 24));
        p.push_back(createPixmapPacket(kStipple, 16, 16, 1));
        p.push_back(createPixmapPacket(kTile, 8, 8, 24));
        p.push_back(createPixmapPacket(kClip, kWidth, kHeight, 1));
        ASSERT_EQ(dispatch(p), 0);
        // The patterns are drawn next over a different connection, and servers keep no order
        // between connections. Without this wait that drawing could name pixmaps the host has not
        // created yet.
        sync();
        refFont[0] = openFont(qortest::terminalFontDef().name);
        refFont[1] = openFont(qortest::proportionalFontDef().name);
        const xcb_window_t root = ref->screen->root;
        refTarget = xcb_generate_id(ref->c);
        xcb_create_pixmap(ref->c, uint8_t(depth), refTarget, root, kWidth, kHeight);
        refStipple = xcb_generate_id(ref->c);
        xcb_create_pixmap(ref->c, 1, refStipple, root, 16, 16);
        refTile = xcb_generate_id(ref->c);
        xcb_create_pixmap(ref->c, uint8_t(depth), refTile, root, 8, 8);
        refClip = xcb_generate_id(ref->c);
        xcb_create_pixmap(ref->c, 1, refClip, root, kWidth, kHeight);
        // The same patterns on both sides.
        struct P {
            uint32_t session;
            xcb_pixmap_t reference;
            uint32_t fore, back;
            uint32_t seed;
            int n;
            uint16_t w, h;
        };
        const P patterns[] = {{kTarget, refTarget, 0x336699, 0xC0C0C0, 7, 12, kWidth, kHeight},
                              {kStipple, refStipple, 1, 0, 8, 5, 16, 16},
                              {kTile, refTile, 0xFF8000, 0x0040FF, 9, 3, 8, 8},
                              {kClip, refClip, 1, 0, 10, 25, kWidth, kHeight}};
        for (const P& pt : patterns) {
            // Depth-1 pixmaps hold plain 1 and 0 bits, not colours, so their values skip the pixel
            // conversion that the target and the tile need.
            const bool bitmap = pt.session == kStipple || pt.session == kClip;
            const auto rects = patternRects(pt.seed, pt.n, pt.w, pt.h);
            drawPattern(ours->c, hostIdOf(RES_PIXMAP, pt.session), bitmap ? pt.fore : pixel(pt.fore),
                        bitmap ? pt.back : pixel(pt.back), rects, pt.w, pt.h);
            drawPattern(ref->c, pt.reference, bitmap ? pt.fore : maps->pixel(pt.fore, 24),
                        bitmap ? pt.back : maps->pixel(pt.back, 24), rects, pt.w, pt.h);
        }
        // The patterns must be in place before the proxy draws text on the same pixmaps over its
        // own connection. A late pattern would paint over the text.
        ours->sync();
        ref->sync();
    }
    // A font that cannot be opened is reported with its name, but the id is returned all the same
    // and the test goes on.
    xcb_font_t openFont(const std::string& name) {
        const xcb_font_t f = xcb_generate_id(ref->c);
        EXPECT_EQ(xcb_request_check(ref->c, xcb_open_font_checked(ref->c, f, uint16_t(name.size()), name.c_str())),
                  nullptr)
            << name;
        return f;
    }
    // Our host's pixel of a session pixel, as qorcx converts it.
    uint32_t pixel(uint32_t rgb) { return qorx::pixelToHost(rgb, uint8_t(depth == 16 ? 16 : 24)); }

    // A GC of the kind on both sides (function, colours and origins from the seed);
    // the reference's takes the font.  Returns the reference GC.
    xcb_gcontext_t makeGCs(int kind, int font, std::mt19937& rng) {
        // Copy (3) stands twice and so comes up in two of five draws; the others are xor (6), or
        // (7) and copyInverted (12). The last three make the result depend on what is already in
        // the target or invert the source.
        const uint32_t functions[] = {3, 3, 6, 7, 12};
        const uint32_t fn = functions[rng() % 5];
        const uint32_t fg = uint32_t(rng()) & 0xFFFFFF, bg = uint32_t(rng()) & 0xFFFFFF;
        const int16_t ox = int16_t(rng() % 32) - 16, oy = int16_t(rng() % 32) - 16;
        const uint32_t fontId = font ? kPropFont : kTermFont;
        // function, foreground, background, fill style, tile, stipple, origins, font,
        // clip origins, clip mask.
        uint32_t mask = 0x1 | 0x4 | 0x8 | 0x100 | 0x4000;
        // X reads GC values in rising order of their mask bits, so the pushes below must follow
        // that order: fill style, tile, stipple, tile origins, font, clip origins, clip mask. A
        // value pushed out of turn would be taken for its neighbour.
        std::vector<uint32_t> values = {fn, fg, bg};
        uint32_t fill = 0;
        const bool rects = kind == kTiledRects || kind == kStippledRects;
        switch (kind) {
        case kStippled: case kStippledRects: fill = 2; break;
        case kOpaqueStippled: fill = 3; break;
        case kTiled: case kTiledRects: fill = 1; break;
        default: break;
        }
        const bool tiled = fill == 1, stippled = fill >= 2;
        values.push_back(fill);
        if (tiled) {
            mask |= 0x400;
            values.push_back(kTile);
        }
        if (stippled) {
            mask |= 0x800;
            values.push_back(kStipple);
        }
        if (tiled || stippled) {
            mask |= 0x1000 | 0x2000;
            // The session's list takes the origin as an unsigned 16-bit value, the reference's as
            // a sign-extended 32-bit one: -3 becomes 0xFFFD here and 0xFFFFFFFD there.
            values.push_back(uint16_t(ox));
            values.push_back(uint16_t(oy));
        }
        values.push_back(fontId);
        if (kind == kSolidClipped || rects) {
            mask |= 0x20000 | 0x40000;
            // The clip origin takes the same pair swapped, so it differs from the tile origin
            // unless ox equals oy. The reference side swaps it in the same way, and the two must
            // stay in step.
            values.push_back(uint16_t(oy));
            values.push_back(uint16_t(ox));
        }
        if (kind == kSolidClipped) {
            mask |= 0x80000;
            values.push_back(kClip);
        }
        // The clip part after the value list: the rectangles as boxes.
        Writer boxes;
        // Boxes hold two corners where xcb rectangles hold a corner and a size: {20, 10, 150, 60}
        // is sent as 20, 10, 170, 70.
        for (const xcb_rectangle_t& b : kClipRects)
            boxes.u16(uint16_t(b.x)).u16(uint16_t(b.y)).u16(uint16_t(b.x + b.width)).u16(uint16_t(b.y + b.height));
        (void)dispatch(idPacket(5, kGC));
        // The top bit in the mask word announces the boxes after the value list. It is added to
        // the packet's word only; gcValueList gets the plain mask, as the boxes are not one of its
        // values.
        EXPECT_EQ(dispatch(Writer()
                               .u32(kGC)
                               .u8(24)
                               .u32(mask | (rects ? 0x80000000u : 0))
                               .bytes(qortest::plova::gcValueList(mask, values))
                               .bytes(rects ? boxes.packet(0).payload : qortest::plova::Bytes{})
                               .packet(3)),
                  0);
        // The reference's values in xcb's order (the same bits).
        std::vector<uint32_t> r = {fn, maps->pixel(fg, 24), maps->pixel(bg, 24), fill};
        if (tiled) r.push_back(refTile);
        if (stippled) r.push_back(refStipple);
        if (tiled || stippled) {
            r.push_back(uint32_t(int32_t(ox)));
            r.push_back(uint32_t(int32_t(oy)));
        }
        r.push_back(refFont[font]);
        if (kind == kSolidClipped || rects) {
            r.push_back(uint32_t(int32_t(oy)));
            r.push_back(uint32_t(int32_t(ox)));
        }
        if (kind == kSolidClipped) r.push_back(refClip);
        const xcb_gcontext_t g = xcb_generate_id(ref->c);
        xcb_create_gc(ref->c, g, refTarget, mask, r.data());
        // SetClipRectangles brings its own origin, so oy and ox are given again. The count of 4 is
        // the length of kClipRects and has to change with it.
        if (rects)
            xcb_set_clip_rectangles(ref->c, XCB_CLIP_ORDERING_UNSORTED, g, oy, ox, 4, kClipRects);
        return g;
    }

    // A random string of the font: present and missing characters; 2 bytes a
    // character in 16-bit form (row, column).
    static std::vector<uint8_t> randomString(std::mt19937& rng, int font, int bpc, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; i++) {
            // One draw in sixteen picks a missing character: 0x80 to 0xFF in the terminal font, 0
            // to 0x1F in the proportional one. For the latter, 1 to 9 give 0x20 to 0x7E and 10 to
            // 15 give row 1, 0x100 to 0x13F.
            const unsigned pick = rng() % 16;
            unsigned code;
            if (font == 0)
                code = pick == 0 ? 0x80 + rng() % 0x80 : rng() % 127;
            else
                code = pick == 0 ? rng() % 0x20 : pick < 10 ? 0x20 + rng() % 0x5F : 0x100 + rng() % 0x40;
            if (bpc == 1) {
                // The 8-bit form keeps the low byte, so a row 1 code such as 0x141 becomes 0x41.
                out.push_back(uint8_t(code));
            } else {
                if (pick == 1) code |= 0x200;  // a row outside the font
                out.push_back(uint8_t(code >> 8));
                out.push_back(uint8_t(code));
            }
        }
        return out;
    }

    // The reference's text request of the string.
    void referenceText(xcb_gcontext_t gc, int bpc, bool image, int16_t x, int16_t y, const std::vector<uint8_t>& s) {
        // The count is in characters, not bytes. Image text carries it in one byte, so callers
        // must keep such strings to 255 characters; poly text has no such limit here because it is
        // split below.
        const size_t n = s.size() / size_t(bpc);
        if (image) {
            if (bpc == 1)
                xcb_image_text_8(ref->c, uint8_t(n), refTarget, gc, x, y, reinterpret_cast<const char*>(s.data()));
            else
                xcb_image_text_16(ref->c, uint8_t(n), refTarget, gc, x, y,
                                  reinterpret_cast<const xcb_char2b_t*>(s.data()));
            return;
        }
        // Items of up to 254 characters, each continuing where the last ended.
        std::vector<uint8_t> items;
        // In a PolyText item a length byte of 255 means a font change, so 254 is the longest run.
        // A string of 300 characters becomes items of 254 and 46, each with a delta of 0 after its
        // length.
        for (size_t at = 0; at < n; at += 254) {
            const size_t k = std::min<size_t>(254, n - at);
            items.push_back(uint8_t(k));
            items.push_back(0);
            items.insert(items.end(), s.begin() + long(at * size_t(bpc)), s.begin() + long((at + k) * size_t(bpc)));
        }
        if (bpc == 1)
            xcb_poly_text_8(ref->c, refTarget, gc, x, y, uint32_t(items.size()), items.data());
        else
            xcb_poly_text_16(ref->c, refTarget, gc, x, y, uint32_t(items.size()), items.data());
    }

    // Both pixmaps, compared; the first differing pixel in the message.
    void expectSamePixels(const std::string& what) {
        // The proxy's drawing and the image request below travel on separate connections, so the
        // proxy's side has to be finished before ours reads the pixmap.
        sync();
        ref->sync();
        const auto a = ours->image(hostIdOf(RES_PIXMAP, kTarget), kWidth, kHeight);
        const auto b = ref->image(refTarget, kWidth, kHeight);
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        if (a != b) {
            // Bytes per pixel, exact because the rows have no padding. With 4 bytes a pixel, a
            // first difference at byte 1930 is pixel 482, reported as x 2, y 1. The search needs
            // no bound, since the vectors have equal length and are known to differ.
            const size_t bpp = a.size() / (size_t(kWidth) * kHeight);
            size_t i = 0, diff = 0;
            while (a[i] == b[i]) i++;
            for (size_t k = 0; k < a.size(); k++) diff += a[k] != b[k];
            ADD_FAILURE() << what << ": " << diff << " bytes differ, first at x " << (i / bpp) % kWidth << ", y "
                          << (i / bpp) / kWidth;
        }
        // A request the host refused can leave the pixels equal by chance, so its errors are
        // checked as well.
        EXPECT_EQ(hostErrors(), 0) << what;
    }

    // Rows of random texts with every GC kind and text form, at one depth.
    void runTwinRows(uint32_t seed) {
        // A failed ASSERT in a helper returns from that helper alone; this wrapper stops the rows
        // as well. The scene is built once, so the rows draw over each other's results and the
        // first mismatch reported is the one to look at.
        ASSERT_NO_FATAL_FAILURE(prepareScene());
        expectSamePixels("the patterns");
        std::mt19937 rng(seed);
        for (int font = 0; font < 2; font++)
            for (int form = 0; form < 4; form++) {
                // Bit 0 of the form selects 16-bit characters and the upper half selects image
                // text: 0 and 1 are PolyText8 and 16, 2 and 3 are ImageText8 and 16.
                const int bpc = form & 1 ? 2 : 1;
                const bool image = form >= 2;
                for (int kind = kSolid; kind <= kSolidClipped; kind++) {
                    // Image text ignores the fill style: the solid kinds and one tiled.
                    if (image && kind != kSolid && kind != kSolidClipped && kind != kTiled) continue;
                    std::ostringstream what;
                    what << (font ? "proportional" : "terminal") << (image ? " ImageText" : " PolyText")
                         << bpc * 8 << ", " << kindName(kind);
                    SCOPED_TRACE(what.str());
                    const xcb_gcontext_t gc = makeGCs(kind, font, rng);
                    for (int i = 0; i < 6; i++) {
                        size_t n = 1 + rng() % 40;
                        // The last string of a row tests the length limits: 255 is the most an
                        // image text request can count, and 300 makes poly text need a second
                        // item.
                        if (i == 5) n = image ? 255 : 300;
                        const auto s = randomString(rng, font, bpc, n);
                        // x runs from -40 to 479 and y from 0 to 219, so some strings start left
                        // of the pixmap or have their baseline below it and are cut at the edges.
                        const int16_t x = int16_t(rng() % (kWidth + 40)) - 40;
                        const int16_t y = int16_t(rng() % (kHeight + 20));
                        ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, bpc, image, x, y, s)), 0);
                        referenceText(gc, bpc, image, x, y, s);
                    }
                    // This frees the reference's GC. The session's GC stays until the next makeGCs
                    // call replaces it under the same id.
                    xcb_free_gc(ref->c, gc);
                    expectSamePixels(what.str());
                }
            }
        // Image text through CopyPlane.
        qorx::hostProfile.glyphPreferCopyPlane = true;
        for (int font = 0; font < 2; font++)
            for (int kind : {kSolid, kSolidClipped}) {
                SCOPED_TRACE(std::string("CopyPlane, ") + (font ? "proportional, " : "terminal, ") + kindName(kind));
                const xcb_gcontext_t gc = makeGCs(kind, font, rng);
                for (int bpc = 1; bpc <= 2; bpc++)
                    for (int i = 0; i < 4; i++) {
                        const auto s = randomString(rng, font, bpc, 1 + rng() % 60);
                        const int16_t x = int16_t(rng() % kWidth), y = int16_t(rng() % kHeight);
                        ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, bpc, true, x, y, s)), 0);
                        referenceText(gc, bpc, true, x, y, s);
                    }
                xcb_free_gc(ref->c, gc);
                expectSamePixels("CopyPlane");
            }
    }

    // Tiled and stippled GCs with clip rectangles: poly text (both forms) and image
    // text keep to the rectangles, and a rectangle over the whole target drawn with
    // the GC afterwards shows that the GC's clip is the rectangles again.
    void runClipRectangleRows(uint32_t seed) {
        ASSERT_NO_FATAL_FAILURE(prepareScene());
        std::mt19937 rng(seed);
        for (int kind : {kTiledRects, kStippledRects})
            for (int font = 0; font < 2; font++)
                for (int form : {0, 1, 2}) {
                    const int bpc = form == 1 ? 2 : 1;
                    const bool image = form == 2;
                    std::ostringstream what;
                    what << (font ? "proportional" : "terminal") << (image ? " ImageText" : " PolyText") << bpc * 8
                         << ", " << kindName(kind);
                    SCOPED_TRACE(what.str());
                    const xcb_gcontext_t gc = makeGCs(kind, font, rng);
                    for (int i = 0; i < 5; i++) {
                        const auto s = randomString(rng, font, bpc, 1 + rng() % 60);
                        const int16_t x = int16_t(rng() % (kWidth + 40)) - 40;
                        const int16_t y = int16_t(rng() % (kHeight + 20));
                        ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, bpc, image, x, y, s)), 0);
                        referenceText(gc, bpc, image, x, y, s);
                    }
                    // Comparing before the rectangle is drawn tells wrong text apart from a wrong
                    // clip left in the GC. The reference GC must live until that rectangle has
                    // been drawn too.
                    expectSamePixels(what.str() + ": the text");
                    ASSERT_EQ(dispatch(Writer().u32(kTarget).u32(kGC).u16(0).u16(0).u16(kWidth).u16(kHeight)
                                           .packet(14)),
                              0);
                    const xcb_rectangle_t all = {0, 0, kWidth, kHeight};
                    xcb_poly_fill_rectangle(ref->c, refTarget, gc, 1, &all);
                    xcb_free_gc(ref->c, gc);
                    expectSamePixels(what.str() + ": the rectangle after it");
                }
    }

    // The row is given as a character's high byte and must lie in the font's range, as it is used
    // as an index from firstRow without a check. 0 is returned for an unknown font and for a row
    // without a cache.
    uint32_t cacheOf(uint32_t font, unsigned row) {
        qorx::CachedFont* f = qorx::lookupCachedFont(font);
        return f ? f->rows[row - f->firstRow].pixmap : 0;
    }

    static inline qortest::XvfbServer* reference = nullptr;
    static inline qortest::TempDir* fontDir = nullptr;
    std::unique_ptr<Conn> ref, ours;
    std::unique_ptr<qortest::ProxyTwinMaps> maps;  // the reference's pixels of session pixels
    int depth = 24;
    xcb_font_t refFont[2] = {};
    xcb_pixmap_t refTarget = 0, refStipple = 0, refTile = 0, refClip = 0;
};

// The depth is fixed when a server starts, so each depth is a suite with servers of its own.
class FontText24 : public FontText {
protected:
    static void SetUpTestSuite() { startFor(24); }
    static void TearDownTestSuite() { stopAll(); }
};
class FontText16 : public FontText {
protected:
    static void SetUpTestSuite() { startFor(16); }
    static void TearDownTestSuite() { stopAll(); }
};

TEST_F(FontText24, TextDrawsAsTheReferenceWithEveryFillAndForm) { runTwinRows(24); }
TEST_F(FontText16, TextDrawsAsTheReferenceWithEveryFillAndForm) { runTwinRows(16); }
TEST_F(FontText24, TiledAndStippledTextKeepsTheClipRectangles) { runClipRectangleRows(31); }
TEST_F(FontText16, TiledAndStippledTextKeepsTheClipRectangles) { runClipRectangleRows(17); }

// The tiled GC with a clip mask refuses poly text with nothing drawn and its host GC
// as it was: image text through it afterwards, and poly text once the clip mask is
// None, match the reference.
TEST_F(FontText24, TiledGCWithClipMaskRefusesPolyTextAndStaysAsItWas) {
    ASSERT_NO_FATAL_FAILURE(prepareScene());
    std::mt19937 rng(5);
    const xcb_gcontext_t gc = makeGCs(kTiled, 1, rng);
    const uint32_t clip[] = {3, 5, refClip};
    // The three values follow the mask bits 0x20000, 0x40000 and 0x80000, which together are the
    // 0xE0000 sent on the session's side, so both GCs get clip origin 3, 5 and the same mask.
    xcb_change_gc(ref->c, gc, XCB_GC_CLIP_ORIGIN_X | XCB_GC_CLIP_ORIGIN_Y | XCB_GC_CLIP_MASK, clip);
    ASSERT_EQ(dispatch(Writer().u32(kGC).u32(0xE0000).bytes(qortest::plova::gcValueList(0xE0000, {3, 5, kClip}))
                           .packet(4)),
              0);
    const auto s = randomString(rng, 1, 1, 20);
    // The mark comes after the GC change, so the ChangeGC sent for the setup cannot be mistaken
    // for one sent by the refused text.
    markTrace();
    EXPECT_EQ(dispatch(drawTextPacket(kTarget, kGC, 1, false, 10, 50, s)), 17);
    const std::string t = traced();
    EXPECT_EQ(t.find("PolyFillRectangle"), std::string::npos) << t;
    EXPECT_EQ(t.find("ChangeGC"), std::string::npos) << t;
    // Image text ignores the fill style, so the tile does not stand in its way. The refused string
    // was not drawn on the reference, so the comparison after this also shows that the refusal
    // left no pixels.
    ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, 1, true, 30, 120, s)), 0);
    referenceText(gc, 1, true, 30, 120, s);
    expectSamePixels("after the refusal");
    // The value 0 for the clip mask is None; the clip origins keep their values but no longer
    // matter.
    ASSERT_EQ(dispatch(Writer().u32(kGC).u32(0x80000).bytes(qortest::plova::gcValueList(0x80000, {0})).packet(4)), 0);
    const uint32_t none = 0;
    xcb_change_gc(ref->c, gc, XCB_GC_CLIP_MASK, &none);
    ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, 1, false, 40, 160, s)), 0);
    referenceText(gc, 1, false, 40, 160, s);
    expectSamePixels("without the clip mask");
    xcb_free_gc(ref->c, gc);
}

// With "GlyphPreferCopyPlane" image text of the terminal font sends one CopyPlane of
// bit plane 1 a drawn glyph, and one ChangeGC restores the GC.
TEST_F(FontText24, CopyPlaneOfPlaneOneForEachGlyph) {
    ASSERT_NO_FATAL_FAILURE(prepareScene());
    qorx::hostProfile.glyphPreferCopyPlane = true;
    std::mt19937 rng(8);
    const xcb_gcontext_t gc = makeGCs(kSolid, 0, rng);
    // Eight present characters and two missing ones.
    const std::vector<uint8_t> s = {'A', 'b', 0x90, 'c', 'D', 'e', 0xF0, 'f', 'G', 'h'};
    markTrace();
    ASSERT_EQ(dispatch(drawTextPacket(kTarget, kGC, 1, true, 20, 40, s)), 0);
    const std::string t = traced();
    size_t copies = 0, planeOne = 0;
    std::istringstream lines(t);
    // The trace is counted line by line, and the bit plane is looked for on the same line as the
    // request, so a copy with another plane makes the two counts differ.
    for (std::string line; std::getline(lines, line);)
        if (line.find("CopyPlane") != std::string::npos) {
            copies++;
            planeOne += line.find("bit-plane=0x00000001") != std::string::npos;
        }
    EXPECT_EQ(copies, 8u) << t;
    EXPECT_EQ(planeOne, 8u) << t;
    // The first and the last match being the same place means there is at most one. The test also
    // holds when the trace has no such request; the pixel comparison below then has to notice a
    // missing background.
    EXPECT_EQ(t.find("PolyFillRectangle"), t.rfind("PolyFillRectangle")) << "only the background box: " << t;
    referenceText(gc, 1, true, 20, 40, s);
    expectSamePixels("CopyPlane text");
    xcb_free_gc(ref->c, gc);
}

// The glyph cache grows as its rule says (GetGeometry of the host pixmaps), the
// replaced pixmap's id is used again, and the last close leaves no pixmap and no local
// id of the fonts behind.
TEST_F(FontText24, GlyphCacheGrowsByItsRuleAndGoesWithTheFont) {
    // Both counts are taken before the font exists, so the checks at the end compare with what the
    // fixture itself already holds.
    const int pixmapsBefore = hostResources()["PIXMAP"];
    const uint32_t idsBefore = qorx::localXIDsInUse();
    const uint32_t font = 0x200040;
    ASSERT_EQ(dispatch(Writer().u32(font).u8(0).u8(0).u8(0).u8(255).u16(10).u16(4).packet(87)), 0);
    // Builds a glyph whose ink width equals its advance and whose rows alternate between two bit
    // patterns. A row is one 64-bit value, so widths above 64 cannot be made this way.
    auto glyph = [&](unsigned code, int width, int ascent, int descent) {
        GlyphDef g;
        g.code = code;
        g.rsb = width;
        g.width = width;
        g.ascent = ascent;
        g.descent = descent;
        for (int r = 0; r < ascent + descent; r++) g.rows.push_back(0x5555555555555555ull >> (r & 1));
        return addGlyphPacket(font, g);
    };
    struct Row {
        const char* name;
        unsigned code;
        int width, ascent, descent;
        uint16_t cacheWidth, cacheHeight;
        bool newPixmap;
    };
    // The rows build on each other. 10 + 40 = 50 columns fit in 104; 60 more make 110, so a pixmap
    // 224 wide replaces it. The next glyph ends at column 115, which fits, but is 12 + 8 = 20 high
    // where the cache has 5, so the height alone changes.
    const Row rows[] = {
        {"a first glyph of width 10", 'a', 10, 3, 2, 104, 5, true},
        {"40 more fit", 'b', 40, 4, 1, 104, 5, false},
        {"60 after 50 used", 'c', 60, 2, 1, 224, 5, true},
        {"a taller glyph grows only the height", 'd', 5, 12, 8, 224, 20, true},
        {"an empty glyph takes nothing", 'e', 0, 0, 0, 224, 20, false},
    };
    uint32_t previous = 0, replaced = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(dispatch(glyph(r.code, r.width, r.ascent, r.descent)), 0);
        sync();
        const uint32_t pixmap = cacheOf(font, 0);
        uint16_t w = 0, h = 0;
        ASSERT_TRUE(ours->geometry(pixmap, &w, &h));
        EXPECT_EQ(w, r.cacheWidth);
        EXPECT_EQ(h, r.cacheHeight);
        EXPECT_EQ(pixmap != previous, r.newPixmap);
        // The first pixmap replaces nothing and is skipped. Glyph 'c' replaces it and leaves its
        // id as the spare; glyph 'd' must then be given that id, while the id of the pixmap made
        // for 'c' becomes the new spare.
        if (r.newPixmap && previous) {
            // The pixmap replaced before this one lends its id to the next.
            if (replaced) {
                EXPECT_EQ(pixmap, replaced);
            }
            replaced = previous;
            EXPECT_EQ(qorx::glyphCacheSpareId(), previous);
        }
        previous = pixmap;
        EXPECT_EQ(hostResources()["PIXMAP"], pixmapsBefore + 1) << "one cache pixmap";
    }
    // Every glyph still points at the current cache.
    qorx::CachedFont* f = qorx::lookupCachedFont(font);
    for (unsigned c : {'a', 'b', 'c', 'd'}) EXPECT_EQ(f->rows[0].glyphs[c]->cachePixmap, previous) << char(c);
    // 'c' sits after the 10 and 40 columns of 'a' and 'b', and keeps that offset when the taller
    // pixmap made for 'd' replaces the one it was first stored in.
    EXPECT_EQ(f->rows[0].glyphs['c']->xOffset, 50);
    ASSERT_EQ(dispatch(idPacket(85, font)), 0);
    EXPECT_EQ(qorx::lookupCachedFont(font), nullptr);
    EXPECT_EQ(hostResources()["PIXMAP"], pixmapsBefore);
    // Equal counts mean that neither the id of the last pixmap nor the spare one is still taken.
    EXPECT_EQ(qorx::localXIDsInUse(), idsBefore);
    EXPECT_EQ(dispatch(idPacket(85, font)), 7) << "closed already";
}

// Malformed glyphs and requests are refused before anything is stored or sent.
TEST_F(FontText24, MalformedGlyphsAreRefusedWithNothingSent) {
    const uint32_t font = 0x200050;
    ASSERT_EQ(dispatch(Writer().u32(font).u8(0).u8(1).u8(0).u8(255).u16(10).u16(4).packet(87)), 0);
    // The number of bitmap bytes is passed apart from the metrics, so that a row can make the two
    // disagree.
    auto glyph8 = [&](uint8_t col, uint8_t l, uint8_t r, uint8_t a, uint8_t d, size_t bytes) {
        Writer w;
        w.u32(font).u8(0).u8(col).u8(2).u8(l).u8(r).u8(8).u8(a).u8(d);
        for (size_t i = 0; i < bytes; i++) w.u8(0xA5);
        return w.packet(88);
    };
    auto glyph16 = [&](uint8_t col, int16_t l, int16_t r, int16_t a, int16_t d, size_t bytes) {
        Writer w;
        w.u32(font).u8(0).u8(col).u8(0).u16(uint16_t(l)).u16(uint16_t(r)).u16(8).u16(uint16_t(a)).u16(uint16_t(d));
        for (size_t i = 0; i < bytes; i++) w.u8(0xA5);
        return w.packet(88);
    };
    markTrace();
    // Ink width 12 needs 2 bytes a row, times 7 rows is 14, and 13 are sent; width 20 + 3 = 23
    // needs 3 times 9 = 27, and 26 are sent. The rows with bad metrics carry 64 bytes, so that a
    // short bitmap is not what refuses them. This test creates neither the drawable nor the GC of
    // the last row, and the answer must be the drawable's.
    const AnswerRow rows[] = {
        {"a bitmap one byte short (8-bit metrics)", glyph8(1, 0, 12, 5, 2, 2 * 7 - 1), 16},
        {"a bitmap one byte short (16-bit metrics)", glyph16(2, -3, 20, 6, 3, 3 * 9 - 1), 16},
        {"right bearing below the left", glyph8(3, 9, 4, 5, 2, 64), 2},
        {"right bearing below the left (16-bit)", glyph16(4, 2, -6, 5, 2, 64), 2},
        {"a negative height", glyph16(5, 0, 8, 2, -5, 64), 2},
        {"metrics cut short", Writer().u32(font).u8(0).u8(6).u8(0).u16(1).u16(2).packet(88), 16},
        {"a row outside the font",
         Writer().u32(font).u8(2).u8(6).u8(2).u8(0).u8(1).u8(1).u8(1).u8(0).u8(0).packet(88), 2},
        {"an unknown font", Writer().u32(font + 1).u8(0).u8(6).u8(2).u8(0).u8(1).u8(1).u8(1).u8(0).u8(0).packet(88), 7},
        {"a font of id 0", Writer().u32(0).u8(0).u8(0).u8(0).u8(255).u16(1).u16(1).packet(87), 14},
        {"a last row below the first", Writer().u32(font + 2).u8(3).u8(2).u8(0).u8(255).u16(1).u16(1).packet(87), 2},
        {"text on an unknown drawable", drawTextPacket(kTarget, 0x2000FF, 1, false, 0, 0, {'a'}), 9},
    };
    for (const AnswerRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dispatch(r.p), r.want);
    }
    qorx::CachedFont* f = qorx::lookupCachedFont(font);
    ASSERT_NE(f, nullptr);
    // Both rows of the font must be empty: a glyph stored by a refused packet would be found by
    // later text although its bits were not accepted.
    for (const auto& row : {f->rows[0], f->rows[1]}) {
        EXPECT_EQ(row.pixmap, 0u);
        for (const qorx::CachedGlyph* g : row.glyphs) EXPECT_EQ(g, nullptr);
    }
    const std::string t = traced();
    EXPECT_EQ(t.find("CreatePixmap"), std::string::npos) << t;
    EXPECT_EQ(t.find("PutImage"), std::string::npos) << t;

    // With no local id left a glyph that needs a cache answers 11 and sends nothing;
    // a given-back id is used again.
    std::vector<uint32_t> taken;
    // Takes ids until the allocator answers 0, and keeps them so that they can be given back.
    for (uint32_t id; (id = qorx::allocLocalXID()) != 0;) taken.push_back(id);
    markTrace();
    // The glyph itself is valid, 8 columns by 4 rows in 4 bytes, so the missing id is the one
    // reason to refuse it. Its slot must stay empty, and the same packet must succeed once an id
    // is free.
    EXPECT_EQ(dispatch(glyph8(7, 0, 8, 4, 0, 4)), 11);
    EXPECT_EQ(traced().find("CreatePixmap"), std::string::npos);
    EXPECT_EQ(f->rows[0].glyphs[7], nullptr);
    ASSERT_FALSE(taken.empty());
    qorx::freeLocalXID(taken.back());
    EXPECT_EQ(dispatch(glyph8(7, 0, 8, 4, 0, 4)), 0);
    // The id just given back was the one free id, so the new cache pixmap must carry it.
    EXPECT_EQ(f->rows[0].pixmap, taken.back());
    ASSERT_EQ(dispatch(idPacket(85, font)), 0);
    for (uint32_t id : taken) qorx::freeLocalXID(id);
    EXPECT_EQ(hostErrors(), 0);
}

}  // namespace
