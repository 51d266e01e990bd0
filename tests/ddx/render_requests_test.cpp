// The RENDER sub-requests (opcode 120) and the Composite requests (opcode 121)
// through the real handler table over the device screen: the sub-opcodes past and
// inside the tables with their log lines, the operator check, the packed flag byte,
// filters and their parameter counts, clips, transforms, stop lists, the list
// lengths and the compact trapezoid forms (what reaches the screen's procedures is
// recorded on the way), and the window pixmaps a client may name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "device_screen_fixture.h"
#include "foundation/log.h"
#include "support/captured_log.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/compint.h"
#include "xserver/include/dix.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace qortest {
namespace {

namespace pl = plova;

// Every id below is kBase plus a small number. The fixture creates 1 to 11; kNew, at 40, stays
// unused, so a test can create it and then tell from a lookup whether the creation went through.
constexpr uint32_t kBase = 1u << 21;  // client 1
constexpr uint32_t kRoot = kBase + 1, kP32 = kBase + 2, kP8 = kBase + 3, kP24 = kBase + 4, kA = kBase + 5,
                   kM = kBase + 6, kS = kBase + 7, kX = kBase + 8, kUnmapped = kBase + 9, kMapped = kBase + 10, kChild = kBase + 11,
                   kNew = kBase + 40;
// The top byte equals the depth of the pixmap the format is paired with (0x20 is 32, 0x08 is 8,
// 0x18 is 24), and the low 24 bits come from pixman's code. Pixman's own top byte has to be masked
// off first, because for x8r8g8b8 it holds 32 bits per pixel, not the depth 24.
constexpr uint32_t kA8r8g8b8 = 0x20000000u | (PIXMAN_a8r8g8b8 & 0xFFFFFF), kA8 = 0x08000000u | (PIXMAN_a8 & 0xFFFFFF),
                   kX8r8g8b8 = 0x18000000u | (PIXMAN_x8r8g8b8 & 0xFFFFFF);

// The sub-opcode is the first payload byte. The caller picks the extension last, with packet(120)
// or packet(121), so one helper serves both dispatchers.
pl::Writer sub(uint8_t n) { return pl::Writer().u8(n); }

// What reaches the screen's drawing procedures (then passed on).
struct Recorder {
    // The procedures as they were before install() replaced them. They are static because the
    // callbacks are plain function pointers with no argument that could carry a recorder.
    static inline PictureScreenRec real{};
    static inline std::vector<std::vector<xTrapezoid>> trapezoids;
    static inline std::vector<int> triangles, traps;
    static inline std::vector<xRenderColor> colors;
    static void Trapezoids(CARD8 op, PicturePtr s, PicturePtr d, PictFormatPtr f, INT16 x, INT16 y, int n, xTrapezoid* t) {
        // Copies the list, so the record does not depend on the caller's array after the call. A
        // call with n of 0 still adds an entry, an empty one, which lets a test tell "called with
        // nothing" from "not called".
        trapezoids.emplace_back(t, t + n);
        real.Trapezoids(op, s, d, f, x, y, n, t);
    }
    static void AddTriangles(PicturePtr p, INT16 x, INT16 y, int n, xTriangle* t) {
        triangles.push_back(n);
        real.AddTriangles(p, x, y, n, t);
    }
    static void AddTraps(PicturePtr p, INT16 x, INT16 y, int n, xTrap* t) {
        traps.push_back(n);
        real.AddTraps(p, x, y, n, t);
    }
    static void CompositeRects(CARD8 op, PicturePtr d, xRenderColor* c, int n, xRectangle* r) {
        colors.push_back(*c);
        real.CompositeRects(op, d, c, n, r);
    }
    // Saves the whole screen record before the four pointers are replaced; in the other order each
    // recorder would find itself in `real` and call itself without end. For the same reason the
    // record passed in must not hold the recorders already. The lists are static and outlive a
    // fixture, so they are emptied here for each test.
    static void install(PictureScreenPtr ps) {
        real = *ps;
        trapezoids.clear();
        triangles.clear();
        traps.clear();
        colors.clear();
        ps->Trapezoids = Trapezoids;
        ps->AddTriangles = AddTriangles;
        ps->AddTraps = AddTraps;
        ps->CompositeRects = CompositeRects;
    }
};

class RenderRequests : public ::testing::Test {
protected:
    // The checks in this constructor are EXPECT ones because gtest's ASSERT macros return from the
    // function, which a constructor does not allow. A failure in the setup is therefore reported,
    // but the test body still runs.
    RenderRequests() {
        previousLevel_ = KpzUtilGetLogLevel();
        KpzUtilSetLogLevel(KPZ_LOG_TRACE);
        Recorder::install(GetPictureScreen(server_.screen));
        // The root, pixmaps of depths 32, 8 and 24 with pictures, a solid source, an
        // unmapped and a mapped top-level window (redirected by the screen itself, as
        // every top-level window is) and a mapped child of the mapped one (not
        // redirected).
        EXPECT_EQ(run({pl::Writer().u32(kRoot).u8(0).u16(0).u16(0).u16(64).u16(48).u8(24).packet(1),
                       pl::Writer().u32(kP32).u8(1).u16(0).u16(0).u16(20).u16(20).u8(32).packet(1),
                       pl::Writer().u32(kP8).u8(1).u16(0).u16(0).u16(20).u16(20).u8(8).packet(1),
                       pl::Writer().u32(kP24).u8(1).u16(0).u16(0).u16(20).u16(20).u8(24).packet(1),
                       sub(6).u32(kA).u32(kP32).u32(kA8r8g8b8).packet(120),
                       sub(6).u32(kM).u32(kP8).u32(kA8).packet(120), sub(16).u32(kS).u32(0xFF00FF00).packet(120),
                       sub(6).u32(kX).u32(kP24).u32(kX8r8g8b8).packet(120)}),
                  std::vector<int>(8, 0));
        // Starts as the root and becomes the mapped window once that one exists. The order of ids
        // in the loop matters: kMapped must come before kChild, or the child would land directly
        // under the root and be redirected like the others.
        WindowPtr parent = server_.screen->root;
        for (uint32_t id : {kUnmapped, kMapped, kChild}) {
            // One value for the single bit set in the mask, CWBackPixel.
            XID bg[] = {0};
            int err = 0;
            WindowPtr w = CreateWindow(id, id == kChild ? parent : server_.screen->root, 2, 2, 10, 10, 0, InputOutput,
                                       CWBackPixel, bg, 24, getClient(id), 0, &err);
            EXPECT_NE(w, nullptr);
            // The windows are made by direct calls, not by requests, so their ids must be
            // registered here before a packet can name them.
            EXPECT_TRUE(AddResource(id, RT_WINDOW, w));
            if (id != kUnmapped) MapWindow(w, getClient(id));
            if (id == kMapped) parent = w;
        }
        // Drops the lines the setup produced, so that the tests count only their own.
        log_.clear();
    }
    ~RenderRequests() override {
        // Runs in the destructor body, while server_, pio_ and log_ still exist; the members are
        // destroyed only afterwards.
        drainSignals();
        KpzUtilSetLogLevel(previousLevel_);
    }
    // The result of each packet, dispatched as a batch of its own (0 without a report).
    std::vector<int> run(const std::vector<pl::Packet>& packets) {
        std::vector<int> out;
        for (const auto& p : packets) {
            // Without this, the report of an earlier packet would be read again as the result of
            // the next one.
            pio_.requests.clear();
            dispatchPackets(pio_.pio(), {p});
            int result = 0;
            for (const auto& r : pio_.requests) {
                ErrorReport e;
                // Requests that do not parse as an error report are skipped; if there were several
                // reports, the last would count. A 0 says only that nothing was reported, so the
                // tests also look at the state a request should have changed.
                if (parseErrorReport(r, &e)) result = e.result;
            }
            out.push_back(result);
        }
        return out;
    }
    // Looks the id up as the server's own client and gives null for an id that is unknown or not a
    // picture. The pointer is borrowed: it must not be used once a request has freed the picture.
    PicturePtr picture(uint32_t id) {
        void* p = nullptr;
        return dixLookupResourceByType(&p, id, PictureType, serverClient, DixReadAccess) == Success
                   ? static_cast<PicturePtr>(p)
                   : nullptr;
    }
    // Declared first, so it is built before the other members and destroyed after them.
    DeviceScreenServer server_{64, 48};
    RecordingPio pio_;
    CapturedLog log_;
    int previousLevel_ = 2;
};

pl::Writer composite(uint8_t op, uint32_t src, uint32_t mask, uint32_t dst) {
    pl::Writer w = sub(0);
    w.u8(op).u32(src).u32(mask).u32(dst);
    // The three coordinate pairs, all zero, followed by a size of 8 by 8. With the sub-opcode, the
    // operator and three ids this makes 1 + 1 + 12 + 12 + 4 = 30 bytes; the row "short by one
    // byte" in the table below sends 29.
    for (int i = 0; i < 6; i++) w.u16(0);
    return w.u16(8).u16(8);
}

// The trapezoid header of sub-requests 20 to 22: Over from the solid source onto A.
pl::Writer trapHead(uint8_t form, uint32_t maskFormat = kA8) {
    // The header takes 18 bytes with the sub-opcode, or 17 counted after it as the comments below
    // do. Nothing follows it yet: the callers append the trapezoids, or send it bare as an empty
    // list.
    return sub(form).u8(PictOpOver).u32(kS).u32(kA).u32(maskFormat).u16(0).u16(0);
}

// A compact 24-bit value.
void int24(pl::Writer& w, uint8_t fraction, int16_t integer) { w.u8(fraction).u16(uint16_t(integer)); }

// Each row is sent alone against the same fixture, so a row must not leave behind anything a later
// one depends on. The results are the core X error codes, which also index kNames. A row with
// `logged` false may still expect an error: unknown sub-opcodes and an empty payload are reported
// without a log line.
TEST_F(RenderRequests, ResultsAndLogLinesOfTheEdgeCases) {
    struct Row {
        const char* name;
        pl::Packet packet;
        int result;
        bool logged;  // false: no line of either dispatcher
    };
    // Filter index 5 with a count byte of 0xE8 announces 232 parameters of four bytes, 928 in all,
    // while only five bytes follow. The length has to be checked against the count before any
    // parameter is read.
    const pl::Writer filterTooLong = sub(8).u32(kA).u32(0x1000000).u8(5).u8(0xE8).u8(0x07).u32(0x30000);
    const Row rows[] = {
        {"sub-opcode 23", sub(23).packet(120), 1, false},
        {"sub-opcode 200 (negative as a signed byte)", sub(200).packet(120), 1, false},
        {"sub-opcode 14 refused", sub(14).u32(0).packet(120), 8, true},
        {"sub-opcode 15 refused", sub(15).packet(120), 8, true},
        {"no sub-opcode", pl::empty(120), 16, false},
        {"operator 14", composite(14, kS, 0, kA).packet(120), 2, true},
        {"operator 15", composite(15, kS, 0, kA).packet(120), 2, true},
        {"operator 28", composite(28, kS, 0, kA).packet(120), 2, true},
        {"operator 63", composite(63, kS, 0, kA).packet(120), 2, true},
        {"operator 62 with a mask", composite(62, kS, kM, kA).packet(120), 0, false},
        {"composite payload short by one byte", sub(0).u8(3).u32(kS).u32(0).u32(kA).u32(0).u32(0).u32(0).u16(0).u8(0).packet(120), 16, true},
        {"a source-only destination", composite(PictOpOver, kA, 0, kS).packet(120), 9, true},
        {"CreatePicture of another depth", sub(6).u32(kNew).u32(kP8).u32(kA8r8g8b8).packet(120), 8, true},
        {"CreatePicture of an unknown format", sub(6).u32(kNew).u32(kP32).u32(0x20123456).packet(120), 2, true},
        {"CreatePicture of an id in use", sub(6).u32(kA).u32(kP32).u32(kA8r8g8b8).packet(120), 14, true},
        {"ChangePicture with an unknown mask bit", sub(8).u32(kA).u32(0x2000).packet(120), 2, true},
        {"ChangePicture without its flag byte", sub(8).u32(kA).u32(0x1).packet(120), 16, true},
        {"a filter count beyond the payload", filterTooLong.packet(120), 16, true},
        {"a clip of 12 bytes", sub(9).u32(kA).u32(0).u32(0).u32(0).packet(120), 16, true},
        {"a clip on a source-only picture", sub(9).u32(kS).packet(120), 9, true},
        {"a linear gradient without stops", sub(17).u32(kNew).u32(0).u32(0).u32(1 << 16).u32(0).packet(120), 2, true},
        {"a gradient with unordered stops",
         sub(19).u32(kNew).u32(0).u32(0).u32(0).u32(0x8000).u32(0x4000).u64(0).u64(0).packet(120), 2, true},
        {"traps of 8 + 30 bytes", sub(4).u32(kM).u16(0).u16(0).bytes(pl::Bytes(30, 0)).packet(120), 16, true},
        {"rectangles of 9 + 12 bytes", sub(2).u8(3).u32(kA).u32(0).bytes(pl::Bytes(12, 0)).packet(120), 16, true},
        {"trapezoids with an unknown mask format", trapHead(20, 0x08FFFFFF).packet(120), 2, true},
        {"generic sub-opcode 2", sub(2).u32(kMapped).u8(0).packet(121), 1, false},
        {"generic sub-opcode 4", sub(4).u32(kMapped).u8(0).packet(121), 1, false},
        {"generic sub-opcode 5", sub(5).u32(kMapped).u8(0).packet(121), 1, false},
        {"naming the pixmap of an unmapped window", sub(0).u32(kUnmapped).u32(kNew).packet(121), 8, true},
        {"naming the pixmap of a window not redirected", sub(0).u32(kChild).u32(kNew).packet(121), 8, true},
        {"redirecting an unknown window", sub(1).u32(kBase + 99).u8(0).packet(121), 3, true},
    };
    // Indexed by the error code, 0 to 17, so the order is fixed: 8 must give BadMatch and 16
    // BadLength.
    static const char* const kNames[] = {"Success",   "BadRequest", "BadValue",  "BadWindow",   "BadPixmap", "BadAtom",
                                         "BadCursor", "BadFont",    "BadMatch",  "BadDrawable", "BadAccess", "BadAlloc",
                                         "BadColor",  "BadGC",      "BadIDChoice", "BadName",   "BadLength",
                                         "BadImplementation"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counts below run over everything captured, so the lines of the previous row have to
        // go first.
        log_.clear();
        EXPECT_EQ(run({row.packet}), std::vector<int>{row.result});
        if (row.logged) {
            const bool generic = row.packet.opcode == 121;
            // The log prints the sub-opcode as a signed byte, hence the cast. Reading payload[0]
            // needs a payload that is not empty, so the row "no sub-opcode" has to keep `logged`
            // false.
            const std::string line = std::string(generic ? "Generic extension request " : "Render request ") +
                                     std::to_string(int8_t(row.packet.payload[0])) + " error " +
                                     std::to_string(row.result) + " (" + kNames[row.result] + ")";
            // Exactly one line is wanted; a refusal logged twice fails as well.
            EXPECT_EQ(log_.count(line), 1u) << line;
        } else {
            EXPECT_EQ(log_.count("Render request"), 0u);
            EXPECT_EQ(log_.count("Generic extension request"), 0u);
        }
        // Checked after every row, since a picture left under kNew would also turn the later
        // creations into BadIDChoice and hide the error they are meant to show.
        EXPECT_EQ(picture(kNew), nullptr) << "a refused creation left a picture";
    }
}

TEST_F(RenderRequests, ChangePictureReadsTheFlagByteFiltersAndOrigins) {
    PicturePtr a = picture(kA);
    ASSERT_NE(a, nullptr);
    // Repeat from bits 5 to 7: 0x40 is pad; component alpha from bit 0.
    ASSERT_EQ(run({sub(8).u32(kA).u32(0x1).u8(0x40).packet(120), sub(8).u32(kA).u32(0x1000).u8(0x01).packet(120)}),
              (std::vector<int>{0, 0}));
    // 0x40 shifted right by 5 is 2, RepeatPad. The second request carried a flag byte whose repeat
    // bits are zero, but its mask named only component alpha, so the repeat from the first must
    // survive: the mask decides which parts of the byte count.
    EXPECT_EQ(a->repeatType, unsigned(RepeatPad));
    EXPECT_TRUE(a->repeat);
    EXPECT_TRUE(a->componentAlpha);

    // Negative origins arrive in two's complement; the alpha map is a picture.
    ASSERT_EQ(run({sub(8).u32(kX).u32(0x3E).u32(kM).u16(0xFFFE).u16(3).u16(0xFFF6).u16(7).packet(120)}),
              std::vector<int>{0});
    PicturePtr x = picture(kX);
    EXPECT_EQ(x->alphaMap, picture(kM));
    EXPECT_EQ(x->alphaOrigin.x, -2);
    EXPECT_EQ(x->alphaOrigin.y, 3);
    EXPECT_EQ(x->clipOrigin.x, -10);
    EXPECT_EQ(x->clipOrigin.y, 7);

    // Filters: bilinear, a convolution with its parameters, index 9 is nearest, a
    // convolution its validator refuses leaves the filter as it was, and so does a
    // filter without a validator given parameters.
    auto filter = [&](uint8_t index, const std::vector<int32_t>& params) {
        // The payload holds the filter index and the parameter count in one byte each, then the
        // parameters as 32-bit values. The lambda returns only the reported result, so the callers
        // read the picture to see which filter is in force.
        pl::Writer w = sub(8).u32(kA).u32(0x1000000).u8(index).u8(uint8_t(params.size()));
        for (int32_t p : params) w.u32(uint32_t(p));
        return run({w.packet(120)}).front();
    };
    EXPECT_EQ(filter(1, {}), 0);
    EXPECT_EQ(a->filter, unsigned(PictFilterBilinearId));
    // The first two parameters are the kernel's width and height in 16.16 fixed point, here 1 by
    // 2, so two weights must follow. Both are 0x8000, one half, which makes four parameters in
    // all.
    EXPECT_EQ(filter(5, {1 << 16, 2 << 16, 0x8000, 0x8000}), 0);
    EXPECT_EQ(a->filter, unsigned(PictFilterConvolutionId));
    ASSERT_EQ(a->filter_nparams, 4);
    EXPECT_EQ(a->filter_params[2], 0x8000);
    // Going back to nearest must also drop the convolution's four parameters. It sets the known
    // state that the two refusals below have to leave alone.
    EXPECT_EQ(filter(9, {}), 0);
    EXPECT_EQ(a->filter, unsigned(PictFilterNearestId));
    EXPECT_EQ(a->filter_nparams, 0);
    // A 3 by 3 kernel with a single weight. The refusal is not reported, the result stays 0, so
    // only the unchanged filter shows it.
    EXPECT_EQ(filter(5, {3 << 16, 3 << 16, 1}), 0);  // nine weights needed
    EXPECT_EQ(a->filter, unsigned(PictFilterNearestId));
    EXPECT_EQ(filter(1, {7}), 0);
    EXPECT_EQ(a->filter, unsigned(PictFilterNearestId));
    // A filter on a source-only picture is resolved on the first screen.
    EXPECT_EQ(run({sub(8).u32(kS).u32(0x1000000).u8(3).u8(0).packet(120)}), std::vector<int>{0});
    EXPECT_EQ(picture(kS)->filter, unsigned(PictFilterBilinearId));
}

TEST_F(RenderRequests, ClipsAndTransforms) {
    PicturePtr a = picture(kA);
    // A clip keeps the clip origin ChangePicture set; zero boxes clip everything away.
    ASSERT_EQ(run({sub(8).u32(kA).u32(0x30).u16(4).u16(5).packet(120),
                   sub(9).u32(kA).u16(0xFFFE).u16(1).u16(6).u16(9).packet(120)}),
              (std::vector<int>{0, 0}));
    ASSERT_NE(a->clientClip, nullptr);
    const BoxRec want = {-2, 1, 6, 9};
    // The stored region is the box as sent, not moved by the origin (4, 5), which is kept apart in
    // clipOrigin.
    EXPECT_EQ(memcmp(RegionExtents(a->clientClip), &want, sizeof want), 0);
    EXPECT_EQ(a->clipOrigin.x, 4);
    EXPECT_EQ(a->clipOrigin.y, 5);
    ASSERT_EQ(run({sub(9).u32(kA).packet(120)}), std::vector<int>{0});
    // An empty region is not the same as none: a null clientClip would mean no clipping at all.
    ASSERT_NE(a->clientClip, nullptr);
    EXPECT_FALSE(RegionNotEmpty(a->clientClip));

    // 40 payload bytes carry a matrix; 4 bytes remove it.
    pl::Writer t = sub(10).u32(kA);
    // Nine 16.16 values, row by row, for a scale by two in both directions. With the picture id
    // they make 4 + 36 = 40 bytes after the sub-opcode.
    for (int32_t v : {2 << 16, 0, 0, 0, 2 << 16, 0, 0, 0, 1 << 16}) t.u32(uint32_t(v));
    ASSERT_EQ(run({t.packet(120)}), std::vector<int>{0});
    ASSERT_NE(a->transform, nullptr);
    EXPECT_EQ(a->transform->matrix[1][1], 2 << 16);
    ASSERT_EQ(run({sub(10).u32(kA).packet(120)}), std::vector<int>{0});
    EXPECT_EQ(a->transform, nullptr);
}

TEST_F(RenderRequests, SourcePicturesCarryTheirGeometryAndStops) {
    pl::Writer radial = sub(18).u32(kNew);
    // The order is both centres first, then both radii: c1 is (1, 2), c2 is (3, 4), and the radii
    // are 5 and 6.
    for (int32_t v : {1 << 16, 2 << 16, 3 << 16, 4 << 16, 5 << 16, 6 << 16}) radial.u32(uint32_t(v));
    // All stop positions come first, then all colours of four 16-bit channels. A stop takes 4 + 8
    // = 12 bytes and no count is sent, so it follows from the length: 25 bytes with the odd one
    // below give two stops.
    radial.u32(0).u32(0x10000).u16(0xFFFF).u16(0).u16(0).u16(0xFFFF).u16(0).u16(0).u16(0xFFFF).u16(0x8000);
    radial.u8(0xAA);  // a partial stop is not read
    ASSERT_EQ(run({radial.packet(120)}), std::vector<int>{0});
    PicturePtr p = picture(kNew);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->pSourcePict, nullptr);
    EXPECT_EQ(p->pDrawable, nullptr);
    // Refers into the picture itself, so it is valid only until the free request further down.
    const PictRadialGradient& g = p->pSourcePict->radial;
    EXPECT_EQ(g.type, unsigned(SourcePictTypeRadial));
    EXPECT_EQ(g.c1.x, 1 << 16);
    EXPECT_EQ(g.c2.y, 4 << 16);
    EXPECT_EQ(g.c1.radius, 5 << 16);
    EXPECT_EQ(g.c2.radius, 6 << 16);
    ASSERT_EQ(g.nstops, 2);
    EXPECT_EQ(g.stops[1].x, 0x10000);
    EXPECT_EQ(g.stops[1].color.alpha, 0x8000);
    EXPECT_EQ(g.stops[0].color.red, 0xFFFF);
    // The solid source keeps its colour as the one 32-bit value that was sent, unlike the stops
    // with their 16-bit channels.
    EXPECT_EQ(picture(kS)->pSourcePict->solidFill.color, 0xFF00FF00u);
    // Freed: the id is free again.
    ASSERT_EQ(run({sub(7).u32(kNew).packet(120)}), std::vector<int>{0});
    EXPECT_EQ(picture(kNew), nullptr);
    // Freeing the id a second time is an error rather than a silent success.
    EXPECT_EQ(run({sub(7).u32(kNew).packet(120)}), std::vector<int>{BadValue});
}

TEST_F(RenderRequests, ListsAndCompactTrapezoidsReachTheScreenExpanded) {
    // Rects: 8-bit channels times 257; none at all draws nothing.
    ASSERT_EQ(run({sub(2).u8(PictOpSrc).u32(kA).u32(0x80FF0000).u16(0).u16(0).u16(4).u16(4).packet(120),
                   sub(2).u8(PictOpSrc).u32(kA).u32(0x80FF0000).packet(120)}),
              (std::vector<int>{0, 0}));
    ASSERT_EQ(Recorder::colors.size(), 1u);
    // The colour 0x80FF0000 has its alpha in the top byte: 0x80 times 257 is 0x8080, and 0xFF
    // times 257 is 0xFFFF, so full intensity stays full.
    EXPECT_EQ(Recorder::colors[0].alpha, 0x8080);
    EXPECT_EQ(Recorder::colors[0].red, 0xFFFF);
    EXPECT_EQ(Recorder::colors[0].green, 0);
    EXPECT_EQ(Recorder::colors[0].blue, 0);

    // Triangles of 4 + 48 bytes: two; traps: whole ones only, none draws nothing.
    ASSERT_EQ(run({sub(5).u32(kM).bytes(pl::Bytes(48, 0)).packet(120), sub(5).u32(kM).packet(120),
                   sub(4).u32(kM).u16(1).u16(1).bytes(pl::Bytes(48, 0)).packet(120)}),
              (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Recorder::triangles, std::vector<int>{2});
    EXPECT_EQ(Recorder::traps, std::vector<int>{2});

    // Trapezoid16v8s: 17 + 20 bytes give one trapezoid (2 bytes ignored); the value
    // of fraction 0x80 and integer -1 is -0.5.
    pl::Writer c16 = trapHead(21);
    // The six values are top, bottom, the left edge's x at top and bottom, and the right edge's x
    // at top and bottom. The fraction is added to the integer part: -1 with 0x80 gives -0x10000 +
    // 0x8000 = -0x8000, and 1 with 0x40 gives 0x14000, which is 1.25.
    int24(c16, 0x80, -1);
    int24(c16, 0, 5);
    int24(c16, 0x40, 1);
    int24(c16, 0, 2);
    int24(c16, 0, 9);
    int24(c16, 0xC0, 8);
    c16.u8(1).u8(2);
    // Trapezoid8v8s with bases (10, 20) and a top offset of 0x0180: 21.5.
    pl::Writer c8 = trapHead(22).u16(10).u16(20);
    // The offsets are 8.8 fixed point, in the same order as above, and are shifted left by 8
    // before the base is added. The bottom 0x0A00 is 10, giving 30 with the y base; the last value
    // 0x0A80 is 10.5, giving 20.5 with the x base.
    for (uint16_t v : {0x0180, 0x0A00, 0x0000, 0x0100, 0x0800, 0x0A80}) c8.u16(v);
    // Negative bases are signed.
    pl::Writer neg = trapHead(22).u16(0xFFFF).u16(0xFFFE);
    // The bases are -1 and -2. The top offset 0 gives -2, and the left x offset 0x0080 gives -1 +
    // 0.5 = -0.5, which is -0x8000.
    for (uint16_t v : {0, 0x0100, 0x0080, 0x0080, 0x0200, 0x0200}) neg.u16(v);
    Recorder::trapezoids.clear();
    ASSERT_EQ(run({c16.packet(120), c8.packet(120), neg.packet(120), trapHead(21).packet(120),
                   trapHead(20).packet(120)}),
              (std::vector<int>(5, 0)));
    // The compact forms call through even with no trapezoid; the full form does not.
    ASSERT_EQ(Recorder::trapezoids.size(), 4u);
    ASSERT_EQ(Recorder::trapezoids[0].size(), 1u);
    const xTrapezoid& t = Recorder::trapezoids[0][0];
    EXPECT_EQ(uint32_t(t.top), 0xFFFF8000u);
    EXPECT_EQ(t.bottom, 5 << 16);
    EXPECT_EQ(t.left.p1.x, 0x14000);
    // A compact form sends no y for the edges. They are filled in from the trapezoid's own top and
    // bottom, here and in the checks of p2.y below.
    EXPECT_EQ(t.left.p1.y, t.top);
    EXPECT_EQ(t.left.p2.x, 2 << 16);
    EXPECT_EQ(t.left.p2.y, t.bottom);
    EXPECT_EQ(t.right.p1.x, 9 << 16);
    EXPECT_EQ(t.right.p2.x, 0x8C000);
    EXPECT_EQ(t.right.p2.y, t.bottom);
    ASSERT_EQ(Recorder::trapezoids[1].size(), 1u);
    const xTrapezoid& u = Recorder::trapezoids[1][0];
    EXPECT_EQ(u.top, (20 << 16) + 0x18000);
    EXPECT_EQ(u.bottom, 30 << 16);
    EXPECT_EQ(u.left.p1.x, 10 << 16);
    EXPECT_EQ(u.left.p2.x, 11 << 16);
    EXPECT_EQ(u.right.p2.x, (20 << 16) + 0x8000);
    ASSERT_EQ(Recorder::trapezoids[2].size(), 1u);
    EXPECT_EQ(Recorder::trapezoids[2][0].top, -2 << 16);
    EXPECT_EQ(Recorder::trapezoids[2][0].left.p1.x, -0x8000);
    EXPECT_TRUE(Recorder::trapezoids[3].empty());

    // More compact trapezoids than are held in place, and full ones from an unaligned
    // payload, arrive whole.
    pl::Writer many = trapHead(21);
    // Trapezoid i gets top i, bottom i + 1 and the value i for all its edges, so each one differs
    // and the last must show 69 and 70. They take 70 * 18 = 1260 bytes.
    for (int i = 0; i < 70; i++)
        for (int k = 0; k < 6; k++) int24(many, 0, int16_t(k < 2 ? i + k : i));
    pl::Writer full = trapHead(20);
    // Ten 32-bit values each, numbered so that a shifted read would show: the last field of the
    // last trapezoid is 2 * 100 + 9 = 209. The list begins 18 bytes into the payload, which is not
    // a multiple of four.
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 10; k++) full.u32(uint32_t(i * 100 + k));
    Recorder::trapezoids.clear();
    ASSERT_EQ(run({many.packet(120), full.packet(120)}), (std::vector<int>{0, 0}));
    ASSERT_EQ(Recorder::trapezoids.size(), 2u);
    ASSERT_EQ(Recorder::trapezoids[0].size(), 70u);
    EXPECT_EQ(Recorder::trapezoids[0][69].top, 69 << 16);
    EXPECT_EQ(Recorder::trapezoids[0][69].bottom, 70 << 16);
    ASSERT_EQ(Recorder::trapezoids[1].size(), 3u);
    EXPECT_EQ(Recorder::trapezoids[1][2].right.p2.y, 209);
}

// RasterizeTrapezoid against pixman rasterizing the same trapezoid into a cleared
// a8 image: the coverage of both edges, a fractional top and bottom included.
TEST_F(RenderRequests, RasterizeTrapezoidGivesPixmansCoverage) {
    // Top 1.5 and bottom 15.25; the left edge runs from (0.5, 0) to (3, 16) and the right one from
    // (9, 0) to (18.5, 16). Both edge lines reach past the top and bottom, so they have to be cut
    // there, and the whole shape fits the 20 by 20 pixmap.
    const int32_t v[10] = {0x18000, 0xF4000, 0x8000, 0, 0x30000, 0x100000, 0x90000, 0, 0x128000, 0x100000};
    pl::Writer w = sub(3).u32(kM);
    for (int32_t x : v) w.u32(uint32_t(x));
    // The pixmap is cleared first because rasterizing adds coverage to what is already there, and
    // the image it is compared with starts at zero.
    ASSERT_EQ(run({sub(2).u8(PictOpClear).u32(kM).u32(0).u16(0).u16(0).u16(20).u16(20).packet(120), w.packet(120)}),
              (std::vector<int>{0, 0}));
    // A source-only picture has no drawable to rasterize into.
    EXPECT_EQ(run({sub(3).u32(kS).bytes(pl::Bytes(40, 0)).packet(120)}), std::vector<int>{BadDrawable});

    // A row of 20 bytes is already a multiple of four, so neither image has padding and the two
    // buffers can be compared whole.
    std::vector<uint8_t> ours(20 * 20);
    DrawablePtr d = nullptr;
    ASSERT_EQ(dixLookupDrawable(&d, kP8, serverClient, M_ANY, DixReadAccess), Success);
    d->pScreen->GetImage(d, 0, 0, 20, 20, 2 /* ZPixmap */, ~0ul, reinterpret_cast<char*>(ours.data()));
    // Held as 32-bit words because pixman takes its pixels through a uint32_t pointer; 100 words
    // are the same 400 bytes.
    std::vector<uint32_t> bits(20 * 20 / 4);
    pixman_image_t* img = pixman_image_create_bits(PIXMAN_a8, 20, 20, bits.data(), 20);
    pixman_trapezoid_t trap;
    memcpy(&trap, v, sizeof trap);
    pixman_rasterize_trapezoid(img, &trap, 0, 0);
    // Releases only the image. The pixels belong to the vector and are still read below.
    pixman_image_unref(img);
    EXPECT_EQ(memcmp(ours.data(), bits.data(), ours.size()), 0);
    int covered = 0;
    for (uint8_t b : ours) covered += b != 0;
    // Two blank images would also compare equal. The shape covers roughly 167 pixels, so more than
    // 50 nonzero ones show that something was drawn.
    EXPECT_GT(covered, 50);
}

TEST_F(RenderRequests, NamedWindowPixmapHoldsAReferenceOfItsOwn) {
    // The child must be redirected first; without that, naming its pixmap gives BadMatch, as the
    // table above checks.
    ASSERT_EQ(run({sub(1).u32(kChild).u8(1).packet(121), sub(0).u32(kChild).u32(kNew).packet(121)}),
              (std::vector<int>{0, 0}));
    WindowPtr w = nullptr;
    ASSERT_EQ(dixLookupWindow(&w, kChild, serverClient, DixReadAccess), Success);
    PixmapPtr pix = server_.screen->GetWindowPixmap(w);
    WindowPtr top = w->parent;
    // Redirected, the child draws into a pixmap of its own and no longer into that of its mapped
    // parent.
    ASSERT_NE(pix, server_.screen->GetWindowPixmap(top));
    DrawablePtr named = nullptr;
    ASSERT_EQ(dixLookupDrawable(&named, kNew, serverClient, M_ANY, DixReadAccess), Success);
    EXPECT_EQ(named, &pix->drawable);
    // Taken while the name still holds its reference, so freeing the name must lower it by exactly
    // one.
    const int refs = pix->refcnt;
    // Freeing the name drops its reference only.
    ASSERT_EQ(run({pl::Writer().u32(kNew).packet(2)}), std::vector<int>{0});
    // Reading the count here relies on the window's own reference, which keeps the pixmap alive
    // after its name is gone.
    EXPECT_EQ(pix->refcnt, refs - 1);
    EXPECT_EQ(server_.screen->GetWindowPixmap(w), pix);
    // Unredirected, the window has no pixmap of its own to name.
    ASSERT_EQ(run({sub(3).u32(kChild).u8(1).packet(121), sub(0).u32(kChild).u32(kNew + 1).packet(121)}),
              (std::vector<int>{0, 8}));
    // The child is back on its parent's pixmap. `pix` and `named` are not used from here on, since
    // the window's reference may have been the last.
    EXPECT_EQ(server_.screen->GetWindowPixmap(w), server_.screen->GetWindowPixmap(top));
}

}  // namespace
}  // namespace qortest
