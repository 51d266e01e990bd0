// Thin arcs: the stepping set-up, the solid and the dashed point generators, and the
// PolyArc of line width 0 through the GC's PolyPoint or FillSpans.
#include "xserver/mi/mizerarc.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "xserver/include/os.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mipoly.h"

namespace {

constexpr int kNoCoord = 65536;
constexpr miZeroArcPtRec kOob = {kNoCoord, kNoCoord, 0};
// Within one degree of an octant boundary.
constexpr int kEpsilon45 = 64;
constexpr int kLineDoubleDash = 2;

// Cosine and sine of an angle in 1/64 degree, exact on the axes.
double zeroArcCos(int angle) {
    switch (angle) {
        case 0: return 1.0;
        case QUADRANT: return 0.0;
        case HALFCIRCLE: return -1.0;
        case THREEQUARTERCIRCLE: return 0.0;
        default: return std::cos(double(angle) * (M_PI / 11520.0));
    }
}
double zeroArcSin(int angle) {
    switch (angle) {
        case 0: return 0.0;
        case QUADRANT: return 1.0;
        case HALFCIRCLE: return 0.0;
        case THREEQUARTERCIRCLE: return -1.0;
        default: return std::sin(double(angle) * (M_PI / 11520.0));
    }
}

// Where an angle meets the pixel path: by its x next to the vertical axis (octants
// 1, 2, 5 and 6) or on a flat arc, else by its y.
miZeroArcPtRec pathPoint(const xArc* arc, const miZeroArcRec* info, int angle) {
    miZeroArcPtRec p;
    const int seg = angle / OCTANT;
    if (!arc->height || (((seg + 1) & 2) && arc->width)) {
        p.x = std::abs(int(zeroArcCos(angle) * ((arc->width + 1) / 2.0)));
        p.y = -1;
    } else {
        p.y = info->h - std::abs(int(zeroArcSin(angle) * (arc->height / 2.0)));
        p.x = kNoCoord;
    }
    p.mask = 0;
    return p;
}

bool samePoint(const miZeroArcPtRec& a, const miZeroArcPtRec& b) { return a.x == b.x && a.y == b.y; }
bool before(const miZeroArcPtRec& a, const miZeroArcPtRec& b) { return a.x < b.x || a.y < b.y; }

}  // namespace

Bool miZeroArcSetup(const xArc* arc, miZeroArcRec* info, Bool ok360) {
    const int width = arc->width, height = arc->height;
    const int l = width & 1;
    if (width == height) {
        info->alpha = 4;
        info->beta = 4;
        info->k1 = -8;
        info->k3 = -16;
        info->b = 12;
        info->a = (width << 2) - 12;
        info->d = 17 - (width << 1);
        if (l) {
            info->b = 8;
            info->a = (width << 2) - 8;
            info->d = 10 - (width << 1);
        }
    } else if (!width || !height) {
        info->alpha = 0;
        info->beta = 0;
        info->k1 = 0;
        info->k3 = 0;
        info->a = -height;
        info->b = 0;
        info->d = -1;
    } else {
        // The error terms of the midpoint test at the first pixel, stepped once and
        // turned around to run from the top of the ellipse.
        info->alpha = (width * width) << 2;
        info->beta = (height * height) << 2;
        info->k1 = info->beta << 1;
        info->k3 = info->k1 + (info->alpha << 1);
        info->b = l ? 0 : -info->beta;
        info->a = info->alpha * height;
        info->d = info->b - (info->a >> 1) - (info->alpha >> 2);
        if (l) info->d -= info->beta >> 2;
        info->a -= info->b;
        info->b -= info->k1;
        info->a += info->k1;
        info->d += info->b;
        info->k1 = -info->k1;
        info->k3 = -info->k3;
        info->b = -info->b;
        info->d = info->b - info->a - info->d;
        info->a = info->a - 2 * info->b;
    }
    info->dx = 1;
    info->dy = 0;
    info->w = (width + 1) >> 1;
    info->h = height >> 1;
    info->xorg = arc->x + (width >> 1);
    info->yorg = arc->y;
    info->xorgo = info->xorg + l;
    info->yorgo = arc->y + height;
    info->firstx = info->firsty = 0;
    info->altstart = info->altend = kOob;
    if (!width) {
        if (!height) {
            info->x = 0;
            info->y = 0;
            info->initialMask = 0;
            info->startAngle = 0;
            info->endAngle = 0;
            info->start = kOob;
            info->end = kOob;
            return FALSE;
        }
        info->x = 0;
        info->y = 1;
    } else {
        info->x = 1;
        info->y = 0;
    }

    int startAngle, endAngle;
    if (arc->angle1 == 0 && arc->angle2 >= FULLCIRCLE) {
        startAngle = 0;
        endAngle = 0;
    } else {
        const int angle2 = miClampExtent(arc->angle2);
        if (angle2 < 0) {
            startAngle = arc->angle1 + angle2;
            endAngle = arc->angle1;
        } else {
            startAngle = arc->angle1;
            endAngle = arc->angle1 + angle2;
        }
        startAngle = miNormalizeAngle(startAngle);
        endAngle = miNormalizeAngle(endAngle);
    }
    info->startAngle = startAngle;
    info->endAngle = endAngle;
    if (ok360 && startAngle == endAngle && arc->angle2 && width && height) {
        info->initialMask = 0xf;
        info->start = kOob;
        info->end = kOob;
        return TRUE;
    }

    miZeroArcPtRec start = pathPoint(arc, info, startAngle);
    miZeroArcPtRec end = pathPoint(arc, info, endAngle);
    int startseg = startAngle / OCTANT;
    int endseg = endAngle / OCTANT;
    info->firstx = start.x;
    info->firsty = start.y;

    // The quadrants the arc passes through.
    bool overlap = arc->angle2 && endAngle <= startAngle;
    info->initialMask = 0;
    for (int i = 0; i < 4; i++) {
        const bool in = overlap ? (i * QUADRANT <= endAngle || (i + 1) * QUADRANT > startAngle)
                                : (i * QUADRANT <= endAngle && (i + 1) * QUADRANT > startAngle);
        if (in) info->initialMask |= 1 << i;
    }
    start.mask = end.mask = info->initialMask;

    // The quadrants of the two ends are switched on or off where the ends are met.
    startseg >>= 1;
    endseg >>= 1;
    overlap = overlap && endseg == startseg;
    if (!samePoint(start, end) || !overlap) {
        if (startseg & 1) {
            if (!overlap) info->initialMask &= ~(1 << startseg);
            if (start.x > end.x || start.y > end.y) end.mask &= ~(1 << startseg);
        } else {
            start.mask &= ~(1 << startseg);
            if ((before(start, end) || (samePoint(start, end) && (endseg & 1))) && !overlap)
                end.mask &= ~(1 << startseg);
        }
        if (endseg & 1) {
            end.mask &= ~(1 << endseg);
            if (((start.x > end.x || start.y > end.y) || (samePoint(start, end) && !(startseg & 1))) && !overlap)
                start.mask &= ~(1 << endseg);
        } else {
            if (!overlap) info->initialMask &= ~(1 << endseg);
            if (before(start, end)) start.mask &= ~(1 << endseg);
        }
    }

    // Both ends within a degree of 45: one is located by x, the other by y, and they
    // may name the same pixel; then both take one mask.
    if (startAngle && ((start.y < 0) != (end.y < 0))) {
        const int si = (startAngle + OCTANT) % OCTANT;
        const int ei = (endAngle + OCTANT) % OCTANT;
        if ((si < kEpsilon45 || si > OCTANT - kEpsilon45) && (ei < kEpsilon45 || ei > OCTANT - kEpsilon45)) {
            if (start.y < 0) {
                const int i = std::abs(int(zeroArcSin(startAngle) * (arc->height / 2.0)));
                if (info->h - i == end.y) start.mask = end.mask;
            } else {
                const int i = std::abs(int(zeroArcSin(endAngle) * (arc->height / 2.0)));
                if (info->h - i == start.y) end.mask = start.mask;
            }
        }
    }

    // Odd quadrants are stepped from the end of the arc's sweep, even ones from its
    // start: each end is met as a start or an end of the mask run.
    if (startseg & 1) {
        info->start = start;
        info->end = kOob;
    } else {
        info->end = start;
        info->start = kOob;
    }
    if (endseg & 1) {
        info->altend = end;
        if (before(info->altend, info->end)) std::swap(info->altend, info->end);
        info->altstart = kOob;
    } else {
        info->altstart = end;
        if (before(info->altstart, info->start)) std::swap(info->altstart, info->start);
        info->altend = kOob;
    }
    if (!info->start.x || !info->start.y) {
        info->initialMask = info->start.mask;
        info->start = info->altstart;
    }
    if (!width && height == 1) {
        // A one-pixel vertical arc: the end's quadrants and each one's neighbour.
        info->initialMask |= info->end.mask;
        info->initialMask |= info->initialMask << 1;
        info->end.x = 0;
        info->end.mask = 0;
    }
    return FALSE;
}

DDXPointPtr miZeroArcPts(const xArc* arc, DDXPointPtr pts) {
    miZeroArcRec info;
    const bool do360 = miZeroArcSetup(arc, &info, TRUE);
    int x = info.x, y = info.y, k1 = info.k1, k3 = info.k3, a = info.a, b = info.b, d = info.d, dx = info.dx,
        dy = info.dy;
    int mask = info.initialMask;
    auto pixelate = [&pts](int px, int py) {
        pts->x = int16_t(px);
        pts->y = int16_t(py);
        pts++;
    };
    if (!(arc->width & 1)) {
        if (mask & 2) pixelate(info.xorgo, info.yorg);
        if (mask & 8) pixelate(info.xorgo, info.yorgo);
    }
    if (!info.end.x || !info.end.y) {
        mask = info.end.mask;
        info.end = info.altend;
    }
    if (do360 && arc->width == arc->height && !(arc->width & 1)) {
        // One octant stepped, eight pixels a step.
        const int yorgh = info.yorg + info.h;
        const int xorghp = info.xorg + info.h;
        const int xorghn = info.xorg - info.h;
        for (;;) {
            pixelate(info.xorg + x, info.yorg + y);
            pixelate(info.xorg - x, info.yorg + y);
            pixelate(info.xorg - x, info.yorgo - y);
            pixelate(info.xorg + x, info.yorgo - y);
            if (a < 0) break;
            pixelate(xorghp - y, yorgh - x);
            pixelate(xorghn + y, yorgh - x);
            pixelate(xorghn + y, yorgh + x);
            pixelate(xorghp - y, yorgh + x);
            miZeroArcCircleStep(x, y, a, b, d, k1, k3);
        }
        // Where the octants meet, the last group may repeat the mirrored one.
        if (x > 1 && pts[-1].x == pts[-5].x && pts[-1].y == pts[-5].y) pts -= 4;
        x = info.w;
        y = info.h;
    } else if (do360) {
        while (y < info.h || x < info.w) {
            miZeroArcOctantShift(info, y, a, b, d, k1, k3, dx, dy);
            pixelate(info.xorg + x, info.yorg + y);
            pixelate(info.xorgo - x, info.yorg + y);
            pixelate(info.xorgo - x, info.yorgo - y);
            pixelate(info.xorg + x, info.yorgo - y);
            miZeroArcStep(x, y, a, b, d, k1, k3, dx, dy);
        }
    } else {
        while (y < info.h || x < info.w) {
            miZeroArcOctantShift(info, y, a, b, d, k1, k3, dx, dy);
            if (x == info.start.x || y == info.start.y) {
                mask = info.start.mask;
                info.start = info.altstart;
            }
            if (mask & 1) pixelate(info.xorg + x, info.yorg + y);
            if (mask & 2) pixelate(info.xorgo - x, info.yorg + y);
            if (mask & 4) pixelate(info.xorgo - x, info.yorgo - y);
            if (mask & 8) pixelate(info.xorg + x, info.yorgo - y);
            if (x == info.end.x || y == info.end.y) {
                mask = info.end.mask;
                info.end = info.altend;
            }
            miZeroArcStep(x, y, a, b, d, k1, k3, dx, dy);
        }
    }
    if (x == info.start.x || y == info.start.y) mask = info.start.mask;
    if (mask & 1) pixelate(info.xorg + x, info.yorg + y);
    if (mask & 4) pixelate(info.xorgo - x, info.yorgo - y);
    if (arc->height & 1) {
        if (mask & 2) pixelate(info.xorgo - x, info.yorg + y);
        if (mask & 8) pixelate(info.xorg + x, info.yorgo - y);
    }
    return pts;
}

namespace {

// The dash state one request carries from arc to arc.
struct DashInfo {
    int skipStart;
    int haveStart;
    DDXPointRec startPt;
    int haveLast;
    int skipLast;
    DDXPointRec endPt;
    int dashIndex;
    int dashOffset;
    int dashIndexInit;
    int dashOffsetInit;
};

// The dashed pixels of one arc.  The four quadrant lists (maxPts points each) start
// at `lists`; even-dash pixels go to points[*evenPts] onwards, odd-dash pixels to
// points[*oddPts] backwards.  Indices count from `points`; a run's end index is
// exclusive and may lie one before a list's start.
void miZeroArcDashPts(GCPtr pGC, const xArc* arc, DashInfo* dinfo, DDXPointPtr points, int lists, int maxPts,
                      int* evenPts, int* oddPts) {
    miZeroArcRec info;
    (void)miZeroArcSetup(arc, &info, FALSE);
    int x = info.x, y = info.y, k1 = info.k1, k3 = info.k3, a = info.a, b = info.b, d = info.d, dx = info.dx,
        dy = info.dy;
    int mask = info.initialMask;
    int arcPts[4];
    for (int i = 0; i < 4; i++) arcPts[i] = lists + i * maxPts;
    const int startseg = info.startAngle / QUADRANT;
    int startPt = arcPts[startseg];
    auto doPix = [&](int q, int px, int py) {
        if (!(mask & (1 << q))) return;
        points[arcPts[q]].x = int16_t(px);
        points[arcPts[q]].y = int16_t(py);
        arcPts[q]++;
    };
    if (!(arc->width & 1)) {
        doPix(1, info.xorgo, info.yorg);
        doPix(3, info.xorgo, info.yorgo);
    }
    if (!info.end.x || !info.end.y) {
        mask = info.end.mask;
        info.end = info.altend;
    }
    while (y < info.h || x < info.w) {
        miZeroArcOctantShift(info, y, a, b, d, k1, k3, dx, dy);
        if (x == info.firstx || y == info.firsty) startPt = arcPts[startseg];
        if (x == info.start.x || y == info.start.y) {
            mask = info.start.mask;
            info.start = info.altstart;
        }
        doPix(0, info.xorg + x, info.yorg + y);
        doPix(1, info.xorgo - x, info.yorg + y);
        doPix(2, info.xorgo - x, info.yorgo - y);
        doPix(3, info.xorg + x, info.yorgo - y);
        if (x == info.end.x || y == info.end.y) {
            mask = info.end.mask;
            info.end = info.altend;
        }
        miZeroArcStep(x, y, a, b, d, k1, k3, dx, dy);
    }
    if (x == info.firstx || y == info.firsty) startPt = arcPts[startseg];
    if (x == info.start.x || y == info.start.y) mask = info.start.mask;
    doPix(0, info.xorg + x, info.yorg + y);
    doPix(2, info.xorgo - x, info.yorgo - y);
    if (arc->height & 1) {
        doPix(1, info.xorgo - x, info.yorg + y);
        doPix(3, info.xorg + x, info.yorgo - y);
    }

    // Five runs in counter-clockwise order: the start quadrant from the start pixel,
    // the three others whole, and the start quadrant up to the start pixel.  Odd
    // quadrants were stepped counter-clockwise, even ones clockwise.
    int startPts[5], endPts[5], deltas[5];
    for (int i = 0; i < 4; i++) {
        const int seg = (startseg + i) & 3;
        const int listStart = lists + seg * maxPts;
        if (seg & 1) {
            startPts[i] = listStart;
            endPts[i] = arcPts[seg];
            deltas[i] = 1;
        } else {
            startPts[i] = arcPts[seg] - 1;
            endPts[i] = listStart - 1;
            deltas[i] = -1;
        }
    }
    startPts[4] = startPts[0];
    endPts[4] = startPt;
    startPts[0] = startPt;
    if (startseg & 1) {
        if (startPts[4] != endPts[4]) endPts[4]--;
        deltas[4] = 1;
    } else {
        if (startPts[0] > startPts[4]) startPts[0]--;
        if (startPts[4] < endPts[4]) endPts[4]--;
        deltas[4] = -1;
    }
    if (arc->angle2 < 0) {
        // Clockwise: the runs in the opposite order, each read the other way.
        int tmpd = deltas[0];
        int tmps = startPts[0] - tmpd;
        int tmpe = endPts[0] - tmpd;
        startPts[0] = endPts[4] - deltas[4];
        endPts[0] = startPts[4] - deltas[4];
        deltas[0] = -deltas[4];
        startPts[4] = tmpe;
        endPts[4] = tmps;
        deltas[4] = -tmpd;
        tmpd = deltas[1];
        tmps = startPts[1] - tmpd;
        tmpe = endPts[1] - tmpd;
        startPts[1] = endPts[3] - deltas[3];
        endPts[1] = startPts[3] - deltas[3];
        deltas[1] = -deltas[3];
        startPts[3] = tmpe;
        endPts[3] = tmps;
        deltas[3] = -tmpd;
        tmps = startPts[2] - deltas[2];
        startPts[2] = endPts[2] - deltas[2];
        endPts[2] = tmps;
        deltas[2] = -deltas[2];
    }
    int i = 0;
    while (i < 5 && startPts[i] == endPts[i]) i++;
    if (i == 5) return;
    const DDXPointRec first = points[startPts[i]];
    int j = 4;
    while (startPts[j] == endPts[j]) j--;
    const int lastPt = endPts[j] - deltas[j];
    if (dinfo->haveLast && first.x == dinfo->endPt.x && first.y == dinfo->endPt.y) {
        // The arc starts where the previous one ended: the dash goes on.
        startPts[i] += deltas[i];
    } else {
        dinfo->dashIndex = dinfo->dashIndexInit;
        dinfo->dashOffset = dinfo->dashOffsetInit;
    }
    if (!dinfo->skipStart && info.startAngle != info.endAngle) {
        dinfo->startPt = first;
        dinfo->haveStart = TRUE;
    } else if (!dinfo->skipLast && dinfo->haveStart && points[lastPt].x == dinfo->startPt.x &&
               points[lastPt].y == dinfo->startPt.y && lastPt != startPts[i]) {
        // The last arc closes the chain on its first pixel, already drawn.
        endPts[j] = lastPt;
    }
    if (info.startAngle != info.endAngle) {
        dinfo->haveLast = TRUE;
        dinfo->endPt = points[lastPt];
    }

    // Each run is cut at the dash boundaries; a piece goes to the even list or the
    // odd one whole.
    int dashRemaining = pGC->dash[dinfo->dashIndex] - dinfo->dashOffset;
    for (i = 0; i < 5; i++) {
        int pt = startPts[i];
        const int delta = deltas[i];
        // A run whose end does not lie ahead of its start is empty: a one-pixel last
        // arc both continuing the dash and closing the chain has its only pixel
        // skipped at the front and cut at the back.
        while ((endPts[i] - pt) * delta > 0) {
            const int left = (endPts[i] - pt) * delta;
            const int piece = left < dashRemaining ? left : dashRemaining;
            if (dinfo->dashIndex & 1) {
                for (int k = 0; k < piece; k++, pt += delta) points[(*oddPts)--] = points[pt];
            } else {
                for (int k = 0; k < piece; k++, pt += delta) points[(*evenPts)++] = points[pt];
            }
            dashRemaining -= piece;
            if (dashRemaining <= 0) {
                if (++dinfo->dashIndex == pGC->numInDashList) dinfo->dashIndex = 0;
                dashRemaining = pGC->dash[dinfo->dashIndex];
            }
        }
    }
    dinfo->dashOffset = pGC->dash[dinfo->dashIndex] - dashRemaining;
}

// Hands n points to the GC: PolyPoint, or one-pixel spans in spans mode.
void drawPoints(DrawablePtr pDraw, GCPtr pGC, bool dospans, int* widths, int& maxw, DDXPointPtr pts, int n) {
    if (!dospans) {
        pGC->ops->PolyPoint(pDraw, pGC, CoordModeOrigin, n, pts);
        return;
    }
    while (maxw < n) widths[maxw++] = 1;
    if (pGC->miTranslate)
        for (int k = 0; k < n; k++) {
            pts[k].x = int16_t(pts[k].x + pDraw->x);
            pts[k].y = int16_t(pts[k].y + pDraw->y);
        }
    pGC->ops->FillSpans(pDraw, pGC, n, pts, widths, FALSE);
}

void setForeground(DrawablePtr pDraw, GCPtr pGC, unsigned long pixel) {
    ChangeGCVal v;
    v.val = CARD32(pixel);
    ChangeGC(nullptr, pGC, GCForeground, &v);
    ValidateGC(pDraw, pGC);
}

}  // namespace

void miZeroPolyArc(DrawablePtr pDraw, GCPtr pGC, int narcs, xArc* parcs) {
    int maxPts = 0;
    for (int i = 0; i < narcs; i++) {
        const xArc* arc = &parcs[i];
        if (!miCanZeroArc(arc)) {
            miWideArc(pDraw, pGC, 1, &parcs[i]);
            continue;
        }
        const int n = arc->width > arc->height ? arc->width + (arc->height >> 1) : arc->height + (arc->width >> 1);
        if (n > maxPts) maxPts = n;
    }
    if (!maxPts) return;
    int numPts = maxPts << 2;
    const bool dospans = pGC->fillStyle != FillSolid;
    int* widths = nullptr;
    int maxw = 0;
    if (dospans) {
        widths = static_cast<int*>(xreallocarray(nullptr, size_t(numPts), sizeof(int)));
        if (!widths) return;
    }
    DashInfo dinfo{};
    if (pGC->lineStyle != LineSolid) {
        numPts <<= 1;
        dinfo.haveStart = FALSE;
        dinfo.skipStart = FALSE;
        dinfo.haveLast = FALSE;
        dinfo.dashIndexInit = 0;
        dinfo.dashOffsetInit = 0;
        miStepDash(int(pGC->dashOffset), &dinfo.dashIndexInit, pGC->dash, int(pGC->numInDashList),
                   &dinfo.dashOffsetInit);
    }
    DDXPointPtr points = static_cast<DDXPointPtr>(xreallocarray(nullptr, size_t(numPts), sizeof(DDXPointRec)));
    if (!points) {
        free(widths);
        return;
    }
    const unsigned long fgPixel = pGC->fgPixel;
    const int half = numPts >> 1;
    for (int i = 0; i < narcs; i++) {
        const xArc* arc = &parcs[i];
        if (!miCanZeroArc(arc)) continue;
        int n;
        int oddPts = half - 1;
        if (pGC->lineStyle == LineSolid) {
            n = int(miZeroArcPts(arc, points) - points);
        } else {
            int evenPts = 0;
            dinfo.skipLast = narcs - 1 - i;
            miZeroArcDashPts(pGC, arc, &dinfo, points, half, maxPts, &evenPts, &oddPts);
            dinfo.skipStart = TRUE;
            n = evenPts;
        }
        drawPoints(pDraw, pGC, dospans, widths, maxw, points, n);
        if (pGC->lineStyle != kLineDoubleDash) continue;
        // The odd dashes in the background; tiles and opaque stipples draw them with
        // the pattern as it is.
        const bool recolour = pGC->fillStyle == FillSolid || pGC->fillStyle == FillStippled;
        if (recolour) setForeground(pDraw, pGC, pGC->bgPixel);
        drawPoints(pDraw, pGC, dospans, widths, maxw, points + oddPts + 1, half - 1 - oddPts);
        if (recolour) setForeground(pDraw, pGC, fgPixel);
    }
    free(points);
    free(widths);
}
