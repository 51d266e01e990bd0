// GCs and session pixmaps through qorcx's handler table on Xvfb, with xtrace decoding
// what reaches the host: the value list as the host reads it (mask patching for the
// font and the dashes, masked styles, pixmap ids, origins), the dash list by
// SetDashes, the clip part (rectangles, None), the record the drawing code reads,
// payloads cut short, the pixmaps of slot 1 (repeat, the fill with pixel 0, the
// kinds), and the removals, after which the host holds nothing of ours.  A GC built
// this way draws as the same GC made directly on a second Xvfb.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <sstream>

#include "../fuzz/shadow_harness.h"
#include "foundation/log.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/translate/gcs.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_GC;
using qorx::RES_PIXMAP;

class GcsReal : public TranslateTest {
protected:
    static void SetUpTestSuite() { startServers({"-noreset"}); }
    static void TearDownTestSuite() { stopServers(); }

    static Packet createGC(uint32_t id, uint8_t depth, Writer values) {
        Writer w;
        w.u32(id).u8(depth);
        return w.bytes(values.packet(0).payload).packet(3);
    }
    static Packet changeGC(uint32_t id, Writer values) {
        Writer w;
        w.u32(id);
        return w.bytes(values.packet(0).payload).packet(4);
    }
    std::string hex32(uint32_t v) {
        char t[16];
        snprintf(t, sizeof t, "0x%08x", v);
        return t;
    }
    // The trace lines of one request name.
    static std::vector<std::string> linesOf(const std::string& trace, const std::string& request) {
        std::vector<std::string> out;
        size_t at = 0;
        while ((at = trace.find(": " + request + " ", at)) != std::string::npos) {
            const size_t end = trace.find('\n', at);
            out.push_back(trace.substr(at + 2, end - at - 2));
            at = end;
        }
        return out;
    }
};

TEST_F(GcsReal, ValueListAsTheHostReadsIt) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200010, 8, 8, 24)), 0);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200011, 8, 8, 1)), 0);
    const uint32_t tile = hostIdOf(RES_PIXMAP, 0x200010), stipple = hostIdOf(RES_PIXMAP, 0x200011);
    markTrace();

    // Only the font: CreateGC goes out with an empty host mask; the font stays here.
    ASSERT_EQ(dispatch(createGC(0x200001, 24, Writer().u32(0x4000).u32(0x200077))), 0);
    const uint32_t gcHost = hostIdOf(RES_GC, 0x200001);
    std::string t = traced();
    ASSERT_EQ(linesOf(t, "CreateGC").size(), 1u) << t;
    EXPECT_EQ(linesOf(t, "CreateGC")[0], "CreateGC cid=" + hex32(gcHost) + " drawable=" +
                                             hex32(qorx::scratchPixmap[24]) + " values={}");
    EXPECT_EQ(qorx::lookupShadowGC(0x200001)->font, 0x200077u);

    // A change of mask 0 sends nothing.
    markTrace();
    ASSERT_EQ(dispatch(changeGC(0x200001, Writer().u32(0))), 0);
    EXPECT_TRUE(linesOf(traced(), "ChangeGC").empty());

    // Every field: styles keep their low bits, pixmaps become host ids, origins keep
    // their sign, the font is not sent and the dash offset goes without a dash list.
    markTrace();
    Writer all;
    all.u32(0x5FFFFF)
        .u8(6)             // function xor
        .u32(0x00FFFFFF)   // plane mask
        .u32(0x00123456)   // foreground
        .u32(0x00ABCDEF)   // background
        .u16(3)            // line width
        .u8(0xFD)          // line style: low bits 1 (OnOffDash)
        .u8(0xFE)          // cap style: 2 (Round)
        .u8(0xF2)          // join style: 2 (Bevel)
        .u8(0x03)          // fill style: OpaqueStippled
        .u8(0xFF)          // fill rule: Winding
        .u8(0xEE).u32(0x200010)  // tile, after one byte that is passed over
        .u32(0x200011)     // stipple
        .u16(0xFFFE)       // tile/stipple x: -2
        .u16(5)            // tile/stipple y
        .u32(0x200078)     // font
        .u8(0x11)          // subwindow mode: IncludeInferiors
        .u8(0x10)          // graphics exposures: False
        .u16(0xFFF6)       // clip x: -10
        .u16(7)            // clip y
        .u32(0)            // clip mask None
        .u16(9)            // dash offset
        .u8(0xFE);         // arc mode: Chord
    ASSERT_EQ(dispatch(changeGC(0x200001, all)), 0);
    t = traced();
    ASSERT_EQ(linesOf(t, "ChangeGC").size(), 1u) << t;
    EXPECT_EQ(linesOf(t, "ChangeGC")[0],
              "ChangeGC gc=" + hex32(gcHost) +
                  " values={function=Xor(0x06) plane-mask=0x00ffffff foreground=0x00123456 "
                  "background=0x00abcdef line-width=3 line-style=OnOffDash(0x01) cap-style=Round(0x02) "
                  "join-style=Bevel(0x02) fill-style=OpaqueStippled(0x03) fill-rule=Winding(0x01) tile=" +
                  hex32(tile) + " stipple=" + hex32(stipple) +
                  " tile-stipple-x-origin=-2 tile-stipple-y-origin=5 subwindow-mode=IncludeInferiors(0x01) "
                  "graphics-exposures=false(0x00) clip-x-origin=-10 clip-y-origin=7 clip-mask=None(0x00000000) "
                  "dash-offset=9 arc-mode=Chord(0x00)}");
    const qorx::ShadowGC* gc = qorx::lookupShadowGC(0x200001);
    EXPECT_EQ(gc->mask, 0x5FFFFFu);
    EXPECT_EQ(gc->function, 6);
    EXPECT_EQ(gc->fgPixel, 0x123456u);
    EXPECT_EQ(gc->bgPixel, 0xABCDEFu);
    EXPECT_EQ(gc->lineWidth, 3);
    EXPECT_EQ(gc->lineStyle(), 1);
    EXPECT_EQ(gc->capStyle(), 2);
    EXPECT_EQ(gc->joinStyle(), 2);
    EXPECT_EQ(gc->fillStyle(), 3);
    EXPECT_EQ(gc->fillRule(), 1);
    EXPECT_EQ(gc->arcMode(), 0);
    EXPECT_EQ(gc->subwindowMode(), 1);
    EXPECT_EQ(gc->graphicsExposures(), 0);
    EXPECT_EQ(gc->tile, 0x200010u);
    EXPECT_EQ(gc->stipple, 0x200011u);
    EXPECT_EQ(gc->font, 0x200078u);
    EXPECT_EQ(gc->patOrgX, -2);
    EXPECT_EQ(gc->clipOrgX, -10);
    EXPECT_EQ(gc->dashOffset, 9);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(GcsReal, DashesAndTheClipPart) {
    ASSERT_EQ(dispatch(createGC(0x200002, 24, Writer().u32(0))), 0);
    const std::string gc = hex32(hostIdOf(RES_GC, 0x200002));
    const struct {
        const char* name;
        Writer values;
        std::vector<std::string> want;  // ChangeGC, SetDashes, SetClipRectangles lines in order
    } rows[] = {
        {"offset and five dashes: ChangeGC without bits 20 and 21, SetDashes of 5 words",
         Writer().u32(0x300004).u32(0x00FF00).u16(3).u16(5).u8(1).u8(2).u8(3).u8(4).u8(5),
         {"ChangeGC gc=" + gc + " values={foreground=0x0000ff00}",
          "SetDashes gc=" + gc + " dash-offset=0x0003 dashes=0x01,0x02,0x03,0x04,0x05;"}},
        {"a shorter list later: the stored offset goes with it",
         Writer().u32(0x200000).u16(2).u8(7).u8(9),
         {"ChangeGC gc=" + gc + " values={}", "SetDashes gc=" + gc + " dash-offset=0x0003 dashes=0x07,0x09;"}},
        {"one byte after bit 31: clip mask None", Writer().u32(0x80000000).u8(0),
         {"ChangeGC gc=" + gc + " values={clip-mask=None(0x00000000)}"}},
        {"boxes with the clip origin of the same change",
         Writer().u32(0x80060000).u16(4).u16(0xFFFF).u16(10).u16(20).u16(30).u16(50).u16(0).u16(0).u16(1).u16(2).u8(9),
         {"ChangeGC gc=" + gc + " values={clip-x-origin=4 clip-y-origin=-1}",
          "SetClipRectangles ordering=UnSorted(0x00) gc=" + gc +
              " clip-x-origin=4 clip-y-origin=-1 rectangles={x=10 y=20 w=20 h=30},{x=0 y=0 w=1 h=2};"}},
        {"no box at all: clipped to nothing", Writer().u32(0x80000000),
         {"SetClipRectangles ordering=UnSorted(0x00) gc=" + gc + " clip-x-origin=4 clip-y-origin=-1 rectangles=;"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        markTrace();
        ASSERT_EQ(dispatch(changeGC(0x200002, row.values)), 0);
        const std::string t = traced();
        std::vector<std::string> got;
        std::istringstream lines(t);
        for (std::string line; std::getline(lines, line);) {
            for (const char* r : {"ChangeGC", "SetDashes", "SetClipRectangles"}) {
                const size_t at = line.find(std::string(": ") + r + " ");
                if (at != std::string::npos) got.push_back(line.substr(at + 2));
            }
        }
        EXPECT_EQ(got, row.want) << t;
    }
    const qorx::ShadowGC* rec = qorx::lookupShadowGC(0x200002);
    EXPECT_EQ(rec->numInDashList, 2);
    EXPECT_EQ(rec->dashCapacity, 5);
    EXPECT_EQ(rec->dash[0], 7);
    EXPECT_EQ(hostErrors(), 0);
}

// The record follows the GC's clip through clip parts and clip-mask values: None,
// a pixmap, rectangles with the clip origin kept apart; more rectangles than it keeps
// reach the host all the same and leave the record without them.
TEST_F(GcsReal, RecordKeepsTheClip) {
    ASSERT_EQ(dispatch(createPixmapPacket(0x200040, 8, 8, 1)), 0);
    ASSERT_EQ(dispatch(createGC(0x200041, 24, Writer().u32(0))), 0);
    Writer many = Writer().u32(0x80000000);
    for (size_t i = 0; i <= qorx::kMaxGCClipRects; i++)
        many.u16(uint16_t(i % 600)).u16(uint16_t(i / 600)).u16(uint16_t(i % 600 + 1)).u16(uint16_t(i / 600 + 1));
    const struct {
        const char* name;
        Writer values;
        qorx::GCClip clip;
        uint32_t rects;
    } rows[] = {
        {"a new GC", Writer().u32(0), qorx::GCClip::None, 0},
        {"two boxes at an origin", Writer().u32(0x80060000).u16(3).u16(4).u16(1).u16(2).u16(11).u16(12).u16(20).u16(20)
                                       .u16(21).u16(25), qorx::GCClip::Rectangles, 2},
        {"a new origin keeps the rectangles", Writer().u32(0x20000).u16(9), qorx::GCClip::Rectangles, 2},
        {"a clip pixmap replaces them", Writer().u32(0x80000).u32(0x200040), qorx::GCClip::Pixmap, 0},
        {"no box: clipped to nothing", Writer().u32(0x80000000), qorx::GCClip::Rectangles, 0},
        {"clip mask None", Writer().u32(0x80000000).u8(0), qorx::GCClip::None, 0},
        {"more rectangles than the record keeps", many, qorx::GCClip::Unrecorded, 0},
        {"one box again", Writer().u32(0x80000000).u16(0).u16(0).u16(5).u16(5), qorx::GCClip::Rectangles, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        markTrace();
        ASSERT_EQ(dispatch(changeGC(0x200041, row.values)), 0);
        const qorx::ShadowGC* gc = qorx::lookupShadowGC(0x200041);
        EXPECT_EQ(gc->clip, row.clip);
        EXPECT_EQ(gc->numClipRects, row.rects);
        EXPECT_EQ(gc->clipMask, row.clip == qorx::GCClip::Pixmap ? 0x200040u : 0u);
        EXPECT_EQ(gc->clipRects != nullptr, row.rects != 0);
    }
    const qorx::ShadowGC* gc = qorx::lookupShadowGC(0x200041);
    EXPECT_EQ(gc->clipOrgX, 9);
    EXPECT_EQ(gc->clipOrgY, 4);
    EXPECT_EQ(gc->clipRects[0].width, 5);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(GcsReal, PayloadsCutShortAnswerBadLength) {
    ASSERT_EQ(dispatch(createGC(0x200003, 24, Writer().u32(0x4))), 16) << "foreground announced, not sent";
    EXPECT_EQ(qorx::lookupShadowGC(0x200003), nullptr);
    ASSERT_EQ(dispatch(createGC(0x200003, 24, Writer().u32(0x4).u32(0x10203))), 0);
    markTrace();
    expectAnswers({
        {"CreateDrawable of 13 bytes", Writer().u32(0x200020).u8(1).u16(0).u16(0).u16(4).u16(4).packet(1), 16},
        {"DestroyDrawable of 3 bytes", Writer().u16(0).u8(0x20).packet(2), 16},
        {"CreateGC of 8 bytes", Writer().u32(0x200021).u8(24).u16(0).u8(0).packet(3), 16},
        {"ChangeGC of 7 bytes", Writer().u32(0x200003).u16(0).u8(0).packet(4), 16},
        {"FreeGC of 3 bytes", Writer().u16(3).u8(0x20).packet(5), 16},
        {"a dash list longer than the payload", changeGC(0x200003, Writer().u32(0x200004).u32(0xFF).u16(9).u8(1)), 16},
        {"a tile without its id", changeGC(0x200003, Writer().u32(0x404).u32(0xFF).u8(0).u16(1)), 16},
    });
    const std::string t = traced();
    for (const char* r : {"CreatePixmap", "FreePixmap", "CreateGC", "ChangeGC", "SetDashes", "FreeGC"})
        EXPECT_TRUE(linesOf(t, r).empty()) << r << "\n" << t;
    // The record is as before the refused changes.
    EXPECT_EQ(qorx::lookupShadowGC(0x200003)->fgPixel, 0x10203u);
    EXPECT_EQ(qorx::lookupShadowGC(0x200003)->numInDashList, 0);
    // Unknown GCs: BadGC; resources named None: BadIDChoice (a record under no name
    // could never be found or freed again).  Nothing is sent.
    markTrace();
    EXPECT_EQ(dispatch(changeGC(0x200099, Writer().u32(0x4).u32(1))), 13);
    EXPECT_EQ(dispatch(createGC(0, 24, Writer().u32(0))), 14);
    EXPECT_EQ(dispatch(createPixmapPacket(0, 4, 4, 24)), 14);
    const std::string after = traced();
    for (const char* r : {"CreatePixmap", "CreateGC", "ChangeGC"}) EXPECT_TRUE(linesOf(after, r).empty()) << r;
}

TEST_F(GcsReal, SessionPixmapsStartAtPixelZero) {
    xcb_connection_t* x = xcb_connect(xvfb->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    // Something else on the scratch GC first: the fill must set its foreground.
    const uint32_t white = 0xFFFFFF;
    qorx::xioChangeGC(static_cast<uint32_t>(xdt.scratchGC[24]), 0x4, &white);
    markTrace();
    ASSERT_EQ(dispatch(createPixmapPacket(0x200030, 17, 3, 24)), 0);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200030, 5, 5, 24)), 0) << "a repeat";
    ASSERT_EQ(dispatch(createPixmapPacket(0x200031, 9, 9, 1)), 0);
    const uint32_t host = hostIdOf(RES_PIXMAP, 0x200030);
    std::string t = traced();
    EXPECT_EQ(linesOf(t, "CreatePixmap").size(), 2u) << t;
    EXPECT_NE(t.find("PolyFillRectangle drawable=" + hex32(host) + " gc=" + hex32(xdt.scratchGC[24]) +
                     " rectangles={x=0 y=0 w=17 h=3};"),
              std::string::npos)
        << t;
    xcb_get_image_reply_t* img =
        xcb_get_image_reply(x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, host, 0, 0, 17, 3, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->depth, 24);
    const uint8_t* p = xcb_get_image_data(img);
    for (int i = 0; i < xcb_get_image_data_length(img); i++) ASSERT_EQ(p[i], 0) << i;
    free(img);
    xcb_disconnect(x);

    // Kinds: 0 makes the session root, a host window of that size inside the root
    // adaptor, and no pixmap of the root's size (the adaptor's scroll bars and corner
    // have small pictures of their own); above 1 BadValue with nothing made.
    // Until the window requests bring the window records' own free callback, the
    // tree's stand-in frees the session root's record.
    const bool standIn = !qorx::deleteTypeOf(qorx::RES_WINDOW);
    if (standIn) qorx::setDeleteType(qorx::RES_WINDOW, freeShadowWindowStandIn);
    markTrace();
    EXPECT_EQ(dispatch(Writer().u32(0x200032).u8(0).u16(0).u16(0).u16(64).u16(48).u8(24).packet(1)), 0);
    t = traced();
    for (const std::string& line : linesOf(t, "CreatePixmap"))
        EXPECT_EQ(line.find("width=64 height=48"), std::string::npos) << line;
    EXPECT_FALSE(linesOf(t, "CreateWindow").empty()) << t;
    EXPECT_NE(t.find("width=64 height=48"), std::string::npos) << t;
    qorx::destroyAdaptorWindow();
    qorx::FreeResource(0x200032, qorx::RES_NONE);
    if (standIn) qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
    markTrace();
    EXPECT_EQ(dispatch(Writer().u32(0x200033).u8(2).u16(0).u16(0).u16(4).u16(4).u8(24).packet(1)), 2);
    t = traced();
    EXPECT_TRUE(linesOf(t, "CreatePixmap").empty()) << t;
    EXPECT_TRUE(linesOf(t, "CreateWindow").empty()) << t;
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(GcsReal, RemovalsLeaveNothingOfOursOnTheHost) {
    const auto before = hostResources();
    for (uint32_t i = 0; i < 6; i++) {
        ASSERT_EQ(dispatch(createPixmapPacket(0x200040 + i, 4, 4, i % 2 ? 1 : 24)), 0);
        ASSERT_EQ(dispatch(createGC(0x200050 + i, i % 2 ? 1 : 24, Writer().u32(0x200000).u16(3).u8(1).u8(2).u8(3))),
                  0);
    }
    auto during = hostResources();
    EXPECT_EQ(during["PIXMAP"], before.at("PIXMAP") + 6);
    EXPECT_EQ(during["GC"], before.at("GC") + 6);
    const std::string gc0 = hex32(hostIdOf(RES_GC, 0x200050)), pix0 = hex32(hostIdOf(RES_PIXMAP, 0x200040));
    markTrace();
    // The free callbacks trace under the resource category.
    std::string debugText;
    {
        ResourceTraces traces;
        for (uint32_t i = 0; i < 3; i++) {
            EXPECT_EQ(dispatch(idPacket(2, 0x200040 + i)), 0);
            EXPECT_EQ(dispatch(idPacket(5, 0x200050 + i)), 0);
        }
        debugText = ResourceTraces::text();
    }
    char line[64];
    snprintf(line, sizeof line, "FreePixmap: (0x200040, 0x%x)\n", static_cast<uint32_t>(std::stoul(pix0, nullptr, 16)));
    EXPECT_NE(debugText.find(line), std::string::npos) << debugText;
    snprintf(line, sizeof line, "FreeGC: (0x200050, 0x%x)\n", static_cast<uint32_t>(std::stoul(gc0, nullptr, 16)));
    EXPECT_NE(debugText.find(line), std::string::npos) << debugText;
    // Unknown ids, a GC id given to DestroyDrawable and a pixmap's to FreeGC: no
    // error, nothing freed.
    EXPECT_EQ(dispatch(idPacket(2, 0x2000ff)), 0);
    EXPECT_EQ(dispatch(idPacket(5, 0x2000ff)), 0);
    EXPECT_EQ(dispatch(idPacket(2, 0x200053)), 0);
    EXPECT_EQ(dispatch(idPacket(5, 0x200043)), 0);
    const std::string t = traced();
    EXPECT_NE(t.find("FreePixmap drawable=" + pix0), std::string::npos) << t;
    EXPECT_NE(t.find("FreeGC gc=" + gc0), std::string::npos) << t;
    EXPECT_EQ(qorx::LookupRemoteID(static_cast<uint32_t>(std::stoul(gc0, nullptr, 16))), 0u);
    during = hostResources();
    EXPECT_EQ(during["PIXMAP"], before.at("PIXMAP") + 3);
    EXPECT_EQ(during["GC"], before.at("GC") + 3);
    // The session's reset frees the rest through the same callbacks.
    EXPECT_EQ(dispatch(Packet{18, {}}), 0);
    EXPECT_EQ(hostResources(), before);
    EXPECT_EQ(hostErrors(), 0);
}

// A GC made through the table and the same GC made by xcb on a second Xvfb draw the
// same pixels: wide dashed lines under clip rectangles, a stippled fill.
TEST_F(GcsReal, DrawsAsTheSameGCOnAReferenceServer) {
    qortest::XvfbServer ref;
    ASSERT_TRUE(ref.start({"-noreset"})) << ref.log();
    xcb_connection_t* h = xcb_connect(xvfb->display().c_str(), nullptr);
    xcb_connection_t* r = xcb_connect(ref.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(h));
    ASSERT_FALSE(xcb_connection_has_error(r));
    const xcb_screen_t* rs = xcb_setup_roots_iterator(xcb_get_setup(r)).data;

    ASSERT_EQ(dispatch(createPixmapPacket(0x200060, 40, 30, 24)), 0);
    ASSERT_EQ(dispatch(createPixmapPacket(0x200061, 4, 4, 1)), 0);
    sync();  // the pixmaps are made and filled before xcb draws on them
    // The stipple's pattern, drawn on both servers by xcb.
    const uint32_t hostStipple = hostIdOf(RES_PIXMAP, 0x200061);
    const xcb_pixmap_t refStipple = xcb_generate_id(r), refTarget = xcb_generate_id(r);
    xcb_create_pixmap(r, 1, refStipple, rs->root, 4, 4);
    xcb_create_pixmap(r, 24, refTarget, rs->root, 40, 30);
    const xcb_point_t dots[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 3}};
    for (auto [c, d] : {std::pair{h, xcb_drawable_t(hostStipple)}, std::pair{r, xcb_drawable_t(refStipple)}}) {
        const xcb_gcontext_t g = xcb_generate_id(c);
        const uint32_t one = 1;
        xcb_create_gc(c, g, d, XCB_GC_FOREGROUND, &one);
        xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, d, g, 5, dots);
        xcb_free_gc(c, g);
    }
    free(xcb_get_input_focus_reply(h, xcb_get_input_focus(h), nullptr));
    {
        const uint32_t zero = 0;
        const xcb_gcontext_t g = xcb_generate_id(r);
        xcb_create_gc(r, g, refTarget, XCB_GC_FOREGROUND, &zero);
        const xcb_rectangle_t all = {0, 0, 40, 30};
        xcb_poly_fill_rectangle(r, refTarget, g, 1, &all);
        xcb_free_gc(r, g);
    }

    // Through the table: foreground, background, line width 3, double dash, cap
    // round, dashes (4, 2) at offset 1, clip boxes; then a stippled fill.
    ASSERT_EQ(dispatch(createGC(0x200062, 24,
                                Writer()
                                    .u32(0x80300000 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40)
                                    .u32(0xFF8000)
                                    .u32(0x0000FF)
                                    .u16(3)
                                    .u8(2)
                                    .u8(2)
                                    .u16(1)
                                    .u16(2)
                                    .u8(4)
                                    .u8(2)
                                    .u16(0).u16(0).u16(30).u16(12)
                                    .u16(5).u16(15).u16(40).u16(30))),
              0);
    const xcb_gcontext_t refGC = xcb_generate_id(r);
    {
        const uint32_t v[] = {0xFF8000, 0x0000FF, 3, XCB_LINE_STYLE_DOUBLE_DASH, XCB_CAP_STYLE_ROUND};
        xcb_create_gc(r, refGC, refTarget,
                      XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_LINE_WIDTH | XCB_GC_LINE_STYLE |
                          XCB_GC_CAP_STYLE,
                      v);
        const uint8_t dashes[] = {4, 2};
        xcb_set_dashes(r, refGC, 1, 2, dashes);
        const xcb_rectangle_t clip[] = {{0, 0, 30, 12}, {5, 15, 35, 15}};
        xcb_set_clip_rectangles(r, XCB_CLIP_ORDERING_UNSORTED, refGC, 0, 0, 2, clip);
    }
    const xcb_point_t line[] = {{2, 2}, {37, 9}, {20, 27}, {3, 20}};
    const uint32_t hostTarget = hostIdOf(RES_PIXMAP, 0x200060), hostGC = hostIdOf(RES_GC, 0x200062);
    sync();
    xcb_poly_line(h, XCB_COORD_MODE_ORIGIN, hostTarget, hostGC, 4, line);
    xcb_poly_line(r, XCB_COORD_MODE_ORIGIN, refTarget, refGC, 4, line);
    // Drawn before the table changes the GC again.
    free(xcb_get_input_focus_reply(h, xcb_get_input_focus(h), nullptr));

    ASSERT_EQ(dispatch(changeGC(0x200062,
                                Writer().u32(0x80000000 | 0x100 | 0x800 | 0x1000 | 0x2000).u8(3).u32(0x200061).u16(1).u16(2).u8(0))),
              0);
    {
        const uint32_t v[] = {XCB_FILL_STYLE_OPAQUE_STIPPLED, refStipple, 1, 2};
        xcb_change_gc(r, refGC,
                      XCB_GC_FILL_STYLE | XCB_GC_STIPPLE | XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y,
                      v);
        const uint32_t none = 0;
        xcb_change_gc(r, refGC, XCB_GC_CLIP_MASK, &none);
    }
    const xcb_rectangle_t box = {6, 14, 30, 12};
    sync();
    xcb_poly_fill_rectangle(h, hostTarget, hostGC, 1, &box);
    xcb_poly_fill_rectangle(r, refTarget, refGC, 1, &box);

    auto image = [](xcb_connection_t* c, xcb_drawable_t d) {
        std::vector<uint32_t> px(40 * 30);
        xcb_get_image_reply_t* img =
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d, 0, 0, 40, 30, ~0u), nullptr);
        if (img && xcb_get_image_data_length(img) == 40 * 30 * 4) memcpy(px.data(), xcb_get_image_data(img), 40 * 30 * 4);
        free(img);
        for (uint32_t& p : px) p &= 0xFFFFFF;
        return px;
    };
    const auto got = image(h, hostTarget), want = image(r, refTarget);
    int painted = 0;
    for (uint32_t p : want) painted += p != 0;
    EXPECT_GT(painted, 100);
    int differ = 0;
    for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
    EXPECT_EQ(differ, 0);
    xcb_disconnect(h);
    xcb_disconnect(r);
    EXPECT_EQ(hostErrors(), 0);
}

}  // namespace

// On a 16-bit host the session's depth 24 is the host's 16: GCs and pixmaps are made
// at 16 and their pixels narrowed into the host's 5-6-5 masks.
class GcsReal16 : public TranslateTest {
protected:
    static void SetUpTestSuite() { startServers({"-noreset", "-screen", "0", "640x480x16"}); }
    static void TearDownTestSuite() { stopServers(); }
};

TEST_F(GcsReal16, Depth24PixelsReachTheHostInItsLayout) {
    ASSERT_EQ(qorx::hostImageDepth, 16);
    markTrace();
    ASSERT_EQ(dispatch(createPixmapPacket(0x200901, 4, 4, 24)), 0);
    // Foreground 0x123456: red 0x12 >> 3 = 2, green 0x34 >> 2 = 13, blue 0x56 >> 3 =
    // 10, so 2 << 11 | 13 << 5 | 10.
    ASSERT_EQ(dispatch(Writer().u32(0x200902).u8(24).u32(0xC).u32(0x123456).u32(0xFFFFFF).packet(3)), 0);
    const std::string t = traced();
    char want[160];
    snprintf(want, sizeof want, "CreateGC cid=0x%08x drawable=0x%08x values={foreground=0x000011aa background=0x0000ffff}",
             hostIdOf(RES_GC, 0x200902), qorx::scratchPixmap[16]);
    EXPECT_NE(t.find(want), std::string::npos) << t;
    EXPECT_NE(t.find("CreatePixmap depth=0x10"), std::string::npos) << t;
    EXPECT_EQ(qorx::lookupShadowGC(0x200902)->depth, 16);
    EXPECT_EQ(qorx::lookupShadowGC(0x200902)->fgPixel, 0x11AAu);
    EXPECT_EQ(hostErrors(), 0);
}
