// Framebuffer colormaps: the fixed entries of static and TrueColor maps, colours
// reduced to what a visual shows, and the one installed colormap per screen (there
// is no colour hardware: installing only changes what the screen reports).
#include <algorithm>

#include "xserver/fb/fb.h"
#include "xserver/include/colormap.h"
#include "xserver/include/dix.h"
#include "xserver/include/window.h"
#include "xserver/mi/mi.h"

DevPrivateKeyRec micmapScrPrivateKeyRec;

namespace {

ColormapPtr installedMap(ScreenPtr pScreen) {
    if (!dixPrivateKeyRegistered(&micmapScrPrivateKeyRec)) return nullptr;
    return static_cast<ColormapPtr>(dixLookupPrivate(&pScreen->devPrivates, &micmapScrPrivateKeyRec));
}

// A 16-bit value cut to the visual's significant bits and spread back over 0..65535.
unsigned short rescale(unsigned value, VisualPtr pVisual) {
    // 1 to 16 significant bits, whatever the visual says.
    const int bits = std::clamp(int(pVisual->bitsPerRGBValue), 1, 16);
    const unsigned shift = unsigned(16 - bits);
    const unsigned lim = (1u << bits) - 1;
    return (unsigned short)(((value >> shift) * 65535u) / lim);
}

}  // namespace

Bool fbInitializeColormap(ColormapPtr pmap) {
    VisualPtr pVisual = pmap->pVisual;
    if (pVisual->ColormapEntries < 1) return FALSE;
    const unsigned maxent = unsigned(pVisual->ColormapEntries - 1);
    // Divisors of at least 1: a channel without bits, or a single-entry gray ramp,
    // reads as black instead of dividing by zero.
    auto limit = [](unsigned long mask, int shift) { return std::max(1u, unsigned(mask >> shift)); };
    switch (pVisual->c_class) {
        case TrueColor: {
            const unsigned limr = limit(pVisual->redMask, pVisual->offsetRed);
            const unsigned limg = limit(pVisual->greenMask, pVisual->offsetGreen);
            const unsigned limb = limit(pVisual->blueMask, pVisual->offsetBlue);
            for (unsigned i = 0; i <= maxent; i++) {
                pmap->red[i].co.local.red = rescale((i * 65535u) / limr, pVisual);
                pmap->green[i].co.local.green = rescale((i * 65535u) / limg, pVisual);
                pmap->blue[i].co.local.blue = rescale((i * 65535u) / limb, pVisual);
            }
            break;
        }
        case StaticColor: {
            const unsigned limr = limit(pVisual->redMask, pVisual->offsetRed);
            const unsigned limg = limit(pVisual->greenMask, pVisual->offsetGreen);
            const unsigned limb = limit(pVisual->blueMask, pVisual->offsetBlue);
            for (unsigned i = 0; i <= maxent; i++) {
                LOCO& c = pmap->red[i].co.local;
                c.red = rescale(unsigned(((i & pVisual->redMask) >> pVisual->offsetRed) * 65535u) / limr, pVisual);
                c.green =
                    rescale(unsigned(((i & pVisual->greenMask) >> pVisual->offsetGreen) * 65535u) / limg, pVisual);
                c.blue = rescale(unsigned(((i & pVisual->blueMask) >> pVisual->offsetBlue) * 65535u) / limb, pVisual);
            }
            break;
        }
        case StaticGray:
            for (unsigned i = 0; i <= maxent; i++) {
                const unsigned short gray = rescale((i * 65535u) / std::max(1u, maxent), pVisual);
                pmap->red[i].co.local = LOCO{gray, gray, gray};
            }
            break;
        default: break;  // entries of dynamic classes belong to the clients
    }
    return TRUE;
}

void fbResolveColor(unsigned short* pred, unsigned short* pgreen, unsigned short* pblue, VisualPtr pVisual) {
    if (pVisual->c_class == StaticGray || pVisual->c_class == GrayScale) {
        const unsigned gray = ((30u * *pred + 59u * *pgreen + 11u * *pblue) / 100u) & 0xFFFFu;
        *pred = *pgreen = *pblue = rescale(gray, pVisual);
    } else {
        *pred = rescale(*pred, pVisual);
        *pgreen = rescale(*pgreen, pVisual);
        *pblue = rescale(*pblue, pVisual);
    }
}

void fbInstallColormap(ColormapPtr pmap) {
    ScreenPtr pScreen = pmap->pScreen;
    ColormapPtr oldpmap = installedMap(pScreen);
    if (pmap == oldpmap) return;
    if (oldpmap) WalkTree(pScreen, TellLostMap, &oldpmap->mid);
    dixSetPrivate(&pScreen->devPrivates, &micmapScrPrivateKeyRec, pmap);
    WalkTree(pScreen, TellGainedMap, &pmap->mid);
}

void fbUninstallColormap(ColormapPtr pmap) {
    ScreenPtr pScreen = pmap->pScreen;
    if (pmap != installedMap(pScreen) || pmap->mid == pScreen->defColormap) return;
    void* defMap = nullptr;
    if (dixLookupResourceByType(&defMap, pScreen->defColormap, RT_COLORMAP, serverClient, DixUseAccess) == Success &&
        defMap)
        pScreen->InstallColormap(static_cast<ColormapPtr>(defMap));
}

int fbListInstalledColormaps(ScreenPtr pScreen, XID* pmaps) {
    ColormapPtr pmap = installedMap(pScreen);
    if (!pmap) return 0;
    *pmaps = pmap->mid;
    return 1;
}
