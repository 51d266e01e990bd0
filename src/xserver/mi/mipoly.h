// Polygon fill: the FillPolygon operation of a framebuffer GC.  Convex polygons take
// a two-edge walk, every other shape a scan-line edge table with an active edge
// table, by the GC's fill rule (even-odd or winding).  Engine thread only.
#pragma once

#include <cstdint>

#include "xserver/include/gcstruct.h"
#include "xserver/include/scrnintstr.h"

// Shape hints and coordinate modes of the request.
#define Complex 0
#define Nonconvex 1
#define Convex 2
#define CoordModeOrigin 0
#define CoordModePrevious 1

// A vertex in 32 bits: absolute, with the drawable's origin added where the GC asks,
// so that no coordinate wraps at 16 bits.
typedef struct {
    int32_t x, y;
} WidePoint;

// The integer stepper of one edge: minor is the current x, d the decision variable,
// m the whole step per scan line and m1 the step one column further out.
typedef struct {
    int minor, d, m, m1, incr1, incr2;
} BRESINFO;

typedef struct _EdgeTableEntry {
    int ymax;  // the last scan line of the edge
    BRESINFO bres;
    struct _EdgeTableEntry* next;  // active edge table links
    struct _EdgeTableEntry* back;
    struct _EdgeTableEntry* nextWETE;  // the winding list
    int ClockWise;  // 1: the edge runs down from the previous point to the current one
} EdgeTableEntry;

typedef struct _ScanLineList {
    int scanline;
    EdgeTableEntry* edgelist;  // the edges that start on this line, by x
    struct _ScanLineList* next;
} ScanLineList;

typedef struct {
    int ymax, ymin;
    ScanLineList scanlines;  // a head before the first list
} EdgeTable;

// Scan-line lists are taken from blocks of 25; the first block lives with the call.
#define SLLSPERBLOCK 25
typedef struct _ScanLineListBlock {
    ScanLineList SLLs[SLLSPERBLOCK];
    struct _ScanLineListBlock* next;
} ScanLineListBlock;

void miFillPolygon(DrawablePtr dst, GCPtr pgc, int shape, int mode, int count, DDXPointPtr pPts);

// The two paths over converted points.
void miFillConvexPoly(DrawablePtr dst, GCPtr pgc, int count, const WidePoint* ptsIn);
void miFillGeneralPoly(DrawablePtr dst, GCPtr pgc, int count, const WidePoint* ptsIn);

// Active edge table helpers: merge new edges (sorted by x) into the table, rebuild the
// winding list, sort the table by x (true when anything moved).
void miloadAET(EdgeTableEntry* AET, EdgeTableEntry* ETEs);
void micomputeWAET(EdgeTableEntry* AET);
bool miInsertionSort(EdgeTableEntry* AET);

// Stepper set-up for an edge from (x1, y1) down dy > 0 lines to x2, and one step.
inline void miBresInit(int dy, int x1, int x2, BRESINFO* b) {
    const int dx = x2 - x1;
    b->minor = x1;
    b->m = dx / dy;
    if (dx < 0) {
        b->m1 = b->m - 1;
        b->incr1 = -2 * dx + 2 * dy * b->m1;
        b->incr2 = -2 * dx + 2 * dy * b->m;
        b->d = 2 * b->m * dy - 2 * dx - 2 * dy;
    } else {
        b->m1 = b->m + 1;
        b->incr1 = 2 * dx - 2 * dy * b->m1;
        b->incr2 = 2 * dx - 2 * dy * b->m;
        b->d = -2 * b->m * dy + 2 * dx;
    }
}

inline void miBresStep(BRESINFO* b) {
    const bool far = b->m1 > 0 ? b->d > 0 : b->d >= 0;
    if (far) {
        b->minor += b->m1;
        b->d += b->incr1;
    } else {
        b->minor += b->m;
        b->d += b->incr2;
    }
}
