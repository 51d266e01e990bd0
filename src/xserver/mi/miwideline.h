// Wide lines (line width 1 or more): every segment, join and cap becomes a small
// convex polygon or a disc, rasterised into horizontal spans for the GC's FillSpans.
// Underneath are an exact integer edge stepper for polygons with real-valued
// vertices, the builder of left and right edge chains, the span filler, and the span
// groups that gather every span of one line when drawing a pixel twice would change
// the result (xor and the other functions of miSpansCarefulRop), so that each pixel
// is drawn once.  Engine thread only.
//
// Coordinates handed to these functions are drawable-relative; spans reach FillSpans
// in screen coordinates when the GC's miTranslate is set (the drawable's x, y added).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "xserver/include/gcstruct.h"

#ifndef LineOnOffDash
#define LineOnOffDash 1
#endif
#ifndef LineDoubleDash
#define LineDoubleDash 2
#endif
#ifndef CapNotLast
#define CapNotLast 0
#endif
#ifndef CapRound
#define CapRound 2
#endif
#ifndef CapProjecting
#define CapProjecting 3
#endif
#ifndef JoinRound
#define JoinRound 1
#endif
#ifndef JoinBevel
#define JoinBevel 2
#endif

// A miter whose point lies further from the join point than half the line width
// times the square root of this becomes a bevel: 1 / sin^2(5.5 degrees), the ratio
// at the minimum miter angle of 11 degrees.
constexpr double SQSECANT = 108.856472512142;

// ---- Span batches and groups (mispans.cpp) -------------------------------------------

// One batch of spans: the left end of each span and its width in pixels.  Batches
// made here run in increasing y, one span a scan line.
typedef struct {
    int count;
    DDXPointPtr points;
    int* widths;
    // Set by a maker that left out rows outside the clip: the first and last rows the
    // batch would have had (16-bit, as stored), which the span groups go by.
    bool made = false;
    int madeMin = 0, madeMax = 0;
    // Set by a maker that cut the spans to the composite clip's extents already.
    bool cut = false;
} Spans;

// The pixels x1 .. x2 - 1 of one scan line.
struct miSpanRun {
    int x1, x2;
};

// One scan line of a union: `count` runs in a block of `room` from `start` in the
// pool, with the free room between the runs before `gap` and the others, where the
// last change was made: the next change of a line drawn along nearby moves few runs.
struct miSpanRow {
    uint32_t start, count, room, gap;
};

// Pixels gathered scan line by scan line: rows[i] holds the runs of scan line y0 + i,
// sorted by x, apart and not touching, so that adding or taking out a span costs a
// search in its own scan line.  The runs of every row live in one pool; a row that
// outgrows its room moves to the pool's end with twice the room.
struct miSpanRows {
    int y0 = 0, nrows = 0;
    miSpanRow* rows = nullptr;
    miSpanRun* pool = nullptr;
    size_t used = 0, size = 0;  // runs of the pool handed out, and its capacity
    size_t runs = 0;            // runs held
    // No row outside lo .. hi has a run (lo > hi: none has).
    int lo = 32767, hi = -32768;
};

// The batches of one pixel: `count` the batches taken in, ymin .. ymax the scan lines
// they cover as made (an empty group has ymin 32767 and ymax -32768).  The first
// batch waits as made in `pending` (`npending` of room for `size`, `pendingSpans`
// spans in all); a later batch's spans go into the union `rows` at once where they
// land near their row's last change, and the others wait in `pending` to be joined
// into it a great many at a time; once the other group of a double-dashed line has
// taken pixels out of this one (`direct`) every span goes in as it comes.  A group
// of one batch is filled with it as it is.  A group `whole`
// holds every pixel of `box` (the composite clip's extents) and no other, with
// nothing in `pending` or `rows`: a batch that covers the box leaves the group so,
// and the next batches of a line whose dashes each cover the drawable cost no search
// in their rows.
typedef struct {
    int count;
    int size, npending;
    Spans* pending;
    size_t pendingSpans;
    bool direct;
    miSpanRows rows;
    int ymin, ymax;
    bool whole;
    BoxRec box;
} SpanGroup;

// The groups of the foreground and (double-dashed lines) the background pixel.
typedef struct {
    SpanGroup fgGroup;
    SpanGroup bgGroup;
} SpanDataRec, *SpanDataPtr;

// The functions for which drawing a pixel twice differs from drawing it once:
// andReverse, xor, nor, equiv, invert, orReverse and nand.
inline bool miSpansCarefulRop(int alu) { return (alu & 0xc) == 8 || (alu & 3) == 2; }

// The span data for a line of npt points under the GC: the caller's record with its
// groups empty when the function draws a pixel twice differently and the line can
// overlap itself (3 or more points, or round caps); NULL when spans may be filled
// as they are made.
SpanDataPtr miSetupSpanData(GCPtr pGC, SpanDataPtr spanData, int npt);
void miInitSpanGroup(SpanGroup* spanGroup);
// Allocates room for nspans spans (count 0); false, with nothing kept, when either
// array cannot be had.
Bool InitSpans(Spans* spans, size_t nspans);
// Hands a batch on and consumes it: without span data straight to FillSpans, with
// the foreground changed to `pixel` for the call when they differ; with span data
// into the group of its pixel, taken out of the other group where a double-dashed
// line's two pixels overlap.
void fillSpans(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, Spans* spans, SpanDataPtr spanData);
// Adds a batch to the group (consumed; an empty batch is released, and spans the
// union cannot get room for are left out) and takes its pixels out of `otherGroup`
// (may be NULL) when their scan lines meet.
void miAppendSpans(SpanGroup* spanGroup, SpanGroup* otherGroup, Spans* spans);
// Fills the group with one sorted FillSpans call, overlapping and touching spans of
// a scan line merged, and empties it.  When the array of that call cannot be had
// nothing of the group is drawn (and it is emptied all the same).
void miFillUniqueSpanGroup(DrawablePtr pDrawable, GCPtr pGC, SpanGroup* spanGroup);
// Releases everything the group holds and empties it.
void miDisposeSpanGroup(SpanGroup* spanGroup);
// Fills the background group (double-dashed lines, in the GC's background pixel)
// and then the foreground group, and releases both.
void miCleanupSpanData(DrawablePtr pDrawable, GCPtr pGC, SpanDataPtr spanData);
// For the length of one wide line drawn without span data in a function that
// leaves a pixel as it is when drawn again (every function miSpansCarefulRop leaves
// out), a batch whose spans cover every pixel of the composite clip's extents in the
// same pixel as the last such batch, with nothing else drawn since, changes nothing
// and is not filled: a line of many dashes wider than the drawable, each covering
// all of it, then costs one fill instead of one for every dash.  Does nothing with
// span data or in any other function.  Engine thread only; scopes do not nest.
class miRepeatCoverScope {
public:
    miRepeatCoverScope(GCPtr pGC, SpanDataPtr spanData);
    ~miRepeatCoverScope();
    miRepeatCoverScope(const miRepeatCoverScope&) = delete;
    miRepeatCoverScope& operator=(const miRepeatCoverScope&) = delete;

private:
    bool active_;
};
// True, with the batch counted, when a batch in `pixel` would add nothing to the span
// data: its group holds every pixel of the composite clip's extents already (a line
// whose dashes or caps each cover the drawable makes it so with the first of them)
// and no other group takes pixels out of it, so the cut batch would be dropped as
// it came.  Its makers then need not make it.
bool miBatchAddsNothing(GCPtr pGC, unsigned long pixel, SpanDataPtr spanData);
// Sorts numSpans (at least 2) spans of one scan line by x.
void QuickSortSpansX(DDXPointRec points[], int widths[], int numSpans);

// 0 when scan line y, narrowed to 16 bits as a span stores it, is a row of `box`;
// otherwise how many scan lines on the first such row is (a whole period of 16-bit
// rows when the box has none).
[[gnu::always_inline]] inline int miRowsToClip(int y, const BoxRec& box) {
    if (box.y1 >= box.y2) return 65536;
    const int w = int16_t(uint16_t(unsigned(y)));
    if (w >= box.y1 && w < box.y2) return 0;
    return w < box.y1 ? box.y1 - w : 65536 - w + box.y1;
}
// The spans a batch of `rows` consecutive scan lines can keep when its makers leave
// out the rows outside the GC's composite clip: the clip's height once for every
// 16-bit period the rows touch, at most `rows` (all of them without a clip).
size_t miClipSpanRoom(GCPtr pGC, size_t rows);
// The first and last rows a batch has as made (16-bit, as stored), rows left out for
// the clip included, for the span groups to go by (Spans::made).
struct miMadeRows {
    bool any = false;
    int first = 0, last = 0;
    [[gnu::always_inline]] void note(int row) {
        const int stored = int16_t(uint16_t(unsigned(row)));
        if (!any) first = stored;
        last = stored;
        any = true;
    }
    void mark(Spans* spans, bool clipped) const {
        spans->made = clipped && any;
        spans->madeMin = first;
        spans->madeMax = last;
    }
};

// The allocator of the span arrays, batch arrays and buckets, in the form of realloc
// (nullptr: realloc).  Blocks are released with free().
using miSpanReallocFn = void* (*)(void*, size_t);
void miSetSpanAllocator(miSpanReallocFn alloc);
// count * size bytes through that allocator; nullptr on overflow or failure (the old
// block is then left as it was).
void* miSpanRealloc(void* p, size_t count, size_t size);

// ---- Edges and polygon fill (mispans.cpp) --------------------------------------------

// One edge of a polygon stepped a scan line at a time: `x` the pixel on the current
// scan line, `stepx` whole pixels a line, `signdx` +1 or -1, `e` the error term
// (compared with 0), dx / dy the fractional step (0 <= dx < dy).
typedef struct {
    int height;
    int x;
    int stepx;
    int signdx;
    int e;
    int dy;
    int dx;
} PolyEdgeRec, *PolyEdgePtr;

// A vertex relative to an integer origin.
typedef struct {
    double x, y;
} PolyVertexRec, *PolyVertexPtr;

// The direction of the edge leaving a vertex and its line offset x0 * dy - y0 * dx
// for any point (x0, y0) of it.
typedef struct {
    int dx, dy;
    double k;
} PolySlopeRec, *PolySlopePtr;

// The ceiling used by the edge builders: the value truncated toward zero, plus 1
// when it is positive and not whole.
inline int miWideCeil(double v) {
    const int i = int(v);
    return (i == v) ? i : (v >= 0 ? i + 1 : i);
}

// Sets up the edge through (x0, y0) (relative to the origin xi, yi) with the line
// offset k and direction (dx, dy); a left edge (left 1) starts one pixel further
// right.  Returns the first scan line the edge covers (absolute).  The height is
// the caller's.
int miPolyBuildEdge(double x0, double y0, double k, int dx, int dy, int xi, int yi, int left, PolyEdgePtr edge);
// Edges miPolyBuildEdge has set up since the program started (the cost of long
// dashed lines shows in it).
extern unsigned long miPolyEdgesBuilt;

// One scan line down.
[[gnu::always_inline]] inline void miStepPolyEdge(PolyEdgePtr edge) {
    edge->x += edge->stepx;
    edge->e += edge->dx;
    if (edge->e > 0) {
        edge->x += edge->signdx;
        edge->e -= edge->dy;
    }
}

// `rows` scan lines down at once, the same as that many miStepPolyEdge calls: the
// error term stays in (-dy, 0], so the carries are the ceiling of its growth over
// dy. x is kept in int's range.
[[gnu::always_inline]] inline void miStepPolyEdgeBy(PolyEdgePtr edge, int rows) {
    const int64_t total = int64_t(edge->e) + int64_t(rows) * edge->dx;
    const int64_t carries = total > 0 ? (total + edge->dy - 1) / edge->dy : 0;
    const int64_t x = int64_t(edge->x) + int64_t(rows) * edge->stepx + carries * edge->signdx;
    edge->x = int(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
    edge->e = int(total - carries * edge->dy);
}

// The left and right edge chains (up to 4 edges each) of a convex polygon of
// `count` vertices, slope i leaving vertex i; returns the top scan line, the edge
// counts and the overall height.
int miPolyBuildPoly(const PolyVertexRec* vertices, const PolySlopeRec* slopes, int count, int xi, int yi,
                    PolyEdgePtr left, PolyEdgePtr right, int* pnleft, int* pnright, int* h);

// Fills between the chains from scan line y for overall_height lines.
void miFillPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int y,
                      int overall_height, PolyEdgePtr left, PolyEdgePtr right, int left_count, int right_count);
// A rectangle: PolyFillRect without span data, else one span a row into the groups.
void miFillRectPolyHelper(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x, int y,
                          int w, int h);
// One pixel in `pixel` (span data is not used).
void miLineOnePoint(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x, int y);

// ---- Segments, joins and caps (miwideline.cpp) ---------------------------------------

// One end of a wide segment: (xa, ya) the offset from the end point to the corner on
// the segment's left side, (dx, dy) the direction pointing into the segment, (x, y)
// the end point, k the line offset of the face's side.
typedef struct {
    double xa, ya;
    int dx, dy;
    int x, y;
    double k;
} LineFaceRec, *LineFacePtr;

// One segment with the GC's line width: a rectangle when axis-parallel (projecting
// ends add lw >> 1 at the start, (lw + 1) >> 1 at the end), else a quadrilateral;
// leftFace gets the face at (x1, y1), rightFace the one at (x2, y2).
void miWideSegment(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x1, int y1,
                   int x2, int y2, Bool projectLeft, Bool projectRight, LineFacePtr leftFace, LineFacePtr rightFace);
// The join of the right face of one segment (pRight) with the left face of the next
// (pLeft) in the GC's join style.  The faces are changed.
void miLineJoin(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, LineFacePtr pLeft,
                LineFacePtr pRight);
// A disc of diameter lw for a round cap (one face) or a round join (both faces).
// isInt: centred on the face's end point; else on (xorg, yorg).  Discs are cut at
// the faces when the line is not solid or wider than 2 and either the caps are round
// and the joins are not, or the joins are round and the caps are butt.  Only the
// disc's rows that land in the composite clip are made: its cost follows the clip's
// height, not the width.
void miLineArc(DrawablePtr pDraw, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, LineFacePtr leftFace,
               LineFacePtr rightFace, double xorg, double yorg, Bool isInt);
// The clip edge of a round join on one face, and of a round cap: the edge's first
// scan line; *leftEdge tells whether it bounds the spans on the left.
int miRoundJoinFace(LineFacePtr face, PolyEdgePtr edge, Bool* leftEdge);
int miRoundCapClip(LineFacePtr face, Bool isInt, PolyEdgePtr edge, Bool* leftEdge);

// The projecting cap on a line's first face, on its start side: for a horizontal
// face half the width back from the end point (its column included); for a sloped
// one the quadrilateral between the face's side lines from the line through the end
// point back to its parallel half the width away.  A vertical face gets the column
// of the line's width from half the width above the end point down to the far end
// of the segment when the segment runs down, and from the end point down over the
// segment's length and half the width when it runs up.
void miLineProjectingCap(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData,
                         LineFacePtr face);
