// The adaptor's pure rules without a display: WM_NORMAL_HINTS by usable size, scaling
// mode and "MinimumSize"; the steps of an interactive move or resize by direction;
// the window property cache; the property upload message and its length bound.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/xconfig.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/toplevel.h"
#include "support/captured_log.h"
#include "support/plova_dispatch.h"

namespace {

// One case for adaptorSizeHints: the inputs, then the expected words of WM_NORMAL_HINTS. The root
// counts as fitting only when neither side exceeds the usable area, equality included.
struct HintsRow {
    const char* name;
    // With first 1, a fitting root gets a quarter of its size as the minimum; with first 0 the
    // minimum is fixed even when the root fits. minimumSize 0 matters in mode 2, where it raises
    // the fixed minimum from 120 x 120 to 800 x 600.
    int first, mode, minimumSize;
    uint32_t rootW, rootH;
    int usableW, usableH;
    // Flags use the ICCCM bits: 0x1c is program position, size and minimum size, and 0x20 adds the
    // maximum size, giving 0x3c. A maximum is expected only in mode 0 with a fitting root;
    // otherwise maxW and maxH are 0.
    uint32_t flags, minW, minH, maxW, maxH;
};

TEST(AdaptorSizeHints, ByUsableSizeModeAndMinimumSize) {
    // Quarters are integer divisions: 1920 x 1050 gives 480 x 262, not 262.5. One side too large
    // is enough to lose both the quarter minimum and the maximum, as with 2000 x 768 on 1920 x
    // 1050.
    const HintsRow rows[] = {
        {"fits, mode 0, first", 1, 0, 1, 1024, 768, 1920, 1050, 0x3c, 256, 192, 1024, 768},
        {"fits exactly, mode 0, first", 1, 0, 1, 1920, 1050, 1920, 1050, 0x3c, 480, 262, 1920, 1050},
        {"wider than usable, mode 0, first", 1, 0, 1, 2000, 768, 1920, 1050, 0x1c, 120, 120, 0, 0},
        {"higher than usable, mode 2, first", 1, 2, 1, 1024, 1100, 1920, 1050, 0x1c, 120, 120, 0, 0},
        {"larger, mode 2, MinimumSize 0", 1, 2, 0, 2000, 1100, 1920, 1050, 0x1c, 800, 600, 0, 0},
        {"fits, mode 1, first: no maximum", 1, 1, 1, 1024, 768, 1920, 1050, 0x1c, 256, 192, 0, 0},
        {"fits, mode 2, first: no maximum", 1, 2, 1, 1024, 768, 1920, 1050, 0x1c, 256, 192, 0, 0},
        {"later, mode 0", 0, 0, 1, 1024, 768, 1920, 1050, 0x3c, 120, 120, 1024, 768},
        {"later, mode 0, larger", 0, 0, 1, 2000, 768, 1920, 1050, 0x1c, 120, 120, 0, 0},
        {"later, mode 2, MinimumSize 0", 0, 2, 0, 1024, 768, 1920, 1050, 0x1c, 800, 600, 0, 0},
        {"later, mode 2", 0, 2, 1, 1024, 768, 1920, 1050, 0x1c, 120, 120, 0, 0},
    };
    for (const HintsRow& r : rows) {
        SCOPED_TRACE(r.name);
        // MinimumSize is no argument of adaptorSizeHints, so each row installs it through the
        // configuration; the root size and the scaling mode go in through the globals below.
        cJSON* c = cJSON_CreateObject();
        cJSON_AddNumberToObject(c, "MinimumSize", r.minimumSize);
        XCONFIGsetRoot(c);
        XCONFIGload();
        qorx::rootAdaptor.rootWidth = r.rootW;
        qorx::rootAdaptor.rootHeight = r.rootH;
        qorx::scalingState.mode = r.mode;
        // Left uninitialised on purpose of the checks: the expected zeros in words 7 and 8 hold
        // only if the function writes them itself.
        uint32_t w[18];
        qorx::adaptorSizeHints(r.first, r.usableW, r.usableH, w);
        EXPECT_EQ(w[0], r.flags);
        EXPECT_EQ(w[5], r.minW);
        EXPECT_EQ(w[6], r.minH);
        EXPECT_EQ(w[7], r.maxW);
        EXPECT_EQ(w[8], r.maxH);
        EXPECT_EQ(w[15], r.rootW);  // base size, announced by no flag
        EXPECT_EQ(w[16], r.rootH);
    }
    // The globals and the configuration are shared by the whole process, so the last row's values
    // must not reach later tests.
    qorx::rootAdaptor = qorx::RootAdaptorState{};
    qorx::scalingState = qorx::ScalingState{};
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
}

// Mask bits are those of ConfigureWindow: 1 x, 2 y, 4 width, 8 height. Dragging a left or top edge
// moves the origin and shrinks the size by the same amount, so the opposite edge stays put:
// direction 0 by 10, 5 gives 110 + 290 = 400 and 85 + 195 = 280, as at the start. Direction 8 only
// moves, and 11 changes nothing.
TEST(MoveResize, EachDirectionMovesTheEdgesItNames) {
    struct Row {
        int direction, dx, dy;
        uint32_t mask;
        int32_t x, y, w, h;
    };
    // Start 100, 80, 300 x 200.
    const Row rows[] = {
        {0, 10, 5, 0xF, 110, 85, 290, 195},  {9, 10, 5, 0xF, 110, 85, 290, 195}, {10, -4, 0, 0x5, 96, 80, 304, 200},
        {1, 10, 5, 0xA, 100, 85, 300, 195},  {2, 10, 5, 0xE, 100, 85, 310, 195}, {3, 10, 5, 0x4, 100, 80, 310, 200},
        {4, 10, 5, 0xC, 100, 80, 310, 205},  {5, 10, 5, 0x8, 100, 80, 300, 205}, {6, 10, 5, 0xD, 110, 80, 290, 205},
        {7, 10, 5, 0x5, 110, 80, 290, 200},  {8, 10, 5, 0x3, 110, 85, 300, 200},
        {7, 0, 9, 0, 100, 80, 300, 200},  // a left-edge resize ignores vertical motion
        {8, 0, 0, 0, 100, 80, 300, 200},  {11, 10, 5, 0, 100, 80, 300, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.direction);
        qorx::MoveResizeState s;
        s.direction = r.direction;
        s.x = 100, s.y = 80, s.width = 300, s.height = 200;
        // The press point is not the window's origin, so a result computed from the absolute
        // pointer position instead of the distance from the press would fail.
        s.pressX = 50, s.pressY = 60;
        s.pointerX = 50 + r.dx, s.pointerY = 60 + r.dy;
        int32_t v[4];
        EXPECT_EQ(qorx::moveResizeValues(s, v), r.mask);
        EXPECT_EQ(v[0], r.x);
        EXPECT_EQ(v[1], r.y);
        EXPECT_EQ(v[2], r.w);
        EXPECT_EQ(v[3], r.h);
    }
    // NetMoveResize takes no arguments and works on the global state; with that state at its
    // defaults it returns 0.
    qorx::moveResize = qorx::MoveResizeState{};
    EXPECT_EQ(qorx::NetMoveResize(), 0);
}

TEST(PropertyCache, ReplacesByNameAndAddsAtTheHead) {
    qorxtest::ShadowScreen screen;
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::setHostIdRange(0x400000, 0x1FFFFF);
    qorx::resetHostToRemoteMap();
    qorx::ShadowWindow* root = qorx::CreateWindow(0x200001, 0, 0, 0, 100, 100, 0, 24, 1);
    qorx::ShadowWindow* w = qorx::CreateWindow(0x200002, 0x200001, 0, 0, 10, 10, 0, 0, 1);
    // A new window has no optional block; caching its first property creates it.
    ASSERT_EQ(w->optional, nullptr);
    const uint32_t v32[2] = {7, 8};
    qorx::PropertyNode* a = qorx::cacheWindowProperty(w, 39, 31, 8, 5, "hello");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(w->optional, nullptr);
    qorx::PropertyNode* b = qorx::cacheWindowProperty(w, 133, 6, 32, 2, v32);
    EXPECT_EQ(static_cast<qorx::PropertyNode*>(w->optional->properties), b);
    EXPECT_EQ(b->next, a);
    // Format 32 with count 2 holds 2 x 4 = 8 bytes.
    EXPECT_EQ(memcmp(b->value, v32, 8), 0);
    // The same name: the value replaced in place, type, format and count updated.
    EXPECT_EQ(qorx::cacheWindowProperty(w, 39, 135, 8, 3, "abc"), a);
    EXPECT_EQ(a->type, 135u);
    EXPECT_EQ(a->count, 3u);
    EXPECT_EQ(memcmp(a->value, "abc", 3), 0);
    // Format 0: the count is the byte size.
    qorx::PropertyNode* c = qorx::cacheWindowProperty(w, 40, 4, 0, 4, "wxyz");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(memcmp(c->value, "wxyz", 4), 0);
    EXPECT_EQ(qorx::cacheWindowProperty(nullptr, 39, 31, 8, 1, "x"), nullptr);
    // Only the property list is emptied: the optional block stays, which is why it can still be
    // read below.
    qorx::freeWindowProperties(w);
    qorx::freeWindowProperties(root);
    EXPECT_EQ(w->optional->properties, nullptr);
}

TEST(PropertyUpload, MessageLayoutAndTheLongestValue) {
    qortest::RecordingPio pio;
    const uint16_t v[3] = {0x1122, 0x3344, 0x5566};
    // The length field counts 4-byte words, header included: 3 items of 16 bits are 6 bytes,
    // padded to 8, and 24 + 8 = 32 bytes make 8 words. Window, property, type, format and count
    // follow, all little-endian.
    ASSERT_EQ(qorx::plChangePropertyReq(pio.pio(), 0x200005, 133, 19, 16, 3, v), 1);
    ASSERT_EQ(pio.requests.size(), 1u);
    EXPECT_EQ(qortest::plova::hex(pio.requests[0]),
              "80410800" "05002000" "85000000" "13000000" "10000000" "03000000" "22114433" "66550000");
    // A deletion (count 0) is the bare header.
    pio.requests.clear();
    // With count 0 the data pointer may be null; 24 bytes of header give length 6.
    ASSERT_EQ(qorx::plChangePropertyReq(pio.pio(), 0x200005, 133, 0, 8, 0, nullptr), 1);
    EXPECT_EQ(qortest::plova::hex(pio.requests[0]), "80410600" "05002000" "85000000" "00000000" "08000000" "00000000");

    // 262116 bytes is the most the CARD16 length can describe: 65535 words.
    std::vector<uint8_t> big(qorx::kMaxUploadBytes + 4, 0xAB);
    pio.requests.clear();
    ASSERT_EQ(qorx::plChangePropertyReq(pio.pio(), 0x200005, 143, 31, 8, qorx::kMaxUploadBytes, big.data()), 1);
    ASSERT_EQ(pio.requests.size(), 1u);
    // 24 + 262116 = 262140 bytes, which is 65535 words, so both length bytes are 0xFF.
    EXPECT_EQ(pio.requests[0].size(), 65535u * 4);
    EXPECT_EQ(pio.requests[0][2], 0xFF);
    EXPECT_EQ(pio.requests[0][3], 0xFF);
    // One byte more would wrap the length: not uploaded, one log line.
    pio.requests.clear();
    qortest::CapturedLog log;
    EXPECT_EQ(qorx::plChangePropertyReq(pio.pio(), 0x200005, 143, 31, 8, qorx::kMaxUploadBytes + 1, big.data()), 0);
    // 0x40000000 items of 4 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. The bound has
    // to hold against the item count as well, or this would pass as an empty value.
    EXPECT_EQ(qorx::plChangePropertyReq(pio.pio(), 0x200005, 143, 31, 32, 0x40000000, big.data()), 0);
    EXPECT_TRUE(pio.requests.empty());
    EXPECT_EQ(log.count("not uploaded"), 2u);
}

TEST(CircleRuns, RadiusZeroIsOnePixel) {
    for (int d : {0, 1}) {
        uint8_t out[8];
        uint32_t n = 0;
        qorx::circleRuns(d, out, &n, 1);
        ASSERT_EQ(n, 1u);
        // One rectangle of four 16-bit fields: x 0, y 0, width 1, height 1. Sizes 0 and 1 both
        // give it, so the smallest circle never vanishes.
        EXPECT_EQ(qortest::plova::hex(qortest::plova::Bytes(out, out + 8)), "0000000001000100");
    }
}

// A pointer event on the capture window of the scaled view, in root pixels.  A
// grabbed pointer far outside a small adaptor stops at the 16-bit range's ends; it
// does not wrap round to the other side of the root.
TEST(ScaledPointer, AdaptorCoordinatesScaleAndStopAtTheRangesEnds) {
    // Saved and put back at the end, because the test overwrites the global scaling state.
    const qorx::ScalingState saved = qorx::scalingState;
    qorx::scalingState.mode = 0;  // no cursor lookups
    qorx::scalingState.captureWindow = 0x400010;
    qorx::scalingState.scaleX = 16.0;
    qorx::scalingState.scaleY = 1.5;
    struct Row {
        int16_t x, y, wantX, wantY;
    };
    // x is scaled by 16 and y by 1.5, with fractions cut towards zero: 21845 x 1.5 = 32767.5 gives
    // 32767, and -21845 gives -32767. 2048 x 16 = 32768 is one too many and stops at 32767, while
    // -2048 x 16 = -32768 still fits exactly.
    const Row rows[] = {
        {100, 100, 1600, 150},      {-100, -100, -1600, -150},    {2047, 21844, 32752, 32766},
        {2048, 21845, 32767, 32767}, {3000, 32767, 32767, 32767}, {-2048, -21845, -32768, -32767},
        {-3000, -32768, -32768, -32768},
    };
    for (const Row& r : rows) {
        // A MotionNotify event in wire form: the event window is at byte 12, and the
        // window-relative x and y are at 24 and 26. trackPointerCursor rewrites the coordinates in
        // place, so the results are read from the same buffer.
        uint8_t e[32] = {6};
        qorx::xioPut32(e + 12, qorx::scalingState.captureWindow);
        qorx::xioPut16(e + 24, static_cast<uint16_t>(r.x));
        qorx::xioPut16(e + 26, static_cast<uint16_t>(r.y));
        qorx::trackPointerCursor(e);
        EXPECT_EQ(static_cast<int16_t>(qorx::xioGet16(e + 24)), r.wantX) << r.x;
        EXPECT_EQ(static_cast<int16_t>(qorx::xioGet16(e + 26)), r.wantY) << r.y;
    }
    qorx::scalingState = saved;
}

}  // namespace
