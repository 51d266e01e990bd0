// Decodes arbitrary tight payloads as the image-put handler would, with the image
// header from the input:
//   byte 0 depth (all 8 bits), byte 1 flag, bytes 2-3 width, 4-5 height
//   (little-endian), byte 6 format (values 6 and 7 are no layout), byte 7 raster mode
//   (0: none, 1: the caller's of the image's size, 2: the caller's one byte short,
//   3: the payload itself), then the payload.
// Any image size is decoded: the decoder allocates a raster only once the payload
// holds what the image needs (a one-colour fill legitimately covers a raster of the
// image's size, within the pixmap limits), and an inflated payload grows with its
// input.  The harness's own raster (modes 1 and 2) is made only up to 64 MiB; above
// that mode 0 is used; run the fuzzer with -malloc_limit_mb=4400, as a fill may
// take that much.  JPEG payloads with no header size are skipped: the JPEG
// stream's own header then sizes the raster, up to the pixmap limits, before its
// data is read.  A decoded raster is read through to its end, and the record is
// reset twice.
//
// Seeds: /usr/bin/python3 tests/support/tight_fixtures.py seeds fuzz/corpus/untight_image
// fuzz-libs: qor_media qor_foundation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/cpu_support.h"
#include "foundation/log.h"
#include "media/tight_image.h"

namespace {
void quiet(const char*, int) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kpzSetLogCallback(quiet);
    KpzUtilLogLevel = -1;
    tightInit(cpuSupport());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint32_t width = data[2] | uint32_t{data[3]} << 8;
    const uint32_t height = data[4] | uint32_t{data[5]} << 8;
    if ((data[1] & 0x10) && (width == 0 || height == 0)) return 0;

    // The payload in a block of its own size, so that any overread is seen; delta is
    // undone in place, so it must be writable.
    const size_t n = size - 8;
    auto* payload = static_cast<uint8_t*>(malloc(n ? n : 1));
    if (n) memcpy(payload, data + 8, n);

    TIGHT t{};
    t.width = width;
    t.height = height;
    t.depth = data[0];
    t.flag = data[1];
    t.format = tightFormat(data[6] & 7);
    t.data = payload;
    t.size = n;
    uint8_t* mine = nullptr;
    // A JPEG stream decodes to depth-24 pixels of the format.
    const uint64_t rasterSize = tightRasterSize(t.flag & 0x10 ? 24 : t.depth & 0x3F, t.format, width, height);
    switch (data[7] & 3) {
        case 1:
        case 2:
            if (rasterSize > 1 && rasterSize <= (64u << 20)) {
                const size_t bytes = size_t(rasterSize) - (data[7] & 3) + 1;
                mine = static_cast<uint8_t*>(malloc(bytes));
                memset(mine, 0xA5, bytes);
                t.rdata = mine;
                t.rsize = uint32_t(bytes);
            }
            break;
        case 3:
            t.rdata = payload;
            t.rsize = uint32_t(n);
            break;
        default: break;
    }

    if (untightImage(&t)) {
        if (!t.rdata) __builtin_trap();
        // Every byte of the raster is there to be read: all of a raster up to
        // 16 MiB; of a larger one (a fill may legitimately cover a raster of up to
        // the pixmap limits) every 4 KiB page and the last byte.
        volatile uint8_t sum = 0;
        const uint32_t step = t.rsize <= (16u << 20) ? 1 : 4096;
        for (uint32_t i = 0; i < t.rsize; i += step) sum = uint8_t(sum + t.rdata[i]);
        if (t.rsize) sum = uint8_t(sum + t.rdata[t.rsize - 1]);
        (void)sum;
    }
    tightReset(&t);
    tightReset(&t);
    free(mine);
    free(payload);
    return 0;
}
