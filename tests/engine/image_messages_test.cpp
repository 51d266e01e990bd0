// The engine's image and keymap message steps without an X server: PutImage's
// decode-and-cache step (what is drawn, what the cache keeps, what the budget is
// asked and when it refuses) and the length limit of the keymap frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/image_messages.h"
#include "engine/input_requests.h"
#include "foundation/image_cache.h"
#include "support/captured_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A depth-24 payload of one colour: red, green, blue a pixel.
Bytes rgb(int pixels, uint32_t colour) {
    Bytes b;
    for (int i = 0; i < pixels; i++) {
        b.push_back(uint8_t(colour >> 16));
        b.push_back(uint8_t(colour >> 8));
        b.push_back(uint8_t(colour));
    }
    return b;
}

Bytes deflated(const Bytes& in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    if (compress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK) return {};
    out.resize(n);
    return out;
}

// What the draw step saw.
struct Seen {
    int calls = 0;
    DecodedImage image;
    Bytes rows;
};

void record(const DecodedImage& image, void* closure) {
    auto* seen = static_cast<Seen*>(closure);
    seen->calls++;
    seen->image = image;
    if (image.rows) seen->rows.assign(image.rows, image.rows + size_t(image.width) * image.height * 4);
}

// A budget that grants up to `limit` bytes a request and notes what it was asked.
struct Budget {
    uint64_t limit;
    std::vector<uint64_t> asked;
    static bool reserve(void* self, uint64_t bytes) {
        auto* b = static_cast<Budget*>(self);
        b->asked.push_back(bytes);
        return bytes <= b->limit;
    }
};

class PutImageDecode : public ::testing::Test {
protected:
    void SetUp() override { InitializeClientImageCache(64, 4); }
    void TearDown() override { InitializeClientImageCache(0, 0); }
};

TEST_F(PutImageDecode, DrawsDecodedImagesAndCachesEachOnce) {
    const Bytes plain = rgb(6, 0xff8000);
    const struct Row {
        const char* name;
        uint16_t width, height;
        uint8_t depth, flag;
        Bytes payload;
        uint64_t budget;  // UINT64_MAX: no budget at all
        PutImageStatus status;
        bool solid;
        std::vector<uint64_t> asked;  // of the budget, in order
    } rows[] = {
        {"plain rows", 3, 2, 24, 0, plain, UINT64_MAX, PutImageStatus::Drawn, false, {}},
        {"plain rows within the budget", 3, 2, 24, 0, plain, 24, PutImageStatus::Drawn, false, {24}},
        {"plain rows over the budget", 3, 2, 24, 0, plain, 23, PutImageStatus::Refused, false, {24}},
        {"a byte short", 3, 2, 24, 0, Bytes(plain.begin(), plain.end() - 1), 0, PutImageStatus::Undecodable, false,
         {}},
        {"deflated rows", 3, 2, 24, tightFlagZlib, deflated(plain), UINT64_MAX, PutImageStatus::Drawn, false, {}},
        // The inflation's buffer is asked for before anything is inflated: the raster
        // and the room of a palette's header.
        {"deflated rows over the budget", 3, 2, 24, tightFlagZlib, deflated(plain), 1000, PutImageStatus::Refused,
         false, {24 + 1 + 256 * 4}},
        {"one colour of depth 8", 500, 400, 8, tightFlagPalette, {1, 0x42}, 0, PutImageStatus::Drawn, true, {}},
        {"one colour of depth 24", 3, 2, 24, tightFlagPalette, {1, 0xff, 0x80, 0x00}, 0, PutImageStatus::Drawn, true,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Budget budget{r.budget, {}};
        const ImageBudget hook = {Budget::reserve, &budget};
        Seen seen;
        const Bytes payload = r.payload;
        const PutImageStatus status =
            putImageDecode(r.width, r.height, r.depth, r.flag, payload.data(), payload.size(),
                           r.budget == UINT64_MAX ? nullptr : &hook, record, &seen);
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(budget.asked, r.asked);
        EXPECT_EQ(payload, r.payload);  // the caller's bytes are left as they were
        memcacheImage* cached = MemCacheGet(0);
        ASSERT_NE(cached, nullptr);
        if (r.status != PutImageStatus::Drawn) {
            EXPECT_EQ(seen.calls, 0);
            EXPECT_EQ(cached->width, 0);  // the position is taken by an empty image
            EXPECT_EQ(cached->height, 0);
            continue;
        }
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.image.solid, r.solid);
        EXPECT_EQ(seen.image.width, r.width);
        EXPECT_EQ(seen.image.height, r.height);
        EXPECT_EQ(seen.image.depth, r.depth);
        EXPECT_EQ(cached->width, r.width);
        EXPECT_EQ(cached->height, r.height);
        EXPECT_EQ(cached->solid, r.solid);
        if (r.solid) {
            EXPECT_EQ(seen.image.rows, nullptr);
            EXPECT_EQ(cached->pixel, seen.image.pixel);
            EXPECT_EQ(seen.image.pixel, r.depth == 8 ? 0x42u : 0xff8000u);
            continue;
        }
        // Rows of four bytes a pixel, blue first; the cache holds the same.
        ASSERT_EQ(seen.rows.size(), 24u);
        for (size_t p = 0; p < 6; p++) {
            EXPECT_EQ(seen.rows[4 * p], 0x00) << p;
            EXPECT_EQ(seen.rows[4 * p + 1], 0x80) << p;
            EXPECT_EQ(seen.rows[4 * p + 2], 0xff) << p;
        }
        ASSERT_NE(cached->data, nullptr);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(cached->data), static_cast<uint8_t*>(cached->data) + 24), seen.rows);
    }
}

// The keymap frame takes as many data words as the 16-bit length leaves beside the
// header, and refuses one more with a log line naming the message.
TEST(KeymapFrame, LengthFieldLimit) {
    const struct Row {
        const char* what;
        unsigned header;
        uint32_t n;
        bool fits;
    } rows[] = {
        {"keyboard map", 44, 0, true},
        {"keyboard map", 44, 0xffff - 11, true},
        {"keyboard map", 44, 0xffff - 10, false},
        {"key names", 32, 0xffff - 8, true},
        {"key names", 32, 0xffff - 7, false},
        {"key names", 32, 0xffffffffu, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.what) + " " + std::to_string(r.n));
        qortest::CapturedLog log;
        size_t total = 0;
        uint8_t* msg = keymapMessageFrame(r.what, r.header, r.n, &total);
        EXPECT_EQ(msg != nullptr, r.fits);
        EXPECT_EQ(log.count(std::string(r.what) + " message of"), r.fits ? 0u : 1u);
        if (!msg) continue;
        EXPECT_EQ(total, r.header + 4 * size_t(r.n));
        const unsigned units = r.header / 4 + r.n;
        EXPECT_EQ(msg[0], 128);
        EXPECT_EQ(msg[1], QOR_KEYMAP_MINOR);
        EXPECT_EQ(msg[2] | msg[3] << 8, int(units));
        EXPECT_EQ(uint32_t(msg[4] | msg[5] << 8 | msg[6] << 16 | uint32_t(msg[7]) << 24), r.n);
        free(msg);
    }
}

}  // namespace
