// The tight codec on its own: hand-made payloads whose rasters are worked out by
// hand, the inputs the decoder must refuse, where rasters and buffers end up and who
// releases them, and encoder-to-decoder round trips of random images of every depth
// and format with a given number of colours.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/cpu_support.h"
#include "foundation/dyna_buf.h"
#include "foundation/log.h"
#include "foundation/zlib_block.h"
#include "media/jpeg_codec.h"
#include "media/tight_image.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr tightFormat kFormats[] = {tightRGB, tightBGR, tightRGBX, tightBGRX, tightXRGB, tightXBGR};

class TightImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tightInit(cpuSupport()); }
    // Malformed input is logged; keep the test output to the failures.
    void SetUp() override {
        savedLevel_ = KpzUtilLogLevel;
        KpzUtilLogLevel = -1;
    }
    void TearDown() override { KpzUtilLogLevel = savedLevel_; }

private:
    int savedLevel_ = 0;
};

TIGHT record(uint32_t w, uint32_t h, uint32_t depth, tightFormat fmt, uint32_t flag, Bytes& payload) {
    TIGHT t{};
    t.width = w;
    t.height = h;
    t.depth = depth;
    t.format = fmt;
    t.flag = flag;
    t.data = payload.data();
    t.size = payload.size();
    return t;
}

// Decodes a copy of the payload; the raster, or nothing when the decoder refused.
bool decode(uint32_t w, uint32_t h, uint32_t depth, tightFormat fmt, uint32_t flag, Bytes payload, Bytes* raster) {
    TIGHT t = record(w, h, depth, fmt, flag, payload);
    const int ok = untightImage(&t);
    if (ok && raster) raster->assign(t.rdata, t.rdata + t.rsize);
    if (!ok) {
        EXPECT_EQ(t.rdata, nullptr);
    }
    tightReset(&t);
    return ok == 1;
}

Bytes zlibOf(const Bytes& in) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    EXPECT_EQ(compress(out.data(), &n, in.data(), in.size()), Z_OK);
    out.resize(n);
    return out;
}

// ---- Decoder: payloads worked out by hand -------------------------------------------

struct HandCase {
    const char* what;
    uint32_t w, h, depth;
    tightFormat fmt;
    uint32_t flag;
    Bytes payload;
    Bytes raster;
};

TEST_F(TightImage, HandMadePayloadsDecodeToTheirRasters) {
    const HandCase cases[] = {
        {"depth-1 fill 0 clears every byte", 9, 2, 1, tightBGRX, 0x01, {0x55, 0x00}, Bytes(4, 0x00)},
        {"depth-1 fill non-zero sets every byte", 9, 2, 1, tightBGRX, 0x01, {0x00, 0x02}, Bytes(4, 0xFF)},
        {"depth-8 single colour", 3, 2, 8, tightBGRX, 0x01, {1, 0x7E}, Bytes(6, 0x7E)},
        // 5 pixels, 1-bit indices 1,0,1,0,0 in one byte; bits 5 to 7 are not read.
        {"2 colours, 5 pixels, one index byte", 5, 1, 8, tightBGRX, 0x01, {2, 0x10, 0x20, 0b11100101},
         {0x20, 0x10, 0x20, 0x10, 0x10}},
        // 2-bit indices 3,0,1,2 | 1: index 3 lies beyond the 3 entries and reads 0.
        {"3 colours, index beyond the count", 5, 1, 8, tightBGRX, 0x01, {3, 0xA, 0xB, 0xC, 0x93, 0x01},
         {0x00, 0xA, 0xB, 0xC, 0xB}},
        // 4-bit indices, odd count: the last pixel is the low nibble of the last byte.
        {"4-bit indices, odd pixel count", 3, 1, 16, tightBGRX, 0x01,
         {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x21, 0xF4}, {2, 0, 3, 0, 5, 0}},
        {"depth-24 entries are red, green, blue: into tightBGR", 2, 1, 24, tightBGR, 0x01,
         {2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02}, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}},
        {"depth-24 entries into tightXRGB", 2, 1, 24, tightXRGB, 0x01,
         {2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01}, {0, 0x44, 0x55, 0x66, 0, 0x11, 0x22, 0x33}},
        {"depth-24 plain into tightBGRX", 2, 1, 24, tightBGRX, 0x00,
         {1, 2, 3, 4, 5, 6}, {3, 2, 1, 0, 6, 5, 4, 0}},
        {"depth-24 plain with delta into tightRGB", 2, 1, 24, tightRGB, 0x02,
         {10, 20, 30, 1, 0xFE, 5}, {10, 20, 30, 11, 18, 35}},
        {"depth-16 plain with delta works on 2-byte pixels", 3, 1, 16, tightBGRX, 0x02,
         {1, 2, 1, 1, 0xFF, 0xFF}, {1, 2, 2, 3, 1, 2}},
        // Planes of (200, 100, 50) and (201, 100, 50).
        {"YCoCg into tightRGBX", 2, 1, 24, tightRGBX, 0x08, {176, 176, 106, 105, 153, 153},
         {200, 100, 50, 0, 201, 100, 50, 0}},
        {"YCoCg differences into depth-32 tightBGRX", 2, 1, 32, tightBGRX, 0x0A, {176, 0, 106, 255, 153, 0},
         {50, 100, 200, 0, 50, 100, 201, 0}},
        {"the low 6 bits of the depth count", 2, 1, 0x40 | 8, tightBGRX, 0x00, {7, 9}, {7, 9}},
        {"palette wins over YCoCg and delta", 2, 1, 8, tightBGRX, 0x0B, {1, 0x42}, {0x42, 0x42}},
    };
    for (const HandCase& c : cases) {
        Bytes got;
        EXPECT_TRUE(decode(c.w, c.h, c.depth, c.fmt, c.flag, c.payload, &got)) << c.what;
        EXPECT_EQ(got, c.raster) << c.what;
        // The same through zlib.
        got.clear();
        EXPECT_TRUE(decode(c.w, c.h, c.depth, c.fmt, c.flag | 0x20, zlibOf(c.payload), &got)) << c.what << ", zlib";
        EXPECT_EQ(got, c.raster) << c.what << ", zlib";
    }
}

// Count byte 0 means 256 entries at depths 16, 24 and 32, with a byte per index.
TEST_F(TightImage, CountZeroMeans256Entries) {
    Bytes p{0};
    for (int i = 0; i < 256; i++) p.insert(p.end(), {uint8_t(i), 1, 2, 3});
    p.insert(p.end(), {255, 0, 7});
    Bytes got;
    ASSERT_TRUE(decode(3, 1, 32, tightBGRX, 0x01, p, &got));
    EXPECT_EQ(got, (Bytes{255, 1, 2, 3, 0, 1, 2, 3, 7, 1, 2, 3}));
    p.pop_back();
    EXPECT_FALSE(decode(3, 1, 32, tightBGRX, 0x01, p, nullptr));
}

// ---- Decoder: what it refuses ---------------------------------------------------------

TEST_F(TightImage, RefusesWhatNoRasterCanHold) {
    const Bytes plain4(4 * 6, 1);
    const Bytes planes(3 * 6, 1);
    Bytes eightBitShort(1 + 20 * 2 + 5, 0);  // 20 entries, 5 of the 6 index bytes
    eightBitShort[0] = 20;
    Bytes seventeen(1 + 17 + 6, 0);  // entries and 8-bit indices
    seventeen[0] = 17;
    struct Case {
        const char* what;
        uint32_t w, h, depth;
        tightFormat fmt;
        uint32_t flag;
        Bytes payload;
    } cases[] = {
        {"depth 0", 3, 2, 0, tightBGRX, 0x00, Bytes(6, 1)},
        {"depth 2", 3, 2, 2, tightBGRX, 0x00, Bytes(6, 1)},
        {"depth 12", 3, 2, 12, tightBGRX, 0x00, Bytes(12, 1)},
        {"depth 33", 3, 2, 33, tightBGRX, 0x00, plain4},
        {"depth 63 with delta", 3, 2, 63, tightBGRX, 0x02, plain4},
        {"depth 0 palette", 3, 2, 0, tightBGRX, 0x01, {1, 1}},
        {"depth 40 YCoCg", 3, 2, 40, tightBGRX, 0x08, planes},
        {"YCoCg at depth 8", 3, 2, 8, tightBGRX, 0x08, planes},
        {"YCoCg at depth 16", 3, 2, 16, tightBGRX, 0x08, planes},
        {"YCoCg into 3-byte tightRGB", 3, 2, 24, tightRGB, 0x08, planes},
        {"YCoCg into 3-byte tightBGR", 3, 2, 24, tightBGR, 0x0A, planes},
        {"YCoCg at depth 32 into tightRGB", 3, 2, 32, tightRGB, 0x08, planes},
        {"format 6 at depth 24", 3, 2, 24, tightFormat(6), 0x00, Bytes(18, 1)},
        {"format 9 at depth 24, palette", 3, 2, 24, tightFormat(9), 0x01, {1, 1, 2, 3}},
        {"no pixels", 0, 5, 8, tightBGRX, 0x00, {}},
        {"no rows, palette", 5, 0, 32, tightBGRX, 0x01, {1, 1, 2, 3, 4}},
        {"rows beyond the pixmap limit", 1, 0x8000, 1, tightBGRX, 0x01, {0, 1}},
        {"row bytes beyond the pixmap limit", 0x8000, 1, 32, tightBGRX, 0x01, {1, 1, 2, 3, 4}},
        {"plain one byte short", 3, 2, 8, tightBGRX, 0x00, Bytes(5, 1)},
        {"plain one byte long", 3, 2, 8, tightBGRX, 0x00, Bytes(7, 1)},
        {"depth-24 plain sized for 4-byte pixels", 3, 2, 24, tightBGRX, 0x00, plain4},
        {"depth-1 plain one byte long", 9, 2, 1, tightBGRX, 0x02, Bytes(5, 1)},
        {"planes one byte short", 3, 2, 24, tightBGRX, 0x08, Bytes(17, 1)},
        {"depth-1 fill without its byte", 9, 2, 1, tightBGRX, 0x01, {0}},
        {"empty palette payload", 3, 2, 16, tightBGRX, 0x01, {}},
        {"count 0 at depth 4", 3, 2, 4, tightBGRX, 0x01, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"count 0 at depth 8", 3, 2, 8, tightBGRX, 0x01, Bytes(300, 0)},
        {"count 17 at depth 8", 3, 2, 8, tightBGRX, 0x01, seventeen},
        {"count 200 at depth 4", 3, 2, 4, tightBGRX, 0x01, Bytes(300, 200)},
        {"entries cut", 3, 2, 24, tightBGRX, 0x01, {2, 1, 2, 3, 4, 5}},
        {"indices cut", 9, 1, 24, tightBGRX, 0x01, {2, 1, 2, 3, 4, 5, 6, 0xFF}},
        {"8-bit indices cut", 3, 2, 16, tightBGRX, 0x01, eightBitShort},
        {"zlib flag on bytes that are no zlib stream", 3, 2, 8, tightBGRX, 0x20, Bytes(6, 1)},
        {"zlib, empty payload", 3, 2, 8, tightBGRX, 0x21, {}},
        {"JPEG flag on bytes that are no JPEG stream", 3, 2, 24, tightBGRX, 0x10, Bytes(64, 0xFF)},
        {"JPEG, depth 7", 3, 2, 7, tightBGRX, 0x10, Bytes(64, 0xFF)},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.w, c.h, c.depth, c.fmt, c.flag, c.payload, nullptr)) << c.what;
}

// Inflated data is held to what the layout can use: plain data that inflates past the
// image fails, and so does a short or long stream.
TEST_F(TightImage, InflatedSizeMustFitTheLayout) {
    const Bytes raster(64 * 64, 7);
    EXPECT_TRUE(decode(64, 64, 8, tightBGRX, 0x20, zlibOf(raster), nullptr));
    Bytes longer(raster);
    longer.push_back(7);
    EXPECT_FALSE(decode(64, 64, 8, tightBGRX, 0x20, zlibOf(longer), nullptr));
    EXPECT_FALSE(decode(64, 64, 8, tightBGRX, 0x20, zlibOf(Bytes(64 * 64 - 1, 7)), nullptr));
    // A bomb: 64 MiB of zeros for a 64 x 64 image.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
    Bytes bomb(1 << 17), zeros(1 << 20);
    zs.next_out = bomb.data();
    zs.avail_out = uInt(bomb.size());
    for (int i = 0; i < 64; i++) {
        zs.next_in = zeros.data();
        zs.avail_in = uInt(zeros.size());
        ASSERT_EQ(deflate(&zs, i == 63 ? Z_FINISH : Z_NO_FLUSH), i == 63 ? Z_STREAM_END : Z_OK);
    }
    bomb.resize(bomb.size() - zs.avail_out);
    deflateEnd(&zs);
    for (uint32_t flag : {0x20u, 0x21u, 0x28u})
        EXPECT_FALSE(decode(64, 64, 32, tightBGRX, flag, bomb, nullptr)) << flag;
}

// A raster of the caller's: filled when large enough, refused and left as it was when
// smaller than the image.
TEST_F(TightImage, CallersRasterMustHoldTheImage) {
    for (bool big : {true, false}) {
        Bytes payload{1, 9, 8, 7, 6};  // a depth-32 single colour
        TIGHT t = record(4, 3, 32, tightBGRX, 0x01, payload);
        Bytes mine(big ? 4 * 12 + 4 : 4 * 12 - 1, 0xEE);
        t.rdata = mine.data();
        t.rsize = uint32_t(mine.size());
        EXPECT_EQ(untightImage(&t), big ? 1 : 0);
        EXPECT_EQ(t.rdata, mine.data());
        EXPECT_EQ(t.rsize, mine.size());
        for (size_t i = 0; i < mine.size(); i++) {
            const uint8_t want = big && i < 48 ? uint8_t(9 - i % 4) : 0xEE;
            ASSERT_EQ(mine[i], want) << "byte " << i << (big ? ", large raster" : ", small raster");
        }
        tightReset(&t);
    }
}

// ---- Where the raster ends up, and its release -------------------------------------

struct Releases {
    int payload = 0, raster = 0;
};
void countPayload(void*, uint32_t, void* c) { static_cast<Releases*>(c)->payload++; }
void countRaster(void*, uint32_t, void* c) { static_cast<Releases*>(c)->raster++; }

TEST_F(TightImage, PlainRasterFormDecodesWithoutACopy) {
    // Payload in raster form: the raster is the payload, nothing to release.
    Bytes payload(4 * 6, 3);
    TIGHT t = record(3, 2, 32, tightBGRX, 0x00, payload);
    ASSERT_EQ(untightImage(&t), 1);
    EXPECT_EQ(t.rdata, payload.data());
    EXPECT_EQ(t.rsize, payload.size());
    EXPECT_EQ(t.rdata_free, nullptr);
    tightReset(&t);

    // The raster is the payload itself: nothing is done.
    t = record(3, 2, 32, tightBGRX, 0x00, payload);
    t.rdata = payload.data();
    t.rsize = uint32_t(payload.size());
    ASSERT_EQ(untightImage(&t), 1);
    EXPECT_EQ(t.rdata, payload.data());

    // Inflated raster-form data becomes the raster, with its buffer.
    const Bytes raster(3000, 5);
    Bytes z = zlibOf(raster);
    t = record(50, 60, 8, tightBGRX, 0x20, z);
    ASSERT_EQ(untightImage(&t), 1);
    EXPECT_EQ(t.rsize, raster.size());
    EXPECT_EQ(t.rdata_free, free_scratch_dynabuf);
    ASSERT_NE(t.rclosure, nullptr);
    EXPECT_EQ(t.rdata, static_cast<DynaBuf>(t.rclosure)->buf);
    EXPECT_TRUE(std::equal(raster.begin(), raster.end(), t.rdata));
    tightReset(&t);
}

TEST_F(TightImage, ResetReleasesOnceAndCanBeRepeated) {
    Releases r;
    Bytes payload{1, 1, 2, 3, 4};
    TIGHT t = record(4, 4, 32, tightBGRX, 0x01, payload);
    t.data_free = countPayload;
    t.closure = &r;
    ASSERT_EQ(untightImage(&t), 1);
    EXPECT_EQ(t.rdata_free, free_scratch_dynabuf);  // a raster of the decoder's own
    tightReset(&t);
    tightReset(&t);
    EXPECT_EQ(r.payload, 1);
    EXPECT_EQ(t.data, nullptr);
    EXPECT_EQ(t.rdata, nullptr);
    EXPECT_EQ(t.data_free, nullptr);
    EXPECT_EQ(t.rdata_free, nullptr);
    EXPECT_EQ(t.closure, nullptr);
    EXPECT_EQ(t.rclosure, nullptr);

    t.rdata = payload.data();
    t.rdata_free = countRaster;
    t.rclosure = &r;
    tightReset(&t);
    tightReset(&t);
    EXPECT_EQ(r.raster, 1);
}

// A zlib stream of `in`, flushed as given after the input (Z_FINISH ends the stream,
// Z_SYNC_FLUSH leaves it open as the server sends it), with `extraFlushes` more
// empty sync-flush blocks behind.
Bytes deflated(const Bytes& in, int flush, int extraFlushes = 0) {
    z_stream zs{};
    EXPECT_EQ(deflateInit(&zs, 6), Z_OK);
    Bytes out(deflateBound(&zs, uLong(in.size())) + 64 + 8 * size_t(extraFlushes));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    deflate(&zs, flush);
    for (int i = 0; i < extraFlushes; i++) deflate(&zs, Z_SYNC_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
}

// Plain data of an image large enough that its stream inflates in several pieces:
// random bytes, with flat stretches (long matches) around every 96 KiB of output, so
// that matches and pixels run across the pieces' edges.
Bytes plainOfManyPieces(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (i + 9000) % 98304 < 20000 ? 0x5A : uint8_t(rng() & 0x3F);
    return b;
}

// Every depth and format decodes a zlib payload of many pieces, with and without
// differences, to the raster the same data gives uncompressed, whether the stream is
// finished or sync-flushed.
TEST_F(TightImage, ZlibPlainImagesOfManyPiecesDecodeAsTheirPlainForm) {
    const uint32_t w = 331, h = 211;  // odd: rows and pixels cross the pieces' edges
    std::vector<std::pair<uint32_t, tightFormat>> rasters = {
        {1, tightBGRX}, {4, tightBGRX}, {8, tightBGRX}, {16, tightBGRX}, {32, tightBGRX}};
    for (tightFormat f : kFormats) rasters.push_back({24, f});
    for (const auto& [depth, fmt] : rasters)
        for (uint32_t delta : {0u, 0x02u}) {
            const uint64_t n = depth == 24 ? 3ull * w * h : tightRasterSize(depth, fmt, w, h);
            const Bytes plain = plainOfManyPieces(size_t(n), depth);
            const std::string where =
                "depth " + std::to_string(depth) + " format " + std::to_string(fmt) + " delta " + std::to_string(delta);
            Bytes want;
            ASSERT_TRUE(decode(w, h, depth, fmt, delta, plain, &want)) << where;
            for (int flush : {Z_FINISH, Z_SYNC_FLUSH}) {
                Bytes got;
                EXPECT_TRUE(decode(w, h, depth, fmt, 0x20 | delta, deflated(plain, flush), &got)) << where;
                EXPECT_TRUE(got == want) << where << " flush " << flush;
            }
        }
}

// The stream must give exactly the image's bytes, however far into it the fault is;
// bytes that inflate to nothing may follow.  A refused image leaves no raster.
TEST_F(TightImage, ZlibPlainStreamOfManyPiecesMustGiveExactlyTheImage) {
    const uint32_t w = 331, h = 211;
    const Bytes plain = plainOfManyPieces(3ull * w * h, 3);
    const Bytes finished = deflated(plain, Z_FINISH);
    Bytes longer = plain;
    longer.push_back(0x5A);
    // A block of the reserved type after a full flush two pieces into the stream.
    Bytes corrupt;
    {
        z_stream zs{};
        ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
        corrupt.resize(deflateBound(&zs, uLong(plain.size())) + 64);
        zs.next_out = corrupt.data();
        zs.avail_out = uInt(corrupt.size());
        zs.next_in = const_cast<Bytef*>(plain.data());
        zs.avail_in = 200000;
        deflate(&zs, Z_FULL_FLUSH);
        const size_t at = corrupt.size() - zs.avail_out;
        zs.avail_in = uInt(plain.size() - 200000);
        deflate(&zs, Z_FINISH);
        corrupt.resize(corrupt.size() - zs.avail_out);
        deflateEnd(&zs);
        corrupt[at] = 0x07;
    }
    Bytes trailing = finished;
    trailing.insert(trailing.end(), {'t', 'a', 'i', 'l'});
    const struct {
        const char* what;
        Bytes payload;
        bool ok;
    } rows[] = {
        {"empty sync-flush blocks after the image", deflated(plain, Z_SYNC_FLUSH, 3), true},
        {"bytes after a finished stream", trailing, true},
        {"cut within the first piece", Bytes(finished.begin(), finished.begin() + 100), false},
        {"cut in the middle", Bytes(finished.begin(), finished.begin() + ptrdiff_t(finished.size() / 2)), false},
        {"cut before the last byte", Bytes(finished.begin(), finished.end() - 12), false},
        {"one byte beyond the image", deflated(longer, Z_SYNC_FLUSH), false},
        {"an image short of one byte", deflated(Bytes(plain.begin(), plain.end() - 1), Z_FINISH), false},
        {"corrupt past the first piece", corrupt, false},
    };
    for (const auto& r : rows)
        for (tightFormat fmt : {tightRGB, tightBGRX}) {
            Bytes got;
            EXPECT_EQ(decode(w, h, 24, fmt, 0x20, r.payload, &got), r.ok) << r.what << ", format " << fmt;
            if (r.ok && fmt == tightRGB) {
                EXPECT_TRUE(got == plain) << r.what;
            }
        }
}

// A raster from ralloc comes only once the stream has started to inflate, and a
// stream that fails later leaves it in rdata for the caller.
TEST_F(TightImage, ZlibPlainRasterFromRallocOnlyForAStream) {
    struct Alloc {
        int calls = 0;
        Bytes raster;
        static uint8_t* make(uint64_t size, void* closure) {
            auto* a = static_cast<Alloc*>(closure);
            a->calls++;
            a->raster.assign(size_t(size), 0xEE);
            return a->raster.data();
        }
    };
    const uint32_t w = 331, h = 211;
    const Bytes plain = plainOfManyPieces(3ull * w * h, 5);
    const Bytes z = deflated(plain, Z_FINISH);
    const struct {
        const char* what;
        Bytes payload;
        int calls;
        bool ok;
    } rows[] = {
        {"a whole stream", z, 1, true},
        {"no zlib stream", Bytes(4000, 1), 0, false},
        {"too few bytes to inflate to the image", Bytes(z.begin(), z.begin() + 40), 0, false},
        {"cut in the middle", Bytes(z.begin(), z.begin() + ptrdiff_t(z.size() / 2)), 1, false},
    };
    for (const auto& r : rows) {
        Alloc a;
        Bytes payload = r.payload;
        TIGHT t = record(w, h, 24, tightXRGB, 0x20, payload);
        t.ralloc = Alloc::make;
        t.ralloc_closure = &a;
        EXPECT_EQ(untightImage(&t), r.ok ? 1 : 0) << r.what;
        EXPECT_EQ(a.calls, r.calls) << r.what;
        EXPECT_EQ(t.rdata, r.calls ? a.raster.data() : nullptr) << r.what;
        EXPECT_EQ(t.rdata_free, nullptr) << r.what;
        if (r.ok) {
            Bytes want;
            ASSERT_TRUE(decode(w, h, 24, tightXRGB, 0x00, plain, &want));
            EXPECT_TRUE(a.raster == want);
        }
        tightReset(&t);
    }
}

TEST_F(TightImage, AllocRdataSizesTheRaster) {
    struct {
        uint32_t w, h, depth;
        tightFormat fmt;
        uint32_t size;
    } cases[] = {
        {9, 3, 1, tightBGRX, 6},   {9, 3, 4, tightBGRX, 27},  {9, 3, 8, tightRGB, 27},
        {9, 3, 16, tightBGRX, 54}, {9, 3, 24, tightRGB, 81},  {9, 3, 24, tightBGR, 81},
        {9, 3, 24, tightXBGR, 108}, {9, 3, 32, tightRGB, 108}, {9, 3, 12, tightBGRX, 0},
        {0, 3, 32, tightBGRX, 0},  {9, 3, 24, tightFormat(6), 0},
    };
    for (const auto& c : cases) {
        TIGHT t{};
        t.width = c.w, t.height = c.h, t.depth = c.depth, t.format = c.fmt;
        allocRdata(&t);
        EXPECT_EQ(t.rsize, c.size) << c.depth << " " << c.fmt;
        EXPECT_EQ(t.rdata != nullptr, c.size != 0);
        if (t.rdata) {
            EXPECT_EQ(t.rdata_free, free_scratch_dynabuf);
            EXPECT_GE(bufSize(static_cast<DynaBuf>(t.rclosure)), 16384u);
        }
        tightReset(&t);
    }
}

// ---- Encoder ------------------------------------------------------------------------------

// A random image of exactly `colours` colours (fewer when it has fewer pixels), as
// the raster of the depth and format; colour values of depth 24 are red, green, blue.
struct Source {
    Bytes raster;
    std::vector<uint32_t> rgb;  // depth 24: the colour of each pixel
};

Source makeImage(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t depth, tightFormat fmt, unsigned colours) {
    const size_t pixels = size_t(w) * h;
    colours = unsigned(std::min<size_t>(colours, pixels));
    const uint32_t range = depth == 4 ? 16 : depth == 8 ? 256 : depth == 16 ? 65536 : depth == 24 ? 1u << 24 : 0;
    std::vector<uint32_t> palette;
    while (palette.size() < colours) {
        const uint32_t v = range ? rng() % range : rng();
        if (std::find(palette.begin(), palette.end(), v) == palette.end()) palette.push_back(v);
    }
    // Runs of one colour, as screens have them; every colour in at least one run.
    std::vector<std::pair<uint32_t, size_t>> runs;
    size_t total = 0;
    for (uint32_t c : palette) runs.push_back({c, 1}), total++;
    while (total < pixels) {
        const size_t len = std::min<size_t>(1 + rng() % 3, pixels - total);
        runs.push_back({palette[rng() % colours], len});
        total += len;
    }
    std::shuffle(runs.begin(), runs.end(), rng);
    std::vector<uint32_t> px;
    for (const auto& r : runs) px.insert(px.end(), r.second, r.first);

    Source s;
    if (depth == 1) {
        s.raster.resize(size_t(h) * ((w + 7) / 8));
        for (auto& b : s.raster) b = uint8_t(colours <= 1 ? 0 : rng());
        return s;
    }
    const unsigned bpp = depth <= 8 ? 1 : depth == 16 ? 2 : depth == 32 ? 4 : tightLayouts[fmt].bpp;
    s.raster.resize(pixels * bpp);
    for (size_t i = 0; i < pixels; i++) {
        uint8_t* p = &s.raster[i * bpp];
        if (depth == 24) {
            const auto& L = tightLayouts[fmt];
            memset(p, 0, bpp);
            p[L.roff] = uint8_t(px[i] >> 16), p[L.goff] = uint8_t(px[i] >> 8), p[L.boff] = uint8_t(px[i]);
        } else {
            memcpy(p, &px[i], bpp);
        }
    }
    s.rgb = px;
    return s;
}

// The raster of the colours in `fmt` (depth 24).
Bytes rgbRaster(const std::vector<uint32_t>& rgb, tightFormat fmt) {
    const auto& L = tightLayouts[fmt];
    Bytes r(rgb.size() * L.bpp, 0);
    for (size_t i = 0; i < rgb.size(); i++) {
        r[i * L.bpp + L.roff] = uint8_t(rgb[i] >> 16);
        r[i * L.bpp + L.goff] = uint8_t(rgb[i] >> 8);
        r[i * L.bpp + L.boff] = uint8_t(rgb[i]);
    }
    return r;
}

struct Encoded {
    uint32_t flag;
    Bytes payload;
    bool released;  // the encoder set a release
};

Encoded encode(Bytes raster, uint32_t w, uint32_t h, uint32_t depth, tightFormat fmt, uint32_t flag,
               bool canModify = false, uint8_t* scratch = nullptr, int quality = 0) {
    TIGHT t{};
    t.width = w, t.height = h, t.depth = depth, t.format = fmt, t.flag = flag, t.quality = quality;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    t.canModifyBits = canModify;
    t.scratchBits = scratch;
    EXPECT_EQ(tightImage(&t), 1);
    Encoded e{t.flag, Bytes(t.data, t.data + t.size), t.data_free != nullptr};
    tightReset(&t);
    return e;
}

// Bytes of the palette form of n colours over the image.
uint64_t paletteBytes(uint32_t depth, unsigned n, uint64_t pixels) {
    const unsigned entry = depth <= 8 ? 1 : depth / 8;
    const unsigned bits = n == 1 ? 0 : n == 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    return 1 + n * entry + (pixels * bits + 7) / 8;
}

TEST_F(TightImage, EncoderRoundTripsEveryDepthFormatAndColourCount) {
    std::mt19937 rng(11);
    const uint32_t w = 37, h = 23;  // 851 pixels: room for 257 colours, odd counts
    const unsigned colourCounts[] = {1, 2, 4, 16, 17, 256, 257};
    struct DepthFormat {
        uint32_t depth;
        tightFormat fmt;
    };
    std::vector<DepthFormat> rasters = {
        {1, tightBGRX}, {4, tightBGRX}, {8, tightBGRX}, {16, tightBGRX}, {32, tightBGRX},
    };
    for (tightFormat f : kFormats) rasters.push_back({24, f});
    const uint32_t flags[] = {0x00, 0x01, 0x20, 0x21, 0x23, 0x2B, 0x02, 0x0A};
    int checked = 0;
    for (const auto& df : rasters) {
        for (unsigned colours : colourCounts) {
            if ((df.depth == 4 && colours > 16) || (df.depth == 8 && colours > 256)) continue;
            if (df.depth == 1 && colours > 2) continue;
            const Source src = makeImage(rng, w, h, df.depth, df.fmt, colours);
            for (uint32_t flag : flags) {
                for (int mode = 0; mode < 3; mode++) {  // 0: read only, 1: may modify, 2: scratch buffer
                    if (mode && df.depth != 24) continue;
                    Bytes scratch(3 * w * h + 64, 0);
                    const Encoded e = encode(src.raster, w, h, df.depth, df.fmt, flag, mode == 1,
                                             mode == 2 ? scratch.data() : nullptr);
                    const std::string where = "depth " + std::to_string(df.depth) + " format " +
                                              std::to_string(df.fmt) + ", " + std::to_string(colours) +
                                              " colours, flag " + std::to_string(flag) + ", mode " +
                                              std::to_string(mode);
                    // Palette kept exactly when the colours fit and the form is smaller.
                    const unsigned limit = df.depth <= 8 ? 16 : 256;
                    const uint64_t rsize = src.raster.size();
                    const uint64_t bound = df.depth == 24 ? rsize / 4 * 3 : rsize;
                    const bool palette = (flag & 1) && df.depth != 1 && colours <= limit &&
                                         paletteBytes(df.depth, colours, uint64_t(w) * h) < bound;
                    EXPECT_EQ((e.flag & 0x01) != 0, palette) << where;
                    EXPECT_EQ(e.flag & 0x10, 0u) << where;
                    EXPECT_EQ(e.flag & ~flag, 0u) << where;
                    // Delta and YCoCg apply to depth-24 data without a palette.
                    const bool rgb = df.depth == 24 && !palette;
                    EXPECT_EQ(e.flag & 0x0A, rgb ? flag & 0x0A : 0u) << where;
                    if (palette && !(e.flag & 0x20)) {
                        EXPECT_EQ(e.payload.size(), paletteBytes(df.depth, colours, uint64_t(w) * h)) << where;
                    }
                    // Decoded into the same format, or a 4-byte one for YCoCg planes.
                    const tightFormat out = (e.flag & 0x08) && tightLayouts[df.fmt].bpp == 3 ? tightXRGB : df.fmt;
                    Bytes got;
                    ASSERT_TRUE(decode(w, h, df.depth, out, e.flag, e.payload, &got)) << where;
                    const Bytes want = df.depth == 24 ? rgbRaster(src.rgb, out) : src.raster;
                    EXPECT_EQ(got, want) << where;
                    checked++;
                }
            }
        }
    }
    EXPECT_GT(checked, 400);
}

// Conversions of the raster go where the flags and the caller's buffers say.
TEST_F(TightImage, EncoderDepth24Destinations) {
    std::mt19937 rng(5);
    const uint32_t w = 40, h = 10;
    const Source src = makeImage(rng, w, h, 24, tightBGRX, 257);
    const Bytes packed = rgbRaster(src.rgb, tightRGB);

    // May modify: converted in place to packed red, green, blue; rsize follows.
    Bytes raster = src.raster;
    TIGHT t{};
    t.width = w, t.height = h, t.depth = 24, t.format = tightBGRX, t.flag = 0x01;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    t.canModifyBits = 1;
    ASSERT_EQ(tightImage(&t), 1);
    EXPECT_EQ(t.flag, 0u);
    EXPECT_EQ(t.data, raster.data());
    EXPECT_EQ(t.size, packed.size());
    EXPECT_EQ(t.rsize, packed.size());
    EXPECT_TRUE(std::equal(packed.begin(), packed.end(), raster.begin()));
    // The palette attempt's buffer is released with the record.
    EXPECT_EQ(t.data_free, free_scratch_dynabuf);
    tightReset(&t);

    // Scratch buffer: the conversion goes there, the raster stays.
    raster = src.raster;
    Bytes scratch(packed.size(), 0);
    t = TIGHT{};
    t.width = w, t.height = h, t.depth = 24, t.format = tightBGRX, t.flag = 0x02;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    t.scratchBits = scratch.data();
    ASSERT_EQ(tightImage(&t), 1);
    EXPECT_EQ(t.flag, 0x02u);
    EXPECT_EQ(t.data, scratch.data());
    EXPECT_EQ(t.data_free, nullptr);
    EXPECT_EQ(raster, src.raster);
    tightReset(&t);

    // Neither: a buffer of the encoder's own, released with the record.
    const Encoded e = encode(src.raster, w, h, 24, tightBGRX, 0x00);
    EXPECT_EQ(e.flag, 0u);
    EXPECT_EQ(e.payload, packed);
    EXPECT_TRUE(e.released);
}

TEST_F(TightImage, EncoderSmallPayloadsAreNotDeflated) {
    // A one-colour depth-8 image of at least 4 pixels goes out as count 1 and the entry.
    const Encoded one = encode(Bytes(300, 0x5C), 30, 10, 8, tightBGRX, 0x21);
    EXPECT_EQ(one.flag, 0x01u);
    EXPECT_EQ(one.payload, (Bytes{1, 0x5C}));
    // Under 256 bytes the raster goes out plain; from 256 bytes on it may be deflated.
    const Encoded small = encode(Bytes(255, 0), 255, 1, 8, tightBGRX, 0x20);
    EXPECT_EQ(small.flag, 0u);
    EXPECT_EQ(small.payload, Bytes(255, 0));
    EXPECT_FALSE(small.released);
    const Encoded big = encode(Bytes(256, 0), 256, 1, 8, tightBGRX, 0x20);
    EXPECT_EQ(big.flag, 0x20u);
    EXPECT_TRUE(big.released);
    // Below 4 bytes no palette is tried at depth 8.
    EXPECT_EQ(encode(Bytes(3, 1), 3, 1, 8, tightBGRX, 0x01).flag, 0u);
}

TEST_F(TightImage, EncoderGivesUpBeyondThePaletteLimit) {
    std::mt19937 rng(3);
    for (uint32_t depth : {8u, 16u, 24u, 32u}) {
        const unsigned limit = depth == 8 ? 16 : 256;
        const tightFormat fmt = depth == 24 ? tightRGB : tightBGRX;
        const Source at = makeImage(rng, 64, 64, depth, fmt, limit);
        const Source over = makeImage(rng, 64, 64, depth, fmt, limit + 1);
        EXPECT_EQ(encode(at.raster, 64, 64, depth, fmt, 0x01).flag, 0x01u) << depth;
        const Encoded e = encode(over.raster, 64, 64, depth, fmt, 0x21);
        EXPECT_EQ(e.flag & 0x01, 0u) << depth;
        if (depth == 24) {
            // The give-up sends packed red, green, blue, deflated.
            EXPECT_EQ(e.flag, 0x20u);
            DynaBuf u = kpzUnzip(e.payload.data(), uint32_t(e.payload.size()), 64 * 64 * 3);
            ASSERT_NE(u, nullptr);
            EXPECT_EQ(Bytes(u->buf, u->buf + u->len), rgbRaster(over.rgb, tightRGB));
            kpzZipDone(u);
        }
    }
}

// The palette must be smaller than the raster; at depth 24 smaller than 3/4 of it,
// whatever the layout.  n colours over 32 pixels with 8-bit indices take
// 1 + n x entry + 32 bytes.
TEST_F(TightImage, EncoderKeepsAPaletteOnlyWhenItIsSmaller) {
    std::mt19937 rng(21);
    struct {
        uint32_t depth;
        tightFormat fmt;
        unsigned colours;
        bool kept;
    } cases[] = {
        {24, tightRGB, 17, false},   // 84 bytes: under the 96 of the raster, not under 72
        {24, tightBGRX, 17, true},   // 84 under 128 / 4 x 3 = 96
        {24, tightBGRX, 24, false},  // 105 under 128, not under 96
        {32, tightBGRX, 24, false},  // 129 over 128
        {32, tightBGRX, 17, true},   // 101 under 128
        {16, tightBGRX, 17, false},  // 67 over 64
    };
    for (const auto& c : cases) {
        const Source s = makeImage(rng, 8, 4, c.depth, c.fmt, c.colours);
        const Encoded e = encode(s.raster, 8, 4, c.depth, c.fmt, 0x01);
        EXPECT_EQ(e.flag, c.kept ? 0x01u : 0u) << c.depth << " " << c.fmt << " " << c.colours;
        Bytes got;
        ASSERT_TRUE(decode(8, 4, c.depth, c.fmt, e.flag, e.payload, &got));
        EXPECT_EQ(got, c.depth == 24 ? rgbRaster(s.rgb, c.fmt) : s.raster);
    }
}

TEST_F(TightImage, EncoderJpeg) {
    std::mt19937 rng(9);
    const uint32_t w = 48, h = 32;
    Bytes raster(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint8_t* p = &raster[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = uint8_t(128 + x - y);
        }
    TIGHT t{};
    t.width = w, t.height = h, t.depth = 24, t.format = tightRGB, t.flag = 0x10 | 0x2B;
    t.quality = 75;
    t.subsamp = SUBSAMP_411;  // not offered: 4:4:4 instead
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    ASSERT_EQ(tightImage(&t), 1);
    EXPECT_EQ(t.flag, 0x10u);
    EXPECT_EQ(t.subsamp, SUBSAMP_444);
    EXPECT_EQ(t.data_free, jmem_free);
    ASSERT_GT(t.size, 2u);
    EXPECT_EQ(t.data[0], 0xFF);
    EXPECT_EQ(t.data[1], 0xD8);
    Bytes stream(t.data, t.data + t.size);
    tightReset(&t);
    Bytes got;
    ASSERT_TRUE(decode(w, h, 24, tightRGB, 0x10, stream, &got));
    ASSERT_EQ(got.size(), raster.size());
    double err = 0;
    for (size_t i = 0; i < got.size(); i++) err += std::abs(int(got[i]) - int(raster[i]));
    EXPECT_LT(err / got.size(), 4.0);

    // JPEG only at depth 24 and with a quality.
    EXPECT_EQ(encode(Bytes(w * h * 4, 1), w, h, 32, tightBGRX, 0x31, false, nullptr, 75).flag, 0x01u);
    EXPECT_EQ(encode(raster, w, h, 24, tightRGB, 0x10, false, nullptr, 0).flag, 0x00u);
}

// A raster that does not hold its image is sent as it is.
TEST_F(TightImage, EncoderSendsAShortRasterAsItIs) {
    const Encoded e = encode(Bytes(10, 1), 4, 4, 8, tightBGRX, 0x23);
    EXPECT_EQ(e.flag, 0u);
    EXPECT_EQ(e.payload, Bytes(10, 1));
    EXPECT_FALSE(e.released);
}

// ---- The host-image form -----------------------------------------------------------

struct HostEncoded {
    uint32_t flag;
    Bytes payload;
    uint32_t rsize;
};

HostEncoded encodeHost(Bytes raster, uint32_t w, uint32_t h, uint32_t depth, tightFormat fmt, uint32_t flag = 0x21,
                       int quality = 0, int subsamp = SUBSAMP_444) {
    TIGHT t{};
    t.width = w, t.height = h, t.depth = depth, t.format = fmt, t.flag = flag, t.quality = quality;
    t.subsamp = static_cast<SubSamp>(subsamp);
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    EXPECT_EQ(tightImage(&t, TightEncoderForm::HostImage), 1);
    HostEncoded e{t.flag, Bytes(t.data, t.data + t.size), t.rsize};
    tightReset(&t);
    return e;
}

Bytes words(const std::vector<uint32_t>& px, unsigned bytes) {
    Bytes r(px.size() * bytes);
    for (size_t i = 0; i < px.size(); i++) memcpy(&r[i * bytes], &px[i], bytes);
    return r;
}

// The forms the host-image encoder chooses: a fill, tiny palettes that are not
// deflated, the colour limits of each depth, the count byte of 256 colours, the
// packed raster at depth 24 with its size, depth 1, and the depth-24 bound of three
// bytes a pixel, which the requested form draws at 3/4 of the raster.
TEST_F(TightImage, HostImageFormRows) {
    std::mt19937 rng(41);
    {
        SCOPED_TRACE("one colour, 1000 pixels, depth 32");
        const HostEncoded e = encodeHost(words(std::vector<uint32_t>(1000, 0x11223344u), 4), 100, 10, 32, tightBGRX);
        EXPECT_EQ(e.flag, 0x01u);
        EXPECT_EQ(e.payload, (Bytes{1, 0x44, 0x33, 0x22, 0x11}));
    }
    {
        SCOPED_TRACE("two colours, 100 pixels, depth 16");
        std::vector<uint32_t> px(100, 0x1234);
        for (size_t i = 0; i < px.size(); i += 3) px[i] = 0xABCD;
        const HostEncoded e = encodeHost(words(px, 2), 10, 10, 16, tightBGRX);
        EXPECT_EQ(e.flag, 0x01u);
        ASSERT_EQ(e.payload.size(), 18u) << "count, two 2-byte entries, 13 index bytes";
        EXPECT_EQ(e.payload[0], 2);
        EXPECT_EQ(Bytes(e.payload.begin() + 1, e.payload.begin() + 5), (Bytes{0xCD, 0xAB, 0x34, 0x12}));
        Bytes got;
        ASSERT_TRUE(decode(10, 10, 16, tightBGRX, e.flag, e.payload, &got));
        EXPECT_EQ(got, words(px, 2));
    }
    const struct {
        const char* name;
        uint32_t depth;
        tightFormat fmt;
        unsigned colours;
        uint32_t w, h;
        uint32_t flagMask, flag;  // (flag & mask) == flag
    } rows[] = {
        {"257 colours depth 32: plain", 32, tightBGRX, 257, 64, 64, 0x01, 0x00},
        {"17 values depth 8: plain", 8, tightBGRX, 17, 64, 64, 0x01, 0x00},
        {"16 values depth 8: palette", 8, tightBGRX, 16, 64, 64, 0x01, 0x01},
        {"256 colours depth 32: palette", 32, tightBGRX, 256, 64, 64, 0x01, 0x01},
        {"257 colours depth 24: packed", 24, tightBGRX, 257, 64, 64, 0x01, 0x00},
        {"depth 1: never indexed", 1, tightBGRX, 2, 64, 64, 0x01, 0x00},
        {"17 colours over 32 RGB pixels: palette (84 < 96)", 24, tightRGB, 17, 8, 4, 0xFF, 0x01},
        {"24 colours over 32 RGB pixels: packed (105 >= 96)", 24, tightRGB, 24, 8, 4, 0xFF, 0x00},
        {"24 colours over 32 BGRX pixels: packed (105 >= 96)", 24, tightBGRX, 24, 8, 4, 0xFF, 0x00},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Source s = makeImage(rng, row.w, row.h, row.depth, row.fmt, row.colours);
        const HostEncoded e = encodeHost(s.raster, row.w, row.h, row.depth, row.fmt);
        EXPECT_EQ(e.flag & row.flagMask, row.flag);
        if (e.flag & 0x01) {
            Bytes block = e.payload;
            if (e.flag & 0x20) {
                DynaBuf u = kpzUnzip(e.payload.data(), uint32_t(e.payload.size()), 1 << 20);
                ASSERT_NE(u, nullptr);
                block.assign(u->buf, u->buf + u->len);
                kpzZipDone(u);
            }
            EXPECT_EQ(block[0], uint8_t(row.colours)) << "256 colours count as 0";
        }
        if (row.depth == 24 && !(e.flag & 0x01)) {
            EXPECT_EQ(e.rsize, row.w * row.h * 3) << "the packed size";
        }
        Bytes got;
        ASSERT_TRUE(decode(row.w, row.h, row.depth, row.fmt, e.flag, e.payload, &got));
        EXPECT_EQ(got, row.depth == 24 ? rgbRaster(s.rgb, row.fmt) : s.raster);
    }
}

TEST_F(TightImage, HostImageFormIgnoresTheCallersFlagQualityAndSubsampling) {
    std::mt19937 rng(43);
    for (uint32_t depth : {8u, 16u, 24u, 32u}) {
        for (unsigned colours : {1u, 5u, 17u, 200u, 300u}) {
            if (depth == 8 && colours > 256) continue;  // only 256 byte values
            const tightFormat fmt = depth == 24 ? tightRGB : tightBGRX;
            const Source s = makeImage(rng, 40, 30, depth, fmt, colours);
            const HostEncoded base = encodeHost(s.raster, 40, 30, depth, fmt);
            for (const auto& [flag, quality, subsamp] :
                 {std::tuple{0u, 0, int(SUBSAMP_444)}, std::tuple{0x10u, 90, int(SUBSAMP_420)},
                  std::tuple{0x3Bu, 50, 77}, std::tuple{0x02u, 0, int(SUBSAMP_422)}}) {
                SCOPED_TRACE(std::to_string(depth) + " " + std::to_string(colours) + " flag " + std::to_string(flag));
                const HostEncoded e = encodeHost(s.raster, 40, 30, depth, fmt, flag, quality, subsamp);
                EXPECT_EQ(e.flag, base.flag);
                EXPECT_EQ(e.payload, base.payload);
            }
        }
    }
}

}  // namespace
