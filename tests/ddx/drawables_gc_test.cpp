// Drawables, GCs and the core drawing requests through the real handler table over
// the device screen: the compact value list's field widths, dashes and clip tails,
// the root named once, pixmap ids in use, the short and partial lists of the drawing
// family, plane checks, exposures, the refused depths and the root sizes that cannot
// be had (the old root keeps drawing).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "ddx/handlers/drawables.h"
#include "ddx/handlers/plova_vector.h"
#include "engine/desktop.h"
#include "device_screen_fixture.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "xserver/include/dix.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;

// Sends encoded requests through the dispatcher to a started device screen, then reads the GCs,
// pixmaps, root window and frame buffer to see what each one did. The fixture starts the server,
// dispatches each packet as its own batch and reduces the reports to one result code. Tests that
// need ready drawables call basics() first. count() then lays a counting table over a GC's
// operations, which tells a request that drew from one that was accepted but drew nothing.
constexpr uint32_t kBase = 1u << 21;  // client 1
// Fixed offsets keep the ids apart. Tests take further offsets for their own objects, and kBase +
// 99 is never created, so it serves as the unknown id.
constexpr uint32_t kPix8 = kBase + 1, kPix8b = kBase + 2, kPix24 = kBase + 3, kTile = kBase + 4, kGC = kBase + 10,
                   kGC24 = kBase + 11, kRoot = kBase + 20;

// Counts the calls of the drawing operations and forwards them.
struct CountingOps {
    // The table that the counters forward to. They use it unchecked, so count() sets it before it
    // installs them.
    static inline const GCOps* real = nullptr;
    // One entry is added per call, so the length of a vector is the number of calls and its values
    // are the element counts.
    static inline std::map<std::string, std::vector<int>> calls;  // operation -> element counts
    static void PolyPoint(DrawablePtr d, GCPtr g, int m, int n, DDXPointPtr p) {
        calls["PolyPoint"].push_back(n);
        real->PolyPoint(d, g, m, n, p);
    }
    static void Polylines(DrawablePtr d, GCPtr g, int m, int n, DDXPointPtr p) {
        calls["Polylines"].push_back(n);
        real->Polylines(d, g, m, n, p);
    }
    static void PolySegment(DrawablePtr d, GCPtr g, int n, xSegment* s) {
        calls["PolySegment"].push_back(n);
        real->PolySegment(d, g, n, s);
    }
    static void PolyArc(DrawablePtr d, GCPtr g, int n, xArc* a) {
        calls["PolyArc"].push_back(n);
        real->PolyArc(d, g, n, a);
    }
    static void FillPolygon(DrawablePtr d, GCPtr g, int shape, int mode, int n, DDXPointPtr p) {
        calls["FillPolygon"].push_back(n);
        real->FillPolygon(d, g, shape, mode, n, p);
    }
    static void PolyFillRect(DrawablePtr d, GCPtr g, int n, xRectangle* r) {
        calls["PolyFillRect"].push_back(n);
        real->PolyFillRect(d, g, n, r);
    }
    static RegionPtr CopyArea(DrawablePtr s, DrawablePtr d, GCPtr g, int sx, int sy, int w, int h, int dx, int dy) {
        // A copy has no element count, so its width is recorded; the 3 x 3 copy in the drawing
        // rows therefore expects 3.
        calls["CopyArea"].push_back(w);
        return real->CopyArea(s, d, g, sx, sy, w, h, dx, dy);
    }
};

class Drawables : public ::testing::Test {
protected:
    Drawables() { plovaInstallHandlerLayer(&ddxHandlerLayer()); }
    ~Drawables() override {
        // This body runs before the members are destroyed, so the server is still up while the
        // signals are drained.
        drainSignals();
        // Puts the normal allocation back even when a failed assertion left a test early with
        // failingAlloc installed.
        plovaSetFrameBufferAlloc(nullptr);
    }

    // The results of the packets, each dispatched as a batch of its own: 0 for a
    // packet without a report.
    std::vector<int> run(const std::vector<pl::Packet>& packets) {
        std::vector<int> out;
        for (const auto& p : packets) {
            // Cleared for each packet, so that a report is credited to the packet that caused it.
            pio.requests.clear();
            dispatchPackets(pio.pio(), {p});
            int result = 0;
            for (const auto& r : pio.requests) {
                ErrorReport e;
                // With several reports the last one counts. Requests that are not error reports
                // are passed over, so 0 means no error was reported, not that nothing was sent.
                if (parseErrorReport(r, &e)) result = e.result;
            }
            out.push_back(result);
        }
        return out;
    }
    int one(const pl::Packet& p) { return run({p})[0]; }
    // Returns the result of the last packet only, and 0 for a scenario without packets. Where the
    // earlier results matter, pass the packets to run(), as basics() does.
    int one(const TwinScenario& sc) {
        int last = 0;
        for (const auto& p : sc.packets()) last = one(p);
        return last;
    }

    // Looks the id up afresh on each call and gives null when there is no such GC, which is how
    // tests see that one was destroyed or refused.
    GCPtr gc(uint32_t id) {
        GCPtr g = nullptr;
        return dixLookupGC(&g, id, serverClient, DixReadAccess) == Success ? g : nullptr;
    }
    PixmapPtr pixmap(uint32_t id) {
        void* p = nullptr;
        return dixLookupResourceByType(&p, id, RT_PIXMAP, serverClient, DixReadAccess) == Success
                   ? static_cast<PixmapPtr>(p)
                   : nullptr;
    }
    uint32_t pixel32(PixmapPtr p, int x, int y) {
        uint32_t v;
        memcpy(&v, static_cast<uint8_t*>(p->devPrivate) + size_t(y) * size_t(p->devKind) + 4 * size_t(x), 4);
        return v;
    }
    // Pixmaps of depth 8 and 24 and a GC of each.
    void basics() {
        TwinScenario sc(kBase);
        sc.pixmap(kPix8, 16, 8, 8);
        sc.pixmap(kPix8b, 16, 8, 8);
        sc.pixmap(kPix24, 16, 8, 24);
        // set() takes the bit number of the value mask, so 2 is the foreground, mask 0x4 in the
        // packets written by hand.
        sc.createGC(kGC, 8, TwinGC().set(2, 0x55));
        sc.createGC(kGC24, 24, TwinGC().set(2, 0x123456));
        for (int r : run(sc.packets())) ASSERT_EQ(r, 0);
    }
    // The GC's operations counted (its validation is done) until the next operation.
    void count(uint32_t id) {
        GCPtr g = gc(id);
        ASSERT_NE(g, nullptr);
        // A 1 x 1 fill makes the server validate the GC first. Validation may install a different
        // operations table, and coming later it would throw the counters out.
        ASSERT_EQ(one(pl::Writer().u32(kPix8).u32(id).u16(0).u16(0).u16(1).u16(1).packet(14)), 0);
        CountingOps::real = g->ops;
        // Starts from a copy of the real table, so that the operations not replaced below keep
        // working.
        countingOps = *g->ops;
        countingOps.PolyPoint = CountingOps::PolyPoint;
        countingOps.Polylines = CountingOps::Polylines;
        countingOps.PolySegment = CountingOps::PolySegment;
        countingOps.PolyArc = CountingOps::PolyArc;
        countingOps.FillPolygon = CountingOps::FillPolygon;
        countingOps.PolyFillRect = CountingOps::PolyFillRect;
        countingOps.CopyArea = CountingOps::CopyArea;
        g->ops = &countingOps;
        // The map is static and outlives a test, so it is emptied before counting starts.
        CountingOps::calls.clear();
    }

    DeviceScreenServer server{320, 200};
    RecordingPio pio;
    GCOps countingOps{};
};

TEST_F(Drawables, ValueListFieldWidths) {
    basics();
    TwinScenario sc(kBase);
    sc.pixmap(kTile, 4, 4, 8);
    // Tile (a skipped byte and the id), dash list (count and bytes), then arc mode:
    // a misread width would shift the arc mode and the bytes after it.
    TwinGC g;
    g.set(10, kTile).set(22, 0);
    g.dashes = std::vector<uint8_t>{3, 1, 2};
    sc.changeGC(kGC, g);
    EXPECT_EQ(one(sc), 0);
    GCPtr p = gc(kGC);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->tileIsPixel);
    EXPECT_EQ(p->tile.pixmap, pixmap(kTile));
    EXPECT_EQ(p->arcMode, 0u);
    // A list with an odd count is stored twice over, so 3 bytes become 6.
    ASSERT_EQ(p->numInDashList, 6);
    EXPECT_EQ(std::vector<uint8_t>(p->dash, p->dash + 6), (std::vector<uint8_t>{3, 1, 2, 3, 1, 2}));

    // Bit 0x1000000 has no field: the function byte alone follows the mask.
    EXPECT_EQ(one(pl::Writer().u32(kGC).u32(0x1000001).u8(6).packet(4)), 0);
    EXPECT_EQ(p->alu, 6);
    // A value list running past the payload.
    EXPECT_EQ(one(pl::Writer().u32(kGC).u32(0x6).u32(1).u16(2).packet(4)), BadLength);
    // The dash count promises 4 bytes and only one follows.
    EXPECT_EQ(one(pl::Writer().u32(kGC).u32(0x200000).u16(4).u8(1).packet(4)), BadLength);
}

TEST_F(Drawables, DashListsAndClipTails) {
    basics();
    GCPtr p = gc(kGC);
    ASSERT_NE(p, nullptr);
    const struct {
        const char* name;
        std::vector<uint8_t> dashes;
        std::vector<uint8_t> want;  // empty: the previous list stays
    } dashRows[] = {
        {"even count as it is", {5, 6}, {5, 6}},
        {"odd count doubled", {7}, {7, 7}},
        {"a zero dash leaves the list", {2, 0, 3}, {}},
        {"a count of 0 leaves the list", {}, {}},
    };
    std::vector<uint8_t> current(p->dash, p->dash + p->numInDashList);
    for (const auto& row : dashRows) {
        SCOPED_TRACE(row.name);
        TwinGC g;
        g.dashes = row.dashes;
        TwinScenario sc(kBase);
        sc.changeGC(kGC, g);
        EXPECT_EQ(one(sc), 0);
        // An empty want keeps the previous expectation, so the rows depend on their order: {7}
        // becomes {7, 7}, and the two rows after it must leave {7, 7} in place.
        if (!row.want.empty()) current = row.want;
        EXPECT_EQ(std::vector<uint8_t>(p->dash, p->dash + p->numInDashList), current);
    }

    const struct {
        const char* name;
        pl::Bytes tail;
        int rects;  // -1: no client clip
    } clipRows[] = {
        {"17 bytes: two rectangles, the last byte ignored",
         pl::Writer().u16(0).u16(0).u16(2).u16(2).u16(5).u16(5).u16(8).u16(9).u8(0xEE).packet(0).payload, 2},
        {"1 byte: no clip", {0}, -1},
        {"no bytes: an empty clip list", {}, 0},
        {"7 bytes: too few for a rectangle", {1, 2, 3, 4, 5, 6, 7}, 0},
    };
    for (const auto& row : clipRows) {
        SCOPED_TRACE(row.name);
        // Mask bit 0x80000000 turns the rest of the payload into the clip list. A rectangle takes
        // 8 bytes, so 17 bytes hold two with one left over and 7 bytes hold none. A tail of
        // exactly one byte is a case of its own and removes the clip.
        EXPECT_EQ(one(pl::Writer().u32(kGC).u32(0x80000000u).bytes(row.tail).packet(4)), 0);
        if (row.rects < 0) {
            EXPECT_EQ(p->clientClip, nullptr);
        } else {
            ASSERT_NE(p->clientClip, nullptr);
            EXPECT_EQ(RegionNumRects(p->clientClip), row.rects);
        }
    }
    // The clip list bounds what the next fill changes (the GC revalidated).
    EXPECT_EQ(one(pl::Writer().u32(kGC).u32(0x80000004u).u32(0xAA).u16(1).u16(1).u16(3).u16(2).packet(4)), 0);
    EXPECT_EQ(one(pl::Writer().u32(kPix8).u32(kGC).u16(0).u16(0).u16(16).u16(8).packet(14)), 0);
    PixmapPtr pix = pixmap(kPix8);
    ASSERT_NE(pix, nullptr);
    const auto* px = static_cast<const uint8_t*>(pix->devPrivate);
    // The tail holds corners and not a size: 1, 1, 3, 2 covers x 1 and 2 of row 1, so x 3 stays
    // untouched although the fill spans the whole 16 x 8 pixmap.
    EXPECT_EQ(px[1 * pix->devKind + 1], 0xAA);
    EXPECT_EQ(px[1 * pix->devKind + 2], 0xAA);
    EXPECT_EQ(px[1 * pix->devKind + 3], 0x00);
    EXPECT_EQ(px[0], 0x00);
}

TEST_F(Drawables, TheRootIsNamedOncePixmapIdsInUseAreIgnored) {
    const uint8_t* before = iPadScreen.pfbMemory;
    // The name must be a fresh id: none, or one in use, leaves the root unnamed.
    ASSERT_EQ(one(pl::Writer().u32(kPix8).u8(1).u16(0).u16(0).u16(5).u16(6).u8(8).packet(1)), 0);
    for (uint32_t id : {0u, kPix8}) {
        SCOPED_TRACE(id);
        // The byte after the id selects the kind: 0 names the root, 1 makes a pixmap, and the 2
        // sent at the end of this test is refused with BadValue.
        EXPECT_EQ(one(pl::Writer().u32(id).u8(0).u16(0).u16(0).u16(100).u16(80).u8(24).packet(1)), BadIDChoice);
        EXPECT_EQ(server.screen->root->drawable.id, 0u);
        EXPECT_EQ(iPadScreen.pfbMemory, before);
    }
    EXPECT_EQ(one(pl::Writer().u32(kRoot).u8(0).u16(7).u16(9).u16(100).u16(80).u8(24).packet(1)), 0);
    ScreenPtr s = server.screen;
    EXPECT_EQ(s->root->drawable.id, kRoot);
    EXPECT_EQ(s->width, 100);
    EXPECT_EQ(s->root->drawable.width, 100);
    EXPECT_EQ(iPadScreen.height, 80);
    EXPECT_NE(iPadScreen.pfbMemory, before);
    EXPECT_TRUE(s->root->mapped);
    EXPECT_TRUE(xdt.allow_to_follow_pointer);
    // The screen pixmap has to follow the exchange of the buffer, since drawing to the root goes
    // through its devPrivate.
    EXPECT_EQ(s->GetScreenPixmap(s)->devPrivate, iPadScreen.pfbMemory);
    // A second name and size change nothing.
    EXPECT_EQ(one(pl::Writer().u32(kRoot + 1).u8(0).u16(0).u16(0).u16(200).u16(150).u8(24).packet(1)), 0);
    EXPECT_EQ(s->root->drawable.id, kRoot);
    EXPECT_EQ(s->width, 100);
    WindowPtr w = nullptr;
    EXPECT_EQ(dixLookupWindow(&w, kRoot + 1, serverClient, DixReadAccess), BadWindow);
    // The root is a drawable of the session; destroying it leaves it in place.
    EXPECT_EQ(one(pl::Writer().u32(kRoot).packet(2)), 0);
    EXPECT_EQ(s->root->drawable.id, kRoot);
    ASSERT_EQ(one(pl::Writer().u32(kBase + 30).u8(24).u32(0x4).u32(0x00FF00).packet(3)), 0);
    EXPECT_EQ(one(pl::Writer().u32(kRoot).u32(kBase + 30).u16(10).u16(10).u16(1).u16(1).packet(14)), 0);
    // paddedWidth counts 32-bit pixels, not bytes, so with a row of 100 the pixel at (10, 10) is
    // word 10 x 100 + 10 = 1010. The mask drops the top byte, which depth 24 does not use.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(iPadScreen.pfbMemory)[10 * iPadScreen.paddedWidth + 10] & 0xFFFFFF,
              0x00FF00u);

    // A pixmap id in use: accepted, nothing made.
    EXPECT_EQ(one(pl::Writer().u32(kPix8).u8(1).u16(0).u16(0).u16(50).u16(60).u8(24).packet(1)), 0);
    ASSERT_NE(pixmap(kPix8), nullptr);
    // Still the 5 x 6 pixmap of depth 8 from the start of the test, although the request asked for
    // 50 x 60 at depth 24.
    EXPECT_EQ(pixmap(kPix8)->drawable.width, 5);
    EXPECT_EQ(pixmap(kPix8)->drawable.depth, 8);
    EXPECT_EQ(one(pl::Writer().u32(kPix8).u8(2).u16(0).u16(0).u16(5).u16(6).u8(8).packet(1)), BadValue);
}

TEST_F(Drawables, WindowsMadeBeforeTheRootIsNamedAreValidatedAgainstTheNewScreen) {
    // A window over most of the 320 x 200 stand-in screen, mapped before the root is
    // named 100 x 80: the tree must be validated against the new screen, or painting
    // what the window's unmap exposes writes past the new frame buffer (a fault under
    // the sanitizers).
    ScreenPtr s = server.screen;
    XID values[] = {0x112233};
    int error = 0;
    // The window is made directly and not by a request, so its id comes from the server's own
    // range.
    const XID id = FakeClientID(0);
    WindowPtr w = CreateWindow(id, s->root, 10, 10, 300, 180, 0, InputOutput, CWBackPixel, values, 24, serverClient, 0,
                               &error);
    ASSERT_NE(w, nullptr) << error;
    // Registered as a resource, so that the FreeResource at the end can find the window and
    // destroy it.
    ASSERT_TRUE(AddResource(id, RT_WINDOW, w));
    MapWindow(w, serverClient);
    ASSERT_EQ(one(pl::Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(100).u16(80).u8(24).packet(1)), 0);
    UnmapWindow(w, FALSE);
    const BoxRec* rootClip = RegionExtents(&s->root->clipList);
    // x2 and y2 of a box are exclusive, so 100 and 80 are the largest values that still lie inside
    // the new screen.
    EXPECT_LE(rootClip->x2, 100);
    EXPECT_LE(rootClip->y2, 80);
    FreeResource(id, 0);
}

TEST_F(Drawables, TheDrawingFamilysListsAndChecks) {
    basics();
    count(kGC);
    auto ids = [](uint32_t d, uint32_t g) { return pl::Writer().u32(d).u32(g); };
    // Points take 4 bytes, segments 8 and arcs 12, and leftovers are treated differently.
    // PolyPoint and PolySegment drop a partial element, so 5 bytes give one point and 13 bytes one
    // segment, while both arc requests refuse 13 bytes with BadLength.
    const struct {
        const char* name;
        pl::Packet packet;
        int result;
        const char* op;  // the operation called, with its count; null: none
        int n;
    } rows[] = {
        {"a PolyLine of one point draws nothing", ids(kPix8, kGC).u16(1).u16(1).packet(11), 0, nullptr, 0},
        {"a PolyLine of two points", ids(kPix8, kGC).u16(1).u16(1).u16(5).u16(5).packet(11), 0, "Polylines", 2},
        {"an empty PolyPoint", ids(kPix8, kGC).packet(10), 0, nullptr, 0},
        {"a PolyPoint with a ragged point", ids(kPix8, kGC).u16(1).u16(1).u8(9).packet(10), 0, "PolyPoint", 1},
        {"a FillPolygon of one point is drawn", ids(kPix8, kGC).u8(2).u16(3).u16(3).packet(17), 0, "FillPolygon",
         1},
        {"a FillPolygon without points", ids(kPix8, kGC).u8(2).packet(17), 0, nullptr, 0},
        {"a PolySegment of 8 + 13 bytes draws one",
         ids(kPix8, kGC).u16(0).u16(0).u16(4).u16(4).u8(1).u32(0).packet(12), 0,
         "PolySegment", 1},
        {"a PolyArc of 8 + 13 bytes", ids(kPix8, kGC).bytes(pl::Bytes(13, 1)).packet(15), BadLength, nullptr, 0},
        {"a PolyArc of two arcs", ids(kPix8, kGC).bytes(pl::Bytes(24, 1)).packet(15), 0, "PolyArc", 2},
        {"a PolyFillArc of 8 + 13 bytes", ids(kPix8, kGC).bytes(pl::Bytes(13, 1)).packet(16), BadLength, nullptr,
         0},
        {"a depth-24 drawable with a depth-8 GC", ids(kPix24, kGC).u16(0).u16(0).u16(1).u16(1).packet(14),
         BadMatch, nullptr, 0},
        {"an unknown drawable", ids(kBase + 99, kGC).u16(0).u16(0).u16(1).u16(1).packet(14), BadDrawable,
         nullptr, 0},
        {"an unknown GC", ids(kPix8, kBase + 99).u16(0).u16(0).u16(1).u16(1).packet(14), BadGC, nullptr, 0},
        {"a CopyArea from itself", ids(kPix8, kPix8).u32(kGC).u16(0).u16(0).u16(2).u16(2).u16(3).u16(3).packet(22),
         0, "CopyArea", 3},
        {"a CopyArea between depths",
         ids(kPix24, kPix8).u32(kGC).u16(0).u16(0).u16(2).u16(2).u16(3).u16(3).packet(22), BadMatch, nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CountingOps::calls.clear();
        gc(kGC)->ops = &countingOps;  // the damage layer puts its own table back after each operation
        EXPECT_EQ(one(row.packet), row.result);
        size_t calls = 0;
        // Summed over all the operations, so that a stray call of another operation fails the row
        // as well.
        for (const auto& [name, counts] : CountingOps::calls) calls += counts.size();
        if (!row.op) {
            EXPECT_EQ(calls, 0u);
        } else {
            EXPECT_EQ(calls, 1u);
            EXPECT_EQ(CountingOps::calls[row.op], std::vector<int>{row.n});
        }
    }
}

TEST_F(Drawables, CopyPlaneTakesOneBitOfTheSourceAndExposuresSendNothing) {
    basics();
    // Three ids, the source point, the destination point, the size and last the plane: 28 bytes,
    // the fixed length that the short payload test lists for opcode 23.
    auto copyPlane = [](uint32_t src, uint32_t dst, uint32_t g, uint32_t plane) {
        return pl::Writer().u32(src).u32(dst).u32(g).u16(0).u16(0).u16(0).u16(0).u16(8).u16(8).u32(plane).packet(23);
    };
    // A plane must be exactly one bit within the source's depth. At depth 8, 0 has no bit, 3 has
    // two, 0x100 is one past the top and 0x80 is the highest allowed.
    const struct {
        uint32_t plane;
        int result;
    } rows[] = {{0, BadValue}, {3, BadValue}, {0x100, BadValue}, {0x80, 0}, {1, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plane);
        EXPECT_EQ(one(copyPlane(kPix8, kPix24, kGC24, row.plane)), row.result);
    }
    EXPECT_EQ(one(copyPlane(kPix24, kPix8, kGC, 0x800000)), 0) << "depth 24 into depth 8";
    // The same limit at depth 24: 0x800000 is bit 23, the last one, and 0x1000000 is bit 24.
    EXPECT_EQ(one(copyPlane(kPix24, kPix8, kGC, 0x1000000)), BadValue);

    // Graphics exposures on and a source half outside: no event, no request.
    ASSERT_EQ(one(pl::Writer().u32(kGC).u32(0x10000).u8(1).packet(4)), 0);
    pio.requests.clear();
    EXPECT_EQ(one(pl::Writer().u32(kPix8b).u32(kPix8).u32(kGC).u16(uint16_t(-4)).u16(0).u16(0).u16(0).u16(16).u16(8)
                      .packet(22)),
              0);
    EXPECT_EQ(one(copyPlane(kPix8b, kPix8, kGC, 1)), 0);
    EXPECT_TRUE(pio.requests.empty());
}

TEST_F(Drawables, CreateAndDestroyGCs) {
    basics();
    // The rows run in order and build on each other: the second DestroyGC has to find the id gone,
    // and kPix8 is destroyed only after the row that passes it to DestroyGC. In the tile row a
    // byte precedes the pixmap id, as mask 0x400 requires.
    const struct {
        const char* name;
        pl::Packet packet;
        int result;
    } rows[] = {
        {"an id in use", pl::Writer().u32(kGC).u8(8).u32(0).packet(3), BadIDChoice},
        {"depth 16: no pixmap of it", pl::Writer().u32(kBase + 40).u8(16).u32(0).packet(3), BadValue},
        {"depth 40", pl::Writer().u32(kBase + 41).u8(40).u32(0).packet(3), BadValue},
        {"a function above 15", pl::Writer().u32(kBase + 42).u8(8).u32(1).u8(16).packet(3), BadValue},
        {"a tile of another depth", pl::Writer().u32(kBase + 43).u8(8).u32(0x400).u8(0).u32(kPix24).packet(3),
         BadMatch},
        {"an unknown stipple", pl::Writer().u32(kBase + 44).u8(8).u32(0x800).u32(kBase + 99).packet(3), BadPixmap},
        {"ChangeGC of an unknown GC", pl::Writer().u32(kBase + 99).u32(0).packet(4), BadGC},
        {"DestroyGC of a pixmap id", pl::Writer().u32(kPix8).packet(5), BadGC},
        {"DestroyGC", pl::Writer().u32(kGC).packet(5), 0},
        {"DestroyGC again", pl::Writer().u32(kGC).packet(5), BadGC},
        {"DestroyDrawable of a pixmap", pl::Writer().u32(kPix8).packet(2), 0},
        {"DestroyDrawable of a GC id", pl::Writer().u32(kGC24).packet(2), BadDrawable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(one(row.packet), row.result);
    }
    EXPECT_EQ(gc(kBase + 42), nullptr) << "a refused GC is not left behind";
    EXPECT_EQ(pixmap(kPix8), nullptr);
    // A GC made with a foreground tiles with it; one without with pixel 0.
    ASSERT_EQ(one(pl::Writer().u32(kBase + 45).u8(8).u32(0x4).u32(0x77).packet(3)), 0);
    ASSERT_NE(gc(kBase + 45), nullptr);
    EXPECT_TRUE(gc(kBase + 45)->tileIsPixel);
    EXPECT_EQ(gc(kBase + 45)->tile.pixel, 0x77u);
    // The bit marks a GC as changed since its last validation, so the first drawing with it has to
    // validate it.
    EXPECT_EQ(gc(kBase + 45)->serialNumber & GC_CHANGE_SERIAL_BIT, GC_CHANGE_SERIAL_BIT);
}

TEST_F(Drawables, ShortPayloadsGiveBadLength) {
    // fixed is the length of a request without its variable tail; opcode 14, for example, needs 8
    // bytes for its two ids before the rectangles begin.
    const struct {
        uint8_t opcode;
        uint32_t fixed;
    } rows[] = {{1, 14}, {2, 4}, {3, 9}, {4, 8}, {5, 4}, {10, 8}, {11, 8}, {12, 8}, {13, 8}, {14, 8},
                {15, 8}, {16, 8}, {17, 9}, {22, 24}, {23, 28}, {75, 12}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.opcode));
        EXPECT_EQ(one(pl::Packet{row.opcode, pl::Bytes(row.fixed - 1, 0)}), BadLength);
        // The zero ids of a complete fixed part may well bring another error. Only BadLength is
        // ruled out, which shows that the length check stops at exactly this size.
        EXPECT_NE(one(pl::Packet{row.opcode, pl::Bytes(row.fixed, 0)}), BadLength);
    }
}

TEST_F(Drawables, PixmapDepthsWithoutAFormatAreRefused) {
    for (int depth : {16, 40, 0, 2, 255}) {
        SCOPED_TRACE(depth);
        // The same id can serve each depth because a refused request leaves nothing registered
        // under it.
        EXPECT_EQ(one(pl::Writer().u32(kBase + 50).u8(1).u16(0).u16(0).u16(4).u16(4).u8(depth).packet(1)), BadValue);
        EXPECT_EQ(pixmap(kBase + 50), nullptr);
    }
    for (int depth : {1, 4, 8, 24, 32}) {
        SCOPED_TRACE(depth);
        // Each depth needs an id of its own, here kBase + 61 to kBase + 92: a pixmap request for
        // an id in use is accepted without making anything, so a shared id would keep its first
        // depth.
        const uint32_t id = kBase + 60 + uint32_t(depth);
        EXPECT_EQ(one(pl::Writer().u32(id).u8(1).u16(0).u16(0).u16(4).u16(4).u8(depth).packet(1)), 0);
        ASSERT_NE(pixmap(id), nullptr);
        EXPECT_EQ(pixmap(id)->drawable.depth, depth);
    }
}

// Takes the place of the frame buffer allocation and always fails, which leads to BadAlloc with a
// size, 640 x 480, that is within the limits.
void* failingAlloc(size_t, size_t) { return nullptr; }

TEST_F(Drawables, RootSizesThatCannotBeHadKeepTheOldRootDrawing) {
    // Taken once before the loop, as no row may change any of these. For the same reason each row
    // can try kRoot again: a refused size leaves the root unnamed.
    const unsigned char* buffer = iPadScreen.pfbMemory;
    const int width = iPadScreen.width, rowBytes = iPadScreen.paddedBytesWidth;
    ScreenPtr s = server.screen;
    // Sizes travel as unsigned 16-bit numbers, so 40000 and 32768 arrive unchanged and are refused
    // for being above 32767, not because they wrapped.
    auto name = [](uint32_t id, int w, int h) {
        return pl::Writer().u32(id).u8(0).u16(0).u16(0).u16(uint16_t(w)).u16(uint16_t(h)).u8(24).packet(1);
    };
    const struct {
        const char* name;
        int w, h;
        bool failAlloc;
        int result;
    } rows[] = {
        {"40000 x 40000", 40000, 40000, false, BadValue},
        {"a row past the limit", 32768, 10, false, BadValue},
        {"too many rows", 10, 32768, false, BadValue},
        {"no width", 0, 10, false, BadValue},
        {"the allocation fails", 640, 480, true, BadAlloc},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        plovaSetFrameBufferAlloc(row.failAlloc ? failingAlloc : nullptr);
        EXPECT_EQ(one(name(kRoot, row.w, row.h)), row.result);
        EXPECT_EQ(iPadScreen.pfbMemory, buffer);
        EXPECT_EQ(iPadScreen.width, width);
        EXPECT_EQ(iPadScreen.paddedBytesWidth, rowBytes);
        EXPECT_EQ(s->width, width);
        EXPECT_EQ(s->root->drawable.id, 0u);
        // The old root still draws into the old buffer.
        GCPtr g = GetScratchGC(24, s);
        ASSERT_NE(g, nullptr);
        ChangeGCVal fg;
        fg.val = 0xABCDEF;
        ChangeGC(nullptr, g, GCForeground, &fg);
        // The operations are called directly below, so the GC must first be validated against the
        // root; this also sets its clip and picks the operations for this drawable.
        ValidateGC(&s->root->drawable, g);
        // A single pixel near the right edge and below the first row, so that a changed width or
        // row length would put it elsewhere.
        xRectangle r = {int16_t(width - 2), 3, 1, 1};
        g->ops->PolyFillRect(&s->root->drawable, g, 1, &r);
        FreeScratchGC(g);
        uint32_t v;
        // The offset uses the row length saved before the request: with 320 pixels a row has 1280
        // bytes, so the pixel at x 318 of row 3 starts at 3 x 1280 + 4 x 318 = 5112.
        memcpy(&v, buffer + 3 * size_t(rowBytes) + 4 * size_t(width - 2), 4);
        EXPECT_EQ(v & 0xFFFFFF, 0xABCDEFu);
    }
    plovaSetFrameBufferAlloc(nullptr);
    // The largest root the framebuffer takes.
    EXPECT_EQ(one(name(kRoot, 32767, 4)), 0);
    // A row of 32767 pixels takes 131068 bytes, so the 4 rows keep the buffer at about half a
    // megabyte.
    EXPECT_EQ(iPadScreen.width, 32767);
    EXPECT_EQ(s->root->drawable.id, kRoot);
}

}  // namespace
}  // namespace qortest
