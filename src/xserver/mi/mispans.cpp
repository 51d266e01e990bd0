// Wide-line spans: batches and the groups that draw each pixel of a line once, the
// edge stepper, the chains of a convex polygon and the fills between them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"
#include "xserver/mi/miwideline.h"

namespace {

constexpr int kSpanGroupEmptyMin = 32767;
constexpr int kSpanGroupEmptyMax = -32768;
constexpr int kExtraSpans = 8;  // room a batch gains when a span is split in two
constexpr int kMergeBatches = 64;  // batches a group holds before they are joined into one

miSpanReallocFn spanRealloc = nullptr;

bool mergeSpanGroup(SpanGroup* spanGroup, Spans* out);
void appendBatch(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans, int ymin, int ymax);

// The GC's foreground set to `pixel` for the length of one drawing call.
class ForegroundSwap {
public:
    ForegroundSwap(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel)
        : pDrawable_(pDrawable), pGC_(pGC), old_(pGC->fgPixel), changed_(pixel != pGC->fgPixel) {
        if (changed_) set(pixel);
    }
    ~ForegroundSwap() {
        if (changed_) set(old_);
    }
    ForegroundSwap(const ForegroundSwap&) = delete;
    ForegroundSwap& operator=(const ForegroundSwap&) = delete;

private:
    void set(unsigned long pixel) {
        ChangeGCVal v;
        v.val = CARD32(pixel);
        ChangeGC(nullptr, pGC_, GCForeground, &v);
        ValidateGC(pDrawable_, pGC_);
    }
    DrawablePtr pDrawable_;
    GCPtr pGC_;
    unsigned long old_;
    bool changed_;
};

void releaseSpans(Spans* spans) {
    free(spans->points);
    free(spans->widths);
    spans->points = nullptr;
    spans->widths = nullptr;
    spans->count = 0;
}

void emptyGroup(SpanGroup* group) {
    group->count = 0;
    group->ymin = kSpanGroupEmptyMin;
    group->ymax = kSpanGroupEmptyMax;
}

// Takes the spans of `sub` out of those of `spans` (both in increasing y, one span a
// scan line).  A span cut in the middle becomes two, which first gives the batch
// room for kExtraSpans more when it has no spare entry; when that room cannot be
// had the subtraction stops there.
void miSubtractSpans(Spans* spans, const Spans* sub) {
    int s = 0;  // next span of `sub`
    int i = 0;  // next span of `spans`
    int extra = 0;
    while (i < spans->count && s < sub->count) {
        const int y = spans->points[i].y, subY = sub->points[s].y;
        if (y < subY) {
            i++;
            continue;
        }
        if (subY < y) {
            s++;
            continue;
        }
        const int xmin = sub->points[s].x, xmax = xmin + sub->widths[s];
        const int sx = spans->points[i].x, sxEnd = sx + spans->widths[i];
        if (xmin >= sxEnd || sx >= xmax) {
            i++;  // apart: the span stays
        } else if (xmin <= sx && xmax >= sxEnd) {
            // Covered wholly: the span goes, the rest moves up one entry.
            const size_t rest = size_t(spans->count - i - 1);
            memmove(spans->points + i, spans->points + i + 1, sizeof(DDXPointRec) * rest);
            memmove(spans->widths + i, spans->widths + i + 1, sizeof(int) * rest);
            spans->count--;
            extra++;
        } else if (xmin <= sx) {
            spans->widths[i] = sxEnd - xmax;
            spans->points[i].x = int16_t(xmax);
            i++;
        } else if (xmax >= sxEnd) {
            spans->widths[i] = xmin - sx;
            i++;
        } else {
            // Cut in the middle: two spans.
            if (!extra) {
                const size_t room = size_t(spans->count) + kExtraSpans;
                auto* newPt = static_cast<DDXPointPtr>(miSpanRealloc(spans->points, room, sizeof(DDXPointRec)));
                if (!newPt) return;
                spans->points = newPt;
                auto* newWid = static_cast<int*>(miSpanRealloc(spans->widths, room, sizeof(int)));
                if (!newWid) return;
                spans->widths = newWid;
                extra = kExtraSpans;
            }
            const size_t rest = size_t(spans->count - i);
            memmove(spans->points + i + 1, spans->points + i, sizeof(DDXPointRec) * rest);
            memmove(spans->widths + i + 1, spans->widths + i, sizeof(int) * rest);
            spans->count++;
            extra--;
            spans->widths[i] = xmin - sx;
            spans->points[i + 1].x = int16_t(xmax);
            spans->widths[i + 1] = sxEnd - xmax;
            i += 2;
        }
    }
}

// Keeps the spans of the batch that reach into `box` (the coordinates FillSpans gets,
// after their narrowing to 16 bits), cut to its columns, and gives the arrays back
// down to what is kept: a stored batch costs memory for the clipped area only. The
// fill clips again to the exact region, so the pixels are the same.
void clipSpans(Spans* spans, const BoxRec& box) {
    const int before = spans->count;
    int n = 0;
    for (int i = 0; i < spans->count; i++) {
        const int y = spans->points[i].y;
        if (y < box.y1 || y >= box.y2) continue;
        const int64_t x1 = std::max<int64_t>(spans->points[i].x, box.x1);
        const int64_t x2 = std::min<int64_t>(int64_t(spans->points[i].x) + spans->widths[i], box.x2);
        if (x1 >= x2) continue;
        spans->points[n].x = int16_t(x1);
        spans->points[n].y = int16_t(y);
        spans->widths[n++] = int(x2 - x1);
    }
    spans->count = n;
    if (n == 0) {
        releaseSpans(spans);
        return;
    }
    if (n == before) return;
    // Shrinking cannot fail in practice; when it does the larger arrays stay.
    if (auto* pt = static_cast<DDXPointPtr>(miSpanRealloc(spans->points, size_t(n), sizeof(DDXPointRec))))
        spans->points = pt;
    if (auto* wd = static_cast<int*>(miSpanRealloc(spans->widths, size_t(n), sizeof(int)))) spans->widths = wd;
}

// Batches of the span data, cut to the composite clip first: foreground batches into
// the foreground group (out of the background group for double-dashed lines), any
// other pixel the other way.
void appendSpanGroup(GCPtr pGC, unsigned long pixel, Spans* spans, SpanDataPtr spanData) {
    if (spans->count <= 0 && !spans->made) {
        releaseSpans(spans);
        return;
    }
    // The batch's rows as made: the groups keep those extents, so that which batches
    // meet (and are taken out of each other) is decided as without the clip.
    const int ymin = spans->made ? spans->madeMin : spans->points[0].y;
    const int ymax = spans->made ? spans->madeMax : spans->points[spans->count - 1].y;
    if (pGC->pCompositeClip) clipSpans(spans, *RegionExtents(pGC->pCompositeClip));
    SpanGroup* group;
    SpanGroup* other;
    if (pixel == pGC->fgPixel) {
        group = &spanData->fgGroup;
        other = pGC->lineStyle == LineDoubleDash ? &spanData->bgGroup : nullptr;
    } else {
        group = &spanData->bgGroup;
        other = &spanData->fgGroup;
    }
    appendBatch(group, other, spans, ymin, ymax);
}

// The ceiling of miWideCeil in 64 bits, for offsets beyond the range of int (kept
// within +-2^62).
int64_t ceilTo64(double v) {
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    if (!(v > -kLimit)) return -(int64_t(1) << 62);
    if (v >= kLimit) return int64_t(1) << 62;
    const int64_t i = int64_t(v);
    return (double(i) == v) ? i : (v >= 0 ? i + 1 : i);
}

// Edge positions are kept within +-2^29: far outside any drawable, and two of them
// still subtract (and step over every scan line of the coordinate range) inside an
// int.
int clampEdgeX(int64_t x) {
    constexpr int64_t kLimit = int64_t(1) << 29;
    return int(x < -kLimit ? -kLimit : x > kLimit ? kLimit : x);
}


// Sorts the keys of one scan line: insertion sort for short rows, else std::sort.
void sortSpanKeys(uint64_t* keys, int count) {
    if (count > 16) {
        std::sort(keys, keys + count);
        return;
    }
    for (int i = 1; i < count; i++) {
        const uint64_t key = keys[i];
        int j = i;
        for (; j > 0 && keys[j - 1] > key; j--) keys[j] = keys[j - 1];
        keys[j] = key;
    }
}

}  // namespace

int miRowsToClip(int y, const BoxRec& box) {
    if (box.y1 >= box.y2) return 65536;
    const int w = int16_t(uint16_t(unsigned(y)));
    if (w >= box.y1 && w < box.y2) return 0;
    return w < box.y1 ? box.y1 - w : 65536 - w + box.y1;
}

size_t miClipSpanRoom(GCPtr pGC, size_t rows) {
    if (!pGC->pCompositeClip) return rows;
    const BoxRec& box = *RegionExtents(pGC->pCompositeClip);
    const size_t clipRows = box.y2 > box.y1 ? size_t(box.y2 - box.y1) : 0;
    return std::max<size_t>(1, std::min(rows, (rows / 65536 + 2) * clipRows));
}

void miSetSpanAllocator(miSpanReallocFn alloc) { spanRealloc = alloc; }

void* miSpanRealloc(void* p, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    if (bytes == 0) bytes = 1;
    return spanRealloc ? spanRealloc(p, bytes) : realloc(p, bytes);
}

void miInitSpanGroup(SpanGroup* spanGroup) {
    spanGroup->size = 0;
    spanGroup->group = nullptr;
    emptyGroup(spanGroup);
}

SpanDataPtr miSetupSpanData(GCPtr pGC, SpanDataPtr spanData, int npt) {
    if ((npt < 3 && pGC->capStyle != CapRound) || !miSpansCarefulRop(pGC->alu)) return nullptr;
    miInitSpanGroup(&spanData->fgGroup);
    miInitSpanGroup(&spanData->bgGroup);
    return spanData;
}

Bool InitSpans(Spans* spans, size_t nspans) {
    spans->count = 0;
    spans->points = static_cast<DDXPointPtr>(miSpanRealloc(nullptr, nspans, sizeof(DDXPointRec)));
    spans->widths = nullptr;
    if (!spans->points) return FALSE;
    spans->widths = static_cast<int*>(miSpanRealloc(nullptr, nspans, sizeof(int)));
    if (!spans->widths) {
        free(spans->points);
        spans->points = nullptr;
        return FALSE;
    }
    return TRUE;
}

void fillSpans(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, Spans* spans, SpanDataPtr spanData) {
    if (spanData) {
        appendSpanGroup(pGC, pixel, spans, spanData);
        return;
    }
    {
        ForegroundSwap swap(pDrawable, pGC, pixel);
        if (spans->count > 0)
            pGC->ops->FillSpans(pDrawable, pGC, spans->count, spans->points, spans->widths, TRUE);
    }
    releaseSpans(spans);
}

void miAppendSpans(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans) {
    if (spans->count <= 0) {
        releaseSpans(spans);
        return;
    }
    appendBatch(spanGroup, otherGroup, spans, spans->points[0].y, spans->points[spans->count - 1].y);
}

namespace {

// Stores a batch whose rows as made were ymin .. ymax (it may have been cut to the
// clip since, down to nothing) and takes it out of the other group's batches that
// share rows with it.
void appendBatch(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans, int ymin, int ymax) {
    if (ymin < spanGroup->ymin) spanGroup->ymin = ymin;
    if (ymax > spanGroup->ymax) spanGroup->ymax = ymax;
    if (spans->count <= 0) {
        releaseSpans(spans);
        return;
    }
    if (spanGroup->size == spanGroup->count) {
        const int size = (spanGroup->size + 8) * 2;
        auto* grown = static_cast<Spans*>(miSpanRealloc(spanGroup->group, size_t(size), sizeof(Spans)));
        if (!grown) {
            // No room: the batch is dropped rather than stored past the array.
            releaseSpans(spans);
            return;
        }
        spanGroup->group = grown;
        spanGroup->size = size;
    }
    spanGroup->group[spanGroup->count++] = *spans;
    if (otherGroup && otherGroup->ymin < ymax && ymin < otherGroup->ymax) {
        for (int i = 0; i < otherGroup->count; i++) {
            Spans* otherSpans = &otherGroup->group[i];
            if (otherSpans->count <= 0) continue;
            const int otherMin = otherSpans->points[0].y;
            const int otherMax = otherSpans->points[otherSpans->count - 1].y;
            if (otherMin <= ymax && ymin <= otherMax) miSubtractSpans(otherSpans, spans);
        }
    }
    // A long dashed line makes a batch a dash: every kMergeBatches batches the group
    // is joined into one, so that it holds at most the union of its pixels (the
    // clipped area) plus a bounded number of batches, and a later batch's
    // subtraction from it visits few batches. The group keeps its extents.
    if (spanGroup->count >= kMergeBatches) {
        const int groupMin = spanGroup->ymin, groupMax = spanGroup->ymax;
        Spans merged;
        const bool ok = mergeSpanGroup(spanGroup, &merged);
        spanGroup->count = 0;
        if (ok && merged.count > 0) {
            spanGroup->group[0] = merged;
            spanGroup->count = 1;
        } else {
            releaseSpans(&merged);
        }
        spanGroup->ymin = groupMin;
        spanGroup->ymax = groupMax;
    }
}

}  // namespace

void QuickSortSpansX(DDXPointRec points[], int widths[], int numSpans) {
    auto exchange = [&](int a, int b) {
        const DDXPointRec tp = points[a];
        points[a] = points[b];
        points[b] = tp;
        const int tw = widths[a];
        widths[a] = widths[b];
        widths[b] = tw;
    };
    for (;;) {
        if (numSpans < 9) {
            // Insertion sort: a span out of order goes in front of the first span
            // whose x is greater.
            int xprev = points[0].x;
            for (int i = 1; i < numSpans; i++) {
                const int x = points[i].x;
                if (xprev > x) {
                    int j = 0;
                    while (points[j].x <= x) j++;
                    const DDXPointRec tp = points[i];
                    const int tw = widths[i];
                    memmove(points + j + 1, points + j, sizeof(DDXPointRec) * size_t(i - j));
                    memmove(widths + j + 1, widths + j, sizeof(int) * size_t(i - j));
                    points[j] = tp;
                    widths[j] = tw;
                } else {
                    xprev = x;
                }
            }
            return;
        }
        // The median of the first, middle and last x becomes the pivot at the front.
        const int m = numSpans / 2, last = numSpans - 1;
        if (points[0].x > points[m].x) exchange(0, m);
        if (points[m].x > points[last].x) exchange(m, last);
        if (points[0].x > points[m].x) exchange(0, m);
        exchange(0, m);
        const int xpivot = points[0].x;
        int i = 0, j = numSpans;
        do {
            do {
                i++;
            } while (i < numSpans && points[i].x < xpivot);
            do {
                j--;
            } while (xpivot < points[j].x);
            if (i < j) exchange(i, j);
        } while (i < j);
        exchange(0, j);
        const int right = numSpans - j - 1;
        if (right > 1) QuickSortSpansX(points + j + 1, widths + j + 1, right);
        numSpans = j;
        if (numSpans <= 1) return;
    }
}

void miDisposeSpanGroup(SpanGroup* spanGroup) {
    for (int i = 0; i < spanGroup->count; i++) releaseSpans(&spanGroup->group[i]);
}

namespace {

// Every batch of the group (at least 2) into one: the spans of each scan line sorted
// by x, overlapping and touching ones joined, the batches released. False, with
// every batch released all the same, when a working array cannot be had.
bool mergeSpanGroup(SpanGroup* spanGroup, Spans* out) {
    // One bucket per scan line from ymin to ymax.  The buckets are slices of one
    // array, laid out from a first pass that counts the spans of each scan line, so
    // that a line of many batches costs four allocations rather than two for every
    // scan line.
    out->count = 0;
    out->points = nullptr;
    out->widths = nullptr;
    // The buckets cover the rows the batches hold, which the clip may have cut far
    // inside the group's extents; rows outside those extents are not kept.
    int ymin = spanGroup->ymax + 1, ymax = spanGroup->ymin - 1;
    for (int b = 0; b < spanGroup->count; b++) {
        const Spans* spans = &spanGroup->group[b];
        for (int i = 0; i < spans->count; i++) {
            const int y = spans->points[i].y;
            if (y < spanGroup->ymin || y > spanGroup->ymax) continue;
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
    }
    const int ylength = ymax - ymin + 1;
    if (ylength <= 0) {
        miDisposeSpanGroup(spanGroup);
        return false;
    }
    auto* start = static_cast<int*>(miSpanRealloc(nullptr, size_t(ylength) + 1, sizeof(int)));
    if (!start) {
        miDisposeSpanGroup(spanGroup);
        return false;
    }
    memset(start, 0, sizeof(int) * (size_t(ylength) + 1));
    size_t total = 0;
    for (int b = 0; b < spanGroup->count; b++) {
        const Spans* spans = &spanGroup->group[b];
        for (int i = 0; i < spans->count; i++) {
            const int index = spans->points[i].y - ymin;
            if (index < 0 || index >= ylength) continue;
            start[index + 1]++;
            total++;
        }
    }
    for (int index = 0; index < ylength; index++) start[index + 1] += start[index];
    // A span of a bucket is one 64-bit key: x (biased to be unsigned) above the
    // width, so that sorting the keys sorts the spans by x.
    auto* keys = static_cast<uint64_t*>(miSpanRealloc(nullptr, total, sizeof(uint64_t)));
    if (!keys || !InitSpans(out, total)) {
        free(keys);
        free(start);
        miDisposeSpanGroup(spanGroup);
        return false;
    }
    // Every span into the bucket of its scan line; each batch is released once it is
    // emptied.  `start` then holds where each bucket ends.
    for (int b = 0; b < spanGroup->count; b++) {
        Spans* spans = &spanGroup->group[b];
        for (int i = 0; i < spans->count; i++) {
            const int index = spans->points[i].y - ymin;
            if (index < 0 || index >= ylength) continue;
            keys[start[index]++] = uint64_t(uint16_t(spans->points[i].x) ^ 0x8000u) << 32 | uint32_t(spans->widths[i]);
        }
        releaseSpans(spans);
    }
    // Each scan line sorted by x, overlapping and touching spans joined.
    int n = 0;
    for (int index = 0, begin = 0; index < ylength; begin = start[index++]) {
        const int count = start[index] - begin;
        if (count == 0) continue;
        uint64_t* row = keys + begin;
        if (count > 1) sortSpanKeys(row, count);
        auto xOf = [](uint64_t key) { return int(int16_t(uint16_t(uint32_t(key >> 32) ^ 0x8000u))); };
        auto widthOf = [](uint64_t key) { return int(uint32_t(key)); };
        int xmin = xOf(row[0]), xmax = xmin + widthOf(row[0]);
        for (int i = 1; i < count; i++) {
            const int x = xOf(row[i]), end = x + widthOf(row[i]);
            if (x > xmax) {
                out->points[n].x = int16_t(xmin);
                out->points[n].y = int16_t(ymin + index);
                out->widths[n++] = xmax - xmin;
                xmin = x;
                xmax = end;
            } else if (end > xmax) {
                xmax = end;
            }
        }
        out->points[n].x = int16_t(xmin);
        out->points[n].y = int16_t(ymin + index);
        out->widths[n++] = xmax - xmin;
    }
    out->count = n;
    free(keys);
    free(start);
    return true;
}

}  // namespace

void miFillUniqueSpanGroup(DrawablePtr pDrawable, GCPtr pGC, SpanGroup* spanGroup) {
    if (spanGroup->count == 0) return;
    if (spanGroup->count == 1) {
        Spans* spans = spanGroup->group;
        if (spans->count > 0) pGC->ops->FillSpans(pDrawable, pGC, spans->count, spans->points, spans->widths, TRUE);
        releaseSpans(spans);
        emptyGroup(spanGroup);
        return;
    }
    // When an array cannot be had, nothing of the group is drawn.
    Spans out;
    if (mergeSpanGroup(spanGroup, &out) && out.count > 0)
        pGC->ops->FillSpans(pDrawable, pGC, out.count, out.points, out.widths, TRUE);
    releaseSpans(&out);
    emptyGroup(spanGroup);
}

void miCleanupSpanData(DrawablePtr pDrawable, GCPtr pGC, SpanDataPtr spanData) {
    if (pGC->lineStyle == LineDoubleDash) {
        {
            ForegroundSwap swap(pDrawable, pGC, pGC->bgPixel);
            miFillUniqueSpanGroup(pDrawable, pGC, &spanData->bgGroup);
        }
        miDisposeSpanGroup(&spanData->bgGroup);
        free(spanData->bgGroup.group);
        spanData->bgGroup.group = nullptr;
        spanData->bgGroup.size = 0;
    }
    miFillUniqueSpanGroup(pDrawable, pGC, &spanData->fgGroup);
    miDisposeSpanGroup(&spanData->fgGroup);
    free(spanData->fgGroup.group);
    spanData->fgGroup.group = nullptr;
    spanData->fgGroup.size = 0;
}

// ---- Edges and polygons ----------------------------------------------------------------

unsigned long miPolyEdgesBuilt = 0;

int miPolyBuildEdge(double /*x0: the line offset k fixes x*/, double y0, double k, int dx, int dy, int xi, int yi, int left, PolyEdgePtr edge) {
    miPolyEdgesBuilt++;
    if (dy < 0) {
        dy = -dy;
        dx = -dx;
        k = -k;
    }
    const int y = miWideCeil(y0);
    // In 64 bits: the widest lines over the whole coordinate range pass 32 bits here.
    const int64_t xady = ceilTo64(k) + int64_t(y) * dx;
    int64_t x;
    if (xady <= 0)
        x = -((-xady) / dy) - 1;
    else
        x = (xady - 1) / dy;
    int64_t e = xady - x * dy;
    if (dx >= 0) {
        edge->signdx = 1;
        edge->stepx = dx / dy;
        edge->dx = dx % dy;
    } else {
        edge->signdx = -1;
        edge->stepx = -(-dx / dy);
        edge->dx = -dx % dy;
        e = dy - e + 1;
    }
    edge->dy = dy;
    edge->x = clampEdgeX(x + left + xi);
    edge->e = int(e - dy);
    return y + yi;
}

namespace {

inline int stepAround(int v, int incr, int max) {
    return (v + incr < 0) ? max - 1 : (v + incr == max) ? 0 : v + incr;
}

// One chain from the top vertex down to the bottom one; the edges' heights run from
// one edge's first scan line to the next's, the last to bottomy.
int buildChain(const PolyVertexRec* vertices, const PolySlopeRec* slopes, int count, int xi, int yi, int top,
               int bottom, int slopeoff, int step, int left, int bottomy, PolyEdgePtr edges, int* firsty) {
    int n = 0, lasty = 0;
    int i = top, j = stepAround(top, slopeoff, count);
    while (i != bottom && n < 4) {
        if (slopes[j].dy != 0) {
            const int y = miPolyBuildEdge(vertices[i].x, vertices[i].y, slopes[j].k, slopes[j].dx, slopes[j].dy, xi,
                                          yi, left, &edges[n]);
            if (n)
                edges[n - 1].height = y - lasty;
            else
                *firsty = y;
            n++;
            lasty = y;
        }
        i = stepAround(i, step, count);
        j = stepAround(j, step, count);
    }
    if (n) edges[n - 1].height = bottomy - lasty;
    return n;
}

}  // namespace

int miPolyBuildPoly(const PolyVertexRec* vertices, const PolySlopeRec* slopes, int count, int xi, int yi,
                    PolyEdgePtr left, PolyEdgePtr right, int* pnleft, int* pnright, int* h) {
    int top = 0, bottom = 0;
    double miny = vertices[0].y, maxy = vertices[0].y;
    for (int i = 1; i < count; i++) {
        if (vertices[i].y < miny) {
            top = i;
            miny = vertices[i].y;
        }
        if (vertices[i].y >= maxy) {
            bottom = i;
            maxy = vertices[i].y;
        }
    }
    int clockwise = 1, slopeoff = 0;
    const int j = stepAround(top, -1, count);
    if (int64_t(slopes[j].dy) * slopes[top].dx > int64_t(slopes[top].dy) * slopes[j].dx) {
        clockwise = -1;
        slopeoff = -1;
    }
    const int bottomy = miWideCeil(maxy) + yi;
    int topy = bottomy, lefty = bottomy;
    const int nright = buildChain(vertices, slopes, count, xi, yi, top, bottom, slopeoff, clockwise, 0, bottomy,
                                  right, &topy);
    const int nleft = buildChain(vertices, slopes, count, xi, yi, top, bottom, slopeoff == 0 ? -1 : 0, -clockwise, 1,
                                 bottomy, left, &lefty);
    if (!nright) topy = lefty;
    *pnleft = nleft;
    *pnright = nright;
    *h = bottomy - topy;
    return topy;
}

void miFillPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int y,
                      int overall_height, PolyEdgePtr left, PolyEdgePtr right, int left_count, int right_count) {
    if (overall_height <= 0) return;
    // The rows of the composite clip (in FillSpans's coordinates); every row without one.
    BoxRec rows{};
    const bool allRows = !pGC->pCompositeClip;
    if (!allRows) rows = *RegionExtents(pGC->pCompositeClip);
    const size_t room = miClipSpanRoom(pGC, size_t(overall_height));
    Spans spanRec;
    if (!InitSpans(&spanRec, room)) return;
    // The rows the batch has as made, skipped ones included (span groups only).
    miMadeRows made;
    auto note = [&](int row) { made.note(row); };
    DDXPointPtr ppt = spanRec.points;
    int* pwidth = spanRec.widths;
    const DDXPointPtr pend = ppt + room;
    int xorg = 0;
    if (pGC->miTranslate) {
        y += pDrawable->y;
        xorg = pDrawable->x;
    }
    PolyEdgeRec l{}, r{};
    int left_height = 0, right_height = 0;
    while ((left_count || left_height) && (right_count || right_height)) {
        if (!left_height && left_count) {
            l = *left++;
            left_height = l.height;
            left_count--;
        }
        if (!right_height && right_count) {
            r = *right++;
            right_height = r.height;
            right_count--;
        }
        int height = left_height < right_height ? left_height : right_height;
        left_height -= height;
        right_height -= height;
        while (height > 0) {
            // Scan lines whose 16-bit row falls outside the clip's rows would be
            // dropped by the fill: the edges step over them at once.
            if (const int skip = allRows ? 0 : miRowsToClip(y, rows); skip > 0) {
                const int k = std::min(skip, height);
                if (spanData) {
                    // The edges are straight over the block: its first and last rows
                    // tell whether it holds rows of the batch.
                    if (r.x >= l.x) note(y);
                    miStepPolyEdgeBy(&l, k - 1);
                    miStepPolyEdgeBy(&r, k - 1);
                    if (r.x >= l.x) note(y + k - 1);
                    miStepPolyEdge(&l);
                    miStepPolyEdge(&r);
                } else {
                    miStepPolyEdgeBy(&l, k);
                    miStepPolyEdgeBy(&r, k);
                }
                y += k;
                height -= k;
                continue;
            }
            if (r.x >= l.x && ppt < pend) {
                note(y);
                ppt->y = int16_t(y);
                ppt->x = int16_t(l.x + xorg);
                ppt++;
                *pwidth++ = r.x - l.x + 1;
            }
            y++;
            height--;
            miStepPolyEdge(&l);
            miStepPolyEdge(&r);
        }
    }
    spanRec.count = int(ppt - spanRec.points);
    made.mark(&spanRec, !allRows);
    fillSpans(pDrawable, pGC, pixel, &spanRec, spanData);
}

void miFillRectPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x, int y,
                          int w, int h) {
    if (!spanData) {
        xRectangle rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        ForegroundSwap swap(pDrawable, pGC, pixel);
        pGC->ops->PolyFillRect(pDrawable, pGC, 1, &rect);
        return;
    }
    if (h <= 0) return;
    Spans spanRec;
    if (!InitSpans(&spanRec, size_t(h))) return;
    if (pGC->miTranslate) {
        y += pDrawable->y;
        x += pDrawable->x;
    }
    for (int i = 0; i < h; i++) {
        spanRec.points[i].x = int16_t(x);
        spanRec.points[i].y = int16_t(y + i);
        spanRec.widths[i] = w;
    }
    spanRec.count = h;
    appendSpanGroup(pGC, pixel, &spanRec, spanData);
}

void miLineOnePoint(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr, int x, int y) {
    ForegroundSwap swap(pDrawable, pGC, pixel);
    if (pGC->fillStyle == FillSolid) {
        DDXPointRec pt{int16_t(x), int16_t(y)};
        pGC->ops->PolyPoint(pDrawable, pGC, CoordModeOrigin, 1, &pt);
    } else {
        int wid = 1;
        if (pGC->miTranslate) {
            x += pDrawable->x;
            y += pDrawable->y;
        }
        DDXPointRec pt{int16_t(x), int16_t(y)};
        pGC->ops->FillSpans(pDrawable, pGC, 1, &pt, &wid, TRUE);
    }
}
