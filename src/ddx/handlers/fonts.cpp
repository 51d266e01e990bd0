#include "ddx/handlers/fonts.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ddx/handlers/client.h"
#include "engine/plova_payload.h"
#include "engine/plova_request.h"
#include "media/tight_kernels.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

constexpr size_t kRowEntries = 257;

CharInfoPtr* glyphTable(FontPtr font) { return static_cast<CharInfoPtr*>(font->devPrivate); }

size_t tableEntries(const FontRec* font) {
    return (size_t(font->info.lastRow) - font->info.firstRow + 1) * kRowEntries;
}

// The entry of row 0 at the column, or null.
CharInfoPtr rowZero(FontPtr font, unsigned column) {
    if (column >= kRowEntries) return nullptr;
    return glyphTable(font)[column];
}

}  // namespace

PLOVA_HANDLER(plCreateFont) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaCreateFontSize, &in)) return rc;
    PlovaCreateFont head;
    plovaDecodeCreateFont(&in, &head);
    const uint32_t id = head.id;
    const uint8_t firstRow = head.firstRow, lastRow = head.lastRow, firstCol = head.firstCol, lastCol = head.lastCol;
    const uint16_t ascent = head.ascent, descent = head.descent;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    client->errorValue = id;
    if (!LegalNewID(id, client)) return BadIDChoice;
    // A range whose last row lies below its first would size the table from a
    // negative row count.
    if (lastRow < firstRow) return BadValue;

    auto* font = static_cast<FontPtr>(calloc(1, sizeof(FontRec)));
    if (!font) return BadAlloc;
    font->info.firstRow = firstRow;
    font->info.lastRow = lastRow;
    font->info.firstCol = firstCol;
    font->info.lastCol = lastCol;
    font->info.defaultCh = 0xFFFF;  // missing characters are skipped
    auto* table = static_cast<CharInfoPtr*>(calloc(tableEntries(font), sizeof(CharInfoPtr)));
    if (!table) {
        free(font);
        return BadAlloc;
    }
    font->devPrivate = table;
    font->info.fontAscent = short(ascent);
    font->info.fontDescent = short(descent);
    font->refcnt = 1;
    // A failed registration has closed the font through its delete function.
    if (!AddResource(id, RT_FONT, font)) return BadAlloc;
    return Success;
}

PLOVA_HANDLER(plAddGlyph) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaGlyphHeadSize, &in)) return rc;
    PlovaGlyphHead head;
    plovaDecodeGlyphHead(&in, &head);
    const uint32_t id = head.font;
    const uint8_t row = head.row, column = head.column, flags = head.flags;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    client->errorValue = id;
    void* found = nullptr;
    if (int rc = dixLookupResourceByType(&found, id, RT_FONT, client, DixWriteAccess)) return rc;
    FontPtr font = static_cast<FontPtr>(found);
    if (row < font->info.firstRow || row > font->info.lastRow) return BadValue;
    font->info.terminalFont = 0;

    PlovaGlyphBits bits;
    if (int rc = plovaDecodeGlyph(&in, flags, &bits)) return rc;
    const int16_t* m = bits.metrics;
    const int64_t width = bits.width, height = bits.height;
    const uint64_t rowIn = bits.rowBytes;
    const uint64_t rowOut = (rowIn + 3) & ~uint64_t{3};
    const uint8_t* rows = bits.rows;

    auto* glyph = static_cast<CharInfoPtr>(calloc(1, sizeof(CharInfoRec) + rowOut * uint64_t(height)));
    if (!glyph) return BadAlloc;
    glyph->metrics = {m[0], m[1], m[2], m[3], m[4], 0};
    glyph->bits = reinterpret_cast<char*>(glyph + 1);
    // The session sends each row with its leftmost column in the most significant bit;
    // the framebuffer reads bit 0 as the leftmost: the bits of every byte are reversed
    // once, here.  The bits past the glyph's last column are cleared: the glyph drawers
    // write every set bit of a row's word, and a bit beyond the width lies outside the
    // box the clip test and the damage were given.
    const uint8_t lastMask = width % 8 ? uint8_t((1u << (width % 8)) - 1) : 0xFF;
    for (uint64_t r = 0; rowIn && r < uint64_t(height); r++) {
        uint8_t* out = reinterpret_cast<uint8_t*>(glyph->bits) + r * rowOut;
        BitOrderInvertAndCopy(out, rows + r * rowIn, int(rowIn));
        out[rowIn - 1] &= lastMask;
    }
    CharInfoPtr& slot = glyphTable(font)[size_t(row - font->info.firstRow) * kRowEntries + column];
    free(slot);
    slot = glyph;
    return Success;
}

PLOVA_HANDLER(plDestroyFont) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 4, &in)) return rc;
    uint32_t id = 0;
    (void)in.u32(&id);
    ClientPtr client = nullptr;
    if (int rc = plovaClient(id, &client)) return rc;
    client->errorValue = id;
    void* found = nullptr;
    if (int rc = dixLookupResourceByType(&found, id, RT_FONT, client, DixWriteAccess)) return rc;
    FreeResource(id, RT_NONE);
    return Success;
}

PLOVA_HANDLER(plDrawText) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPlovaTextHeadSize, &in)) return rc;
    PlovaTextHead head;
    plovaDecodeTextHead(&in, &head);
    const uint32_t drawableId = head.drawable, gcId = head.gc;
    const uint8_t kind = head.kind;
    const int16_t x = head.x, y = head.y;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(drawableId, &client)) return rc;
    DrawablePtr pDraw = nullptr;
    GCPtr pGC = nullptr;
    if (int rc = dixLookupDrawable(&pDraw, drawableId, client, M_ANY, DixWriteAccess)) return rc;
    if (int rc = dixLookupGC(&pGC, gcId, client, DixUseAccess)) return rc;
    if (pGC->depth != pDraw->depth || pGC->pScreen != pDraw->pScreen) return BadMatch;
    if (pGC->serialNumber != pDraw->serialNumber) ValidateGC(pDraw, pGC);

    const int width = kind & 3;
    if (width == 0 || width == 3) return BadValue;
    const bool image = kind & 4;
    // The text operations count characters in an int.
    const uint64_t count = in.remaining() / uint64_t(width);
    if (count > uint64_t(INT_MAX)) return BadLength;
    if (width == 1) {
        const uint8_t* chars = nullptr;
        if (!in.bytes(&chars, size_t(count))) return BadLength;
        char* text = reinterpret_cast<char*>(const_cast<uint8_t*>(chars));
        if (image)
            pGC->ops->ImageText8(pDraw, pGC, x, y, int(count), text);
        else
            (void)pGC->ops->PolyText8(pDraw, pGC, x, y, int(count), text);
        return Success;
    }
    // Two bytes a character, first byte the row: read as bytes by the text code, held
    // where a 16-bit pointer may point.
    PlovaList<uint16_t> chars;
    if (!chars.take(&in, count)) return BadLength;
    auto* text = const_cast<unsigned short*>(chars.data());
    if (image)
        pGC->ops->ImageText16(pDraw, pGC, x, y, int(count), text);
    else
        (void)pGC->ops->PolyText16(pDraw, pGC, x, y, int(count), text);
    return Success;
}

int dixGetGlyphs(FontPtr font, unsigned long count, unsigned char* chars, int fontEncoding,
                 unsigned long* glyphcount, CharInfoPtr* glyphs) {
    const FontInfoRec& info = font->info;
    unsigned long n = 0;
    switch (fontEncoding) {
        case Linear8Bit:
        case TwoD8Bit:
            if (info.firstRow != 0) break;
            for (unsigned long i = 0; i < count; i++)
                if (chars[i] <= info.lastCol)
                    if (CharInfoPtr ci = rowZero(font, chars[i])) glyphs[n++] = ci;
            break;
        case Linear16Bit:
            // The code's absolute column, where AddGlyph stores it and the 8-bit
            // look-up finds it.
            if (info.firstRow != 0) break;
            for (unsigned long i = 0; i < count; i++) {
                const unsigned code = unsigned(chars[2 * i]) << 8 | chars[2 * i + 1];
                if (code <= info.lastCol)
                    if (CharInfoPtr ci = rowZero(font, code)) glyphs[n++] = ci;
            }
            break;
        case TwoD16Bit:
            for (unsigned long i = 0; i < count; i++) {
                const unsigned row = chars[2 * i], column = chars[2 * i + 1];
                if (row < info.firstRow || row > info.lastRow) continue;
                if (CharInfoPtr ci = glyphTable(font)[(row - info.firstRow) * kRowEntries + column]) glyphs[n++] = ci;
            }
            break;
        default:
            break;
    }
    *glyphcount = n;
    return Success;
}

int CloseFont(void* value, XID) {
    FontPtr font = static_cast<FontPtr>(value);
    if (!font) return Success;
    if (--font->refcnt > 0) return Success;
    if (screenInfo.numScreens > 0 && screenInfo.screens[0] && screenInfo.screens[0]->UnrealizeFont)
        screenInfo.screens[0]->UnrealizeFont(screenInfo.screens[0], font);
    // Every entry: AddGlyph does not hold a glyph's column to the font's range.
    CharInfoPtr* table = glyphTable(font);
    if (table) {
        const size_t n = tableEntries(font);
        for (size_t i = 0; i < n; i++) free(table[i]);
        free(table);
    }
    free(font);
    return Success;
}
