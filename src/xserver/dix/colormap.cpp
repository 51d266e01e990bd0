// Colormaps: the record in one block, colour allocation per visual class with the
// per-client pixel lists, freeing of cells, client pixels and colormaps, colour
// queries, and the growth of the visual array.
#include "xserver/include/colormap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "xserver/include/os.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"

namespace {

// Every index into the per-client arrays is a client slot of the tables.
inline bool clientSlotOk(int client) { return client >= 0 && client < MAXCLIENTS; }

// Setting the dynamic bit maps TrueColor onto DirectColor, so this holds for just the two classes
// with separate red, green and blue maps.
inline bool decomposed(int cls) { return (cls | DynamicClass) == DirectColor; }

// Entries a channel index can address: a red mask of 0xFF0000 with offset 16 gives 255 + 1 = 256.
// An empty mask still counts one entry.
inline int numRed(VisualPtr v) { return int(v->redMask >> v->offsetRed) + 1; }
inline int numGreen(VisualPtr v) { return int(v->greenMask >> v->offsetGreen) + 1; }
inline int numBlue(VisualPtr v) { return int(v->blueMask >> v->offsetBlue) + 1; }

// The bits of a pixel outside the three channels: alpha on visuals of 32 planes or
// more, else nothing.
inline Pixel alphaMask(VisualPtr v) {
    return v->nplanes < 32 ? 0 : Pixel(~(v->redMask | v->greenMask | v->blueMask));
}
// The bits a pixel of a decomposed visual may carry; FreeCo and QueryColors reject pixels with
// others. Alpha has to be included because AllocColor sets it in the pixels it returns.
inline Pixel rgbMask(VisualPtr v) { return Pixel(v->redMask | v->greenMask | v->blueMask) | alphaMask(v); }

// Entries each channel array holds: the visual's colormap size, and for decomposed
// classes at least every channel's own entry count, so that no channel index can
// leave its array whatever the visual's numbers.
int channelArraySize(VisualPtr v) {
    // With 32 colormap entries but a six-bit green mask, the green channel needs 64 entries, so 64
    // becomes the size of all three arrays.
    int size = v->ColormapEntries > 0 ? v->ColormapEntries : 0;
    if (decomposed(v->c_class)) {
        for (int n : {numRed(v), numGreen(v), numBlue(v)})
            if (n > size) size = n;
    }
    return size;
}

// Appends pixel to the client's list of the channel's lists; false when out of memory.
bool appendPixel(Pixel** lists, int* counts, int client, Pixel pixel) {
    // The list grows by one element per allocation, and a pixel allocated twice is listed twice,
    // so that each later free takes back one of them. List and count change only once the new
    // block is there; on failure the old list remains valid.
    const int npix = counts[client];
    Pixel* ppix = static_cast<Pixel*>(xreallocarray(lists[client], size_t(npix) + 1, sizeof(Pixel)));
    if (!ppix) return false;
    ppix[npix] = pixel;
    lists[client] = ppix;
    counts[client] = npix + 1;
    return true;
}

// Drops one reference per channel pointer, so a record used by all three channels must have been
// counted three times: 3, 2, 1, and freed on reaching 0. Clearing fShared makes later readers use
// co.local again instead of the released pointers.
void releaseShared(EntryPtr pent) {
    for (SHAREDCOLOR* sc : {pent->co.shco.red, pent->co.shco.green, pent->co.shco.blue}) {
        // The three may be one record (gray cells share it).
        if (sc && --sc->refcnt == 0) free(sc);
    }
    pent->fShared = FALSE;
}

// Looks for an allocated entry of exactly this colour in the default colormap, whose
// index becomes the hint (the last match wins).
void FindColorInRootCmap(ColormapPtr pmap, EntryPtr pentFirst, int size, xrgb* prgb, Pixel* pPixel, int channel,
                         Bool (*comp)(EntryPtr, xrgb*)) {
    if (size <= 0) return;
    // The walk starts at the caller's hint and wraps at the end, so every entry is visited once
    // wherever it begins. Without a match the caller's hint stays as it was.
    Pixel pixel = *pPixel;
    if (pixel >= Pixel(size)) pixel = 0;
    for (int count = 0; count < size; count++, pixel++) {
        if (pixel >= Pixel(size)) pixel = 0;
        EntryPtr pent = pentFirst + pixel;
        if (pent->refcnt > 0 && comp(pent, prgb)) {
            // The channel hints are written as shifted pixels, not indexes; the DirectColor branch
            // of AllocColor shifts them back before calling FindColor.
            switch (channel) {
                case REDMAP: *pPixel = pixel << pmap->pVisual->offsetRed; break;
                case GREENMAP: *pPixel = pixel << pmap->pVisual->offsetGreen; break;
                case BLUEMAP: *pPixel = pixel << pmap->pVisual->offsetBlue; break;
                default: *pPixel = pixel; break;
            }
        }
    }
}

// The default colormap, when pmap is another colormap of the root visual whose class
// it shares: its entries give allocation hints.
ColormapPtr rootHintMap(ColormapPtr pmap) {
    // Returns null when no hints apply: for the default colormap itself, for another visual, whose
    // indexes need not correspond, for a different class, or when the lookup fails. Callers then
    // simply search from the pixel they were given.
    ScreenPtr pScreen = pmap->pScreen;
    if (pmap->mid == pScreen->defColormap || pmap->pVisual->vid != pScreen->rootVisual) return nullptr;
    void* prootmap = nullptr;
    if (dixLookupResourceByType(&prootmap, pScreen->defColormap, RT_COLORMAP, nullptr, DixReadAccess) != Success)
        return nullptr;
    ColormapPtr root = static_cast<ColormapPtr>(prootmap);
    return root->c_class == pmap->c_class ? root : nullptr;
}

// Frees every cell of the client's list of one channel (for dynamic classes) and the
// list itself.
void freeClientChannel(ColormapPtr pmap, int client, Pixel** lists, int* counts, int channel) {
    // Only dynamic classes count references per allocation, so only there does each list element
    // give back a cell. The list pointer and count are reset because the colormap may live on, and
    // FreeColormap would otherwise free the same list again.
    Pixel* ppixStart = lists[client];
    if (pmap->c_class & DynamicClass) {
        for (int n = 0; n < counts[client]; n++) FreeCell(pmap, ppixStart[n], channel);
    }
    free(ppixStart);
    lists[client] = nullptr;
    counts[client] = 0;
}

// Frees the lists of one channel's MAXCLIENTS slots that hold one.  Nearly all slots
// are empty: they are tested eight at a time, and only a group with a list in it is
// walked one by one.
void freeClientLists(Pixel** lists) {
    // The inner loops read a full group of eight, so a slot count not divisible by eight would run
    // past the array.
    static_assert(MAXCLIENTS % 8 == 0);
    for (int i = 0; i < MAXCLIENTS; i += 8) {
        // Or-ing the addresses gives zero only if all eight pointers are null. The pointers are
        // not reset after freeing, so the caller must be about to release the colormap block that
        // holds them.
        uintptr_t any = 0;
        for (int j = 0; j < 8; j++) any |= reinterpret_cast<uintptr_t>(lists[i + j]);
        if (!any) continue;
        for (int j = 0; j < 8; j++)
            if (lists[i + j]) free(lists[i + j]);
    }
}

}  // namespace

// The comparers demand exact equality of the stored values, with no tolerance. FindColor and
// FindColorInRootCmap take one as a parameter: this one for single-map colormaps, the one-channel
// versions below for the separate maps of DirectColor, where a cell holds a meaningful value only
// for its own channel.
Bool AllComp(EntryPtr pent, xrgb* prgb) {
    return pent->co.local.red == prgb->red && pent->co.local.green == prgb->green && pent->co.local.blue == prgb->blue;
}
Bool RedComp(EntryPtr pent, xrgb* prgb) { return pent->co.local.red == prgb->red; }
Bool GreenComp(EntryPtr pent, xrgb* prgb) { return pent->co.local.green == prgb->green; }
Bool BlueComp(EntryPtr pent, xrgb* prgb) { return pent->co.local.blue == prgb->blue; }

// Builds the record and its channel arrays in one block, fills the cells for AllocAll, registers
// the colormap as a resource, and then lets the screen set it up. From AddResource on the resource
// table owns it, and *ppcmap is written only on success.
int CreateColormap(Colormap mid, ScreenPtr pScreen, VisualPtr pVisual, ColormapPtr* ppcmap, int alloc, int client) {
    const int cls = pVisual->c_class;
    // A visual without entries has no colormap: every later index would be past the
    // arrays made for it.
    if (pVisual->ColormapEntries < 1) return BadMatch;
    // The cells of a static class are not for clients to own, so only the server, client 0, may
    // ask for them all.
    if (!(cls & DynamicClass) && alloc != AllocNone && client != 0) return BadMatch;
    // The client number is used as an array index only when cells are allocated, so AllocNone
    // accepts any value.
    if (alloc != AllocNone && !clientSlotOk(client)) return BadAlloc;

    const int size = channelArraySize(pVisual);
    // Single-map classes get the red arrays alone; their green and blue pointers stay null from
    // the cleared block, so code must test decomposed before touching them.
    const int channels = decomposed(cls) ? 3 : 1;
    const size_t perChannel = size_t(size) * sizeof(Entry) + MAXCLIENTS * sizeof(Pixel*) + MAXCLIENTS * sizeof(int);
    const size_t sizebytes = sizeof(ColormapRec) + perChannel * size_t(channels);

    ColormapPtr pmap;
    // The default colormap takes its privates in a separate allocation, the others have them in
    // the same object. Each way needs its own release, which the IsDefault flag selects later.
    if (mid == pScreen->defColormap) {
        pmap = static_cast<ColormapPtr>(calloc(1, sizebytes));
        if (!pmap) return BadAlloc;
        if (!dixAllocatePrivates(&pmap->devPrivates, PRIVATE_COLORMAP)) {
            free(pmap);
            return BadAlloc;
        }
    } else {
        pmap = static_cast<ColormapPtr>(_dixAllocateObjectWithPrivates(
            unsigned(sizebytes), unsigned(sizebytes), offsetof(ColormapRec, devPrivates), PRIVATE_COLORMAP));
        if (!pmap) return BadAlloc;
    }
    // The channel arrays follow the record: entries, then list pointers, then counts.
    // The record's size is a multiple of 8, as are the pointer arrays, so every array
    // stays aligned.  Both allocations above clear all sizebytes, the arrays included.
    char* p = reinterpret_cast<char*>(pmap + 1);
    // Addresses of the record's fields, indexed by channel, so that the same loops can serve one
    // or three channels.
    Entry** entries[3] = {&pmap->red, &pmap->green, &pmap->blue};
    Pixel*** lists[3] = {&pmap->clientPixelsRed, &pmap->clientPixelsGreen, &pmap->clientPixelsBlue};
    int** counts[3] = {&pmap->numPixelsRed, &pmap->numPixelsGreen, &pmap->numPixelsBlue};
    for (int c = 0; c < channels; c++) {
        *entries[c] = reinterpret_cast<Entry*>(p);
        p += size_t(size) * sizeof(Entry);
        *lists[c] = reinterpret_cast<Pixel**>(p);
        p += MAXCLIENTS * sizeof(Pixel*);
        *counts[c] = reinterpret_cast<int*>(p);
        p += MAXCLIENTS * sizeof(int);
    }
    pmap->mid = mid;
    pmap->flags = mid == pScreen->defColormap ? IsDefault : 0;
    pmap->pScreen = pScreen;
    pmap->pVisual = pVisual;
    pmap->c_class = int16_t(cls);
    // Three separate free counters for decomposed classes; otherwise freeRed counts the cells of
    // the single map.
    if (decomposed(cls)) {
        pmap->freeRed = numRed(pVisual);
        pmap->freeGreen = numGreen(pVisual);
        pmap->freeBlue = numBlue(pVisual);
    } else {
        pmap->freeRed = pVisual->ColormapEntries;
    }

    if (alloc == AllocAll) {
        if (cls & DynamicClass) pmap->flags |= AllAllocated;
        const int channelEntries[3] = {decomposed(cls) ? numRed(pVisual) : pVisual->ColormapEntries,
                                       decomposed(cls) ? numGreen(pVisual) : 0, decomposed(cls) ? numBlue(pVisual) : 0};
        int* freeCounts[3] = {&pmap->freeRed, &pmap->freeGreen, &pmap->freeBlue};
        for (int c = 0; c < channels; c++) {
            const int n = channelEntries[c];
            Entry* e = *entries[c];
            // AllocPrivate is neither zero nor a positive count, so FindColor will not hand such a
            // cell out as free or share it on a colour match.
            for (int i = 0; i < n; i++) e[i].refcnt = AllocPrivate;
            *freeCounts[c] = 0;
            // At least one element is requested, since malloc of zero bytes may return null and
            // would look like running out of memory.
            Pixel* ppix = static_cast<Pixel*>(malloc(size_t(n > 0 ? n : 1) * sizeof(Pixel)));
            if (!ppix) {
                // Only the pixel lists of the earlier channels are separate blocks; the arrays go
                // with the record. The colormap is not yet a resource, so it is released directly
                // here.
                for (int k = 0; k < c; k++) free((*lists[k])[client]);
                if (pmap->flags & IsDefault) {
                    dixFreePrivates(pmap->devPrivates, PRIVATE_COLORMAP);
                    free(pmap);
                } else {
                    dixFreeObjectWithPrivates(pmap, PRIVATE_COLORMAP);
                }
                return BadAlloc;
            }
            // The client owns every cell, listed as plain indexes 0 to n - 1 and not as shifted
            // pixels. FreeCo and freeClientChannel rely on the lists holding indexes.
            for (int i = 0; i < n; i++) ppix[i] = Pixel(i);
            (*lists[c])[client] = ppix;
            (*counts[c])[client] = n;
        }
    }

    // While this flag is set, AllocColor treats a static class as its dynamic counterpart and
    // FindColor takes the first free cell and skips the client lists. The screen's CreateColormap
    // can thus fill a static map through the ordinary allocation calls.
    pmap->flags |= BeingCreated;
    // On failure the resource layer has already freed the colormap.
    if (!AddResource(mid, RT_COLORMAP, pmap)) return BadAlloc;
    if (pScreen->CreateColormap && !pScreen->CreateColormap(pmap)) {
        // The resource table owns the colormap by now, so it is released through FreeResource and
        // not by a direct free.
        FreeResource(mid, RT_NONE);
        return BadAlloc;
    }
    pmap->flags &= ~BeingCreated;
    *ppcmap = pmap;
    return Success;
}

// Detaches the colormap from the screen and the windows while the record is still whole, then
// frees the client lists, the shared colour records and finally the block. The block has to be
// last, since the entries and the list arrays are inside it.
int FreeColormap(void* value, XID mid) {
    ColormapPtr pmap = static_cast<ColormapPtr>(value);
    ScreenPtr pScreen = pmap->pScreen;
    // For an id that belongs to the server, client 0, neither the uninstall nor the walk over the
    // window tree is done.
    if (CLIENT_ID(mid) != 0) {
        if (pScreen->UninstallColormap) pScreen->UninstallColormap(pmap);
        WalkTree(pScreen, TellNoMap, &mid);
    }
    if (pScreen->DestroyColormap) pScreen->DestroyColormap(pmap);

    // Most clients hold no pixels: only the lists that exist are freed (a sanitized
    // free records a stack even for a null pointer, and there are MAXCLIENTS of them
    // per channel).
    freeClientLists(pmap->clientPixelsRed);
    if (pmap->c_class == PseudoColor || pmap->c_class == GrayScale) {
        // Shared colour records are allocated apart from the block, so each cell must drop its
        // references before the entries vanish.
        for (int i = pmap->pVisual->ColormapEntries - 1; i >= 0; i--) {
            if (pmap->red[i].fShared) releaseShared(&pmap->red[i]);
        }
    }
    if (decomposed(pmap->c_class)) {
        freeClientLists(pmap->clientPixelsGreen);
        freeClientLists(pmap->clientPixelsBlue);
    }
    // Has to match the allocator CreateColormap chose; IsDefault was set there from the same
    // comparison.
    if (pmap->flags & IsDefault) {
        dixFreePrivates(pmap->devPrivates, PRIVATE_COLORMAP);
        free(pmap);
    } else {
        dixFreeObjectWithPrivates(pmap, PRIVATE_COLORMAP);
    }
    return Success;
}

int TellNoMap(WindowPtr pwin, void* pmid) {
    const Colormap mid = *static_cast<Colormap*>(pmid);
    // Only a window whose own record names the colormap; the others inherit.
    if (pwin->optional && pwin->optional->colormap == mid) {
        // The reference is cleared before asking whether the optional record is still needed, so
        // that the colormap no longer counts as a reason to keep it.
        pwin->optional->colormap = None;
        CheckWindowOptionalNeed(pwin);
    }
    // Going on into the children is needed even after a hit, because any number of windows may
    // name the same colormap.
    return WT_WALKCHILDREN;
}

// This server delivers no colormap events: losing or gaining the installed colormap
// changes nothing in a window.
int TellLostMap(WindowPtr, void*) { return WT_WALKCHILDREN; }
int TellGainedMap(WindowPtr, void*) { return WT_WALKCHILDREN; }

namespace {

// The first pixel of the least distance: the channel is chosen once, outside the walk
// over the entries.
template <typename Distance>
Pixel closestPixel(EntryPtr pentFirst, int size, Distance distance) {
    // Works on indexes, and the strict comparison keeps the lowest index among equally near
    // entries. With a size of zero the result is 0.
    Pixel final = 0;
    uint64_t best = ~uint64_t(0);
    for (int pixel = 0; pixel < size; pixel++) {
        const uint64_t sq = distance(pentFirst[pixel].co.local);
        if (sq < best) {
            final = Pixel(pixel);
            best = sq;
        }
    }
    return final;
}

// The difference is 64 bits wide because 65535 squared is 4294836225, too large for a signed
// 32-bit product; the sum over three channels reaches 12884508675.
uint64_t square(int64_t d) { return uint64_t(d * d); }

}  // namespace

// Returns an index, not a shifted pixel, and always picks some entry however far off the colour
// is. It ignores reference counts, which fits the static maps AllocColor uses it for.
Pixel FindBestPixel(EntryPtr pentFirst, int size, xrgb* prgb, int channel) {
    const xrgb rgb = *prgb;
    switch (channel) {
        case REDMAP:
            return closestPixel(pentFirst, size, [&](const LOCO& c) { return square(int64_t(c.red) - rgb.red); });
        case GREENMAP:
            return closestPixel(pentFirst, size, [&](const LOCO& c) { return square(int64_t(c.green) - rgb.green); });
        case BLUEMAP:
            return closestPixel(pentFirst, size, [&](const LOCO& c) { return square(int64_t(c.blue) - rgb.blue); });
        default:
            return closestPixel(pentFirst, size, [&](const LOCO& c) {
                return square(int64_t(c.red) - rgb.red) + square(int64_t(c.green) - rgb.green) +
                       square(int64_t(c.blue) - rgb.blue);
            });
    }
}

// Shares a cell that already holds the colour or else fills the first free one, then records the
// index for the client. *pPixel comes in as the index to start from and goes out as a pixel
// shifted into its channel. A negative client makes a temporary allocation, with no reference
// count, free counter or list entry.
int FindColor(ColormapPtr pmap, EntryPtr pentFirst, int size, xrgb* prgb, Pixel* pPixel, int channel, int client,
              Bool (*comp)(EntryPtr, xrgb*)) {
    // An empty map has to be refused before the loop, which would otherwise have no valid entry to
    // look at.
    if (size <= 0) return BadAlloc;
    if (client >= MAXCLIENTS) return BadAlloc;
    VisualPtr v = pmap->pVisual;
    Pixel pixel = *pPixel;
    if (pixel >= Pixel(size)) pixel = 0;
    int freeIndex = -1;
    EntryPtr pent = nullptr;
    for (int count = 0; count < size; count++, pixel++) {
        if (pixel >= Pixel(size)) pixel = 0;
        EntryPtr e = pentFirst + pixel;
        if (e->refcnt > 0) {
            if (comp(e, prgb)) {
                if (client >= 0) e->refcnt++;
                pent = e;
                switch (channel) {
                    case REDMAP: *pPixel = pixel << v->offsetRed; break;
                    case GREENMAP: *pPixel = pixel << v->offsetGreen; break;
                    case BLUEMAP: *pPixel = pixel << v->offsetBlue; break;
                    default: *pPixel = pixel; break;
                }
                // Leaving the loop here skips the increment, so pixel still holds the index of the
                // matching cell for appendPixel below.
                break;
            }
        } else if (freeIndex < 0 && e->refcnt == 0) {
            freeIndex = int(pixel);
            // While the colormap is being filled, take the first free cell.
            if (pmap->flags & BeingCreated) break;
        }
    }

    // No cell has the colour, so the remembered free one is filled. Finding neither a match nor a
    // free cell means the map is full.
    if (!pent) {
        if (freeIndex < 0) return BadAlloc;
        pixel = Pixel(freeIndex);
        pent = pentFirst + pixel;
        pent->fShared = FALSE;
        // The temporary mark differs from zero, so that a later search does not take this cell as
        // free.
        pent->refcnt = client >= 0 ? 1 : AllocTemporary;
        xColorItem def{};
        switch (channel) {
            case PSEUDOMAP:
                pent->co.local = LOCO{prgb->red, prgb->green, prgb->blue};
                def.red = prgb->red;
                def.green = prgb->green;
                def.blue = prgb->blue;
                def.flags = DoRed | DoGreen | DoBlue;
                if (client >= 0) pmap->freeRed--;
                def.pixel = pixel;
                break;
            case REDMAP:
                pent->co.local.red = prgb->red;
                def.red = prgb->red;
                // The pixel stored has zeros in its green and blue fields and therefore selects
                // entry 0 of those maps; their present values complete the colour. The flags say
                // that only red changes. The green and blue cases mirror this.
                def.green = pmap->green[0].co.local.green;
                def.blue = pmap->blue[0].co.local.blue;
                def.flags = DoRed;
                if (client >= 0) pmap->freeRed--;
                // Index 5 with a red offset of 16 becomes pixel 0x50000.
                def.pixel = pixel << v->offsetRed;
                break;
            case GREENMAP:
                pent->co.local.green = prgb->green;
                def.red = pmap->red[0].co.local.red;
                def.green = prgb->green;
                def.blue = pmap->blue[0].co.local.blue;
                def.flags = DoGreen;
                if (client >= 0) pmap->freeGreen--;
                def.pixel = pixel << v->offsetGreen;
                break;
            case BLUEMAP:
                pent->co.local.blue = prgb->blue;
                def.red = pmap->red[0].co.local.red;
                def.green = pmap->green[0].co.local.green;
                def.blue = prgb->blue;
                def.flags = DoBlue;
                if (client >= 0) pmap->freeBlue--;
                def.pixel = pixel << v->offsetBlue;
                break;
        }
        // Only a newly filled cell is passed to the screen; a shared one already shows its colour.
        if (pmap->pScreen->StoreColors) pmap->pScreen->StoreColors(pmap, 1, &def);
        *pPixel = def.pixel;
    }

    // Temporary cells and those taken while the colormap is being created have no owner to free
    // them later, so they stay out of the client lists.
    if ((pmap->flags & BeingCreated) || client < 0) return Success;
    // Remember the index, for freeing later (single and red share the red lists).
    Pixel** lists;
    int* counts;
    int* freeCount;
    switch (channel) {
        case GREENMAP:
            lists = pmap->clientPixelsGreen;
            counts = pmap->numPixelsGreen;
            freeCount = &pmap->freeGreen;
            break;
        case BLUEMAP:
            lists = pmap->clientPixelsBlue;
            counts = pmap->numPixelsBlue;
            freeCount = &pmap->freeBlue;
            break;
        default:
            lists = pmap->clientPixelsRed;
            counts = pmap->numPixelsRed;
            freeCount = &pmap->freeRed;
            break;
    }
    // The plain index goes into the list, not the shifted value in *pPixel.
    if (!appendPixel(lists, counts, client, pixel)) {
        pent->refcnt--;
        if (!pent->fShared) (*freeCount)++;
        return BadAlloc;
    }
    return Success;
}

// Gives the client a pixel for the colour: the nearest entry in static classes, an exact shared or
// new cell in dynamic ones. The colour arguments are also results and return what the pixel will
// really show. *pPix must be set on entry, since the dynamic classes use it as the place to start
// searching.
int AllocColor(ColormapPtr pmap, unsigned short* pred, unsigned short* pgreen, unsigned short* pblue, Pixel* pPix,
               int client) {
    if (!clientSlotOk(client)) return BadAlloc;
    VisualPtr pVisual = pmap->pVisual;
    // Adjusting the colour to what the screen can show must come before the search: the comparers
    // want exact equality, and the adjusted values are what the cells store.
    if (pmap->pScreen->ResolveColor) pmap->pScreen->ResolveColor(pred, pgreen, pblue, pVisual);
    xrgb rgb{*pred, *pgreen, *pblue};
    int cls = pmap->c_class;
    const int entries = pVisual->ColormapEntries;
    // A colormap being filled by the screen takes colours like a dynamic one.
    if (pmap->flags & BeingCreated) cls |= DynamicClass;

    switch (cls) {
        case StaticColor:
        case StaticGray: {
            const Pixel pixR = FindBestPixel(pmap->red, entries, &rgb, PSEUDOMAP);
            *pPix = pixR;
            *pred = pmap->red[pixR].co.local.red;
            *pgreen = pmap->red[pixR].co.local.green;
            *pblue = pmap->red[pixR].co.local.blue;
            // Static cells carry no reference count, but the pixel is still listed, so that FreeCo
            // can tell whether the client really allocated it.
            if (!appendPixel(pmap->clientPixelsRed, pmap->numPixelsRed, client, pixR)) return BadAlloc;
            break;
        }
        case TrueColor: {
            // Each channel is matched on its own, so the result may combine a red, a green and a
            // blue from three different indexes.
            const Pixel pixR = FindBestPixel(pmap->red, numRed(pVisual), &rgb, REDMAP);
            const Pixel pixG = FindBestPixel(pmap->green, numGreen(pVisual), &rgb, GREENMAP);
            const Pixel pixB = FindBestPixel(pmap->blue, numBlue(pVisual), &rgb, BLUEMAP);
            *pPix = (pixR << pVisual->offsetRed) | (pixG << pVisual->offsetGreen) | (pixB << pVisual->offsetBlue) |
                    alphaMask(pVisual);
            *pred = pmap->red[pixR].co.local.red;
            *pgreen = pmap->green[pixG].co.local.green;
            *pblue = pmap->blue[pixB].co.local.blue;
            if (!appendPixel(pmap->clientPixelsRed, pmap->numPixelsRed, client, pixR) ||
                !appendPixel(pmap->clientPixelsGreen, pmap->numPixelsGreen, client, pixG) ||
                !appendPixel(pmap->clientPixelsBlue, pmap->numPixelsBlue, client, pixB))
                return BadAlloc;
            break;
        }
        case GrayScale:
        case PseudoColor:
            if (ColormapPtr root = rootHintMap(pmap))
                FindColorInRootCmap(root, root->red, entries, &rgb, pPix, PSEUDOMAP, AllComp);
            // The hint from the default colormap only moves the starting point; when the same cell
            // is free here, the colour gets the same pixel in both maps.
            if (FindColor(pmap, pmap->red, entries, &rgb, pPix, PSEUDOMAP, client, AllComp) != Success)
                return BadAlloc;
            break;
        case DirectColor: {
            // Splits the incoming pixel into one start index per channel.
            Pixel pixR = (*pPix & pVisual->redMask) >> pVisual->offsetRed;
            Pixel pixG = (*pPix & pVisual->greenMask) >> pVisual->offsetGreen;
            Pixel pixB = (*pPix & pVisual->blueMask) >> pVisual->offsetBlue;
            if (ColormapPtr root = rootHintMap(pmap)) {
                FindColorInRootCmap(root, root->red, numRed(pVisual), &rgb, &pixR, REDMAP, RedComp);
                FindColorInRootCmap(root, root->green, numGreen(pVisual), &rgb, &pixG, GREENMAP, GreenComp);
                FindColorInRootCmap(root, root->blue, numBlue(pVisual), &rgb, &pixB, BLUEMAP, BlueComp);
                // The hints are shifted pixels; FindColor starts from indexes.
                pixR = (pixR & pVisual->redMask) >> pVisual->offsetRed;
                pixG = (pixG & pVisual->greenMask) >> pVisual->offsetGreen;
                pixB = (pixB & pVisual->blueMask) >> pVisual->offsetBlue;
            }
            // FindColor turns each index into its shifted channel bits, so three successes can be
            // or-ed together: indexes 5, 3 and 1 at offsets 16, 8 and 0 give 0x50301, plus any
            // alpha bits.
            if (FindColor(pmap, pmap->red, numRed(pVisual), &rgb, &pixR, REDMAP, client, RedComp) != Success)
                return BadAlloc;
            // The red cell is already counted for the client, so a failure here has to give it
            // back. pixR is a shifted pixel by now, which is the form FreeCo expects.
            if (FindColor(pmap, pmap->green, numGreen(pVisual), &rgb, &pixG, GREENMAP, client, GreenComp) != Success) {
                (void)FreeCo(pmap, client, REDMAP, 1, &pixR, 0);
                return BadAlloc;
            }
            if (FindColor(pmap, pmap->blue, numBlue(pVisual), &rgb, &pixB, BLUEMAP, client, BlueComp) != Success) {
                (void)FreeCo(pmap, client, GREENMAP, 1, &pixG, 0);
                (void)FreeCo(pmap, client, REDMAP, 1, &pixR, 0);
                return BadAlloc;
            }
            *pPix = pixR | pixG | pixB | alphaMask(pVisual);
            break;
        }
    }

    // The first pixel of a client in a colormap it does not own: a resource that
    // frees the client's pixels when the client goes.
    if (pmap->numPixelsRed[client] == 1 && CLIENT_ID(pmap->mid) != client && !(pmap->flags & BeingCreated)) {
        // The red list serves as the sign of a first pixel because every class records there. A
        // client that frees everything and allocates anew gets another record; whichever runs
        // first empties the lists, and the next finds nothing left to free.
        colorResource* pcr = static_cast<colorResource*>(malloc(sizeof(colorResource)));
        if (!pcr) {
            if (!(pmap->flags & AllAllocated)) {
                if (decomposed(pmap->c_class)) {
                    (void)FreeCo(pmap, client, REDMAP, 1, pPix, 0);
                    (void)FreeCo(pmap, client, GREENMAP, 1, pPix, 0);
                    (void)FreeCo(pmap, client, BLUEMAP, 1, pPix, 0);
                } else {
                    (void)FreeCo(pmap, client, PSEUDOMAP, 1, pPix, 0);
                }
            }
            return BadAlloc;
        }
        // The id is kept and not the pointer, because the colormap can be destroyed before this
        // client goes; FreeClientPixels looks it up again.
        pcr->mid = pmap->mid;
        pcr->client = client;
        // On failure the resource layer has run FreeClientPixels on the record.
        if (!AddResource(FakeClientID(client), RT_CMAPENTRY, pcr)) return BadAlloc;
    }
    return Success;
}

// Gives back one reference to the cell at index i, which the caller must already have checked
// against the map. The client's pixel list is not touched; FreeCo and freeClientChannel see to
// that themselves.
void FreeCell(ColormapPtr pmap, Pixel i, int channel) {
    EntryPtr pent;
    int* pCount;
    switch (channel) {
        case GREENMAP:
            pent = &pmap->green[i];
            pCount = &pmap->freeGreen;
            break;
        case BLUEMAP:
            pent = &pmap->blue[i];
            pCount = &pmap->freeBlue;
            break;
        default:
            pent = &pmap->red[i];
            pCount = &pmap->freeRed;
            break;
    }
    // Other allocations still share the cell: a count of 3 becomes 2, and neither the colour nor
    // the free counter changes.
    if (pent->refcnt > 1) {
        pent->refcnt--;
        return;
    }
    // Here the cell held its last reference or a private mark. Either way it becomes free and the
    // channel's counter rises by one.
    if (pent->fShared) releaseShared(pent);
    pent->refcnt = 0;
    *pCount += 1;
}

// Frees each given pixel combined with each subset of the plane mask, for one channel. A bad pixel
// does not stop the work: the valid ones are still freed, and the last error met is returned.
int FreeCo(ColormapPtr pmap, int client, int color, int npixIn, Pixel* ppixIn, Pixel mask) {
    if (npixIn <= 0) return Success;
    if (!clientSlotOk(client)) return BadAccess;
    VisualPtr v = pmap->pVisual;
    // A one-channel colormap has no green or blue cells to free.
    if ((color == GREENMAP || color == BLUEMAP) && !decomposed(pmap->c_class)) {
        // The client slot may be empty, for instance when a client's resources are being torn
        // down, so it is tested before the error value is stored.
        if (clients[client]) clients[client]->errorValue = ppixIn[0];
        return BadValue;
    }
    Pixel cmask, rgbbad;
    int offset, numents;
    Pixel** lists;
    int* counts;
    switch (color) {
        case REDMAP:
            cmask = Pixel(v->redMask);
            rgbbad = ~rgbMask(v);
            offset = v->offsetRed;
            numents = int(cmask >> offset) + 1;
            lists = pmap->clientPixelsRed;
            counts = pmap->numPixelsRed;
            break;
        case GREENMAP:
            cmask = Pixel(v->greenMask);
            rgbbad = ~rgbMask(v);
            offset = v->offsetGreen;
            numents = int(cmask >> offset) + 1;
            lists = pmap->clientPixelsGreen;
            counts = pmap->numPixelsGreen;
            break;
        case BLUEMAP:
            cmask = Pixel(v->blueMask);
            rgbbad = ~rgbMask(v);
            offset = v->offsetBlue;
            numents = int(cmask >> offset) + 1;
            lists = pmap->clientPixelsBlue;
            counts = pmap->numPixelsBlue;
            break;
        default:
            // The single map uses the whole pixel as its index, so nothing is masked or shifted
            // and the range test against numents does all the checking.
            cmask = ~Pixel(0);
            rgbbad = 0;
            offset = 0;
            numents = v->ColormapEntries;
            lists = pmap->clientPixelsRed;
            counts = pmap->numPixelsRed;
            break;
    }
    Pixel* ppixClient = lists[client];
    const int npixClient = counts[client];
    // Marks list elements already freed. It cannot be confused with an index, because the indexes
    // compared with the list are first checked to be below numents.
    const Pixel removed = ~Pixel(0);
    const Pixel base = mask & (~mask + 1);  // lowest set bit
    int errVal = Success;
    int zapped = 0;
    Pixel bits = 0;
    for (;;) {
        for (int n = 0; n < npixIn; n++) {
            const Pixel p = ppixIn[n];
            // Reduces the pixel with its plane bits to an index into this channel, the form in
            // which the list holds it. With a green mask of 0xFF00 and offset 8, pixel 0x50301
            // gives 3.
            const Pixel pixTest = ((p | bits) & cmask) >> offset;
            if (pixTest >= Pixel(numents) || (p & rgbbad)) {
                if (clients[client]) clients[client]->errorValue = p | bits;
                errVal = BadValue;
                continue;
            }
            int k = 0;
            while (k < npixClient && ppixClient[k] != pixTest) k++;
            // A client may free only what its own list contains; a cell held by someone else ends
            // as BadAccess.
            if (k == npixClient) {
                errVal = BadAccess;
                continue;
            }
            // In static classes only the list element is struck out, as their cells were never
            // counted.
            if (pmap->c_class & DynamicClass) FreeCell(pmap, pixTest, color);
            // Striking out in place keeps the positions steady during the search. A pixel given
            // twice needs two elements in the list, since the first one no longer matches.
            ppixClient[k] = removed;
            zapped++;
        }
        // The next subset of the plane mask, in increasing order.
        if (bits == mask) break;
        // Adding the lowest mask bit and then pushing the carry over the gaps steps through the
        // subsets. For mask 1010 in binary, bits runs 0, 2, 8, 10: 2 + 2 = 4 lies outside the mask
        // and moves on to 8. A zero mask ends after one pass.
        bits += base;
        while (bits & ~mask) bits += (bits & ~mask);
    }

    // Closes the gaps in order: a list of 4, removed, 7 becomes 4, 7 with a count of 2.
    if (zapped) {
        int npixNew = 0;
        for (int k = 0; k < npixClient; k++) {
            if (ppixClient[k] != removed) ppixClient[npixNew++] = ppixClient[k];
        }
        if (npixNew) {
            Pixel* shrunk = static_cast<Pixel*>(realloc(ppixClient, size_t(npixNew) * sizeof(Pixel)));
            if (shrunk) ppixClient = shrunk;  // else the larger block stays
        } else {
            // An empty list is stored as null, which appendPixel and freeClientLists both take as
            // having no list.
            free(ppixClient);
            ppixClient = nullptr;
        }
        // Must be written back even when only the length changed, as realloc may have moved the
        // block.
        lists[client] = ppixClient;
        counts[client] = npixNew;
    }
    return errVal;
}

// Runs when the record made by AllocColor is destroyed and returns all pixels the client still
// holds in that colormap. The lookup is made as serverClient, not as the client that is going. If
// it fails there are no cells left to release, and only the record itself is freed.
int FreeClientPixels(void* value, XID) {
    colorResource* pcr = static_cast<colorResource*>(value);
    void* found = nullptr;
    if (clientSlotOk(pcr->client) &&
        dixLookupResourceByType(&found, pcr->mid, RT_COLORMAP, serverClient, DixDestroyAccess) == Success) {
        ColormapPtr pmap = static_cast<ColormapPtr>(found);
        freeClientChannel(pmap, pcr->client, pmap->clientPixelsRed, pmap->numPixelsRed, REDMAP);
        if (decomposed(pmap->c_class)) {
            freeClientChannel(pmap, pcr->client, pmap->clientPixelsGreen, pmap->numPixelsGreen, GREENMAP);
            freeClientChannel(pmap, pcr->client, pmap->clientPixelsBlue, pmap->numPixelsBlue, BLUEMAP);
        }
    }
    free(pcr);
    return Success;
}

// Looks up every pixel even after an error. For a bad one its element of prgbList is left
// unwritten, the client's error value becomes that pixel, and the call ends in BadValue.
int QueryColors(ColormapPtr pmap, int count, Pixel* ppixIn, xrgb* prgbList, ClientPtr client) {
    VisualPtr v = pmap->pVisual;
    int errVal = Success;
    auto bad = [&](Pixel p) {
        if (client) client->errorValue = p;
        errVal = BadValue;
    };
    for (int n = 0; n < count; n++) {
        const Pixel pixel = ppixIn[n];
        xrgb& out = prgbList[n];
        if (decomposed(v->c_class)) {
            // Rejects bits outside the channels; alpha bits pass on visuals that have them.
            if (pixel & ~rgbMask(v)) {
                bad(pixel);
                continue;
            }
            const Pixel r = (pixel & v->redMask) >> v->offsetRed;
            const Pixel g = (pixel & v->greenMask) >> v->offsetGreen;
            const Pixel b = (pixel & v->blueMask) >> v->offsetBlue;
            if (r >= Pixel(numRed(v)) || g >= Pixel(numGreen(v)) || b >= Pixel(numBlue(v))) {
                bad(pixel);
                continue;
            }
            const Entry& er = pmap->red[r];
            const Entry& eg = pmap->green[g];
            const Entry& eb = pmap->blue[b];
            // A shared cell keeps its colour in separate records, one pointer per channel, so
            // co.local must not be read while fShared is set.
            out.red = er.fShared ? er.co.shco.red->color : er.co.local.red;
            out.green = eg.fShared ? eg.co.shco.green->color : eg.co.local.green;
            out.blue = eb.fShared ? eb.co.shco.blue->color : eb.co.local.blue;
        } else {
            if (pixel >= Pixel(v->ColormapEntries)) {
                bad(pixel);
                continue;
            }
            const Entry& e = pmap->red[pixel];
            if (e.fShared) {
                out = xrgb{e.co.shco.red->color, e.co.shco.green->color, e.co.shco.blue->color};
            } else {
                out = xrgb{e.co.local.red, e.co.local.green, e.co.local.blue};
            }
        }
    }
    return errVal;
}

// Adds visuals to the screen and their new ids to the given depth. Colormaps hold pointers into
// the visual array, so each must be moved over before the old array is freed.
Bool ResizeVisualArray(ScreenPtr pScreen, int new_visual_count, DepthPtr depth) {
    if (new_visual_count <= 0) return TRUE;
    // The old counts are where the new elements begin; they are taken before the counts rise at
    // the end.
    const int first_new_vid = depth->numVids;
    const int first_new_visual = pScreen->numVisuals;
    VisualID* vids =
        static_cast<VisualID*>(xreallocarray(depth->vids, size_t(depth->numVids) + size_t(new_visual_count),
                                             sizeof(VisualID)));
    if (!vids) return FALSE;
    // The id list stays grown even when the visual array cannot follow.
    depth->vids = vids;
    const size_t numVisuals = size_t(pScreen->numVisuals) + size_t(new_visual_count);
    // A second array is allocated rather than growing the first in place, because the old
    // addresses are still needed to work out each colormap's index. The new elements start out
    // zeroed.
    VisualPtr visuals = static_cast<VisualPtr>(calloc(numVisuals, sizeof(VisualRec)));
    if (!visuals) return FALSE;
    if (pScreen->numVisuals) memcpy(visuals, pScreen->visuals, size_t(pScreen->numVisuals) * sizeof(VisualRec));

    // Every client's colormaps of this screen point into the old array (the session
    // makes colormaps on its own visuals too): move each to the same index in the
    // new one.
    for (const ClientResourceRec& t : clientTable) {
        if (!t.buckets) continue;
        for (int b = 0; b < t.buckets; b++) {
            for (ResourcePtr res = t.resources[b]; res; res = res->next) {
                if (res->type != RT_COLORMAP) continue;
                ColormapPtr pmap = static_cast<ColormapPtr>(res->value);
                if (pmap->pScreen != pScreen || !pScreen->visuals) continue;
                // The distance from the start of the old array is the index: a colormap on the
                // fourth visual gets &visuals[3]. The range test leaves a pointer that is not into
                // this array alone.
                const ptrdiff_t j = pmap->pVisual - pScreen->visuals;
                if (j >= 0 && j < pScreen->numVisuals) pmap->pVisual = &visuals[j];
            }
        }
    }
    // Safe only after the walk above, when no colormap found there still points into the old
    // block.
    free(pScreen->visuals);
    pScreen->visuals = visuals;
    for (int i = 0; i < new_visual_count; i++) {
        // One fresh id goes into both the visual and the depth's list, which is how the two are
        // matched. The other fields of the new visual stay zero here.
        const XID vid = FakeClientID(0);
        pScreen->visuals[first_new_visual + i].vid = vid;
        vids[first_new_vid + i] = vid;
    }
    depth->numVids = int16_t(depth->numVids + new_visual_count);
    pScreen->numVisuals = int16_t(pScreen->numVisuals + new_visual_count);
    return TRUE;
}
