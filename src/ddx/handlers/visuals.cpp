#include "ddx/handlers/visuals.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "ddx/handlers/input_mapping.h"
#include "engine/cmdline.h"
#include "foundation/log.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/colormap.h"
#include "xserver/include/misc.h"
#include "xserver/include/os.h"
#include "xserver/include/window.h"
#include "xserver/include/picturestr.h"
#include "xserver/mi/mi.h"

namespace {

using VisualRecord = PlovaVisual;

DepthPtr allowedDepth(ScreenPtr pScreen, uint16_t depth) {
    for (int i = 0; i < pScreen->numDepths; i++)
        if (pScreen->allowedDepths[i].depth == depth) return &pScreen->allowedDepths[i];
    return nullptr;
}

int maskBits(uint32_t mask) { return __builtin_popcount(mask); }

bool contiguous(uint32_t mask) {
    const uint32_t low = mask >> maskShift(mask);
    return mask != 0 && (low & (low + 1)) == 0;
}

// A record the screen can make a visual and a colormap of: a known class, a depth of
// 1 to 32, 1 to 16 bits per value, and a colormap entry count from 1 up to what the
// class can index at that depth (the colour arrays are sized by it, and the screen
// keeps it in 16 signed bits). Decomposed classes need three disjoint contiguous
// masks inside the depth, with entries for at most the widest of them.
bool recordFits(const VisualRecord& r) {
    if (r.cls > DirectColor || r.depth < 1 || r.depth > 32) return false;
    if (r.bitsPerRGB < 1 || r.bitsPerRGB > 16) return false;
    uint64_t most = uint64_t{1} << r.depth;
    if (r.cls == TrueColor || r.cls == DirectColor) {
        const uint32_t masks[] = {r.redMask, r.greenMask, r.blueMask};
        const uint64_t inDepth = (uint64_t{1} << r.depth) - 1;
        for (const uint32_t m : masks)
            if (!contiguous(m) || (m & ~inDepth) != 0) return false;
        if ((r.redMask & r.greenMask) || (r.redMask & r.blueMask) || (r.greenMask & r.blueMask)) return false;
        most = uint64_t{1} << std::max({maskBits(r.redMask), maskBits(r.greenMask), maskBits(r.blueMask)});
    }
    return r.entries >= 1 && r.entries <= std::min<uint64_t>(most, INT16_MAX);
}

// The first visual of the record's kind that no record of this list has named yet.
// Which visuals are named is kept apart from the ids: a record may carry id 0.
VisualPtr unnamedVisual(ScreenPtr pScreen, const VisualRecord& r, const std::vector<bool>& named) {
    for (int i = 0; i < pScreen->numVisuals; i++) {
        VisualRec& v = pScreen->visuals[i];
        if (!named[size_t(i)] && static_cast<uint16_t>(v.nplanes) == r.depth && static_cast<uint16_t>(v.c_class) == r.cls &&
            static_cast<uint16_t>(v.ColormapEntries) == r.entries)
            return &v;
    }
    return nullptr;
}

// Every depth lists the ids of the screen's visuals of that depth, in visual order.
void relistDepths(ScreenPtr pScreen) {
    for (int d = 0; d < pScreen->numDepths; d++) {
        DepthRec& depth = pScreen->allowedDepths[d];
        int n = 0;
        for (int i = 0; i < pScreen->numVisuals; i++)
            if (pScreen->visuals[i].nplanes == depth.depth) n++;
        if (n > 0) {
            auto* ids = static_cast<VisualID*>(xreallocarray(depth.vids, size_t(n), sizeof(VisualID)));
            if (!ids) continue;  // the old list names visuals that still exist
            depth.vids = ids;
        }
        depth.numVids = 0;
        for (int i = 0; i < pScreen->numVisuals; i++)
            if (pScreen->visuals[i].nplanes == depth.depth) depth.vids[depth.numVids++] = pScreen->visuals[i].vid;
    }
}

struct Rename {
    const std::vector<VisualID>* from;
    const std::vector<VisualID>* to;
};

VisualID renamed(const Rename& r, VisualID id) {
    for (size_t i = 0; i < r.from->size(); i++)
        if ((*r.from)[i] == id) return (*r.to)[i];
    return id;
}

int renameWindowVisual(WindowPtr pWin, void* data) {
    if (pWin->optional) pWin->optional->visual = renamed(*static_cast<Rename*>(data), pWin->optional->visual);
    return WT_WALKCHILDREN;
}

}  // namespace

bool plMatchScreenVisuals(ScreenPtr pScreen, const uint8_t* data, uint32_t size) {
    std::vector<VisualRecord> records;
    WireCursor in(data, size);
    VisualRecord r;
    while (plovaReadVisual(&in, &r)) {
        if (!recordFits(r)) return false;
        records.push_back(r);
    }

    // Visuals keep their place in the array; each old id maps to the id it has after.
    std::vector<VisualID> before;
    for (int i = 0; i < pScreen->numVisuals; i++) before.push_back(pScreen->visuals[i].vid);
    int rootIndex = -1;
    for (int i = 0; i < pScreen->numVisuals && rootIndex < 0; i++)
        if (pScreen->visuals[i].vid == pScreen->rootVisual) rootIndex = i;

    std::vector<bool> taken(size_t(pScreen->numVisuals), false);
    VisualID firstDeep = 0;
    bool haveDeep = false;
    for (const VisualRecord& rec : records) {
        DepthPtr depth = allowedDepth(pScreen, rec.depth);
        VisualPtr named = unnamedVisual(pScreen, rec, taken);
        if (named) {
            named->vid = rec.id;
            taken[size_t(named - pScreen->visuals)] = true;
        } else if (depth && ResizeVisualArray(pScreen, 1, depth)) {
            VisualRec& v = pScreen->visuals[pScreen->numVisuals - 1];
            v.vid = rec.id;
            v.c_class = static_cast<int16_t>(rec.cls);
            v.bitsPerRGBValue = static_cast<int16_t>(rec.bitsPerRGB);
            v.ColormapEntries = static_cast<int16_t>(rec.entries);
            v.nplanes = static_cast<int16_t>(rec.depth);
            v.redMask = rec.redMask;
            v.greenMask = rec.greenMask;
            v.blueMask = rec.blueMask;
            v.offsetRed = maskShift(rec.redMask);
            v.offsetGreen = maskShift(rec.greenMask);
            v.offsetBlue = maskShift(rec.blueMask);
            taken.push_back(true);
        } else {
            continue;
        }
        if (!haveDeep && rec.depth > 23 && rec.depth == pScreen->rootDepth) {
            firstDeep = rec.id;
            haveDeep = true;
        }
    }
    relistDepths(pScreen);

    // The root keeps the visual it is drawn with, under whatever id that visual has
    // now; only a screen that had none takes the first deep record of its depth.
    if (rootIndex >= 0)
        pScreen->rootVisual = pScreen->visuals[rootIndex].vid;
    else if (haveDeep)
        pScreen->rootVisual = firstDeep;

    // Windows and indexed picture formats name visuals by id: they follow the renames.
    std::vector<VisualID> after;
    for (size_t i = 0; i < before.size(); i++) after.push_back(pScreen->visuals[i].vid);
    if (after != before) {
        Rename rename{&before, &after};
        if (pScreen->root) TraverseTree(pScreen->root, renameWindowVisual, &rename);
        if (PictureScreenPtr ps = GetPictureScreenIfSet(pScreen))
            for (int n = 0; n < ps->nformats; n++)
                if (ps->formats[n].type == PictTypeIndexed)
                    ps->formats[n].index.vid = renamed(rename, ps->formats[n].index.vid);
    }
    return true;
}

PLOVA_HANDLER(plMatchVisuals) {
    if (screenInfo.numScreens > 0 && screenInfo.screens[0] && !plMatchScreenVisuals(screenInfo.screens[0], data, size)) {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "MatchVisuals: a visual record does not fit its class and depth; nothing matched\n");
        return BadLength;
    }
    if (bIsWaylandBackend) plSendInputDescription(pio);
    return Success;
}
