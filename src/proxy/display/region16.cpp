// Banded 16-bit regions: the band-by-band driver and its three band operations, the
// fast paths of the boolean operations, translation with clipping to the 16-bit
// range, unsorted appends and their validation, regions from protocol rectangles and
// the box sort.
#include "proxy/display/region16.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qorx {

BoxRec RegionEmptyBox = {0, 0, 0, 0};
RegDataRec RegionEmptyData = {0, 0};
RegDataRec RegionBrokenData = {0, 0};
RegionRec RegionBrokenRegion = {{0, 0, 0, 0}, &RegionBrokenData};

namespace {

constexpr int kMin = INT16_MIN;
constexpr int kMax = INT16_MAX;
// Far more boxes than a 16-bit plane can hold apart; keeps the byte counts far from
// overflow whatever a caller asks for.
constexpr int64_t kMaxBoxes = int64_t(1) << 40;

void* (*allocFn)(size_t) = malloc;
void* (*resizeFn)(void*, size_t) = realloc;

size_t dataBytes(int64_t n) { return sizeof(RegDataRec) + size_t(n) * sizeof(BoxRec); }

// A box array of room for n boxes (n >= 1, so that a real array never has the size 0
// of the shared markers), none in use.
RegDataPtr allocData(int64_t n) {
    if (n < 1 || n > kMaxBoxes) return nullptr;
    RegDataPtr data = static_cast<RegDataPtr>(allocFn(dataBytes(n)));
    if (!data) return nullptr;
    data->size = n;
    data->numRects = 0;
    return data;
}

inline void freeData(RegionPtr reg) {
    if (reg->data && reg->data->size) free(reg->data);
}

inline BoxPtr regionTop(RegionPtr reg) { return RegionBoxptr(reg) + reg->data->numRects; }

inline bool extentsMeet(const BoxRec& a, const BoxRec& b) {
    return a.x2 > b.x1 && a.x1 < b.x2 && a.y2 > b.y1 && a.y1 < b.y2;
}

inline bool subsumes(const BoxRec& outer, const BoxRec& inner) {
    return outer.x1 <= inner.x1 && outer.x2 >= inner.x2 && outer.y1 <= inner.y1 && outer.y2 >= inner.y2;
}

inline bool boxLess(const BoxRec& a, const BoxRec& b) { return a.y1 < b.y1 || (a.y1 == b.y1 && a.x1 < b.x1); }

// Shrinks an array that uses fewer than half of a capacity above 50 boxes.  A failed
// shrink keeps the larger array.
void downsize(RegionPtr reg) {
    const int64_t n = reg->data->numRects;
    if (n < (reg->data->size >> 1) && reg->data->size > 50) {
        RegDataPtr data = static_cast<RegDataPtr>(resizeFn(reg->data, dataBytes(std::max<int64_t>(n, 1))));
        if (data) {
            data->size = std::max<int64_t>(n, 1);
            reg->data = data;
        }
    }
}

// A region left with one box loses its array; a sparse large one is shrunk.
void trim(RegionPtr reg) {
    if (reg->data->numRects == 1) {
        reg->extents = *RegionBoxptr(reg);
        freeData(reg);
        reg->data = nullptr;
    } else {
        downsize(reg);
    }
}

// Extents from the boxes; an empty region keeps x1 and y1 and gets x2 = x1, y2 = y1.
void setExtents(RegionPtr reg) {
    if (!reg->data) return;
    if (!reg->data->size) {
        reg->extents.x2 = reg->extents.x1;
        reg->extents.y2 = reg->extents.y1;
        return;
    }
    const BoxRec* box = RegionBoxptr(reg);
    const BoxRec* last = box + reg->data->numRects - 1;
    reg->extents = {box->x1, box->y1, last->x2, last->y2};
    for (; box <= last; box++) {
        if (box->x1 < reg->extents.x1) reg->extents.x1 = box->x1;
        if (box->x2 > reg->extents.x2) reg->extents.x2 = box->x2;
    }
}

inline bool pushBox(RegionPtr reg, int x1, int y1, int x2, int y2) {
    if (reg->data->numRects == reg->data->size && !RegionRectAlloc(reg, 1)) return false;
    *regionTop(reg) = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
    reg->data->numRects++;
    return true;
}

// Makes room for n more boxes behind the ones in use.
inline bool reserve(RegionPtr reg, int64_t n) {
    if (!reg->data || reg->data->numRects + n > reg->data->size) return RegionRectAlloc(reg, int(std::min<int64_t>(n, INT_MAX)));
    return true;
}

// Merges the band starting at curStart into the one starting at prevStart when the two
// touch vertically and have the same x spans; returns the start of the last band.
int64_t coalesce(RegionPtr reg, int64_t prevStart, int64_t curStart) {
    const int64_t n = curStart - prevStart;
    if (!n || n != reg->data->numRects - curStart) return curStart;
    BoxPtr prev = RegionBoxptr(reg) + prevStart;
    BoxPtr cur = RegionBoxptr(reg) + curStart;
    if (prev->y2 != cur->y1) return curStart;
    for (int64_t k = 0; k < n; k++) {
        if (prev[k].x1 != cur[k].x1 || prev[k].x2 != cur[k].x2) return curStart;
    }
    const int16_t y2 = cur->y2;
    for (int64_t k = 0; k < n; k++) prev[k].y2 = y2;
    reg->data->numRects -= n;
    return prevStart;
}

// Copies the boxes [r, rEnd) as a band over [y1, y2).
bool appendBand(RegionPtr reg, const BoxRec* r, const BoxRec* rEnd, int y1, int y2) {
    if (!reserve(reg, rEnd - r)) return false;
    BoxPtr out = regionTop(reg);
    for (; r != rEnd; r++, out++) *out = {r->x1, int16_t(y1), r->x2, int16_t(y2)};
    reg->data->numRects += out - regionTop(reg);
    return true;
}

bool appendBoxes(RegionPtr reg, const BoxRec* r, const BoxRec* rEnd) {
    const int64_t n = rEnd - r;
    if (!n) return true;
    if (!reserve(reg, n)) return false;
    memmove(regionTop(reg), r, size_t(n) * sizeof(BoxRec));
    reg->data->numRects += n;
    return true;
}

inline const BoxRec* bandEnd(const BoxRec* r, const BoxRec* end) {
    const BoxRec* e = r + 1;
    while (e != end && e->y1 == r->y1) e++;
    return e;
}

bool unionBand(RegionPtr reg, const BoxRec* r1, const BoxRec* r1End, const BoxRec* r2, const BoxRec* r2End, int y1,
               int y2, bool* overlap) {
    int x1, x2;
    auto take = [&](const BoxRec*& r) {
        x1 = r->x1;
        x2 = r->x2;
        r++;
    };
    // Widens the span being built by the next box, or finishes it when there is a gap.
    auto merge = [&](const BoxRec*& r) {
        if (r->x1 <= x2) {
            if (r->x1 < x2) *overlap = true;
            if (x2 < r->x2) x2 = r->x2;
        } else {
            if (!pushBox(reg, x1, y1, x2, y2)) return false;
            x1 = r->x1;
            x2 = r->x2;
        }
        r++;
        return true;
    };
    if (r1->x1 < r2->x1)
        take(r1);
    else
        take(r2);
    while (r1 != r1End && r2 != r2End) {
        if (!(r1->x1 < r2->x1 ? merge(r1) : merge(r2))) return false;
    }
    while (r1 != r1End) {
        if (!merge(r1)) return false;
    }
    while (r2 != r2End) {
        if (!merge(r2)) return false;
    }
    return pushBox(reg, x1, y1, x2, y2);
}

bool intersectBand(RegionPtr reg, const BoxRec* r1, const BoxRec* r1End, const BoxRec* r2, const BoxRec* r2End, int y1,
                   int y2, bool*) {
    while (r1 != r1End && r2 != r2End) {
        const int x1 = std::max(r1->x1, r2->x1);
        const int x2 = std::min(r1->x2, r2->x2);
        if (x1 < x2 && !pushBox(reg, x1, y1, x2, y2)) return false;
        // The box that ends first has nothing more to meet.
        if (r1->x2 == x2) r1++;
        if (r2->x2 == x2) r2++;
    }
    return true;
}

bool subtractBand(RegionPtr reg, const BoxRec* r1, const BoxRec* r1End, const BoxRec* r2, const BoxRec* r2End, int y1,
                  int y2, bool*) {
    int x1 = r1->x1;
    auto nextMinuend = [&] {
        if (++r1 != r1End) x1 = r1->x1;
    };
    while (r1 != r1End && r2 != r2End) {
        if (r2->x2 <= x1) {
            r2++;  // the subtrahend box lies left of what is left of the minuend box
        } else if (r2->x1 <= x1) {
            // It covers the left end: cut it off.
            x1 = r2->x2;
            if (x1 >= r1->x2)
                nextMinuend();
            else
                r2++;
        } else if (r2->x1 < r1->x2) {
            // It starts inside: keep the part left of it.
            if (!pushBox(reg, x1, y1, r2->x1, y2)) return false;
            x1 = r2->x2;
            if (x1 >= r1->x2)
                nextMinuend();
            else
                r2++;
        } else {
            // It starts right of the minuend box: keep the rest of that box.
            if (r1->x2 > x1 && !pushBox(reg, x1, y1, r1->x2, y2)) return false;
            nextMinuend();
        }
    }
    while (r1 != r1End) {
        if (!pushBox(reg, x1, y1, r1->x2, y2)) return false;
        nextMinuend();
    }
    return true;
}

// One box of a region in the making of RegionValidate, with the starts of its last
// two bands.
struct PartialRegion {
    RegionRec reg;
    int64_t prevBand;
    int64_t curBand;
};

// Ends the band that is last in a partial region (extents and merge with the band
// above).
void closeBand(PartialRegion& p) {
    const BoxRec& last = RegionBoxptr(&p.reg)[p.reg.data->numRects - 1];
    if (p.reg.extents.x2 < last.x2) p.reg.extents.x2 = last.x2;
    p.prevBand = coalesce(&p.reg, p.prevBand, p.curBand);
}

// The sort of QuickSortRects on a depth budget: each level recurses into the smaller
// part and loops on the larger, and a run that has split badly too often goes to the
// standard library's sort, so neither the stack nor the time depends on the order the
// boxes came in.
void quickSort(BoxRec* rects, int n, int depth) {
    while (n > 1) {
        if (n == 2) {
            if (boxLess(rects[1], rects[0])) std::swap(rects[0], rects[1]);
            return;
        }
        if (depth-- <= 0) {
            std::sort(rects, rects + n, boxLess);
            return;
        }
        std::swap(rects[0], rects[n >> 1]);
        const BoxRec pivot = rects[0];
        int i = 0, j = n;
        do {
            do {
                i++;
            } while (i != n && boxLess(rects[i], pivot));
            do {
                j--;
            } while (boxLess(pivot, rects[j]));
            if (i < j) std::swap(rects[i], rects[j]);
        } while (i < j);
        std::swap(rects[0], rects[j]);
        // [0, j) sorts before the pivot at j, [j + 1, n) after it.
        const int above = j, below = n - j - 1;
        if (above < below) {
            quickSort(rects, above, depth);
            rects += j + 1;
            n = below;
        } else {
            quickSort(rects + j + 1, below, depth);
            n = above;
        }
    }
}

// True when the boxes are in the form of a valid region: y-x banded, the boxes of a
// band apart, and no two touching bands with the same x spans.
bool isCanonical(const BoxRec* b, int64_t n) {
    int64_t prevBand = -1, band = 0;
    for (int64_t i = 1; i <= n; i++) {
        if (i < n && b[i].y1 == b[band].y1) {
            if (b[i].y2 != b[band].y2 || b[i].x1 <= b[i - 1].x2) return false;
            continue;
        }
        // The band [band, i) is complete.
        if (prevBand >= 0) {
            if (b[band].y1 < b[prevBand].y2) return false;
            if (b[band].y1 == b[prevBand].y2 && band - prevBand == i - band) {
                bool same = true;
                for (int64_t k = 0; k < i - band && same; k++)
                    same = b[prevBand + k].x1 == b[band + k].x1 && b[prevBand + k].x2 == b[band + k].x2;
                if (same) return false;
            }
        }
        prevBand = band;
        band = i;
    }
    return true;
}

}  // namespace

void regionSetAllocator(void* (*alloc)(size_t), void* (*resize)(void*, size_t)) {
    allocFn = alloc ? alloc : malloc;
    resizeFn = resize ? resize : realloc;
}

void RegionInit(RegionPtr reg, const BoxRec* box, int size) {
    if (box) {
        reg->extents = *box;
        reg->data = nullptr;
        return;
    }
    reg->extents = RegionEmptyBox;
    if (size > 1) {
        reg->data = allocData(size);
        if (!reg->data) reg->data = &RegionBrokenData;
    } else {
        reg->data = &RegionEmptyData;
    }
}

void RegionNull(RegionPtr reg) {
    reg->extents = RegionEmptyBox;
    reg->data = &RegionEmptyData;
}

void RegionUninit(RegionPtr reg) {
    freeData(reg);
    reg->data = nullptr;
}

void RegionReset(RegionPtr reg, const BoxRec* box) {
    freeData(reg);
    reg->extents = *box;
    reg->data = nullptr;
}

void RegionEmpty(RegionPtr reg) {
    freeData(reg);
    reg->extents.x2 = reg->extents.x1;
    reg->extents.y2 = reg->extents.y1;
    reg->data = &RegionEmptyData;
}

RegionPtr RegionCreate(const BoxRec* box, int size) {
    RegionPtr reg = static_cast<RegionPtr>(allocFn(sizeof(RegionRec)));
    if (!reg) return &RegionBrokenRegion;
    RegionInit(reg, box, size);
    return reg;
}

void RegionDestroy(RegionPtr reg) {
    if (!reg || reg == &RegionBrokenRegion) return;
    freeData(reg);
    free(reg);
}

bool RegionEqual(const RegionRec* a, const RegionRec* b) {
    if (memcmp(&a->extents, &b->extents, sizeof(BoxRec)) != 0) return false;
    const int64_t n = RegionNumRects(a);
    if (n != RegionNumRects(b)) return false;
    return n == 0 || memcmp(RegionRects(a), RegionRects(b), size_t(n) * sizeof(BoxRec)) == 0;
}

bool RegionBreak(RegionPtr reg) {
    freeData(reg);
    reg->extents = RegionEmptyBox;
    reg->data = &RegionBrokenData;
    return false;
}

bool RegionRectAlloc(RegionPtr reg, int n) {
    if (n < 0 || RegionNar(reg)) return RegionBreak(reg);
    if (!reg->data) {
        // The one box becomes the first of the array.
        RegDataPtr data = allocData(int64_t(n) + 1);
        if (!data) return RegionBreak(reg);
        data->numRects = 1;
        *reinterpret_cast<BoxPtr>(data + 1) = reg->extents;
        reg->data = data;
        return true;
    }
    if (!reg->data->size) {
        RegDataPtr data = allocData(n);
        if (!data) return RegionBreak(reg);
        reg->data = data;
        return true;
    }
    int64_t grow = n;
    if (n == 1) {
        // One more box: double while small, then grow in steps of 250.  At least one,
        // so that an array with no box in use grows too.
        grow = reg->data->numRects <= 500 ? std::max<int64_t>(reg->data->numRects, 1) : 250;
    }
    const int64_t total = reg->data->numRects + grow;
    if (total <= reg->data->size) return true;  // the room is there already
    if (total > kMaxBoxes) return RegionBreak(reg);
    RegDataPtr data = static_cast<RegDataPtr>(resizeFn(reg->data, dataBytes(total)));
    if (!data) return RegionBreak(reg);
    data->size = total;
    reg->data = data;
    return true;
}

bool RegionCopy(RegionPtr dst, const RegionRec* src) {
    if (dst == src) return !RegionNar(dst);
    dst->extents = src->extents;
    if (!src->data || !src->data->size) {
        freeData(dst);
        dst->data = src->data;
        return !RegionNar(src);
    }
    if (!dst->data || dst->data->size < src->data->numRects) {
        freeData(dst);
        dst->data = allocData(src->data->numRects);
        if (!dst->data) return RegionBreak(dst);
    }
    dst->data->numRects = src->data->numRects;
    memmove(RegionBoxptr(dst), RegionBoxptr(src), size_t(src->data->numRects) * sizeof(BoxRec));
    return true;
}

bool RegionOp(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2, RegionOverlapProc overlapFunc,
              bool appendNon1, bool appendNon2, bool* overlap) {
    if (RegionNar(reg1) || RegionNar(reg2)) return RegionBreak(dst);
    bool ignored = false;
    if (!overlap) overlap = &ignored;

    // The input boxes are read through these while the result is written; an input
    // that is also the destination keeps its array until the end.
    const int64_t n1 = RegionNumRects(reg1), n2 = RegionNumRects(reg2);
    const BoxRec* r1 = RegionRects(reg1);
    const BoxRec* r2 = RegionRects(reg2);
    const BoxRec* r1End = r1 + n1;
    const BoxRec* r2End = r2 + n2;
    RegDataPtr oldData = nullptr;
    if ((dst == reg1 || dst == reg2) && dst->data && dst->data->size) {
        oldData = dst->data;
        dst->data = &RegionEmptyData;
    }
    // A one-box input that is the destination is read from its extents, which stay
    // as they are until the end.
    const int64_t want = std::max(n1, n2) * 2;
    if (!dst->data || RegionNar(dst))
        dst->data = &RegionEmptyData;  // a broken destination that is no input is simply overwritten
    else if (dst->data->size)
        dst->data->numRects = 0;
    if (want > dst->data->size) {
        if (!RegionRectAlloc(dst, int(std::min<int64_t>(want, INT_MAX)))) {
            if (oldData) free(oldData);
            return false;
        }
    }

    auto bail = [&] {
        if (oldData) free(oldData);
        return RegionBreak(dst);
    };

    int ybot = INT_MIN;
    if (r1 != r1End && r2 != r2End) ybot = std::min(r1->y1, r2->y1);
    int64_t prevBand = 0;
    while (r1 != r1End && r2 != r2End) {
        const BoxRec* r1BandEnd = bandEnd(r1, r1End);
        const BoxRec* r2BandEnd = bandEnd(r2, r2End);
        const int r1y1 = r1->y1, r2y1 = r2->y1;
        // The part of a band [r, rBandEnd) that lies above every box of the other
        // region (whose band starts at otherY1), from where the last step ended.
        auto appendAbove = [&](const BoxRec* r, const BoxRec* rBandEnd, int otherY1) {
            const int top = std::max<int>(r->y1, ybot), bot = std::min<int>(r->y2, otherY1);
            if (top == bot) return true;
            const int64_t curBand = dst->data->numRects;
            if (!appendBand(dst, r, rBandEnd, top, bot)) return false;
            prevBand = coalesce(dst, prevBand, curBand);
            return true;
        };
        int ytop;
        if (r1y1 < r2y1) {
            if (appendNon1 && !appendAbove(r1, r1BandEnd, r2y1)) return bail();
            ytop = r2y1;
        } else if (r2y1 < r1y1) {
            if (appendNon2 && !appendAbove(r2, r2BandEnd, r1y1)) return bail();
            ytop = r1y1;
        } else {
            ytop = r1y1;
        }
        // Where both have boxes.
        ybot = std::min(r1->y2, r2->y2);
        if (ybot > ytop) {
            const int64_t curBand = dst->data->numRects;
            if (!overlapFunc(dst, r1, r1BandEnd, r2, r2BandEnd, ytop, ybot, overlap)) return bail();
            prevBand = coalesce(dst, prevBand, curBand);
        }
        if (r1->y2 == ybot) r1 = r1BandEnd;
        if (r2->y2 == ybot) r2 = r2BandEnd;
    }

    // The bands of one region below every box of the other.
    auto appendRest = [&](const BoxRec* r, const BoxRec* rEnd) {
        const BoxRec* rBandEnd = bandEnd(r, rEnd);
        const int64_t curBand = dst->data->numRects;
        if (!appendBand(dst, r, rBandEnd, std::max<int>(r->y1, ybot), r->y2)) return false;
        prevBand = coalesce(dst, prevBand, curBand);
        return appendBoxes(dst, rBandEnd, rEnd);
    };
    if (r1 != r1End && appendNon1) {
        if (!appendRest(r1, r1End)) return bail();
    } else if (r2 != r2End && appendNon2) {
        if (!appendRest(r2, r2End)) return bail();
    }

    if (oldData) free(oldData);
    if (!dst->data->numRects) {
        freeData(dst);
        dst->data = &RegionEmptyData;
    } else if (dst->data->numRects == 1) {
        trim(dst);
    } else {
        downsize(dst);
    }
    return true;
}

bool RegionIntersect(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2) {
    if (RegionNil(reg1) || RegionNil(reg2) || !extentsMeet(reg1->extents, reg2->extents)) {
        if (RegionNar(reg1) || RegionNar(reg2)) return RegionBreak(dst);
        RegionEmpty(dst);
        return true;
    }
    if (!reg1->data && !reg2->data) {
        dst->extents = {std::max(reg1->extents.x1, reg2->extents.x1), std::max(reg1->extents.y1, reg2->extents.y1),
                        std::min(reg1->extents.x2, reg2->extents.x2), std::min(reg1->extents.y2, reg2->extents.y2)};
        freeData(dst);
        dst->data = nullptr;
        return true;
    }
    if (!reg2->data && subsumes(reg2->extents, reg1->extents)) return RegionCopy(dst, reg1);
    if (!reg1->data && subsumes(reg1->extents, reg2->extents)) return RegionCopy(dst, reg2);
    if (reg1 == reg2) return RegionCopy(dst, reg1);
    bool overlap;
    if (!RegionOp(dst, reg1, reg2, intersectBand, false, false, &overlap)) return false;
    setExtents(dst);
    return true;
}

bool RegionUnion(RegionPtr dst, const RegionRec* reg1, const RegionRec* reg2) {
    if (reg1 == reg2) return RegionCopy(dst, reg1);
    if (RegionNil(reg1)) {
        if (RegionNar(reg1)) return RegionBreak(dst);
        return dst == reg2 ? !RegionNar(dst) : RegionCopy(dst, reg2);
    }
    if (RegionNil(reg2)) {
        if (RegionNar(reg2)) return RegionBreak(dst);
        return dst == reg1 ? true : RegionCopy(dst, reg1);
    }
    if (!reg1->data && subsumes(reg1->extents, reg2->extents)) return dst == reg1 ? true : RegionCopy(dst, reg1);
    if (!reg2->data && subsumes(reg2->extents, reg1->extents)) return dst == reg2 ? true : RegionCopy(dst, reg2);
    // The bounding box of both, taken before the destination (maybe an input) changes.
    const BoxRec ext = {std::min(reg1->extents.x1, reg2->extents.x1), std::min(reg1->extents.y1, reg2->extents.y1),
                        std::max(reg1->extents.x2, reg2->extents.x2), std::max(reg1->extents.y2, reg2->extents.y2)};
    bool overlap;
    if (!RegionOp(dst, reg1, reg2, unionBand, true, true, &overlap)) return false;
    dst->extents = ext;
    return true;
}

bool RegionSubtract(RegionPtr dst, const RegionRec* regM, const RegionRec* regS) {
    if (RegionNil(regM) || RegionNil(regS) || !extentsMeet(regM->extents, regS->extents)) {
        if (RegionNar(regS)) return RegionBreak(dst);
        return RegionCopy(dst, regM);
    }
    if (regM == regS) {
        RegionEmpty(dst);
        return true;
    }
    bool overlap;
    if (!RegionOp(dst, regM, regS, subtractBand, true, false, &overlap)) return false;
    setExtents(dst);
    return true;
}

void RegionTranslate(RegionPtr reg, int dx, int dy) {
    if (RegionNar(reg)) return;
    const int x1 = reg->extents.x1 + dx, y1 = reg->extents.y1 + dy;
    const int x2 = reg->extents.x2 + dx, y2 = reg->extents.y2 + dy;
    if (x1 >= kMin && y1 >= kMin && x2 <= kMax && y2 <= kMax) {
        reg->extents = {int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2)};
        if (reg->data) {
            BoxPtr b = RegionBoxptr(reg);
            for (int64_t i = reg->data->numRects; i > 0; i--, b++) {
                b->x1 = int16_t(b->x1 + dx);
                b->y1 = int16_t(b->y1 + dy);
                b->x2 = int16_t(b->x2 + dx);
                b->y2 = int16_t(b->y2 + dy);
            }
        }
        return;
    }
    if (x2 <= kMin || y2 <= kMin || x1 >= kMax || y1 >= kMax) {
        // Wholly outside.  The empty region keeps the moved corner, cut to 16 bits,
        // as its extents, as pixman's regions do.
        freeData(reg);
        reg->extents = {int16_t(x1), int16_t(y1), int16_t(x1), int16_t(y1)};
        reg->data = &RegionEmptyData;
        return;
    }
    auto clip = [](int v) { return int16_t(std::clamp(v, kMin, kMax)); };
    if (!reg->data) {
        // One box that still meets the range after the move.
        reg->extents = {clip(x1), clip(y1), clip(x2), clip(y2)};
        return;
    }
    BoxPtr out = RegionBoxptr(reg);
    const BoxRec* in = out;
    for (int64_t i = reg->data->numRects; i > 0; i--, in++) {
        const BoxRec b = {clip(in->x1 + dx), clip(in->y1 + dy), clip(in->x2 + dx), clip(in->y2 + dy)};
        if (b.x1 < b.x2 && b.y1 < b.y2) *out++ = b;
    }
    reg->data->numRects = out - RegionBoxptr(reg);
    if (!reg->data->numRects)
        RegionEmpty(reg);
    else if (reg->data->numRects == 1)
        trim(reg);
    else
        setExtents(reg);
}

bool RegionContainsPoint(const RegionRec* reg, int x, int y, BoxPtr box) {
    const int64_t n = RegionNumRects(reg);
    const BoxRec& e = reg->extents;
    if (!n || x < e.x1 || x >= e.x2 || y < e.y1 || y >= e.y2) return false;
    if (n == 1) {
        if (box) *box = e;
        return true;
    }
    const BoxRec* b = RegionBoxptr(reg);
    for (const BoxRec* end = b + n; b != end; b++) {
        if (y >= b->y2) continue;  // a band above the point
        if (y < b->y1 || x < b->x1) break;  // below the point's band, or left of the point in it
        if (x >= b->x2) continue;
        if (box) *box = *b;
        return true;
    }
    return false;
}

int RegionContainsRect(const RegionRec* reg, const BoxRec* prect) {
    const int64_t n = RegionNumRects(reg);
    if (!n || !extentsMeet(reg->extents, *prect)) return kRegionOut;
    if (n == 1) return subsumes(reg->extents, *prect) ? kRegionIn : kRegionPart;

    // Walks the boxes with (x, y) the first point of the rectangle not yet known to be
    // covered, row by row.
    bool partOut = false, partIn = false;
    int x = prect->x1, y = prect->y1;
    const BoxRec* b = RegionBoxptr(reg);
    for (const BoxRec* end = b + n; b != end; b++) {
        if (b->y2 <= y) continue;  // bands above, or the rest of a band already passed
        if (b->y1 > y) {
            partOut = true;  // rows of the rectangle between bands
            if (partIn || b->y1 >= prect->y2) break;
            y = b->y1;
        }
        if (b->x2 <= x) continue;  // left of the rectangle
        if (b->x1 > x) {
            partOut = true;  // a gap at the left of the row
            if (partIn) break;
        }
        if (b->x1 < prect->x2) {
            partIn = true;
            if (partOut) break;
        }
        if (b->x2 >= prect->x2) {
            // The row is covered to its right end: go on with the next band.
            y = b->y2;
            if (y >= prect->y2) break;
            x = prect->x1;
        } else {
            partOut = true;  // a gap at the right of the row
            break;
        }
    }
    // A break on a part outside always leaves y inside the rectangle; y at its bottom
    // means every row was covered (an empty rectangle that meets a box counts as in).
    if (!partIn) return kRegionOut;
    return y < prect->y2 ? kRegionPart : kRegionIn;
}

RegionPtr RegionFromRects(int count, const xRectangle* rects, int ordering) {
    RegionPtr reg = RegionCreate(nullptr, 0);
    if (RegionNar(reg) || count <= 0) return reg;
    auto boxOf = [](const xRectangle& r, BoxRec* b) {
        const int x2 = std::min(r.x + int(r.width), kMax), y2 = std::min(r.y + int(r.height), kMax);
        if (r.x == x2 || r.y == y2) return false;
        *b = {r.x, r.y, int16_t(x2), int16_t(y2)};
        return true;
    };
    if (count == 1) {
        BoxRec b;
        if (boxOf(rects[0], &b)) RegionReset(reg, &b);
        return reg;
    }
    RegDataPtr data = allocData(count);
    if (!data) {
        RegionBreak(reg);
        return reg;
    }
    BoxPtr first = reinterpret_cast<BoxPtr>(data + 1), b = first;
    for (int i = 0; i < count; i++) {
        if (boxOf(rects[i], b)) b++;
    }
    data->numRects = b - first;
    if (!data->numRects) {
        free(data);
        return reg;
    }
    reg->data = data;
    // A list that says it is banded is taken as it is only when it is: the order code
    // is the sender's claim, and every later operation relies on the invariant.
    if (ordering == kRegionYXBanded && isCanonical(first, data->numRects)) {
        reg->extents = first[0];
        setExtents(reg);
    } else {
        reg->extents.x2 = reg->extents.x1;  // invalid: validation sorts and merges
    }
    RegionValidate(reg, nullptr);
    return reg;
}

bool RegionAppend(RegionPtr dst, const RegionRec* src) {
    if (RegionNar(src)) return RegionBreak(dst);
    if (RegionNar(dst)) return false;
    if (!RegionNumRects(src)) return true;
    const BoxRec box = *RegionRects(src);
    if (box.x1 >= box.x2 || box.y1 >= box.y2) return true;  // an empty box adds nothing
    if (dst->data == &RegionEmptyData) {
        dst->extents = box;
        dst->data = nullptr;
        return true;
    }
    const int64_t dn = RegionNumRects(dst);
    // An array with no box in use yet gets room for a run of appends.
    bool ok = true;
    if (!dst->data)
        ok = RegionRectAlloc(dst, 1);
    else if (!dn && dst->data->size < 200)
        ok = RegionRectAlloc(dst, 200);
    else if (dn == dst->data->size)
        ok = RegionRectAlloc(dst, 1);
    if (!ok) return false;
    BoxPtr boxes = RegionBoxptr(dst);
    if (!dn) {
        dst->extents = box;
        boxes[0] = box;
    } else if (dst->extents.x1 < dst->extents.x2) {
        const BoxRec& last = boxes[dn - 1];
        const BoxRec& top = boxes[0];
        BoxRec& e = dst->extents;
        if (box.y1 > last.y2 || (box.y1 == last.y1 && box.y2 == last.y2 && box.x1 > last.x2)) {
            // Below the last box, or right of it in its band: the region stays valid.
            e = {std::min(e.x1, box.x1), e.y1, std::max(e.x2, box.x2), box.y2};
            boxes[dn] = box;
        } else if (top.y1 > box.y2 || (top.y1 == box.y1 && top.y2 == box.y2 && top.x1 > box.x2)) {
            // Above the first box, or left of it in its band.
            e = {std::min(e.x1, box.x1), box.y1, std::max(e.x2, box.x2), e.y2};
            memmove(boxes + 1, boxes, size_t(dn) * sizeof(BoxRec));
            boxes[0] = box;
        } else {
            e.x2 = e.x1;  // anywhere else: RegionValidate sorts it out
            boxes[dn] = box;
        }
    } else {
        boxes[dn] = box;
    }
    dst->data->numRects = dn + 1;
    return true;
}

bool RegionValidate(RegionPtr reg, bool* overlapOut) {
    bool overlap = false;
    if (overlapOut) *overlapOut = false;
    if (!reg->data) return true;
    const int64_t numRects = reg->data->numRects;
    if (!numRects) return !RegionNar(reg);
    if (reg->extents.x1 < reg->extents.x2) {
        trim(reg);
        return true;
    }

    BoxPtr boxes = RegionBoxptr(reg);
    if (numRects <= INT_MAX)
        QuickSortRects(boxes, int(numRects));
    else
        std::sort(boxes, boxes + numRects, boxLess);

    // Scatter the sorted boxes over as few valid regions as possible: each box goes to
    // the first partial region whose last band it joins or lies below.  The first
    // partial region keeps the region's own array: it never holds more boxes than have
    // been read from it, so it is written only behind the box being read and never
    // grows.
    int64_t sizeRI = 4, numRI = 1;
    PartialRegion* ri = static_cast<PartialRegion*>(allocFn(size_t(sizeRI) * sizeof(PartialRegion)));
    if (!ri) return RegionBreak(reg);
    ri[0] = {*reg, 0, 0};
    ri[0].reg.extents = boxes[0];
    ri[0].reg.data->numRects = 1;
    reg->extents = RegionEmptyBox;
    reg->data = &RegionEmptyData;

    auto bail = [&] {
        for (int64_t j = 0; j < numRI; j++) freeData(&ri[j].reg);
        free(ri);
        return RegionBreak(reg);
    };

    for (int64_t i = 1; i < numRects; i++) {
        const BoxRec box = boxes[i];
        bool placed = false;
        for (int64_t j = 0; j < numRI && !placed; j++) {
            PartialRegion& p = ri[j];
            BoxRec& last = RegionBoxptr(&p.reg)[p.reg.data->numRects - 1];
            if (box.y1 == last.y1 && box.y2 == last.y2) {
                // The same band: widen the last box or add one right of it.
                if (box.x1 <= last.x2) {
                    if (box.x1 < last.x2) overlap = true;
                    if (box.x2 > last.x2) last.x2 = box.x2;
                } else if (!pushBox(&p.reg, box.x1, box.y1, box.x2, box.y2)) {
                    return bail();
                }
                placed = true;
            } else if (box.y1 >= last.y2) {
                // Below: the last band is complete, the box starts a new one.
                if (p.reg.extents.x1 > box.x1) p.reg.extents.x1 = box.x1;
                closeBand(p);
                p.curBand = p.reg.data->numRects;
                if (!pushBox(&p.reg, box.x1, box.y1, box.x2, box.y2)) return bail();
                placed = true;
            }
        }
        if (placed) continue;
        if (numRI == sizeRI) {
            PartialRegion* grown =
                static_cast<PartialRegion*>(resizeFn(ri, size_t(sizeRI) * 2 * sizeof(PartialRegion)));
            if (!grown) return bail();
            ri = grown;
            sizeRI *= 2;
        }
        PartialRegion& p = ri[numRI++];
        p = {{box, nullptr}, 0, 0};
        if (!RegionRectAlloc(&p.reg, int(std::min<int64_t>(std::max<int64_t>(numRects / numRI, 1), INT_MAX))))
            return bail();
    }

    for (int64_t j = 0; j < numRI; j++) {
        PartialRegion& p = ri[j];
        p.reg.extents.y2 = RegionBoxptr(&p.reg)[p.reg.data->numRects - 1].y2;
        closeBand(p);
        trim(&p.reg);
    }

    // Unite the partial regions pairwise, the second half into the first, until one
    // is left.
    bool ok = true;
    while (numRI > 1) {
        const int64_t half = numRI / 2;
        for (int64_t j = numRI & 1; j < half + (numRI & 1); j++) {
            RegionPtr a = &ri[j].reg;
            RegionPtr b = &ri[j + half].reg;
            if (!RegionOp(a, a, b, unionBand, true, true, &overlap)) ok = false;
            if (!RegionNar(a)) {
                a->extents = {std::min(a->extents.x1, b->extents.x1), std::min(a->extents.y1, b->extents.y1),
                              std::max(a->extents.x2, b->extents.x2), std::max(a->extents.y2, b->extents.y2)};
            }
            freeData(b);
        }
        numRI -= half;
    }
    *reg = ri[0].reg;
    free(ri);
    if (!ok || RegionNar(reg)) return RegionBreak(reg);
    if (overlapOut) *overlapOut = overlap;
    return true;
}

void QuickSortRects(BoxRec rects[], int numRects) {
    int depth = 0;
    for (int n = numRects; n > 1; n >>= 1) depth += 2;
    quickSort(rects, numRects, depth + 8);
}

}  // namespace qorx
