// Regions: heap regions, the broken state, growth of the box array, unsorted appends,
// validation of unsorted box lists, regions from protocol rectangles and the box
// sort.  The boolean operations are pixman's.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "xserver/include/regionstr.h"

BoxRec RegionEmptyBox = {0, 0, 0, 0};
RegDataRec RegionEmptyData = {0, 0};
RegDataRec RegionBrokenData = {0, 0};
RegionRec RegionBrokenRegion = {{0, 0, 0, 0}, &RegionBrokenData};

namespace {

constexpr int kQuickSortLimit = 10000;  // more boxes go to the standard library sort
constexpr long kGrowStep = 8192;        // growth doubles up to this many boxes, then adds it

inline void freeData(RegionPtr reg) {
    if (reg->data && reg->data->size) free(reg->data);
}

// Shrinks an array that uses less than half of more than 50 slots.
inline void downsize(RegionPtr reg, long numRects) {
    if (numRects < (reg->data->size >> 1) && reg->data->size > 50) {
        const size_t bytes = RegionSizeof(size_t(numRects));
        RegDataPtr data = bytes ? static_cast<RegDataPtr>(realloc(reg->data, bytes)) : nullptr;
        if (data) {
            data->size = numRects;
            reg->data = data;
        }
    }
}

inline bool boxLess(const BoxRec& a, const BoxRec& b) { return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1); }

// Merges the band at curStart into the band at prevStart when they touch vertically
// and have the same columns; returns the start of the band that is now last.
long RegionCoalesce(RegionPtr reg, long prevStart, long curStart) {
    long numRects = curStart - prevStart;
    if (!numRects) return curStart;
    BoxPtr prevBox = RegionBox(reg, int(prevStart));
    BoxPtr curBox = RegionBox(reg, int(curStart));
    if (prevBox->y2 != curBox->y1) return curStart;
    const int16_t y2 = curBox->y2;
    for (long k = 0; k < numRects; k++) {
        if (prevBox[k].x1 != curBox[k].x1 || prevBox[k].x2 != curBox[k].x2) return curStart;
    }
    reg->data->numRects -= numRects;
    for (long k = 0; k < numRects; k++) prevBox[k].y2 = y2;
    return prevStart;
}

// Coalesces the last band of a region being built when its box count equals the
// previous band's.
inline void coalesce(RegionPtr reg, long& prevBand, long curBand) {
    if (curBand - prevBand == reg->data->numRects - curBand)
        prevBand = RegionCoalesce(reg, prevBand, curBand);
    else
        prevBand = curBand;
}

inline Bool pushBox(RegionPtr reg, const BoxRec& box) {
    if (reg->data->numRects == reg->data->size && !RegionRectAlloc(reg, 1)) return FALSE;
    *RegionTop(reg) = box;
    reg->data->numRects++;
    return TRUE;
}

inline int64_t regionArea(RegionPtr reg) {
    int64_t area = 0;
    const BoxRec* b = RegionRects(reg);
    for (int i = 0, n = RegionNumRects(reg); i < n; i++) area += int64_t(b[i].x2 - b[i].x1) * (b[i].y2 - b[i].y1);
    return area;
}

// True when the boxes are y-x banded and no two adjacent bands have the same columns:
// the canonical form of a region.
bool canonicalBands(const BoxRec* b, long n) {
    long prevBand = -1, curBand = 0;
    for (long i = 0; i < n; i++) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return false;
        if (i == curBand) continue;
        const BoxRec& last = b[i - 1];
        if (b[i].y1 == last.y1 && b[i].y2 == last.y2) {
            if (b[i].x1 <= last.x2) return false;  // overlapping or touching in a band
            continue;
        }
        if (b[i].y1 < last.y2) return false;
        // A new band starts at i: the band [curBand, i) is finished.
        if (prevBand >= 0 && b[prevBand].y2 == b[curBand].y1 && curBand - prevBand == i - curBand) {
            bool same = true;
            for (long k = 0; k < i - curBand && same; k++)
                same = b[prevBand + k].x1 == b[curBand + k].x1 && b[prevBand + k].x2 == b[curBand + k].x2;
            if (same) return false;
        }
        prevBand = curBand;
        curBand = i;
        i--;  // look at box i again as the first of its band
        continue;
    }
    if (prevBand >= 0 && b[prevBand].y2 == b[curBand].y1 && curBand - prevBand == n - curBand) {
        bool same = true;
        for (long k = 0; k < n - curBand && same; k++)
            same = b[prevBand + k].x1 == b[curBand + k].x1 && b[prevBand + k].x2 == b[curBand + k].x2;
        if (same) return false;
    }
    return true;
}

struct RegionInfo {
    RegionRec reg;
    long prevBand;
    long curBand;
};

}  // namespace

void InitRegions(void) { pixman_region_set_static_pointers(&RegionEmptyBox, &RegionEmptyData, &RegionBrokenData); }

RegionPtr RegionCreate(BoxPtr rect, int size) {
    RegionPtr reg = static_cast<RegionPtr>(malloc(sizeof(RegionRec)));
    if (!reg) return &RegionBrokenRegion;
    if (rect) {
        reg->extents = *rect;
        reg->data = nullptr;
        return reg;
    }
    reg->extents = RegionEmptyBox;
    const size_t bytes = size > 1 ? RegionSizeof(size_t(size)) : 0;
    RegDataPtr data = bytes ? static_cast<RegDataPtr>(malloc(bytes)) : nullptr;
    if (data) {
        data->size = size;
        data->numRects = 0;
        reg->data = data;
    } else {
        reg->data = &RegionEmptyData;
    }
    return reg;
}

void RegionDestroy(RegionPtr reg) {
    if (reg == &RegionBrokenRegion) return;
    RegionUninit(reg);
    free(reg);
}

Bool RegionBreak(RegionPtr reg) {
    freeData(reg);
    reg->extents = RegionEmptyBox;
    reg->data = &RegionBrokenData;
    return FALSE;
}

Bool RegionRectAlloc(RegionPtr reg, int n) {
    if (n < 0) return RegionBreak(reg);
    if (!reg->data) {
        const size_t bytes = RegionSizeof(size_t(n) + 1);
        RegDataPtr data = bytes ? static_cast<RegDataPtr>(malloc(bytes)) : nullptr;
        if (!data) return RegionBreak(reg);
        data->numRects = 1;
        *reinterpret_cast<BoxPtr>(data + 1) = reg->extents;
        data->size = long(n) + 1;
        reg->data = data;
        return TRUE;
    }
    if (!reg->data->size) {
        const size_t bytes = RegionSizeof(size_t(n));
        RegDataPtr data = bytes ? static_cast<RegDataPtr>(malloc(bytes)) : nullptr;
        if (!data) return RegionBreak(reg);
        data->numRects = 0;
        data->size = n;
        reg->data = data;
        return TRUE;
    }
    long grow = n;
    if (n == 1) {
        // One more box asked for: double the array up to kGrowStep boxes, then add
        // kGrowStep at a time.  At least one box, so an empty array grows too.
        grow = std::max(1L, std::min(long(reg->data->numRects), kGrowStep));
    }
    const long total = reg->data->numRects + grow;
    const size_t bytes = RegionSizeof(size_t(total));
    RegDataPtr data = bytes ? static_cast<RegDataPtr>(realloc(reg->data, bytes)) : nullptr;
    if (!data) return RegionBreak(reg);
    data->size = total;
    reg->data = data;
    return TRUE;
}

Bool RegionAppend(RegionPtr dstrgn, RegionPtr rgn) {
    if (RegionNar(rgn)) return RegionBreak(dstrgn);
    if (RegionNar(dstrgn)) return FALSE;
    if (!rgn->data && dstrgn->data == &RegionEmptyData) {
        dstrgn->extents = rgn->extents;
        dstrgn->data = nullptr;
        return TRUE;
    }
    const int numRects = RegionNumRects(rgn);
    if (!numRects) return TRUE;
    bool prepend = false;
    int size = numRects;
    const int dnumRects = RegionNumRects(dstrgn);
    if (!dnumRects && size < 200) size = 200;  // room for a run of small appends
    if (!dstrgn->data || dstrgn->data->numRects + size > dstrgn->data->size) {
        if (!RegionRectAlloc(dstrgn, size)) return FALSE;
    }
    BoxPtr old = RegionRects(rgn);
    if (!dnumRects) {
        dstrgn->extents = rgn->extents;
    } else if (dstrgn->extents.x2 > dstrgn->extents.x1) {
        BoxPtr first = old;
        BoxPtr last = RegionBoxptr(dstrgn) + (dnumRects - 1);
        if (first->y1 > last->y2 || (first->y1 == last->y1 && first->y2 == last->y2 && first->x1 > last->x2)) {
            if (rgn->extents.x1 < dstrgn->extents.x1) dstrgn->extents.x1 = rgn->extents.x1;
            if (rgn->extents.x2 > dstrgn->extents.x2) dstrgn->extents.x2 = rgn->extents.x2;
            dstrgn->extents.y2 = rgn->extents.y2;
        } else {
            first = RegionBoxptr(dstrgn);
            last = old + (numRects - 1);
            if (first->y1 > last->y2 || (first->y1 == last->y1 && first->y2 == last->y2 && first->x1 > last->x2)) {
                prepend = true;
                if (rgn->extents.x1 < dstrgn->extents.x1) dstrgn->extents.x1 = rgn->extents.x1;
                if (rgn->extents.x2 > dstrgn->extents.x2) dstrgn->extents.x2 = rgn->extents.x2;
                dstrgn->extents.y1 = rgn->extents.y1;
            } else {
                dstrgn->extents.x2 = dstrgn->extents.x1;  // invalid: RegionValidate sorts it out
            }
        }
    }
    BoxPtr dst;
    if (prepend) {
        memmove(RegionBox(dstrgn, numRects), RegionBoxptr(dstrgn), size_t(dnumRects) * sizeof(BoxRec));
        dst = RegionBoxptr(dstrgn);
    } else {
        dst = RegionBoxptr(dstrgn) + dnumRects;
    }
    memmove(dst, old, size_t(numRects) * sizeof(BoxRec));
    dstrgn->data->numRects += numRects;
    return TRUE;
}

Bool RegionValidate(RegionPtr badreg, Bool* pOverlap) {
    Bool overlap = FALSE;
    if (pOverlap) *pOverlap = FALSE;
    if (!badreg->data) return TRUE;
    const long numRects = badreg->data->numRects;
    if (!numRects) return !RegionNar(badreg);
    if (badreg->extents.x1 < badreg->extents.x2) {
        if (numRects == 1) {
            freeData(badreg);
            badreg->data = nullptr;
        } else {
            downsize(badreg, numRects);
        }
        return TRUE;
    }

    BoxPtr boxes = RegionBoxptr(badreg);
    if (numRects <= kQuickSortLimit)
        QuickSortRects(boxes, int(numRects));
    else
        std::sort(boxes, boxes + numRects, boxLess);

    // Scatter the sorted boxes into as few valid regions as possible: a box goes to
    // the first region whose last band it joins or lies below.
    Bool ret = TRUE;
    int sizeRI = 4, numRI = 1;
    RegionInfo* ri = static_cast<RegionInfo*>(malloc(size_t(sizeRI) * sizeof(RegionInfo)));
    if (!ri) return RegionBreak(badreg);
    ri[0].prevBand = 0;
    ri[0].curBand = 0;
    ri[0].reg = *badreg;
    BoxPtr box = RegionBoxptr(&ri[0].reg);
    ri[0].reg.extents = *box;
    ri[0].reg.data->numRects = 1;
    badreg->extents = RegionEmptyBox;
    badreg->data = &RegionEmptyData;

    for (long i = numRects; --i > 0;) {
        box++;
        bool placed = false;
        for (int j = 0; j < numRI && !placed; j++) {
            RegionInfo* rit = &ri[j];
            RegionPtr reg = &rit->reg;
            BoxPtr riBox = RegionEnd(reg);
            if (box->y1 == riBox->y1 && box->y2 == riBox->y2) {
                // Same band: merge with the last box or append.
                if (box->x1 <= riBox->x2) {
                    if (box->x1 < riBox->x2) overlap = TRUE;
                    if (box->x2 > riBox->x2) riBox->x2 = box->x2;
                } else if (!pushBox(reg, *box)) {
                    goto bail;
                }
                placed = true;
            } else if (box->y1 >= riBox->y2) {
                // Below: finish the band and start a new one.
                if (reg->extents.x2 < riBox->x2) reg->extents.x2 = riBox->x2;
                if (reg->extents.x1 > box->x1) reg->extents.x1 = box->x1;
                coalesce(reg, rit->prevBand, rit->curBand);
                rit->curBand = reg->data->numRects;
                if (!pushBox(reg, *box)) goto bail;
                placed = true;
            }
        }
        if (placed) continue;
        if (sizeRI == numRI) {
            RegionInfo* grown = static_cast<RegionInfo*>(realloc(ri, size_t(sizeRI) * 2 * sizeof(RegionInfo)));
            if (!grown) goto bail;
            ri = grown;
            sizeRI *= 2;
        }
        {
            RegionInfo* rit = &ri[numRI++];
            rit->prevBand = 0;
            rit->curBand = 0;
            rit->reg.extents = *box;
            rit->reg.data = nullptr;
            if (!RegionRectAlloc(&rit->reg, int((i + numRI) / numRI))) goto bail;
        }
    }

    for (int j = 0; j < numRI; j++) {
        RegionPtr reg = &ri[j].reg;
        BoxPtr riBox = RegionEnd(reg);
        reg->extents.y2 = riBox->y2;
        if (reg->extents.x2 < riBox->x2) reg->extents.x2 = riBox->x2;
        coalesce(reg, ri[j].prevBand, ri[j].curBand);
        if (reg->data->numRects == 1) {
            freeData(reg);
            reg->data = nullptr;
        }
    }

    // Union the regions pairwise.  The regions have no overlap of their own, so
    // their boxes overlapped exactly when the union is smaller than the two areas.
    while (numRI > 1) {
        const int half = numRI / 2;
        for (int j = numRI & 1; j < half + (numRI & 1); j++) {
            RegionPtr reg = &ri[j].reg;
            RegionPtr hreg = &ri[j + half].reg;
            const int64_t areas = overlap ? 0 : regionArea(reg) + regionArea(hreg);
            if (!pixman_region_union(reg, reg, hreg)) ret = FALSE;
            if (!overlap && !RegionNar(reg) && regionArea(reg) < areas) overlap = TRUE;
            freeData(hreg);
        }
        numRI -= half;
    }
    *badreg = ri[0].reg;
    free(ri);
    if (pOverlap) *pOverlap = overlap;
    return ret;

bail:
    for (int i = 0; i < numRI; i++) freeData(&ri[i].reg);
    free(ri);
    return RegionBreak(badreg);
}

RegionPtr RegionFromRects(int nrects, const xRectangle* prect, int ctype) {
    RegionPtr reg = RegionCreate(nullptr, 0);
    if (RegionNar(reg) || nrects <= 0) return reg;
    auto boxOf = [](const xRectangle& r, BoxRec* b) {
        const int x1 = r.x, y1 = r.y;
        int x2 = x1 + int(r.width), y2 = y1 + int(r.height);
        if (x2 > 32767) x2 = 32767;
        if (y2 > 32767) y2 = 32767;
        if (x1 == x2 || y1 == y2) return false;
        *b = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
        return true;
    };
    if (nrects == 1) {
        BoxRec b;
        if (boxOf(prect[0], &b)) {
            reg->extents = b;
            reg->data = nullptr;
        }
        return reg;
    }
    const size_t bytes = RegionSizeof(size_t(nrects));
    RegDataPtr data = bytes ? static_cast<RegDataPtr>(malloc(bytes)) : nullptr;
    if (!data) {
        RegionBreak(reg);
        return reg;
    }
    BoxPtr first = reinterpret_cast<BoxPtr>(data + 1), b = first;
    for (int i = 0; i < nrects; i++) {
        if (boxOf(prect[i], b)) b++;
    }
    const long kept = b - first;
    if (!kept) {
        free(data);
        return reg;
    }
    data->size = nrects;
    data->numRects = kept;
    reg->data = data;
    if (ctype == CT_YXBANDED && canonicalBands(first, kept)) {
        reg->extents = {first[0].x1, first[0].y1, first[kept - 1].x2, first[kept - 1].y2};
        for (long i = 0; i < kept; i++) {
            if (first[i].x1 < reg->extents.x1) reg->extents.x1 = first[i].x1;
            if (first[i].x2 > reg->extents.x2) reg->extents.x2 = first[i].x2;
        }
        if (kept == 1) {
            free(data);
            reg->data = nullptr;
        } else {
            downsize(reg, kept);
        }
    } else {
        // Any other order, or a list that claims to be banded and is not: sort and
        // validate, so the region is canonical whatever the list held.
        reg->extents.x1 = reg->extents.x2 = 0;
        Bool overlap;
        RegionValidate(reg, &overlap);
    }
    return reg;
}

int kpzBoxCompare(const void* a, const void* b) {
    const BoxRec* pa = static_cast<const BoxRec*>(a);
    const BoxRec* pb = static_cast<const BoxRec*>(b);
    if (pa->y1 != pb->y1) return pa->y1 - pb->y1;
    return pa->x1 - pb->x1;
}

void QuickSortRects(BoxRec rects[], int numRects) {
    while (numRects > 1) {
        if (numRects == 2) {
            if (boxLess(rects[1], rects[0])) std::swap(rects[0], rects[1]);
            return;
        }
        // Median of three: the first, the middle and the last box.
        const int mid = numRects >> 1;
        const int hi = boxLess(rects[numRects - 1], rects[0]) ? 0 : numRects - 1;
        const int lo = hi == 0 ? numRects - 1 : 0;
        int pivot;
        if (!boxLess(rects[mid], rects[hi]))
            pivot = hi;
        else if (!boxLess(rects[lo], rects[mid]))
            pivot = lo;
        else
            pivot = mid;
        std::swap(rects[0], rects[pivot]);
        const BoxRec p = rects[0];
        int i = 0, j = numRects;
        do {
            do {
                i++;
            } while (i != numRects && boxLess(rects[i], p));
            do {
                j--;
            } while (boxLess(p, rects[j]));
            if (i < j) std::swap(rects[i], rects[j]);
        } while (i < j);
        std::swap(rects[0], rects[j]);
        if (numRects - j - 1 > 1) QuickSortRects(&rects[j + 1], numRects - j - 1);
        numRects = j;
    }
}
