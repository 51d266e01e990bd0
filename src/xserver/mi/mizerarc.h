// Thin arcs (line width 0): single pixels stepped along the ellipse with an integer
// midpoint algorithm, one octant of one quadrant at a time, all four quadrants
// generated together by symmetry.  The stepping state comes from miZeroArcSetup; the
// framebuffer's own arc drawers step with the same state and the inline steps below.
// Engine thread only.
#pragma once

#include "xserver/include/gcstruct.h"
#include "xserver/include/scrnintstr.h"

// A point of the stepping path where the quadrant mask changes; x = 65536 or
// y = 65536 means "not on this coordinate".
typedef struct {
    int x, y, mask;
} miZeroArcPtRec;

// The stepping state of one thin arc and where along the path its ends lie.
//
// Quadrant bits of the masks: bit 1 the pixel (xorg + x, yorg + y), bit 2
// (xorgo - x, yorg + y), bit 4 (xorgo - x, yorgo - y), bit 8 (xorg + x, yorgo - y);
// with y counted from the top edge: upper right, upper left, lower left, lower right.
typedef struct {
    int x, y;                // position within the quadrant
    int k1, k3, a, b, d;     // error terms
    int dx, dy;              // the diagonal-free step: (1, 0), then (0, 1) after the octant change
    int alpha, beta;         // 4 width^2 and 4 height^2 of an ellipse
    int xorg, yorg;          // the top centre pixel
    int xorgo, yorgo;        // the mirror origins
    int w, h;                // (width + 1) / 2 and height / 2
    int initialMask;         // quadrants drawn from the start
    miZeroArcPtRec start, altstart, end, altend;
    int firstx, firsty;      // the start point on the path (dashing)
    int startAngle, endAngle;  // normalised, 1/64 degree
} miZeroArcRec;

// Largest side of a non-circular ellipse the stepping's error terms hold.
constexpr int kZeroArcMaxEllipse = 800;

// True when the arc can be stepped: a circle, or an ellipse of at most 800 x 800.
inline bool miCanZeroArc(const xArc* arc) {
    return arc->width == arc->height || (arc->width <= kZeroArcMaxEllipse && arc->height <= kZeroArcMaxEllipse);
}

// Fills the stepping state.  Returns true only when ok360 is set and the arc is a
// full ellipse with width and height non-zero (it may then be drawn without masks).
Bool miZeroArcSetup(const xArc* arc, miZeroArcRec* info, Bool ok360);

// The pixels of a solid thin arc (drawable coordinates), written from pts onwards;
// returns the end of what was written.  The buffer holds at least 4 x
// (larger side + smaller side / 2) points.  No pixel is produced twice.
DDXPointPtr miZeroArcPts(const xArc* arc, DDXPointPtr pts);

// The PolyArc of line width 0 for any drawable, fill style and line style.  Ellipses
// larger than 800 in either direction (circles excepted) go to miWideArc one by one,
// before the others.
void miZeroPolyArc(DrawablePtr pDraw, GCPtr pGC, int narcs, xArc* parcs);

// The steps shared by the point generator and the framebuffer's arc drawers.
//
// The octant change, when the error a has gone negative: at the end of the quadrant
// the stepping stops moving; otherwise the terms switch to the second octant.
inline void miZeroArcOctantShift(const miZeroArcRec& info, int y, int& a, int& b, int& d, int& k1, int& k3, int& dx,
                                 int& dy) {
    if (a >= 0) return;
    if (y == info.h) {
        d = -1;
        a = b = k1 = 0;
        return;
    }
    dx = k1 * 2 - k3;
    k1 = dx - k1;
    k3 = -k3;
    b = b + a - (k1 >> 1);
    d = b + ((-a) >> 1) - d + (k3 >> 3);
    if (dx < 0)
        a = -((-dx) >> 1) - a;
    else
        a = (dx >> 1) - a;
    dx = 0;
    dy = 1;
}

// One step along the ellipse: the straight step while d < 0, else the diagonal.
inline void miZeroArcStep(int& x, int& y, int& a, int& b, int& d, int k1, int k3, int dx, int dy) {
    b -= k1;
    if (d < 0) {
        x += dx;
        y += dy;
        a += k1;
        d += b;
    } else {
        x++;
        y++;
        a += k3;
        d -= a;
    }
}

// One step of the first octant of an even circle (the other octant is mirrored).
inline void miZeroArcCircleStep(int& x, int& y, int& a, int& b, int& d, int k1, int k3) {
    b -= k1;
    x++;
    if (d < 0) {
        a += k1;
        d += b;
    } else {
        y++;
        a += k3;
        d -= a;
    }
}
