/*
 * Builds bitmap fonts in memory from seeded random numbers and writes them out as a font directory
 * for an X server. The two fixed fonts and randomFontDef all draw their glyphs through makeGlyph;
 * fontBdf turns such a definition into BDF text, and makeFontDirectory has that compiled to PCF
 * and indexed. Glyphs depend on the order in which numbers are drawn from the generator, so an
 * added or removed draw changes the glyphs after it.
 */
#include "support/font_defs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace qortest {

namespace {

// One row of pixels with bit 0 leftmost; width 6 gives the mask 0x3F. A width of 64 is handled
// apart because shifting a 64-bit value by 64 is undefined.
uint64_t randomRow(std::mt19937_64& rng, int width) {
    if (width <= 0) return 0;
    const uint64_t mask = width >= 64 ? ~0ull : (1ull << width) - 1;
    return rng() & mask;
}

// width is that of the ink, while g.width holds the advance. When ascent + descent is zero or less
// the glyph has no rows.
GlyphDef makeGlyph(std::mt19937_64& rng, unsigned code, int lsb, int width, int advance, int ascent, int descent) {
    GlyphDef g;
    g.code = code;
    g.lsb = lsb;
    g.rsb = lsb + width;
    g.width = advance;
    g.ascent = ascent;
    g.descent = descent;
    for (int r = 0; r < ascent + descent; r++) g.rows.push_back(randomRow(rng, width));
    return g;
}

FontDef buildTerminal() {
    FontDef f;
    f.name = "-qortest-term-medium-r-normal--13-120-75-75-c-60-iso8859-1";
    f.ascent = 11;
    f.descent = 2;
    std::mt19937_64 rng(613);
    for (unsigned code = 0; code <= 126; code++) {
        GlyphDef g = makeGlyph(rng, code, 0, 6, 6, 11, 2);
        // Blanked only after makeGlyph has drawn the rows, so the generator moves on as for other
        // glyphs.
        if (code == 0x20 || code == 0x60) std::fill(g.rows.begin(), g.rows.end(), 0);
        if (code == 0) std::fill(g.rows.begin(), g.rows.end(), 0x3F);  // a full cell
        f.glyphs.push_back(std::move(g));
    }
    return f;
}

FontDef buildProportional() {
    FontDef f;
    f.name = "-qortest-prop-medium-r-normal--16-120-75-75-p-80-iso10646-1";
    f.ascent = 12;
    f.descent = 4;
    std::mt19937_64 rng(1291);
    auto add = [&](unsigned code) {
        const unsigned c = code & 255;
        if (code == 0x20) {  // an empty glyph that still advances
            f.glyphs.push_back(makeGlyph(rng, code, 0, 0, 4, 0, 0));
            return;
        }
        int width = 1 + int(rng() % 12);
        // The later rule wins: code 0x75 is 117, a multiple of both 9 and 13, and gets width 32.
        // The draw above happens in either case.
        if (c % 9 == 0) width = 33;
        if (c % 13 == 0) width = 32;
        const int lsb = int(rng() % 6) - 3;
        const int ascent = 1 + int(rng() % 14);
        // The lower bound keeps at least one row: ascent 1 with a drawn descent of -1 becomes
        // descent 0.
        const int descent = std::max(1 - ascent, int(rng() % 6) - 1);
        int advance = lsb + width + 1;
        // Here too the later rule wins: 119 is a multiple of 7 and 17 and advances by -5. Code
        // 0x100 has c = 0, which meets every one of these rules, so it gets width 32 and advance
        // -5.
        if (c % 7 == 0) advance = 0;
        if (c % 17 == 0) advance = -5;
        f.glyphs.push_back(makeGlyph(rng, code, lsb, width, advance, ascent, descent));
    };
    // The codes left out, such as 33 and 44, make gaps inside the range, so the font has missing
    // characters too.
    for (unsigned code = 0x20; code <= 0x7E; code++)
        if (code % 11 != 0) add(code);
    for (unsigned code = 0x100; code <= 0x13F; code++)
        if (code % 5 != 0) add(code);
    return f;
}

}  // namespace

const FontDef& terminalFontDef() {
    // Built on the first call and kept until the program ends, so the reference stays valid.
    static const FontDef f = buildTerminal();
    return f;
}

const FontDef& proportionalFontDef() {
    static const FontDef f = buildProportional();
    return f;
}

// count is the number of tries: a code already taken is skipped, so the font can have fewer
// glyphs, and never more than the 128 codes possible.
FontDef randomFontDef(uint32_t seed, int count) {
    FontDef f;
    f.name = "random";
    std::mt19937_64 rng(seed);
    f.ascent = int(rng() % 16);
    f.descent = int(rng() % 8);
    for (int i = 0; i < count; i++) {
        // Mostly codes 0-63 of row 0, a quarter in row 1.
        const unsigned code = (rng() % 4 == 0 ? 0x100u : 0u) + unsigned(rng() % 64);
        bool taken = false;
        for (const GlyphDef& g : f.glyphs) taken |= g.code == code;
        if (taken) continue;
        // Widths run from -4 to 40 and ascent + descent from -4 to 40, so glyphs without ink or
        // without rows occur.
        const int lsb = int(rng() % 17) - 8, width = int(rng() % 45) - 4, advance = int(rng() % 31) - 10;
        const int ascent = int(rng() % 23) - 2, descent = int(rng() % 23) - 2;
        f.glyphs.push_back(makeGlyph(rng, code, lsb, width, advance, ascent, descent));
    }
    return f;
}

std::string fontBdf(const FontDef& def) {
    // Starting from 0 and 1 keeps the box at least one pixel wide and high, also for a font
    // without glyphs.
    int minX = 0, minY = 0, maxX = 1, maxY = 1;
    for (const GlyphDef& g : def.glyphs) {
        minX = std::min(minX, g.lsb);
        maxX = std::max(maxX, g.rsb);
        minY = std::min(minY, -g.descent);
        maxY = std::max(maxY, g.ascent);
    }
    std::string s;
    char line[256];
    auto put = [&](const char* fmt, auto... args) {
        snprintf(line, sizeof line, fmt, args...);
        s += line;
        s += '\n';
    };
    const int pixelSize = def.ascent + def.descent;
    put("STARTFONT 2.1");
    put("FONT %s", def.name.c_str());
    put("SIZE %d 75 75", def.pointSize / 10);
    put("FONTBOUNDINGBOX %d %d %d %d", maxX - minX, maxY - minY, minX, minY);
    put("STARTPROPERTIES 4");
    put("FONT_ASCENT %d", def.ascent);
    put("FONT_DESCENT %d", def.descent);
    put("PIXEL_SIZE %d", pixelSize);
    // No font built here has this code, so a missing character has no glyph to fall back on.
    put("DEFAULT_CHAR 65535");
    put("ENDPROPERTIES");
    put("CHARS %d", int(def.glyphs.size()));
    for (const GlyphDef& g : def.glyphs) {
        const int w = g.rsb - g.lsb, h = g.ascent + g.descent;
        put("STARTCHAR c%04x", g.code);
        put("ENCODING %u", g.code);
        // Thousandths of the point size at 75 dpi: advance 6 at 13 pixels gives 432000 / 975 =
        // 443. A random font can have ascent and descent both 0, hence the check before dividing.
        put("SWIDTH %d 0", pixelSize ? g.width * 72000 / (75 * pixelSize) : 0);
        put("DWIDTH %d 0", g.width);
        put("BBX %d %d %d %d", w, h, g.lsb, -g.descent);
        put("BITMAP");
        for (int r = 0; r < h; r++) {
            std::string hex;
            // BDF wants the leftmost pixel in the highest bit, so each byte is mirrored: a full
            // 6-pixel row 0x3F becomes FC. Rows are filled up to whole bytes, 5 of them for width
            // 33.
            for (int b = 0; b < (w + 7) / 8; b++) {
                unsigned byte = 0;
                for (int k = 0; k < 8; k++)
                    if (b * 8 + k < w && ((g.rows[size_t(r)] >> (b * 8 + k)) & 1)) byte |= 0x80u >> k;
                char hx[3];
                snprintf(hx, sizeof hx, "%02X", byte);
                hex += hx;
            }
            s += hex + "\n";
        }
        put("ENDCHAR");
    }
    put("ENDFONT");
    return s;
}

bool makeFontDirectory(const TempDir& dir, const std::vector<const FontDef*>& fonts, std::string* why) {
    for (size_t i = 0; i < fonts.size(); i++) {
        const std::string base = dir.file("font" + std::to_string(i));
        if (!writeFile(base + ".bdf", fontBdf(*fonts[i]))) {
            *why = "cannot write " + base + ".bdf";
            return false;
        }
        std::string out;
        if (runCommand("bdftopcf -o '" + base + ".pcf' '" + base + ".bdf' 2>&1", &out) != 0) {
            *why = "bdftopcf failed: " + out;
            return false;
        }
        // Removed before mkfontdir runs, so that the index names only the compiled files.
        unlink((base + ".bdf").c_str());
    }
    std::string out;
    // Writes fonts.dir, through which the X server finds a file by its font name; it has to come
    // after the last font is in place.
    if (runCommand("mkfontdir '" + dir.path() + "' 2>&1", &out) != 0) {
        *why = "mkfontdir failed: " + out;
        return false;
    }
    return true;
}

}  // namespace qortest
