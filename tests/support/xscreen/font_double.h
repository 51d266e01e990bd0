// A stand-in for the device layer's fonts, for tests of core text: a font is built
// from a glyph table (support/font_defs.h) into the record the drawing code reads
// (glyph pointers in rows of 257, each glyph's bitmap just behind its record, rows
// padded to 32 bits, least significant bit first), and the character look-up the
// device layer provides (DdxHooks.dixGetGlyphs) works on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/font_defs.h"
#include "support/test_util.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/fontstruct.h"
#include "xserver/include/scrnintstr.h"

namespace qortest {

// The glyph table made into a font record.  The font is the double's own: the GC that
// takes it only raises its reference count.
class FontDouble {
public:
    explicit FontDouble(const FontDef& def);
    ~FontDouble();
    FontDouble(const FontDouble&) = delete;
    FontDouble& operator=(const FontDouble&) = delete;
    FontPtr font() { return &font_; }
    const FontDef& def() const { return def_; }

private:
    FontDef def_;
    FontRec font_{};
    std::vector<CharInfoPtr> table_;
};

// The look-up of the device layer on a FontDouble's font: encodings 0 and 1 (8-bit),
// 2 (linear 16-bit) and 3 (row and column); missing characters are skipped.
int fontDoubleGetGlyphs(FontPtr font, unsigned long count, unsigned char* chars, int fontEncoding,
                        unsigned long* glyphcount, CharInfoPtr* glyphs);

// Hooks with only the look-up set, for ddxInstallHooks.
const DdxHooks& fontDoubleHooks();

}  // namespace qortest
