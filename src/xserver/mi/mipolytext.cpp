// Core text: character codes turned into the font's glyphs (through the device
// layer's look-up) and handed to the GC's glyph operations, so that every wrapper of
// the GC's operations sees each piece drawn.
#include <algorithm>

#include "xserver/include/ddx_hooks.h"
#include "xserver/include/fontstruct.h"
#include "xserver/mi/mi.h"

namespace {

// The glyph list of one piece of a string.
constexpr unsigned long kPiece = 255;

enum class TextKind { Poly, Image };

// Draws count characters of bytesPerChar bytes each in pieces of at most kPiece
// glyphs; returns the pen position after the last glyph found.
int drawText(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, const unsigned char* chars, int bytesPerChar,
             int encoding, TextKind kind) {
    FontPtr font = pGC->font;
    const DdxHooks* hooks = ddxHooks();
    if (!font || !hooks || !hooks->dixGetGlyphs || count <= 0) return x;
    CharInfoPtr glyphs[kPiece];
    for (long done = 0; done < count;) {
        const unsigned long n = std::min<unsigned long>(kPiece, static_cast<unsigned long>(count - done));
        unsigned long found = 0;
        hooks->dixGetGlyphs(font, n, const_cast<unsigned char*>(chars + done * bytesPerChar), encoding, &found, glyphs);
        done += long(n);
        if (!found) continue;
        if (kind == TextKind::Poly)
            pGC->ops->PolyGlyphBlt(pDraw, pGC, x, y, unsigned(found), glyphs, font->devPrivate);
        else
            pGC->ops->ImageGlyphBlt(pDraw, pGC, x, y, unsigned(found), glyphs, font->devPrivate);
        for (unsigned long i = 0; i < found; i++) x += glyphs[i]->metrics.characterWidth;
    }
    return x;
}

int encoding16(GCPtr pGC) { return pGC->font && pGC->font->info.lastRow == 0 ? Linear16Bit : TwoD16Bit; }

}  // namespace

int miPolyText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char* chars) {
    return drawText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char*>(chars), 1, Linear8Bit, TextKind::Poly);
}

int miPolyText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short* chars) {
    return drawText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char*>(chars), 2, encoding16(pGC),
                    TextKind::Poly);
}

void miImageText8(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, char* chars) {
    drawText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char*>(chars), 1, Linear8Bit, TextKind::Image);
}

void miImageText16(DrawablePtr pDraw, GCPtr pGC, int x, int y, int count, unsigned short* chars) {
    drawText(pDraw, pGC, x, y, count, reinterpret_cast<unsigned char*>(chars), 2, encoding16(pGC), TextKind::Image);
}
