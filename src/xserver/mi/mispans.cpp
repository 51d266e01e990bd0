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
// Spans a group's waiting batches may hold, or the runs of its union when more,
// before they are joined into it: the group then holds at most about twice its
// clipped area, and the working arrays of a join of small lines stay small.
constexpr size_t kPendingSpans = 1024;
// Runs a span of a new batch may move in its row of the union to be joined into it
// at once; spans that land further from the row's last change wait for the next
// join of many batches, which sorts each row once for all of them.
constexpr size_t kDirectRowRuns = 1024;

miSpanReallocFn spanRealloc = nullptr;

void appendBatch(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans, int ymin, int ymax,
                 const BoxRec* clip);

// The open miRepeatCoverScope: whether the last batch it filled covered the composite
// clip's extents, and in which pixel.
struct RepeatCover {
    bool open = false;
    bool covered = false;
    unsigned long pixel = 0;
};
RepeatCover repeatCover;

// Whether the batch (in increasing y) has, on every row of `box`, a span over all of
// the box's columns.  A batch in any other order is taken as not covering.
bool coversBox(const Spans* spans, const BoxRec& box) {
    int next = box.y1;
    for (int i = 0; i < spans->count && next < box.y2; i++) {
        const int y = spans->points[i].y;
        if (y < next) continue;
        if (y > next) return false;
        if (spans->points[i].x <= box.x1 && int64_t(spans->points[i].x) + spans->widths[i] >= box.x2) next++;
    }
    return next >= box.y2;
}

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

void releaseRows(miSpanRows* rows) {
    free(rows->rows);
    free(rows->pool);
    *rows = miSpanRows{};
}

void releasePending(SpanGroup* group) {
    for (int i = 0; i < group->npending; i++) releaseSpans(&group->pending[i]);
    group->npending = 0;
    group->pendingSpans = 0;
}

// Releases what the group holds and empties it.
void emptyGroup(SpanGroup* group) {
    releasePending(group);
    free(group->pending);
    group->pending = nullptr;
    group->size = 0;
    group->direct = false;
    releaseRows(&group->rows);
    group->count = 0;
    group->ymin = kSpanGroupEmptyMin;
    group->ymax = kSpanGroupEmptyMax;
    group->whole = false;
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
    DDXPointRec* const points = spans->points;
    int* const widths = spans->widths;
    const int bx1 = box.x1, bx2 = box.x2, by1 = box.y1, by2 = box.y2;
    int n = 0;
    for (int i = 0; i < before; i++) {
        const DDXPointRec p = points[i];
        if (p.y < by1 || p.y >= by2) continue;
        // x and the box are 16-bit: the room to the box's right edge fits an int, so the
        // end is worked out without overflow whatever the width (none when not above 0).
        const int w = widths[i];
        if (w <= 0) continue;
        const int x1 = std::max<int>(p.x, bx1);
        const int x2 = w >= bx2 - p.x ? bx2 : p.x + w;
        if (x1 >= x2) continue;
        points[n] = {int16_t(x1), p.y};
        widths[n++] = x2 - x1;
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
    if (pGC->pCompositeClip && !spans->cut) clipSpans(spans, *RegionExtents(pGC->pCompositeClip));
    SpanGroup* group;
    SpanGroup* other;
    if (pixel == pGC->fgPixel) {
        group = &spanData->fgGroup;
        other = pGC->lineStyle == LineDoubleDash ? &spanData->bgGroup : nullptr;
    } else {
        group = &spanData->bgGroup;
        other = &spanData->fgGroup;
    }
    appendBatch(group, other, spans, ymin, ymax, pGC->pCompositeClip ? RegionExtents(pGC->pCompositeClip) : nullptr);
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

// ---- The union of a group's batches ------------------------------------------------------

// The row of scan line y, the row array first grown to reach it (by at least its
// own size, within the 16-bit scan lines a span can have); nullptr when it cannot
// grow.
miSpanRow* rowFor(miSpanRows* r, int y) {
    // One unsigned test for y0 <= y < y0 + nrows (rows span at most 65536 lines, so
    // the difference fits; an empty array has nrows 0).
    if (unsigned(y - r->y0) < unsigned(r->nrows)) return &r->rows[y - r->y0];
    int lo = y, hi = y;
    if (r->nrows > 0) {
        const int last = r->y0 + r->nrows - 1;
        lo = y < r->y0 ? std::max(-32768, std::min(y, r->y0 - r->nrows)) : r->y0;
        hi = y > last ? std::min(32767, std::max(y, last + r->nrows)) : last;
    }
    const int nrows = hi - lo + 1;
    auto* rows = static_cast<miSpanRow*>(miSpanRealloc(r->rows, size_t(nrows), sizeof(miSpanRow)));
    if (!rows) return nullptr;
    const int shift = r->nrows > 0 ? r->y0 - lo : 0;
    if (r->nrows > 0) memmove(rows + shift, rows, sizeof(miSpanRow) * size_t(r->nrows));
    memset(rows, 0, sizeof(miSpanRow) * size_t(shift));
    memset(rows + shift + r->nrows, 0, sizeof(miSpanRow) * size_t(nrows - shift - r->nrows));
    r->rows = rows;
    r->y0 = lo;
    r->nrows = nrows;
    return &rows[y - lo];
}

// Run i (in x order) of a row whose block starts at `block`.
inline const miSpanRun& runAt(const miSpanRun* block, const miSpanRow& row, size_t i) {
    return block[i < row.gap ? i : i + (row.room - row.count)];
}

// Gives the row room for `need` runs; false when the pool cannot grow.
bool roomFor(miSpanRows* r, miSpanRow* row, size_t need) {
    if (need <= row->room) return true;
    const size_t room = std::max<size_t>({4, need, size_t(row->room) * 2});
    if (r->used + room > UINT32_MAX) return false;
    if (r->used + room > r->size) {
        const size_t size = std::max(r->used + room, r->size * 2);
        auto* pool = static_cast<miSpanRun*>(miSpanRealloc(r->pool, size, sizeof(miSpanRun)));
        if (!pool) return false;
        r->pool = pool;
        r->size = size;
    }
    // The runs keep their order and the free room its place.
    const miSpanRun* from = r->pool + row->start;
    miSpanRun* to = r->pool + r->used;
    const size_t after = row->count - row->gap;
    memcpy(to, from, sizeof(miSpanRun) * row->gap);
    memcpy(to + room - after, from + row->room - after, sizeof(miSpanRun) * after);
    row->start = uint32_t(r->used);
    row->room = uint32_t(room);
    r->used += room;
    return true;
}

// The first index of lo .. hi - 1 where `p` holds (hi when it holds nowhere), for a
// `p` that, once true, stays true.  The search starts at `hint` and doubles its step
// from there, so that an answer near the hint (a line's next span beside its last)
// costs a few looks at runs already in the cache.
template <class Pred>
size_t firstWhere(size_t lo, size_t hi, size_t hint, Pred p) {
    hint = std::clamp(hint, lo, hi);
    size_t a, b;  // the answer lies in a .. b (hi standing for "nowhere", as if true)
    if (hint == hi || p(hint)) {
        b = hint;
        for (size_t step = 1;; step *= 2) {
            if (b - lo <= step) {
                a = lo;
                break;
            }
            if (!p(b - step)) {
                a = b - step + 1;
                break;
            }
            b -= step;
        }
    } else {
        a = hint + 1;
        for (size_t step = 1;; step *= 2) {
            if (hi - a <= step) {
                b = hi;
                break;
            }
            if (p(a + step - 1)) {
                b = a + step - 1;
                break;
            }
            a += step;
        }
    }
    while (a < b) {
        const size_t mid = a + (b - a) / 2;
        if (p(mid))
            b = mid;
        else
            a = mid + 1;
    }
    return a;
}

// The first run from `from` on whose x2 is at least `x` (the row's count when none
// is), looked for from the row's last change.
size_t firstEndingFrom(const miSpanRun* block, const miSpanRow& row, size_t from, int x) {
    return firstWhere(from, row.count, row.gap, [&](size_t i) { return runAt(block, row, i).x2 >= x; });
}

// The first run from `from` on whose x1 is greater than `x` (the count when none is).
size_t firstStartingPast(const miSpanRun* block, const miSpanRow& row, size_t from, int x) {
    return firstWhere(from, row.count, from, [&](size_t i) { return runAt(block, row, i).x1 > x; });
}

// Runs i .. j - 1 of the row replaced by the `k` runs given (the caller made room):
// the free room is moved to run i, takes in the runs replaced and gives up k.
void replaceRuns(miSpanRows* r, miSpanRow* row, size_t i, size_t j, const miSpanRun* with, size_t k) {
    miSpanRun* block = r->pool + row->start;
    const size_t free = row->room - row->count;
    if (i < row->gap)
        memmove(block + i + free, block + i, sizeof(miSpanRun) * (row->gap - i));
    else if (i > row->gap)
        memmove(block + row->gap, block + row->gap + free, sizeof(miSpanRun) * (i - row->gap));
    for (size_t n = 0; n < k; n++) block[i + n] = with[n];
    row->gap = uint32_t(i + k);
    row->count = uint32_t(row->count - (j - i) + k);
    r->runs = r->runs - (j - i) + k;
}

// The end of a span, within reach of any drawable (its width may be any int).
int spanEnd(int x, int width) { return int(std::min<int64_t>(int64_t(x) + width, 1 << 17)); }

// The run of the row's last change, when it alone overlaps or touches the pixels
// x1 .. x2 - 1 (the next dash of a line beside the last): grown over them in place,
// as a search would have it; false when another run is involved or there is none.
bool growLastRun(miSpanRows* r, miSpanRow* row, int x1, int x2) {
    const size_t g = row->gap;
    if (g == 0) return false;
    miSpanRun* block = r->pool + row->start;
    miSpanRun& last = block[g - 1];
    if (last.x1 <= x1 && x2 <= last.x2) return true;  // it holds them already
    if (last.x2 >= x1 && last.x1 <= x2 && (g == 1 || block[g - 2].x2 < x1) &&
        (g == row->count || block[g + (row->room - row->count)].x1 > x2)) {
        last.x1 = std::min(last.x1, x1);
        last.x2 = std::max(last.x2, x2);
        return true;
    }
    return false;
}

// How a span went into a row of the union.
enum class RunJoin { joined, far, noRoom };

// Adds the pixels x1 .. x2 - 1 to `row` (scan line y), joined with the runs they
// overlap or touch, when that moves at most `reach` runs from where the row's last
// change was made (RunJoin::far, the row left as it was, when it would move more).
RunJoin joinRun(miSpanRows* r, miSpanRow* row, int y, int x1, int x2, size_t reach) {
    if (growLastRun(r, row, x1, x2)) return RunJoin::joined;
    const size_t i = firstEndingFrom(r->pool + row->start, *row, 0, x1);
    if ((i > row->gap ? i - row->gap : row->gap - i) > reach) return RunJoin::far;
    const size_t j = firstStartingPast(r->pool + row->start, *row, i, x2);
    if (i == j && !roomFor(r, row, row->count + 1)) return RunJoin::noRoom;
    miSpanRun* block = r->pool + row->start;
    miSpanRun joined{x1, x2};
    if (i < j) {
        joined.x1 = std::min(x1, runAt(block, *row, i).x1);
        joined.x2 = std::max(x2, runAt(block, *row, j - 1).x2);
    }
    replaceRuns(r, row, i, j, &joined, 1);
    r->lo = std::min(r->lo, y);
    r->hi = std::max(r->hi, y);
    return RunJoin::joined;
}

// Adds the pixels x1 .. x2 - 1 of scan line y, joined with the runs they overlap or
// touch; false when the row cannot get room.
bool addRun(miSpanRows* r, int y, int x1, int x2) {
    if (x1 >= x2) return true;
    miSpanRow* row = rowFor(r, y);
    return row && joinRun(r, row, y, x1, x2, SIZE_MAX) == RunJoin::joined;
}

// Joins into the union at once each span of the batch that lands within
// kDirectRowRuns runs of its row's last change (a dash beside the line's last one
// does); the others stay in the batch, in their order, for a later join of many
// batches.  A span whose row cannot get room stays as well.
void joinNearRuns(miSpanRows* r, Spans* spans) {
    int n = 0;
    for (int i = 0; i < spans->count; i++) {
        const int y = spans->points[i].y, x = spans->points[i].x, end = spanEnd(x, spans->widths[i]);
        if (x >= end) continue;
        if (miSpanRow* row = rowFor(r, y); row && joinRun(r, row, y, x, end, kDirectRowRuns) == RunJoin::joined)
            continue;
        spans->points[n] = spans->points[i];
        spans->widths[n++] = spans->widths[i];
    }
    spans->count = n;
}

// Takes the pixels x1 .. x2 - 1 out of scan line y; false when a run cut in two
// cannot get room (it then stays whole).
bool takeRun(miSpanRows* r, int y, int x1, int x2) {
    if (x1 >= x2 || y < r->y0 || y >= r->y0 + r->nrows) return true;
    miSpanRow* row = &r->rows[y - r->y0];
    const miSpanRun* block = r->pool + row->start;
    const size_t i = firstEndingFrom(block, *row, 0, x1 + 1);  // the first run with a pixel from x1 on
    const size_t j = firstStartingPast(block, *row, i, x2 - 1);  // past the last with a pixel before x2
    if (i == j) return true;
    miSpanRun rest[2];
    size_t k = 0;
    if (runAt(block, *row, i).x1 < x1) rest[k++] = {runAt(block, *row, i).x1, x1};
    if (runAt(block, *row, j - 1).x2 > x2) rest[k++] = {x2, runAt(block, *row, j - 1).x2};
    if (j - i < k && !roomFor(r, row, row->count + 1)) return false;
    replaceRuns(r, row, i, j, rest, k);
    return true;
}

// The first and last rows that have runs; false when none has.
bool heldRows(miSpanRows* r, int* first, int* last) {
    while (r->lo <= r->hi && r->rows[r->lo - r->y0].count == 0) r->lo++;
    while (r->hi >= r->lo && r->rows[r->hi - r->y0].count == 0) r->hi--;
    *first = r->lo;
    *last = r->hi;
    return r->lo <= r->hi;
}

// The first row from y on that has runs, at most `last` (last + 1 when none has).
int heldFrom(const miSpanRows* r, int y, int last) {
    while (y <= last && r->rows[y - r->y0].count == 0) y++;
    return y;
}

// Takes the spans of a batch out of the union held in rows first .. last, as a walk
// through the union's spans in increasing y beside the batch's would (miSubtractSpans
// over one merged batch): a span whose row lies before the row the walk has reached
// takes nothing out.  That matters only for a batch whose rows are not in increasing
// order (rows past the 16 bits a span keeps); any other batch simply has each span
// taken out.  A run cut in two that cannot get room stops the subtraction.
void takeBatch(miSpanRows* r, const Spans* spans, int first, int last) {
    bool increasing = true;
    for (int i = 1; i < spans->count && increasing; i++) increasing = spans->points[i].y > spans->points[i - 1].y;
    if (increasing) {
        for (int i = 0; i < spans->count; i++) {
            const int x = spans->points[i].x;
            if (!takeRun(r, spans->points[i].y, x, spanEnd(x, spans->widths[i]))) return;
        }
        return;
    }
    int reached = first;
    for (int i = 0; i < spans->count; i++) {
        const int y = spans->points[i].y;
        if (y < reached) continue;
        reached = heldFrom(r, y, last);
        if (reached > last) return;
        if (reached > y) continue;
        const int x = spans->points[i].x;
        if (!takeRun(r, y, x, spanEnd(x, spans->widths[i]))) return;
        reached = heldFrom(r, y + 1, last);
        if (reached > last) return;
    }
}

// Sorts the keys of one scan line: insertion sort for short rows, else std::sort.
void sortSpanKeys(uint64_t* keys, size_t count) {
    if (count > 16) {
        std::sort(keys, keys + count);
        return;
    }
    for (size_t i = 1; i < count; i++) {
        const uint64_t key = keys[i];
        size_t j = i;
        for (; j > 0 && keys[j - 1] > key; j--) keys[j] = keys[j - 1];
        keys[j] = key;
    }
}

// A span as one 64-bit key: x (biased to be unsigned) above the width, so that
// sorting keys sorts spans by x.
uint64_t spanKey(int x, int end) { return uint64_t(uint16_t(x) ^ 0x8000u) << 32 | uint32_t(end - x); }
int keyX(uint64_t key) { return int(int16_t(uint16_t(uint32_t(key >> 32) ^ 0x8000u))); }
int keyEnd(uint64_t key) { return keyX(key) + int(uint32_t(key)); }

// Joins every waiting batch of the group and the runs of its union into a new union:
// one bucket per scan line, laid out from a count of each line's spans, each sorted
// by x and its overlapping and touching spans joined.  When a working array cannot
// be had, the waiting batches are left out and the union stays as it was.  With
// `out`, the group is being filled: the joined spans of the rows within its extents
// go there instead (nothing when an array cannot be had), and the group is emptied.
void joinPending(SpanGroup* group, Spans* out = nullptr) {
    miSpanRows* old = &group->rows;
    int first = 0, last = -1;
    const bool held = heldRows(old, &first, &last);
    int ymin = held ? first : 32767, ymax = held ? last : -32768;
    for (int b = 0; b < group->npending; b++) {
        const Spans* spans = &group->pending[b];
        for (int i = 0; i < spans->count; i++) {
            ymin = std::min(ymin, int(spans->points[i].y));
            ymax = std::max(ymax, int(spans->points[i].y));
        }
    }
    const int ylength = ymax - ymin + 1;
    if (ylength <= 0) {
        releasePending(group);
        return;
    }
    size_t total = old->runs;
    for (int b = 0; b < group->npending; b++) total += size_t(group->pending[b].count);
    if (total > UINT32_MAX) {
        releasePending(group);
        return;
    }
    miSpanRows joined;
    joined.y0 = ymin;
    joined.nrows = ylength;
    auto* start = static_cast<size_t*>(miSpanRealloc(nullptr, size_t(ylength) + 1, sizeof(size_t)));
    auto* keys = static_cast<uint64_t*>(miSpanRealloc(nullptr, total, sizeof(uint64_t)));
    bool ok = start && keys;
    if (out) {
        ok = ok && total <= INT32_MAX && InitSpans(out, total);
    } else {
        joined.rows = static_cast<miSpanRow*>(miSpanRealloc(nullptr, size_t(ylength), sizeof(miSpanRow)));
        joined.pool = static_cast<miSpanRun*>(miSpanRealloc(nullptr, total, sizeof(miSpanRun)));
        ok = ok && joined.rows && joined.pool;
    }
    if (!ok) {
        free(start);
        free(keys);
        releaseRows(&joined);
        releasePending(group);
        return;
    }
    memset(start, 0, sizeof(size_t) * (size_t(ylength) + 1));
    for (int y = first; y <= last && held; y++) start[y - ymin + 1] += old->rows[y - old->y0].count;
    for (int b = 0; b < group->npending; b++) {
        const Spans* spans = &group->pending[b];
        for (int i = 0; i < spans->count; i++) start[spans->points[i].y - ymin + 1]++;
    }
    for (int index = 0; index < ylength; index++) start[index + 1] += start[index];
    // Every run and span into the bucket of its scan line; `start` then holds where
    // each bucket ends.
    for (int y = first; y <= last && held; y++) {
        const miSpanRow& row = old->rows[y - old->y0];
        for (uint32_t i = 0; i < row.count; i++) {
            const miSpanRun& run = runAt(old->pool + row.start, row, i);
            keys[start[y - ymin]++] = spanKey(run.x1, run.x2);
        }
    }
    for (int b = 0; b < group->npending; b++) {
        const Spans* spans = &group->pending[b];
        for (int i = 0; i < spans->count; i++) {
            const int x = spans->points[i].x;
            keys[start[spans->points[i].y - ymin]++] = spanKey(x, std::max(x, spanEnd(x, spans->widths[i])));
        }
    }
    size_t n = 0;
    for (int index = 0; index < ylength && out; index++) {
        const int y = ymin + index;
        if (y < group->ymin || y > group->ymax) continue;
        const size_t begin = index ? start[index - 1] : 0, count = start[index] - begin, rowStart = n;
        uint64_t* line = keys + begin;
        sortSpanKeys(line, count);
        for (size_t i = 0; i < count; i++) {
            const int x = keyX(line[i]), end = keyEnd(line[i]);
            if (x >= end) continue;
            if (n > rowStart && x <= out->points[n - 1].x + out->widths[n - 1]) {
                out->widths[n - 1] = std::max(out->widths[n - 1], end - out->points[n - 1].x);
            } else {
                out->points[n] = {int16_t(x), int16_t(y)};
                out->widths[n++] = end - x;
            }
        }
    }
    if (out) out->count = int(n);
    for (int index = 0; index < ylength && !out; index++) {
        const size_t begin = index ? start[index - 1] : 0, count = start[index] - begin;
        miSpanRow& row = joined.rows[index];
        row.start = uint32_t(n);
        uint64_t* line = keys + begin;
        sortSpanKeys(line, count);
        for (size_t i = 0; i < count; i++) {
            const int x = keyX(line[i]), end = keyEnd(line[i]);
            if (x >= end) continue;
            if (n > row.start && x <= joined.pool[n - 1].x2)
                joined.pool[n - 1].x2 = std::max(joined.pool[n - 1].x2, end);
            else
                joined.pool[n++] = {x, end};
        }
        row.count = row.room = row.gap = uint32_t(n - row.start);
        if (row.count) {
            joined.lo = std::min(joined.lo, ymin + index);
            joined.hi = ymin + index;
        }
    }
    joined.used = n;
    joined.size = total;
    joined.runs = n;
    free(start);
    free(keys);
    releaseRows(old);
    if (!out) *old = joined;
    releasePending(group);
}

// Brings the group's waiting batches into its union: a few beside a large union one
// span at a time, else all at once.
void settle(SpanGroup* group) {
    if (group->npending == 0) return;
    if (group->pendingSpans * 16 >= group->rows.runs) {
        joinPending(group);
        return;
    }
    for (int b = 0; b < group->npending; b++) {
        const Spans* spans = &group->pending[b];
        for (int i = 0; i < spans->count; i++) {
            const int x = spans->points[i].x;
            addRun(&group->rows, spans->points[i].y, x, spanEnd(x, spans->widths[i]));
        }
    }
    releasePending(group);
}

bool sameBox(const BoxRec& a, const BoxRec& b) { return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2; }

// Whether the batch is the box: one span over all of its columns on each of its rows,
// in increasing y.
bool isBox(const Spans* spans, const BoxRec& box) {
    if (spans->count != box.y2 - box.y1) return false;
    for (int i = 0; i < spans->count; i++)
        if (spans->points[i].y != box.y1 + i || spans->points[i].x > box.x1 ||
            int64_t(spans->points[i].x) + spans->widths[i] < box.x2)
            return false;
    return true;
}

// Whether some span of the batch lies over all of the box's columns on each of its
// rows, in any order and with rows held more than once (a batch whose rows passed the
// 16 bits a span keeps wraps round onto the same scan lines): the union of such a
// batch is the box.  When the array of rows seen cannot be had it answers no, and the
// batch is taken in span by span as any other.
bool holdsBox(const Spans* spans, const BoxRec& box) {
    const int rows = box.y2 - box.y1;
    if (rows <= 0 || spans->count < rows) return false;
    auto spansBox = [&](int i) {
        const int y = spans->points[i].y;
        return y >= box.y1 && y < box.y2 && spans->points[i].x <= box.x1 &&
               int64_t(spans->points[i].x) + spans->widths[i] >= box.x2;
    };
    // Past this many spans that miss a row of the box or its columns, too few are left.
    const int spare = spans->count - rows;
    int missing = 0;
    for (int i = 0; i < spans->count; i++)
        if (!spansBox(i) && ++missing > spare) return false;
    if (coversBox(spans, box)) return true;
    auto* seen = static_cast<unsigned char*>(miSpanRealloc(nullptr, size_t(rows), 1));
    if (!seen) return false;
    memset(seen, 0, size_t(rows));
    int found = 0;
    for (int i = 0; i < spans->count && found < rows; i++) {
        if (!spansBox(i)) continue;
        unsigned char& row = seen[spans->points[i].y - box.y1];
        found += !row;
        row = 1;
    }
    free(seen);
    return found == rows;
}

// A whole group's box laid out as runs of its rows, the group then held as any other.
// A row that cannot get room is left out.
void spreadWhole(SpanGroup* group) {
    if (!group->whole) return;
    group->whole = false;
    const BoxRec& box = group->box;
    for (int y = box.y1; y < box.y2; y++)
        if (!addRun(&group->rows, y, box.x1, box.x2)) return;
}

}  // namespace

bool miBatchAddsNothing(GCPtr pGC, unsigned long pixel, SpanDataPtr spanData) {
    // Only the foreground group of a line without a background pixel: a group the
    // other one takes pixels out of would need the batch's own pixels.
    if (!spanData || !pGC->pCompositeClip || pixel != pGC->fgPixel || pGC->lineStyle == LineDoubleDash) return false;
    SpanGroup* group = &spanData->fgGroup;
    if (!group->whole || group->count <= 0 || !sameBox(group->box, *RegionExtents(pGC->pCompositeClip))) return false;
    // As appendBatch takes such a batch in: counted, its pixels already the group's.
    if (group->count < INT32_MAX) group->count++;
    return true;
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
    spanGroup->npending = 0;
    spanGroup->pending = nullptr;
    spanGroup->rows = miSpanRows{};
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
    if (repeatCover.open) {
        if (repeatCover.covered && pixel == repeatCover.pixel) {
            releaseSpans(spans);
            return;
        }
        repeatCover.covered = pGC->pCompositeClip && coversBox(spans, *RegionExtents(pGC->pCompositeClip));
        repeatCover.pixel = pixel;
    }
    {
        ForegroundSwap swap(pDrawable, pGC, pixel);
        if (spans->count > 0)
            pGC->ops->FillSpans(pDrawable, pGC, spans->count, spans->points, spans->widths, TRUE);
    }
    releaseSpans(spans);
}

miRepeatCoverScope::miRepeatCoverScope(GCPtr pGC, SpanDataPtr spanData)
    : active_(!repeatCover.open && !spanData && !miSpansCarefulRop(pGC->alu)) {
    if (active_) repeatCover = RepeatCover{true, false, 0};
}

miRepeatCoverScope::~miRepeatCoverScope() {
    if (active_) repeatCover = RepeatCover{};
}

void miAppendSpans(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans) {
    if (spans->count <= 0) {
        releaseSpans(spans);
        return;
    }
    appendBatch(spanGroup, otherGroup, spans, spans->points[0].y, spans->points[spans->count - 1].y, nullptr);
}

namespace {

// Adds a batch whose rows as made were ymin .. ymax (it may have been cut to the
// clip since, down to nothing) to the group, and takes its pixels out of the other
// group when their rows as made meet.  The first batch waits as it is; a later one
// goes into the group's union at once where its spans land near what their rows last
// changed, and waits with the rest, to be joined many at a time; a group that the
// other one takes pixels out of
// (a double-dashed line, whose every dash does) joins them into its union first and
// from then on as they come, so that a line of many dashes costs a search in each of
// a dash's rows, however many dashes came before.
void appendBatch(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans, int ymin, int ymax,
                 const BoxRec* clip) {
    if (ymin < spanGroup->ymin) spanGroup->ymin = ymin;
    if (ymax > spanGroup->ymax) spanGroup->ymax = ymax;
    if (spans->count <= 0) {
        releaseSpans(spans);
        return;
    }
    // A batch cut to `clip` that has every pixel of it, on rows as made that reach
    // over all of its rows.
    const bool covers = clip && ymin <= clip->y1 && clip->y2 - 1 <= ymax && isBox(spans, *clip);
    if (otherGroup && otherGroup->count > 0 && otherGroup->ymin < ymax && ymin < otherGroup->ymax) {
        if (otherGroup->whole && covers) {
            // Everything it held goes, as taking the batch out row by row would leave it.
            otherGroup->whole = false;
            otherGroup->direct = true;
        } else if (otherGroup->count == 1 && otherGroup->npending == 1) {
            // A lone batch: taken out of as made, as it will be filled.
            Spans* other = &otherGroup->pending[0];
            if (other->count > 0 && other->points[0].y <= ymax && ymin <= other->points[other->count - 1].y) {
                miSubtractSpans(other, spans);
                otherGroup->pendingSpans = size_t(other->count);
            }
        } else {
            spreadWhole(otherGroup);
            settle(otherGroup);
            otherGroup->direct = true;
            int first, last;
            if (heldRows(&otherGroup->rows, &first, &last) && first <= ymax && ymin <= last)
                takeBatch(&otherGroup->rows, spans, first, last);
        }
    }
    // The group's pixels all lie in the clip (every batch of it was cut to the clip):
    // with a batch that holds the clip's every pixel they are the clip's, whatever
    // rows the batch had as made; a whole group gains nothing from a batch cut to it.
    if (spanGroup->count > 0 && clip &&
        ((spanGroup->whole && sameBox(*clip, spanGroup->box)) || covers || holdsBox(spans, *clip))) {
        if (!spanGroup->whole) {
            releasePending(spanGroup);
            releaseRows(&spanGroup->rows);
            spanGroup->whole = true;
            spanGroup->box = *clip;
        }
        releaseSpans(spans);
        if (spanGroup->count < INT32_MAX) spanGroup->count++;
        return;
    }
    spreadWhole(spanGroup);
    if (spanGroup->direct) {
        for (int i = 0; i < spans->count; i++) {
            const int x = spans->points[i].x;
            addRun(&spanGroup->rows, spans->points[i].y, x, spanEnd(x, spans->widths[i]));
        }
        releaseSpans(spans);
    } else {
        // Past the first batch (which stays as made, to be filled as it is when it
        // stays alone) the spans of rows with few runs go straight into the union:
        // a line of many dashes over few runs a row costs a short search in each of
        // a dash's rows, instead of sorting the union again every few dashes.
        if (spanGroup->count > 0) {
            joinNearRuns(&spanGroup->rows, spans);
            if (spans->count <= 0) {
                releaseSpans(spans);
                if (spanGroup->count < INT32_MAX) spanGroup->count++;
                return;
            }
        }
        if (spanGroup->npending == spanGroup->size) {
            const int size = (spanGroup->size + 8) * 2;
            auto* grown = static_cast<Spans*>(miSpanRealloc(spanGroup->pending, size_t(size), sizeof(Spans)));
            if (!grown) {
                // No room: the batch is dropped rather than stored past the array.
                releaseSpans(spans);
                return;
            }
            spanGroup->pending = grown;
            spanGroup->size = size;
        }
        spanGroup->pending[spanGroup->npending++] = *spans;
        spanGroup->pendingSpans += size_t(spans->count);
        *spans = Spans{};
        // A lone batch stays as made, however large.
        if (spanGroup->count > 0 && spanGroup->pendingSpans > std::max(kPendingSpans, spanGroup->rows.runs))
            settle(spanGroup);
    }
    if (spanGroup->count < INT32_MAX) spanGroup->count++;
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

void miDisposeSpanGroup(SpanGroup* spanGroup) { emptyGroup(spanGroup); }

void miFillUniqueSpanGroup(DrawablePtr pDrawable, GCPtr pGC, SpanGroup* spanGroup) {
    spreadWhole(spanGroup);
    if (spanGroup->count == 1 && spanGroup->npending == 1) {
        Spans* spans = &spanGroup->pending[0];
        if (spans->count > 0) pGC->ops->FillSpans(pDrawable, pGC, spans->count, spans->points, spans->widths, TRUE);
    } else if (spanGroup->npending > 0 && spanGroup->pendingSpans * 16 >= spanGroup->rows.runs) {
        // Joined straight into the one call.
        Spans out{};
        joinPending(spanGroup, &out);
        if (out.count > 0) pGC->ops->FillSpans(pDrawable, pGC, out.count, out.points, out.widths, TRUE);
        releaseSpans(&out);
    } else if (spanGroup->count > 0) {
        settle(spanGroup);
        // The scan lines of the group's extents, in increasing y; rows outside them
        // (batches whose rows passed the 16 bits a span keeps) are not drawn.
        const miSpanRows& r = spanGroup->rows;
        const int lo = std::max(r.y0, spanGroup->ymin), hi = std::min(r.y0 + r.nrows - 1, spanGroup->ymax);
        size_t total = 0;
        for (int y = lo; y <= hi; y++) total += r.rows[y - r.y0].count;
        Spans out{};
        // When the array cannot be had, nothing of the group is drawn.
        if (total > 0 && total <= INT32_MAX && InitSpans(&out, total)) {
            int n = 0;
            for (int y = lo; y <= hi; y++) {
                const miSpanRow& row = r.rows[y - r.y0];
                for (uint32_t i = 0; i < row.count; i++) {
                    const miSpanRun& run = runAt(r.pool + row.start, row, i);
                    out.points[n].x = int16_t(run.x1);
                    out.points[n].y = int16_t(y);
                    out.widths[n++] = run.x2 - run.x1;
                }
            }
            out.count = n;
            pGC->ops->FillSpans(pDrawable, pGC, out.count, out.points, out.widths, TRUE);
            releaseSpans(&out);
        }
    }
    emptyGroup(spanGroup);
}

void miCleanupSpanData(DrawablePtr pDrawable, GCPtr pGC, SpanDataPtr spanData) {
    if (pGC->lineStyle == LineDoubleDash) {
        ForegroundSwap swap(pDrawable, pGC, pGC->bgPixel);
        miFillUniqueSpanGroup(pDrawable, pGC, &spanData->bgGroup);
    }
    miDisposeSpanGroup(&spanData->bgGroup);
    miFillUniqueSpanGroup(pDrawable, pGC, &spanData->fgGroup);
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

namespace {

// The spans a polygon's batch first has room for.
constexpr size_t kPolySpansFirst = 64;

// The 16-bit period of x: int16_t(x) is x - 65536 * period.
inline int64_t miSpanPeriod(int64_t x) {
    const int64_t v = x + 32768;
    return (v >= 0 ? v : v - 65535) / 65536;
}

}  // namespace

void miFillPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int y,
                      int overall_height, PolyEdgePtr left, PolyEdgePtr right, int left_count, int right_count) {
    if (overall_height <= 0) return;
    if (miBatchAddsNothing(pGC, pixel, spanData)) return;
    // The rows of the composite clip (in FillSpans's coordinates); every row without one.
    BoxRec rows{};
    const bool allRows = !pGC->pCompositeClip;
    if (!allRows) rows = *RegionExtents(pGC->pCompositeClip);
    const size_t room = miClipSpanRoom(pGC, size_t(overall_height));
    // The arrays start small and double up to `room` as spans come: a thin dash
    // across a tall drawable stores a few dozen spans of the clip's rows, and taking
    // room for all of them in every dash costs more than drawing it.
    size_t have = std::min(room, kPolySpansFirst);
    Spans spanRec;
    if (!InitSpans(&spanRec, have)) return;
    // The rows the batch has as made, skipped ones included (span groups only).
    miMadeRows made;
    auto note = [&](int row) { made.note(row); };
    size_t stored = 0;
    // Room for one more span, with fewer than `room` stored: false when the arrays
    // cannot grow.
    auto roomForOne = [&]() {
        if (stored < have) return true;
        const size_t more = std::min(room, have * 2);
        auto* points = static_cast<DDXPointPtr>(miSpanRealloc(spanRec.points, more, sizeof(DDXPointRec)));
        if (points) spanRec.points = points;
        auto* widths = points ? static_cast<int*>(miSpanRealloc(spanRec.widths, more, sizeof(int))) : nullptr;
        if (widths) spanRec.widths = widths;
        if (!points || !widths) return false;
        have = more;
        return true;
    };
    // Whether fewer than `room` spans are stored.
    auto roomLeft = [&]() { return stored < room; };
    // A batch for the span groups is cut to the clip's extents as it is made (its rows
    // already are), which spares the groups a pass over it.
    const bool cut = spanData && !allRows;
    int xorg = 0;
    if (pGC->miTranslate) {
        y += pDrawable->y;
        xorg = pDrawable->x;
    }
    // Whether the current row's span would be stored (it reaches the clip's columns).
    auto storesSpan = [&](const PolyEdgeRec& le, const PolyEdgeRec& re) {
        if (re.x < le.x) return false;
        const int16_t x = int16_t(le.x + xorg);
        return x < rows.x2 && int64_t(x) + (re.x - le.x + 1) > rows.x1;
    };
    // Whether the k rows from the current one lie beside the clip's columns and either
    // all hold a span (bothMade) or none does; leaves the edges of the block's last row
    // in le and re.
    auto besideBlock = [&](const PolyEdgeRec& l0e, const PolyEdgeRec& r0e, int k, PolyEdgeRec& le, PolyEdgeRec& re,
                           bool& bothMade) {
        le = l0e;
        re = r0e;
        miStepPolyEdgeBy(&le, k - 1);
        miStepPolyEdgeBy(&re, k - 1);
        // A span is stored from its left end narrowed to 16 bits with its full width:
        // while the left edge stays in one 16-bit period (edges step monotonically, so
        // both ends in one period put every row between in it) the stored spans are
        // the block's spans moved by whole periods, and their ends' sides tell every
        // row's side.
        const int64_t l0 = int64_t(l0e.x) + xorg, l1 = int64_t(le.x) + xorg;
        const int64_t period = miSpanPeriod(l0);
        const bool onePeriod = miSpanPeriod(l1) == period;
        const int64_t shift = period * 65536;
        const int64_t s0 = l0 - shift, s1 = l1 - shift;
        const int64_t r0 = int64_t(r0e.x) + xorg - shift, r1 = int64_t(re.x) + xorg - shift;
        const bool beside = onePeriod && ((std::max(r0, r1) + 1 <= rows.x1) || std::min(s0, s1) >= rows.x2);
        bothMade = r0e.x >= l0e.x && re.x >= le.x;
        const bool noneMade = r0e.x - l0e.x <= -2 && re.x - le.x <= -2;
        return beside && (bothMade || noneMade);
    };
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
            // A block of the clip's rows whose spans all lie beside its columns stores
            // nothing (a line far wider than the drawable crosses every row of the clip
            // so in each of its dashes): the edges are straight over it, so with their
            // 16-bit ends within range its first and last rows tell the side, and, when
            // both hold a span or both fall two pixels short of one, the rows of the
            // batch it has (rounding moves each edge by less than a pixel).  A row that
            // stores a span starts no such block, so only the others look for one: the
            // rest of the clip's rows at once, or else the longest block a doubling and
            // halving search finds (a thin dash slanting across the drawable stores spans in a
            // few rows only, and its rows before them are crossed in a few steps
            // instead of one test each).
            if (!allRows && !storesSpan(l, r)) {
                const int most = std::min(height, int(rows.y2) - int(int16_t(uint16_t(unsigned(y)))));
                PolyEdgeRec le, re;
                bool bothMade = false;
                int k = 0;
                if (most > 2) {
                    if (besideBlock(l, r, most, le, re, bothMade)) {
                        k = most;
                    } else {
                        // Blocks of 3, 6, 12, ... rows until one fails, then halving
                        // between the last that held (lo; 2 when none did, which is not
                        // tried) and the one that failed (hi): a row where no block
                        // starts costs two tests.
                        int lo = 2, hi = most;
                        PolyEdgeRec lt, rt;
                        bool made2 = false;
                        for (int size = 3; size < most; size *= 2) {
                            if (!besideBlock(l, r, size, lt, rt, made2)) {
                                hi = size;
                                break;
                            }
                            lo = size;
                            le = lt;
                            re = rt;
                            bothMade = made2;
                            if (size > most / 2) break;
                        }
                        while (hi - lo > 1) {
                            const int mid = lo + (hi - lo) / 2;
                            if (besideBlock(l, r, mid, lt, rt, made2)) {
                                lo = mid;
                                le = lt;
                                re = rt;
                                bothMade = made2;
                            } else {
                                hi = mid;
                            }
                        }
                        if (lo > 2) k = lo;
                    }
                }
                if (k > 0) {
                    if (bothMade && roomLeft()) {
                        note(y);
                        note(y + k - 1);
                    }
                    l = le;
                    r = re;
                    miStepPolyEdge(&l);
                    miStepPolyEdge(&r);
                    y += k;
                    height -= k;
                    continue;
                }
            }
            if (r.x >= l.x && roomLeft()) {
                note(y);
                const int16_t x = int16_t(l.x + xorg);
                const int width = r.x - l.x + 1;
                // A span wholly left or right of the clip's columns would be dropped
                // by the fill and by the span groups' cut alike: it is not stored (a
                // wide line far outside the drawable makes millions of them).
                if (allRows || (x < rows.x2 && int64_t(x) + width > rows.x1)) {
                    if (!roomForOne()) {
                        // The batch is dropped whole, as when its arrays cannot be had.
                        spanRec.count = int(stored);
                        releaseSpans(&spanRec);
                        return;
                    }
                    spanRec.points[stored].y = int16_t(y);
                    if (cut) {
                        // Cut to the clip's columns here, as the span groups would cut it.
                        const int x1 = std::max<int>(x, rows.x1);
                        const int x2 = int(std::min<int64_t>(int64_t(x) + width, rows.x2));
                        spanRec.points[stored].x = int16_t(x1);
                        spanRec.widths[stored++] = x2 - x1;
                    } else {
                        spanRec.points[stored].x = x;
                        spanRec.widths[stored++] = width;
                    }
                }
            }
            y++;
            height--;
            miStepPolyEdge(&l);
            miStepPolyEdge(&r);
        }
    }
    spanRec.count = int(stored);
    made.mark(&spanRec, !allRows);
    spanRec.cut = cut;
    fillSpans(pDrawable, pGC, pixel, &spanRec, spanData);
}

void miFillRectPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x, int y,
                          int w, int h) {
    if (!spanData) {
        repeatCover.covered = false;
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
    repeatCover.covered = false;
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
