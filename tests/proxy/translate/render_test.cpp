// RENDER without a real display: the format codes a scripted host's tables map to
// (its depth-24 visual with red and blue exchanged turns ARGB into ABGR), the stops
// of a gradient as the host reads them, and bitmap glyphs on a host that reads bits
// most significant first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/host_harness.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/render.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kARGB32 = 0x20028888, kABGR32 = 0x20038888;
constexpr uint32_t kXRGB24 = 0x18020888, kXBGR24 = 0x18030888;
constexpr uint32_t kA8 = 0x08018000, kA1 = 0x01011000;

class RenderScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.ok());
        qorx::gpXio = host_.conn();
        savedVisual_ = qorx::gpXio->pixel_visual;
        visual_ = {};
        visual_.depth = 24;
        qorx::gpXio->pixel_visual = &visual_;
        savedDirect_ = qorx::hostDirectFormats;
        savedIndexed_ = qorx::hostIndexedFormats;
        savedRender_ = qorx::renderMajorOpcode;
        qorx::hostDirectFormats = direct_;
        qorx::hostIndexedFormats = nullptr;
        qorx::renderMajorOpcode = 139;
        qorx::setRemoteIdMask(0x1FFFFF);
        ASSERT_TRUE(qorx::setHostIdRangeFromHost());
        qorx::resetHostToRemoteMap();
        (void)qorx::qorxHandlerLayer();
    }
    void TearDown() override {
        qorx::FreeAllResources();
        qorx::gpXio->pixel_visual = savedVisual_;
        qorx::hostDirectFormats = savedDirect_;
        qorx::hostIndexedFormats = savedIndexed_;
        qorx::renderMajorOpcode = savedRender_;
        qorx::gpXio = nullptr;
    }
    // Red in the low byte: blue's lowest bit is bit 16.
    void swapRedAndBlue(bool swapped) {
        visual_.red_mask = swapped ? 0xFF : 0xFF0000;
        visual_.blue_mask = swapped ? 0xFF0000 : 0xFF;
        visual_.red_shift = swapped ? 0 : 16;
        visual_.blue_shift = swapped ? 16 : 0;
    }
    static int run(const pl::Bytes& payload) {
        return qorx::plRender(nullptr, payload.data(), static_cast<uint32_t>(payload.size()), 1, 2);
    }
    std::vector<pl::Bytes> wire() {
        host_.finish();
        std::vector<pl::Bytes> out;
        const std::string& s = host_.sent();
        for (size_t at = 0; at + 4 <= s.size();) {
            const size_t words = uint8_t(s[at + 2]) | uint8_t(s[at + 3]) << 8;
            if (!words || at + words * 4 > s.size()) break;
            out.emplace_back(s.begin() + long(at), s.begin() + long(at + words * 4));
            at += words * 4;
        }
        return out;
    }

    qorxtest::ScriptedHost host_;
    qorx::XioVisual visual_{};
    qorx::XioVisual* savedVisual_ = nullptr;
    qorx::HostPictFormat* savedDirect_ = nullptr;
    qorx::HostPictFormat* savedIndexed_ = nullptr;
    uint32_t savedRender_ = 0;
    qorx::HostPictFormat direct_[6] = {
        {kARGB32, 0x31, 0}, {kABGR32, 0x32, 0}, {kXBGR24, 0x34, 0}, {kA8, 0x35, 0x99}, {kA1, 0x36, 0x98}, {0, 0, 0},
    };
};

TEST_F(RenderScripted, FormatCodesOfTheHostsTables) {
    const struct {
        const char* name;
        bool swapped;
        uint32_t code;
        uint32_t want;
    } rows[] = {
        // The host's depth-24 visual is BGR: a depth-24 ARGB code is looked up as ABGR.
        {"x8r8g8b8 on a BGR host", true, kXRGB24, 0x34},
        {"x8b8g8r8 on a BGR host, missing as x8r8g8b8: the exchange tried again", true, kXBGR24, 0x34},
        // Depth 32 is not exchanged.
        {"a8r8g8b8 on a BGR host", true, kARGB32, 0x31},
        {"a8b8g8r8 on a BGR host", true, kABGR32, 0x32},
        // An RGB host looks the code up as it is, and falls back on the exchange.
        {"x8r8g8b8 on an RGB host, missing: its ABGR twin", false, kXRGB24, 0x34},
        {"a8 on an RGB host", false, kA8, 0x35},
        {"a1 on a BGR host", true, kA1, 0x36},
        {"an alpha format the host lacks", false, 0x04014000, 0},
        {"an indexed code without an indexed table", false, 0x08040021, 0},
        {"a BGRA code the host lacks", false, 0x20088888, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        swapRedAndBlue(row.swapped);
        EXPECT_EQ(qorx::mapPictFormat(row.code), row.want);
    }
    qorx::hostDirectFormats = nullptr;
    EXPECT_EQ(qorx::mapPictFormat(kARGB32), 0u);
}

TEST_F(RenderScripted, GradientStopsPositionsThenColours) {
    const pl::Bytes stops = pl::Writer().u32(0).u32(0x10000).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6).u16(7).u16(8)
                                .packet(0).payload;
    std::vector<uint8_t> out(4 + stops.size() + 8, 0xEE);
    uint8_t* end = qorx::packGradientStops(out.data(), 2, stops.data());
    EXPECT_EQ(end, out.data() + 4 + stops.size());
    EXPECT_EQ(pl::Bytes(out.begin(), out.begin() + 4), (pl::Bytes{2, 0, 0, 0}));
    EXPECT_EQ(pl::Bytes(out.begin() + 4, out.begin() + 4 + long(stops.size())), stops);
    EXPECT_EQ(out[4 + stops.size()], 0xEE);
}

TEST_F(RenderScripted, BitmapGlyphsReverseTheirBitsForAnMsbHost) {
    swapRedAndBlue(false);
    qorx::gpXio->setup->bitmap_bit_order = 1;
    ASSERT_EQ(run(pl::Writer().u8(11).u32(0x200001).u32(kA1).packet(0).payload), 0);
    ASSERT_EQ(run(pl::Writer().u8(11).u32(0x200002).u32(kA8).packet(0).payload), 0);
    const pl::Bytes glyph = pl::Writer().u32(7).u16(3).u16(2).u16(0).u16(0).u16(3).u16(0).packet(0).payload;
    for (uint32_t set : {0x200001u, 0x200002u})
        ASSERT_EQ(run(pl::Writer().u8(12).u32(set).bytes(glyph).u32(0x80000001).u32(0x00000003).packet(0).payload), 0);
    // A zero-sized bitmap glyph is copied as it stands.
    ASSERT_EQ(run(pl::Writer().u8(12).u32(0x200001).u32(8).u16(0).u16(2).u16(0).u16(0).u16(0).u16(0).u8(1).packet(0).payload), 0);
    std::vector<pl::Bytes> adds;
    for (const auto& r : wire())
        if (r[0] == 139 && r[1] == 20) adds.push_back(r);
    ASSERT_EQ(adds.size(), 3u);
    // glyph set, count 1, the glyph id, the info, then the image.
    EXPECT_EQ(adds[0].size(), 36u);
    EXPECT_EQ(pl::Bytes(adds[0].begin() + 28, adds[0].end()), (pl::Bytes{0x80, 0, 0, 0x01, 0xC0, 0, 0, 0}));
    EXPECT_EQ(pl::Bytes(adds[1].begin() + 28, adds[1].end()), (pl::Bytes{0x01, 0, 0, 0x80, 0x03, 0, 0, 0}));
    // The image byte and three bytes of padding.
    EXPECT_EQ(adds[2].size(), 32u);
    EXPECT_EQ(pl::Bytes(adds[2].begin() + 28, adds[2].end()), (pl::Bytes{1, 0, 0, 0}));
}

}  // namespace
