// Engine fonts and core text through the real handler table over the device screen:
// the glyph table CreateFont and AddGlyph build (row padding, replaced glyphs, the
// column look-ups of each encoding), DrawText's kinds and what they draw, a font kept
// alive by a GC, and the requests refused (right bearing left of the left one, a
// negative height, a bitmap short of its rows: errors, nothing kept, clean under the
// sanitizers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/fonts.h"
#include "device_screen_fixture.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/dix.h"
#include "xserver/include/fontstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/resource.h"

namespace qortest {
namespace {

namespace pl = plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kPix = kBase + 1, kGC = kBase + 2, kFont = kBase + 3, kRow1 = kBase + 4, kGC2 = kBase + 5,
                   kNew = kBase + 40;
constexpr int kW = 40, kH = 20;

pl::Packet createFont(uint32_t id, uint8_t firstRow, uint8_t lastRow, uint8_t firstCol, uint8_t lastCol,
                      uint16_t ascent = 8, uint16_t descent = 2) {
    return pl::Writer().u32(id).u8(firstRow).u8(lastRow).u8(firstCol).u8(lastCol).u16(ascent).u16(descent).packet(87);
}

// AddGlyph in the 16-bit metric form: the bitmap `bits`, or (when empty) every row
// byte 0xFF, short by `cut` bytes.
pl::Packet addGlyph(uint32_t id, uint8_t row, uint8_t col, int16_t left, int16_t right, int16_t width, int16_t ascent,
                    int16_t descent, std::vector<uint8_t> bits = {}, int cut = 0) {
    pl::Writer w;
    w.u32(id).u8(row).u8(col).u8(0);
    for (int16_t v : {left, right, width, ascent, descent}) w.u16(uint16_t(v));
    if (bits.empty())
        bits.assign(size_t(std::max(0, (right - left + 7) / 8 * std::max(0, ascent + descent) - cut)), 0xFF);
    return w.bytes(bits).packet(88);
}

pl::Packet drawText(uint8_t kind, int16_t x, int16_t y, const std::vector<uint8_t>& chars, uint32_t gc = kGC) {
    return pl::Writer().u32(kPix).u32(gc).u8(kind).u16(uint16_t(x)).u16(uint16_t(y)).bytes(chars).packet(84);
}

// A GC of depth 8: foreground 0xFF, background 0x40, the font.
pl::Packet createGC(uint32_t gc, uint32_t font) {
    return pl::Writer().u32(gc).u8(8).u32(GCForeground | GCBackground | GCFont).u32(0xFF).u32(0x40).u32(font).packet(3);
}

class Fonts : public ::testing::Test {
protected:
    Fonts() {
        EXPECT_EQ(run({pl::Writer().u32(kPix).u8(1).u16(0).u16(0).u16(kW).u16(kH).u8(8).packet(1),
                       createFont(kFont, 0, 1, 0x20, 0x7E), createGC(kGC, kFont)}),
                  (std::vector<int>{0, 0, 0}));
    }
    ~Fonts() override { drainSignals(); }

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
    FontPtr font(uint32_t id) {
        void* p = nullptr;
        return dixLookupResourceByType(&p, id, RT_FONT, serverClient, DixReadAccess) == Success ? static_cast<FontPtr>(p)
                                                                                                : nullptr;
    }
    CharInfoPtr glyph(uint32_t id, unsigned row, unsigned col) {
        FontPtr f = font(id);
        return static_cast<CharInfoPtr*>(f->devPrivate)[(row - f->info.firstRow) * 257 + col];
    }
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> out(size_t(kW) * kH);
        DrawablePtr d = nullptr;
        EXPECT_EQ(dixLookupDrawable(&d, kPix, serverClient, M_ANY, DixReadAccess), Success);
        d->pScreen->GetImage(d, 0, 0, kW, kH, 2 /* ZPixmap */, ~0ul, reinterpret_cast<char*>(out.data()));
        return out;
    }
    void clear() {
        ASSERT_EQ(run({pl::Writer().u32(kGC2).u8(8).u32(GCForeground).u32(0).packet(3),
                       pl::Writer().u32(kPix).u32(kGC2).u16(0).u16(0).u16(kW).u16(kH).packet(14),
                       pl::Writer().u32(kGC2).packet(5)}),
                  (std::vector<int>{0, 0, 0}));
    }
    static int count(const std::vector<uint8_t>& px, uint8_t v) {
        int n = 0;
        for (uint8_t p : px) n += p == v;
        return n;
    }

    DeviceScreenServer server_{64, 48};
    RecordingPio pio_;
};

TEST_F(Fonts, GlyphRowsArePaddedToFourBytesAndReplaced) {
    // Bearings -1 and 9: 10 columns, 2 bytes a row received, 4 kept.
    ASSERT_EQ(run({addGlyph(kFont, 0, 'A', -1, 9, 11, 3, 1, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17})}),
              std::vector<int>{0});
    CharInfoPtr a = glyph(kFont, 0, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->metrics.leftSideBearing, -1);
    EXPECT_EQ(a->metrics.rightSideBearing, 9);
    EXPECT_EQ(a->metrics.characterWidth, 11);
    EXPECT_EQ(a->bits, reinterpret_cast<char*>(a + 1));
    // Received most significant bit first, kept least significant bit first.
    const auto reversed = [](uint8_t v) {
        uint8_t out = 0;
        for (int i = 0; i < 8; i++) out |= uint8_t((v >> i & 1) << (7 - i));
        return out;
    };
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(a->bits);
    for (int r = 0; r < 4; r++) {
        EXPECT_EQ(bits[4 * r], reversed(uint8_t(0x10 + 2 * r)));
        EXPECT_EQ(bits[4 * r + 1], reversed(uint8_t(0x11 + 2 * r)) & 3);  // columns 8 and 9 only
        EXPECT_EQ(bits[4 * r + 2], 0);
        EXPECT_EQ(bits[4 * r + 3], 0);
    }
    EXPECT_FALSE(font(kFont)->info.terminalFont);

    // The compact form: signed bytes.  It replaces the glyph at the same place (the
    // old one freed: the sanitizer sees a leak otherwise).
    ASSERT_EQ(run({pl::Writer().u32(kFont).u8(0).u8('A').u8(2).u8(0xFE).u8(3).u8(6).u8(2).u8(0xFF).u8(0xA5).packet(88)}),
              std::vector<int>{0});
    a = glyph(kFont, 0, 'A');
    EXPECT_EQ(a->metrics.leftSideBearing, -2);
    EXPECT_EQ(a->metrics.rightSideBearing, 3);
    EXPECT_EQ(a->metrics.ascent, 2);
    EXPECT_EQ(a->metrics.descent, -1);
    EXPECT_EQ(uint8_t(a->bits[0]), reversed(0xA5) & 0x1F);  // five columns
    // Row 1 of the font holds a glyph of its own.
    ASSERT_EQ(run({addGlyph(kFont, 1, 'A', 0, 4, 5, 2, 0)}), std::vector<int>{0});
    EXPECT_NE(glyph(kFont, 1, 'A'), glyph(kFont, 0, 'A'));
}

TEST_F(Fonts, EachEncodingFindsTheGlyphsAddGlyphStored) {
    // A font whose first column is above 0, with a glyph below its range too.
    ASSERT_EQ(run({createFont(kNew, 0, 0, 0x41, 0x43), addGlyph(kNew, 0, 0x41, 0, 3, 4, 3, 0),
                   addGlyph(kNew, 0, 0x43, 0, 3, 4, 3, 0), addGlyph(kNew, 0, 0x30, 0, 3, 4, 3, 0),
                   addGlyph(kNew, 0, 0xFF, 0, 3, 4, 3, 0)}),
              (std::vector<int>(5, 0)));
    FontPtr f = font(kNew);
    CharInfoPtr out[8] = {};
    unsigned long n = 99;
    unsigned char eight[] = {0x41, 0x42, 0x43, 0x44, 0xFF};
    dixGetGlyphs(f, 5, eight, Linear8Bit, &n, out);
    ASSERT_EQ(n, 2u);  // 0x42 has no glyph; 0x44 and 0xFF lie past the last column
    EXPECT_EQ(out[0], glyph(kNew, 0, 0x41));
    EXPECT_EQ(out[1], glyph(kNew, 0, 0x43));
    // Linear 16-bit: the code is the absolute column, as the 8-bit look-up reads it.
    unsigned char wide[] = {0, 0x43, 0, 0x41, 1, 0x41, 0, 0x44};
    dixGetGlyphs(f, 4, wide, Linear16Bit, &n, out);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(out[0], glyph(kNew, 0, 0x43));
    EXPECT_EQ(out[1], glyph(kNew, 0, 0x41));
    // Two-dimensional: the first byte is the row.
    ASSERT_EQ(run({addGlyph(kFont, 1, 0x21, 0, 3, 4, 3, 0), addGlyph(kFont, 0, 0x21, 0, 3, 4, 3, 0)}),
              (std::vector<int>{0, 0}));
    unsigned char twoD[] = {1, 0x21, 2, 0x21, 0, 0x21, 1, 0x22};
    dixGetGlyphs(font(kFont), 4, twoD, TwoD16Bit, &n, out);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(out[0], glyph(kFont, 1, 0x21));
    EXPECT_EQ(out[1], glyph(kFont, 0, 0x21));
    dixGetGlyphs(font(kFont), 4, twoD, 7, &n, out);
    EXPECT_EQ(n, 0u);
}

TEST_F(Fonts, DrawTextKindsAndTheirPixels) {
    // A 4 x 4 block glyph advancing 5 at 'a', and in row 1 of the font at 0x0161.
    // Its rows arrive as 0xFF: the bits past the glyph's 4 columns are not drawn.
    ASSERT_EQ(run({addGlyph(kFont, 0, 'a', 0, 4, 5, 3, 1), addGlyph(kFont, 1, 'a', 0, 4, 5, 3, 1)}),
              (std::vector<int>{0, 0}));
    constexpr int kInk = 16;
    struct Row {
        const char* name;
        pl::Packet packet;
        int result;
        int ink, background;  // pixels of the foreground and of the background
    };
    const Row rows[] = {
        {"kind 0", drawText(0, 2, 10, {'a'}), BadValue, 0, 0},
        {"kind 3", drawText(3, 2, 10, {'a'}), BadValue, 0, 0},
        {"8-bit poly text", drawText(1, 2, 10, {'a', 'a', 'b'}), 0, 2 * kInk, 0},
        // 8 + 2 rows of the font's ascent and descent, 5 pixels an advance.
        {"8-bit image text (kind 5)", drawText(5, 2, 10, {'a', 'a'}), 0, 2 * kInk, 10 * 10 - 2 * kInk},
        {"16-bit poly text, by row and column", drawText(2, 2, 10, {1, 'a', 0, 'a', 0}), 0, 2 * kInk, 0},
        {"16-bit image text (kind 6)", drawText(6, 2, 10, {1, 'a', 7, 'a'}), 0, kInk, 5 * 10 - kInk},
        {"no characters", drawText(1, 2, 10, {}), 0, 0, 0},
        {"short of the position", pl::Writer().u32(kPix).u32(kGC).u8(1).u16(2).u8(10).packet(84), BadLength, 0, 0},
        {"an unknown GC", drawText(1, 2, 10, {'a'}, kBase + 77), BadGC, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        EXPECT_EQ(run({row.packet}), std::vector<int>{row.result});
        const std::vector<uint8_t> px = pixels();
        EXPECT_EQ(count(px, 0xFF), row.ink);
        EXPECT_EQ(count(px, 0x40), row.background);
    }

    // A font whose first row is 1 draws no 8-bit text, and 16-bit text by row.
    ASSERT_EQ(run({createFont(kRow1, 1, 1, 0, 0x7F), addGlyph(kRow1, 1, 'a', 0, 4, 5, 3, 1),
                   pl::Writer().u32(kGC).u32(GCFont).u32(kRow1).packet(4)}),
              (std::vector<int>{0, 0, 0}));
    clear();
    ASSERT_EQ(run({drawText(1, 2, 10, {'a', 1, 'a'})}), std::vector<int>{0});
    EXPECT_EQ(count(pixels(), 0xFF), 0);
    ASSERT_EQ(run({drawText(2, 2, 10, {1, 'a'})}), std::vector<int>{0});
    EXPECT_EQ(count(pixels(), 0xFF), kInk);
}

TEST_F(Fonts, AStringLongerThanTheGlyphListIsDrawnInPieces) {
    // One-column glyphs advancing 1: 300 of them ink 300 columns, the last ones
    // where the first piece of 255 ended.
    ASSERT_EQ(run({pl::Writer().u32(kNew).u8(1).u16(0).u16(0).u16(320).u16(4).u8(8).packet(1),
                   addGlyph(kFont, 0, 'i', 0, 1, 1, 1, 0)}),
              (std::vector<int>{0, 0}));
    ASSERT_EQ(run({pl::Writer().u32(kNew).u32(kGC).u8(1).u16(5).u16(2).bytes(std::vector<uint8_t>(300, 'i')).packet(84)}),
              std::vector<int>{0});
    std::vector<uint8_t> row(320 * 4);
    DrawablePtr d = nullptr;
    ASSERT_EQ(dixLookupDrawable(&d, kNew, serverClient, M_ANY, DixReadAccess), Success);
    d->pScreen->GetImage(d, 0, 1, 320, 1, 2, ~0ul, reinterpret_cast<char*>(row.data()));
    for (int x = 0; x < 320; x++) EXPECT_EQ(row[size_t(x)], x >= 5 && x < 305 ? 0xFF : 0) << "column " << x;
}

TEST_F(Fonts, AGCKeepsItsFontAfterDestroyFont) {
    ASSERT_EQ(run({addGlyph(kFont, 0, 'a', 0, 4, 5, 3, 1), pl::Writer().u32(kFont).packet(85)}),
              (std::vector<int>{0, 0}));
    EXPECT_EQ(font(kFont), nullptr);
    EXPECT_EQ(run({pl::Writer().u32(kFont).packet(85), addGlyph(kFont, 0, 'b', 0, 1, 1, 1, 0)}),
              (std::vector<int>{BadFont, BadFont}));
    // The GC still draws with it; freeing the GC releases it (a leak otherwise).
    clear();
    ASSERT_EQ(run({drawText(1, 2, 10, {'a'})}), std::vector<int>{0});
    EXPECT_EQ(count(pixels(), 0xFF), 16);
    GCPtr gc = nullptr;
    ASSERT_EQ(dixLookupGC(&gc, kGC, serverClient, DixReadAccess), Success);
    EXPECT_EQ(gc->font->refcnt, 1);
    ASSERT_EQ(run({pl::Writer().u32(kGC).packet(5)}), std::vector<int>{0});
    // CloseFont of no font does nothing.
    EXPECT_EQ(CloseFont(nullptr, 0), 0);
}

TEST_F(Fonts, RefusedRequestsKeepNothing) {
    ASSERT_EQ(run({createFont(kRow1, 1, 1, 0, 0x7F)}), std::vector<int>{0});
    struct Row {
        const char* name;
        pl::Packet packet;
        int result;
    };
    const Row rows[] = {
        {"a right bearing left of the left one", addGlyph(kFont, 0, 'z', 5, 4, 1, 3, 1), BadValue},
        {"a negative height", addGlyph(kFont, 0, 'z', 0, 8, 8, 2, -3), BadValue},
        {"compact metrics with a negative height",
         pl::Writer().u32(kFont).u8(0).u8('z').u8(2).u8(0).u8(8).u8(8).u8(0x80).u8(0x10).packet(88), BadValue},
        {"a bitmap one byte short", addGlyph(kFont, 0, 'z', 0, 12, 12, 5, 2, {}, 1), BadLength},
        {"metrics cut short", pl::Writer().u32(kFont).u8(0).u8('z').u8(0).u16(0).u16(4).u16(4).u16(1).packet(88),
         BadLength},
        {"a row below the font's rows", addGlyph(kRow1, 0, 'z', 0, 1, 1, 1, 0), BadValue},
        {"a row past the font's rows", addGlyph(kFont, 2, 'z', 0, 1, 1, 1, 0), BadValue},
        {"an unknown font", addGlyph(kBase + 99, 0, 'z', 0, 1, 1, 1, 0), BadFont},
        {"CreateFont of an id in use", createFont(kFont, 0, 0, 0, 255), BadIDChoice},
        {"CreateFont with its last row below the first", createFont(kNew, 3, 2, 0, 255), BadValue},
        {"CreateFont short by a byte", pl::Writer().u32(kNew).u32(0).u16(0).u8(0).packet(87), BadLength},
        {"DestroyFont of an unknown font", pl::Writer().u32(kNew).packet(85), BadFont},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run({row.packet}), std::vector<int>{row.result});
        EXPECT_EQ(glyph(kFont, 0, 'z'), nullptr);
        EXPECT_EQ(glyph(kRow1, 1, 'z'), nullptr);
        EXPECT_EQ(font(kNew), nullptr);
    }
    // A glyph of no columns or rows has no bitmap and is kept.
    ASSERT_EQ(run({addGlyph(kFont, 0, ' ', 0, 0, 4, 0, 0)}), std::vector<int>{0});
    EXPECT_EQ(glyph(kFont, 0, ' ')->metrics.characterWidth, 4);
}

}  // namespace
}  // namespace qortest
