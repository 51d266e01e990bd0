// The damage GC wrappers against Xvfb's DAMAGE extension: the same core requests
// (GC attributes, clip rectangles, the request) on a pixmap of Xvfb with a raw
// rectangles damage object and on ours with a raw damage object; the area each
// request reports must be the same.  Text uses Xvfb's "fixed" font, whose metrics
// our side takes from QueryFont.
#include <gtest/gtest.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/xvfb_server.h"
#include "xserver/damage_fixture.h"
#include "xserver/include/fontstruct.h"

namespace qortest {
namespace {

// Xvfb's "fixed" as our font record: per-code metrics from QueryFont.
struct FixedFont {
    FontRec font{};
    std::vector<CharInfoRec> chars;  // by code - first
    int first = 0, defaultCh = 0;
    // A code counts as present when it lies within the table and at least one of its metrics is
    // nonzero. An entry of zeros stands for a missing character, so the table keeps a slot for
    // each code and lookup stays a plain subtraction of first.
    bool exists(int code) const {
        if (code < first || code >= first + int(chars.size())) return false;
        const xCharInfo& m = chars[size_t(code - first)].metrics;
        return m.leftSideBearing || m.rightSideBearing || m.characterWidth || m.ascent || m.descent;
    }
};
// The glyph hook gets no closure, so it finds the font here. It points at a local of the test and
// has to be set before any text is drawn.
FixedFont* gFont = nullptr;

// The device layer's mapping: codes the font lacks take the default character when
// the font has it, else they are skipped.
int fixedGetGlyphs(FontPtr, unsigned long count, unsigned char* chars, int encoding, unsigned long* n,
                   CharInfoPtr* glyphs) {
    *n = 0;
    // *n counts the glyphs written, not the characters read, so a skipped character leaves no gap
    // in glyphs and *n can end up smaller than count.
    for (unsigned long i = 0; i < count; i++) {
        // Sixteen-bit text is read high byte first whatever the host's order: the bytes 0x00 0x48
        // give code 0x48.
        int code = encoding == Linear8Bit ? chars[i] : (chars[2 * i] << 8) | chars[2 * i + 1];
        // The second test of exists covers a default character that is itself absent; without it
        // the index below could fall outside the table.
        if (!gFont->exists(code)) code = gFont->defaultCh;
        if (!gFont->exists(code)) continue;
        glyphs[(*n)++] = &gFont->chars[size_t(code - gFont->first)];
    }
    return 0;
}

// One request in two forms, theirs sent over the connection and ours called through the GC's
// operations. The attributes in mask and values go to both sides unchanged. The font is a separate
// flag because Xvfb wants a resource id and our GC a font record.
struct Case {
    std::string name;
    uint32_t mask = 0;  // GC attributes, protocol bits and order
    std::vector<uint32_t> values;
    bool clip = false;  // clip rectangles (empty list: nothing may be drawn)
    std::vector<xRectangle> clipRects;
    bool font = false;
    std::function<void(xcb_connection_t*, xcb_drawable_t, xcb_gcontext_t)> theirs;
    std::function<void(DrawablePtr, GCPtr)> ours;
};

// The two servers may cut the same area into different rectangles or send them in another order.
// The union brings both into one canonical form, so equal text means equal area: 0,0-10,10 and
// 10,0-20,10 become "0,0-20,10". No boxes at all give "empty".
std::string unionOf(const std::vector<BoxRec>& boxes) {
    RegionRec u, one;
    RegionNull(&u);
    for (BoxRec b : boxes) {
        RegionInit(&one, &b, 1);
        RegionUnion(&u, &u, &one);
        RegionUninit(&one);
    }
    std::string s = regionText(&u);
    RegionUninit(&u);
    return s;
}

// Appends rather than replaces, as one operation may report more than once; the test clears the
// vector before each request.
void collectBoxes(DamagePtr, RegionPtr region, void* closure) {
    auto* v = static_cast<std::vector<BoxRec>*>(closure);
    for (int i = 0; i < RegionNumRects(region); i++) v->push_back(RegionRects(region)[i]);
}

// The cases are built first, then our server, and then each case runs on both sides with a fresh
// GC. The expected area always comes from Xvfb's events, so no box is written down here.
TEST(DamageGCReal, CoreOperationsReportXvfbsArea) {
    XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset", "-screen", "0", "640x480x24"})) << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    // DAMAGE requires the client to negotiate a version before it uses the extension's other
    // requests.
    xcb_damage_query_version_reply_t* v = xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
    ASSERT_NE(v, nullptr);
    free(v);
    // Extension event codes are assigned by the running server, so the notify code is this base
    // plus XCB_DAMAGE_NOTIFY.
    const uint8_t firstEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int W = 300, H = 200;
    xcb_pixmap_t pix = xcb_generate_id(c), src = xcb_generate_id(c), bitmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 24, pix, xs->root, W, H);
    xcb_create_pixmap(c, 24, src, xs->root, 64, 64);
    xcb_create_pixmap(c, 1, bitmap, xs->root, 64, 64);
    xcb_damage_damage_t dmg = xcb_generate_id(c);
    // Raw rectangles are reported for each operation even where the area was already damaged, so
    // one case does not hide the next, which draws over the same places.
    xcb_damage_create(c, dmg, pix, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_font_t fid = xcb_generate_id(c);
    xcb_open_font(c, fid, 5, "fixed");
    xcb_query_font_reply_t* qf = xcb_query_font_reply(c, xcb_query_font(c, fid), nullptr);
    ASSERT_NE(qf, nullptr);

    FixedFont fixed;
    fixed.first = qf->min_char_or_byte2;
    fixed.defaultCh = qf->default_char;
    fixed.font.refcnt = 1;
    fixed.font.info.firstCol = qf->min_char_or_byte2;
    fixed.font.info.lastCol = qf->max_char_or_byte2;
    fixed.font.info.firstRow = qf->min_byte1;
    fixed.font.info.lastRow = qf->max_byte1;
    fixed.font.info.defaultCh = qf->default_char;
    fixed.font.info.fontAscent = qf->font_ascent;
    fixed.font.info.fontDescent = qf->font_descent;
    // QueryFont gives ink metrics; a character-cell font such as "fixed" draws its
    // glyphs padded to the cell, and the cell is what text reports.
    const xcb_charinfo_t* ci = xcb_query_font_char_infos(qf);
    // Every glyph draws from one blank bitmap (only the reports are compared here).
    static std::vector<uint32_t> blank(1 << 16);
    for (int i = 0; i < xcb_query_font_char_infos_length(qf); i++) {
        const bool exists = ci[i].left_side_bearing || ci[i].right_side_bearing || ci[i].character_width ||
                            ci[i].ascent || ci[i].descent;
        const int16_t w = ci[i].character_width;
        char* bits = reinterpret_cast<char*>(blank.data());
        // A present glyph spans 0 to its advance width and the font's full ascent and descent. A
        // missing one keeps an all-zero record instead of being dropped, so that index i still
        // means code first + i.
        fixed.chars.push_back(exists ? CharInfoRec{{0, w, w, qf->font_ascent, qf->font_descent, 0}, bits}
                                     : CharInfoRec{{0, 0, 0, 0, 0, 0}, bits});
    }
    // ci points into this reply, so it can be released only after the metrics have been copied.
    free(qf);
    gFont = &fixed;
    // Takes the lowest code from 1 up that the font lacks; codes outside the font's range count as
    // lacking too. The text cases below need such a code.
    int missing = -1;
    for (int code = 1; code < 256 && missing < 0; code++)
        if (!fixed.exists(code)) missing = code;
    ASSERT_GE(missing, 0) << "\"fixed\" has every character";
    // "fixed" has a default character: missing ones stand in for it.

    auto pts = [](std::vector<int> xy) {
        // Reads a flat x, y, x, y list two values at a time.
        std::vector<DDXPointRec> p;
        for (size_t i = 0; i + 1 < xy.size(); i += 2) p.push_back(DDXPointRec{int16_t(xy[i]), int16_t(xy[i + 1])});
        return p;
    };
    using Conn = xcb_connection_t*;
    // The order matters in one place: the clip cases further down copy cases[0], which has to stay
    // the PolyFillRect case.
    std::vector<Case> cases;
    auto add = [&](std::string name, uint32_t mask, std::vector<uint32_t> values,
                   std::function<void(Conn, xcb_drawable_t, xcb_gcontext_t)> theirs,
                   std::function<void(DrawablePtr, GCPtr)> ours) {
        Case k;
        k.name = std::move(name);
        k.mask = mask;
        k.values = std::move(values);
        k.theirs = std::move(theirs);
        k.ours = std::move(ours);
        cases.push_back(std::move(k));
    };
    const std::vector<xRectangle> rects = {{10, 20, 30, 15}, {100, 5, 7, 90}};
    add("PolyFillRect", 0, {},
        [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
            // The cast relies on both rectangle types having the protocol's layout: 16-bit x, y,
            // width and height.
            xcb_poly_fill_rectangle(cc, d, g, 2, reinterpret_cast<const xcb_rectangle_t*>(rects.data()));
        },
        [=](DrawablePtr d, GCPtr g) {
            // Captured values are const inside the lambda while the operation takes a writable
            // array, so each call gets its own copy. The other cases do the same.
            std::vector<xRectangle> r = rects;
            g->ops->PolyFillRect(d, g, 2, r.data());
        });
    // Angles are in 64ths of a degree. The second arc's box runs down to y 150 + 80 = 230, past
    // the pixmap's height of 200, so trimming at the edge is covered as well.
    const std::vector<xArc> arcs = {{20, 30, 40, 25, 0, 90 * 64}, {200, 150, 90, 80, 45 * 64, 270 * 64}};
    for (int lw : {0, 1, 7}) {
        add("PolyArc width " + std::to_string(lw), XCB_GC_LINE_WIDTH, {uint32_t(lw)},
            [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                xcb_poly_arc(cc, d, g, 2, reinterpret_cast<const xcb_arc_t*>(arcs.data()));
            },
            [=](DrawablePtr d, GCPtr g) {
                std::vector<xArc> a = arcs;
                g->ops->PolyArc(d, g, 2, a.data());
            });
    }
    add("PolyFillArc", 0, {},
        [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
            xcb_poly_fill_arc(cc, d, g, 2, reinterpret_cast<const xcb_arc_t*>(arcs.data()));
        },
        [=](DrawablePtr d, GCPtr g) {
            std::vector<xArc> a = arcs;
            g->ops->PolyFillArc(d, g, 2, a.data());
        });
    // Mode 1 takes each point relative to the one before. The same numbers then run 50,60, 140,80,
    // 280,190 and 340,340, which leaves the 300 x 200 pixmap.
    for (int mode : {0, 1}) {
        const std::vector<DDXPointRec> poly = pts({50, 60, 90, 20, 140, 110, 60, 150});
        add(std::string("FillPolygon mode ") + std::to_string(mode), 0, {},
            [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                xcb_fill_poly(cc, d, g, XCB_POLY_SHAPE_COMPLEX, uint8_t(mode), 4,
                              reinterpret_cast<const xcb_point_t*>(poly.data()));
            },
            [=](DrawablePtr d, GCPtr g) {
                std::vector<DDXPointRec> p = poly;
                g->ops->FillPolygon(d, g, 2, mode, 4, p.data());
            });
        add(std::string("PolyPoint mode ") + std::to_string(mode), 0, {},
            [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                xcb_poly_point(cc, uint8_t(mode), d, g, 4, reinterpret_cast<const xcb_point_t*>(poly.data()));
            },
            [=](DrawablePtr d, GCPtr g) {
                std::vector<DDXPointRec> p = poly;
                g->ops->PolyPoint(d, g, mode, 4, p.data());
            });
    }
    struct LineStyle {
        const char* what;
        int width, cap, join;
        std::vector<int> xy;
    };
    // Joins and caps can reach beyond half the line width, so the reported box depends on them.
    // Two points have no join, while the sharp turn nearly doubles back on itself, where a miter
    // matters most.
    const LineStyle lines[] = {
        {"wide JoinMiter, two points", 4, XCB_CAP_STYLE_BUTT, XCB_JOIN_STYLE_MITER, {60, 70, 120, 90}},
        {"wide JoinMiter, sharp turn", 9, XCB_CAP_STYLE_BUTT, XCB_JOIN_STYLE_MITER, {30, 40, 200, 45, 35, 50}},
        {"CapProjecting, JoinRound", 5, XCB_CAP_STYLE_PROJECTING, XCB_JOIN_STYLE_ROUND, {30, 40, 80, 120, 150, 60}},
        {"zero width", 0, XCB_CAP_STYLE_BUTT, XCB_JOIN_STYLE_MITER, {5, 5, 250, 190}},
    };
    for (const LineStyle& l : lines) {
        const std::vector<DDXPointRec> p0 = pts(l.xy);
        const uint32_t m = XCB_GC_LINE_WIDTH | XCB_GC_CAP_STYLE | XCB_GC_JOIN_STYLE;
        // The values must follow the attribute bits from lowest to highest: width, cap, join.
        const std::vector<uint32_t> vals = {uint32_t(l.width), uint32_t(l.cap), uint32_t(l.join)};
        add(std::string("Polylines ") + l.what, m, vals,
            [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                xcb_poly_line(cc, XCB_COORD_MODE_ORIGIN, d, g, uint32_t(p0.size()),
                              reinterpret_cast<const xcb_point_t*>(p0.data()));
            },
            [=](DrawablePtr d, GCPtr g) {
                std::vector<DDXPointRec> p = p0;
                g->ops->Polylines(d, g, 0, int(p.size()), p.data());
            });
        // Only the first two points make the segment, so the sharp turn becomes a single line from
        // 30,40 to 200,45.
        if (p0.size() >= 2) {
            const std::vector<xSegment> segs = {{p0[0].x, p0[0].y, p0[1].x, p0[1].y}};
            add(std::string("PolySegment ") + l.what, m, vals,
                [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                    xcb_poly_segment(cc, d, g, 1, reinterpret_cast<const xcb_segment_t*>(segs.data()));
                },
                [=](DrawablePtr d, GCPtr g) {
                    std::vector<xSegment> s = segs;
                    g->ops->PolySegment(d, g, 1, s.data());
                });
        }
    }
    for (int lw : {0, 1, 5}) {
        add("PolyRectangle width " + std::to_string(lw), XCB_GC_LINE_WIDTH, {uint32_t(lw)},
            [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                xcb_poly_rectangle(cc, d, g, 2, reinterpret_cast<const xcb_rectangle_t*>(rects.data()));
            },
            [=](DrawablePtr d, GCPtr g) {
                std::vector<xRectangle> r = rects;
                g->ops->PolyRectangle(d, g, 2, r.data());
            });
    }
    add("PutImage", 0, {},
        [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
            // Depth 24 uses four bytes a pixel here, so 17 x 9 needs 612 bytes. Placed at 280,190
            // the image ends at 297,199, just inside the pixmap.
            std::vector<uint8_t> img(size_t(17 * 9 * 4), 0x5a);
            xcb_put_image(cc, XCB_IMAGE_FORMAT_Z_PIXMAP, d, g, 17, 9, 280, 190, 0, 24, uint32_t(img.size()),
                          img.data());
        },
        [=](DrawablePtr d, GCPtr g) {
            std::vector<char> img(size_t(17 * 9 * 4), 0x5a);
            g->ops->PutImage(d, g, 24, 280, 190, 17, 9, 0, XCB_IMAGE_FORMAT_Z_PIXMAP, img.data());
        });
    // Our pixmaps do not exist until our server is made, after the cases. The lambdas copy this
    // shared holder and read the pixmap when they run; a plain pointer captured by value would
    // stay null.
    auto ourSrc = std::make_shared<PixmapPtr>(nullptr);
    auto ourBitmap = std::make_shared<PixmapPtr>(nullptr);
    // The destination 250,170 plus 60 x 40 reaches 310,210, so the copy runs over the right and
    // bottom edges. The two calls order their arguments differently: xcb takes the destination
    // before the size, our operation the size first.
    add("CopyArea", 0, {},
        [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) { xcb_copy_area(cc, src, d, g, 3, 4, 250, 170, 60, 40); },
        [=](DrawablePtr d, GCPtr g) { g->ops->CopyArea(&(*ourSrc)->drawable, d, g, 3, 4, 60, 40, 250, 170); });
    add("CopyPlane", 0, {},
        [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
            xcb_copy_plane(cc, bitmap, d, g, 0, 0, 20, 30, 40, 50, 1);
        },
        [=](DrawablePtr d, GCPtr g) { g->ops->CopyPlane(&(*ourBitmap)->drawable, d, g, 0, 0, 40, 50, 20, 30, 1); });

    // Text in "fixed": ordinary characters, some missing, all missing.
    const std::string hello = "Hello, world";
    // Missing characters stand both in the middle and at the end, so a skipped or replaced glyph
    // shows up in the advance as well as in the last box edge.
    std::string holes = "ab";
    holes += char(missing);
    holes += "cd";
    holes += char(missing);
    const std::string none(3, char(missing));
    for (const std::string& text : {hello, holes, none}) {
        const std::string what = text == hello ? "plain" : text == holes ? "with missing characters" : "all missing";
        std::vector<uint16_t> wide;
        // The inner cast to uint8_t keeps codes from 128 up from being sign-extended. On a
        // little-endian host 'H' (0x48) is stored as 0x4800, which is the bytes 0x00 0x48 in
        // memory.
        for (char ch : text) wide.push_back(uint16_t(uint16_t(uint8_t(ch)) << 8));  // byte order of the wire
        for (bool image : {false, true}) {
            for (bool sixteen : {false, true}) {
                Case k;
                k.name = std::string(image ? "ImageText" : "PolyText") + (sixteen ? "16 " : "8 ") + what;
                k.font = true;
                k.theirs = [=](Conn cc, xcb_drawable_t d, xcb_gcontext_t g) {
                    if (image && !sixteen) {
                        xcb_image_text_8(cc, uint8_t(text.size()), d, g, 40, 60, text.data());
                    } else if (image) {
                        xcb_image_text_16(cc, uint8_t(wide.size()), d, g, 40, 60,
                                          reinterpret_cast<const xcb_char2b_t*>(wide.data()));
                    } else {
                        // A PolyText item is a length byte, a delta byte and then the characters.
                        // The length counts characters even for 16-bit text, whereas the request
                        // is given the size of the whole item in bytes.
                        std::vector<uint8_t> item = {uint8_t(text.size()), 0};
                        if (sixteen) {
                            const uint8_t* b = reinterpret_cast<const uint8_t*>(wide.data());
                            item.insert(item.end(), b, b + wide.size() * 2);
                            xcb_poly_text_16(cc, d, g, 40, 60, uint32_t(item.size()), item.data());
                        } else {
                            item.insert(item.end(), text.begin(), text.end());
                            xcb_poly_text_8(cc, d, g, 40, 60, uint32_t(item.size()), item.data());
                        }
                    }
                };
                k.ours = [=](DrawablePtr d, GCPtr g) {
                    std::string t = text;
                    std::vector<uint16_t> w = wide;
                    if (image && !sixteen)
                        g->ops->ImageText8(d, g, 40, 60, int(t.size()), t.data());
                    else if (image)
                        g->ops->ImageText16(d, g, 40, 60, int(w.size()), w.data());
                    else if (sixteen)
                        g->ops->PolyText16(d, g, 40, 60, int(w.size()), w.data());
                    else
                        g->ops->PolyText8(d, g, 40, 60, int(t.size()), t.data());
                };
                cases.push_back(k);
            }
        }
    }
    // Clips: the box is trimmed to the composite clip; an empty clip reports nothing.
    {
        // The first rectangle, 10,20-40,35, meets the clip in 15,25-40,35; the second,
        // 100,5-107,95, touches neither clip rectangle.
        Case k = cases[0];
        k.name = "PolyFillRect trimmed by a clip";
        k.clip = true;
        k.clipRects = {{15, 25, 50, 50}, {90, 0, 5, 5}};
        cases.push_back(k);
        k.name = "PolyFillRect with an empty clip";
        // clip stays true from the case above, and that is what tells an empty list, which draws
        // nothing, from no clip at all.
        k.clipRects = {};
        cases.push_back(k);
        // The case is copied out first and added after the loop, since push_back may move the
        // vector's elements while they are being walked. The name has to match one put together
        // above, or t keeps empty functions.
        Case t;
        for (const Case& x : cases)
            if (x.name == "PolyText8 plain") t = x;
        t.name = "PolyText8 with an empty clip";
        t.clip = true;
        cases.push_back(t);
    }

    // Our server.
    DamageFbServer srv;
    // Installed after our server is made, because its constructor installs hooks of its own that
    // would replace these.
    DdxHooks hooks{};
    hooks.dixGetGlyphs = fixedGetGlyphs;
    ddxInstallHooks(&hooks);
    // The same size and depth as Xvfb's pixmap, so that both sides trim at the same edges.
    PixmapPtr ourPix = srv.pixmap(W, H, 24);
    *ourSrc = srv.pixmap(64, 64, 24);
    *ourBitmap = srv.pixmap(64, 64, 1);
    std::vector<BoxRec> ourBoxes;
    DamagePtr ourDamage = DamageCreate(collectBoxes, nullptr, DamageReportRawRegion, FALSE, srv.screen, &ourBoxes);
    ASSERT_NE(ourDamage, nullptr);
    DamageRegister(&ourPix->drawable, ourDamage);

    // Requests of one connection are handled in order, so once this reply is in, the events caused
    // by earlier requests have arrived too and can be polled without waiting.
    auto sync = [&]() {
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    };
    // Empties the event queue, turning damage events into boxes; a null vector throws them away.
    auto drain = [&](std::vector<BoxRec>* into) {
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit of the type marks events sent by a client and is masked off before
            // comparing.
            if ((e->response_type & 0x7f) == firstEvent + XCB_DAMAGE_NOTIFY && into) {
                auto* n = reinterpret_cast<xcb_damage_notify_event_t*>(e);
                // The event gives a position and a size, while a box holds its exclusive far
                // corner: x 280 and width 17 give x2 297.
                into->push_back(BoxRec{n->area.x, n->area.y, int16_t(n->area.x + n->area.width),
                                       int16_t(n->area.y + n->area.height)});
            }
            free(e);
        }
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        xcb_gcontext_t g = xcb_generate_id(c);
        // A copy, as the font id may be appended and our side later needs the values without it.
        std::vector<uint32_t> vals = k.values;
        uint32_t mask = k.mask;
        if (k.font) {
            mask |= XCB_GC_FONT;
            vals.push_back(fid);  // the font bit is the highest used here
        }
        xcb_create_gc(c, g, pix, mask, vals.data());
        if (k.clip)
            xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, g, 0, 0, uint32_t(k.clipRects.size()),
                                    reinterpret_cast<const xcb_rectangle_t*>(k.clipRects.data()));
        // Empties the damage gathered so far; the drain after it drops leftover events, so what is
        // read next belongs to this case's request.
        xcb_damage_subtract(c, dmg, 0, 0);
        drain(nullptr);
        k.theirs(c, pix, g);
        std::vector<BoxRec> theirBoxes;
        drain(&theirBoxes);
        xcb_free_gc(c, g);

        GCPtr gc = CreateScratchGC(srv.screen, 24);
        ASSERT_NE(gc, nullptr);
        if (k.mask) changeGC(gc, k.mask, k.values);
        if (k.font) gc->font = &fixed.font;
        if (k.clip) {
            // The extra element keeps the allocation from being of size zero, which may yield
            // null, when the list is empty. The array is handed over to ChangeClip and is not
            // freed here.
            xRectangle* r = static_cast<xRectangle*>(malloc(sizeof(xRectangle) * (k.clipRects.size() + 1)));
            // An empty vector may have a null data pointer, which memcpy must not be given.
            if (!k.clipRects.empty()) memcpy(r, k.clipRects.data(), sizeof(xRectangle) * k.clipRects.size());
            gc->funcs->ChangeClip(gc, CT_UNSORTED, r, int(k.clipRects.size()));
        }
        // Comes after the attributes, font and clip are set, since validation works out the
        // composite clip from them and puts the damage operations in place.
        ValidateGC(&ourPix->drawable, gc);
        // Without the wrappers the request would draw but report nothing, and the empty-clip cases
        // would still pass.
        EXPECT_EQ(gc->ops, &damageGCOps);
        ourBoxes.clear();
        k.ours(&ourPix->drawable, gc);
        // The font is a local that was assigned without taking a reference, so it is detached
        // before the GC is released.
        gc->font = nullptr;
        FreeGC(gc, 0);
        EXPECT_EQ(unionOf(ourBoxes), unionOf(theirBoxes));
    }
    // The hooks are a local of this test, so they are taken out before it ends.
    ddxInstallHooks(nullptr);
    xcb_disconnect(c);
}

}  // namespace
}  // namespace qortest
