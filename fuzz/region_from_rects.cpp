// Builds a region from arbitrary protocol rectangles (a request's rectangle list with
// the ordering byte the server claims) and checks that the region is canonical and
// equals pixman's region of the same boxes, whatever the claimed ordering.
//   byte 0: ordering (0, 6, 10, 14 or 18 as given); then 8 bytes a rectangle
//   (x, y signed 16-bit, width, height unsigned 16-bit, little-endian).
// fuzz-libs: qor_xserver
#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "xserver/include/regionstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = (InitRegions(), true);
    (void)once;
    if (size < 1) return 0;
    const int ordering = data[0];
    const size_t n = (size - 1) / 8;
    std::vector<xRectangle> rects(n);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = data + 1 + 8 * i;
        rects[i].x = int16_t(p[0] | p[1] << 8);
        rects[i].y = int16_t(p[2] | p[3] << 8);
        rects[i].width = uint16_t(p[4] | p[5] << 8);
        rects[i].height = uint16_t(p[6] | p[7] << 8);
    }
    RegionPtr reg = RegionFromRects(int(n), rects.data(), ordering);
    if (RegionNar(reg)) __builtin_trap();  // memory never runs out here

    // pixman's region of the kept (clamped, non-empty) boxes.
    std::vector<pixman_box32_t> boxes;
    for (const xRectangle& r : rects) {
        int x2 = r.x + r.width, y2 = r.y + r.height;
        if (x2 > 32767) x2 = 32767;
        if (y2 > 32767) y2 = 32767;
        if (r.x != x2 && r.y != y2) boxes.push_back({r.x, r.y, x2, y2});
    }
    pixman_region32_t ref;
    pixman_region32_init_rects(&ref, boxes.data(), int(boxes.size()));
    int refCount = 0;
    const pixman_box32_t* refBoxes = pixman_region32_rectangles(&ref, &refCount);
    const int count = RegionNil(reg) ? 0 : RegionNumRects(reg);
    if (count != refCount) __builtin_trap();
    const BoxRec* ours = RegionRects(reg);
    for (int i = 0; i < count; i++) {
        if (ours[i].x1 != refBoxes[i].x1 || ours[i].y1 != refBoxes[i].y1 || ours[i].x2 != refBoxes[i].x2 ||
            ours[i].y2 != refBoxes[i].y2)
            __builtin_trap();
    }
    if (count) {
        const pixman_box32_t* e = pixman_region32_extents(&ref);
        if (reg->extents.x1 != e->x1 || reg->extents.y1 != e->y1 || reg->extents.x2 != e->x2 || reg->extents.y2 != e->y2)
            __builtin_trap();
    }
    pixman_region32_fini(&ref);
    RegionDestroy(reg);
    return 0;
}
