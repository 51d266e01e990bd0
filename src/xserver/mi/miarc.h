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
// The ceiling of a double as an int.
inline int ICEIL(double x) {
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
