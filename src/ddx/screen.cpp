#include "ddx/screen.h"

#include <cstdlib>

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
