// Picture formats and pictures: the screen's default format list, the picture screen
// record and its wraps of the screen procedures, picture creation, the attribute
// table, validation, reference counting and source pictures.
#include <cstdlib>
#include <cstring>

#include "xserver/fb/fbpict.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/os.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/window.h"

// Manages RENDER formats and pictures for a screen. PictureInit builds the format table, stores
// the picture screen record in a screen private and wraps three screen procedures; the other
// functions find that record to reach the drawing hooks. A picture starts in CreatePicture or
// createSourcePicture, is altered by ChangePicture, is validated before drawing, and dies in
// FreePicture when its last reference goes. Changes mark the picture's serial number, and
// validation compares it with the drawable's to decide whether clips must be rebuilt.
DevPrivateKeyRec PictureScreenPrivateKeyRec;
DevPrivateKeyRec PictureWindowPrivateKeyRec;
RESTYPE PictureType = 0;
RESTYPE PictFormatType = 0;
RESTYPE GlyphSetType = 0;
// Generation for which the resource types were created; PictureInit creates them again when the
// server generation moves on.
uint64_t PictureGeneration = 0;

namespace {

// Capacity of the temporary list; addFormat leaves the list unchanged once it is full.
constexpr int kScratchFormats = 1024;

struct FormatInit {
    PictFormatShort format;
    CARD8 depth;
};

// Five bits give 31, and zero bits give 0, which marks an absent channel.
inline CARD16 maskOf(int bits) { return CARD16((1u << bits) - 1); }

// Bits per pixel of a depth, from the pixmap format table.
int bitsPerPixel(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++) {
        if (screenInfo.formats[i].depth == depth) return screenInfo.formats[i].bitsPerPixel;
    }
    // Zero for an unknown depth matches no case in the per-depth switch below, so such a depth
    // gains no extra formats.
    return 0;
}

// Returns the new count, which the caller must store. A pair already present is not added again,
// so visuals and depth rules may propose the same format freely.
int addFormat(FormatInit formats[], int nformat, PictFormatShort format, CARD8 depth) {
    for (int n = 0; n < nformat; n++) {
        if (formats[n].format == format && formats[n].depth == depth) return nformat;
    }
    if (nformat >= kScratchFormats) return nformat;
    formats[nformat].format = format;
    formats[nformat].depth = depth;
    return nformat + 1;
}

VisualPtr findVisual(ScreenPtr pScreen, VisualID vid) {
    for (int i = 0; i < pScreen->numVisuals; i++) {
        if (pScreen->visuals[i].vid == vid) return &pScreen->visuals[i];
    }
    return nullptr;
}

// The window private is the head of a list of the window's pictures, linked through pNext.
inline PicturePtr GetPictureWindow(WindowPtr pWin) {
    return static_cast<PicturePtr>(dixLookupPrivate(&pWin->devPrivates, PictureWindowPrivateKey));
}
inline void SetPictureWindow(WindowPtr pWin, PicturePtr pPicture) {
    dixSetPrivate(&pWin->devPrivates, PictureWindowPrivateKey, pPicture);
}

void freeGlyphSetResource(void* value, XID id) { FreeGlyphSet(value, id); }
// FreePicture returns a status, while a resource delete callback returns nothing, hence the
// wrapper.
void freePictureResource(void* value, XID id) { FreePicture(value, id); }
void freePictFormatResource(void* value, XID id) { FreePictFormat(value, id); }

// Overwrites pointers without freeing them, so it is meant for a newly allocated picture only. The
// id, drawable, format and pNext are left to the caller.
void SetPictureToDefaults(PicturePtr pPicture) {
    pPicture->refcnt = 1;
    pPicture->repeat = 0;
    pPicture->graphicsExposures = FALSE;
    pPicture->subWindowMode = ClipByChildren;
    pPicture->polyEdge = PolyEdgeSharp;
    pPicture->polyMode = PolyModePrecise;
    pPicture->freeCompClip = FALSE;
    pPicture->componentAlpha = FALSE;
    pPicture->repeatType = RepeatNone;
    pPicture->alphaMap = nullptr;
    pPicture->alphaOrigin = DDXPointRec{0, 0};
    pPicture->clipOrigin = DDXPointRec{0, 0};
    pPicture->clientClip = nullptr;
    pPicture->transform = nullptr;
    const int nearest = PictureGetFilterId("nearest", -1, TRUE);
    // Falls back to filter id 0 if the name lookup fails.
    pPicture->filter = nearest < 0 ? 0u : unsigned(nearest);
    pPicture->filter_params = nullptr;
    pPicture->filter_nparams = 0;
    // With the change bit set the serial differs from the drawable's, which forces a validation
    // before the first drawing.
    pPicture->serialNumber = GC_CHANGE_SERIAL_BIT;
    // All attribute bits are set, so that first validation treats everything as changed.
    pPicture->stateChanges = (1u << CPLastBit) - 1;
    pPicture->pSourcePict = nullptr;
}

// Source pictures have no drawable and need no validation. Copying the drawable's serial
// afterwards clears the change bit, so repeated drawing skips the work until the picture or the
// drawable changes.
void ValidateOnePicture(PicturePtr pPicture) {
    if (pPicture->pDrawable && pPicture->serialNumber != pPicture->pDrawable->serialNumber) {
        PictureScreenPtr ps = GetPictureScreen(pPicture->pDrawable->pScreen);
        ps->ValidatePicture(pPicture, pPicture->stateChanges);
        pPicture->stateChanges = 0;
        pPicture->serialNumber = pPicture->pDrawable->serialNumber;
    }
}

}  // namespace

// Gathers format and depth pairs in a scratch list, then expands each code into masks and shifts.
// The caller owns the returned array. Order matters, since the match functions return the first
// entry that fits.
PictFormatPtr PictureCreateDefaultFormats(ScreenPtr pScreen, int* nformatp) {
    FormatInit* formats = static_cast<FormatInit*>(calloc(kScratchFormats, sizeof(FormatInit)));
    if (!formats) return nullptr;
    int nformats = 0;
    // The formats every screen has.
    nformats = addFormat(formats, nformats, PICT_a1, 1);
    // The top byte of a code is the bits per pixel, taken here from the server's pixmap formats
    // instead of being fixed.
    nformats = addFormat(formats, nformats, PictFormatShort(bitsPerPixel(8) << 24) | 0x18000, 8);
    nformats = addFormat(formats, nformats, PictFormatShort(bitsPerPixel(4) << 24) | 0x14000, 4);
    nformats = addFormat(formats, nformats, PICT_a8r8g8b8, 32);
    nformats = addFormat(formats, nformats, PICT_x8r8g8b8, 32);
    nformats = addFormat(formats, nformats, PICT_b8g8r8a8, 32);
    nformats = addFormat(formats, nformats, PICT_b8g8r8x8, 32);

    // One per visual.
    for (int v = 0; v < pScreen->numVisuals; v++) {
        VisualPtr pVisual = &pScreen->visuals[v];
        int depth = 0;
        // A visual does not name its depth, so the depth whose list contains it is looked up.
        for (int d = 0; d < pScreen->numDepths && !depth; d++) {
            const DepthRec& pDepth = pScreen->allowedDepths[d];
            for (int i = 0; i < pDepth.numVids; i++) {
                if (pDepth.vids[i] == pVisual->vid) {
                    depth = pDepth.depth;
                    break;
                }
            }
        }
        // A visual listed under no depth gets no format.
        if (!depth) continue;
        const int bpp = bitsPerPixel(depth);
        PictFormatShort format = 0;
        switch (pVisual->c_class) {
            case DirectColor:
            case TrueColor: {
                const int r = Ones(pVisual->redMask), g = Ones(pVisual->greenMask), b = Ones(pVisual->blueMask);
                int type = PICT_TYPE_OTHER;
                // Recognises the channel order from the offsets. A 5-6-5 visual with blue at 0,
                // green at 5 and red at 11 is ARGB; a 32-bit one with blue at 24, green at 16 and
                // red at 8 is BGRA.
                if (pVisual->offsetBlue == 0 && pVisual->offsetGreen == b && pVisual->offsetRed == b + g)
                    type = PICT_TYPE_ARGB;
                else if (pVisual->offsetRed == 0 && pVisual->offsetGreen == r && pVisual->offsetBlue == r + g)
                    type = PICT_TYPE_ABGR;
                else if (pVisual->offsetRed == pVisual->offsetGreen - r &&
                         pVisual->offsetGreen == pVisual->offsetBlue - g && pVisual->offsetBlue == bpp - b)
                    type = PICT_TYPE_BGRA;
                // Any other arrangement leaves the code zero, and the visual is passed over.
                if (type != PICT_TYPE_OTHER) format = PICT_FORMAT(unsigned(bpp), unsigned(type), 0u, unsigned(r),
                                                                  unsigned(g), unsigned(b));
                break;
            }
            case StaticColor:
            // The low bits carry the visual's index, which is turned into a visual id when the
            // record is filled in.
            case PseudoColor: format = PICT_VISFORMAT(unsigned(bpp), unsigned(PICT_TYPE_COLOR), unsigned(v)); break;
            case StaticGray:
            case GrayScale: format = PICT_VISFORMAT(unsigned(bpp), unsigned(PICT_TYPE_GRAY), unsigned(v)); break;
        }
        if (format) nformats = addFormat(formats, nformats, format, CARD8(depth));
    }

    // Useful direct formats of each depth.
    for (int d = 0; d < pScreen->numDepths; d++) {
        const int depth = pScreen->allowedDepths[d].depth;
        const CARD8 dd = CARD8(depth);
        // The depth tests add up: at 16 bits per pixel, depth 15 gets the 4-4-4 and 5-5-5 layouts
        // without alpha, and depth 16 gets those and the rest.
        switch (bitsPerPixel(depth)) {
            case 16:
                if (depth >= 12) {
                    nformats = addFormat(formats, nformats, PICT_x4r4g4b4, dd);
                    nformats = addFormat(formats, nformats, PICT_x4b4g4r4, dd);
                }
                if (depth >= 15) {
                    nformats = addFormat(formats, nformats, PICT_x1r5g5b5, dd);
                    nformats = addFormat(formats, nformats, PICT_x1b5g5r5, dd);
                }
                if (depth >= 16) {
                    nformats = addFormat(formats, nformats, PICT_a1r5g5b5, dd);
                    nformats = addFormat(formats, nformats, PICT_a1b5g5r5, dd);
                    nformats = addFormat(formats, nformats, PICT_r5g6b5, dd);
                    nformats = addFormat(formats, nformats, PICT_b5g6r5, dd);
                    nformats = addFormat(formats, nformats, PICT_a4r4g4b4, dd);
                    nformats = addFormat(formats, nformats, PICT_a4b4g4r4, dd);
                }
                break;
            case 24:
                if (depth >= 24) {
                    nformats = addFormat(formats, nformats, PICT_r8g8b8, dd);
                    nformats = addFormat(formats, nformats, PICT_b8g8r8, dd);
                }
                break;
            case 32:
                // Depth 24 receives only the x8 layouts, while depths 30 and 32 also receive the
                // 2-10-10-10 ones. Repeats of earlier entries are dropped by addFormat.
                if (depth >= 24) {
                    nformats = addFormat(formats, nformats, PICT_x8r8g8b8, dd);
                    nformats = addFormat(formats, nformats, PICT_x8b8g8r8, dd);
                }
                if (depth >= 30) {
                    nformats = addFormat(formats, nformats, PICT_a2r10g10b10, dd);
                    nformats = addFormat(formats, nformats, PICT_x2r10g10b10, dd);
                    nformats = addFormat(formats, nformats, PICT_a2b10g10r10, dd);
                    nformats = addFormat(formats, nformats, PICT_x2b10g10r10, dd);
                }
                break;
        }
    }

    // Zeroed memory matters: masks and shifts not set below must read as 0, and so must an indexed
    // format's colormap pointer.
    PictFormatPtr pFormats = static_cast<PictFormatPtr>(calloc(size_t(nformats ? nformats : 1), sizeof(PictFormatRec)));
    if (!pFormats) {
        free(formats);
        return nullptr;
    }
    for (int f = 0; f < nformats; f++) {
        PictFormatRec& pf = pFormats[f];
        const PictFormatShort format = formats[f].format;
        pf.id = FakeClientID(0);
        pf.depth = formats[f].depth;
        pf.format = format;
        const int A = int(PICT_FORMAT_A(format)), R = int(PICT_FORMAT_R(format)), G = int(PICT_FORMAT_G(format)),
                  B = int(PICT_FORMAT_B(format));
        switch (PICT_FORMAT_TYPE(format)) {
            case PICT_TYPE_ARGB:
                pf.type = PictTypeDirect;
                pf.direct.alphaMask = maskOf(A);
                // Alpha sits above the colours and gets a shift only if it exists. For a1r5g5b5
                // the shifts are alpha 15, red 10, green 5 and blue 0.
                if (pf.direct.alphaMask) pf.direct.alpha = CARD16(R + G + B);
                pf.direct.redMask = maskOf(R);
                pf.direct.red = CARD16(G + B);
                pf.direct.greenMask = maskOf(G);
                pf.direct.green = CARD16(B);
                pf.direct.blueMask = maskOf(B);
                pf.direct.blue = 0;
                break;
            case PICT_TYPE_ABGR:
                pf.type = PictTypeDirect;
                pf.direct.alphaMask = maskOf(A);
                if (pf.direct.alphaMask) pf.direct.alpha = CARD16(B + G + R);
                pf.direct.blueMask = maskOf(B);
                pf.direct.blue = CARD16(G + R);
                pf.direct.greenMask = maskOf(G);
                pf.direct.green = CARD16(R);
                pf.direct.redMask = maskOf(R);
                pf.direct.red = 0;
                break;
            case PICT_TYPE_A:
                pf.type = PictTypeDirect;
                pf.direct.alpha = 0;
                pf.direct.alphaMask = maskOf(A);
                break;
            case PICT_TYPE_BGRA: {
                // Channels are packed from the top of the pixel, so shifts are counted down from
                // its size: with 32 bits and 8 per channel, blue is at 24, green at 16 and red at
                // 8.
                const int bpp = int(PICT_FORMAT_BPP(format));
                pf.type = PictTypeDirect;
                pf.direct.blueMask = maskOf(B);
                pf.direct.blue = CARD16(bpp - B);
                pf.direct.greenMask = maskOf(G);
                pf.direct.green = CARD16(bpp - B - G);
                pf.direct.redMask = maskOf(R);
                pf.direct.red = CARD16(bpp - B - G - R);
                pf.direct.alphaMask = maskOf(A);
                pf.direct.alpha = 0;
                break;
            }
            case PICT_TYPE_COLOR:
            case PICT_TYPE_GRAY:
                pf.type = PictTypeIndexed;
                // Must run while the code still holds the visual's index; PictureInit later
                // replaces the code with one that has none.
                pf.index.vid = pScreen->visuals[format & 0xffff].vid;
                break;
        }
    }
    free(formats);
    *nformatp = nformats;
    return pFormats;
}

// Builds the formats, attaches the record, wraps the screen procedures, sets up the filters and
// finally fills in the hooks. If the filters fail, all per-screen changes are undone; a format
// failure comes before any of them.
Bool PictureInit(ScreenPtr pScreen) {
    // Resource types belong to a server generation, so only the first screen of each generation
    // creates them.
    if (PictureGeneration != serverGeneration) {
        PictureType = CreateNewResourceType(freePictureResource, "PICTURE");
        if (!PictureType) return FALSE;
        // Lets resource accounting charge a picture with its share of the pixmap behind it.
        resourceTypes[PictureType & TypeMask].sizeFunc = GetPictureBytes;
        PictFormatType = CreateNewResourceType(freePictFormatResource, "PICTFORMAT");
        if (!PictFormatType) return FALSE;
        GlyphSetType = CreateNewResourceType(freeGlyphSetResource, "GLYPHSET");
        if (!GlyphSetType) return FALSE;
        // Recorded only after all three types exist, so a failed attempt is not taken for a
        // finished one.
        PictureGeneration = serverGeneration;
    }
    if (!dixRegisterPrivateKey(PictureScreenPrivateKey, PRIVATE_SCREEN, 0)) return FALSE;
    if (!dixRegisterPrivateKey(PictureWindowPrivateKey, PRIVATE_WINDOW, 0)) return FALSE;

    int nformats = 0;
    PictFormatPtr formats = PictureCreateDefaultFormats(pScreen, &nformats);
    if (!formats) return FALSE;
    // The codes the screen keeps carry no bits per pixel: pictures add their
    // drawable's.
    for (int n = 0; n < nformats; n++) {
        PictFormatRec& f = formats[n];
        unsigned type, a, r, g, b;
        if (f.type == PictTypeIndexed) {
            VisualPtr pVisual = findVisual(pScreen, f.index.vid);
            // StaticColor and PseudoColor count as colour; other classes, and a visual that is not
            // found, count as gray.
            type = pVisual && (pVisual->c_class | DynamicClass) == PseudoColor ? PICT_TYPE_COLOR : PICT_TYPE_GRAY;
            a = r = g = b = 0;
        } else {
            // The channel order is recovered from the shifts. No colour masks means alpha only,
            // red above blue means ARGB, red at 0 means ABGR, and what remains is BGRA, where red
            // is at 8 and blue at 24 in the 32-bit case.
            if ((f.direct.redMask | f.direct.greenMask | f.direct.blueMask) == 0)
                type = PICT_TYPE_A;
            else if (f.direct.red > f.direct.blue)
                type = PICT_TYPE_ARGB;
            else if (f.direct.red == 0)
                type = PICT_TYPE_ABGR;
            else
                type = PICT_TYPE_BGRA;
            a = unsigned(Ones(f.direct.alphaMask));
            r = unsigned(Ones(f.direct.redMask));
            g = unsigned(Ones(f.direct.greenMask));
            b = unsigned(Ones(f.direct.blueMask));
        }
        // The leading zero is the bits per pixel. PictureMatchFormat masks the same byte off its
        // argument, so the two compare equal.
        f.format = PICT_FORMAT(0u, type, a, r, g, b);
    }

    PictureScreenPtr ps = static_cast<PictureScreenPtr>(calloc(1, sizeof(PictureScreenRec)));
    if (!ps) {
        free(formats);
        return FALSE;
    }
    // The record must be reachable before the wrappers are installed, because they look it up from
    // the screen.
    dixSetPrivate(&pScreen->devPrivates, PictureScreenPrivateKey, ps);
    ps->formats = formats;
    // Points into the same array as formats, so it must not be freed separately.
    ps->fallback = formats;
    ps->nformats = nformats;
    ps->subpixel = 0;

    // Saves the procedures below; each wrapper puts its saved one back while calling down.
    ps->CloseScreen = pScreen->CloseScreen;
    ps->DestroyWindow = pScreen->DestroyWindow;
    ps->StoreColors = pScreen->StoreColors;
    pScreen->DestroyWindow = PictureDestroyWindow;
    pScreen->CloseScreen = PictureCloseScreen;
    pScreen->StoreColors = PictureStoreColors;

    if (!PictureSetDefaultFilters(pScreen)) {
        // Undoes the steps above: filters, then the wrapped procedures, then the private, and only
        // then the memory.
        PictureResetFilters(pScreen);
        pScreen->DestroyWindow = ps->DestroyWindow;
        pScreen->CloseScreen = ps->CloseScreen;
        pScreen->StoreColors = ps->StoreColors;
        dixSetPrivate(&pScreen->devPrivates, PictureScreenPrivateKey, nullptr);
        free(formats);
        free(ps);
        return FALSE;
    }

    // The machine-independent procedures, then the framebuffer's drawing and glyph
    // procedures over them.
    ps->CreatePicture = miCreatePicture;
    // Counterpart of the creation hook; FreePicture calls it while the drawable still exists.
    ps->DestroyPicture = miDestroyPicture;
    ps->ChangePictureClip = miChangePictureClip;
    ps->DestroyPictureClip = miDestroyPictureClip;
    ps->ChangePicture = miChangePicture;
    ps->ValidatePicture = miValidatePicture;
    ps->ChangePictureTransform = miChangePictureTransform;
    ps->ChangePictureFilter = miChangePictureFilter;
    ps->InitIndexed = miInitIndexed;
    ps->CloseIndexed = miCloseIndexed;
    ps->UpdateIndexed = miUpdateIndexed;
    ps->CompositeRects = miCompositeRects;
    ps->Glyphs = miGlyphs;
    ps->RealizeGlyph = miRealizeGlyph;
    ps->UnrealizeGlyph = miUnrealizeGlyph;
    ps->TriStrip = miTriStrip;
    ps->TriFan = miTriFan;

    // These assignments come last so that they win. fbGlyphs and fbUnrealizeGlyph replace the
    // entries set above, while miRealizeGlyph stays.
    ps->Composite = fbComposite;
    ps->Glyphs = fbGlyphs;
    ps->UnrealizeGlyph = fbUnrealizeGlyph;
    ps->Trapezoids = fbTrapezoids;
    ps->Triangles = fbTriangles;
    ps->RasterizeTrapezoid = fbRasterizeTrapezoid;
    ps->AddTraps = fbAddTraps;
    ps->AddTriangles = fbAddTriangles;
    return TRUE;
}

// Returns the first entry with this depth and layout, or null if there is none or the screen has
// no picture record.
PictFormatPtr PictureMatchFormat(ScreenPtr pScreen, int depth, CARD32 f) {
    PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
    if (!ps) return nullptr;
    for (int n = 0; n < ps->nformats; n++) {
        PictFormatPtr format = &ps->formats[n];
        // The top byte, bits per pixel, is ignored because the stored codes have it cleared.
        if (format->depth == depth && format->format == (f & 0xffffff)) return format;
    }
    return nullptr;
}

// Indexed classes match by visual id, direct ones by where their colour bits lie. Null results
// from an unknown class, a missing visual or no match.
PictFormatPtr PictureMatchVisual(ScreenPtr pScreen, int depth, VisualPtr pVisual) {
    PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
    if (!ps || !pVisual || !ps->formats) return nullptr;
    int type;
    switch (pVisual->c_class) {
        case StaticGray:
        case GrayScale:
        case StaticColor:
        case PseudoColor: type = PictTypeIndexed; break;
        case TrueColor:
        case DirectColor: type = PictTypeDirect; break;
        default: return nullptr;
    }
    for (int n = 0; n < ps->nformats; n++) {
        PictFormatPtr format = &ps->formats[n];
        if (format->depth != depth || format->type != type) continue;
        if (type == PictTypeIndexed) {
            // An indexed format belongs to one visual, since its colours come from that visual's
            // colormap.
            if (format->index.vid == pVisual->vid) return format;
        } else if ((unsigned long)format->direct.redMask << format->direct.red == pVisual->redMask &&
                   (unsigned long)format->direct.greenMask << format->direct.green == pVisual->greenMask &&
                   (unsigned long)format->direct.blueMask << format->direct.blue == pVisual->blueMask) {
            return format;
        }
    }
    return nullptr;
}

// Null if the window's visual is not among the screen's or has no format at the window's depth.
PictFormatPtr PictureWindowFormat(WindowPtr pWindow) {
    ScreenPtr pScreen = pWindow->drawable.pScreen;
    return PictureMatchVisual(pScreen, pWindow->drawable.depth, findVisual(pScreen, wVisual(pWindow)));
}

// Releases the window's pictures before the wrapped procedure destroys the window, as they point
// at its record.
Bool PictureDestroyWindow(WindowPtr pWindow) {
    ScreenPtr pScreen = pWindow->drawable.pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    while (PicturePtr pPicture = GetPictureWindow(pWindow)) {
        // Unlinking first guarantees progress: a picture still referenced elsewhere survives
        // FreePicture, and if it stayed at the head the loop would never end.
        SetPictureWindow(pWindow, pPicture->pNext);
        // The window's reference goes here; the resource entry goes without its own.
        if (pPicture->id) FreeResource(pPicture->id, PictureType);
        FreePicture(pPicture, pPicture->id);
    }
    // Restores the wrapped procedure for the call, then saves it again before rewrapping, since a
    // lower layer may have replaced it meanwhile.
    pScreen->DestroyWindow = ps->DestroyWindow;
    const Bool ret = pScreen->DestroyWindow ? pScreen->DestroyWindow(pWindow) : TRUE;
    ps->DestroyWindow = pScreen->DestroyWindow;
    pScreen->DestroyWindow = PictureDestroyWindow;
    return ret;
}

// Unlike the other wrappers this one does not rewrap itself; the screen is going away, so the
// record is torn down after the wrapped call.
Bool PictureCloseScreen(ScreenPtr pScreen) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    pScreen->CloseScreen = ps->CloseScreen;
    const Bool ret = pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
    PictureResetFilters(pScreen);
    GlyphUninit(pScreen);
    for (int n = 0; n < ps->nformats; n++) {
        // Colour tables hang off the format entries and must go before the array is freed.
        if (ps->formats[n].type == PictTypeIndexed && ps->CloseIndexed) ps->CloseIndexed(pScreen, &ps->formats[n]);
    }
    dixSetPrivate(&pScreen->devPrivates, PictureScreenPrivateKey, nullptr);
    free(ps->formats);
    free(ps);
    return ret;
}

// Lets the wrapped procedure store the colours, then brings the matching indexed format's table up
// to date.
void PictureStoreColors(ColormapPtr pColormap, int ndef, xColorItem* pdef) {
    ScreenPtr pScreen = pColormap->pScreen;
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    pScreen->StoreColors = ps->StoreColors;
    if (pScreen->StoreColors) pScreen->StoreColors(pColormap, ndef, pdef);
    ps->StoreColors = pScreen->StoreColors;
    pScreen->StoreColors = PictureStoreColors;
    // Of the colormap classes with indexed formats, only these two have cells that can change.
    if (pColormap->c_class == PseudoColor || pColormap->c_class == GrayScale) {
        for (int n = 0; n < ps->nformats; n++) {
            PictFormatPtr format = &ps->formats[n];
            if (format->type == PictTypeIndexed && format->index.pColormap == pColormap) {
                if (ps->UpdateIndexed) ps->UpdateIndexed(pScreen, format, ndef, pdef);
                // Stops at the first format that uses this colormap.
                break;
            }
        }
    }
}

// Returns a picture holding one reference, or null with the status in error. On success error is
// Success, so either result can be tested.
PicturePtr CreatePicture(Picture pid, DrawablePtr pDrawable, PictFormatPtr pFormat, Mask vmask, XID* vlist,
                         ClientPtr client, int* error) {
    PictureScreenPtr ps = GetPictureScreen(pDrawable->pScreen);
    PicturePtr pPicture = dixAllocateScreenObjectWithPrivates(pDrawable->pScreen, PictureRec, PRIVATE_PICTURE);
    if (!pPicture) {
        *error = BadAlloc;
        return nullptr;
    }
    pPicture->id = pid;
    pPicture->pDrawable = pDrawable;
    pPicture->pFormat = pFormat;
    // Adds the drawable's bits per pixel to the stored code, whose top byte is zero, giving the
    // complete code that pixel access needs.
    pPicture->format = pFormat->format | (PictFormatShort(pDrawable->bitsPerPixel) << 24);
    if (pDrawable->type == DRAWABLE_PIXMAP) {
        // The picture keeps its pixmap alive; FreePicture gives this reference back through
        // DestroyPixmap.
        reinterpret_cast<PixmapPtr>(pDrawable)->refcnt++;
        pPicture->pNext = nullptr;
    } else {
        WindowPtr pWin = reinterpret_cast<WindowPtr>(pDrawable);
        // A window is not reference counted here. The picture joins the window's list instead, so
        // that PictureDestroyWindow can find it.
        pPicture->pNext = GetPictureWindow(pWin);
        SetPictureWindow(pWin, pPicture);
    }
    // Must come before ChangePicture, which would otherwise see uninitialised pointers and have
    // its settings overwritten.
    SetPictureToDefaults(pPicture);
    *error = vmask ? ChangePicture(pPicture, vmask, vlist, nullptr, client) : Success;
    if (*error == Success) *error = ps->CreatePicture(pPicture);
    if (*error != Success) {
        // The count is still 1, so this undoes everything above: the list link or pixmap
        // reference, and any attributes already set.
        FreePicture(pPicture, 0);
        return nullptr;
    }
    return pPicture;
}

// Applies the attributes in vmask one by one, taking values from vlist if it is given and
// otherwise from ulist. The first error ends the loop, and attributes set before it stay set.
int ChangePicture(PicturePtr pPicture, Mask vmask, XID* vlist, DevUnion* ulist, ClientPtr client) {
    ScreenPtr pScreen = pPicture->pDrawable ? pPicture->pDrawable->pScreen : nullptr;
    PictureScreenPtr ps = pScreen ? GetPictureScreen(pScreen) : nullptr;
    const Mask maskQ = vmask;
    int error = Success;
    auto setError = [&](XID value, int code) {
        if (client) client->errorValue = value;
        error = code;
    };
    // The next value: from the protocol list, or from the internal callers' list.
    auto nextValue = [&]() -> unsigned long { return vlist ? *vlist++ : (ulist++)->uval; };

    // Makes the next validation see a difference, whichever attribute changes.
    pPicture->serialNumber |= GC_CHANGE_SERIAL_BIT;
    while (vmask && !error) {
        // Isolates the lowest set bit, for example binary 0100 from 1100. Values must therefore be
        // listed in ascending bit order.
        const Mask index = vmask & (~vmask + 1);
        vmask &= ~index;
        pPicture->stateChanges = (pPicture->stateChanges | index) & ((1u << CPLastBit) - 1);
        switch (index) {
            case CPRepeat: {
                const unsigned long newr = nextValue();
                if (newr <= RepeatReflect) {
                    // The old yes-or-no field and the detailed type are kept in step:
                    // RepeatReflect sets repeat to 1 and stores itself as the type.
                    pPicture->repeat = newr != RepeatNone;
                    pPicture->repeatType = unsigned(newr);
                } else {
                    setError(XID(newr), BadValue);
                }
                break;
            }
            case CPAlphaMap: {
                PicturePtr pAlpha = nullptr;
                if (vlist) {
                    const Picture pid = *vlist++;
                    if (pid != None) {
                        void* found = nullptr;
                        const int rc = dixLookupResourceByType(&found, pid, PictureType, client, DixReadAccess);
                        if (rc != Success) {
                            setError(pid, rc);
                            break;
                        }
                        pAlpha = static_cast<PicturePtr>(found);
                    }
                } else {
                    pAlpha = static_cast<PicturePtr>((ulist++)->ptr);
                }
                // Only a pixmap's picture serves (internal callers are held to it too:
                // the map's reference is taken only for those).
                if (pAlpha && (!pAlpha->pDrawable || pAlpha->pDrawable->type != DRAWABLE_PIXMAP)) {
                    setError(pAlpha->id, BadMatch);
                    break;
                }
                // A picture whose alpha map leads back to it would hold itself for
                // ever: refused like any other unusable alpha map.
                bool loops = false;
                // Follows the chain from the proposed map. If B already uses A, giving A the map B
                // is refused at the second step, and a picture named as its own map at the first.
                // Because each link is checked when made, existing chains have an end.
                for (PicturePtr q = pAlpha; q && !loops; q = q->alphaMap) loops = q == pPicture;
                if (loops) {
                    setError(pAlpha->id, BadMatch);
                    break;
                }
                // The new reference is taken before the old one is dropped, so setting the same
                // map again cannot free it.
                if (pAlpha) pAlpha->refcnt++;
                if (pPicture->alphaMap) FreePicture(pPicture->alphaMap, 0);
                pPicture->alphaMap = pAlpha;
                break;
            }
            // Values arrive widened to 32 bits; the cast restores the sign, so 0xffff becomes -1.
            case CPAlphaXOrigin: pPicture->alphaOrigin.x = int16_t(nextValue()); break;
            case CPAlphaYOrigin: pPicture->alphaOrigin.y = int16_t(nextValue()); break;
            case CPClipXOrigin: pPicture->clipOrigin.x = int16_t(nextValue()); break;
            case CPClipYOrigin: pPicture->clipOrigin.y = int16_t(nextValue()); break;
            case CPClipMask: {
                // A picture without a drawable has no screen, and so no hook to change a clip.
                if (!pScreen) return BadDrawable;
                PixmapPtr pPixmap = nullptr;
                int clipType = CT_NONE;
                if (vlist) {
                    const XID pid = *vlist++;
                    if (pid != None) {
                        void* found = nullptr;
                        const int rc = dixLookupResourceByType(&found, pid, RT_PIXMAP, client, DixReadAccess);
                        if (rc != Success) {
                            setError(pid, rc);
                            break;
                        }
                        pPixmap = static_cast<PixmapPtr>(found);
                    }
                } else {
                    pPixmap = static_cast<PixmapPtr>((ulist++)->ptr);
                }
                if (pPixmap) {
                    // A clip mask must be a one-bit pixmap of the picture's own screen.
                    if (pPixmap->drawable.depth != 1 || pPixmap->drawable.pScreen != pScreen) {
                        error = BadMatch;
                        break;
                    }
                    clipType = CT_PIXMAP;
                    // This reference is handed over to ChangePictureClip, which drops it whether
                    // or not it succeeds.
                    pPixmap->refcnt++;
                }
                error = ps->ChangePictureClip(pPicture, clipType, pPixmap, 0);
                break;
            }
            case CPGraphicsExposure:
            case CPSubwindowMode:
            case CPPolyEdge:
            case CPPolyMode:
            case CPComponentAlpha: {
                const unsigned long v = nextValue();
                // These five attributes accept only 0 or 1; a larger value is reported back to the
                // client.
                if (v > 1) {
                    setError(XID(v), BadValue);
                    break;
                }
                if (index == CPGraphicsExposure) pPicture->graphicsExposures = unsigned(v);
                if (index == CPSubwindowMode) pPicture->subWindowMode = unsigned(v);
                if (index == CPPolyEdge) pPicture->polyEdge = unsigned(v);
                if (index == CPPolyMode) pPicture->polyMode = unsigned(v);
                if (index == CPComponentAlpha) pPicture->componentAlpha = unsigned(v);
                break;
            }
            // The value has no effect but must be consumed, or the component alpha value after it
            // would be read from the wrong place.
            case CPDither: (void)nextValue(); break;
            // An unknown bit reports the whole mask as the offending value.
            default: setError(maskQ, BadValue); break;
        }
    }
    // Runs after an attribute error as well, with the full requested mask, because some attributes
    // may already have changed.
    if (ps) ps->ChangePicture(pPicture, maskQ);
    return error;
}

// Goes one level deep: the picture and its direct alpha map, but not a map of that map.
void ValidatePicture(PicturePtr pPicture) {
    ValidateOnePicture(pPicture);
    if (pPicture->alphaMap) ValidateOnePicture(pPicture->alphaMap);
}

int FreePicture(void* value, XID) {
    PicturePtr pPicture = static_cast<PicturePtr>(value);
    // Other holders, such as pictures using this one as alpha map, keep it alive until the last
    // reference goes.
    if (--pPicture->refcnt) return Success;
    free(pPicture->transform);
    free(pPicture->filter_params);
    if (pPicture->pSourcePict) {
        // A solid fill has no stop array; the other source types own one, made by initGradient.
        if (pPicture->pSourcePict->type != SourcePictTypeSolidFill) free(pPicture->pSourcePict->gradient.stops);
        free(pPicture->pSourcePict);
    }
    // A source picture may hold an alpha map too.
    if (pPicture->alphaMap) FreePicture(pPicture->alphaMap, 0);
    if (pPicture->pDrawable) {
        ScreenPtr pScreen = pPicture->pDrawable->pScreen;
        PictureScreenPtr ps = GetPictureScreen(pScreen);
        // The clips go first because their hooks belong to the screen found through the drawable,
        // which may vanish with the pixmap release below.
        ps->DestroyPicture(pPicture);
        ps->DestroyPictureClip(pPicture);
        if (pPicture->pDrawable->type == DRAWABLE_PIXMAP) {
            pScreen->DestroyPixmap(reinterpret_cast<PixmapPtr>(pPicture->pDrawable));
        } else {
            WindowPtr pWin = reinterpret_cast<WindowPtr>(pPicture->pDrawable);
            // Walks the links by address, so removing the head needs no special case.
            // PictureDestroyWindow has already unlinked its pictures, and then the walk finds
            // nothing.
            for (PicturePtr* pPrev = reinterpret_cast<PicturePtr*>(dixLookupPrivateAddr(&pWin->devPrivates,
                                                                                          PictureWindowPrivateKey));
                 *pPrev; pPrev = &(*pPrev)->pNext) {
                if (*pPrev == pPicture) {
                    *pPrev = pPicture->pNext;
                    break;
                }
            }
        }
    }
    dixFreeObjectWithPrivates(pPicture, PRIVATE_PICTURE);
    return Success;
}

// Formats live in the screen's array and are freed in PictureCloseScreen, so their resource
// entries own nothing.
int FreePictFormat(void*, XID) { return Success; }

void GetPictureBytes(void* value, XID, ResourceSizePtr size) {
    PicturePtr picture = static_cast<PicturePtr>(value);
    // The picture record itself counts as zero; what is reported is the share of pixmap memory it
    // keeps in use.
    size->resourceSize = 0;
    size->refCnt = unsigned(picture->refcnt);
    size->pixmapRefSize = 0;
    if (picture->pDrawable && picture->pDrawable->type == DRAWABLE_PIXMAP) {
        PixmapPtr pixmap = reinterpret_cast<PixmapPtr>(picture->pDrawable);
        ResourceSizeRec pixmapSize = {0, 0, 0};
        // Asks the pixmap type's own size function, so shared pixmaps are counted the same way
        // everywhere. Pictures of windows and source pictures add nothing.
        resourceTypes[RT_PIXMAP & TypeMask].sizeFunc(pixmap, pixmap->drawable.id, &pixmapSize);
        size->pixmapRefSize += pixmapSize.pixmapRefSize;
    }
}

// Makes a picture with no drawable or format; the caller still has to attach pSourcePict, which
// the defaults leave null. Returns null when out of memory.
PicturePtr createSourcePicture(void) {
    PicturePtr pPicture = dixAllocateScreenObjectWithPrivates(nullptr, PictureRec, PRIVATE_PICTURE);
    if (!pPicture) return nullptr;
    pPicture->pDrawable = nullptr;
    pPicture->pFormat = nullptr;
    pPicture->pNext = nullptr;
    // The layout has an alpha channel, so ReduceCompositeOp does not take such a source for
    // opaque.
    pPicture->format = PICT_a8r8g8b8;
    SetPictureToDefaults(pPicture);
    return pPicture;
}

// Checks all stops before allocating, so a failure leaves the gradient untouched and only sets
// error.
void initGradient(SourcePictPtr pGradient, int stopCount, xFixed* stopPoints, xRenderColor* stopColors, int* error) {
    if (stopCount <= 0) {
        *error = BadValue;
        return;
    }
    xFixed dpos = -1;
    for (int i = 0; i < stopCount; i++) {
        // Positions are 16.16 fixed point, so 1 << 16 is 1.0. They may repeat but not go back: 0,
        // 32768, 32768, 65536 passes, while 0, 40000, 30000 is BadValue.
        if (stopPoints[i] < dpos || stopPoints[i] > (1 << 16)) {
            *error = BadValue;
            return;
        }
        dpos = stopPoints[i];
    }
    PictGradientStopPtr stops =
        static_cast<PictGradientStopPtr>(xreallocarray(nullptr, size_t(stopCount), sizeof(PictGradientStop)));
    if (!stops) {
        *error = BadAlloc;
        return;
    }
    for (int i = 0; i < stopCount; i++) {
        stops[i].x = stopPoints[i];
        stops[i].color = stopColors[i];
    }
    // The array now belongs to the gradient, and FreePicture frees it with the picture.
    pGradient->gradient.stops = stops;
    pGradient->gradient.nstops = stopCount;
    *error = Success;
}

// Replaces an operator by a simpler one with the same result when source or destination alpha is
// known to be 1.
CARD8 ReduceCompositeOp(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                        CARD16 width, CARD16 height) {
    // The source is opaque where it is read: no alpha channel, no alpha map, no mask,
    // and it repeats or is read inside its bounds untransformed.
    const bool srcInside = pSrc->pDrawable && !pSrc->transform && xSrc >= 0 && ySrc >= 0 &&
                           xSrc + width <= pSrc->pDrawable->width && ySrc + height <= pSrc->pDrawable->height;
    const bool noSrcAlpha = PICT_FORMAT_COLOR(pSrc->format) && PICT_FORMAT_A(pSrc->format) == 0 &&
                            (pSrc->repeatType != RepeatNone || srcInside) && !pSrc->alphaMap && !pMask;
    // A destination without an alpha channel or alpha map reads as fully opaque.
    const bool noDstAlpha = PICT_FORMAT_COLOR(pDst->format) && PICT_FORMAT_A(pDst->format) == 0 && !pDst->alphaMap;
    // With source alpha 1, factors of one minus that alpha vanish: Over loses its destination term
    // and becomes Src, and OutReverse becomes Clear.
    if (noSrcAlpha) {
        switch (op) {
            case PictOpOver: op = PictOpSrc; break;
            case PictOpInReverse: op = PictOpDst; break;
            case PictOpOutReverse: op = PictOpClear; break;
            case PictOpAtop: op = PictOpIn; break;
            case PictOpAtopReverse: op = PictOpOverReverse; break;
            case PictOpXor: op = PictOpOut; break;
            default: break;
        }
    }
    // Works on the result of the first step, so the two combine: with both sides opaque, Atop
    // becomes In and then Src, and Xor becomes Out and then Clear.
    if (noDstAlpha) {
        switch (op) {
            case PictOpOverReverse: op = PictOpDst; break;
            case PictOpIn: op = PictOpSrc; break;
            case PictOpOut: op = PictOpClear; break;
            case PictOpAtop: op = PictOpOver; break;
            case PictOpXor: op = PictOpOutReverse; break;
            default: break;
        }
    }
    // The disjoint and conjoint forms of these three do not depend on alpha, so they reduce
    // without any test.
    switch (op) {
        case PictOpDisjointClear:
        case PictOpConjointClear: op = PictOpClear; break;
        case PictOpDisjointSrc:
        case PictOpConjointSrc: op = PictOpSrc; break;
        case PictOpDisjointDst:
        case PictOpConjointDst: op = PictOpDst; break;
        default: break;
    }
    return op;
}

// Brings the clips up to date, simplifies the operator and calls the screen's hook. The
// destination must have a drawable, while the source may have none and the mask may be null.
void CompositePicture(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc,
                      INT16 xMask, INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height) {
    PictureScreenPtr ps = GetPictureScreen(pDst->pDrawable->pScreen);
    ValidatePicture(pSrc);
    if (pMask) ValidatePicture(pMask);
    ValidatePicture(pDst);
    op = ReduceCompositeOp(op, pSrc, pMask, pDst, xSrc, ySrc, width, height);
    // Dst leaves the destination as it is, so there is nothing to draw; an operator may also have
    // been reduced to it just above.
    if (op == PictOpDst) return;
    ps->Composite(op, pSrc, pMask, pDst, xSrc, ySrc, xMask, yMask, xDst, yDst, width, height);
}

// Validates both pictures and passes the operator on unreduced, since the shapes' coverage acts as
// a mask and an opaque source alone does not justify the shortcuts.
void CompositeTrapezoids(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                         int ntrap, xTrapezoid* traps) {
    PictureScreenPtr ps = GetPictureScreen(pDst->pDrawable->pScreen);
    ValidatePicture(pSrc);
    ValidatePicture(pDst);
    ps->Trapezoids(op, pSrc, pDst, maskFormat, xSrc, ySrc, ntrap, traps);
}

// Same sequence as for trapezoids; miTriStrip and miTriFan arrive here with their generated lists,
// which are only borrowed for the call.
void CompositeTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                        int ntriangles, xTriangle* triangles) {
    PictureScreenPtr ps = GetPictureScreen(pDst->pDrawable->pScreen);
    ValidatePicture(pSrc);
    ValidatePicture(pDst);
    ps->Triangles(op, pSrc, pDst, maskFormat, xSrc, ySrc, ntriangles, triangles);
}
