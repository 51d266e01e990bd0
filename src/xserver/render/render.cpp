// The RENDER layer's finishing step.  RENDER requests arrive as session messages, so
// no protocol extension is registered: the step gives indexed picture formats their
// colormaps and colour tables, then installs the animated-cursor wrap.
#include "xserver/include/animcur.h"
#include "xserver/include/colormap.h"
#include "xserver/include/colormapst.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/extension.h"
#include "xserver/include/picturestr.h"

namespace {

// The visual of the screen with the id, or null.
VisualPtr findVisual(ScreenPtr pScreen, VisualID vid) {
    for (int i = 0; i < pScreen->numVisuals; i++)
        if (pScreen->visuals[i].vid == vid) return &pScreen->visuals[i];
    return nullptr;
}

}  // namespace

void RenderExtensionInit(void) {
    if (!PictureType || screenInfo.numScreens < 1) return;
    ScreenPtr pScreen = screenInfo.screens[0];
    if (!pScreen) return;
    PictureScreenPtr ps = GetPictureScreenIfSet(pScreen);
    if (!ps) return;

    for (int n = 0; n < ps->nformats; n++) {
        PictFormatPtr format = &ps->formats[n];
        if (format->type != PictTypeIndexed || format->index.pColormap) continue;
        if (format->index.vid == pScreen->rootVisual) {
            void* cmap = nullptr;
            dixLookupResourceByType(&cmap, pScreen->defColormap, RT_COLORMAP, serverClient, DixGetAttrAccess);
            format->index.pColormap = static_cast<ColormapPtr>(cmap);
        } else {
            ColormapPtr pColormap = nullptr;
            const int error = CreateColormap(FakeClientID(0), pScreen, findVisual(pScreen, format->index.vid),
                                             &pColormap, AllocNone, 0);
            if (error != Success) return;
            format->index.pColormap = pColormap;
        }
        if (!ps->InitIndexed(pScreen, format)) return;
    }
    AnimCurInit(pScreen);
}
