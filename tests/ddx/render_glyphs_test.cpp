// RENDER glyph sets and glyphs (sub-requests 1, 11, 12 and 13) through the real
// handler table over the device screen, and the SHA-1 that names glyphs against
// OpenSSL's: glyphs shared across sets by their digest and released with the last
// set, an id replaced in one set only, the exact payload lengths, empty glyphs, the
// element walk of Glyphs (id sizes, set switches, missing ids, elements cut short,
// more glyphs and lists than are held without allocation).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ddx/handlers/render_glyphs.h"
#include "ddx/sha1.h"
#include "device_screen_fixture.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/dix.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/picturestr.h"

namespace qortest {
namespace {

namespace pl = plova;

// One-shot reference digest for the other tests. EVP_Digest returns 1 on success, and 20 bytes is
// the full length of a SHA-1 digest.
std::vector<uint8_t> opensslSha1(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(20);
    unsigned n = 0;
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_sha1(), nullptr), 1);
    return out;
}

// The generator comes in by reference, so each call goes on with its sequence and cuts the input
// at new places, while the fixed seed in the caller keeps a run repeatable. An empty input skips
// the loop and is finished straight after SHA1Init.
std::vector<uint8_t> ourSha1(const std::vector<uint8_t>& in, std::mt19937& rng) {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    // In random pieces: the buffered tail and whole blocks both carry over.
    for (size_t at = 0; at < in.size();) {
        // Pieces are 0 to 149 bytes. A length of 0 leaves the position where it is and makes an
        // empty update; one of 128 or more holds whole 64-byte blocks besides any tail.
        const size_t n = std::min(in.size() - at, size_t(rng() % 150));
        SHA1Update(&ctx, in.data() + at, n);
        at += n;
    }
    std::vector<uint8_t> out(20);
    SHA1Final(out.data(), &ctx);
    return out;
}

TEST(GlyphDigest, EqualsOpenSslsSha1) {
    std::mt19937 rng(4051);
    for (bool instructions : {true, false}) {
        SCOPED_TRACE(SHA1UseProcessorInstructions(instructions) ? "SHA instructions" : "portable");
        // Padding adds one byte and an 8-byte length, so 55 bytes is the most that ends in one
        // block (55 + 9 = 64) and 56 needs a second. 119 and 120 are the same edge one block
        // later; 63 to 65 and 127 to 129 stand around the block size itself.
        for (size_t len : {0, 1, 3, 12, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 300, 1024, 4097, 100000}) {
            std::vector<uint8_t> in(len);
            for (auto& b : in) b = uint8_t(rng());
            EXPECT_EQ(ourSha1(in, rng), opensslSha1(in)) << len << " bytes";
        }
    }
    // The loop ends with the portable code selected. The choice is not held in a SHA1_CTX, so it
    // outlives the loop and has to be set back here.
    SHA1UseProcessorInstructions(true);
    // FIPS 180-4's example: "abc".
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, "abc", 3);
    uint8_t d[20];
    SHA1Final(d, &ctx);
    // Only the first and last of the digest's 20 bytes are compared.
    EXPECT_EQ(d[0], 0xA9);
    EXPECT_EQ(d[19], 0x9D);
}

// kNew is the one id the rejection rows rely on being unknown: the fixture must not create it.
// Only the last test makes a glyph set under it.
constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kP32 = kBase + 1, kDst = kBase + 2, kP8 = kBase + 3, kA8Pic = kBase + 4, kSolid = kBase + 5,
                   kSetA = kBase + 10, kSetB = kBase + 11, kSet1 = kBase + 12, kNew = kBase + 40;
// A format id is the depth in the top byte over the low 24 bits of the pixman code. The mask
// matters for x8r8g8b8: pixman's top byte says 32 bits per pixel, and 0x18 puts depth 24 in its
// place.
constexpr uint32_t kA8r8g8b8 = 0x20000000u | (PIXMAN_a8r8g8b8 & 0xFFFFFF), kA8 = 0x08000000u | (PIXMAN_a8 & 0xFFFFFF),
                   kA1 = 0x01000000u | (PIXMAN_a1 & 0xFFFFFF), kX8r8g8b8 = 0x18000000u | (PIXMAN_x8r8g8b8 & 0xFFFFFF);

// RENDER requests here all travel as packet 120, with the sub-request number as the first payload
// byte.
pl::Writer sub(uint8_t n) { return pl::Writer().u8(n); }

// The 12 metric bytes of a glyph.
std::vector<uint8_t> metrics(uint16_t w, uint16_t h, int16_t x, int16_t y, int16_t xOff, int16_t yOff) {
    // Built with the same writer as the requests, so the byte order is theirs. The packet number 0
    // is never sent; only the payload is kept. The casts keep the bits of negative offsets.
    pl::Writer m;
    m.u16(w).u16(h).u16(uint16_t(x)).u16(uint16_t(y)).u16(uint16_t(xOff)).u16(uint16_t(yOff));
    const pl::Packet p = m.packet(0);
    return p.payload;
}

// The image is appended as given, neither padded nor checked against the metrics, so that callers
// can send lengths that do not match.
pl::Packet addGlyph(uint32_t set, uint32_t id, const std::vector<uint8_t>& m, const std::vector<uint8_t>& image) {
    return sub(12).u32(set).u32(id).bytes(m).bytes(image).packet(120);
}

// A depth-8 image of w x h with 4-byte rows, the pixel values seeded.
std::vector<uint8_t> image8(int w, int h, uint8_t seed) {
    // Rounds the row up to a multiple of 4: widths 3 and 4 give 4, width 5 gives 8. The padding
    // bytes stay 0, and they count, since the glyph's digest covers them too.
    const int stride = (w + 3) & ~3;
    std::vector<uint8_t> img(size_t(stride) * size_t(h));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) img[size_t(y * stride + x)] = uint8_t(seed + 37 * (x + 5 * y));
    return img;
}

// The fixed part of a Glyphs request, ending in a source origin of 0, 0; callers append the
// elements. idSize is a code, not a byte count: 0, 1 and 2 select ids of 8, 16 and 32 bits. A
// maskFormat of 0 means none.
pl::Writer glyphsHead(uint8_t op, uint8_t idSize, uint32_t set, uint32_t maskFormat = 0) {
    return sub(1).u8(op).u8(idSize).u32(kSolid).u32(kDst).u32(maskFormat).u32(set).u16(0).u16(0);
}

// Tests compare globalGlyphs entry counts with absolute numbers, so no glyph may survive from one
// test into the next. GoogleTest builds a new fixture, and with it a new server_, for each test.
class RenderGlyphs : public ::testing::Test {
protected:
    // Leaves a 64 x 32 depth-32 drawable with the picture kDst on it, an opaque red source, two
    // depth-8 glyph sets and one of depth 1. It uses EXPECT because GoogleTest's ASSERT macros
    // cannot be used in a constructor.
    RenderGlyphs() {
        EXPECT_EQ(run({pl::Writer().u32(kP32).u8(1).u16(0).u16(0).u16(64).u16(32).u8(32).packet(1),
                       sub(6).u32(kDst).u32(kP32).u32(kA8r8g8b8).packet(120),
                       sub(16).u32(kSolid).u32(0xFFFF0000).packet(120), sub(11).u32(kSetA).u32(kA8).packet(120),
                       sub(11).u32(kSetB).u32(kA8).packet(120), sub(11).u32(kSet1).u32(kA1).packet(120)}),
                  std::vector<int>(6, 0));
    }
    ~RenderGlyphs() override { drainSignals(); }

    // Returns one result per packet, in order: 0 when no error report came back, otherwise the
    // code of the last one. Packets go out singly, with the recording cleared before each, so an
    // error is counted against the packet that caused it.
    std::vector<int> run(const std::vector<pl::Packet>& packets) {
        std::vector<int> out;
        for (const auto& p : packets) {
            pio_.requests.clear();
            dispatchPackets(pio_.pio(), {p});
            int result = 0;
            for (const auto& r : pio_.requests) {
                ErrorReport e;
                if (parseErrorReport(r, &e)) result = e.result;
            }
            out.push_back(result);
        }
        return out;
    }
    // Null both for an id that names nothing and for one that names a resource of another type.
    GlyphSetPtr set(uint32_t id) {
        void* p = nullptr;
        return dixLookupResourceByType(&p, id, GlyphSetType, serverClient, DixReadAccess) == Success
                   ? static_cast<GlyphSetPtr>(p)
                   : nullptr;
    }
    // The lookup yields a slot even when the id is not in the set, so the slot must be live before
    // its glyph is read. The pointer returned holds no reference: it is good only while some set
    // still has the glyph.
    GlyphPtr glyph(uint32_t setId, uint32_t id) {
        GlyphSetPtr s = set(setId);
        if (!s) return nullptr;
        GlyphRefPtr gr = FindGlyphRef(&s->hash, id, FALSE, nullptr);
        return GlyphSlotLive(*gr) ? gr->glyph : nullptr;
    }
    // The destination's pixels that are not 0.
    int inked() {
        // The size must match the drawable made in the constructor. A pixel painted twice counts
        // once, so overlapping glyphs lower the result.
        std::vector<uint32_t> px(64 * 32);
        DrawablePtr d = nullptr;
        EXPECT_EQ(dixLookupDrawable(&d, kP32, serverClient, M_ANY, DixReadAccess), Success);
        d->pScreen->GetImage(d, 0, 0, 64, 32, 2, ~0ul, reinterpret_cast<char*>(px.data()));
        int n = 0;
        for (uint32_t v : px) n += v != 0;
        return n;
    }
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    void clear() {
        ASSERT_EQ(run({sub(2).u8(PictOpClear).u32(kDst).u32(0).u16(0).u16(0).u16(64).u16(32).packet(120)}),
                  std::vector<int>{0});
    }

    DeviceScreenServer server_{64, 48};
    RecordingPio pio_;
};

// The ids 7 and 1000 differ on purpose: only the content, metrics and image, can make the two sets
// meet in one glyph. Its refcnt counts one for each set.
TEST_F(RenderGlyphs, SetsShareAGlyphByItsDigest) {
    const std::vector<uint8_t> m = metrics(3, 2, 1, 2, 4, 0), img = image8(3, 2, 9);
    ASSERT_EQ(run({addGlyph(kSetA, 7, m, img), addGlyph(kSetB, 1000, m, img)}), (std::vector<int>{0, 0}));
    GlyphPtr a = glyph(kSetA, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(glyph(kSetB, 1000), a);
    EXPECT_EQ(a->refcnt, 2u);
    // The digest runs over the metrics and then the padded image, in the order they have in the
    // request.
    std::vector<uint8_t> hashed = m;
    hashed.insert(hashed.end(), img.begin(), img.end());
    EXPECT_EQ(std::vector<uint8_t>(a->sha1, a->sha1 + 20), opensslSha1(hashed));
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 1u);
    ASSERT_NE(GlyphPicture(a)[0], nullptr);
    // The picture has the glyph's own width of 3, not the 4 bytes of a padded row.
    EXPECT_EQ(GlyphPicture(a)[0]->pDrawable->width, 3);

    // Freeing one set keeps the glyph for the other.
    ASSERT_EQ(run({sub(13).u32(kSetA).packet(120)}), std::vector<int>{0});
    EXPECT_EQ(set(kSetA), nullptr);
    // Reading the glyph after the free is valid only because set B still holds it.
    EXPECT_EQ(a->refcnt, 1u);
    EXPECT_EQ(glyph(kSetB, 1000), a);
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 1u);
    EXPECT_EQ(run({sub(13).u32(kSetA).packet(120)}), std::vector<int>{BadValue});
}

TEST_F(RenderGlyphs, AnIdReAddedNamesTheNewGlyphInItsSetOnly) {
    const std::vector<uint8_t> m = metrics(3, 2, 0, 0, 3, 0);
    ASSERT_EQ(run({addGlyph(kSetA, 5, m, image8(3, 2, 1)), addGlyph(kSetB, 5, m, image8(3, 2, 1))}),
              (std::vector<int>{0, 0}));
    GlyphPtr first = glyph(kSetA, 5);
    ASSERT_EQ(run({addGlyph(kSetA, 5, m, image8(3, 2, 2))}), std::vector<int>{0});
    GlyphPtr second = glyph(kSetA, 5);
    EXPECT_NE(second, first);
    EXPECT_EQ(glyph(kSetB, 5), first);
    // Down from 2: set A gave up its reference when the id was given the new glyph.
    EXPECT_EQ(first->refcnt, 1u);
    EXPECT_EQ(second->refcnt, 1u);
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 2u);
    // The same glyph again under its own id changes nothing.
    ASSERT_EQ(run({addGlyph(kSetA, 5, m, image8(3, 2, 2))}), std::vector<int>{0});
    EXPECT_EQ(glyph(kSetA, 5), second);
    // A count of 2 would mean the replaced reference was not given back, and the glyph would then
    // outlive the set.
    EXPECT_EQ(second->refcnt, 1u);
}

TEST_F(RenderGlyphs, PayloadLengthsAndRefusals) {
    struct Row {
        const char* name;
        pl::Packet packet;
        int result;
    };
    // A 3 x 2 depth-8 glyph: 4-byte rows, 8 image bytes, 28 payload bytes.
    const std::vector<uint8_t> m = metrics(3, 2, 0, 0, 3, 0), img = image8(3, 2, 3);
    // The 28 bytes are 4 for the set, 4 for the id, 12 of metrics and 8 of image, not counting the
    // sub-request byte. One byte less gives 27, one more row of 4 gives 32.
    std::vector<uint8_t> shortImg(img.begin(), img.end() - 1), longImg = img;
    longImg.insert(longImg.end(), 4, 0);
    // A 5 x 3 depth-1 glyph: 4-byte rows, 12 bytes.
    const std::vector<uint8_t> m1 = metrics(5, 3, 0, 3, 6, 0);
    // The rows run in order on one server, so what an accepted row adds stays for the later ones.
    // In the 0xFFFF x 0xFFFF row, a line pads to 65536 bytes, and 65535 of them make 4294901760,
    // past a signed 32-bit integer, while 8 bytes are sent.
    const Row rows[] = {
        {"a 3 x 2 depth-8 glyph in 28 bytes", addGlyph(kSetA, 1, m, img), 0},
        {"the same in 27 bytes", addGlyph(kSetA, 2, m, shortImg), BadLength},
        {"the same in 32 bytes", addGlyph(kSetA, 3, m, longImg), BadLength},
        {"a header cut short", sub(12).u32(kSetA).u32(4).u16(3).u16(2).packet(120), BadLength},
        {"a depth-1 glyph", addGlyph(kSet1, 1, m1, {0x1F, 0, 0, 0, 0x11, 0, 0, 0, 0x1F, 0, 0, 0}), 0},
        {"an image larger than 32 bits can size",
         addGlyph(kSetA, 5, metrics(0xFFFF, 0xFFFF, 0, 0, 0, 0), img), BadLength},
        {"an unknown glyph set", addGlyph(kNew, 1, m, img), BadValue},
        {"CreateGlyphSet of an id in use", sub(11).u32(kSetA).u32(kA8).packet(120), BadIDChoice},
        {"CreateGlyphSet of an unknown format", sub(11).u32(kNew).u32(0x08123456).packet(120), BadValue},
        {"CreateGlyphSet of depth 24", sub(11).u32(kNew).u32(kX8r8g8b8).packet(120), BadMatch},
        {"CreateGlyphSet short by a byte", sub(11).u32(kNew).u16(0).u8(8).packet(120), BadLength},
        {"FreeGlyphSet of a picture", sub(13).u32(kDst).packet(120), BadValue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run({row.packet}), std::vector<int>{row.result});
        // A refused CreateGlyphSet must leave no set behind under the id it asked for.
        EXPECT_EQ(set(kNew), nullptr);
    }
    EXPECT_NE(glyph(kSetA, 1), nullptr);
    EXPECT_EQ(glyph(kSetA, 2), nullptr);
    EXPECT_EQ(glyph(kSetA, 3), nullptr);
    EXPECT_NE(glyph(kSet1, 1), nullptr);
    // Only the first row's glyph: the refused ones left nothing, and the depth-1 glyph is counted
    // in the table of its own format.
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 1u);

    // Height 0: no image, a digest over the metrics alone, no picture.
    const std::vector<uint8_t> empty = metrics(4, 0, 0, 0, 5, 0);
    ASSERT_EQ(run({addGlyph(kSetA, 9, empty, {})}), std::vector<int>{0});
    GlyphPtr g = glyph(kSetA, 9);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(g->sha1, g->sha1 + 20), opensslSha1(empty));
    EXPECT_EQ(GlyphPicture(g)[0], nullptr);
}

TEST_F(RenderGlyphs, GlyphsWalksItsElements) {
    // A 4 x 4 opaque glyph advancing 5.
    std::vector<uint8_t> block(16, 0xFF);
    // With a y origin of 4 the block lies on the four rows above the pen. A pen at 2, 10 inks
    // columns 2 to 5 of rows 6 to 9, and the advance of 5 puts the next block at column 7, so two
    // blocks make 32 pixels without overlap.
    const std::vector<uint8_t> m = metrics(4, 4, 0, 4, 5, 0);
    ASSERT_EQ(run({addGlyph(kSetA, 1, m, block), addGlyph(kSetA, 0x12345678, m, block), addGlyph(kSetB, 300, m, block)}),
              (std::vector<int>{0, 0, 0}));
    struct Row {
        const char* name;
        pl::Packet packet;
        int result, ink;
    };
    // A count of 255 is no list but a switch, followed by a 32-bit set id. The pen carries over
    // it: from 0, 0 the second block would fall above the drawable and the ink would be 16. Every
    // row with an error expects no ink, even where valid ids come before the cut, so nothing may
    // be drawn before the elements are checked. Operator 14 lies between the last basic operator,
    // 13, and the disjoint ones from 0x10.
    const Row rows[] = {
        {"8-bit ids, one missing", glyphsHead(PictOpOver, 0, kSetA).u8(3).u16(2).u16(10).u8(1).u8(2).u8(1).packet(120), 0,
         32},
        {"32-bit ids", glyphsHead(PictOpOver, 2, kSetA).u8(2).u16(2).u16(10).u32(0x12345678).u32(1).packet(120), 0, 32},
        {"a switch of glyph set, 16-bit ids",
         glyphsHead(PictOpOver, 1, kSetA).u8(1).u16(2).u16(10).u16(1).u8(255).u32(kSetB).u8(1).u16(0).u16(0).u16(300).packet(120),
         0, 32},
        {"only missing ids", glyphsHead(PictOpOver, 0, kSetA).u8(2).u16(2).u16(10).u8(5).u8(6).packet(120), 0, 0},
        {"no elements", glyphsHead(PictOpOver, 0, kSetA).packet(120), 0, 0},
        {"with a mask format", glyphsHead(PictOpOver, 0, kSetA, kA8).u8(2).u16(2).u16(10).u8(1).u8(1).packet(120), 0, 32},
        {"a list cut short", glyphsHead(PictOpOver, 0, kSetA).u8(3).u16(2).u16(10).u8(1).u8(1).packet(120), BadLength, 0},
        {"a list header cut short", glyphsHead(PictOpOver, 0, kSetA).u8(1).u16(2).u8(10).packet(120), BadLength, 0},
        {"a switch cut short", glyphsHead(PictOpOver, 0, kSetA).u8(255).u16(0).packet(120), BadLength, 0},
        {"a switch to an unknown set", glyphsHead(PictOpOver, 0, kSetA).u8(255).u32(kNew).packet(120), BadValue, 0},
        {"an unknown glyph set", glyphsHead(PictOpOver, 0, kNew).packet(120), BadValue, 0},
        {"an invalid operator", glyphsHead(14, 0, kSetA).packet(120), BadValue, 0},
        {"an unknown mask format", glyphsHead(PictOpOver, 0, kSetA, 0x08123456).packet(120), BadValue, 0},
        {"a source-only destination",
         sub(1).u8(PictOpOver).u8(0).u32(kSolid).u32(kSolid).u32(0).u32(kSetA).u16(0).u16(0).packet(120), BadDrawable,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, ink from the row before would be counted again.
        clear();
        EXPECT_EQ(run({row.packet}), std::vector<int>{row.result});
        EXPECT_EQ(inked(), row.ink);
    }

    // 300 one-pixel glyphs in 70 lists, more than are held without allocation:
    // three lists a row, each row one below the last, every glyph a pixel of its own.
    ASSERT_EQ(run({addGlyph(kSetA, 2, metrics(1, 1, 0, 0, 1, 0), {0xFF, 0, 0, 0})}), std::vector<int>{0});
    // The pen moves on through all the lists, so a new row has to take back what the last one
    // advanced: after three lists of 5, list 3 moves by -15 and 1 down; after 5 + 5 + 4, list 21
    // moves by -14. That gives 24 rows of at most 15 pixels, all within 64 x 32.
    pl::Writer many = glyphsHead(PictOpOver, 0, kSetA);
    int rowGlyphs = 0, total = 0;
    for (int l = 0; l < 70; l++) {
        const int n = l < 20 ? 5 : 4;
        const bool newRow = l % 3 == 0 && l > 0;
        many.u8(uint8_t(n)).u16(uint16_t(newRow ? -rowGlyphs : 0)).u16(newRow ? 1 : 0);
        // Reset only after the move has been written, since the move needs the old row's width.
        if (newRow) rowGlyphs = 0;
        for (int k = 0; k < n; k++) many.u8(2);
        rowGlyphs += n;
        total += n;
    }
    // 20 lists of 5 and 50 of 4; the ink can equal this only if no two glyphs share a pixel.
    ASSERT_EQ(total, 300);
    clear();
    ASSERT_EQ(run({many.packet(120)}), std::vector<int>{0});
    EXPECT_EQ(inked(), 300);
}

TEST_F(RenderGlyphs, ADepthClassOutlivesItsLastGlyph) {
    // The last glyph of the class goes with set A, and with it the class's global
    // table; set B, still there, and a new set take glyphs again.
    const std::vector<uint8_t> m = metrics(3, 2, 0, 0, 3, 0);
    ASSERT_EQ(run({addGlyph(kSetA, 1, m, image8(3, 2, 1)), sub(13).u32(kSetA).packet(120)}), (std::vector<int>{0, 0}));
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 0u);
    // Set B was created before the table emptied, so this shows that an existing set does not
    // depend on the old table.
    ASSERT_EQ(run({addGlyph(kSetB, 1, m, image8(3, 2, 1))}), std::vector<int>{0});
    EXPECT_NE(glyph(kSetB, 1), nullptr);
    // Empties the class a second time, now by way of set B, before a set created afterwards takes
    // the same glyph.
    ASSERT_EQ(run({sub(13).u32(kSetB).packet(120), sub(11).u32(kNew).u32(kA8).packet(120),
                   addGlyph(kNew, 1, m, image8(3, 2, 1))}),
              (std::vector<int>{0, 0, 0}));
    EXPECT_NE(glyph(kNew, 1), nullptr);
    EXPECT_EQ(globalGlyphs[GlyphFormat8].tableEntries, 1u);
}

}  // namespace
}  // namespace qortest
