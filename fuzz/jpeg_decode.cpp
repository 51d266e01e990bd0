// Decodes arbitrary bytes as the JPEG stream of a tight image, the way the image-put
// path does: first into a raster of the caller's (1024 x 1024 four-byte pixels, so
// that larger frames are refused before the library allocates for them), then, when
// that worked, once more with the decoded size as the expected size and a raster of
// the codec's own.  The input's length picks the pixel layouts.
//
// Seed corpus (fuzz/corpus/jpeg_decode/): 16 x 16 and 24 x 8 images written by
//   cjpeg -quality 75 [-sample 1x1 | 2x1 | 2x2 | 1x2] [-progressive] [-restart 1]
//         [-arithmetic] [-grayscale] [-rgb]
// over a small PPM, YCoCg-L frames written by jpeg_encode (flag 0x210, 4:4:4 and
// 4:2:0, and 0x610 arithmetic), and a truncated and a header-only stream.
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/cpu_support.h"
#include "media/jpeg_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tightInit(cpuSupport());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> raster(size_t(1024) * 1024 * 4);
    TIGHT t{};
    t.format = tightFormat(size % tightFormatCount);
    t.data = const_cast<uint8_t*>(data);
    t.size = size;
    t.rdata = raster.data();
    t.rsize = uint32_t(raster.size());
    if (!jpeg_decode(&t)) {
        if (t.rdata != raster.data() || t.rdata_free) __builtin_trap();  // the caller's raster is the caller's
        return 0;
    }
    const uint64_t need = uint64_t{t.width} * t.height * tightLayouts[t.format].bpp;
    if (t.depth != 24 || need == 0 || need > raster.size()) __builtin_trap();

    TIGHT again{};
    again.format = tightFormat((size / tightFormatCount) % tightFormatCount);
    again.width = t.width;
    again.height = t.height;
    again.data = t.data;
    again.size = t.size;
    if (jpeg_decode(&again)) {
        if (again.width != t.width || again.height != t.height || !again.rdata ||
            again.rsize != uint64_t{t.width} * t.height * tightLayouts[again.format].bpp) {
            __builtin_trap();
        }
        again.rdata_free(again.rdata, again.rsize, again.rclosure);
    } else if (again.rdata || again.rdata_free) {
        __builtin_trap();
    }
    return 0;
}
