// qorcx's drawing compared pixel for pixel with an X client's: for each family of
// drawing requests a random stream of GCs and requests goes through qorcx's handler
// table onto one Xvfb and through xcb onto a second one of the same depth (24, 16 and
// 8 bits, the last PseudoColor); the pixmaps (session depths 1, 8, 16 and 24) and
// windows are read back on both and must agree exactly, with no error report to the
// session and no X error on either display.
//
// A family whose handlers are not in qorcx's table yet is skipped with the slots it
// waits for.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxy/engine/qorx_handlers.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "support/proxy_twin.h"
#include "support/twin_streams.h"

namespace qortest {
namespace {

constexpr int kW = 53, kH = 41;             // pixmaps
constexpr int kRootW = 150, kRootH = 110;  // the session's root
constexpr size_t kRequests = 1200;

using Rng = TwinRng;

// One scenario being built: the stream, what is read back, the drawables by session
// depth and the display's depth it is built for.
struct Stream {
    TwinScenario sc;
    std::vector<ProxyTwinTarget> targets;
    std::map<int, std::vector<uint32_t>> pixmaps, gcs;
    std::vector<uint32_t> windows;
    uint32_t root = 0;
    int displayDepth = 24;
};

// The session's root: a window of the display's depth with a black background.
void root(Stream& st) {
    st.root = st.sc.id();
    proxyWindow(st.sc, st.root, 0, 0, 0, kRootW, kRootH, 0);
    st.targets.push_back({st.root, kRootW, kRootH, "the root window"});
}

// Two pixmaps of each depth, filled with solid rectangles of random pixels.
void pixmaps(Rng& r, Stream& st, std::initializer_list<int> depths) {
    TwinScenario& sc = st.sc;
    for (int depth : depths) {
        const uint32_t init = sc.id();
        sc.createGC(init, uint8_t(depth), TwinGC().set(0, 3).set(2, 0).set(16, 0));
        for (int k = 0; k < 2; k++) {
            const uint32_t p = sc.id();
            sc.pixmap(p, kW, kH, uint8_t(depth));
            st.pixmaps[depth].push_back(p);
            st.targets.push_back({p, kW, kH, "pixmap " + std::to_string(k) + " of depth " + std::to_string(depth)});
            sc.fillRects(p, init, {{0, 0, kW, kH}});
            for (int i = 0; i < 8; i++) {
                sc.changeGC(init, TwinGC().set(2, r.next()));
                sc.fillRects(p, init, {{int16_t(r.below(kW)), int16_t(r.below(kH)), uint16_t(1 + r.below(kW / 2)),
                                        uint16_t(1 + r.below(kH / 2))}});
            }
        }
        sc.freeGC(init);
    }
}

// A random GC of the depth (twinRandomGC), patterned half the time when the depth
// has pixmaps to tile with.
TwinGC randomGC(Rng& r, Stream& st, int depth) {
    TwinGCChoices c{kW, kH};
    if (!st.pixmaps[depth].empty() && !st.pixmaps[1].empty() && r.below(2)) {
        c.tiles = &st.pixmaps[depth];
        c.stipples = &st.pixmaps[1];
    }
    return twinRandomGC(r, c);
}

TwinGC randomChange(Rng& r) { return twinRandomChange(r, kW, kH); }

using Draw = void (*)(Rng&, Stream&, uint32_t drawable, uint32_t gc, int depth);

void drawPoints(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawPoints(r, st.sc, d, gc, kW, kH); }
void drawLines(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawLines(r, st.sc, d, gc, kW, kH); }
void drawSegments(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawSegments(r, st.sc, d, gc, kW, kH); }
void drawRectangles(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.rectangles(d, gc, twinRects(r, kW, kH)); }
void drawFillRects(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.fillRects(d, gc, twinRects(r, kW, kH)); }
void drawArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.arcs(d, gc, twinArcs(r, kW, kH)); }
void drawFillArcs(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { st.sc.fillArcs(d, gc, twinArcs(r, kW, kH)); }
void drawFillPolygon(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) { twinDrawFillPolygon(r, st.sc, d, gc, kW, kH); }
// CopyArea between drawables of one depth (the root among the 24-bit ones), also
// within one drawable.
void drawCopyArea(Rng& r, Stream& st, uint32_t d, uint32_t gc, int depth) {
    std::vector<uint32_t> from = st.pixmaps[depth];
    if (depth == 24 && st.root) from.push_back(st.root);
    const uint32_t src = r.below(3) == 0 ? d : from[size_t(r.below(int(from.size())))];
    st.sc.copyArea(src, d, gc, int16_t(r.range(-10, kW)), int16_t(r.range(-10, kH)), int16_t(r.range(-10, kW)),
                   int16_t(r.range(-10, kH)), uint16_t(r.below(kW + 10)), uint16_t(r.below(kH + 10)));
}

// The planes of a session depth that exist on the display: on a 16-bit display the
// low bits of each 8-bit channel of a 24-bit pixel are not there.
std::vector<uint32_t> planesOf(int sessionDepth, int displayDepth) {
    std::vector<uint32_t> out;
    // A 24-bit drawable stands as one of the display's depth on an 8-bit display.
    const int bits = sessionDepth == 24 && displayDepth < 16 ? displayDepth : sessionDepth >= 32 ? 32 : sessionDepth;
    for (int k = 0; k < bits; k++) {
        if (displayDepth == 16 && (sessionDepth == 24 || sessionDepth == 16)) {
            const int inChannel = k % 8;
            const int keep = k / 8 == 1 ? 6 : 5;  // green keeps six bits
            if (inChannel < 8 - keep) continue;
        }
        out.push_back(1u << k);
    }
    return out;
}
// CopyPlane from a pixmap of any depth onto the drawable.
void drawCopyPlane(Rng& r, Stream& st, uint32_t d, uint32_t gc, int) {
    static const int kFrom[] = {1, 8, 16, 24};
    const int srcDepth = kFrom[r.below(4)];
    const uint32_t src = st.pixmaps[srcDepth][size_t(r.below(2))];
    const std::vector<uint32_t> planes = planesOf(srcDepth, st.displayDepth);
    st.sc.copyPlane(src, d, gc, int16_t(r.range(-10, kW)), int16_t(r.range(-10, kH)), int16_t(r.range(-10, kW)),
                    int16_t(r.range(-10, kH)), uint16_t(r.below(kW + 10)), uint16_t(r.below(kH + 10)),
                    planes[size_t(r.below(int(planes.size())))]);
}

// The pixmap and root families: the canvas, three GCs per depth, then random requests
// on random drawables, a GC changed now and then.
void drawingStream(Rng& r, Stream& st, Draw draw, std::initializer_list<int> depths, std::initializer_list<int> sources) {
    root(st);
    std::vector<int> all(sources);
    for (int d : depths)
        if (std::find(all.begin(), all.end(), d) == all.end()) all.push_back(d);
    if (std::find(all.begin(), all.end(), 1) == all.end()) all.push_back(1);  // stipples
    for (int d : all) pixmaps(r, st, {d});
    for (int depth : depths)
        for (int k = 0; k < 3; k++) {
            const uint32_t gc = st.sc.id();
            st.sc.createGC(gc, uint8_t(depth), randomGC(r, st, depth));
            st.gcs[depth].push_back(gc);
        }
    const std::vector<int> ds(depths);
    while (st.sc.requests() < kRequests) {
        const int depth = ds[size_t(r.below(int(ds.size())))];
        const uint32_t gc = st.gcs[depth][size_t(r.below(3))];
        if (r.below(8) == 0) st.sc.changeGC(gc, r.below(6) == 0 ? randomGC(r, st, depth) : randomChange(r));
        uint32_t target = st.pixmaps[depth][size_t(r.below(2))];
        if (depth == 24 && r.below(4) == 0) target = st.root;
        draw(r, st, target, gc, depth);
    }
}

// ClearArea: three windows on the root with background pixels or a background
// pixmap, painted over with solid fills and cleared again area by area (a width or
// height of 0 clears to the window's edge).
void clearStream(Rng& r, Stream& st) {
    TwinScenario& sc = st.sc;
    root(st);
    const uint32_t tile = twinSmallTile(r, sc);
    const int16_t places[3][2] = {{4, 4}, {70, 6}, {10, 60}};
    for (int i = 0; i < 3; i++) {
        const uint32_t id = sc.id();
        st.windows.push_back(id);
        st.targets.push_back({id, 55, 45, "window " + std::to_string(i)});
        proxyWindow(sc, id, st.root, places[i][0], places[i][1], 55, 45, r.next() & 0xFFFFFF, i == 2 ? tile : 0);
    }
    const uint32_t gc = sc.id();
    sc.createGC(gc, 24, TwinGC().set(0, 3).set(2, 0).set(16, 0));
    twinFillsAndClears(r, sc, gc, st.windows, kRequests);
}

// The frame alone: windows with background pixels at the display's depth (the pixel
// conversion of both sides), nothing drawn.
void backgroundsStream(Rng& r, Stream& st) {
    root(st);
    for (int i = 0; i < 4; i++) {
        const uint32_t id = st.sc.id();
        st.targets.push_back({id, 30, 20, "window " + std::to_string(i)});
        uint32_t back = r.next() & 0xFFFFFF;
        if (st.displayDepth == 8) back &= 0xFF;
        proxyWindow(st.sc, id, st.root, int16_t(5 + 35 * i), int16_t(10 + 7 * i), 30, 20, back);
    }
}

// Depth 8: the session's PseudoColor visual matched to the host's, a colormap of it
// with entries stored, a window of the root using it, drawn on with pixels of the
// stored entries.  The window's pixels and the colormap's entries (QueryColors on
// both displays) must agree.
constexpr uint32_t kSessionPseudoColor = 0x21;
constexpr uint8_t kFirstStored = 16;
constexpr int kStored = 40;

// The entries of a colormap as QueryColors answers them: red, green, blue a pixel.
using Colors = std::vector<uint16_t>;

Colors queryColorsOurs(uint32_t colormap) {
    Colors out;
    uint8_t req[8 + 4 * kStored] = {91, 0};
    qorx::xioPut16(req + 2, 2 + kStored);
    qorx::xioPut32(req + 4, colormap);
    for (int i = 0; i < kStored; i++) qorx::xioPut32(req + 8 + 4 * i, uint32_t(kFirstStored + i));
    const uint8_t* r = qorx::gpXio->sendWait(qorx::gpXio, req, sizeof req);
    if (!r || r[0] != 1) return out;
    for (int i = 0; i < kStored; i++)
        for (int c = 0; c < 3; c++) out.push_back(uint16_t(r[32 + 8 * i + 2 * c] | r[33 + 8 * i + 2 * c] << 8));
    return out;
}

Colors queryColorsTheirs(xcb_connection_t* c, uint32_t colormap) {
    Colors out;
    std::vector<uint32_t> pixels;
    for (int i = 0; i < kStored; i++) pixels.push_back(uint32_t(kFirstStored + i));
    std::unique_ptr<xcb_query_colors_reply_t, decltype(&free)> r(
        xcb_query_colors_reply(c, xcb_query_colors(c, colormap, kStored, pixels.data()), nullptr), &free);
    if (!r) return out;
    const xcb_rgb_t* rgb = xcb_query_colors_colors(r.get());
    for (int i = 0; i < xcb_query_colors_colors_length(r.get()); i++) {
        out.push_back(rgb[i].red);
        out.push_back(rgb[i].green);
        out.push_back(rgb[i].blue);
    }
    return out;
}

struct ColormapRead {
    Colors ours, theirs;
};

void colormapStream(Rng& r, Stream& st, ColormapRead* read) {
    TwinScenario& sc = st.sc;
    plova::Writer visuals;
    visuals.u32(kSessionPseudoColor).u16(3).u16(8).u16(256).u16(8).u32(0).u32(0).u32(0);
    for (int i = 0; i < 24; i++) visuals.u8(0);
    sc.oursPacket(visuals.packet(101));
    root(st);
    const uint32_t cmap = sc.id();
    sc.request(plova::Writer().u32(cmap).u32(kSessionPseudoColor).packet(61), [=](TwinScenario::Side& s) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s.c)).data;
        xcb_create_colormap(s.c, XCB_COLORMAP_ALLOC_ALL, s.make(cmap), s.root, screen->root_visual);
        xcb_install_colormap(s.c, s.xid(cmap));
    });
    plova::Writer store;
    store.u32(cmap).u8(kFirstStored);
    std::vector<xcb_coloritem_t> items;
    for (int i = 0; i < kStored; i++) {
        const uint8_t red = uint8_t(r.next()), green = uint8_t(r.next()), blue = uint8_t(r.next());
        store.u8(red).u8(green).u8(blue);
        items.push_back({uint32_t(kFirstStored + i), uint16_t(red * 256), uint16_t(green * 256), uint16_t(blue * 256),
                         7, 0});
    }
    sc.request(store.packet(62), [=](TwinScenario::Side& s) {
        xcb_store_colors(s.c, s.xid(cmap), uint32_t(items.size()), items.data());
    });
    const uint32_t win = sc.id();
    proxyWindow(sc, win, st.root, 10, 10, 100, 80, kFirstStored, 0, cmap);
    st.targets.push_back({win, 100, 80, "the window with the stored colormap"});
    const uint32_t gc = sc.id();
    sc.createGC(gc, 24, TwinGC().set(0, 3).set(2, kFirstStored + 1).set(16, 0));
    while (sc.requests() < kRequests / 2) {
        sc.changeGC(gc, TwinGC().set(2, uint32_t(kFirstStored + r.below(kStored))).set(4, uint32_t(r.below(6))));
        switch (r.below(3)) {
            case 0:
                sc.fillRects(win, gc, {{int16_t(r.range(-5, 90)), int16_t(r.range(-5, 70)), uint16_t(r.below(40)),
                                        uint16_t(r.below(30))}});
                break;
            case 1:
                sc.lines(win, gc, {{int16_t(r.range(0, 99)), int16_t(r.range(0, 79))},
                                   {int16_t(r.range(0, 99)), int16_t(r.range(0, 79))},
                                   {int16_t(r.range(0, 99)), int16_t(r.range(0, 79))}});
                break;
            default:
                sc.fillArcs(win, gc, {{int16_t(r.range(-5, 90)), int16_t(r.range(-5, 70)), uint16_t(r.below(40)),
                                       uint16_t(r.below(30)), 0, int16_t(r.range(30, 360) * 64)}});
                break;
        }
    }
    sc.ours([=] { read->ours = queryColorsOurs(qorx::LookupIDByType(qorx::RES_COLORMAP, cmap)); });
    sc.xvfb([=](TwinScenario::Side& s) { read->theirs = queryColorsTheirs(s.c, s.xid(cmap)); });
}

ColormapRead colormapRead;

struct Family {
    const char* name;
    std::vector<int> slots;  // the handler slots the stream uses
    std::function<void(Rng&, Stream&)> build;
    int onlyAt = 0;  // a display depth the family needs (0: any)
};

std::vector<int> drawingSlots(int slot) { return {1, 2, 3, 4, 5, 14, slot}; }

const std::vector<Family>& families() {
    static const std::vector<Family> f = {
        {"window backgrounds", {}, backgroundsStream},
        {"points", drawingSlots(10), [](Rng& r, Stream& st) { drawingStream(r, st, drawPoints, {1, 8, 24}, {}); }},
        {"lines", drawingSlots(11), [](Rng& r, Stream& st) { drawingStream(r, st, drawLines, {1, 8, 24}, {}); }},
        {"segments", drawingSlots(12),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawSegments, {1, 8, 24}, {}); }},
        {"rectangle outlines", drawingSlots(13),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawRectangles, {1, 8, 24}, {}); }},
        {"filled rectangles", drawingSlots(14),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawFillRects, {1, 8, 24}, {}); }},
        {"arcs", drawingSlots(15), [](Rng& r, Stream& st) { drawingStream(r, st, drawArcs, {1, 8, 24}, {}); }},
        {"filled arcs", drawingSlots(16),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawFillArcs, {1, 8, 24}, {}); }},
        {"filled polygons", drawingSlots(17),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawFillPolygon, {1, 8, 24}, {}); }},
        {"area copies", drawingSlots(22),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawCopyArea, {1, 8, 16, 24}, {}); }},
        {"plane copies", drawingSlots(23),
         [](Rng& r, Stream& st) { drawingStream(r, st, drawCopyPlane, {1, 8, 16, 24}, {1, 8, 16, 24}); }},
        {"clears of windows", {1, 2, 3, 4, 5, 14, 75}, clearStream},
        {"a window with a stored colormap", {1, 3, 4, 5, 11, 14, 16, 61, 62, 101},
         [](Rng& r, Stream& st) { colormapStream(r, st, &colormapRead); }, 8},
    };
    return f;
}

// The displays of one depth, started on first use and kept for the program's run.
ProxyTwinDisplays& displaysOf(int depth) {
    static std::map<int, std::unique_ptr<ProxyTwinDisplays>> all;
    auto& d = all[depth];
    if (!d) d = std::make_unique<ProxyTwinDisplays>(depth);
    return *d;
}

struct Row {
    size_t family;
    int depth;
};

void PrintTo(const Row& r, std::ostream* os) { *os << families()[r.family].name << " at depth " << r.depth; }

class DrawingTwinReal : public ::testing::TestWithParam<Row> {};

TEST_P(DrawingTwinReal, GivesTheReferencesPixels) {
    const Row row = GetParam();
    const Family& family = families()[row.family];
    for (int slot : family.slots)
        if (!qorx::qorxHandlerLayer().plovaVector[slot])
            GTEST_SKIP() << "slot " << slot << " is not in qorcx's table yet";
    ProxyTwinDisplays& displays = displaysOf(row.depth);
    ASSERT_TRUE(displays.ok()) << displays.why();

    Rng rng(uint64_t(std::hash<std::string>()(family.name)) + uint64_t(row.depth));
    Stream st;
    st.displayDepth = row.depth;
    family.build(rng, st);
    colormapRead = {};
    const ProxyTwinOutcome out = runProxyTwin(st.sc, st.targets, displays);
    for (const auto& p : out.problems) ADD_FAILURE() << p;
    if (family.onlyAt == 8) {
        EXPECT_EQ(colormapRead.theirs.size(), size_t(3 * kStored));
        EXPECT_EQ(colormapRead.ours, colormapRead.theirs);
    }
}

// The twin itself sees each kind of disagreement: a pixel that only our side drew,
// a packet qorcx's table refuses, a host X error and an X error of the reference.
TEST(ProxyTwinReal, ReportsEveryKindOfDisagreement) {
    ProxyTwinDisplays& displays = displaysOf(24);
    ASSERT_TRUE(displays.ok()) << displays.why();
    Rng rng(7);
    Stream st;
    backgroundsStream(rng, st);
    const uint32_t rootId = st.root;
    // Only ours: one white pixel at (3, 4) of the root.
    st.sc.ours([rootId] {
        const uint32_t gc = qorx::hostGetScratchGC(24);
        const uint32_t white = 0xFFFFFF;
        ASSERT_EQ(qorx::xioChangeGC(gc, XCB_GC_FOREGROUND, &white), 0);
        uint8_t req[20] = {70, 0, 5, 0};
        qorx::xioPut32(req + 4, qorx::LookupIDByType(qorx::RES_WINDOW, rootId));
        qorx::xioPut32(req + 8, gc);
        qorx::xioPut16(req + 12, 3);
        qorx::xioPut16(req + 14, 4);
        qorx::xioPut16(req + 16, 1);
        qorx::xioPut16(req + 18, 1);
        qorx::gpXio->send(qorx::gpXio, req, 20);
    });
    st.sc.oursPacket(plova::Writer().u32(1).packet(200));  // no slot
    st.sc.ours([] {
        uint8_t req[8] = {54, 0, 2, 0};
        qorx::xioPut32(req + 4, 0x7abc);  // FreePixmap of no pixmap
        qorx::gpXio->send(qorx::gpXio, req, 8);
    });
    st.sc.xvfb([](TwinScenario::Side& s) { xcb_free_pixmap(s.c, 0x7abc); });
    const ProxyTwinOutcome out = runProxyTwin(st.sc, st.targets, displays);
    std::string all;
    for (const auto& p : out.problems) all += p + "\n";
    EXPECT_NE(all.find("the root window: 1 pixels differ, the first at (3, 4): ours 0xffffff, the reference's 0x0"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("opcode 200 answered 1"), std::string::npos) << all;
    EXPECT_NE(all.find("host X error 4 for request 54"), std::string::npos) << all;
    EXPECT_NE(all.find("reference X error 4 for request 54"), std::string::npos) << all;
    EXPECT_EQ(out.problems.size(), 4u) << all;
}

ProxyTwinMaps referenceMaps(int depth) {
    ProxyTwinDisplays& displays = displaysOf(depth);
    EXPECT_TRUE(displays.ok()) << displays.why();
    xcb_connection_t* c = xcb_connect(displays.theirs.display().c_str(), nullptr);
    EXPECT_EQ(xcb_connection_has_error(c), 0);
    const ProxyTwinMaps maps(c);
    xcb_disconnect(c);
    return maps;
}

// The reference's maps: at 24 bits nothing changes; at 16 depth 24 stands as 16 and a
// session pixel 0xRRGGBB is narrowed into 5, 6 and 5 bits (pixels of other depths
// stay); at 8 bits the display is PseudoColor, depth 24 stands as 8 and pixels are
// indices.
TEST(ProxyTwinReal, MapsOfTheReference) {
    const struct {
        int display;
        uint32_t pixel;
        int depth;
        uint32_t want;
        int wantDepth;
    } cases[] = {
        {24, 0x123456, 24, 0x123456, 24}, {24, 0xBEEF, 16, 0xBEEF, 16},  {16, 0xFFFFFF, 24, 0xFFFF, 16},
        {16, 0xFF0000, 24, 0xF800, 16},   {16, 0x00FF00, 24, 0x07E0, 16}, {16, 0x0000FF, 24, 0x001F, 16},
        {16, 0x070307, 24, 0, 16},        {16, 0x123456, 8, 0x123456, 8}, {16, 1, 1, 1, 1},
        {8, 0x123456, 24, 0x123456, 8},   {8, 0x42, 8, 0x42, 8},
    };
    for (const auto& k : cases) {
        const ProxyTwinMaps maps = referenceMaps(k.display);
        EXPECT_EQ(maps.trueColor, k.display != 8);
        EXPECT_EQ(maps.depth(k.depth), k.wantDepth) << k.display;
        EXPECT_EQ(maps.pixel(k.pixel, k.depth), k.want) << k.display << ": " << std::hex << k.pixel;
    }
}

// qorcx's pixel conversion on each display once its image visual is chosen: a pixel
// of a depth the host's layout describes is converted (on 16 bits narrowed into 5, 6
// and 5 bits), any other passes unchanged (a 16-bit pixmap's pixel on a 24-bit host,
// a 32-bit one on a 16-bit host, everything on a PseudoColor host).
TEST(ProxyTwinReal, PixelConversionFollowsTheHostsImageVisual) {
    const struct {
        int display;
        uint32_t pixel;
        int depth;
        uint32_t want;
    } cases[] = {
        {24, 0x123456, 24, 0x123456}, {24, 0x80123456, 32, 0x80123456}, {24, 0xBEEF, 16, 0xBEEF},
        {24, 0x42, 8, 0x42},          {16, 0xFF8040, 16, 0xFC08},         {16, 0xFFFFFF, 16, 0xFFFF},
        {16, 0x80FF8040, 32, 0x80FF8040}, {16, 0x1234, 24, 0x1234},       {8, 0xFF8040, 16, 0xFF8040},
        {8, 0x123456, 24, 0x123456},  {8, 0x42, 8, 0x42},
    };
    for (int display : {24, 16, 8}) {
        ProxyTwinDisplays& displays = displaysOf(display);
        ASSERT_TRUE(displays.ok()) << displays.why();
        ProxyTwinHost host(displays.ours.display());
        ASSERT_TRUE(host.ok()) << host.why();
        for (const auto& k : cases) {
            if (k.display != display) continue;
            EXPECT_EQ(qorx::pixelToHost(k.pixel, k.depth), k.want)
                << "display " << display << ", depth " << k.depth << ": " << std::hex << k.pixel;
        }
    }
}

// Every family at 24 bits; at 16 and 8 bits every family too (each run takes well
// under a second).
std::vector<Row> rows() {
    std::vector<Row> out;
    for (int depth : {24, 16, 8})
        for (size_t i = 0; i < families().size(); i++)
            if (!families()[i].onlyAt || families()[i].onlyAt == depth) out.push_back({i, depth});
    return out;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string out;
    bool upper = false;
    for (const char* p = families()[info.param.family].name; *p; p++) {
        if (!isalnum(static_cast<unsigned char>(*p))) {
            upper = !out.empty();
            continue;
        }
        out += upper ? char(toupper(*p)) : *p;
        upper = false;
    }
    return out + "At" + std::to_string(info.param.depth);
}

INSTANTIATE_TEST_SUITE_P(Rows, DrawingTwinReal, ::testing::ValuesIn(rows()), rowName);

}  // namespace
}  // namespace qortest
