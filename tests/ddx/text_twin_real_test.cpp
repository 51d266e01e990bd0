// Text against Xvfb: core text in fonts the session builds glyph by glyph, and RENDER
// glyphs.  Each scenario goes out twice, from the scripted session server over
// loopback TCP into our handlers and as the same X requests through xcb to an Xvfb;
// once our side has drained the stream its pixmaps are read back on the engine thread
// and compared pixel for pixel (the depth's planes) with Xvfb's.  Neither side may
// report an error.
//
// Core text: each font's glyph table is written as BDF, turned into a font with
// bdftopcf and mkfontdir and put on Xvfb's font path; our side gets the same glyphs
// through CreateFont and AddGlyph.  Four fonts: a terminal font, a proportional one
// of two rows (16-bit strings by row and column), its first row alone (first column
// above 0, 16-bit strings looked up linearly) and its second row alone (first row 1:
// 8-bit strings draw nothing).  PolyText8/16 and ImageText8/16 of random strings with
// missing characters, and 300-character strings whose second piece is on the pixmap
// (Xvfb gets them in pieces, each starting where the one before ended).
//
// RENDER glyphs: glyph sets of depths 1, 8 and 32, glyphs shared by two sets, an id
// re-added with a new image, Glyphs with 8-, 16- and 32-bit ids, set switches inside a
// request, with and without a mask format, under several operators.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

// Before the server headers, whose None macro would rename its enumerator.
#include "support/xscreen/draw_compare.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_render_twin.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "support/twin_streams.h"
#include "support/xscreen/font_double.h"
#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"

namespace qortest {
namespace {

constexpr int kRootW = 200, kRootH = 120;

using Rng = TwinRng;

struct Target {
    uint32_t id;
    int width, height, depth;
    std::string name;
};

class Scenario {
public:
    TwinScenario sc;
    RenderTwin rt{sc};
    std::vector<Target> targets;
    uint32_t root = 0;
    Scenario() {
        root = sc.id();
        sc.nameRoot(root, kRootW, kRootH);
    }
};

// ---- Core text ------------------------------------------------------------------------

FontDef subset(const FontDef& from, const std::string& name, unsigned row) {
    FontDef f = from;
    f.name = name;
    f.glyphs.clear();
    for (const GlyphDef& g : from.glyphs)
        if (g.code >> 8 == row) f.glyphs.push_back(g);
    return f;
}

const std::vector<FontDef>& fontDefs() {
    static const std::vector<FontDef> defs = {
        terminalFontDef(),
        proportionalFontDef(),
        subset(proportionalFontDef(), "-qortest-propa-medium-r-normal--16-120-75-75-p-80-iso10646-1", 0),
        subset(proportionalFontDef(), "-qortest-propb-medium-r-normal--16-120-75-75-p-80-iso10646-1", 1),
    };
    return defs;
}

// The font directory on Xvfb's font path, once for the program.
bool fontsOnXvfb(DrawCompare& xvfb, std::string* why) {
    static TempDir dir;
    static std::string failure;
    static const bool ready = [&] {
        std::vector<const FontDef*> fonts;
        for (const FontDef& f : fontDefs()) fonts.push_back(&f);
        return makeFontDirectory(dir, fonts, &failure) && xvfb.appendFontPath(dir.path(), &failure);
    }();
    *why = failure;
    return ready;
}

struct FontRange {
    unsigned firstRow = 255, lastRow = 0, firstCol = 255, lastCol = 0;
};
FontRange rangeOf(const FontDef& def) {
    FontRange r;
    for (const GlyphDef& g : def.glyphs) {
        r.firstRow = std::min(r.firstRow, g.code >> 8);
        r.lastRow = std::max(r.lastRow, g.code >> 8);
        r.firstCol = std::min(r.firstCol, g.code & 255);
        r.lastCol = std::max(r.lastCol, g.code & 255);
    }
    return r;
}

// The font made on both sides: CreateFont and an AddGlyph per glyph (rows most
// significant bit first, as the session sends them; the compact metric form where the
// metrics fit a byte);
// OpenFont of the same glyphs on Xvfb.
void makeFont(Scenario& s, uint32_t fid, const FontDef& def) {
    const FontRange r = rangeOf(def);
    const std::string name = def.name;
    s.sc.request(plova::Writer()
                     .u32(fid)
                     .u8(r.firstRow)
                     .u8(r.lastRow)
                     .u8(r.firstCol)
                     .u8(r.lastCol)
                     .u16(uint16_t(def.ascent))
                     .u16(uint16_t(def.descent))
                     .packet(87),
                 [=](TwinScenario::Side& side) {
                     xcb_open_font(side.c, side.make(fid), uint16_t(name.size()), name.c_str());
                 });
    for (const GlyphDef& g : def.glyphs) {
        plova::Writer w;
        w.u32(fid).u8(g.code >> 8).u8(g.code & 255);
        const int m[5] = {g.lsb, g.rsb, g.width, g.ascent, g.descent};
        bool compact = true;
        for (int v : m) compact = compact && v >= -128 && v <= 127;
        compact = compact && (g.code & 1);  // both forms
        w.u8(compact ? 2 : 0);
        for (int v : m) compact ? w.u8(uint8_t(int8_t(v))) : w.u16(uint16_t(int16_t(v)));
        const int width = g.rsb - g.lsb, height = g.ascent + g.descent;
        for (int row = 0; row < height; row++)
            for (int b = 0; b < (width + 7) / 8; b++) w.u8(qortest::glyphRowByte(g.rows[size_t(row)], b));
        s.sc.oursPacket(w.packet(88));
    }
}

// Widths of the glyphs a string finds (for the pen of Xvfb's image-text pieces).
int advance(const FontDef& def, const std::vector<uint8_t>& text, bool wide, size_t from, size_t n) {
    std::map<unsigned, int> widths;
    for (const GlyphDef& g : def.glyphs) widths[g.code] = g.width;
    const FontRange r = rangeOf(def);
    int x = 0;
    for (size_t i = from; i < from + n; i++) {
        unsigned code = wide ? unsigned(text[2 * i]) << 8 | text[2 * i + 1] : text[i];
        if (!wide && r.firstRow != 0) continue;
        auto it = widths.find(code);
        if (it != widths.end()) x += it->second;
    }
    return x;
}

// DrawText on both sides; Xvfb gets strings longer than one request takes in pieces.
void drawText(Scenario& s, uint32_t pix, uint32_t gc, const FontDef& def, uint8_t kind, int16_t x, int16_t y,
              const std::vector<uint8_t>& text) {
    const bool wide = (kind & 3) == 2, image = kind & 4;
    s.sc.request(plova::Writer().u32(pix).u32(gc).u8(kind).u16(uint16_t(x)).u16(uint16_t(y)).bytes(text).packet(84),
                 [=](TwinScenario::Side& side) {
                     const size_t per = wide ? 2 : 1, count = text.size() / per;
                     const uint32_t d = side.xid(pix), g = side.xid(gc);
                     if (!image) {
                         std::vector<uint8_t> items;
                         for (size_t done = 0; done < count;) {
                             const size_t n = std::min<size_t>(254, count - done);
                             items.push_back(uint8_t(n));
                             items.push_back(0);
                             items.insert(items.end(), text.begin() + long(done * per),
                                          text.begin() + long((done + n) * per));
                             done += n;
                         }
                         if (wide)
                             xcb_poly_text_16(side.c, d, g, x, y, uint32_t(items.size()), items.data());
                         else
                             xcb_poly_text_8(side.c, d, g, x, y, uint32_t(items.size()), items.data());
                         return;
                     }
                     int pen = x;
                     for (size_t done = 0; done < count;) {
                         const size_t n = std::min<size_t>(255, count - done);
                         const uint8_t* chars = text.data() + done * per;
                         if (wide)
                             xcb_image_text_16(side.c, uint8_t(n), d, g, int16_t(pen), y,
                                               reinterpret_cast<const xcb_char2b_t*>(chars));
                         else
                             xcb_image_text_8(side.c, uint8_t(n), d, g, int16_t(pen), y,
                                              reinterpret_cast<const char*>(chars));
                         pen += advance(def, text, wide, done, n);
                         done += n;
                     }
                 });
}

// Characters of the font, now and then one it lacks.
std::vector<uint8_t> randomText(Rng& r, const FontDef& def, bool wide, int count) {
    std::vector<uint8_t> t;
    for (int i = 0; i < count; i++) {
        unsigned code = def.glyphs[size_t(r.below(int(def.glyphs.size())))].code;
        if (r.below(10) == 0) code = unsigned(r.below(0x400));
        if (wide) {
            t.push_back(uint8_t(code >> 8));
            t.push_back(uint8_t(code));
        } else {
            t.push_back(uint8_t(code));
        }
    }
    return t;
}

void coreText(Rng& r, Scenario& s) {
    const std::vector<FontDef>& defs = fontDefs();
    for (size_t f = 0; f < defs.size(); f++) {
        const FontDef& def = defs[f];
        const uint32_t fid = s.sc.id();
        makeFont(s, fid, def);
        for (uint8_t kind : {1, 2, 5, 6}) {
            const bool wide = (kind & 3) == 2;
            const int depth = kind == 5 ? 8 : 24;
            const uint32_t pix = s.sc.id(), gc = s.sc.id(), fill = s.sc.id();
            const int w = 180, h = 70;
            s.sc.pixmap(pix, w, h, uint8_t(depth));
            const uint32_t planes = depth == 24 ? 0xFFFFFF : 0xFF;
            s.sc.createGC(fill, uint8_t(depth), TwinGC().set(2, r.next() & planes));
            s.sc.fillRects(pix, fill, {{0, 0, uint16_t(w), uint16_t(h)}});
            s.sc.createGC(gc, uint8_t(depth), TwinGC().set(2, r.next() & planes).set(3, r.next() & planes));
            s.sc.request(plova::Writer().u32(gc).u32(1u << 14).u32(fid).packet(4), [=](TwinScenario::Side& side) {
                const uint32_t font = side.xid(fid);
                xcb_change_gc(side.c, side.xid(gc), XCB_GC_FONT, &font);
            });
            for (int i = 0; i < 14; i++) {
                if (i == 7) s.sc.changeGC(gc, TwinGC().set(0, XCB_GX_XOR).set(2, r.next() & planes));
                drawText(s, pix, gc, def, kind, int16_t(r.range(-10, w - 20)), int16_t(r.range(4, h)),
                         randomText(r, def, wide, r.range(1, 30)));
            }
            // 300 characters whose second piece starts on the pixmap.
            const std::vector<uint8_t> text = randomText(r, def, wide, 300);
            const int firstPiece = advance(def, text, wide, 0, 255);
            drawText(s, pix, gc, def, kind, int16_t(40 - firstPiece), int16_t(h / 2), text);
            s.targets.push_back({pix, w, h, depth, "font " + std::to_string(f) + " kind " + std::to_string(kind)});
        }
    }
}

// ---- RENDER glyphs ------------------------------------------------------------------

struct GlyphSpec {
    xcb_render_glyphinfo_t info;
    std::vector<uint8_t> image;
};

// A glyph of a set's depth with random metrics and pixels (premultiplied at depth 32).
GlyphSpec randomGlyph(Rng& r, int depth) {
    GlyphSpec g;
    g.info.width = uint16_t(r.range(1, 12));
    g.info.height = uint16_t(r.range(r.below(8) == 0 ? 0 : 1, 12));
    g.info.x = int16_t(r.range(-3, 5));
    g.info.y = int16_t(r.range(-2, 12));
    g.info.x_off = int16_t(r.range(0, 14));
    g.info.y_off = int16_t(r.below(4) == 0 ? r.range(-3, 3) : 0);
    const size_t stride = depth == 1 ? size_t((g.info.width + 31) / 32 * 4)
                          : depth == 8 ? size_t((g.info.width + 3) & ~3)
                                       : size_t(g.info.width) * 4;
    g.image.assign(stride * g.info.height, 0);
    for (int y = 0; y < g.info.height; y++)
        for (int x = 0; x < g.info.width; x++) {
            uint8_t* row = g.image.data() + stride * size_t(y);
            if (depth == 1) {
                if (r.below(3)) row[x / 8] |= uint8_t(1u << (x % 8));
            } else if (depth == 8) {
                row[x] = uint8_t(r.below(4) == 0 ? 0xFF : r.below(256));
            } else {
                const uint32_t a = uint32_t(r.below(256));
                const uint32_t v = a << 24 | uint32_t(r.below(int(a) + 1)) << 16 | uint32_t(r.below(int(a) + 1)) << 8 |
                                   uint32_t(r.below(int(a) + 1));
                memcpy(row + 4 * x, &v, 4);
            }
        }
    return g;
}

void renderGlyphs(Rng& r, Scenario& s) {
    struct Set {
        uint32_t id;
        int depth;
        uint32_t code;
        std::vector<uint32_t> ids;
    };
    std::vector<Set> sets = {{s.sc.id(), 8, PIXMAN_a8, {}},
                             {s.sc.id(), 8, PIXMAN_a8, {}},
                             {s.sc.id(), 1, PIXMAN_a1, {}},
                             {s.sc.id(), 32, PIXMAN_a8r8g8b8, {}}};
    for (Set& set : sets) s.rt.createGlyphSet(set.id, set.depth, set.code);
    for (Set& set : sets) {
        for (int i = 0; i < 24; i++) {
            // Ids past 8 bits for the wider id forms.
            const uint32_t id = uint32_t(i < 12 ? i + 1 : 0x100 * i + 70000 * (i % 3));
            GlyphSpec g = randomGlyph(r, set.depth);
            s.rt.addGlyph(set.id, id, g.info, g.image);
            set.ids.push_back(id);
            // The same glyph in the second a8 set, under another id.
            if (&set == &sets[0] && i % 3 == 0) {
                s.rt.addGlyph(sets[1].id, id + 5000, g.info, g.image);
                sets[1].ids.push_back(id + 5000);
            }
        }
    }
    // An id re-added with another image, in the first set only.
    GlyphSpec again = randomGlyph(r, 8);
    s.rt.addGlyph(sets[0].id, 3, again.info, again.image);

    // Sources: a solid colour and a repeating pattern.
    const uint32_t solid = s.sc.id(), patPix = s.sc.id(), pattern = s.sc.id();
    s.rt.solid(solid, 0xC0308050);
    s.sc.pixmap(patPix, 7, 5, 32);
    s.rt.createPicture(pattern, patPix, 32, PIXMAN_a8r8g8b8);
    s.rt.rects(PictOpSrc, pattern, 0xFF2060A0, {{0, 0, 7, 5}});
    s.rt.rects(PictOpSrc, pattern, 0x80800000, {{2, 1, 3, 3}});
    TwinPictAttrs rep;
    rep.repeat = RepeatNormal;
    s.rt.changePicture(pattern, rep);

    const uint8_t ops[] = {PictOpOver, PictOpAdd, PictOpSrc, PictOpXor, PictOpIn};
    for (int depth : {32, 24}) {
        const uint32_t pix = s.sc.id(), dst = s.sc.id();
        const int w = 160, h = 110;
        s.sc.pixmap(pix, w, h, uint8_t(depth));
        s.rt.createPicture(dst, pix, depth, depth == 32 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
        s.rt.rects(PictOpSrc, dst, 0xFF102030, {{0, 0, uint16_t(w), uint16_t(h)}});
        s.rt.rects(PictOpSrc, dst, 0x40404040, {{20, 10, 60, 50}});
        for (int i = 0; i < 40; i++) {
            const int start = r.below(3);  // the a8, second a8 or a1 set; the a8r8g8b8 one below
            const int which = i % 8 == 7 ? 3 : start;
            const int idBytes = i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 4;
            std::vector<RenderTwin::GlyphElement> elements;
            const Set* cur = &sets[size_t(which)];
            for (int e = 0, n = r.range(1, 4); e < n; e++) {
                if (e > 0 && r.below(3) == 0 && which != 3) {
                    cur = &sets[size_t(r.below(3))];
                    elements.push_back({cur->id, 0, 0, {}});
                }
                RenderTwin::GlyphElement list;
                list.dx = int16_t(e == 0 ? r.range(0, w - 20) : r.range(-10, 20));
                list.dy = int16_t(e == 0 ? r.range(10, h - 5) : r.range(-6, 6));
                for (int k = 0, m = r.range(1, 8); k < m; k++) {
                    uint32_t id = cur->ids[size_t(r.below(int(cur->ids.size())))];
                    if (idBytes == 1 && id > 0xFF) id &= 0x0F;
                    if (idBytes == 2 && id > 0xFFFF) id = 0x100 * uint32_t(r.range(12, 23));
                    if (r.below(12) == 0) id = 250;  // not in any set
                    list.ids.push_back(id);
                }
                elements.push_back(list);
            }
            const int maskDepth = i % 2 ? 8 : 0;
            s.rt.glyphs(ops[size_t(i) % 5], i % 4 == 1 ? pattern : solid, dst, maskDepth, PIXMAN_a8,
                        sets[size_t(which)].id, int16_t(r.range(-4, 4)), int16_t(r.range(-4, 4)), idBytes, elements);
        }
        s.targets.push_back({pix, w, h, depth, "glyphs onto depth " + std::to_string(depth)});
    }
    // Freeing one of the sets that share glyphs leaves the other drawing them.
    s.rt.freeGlyphSet(sets[0].id);
    const uint32_t pix = s.sc.id(), dst = s.sc.id();
    s.sc.pixmap(pix, 80, 30, 32);
    s.rt.createPicture(dst, pix, 32, PIXMAN_a8r8g8b8);
    s.rt.rects(PictOpSrc, dst, 0xFF000000, {{0, 0, 80, 30}});
    RenderTwin::GlyphElement shared;
    shared.dx = 4;
    shared.dy = 15;
    shared.ids = std::vector<uint32_t>(sets[1].ids.begin(), sets[1].ids.end());
    if (shared.ids.size() > 10) shared.ids.resize(10);
    s.rt.glyphs(PictOpOver, solid, dst, 0, 0, sets[1].id, 0, 0, 4, {shared});
    s.targets.push_back({pix, 80, 30, 32, "glyphs of a set that shared them"});
}

struct Case {
    const char* name;
    void (*build)(Rng&, Scenario&);
};
const Case kCases[] = {
    {"core text", coreText},
    {"render glyphs", renderGlyphs},
};

// ---- Running and comparing -------------------------------------------------------

std::vector<uint8_t> readOurs(const Target& t) {
    std::vector<uint8_t> out(twinStride(t.width, t.depth) * size_t(t.height) + 4);
    DrawablePtr d = nullptr;
    if (dixLookupDrawable(&d, t.id, serverClient, M_ANY, DixReadAccess) != Success) return {};
    d->pScreen->GetImage(d, 0, 0, t.width, t.height, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul,
                         reinterpret_cast<char*>(out.data()));
    out.resize(out.size() - 4);
    return out;
}

std::string compare(const Target& t, const std::vector<uint8_t>& ours, const uint8_t* theirs, size_t theirLength,
                    const std::string& png) {
    const size_t bytes = twinStride(t.width, t.depth) * size_t(t.height);
    if (ours.size() != bytes) return t.name + ": not read back on our side";
    if (theirLength < bytes) return t.name + ": Xvfb's image is short";
    int diffs = 0, fx0 = -1, fy0 = -1;
    uint32_t a = 0, b = 0;
    std::vector<uint8_t> rgb(size_t(t.width) * size_t(t.height) * 3 * 2);
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            const uint32_t o = twinPixel(ours.data(), t.width, t.depth, x, y);
            const uint32_t p = twinPixel(theirs, t.width, t.depth, x, y);
            const size_t k = (size_t(y) * size_t(t.width) * 2 + size_t(x)) * 3;
            for (int c = 0; c < 3; c++) {
                const int shift = t.depth == 8 ? 0 : 8 * (2 - c);
                rgb[k + size_t(c)] = uint8_t(o >> shift);
                rgb[k + size_t(t.width) * 3 + size_t(c)] = uint8_t(p >> shift);
            }
            if (o == p) continue;
            if (!diffs++) {
                fx0 = x;
                fy0 = y;
                a = o;
                b = p;
            }
        }
    if (!diffs) return "";
    std::ostringstream m;
    m << t.name << ": " << diffs << " pixels differ, the first at (" << fx0 << ", " << fy0 << "): ours 0x" << std::hex
      << a << ", Xvfb's 0x" << b;
    if (writePng(png, t.width * 2, t.height, rgb)) m << " (ours left, Xvfb's right: " << png << ")";
    return m.str();
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TextTwinReal : public ::testing::TestWithParam<Case> {};

TEST_P(TextTwinReal, GivesXvfbsPixels) {
    const Case& kase = GetParam();
    std::string why;
    DrawCompare& xvfb = sharedDrawCompare(&why);
    if (!xvfb.connection()) GTEST_SKIP() << why;
    ASSERT_TRUE(fontsOnXvfb(xvfb, &why)) << why;

    Rng rng(uint64_t(std::hash<std::string>()(kase.name)));
    Scenario sc;
    kase.build(rng, sc);
    std::vector<std::vector<uint8_t>> images;
    std::atomic<bool> done{false};
    sc.sc.ours([&] {
        for (const Target& t : sc.targets) images.push_back(readOurs(t));
        done = true;
    });

    xcb_connection_t* c = xvfb.connection();
    sc.sc.runXvfb(c, xvfb.root());
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const Target& t : sc.targets)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, sc.sc.xvfbSide().xid(t.id), 0, 0,
                                        uint16_t(t.width), uint16_t(t.height), ~0u));
    std::vector<std::unique_ptr<xcb_get_image_reply_t, decltype(&free)>> theirs;
    for (auto& k : cookies) {
        xcb_generic_error_t* err = nullptr;
        theirs.emplace_back(xcb_get_image_reply(c, k, &err), &free);
        EXPECT_EQ(err, nullptr) << "Xvfb's GetImage failed";
        free(err);
    }
    int xvfbErrors = 0;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        if (ev->response_type == 0 && xvfbErrors++ < 5) {
            auto* e = reinterpret_cast<xcb_generic_error_t*>(ev);
            ADD_FAILURE() << "Xvfb error " << int(e->error_code) << " for request " << int(e->major_code) << "."
                          << int(e->minor_code);
        }
        free(ev);
    }
    xcb_destroy_window(c, sc.sc.xvfbSide().xid(sc.root));
    for (const auto& [depth, p] : sc.sc.xvfbSide().depthPixmaps) xcb_free_pixmap(c, p);
    xcb_flush(c);

    std::vector<plova::Packet> packets = sc.sc.packets();
    packets.push_back(plova::empty(39));
    DeviceScreenServer server(kRootW, kRootH);
    TwinScenario::current() = &sc.sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + plova::hex(plova::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":120},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(fake.wait(std::chrono::seconds(120)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    drainSignals();
    ASSERT_TRUE(done.load());
    int reports = 0;
    for (const auto& line : fake.logLines())
        if (line.find("\"minor\": 89") != std::string::npos && reports++ < 5) ADD_FAILURE() << "error report " << line;

    const std::string outDir = std::string(QOR_BINARY_DIR) + "/text-twin-diffs";
    (void)mkdir(outDir.c_str(), 0755);
    ASSERT_EQ(images.size(), sc.targets.size());
    for (size_t i = 0; i < sc.targets.size(); i++) {
        if (!theirs[i]) continue;
        std::string base = outDir + "/" + sc.targets[i].name;
        for (char& ch : base)
            if (ch == ' ' || ch == ',') ch = '_';
        EXPECT_EQ(compare(sc.targets[i], images[i], xcb_get_image_data(theirs[i].get()),
                          size_t(xcb_get_image_data_length(theirs[i].get())), base + ".png"),
                  "");
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    bool upper = false;
    for (const char* p = info.param.name; *p; p++) {
        if (*p == ' ') {
            upper = true;
            continue;
        }
        out += upper ? char(toupper(*p)) : *p;
        upper = false;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TextTwinReal, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace qortest
