// Colour tables of indexed picture formats: pixel to ARGB for reading such
// pictures, colour to pixel (a 15-bit key) for writing them.  The record is
// handed to pixman as its indexed table, so its layout is pixman's.
#include <cstdlib>
#include <cstring>

#include "xserver/include/colormap.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/picturestr.h"

namespace {

// Builds and uses the colour tables of indexed picture formats. miInitIndexed picks the pixels of
// the format's colormap, asks the server for their colours, and fills a pixel-to-ARGB table plus a
// 32768-entry table that maps a 15-bit key back to the nearest pixel. miUpdateIndexed refreshes
// the first table after a colour store, miRenderColorToPixel reads the second, and miCloseIndexed
// releases both. They share the record in index.devPrivate, and a null there means no tables
// exist, so updates and indexed lookups return early.
enum class Policy { All, Colour, Gray, Mono };

// Keeps the high byte of each 16-bit channel and sets full alpha: red 0xffff, green 0x8000 and
// blue 0x1234 give 0xffff8012.
CARD32 rgbaOf(uint16_t red, uint16_t green, uint16_t blue) {
    return 0xff000000u | CARD32(red & 0xff00) << 8 | CARD32(green & 0xff00) | CARD32(blue >> 8);
}

// Evenly spaced channel values from 0 to 65535, rounded.
uint16_t rampValue(int i, int steps) {
    // A ramp of one step would divide by zero below.
    if (steps < 2) return 0;
    // Half the divisor is added before the division to round to nearest; four steps give 0, 21845,
    // 43690 and 65535.
    return uint16_t((i * 65535 + (steps - 1) / 2) / (steps - 1));
}

// Chooses the pixels of a dynamic-class colormap: a colour cube and a gray ramp
// allocated read-only for the server, sized by the policy.  The pixels come
// out in increasing order.
bool buildRenderColormap(ColormapPtr pColormap, Pixel* pixels, int* nump) {
    VisualPtr pVisual = pColormap->pVisual;
    const int entries = pVisual->ColormapEntries;
    // Setting the low class bit folds StaticColor into PseudoColor, so one comparison covers the
    // static and dynamic variants.
    const bool pseudoLike = (pVisual->c_class | DynamicClass) == PseudoColor;
    Policy policy;
    // A colormap other than the screen's default may be filled completely; the default one is
    // shared with clients, so only part of it is taken.
    if (pColormap->mid != pColormap->pScreen->defColormap)
        policy = Policy::All;
    else if (entries >= 256 && pseudoLike)
        policy = Policy::Colour;
    else if (entries >= 64)
        policy = Policy::Gray;
    else
        policy = Policy::Mono;
    // Step down while the colormap has too few free cells for the policy.
    if (policy == Policy::Colour && pColormap->freeRed < 71) policy = Policy::Gray;
    // Tested after the colour step, so a nearly full colormap can fall from Colour through Gray to
    // Mono in one pass.
    if (policy == Policy::Gray && pColormap->freeRed < 11) policy = Policy::Mono;

    int cube = 0, gray = 0;
    switch (policy) {
        case Policy::All:
            // Finds the largest cube that leaves at least one cell over. With 256 entries the cube
            // side is 6, since 216 is below 256 and 343 is not.
            if (pseudoLike) {
                while ((cube + 1) * (cube + 1) * (cube + 1) < entries) cube++;
                // A cube of side 1 holds only black and would make cube - 1 a zero divisor below,
                // so small colormaps get a plain gray ramp.
                if (cube == 1) cube = 0;
            }
            // Sizes the ramp so that its steps include the cube's own grays. For 256 entries and
            // side 6 this gives (40 / 5 + 1) * 5 + 1 = 46 grays, 6 of them already in the cube, so
            // 216 + 40 cells fill the map exactly.
            if (cube)
                gray = ((entries - cube * cube * cube) / (cube - 1) + 1) * (cube - 1) + 1;
            else
                gray = entries;
            break;
        case Policy::Colour:
            cube = 4;
            gray = 13;
            break;
        case Policy::Gray: gray = 13; break;
        case Policy::Mono: gray = 2; break;
    }

    // Marking pixels rather than listing them merges repeats: the cube and the ramp both ask for
    // some grays, and a read-only allocation of an equal colour can return the same cell.
    bool used[256] = {};
    auto alloc = [&](uint16_t r, uint16_t g, uint16_t b) {
        Pixel pixel = 0;
        // AllocColor writes back through its colour arguments, which here are the lambda's own
        // copies. A pixel of 256 or more would not fit the tables and counts as failure.
        if (AllocColor(pColormap, &r, &g, &b, &pixel, 0) != Success || pixel >= 256) return false;
        used[pixel] = true;
        return true;
    };
    for (int r = 0; r < cube; r++)
        for (int g = 0; g < cube; g++)
            for (int b = 0; b < cube; b++)
                if (!alloc(rampValue(r, cube), rampValue(g, cube), rampValue(b, cube))) return false;
    for (int g = 0; g < gray; g++) {
        const uint16_t v = rampValue(g, gray);
        if (!alloc(v, v, v)) return false;
    }
    int n = 0;
    for (int p = 0; p < 256; p++)
        if (used[p]) pixels[n++] = Pixel(p);
    *nump = n;
    return true;
}

}  // namespace

// Works in three steps: choose the pixels, record their colours, then search the nearest pixel for
// each key. The record is attached to the format only at the end, so a failing call leaves
// devPrivate as it was.
Bool miInitIndexed(ScreenPtr, PictFormatPtr pFormat) {
    ColormapPtr pColormap = pFormat->index.pColormap;
    if (!pColormap || !pColormap->pVisual) return FALSE;
    VisualPtr pVisual = pColormap->pVisual;
    // The pixel and colour arrays here hold 256 entries, so larger visuals are refused before
    // anything is written.
    if (pVisual->ColormapEntries > 256) return FALSE;

    Pixel pixels[256];
    int num = 0;
    // A dynamic colormap needs cells allocated to keep its colours fixed; a static one already has
    // fixed colours, so its whole pixel range is used.
    if (pVisual->c_class & DynamicClass) {
        if (!buildRenderColormap(pColormap, pixels, &num)) return FALSE;
    } else {
        num = pVisual->ColormapEntries;
        for (int p = 0; p < num; p++) pixels[p] = Pixel(p);
    }

    miIndexedPtr pIndexed = static_cast<miIndexedPtr>(calloc(1, sizeof(miIndexedRec)));
    if (!pIndexed) return FALSE;
    pFormat->index.nvalues = num;
    // Asks for at least one element, because calloc of zero bytes may return null, which would
    // look like a failed allocation.
    pFormat->index.pValues = static_cast<xIndexValue*>(calloc(size_t(num ? num : 1), sizeof(xIndexValue)));
    if (!pFormat->index.pValues) {
        free(pIndexed);
        pFormat->index.nvalues = 0;
        return FALSE;
    }

    xrgb rgb[256] = {};
    QueryColors(pColormap, num, pixels, rgb, serverClient);
    for (int i = 0; i < num; i++) {
        pFormat->index.pValues[i] = xIndexValue{CARD32(pixels[i]), rgb[i].red, rgb[i].green, rgb[i].blue, 0xffff};
        // Indexed by pixel value, not by i, since the chosen pixels may have gaps; entries of
        // pixels not chosen stay zero from calloc.
        pIndexed->rgba[pixels[i]] = rgbaOf(rgb[i].red, rgb[i].green, rgb[i].blue);
    }

    // The reverse table by exhaustive search; ties keep the earlier pixel.
    if (num == 0) {
        // No pixel to point at: every key reads pixel 0.
    } else if ((pVisual->c_class | DynamicClass) == GrayScale) {
        pIndexed->color = FALSE;
        for (int k = 0; k < 32768; k++) {
            Pixel best = pixels[0];
            int bestDist = 1 << 30;
            for (int i = 0; i < num; i++) {
                // Spreads the 8-bit level over the 15-bit key range: 255 * 257 = 65535, halved to
                // 32767. The largest squared distance, 32767 * 32767, is still below the starting
                // value of 1 << 30, so the first pixel is always accepted.
                const int level = int(((pIndexed->rgba[pixels[i]] & 0xff) * 257) >> 1);
                const int d = (level - k) * (level - k);
                if (d < bestDist) {
                    bestDist = d;
                    best = pixels[i];
                }
            }
            pIndexed->ent[k] = uint8_t(best);
        }
    } else {
        pIndexed->color = TRUE;
        int pr[256], pg[256], pb[256];
        for (int i = 0; i < num; i++) {
            const CARD32 c = pIndexed->rgba[pixels[i]];
            // Reduces each channel to its top five bits, the precision of the key, so that 0xff
            // becomes 31 and distances are measured in key units.
            pr[i] = int((c >> 19) & 31);
            pg[i] = int((c >> 11) & 31);
            pb[i] = int((c >> 3) & 31);
        }
        for (int r = 0; r < 32; r++)
            for (int g = 0; g < 32; g++)
                for (int b = 0; b < 32; b++) {
                    Pixel best = pixels[0];
                    int bestDist = 1 << 30;
                    for (int i = 0; i < num; i++) {
                        const int d = (pr[i] - r) * (pr[i] - r) + (pg[i] - g) * (pg[i] - g) + (pb[i] - b) * (pb[i] - b);
                        if (d < bestDist) {
                            bestDist = d;
                            best = pixels[i];
                        }
                    }
                    // The key holds red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4, the
                    // same packing miRenderColorToPixel uses for its lookup.
                    pIndexed->ent[r << 10 | g << 5 | b] = uint8_t(best);
                }
    }
    pFormat->index.devPrivate = pIndexed;
    return TRUE;
}

// Clearing both pointers makes a second call harmless and turns later updates of this format into
// no-ops.
void miCloseIndexed(ScreenPtr, PictFormatPtr pFormat) {
    free(pFormat->index.devPrivate);
    pFormat->index.devPrivate = nullptr;
    free(pFormat->index.pValues);
    pFormat->index.pValues = nullptr;
}

// Rewrites only the pixel-to-ARGB entries; the nearest-pixel table and pValues stay as
// miInitIndexed built them.
void miUpdateIndexed(ScreenPtr, PictFormatPtr pFormat, int ndef, xColorItem* pdef) {
    miIndexedPtr pIndexed = static_cast<miIndexedPtr>(pFormat->index.devPrivate);
    if (!pIndexed) return;
    for (int i = 0; i < ndef; i++) {
        // Pixels beyond the table cannot belong to an indexed format.
        if (pdef[i].pixel < 256) pIndexed->rgba[pdef[i].pixel] = rgbaOf(pdef[i].red, pdef[i].green, pdef[i].blue);
    }
}

// For a direct format each channel keeps its top bits, as many as its mask has, shifted into
// place: 0x8000 under an 8-bit mask at shift 16 gives 0x800000. An absent channel has an empty
// mask and adds nothing.
void miRenderColorToPixel(PictFormatPtr format, xRenderColor* color, CARD32* pixel) {
    if (format->type == PictTypeDirect) {
        auto channel = [](CARD16 value, CARD16 mask, CARD16 shift) {
            const int w = __builtin_popcount(mask);
            return w ? CARD32(value >> (16 - w)) << shift : 0u;
        };
        *pixel = channel(color->red, format->direct.redMask, format->direct.red) |
                 channel(color->green, format->direct.greenMask, format->direct.green) |
                 channel(color->blue, format->direct.blueMask, format->direct.blue) |
                 channel(color->alpha, format->direct.alphaMask, format->direct.alpha);
    } else if (format->type == PictTypeIndexed) {
        miIndexedPtr pIndexed = static_cast<miIndexedPtr>(format->index.devPrivate);
        // Without a table the output is left untouched, so callers must give it a value
        // beforehand.
        if (!pIndexed) return;
        // The gray weights add up to 512, so white gives 255 * 512 >> 2 = 32640, which stays
        // inside the 32768 entries.
        if (pIndexed->color)
            *pixel = pIndexed->ent[(color->red >> 11) << 10 | (color->green >> 11) << 5 | (color->blue >> 11)];
        else
            *pixel = pIndexed->ent[((color->red >> 8) * 153 + (color->green >> 8) * 301 + (color->blue >> 8) * 58) >> 2];
    }
}
