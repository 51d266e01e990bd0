// Glyph hashes and glyph release: growth at the 33rd glyph, tombstone reuse, SHA-1
// prefixes that collide, churn that must leave the hashes as they were, the release
// of a glyph that never entered the hash, double releases, and glyph drawing against
// pixman's own glyph compositing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "xserver/render_fixture.h"

namespace {

using qortest::RenderServer;

xGlyphInfo info(int w, int h, int x = 0, int y = 0, int xOff = 0, int yOff = 0) {
    return xGlyphInfo{CARD16(w), CARD16(h), INT16(x), INT16(y), INT16(xOff), INT16(yOff)};
}

// A 4x4 a8 glyph whose bits encode n (distinct n give distinct glyphs).
std::vector<uint8_t> bitsOf(uint32_t n) {
    std::vector<uint8_t> b(16, 0);
    memcpy(b.data(), &n, 4);
    b[15] = 0xff;
    return b;
}

PictFormatPtr a8Format(RenderServer& srv) { return PictureMatchFormat(srv.screen, 8, PIXMAN_a8); }

TEST(GlyphHash, GrowsAtTheThirtyThirdGlyphAndFreesWhenEmpty) {
    RenderServer srv;
    GlyphSetPtr set = srv.glyphSet(a8Format(srv));
    ASSERT_NE(set, nullptr);
    GlyphHashPtr global = &globalGlyphs[GlyphFormat8];
    for (uint32_t i = 0; i < 32; i++) ASSERT_NE(srv.addGlyph(set, i, info(4, 4), bitsOf(i)), nullptr);
    EXPECT_EQ(set->hash.hashSet->size, 43u);
    EXPECT_EQ(global->hashSet->size, 43u);
    ASSERT_NE(srv.addGlyph(set, 32, info(4, 4), bitsOf(32)), nullptr);
    EXPECT_EQ(set->hash.hashSet->size, 73u);
    EXPECT_EQ(global->hashSet->size, 73u);
    EXPECT_EQ(global->tableEntries, 33u);
    // The same bits under another id share the record.
    GlyphPtr shared = srv.addGlyph(set, 100, info(4, 4), bitsOf(5));
    EXPECT_EQ(shared, srv.glyphOf(set, 5));
    EXPECT_EQ(shared->refcnt, 2u);
    EXPECT_EQ(global->tableEntries, 33u);
    srv.freeGlyphSet(set);
    EXPECT_EQ(global->table, nullptr);
    EXPECT_EQ(global->hashSet, nullptr);
}

TEST(GlyphHash, ProbeReusesTheFirstTombstone) {
    GlyphHashSetPtr row = &glyphHashSets[0];
    std::vector<GlyphRefRec> table(row->size);
    GlyphHashRec hash = {table.data(), row, 0};
    // Signature 5 starts at slot 5 and steps by 5: slot 5 a tombstone, slot 10 live
    // with another signature, slot 15 a tombstone, slot 20 empty.
    GlyphRec other{};
    table[5] = {0, DeletedGlyph};
    table[10] = {48, &other};
    table[15] = {0, DeletedGlyph};
    EXPECT_EQ(FindGlyphRef(&hash, 5, FALSE, nullptr), &table[5]);
    // A live match after a tombstone is still found.
    table[20] = {5, &other};
    EXPECT_EQ(FindGlyphRef(&hash, 5, FALSE, nullptr), &table[20]);
    // A table of nothing but tombstones ends where the probe came round.
    for (auto& slot : table) slot = {0, DeletedGlyph};
    EXPECT_EQ(FindGlyphRef(&hash, 7, FALSE, nullptr), &table[7]);
}

TEST(GlyphHash, EqualSignaturesAreToldApartBySha1) {
    RenderServer srv;
    GlyphSetPtr set = srv.glyphSet(a8Format(srv));
    unsigned char a[20], b[20];
    memset(a, 0x11, 20);
    memset(b, 0x11, 20);
    b[19] = 0x22;  // same first four bytes, so the same signature
    GlyphPtr ga = srv.addGlyph(set, 1, info(4, 4), bitsOf(1), a);
    GlyphPtr gb = srv.addGlyph(set, 2, info(4, 4), bitsOf(2), b);
    ASSERT_TRUE(ga && gb);
    EXPECT_NE(ga, gb);
    GlyphHashPtr global = &globalGlyphs[GlyphFormat8];
    EXPECT_EQ(global->tableEntries, 2u);
    EXPECT_EQ(FindGlyphRef(global, GlyphSignature(a), TRUE, a)->glyph, ga);
    EXPECT_EQ(FindGlyphRef(global, GlyphSignature(b), TRUE, b)->glyph, gb);
    // Releasing one leaves the other findable past its tombstone.
    GlyphRefPtr slot = FindGlyphRef(&set->hash, 1, FALSE, nullptr);
    FreeGlyph(slot->glyph, set->fdepth);
    slot->glyph = DeletedGlyph;
    set->hash.tableEntries--;
    EXPECT_EQ(FindGlyphRef(global, GlyphSignature(b), TRUE, b)->glyph, gb);
    EXPECT_EQ(global->tableEntries, 1u);
}

TEST(GlyphHash, ChurnLeavesTheHashesAsTheyWere) {
    RenderServer srv;
    GlyphHashPtr global = &globalGlyphs[GlyphFormat8];
    // A set that stays, so that the global hash keeps a table across rounds.
    GlyphSetPtr keep = srv.glyphSet(a8Format(srv));
    ASSERT_NE(srv.addGlyph(keep, 0, info(4, 4), bitsOf(0xffffffffu)), nullptr);
    CARD32 peakSize = 0;
    for (int round = 0; round < 100; round++) {
        GlyphSetPtr set = srv.glyphSet(a8Format(srv));
        ASSERT_NE(set, nullptr);
        for (uint32_t i = 0; i < 10000; i++)
            // Pictures play no part in the hashes: glyphs without images keep this quick.
            ASSERT_NE(srv.addGlyph(set, i, info(0, 0), bitsOf(uint32_t(round) * 10000u + i)), nullptr);
        ASSERT_EQ(global->tableEntries, 10001u);
        if (round == 0) peakSize = global->hashSet->size;
        // The table never grows past the row that holds 10,001 glyphs: tombstones do
        // not pile up from round to round.
        ASSERT_EQ(global->hashSet->size, peakSize) << "round " << round;
        srv.freeGlyphSet(set);
        ASSERT_EQ(global->tableEntries, 1u);
        ASSERT_EQ(global->hashSet, &glyphHashSets[0]) << "round " << round;
        for (CARD32 i = 0; i < global->hashSet->size; i++) ASSERT_NE(global->table[i].glyph, DeletedGlyph);
    }
    EXPECT_EQ(peakSize, 18043u);
}

TEST(GlyphHash, ReleaseTouchesOnlyItsOwnSlot) {
    RenderServer srv;
    GlyphSetPtr set = srv.glyphSet(a8Format(srv));
    GlyphPtr live = srv.addGlyph(set, 1, info(4, 4), bitsOf(1));
    ASSERT_NE(live, nullptr);
    // An equal glyph that never entered the hash (an upload that found no slot).
    xGlyphInfo gi = info(4, 4);
    GlyphPtr twin = AllocateGlyph(&gi, 28);
    ASSERT_NE(twin, nullptr);
    memcpy(twin->sha1, live->sha1, 20);
    twin->refcnt = 1;
    FreeGlyph(twin, GlyphFormat8);
    GlyphHashPtr global = &globalGlyphs[GlyphFormat8];
    EXPECT_EQ(global->tableEntries, 1u);
    EXPECT_EQ(FindGlyphRef(global, GlyphSignature(live->sha1), TRUE, live->sha1)->glyph, live);
}

TEST(GlyphHash, DoubleReleaseIsReportedAndIgnored) {
    RenderServer srv;
    xGlyphInfo gi = info(0, 0);
    GlyphPtr g = AllocateGlyph(&gi, 12);
    ASSERT_NE(g, nullptr);
    testing::internal::CaptureStdout();
    FreeGlyph(g, GlyphFormat8);  // refcnt already 0
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "BUG: triggered 'if (glyph->refcnt == 0)'\nBUG: xserver/render/glyph:252 in FreeGlyph()\n");
    g->refcnt = 1;
    FreeGlyph(g, GlyphFormat8);
}

// Glyph drawing: fbGlyphs and the picture-by-picture fallback against pixman's own
// glyph compositing over the same glyph images; a space advances the pen; more than
// 512 glyphs take the heap array.
TEST(GlyphDraw, FbAndMiGlyphsMatchPixman) {
    for (bool withMask : {false, true}) {
        for (int count : {7, 513}) {
            SCOPED_TRACE(std::string(withMask ? "mask" : "no mask") + " " + std::to_string(count) + " glyphs");
            RenderServer srv;
            PictFormatPtr a8 = a8Format(srv);
            GlyphSetPtr set = srv.glyphSet(a8);
            std::vector<uint8_t> bits(5 * 7);
            for (int i = 0; i < 3; i++) {
                for (auto& b : bits) b = uint8_t(b * 7 + 29 + i * 61);
                std::vector<uint8_t> padded(8 * 7, 0);
                for (int y = 0; y < 7; y++) memcpy(&padded[size_t(y) * 8], &bits[size_t(y) * 5], 5);
                srv.addGlyph(set, CARD32(i), info(5, 7, 1, 6, 6, 0), padded);
            }
            srv.addGlyph(set, 3, info(0, 0, 0, 0, 4, 0), {});  // a space
            std::vector<GlyphPtr> glyphs;
            for (int i = 0; i < count; i++) glyphs.push_back(srv.glyphOf(set, CARD32(i % 4)));
            std::vector<GlyphListRec> lists;
            // Runs of up to 200 glyphs, each starting a new line at x = 3.
            for (int done = 0, back = 0, row = 0; done < count; row++) {
                const int n = std::min(count - done, 200);
                lists.push_back(GlyphListRec{INT16(row ? -back : 3), INT16(row ? 9 : 8), CARD8(n), a8});
                back = 0;
                for (int i = 0; i < n; i++) back += glyphs[size_t(done + i)]->info.xOff;
                done += n;
            }
            PixmapPtr src = srv.pixmap(1, 1, 32, {0x30, 0x60, 0x90, 0xc0});
            XID rep = RepeatNormal;
            PicturePtr ps = srv.picture(&src->drawable, PIXMAN_a8r8g8b8, CPRepeat, {rep});
            PixmapPtr d1 = srv.pixmap(1300, 40, 32, qortest::seededBytes(1300 * 40 * 4, 61));
            PixmapPtr d2 = srv.pixmap(1300, 40, 32, qortest::seededBytes(1300 * 40 * 4, 61));
            PicturePtr p1 = srv.picture(&d1->drawable, PIXMAN_a8r8g8b8);
            PicturePtr p2 = srv.picture(&d2->drawable, PIXMAN_a8r8g8b8);
            ValidatePicture(ps);
            ValidatePicture(p1);
            ValidatePicture(p2);
            PictFormatPtr mf = withMask ? a8 : nullptr;
            fbGlyphs(PictOpOver, ps, p1, mf, 0, 0, int(lists.size()), lists.data(), glyphs.data());
            miGlyphs(PictOpOver, ps, p2, mf, 0, 0, int(lists.size()), lists.data(), glyphs.data());

            // The reference: pixman's compositing of the same glyph images.
            std::vector<uint8_t> ref = qortest::seededBytes(1300 * 40 * 4, 61);
            ref.resize(srv.bytesOf(d1));
            pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1300, 40,
                                                           reinterpret_cast<uint32_t*>(ref.data()), d1->devKind);
            pixman_image_t* solid = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1, 1,
                                                             static_cast<uint32_t*>(src->devPrivate), 4);
            pixman_image_set_repeat(solid, PIXMAN_REPEAT_NORMAL);
            pixman_glyph_cache_t* cache = pixman_glyph_cache_create();
            pixman_glyph_cache_freeze(cache);
            std::vector<pixman_glyph_t> pg;
            int x = 0, y = 0, k = 0;
            for (const GlyphListRec& l : lists) {
                x += l.xOff;
                y += l.yOff;
                for (int i = 0; i < l.len; i++, k++) {
                    GlyphPtr g = glyphs[size_t(k)];
                    if (PicturePtr pic = GetGlyphPicture(g, srv.screen)) {
                        PixmapPtr gp = reinterpret_cast<PixmapPtr>(pic->pDrawable);
                        pixman_image_t* gi = pixman_image_create_bits(PIXMAN_a8, gp->drawable.width,
                                                                      gp->drawable.height,
                                                                      static_cast<uint32_t*>(gp->devPrivate), gp->devKind);
                        const void* e = pixman_glyph_cache_lookup(cache, g, nullptr);
                        if (!e) e = pixman_glyph_cache_insert(cache, g, nullptr, g->info.x, g->info.y, gi);
                        pixman_image_unref(gi);
                        pg.push_back(pixman_glyph_t{x, y, e});
                    }
                    x += g->info.xOff;
                    y += g->info.yOff;
                }
            }
            if (withMask) {
                pixman_box32_t ext;
                pixman_glyph_get_extents(cache, int(pg.size()), pg.data(), &ext);
                pixman_composite_glyphs(PIXMAN_OP_OVER, solid, dst, PIXMAN_a8, ext.x1 - 3, ext.y1 - 8, ext.x1, ext.y1,
                                        ext.x1, ext.y1, ext.x2 - ext.x1, ext.y2 - ext.y1, cache, int(pg.size()),
                                        pg.data());
            } else {
                pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, solid, dst, -3, -8, 0, 0, cache, int(pg.size()),
                                                pg.data());
            }
            pixman_glyph_cache_thaw(cache);
            pixman_glyph_cache_destroy(cache);
            pixman_image_unref(solid);
            pixman_image_unref(dst);
            EXPECT_EQ(srv.bytes(d1), ref);
            EXPECT_EQ(srv.bytes(d2), ref);
        }
    }
}

}  // namespace
