// Glyphs and glyph sets: the open-addressed hashes (global ones keyed by SHA-1, set
// ones by glyph id), glyph and glyph-set release, glyph pictures per screen, and the
// picture-by-picture glyph drawing.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/glyphstr.h"
#include "xserver/include/os.h"

// Twin primes a little above each power of two: size and size - 2 keep every probe
// sequence complete, and entries keep a table at most about three quarters full.
GlyphHashSetRec glyphHashSets[NGLYPHHASHSETS] = {
    {32, 43, 41},
    {64, 73, 71},
    {128, 151, 149},
    {256, 283, 281},
    {512, 571, 569},
    {1024, 1153, 1151},
    {2048, 2269, 2267},
    {4096, 4519, 4517},
    {8192, 9013, 9011},
    {16384, 18043, 18041},
    {32768, 36109, 36107},
    {65536, 72091, 72089},
    {131072, 144409, 144407},
    {262144, 288361, 288359},
    {524288, 576883, 576881},
    {1048576, 1153459, 1153457},
    {2097152, 2307163, 2307161},
    {4194304, 4613893, 4613891},
    {8388608, 9227641, 9227639},
    {16777216, 18455029, 18455027},
    {33554432, 36911011, 36911009},
    {67108864, 73819861, 73819859},
    {134217728, 147639589, 147639587},
    {268435456, 295279081, 295279079},
    {536870912, 590559793, 590559791},
};

// One hash per glyph format, indexed by the fdepth that FreeGlyph and the glyph sets carry.
GlyphHashRec globalGlyphs[GlyphFormatNum];

// Takes the first four digest bytes in host byte order. Different digests can share a signature,
// so global lookups also compare the whole SHA-1.
CARD32 GlyphSignature(const unsigned char sha1[20]) {
    CARD32 signature;
    memcpy(&signature, sha1, sizeof signature);
    return signature;
}

// Returns the slot of the matching glyph or, failing that, the slot where it should be inserted,
// so the caller must check what the slot holds. With size 43 and rehash 41, signature 100 starts
// at 14 with step 18 and probes 14, 32, 7. The table must exist and have a free or deleted slot,
// or a search for an absent glyph never ends.
GlyphRefPtr FindGlyphRef(GlyphHashPtr hash, CARD32 signature, Bool match, const unsigned char sha1[20]) {
    const CARD32 size = hash->hashSet->size;
    CARD32 elt = signature % size;
    CARD32 step = 0;
    GlyphRefPtr tombstone = nullptr;
    for (;;) {
        GlyphRefPtr gr = &hash->table[elt];
        GlyphPtr glyph = gr->glyph;
        // A deleted slot does not end the search, since the glyph may lie further along; the first
        // one met is kept for reuse.
        if (glyph == DeletedGlyph) {
            if (!tombstone)
                tombstone = gr;
            else if (gr == tombstone)
                return tombstone;  // the probe came round to where it first met one
        } else if (!glyph) {
            return tombstone ? tombstone : gr;
        } else if (gr->signature == signature && (!match || memcmp(glyph->sha1, sha1, 20) == 0)) {
            return gr;
        }
        if (!step) {
            step = signature % hash->hashSet->rehash;
            // A step of 0 would probe the same slot for ever: signature 82 with rehash 41 gives 0
            // and uses 1 instead.
            if (!step) step = 1;
        }
        elt += step;
        // One subtraction is enough, because both elt and step are below size.
        if (elt >= size) elt -= size;
    }
}

// Picks the smallest row that holds the present entries plus change: 32 entries fit the 43-slot
// table, 33 move to 73 slots. It can shrink as well as grow, and FALSE leaves the hash untouched.
// A move invalidates slot pointers and drops deleted slots, which remain when the row stays the
// same.
Bool ResizeGlyphHash(GlyphHashPtr hash, CARD32 change, Bool global) {
    const CARD32 needed = hash->tableEntries + change;
    GlyphHashSetPtr hashSet = nullptr;
    for (GlyphHashSetRec& row : glyphHashSets) {
        if (row.entries >= needed) {
            hashSet = &row;
            break;
        }
    }
    if (!hashSet) return FALSE;
    if (hashSet == hash->hashSet) return TRUE;
    GlyphRefPtr table = static_cast<GlyphRefPtr>(calloc(hashSet->size, sizeof(GlyphRefRec)));
    if (!table) return FALSE;
    GlyphHashRec fresh = {table, hashSet, 0};
    if (hash->table) {
        for (CARD32 i = 0; i < hash->hashSet->size; i++) {
            const GlyphRefRec& old = hash->table[i];
            if (!GlyphSlotLive(old)) continue;
            // The global table must match on the digest here, or two glyphs with equal signatures
            // would land in one slot and one would be lost. In a set's table the signature alone
            // identifies the glyph.
            GlyphRefPtr gr = FindGlyphRef(&fresh, old.signature, global, old.glyph->sha1);
            gr->signature = old.signature;
            gr->glyph = old.glyph;
            fresh.tableEntries++;
        }
        free(hash->table);
    }
    *hash = fresh;
    return TRUE;
}

// One zeroed block holds the record, a picture pointer per screen and then the privates, so a
// single free releases it. The reference count starts at 0 and the digest is blank; both are left
// to the caller.
GlyphPtr AllocateGlyph(const xGlyphInfo* gi, CARD32 size) {
    const size_t head = sizeof(GlyphRec) + size_t(screenInfo.numScreens) * sizeof(PicturePtr);
    GlyphPtr glyph = static_cast<GlyphPtr>(calloc(1, head + size_t(dixPrivatesSize(PRIVATE_GLYPH))));
    if (!glyph) return nullptr;
    glyph->refcnt = 0;
    glyph->size = size;
    glyph->info = *gi;
    _dixInitPrivates(&glyph->devPrivates, reinterpret_cast<char*>(glyph) + head, PRIVATE_GLYPH);
    return glyph;
}

// Drops one reference. The last one takes the glyph out of the global hash, releases its pictures
// and screen state, and frees it.
void FreeGlyph(GlyphPtr glyph, int fdepth) {
    if (glyph->refcnt == 0) {
        ErrorFSigSafe("BUG: triggered 'if (glyph->refcnt == 0)'\n");
        ErrorFSigSafe("BUG: %s:%u in %s()\n", "xserver/render/glyph", 252u, "FreeGlyph");
        return;
    }
    if (--glyph->refcnt > 0) return;
    GlyphHashPtr hash = &globalGlyphs[fdepth];
    if (hash->table) {
        GlyphRefPtr gr = FindGlyphRef(hash, GlyphSignature(glyph->sha1), TRUE, glyph->sha1);
        // Only this glyph's own slot: an equal glyph that never entered the hash
        // must not take another's slot with it.
        if (gr->glyph == glyph) {
            // The slot is marked deleted, not emptied: an empty slot would end the probes of
            // glyphs stored beyond it.
            gr->glyph = DeletedGlyph;
            gr->signature = 0;
            hash->tableEntries--;
        }
    }
    for (int i = 0; i < screenInfo.numScreens; i++) {
        ScreenPtr pScreen = screenInfo.screens[i];
        PicturePtr picture = GetGlyphPicture(glyph, pScreen);
        if (picture) FreePicture(picture, 0);
        PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
        if (ps && ps->UnrealizeGlyph) ps->UnrealizeGlyph(pScreen, glyph);
    }
    dixFreeObjectWithPrivates(glyph, PRIVATE_GLYPH);
}

// Only the last reference does any work. The set then gives up one reference for each live slot,
// so glyphs shared with other sets survive.
int FreeGlyphSet(void* value, XID) {
    GlyphSetPtr glyphSet = static_cast<GlyphSetPtr>(value);
    if (--glyphSet->refcnt) return Success;
    if (glyphSet->hash.table) {
        for (CARD32 i = 0; i < glyphSet->hash.hashSet->size; i++) {
            if (GlyphSlotLive(glyphSet->hash.table[i])) FreeGlyph(glyphSet->hash.table[i].glyph, glyphSet->fdepth);
        }
    }
    GlyphHashPtr global = &globalGlyphs[glyphSet->fdepth];
    // Glyphs freed above may have left the global table larger than needed. A failed resize can be
    // ignored because the old table stays in use.
    if (global->tableEntries) {
        (void)ResizeGlyphHash(global, 0, TRUE);
    } else {
        free(global->table);
        global->table = nullptr;
        // Must be cleared with the table: otherwise ResizeGlyphHash could find the same row and
        // report success with no table.
        global->hashSet = nullptr;
    }
    free(glyphSet->hash.table);
    dixFreeObjectWithPrivates(glyphSet, PRIVATE_GLYPHSET);
    return Success;
}

// A GPU screen is turned away before its myNum is used as an index.
PicturePtr GetGlyphPicture(GlyphPtr glyph, ScreenPtr pScreen) {
    if (pScreen->isGPU) return nullptr;
    return GlyphPicture(glyph)[pScreen->myNum];
}

// Removes one screen's pictures while the glyphs themselves live on for other screens.
void GlyphUninit(ScreenPtr pScreen) {
    PictureScreenPtr ps = GetPictureScreen(pScreen);
    for (GlyphHashRec& hash : globalGlyphs) {
        if (!hash.table) continue;
        for (CARD32 i = 0; i < hash.hashSet->size; i++) {
            if (!GlyphSlotLive(hash.table[i])) continue;
            GlyphPtr glyph = hash.table[i].glyph;
            PicturePtr& picture = GlyphPicture(glyph)[pScreen->myNum];
            if (picture) {
                FreePicture(picture, 0);
                // Cleared so that a later FreeGlyph does not release the same picture again.
                picture = nullptr;
            }
            if (ps && ps->UnrealizeGlyph) ps->UnrealizeGlyph(pScreen, glyph);
        }
    }
}

Bool miRealizeGlyph(ScreenPtr, GlyphPtr) { return TRUE; }
void miUnrealizeGlyph(ScreenPtr, GlyphPtr) {}

namespace {

// The box the glyphs cover, the pen starting at 0 and each run's offset added first.
BoxRec GlyphExtents(int nlist, GlyphListPtr list, GlyphPtr* glyphs) {
    // The box starts inside out, so without glyphs x2 stays below x1 and miGlyphs sees it as
    // empty. These limits also keep the result within 16 bits.
    int x1 = 32767, y1 = 32767, x2 = -32768, y2 = -32768;
    int x = 0, y = 0;
    for (int l = 0; l < nlist; l++) {
        x += list[l].xOff;
        y += list[l].yOff;
        for (int k = 0; k < list[l].len; k++) {
            GlyphPtr glyph = *glyphs++;
            // The glyph's own origin is subtracted from the pen: pen 10, info.x 2 and width 8
            // cover 8 to 16.
            const int gx1 = std::max(x - glyph->info.x, -32768);
            const int gy1 = std::max(y - glyph->info.y, -32768);
            const int gx2 = std::min(gx1 + glyph->info.width, 32767);
            const int gy2 = std::min(gy1 + glyph->info.height, 32767);
            x1 = std::min(x1, gx1);
            y1 = std::min(y1, gy1);
            x2 = std::max(x2, gx2);
            y2 = std::max(y2, gy2);
            x += glyph->info.xOff;
            y += glyph->info.yOff;
        }
    }
    return BoxRec{int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
}

}  // namespace

// With a mask format, the glyphs are gathered in a temporary mask and op is applied to the
// destination once, so overlapping glyphs are not blended twice. Without one, each glyph is
// composited directly, acting as the mask for pSrc.
void miGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int nlist, GlyphListPtr list, GlyphPtr* glyphs) {
    if (nlist <= 0) return;
    ScreenPtr pScreen = pDst->pDrawable->pScreen;
    // The first run's offset is the destination point that corresponds to (xSrc, ySrc).
    const int xDst = list->xOff, yDst = list->yOff;
    PicturePtr pMask = nullptr;
    PixmapPtr pMaskPixmap = nullptr;
    BoxRec extents = {0, 0, 0, 0};
    int x = 0, y = 0;
    if (maskFormat) {
        extents = GlyphExtents(nlist, list, glyphs);
        if (extents.x2 <= extents.x1 || extents.y2 <= extents.y1) return;
        const int width = extents.x2 - extents.x1, height = extents.y2 - extents.y1;
        pMaskPixmap = pScreen->CreatePixmap(pScreen, width, height, maskFormat->depth, CREATE_PIXMAP_USAGE_SCRATCH);
        if (!pMaskPixmap) return;
        // Component alpha is used only when the format has both alpha and colour bits; an
        // alpha-only mask gives 0.
        XID componentAlpha = PICT_FORMAT_A(maskFormat->format) != 0 && PICT_FORMAT_RGB(maskFormat->format) != 0;
        int error = Success;
        pMask = CreatePicture(0, &pMaskPixmap->drawable, maskFormat, CPComponentAlpha, &componentAlpha, serverClient,
                              &error);
        if (!pMask) {
            pScreen->DestroyPixmap(pMaskPixmap);
            return;
        }
        // A new pixmap's contents are undefined and the glyphs are added to them, so the mask is
        // first filled with the scratch GC's default foreground, 0.
        GCPtr pGC = GetScratchGC(pMaskPixmap->drawable.depth, pScreen);
        if (pGC) {
            ValidateGC(&pMaskPixmap->drawable, pGC);
            xRectangle rect = {0, 0, uint16_t(width), uint16_t(height)};
            pGC->ops->PolyFillRect(&pMaskPixmap->drawable, pGC, 1, &rect);
            FreeScratchGC(pGC);
        }
        // Shifts the pen so that the box's top left corner falls on the mask's pixel (0, 0).
        x = -extents.x1;
        y = -extents.y1;
    }
    for (int l = 0; l < nlist; l++) {
        x += list[l].xOff;
        y += list[l].yOff;
        for (int k = 0; k < list[l].len; k++) {
            GlyphPtr glyph = *glyphs++;
            PicturePtr pPicture = GetGlyphPicture(glyph, pScreen);
            // A glyph without a picture draws nothing, yet the pen still advances past it.
            if (pPicture) {
                const int gx = x - glyph->info.x, gy = y - glyph->info.y;
                if (maskFormat) {
                    CompositePicture(PictOpAdd, pPicture, nullptr, pMask, 0, 0, 0, 0, INT16(gx), INT16(gy),
                                     glyph->info.width, glyph->info.height);
                } else {
                    // The source moves with the glyph: with xSrc 0, a first offset of 100 and a
                    // glyph at 98, it is read from -2.
                    CompositePicture(op, pSrc, pPicture, pDst, INT16(xSrc + gx - xDst), INT16(ySrc + gy - yDst), 0,
                                     0, INT16(gx), INT16(gy), glyph->info.width, glyph->info.height);
                }
            }
            x += glyph->info.xOff;
            y += glyph->info.yOff;
        }
    }
    if (maskFormat) {
        CompositePicture(op, pSrc, pMask, pDst, INT16(xSrc + extents.x1 - xDst), INT16(ySrc + extents.y1 - yDst), 0,
                         0, extents.x1, extents.y1, uint16_t(extents.x2 - extents.x1),
                         uint16_t(extents.y2 - extents.y1));
        FreePicture(pMask, 0);
        pScreen->DestroyPixmap(pMaskPixmap);
    }
}
