// Banded regions of 16-bit boxes: window sizes, shapes, stacking overlaps and
// exposure reports.  A region is a list of non-overlapping boxes sorted in y-x bands
// (boxes of one band share y1 and y2 and neither touch nor overlap; two adjacent bands
// with the same x spans are one band), with its bounding box as extents.  The results
// are box for box those of the X sample server's region code.
//
// A region whose data pointer is null is exactly its extents (one box, no array).
// Two shared markers stand in for arrays: RegionEmptyData (the empty region, extents
// with x2 = x1 and y2 = y1) and RegionBrokenData (an allocation failed: the region
// counts as empty for every query and as a failure for every operation that takes it).
// Operations return 1 on success and 0 when an allocation failed, after which the
// destination is broken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorx {

// x2 and y2 are exclusive; a box with x1 = x2 or y1 = y2 is empty.
struct BoxRec {
    int16_t x1, y1, x2, y2;
};
typedef BoxRec* BoxPtr;

// The box array header; `size` boxes of room follow it, `numRects` of them in use.
struct RegDataRec {
    int64_t size;
    int64_t numRects;
};
typedef RegDataRec* RegDataPtr;

struct RegionRec {
    BoxRec extents;
    RegDataRec* data;
};
typedef RegionRec* RegionPtr;

// A protocol rectangle: the box (x, y, x + width, y + height).
struct xRectangle {
    int16_t x, y;
    uint16_t width, height;
};

// The ordering code of RegionFromRects for a list that is already y-x banded.
constexpr int kRegionYXBanded = 18;

// RegionContainsRect's answers.
constexpr int kRegionOut = 0;
constexpr int kRegionIn = 1;
constexpr int kRegionPart = 2;

extern BoxRec RegionEmptyBox;         // (0, 0, 0, 0)
extern RegDataRec RegionEmptyData;    // size 0, numRects 0
extern RegDataRec RegionBrokenData;   // size 0, numRects 0
extern RegionRec RegionBrokenRegion;  // what RegionFromRects returns when no record could be had

// --- Access -------------------------------------------------------------------------

inline BoxPtr RegionBoxptr(RegionPtr reg) { return reinterpret_cast<BoxPtr>(reg->data + 1); }
inline const BoxRec* RegionBoxptr(const RegionRec* reg) { return reinterpret_cast<const BoxRec*>(reg->data + 1); }
// Empty or broken.
inline bool RegionNil(const RegionRec* reg) { return reg->data && !reg->data->numRects; }
inline bool RegionNar(const RegionRec* reg) { return reg->data == &RegionBrokenData; }
inline bool RegionNotEmpty(const RegionRec* reg) { return !RegionNil(reg); }
inline int64_t RegionNumRects(const RegionRec* reg) { return reg->data ? reg->data->numRects : 1; }
inline int64_t RegionSize(const RegionRec* reg) { return reg->data ? reg->data->size : 0; }
// The boxes: the array, or the extents of a region without one.
inline BoxPtr RegionRects(RegionPtr reg) { return reg->data ? RegionBoxptr(reg) : &reg->extents; }
inline const BoxRec* RegionRects(const RegionRec* reg) { return reg->data ? RegionBoxptr(reg) : &reg->extents; }
inline BoxPtr RegionExtents(RegionPtr reg) { return &reg->extents; }

// --- Set-up and release -------------------------------------------------------------

// With a box: the region of that box.  Without: the empty region, with an array of
// `size` boxes when size > 1 (broken when that allocation fails).
void RegionInit(RegionPtr reg, const BoxRec* box, int size);
// The empty region (no allocation).
void RegionNull(RegionPtr reg);
// Frees the box array; the record itself stays the caller's.
void RegionUninit(RegionPtr reg);
// Frees the box array and makes the region the one box.
void RegionReset(RegionPtr reg, const BoxRec* box);
// Frees the box array and makes the region empty (keeping x1 and y1 of its extents).
void RegionEmpty(RegionPtr reg);
// A region record on the heap, set up as RegionInit does; RegionBrokenRegion when the
// record cannot be had.
RegionPtr RegionCreate(const BoxRec* box, int size);
// Frees a region of RegionCreate or RegionFromRects (RegionBrokenRegion is left alone).
void RegionDestroy(RegionPtr reg);
// The same extents and the same boxes.
bool RegionEqual(const RegionRec* a, const RegionRec* b);

// --- Operations ---------------------------------------------------------------------

// destination = source; the destination's array is reused when large enough.
bool RegionCopy(RegionPtr dst, const RegionRec* src);
bool RegionIntersect(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2);
bool RegionUnion(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2);
// minuend without subtrahend.
bool RegionSubtract(RegionPtr dst, const RegionRec* regM, const RegionRec* regS);
// Moves every box; a region moved partly outside -32768..32767 is clipped to it, one
// moved wholly outside becomes empty.
void RegionTranslate(RegionPtr reg, int dx, int dy);
// True, and the containing box in *box (when box is not null), when (x, y) lies in the
// region.
bool RegionContainsPoint(const RegionRec* reg, int x, int y, BoxPtr box);
// kRegionOut when no part of the box lies in the region, kRegionIn when all of it
// does, kRegionPart otherwise.
int RegionContainsRect(const RegionRec* reg, const BoxRec* box);
// A new region of the rectangles (each limited to x, y < 32767 at its far edge, empty
// ones dropped).  `ordering` kRegionYXBanded takes a list that is already a valid
// region as it is; any other list is sorted and merged.  Free with RegionDestroy.
RegionPtr RegionFromRects(int count, const xRectangle* rects, int ordering);
// Appends the box of a one-box region (an exposed rectangle) to dst without restoring
// the invariant; RegionValidate restores it.
bool RegionAppend(RegionPtr dst, const RegionRec* src);
// Restores the invariant of a region built by RegionAppend; *overlap (when not null)
// tells whether any two of its boxes overlapped.
bool RegionValidate(RegionPtr reg, bool* overlap);
// Makes room for n more boxes.
bool RegionRectAlloc(RegionPtr reg, int n);
// Frees the box array and marks the region broken with all-zero extents; returns 0.
bool RegionBreak(RegionPtr reg);

// The band operation of RegionOp: appends to reg the boxes of the y interval
// [y1, y2) made from the boxes [r1, r1End) of one band of region 1 and [r2, r2End) of
// region 2, and sets *overlap when boxes of the two overlap.  0 on allocation failure.
typedef bool (*RegionOverlapProc)(RegionPtr reg, const BoxRec* r1, const BoxRec* r1End, const BoxRec* r2,
                                  const BoxRec* r2End, int y1, int y2, bool* overlap);
// Walks both regions band by band from the top: where only one region has boxes its
// boxes are copied when its append flag is set, where both do the band operation
// makes the boxes.  Extents are left to the caller (but for a one-box result).
bool RegionOp(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2, RegionOverlapProc overlapFunc, bool appendNon1,
              bool appendNon2, bool* overlap);
// Sorts boxes by y1, then x1.
void QuickSortRects(BoxRec rects[], int numRects);

// --- Tests --------------------------------------------------------------------------

// The allocator of box arrays and region records (null: malloc and realloc); tests
// put a failing one in place.  Blocks are freed with free().
void regionSetAllocator(void* (*alloc)(size_t), void* (*resize)(void*, size_t));

}  // namespace qorx
