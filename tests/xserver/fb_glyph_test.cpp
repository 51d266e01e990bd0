// Glyph drawing on our framebuffer alone: the glyph drawers pixel for pixel against
// the bits of every glyph of the test fonts at every start column 0-7, the clip test
// that decides whether a drawer may run, the text operations' look-ups, advances and
// pieces, and the background box of image text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "support/xscreen/font_double.h"
#include "xserver/fb/kpzglyph.h"
#include "xserver/fb_fixture.h"
#include "xserver/mi/mi.h"

namespace {

using qortest::FontDef;
using qortest::FontDouble;
using qortest::GlyphDef;

struct Drawer {
    const char* name;
    FbGlyphProc fn;
    int bpp;
    uint32_t needs;
};
// The 8- and 16-bit drawers and every form of the 32-bit one.
std::vector<Drawer> drawers() {
    std::vector<Drawer> d = {{"fbGlyph8", fbGlyph8, 8, 0}, {"fbGlyph16", fbGlyph16, 16, 0}};
    for (const auto& f : fbGlyph32Forms) d.push_back({f.name, f.fn, 32, f.needs});
    return d;
}

// A seeded destination of `stride` words a row.
std::vector<FbBits> seeded(size_t words, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<FbBits> v(words);
    for (auto& w : v) w = rng();
    return v;
}

uint32_t pixelOf(const std::vector<FbBits>& buf, FbStride stride, int bpp, int x, int y) {
    const size_t bit = size_t(x) * size_t(bpp);
    const FbBits w = buf[size_t(y) * size_t(stride) + bit / 32];
    return bpp == 32 ? w : (w >> (bit % 32)) & ((1u << bpp) - 1);
}

// Draws one glyph (rows of one word) at column x with a drawer and checks every pixel
// of the buffer: the glyph's set bits hold the pixel, every other pixel its old value.
void checkDrawer(const Drawer& d, const std::vector<uint32_t>& rows, int x, uint32_t seed, const std::string& what) {
    const int height = int(rows.size());
    const int widthPx = 48;
    const FbStride stride = FbStride(widthPx * d.bpp / 32);
    const std::vector<FbBits> before = seeded(size_t(stride) * size_t(height + 2), seed);
    std::vector<FbBits> after = before;
    const uint32_t pixel = d.bpp == 32 ? 0xA1B2C3D4u : d.bpp == 16 ? 0xC3D4u : 0xD4u;
    std::vector<FbStip> bits(rows.begin(), rows.end());
    d.fn(after.data() + stride, stride, d.bpp, bits.data(), fbReplicatePixel(pixel, d.bpp), x, height);
    for (int y = 0; y < height + 2; y++)
        for (int px = 0; px < widthPx; px++) {
            const int gy = y - 1, col = px - x;
            const bool set = gy >= 0 && gy < height && col >= 0 && col < 32 && ((rows[size_t(gy)] >> col) & 1);
            const uint32_t want = set ? pixel : pixelOf(before, stride, d.bpp, px, y);
            ASSERT_EQ(pixelOf(after, stride, d.bpp, px, y), want)
                << d.name << " " << what << " at x " << x << ": pixel (" << px << ", " << y << ")";
        }
}

bool available(const Drawer& d) { return kpzFormRuns(d.needs, cpuSupport()); }

TEST(FbGlyph, DrawersStoreExactlyEachGlyphsSetBitsAtEveryStartColumn) {
    for (const Drawer& d : drawers()) {
        if (!available(d)) {
            std::printf("%s: this processor lacks its features, not run\n", d.name);
            continue;
        }
        for (const FontDef* def : {&qortest::terminalFontDef(), &qortest::proportionalFontDef()})
            for (const GlyphDef& g : def->glyphs) {
                if (g.rsb - g.lsb > 32 || g.rows.empty()) continue;
                const std::vector<uint32_t> rows(g.rows.begin(), g.rows.end());
                for (int x = 0; x < 8; x++)
                    checkDrawer(d, rows, x, g.code * 8 + unsigned(x), def->name + " " + std::to_string(g.code));
            }
        // Full rows, empty rows and a row with only its last column, at far columns too.
        const std::vector<uint32_t> edges = {0xFFFFFFFFu, 0, 0x80000000u, 1, 0x0F0F0F0Fu, 0xF0000001u};
        for (int x : {0, 3, 9, 13, 16}) checkDrawer(d, edges, x, 77u + unsigned(x), "edge rows");
    }
}

TEST(FbGlyph, BitsOneZeroOneOneAtColumnFiveSetPixelsFiveSixAndEight) {
    for (const Drawer& d : drawers()) {
        if (!available(d)) continue;
        const FbStride stride = FbStride(16 * d.bpp / 32);
        std::vector<FbBits> buf(size_t(stride), 0);
        FbStip bits = 0b1011;
        d.fn(buf.data(), stride, d.bpp, &bits, fbReplicatePixel(0xFFFFFFFFu, d.bpp), 5, 1);
        std::string set;
        for (int x = 0; x < 16; x++)
            if (pixelOf(buf, stride, d.bpp, x, 0)) set += std::to_string(x) + " ";
        EXPECT_EQ(set, "5 6 8 ") << d.name;
    }
}

TEST(FbGlyph, GlyphInHoldsOnlyForRectanglesWhollyInsideTheRegion) {
    qortest::CoreServer server;
    // Two boxes side by side with a gap of one column, and one below the first.
    BoxRec boxes[] = {{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 10, 10, 20}};
    RegionPtr r = RegionCreate(nullptr, 0);
    for (BoxRec& b : boxes) {
        RegionPtr part = RegionCreate(&b, 1);
        RegionUnion(r, r, part);
        RegionDestroy(part);
    }
    struct {
        int x, y, w, h;
        bool in;
    } cases[] = {
        {0, 0, 10, 10, true},
        {2, 2, 3, 3, true},
        {11, 0, 9, 10, true},
        {0, 5, 10, 15, true},
        {5, 0, 10, 5, false},     // across the gap
        {-1, 0, 4, 4, false},     // past the extents
        {0, 18, 5, 3, false},     // past the extents
        {15, 5, 6, 2, false},     // past the extents
        {12, 12, 3, 3, false},    // inside the extents, outside every box
        {40000, 0, 2, 2, false},  // beyond 16-bit coordinates
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(fbGlyphIn(r, c.x, c.y, c.w, c.h)), c.in) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    RegionDestroy(r);
}

// A GC whose PolyGlyphBlt and ImageGlyphBlt also record each call.
struct GlyphCall {
    bool image;
    int x;
    unsigned n;
};
std::vector<GlyphCall>* recorded = nullptr;
const GCOps* realOps = nullptr;
void recordPoly(DrawablePtr d, GCPtr gc, int x, int y, unsigned n, CharInfoPtr* ppci, void* base) {
    recorded->push_back({false, x, n});
    realOps->PolyGlyphBlt(d, gc, x, y, n, ppci, base);
}
void recordImage(DrawablePtr d, GCPtr gc, int x, int y, unsigned n, CharInfoPtr* ppci, void* base) {
    recorded->push_back({true, x, n});
    realOps->ImageGlyphBlt(d, gc, x, y, n, ppci, base);
}

class FbText : public ::testing::Test {
protected:
    void SetUp() override { ddxInstallHooks(&qortest::fontDoubleHooks()); }
    void TearDown() override { ddxInstallHooks(nullptr); }
    GCPtr textGC(PixmapPtr pix, FontPtr font, int alu = GXcopy) {
        GCPtr gc = server.gc(pix->drawable.depth);
        ChangeGCVal v[4];
        v[0].val = CARD32(alu);
        v[1].val = 0x00ABCDEFu;  // foreground
        v[2].val = 0x00123456u;  // background
        v[3].ptr = font;
        EXPECT_EQ(ChangeGC(nullptr, gc, GCFunction | GCForeground | GCBackground | GCFont, v), Success);
        ValidateGC(&pix->drawable, gc);
        return gc;
    }
    qortest::FbServer server{qortest::FbScreenOptions{true}};
};

TEST_F(FbText, PolyTextReturnsThePenAfterTheGlyphsFound) {
    FontDouble term(qortest::terminalFontDef()), prop(qortest::proportionalFontDef());
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 64, 32, 24, 0);
    auto advance = [&](const FontDef& def, unsigned code) {
        for (const GlyphDef& g : def.glyphs)
            if (g.code == code) return g.width;
        return 0;
    };
    struct {
        FontDouble* font;
        bool wide;
        std::vector<uint8_t> chars;
        int want;  // the advance
    } cases[] = {
        {&term, false, {'A', 0x80, 'B', 0xFF}, 12},   // 0x80 and above are not in the font
        {&term, true, {0, 'A', 1, 'A', 0, 0x7F}, 6},  // one row: linear, row 1 is past the end
        {&prop, false, {0x21, 0x2C, 0x22}, advance(prop.def(), 0x21) + advance(prop.def(), 0x22)},  // 0x2C is a gap
        {&prop,
         true,
         {1, 1, 0, 0x21, 2, 0x21, 1, 0x04},  // by row and column; row 2 and 0x104 are missing
         advance(prop.def(), 0x101) + advance(prop.def(), 0x21)},
        {&prop, false, {0x20, 0x20}, 8},  // empty glyphs advance too
        {&prop, false, {0x22}, -5},       // negative advance
    };
    for (const auto& c : cases) {
        GCPtr gc = textGC(pix, c.font->font());
        std::vector<uint8_t> buf = c.chars;
        buf.resize(buf.size() + 2);
        const int n = int(c.chars.size()) / (c.wide ? 2 : 1);
        const int got =
            c.wide ? gc->ops->PolyText16(&pix->drawable, gc, 7, 20, n, reinterpret_cast<unsigned short*>(buf.data()))
                   : gc->ops->PolyText8(&pix->drawable, gc, 7, 20, n, reinterpret_cast<char*>(buf.data()));
        EXPECT_EQ(got, 7 + c.want) << c.font->def().name << " " << c.chars.size() << " bytes";
        FreeGC(gc, 0);
    }
    server.screen->DestroyPixmap(pix);
}

TEST_F(FbText, LongStringsAreDrawnInPiecesOf255EachStartingWhereTheLastEnded) {
    FontDouble term(qortest::terminalFontDef());
    PixmapPtr pix = server.screen->CreatePixmap(server.screen, 64, 32, 8, 0);
    std::vector<GlyphCall> calls;
    for (bool image : {false, true}) {
        GCPtr gc = textGC(pix, term.font());
        GCOps ops = *gc->ops;
        realOps = gc->ops;
        recorded = &calls;
        ops.PolyGlyphBlt = recordPoly;
        ops.ImageGlyphBlt = recordImage;
        gc->ops = &ops;
        calls.clear();
        // 600 characters, every tenth missing.
        std::vector<char> text(600);
        for (size_t i = 0; i < text.size(); i++) text[i] = char(i % 10 == 9 ? 0x90 : 'a' + i % 26);
        if (image) {
            gc->ops->ImageText8(&pix->drawable, gc, -3, 10, int(text.size()), text.data());
        } else {
            EXPECT_EQ(gc->ops->PolyText8(&pix->drawable, gc, -3, 10, int(text.size()), text.data()), -3 + 540 * 6);
        }
        ASSERT_EQ(calls.size(), 3u);
        // 255, 255 and 90 characters, of which 230, 229 and 81 exist.
        const unsigned found[] = {230, 229, 81};
        int x = -3;
        for (size_t i = 0; i < 3; i++) {
            EXPECT_EQ(calls[i].image, image);
            EXPECT_EQ(calls[i].n, found[i]) << i;
            EXPECT_EQ(calls[i].x, x) << i;
            x += int(found[i]) * 6;
        }
        gc->ops = realOps;
        FreeGC(gc, 0);
    }
    recorded = nullptr;
    server.screen->DestroyPixmap(pix);
}

// Image text's box: the function does not apply, it runs left of the pen when the
// advances sum to less than zero, and parts of 7 and 8 columns (one fill routine or
// the other) give the same pixels.
TEST_F(FbText, ImageTextBackgroundBox) {
    FontDef def;
    def.name = "box";
    def.ascent = 3;
    def.descent = 1;
    def.glyphs.push_back({1, 0, 1, -5, 1, 0, {0}});  // one blank column, advance -5
    def.glyphs.push_back({2, 0, 1, 4, 1, 0, {0}});   // one blank column, advance 4
    FontDouble font(def);
    struct {
        int depth;
        char chars[3];
        int clipX, clipW;  // 0 width: no clip
    } cases[] = {
        {24, {1, 1, 0}, 0, 0},  {8, {1, 1, 0}, 0, 0},   {16, {2, 1, 0}, 0, 0},  {1, {1, 2, 0}, 0, 0},
        {24, {2, 2, 0}, 21, 7}, {24, {2, 2, 0}, 20, 8}, {8, {2, 2, 0}, 21, 7},  {8, {2, 2, 0}, 20, 8},
        {32, {2, 2, 0}, 21, 7}, {32, {2, 2, 0}, 20, 8}, {16, {2, 2, 0}, 21, 7}, {16, {2, 2, 0}, 20, 8},
        {4, {1, 1, 0}, 11, 7},  {4, {1, 1, 0}, 11, 8},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> results[2];
        const int sum = (c.chars[0] == 1 ? -5 : 4) + (c.chars[1] == 1 ? -5 : 4);
        int x1 = 20 + std::min(0, sum), x2 = 20 + std::max(0, sum);
        if (c.clipW) {
            x1 = std::max(x1, c.clipX);
            x2 = std::min(x2, c.clipX + c.clipW);
        }
        for (int pass = 0; pass < 2; pass++) {
            PixmapPtr pix = server.screen->CreatePixmap(server.screen, 40, 10, c.depth, 0);
            memset(pix->devPrivate, 0x5A, size_t(pix->devKind) * 10);
            std::vector<uint32_t> before;
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 40; x++) before.push_back(qortest::fbPixel(pix, x, y));
            GCPtr gc = textGC(pix, font.font(), pass ? 0x6 /* xor */ : GXcopy);
            if (c.clipW) {
                xRectangle* r = static_cast<xRectangle*>(malloc(sizeof(xRectangle)));
                *r = {int16_t(c.clipX), 0, uint16_t(c.clipW), 10};
                gc->funcs->ChangeClip(gc, CT_UNSORTED, r, 1);
                ValidateGC(&pix->drawable, gc);
            }
            gc->ops->ImageText8(&pix->drawable, gc, 20, 5, 2, const_cast<char*>(c.chars));
            const uint32_t planes = c.depth == 32 ? ~0u : (1u << c.depth) - 1;
            const uint32_t bg = 0x00123456u & planes;
            for (int y = 0; y < 10; y++)
                for (int x = 0; x < 40; x++) {
                    const bool inBox = y >= 2 && y < 6 && x >= x1 && x < x2;
                    results[pass].push_back(qortest::fbPixel(pix, x, y));
                    EXPECT_EQ(qortest::fbPixel(pix, x, y) & planes, (inBox ? bg : before[size_t(y * 40 + x)]) & planes)
                        << "depth " << c.depth << " clip " << c.clipX << "+" << c.clipW << " pass " << pass << " (" << x
                        << ", " << y << ")";
                }
            FreeGC(gc, 0);
            server.screen->DestroyPixmap(pix);
        }
        EXPECT_EQ(results[0], results[1]) << "GXxor differs from GXcopy at depth " << c.depth;
    }
}

}  // namespace
