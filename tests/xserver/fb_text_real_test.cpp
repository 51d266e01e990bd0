// Core text compared with Xvfb.  One glyph table feeds both servers: our font double
// and, written as BDF and converted with bdftopcf and mkfontdir, a font on Xvfb's font
// path.  Two fonts: a 6 x 13 terminal font (16-bit strings looked up linearly) and a
// proportional font with negative bearings, zero and negative advances, an empty
// glyph and glyphs up to 33 columns wide (16-bit strings looked up by row and column).
// The rows cover PolyText8/16 and ImageText8/16, unclipped, clipped by rectangles or
// bitmaps and partly outside the pixmap; the 16 functions (GXcopy, GXxor and GXinvert
// most often), plane masks, solid, tiled, stippled and opaque-stippled fills, depths 1,
// 4, 8, 16, 24 and 32, missing characters and 300-character strings.  The 32-bit rows
// run again with each processor-feature cap.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/cpu_support.h"
#include "support/xscreen/draw_compare.h"
#include "support/xscreen/font_double.h"
#include "xserver/fb_fixture.h"

namespace {

using qortest::DrawClip;
using qortest::DrawCompare;
using qortest::DrawRow;
using qortest::FontDef;
using qortest::FontDouble;

// One Xvfb and one pair of fonts for the whole program.
struct Fonts {
    qortest::TempDir dir;
    std::string why;
    uint32_t xvfb[2] = {};
    std::unique_ptr<FontDouble> ours[2];
    const FontDef* defs[2] = {&qortest::terminalFontDef(), &qortest::proportionalFontDef()};
};

Fonts& fonts(DrawCompare& d) {
    static Fonts f;
    static const bool ready = [&] {
        if (!qortest::makeFontDirectory(f.dir, {f.defs[0], f.defs[1]}, &f.why)) return false;
        if (!d.appendFontPath(f.dir.path(), &f.why)) return false;
        for (int i = 0; i < 2; i++) {
            f.xvfb[i] = d.openFont(f.defs[i]->name, &f.why);
            if (!f.xvfb[i]) return false;
            f.ours[i] = std::make_unique<FontDouble>(*f.defs[i]);
        }
        return true;
    }();
    (void)ready;
    return f;
}

DrawCompare& oracle() {
    std::string why;
    DrawCompare& d = qortest::sharedDrawCompare(&why);
    if (!why.empty() || !d.connection()) ADD_FAILURE() << why;
    return d;
}

// Characters of a font, now and then one it lacks.
std::vector<uint8_t> randomText(std::mt19937& rng, const FontDef& def, bool wide, bool twoD, int count) {
    std::vector<uint8_t> t;
    for (int i = 0; i < count; i++) {
        unsigned code = def.glyphs[rng() % def.glyphs.size()].code;
        if (rng() % 12 == 0) code = twoD ? 0x200 + rng() % 256 : (wide ? 0x300 : 0) + 0x7F + rng() % 129;
        if (rng() % 16 == 0) code = 0x20 + rng() % 0x5F;  // maybe a gap of the proportional font
        if (wide) {
            t.push_back(uint8_t(code >> 8));
            t.push_back(uint8_t(code));
        } else {
            t.push_back(uint8_t(code));
        }
    }
    return t;
}

DrawRow textRow(int n, Fonts& f) {
    static const int depths[] = {1, 4, 8, 16, 24, 32};
    static const uint8_t opcodes[] = {XCB_POLY_TEXT_8, XCB_POLY_TEXT_16, XCB_IMAGE_TEXT_8, XCB_IMAGE_TEXT_16};
    static const uint32_t planeMasks[] = {~0u, ~0u, ~0u, 0x00ff00ffu, 0x0fu};
    std::mt19937 rng{uint32_t(n) * 2654435761u + 7};
    DrawRow row;
    row.number = n;
    const int which = n % 2;
    const FontDef& def = *f.defs[which];
    row.depth = depths[(n / 8) % 6];
    row.width = 8 + int(rng() % 120);
    row.height = 8 + int(rng() % 32);
    row.guarded = n % 9 == 4;
    const int functions[] = {XCB_GX_COPY, XCB_GX_XOR, XCB_GX_INVERT, int(rng() % 16)};
    row.set(XCB_GC_FUNCTION, uint32_t(functions[(n / 48) % 4]));
    row.set(XCB_GC_PLANE_MASK, planeMasks[(n / 5) % 5]);
    row.set(XCB_GC_FOREGROUND, uint32_t(rng()));
    row.set(XCB_GC_BACKGROUND, uint32_t(rng()));
    // Solid (twice as often), tiled, stippled and opaque-stippled fills.
    const int style = std::max(0, int((n / 11) % 5) - 1);
    if (style) {
        row.set(XCB_GC_FILL_STYLE, uint32_t(style));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_X, uint32_t(int32_t(int(rng() % 41) - 20)));
        row.set(XCB_GC_TILE_STIPPLE_ORIGIN_Y, uint32_t(int32_t(int(rng() % 41) - 20)));
        const int patW = 1 + int(rng() % 40), patH = 1 + int(rng() % 12);
        if (style == XCB_FILL_STYLE_TILED)
            row.tile = qortest::drawRandomPattern(row.depth, patW, patH, uint32_t(n));
        else
            row.stipple = qortest::drawRandomPattern(1, patW, patH, uint32_t(n));
    }

    DrawClip& clip = row.clip;
    const int clipKind = (n / 3) % 5;  // none (twice), 1 or 5 rectangles, a bitmap
    clip.originX = int16_t(int(rng() % 9) - 4);
    clip.originY = int16_t(int(rng() % 9) - 4);
    if (clipKind == 2 || clipKind == 3) {
        clip.kind = DrawClip::Rectangles;
        for (int i = 0; i < (clipKind == 2 ? 1 : 5); i++)
            clip.rects.push_back({int16_t(int(rng() % unsigned(row.width)) - 4),
                                  int16_t(int(rng() % unsigned(row.height)) - 4), uint16_t(1 + rng() % 60),
                                  uint16_t(1 + rng() % 24)});
    } else if (clipKind == 4) {
        clip.kind = DrawClip::Bitmap;
        clip.bitmapWidth = row.width;
        clip.bitmapHeight = row.height;
        const size_t stride = ((size_t(row.width) + 31) / 32) * 4;
        clip.bitmap.resize(stride * size_t(row.height));
        for (auto& b : clip.bitmap) b = uint8_t(rng() | rng());
    }

    auto& q = row.request;
    q.opcode = opcodes[(n / 2) % 4];
    const bool wide = q.opcode == XCB_POLY_TEXT_16 || q.opcode == XCB_IMAGE_TEXT_16;
    q.text = randomText(rng, def, wide, which == 1, 1 + int(rng() % 16));
    q.x = int16_t(int(rng() % unsigned(row.width + 8)) - 12);
    q.y = int16_t(int(rng() % unsigned(row.height + 12)) - 2);
    if (n % 7 == 0) {  // well inside, where every narrow glyph fits the clip
        q.x = 14;
        q.y = 14;
        row.width = std::max(row.width, 100);
        row.height = std::max(row.height, 32);
        clip = DrawClip{};
    }
    q.xvfbFont = f.xvfb[which];
    q.font = f.ours[which]->font();
    return row;
}

// Rows of 300 characters (drawn by us in pieces of at most 255 glyphs).
DrawRow longRow(int n, Fonts& f) {
    DrawRow row = textRow(n, f);
    row.width = 1900;
    row.height = 30;
    row.clip = DrawClip{};
    std::mt19937 rng{uint32_t(n)};
    const auto& q0 = row.request;
    const bool wide = q0.opcode == XCB_POLY_TEXT_16 || q0.opcode == XCB_IMAGE_TEXT_16;
    row.request.text = randomText(rng, *f.defs[n % 2], wide, n % 2 == 1, 300);
    row.request.x = 3;
    row.request.y = 18;
    return row;
}

class FbTextReal : public ::testing::Test {
protected:
    void SetUp() override {
        ddxInstallHooks(&qortest::fontDoubleHooks());
        saved_ = kpzCPU;
    }
    void TearDown() override {
        kpzCPU = saved_;
        ddxInstallHooks(nullptr);
    }
    void compare(const std::vector<DrawRow>& rows, const char* outDir) {
        DrawCompare& d = oracle();
        ASSERT_NE(d.connection(), nullptr);
        Fonts& f = fonts(d);
        ASSERT_TRUE(f.why.empty()) << f.why;
        qortest::FbScreenOptions options;
        options.depth16 = true;
        options.damage = true;
        qortest::FbServer server(options);
        const std::vector<std::string> problems = d.run(server.screen, rows, outDir);
        for (size_t i = 0; i < problems.size() && i < 20; i++) ADD_FAILURE() << problems[i];
        EXPECT_TRUE(problems.empty()) << problems.size() << " of " << rows.size() << " rows differ";
    }
    uint32_t saved_ = 0;
};

TEST_F(FbTextReal, TextRowsEqualXvfbs) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    Fonts& f = fonts(d);
    ASSERT_TRUE(f.why.empty()) << f.why;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 1536; n++) rows.push_back(textRow(n, f));
    for (int n = 0; n < 16; n++) rows.push_back(longRow(20000 + n, f));
    compare(rows, "fb_text_failures");
}

// The 32-bit rows under each cap of the drawing builds: plain code, the AVX build,
// the AVX2 build.  A cap the processor lacks runs the next lower build.
TEST_F(FbTextReal, ThirtyTwoBitRowsEqualXvfbsUnderEveryBuild) {
    DrawCompare& d = oracle();
    ASSERT_NE(d.connection(), nullptr);
    Fonts& f = fonts(d);
    ASSERT_TRUE(f.why.empty()) << f.why;
    std::vector<DrawRow> rows;
    for (int n = 0; n < 1536; n++) {
        DrawRow row = textRow(n, f);
        if (row.depth >= 24) rows.push_back(row);
    }
    const uint32_t have = cpuSupport();
    for (uint32_t cap : {0u, CPU_AVX, CPU_AVX | CPU_AVX2}) {
        SCOPED_TRACE("feature cap " + std::to_string(cap));
        if ((have & cap) != cap)
            std::printf("this processor lacks features 0x%x: that build is not run\n", cap & ~have);
        kpzCPU = have & cap;
        compare(rows, "fb_text_build_failures");
    }
}

}  // namespace
