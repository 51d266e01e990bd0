/*
 * Turns a glyph table into a font record that drawing code can read, and answers character
 * look-ups on it. The constructor sizes a pointer table from the range of rows in use, then hangs
 * one allocated glyph record with its bitmap on each code's slot; the destructor frees them. The
 * look-up reaches that table through the font's devPrivate, so it works only on fonts built here
 * and only while the FontDouble lives.
 */
#include "support/xscreen/font_double.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "support/test_util.h"

namespace qortest {

namespace {

// X's rule: a terminal font's glyphs all have the same metrics and fill their cell.
bool isTerminal(const FontDef& def) {
    if (def.glyphs.empty()) return false;
    const GlyphDef& a = def.glyphs.front();
    for (const GlyphDef& g : def.glyphs)
        if (g.lsb != a.lsb || g.rsb != a.rsb || g.width != a.width || g.ascent != a.ascent || g.descent != a.descent)
            return false;
    // The loop has shown the glyphs to be equal, so testing one is enough: its ink must run from 0
    // to the advance width and span the font's ascent and descent.
    return a.lsb == 0 && a.rsb == a.width && a.ascent == def.ascent && a.descent == def.descent;
}

CharInfoPtr lookUp(FontPtr font, unsigned row, unsigned col) {
    const FontInfoRec& info = font->info;
    // Rows count from firstRow: in a font starting at row 0x21, code 0x2105 sits at index 5. The
    // bounds are tested first because the table has no slots outside them.
    if (row < info.firstRow || row > info.lastRow || col > 256) return nullptr;
    return static_cast<CharInfoPtr*>(font->devPrivate)[(row - info.firstRow) * 257 + col];
}

}  // namespace

FontDouble::FontDouble(const FontDef& def) : def_(def) {
    FontInfoRec& info = font_.info;
    font_.refcnt = 1;
    if (def_.glyphs.empty()) {
        // A font without glyphs still gets one row of nulls: firstRow and lastRow stay 0, so row 0
        // passes the check in lookUp and needs slots to read.
        table_.assign(257, nullptr);
    } else {
        unsigned firstRow = 255, lastRow = 0, firstCol = 255, lastCol = 0;
        for (const GlyphDef& g : def_.glyphs) {
            firstRow = std::min(firstRow, g.code >> 8);
            lastRow = std::max(lastRow, g.code >> 8);
            firstCol = std::min(firstCol, g.code & 255);
            lastCol = std::max(lastCol, g.code & 255);
        }
        info.firstRow = uint16_t(firstRow);
        info.lastRow = uint16_t(lastRow);
        info.firstCol = uint16_t(firstCol);
        info.lastCol = uint16_t(lastCol);
        table_.assign(size_t(lastRow - firstRow + 1) * 257, nullptr);
    }
    info.fontAscent = short(def_.ascent);
    info.fontDescent = short(def_.descent);
    info.defaultCh = 0xFFFF;
    info.terminalFont = isTerminal(def_);
    for (const GlyphDef& g : def_.glyphs) {
        const int width = std::max(0, g.rsb - g.lsb), height = std::max(0, g.ascent + g.descent);
        // Ink 40 pixels wide takes (40 + 31) / 32 = 2 words.
        const size_t stride = size_t(width + 31) / 32;  // words a row
        const size_t bytes = sizeof(CharInfoRec) + stride * 4 * size_t(height);
        CharInfoPtr ci = static_cast<CharInfoPtr>(calloc(1, bytes));
        if (!ci) abort();
        ci->metrics = {int16_t(g.lsb), int16_t(g.rsb), int16_t(g.width), int16_t(g.ascent), int16_t(g.descent), 0};
        ci->bits = reinterpret_cast<char*>(ci + 1);
        uint32_t* words = reinterpret_cast<uint32_t*>(ci->bits);
        // Word w takes the row value's bits from 32 * w up; rows the definition leaves out stay
        // blank from calloc.
        for (int r = 0; r < height && size_t(r) < g.rows.size(); r++)
            for (size_t w = 0; w < stride; w++) words[size_t(r) * stride + w] = uint32_t(g.rows[size_t(r)] >> (32 * w));
        CharInfoPtr& slot = table_[((g.code >> 8) - info.firstRow) * 257 + (g.code & 255)];
        // A code listed twice keeps its last glyph; freeing a slot that is still null does
        // nothing.
        free(slot);
        slot = ci;
    }
    // Points into the vector's storage, so table_ must not be resized after this.
    font_.devPrivate = table_.data();
}

FontDouble::~FontDouble() {
    for (CharInfoPtr ci : table_) free(ci);
}

int fontDoubleGetGlyphs(FontPtr font, unsigned long count, unsigned char* chars, int fontEncoding,
                        unsigned long* glyphcount, CharInfoPtr* glyphs) {
    const FontInfoRec& info = font->info;
    unsigned long n = 0;
    switch (fontEncoding) {
        case Linear8Bit:
        case TwoD8Bit:
            if (info.firstRow != 0) break;
            for (unsigned long i = 0; i < count; i++)
                if (chars[i] <= info.lastCol)
                    if (CharInfoPtr ci = lookUp(font, 0, chars[i])) glyphs[n++] = ci;
            break;
        case Linear16Bit:
            if (info.firstRow != 0) break;
            for (unsigned long i = 0; i < count; i++) {
                const unsigned c = unsigned(chars[2 * i] << 8 | chars[2 * i + 1]) - info.firstCol;
                if (c <= info.lastCol)
                    if (CharInfoPtr ci = lookUp(font, 0, c)) glyphs[n++] = ci;
            }
            break;
        case TwoD16Bit:
            for (unsigned long i = 0; i < count; i++)
                if (CharInfoPtr ci = lookUp(font, chars[2 * i], chars[2 * i + 1])) glyphs[n++] = ci;
            break;
        default:
            break;
    }
    *glyphcount = n;
    return 0;
}

const DdxHooks& fontDoubleHooks() {
    static const DdxHooks hooks = [] {
        DdxHooks h{};
        h.dixGetGlyphs = fontDoubleGetGlyphs;
        return h;
    }();
    return hooks;
}

}  // namespace qortest
