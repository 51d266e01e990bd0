// qorcx's drawing slots without a real display: the constant answers and the ping,
// the refresh that lets edge scrolling step again, and the exact bytes the copies
// and the polygon send to a scripted host (the bit plane of CopyPlane moved into the
// host's channel layout, the long header's two lengths).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz/host_harness.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/scrolling.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;

int run(PioPtr pio, uint8_t opcode, const pl::Bytes& payload) {
    PLOVA_PROC proc = qorx::qorxHandlerLayer().plovaVector[opcode];
    if (!proc) return -1;
    return proc(pio, payload.empty() ? nullptr : payload.data(), static_cast<uint32_t>(payload.size()), 1, 2);
}

TEST(QorxDrawingSlots, ConstantAnswersPingAndRefresh) {
    const struct {
        uint8_t opcode;
        int result;
    } rows[] = {{71, 17}, {90, 17}, {96, 0}, {97, 0}, {102, 0}, {103, 0}, {105, 0}, {104, 0}};
    qortest::RecordingPio pio;
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.opcode));
        EXPECT_EQ(run(pio.pio(), row.opcode, {}), row.result);
        EXPECT_EQ(run(pio.pio(), row.opcode, pl::Bytes(40, 0xFF)), row.result);
    }
    EXPECT_TRUE(pio.requests.empty());
    // The ping is answered at once, and is no error without a connection.
    EXPECT_EQ(run(pio.pio(), 39, {}), 0);
    EXPECT_EQ(pio.requests, (std::vector<pl::Bytes>{pl::pingReply()}));
    EXPECT_EQ(run(nullptr, 39, {}), 0);
    // The refresh lifts the hold on edge scrolling, whatever its payload.
    qorx::scrollState.edgeScrollHold = 1;
    EXPECT_EQ(run(nullptr, 69, {}), 0);
    EXPECT_EQ(qorx::scrollState.edgeScrollHold, 0);
    qorx::scrollState.edgeScrollHold = 1;
    EXPECT_EQ(run(nullptr, 69, {1, 2, 3}), 0);
    EXPECT_EQ(qorx::scrollState.edgeScrollHold, 0);
}

// The requests a scripted host received, cut by their length fields.
std::vector<pl::Bytes> requestsOf(const std::string& sent) {
    std::vector<pl::Bytes> out;
    size_t at = 0;
    while (at + 4 <= sent.size()) {
        auto byte = [&](size_t i) { return static_cast<uint8_t>(sent[at + i]); };
        uint64_t words = byte(2) | byte(3) << 8;
        if (words == 0 && at + 8 <= sent.size())
            words = byte(4) | byte(5) << 8 | byte(6) << 16 | uint64_t{byte(7)} << 24;
        if (words == 0 || at + words * 4 > sent.size()) break;
        out.emplace_back(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + words * 4));
        at += words * 4;
    }
    return out;
}

uint32_t le32(const pl::Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; }

uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

class QorxDrawingScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.ok());
        qorx::gpXio = host_.conn();
        // Building the table installs the free callbacks of the GC file: before ours.
        (void)qorx::qorxHandlerLayer();
        for (int i = 0; i < 3; i++) saved_[i] = qorx::deleteTypeOf(kTypes[i]);
        for (uint32_t t : kTypes) qorx::setDeleteType(t, freeRecord);
        qorx::setRemoteIdMask(0x1FFFFF);
        ASSERT_TRUE(qorx::setHostIdRangeFromHost());
        qorx::resetHostToRemoteMap();
        savedExt_ = qorx::hostExt;
    }
    void TearDown() override {
        qorx::FreeAllResources();
        for (int i = 0; i < 3; i++) qorx::setDeleteType(kTypes[i], saved_[i]);
        qorx::hostExt = savedExt_;
        qorx::gpXio = nullptr;
    }
    uint32_t addGC(uint32_t id) {
        auto* r = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
        r->remote_id = id;
        return r->host_id = qorx::AddResource(id, qorx::RES_GC, r);
    }
    // Everything the client wrote, cut into requests.
    std::vector<pl::Bytes> wire() {
        host_.finish();
        return requestsOf(host_.sent());
    }
    static constexpr uint32_t kTypes[3] = {qorx::RES_WINDOW, qorx::RES_PIXMAP, qorx::RES_GC};
    qorxtest::ScriptedHost host_;
    qorx::DeleteType saved_[3] = {};
    qorx::HostExtensions savedExt_{};
};

TEST_F(QorxDrawingScripted, CopyPlaneMovesTheBitPlaneIntoTheHostLayout) {
    // A host whose 32-bit pixels hold red in byte 0 and blue in byte 2.
    const uint8_t conv[8] = {0, 1, 2, 3, 0, 1, 2, 3};
    memcpy(qorx::gpXio->pixel_conv, conv, 8);
    const uint32_t deep = qorx::createHostPixmap(0x11, 8, 8, 24)->host_id;
    const uint32_t shallow = qorx::createHostPixmap(0x12, 8, 8, 8)->host_id;
    const uint32_t gc = addGC(0x13);
    const pl::Bytes geometry = pl::Writer().u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).packet(0).payload;
    // The session's blue bit 0 is the host's bit 16; at depth 8 the plane stays.
    EXPECT_EQ(run(nullptr, 23, pl::Writer().u32(0x11).u32(0x12).u32(0x13).bytes(geometry).u32(0x000001).packet(0).payload), 0);
    EXPECT_EQ(run(nullptr, 23, pl::Writer().u32(0x12).u32(0x11).u32(0x13).bytes(geometry).u32(0x000080).packet(0).payload), 0);
    EXPECT_EQ(run(nullptr, 22, pl::Writer().u32(0x12).u32(0x11).u32(0x13).bytes(geometry).u32(0xFFFFFFFF).packet(0).payload), 0);
    std::vector<pl::Bytes> copies;
    for (auto& r : wire())
        if (r[0] == 62 || r[0] == 63) copies.push_back(r);
    ASSERT_EQ(copies.size(), 3u);
    const pl::Bytes head = {63, 0, 8, 0};
    EXPECT_EQ(pl::Bytes(copies[0].begin(), copies[0].begin() + 4), head);
    EXPECT_EQ(le32(copies[0], 4), deep);
    EXPECT_EQ(le32(copies[0], 8), shallow);
    EXPECT_EQ(le32(copies[0], 12), gc);
    EXPECT_EQ(pl::Bytes(copies[0].begin() + 16, copies[0].begin() + 28), geometry);
    EXPECT_EQ(le32(copies[0], 28), 0x010000u);
    EXPECT_EQ(le32(copies[1], 28), 0x80u);
    // CopyArea: 28 bytes, the bytes after its geometry not read.
    EXPECT_EQ(copies[2].size(), 28u);
    EXPECT_EQ(pl::Bytes(copies[2].begin(), copies[2].begin() + 4), (pl::Bytes{62, 0, 7, 0}));
    EXPECT_EQ(pl::Bytes(copies[2].begin() + 16, copies[2].end()), geometry);
}

TEST_F(QorxDrawingScripted, PolygonHeadersAndBodies) {
    qorx::hostExt.bigRequests.major = 133;
    qorx::gpXio->setup->maximum_request_length = 4194303;
    const uint32_t pix = qorx::createHostPixmap(0x21, 8, 8, 24)->host_id;
    // 32767 rectangles: the long form, its CARD32 length counting the header's
    // extra word; the rectangles copied as they stand.
    pl::Bytes rects;
    for (uint32_t i = 0; i < 32767; i++) {
        const pl::Bytes r = pl::Writer().u16(i).u16(i * 3).u16(i * 7).u16(i * 11).packet(0).payload;
        rects.insert(rects.end(), r.begin(), r.end());
    }
    EXPECT_EQ(run(nullptr, 14, pl::Writer().u32(0x21).u32(0).bytes(rects).packet(0).payload), 0);
    // The polygon: shape 2 in the body, coordinate mode Origin, the points after the
    // unaligned shape byte.
    EXPECT_EQ(run(nullptr, 17, pl::Writer().u32(0x21).u32(0).u8(2).u16(0xFFFF).u16(5).u16(6).u16(7).packet(0).payload), 0);
    const auto all = wire();
    std::vector<pl::Bytes> drawn;
    for (const auto& r : all)
        if (r[0] == 70 || r[0] == 69) drawn.push_back(r);
    ASSERT_EQ(drawn.size(), 2u);
    const pl::Bytes& fill = drawn[0];
    ASSERT_EQ(fill.size(), 262152u);
    EXPECT_EQ(pl::Bytes(fill.begin(), fill.begin() + 8), (pl::Bytes{70, 0, 0, 0, 0x02, 0x00, 0x01, 0x00}));
    EXPECT_EQ(le32(fill, 8), pix);
    EXPECT_EQ(le32(fill, 12), 0u);
    EXPECT_EQ(pl::Bytes(fill.begin() + 16, fill.end()), rects);
    const pl::Bytes poly = pl::Writer().u8(69).u8(0).u16(6).u32(pix).u32(0).u8(2).u8(0).u16(0).u16(0xFFFF).u16(5)
                               .u16(6).u16(7).packet(0).payload;
    EXPECT_EQ(drawn[1], poly);
}

// Above the host's own maximum the long form is refused as well: 16, nothing sent.
TEST_F(QorxDrawingScripted, ARequestAboveTheHostsMaximumIsRefused) {
    qorx::hostExt.bigRequests.major = 133;
    qorx::gpXio->setup->maximum_request_length = 65538;  // words, the long header's included
    (void)qorx::createHostPixmap(0x31, 8, 8, 24);
    const pl::Bytes head = pl::Writer().u32(0x31).u32(0).packet(0).payload;
    pl::Bytes fits = head, over = head;
    fits.resize(head.size() + 32767 * 8, 1);  // 65538 words in the long form: the most it takes
    over.resize(head.size() + 32768 * 8, 1);
    EXPECT_EQ(run(nullptr, 14, over), 16);
    EXPECT_EQ(run(nullptr, 14, fits), 0);
    size_t drawn = 0;
    for (const auto& r : wire()) drawn += r[0] == 70;
    EXPECT_EQ(drawn, 1u);
}

}  // namespace
