// The frame every handler works in: the size check, counted tails, lists used in
// place or copied, and the one send step of the handlers' answers (the connection's
// send or the socket step, flushed on request).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/plova_request.h"

namespace {

// A refused payload must leave the cursor empty, so a handler that went on regardless would find
// no bytes. The tail checks ask for 5 bytes of 4 and for the largest 64-bit count, which would
// wrap if it were added to a position; both leave the cursor alone. A tail that fits points into
// the payload itself.
TEST(PlovaRequest, TheSizeCheckReadsNothingOfAShortPayload) {
    WireCursor in;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(plovaRequest(bytes, 3, 4, &in), BadLength);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(plovaRequest(nullptr, 1, 0, &in), BadLength) << "a size without bytes";
    EXPECT_EQ(plovaRequest(nullptr, 0, 0, &in), Success);
    ASSERT_EQ(plovaRequest(bytes, 4, 4, &in), Success);
    EXPECT_EQ(in.remaining(), 4u);
    const uint8_t* tail = nullptr;
    EXPECT_FALSE(plovaTail(&in, 5, &tail));
    EXPECT_FALSE(plovaTail(&in, ~uint64_t{0}, &tail));
    EXPECT_EQ(in.remaining(), 4u);
    EXPECT_TRUE(plovaTail(&in, 4, &tail));
    EXPECT_EQ(tail, bytes);
}

// The buffer is 8-aligned and a Point needs 2-byte alignment, so shift 0 can be used in place
// while shift 1 lands on an odd address and has to be copied.
TEST(PlovaRequest, ListsAreUsedInPlaceWhenAlignedAndCopiedOtherwise) {
    alignas(8) uint8_t buf[1 + 4 * 4] = {};
    const int16_t pts[8] = {1, -2, 3, -4, 5, -6, 7, -8};
    for (size_t shift : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(shift);
        memcpy(buf + shift, pts, sizeof pts);
        struct Point {
            int16_t x, y;
        };
        WireCursor in(buf + shift, sizeof pts);
        PlovaList<Point> list;
        ASSERT_TRUE(list.take(&in, 4));
        EXPECT_EQ(list.copied(), shift != 0);
        EXPECT_EQ(list.data() == reinterpret_cast<const Point*>(buf), shift == 0);
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list.data()[3].x, 7);
        EXPECT_EQ(list.data()[3].y, -8);
        EXPECT_TRUE(in.empty());
        WireCursor again(buf + shift, sizeof pts);
        PlovaList<Point> tooMany;
        EXPECT_FALSE(tooMany.take(&again, 5));
        // Four bytes times 2^62 is 2^64, which wraps to 0 and would look like a list that fits, so
        // the count has to be checked without that product.
        EXPECT_FALSE(tooMany.take(&again, uint64_t{1} << 62)) << "a count whose byte size wraps";
        EXPECT_EQ(again.remaining(), sizeof pts);
    }
}

// What reached each step of one connection, in order ("pio:", "sio:", "flush").
std::vector<std::string> steps;
std::string text(const uint8_t* data, int32_t length) { return std::string(reinterpret_cast<const char*>(data), size_t(length)); }
int32_t pioSend(PioPtr, const uint8_t* data, int32_t length) {
    steps.push_back("pio:" + text(data, length));
    return length;
}
int sioSend(SioPtr, const void* data, int length) {
    steps.push_back("sio:" + text(static_cast<const uint8_t*>(data), length));
    // One less than the length, so the expected result also tells the paths apart: 3 from the
    // connection's own send, 2 from the socket step.
    return length - 1;  // what the step took is handed back as it is
}
int sioFlush(SioPtr) {
    steps.push_back("flush");
    return 1;
}

TEST(PlovaRequest, TheSendStepPrefersTheConnectionsOwnAndFlushesOnRequest) {
    const uint8_t msg[3] = {'a', 'b', 'c'};
    const struct {
        const char* name;
        bool ownSend, hasFlush, flush;
        int32_t sent;
        std::vector<std::string> steps;
    } rows[] = {
        {"own send, flushed", true, true, true, 3, {"pio:abc", "flush"}},
        {"own send, not flushed", true, true, false, 3, {"pio:abc"}},
        {"socket step, flushed", false, true, true, 2, {"sio:abc", "flush"}},
        {"socket step, no flush step", false, false, true, 2, {"sio:abc"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        _Pio pio;
        // Zeroing leaves each step that is not set below as a null pointer, which stands for a
        // step the connection lacks.
        memset(static_cast<void*>(&pio), 0, sizeof pio);
        pio.send = row.ownSend ? pioSend : nullptr;
        pio.sio.send = sioSend;
        pio.sio.flush = row.hasFlush ? sioFlush : nullptr;
        steps.clear();
        EXPECT_EQ(plovaSend(&pio, msg, sizeof msg, row.flush), row.sent);
        EXPECT_EQ(steps, row.steps);
    }
    steps.clear();
    EXPECT_EQ(plovaSend(nullptr, msg, sizeof msg, true), 0);
    _Pio pio;
    memset(static_cast<void*>(&pio), 0, sizeof pio);
    pio.send = pioSend;
    pio.sio.flush = sioFlush;
    // 2^31 is one more than an int32_t length can hold. The message has 3 bytes, so the refusal
    // must come before any are read, and no flush may follow it.
    EXPECT_EQ(plovaSend(&pio, msg, size_t{1} << 31, true), 0) << "longer than one send can say";
    EXPECT_TRUE(steps.empty());
}

}  // namespace
