// Arc geometry shared by the arc drawing code (filled, wide and zero-width arcs):
// the protocol's angle convention, trigonometry that is exact at right angles, the
// floating-point point and arc records, the faces that end a wide arc, the span
// table of a wide ellipse and the path-length map that turns dash lengths into
// angles.  Pure computation on the engine thread.
//
// Angles of the protocol are in 1/64 degree, 0 at three o'clock, counter-clockwise
// as seen on the screen (y grows downward); angle1 is the start, angle2 the signed
// extent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "xserver/include/gcstruct.h"

constexpr int FULLCIRCLE = 360 * 64;
constexpr int THREEQUARTERCIRCLE = 270 * 64;
constexpr int HALFCIRCLE = 180 * 64;
constexpr int QUADRANT = 90 * 64;
constexpr int OCTANT = 45 * 64;

// 1/64 degree to degrees and radians; radians to degrees and back.
constexpr double RadFrom64 = 0.000272707695624114;  // pi / 11520
constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;

// An extent clamped to one turn either way.
inline int miClampExtent(int a) { return a > FULLCIRCLE ? FULLCIRCLE : a < -FULLCIRCLE ? -FULLCIRCLE : a; }

// An angle brought into 0 .. 23039 (a negative multiple of the full circle ends at 0).
inline int miNormalizeAngle(int a) {
    if (a < 0) a = FULLCIRCLE - ((-a) % FULLCIRCLE);
    if (a >= FULLCIRCLE) a %= FULLCIRCLE;
    return a;
}

// A point (polygon vertex, point of an arc face) and an arc with angles in degrees.
typedef struct {
    double x, y;
} SppPointRec, *SppPointPtr;

typedef struct {
    double x, y, width, height;
    double angle1, angle2;
} SppArcRec, *SppArcPtr;

// The end of a wide arc: `center` on the ellipse (the stroke's centre line), `clock`
// and `counterClock` the corners of the stroke's cross-section on either side.
typedef struct _miArcFace {
    SppPointRec clock;
    SppPointRec center;
    SppPointRec counterClock;
} miArcFaceRec, *miArcFacePtr;

// One scan line of a wide ellipse relative to its centre column: a left piece at lx
// of width lw and a right piece at rx of width rw (empty when rw <= 0).
typedef struct {
    int16_t lx, lw, rx, rw;
} miArcSpan;

// The spans of a wide ellipse's upper half, from the top of the stroke down to the
// centre line; the span array follows the header in the same block (room for k + 2
// spans), released with one free.
typedef struct {
    miArcSpan* spans;
    int count1, count2, k;
    uint8_t top, bot, hole;
} miArcSpanData;

// Path lengths along the first quadrant of the ellipse at whole degrees.
typedef struct {
    double map[91];
} dashMap;

// Cosine and sine of an angle in degrees, exact at multiples of 90.
double miDcos(double a);
double miDsin(double a);
// Arc sine in degrees, exact at -1, 0 and 1.
double miDasin(double v);
// The direction of (dx, dy) in degrees, exact on the axes and the diagonals (the
// lower diagonals give 225 and 315).
double miDatan2(double dy, double dx);
// The turn from the direction of point1 to that of point2 seen from center (screen
// coordinates), in (-180, 180].
double angleBetween(SppPointRec center, SppPointRec point1, SppPointRec point2);
// A point of the first quadrant of a y-up frame into quadrant 0..3, in screen
// orientation.
void mirrorSppPoint(int quadrant, SppPointPtr sppPoint);
// The ceiling of a double as an int.  A value outside the int range is clamped to
// it and a NaN (the geometry of a degenerate arc can produce one) gives 0: a cast of
// either to int would be undefined.
inline int ICEIL(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    const int ix = int(x);
    return (ix == x) ? ix : (x >= 0 ? ix + 1 : ix);
}

void computeDashMap(const xArc* arcp, dashMap* map);
// The path length from angle 0 to angle (1/64 degree, any sign) and back.
double angleToLength(int angle, const dashMap* map);
int lengthToAngle(double len, const dashMap* map);
// Advances from startAngle by the dash length *lenp, not beyond endAngle; what is
// left of the dash stays in *lenp.
int computeAngleFromPath(int startAngle, int endAngle, const dashMap* map, int* lenp, int backwards);

// Filled arcs: the PolyFillArc operation of a framebuffer GC.  Each arc is a full
// ellipse, a chord or a pie slice by the GC's arc mode.
void miPolyFillArc(DrawablePtr pDraw, GCPtr pGC, int narcs, xArc* parcs);
// The most spans handed to FillSpans at once.
constexpr int kMaxFillArcSpans = 4 * 1024 * 1024;

// Wide arcs: the set of pixels within half the line width of the ellipse, cut off at
// the two end angles by the stroke's square ends.  Engine thread only: the span
// accumulator below is module state and calls must not interleave.

// The spans of the whole wide ellipse of this size and line width (0 counts as 1):
// one heap block the caller releases with free(); nullptr when it cannot be had.
miArcSpanData* miComputeWideEllipse(int lw, const xArc* parc);
// A full wide ellipse of a solid line straight from its span table, in one FillSpans
// call; nothing when a buffer cannot be had.
void miFillWideEllipse(DrawablePtr pDraw, GCPtr pGC, const xArc* parc);
// One arc segment with the GC's line width: its spans go to the accumulator (an arc
// of zero width or height is one PolyFillRect instead); the faces that are given get
// the segment's two ends (relative to the arc's centre).  Returns the span table it
// used: spdata, or one computed here (the caller then owns it), or nullptr when that
// failed and nothing was drawn.
miArcSpanData* miArcSegment(DrawablePtr pDraw, GCPtr pGC, xArc tarc, miArcFacePtr right, miArcFacePtr left,
                            miArcSpanData* spdata);
// Adds the run [xmin, xmax) to scan line y of the accumulator, merged with the runs
// of that line it overlaps or touches.
void newFinalSpan(int y, int xmin, int xmax);
// Hands every accumulated run to the GC's FillSpans in one sorted call and empties
// the accumulator (also when its buffers cannot be had).
void fillSpans(DrawablePtr pDrawable, GCPtr pGC);
// The runs held by the accumulator now.
int miFinalSpanCount();
// The allocator of the accumulator's row table, run chunks and flush buffers
// (nullptr: malloc).  Blocks are released with free().
using miArcAllocFn = void* (*)(size_t);
void miSetFinalSpanAllocator(miArcAllocFn alloc);

// Arcs with the GC's line width, line style, cap style and join style: each arc is cut
// into segments (one per dash when dashed), the segments are joined where one arc
// ends where the next begins, and the free ends are capped.  Raster functions that
// would combine a pixel twice draw through a one-bit scratch pixmap; the caller's
// arcs are left as they were.
void miWideArc(DrawablePtr pDraw, GCPtr pGC, int narcs, xArc* parcs);

// One segment of a wide arc (the whole arc, or one dash of it).  After the segment,
// `render` flushes the accumulated spans and then draws the caps of the same phase
// up to `cap` and its joins up to `join`; `selfJoin` marks a closed arc that meets
// itself.  `bounds` gets the start face (0) and the end face (1) when it is drawn.
typedef struct _miArcData {
    xArc arc;
    int render;
    int join;
    int cap;
    int selfJoin;
    miArcFaceRec bounds[2];
} miArcDataRec, *miArcDataPtr;

// A cap at face `end` of segment `arcIndex` of the same phase.
typedef struct _miArcCap {
    int arcIndex;
    int end;
} miArcCapRec, *miArcCapPtr;

// A join of face end0 of segment arcIndex0 in phase0 with face end1 of segment
// arcIndex1 in phase1.
typedef struct _miArcJoin {
    int arcIndex0, arcIndex1;
    int phase0, phase1;
    int end0, end1;
} miArcJoinRec, *miArcJoinPtr;

// The segments, caps and joins of one phase: phase 0 holds a solid line or the on
// dashes, phase 1 the off dashes of a double-dashed line.
typedef struct _miPolyArc {
    int narcs;
    miArcDataPtr arcs;
    int ncaps;
    miArcCapPtr caps;
    int njoins;
    miArcJoinPtr joins;
} miPolyArcRec, *miPolyArcPtr;

// The two phases of the arcs under the GC's line style, dashes and dash offset;
// nullptr when memory ran out.  Released with miFreeArcs.
miPolyArcPtr miComputeArcs(xArc* parcs, int narcs, GCPtr pGC);
void miFreeArcs(miPolyArcPtr arcs, GCPtr pGC);
// The points of a floating arc (angles in degrees) appended to *ppPts after the cpt
// points already there, about one a pixel; the count appended, 0 for an arc of no
// size or when the buffer cannot grow.  The buffer stays the caller's.
int miGetArcPts(SppArcPtr parc, int cpt, SppPointPtr* ppPts);
// Fills a polygon of floating points placed at (xTrans + xFtrans, yTrans + yFtrans),
// relative to the drawable.
void miFillSppPoly(DrawablePtr dst, GCPtr pgc, int count, SppPointPtr ptsIn, int xTrans, int yTrans, double xFtrans,
                   double yFtrans);
// x after n additions of m, each rounded as `x += m` is, in far fewer steps (how a
// polygon's edge ends are carried over rows that are not drawn).
double miRepeatedSum(double x, double m, int64_t n);
// The allocator of the wide-arc records, the point buffers of caps and joins and the
// scratch copy of the arcs, in the form of realloc (nullptr: realloc).  Blocks are
// released with free().
using miArcReallocFn = void* (*)(void*, size_t);
void miSetWideArcAllocator(miArcReallocFn alloc);
