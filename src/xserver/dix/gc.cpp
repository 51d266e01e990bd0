// GCs: defaults, attribute changes with their errors, validation, scratch GCs per
// depth, the default stipple and tile.
#include <cstdlib>
#include <cstring>

#include "xserver/include/ddx_hooks.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/resource.h"

// Creates, changes, validates and frees GCs, and keeps a set of reusable ones for each screen. A
// change marks bits in stateChanges and spoils the serial number; ValidateGC later hands those
// bits to the device functions and takes over the drawable's serial. Pixmaps and fonts held by a
// GC are reference counted, so each change takes the new reference before it drops the old one.
// Internal fills borrow a scratch GC, change it, validate it, draw and give it back, in that
// order. This array is shared by GCs with default dashes, and its address marks a dash list that
// must not be freed.
unsigned char DefaultDash[2] = {4, 4};

namespace {

void closeFont(FontPtr font) {
    if (!font) return;
    // Without installed hooks or a CloseFont entry the font is left alone; the GC just loses its
    // pointer.
    const DdxHooks* hooks = ddxHooks();
    if (hooks && hooks->CloseFont) hooks->CloseFont(font, 0);
}

// Fills a pixmap with one pixel through a scratch GC: function copy, the pixel as
// foreground, fill solid.
Bool fillPixmap(PixmapPtr pPixmap, unsigned long pixel) {
    GCPtr pgcScratch = GetScratchGC(pPixmap->drawable.depth, pPixmap->drawable.pScreen);
    if (!pgcScratch) return FALSE;
    // Values lie in ascending order of their mask bits, because ChangeGC consumes them from the
    // lowest bit up.
    ChangeGCVal tmpval[3];
    tmpval[0].val = GXcopy;
    tmpval[1].val = CARD32(pixel);
    tmpval[2].val = FillSolid;
    // With a null client, errors are returned but no errorValue is stored.
    ChangeGC(nullptr, pgcScratch, GCFunction | GCForeground | GCFillStyle, tmpval);
    // Must come after ChangeGC and before drawing, since validation prepares the GC for this
    // drawable.
    ValidateGC(&pPixmap->drawable, pgcScratch);
    xRectangle rect = {0, 0, pPixmap->drawable.width, pPixmap->drawable.height};
    pgcScratch->ops->PolyFillRect(&pPixmap->drawable, pgcScratch, 1, &rect);
    FreeScratchGC(pgcScratch);
    return TRUE;
}

// A tile of the foreground pixel for a tiled fill without a tile.
Bool CreateDefaultTile(GCPtr pGC) {
    // One pixel is enough for a solid tile; the screen may replace the size with one it prefers.
    unsigned short w = 1, h = 1;
    ScreenPtr pScreen = pGC->pScreen;
    pScreen->QueryBestSize(TileShape, &w, &h, pScreen);
    PixmapPtr pTile = pScreen->CreatePixmap(pScreen, w, h, pGC->depth, 0);
    if (!pTile) return FALSE;
    // Reads tile.pixel before the pixmap is stored below. On failure the GC still has its pixel
    // tile.
    if (!fillPixmap(pTile, pGC->tile.pixel)) {
        pScreen->DestroyPixmap(pTile);
        return FALSE;
    }
    pGC->tileIsPixel = FALSE;
    pGC->tile.pixmap = pTile;
    return TRUE;
}

// Sets one attribute from a value bounded by max, or BadValue with errorValue.
template <typename Set>
int ranged(ClientPtr client, CARD32 value, CARD32 max, Set set) {
    if (value <= max) {
        set(value);
        return Success;
    }
    if (client) client->errorValue = value;
    return BadValue;
}

}  // namespace

GCPtr NewGCObject(ScreenPtr pScreen, int depth) {
    GCPtr pGC = dixAllocateScreenObjectWithPrivates(pScreen, GC, PRIVATE_GC);
    if (!pGC) return nullptr;
    pGC->pScreen = pScreen;
    pGC->depth = (unsigned char)depth;
    pGC->alu = GXcopy;
    pGC->planemask = ~0ul & 0xFFFFFFFFul;
    pGC->serialNumber = 0;
    // Stays null until the screen's CreateGC sets it up, so FreeGC and ChangeGC test it before
    // use.
    pGC->funcs = nullptr;
    pGC->fgPixel = 0;
    pGC->bgPixel = 1;
    pGC->lineWidth = 0;
    pGC->lineStyle = LineSolid;
    pGC->capStyle = CapButt;
    pGC->joinStyle = JoinMiter;
    pGC->fillStyle = FillSolid;
    pGC->fillRule = EvenOddRule;
    pGC->arcMode = ArcPieSlice;
    pGC->tile.pixel = 0;
    pGC->tileIsPixel = TRUE;
    pGC->patOrg.x = 0;
    pGC->patOrg.y = 0;
    pGC->subWindowMode = ClipByChildren;
    pGC->graphicsExposures = TRUE;
    pGC->clipOrg.x = 0;
    pGC->clipOrg.y = 0;
    pGC->clientClip = nullptr;
    pGC->numInDashList = 2;
    // Points at the shared array, so code that replaces the list compares the address before
    // freeing.
    pGC->dash = DefaultDash;
    pGC->dashOffset = 0;
    pGC->font = nullptr;  // there is no default font
    // Takes a reference to the screen's default stipple, which FreeGC gives back. The slot is null
    // before CreateDefaultStipple has run, and the GC then has no stipple.
    pGC->stipple = pScreen->PixmapPerDepth[0];
    if (pGC->stipple) pGC->stipple->refcnt++;
    pGC->scratch_inuse = FALSE;
    return pGC;
}

int FreeGC(void* value, XID) {
    GCPtr pGC = static_cast<GCPtr>(value);
    closeFont(pGC->font);
    // The clip goes while the GC and its device data still exist; DestroyGC follows after the
    // pixmaps are released.
    if (pGC->funcs) pGC->funcs->DestroyClip(pGC);
    if (!pGC->tileIsPixel && pGC->tile.pixmap) pGC->pScreen->DestroyPixmap(pGC->tile.pixmap);
    if (pGC->stipple) pGC->pScreen->DestroyPixmap(pGC->stipple);
    if (pGC->funcs) pGC->funcs->DestroyGC(pGC);
    if (pGC->dash != DefaultDash) free(pGC->dash);
    dixFreeObjectWithPrivates(pGC, PRIVATE_GC);
    return Success;
}

GCPtr CreateScratchGC(ScreenPtr pScreen, unsigned depth) {
    GCPtr pGC = NewGCObject(pScreen, int(depth));
    if (!pGC) return nullptr;
    // Marks everything as changed so that the first validation computes the full device state.
    pGC->stateChanges = GCAllBits;
    if (!pScreen->CreateGC(pGC)) {
        // FreeGC copes with a GC whose creation failed, including one that still has null funcs.
        FreeGC(pGC, 0);
        return nullptr;
    }
    return pGC;
}

int ChangeGC(ClientPtr client, GCPtr pGC, BITS32 mask, ChangeGCValPtr pUnion) {
    int error = Success;
    BITS32 maskQ = mask;
    // Keeps the serial from matching a drawable's, so the GC is validated before it is next used
    // for drawing.
    pGC->serialNumber |= GC_CHANGE_SERIAL_BIT;
    while (mask && !error) {
        // Takes the lowest set bit: mask 0x104 gives 0x4 first, then 0x100. Each round uses one
        // value from pUnion, so the values must be packed in bit order with no gaps.
        const BITS32 index2 = BITS32(1) << __builtin_ctz(mask);
        mask &= ~index2;
        // Set before the value is checked, so a refused attribute is marked as changed too.
        // Attributes handled before an error keep their new values.
        pGC->stateChanges |= index2;
        const CARD32 v = pUnion->val;
        switch (index2) {
            case GCFunction:
                // Only the low byte counts: 0x103 selects function 3, while 0x110 becomes 16 and
                // is refused.
                error = ranged(client, v & 0xFF, 15, [&](CARD32 x) { pGC->alu = (unsigned char)x; });
                if (error && client) client->errorValue = v & 0xFF;
                break;
            case GCPlaneMask: pGC->planemask = v; break;
            case GCForeground:
                pGC->fgPixel = v;
                // A GC that has neither a tile pixel nor a tile pixmap takes the pixel.
                if (!pGC->tileIsPixel && !pGC->tile.pixmap) {
                    pGC->tileIsPixel = TRUE;
                    pGC->tile.pixel = pGC->fgPixel;
                }
                break;
            case GCBackground: pGC->bgPixel = v; break;
            // Keeps the low 16 bits, so 65537 becomes 1.
            case GCLineWidth: pGC->lineWidth = (unsigned short)v; break;
            case GCLineStyle: error = ranged(client, v, 2, [&](CARD32 x) { pGC->lineStyle = x; }); break;
            case GCCapStyle: error = ranged(client, v, 3, [&](CARD32 x) { pGC->capStyle = x; }); break;
            case GCJoinStyle: error = ranged(client, v, 2, [&](CARD32 x) { pGC->joinStyle = x; }); break;
            case GCFillStyle: error = ranged(client, v, 3, [&](CARD32 x) { pGC->fillStyle = x; }); break;
            case GCFillRule: error = ranged(client, v, 1, [&](CARD32 x) { pGC->fillRule = x; }); break;
            case GCTile: {
                // A tile pointer must not be null, unlike a stipple or clip mask. It must have the
                // GC's depth and screen.
                PixmapPtr pPixmap = static_cast<PixmapPtr>(pUnion->ptr);
                if (pPixmap->drawable.depth != pGC->depth || pPixmap->drawable.pScreen != pGC->pScreen) {
                    error = BadMatch;
                } else {
                    // Taking the new reference first keeps the pixmap alive when the same tile is
                    // set again.
                    pPixmap->refcnt++;
                    if (!pGC->tileIsPixel && pGC->tile.pixmap) pGC->pScreen->DestroyPixmap(pGC->tile.pixmap);
                    pGC->tileIsPixel = FALSE;
                    pGC->tile.pixmap = pPixmap;
                }
                break;
            }
            case GCStipple: {
                PixmapPtr pPixmap = static_cast<PixmapPtr>(pUnion->ptr);
                // Null clears the stipple; otherwise a bitmap of depth 1 on the same screen is
                // needed.
                if (pPixmap && (pPixmap->drawable.depth != 1 || pPixmap->drawable.pScreen != pGC->pScreen)) {
                    error = BadMatch;
                } else {
                    if (pPixmap) pPixmap->refcnt++;
                    if (pGC->stipple) pGC->pScreen->DestroyPixmap(pGC->stipple);
                    pGC->stipple = pPixmap;
                }
                break;
            }
            // The low 16 bits are read as signed, so 0xFFFF gives an origin of -1.
            case GCTileStipXOrigin: pGC->patOrg.x = (int16_t)v; break;
            case GCTileStipYOrigin: pGC->patOrg.y = (int16_t)v; break;
            case GCFont: {
                FontPtr pFont = static_cast<FontPtr>(pUnion->ptr);
                // Counted before the old font is closed, in case both are the same font.
                if (pFont) ++*FontRefCount(pFont);
                closeFont(pGC->font);
                pGC->font = pFont;
                break;
            }
            case GCSubwindowMode: error = ranged(client, v, 1, [&](CARD32 x) { pGC->subWindowMode = x; }); break;
            case GCGraphicsExposures:
                error = ranged(client, v, 1, [&](CARD32 x) { pGC->graphicsExposures = x; });
                break;
            case GCClipXOrigin: pGC->clipOrg.x = (int16_t)v; break;
            case GCClipYOrigin: pGC->clipOrg.y = (int16_t)v; break;
            case GCClipMask: {
                PixmapPtr pPixmap = static_cast<PixmapPtr>(pUnion->ptr);
                if (pPixmap && (pPixmap->drawable.depth != 1 || pPixmap->drawable.pScreen != pGC->pScreen)) {
                    error = BadMatch;
                    break;
                }
                // This reference is for the clip that ChangeClip installs; a null pixmap removes
                // the clip.
                if (pPixmap) pPixmap->refcnt++;
                pGC->funcs->ChangeClip(pGC, pPixmap ? CT_PIXMAP : CT_NONE, pPixmap, 0);
                break;
            }
            case GCDashOffset: pGC->dashOffset = (unsigned short)v; break;
            case GCDashList: {
                const CARD8 newdash = CARD8(v);
                // The default value goes back to the shared array, so no allocation is needed.
                if (newdash == 4) {
                    if (pGC->dash != DefaultDash) {
                        free(pGC->dash);
                        pGC->numInDashList = 2;
                        pGC->dash = DefaultDash;
                    }
                } else if (newdash != 0) {
                    // Allocated before the old list is freed, so BadAlloc leaves the old dashes in
                    // force.
                    unsigned char* dash = static_cast<unsigned char*>(malloc(2));
                    if (dash) {
                        if (pGC->dash != DefaultDash) free(pGC->dash);
                        pGC->numInDashList = 2;
                        pGC->dash = dash;
                        // One value sets both the dash and the gap: 6 gives {6, 6}.
                        dash[0] = newdash;
                        dash[1] = newdash;
                    } else {
                        error = BadAlloc;
                    }
                } else {
                    // A dash of length 0 is refused. The test sees only the low byte, so 256
                    // counts as 0.
                    if (client) client->errorValue = newdash;
                    error = BadValue;
                }
                break;
            }
            case GCArcMode: error = ranged(client, v, 1, [&](CARD32 x) { pGC->arcMode = x; }); break;
            default:
                // An unknown bit reports the whole mask as the caller passed it.
                if (client) client->errorValue = maskQ;
                error = BadValue;
                break;
        }
        pUnion++;
    }
    // A tiled fill needs a tile: make one of the tile pixel, even after an error.
    if (pGC->fillStyle == FillTiled && pGC->tileIsPixel) {
        if (!CreateDefaultTile(pGC)) {
            // Without a tile the GC falls back to a solid fill, so it never stays tiled with only
            // a pixel.
            pGC->fillStyle = FillSolid;
            error = BadAlloc;
        }
    }
    // The device gets the full original mask, even when an error ended the loop early.
    if (pGC->funcs) pGC->funcs->ChangeGC(pGC, maskQ);
    return error;
}

int ChangeGCXIDs(ClientPtr client, GCPtr pGC, BITS32 mask, CARD32* pC32) {
    ChangeGCVal vals[GCLastBit + 1];
    // Rejecting unknown bits first also bounds the number of values that go into vals.
    if (mask & ~BITS32(GCAllBits)) {
        client->errorValue = mask;
        return BadValue;
    }
    const int count = Ones(mask);
    for (int i = 0; i < count; i++) vals[i].val = pC32[i];
    static const struct {
        BITS32 bit;
        RESTYPE type;
    } xidFields[] = {{GCTile, RT_PIXMAP}, {GCStipple, RT_PIXMAP}, {GCFont, RT_FONT}, {GCClipMask, RT_PIXMAP}};
    for (const auto& f : xidFields) {
        if (!(mask & f.bit)) continue;
        // The count of mask bits below this one is the value's index: with bits 2, 8 and 10 set,
        // the tile at bit 10 has two bits below it and sits at index 2.
        const int offset = Ones(mask & (f.bit - 1));
        // Id 0 means no clip mask and is not looked up. For the other three fields 0 goes through
        // the lookup like any id.
        if (f.bit == GCClipMask && vals[offset].val == 0) {
            vals[offset].ptr = nullptr;
            continue;
        }
        // Saved first because the lookup writes the pointer over the same slot, and the error
        // report still needs the id.
        const XID id = vals[offset].val;
        const int rc = dixLookupResourceByType(&vals[offset].ptr, id, f.type, client, DixReadAccess);
        if (rc != Success) {
            client->errorValue = id;
            return rc;
        }
    }
    // Runs only after all ids are resolved, so a bad id leaves the GC untouched.
    return ChangeGC(client, pGC, mask, vals);
}

void ValidateGC(DrawablePtr pDraw, GCPtr pGC) {
    // The device sees the collected change bits before they are cleared. The serial taken over
    // from the drawable shows that the GC is valid for it.
    pGC->funcs->ValidateGC(pGC, pGC->stateChanges, pDraw);
    pGC->stateChanges = 0;
    pGC->serialNumber = pDraw->serialNumber;
}

GCPtr GetScratchGC(unsigned depth, ScreenPtr pScreen) {
    // The bound includes numDepths because slot 0 comes on top of one slot per allowed depth.
    for (int i = 0; i <= pScreen->numDepths && i <= MAXFORMATS; i++) {
        GCPtr pGC = pScreen->GCperDepth[i];
        if (pGC && pGC->depth == depth && !pGC->scratch_inuse) {
            // Resets what an earlier borrower may have changed. Tile, stipple, font and dashes are
            // not reset, so a caller that depends on them must set them.
            pGC->scratch_inuse = TRUE;
            pGC->alu = GXcopy;
            pGC->planemask = 0xFFFFFFFFul;
            pGC->serialNumber = 0;
            pGC->fgPixel = 0;
            pGC->bgPixel = 1;
            pGC->lineWidth = 0;
            pGC->lineStyle = LineSolid;
            pGC->capStyle = CapButt;
            pGC->joinStyle = JoinMiter;
            pGC->fillStyle = FillSolid;
            pGC->fillRule = EvenOddRule;
            pGC->arcMode = ArcChord;
            pGC->patOrg.x = 0;
            pGC->patOrg.y = 0;
            pGC->subWindowMode = ClipByChildren;
            pGC->graphicsExposures = FALSE;
            pGC->clipOrg.x = 0;
            pGC->clipOrg.y = 0;
            if (pGC->clientClip) pGC->funcs->ChangeClip(pGC, CT_NONE, nullptr, 0);
            pGC->stateChanges = GCAllBits;
            return pGC;
        }
    }
    // None free: a new one, freed again by FreeScratchGC.
    GCPtr pGC = CreateScratchGC(pScreen, depth);
    // scratch_inuse stays FALSE on this GC, and FreeScratchGC takes that as the sign to free it.
    if (pGC) pGC->graphicsExposures = FALSE;
    return pGC;
}

void FreeScratchGC(GCPtr pGC) {
    // TRUE marks a GC from the per-depth set, which only becomes available again.
    if (pGC->scratch_inuse)
        pGC->scratch_inuse = FALSE;
    else
        FreeGC(pGC, 0);
}

Bool CreateGCperDepth(int screenNum) {
    ScreenPtr pScreen = screenInfo.screens[screenNum];
    GCPtr* ppGC = pScreen->GCperDepth;
    // Slot 0 is for depth 1; then one per allowed depth.
    if (pScreen->numDepths > MAXFORMATS) return FALSE;
    ppGC[0] = CreateScratchGC(pScreen, 1);
    if (!ppGC[0]) return FALSE;
    ppGC[0]->graphicsExposures = FALSE;
    DepthPtr pDepth = pScreen->allowedDepths;
    for (int i = 0; i < pScreen->numDepths; i++, pDepth++) {
        ppGC[i + 1] = CreateScratchGC(pScreen, pDepth->depth);
        if (!ppGC[i + 1]) {
            // Slot i + 1 failed, so slots i down to 0 are undone: a failure at i = 2 frees slots
            // 2, 1 and 0.
            for (; i >= 0; i--) {
                FreeGC(ppGC[i], 0);
                ppGC[i] = nullptr;
            }
            return FALSE;
        }
        ppGC[i + 1]->graphicsExposures = FALSE;
    }
    return TRUE;
}

void FreeGCperDepth(int screenNum) {
    ScreenPtr pScreen = screenInfo.screens[screenNum];
    GCPtr* ppGC = pScreen->GCperDepth;
    for (int i = 0; i <= pScreen->numDepths && i <= MAXFORMATS; i++) {
        // Slots may be null after a failed CreateGCperDepth. Clearing each one keeps GetScratchGC
        // from handing out a freed GC.
        if (ppGC[i]) FreeGC(ppGC[i], 0);
        ppGC[i] = nullptr;
    }
}

Bool CreateDefaultStipple(int screenNum) {
    ScreenPtr pScreen = screenInfo.screens[screenNum];
    // The screen may change the 16 by 16 starting size.
    unsigned short w = 16, h = 16;
    pScreen->QueryBestSize(StippleShape, &w, &h, pScreen);
    pScreen->PixmapPerDepth[0] = pScreen->CreatePixmap(pScreen, w, h, 1, 0);
    if (!pScreen->PixmapPerDepth[0]) return FALSE;
    // Sets every bit to 1, so a stippled fill with it paints every pixel.
    if (!fillPixmap(pScreen->PixmapPerDepth[0], 1)) {
        pScreen->DestroyPixmap(pScreen->PixmapPerDepth[0]);
        pScreen->PixmapPerDepth[0] = nullptr;
        return FALSE;
    }
    return TRUE;
}

void FreeDefaultStipple(int screenNum) {
    ScreenPtr pScreen = screenInfo.screens[screenNum];
    // Drops only the screen's own reference; GCs that took the stipple in NewGCObject still hold
    // theirs.
    if (pScreen->PixmapPerDepth[0]) pScreen->DestroyPixmap(pScreen->PixmapPerDepth[0]);
    pScreen->PixmapPerDepth[0] = nullptr;
}
