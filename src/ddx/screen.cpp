#include "ddx/screen.h"

#include <cstdlib>

#include "xserver/include/resource.h"
#include "xserver/mi/mi.h"

bool iPadFrameBufferInit() {
    const PaddingInfo& f = PixmapWidthPaddingInfo[24];
    if (f.bitsPerPixel <= 0) return false;
    if (iPadScreen.width < 0 || iPadScreen.height < 0) return false;
    const uint64_t width = uint64_t(iPadScreen.width);
    uint64_t rowBytes = 0;
    if (f.notPower2) {
        rowBytes = ((width * uint64_t(f.bytesPerPixel) + uint64_t(f.bytesPerPixel)) >> f.padBytesLog2)
                   << f.padBytesLog2;
    } else {
        rowBytes = ((width + uint64_t(f.padRoundUp)) >> f.padPixelsLog2) << f.padBytesLog2;
    }
    if (rowBytes > kFrameBufferMaxStride || iPadScreen.height > kFrameBufferMaxHeight) return false;
    const uint64_t size = rowBytes * uint64_t(iPadScreen.height);

    iPadScreen.paddedBytesWidth = int(rowBytes);
    iPadScreen.bitsPerPixel = f.bitsPerPixel;
    iPadScreen.paddedWidth = f.bitsPerPixel < 8 ? int(rowBytes * 8) : int(rowBytes / uint64_t(f.bitsPerPixel / 8));
    if (iPadScreen.pfbMemory) return true;
    unsigned char* memory = static_cast<unsigned char*>(calloc(1, size ? size_t(size) : 1));
    if (!memory) return false;
    std::lock_guard<std::mutex> lock(iPadScreen.mutex);
    iPadScreen.sizeInBytes = size;
    iPadScreen.pfbMemory = memory;
    return true;
}

int iPadScreenMillimetres(int pixels, int dpi) {
    const int64_t r = dpi > 0 ? dpi : 100;
    return int((int64_t(pixels) * 254 + r * 5) / (r * 10));
}

Bool iPadSaveScreen(ScreenPtr, int) { return TRUE; }
Bool iPadRealizeCursor(DeviceIntPtr, ScreenPtr, CursorPtr) { return TRUE; }
Bool iPadUnrealizeCursor(DeviceIntPtr, ScreenPtr, CursorPtr) { return TRUE; }

Bool linuxCloseScreen(ScreenPtr pScreen) {
    pScreen->CloseScreen = iPadScreen.closeScreen;
    {
        std::lock_guard<std::mutex> lock(iPadScreen.mutex);
        free(iPadScreen.pfbMemory);
        iPadScreen.pfbMemory = nullptr;
    }
    return pScreen->CloseScreen ? pScreen->CloseScreen(pScreen) : TRUE;
}

bool iPadDeclareVisualTypes() {
    if (!miSetVisualTypesAndMasks(24, (1 << TrueColor) | (1 << DirectColor), 8, TrueColor, 0xFF0000, 0xFF00, 0xFF))
        return false;
    for (int i = 0; i < screenInfo.numPixmapFormats; i++) {
        const int depth = screenInfo.formats[i].depth;
        bool declared = false;
        for (miVisualsPtr v = miVisuals; v && !declared; v = v->next) declared = v->depth == depth;
        if (!declared && !miSetVisualTypesAndMasks(depth, 0, 8, -1, 0, 0, 0)) return false;
    }
    return true;
}

namespace {

void freeVisualRegistry() {
    while (miVisuals) {
        miVisualsPtr next = miVisuals->next;
        free(miVisuals);
        miVisuals = next;
    }
}

void freeDepths(DepthPtr depths, int count) {
    for (int i = 0; i < count; i++) free(depths[i].vids);
    free(depths);
}

}  // namespace

bool iPadInitVisuals(ScreenPtr pScreen) {
    static constexpr int kClassOrder[] = {PseudoColor, GrayScale, StaticColor, TrueColor, DirectColor, StaticGray};
    int numDepths = 0, numVisuals = 0;
    for (miVisualsPtr v = miVisuals; v; v = v->next) {
        numDepths++;
        for (int cls : kClassOrder) numVisuals += (v->visuals >> cls) & 1;
    }
    DepthPtr depths = static_cast<DepthPtr>(calloc(size_t(numDepths ? numDepths : 1), sizeof(DepthRec)));
    VisualPtr visuals = static_cast<VisualPtr>(calloc(size_t(numVisuals ? numVisuals : 1), sizeof(VisualRec)));
    bool ok = depths && visuals;
    int d = 0, n = 0, rootDepth = 0;
    VisualID rootVisual = 0;
    for (miVisualsPtr v = miVisuals; ok && v; v = v->next, d++) {
        DepthRec& depth = depths[d];
        depth.depth = uint8_t(v->depth);
        int count = 0;
        for (int cls : kClassOrder) count += (v->visuals >> cls) & 1;
        if (count) {
            depth.vids = static_cast<VisualID*>(calloc(size_t(count), sizeof(VisualID)));
            if (!depth.vids) {
                ok = false;
                break;
            }
        }
        for (int cls : kClassOrder) {
            if (!((v->visuals >> cls) & 1)) continue;
            VisualRec& visual = visuals[n++];
            visual.vid = FakeClientID(0);
            visual.c_class = int16_t(cls);
            visual.bitsPerRGBValue = int16_t(v->bitsPerRGB);
            visual.nplanes = int16_t(v->depth);
            const bool direct = cls == TrueColor || cls == DirectColor;
            const int bits = direct ? (v->depth + 2) / 3 : v->depth;
            visual.ColormapEntries = int16_t(bits < 15 ? 1 << bits : 0x7FFF);
            if (direct) {
                visual.redMask = v->redMask;
                visual.greenMask = v->greenMask;
                visual.blueMask = v->blueMask;
                visual.offsetRed = maskShift(v->redMask);
                visual.offsetGreen = maskShift(v->greenMask);
                visual.offsetBlue = maskShift(v->blueMask);
            }
            depth.vids[depth.numVids++] = visual.vid;
            if (!rootDepth && v->preferredCVC == cls) {
                rootDepth = v->depth;
                rootVisual = visual.vid;
            }
        }
    }
    freeVisualRegistry();
    if (!ok || !rootDepth) {
        if (depths) freeDepths(depths, numDepths);
        free(visuals);
        return false;
    }
    pScreen->numDepths = int16_t(numDepths);
    pScreen->allowedDepths = depths;
    pScreen->numVisuals = int16_t(numVisuals);
    pScreen->visuals = visuals;
    pScreen->rootDepth = uint8_t(rootDepth);
    pScreen->rootVisual = rootVisual;
    return true;
}
