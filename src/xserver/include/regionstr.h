// Regions: pixman's 16-bit region record, with the operations the core implements
// itself (heap regions, the broken state, growth, unsorted appends, validation of
// unsorted box lists, regions from protocol rectangles, the rectangle sort) and thin
// wrappers over pixman's boolean operations.
//
// A valid region's boxes are y-x banded: sorted by y1; the boxes of one band share
// y1 and y2 and are sorted by x1 without touching; adjacent bands with the same box
// columns are merged.  data == null means the region is exactly its extents.
#pragma once

#include <pixman.h>

#include <cstdlib>

#include "xserver/include/misc.h"

typedef pixman_box16_t BoxRec, *BoxPtr;
typedef pixman_region16_data_t RegDataRec, *RegDataPtr;
typedef pixman_region16_t RegionRec, *RegionPtr;

// A protocol rectangle.
typedef struct {
    int16_t x, y;
    uint16_t width, height;
} xRectangle;

// Rectangle orderings of the protocol; YXBanded is trusted only after a check.
#define CT_UNSORTED 6
#define CT_YSORTED 10
#define CT_YXSORTED 14
#define CT_YXBANDED 18

// The shared static markers (handed to pixman by InitRegions).  A data block of
// size 0 is never freed.
extern BoxRec RegionEmptyBox;
extern RegDataRec RegionEmptyData;
extern RegDataRec RegionBrokenData;
extern RegionRec RegionBrokenRegion;

// Hands the static markers to pixman (each server generation).
void InitRegions(void);

// Bytes of a data block for n boxes; 0 when n is too large to have a size.
static inline size_t RegionSizeof(size_t n) {
    if (n < (((size_t)0x7FFFFFFF - sizeof(RegDataRec)) / sizeof(BoxRec)))
        return sizeof(RegDataRec) + n * sizeof(BoxRec);
    return 0;
}

static inline BoxPtr RegionBoxptr(RegionPtr reg) { return (BoxPtr)(reg->data + 1); }
static inline Bool RegionNil(RegionPtr reg) { return reg->data && !reg->data->numRects; }
static inline Bool RegionNar(RegionPtr reg) { return reg->data == &RegionBrokenData; }
static inline int RegionNumRects(RegionPtr reg) { return reg->data ? (int)reg->data->numRects : 1; }
static inline int RegionSize(RegionPtr reg) { return reg->data ? (int)reg->data->size : 0; }
static inline BoxPtr RegionRects(RegionPtr reg) { return reg->data ? RegionBoxptr(reg) : &reg->extents; }
static inline BoxPtr RegionBox(RegionPtr reg, int i) { return &RegionBoxptr(reg)[i]; }
static inline BoxPtr RegionTop(RegionPtr reg) { return RegionBox(reg, (int)reg->data->numRects); }
static inline BoxPtr RegionEnd(RegionPtr reg) { return RegionBox(reg, (int)reg->data->numRects - 1); }
static inline BoxPtr RegionExtents(RegionPtr reg) { return &reg->extents; }
static inline Bool RegionNotEmpty(RegionPtr reg) { return pixman_region_not_empty(reg); }

// Initialises a region in place: the box, or an empty region with room for size
// boxes (the broken state when that room cannot be had).
static inline void RegionInit(RegionPtr reg, BoxPtr rect, int size) {
    if (rect) {
        reg->extents = *rect;
        reg->data = nullptr;
        return;
    }
    reg->extents = RegionEmptyBox;
    if (size > 1 && RegionSizeof((size_t)size)) {
        reg->data = (RegDataPtr)malloc(RegionSizeof((size_t)size));
        if (reg->data) {
            reg->data->size = size;
            reg->data->numRects = 0;
        } else {
            reg->data = &RegionBrokenData;
        }
    } else {
        reg->data = &RegionEmptyData;
    }
}
static inline void RegionNull(RegionPtr reg) {
    reg->extents = RegionEmptyBox;
    reg->data = &RegionEmptyData;
}
static inline void RegionUninit(RegionPtr reg) {
    if (reg->data && reg->data->size) {
        free(reg->data);
        reg->data = nullptr;
    }
}
static inline void RegionReset(RegionPtr reg, BoxPtr box) { pixman_region_reset(reg, box); }
static inline Bool RegionCopy(RegionPtr dst, RegionPtr src) { return pixman_region_copy(dst, src); }
static inline Bool RegionUnion(RegionPtr dst, RegionPtr a, RegionPtr b) { return pixman_region_union(dst, a, b); }
static inline Bool RegionIntersect(RegionPtr dst, RegionPtr a, RegionPtr b) {
    return pixman_region_intersect(dst, a, b);
}
static inline Bool RegionSubtract(RegionPtr dst, RegionPtr a, RegionPtr b) {
    return pixman_region_subtract(dst, a, b);
}
static inline Bool RegionInverse(RegionPtr dst, RegionPtr reg, BoxPtr inv) {
    return pixman_region_inverse(dst, reg, inv);
}
static inline void RegionTranslate(RegionPtr reg, int x, int y) { pixman_region_translate(reg, x, y); }
static inline int RegionContainsRect(RegionPtr reg, BoxPtr box) { return pixman_region_contains_rectangle(reg, box); }
static inline Bool RegionContainsPoint(RegionPtr reg, int x, int y, BoxPtr box) {
    return pixman_region_contains_point(reg, x, y, box);
}
static inline Bool RegionEqual(RegionPtr a, RegionPtr b) { return pixman_region_equal(a, b); }

// A heap region: the box, or empty with room for size boxes.  Never null: the
// shared RegionBrokenRegion when the record cannot be allocated.
RegionPtr RegionCreate(BoxPtr rect, int size);
// Frees a heap region (RegionBrokenRegion is left alone).
void RegionDestroy(RegionPtr reg);
// Turns the region into the broken state; returns FALSE.
Bool RegionBreak(RegionPtr reg);
// Room for n more boxes (n == 1: grow by the box count, at most 8192); the region
// breaks and FALSE is returned when memory runs out.
Bool RegionRectAlloc(RegionPtr reg, int n);
// Appends src's boxes to dst without sorting; a later RegionValidate makes dst valid.
Bool RegionAppend(RegionPtr dst, RegionPtr src);
// Makes a valid region from an unsorted box list; *overlap tells whether any two
// boxes overlapped.  FALSE for a broken region or when memory ran out.
Bool RegionValidate(RegionPtr badreg, Bool* overlap);
// A heap region from protocol rectangles (x2 and y2 clamped to 32767, empty ones
// dropped).  With CT_YXBANDED the boxes are used as given when they are in fact
// banded; any other list is sorted and validated.
RegionPtr RegionFromRects(int nrects, const xRectangle* prect, int ctype);
// Sorts boxes by (y1, x1) in place, not stably.
void QuickSortRects(BoxRec rects[], int numRects);
int kpzBoxCompare(const void* a, const void* b);
