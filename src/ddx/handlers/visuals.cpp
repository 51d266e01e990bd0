#include "ddx/handlers/visuals.h"

#include <vector>

#include "ddx/handlers/input_mapping.h"
#include "engine/cmdline.h"
#include "foundation/wire_cursor.h"
#include "xserver/include/colormap.h"
#include "xserver/include/misc.h"
#include "xserver/include/os.h"
#include "xserver/mi/mi.h"

namespace {

struct VisualRecord {
    uint32_t id = 0;
    uint16_t cls = 0;
    uint16_t bitsPerRGB = 0;
    uint16_t entries = 0;
    uint16_t depth = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

bool readRecord(WireCursor* in, VisualRecord* r) {
    return in->u32(&r->id) && in->u16(&r->cls) && in->u16(&r->bitsPerRGB) && in->u16(&r->entries) &&
           in->u16(&r->depth) && in->u32(&r->redMask) && in->u32(&r->greenMask) && in->u32(&r->blueMask) &&
           in->skip(24);
}

DepthPtr allowedDepth(ScreenPtr pScreen, uint16_t depth) {
    for (int i = 0; i < pScreen->numDepths; i++)
        if (pScreen->allowedDepths[i].depth == depth) return &pScreen->allowedDepths[i];
    return nullptr;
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

}  // namespace

void plMatchScreenVisuals(ScreenPtr pScreen, const uint8_t* data, uint32_t size) {
    pScreen->rootVisual = 0;
    for (int i = 0; i < pScreen->numVisuals; i++) pScreen->visuals[i].vid = 0;
    for (int i = 0; i < pScreen->numDepths; i++) pScreen->allowedDepths[i].numVids = 0;

    std::vector<bool> taken(size_t(pScreen->numVisuals), false);
    WireCursor in(data, size);
    VisualRecord r;
    while (in.remaining() >= kPlovaVisualRecordSize && readRecord(&in, &r)) {
        if (pScreen->rootVisual == 0 && r.depth > 23) pScreen->rootVisual = r.id;
        VisualPtr named = unnamedVisual(pScreen, r, taken);
        if (named) {
            named->vid = r.id;
            taken[size_t(named - pScreen->visuals)] = true;
        }
        DepthPtr depth = allowedDepth(pScreen, r.depth);
        if (!depth) continue;
        if (named) {
            // The list's storage need not hold every visual of its depth: grow it by one.
            VisualID* ids =
                static_cast<VisualID*>(xreallocarray(depth->vids, size_t(depth->numVids) + 1, sizeof(VisualID)));
            if (!ids) continue;
            depth->vids = ids;
            depth->vids[depth->numVids++] = r.id;
            continue;
        }
        if (!ResizeVisualArray(pScreen, 1, depth)) continue;
        VisualRec& v = pScreen->visuals[pScreen->numVisuals - 1];
        v.vid = r.id;
        v.c_class = static_cast<int16_t>(r.cls);
        v.bitsPerRGBValue = static_cast<int16_t>(r.bitsPerRGB);
        v.ColormapEntries = static_cast<int16_t>(r.entries);
        v.nplanes = static_cast<int16_t>(r.depth);
        v.redMask = r.redMask;
        v.greenMask = r.greenMask;
        v.blueMask = r.blueMask;
        v.offsetRed = maskShift(r.redMask);
        v.offsetGreen = maskShift(r.greenMask);
        v.offsetBlue = maskShift(r.blueMask);
        depth->vids[depth->numVids - 1] = r.id;
        taken.push_back(true);
    }
}

PLOVA_HANDLER(plMatchVisuals) {
    if (screenInfo.numScreens > 0 && screenInfo.screens[0]) plMatchScreenVisuals(screenInfo.screens[0], data, size);
    if (bIsWaylandBackend) plSendInputDescription(pio);
    return Success;
}
