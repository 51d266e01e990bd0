// The composite layer's screen set-up and close: resource types, keys, the depth-32
// alternate visual, backing-store support and the wrapped screen procedures.
#include <cstdlib>

#include "xserver/include/compint.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/window.h"

namespace {

// The alternate visuals composite offers: one, ARGB at depth 32.
const CompAlternateVisual altVisuals[] = {
    {32, PICT_a8r8g8b8},
};

// Counts the set bits of a channel mask, which gives the number of planes the channel takes:
// 0xff0000 yields 8.
int popcount(unsigned long v) { return __builtin_popcountl(v); }

// Adds the visual of the table entry when the screen has the entry's depth without
// any visual.  FALSE only when a needed step failed (then composite stays off).
Bool compAddAlternateVisual(ScreenPtr pScreen, CompScreenPtr cs, const CompAlternateVisual* alt) {
    // An entry must be shallower than the root, except that depth 32 passes whatever the root
    // depth. The FALSE here makes compScreenInit give up, unlike the TRUE for a depth the screen
    // lacks.
    if (alt->depth >= pScreen->rootDepth && alt->depth != 32) return FALSE;
    DepthPtr depth = nullptr;
    for (int d = 0; d < pScreen->numDepths; d++) {
        // A depth that already has visuals is passed over, so an ARGB visual the screen brought
        // itself is neither doubled nor recorded as alternate.
        if (pScreen->allowedDepths[d].depth == alt->depth && pScreen->allowedDepths[d].numVids == 0) {
            depth = &pScreen->allowedDepths[d];
            break;
        }
    }
    if (!depth) return TRUE;  // no such depth, or it already has visuals

    // Looked up before the visual array grows, so a missing format leaves the screen's visuals as
    // they were.
    PictFormatPtr pPictFormat = PictureMatchFormat(pScreen, alt->depth, alt->format);
    if (!pPictFormat) return FALSE;
    if (!ResizeVisualArray(pScreen, 1, depth)) return FALSE;

    // The new visual is the last one in the array. The pointer is taken only after the resize,
    // which may have moved the array.
    VisualPtr visual = &pScreen->visuals[pScreen->numVisuals - 1];
    visual->bitsPerRGBValue = 8;
    if (PICT_FORMAT_TYPE(alt->format) == PICT_TYPE_COLOR) {
        visual->c_class = PseudoColor;
        visual->nplanes = int16_t(PICT_FORMAT_BPP(alt->format));
        visual->ColormapEntries = int16_t(1 << visual->nplanes);
    } else {
        const DirectFormatRec* direct = &pPictFormat->direct;
        visual->c_class = TrueColor;
        // The format's masks are unshifted, so each is moved to its channel's position. For
        // a8r8g8b8 red is 0xff << 16 = 0xff0000, green 0xff00 and blue 0xff.
        visual->redMask = (unsigned long)direct->redMask << direct->red;
        visual->greenMask = (unsigned long)direct->greenMask << direct->green;
        visual->blueMask = (unsigned long)direct->blueMask << direct->blue;
        const unsigned long alphaMask = (unsigned long)direct->alphaMask << direct->alpha;
        visual->offsetRed = direct->red;
        visual->offsetGreen = direct->green;
        visual->offsetBlue = direct->blue;
        // Alpha counts as planes although a visual has no alpha mask field: 8 + 8 + 8 + 8 gives
        // 32, where the three colour masks alone would give 24.
        visual->nplanes = int16_t(popcount(visual->redMask | visual->greenMask | visual->blueMask | alphaMask));
        // A TrueColor map is indexed per channel, so its size follows the widest channel and not
        // the depth: 8 bits give 1 << 8 = 256 entries, and a 5-6-5 layout would give 64.
        int widest = popcount(visual->redMask);
        if (popcount(visual->greenMask) > widest) widest = popcount(visual->greenMask);
        if (popcount(visual->blueMask) > widest) widest = popcount(visual->blueMask);
        visual->ColormapEntries = int16_t(1 << widest);
    }

    // Record the visual as an alternate one; without memory it is only not recorded.
    VisualID* alternates =
        static_cast<VisualID*>(realloc(cs->alternateVisuals, sizeof(VisualID) * size_t(cs->numAlternateVisuals + 1)));
    // When realloc fails the old array is still valid and stays with cs, so the pointer is
    // replaced only on success.
    if (alternates) {
        cs->alternateVisuals = alternates;
        cs->alternateVisuals[cs->numAlternateVisuals++] = visual->vid;
    }
    return TRUE;
}

}  // namespace

// compImplicitRedirect asks this for a window's visual and its parent's. A screen without a
// composite record has no alternate visuals.
Bool compIsAlternateVisual(ScreenPtr pScreen, XID visual) {
    CompScreenPtr cs = GetCompScreen(pScreen);
    if (!cs) return FALSE;
    for (int i = 0; i < cs->numAlternateVisuals; i++)
        if (cs->alternateVisuals[i] == visual) return TRUE;
    return FALSE;
}

// Undoes compScreenInit by putting back each procedure saved in the record. The record must exist,
// as it is read without a check.
Bool compCloseScreen(ScreenPtr pScreen) {
    CompScreenPtr cs = GetCompScreen(pScreen);
    free(cs->alternateVisuals);
    pScreen->CloseScreen = cs->CloseScreen;
    pScreen->InstallColormap = cs->InstallColormap;
    pScreen->ChangeWindowAttributes = cs->ChangeWindowAttributes;
    pScreen->ReparentWindow = cs->ReparentWindow;
    pScreen->ConfigNotify = cs->ConfigNotify;
    pScreen->MoveWindow = cs->MoveWindow;
    pScreen->ResizeWindow = cs->ResizeWindow;
    pScreen->ChangeBorderWidth = cs->ChangeBorderWidth;
    pScreen->ClipNotify = cs->ClipNotify;
    pScreen->UnrealizeWindow = cs->UnrealizeWindow;
    pScreen->RealizeWindow = cs->RealizeWindow;
    pScreen->DestroyWindow = cs->DestroyWindow;
    pScreen->CreateWindow = cs->CreateWindow;
    pScreen->CopyWindow = cs->CopyWindow;
    pScreen->PositionWindow = cs->PositionWindow;
    pScreen->GetImage = cs->GetImage;
    pScreen->GetSpans = cs->GetSpans;
    pScreen->SourceValidate = cs->SourceValidate;
    free(cs);
    // With the key cleared, GetCompScreen no longer returns the freed record, and a later
    // compScreenInit sets the screen up anew instead of returning early.
    dixSetPrivate(&pScreen->devPrivates, CompScreenPrivateKey, nullptr);
    // The field already holds the wrapped procedure again, so this goes down the chain and not
    // back into this function.
    return pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
}

Bool compScreenInit(ScreenPtr pScreen) {
    // Resource types last for one server generation and are shared by its screens. The generation
    // is noted only once both types exist, so a failed attempt is repeated on the next call.
    if (compositeGeneration != serverGeneration) {
        CompositeClientWindowType = CreateNewResourceType(FreeCompositeClientWindow, "CompositeClientWindow");
        if (!CompositeClientWindowType) return FALSE;
        CompositeClientSubwindowsType =
            CreateNewResourceType(FreeCompositeClientSubwindows, "CompositeClientSubwindows");
        if (!CompositeClientSubwindowsType) return FALSE;
        compositeGeneration = serverGeneration;
    }
    if (!dixRegisterPrivateKey(&CompScreenPrivateKeyRec, PRIVATE_SCREEN, 0)) return FALSE;
    if (!dixRegisterPrivateKey(&CompWindowPrivateKeyRec, PRIVATE_WINDOW, 0)) return FALSE;
    if (!dixRegisterPrivateKey(&CompSubwindowsPrivateKeyRec, PRIVATE_WINDOW, 0)) return FALSE;

    // A second call must stop here: wrapping again would save the comp procedures as their own
    // inner ones, and they would call themselves without end.
    if (GetCompScreen(pScreen)) return TRUE;
    compForgetBorderRepaints();
    CompScreenPtr cs = static_cast<CompScreenPtr>(calloc(1, sizeof(CompScreenRec)));
    if (!cs) return FALSE;
    cs->overlayWid = FakeClientID(0);
    cs->pOverlayWin = nullptr;
    cs->pOverlayClients = nullptr;
    cs->numAlternateVisuals = 0;
    cs->alternateVisuals = nullptr;
    cs->numImplicitRedirectExceptions = 0;
    cs->implicitRedirectExceptions = nullptr;

    // Runs before any procedure is wrapped, so on failure freeing the record is enough and the
    // screen keeps its own procedures.
    for (const CompAlternateVisual& alt : altVisuals) {
        if (!compAddAlternateVisual(pScreen, cs, &alt)) {
            free(cs->alternateVisuals);
            free(cs);
            return FALSE;
        }
    }

    // Contents are kept only while a window is mapped, since compCheckRedirect gives a pixmap to
    // realized windows alone.
    pScreen->backingStoreSupport = WhenMapped;

    // Each procedure is saved before it is replaced. A procedure added here also needs its line in
    // compCloseScreen, or the screen would keep a wrapper whose record is gone.
    cs->PositionWindow = pScreen->PositionWindow;
    pScreen->PositionWindow = compPositionWindow;
    cs->CopyWindow = pScreen->CopyWindow;
    pScreen->CopyWindow = compCopyWindow;
    cs->CreateWindow = pScreen->CreateWindow;
    pScreen->CreateWindow = compCreateWindow;
    cs->DestroyWindow = pScreen->DestroyWindow;
    pScreen->DestroyWindow = compDestroyWindow;
    cs->RealizeWindow = pScreen->RealizeWindow;
    pScreen->RealizeWindow = compRealizeWindow;
    cs->UnrealizeWindow = pScreen->UnrealizeWindow;
    pScreen->UnrealizeWindow = compUnrealizeWindow;
    cs->ClipNotify = pScreen->ClipNotify;
    pScreen->ClipNotify = compClipNotify;
    cs->ConfigNotify = pScreen->ConfigNotify;
    pScreen->ConfigNotify = compConfigNotify;
    cs->MoveWindow = pScreen->MoveWindow;
    pScreen->MoveWindow = compMoveWindow;
    cs->ResizeWindow = pScreen->ResizeWindow;
    pScreen->ResizeWindow = compResizeWindow;
    cs->ChangeBorderWidth = pScreen->ChangeBorderWidth;
    pScreen->ChangeBorderWidth = compChangeBorderWidth;
    cs->ReparentWindow = pScreen->ReparentWindow;
    pScreen->ReparentWindow = compReparentWindow;
    cs->InstallColormap = pScreen->InstallColormap;
    pScreen->InstallColormap = compInstallColormap;
    cs->ChangeWindowAttributes = pScreen->ChangeWindowAttributes;
    pScreen->ChangeWindowAttributes = compChangeWindowAttributes;
    // The block handler is not wrapped here, and compCloseScreen accordingly does not restore it.
    cs->BlockHandler = nullptr;
    cs->CloseScreen = pScreen->CloseScreen;
    pScreen->CloseScreen = compCloseScreen;
    cs->GetImage = pScreen->GetImage;
    pScreen->GetImage = compGetImage;
    cs->GetSpans = pScreen->GetSpans;
    pScreen->GetSpans = compGetSpans;
    cs->SourceValidate = pScreen->SourceValidate;
    pScreen->SourceValidate = compSourceValidate;

    dixSetPrivate(&pScreen->devPrivates, CompScreenPrivateKey, cs);
    realChildHeadProc = CompositeRealChildHead;
    return TRUE;
}
