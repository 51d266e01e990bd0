// Glyph tables of test fonts, without any X server of ours: the terminal and the
// proportional fonts and random ones, their BDF text and a font directory made from
// them for an X server (bdftopcf, mkfontdir), so that the server under test and a
// reference server draw the same glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

struct GlyphDef {
    unsigned code = 0;  // row * 256 + column
    int lsb = 0, rsb = 0, width = 0, ascent = 0, descent = 0;
    // One entry a row (ascent + descent rows): bit i is column i, left to right.
    std::vector<uint64_t> rows;
};

struct FontDef {
    std::string name;  // the font's full name (what the X server opens)
    int ascent = 0, descent = 0;
    int pointSize = 120;  // decipoints, for the BDF header
    std::vector<GlyphDef> glyphs;
};

// Byte b of a glyph row as the session sends it (AddGlyph): eight columns from 8 * b
// on, the leftmost in the most significant bit.
inline uint8_t glyphRowByte(uint64_t row, int b) {
    uint8_t out = 0;
    for (int i = 0; i < 8; i++)
        if (row >> (8 * b + i) & 1) out |= uint8_t(0x80u >> i);
    return out;
}

// The 6 x 13 terminal font (every glyph fills its cell; codes 0-126, some blank).
const FontDef& terminalFontDef();
// The proportional font: negative bearings, zero and negative advances, an empty
// glyph, glyphs 1 to 33 columns wide, gaps in the codes, and a second row (codes
// 0x100 and up) so that its 16-bit strings are looked up by row and column.
const FontDef& proportionalFontDef();
// A font of `count` glyphs with random metrics (bearings -8..8, widths -4..40, advances
// -10..20, ascents and descents -2..20) and random bits at codes 0-63 and 0x100-0x13F,
// seeded.
FontDef randomFontDef(uint32_t seed, int count);

// The BDF text of a font.
std::string fontBdf(const FontDef& def);

// A font directory with the fonts (BDF, then PCF through bdftopcf, then fonts.dir
// through mkfontdir) in a temporary folder; false with the tool's output otherwise.
bool makeFontDirectory(const TempDir& dir, const std::vector<const FontDef*>& fonts, std::string* why);

}  // namespace qortest
