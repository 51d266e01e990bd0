// Filled arcs: full ellipses, chords and pie slices scan-converted with incremental
// error terms, one span per half scan line, handed to the GC's FillSpans in batches.
// Integer stepping for every circle and for ellipses up to 800 x 800 (beyond, the
// error terms would overflow 32 bits); the same stepping in doubles otherwise.
// Compiled without fused multiply-adds (see miarc_geom.cpp).
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/mi/miarc.h"

namespace {

// Integer and floating stepping state of one ellipse: xorg is the column right of
// the centre for odd widths, yorg the row of the upper centre line, y the current
// half-height, e the error term with its increments xk, yk and their increments xm,
// ym.
struct miFillArcRec {
    int xorg, yorg, y, dx, dy, e, ym, yk, xm, xk;
};
struct miFillArcDRec {
    int xorg, yorg, y, dx, dy;
    double e, ym, yk, xm, xk;
};

// One edge of a chord or pie slice, stepped a scan line at a time.  x may run far
// outside the 16-bit range for very flat edges of large arcs, so it is kept in 64
// bits; the spans drawn from it always lie between ellipse columns.  An edge with
// dx -1, stepx 0 and e 0 never moves; x +-65536 marks an edge outside the arc.
struct miSliceEdgeRec {
    int64_t x;
    int stepx, deltax;
    int64_t e;
    int64_t dy, dx;
};

struct miArcSliceRec {
    miSliceEdgeRec edge1, edge2;
    int min_top_y, max_top_y, min_bot_y, max_bot_y;
    bool edge1_top, edge2_top, flip_top, flip_bot;
};

bool integerSafe(const xArc* arc) { return arc->width == arc->height || (arc->width <= 800 && arc->height <= 800); }

void miFillArcSetup(const xArc* arc, miFillArcRec* info) {
    info->y = arc->height >> 1;
    info->dy = arc->height & 1;
    info->yorg = arc->y + (arc->height >> 1);
    info->dx = 1 - (arc->width & 1);
    info->xorg = arc->x + (arc->width >> 1) + (arc->width & 1);
    if (arc->width == arc->height) {
        // A circle: the error terms stay small at any size.
        info->ym = 8;
        info->xm = 8;
        info->yk = info->y << 3;
        if (!info->dx) {
            info->xk = 0;
            info->e = -1;
        } else {
            info->y++;
            info->yk += 4;
            info->xk = -4;
            info->e = -(info->y << 3);
        }
    } else {
        info->ym = (int(arc->width) * int(arc->width)) << 3;
        info->xm = (int(arc->height) * int(arc->height)) << 3;
        info->yk = info->y * info->ym;
        if (!info->dy) info->yk -= info->ym >> 1;
        if (!info->dx) {
            info->xk = 0;
            info->e = -(info->xm >> 3);
        } else {
            info->y++;
            info->yk += info->ym;
            info->xk = -(info->xm >> 1);
            info->e = info->xk - info->yk;
        }
    }
}

void miFillArcDSetup(const xArc* arc, miFillArcDRec* info) {
    info->y = arc->height >> 1;
    info->dy = arc->height & 1;
    info->yorg = arc->y + (arc->height >> 1);
    info->dx = 1 - (arc->width & 1);
    info->xorg = arc->x + (arc->width >> 1) + (arc->width & 1);
    info->ym = (double(arc->width) * 8.0) * double(arc->width);
    info->xm = (double(arc->height) * 8.0) * double(arc->height);
    info->yk = info->y * info->ym;
    if (!info->dy) info->yk -= info->ym * 0.5;
    if (!info->dx) {
        info->xk = 0;
        info->e = -(info->xm * 0.125);
    } else {
        info->y++;
        info->yk += info->ym;
        info->xk = -info->xm * 0.5;
        info->e = info->xk - info->yk;
    }
}

// One line of the ellipse: the next half-height and the width of its span.
template <typename Info>
inline void stepEllipse(Info& info, int& x, int& slw) {
    info.e += info.yk;
    while (info.e >= 0) {
        x++;
        info.xk -= info.xm;
        info.e += info.xk;
    }
    info.y--;
    info.yk -= info.ym;
    slw = (x << 1) + info.dx;
    if (info.e == info.xk && slw > 1) slw--;
}

inline void stepEdge(miSliceEdgeRec& edge) {
    edge.x -= edge.stepx;
    edge.e -= edge.dx;
    if (edge.e <= 0) {
        edge.x -= edge.deltax;
        edge.e += edge.dy;
    }
}

// Spans out: each call appends one, clamping nothing (the coordinates are the
// drawable's, 16-bit as the span record holds them).
struct SpanOut {
    DDXPointPtr pts;
    int* wids;
    inline void add(int64_t x, int y, int64_t w) {
        pts->x = int16_t(x);
        pts->y = int16_t(y);
        pts++;
        *wids++ = int(w);
    }
};

template <typename Info, typename Setup>
int fillEllipse(DrawablePtr pDraw, GCPtr pGC, const xArc* arc, DDXPointPtr points, int* widths, Setup setup) {
    Info info;
    setup(arc, &info);
    int x = 0, slw = 0;
    if (pGC->miTranslate) {
        info.xorg += pDraw->x;
        info.yorg += pDraw->y;
    }
    SpanOut out{points, widths};
    while (info.y > 0) {
        stepEllipse(info, x, slw);
        out.add(info.xorg - x, info.yorg - info.y, slw);
        if (info.y + info.dy != 0 && (slw > 1 || info.e != info.xk))
            out.add(info.xorg - x, info.yorg + info.y + info.dy, slw);
    }
    return int(out.pts - points);
}

// The slope of the radius at an angle (1/64 degree) of the arc's ellipse.
void miEllipseAngleToSlope(int angle, unsigned width, unsigned height, int* dxp, int* dyp) {
    switch (angle) {
        case 0:
            *dxp = -1;
            *dyp = 0;
            break;
        case QUADRANT:
            *dxp = 0;
            *dyp = 1;
            break;
        case HALFCIRCLE:
            *dxp = 1;
            *dyp = 0;
            break;
        case THREEQUARTERCIRCLE:
            *dxp = 0;
            *dyp = -1;
            break;
        default: {
            const double d_dx = std::cos(angle * RadFrom64) * width;
            const double d_dy = std::sin(angle * RadFrom64) * height;
            const double scale = std::fabs(d_dx) > std::fabs(d_dy) ? std::fabs(d_dx) : std::fabs(d_dy);
            *dxp = int(std::floor((std::fabs(d_dx) * 32768) / scale + 0.5));
            if (d_dx < 0) *dxp = -*dxp;
            *dyp = int(std::floor((std::fabs(d_dy) * 32768) / scale + 0.5));
            if (d_dy < 0) *dyp = -*dyp;
        }
    }
}

// The starting column and stepping of an edge whose slope dx / dy is already set,
// crossing the ellipse's frame at offset k.
void miGetArcEdge(const xArc* arc, miSliceEdgeRec* edge, int64_t k, bool top, bool left) {
    int64_t y = arc->height >> 1;
    if (!(arc->width & 1)) y++;
    if (!top) {
        y = -y;
        if (arc->height & 1) y--;
    }
    const int64_t xady = k + y * edge->dx;
    int64_t x;
    if (xady <= 0)
        x = -(((-xady) / edge->dy) + 1);
    else
        x = (xady - 1) / edge->dy;
    edge->e = xady - x * edge->dy;
    if ((top && edge->dx < 0) || (!top && edge->dx > 0)) edge->e = edge->dy - edge->e + 1;
    if (left) x++;
    x += arc->x + (arc->width >> 1);
    edge->x = x;
    if (edge->dx > 0) {
        edge->deltax = 1;
        edge->stepx = int(edge->dx / edge->dy);
        edge->dx = edge->dx % edge->dy;
    } else {
        edge->deltax = -1;
        edge->stepx = -int((-edge->dx) / edge->dy);
        edge->dx = (-edge->dx) % edge->dy;
    }
    if (!top) {
        edge->deltax = -edge->deltax;
        edge->stepx = -edge->stepx;
    }
}

inline void fixedEdge(miSliceEdgeRec* edge, int64_t x) {
    edge->x = x;
    edge->stepx = 0;
    edge->deltax = 0;
    edge->e = 0;
    edge->dx = -1;
    edge->dy = 0;
}

void miGetPieEdge(const xArc* arc, int angle, miSliceEdgeRec* edge, bool top, bool left) {
    int dx, dy;
    miEllipseAngleToSlope(angle, arc->width, arc->height, &dx, &dy);
    if (dy == 0) {
        fixedEdge(edge, left ? -65536 : 65536);
        return;
    }
    if (dx == 0) {
        int64_t x = arc->x + (arc->width >> 1);
        if (left && (arc->width & 1))
            x++;
        else if (!left && !(arc->width & 1))
            x--;
        fixedEdge(edge, x);
        return;
    }
    if (dy < 0) {
        dx = -dx;
        dy = -dy;
    }
    int64_t k = (arc->height & 1) ? dx : 0;
    if (arc->width & 1) k += dy;
    edge->dx = int64_t(dx) << 1;
    edge->dy = int64_t(dy) << 1;
    miGetArcEdge(arc, edge, k, top, left);
}

void miFillArcSliceSetup(const xArc* arc, miArcSliceRec* slice, GCPtr pGC) {
    int angle1 = arc->angle1, angle2;
    if (arc->angle2 < 0) {
        angle2 = angle1;
        angle1 += arc->angle2;
    } else {
        angle2 = angle1 + arc->angle2;
    }
    while (angle1 < 0) angle1 += FULLCIRCLE;
    while (angle1 >= FULLCIRCLE) angle1 -= FULLCIRCLE;
    while (angle2 < 0) angle2 += FULLCIRCLE;
    while (angle2 >= FULLCIRCLE) angle2 -= FULLCIRCLE;
    slice->min_top_y = 0;
    slice->max_top_y = arc->height >> 1;
    slice->min_bot_y = 1 - (arc->height & 1);
    slice->max_bot_y = slice->max_top_y - 1;
    slice->flip_top = false;
    slice->flip_bot = false;
    if (pGC->arcMode == ArcPieSlice) {
        slice->edge1_top = angle1 < HALFCIRCLE;
        slice->edge2_top = angle2 <= HALFCIRCLE;
        if (angle2 == 0 || angle1 == HALFCIRCLE) {
            if (angle2 ? slice->edge2_top : slice->edge1_top)
                slice->min_top_y = slice->min_bot_y;
            else
                slice->min_top_y = arc->height;
            slice->min_bot_y = 0;
        } else if (angle1 == 0 || angle2 == HALFCIRCLE) {
            slice->min_top_y = slice->min_bot_y;
            if (angle1 ? slice->edge1_top : slice->edge2_top)
                slice->min_bot_y = arc->height;
            else
                slice->min_bot_y = 0;
        } else if (slice->edge1_top == slice->edge2_top) {
            if (angle2 < angle1) {
                // The slice wraps round the other half: each line of this half is
                // cut in two.
                slice->flip_top = slice->edge1_top;
                slice->flip_bot = !slice->edge1_top;
            } else if (slice->edge1_top) {
                slice->min_top_y = 1;
                slice->min_bot_y = arc->height;
            } else {
                slice->min_bot_y = 0;
                slice->min_top_y = arc->height;
            }
        }
        miGetPieEdge(arc, angle1, &slice->edge1, slice->edge1_top, !slice->edge1_top);
        miGetPieEdge(arc, angle2, &slice->edge2, slice->edge2_top, slice->edge2_top);
        return;
    }

    // A chord: the line between the arc's end points.
    const double w2 = double(arc->width) / 2.0, h2 = double(arc->height) / 2.0;
    double x1, y1, x2, y2;
    bool isInt1 = true, isInt2 = true;
    auto endPoint = [&](int angle, double& x, double& y, bool& isInt) {
        if (angle == 0 || angle == HALFCIRCLE) {
            x = angle ? -w2 : w2;
            y = 0.0;
        } else if (angle == QUADRANT || angle == THREEQUARTERCIRCLE) {
            x = 0.0;
            y = angle == QUADRANT ? h2 : -h2;
        } else {
            x = std::cos(angle * RadFrom64) * w2;
            y = std::sin(angle * RadFrom64) * h2;
            isInt = false;
        }
    };
    endPoint(angle1, x1, y1, isInt1);
    endPoint(angle2, x2, y2, isInt2);
    double dx = x2 - x1, dy = y2 - y1;
    if (arc->height & 1) {
        y1 -= 0.5;
        y2 -= 0.5;
    }
    if (arc->width & 1) {
        x1 += 0.5;
        x2 += 0.5;
    }
    int signdy = 1, signdx = 1;
    if (dy < 0) {
        dy = -dy;
        signdy = -1;
    }
    if (dx < 0) {
        dx = -dx;
        signdx = -1;
    }
    if (isInt1 && isInt2) {
        slice->edge1.dx = int64_t(dx * 2);
        slice->edge1.dy = int64_t(dy * 2);
    } else {
        const double scale = dx > dy ? dx : dy;
        // End points that coincide give no slope: a horizontal chord.
        slice->edge1.dx = scale > 0 ? int64_t(std::floor((dx * 32768) / scale + 0.5)) : 0;
        slice->edge1.dy = scale > 0 ? int64_t(std::floor((dy * 32768) / scale + 0.5)) : 0;
    }
    if (!slice->edge1.dy) {
        // A horizontal chord: it only limits the rows.
        if (signdx < 0) {
            const int y = int(std::floor(y1 + 1.0));
            if (y >= 0) {
                slice->min_top_y = y;
                slice->min_bot_y = arc->height;
            } else {
                slice->max_bot_y = -y - (arc->height & 1);
            }
        } else {
            const int y = int(std::floor(y1));
            if (y >= 0) {
                slice->max_top_y = y;
            } else {
                slice->min_top_y = arc->height;
                slice->min_bot_y = -y - (arc->height & 1);
            }
        }
        slice->edge1_top = true;
        fixedEdge(&slice->edge1, 65536);
        slice->edge2 = slice->edge1;
        slice->edge2_top = false;
    } else if (!slice->edge1.dx) {
        // A vertical chord.
        if (signdy < 0) x1 -= 1.0;
        fixedEdge(&slice->edge1, int64_t(std::ceil(x1)) + arc->x + (arc->width >> 1));
        slice->edge1_top = signdy < 0;
        slice->edge2 = slice->edge1;
        slice->edge2_top = !slice->edge1_top;
    } else {
        if (signdx < 0) slice->edge1.dx = -slice->edge1.dx;
        if (signdy < 0) slice->edge1.dx = -slice->edge1.dx;
        const int64_t k = int64_t(
            std::ceil(((x1 + x2) * double(slice->edge1.dy) - (y1 + y2) * double(slice->edge1.dx)) / 2.0));
        slice->edge2.dx = slice->edge1.dx;
        slice->edge2.dy = slice->edge1.dy;
        slice->edge1_top = signdy < 0;
        slice->edge2_top = !slice->edge1_top;
        miGetArcEdge(arc, &slice->edge1, k, slice->edge1_top, !slice->edge1_top);
        miGetArcEdge(arc, &slice->edge2, k, slice->edge2_top, slice->edge2_top);
    }
}

// One half line of a slice: [xl, xr], or with flip the two pieces either side of
// the missing wedge.
inline void addSliceSpans(SpanOut& out, bool flip, int64_t xl, int64_t xr, int xorg, int x, int slw, int ya) {
    if (!flip) {
        if (xr >= xl) out.add(xl, ya, xr - xl + 1);
        return;
    }
    int64_t xc = int64_t(xorg) - x;
    if (xr >= xc) out.add(xc, ya, xr - xc + 1);
    xc += slw - 1;
    if (xc >= xl) out.add(xl, ya, xc - xl + 1);
}

template <typename Info, typename Setup>
int fillSlice(DrawablePtr pDraw, GCPtr pGC, const xArc* arc, DDXPointPtr points, int* widths, Setup setup) {
    Info info;
    miArcSliceRec slice;
    setup(arc, &info);
    miFillArcSliceSetup(arc, &slice, pGC);
    int x = 0, slw = 0;
    if (pGC->miTranslate) {
        info.xorg += pDraw->x;
        info.yorg += pDraw->y;
        slice.edge1.x += pDraw->x;
        slice.edge2.x += pDraw->x;
    }
    SpanOut out{points, widths};
    while (info.y > 0) {
        stepEllipse(info, x, slw);
        stepEdge(slice.edge1);
        stepEdge(slice.edge2);
        if (info.y >= slice.min_top_y && info.y <= slice.max_top_y) {
            int64_t xl = info.xorg - x, xr = xl + slw - 1;
            if (slice.edge1_top && slice.edge1.x < xr) xr = slice.edge1.x;
            if (slice.edge2_top && slice.edge2.x > xl) xl = slice.edge2.x;
            addSliceSpans(out, slice.flip_top, xl, xr, info.xorg, x, slw, info.yorg - info.y);
        }
        if (info.y >= slice.min_bot_y && info.y <= slice.max_bot_y) {
            int64_t xl = info.xorg - x, xr = xl + slw - 1;
            if (!slice.edge1_top && slice.edge1.x > xl) xl = slice.edge1.x;
            if (!slice.edge2_top && slice.edge2.x < xr) xr = slice.edge2.x;
            addSliceSpans(out, slice.flip_bot, xl, xr, info.xorg, x, slw, info.yorg + info.y + info.dy);
        }
    }
    return int(out.pts - points);
}

// The spans an arc may produce (the batch's buffer size).
inline size_t arcSpanCount(const xArc& arc, GCPtr pGC) {
    size_t n = arc.height;
    if (pGC->arcMode == ArcPieSlice && arc.angle2 < FULLCIRCLE && arc.angle2 > -FULLCIRCLE) n += (size_t(arc.height) + 1) / 2;
    return n;
}

}  // namespace

void miPolyFillArc(DrawablePtr pDraw, GCPtr pGC, int narcs_all, xArc* parcs) {
    while (narcs_all > 0) {
        // A batch: as many arcs as keep the span count within the limit (at least one).
        size_t n = 0;
        int narcs = 0;
        for (; narcs < narcs_all; narcs++) {
            const size_t add = arcSpanCount(parcs[narcs], pGC);
            if (narcs > 0 && n + add > size_t(kMaxFillArcSpans)) break;
            n += add;
        }
        // One block: the points, then the widths.
        void* block = n ? malloc(n * (sizeof(DDXPointRec) + sizeof(int))) : nullptr;
        DDXPointPtr points = static_cast<DDXPointPtr>(block);
        int* widths = block ? reinterpret_cast<int*>(points + n) : nullptr;
        if (block) {
            DDXPointPtr pts = points;
            int* wids = widths;
            for (int i = 0; i < narcs; i++) {
                const xArc* arc = &parcs[i];
                if (arc->angle2 == 0 || arc->width == 0 || arc->height == 0 ||
                    (arc->width == 1 && (arc->height & 1)))
                    continue;
                int made;
                if (arc->angle2 >= FULLCIRCLE || arc->angle2 <= -FULLCIRCLE) {
                    made = integerSafe(arc) ? fillEllipse<miFillArcRec>(pDraw, pGC, arc, pts, wids, miFillArcSetup)
                                            : fillEllipse<miFillArcDRec>(pDraw, pGC, arc, pts, wids, miFillArcDSetup);
                } else {
                    made = integerSafe(arc) ? fillSlice<miFillArcRec>(pDraw, pGC, arc, pts, wids, miFillArcSetup)
                                            : fillSlice<miFillArcDRec>(pDraw, pGC, arc, pts, wids, miFillArcDSetup);
                }
                pts += made;
                wids += made;
            }
            if (pts != points) pGC->ops->FillSpans(pDraw, pGC, int(pts - points), points, widths, FALSE);
        }
        // A batch whose buffer cannot be had is skipped; the next ones are tried.
        free(block);
        parcs += narcs;
        narcs_all -= narcs;
    }
}
