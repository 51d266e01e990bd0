// qorcx's drawing handlers, called through its handler table, against Xvfb with
// xtrace between the host connection and the server: what reaches the wire for the
// polygon family at the request-block and short-header limits, in the long form and
// without BIG-REQUESTS; the GC-0 rules, unknown ids and cut payloads with nothing
// sent; the copies and ClearArea with the pixels they leave; and the bell, heard by
// a keyboard-extension client of the same server or sent as the core Bell when the
// host shows no extensions.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
// The header names a field "explicit".
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"
#include "../display/host_fixture.h"
#include "translate_fixture.h"

namespace {

using namespace std::chrono_literals;
namespace pl = qortest::plova;

// Remote ids of the session's client 0.
constexpr uint32_t kPix = 0x101, kPix2 = 0x102, kWin = 0x103, kGC = 0x104, kGCBlue = 0x105, kUnknown = 0x1FF;

// One request as xtrace decoded it.
struct Traced {
    std::string name;  // "PolyPoint", "XKEYBOARD-Bell" and so on
    uint32_t length;   // bytes on the wire
    std::string line;
};

std::vector<Traced> tracedRequests(const std::string& out) {
    static const std::regex core(R"(^\d+:<:[0-9a-f]+:\s*(\d+): Request\(\d+\): (\w+))");
    static const std::regex ext(R"(^\d+:<:[0-9a-f]+:\s*(\d+): ([\w-]+)-Request\(\d+,\d+\): (\w+))");
    std::vector<Traced> got;
    std::istringstream lines(out);
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, core))
            got.push_back({m[2], static_cast<uint32_t>(std::stoul(m[1])), line});
        else if (std::regex_search(line, m, ext))
            got.push_back({std::string(m[2]) + "-" + std::string(m[3]), static_cast<uint32_t>(std::stoul(m[1])), line});
    }
    return got;
}

// Patterned element lists: small coordinates that stay inside a 64 x 64 area.
pl::Bytes elements(size_t n, size_t elementBytes) {
    pl::Writer w;
    for (size_t i = 0; i < n; i++) {
        const uint16_t x = static_cast<uint16_t>(i % 60), y = static_cast<uint16_t>(i / 60 % 60);
        switch (elementBytes) {
        case 4:
            w.u16(x).u16(y);
            break;
        case 8:
            w.u16(x).u16(y).u16(1 + i % 4).u16(1 + i % 3);
            break;
        default:  // arcs: a small circle
            w.u16(x).u16(y).u16(4).u16(4).u16(0).u16(360 * 64);
            break;
        }
    }
    return w.packet(0).payload;
}

pl::Bytes poly(uint32_t drawable, uint32_t gc, const pl::Bytes& list, const pl::Bytes& tail = {}) {
    return pl::Writer().u32(drawable).u32(gc).bytes(list).bytes(tail).packet(0).payload;
}

class QorxDrawingReal : public qorxtest::TranslateTest {
protected:
    static void SetUpTestSuite() { startServers({"-noreset"}); }
    static void TearDownTestSuite() { stopServers(); }
    void SetUp() override {
        // The handler layer installs the window type's own free callback when it is
        // first built: built first, so that the stand-in below replaces it (the window
        // here is a bare drawable record, which the window type's callback must not read).
        (void)qorx::qorxHandlerLayer();
        savedWindowFree_ = qorx::deleteTypeOf(qorx::RES_WINDOW);
        qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::destroyWindowOnHost);
        TranslateTest::SetUp();
        if (!HasFatalFailure()) makeObjects();
    }
    void TearDown() override {
        TranslateTest::TearDown();
        if (bare_) {
            trace = saved_;
            bare_.reset();
        }
        qorx::setDeleteType(qorx::RES_WINDOW, savedWindowFree_);
    }

    // The host display again, through an xtrace that hides every extension from it.
    void withoutExtensions() {
        qorx::FreeAllResources();
        prepared.reset();
        bare_ = std::make_unique<qortest::XtraceProxy>();
        ASSERT_TRUE(bare_->start(xvfb->display(), dir->file("bare-trace.txt"), 10000, {"-e"}));
        saved_ = trace;
        trace = bare_.get();
        TranslateTest::SetUp();
        if (!HasFatalFailure()) makeObjects();
    }

    // Two 64 x 64 pixmaps and two GCs made through their slots, and a window.
    void makeObjects() {
        ASSERT_EQ(dispatch(qorxtest::createPixmapPacket(kPix, 64, 64, 24)), 0);
        ASSERT_EQ(dispatch(qorxtest::createPixmapPacket(kPix2, 64, 64, 24)), 0);
        pix_ = hostIdOf(qorx::RES_PIXMAP, kPix);
        pix2_ = hostIdOf(qorx::RES_PIXMAP, kPix2);
        auto* w = static_cast<qorx::ShadowDrawable*>(calloc(1, sizeof(qorx::ShadowDrawable)));
        w->remote_id = kWin;
        w->depth = 24;
        w->host_id = qorx::AddResource(kWin, qorx::RES_WINDOW, w);
        const uint32_t background = 0x00FF00;
        ASSERT_EQ(qorx::hostCreateWindow(w->host_id, 0, 0, 0, 0, 0, 32, 32, 0, 1, 0, 0x2, &background), w->host_id);
        win_ = w->host_id;
        ASSERT_EQ(dispatch(createGC(kGC, 0xFF0000)), 0);
        ASSERT_EQ(dispatch(createGC(kGCBlue, 0x0000FF)), 0);
        gc_ = hostIdOf(qorx::RES_GC, kGC);
        gcBlue_ = hostIdOf(qorx::RES_GC, kGCBlue);
        ASSERT_NE(gc_, 0u);
        markTrace();
    }
    // Foreground, background 0, graphics exposures off.
    static pl::Packet createGC(uint32_t id, uint32_t foreground) {
        return pl::Writer().u32(id).u8(24).u32(0x4 | 0x8 | 0x10000).u32(foreground).u32(0).u8(0).packet(3);
    }

    // The packet's result through the dispatcher (0, or the code of its error report).
    int run(uint8_t opcode, const pl::Bytes& payload) { return dispatch(pl::Packet{opcode, payload}); }

    // The requests since the last call (the trace's marks and round trips left out).
    std::vector<Traced> sent() {
        const std::string text = traced();
        markTrace();
        std::vector<Traced> got;
        for (auto& t : tracedRequests(text))
            if (t.name != "InternAtom" && t.name != "GetInputFocus") got.push_back(std::move(t));
        return got;
    }

    // Pixel (x, y) of a host drawable, read by a client of its own.
    static uint32_t pixelAt(uint32_t drawable, int16_t x, int16_t y) {
        xcb_connection_t* c = xcb_connect(xvfb->display().c_str(), nullptr);
        uint32_t v = 0xDEADBEEF;
        xcb_get_image_reply_t* r =
            xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, 1, 1, ~0u), nullptr);
        if (r && xcb_get_image_data_length(r) >= 4) memcpy(&v, xcb_get_image_data(r), 4);
        free(r);
        xcb_disconnect(c);
        return v & 0xFFFFFF;
    }

    std::unique_ptr<qortest::XtraceProxy> bare_;
    qortest::XtraceProxy* saved_ = nullptr;
    qorx::DeleteType savedWindowFree_ = nullptr;
    uint32_t pix_ = 0, pix2_ = 0, win_ = 0, gc_ = 0, gcBlue_ = 0;
};

TEST_F(QorxDrawingReal, PolygonFamilyReachesTheHostAtEachSizeLimit) {
    ASSERT_NE(qorx::hostExt.bigRequests.major, 0) << "Xvfb offers BIG-REQUESTS";
    const struct {
        const char* what;
        uint8_t opcode;
        size_t n, elementBytes;
        const char* request;
        uint32_t length;  // on the wire
    } rows[] = {
        {"253 points fill the request block", 10, 253, 4, "PolyPoint", 1024},
        {"254 points need a buffer", 10, 254, 4, "PolyPoint", 1028},
        {"lines", 11, 50, 4, "PolyLine", 12 + 200},
        {"segments", 12, 7, 8, "PolySegment", 12 + 56},
        {"rectangles", 13, 9, 8, "PolyRectangle", 12 + 72},
        {"filled rectangles at the short header's limit", 14, 32766, 8, "PolyFillRectangle", 262140},
        {"filled rectangles in the long form", 14, 32767, 8, "PolyFillRectangle", 262152},
        {"arcs", 15, 5, 12, "PolyArc", 12 + 60},
        {"filled arcs", 16, 3, 12, "PolyFillArc", 12 + 36},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(row.opcode, poly(kPix, kGC, elements(row.n, row.elementBytes))), 0);
        const auto got = sent();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, row.request);
        EXPECT_EQ(got[0].length, row.length);
        // The host ids, not the session's.
        char ids[64];
        snprintf(ids, sizeof ids, "drawable=0x%08x gc=0x%08x", pix_, gc_);
        EXPECT_NE(got[0].line.find(ids), std::string::npos) << got[0].line.substr(0, 300);
    }
    // The polygon: its shape byte from the payload, coordinate mode Origin.
    EXPECT_EQ(run(17, pl::Writer().u32(kPix).u32(kGC).u8(1).bytes(elements(4, 4)).packet(0).payload), 0);
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "FillPoly");
    EXPECT_EQ(got[0].length, 16u + 16u);
    EXPECT_NE(got[0].line.find("shape=Nonconvex(0x01) coordinate-mode=Origin(0x00)"), std::string::npos)
        << got[0].line;
    // No error came back for any of them: the long form was read as one request.
    sync();
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(QorxDrawingReal, TrailingPartialElementsAreDropped) {
    const struct {
        uint8_t opcode;
        pl::Bytes payload;
        const char* request;
        uint32_t length;
    } rows[] = {
        {10, poly(kPix, kGC, elements(3, 4), {9, 9}), "PolyPoint", 12 + 12},
        {12, poly(kPix, kGC, elements(2, 8), {1, 2, 3, 4, 5, 6, 7}), "PolySegment", 12 + 16},
        {15, poly(kPix, kGC, elements(1, 12), pl::Bytes(11, 1)), "PolyArc", 12 + 12},
        {17, pl::Writer().u32(kPix).u32(kGC).u8(2).bytes(elements(3, 4)).u8(7).packet(0).payload, "FillPoly", 16 + 12},
        // Nothing but the fixed fields and a part of one element: an empty list.
        {14, poly(kPix, kGC, {}, {1, 2, 3}), "PolyFillRectangle", 12},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(run(row.opcode, row.payload), 0);
        const auto got = sent();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, row.request);
        EXPECT_EQ(got[0].length, row.length);
    }
}

TEST_F(QorxDrawingReal, GCZeroPassesInThePolygonFamilyAndFailsTheCopies) {
    EXPECT_EQ(run(11, poly(kPix, 0, elements(3, 4))), 0);
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "PolyLine");
    char expected[64];
    snprintf(expected, sizeof expected, "drawable=0x%08x gc=0x00000000", pix_);
    EXPECT_NE(got[0].line.find(expected), std::string::npos) << got[0].line;
    // The host answers it with BadGC, which is not tied back to the session.
    sync();
    EXPECT_EQ(hostErrors(), 1);

    const pl::Bytes geometry = pl::Writer().u16(0).u16(0).u16(4).u16(4).u16(8).u16(8).packet(0).payload;
    const struct {
        const char* what;
        uint8_t opcode;
        pl::Bytes payload;
        int result;
    } refused[] = {
        {"CopyArea with GC 0", 22, pl::Writer().u32(kPix).u32(kPix2).u32(0).bytes(geometry).packet(0).payload, 13},
        {"CopyPlane with GC 0", 23,
         pl::Writer().u32(kPix).u32(kPix2).u32(0).bytes(geometry).u32(1).packet(0).payload, 13},
        {"a polygon with an unknown GC", 14, poly(kPix, kUnknown, elements(2, 8)), 13},
        {"a polygon on an unknown drawable", 10, poly(kUnknown, kGC, elements(2, 4)), 9},
        {"the drawable is looked up before the GC", 10, poly(kUnknown, kUnknown, elements(2, 4)), 9},
        {"CopyArea to an unknown destination", 22,
         pl::Writer().u32(kPix).u32(kUnknown).u32(kGC).bytes(geometry).packet(0).payload, 9},
        {"CopyArea from an unknown source", 22,
         pl::Writer().u32(kUnknown).u32(kPix).u32(kUnknown).bytes(geometry).packet(0).payload, 9},
        {"CopyPlane to an unknown destination", 23,
         pl::Writer().u32(kPix).u32(kUnknown).u32(kGC).bytes(geometry).u32(1).packet(0).payload, 9},
        {"ClearArea of a pixmap", 75, pl::Writer().u32(kPix).bytes(pl::Bytes(8, 0)).packet(0).payload, 3},
        {"ClearArea of an unknown window", 75, pl::Writer().u32(kUnknown).bytes(pl::Bytes(8, 0)).packet(0).payload, 3},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(row.opcode, row.payload), row.result);
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(QorxDrawingReal, PayloadsShorterThanTheirFieldsAnswer16WithNothingSent) {
    const pl::Bytes whole = pl::Writer().u32(kPix).u32(kPix2).u32(kGC).bytes(pl::Bytes(16, 1)).packet(0).payload;
    const struct {
        uint8_t opcode;
        size_t fixed;
    } rows[] = {{10, 8}, {11, 8}, {12, 8}, {13, 8}, {14, 8}, {15, 8}, {16, 8}, {17, 9},
                {22, 24}, {23, 28}, {75, 12}, {31, 6}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.opcode));
        for (size_t size : {size_t{0}, row.fixed - 1}) {
            EXPECT_EQ(run(row.opcode, pl::Bytes(whole.begin(), whole.begin() + static_cast<long>(size))), 16);
        }
        EXPECT_TRUE(sent().empty());
    }
}

TEST_F(QorxDrawingReal, CopiesAndClearAreaLeaveTheirPixels) {
    // Red over the first pixmap, blue in its corner.
    ASSERT_EQ(run(14, poly(kPix, kGC, pl::Writer().u16(0).u16(0).u16(64).u16(64).packet(0).payload)), 0);
    ASSERT_EQ(run(14, poly(kPix, kGCBlue, pl::Writer().u16(0).u16(0).u16(8).u16(8).packet(0).payload)), 0);
    // Its corner to (20, 30) of the second: CopyArea keeps the payload's geometry order.
    ASSERT_EQ(run(22, pl::Writer().u32(kPix).u32(kPix2).u32(kGC).u16(0).u16(0).u16(20).u16(30).u16(8).u16(8)
                          .packet(0).payload),
              0);
    // CopyPlane of the blue plane's lowest bit: set where the source is blue, giving
    // the GC's foreground (red), clear elsewhere, giving its background (black).
    ASSERT_EQ(run(23, pl::Writer().u32(kPix).u32(kPix2).u32(kGC).u16(4).u16(4).u16(40).u16(0).u16(8).u16(8)
                          .u32(1).packet(0).payload),
              0);
    // The window shown and painted red, then cleared but for its first row.
    qorx::hostMapWindow(win_);
    ASSERT_EQ(run(14, poly(kWin, kGC, pl::Writer().u16(0).u16(0).u16(32).u16(32).packet(0).payload)), 0);
    ASSERT_EQ(run(75, pl::Writer().u32(kWin).u16(0).u16(1).u16(0).u16(0).packet(0).payload), 0);
    auto got = sent();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[6].name, "ClearArea");
    EXPECT_NE(got[6].line.find("exposures=false"), std::string::npos) << got[6].line;
    EXPECT_EQ(got[6].length, 16u);
    EXPECT_EQ(got[2].name, "CopyArea");
    EXPECT_EQ(got[2].length, 28u);
    EXPECT_NE(got[2].line.find("src-x=0 src-y=0 dst-x=20 dst-y=30 width=8 height=8"), std::string::npos)
        << got[2].line;
    EXPECT_EQ(got[3].name, "CopyPlane");
    EXPECT_EQ(got[3].length, 32u);
    EXPECT_NE(got[3].line.find("bit-plane=0x00000001"), std::string::npos) << got[3].line;

    EXPECT_EQ(pixelAt(pix2_, 20, 30), 0x0000FFu);
    EXPECT_EQ(pixelAt(pix2_, 27, 37), 0x0000FFu);
    EXPECT_EQ(pixelAt(pix2_, 40, 0), 0xFF0000u) << "blue source: the plane's bit is set";
    EXPECT_EQ(pixelAt(pix2_, 47, 7), 0x000000u) << "red source: the plane's bit is clear";
    // Width and height 0 clear to the window's edges, with its background.
    EXPECT_EQ(pixelAt(win_, 31, 0), 0xFF0000u);
    EXPECT_EQ(pixelAt(win_, 0, 1), 0x00FF00u);
    EXPECT_EQ(pixelAt(win_, 31, 31), 0x00FF00u);
}

TEST_F(QorxDrawingReal, WithoutBigRequestsTheLongFormIsRefusedWithNothingSent) {
    ASSERT_NO_FATAL_FAILURE(withoutExtensions());
    ASSERT_EQ(qorx::hostExt.bigRequests.major, 0) << "xtrace -e hides every extension";
    EXPECT_EQ(run(14, poly(kPix, kGC, elements(32767, 8))), 16);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(run(14, poly(kPix, kGC, elements(32766, 8))), 0);
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].length, 262140u);
}

// A client of the keyboard extension on the server that hears its bells.
class BellListener {
public:
    explicit BellListener(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr);
        ok_ = use && use->supported;
        free(use);
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_xkb_id);
        if (!ok_ || !ext || !ext->present) {
            ok_ = false;
            return;
        }
        firstEvent_ = ext->first_event;
        xcb_xkb_select_events(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_BELL_NOTIFY, 0,
                              XCB_XKB_EVENT_TYPE_BELL_NOTIFY, 0, 0, nullptr);
        xcb_aux_sync();
    }
    ~BellListener() { xcb_disconnect(c_); }
    bool ok() const { return ok_; }
    // The percent of each bell heard until `n` came (or the wait ran out).
    std::vector<int> percents(size_t n) {
        std::vector<int> got;
        qortest::waitUntil(
            [&] {
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    if ((e->response_type & 0x7F) == firstEvent_) {
                        auto* any = reinterpret_cast<xcb_xkb_bell_notify_event_t*>(e);
                        if (any->xkbType == XCB_XKB_BELL_NOTIFY) got.push_back(any->percent);
                    }
                    free(e);
                }
                return got.size() >= n;
            },
            10s);
        return got;
    }

    void ring(int8_t percent) {
        xcb_xkb_bell(c_, XCB_XKB_ID_USE_CORE_KBD, 0, 0, percent, 0, 0, 0, 0, 0, 0);
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    bool ok_ = false;
    uint8_t firstEvent_ = 0;
};

TEST_F(QorxDrawingReal, TheBellRingsThroughTheKeyboardExtension) {
    BellListener listener(xvfb->display());
    ASSERT_TRUE(listener.ok());
    ASSERT_NE(qorx::hostExt.xkb.major, 0);
    // Bytes 0 to 3 are not read; byte 4 is the extension's percent, byte 5 the core's.
    EXPECT_EQ(run(31, {0xAA, 0xBB, 0xCC, 0xDD, 70, 30}), 0);
    EXPECT_EQ(run(31, {0, 0, 0, 0, 15, 99, 0xEE}), 0);
    const auto got = sent();
    const std::vector<int> heard = listener.percents(2);
    // The event reports the volume the server made of the request's percent and the
    // bell's base volume: the listener's own bells of 70 and 15 are the reference.
    listener.ring(70);
    listener.ring(15);
    EXPECT_EQ(heard, listener.percents(2));
    EXPECT_EQ(heard.size(), 2u);
    // Each bell asks for the extension again.
    std::vector<std::string> names;
    for (const auto& t : got) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"XKEYBOARD-UseExtension", "XKEYBOARD-Bell", "XKEYBOARD-UseExtension",
                                               "XKEYBOARD-Bell"}));
    for (const auto& t : got) {
        if (t.name == "XKEYBOARD-Bell") {
            EXPECT_EQ(t.length, 28u);
        }
    }
}

TEST_F(QorxDrawingReal, WithoutTheKeyboardExtensionTheCoreBellCarriesByteFive) {
    ASSERT_NO_FATAL_FAILURE(withoutExtensions());
    ASSERT_EQ(qorx::hostExt.xkb.major, 0);
    EXPECT_EQ(run(31, {0, 0, 0, 0, 70, 30}), 0);
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "Bell");
    EXPECT_EQ(got[0].length, 4u);
    EXPECT_NE(got[0].line.find("percent=30"), std::string::npos) << got[0].line;
}

// Through the dispatcher: a refused drawing request comes back as the error report
// of its opcode with its payload's first bytes.
TEST_F(QorxDrawingReal, ARefusedRequestIsReportedByTheDispatcher) {
    pio.requests.clear();
    qortest::dispatchPackets(pio.pio(), {{22, pl::Writer().u32(kPix).u32(kUnknown).u32(kGC).bytes(pl::Bytes(12, 0))
                                                  .packet(0).payload},
                                         {14, poly(kPix, kGC, elements(2, 8))}});
    ASSERT_EQ(pio.requests.size(), 1u);
    qortest::ErrorReport e;
    ASSERT_TRUE(qortest::parseErrorReport(pio.requests[0], &e));
    EXPECT_EQ(e.opcode, 22);
    EXPECT_EQ(e.result, 9);
    EXPECT_EQ(e.payload.size(), 24u);
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u) << "the packet after it was carried out";
    EXPECT_EQ(got[0].name, "PolyFillRectangle");
}

}  // namespace
