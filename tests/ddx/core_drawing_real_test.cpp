// The core drawing requests against Xvfb: for each drawing family a random stream of
// at least 2000 requests (GCs made and changed through the compact value list,
// then the family's requests) goes out twice: from the scripted session server over
// loopback TCP into our handlers, and through xcb to an Xvfb started with the
// screen's zero-line bias.  Once our side has drained the stream, its pixmaps (depths
// 1, 8, 24 and 32) and windows are read back on the engine thread with the screen's
// GetImage and compared pixel for pixel with Xvfb's.
//
// A family whose drawing code is still to come is listed with what it waits for and
// left off; switching it on is setting its `on` to true.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

// Before the server headers, whose None macro would rename its enumerator.
#include "support/xscreen/draw_compare.h"

#include <cjson/cJSON.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/plova_twin.h"
#include "support/twin_streams.h"
#include "xserver/include/dix.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

constexpr int kW = 61, kH = 47;  // pixmaps
constexpr int kRootW = 160, kRootH = 120;
constexpr int kDepths[] = {1, 8, 24, 32};
constexpr size_t kRequests = 2000;

using Rng = TwinRng;

// What is read back on both sides.
struct Target {
    uint32_t id;
    int width, height, depth;
    std::string name;
};

struct Stream {
    TwinScenario sc;
    std::vector<Target> targets;
    // Per depth: the two pixmaps and the GCs of that depth.
    std::map<int, std::vector<uint32_t>> pixmaps, gcs;
    std::vector<uint32_t> windows;
    uint32_t root = 0;
};

int planesBits(int depth) { return depth >= 32 ? 32 : depth; }

// Set while a zero-width family runs: every GC it makes has line width 0.
bool thinLinesOnly = false;
// Set while a solid-line family runs: every GC it makes has the line style solid.
bool solidLinesOnly = false;

// A random GC of the family's style: every component of the value list, solid fills
// unless `patterned`, dashes, clip lists with origins (also an empty one, a None and
// a ragged tail).
TwinGC randomGC(Rng& r, Stream& st, int depth, bool patterned) {
    TwinGCChoices c{kW, kH};
    c.thin = thinLinesOnly;
    c.solid = solidLinesOnly;
    if (patterned) {
        c.tiles = &st.pixmaps[depth];
        c.stipples = &st.pixmaps[1];
    }
    return twinRandomGC(r, c);
}

// A few components changed, as a session changes a GC between requests.
TwinGC randomChange(Rng& r) { return twinRandomChange(r, kW, kH); }

// The root, two pixmaps of each depth filled with a pattern of solid rectangles, and
// three GCs of each depth.
void canvas(Rng& r, Stream& st, bool patterned) {
    TwinScenario& sc = st.sc;
    st.root = sc.id();
    sc.nameRoot(st.root, kRootW, kRootH);
    for (int depth : kDepths) {
        const uint32_t init = sc.id();
        sc.createGC(init, uint8_t(depth), TwinGC().set(0, 3).set(2, 0));
        for (int k = 0; k < 2; k++) {
            const uint32_t p = sc.id();
            sc.pixmap(p, kW, kH, uint8_t(depth));
            st.pixmaps[depth].push_back(p);
            st.targets.push_back({p, kW, kH, depth, "pixmap " + std::to_string(k) + " of depth " + std::to_string(depth)});
            sc.fillRects(p, init, {{0, 0, kW, kH}});
            for (int i = 0; i < 12; i++) {
                sc.changeGC(init, TwinGC().set(2, r.next()));
                sc.fillRects(p, init, {{int16_t(r.below(kW)), int16_t(r.below(kH)), uint16_t(1 + r.below(kW / 2)),
                                        uint16_t(1 + r.below(kH / 2))}});
            }
        }
        sc.freeGC(init);
    }
    for (int depth : kDepths)
        for (int k = 0; k < 3; k++) {
            const uint32_t gc = sc.id();
            sc.createGC(gc, uint8_t(depth), randomGC(r, st, depth, patterned));
            st.gcs[depth].push_back(gc);
        }
}

// One request of the family on a random pixmap with a GC of its depth.
using Draw = void (*)(Rng&, Stream&, uint32_t drawable, uint32_t gc, int depth);

void drawFillRects(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.fillRects(d, gc, twinRects(r, kW, kH)); }
void drawFillPolygon(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawFillPolygon(r, st.sc, d, gc, kW, kH); }
void drawFillArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.fillArcs(d, gc, twinArcs(r, kW, kH)); }
void drawCopyArea(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) {
    const uint32_t src = r.below(3) == 0 ? d : st.pixmaps[depth][r.below(2)];
    st.sc.copyArea(src, d, gc, int16_t(r.range(-10, kW)), int16_t(r.range(-10, kH)), int16_t(r.range(-10, kW)),
                   int16_t(r.range(-10, kH)), uint16_t(r.below(kW + 10)), uint16_t(r.below(kH + 10)));
}
void drawCopyPlane(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) {
    const int srcDepth = kDepths[r.below(4)];
    const uint32_t src = st.pixmaps[srcDepth][r.below(2)];
    st.sc.copyPlane(src, d, gc, int16_t(r.range(-10, kW)), int16_t(r.range(-10, kH)), int16_t(r.range(-10, kW)),
                    int16_t(r.range(-10, kH)), uint16_t(r.below(kW + 10)), uint16_t(r.below(kH + 10)),
                    1u << r.below(planesBits(srcDepth)));
}
void drawPoints(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawPoints(r, st.sc, d, gc, kW, kH); }
void drawLines(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawLines(r, st.sc, d, gc, kW, kH); }
void drawSegments(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawSegments(r, st.sc, d, gc, kW, kH); }
// Solid lines of every width up to 20 (the GCs of the family have no dashes).
void drawSolidLines(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) { drawLines(r, st, d, gc, depth); }
// The zero-width families: lines and segments, or both in turn.
void drawThinLines(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) { drawLines(r, st, d, gc, depth); }
void drawThinSegments(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) { drawSegments(r, st, d, gc, depth); }
void drawThinBoth(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) {
    if (r.below(2))
        drawLines(r, st, d, gc, depth);
    else
        drawSegments(r, st, d, gc, depth);
}

void drawRectangles(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.rectangles(d, gc, twinRects(r, kW, kH)); }
// Arcs with a line width of 1 or more (set just before), under the GC's line style,
// dashes, cap and join; a second arc now and then continues where the first ends.
void drawWideArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) {
    st.sc.changeGC(gc, TwinGC().set(4, uint32_t(1 + r.below(20))));
    std::vector<xcb_arc_t> v = twinArcs(r, kW, kH);
    if (r.below(3) == 0) {
        // The same ellipse on from the first arc's end.
        xcb_arc_t next = v[0];
        next.angle1 = int16_t(v[0].angle1 + v[0].angle2);
        next.angle2 = int16_t(r.range(-9000, 9000));
        v.push_back(next);
    }
    st.sc.arcs(d, gc, v);
}
void drawArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.arcs(d, gc, twinArcs(r, kW, kH)); }
// Arcs of line width 0 in the GC's line style and fill.
void drawThinArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) {
    st.sc.changeGC(gc, TwinGC().set(4, 0));
    drawArcs(r, st, d, gc, depth);
}

// The pixmap families: the canvas, then random requests on random pixmaps, a GC
// changed now and then.
void pixmapStream(Rng& r, Stream& st, Draw draw, bool patterned) {
    canvas(r, st, patterned);
    while (st.sc.requests() < kRequests + 200) {
        const int depth = kDepths[r.below(4)];
        const uint32_t gc = st.gcs[depth][r.below(3)];
        if (r.below(10) == 0) {
            if (r.below(8) == 0) {
                st.sc.changeGC(gc, randomGC(r, st, depth, patterned));
            } else {
                st.sc.changeGC(gc, randomChange(r));
            }
        }
        draw(r, st, st.pixmaps[depth][r.below(2)], gc, depth);
    }
}

// ClearArea: three windows with background pixels (or pixmaps) on the root, painted
// over with solid fills, cleared again area by area.
void clearStream(Rng& r, Stream& st, bool pixmapBackground) {
    TwinScenario& sc = st.sc;
    st.root = sc.id();
    sc.nameRoot(st.root, kRootW, kRootH);
    uint32_t tile = 0;
    if (pixmapBackground) {
        tile = twinSmallTile(r, sc);
    }
    const int16_t places[3][2] = {{4, 4}, {70, 6}, {10, 60}};
    for (const auto& at : places) {
        const uint32_t id = sc.id();
        const uint32_t back = r.next() & 0xFFFFFF;
        st.windows.push_back(id);
        st.targets.push_back({id, 55, 45, 24, "window at " + std::to_string(at[0]) + ", " + std::to_string(at[1])});
        const uint32_t root = st.root;
        const uint32_t background = tile ? tile : back;
        const uint32_t which = tile ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL;
        sc.ours([=] {
            WindowPtr parent = nullptr;
            ASSERT_EQ(dixLookupWindow(&parent, root, serverClient, DixReadAccess), Success);
            XID values[] = {background};
            int err = 0;
            WindowPtr w = CreateWindow(id, parent, at[0], at[1], 55, 45, 0, InputOutput, which, values, 24,
                                       getClient(id), 0, &err);
            ASSERT_NE(w, nullptr) << err;
            ASSERT_TRUE(AddResource(id, RT_WINDOW, w));
            MapWindow(w, getClient(id));
        });
        sc.xvfb([=](TwinScenario::Side& s) {
            const uint32_t x = s.make(id);
            const uint32_t v = tile ? s.xid(tile) : back;
            xcb_create_window(s.c, 24, x, s.xid(root), at[0], at[1], 55, 45, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              XCB_COPY_FROM_PARENT, which, &v);
            xcb_map_window(s.c, x);
        });
    }
    const uint32_t gc = sc.id();
    sc.createGC(gc, 24, TwinGC().set(0, 3).set(2, 0));
    twinFillsAndClears(r, sc, gc, st.windows, kRequests);
}

struct Family {
    const char* name;
    bool on;
    const char* waitsFor;  // what a family that is off needs first
    Draw draw;             // null: the window family
    bool patterned;        // tiles and stipples (window family: background pixmaps)
};

const Family kFamilies[] = {
    {"filled rectangles", true, "", drawFillRects, false},
    {"filled polygons", true, "", drawFillPolygon, false},
    {"filled arcs", true, "", drawFillArcs, false},
    {"area copies", true, "", drawCopyArea, false},
    {"plane copies", true, "", drawCopyPlane, false},
    {"clears of windows with backgrounds", true, "", nullptr, false},
    {"tiled, stippled and opaque-stippled fills", true, "the tile and stipple fills", drawFillRects, true},
    {"clears of windows with background pixmaps", true, "the tile and stipple fills", nullptr, true},
    {"points", true, "", drawPoints, false},
    {"lines of widths 0 to 20 with dashes, caps and joins", true, "zero-width and wide lines with their dashes",
     drawLines, false},
    {"solid lines of widths 0 to 20 with caps and joins", true, "", drawSolidLines, false},
    {"segments", true, "zero-width and wide segments", drawSegments, false},
    {"rectangle outlines", true, "rectangle outlines", drawRectangles, false},
    {"arcs", true, "", drawArcs, false},
    {"zero-width lines", true, "", drawThinLines, false},
    {"zero-width segments", true, "", drawThinSegments, false},
    {"tiled, stippled and opaque-stippled zero-width lines and segments", true, "", drawThinBoth, true},
    {"wide arcs with dashes, caps and joins", true, "", drawWideArcs, false},
    {"zero-width arcs", true, "", drawThinArcs, false},
    {"zero-width arcs with tiles and stipples", true, "", drawThinArcs, true},
};

// Our side of a finished stream, read on the engine thread.
struct OursRead {
    std::vector<std::vector<uint8_t>> images;
    std::atomic<bool> done{false};
};

std::vector<uint8_t> readOurs(const Target& t) {
    std::vector<uint8_t> out(twinStride(t.width, t.depth) * size_t(t.height) + 4);
    DrawablePtr d = nullptr;
    if (dixLookupDrawable(&d, t.id, serverClient, M_ANY, DixReadAccess) != Success) return {};
    d->pScreen->GetImage(d, 0, 0, t.width, t.height, XCB_IMAGE_FORMAT_Z_PIXMAP, ~0ul, reinterpret_cast<char*>(out.data()));
    out.resize(out.size() - 4);
    return out;
}

std::string compare(const Target& t, const std::vector<uint8_t>& ours, const uint8_t* theirs, size_t theirLength,
                    const std::string& outBase) {
    const size_t bytes = twinStride(t.width, t.depth) * size_t(t.height);
    if (ours.size() != bytes) return t.name + ": not read back on our side";
    if (theirLength < bytes) return t.name + ": Xvfb's image is short";
    const TwinDifference d = twinDifference(ours.data(), theirs, t.width, t.height, t.depth);
    if (!d.count) return "";
    std::vector<uint8_t> rgb(size_t(t.width) * size_t(t.height) * 3 * 2);
    for (int y = 0; y < t.height; y++)
        for (int x = 0; x < t.width; x++) {
            const uint32_t o = twinPixel(ours.data(), t.width, t.depth, x, y);
            const uint32_t p = twinPixel(theirs, t.width, t.depth, x, y);
            const size_t k = (size_t(y) * size_t(t.width) * 2 + size_t(x)) * 3;
            for (int c = 0; c < 3; c++) {
                rgb[k + size_t(c)] = uint8_t(t.depth == 1 ? o * 255 : o >> (8 * (2 - c)));
                rgb[k + size_t(t.width) * 3 + size_t(c)] = uint8_t(t.depth == 1 ? p * 255 : p >> (8 * (2 - c)));
            }
        }
    std::ostringstream m;
    m << t.name << ": " << d.count << " pixels differ, the first at (" << d.x << ", " << d.y << "): ours 0x"
      << std::hex << d.ours << ", Xvfb's 0x" << d.theirs;
    const std::string png = outBase + ".png";
    if (writePng(png, t.width * 2, t.height, rgb)) m << " (ours left, Xvfb's right: " << png << ")";
    return m.str();
}

void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class CoreDrawingReal : public ::testing::TestWithParam<Family> {};

TEST_P(CoreDrawingReal, RandomStreamGivesXvfbsPixels) {
    const Family& family = GetParam();
    if (!family.on) GTEST_SKIP() << "off until " << family.waitsFor << " exist";
    std::string why;
    DrawCompare& xvfb = sharedDrawCompare(&why);
    if (!xvfb.connection()) GTEST_SKIP() << why;

    thinLinesOnly = family.draw == drawThinLines || family.draw == drawThinSegments || family.draw == drawThinBoth;
    solidLinesOnly = family.draw == drawSolidLines;
    Rng rng(uint64_t(std::hash<std::string>()(family.name)));
    Stream st;
    if (family.draw)
        pixmapStream(rng, st, family.draw, family.patterned);
    else
        clearStream(rng, st, family.patterned);
    OursRead read;
    st.sc.ours([&] {
        for (const Target& t : st.targets) read.images.push_back(readOurs(t));
        read.done = true;
    });
    ASSERT_GE(st.sc.requests(), kRequests);

    // Xvfb: the stream, then the images.
    xcb_connection_t* c = xvfb.connection();
    st.sc.runXvfb(c, xvfb.root());
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const Target& t : st.targets)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, st.sc.xvfbSide().xid(t.id), 0, 0,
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
        if (ev->response_type == 0 && xvfbErrors++ < 5)
            ADD_FAILURE() << "Xvfb error " << int(reinterpret_cast<xcb_generic_error_t*>(ev)->error_code)
                          << " for request " << int(reinterpret_cast<xcb_generic_error_t*>(ev)->major_code);
        free(ev);
    }
    // Xvfb's stand-in for the root goes with its children.
    xcb_destroy_window(c, st.sc.xvfbSide().xid(st.root));
    for (const auto& [depth, p] : st.sc.xvfbSide().depthPixmaps) xcb_free_pixmap(c, p);
    xcb_flush(c);

    // Ours: the same stream from the scripted server, the images read at its end,
    // then a Ping whose answer tells the server that all is done.
    std::vector<plova::Packet> packets = st.sc.packets();
    packets.push_back(plova::empty(39));
    DeviceScreenServer server(kRootW, kRootH);
    TwinScenario::current() = &st.sc;
    const PlovaHandlerLayer layer = twinLayer(ddxHandlerLayer());
    FakeSessionServer fake("[{\"op\":\"send_raw\",\"hex\":\"" + plova::hex(plova::frameAll(packets)) +
                           "\"},{\"op\":\"expect\",\"minor\":6,\"timeout\":300},{\"op\":\"close\"}]");
    ASSERT_GT(fake.port(), 0);
    {
        PlovaSession session(fake.port(), &layer, nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(fake.wait(std::chrono::seconds(300)), 0);
        session.stop();
    }
    TwinScenario::current() = nullptr;
    drainSignals();
    ASSERT_TRUE(read.done.load());
    int reports = 0;
    for (const auto& line : fake.logLines())
        if (line.find("\"minor\": 89") != std::string::npos && reports++ < 5) ADD_FAILURE() << "error report " << line;

    const std::string outDir = std::string(QOR_BINARY_DIR) + "/core-drawing-diffs";
    (void)mkdir(outDir.c_str(), 0755);
    ASSERT_EQ(read.images.size(), st.targets.size());
    for (size_t i = 0; i < st.targets.size(); i++) {
        if (!theirs[i]) continue;
        std::string base = outDir + "/" + family.name + "-" + std::to_string(i);
        for (char& ch : base)
            if (ch == ' ' || ch == ',') ch = '_';
        const std::string problem = compare(st.targets[i], read.images[i], xcb_get_image_data(theirs[i].get()),
                                            size_t(xcb_get_image_data_length(theirs[i].get())), base);
        EXPECT_EQ(problem, "");
    }
}

std::string familyName(const ::testing::TestParamInfo<Family>& info) {
    std::string out;
    bool upper = false;
    for (const char* p = info.param.name; *p; p++) {
        if (!isalnum(static_cast<unsigned char>(*p))) {
            upper = !out.empty();
            continue;
        }
        out += upper ? char(toupper(*p)) : *p;
        upper = false;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Families, CoreDrawingReal, ::testing::ValuesIn(kFamilies), familyName);

}  // namespace
}  // namespace qortest
