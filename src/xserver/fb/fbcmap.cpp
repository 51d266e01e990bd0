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

// A 16-bit value cut to the visual's significant bits and spread back over 0..65535;
// made once for the visual when a whole colormap is filled.
struct Rescale {
    explicit Rescale(VisualPtr pVisual) {
        // 1 to 16 significant bits, whatever the visual says.
        const int bits = std::clamp(int(pVisual->bitsPerRGBValue), 1, 16);
        shift = unsigned(16 - bits);
        lim = (1u << bits) - 1;
    }
    unsigned short operator()(unsigned value) const { return (unsigned short)(((value >> shift) * 65535u) / lim); }
    unsigned shift, lim;
};

unsigned short rescale(unsigned value, VisualPtr pVisual) { return Rescale(pVisual)(value); }

}  // namespace

Bool fbInitializeColormap(ColormapPtr pmap) {
    VisualPtr pVisual = pmap->pVisual;
    if (pVisual->ColormapEntries < 1) return FALSE;
    const unsigned maxent = unsigned(pVisual->ColormapEntries - 1);
    const Rescale scale(pVisual);
    // Divisors of at least 1: a channel without bits, or a single-entry gray ramp,
    // reads as black instead of dividing by zero.
    auto limit = [](unsigned long mask, int shift) { return std::max(1u, unsigned(mask >> shift)); };
    switch (pVisual->c_class) {
        case TrueColor: {
            const unsigned limr = limit(pVisual->redMask, pVisual->offsetRed);
            const unsigned limg = limit(pVisual->greenMask, pVisual->offsetGreen);
            const unsigned limb = limit(pVisual->blueMask, pVisual->offsetBlue);
            for (unsigned i = 0; i <= maxent; i++) {
                pmap->red[i].co.local.red = scale((i * 65535u) / limr);
                pmap->green[i].co.local.green = scale((i * 65535u) / limg);
                pmap->blue[i].co.local.blue = scale((i * 65535u) / limb);
            }
            break;
        }
        case StaticColor: {
            const unsigned limr = limit(pVisual->redMask, pVisual->offsetRed);
            const unsigned limg = limit(pVisual->greenMask, pVisual->offsetGreen);
            const unsigned limb = limit(pVisual->blueMask, pVisual->offsetBlue);
            for (unsigned i = 0; i <= maxent; i++) {
                LOCO& c = pmap->red[i].co.local;
                c.red = scale(unsigned(((i & pVisual->redMask) >> pVisual->offsetRed) * 65535u) / limr);
                c.green =
                    scale(unsigned(((i & pVisual->greenMask) >> pVisual->offsetGreen) * 65535u) / limg);
                c.blue = scale(unsigned(((i & pVisual->blueMask) >> pVisual->offsetBlue) * 65535u) / limb);
            }
            break;
        }
        case StaticGray:
            for (unsigned i = 0; i <= maxent; i++) {
                const unsigned short gray = scale((i * 65535u) / std::max(1u, maxent));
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
