// Engine fonts and core text (opcodes 84, 85, 87, 88) and the RENDER glyph
// sub-requests (opcode 120: 1 Glyphs, 11 CreateGlyphSet, 12 AddGlyph, 13
// FreeGlyphSet) through the real handler table over the device screen, with the
// drawables, GCs and pictures they work on (opcodes 1 to 5, and the picture
// sub-requests of 120).  The sanitizers watch every read of the payloads, every glyph
// bitmap written and drawn, and every glyph and glyph set made and freed; after each
// batch every global glyph hash must hold as many live glyphs as it counts, each with
// a reference.  The font hooks of the device layer are installed, so that the text
// draws and fonts are closed with the GCs and the reset.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "ddx/handlers/drawables.h"
#include "ddx/handlers/fonts.h"
#include "ddx/screen.h"
#include "plova_harness.h"
#include "xserver/include/glyphstr.h"

namespace {

void checkGlyphHashes() {
    for (const GlyphHashRec& hash : globalGlyphs) {
        if (!hash.table) continue;
        CARD32 live = 0;
        for (CARD32 i = 0; i < hash.hashSet->size; i++) {
            if (!GlyphSlotLive(hash.table[i])) continue;
            if (hash.table[i].glyph->refcnt == 0) abort();
            live++;
        }
        if (live != hash.tableEntries) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({1, 2, 3, 4, 5, 84, 85, 87, 88, 120}, {}, linuxScreenInit);
    static DdxHooks hooks = [] {
        DdxHooks h = *ddxHooks();
        h.CloseFont = CloseFont;
        h.dixGetGlyphs = dixGetGlyphs;
        return h;
    }();
    static const bool installed = (ddxInstallHooks(&hooks), true);
    (void)installed;
    harness.afterBatch = checkGlyphHashes;
    harness.run(data, size);
    return 0;
}
