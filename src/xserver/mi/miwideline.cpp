// Wide lines: segments as rectangles or quadrilaterals, joins as triangles,
// quadrilaterals or discs, round caps as discs cut at the face, and the solid and
// dashed polylines that put them together (each dash a quadrilateral with its own
// caps, dashes beyond the drawable left unbuilt).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "xserver/mi/mi.h"
#include "xserver/mi/mipoly.h"
#include "xserver/mi/miwideline.h"

namespace {

// Which of two left and two right edge records stand for the left, right, top and
// bottom sides of a quadrilateral whose length runs dx across.
struct SegmentEdges {
    PolyEdgePtr left, right, top, bottom;
};
SegmentEdges segmentEdges(int dx, PolyEdgeRec (&lefts)[2], PolyEdgeRec (&rights)[2]) {
    if (dx < 0) return {&lefts[0], &rights[1], &rights[0], &lefts[1]};
    return {&lefts[1], &rights[0], &lefts[0], &rights[1]};
}

}  // namespace

void miWideSegment(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int x1, int y1,
                   int x2, int y2, Bool projectLeft, Bool projectRight, LineFacePtr leftFace, LineFacePtr rightFace) {
    const int lw = pGC->lineWidth;
    // Drawn top to bottom (left to right when horizontal).
    if (y2 < y1 || (y2 == y1 && x2 < x1)) {
        std::swap(x1, x2);
        std::swap(y1, y2);
        std::swap(projectLeft, projectRight);
        std::swap(leftFace, rightFace);
    }
    int dx = x2 - x1, dy = y2 - y1;
    leftFace->x = x1;
    leftFace->y = y1;
    leftFace->dx = dx;
    leftFace->dy = dy;
    rightFace->x = x2;
    rightFace->y = y2;
    rightFace->dx = -dx;
    rightFace->dy = -dy;

    if (dy == 0) {
        rightFace->xa = 0;
        rightFace->ya = double(lw) / 2.0;
        rightFace->k = -(double(lw) * dx) / 2.0;
        leftFace->xa = 0;
        leftFace->ya = -rightFace->ya;
        leftFace->k = rightFace->k;
        int x = x1;
        if (projectLeft) x -= lw >> 1;
        const int y = y1 - (lw >> 1);
        int w = x2 - x;
        if (projectRight) w += (lw + 1) >> 1;
        miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x, y, w, lw);
        return;
    }
    if (dx == 0) {
        leftFace->xa = double(lw) / 2.0;
        leftFace->ya = 0;
        leftFace->k = (double(lw) * dy) / 2.0;
        rightFace->xa = -leftFace->xa;
        rightFace->ya = 0;
        rightFace->k = leftFace->k;
        int y = y1;
        if (projectLeft) y -= lw >> 1;
        const int x = x1 - (lw >> 1);
        int h = y2 - y;
        if (projectRight) h += (lw + 1) >> 1;
        miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x, y, lw, h);
        return;
    }

    PolyEdgeRec lefts[2], rights[2];
    auto [left, right, top, bottom] = segmentEdges(dx, lefts, rights);
    const double l = double(lw) / 2.0;
    const double L = hypot(double(dx), double(dy));
    const double r = l / L;
    double ya = -r * dx;
    double xa = r * dy;
    double projectXoff = 0, projectYoff = 0;
    if (projectLeft || projectRight) {
        projectXoff = -ya;
        projectYoff = xa;
    }
    double k = l * L;
    leftFace->xa = xa;
    leftFace->ya = ya;
    leftFace->k = k;
    rightFace->xa = -xa;
    rightFace->ya = -ya;
    rightFace->k = k;

    // The two sides.
    const int righty = projectLeft ? miPolyBuildEdge(xa - projectXoff, ya - projectYoff, k, dx, dy, x1, y1, 0, right)
                                   : miPolyBuildEdge(xa, ya, k, dx, dy, x1, y1, 0, right);
    ya = -ya;
    xa = -xa;
    k = -k;
    const int lefty = projectLeft ? miPolyBuildEdge(xa - projectXoff, ya - projectYoff, k, dx, dy, x1, y1, 1, left)
                                  : miPolyBuildEdge(xa, ya, k, dx, dy, x1, y1, 1, left);
    if (dx > 0) {
        ya = -ya;
        xa = -xa;
    }

    // The two ends.
    int topy;
    if (projectLeft) {
        const double xap = xa - projectXoff, yap = ya - projectYoff;
        topy = miPolyBuildEdge(xap, yap, xap * dx + yap * dy, -dy, dx, x1, y1, dx > 0, top);
    } else {
        topy = miPolyBuildEdge(xa, ya, 0.0, -dy, dx, x1, y1, dx > 0, top);
    }
    int bottomy;
    double maxy;
    if (projectRight) {
        const double xap = xa + projectXoff, yap = ya + projectYoff;
        bottomy = miPolyBuildEdge(xap, yap, xap * dx + yap * dy, -dy, dx, x2, y2, dx < 0, bottom);
        maxy = -ya + projectYoff;
    } else {
        bottomy = miPolyBuildEdge(xa, ya, 0.0, -dy, dx, x2, y2, dx < 0, bottom);
        maxy = -ya;
    }
    const int finaly = miWideCeil(maxy) + y2;
    if (dx < 0) {
        left->height = bottomy - lefty;
        right->height = finaly - righty;
        top->height = righty - topy;
    } else {
        right->height = bottomy - righty;
        left->height = finaly - lefty;
        top->height = lefty - topy;
    }
    bottom->height = finaly - bottomy;
    miFillPolyHelper(pDrawable, pGC, pixel, spanData, topy, finaly - topy, lefts, rights, 2, 2);
}

void miLineJoin(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, LineFacePtr pLeft,
                LineFacePtr pRight) {
    int joinStyle = pGC->joinStyle;
    const int lw = pGC->lineWidth;
    double denom = 0.0;
    if (lw == 1 && !spanData) {
        // A segment of width 1 going right or down draws the joining pixel itself.
        if (pLeft->dx > 0 || (pLeft->dx == 0 && pLeft->dy > 0)) return;
        if (pRight->dx > 0 || (pRight->dx == 0 && pRight->dy > 0)) return;
        if (joinStyle != JoinRound) {
            denom = -pLeft->dx * double(pRight->dy) + pRight->dx * double(pLeft->dy);
            if (denom == 0) return;  // collinear: no join
        }
        if (joinStyle != JoinMiter) {
            miLineOnePoint(pDrawable, pGC, pixel, spanData, pLeft->x, pLeft->y);
            return;
        }
    } else {
        if (joinStyle == JoinRound) {
            miLineArc(pDrawable, pGC, pixel, spanData, pLeft, pRight, 0.0, 0.0, TRUE);
            return;
        }
        denom = -pLeft->dx * double(pRight->dy) + pRight->dx * double(pLeft->dy);
        if (denom == 0.0) return;
    }

    bool swapslopes = false;
    if (denom > 0) {
        pLeft->xa = -pLeft->xa;
        pLeft->ya = -pLeft->ya;
        pLeft->dx = -pLeft->dx;
        pLeft->dy = -pLeft->dy;
    } else {
        swapslopes = true;
        pRight->xa = -pRight->xa;
        pRight->ya = -pRight->ya;
        pRight->dx = -pRight->dx;
        pRight->dy = -pRight->dy;
    }

    PolyVertexRec vertices[4];
    PolySlopeRec slopes[4];
    vertices[0].x = pRight->xa;
    vertices[0].y = pRight->ya;
    slopes[0].dx = -pRight->dy;
    slopes[0].dy = pRight->dx;
    slopes[0].k = 0;
    vertices[1].x = 0;
    vertices[1].y = 0;
    slopes[1].dx = pLeft->dy;
    slopes[1].dy = -pLeft->dx;
    slopes[1].k = 0;
    vertices[2].x = pLeft->xa;
    vertices[2].y = pLeft->ya;

    int edgecount = 0;
    if (joinStyle == JoinMiter) {
        const double my = (pLeft->dy * (pRight->xa * pRight->dy - pRight->ya * pRight->dx) -
                           pRight->dy * (pLeft->xa * pLeft->dy - pLeft->ya * pLeft->dx)) /
                          denom;
        double mx;
        if (pLeft->dy != 0)
            mx = pLeft->xa + (my - pLeft->ya) * double(pLeft->dx) / double(pLeft->dy);
        else
            mx = pRight->xa + (my - pRight->ya) * double(pRight->dx) / double(pRight->dy);
        // Too sharp an angle: the miter's point would run far out; bevel instead.
        if ((mx * mx + my * my) * 4 > SQSECANT * lw * lw) {
            joinStyle = JoinBevel;
        } else {
            const double sign = swapslopes ? -1.0 : 1.0;
            slopes[2].dx = swapslopes ? -pLeft->dx : pLeft->dx;
            slopes[2].dy = swapslopes ? -pLeft->dy : pLeft->dy;
            slopes[2].k = sign * pLeft->k;
            vertices[3].x = mx;
            vertices[3].y = my;
            slopes[3].dx = swapslopes ? -pRight->dx : pRight->dx;
            slopes[3].dy = swapslopes ? -pRight->dy : pRight->dy;
            slopes[3].k = sign * pRight->k;
            edgecount = 4;
        }
    }
    if (joinStyle == JoinBevel) {
        // From pLeft's corner to pRight's, in directions scaled to 16 bits.
        const double dx = pRight->xa - pLeft->xa, dy = pRight->ya - pLeft->ya;
        const double scale = std::fabs(dx) > std::fabs(dy) ? std::fabs(dx) : std::fabs(dy);
        if (!(scale > 0)) return;
        slopes[2].dx = int((dx * 65536) / scale);
        slopes[2].dy = int((dy * 65536) / scale);
        slopes[2].k = ((pLeft->xa + pRight->xa) * slopes[2].dy - (pLeft->ya + pRight->ya) * slopes[2].dx) / 2.0;
        edgecount = 3;
    }
    if (!edgecount) return;

    PolyEdgeRec left[4], right[4];
    int nleft, nright, height;
    const int y = miPolyBuildPoly(vertices, slopes, edgecount, pLeft->x, pLeft->y, left, right, &nleft, &nright,
                                  &height);
    miFillPolyHelper(pDrawable, pGC, pixel, spanData, y, height, left, right, nleft, nright);
}

namespace {

// The empty clip edge of a horizontal clip direction: x far left, no steps.
void emptyEdge(PolyEdgePtr edge) {
    edge->x = -32767;
    edge->stepx = 0;
    edge->signdx = 0;
    edge->e = -1;
    edge->dy = 0;
    edge->dx = 0;
    edge->height = 0;
}

}  // namespace

int miRoundJoinFace(LineFacePtr face, PolyEdgePtr edge, Bool* leftEdge) {
    int dx = -face->dy, dy = face->dx;
    double xa = face->xa, ya = face->ya;
    bool left = true;
    if (ya > 0) {
        ya = 0.0;
        xa = 0.0;
    }
    if (dy < 0 || (dy == 0 && dx > 0)) {
        dx = -dx;
        dy = -dy;
        left = !left;
    }
    if (dx == 0 && dy == 0) dy = 1;
    int y;
    if (dy == 0) {
        y = miWideCeil(face->ya) + face->y;
        emptyEdge(edge);
    } else {
        y = miPolyBuildEdge(xa, ya, 0.0, dx, dy, face->x, face->y, !left, edge);
        edge->height = 32767;
    }
    *leftEdge = !left;
    return y;
}

int miRoundCapClip(LineFacePtr face, Bool isInt, PolyEdgePtr edge, Bool* leftEdge) {
    int dx = -face->dy, dy = face->dx;
    double xa = face->xa, ya = face->ya;
    const double k = isInt ? 0.0 : face->k;
    bool left = true;
    if (dy < 0 || (dy == 0 && dx > 0)) {
        dx = -dx;
        dy = -dy;
        xa = -xa;
        ya = -ya;
        left = !left;
    }
    if (dx == 0 && dy == 0) dy = 1;
    int y;
    if (dy == 0) {
        y = miWideCeil(face->ya) + face->y;
        emptyEdge(edge);
    } else {
        y = miPolyBuildEdge(xa, ya, k, dx, dy, face->x, face->y, !left, edge);
        edge->height = 32767;
    }
    *leftEdge = !left;
    return y;
}

namespace {

// The edges that cut a round join: the face whose side points outward is turned
// round first.
void miRoundJoinClip(LineFacePtr pLeft, LineFacePtr pRight, PolyEdgePtr edge1, PolyEdgePtr edge2, int* y1, int* y2,
                     Bool* left1, Bool* left2) {
    const double denom = -pLeft->dx * double(pRight->dy) + pRight->dx * double(pLeft->dy);
    if (denom >= 0) {
        pLeft->xa = -pLeft->xa;
        pLeft->ya = -pLeft->ya;
    } else {
        pRight->xa = -pRight->xa;
        pRight->ya = -pRight->ya;
    }
    *y1 = miRoundJoinFace(pLeft, edge1, left1);
    *y2 = miRoundJoinFace(pRight, edge2, left2);
}

// The rows of the composite clip, as the disc makers skip the others: none without a
// clip (every row is made).
const BoxRec* clipRowsOf(GCPtr pGC) { return pGC->pCompositeClip ? RegionExtents(pGC->pCompositeClip) : nullptr; }

// ---- The rows of a disc that can show a pixel --------------------------------------

// A half plane a * x + b * y <= c.
struct HalfPlane {
    double a, b, c;
};

// The least and greatest y of the points of the disc about (xc, yc) of radius r that
// lie in every half plane; false when there are none. The set is convex and bounded
// by the circle, so its extremes in y lie at the circle's top or bottom, where a
// line meets the circle, or where two lines meet: every such point inside all the
// bounds is a candidate. The bounds are widened by a relative 1e-9 so that rounding
// never drops a candidate (a widened set only keeps more rows).
bool convexRows(double xc, double yc, double r, const HalfPlane* planes, int count, double* lo, double* hi) {
    constexpr double kSlack = 1e-9;
    bool any = false;
    auto take = [&](double x, double y) {
        const double dx = x - xc, dy = y - yc;
        if (dx * dx + dy * dy > r * r * (1 + kSlack) + kSlack) return;
        for (int i = 0; i < count; i++) {
            const HalfPlane& h = planes[i];
            if (h.a * x + h.b * y > h.c + kSlack * (std::fabs(h.a * x) + std::fabs(h.b * y) + std::fabs(h.c) + 1))
                return;
        }
        *lo = any ? std::min(*lo, y) : y;
        *hi = any ? std::max(*hi, y) : y;
        any = true;
    };
    take(xc, yc - r);
    take(xc, yc + r);
    for (int i = 0; i < count; i++) {
        const HalfPlane& h = planes[i];
        const double n2 = h.a * h.a + h.b * h.b;
        if (n2 == 0) continue;
        // The foot of the centre on the line, and the chord's half length either side.
        const double d = (h.c - h.a * xc - h.b * yc) / n2;
        const double fx = xc + h.a * d, fy = yc + h.b * d, rest = r * r - d * d * n2;
        if (rest < -kSlack * r * r) continue;
        const double t = std::sqrt(std::max(rest, 0.0) / n2);
        take(fx - h.b * t, fy + h.a * t);
        take(fx + h.b * t, fy - h.a * t);
        for (int j = i + 1; j < count; j++) {
            const HalfPlane& g = planes[j];
            const double det = h.a * g.b - g.a * h.b;
            if (det == 0) continue;
            take((h.c * g.b - g.c * h.b) / det, (h.a * g.c - g.a * h.c) / det);
        }
    }
    return any;
}

// A cutting edge of a disc as the walk applies it: from scan line `y` on, pixels on
// one side of x = x + slope * (row - y) only. The stepped edge's x stays within a
// pixel of that line (its error term lies in (-dy, 0]).
struct DiscEdge {
    bool present = false, left = false;
    bool unknown = false;  // an edge whose line is not known: the disc covers nothing
    double x = 0, y = 0, slope = 0;
};

DiscEdge discEdge(const PolyEdgeRec& edge, int edgey, Bool edgeleft) {
    DiscEdge d;
    // Absent (dy < 0), horizontal (dy == 0: it bounds the rows instead), or x held at
    // the stepper's limit, off its line: left out, which only keeps more rows.
    constexpr int kHeld = (1 << 29) - 1;
    if (edge.dy <= 0) return d;
    if (edge.x >= kHeld || edge.x <= -kHeld) {
        d.unknown = true;
        return d;
    }
    d.present = true;
    d.left = edgeleft;
    d.x = edge.x;
    d.y = edgey;
    d.slope = edge.stepx + edge.signdx * (double(edge.dx) / edge.dy);
    return d;
}

// Margin of the visibility test, in pixels: every pixel the walks make lies within
// r + 2 of the centre (their span ends are within a pixel of the circle's chord on
// rows within a pixel of the real row, and (s + 1)^2 + (v + 1)^2 <= r^2 + 2(s + v) + 2
// <= (r + 2)^2 for s^2 + v^2 <= r^2) and within a pixel of each edge's line.
constexpr double kSeenMargin = 3.0;

// The scan lines [*first, *last] (translated, before narrowing to 16 bits) outside
// which no pixel of the disc about (xc, yc) of radius r, cut by the edges and made
// from scan line ymin on, can land in the columns of `clip` once its span's left end
// is narrowed to 16 bits (the span then moves by a multiple of 65536). Empty
// (*first > *last) when none can.
void seenRows(double xc, double yc, double r, const BoxRec& clip, const DiscEdge (&edges)[2], int ymin, int* first,
              int* last) {
    const double m = kSeenMargin, rr = r + m;
    double lo = 0, hi = 0;
    bool any = false;
    for (int wrap = -2; wrap <= 2; wrap++) {
        const double x1 = clip.x1 + 65536.0 * wrap - m, x2 = clip.x2 + 65536.0 * wrap + m;
        if (x2 < xc - rr || x1 > xc + rr) continue;
        // Each present edge cuts the rows from its own on and leaves those above it:
        // one convex set for each choice.
        for (int choice = 0; choice < 4; choice++) {
            HalfPlane planes[7];
            int count = 0;
            planes[count++] = {-1, 0, -x1};
            planes[count++] = {1, 0, x2};
            planes[count++] = {0, -1, -(ymin - m)};
            bool skip = false;
            for (int i = 0; i < 2; i++) {
                const DiscEdge& e = edges[i];
                const bool applied = (choice >> i) & 1;
                if (!e.present) {
                    skip = skip || applied;
                    continue;
                }
                if (applied) {
                    planes[count++] = {0, -1, -(e.y - m)};
                    // x >= line - m (left) or x <= line + m (right).
                    const double at0 = e.x - e.slope * e.y;
                    planes[count++] = e.left ? HalfPlane{-1, e.slope, m - at0} : HalfPlane{1, -e.slope, at0 + m};
                } else {
                    planes[count++] = {0, 1, e.y + m};
                }
            }
            if (skip) continue;
            double plo, phi;
            if (!convexRows(xc, yc, rr, planes, count, &plo, &phi)) continue;
            lo = any ? std::min(lo, plo) : plo;
            hi = any ? std::max(hi, phi) : phi;
            any = true;
        }
    }
    if (!any) {
        *first = 1;
        *last = 0;
        return;
    }
    *first = int(std::max(std::floor(lo), -1e6)) - 1;
    *last = int(std::min(std::ceil(hi), 1e6)) + 1;
}

// Whether every pixel of `clip` is one of the disc's, so that the disc drawn through
// the clip is the clip's box: the disc's rows reach past the clip's by 2, the edges
// pass 2 pixels outside it, and every corner of the box (its outer corners, a pixel
// past its last column and row) lies at least 3 inside the circle. The walks make,
// on a row v from the centre, a span from at most a pixel inside the chord of
// half length s = sqrt(r^2 - v^2) on the left to at most 2 inside it on the right (an
// even width's last pixel is dropped at the bottom); a point within r - 3 of the
// centre lies at least sqrt(r^2 - v^2) - sqrt((r - 3)^2 - v^2) >= (6r - 9) / 2r >= 2
// (for r >= 5) inside the chord. The spans' left ends must stay within 16 bits (one
// narrowed would move away from the clip).
bool discCoversClip(double xc, double yc, double r, const BoxRec& clip, const DiscEdge (&edges)[2], int ymin,
                    int ymax) {
    if (clip.x1 >= clip.x2 || clip.y1 >= clip.y2 || r < 8) return false;
    if (ymin > clip.y1 - 2 || ymax < clip.y2 + 2) return false;
    const double inner = r - 3;
    for (const double x : {double(clip.x1), double(clip.x2)})
        for (const double y : {double(clip.y1), double(clip.y2)})
            if ((x - xc) * (x - xc) + (y - yc) * (y - yc) > inner * inner) return false;
    // The widest row of the clip's, a row past it either way.
    const double v = (yc >= clip.y1 - 1 && yc <= clip.y2 + 1)
                         ? 0.0
                         : std::min(std::fabs(clip.y1 - 1 - yc), std::fabs(clip.y2 + 1 - yc));
    if (xc - std::sqrt(std::max(r * r - v * v, 0.0)) - 3 < -32768) return false;
    for (const DiscEdge& e : edges) {
        if (e.unknown) return false;
        if (!e.present) continue;
        for (const double y : {double(clip.y1), double(clip.y2)}) {
            const double at = e.x + e.slope * (y - e.y);
            if (e.left ? at > clip.x1 - 2 : at < clip.x2 + 2) return false;
        }
    }
    return true;
}

// Appends the clip's box, a span a row, to the spans.
void appendClipBox(Spans* spans, size_t room, const BoxRec& clip) {
    int n = spans->count;
    for (int y = clip.y1; y < clip.y2 && size_t(n) < room; y++, n++) {
        spans->points[n].x = int16_t(clip.x1);
        spans->points[n].y = int16_t(y);
        spans->widths[n] = clip.x2 - clip.x1;
    }
    spans->count = n;
}

// A disc of diameter lw about an integer centre: lw spans (one for width 1) in
// increasing y, from the top row (lw >> 1 above the centre) to the bottom one. Only
// rows of the clip are made (spans->made tells the rows of the whole disc).
//
// The rows are those of the midpoint walk from the top row to the centre, whose
// error term after row y (y rows from the centre, x pixels either side) is
// e(x, y) = e0 + 4 * (y0^2 - y^2) - 4x^2 - 8x, x the least with e < 0: each row is
// worked out on its own. Of an even width the walk drops the centre row unless the
// bottom half lacks the row whose span would be a lone pixel at e == -4.
void miLineArcI(DrawablePtr pDraw, GCPtr pGC, int xorg, int yorg, Spans* spans, size_t room) {
    const int lw = pGC->lineWidth;
    if (pGC->miTranslate) {
        xorg += pDraw->x;
        yorg += pDraw->y;
    }
    if (lw == 1) {
        spans->points->x = int16_t(xorg);
        spans->points->y = int16_t(yorg);
        *spans->widths = 1;
        spans->count = 1;
        return;
    }
    const int m = lw >> 1;
    const int64_t y0 = m + 1;
    const int64_t c0 = ((lw & 1) ? -(4 * y0 + 3) : -8 * y0) + 4 * y0 * y0;
    auto errorAt = [&](int64_t y) { return c0 - 4 * y * y; };
    // A bottom row of a lone pixel at e == -4 is left out.
    bool loneSkipped = false;
    if (const int64_t q = c0 + 4; q >= 4 && q % 4 == 0) {
        const auto s = int64_t(std::sqrt(double(q / 4)));
        for (int64_t t = std::max<int64_t>(1, s - 1); t <= s + 1; t++)
            if (t <= m && t * t == q / 4) loneSkipped = true;
    }
    const bool centreMade = (lw & 1) || loneSkipped;
    // Whether row t (from -m to m, relative to the centre) has a span.
    auto made = [&](int t) { return t < 0 || (t == 0 ? centreMade : errorAt(t) != -4); };
    auto spanAt = [&](int y, int* slw) {
        const int64_t c = errorAt(y);
        int64_t x = 0;
        if (c >= 0) {
            x = std::max<int64_t>(0, int64_t(std::sqrt(double(c + 4) / 4.0)) - 1);
            while (4 * x * x + 8 * x <= c) x++;
            while (x > 0 && 4 * (x - 1) * (x - 1) + 8 * (x - 1) > c) x--;
        }
        const int64_t e = c - 4 * x * x - 8 * x;
        *slw = int(2 * x + 1);
        if (e == -(8 * x + 4) && *slw > 1) --*slw;
        return int(x);
    };
    const BoxRec* clip = clipRowsOf(pGC);
    int n = 0;
    // Each row's span is worked out from the row alone, so the loop runs over the rows
    // that can show a pixel only; a disc that holds the whole clip is the clip's box.
    int tFirst = -m, tLast = m;
    bool covers = false;
    if (clip) {
        const DiscEdge none[2];
        const double r = lw / 2.0;
        covers = discCoversClip(xorg, yorg, r, *clip, none, yorg - m, yorg + m);
        if (covers) {
            tLast = tFirst - 1;
        } else {
            int first, last;
            seenRows(xorg, yorg, r, *clip, none, yorg - m, &first, &last);
            tFirst = std::max(tFirst, first - yorg);
            tLast = std::min(tLast, last - yorg);
        }
    }
    for (int t = tFirst; t <= tLast; t++) {
        if (clip) {
            if (const int skip = miRowsToClip(yorg + t, *clip); skip > 0) {
                t += skip - 1;
                continue;
            }
        }
        if (!made(t) || size_t(n) >= room) continue;
        int slw;
        const int x = spanAt(std::abs(t), &slw);
        spans->points[n].x = int16_t(xorg - x);
        spans->points[n].y = int16_t(yorg + t);
        spans->widths[n++] = slw;
    }
    spans->count = n;
    if (covers) appendClipBox(spans, room, *clip);
    miMadeRows rows;
    rows.note(yorg - m);
    for (int t = m; t >= -m; t--)
        if (made(t)) {
            rows.note(yorg + t);
            break;
        }
    rows.mark(spans, clip != nullptr);
}

// Clips the span [xleft, xright] of row ybase by an edge whose current row it is,
// and steps the edge on.
[[gnu::always_inline]] inline void clipStepEdge(int ybase, int* edgey, PolyEdgePtr edge, Bool edgeleft, int* xleft,
                                                int* xright) {
    if (ybase != *edgey) return;
    if (edgeleft) {
        if (edge->x > *xleft) *xleft = edge->x;
    } else {
        if (edge->x < *xright) *xright = edge->x;
    }
    ++*edgey;
    miStepPolyEdge(edge);
}

// An edge stepped over the rows from..to - 1 the way clipStepEdge steps it at each.
[[gnu::always_inline]] inline void skipStepEdge(int from, int to, int* edgey, PolyEdgePtr edge) {
    if (*edgey < from || *edgey >= to) return;
    miStepPolyEdgeBy(edge, to - *edgey);
    *edgey = to;
}

// Blocks of rows outside the clip at least this long are crossed at once; shorter
// ones are walked.
constexpr int kDiscJumpRows = 64;

// A disc of diameter lw about a real centre, cut by up to two edges (an edge with
// dy < 0 is absent); at most `room` spans, rows of the clip only (spans->made tells
// the rows of the whole disc), in increasing y.
//
// The walk keeps, for the row y rows above the centre row (of fraction y0) and the
// span xl .. xr about the centre's column (of fraction x0), the error terms
//   upper half: er = r^2 - (y + y0)^2 - (xr + 1 - x0)^2, el = r^2 - (y + y0)^2 - (x0 - xl + 1)^2
//   lower half: er = (y + y0)^2 + (xr - x0)^2 - r^2,     el = (y + y0)^2 + (x0 - xl)^2 - r^2
// so a long block of rows outside the clip is crossed by working the span out at
// its end from these, rather than row by row.
void miLineArcD(DrawablePtr pDraw, GCPtr pGC, double xorg, double yorg, Spans* spans, size_t room,
                const PolyEdgeRec& edge1In, int edgey1, Bool edgeleft1, const PolyEdgeRec& edge2In, int edgey2,
                Bool edgeleft2) {
    // The edges are stepped as copies of the function's own, which the compiler keeps
    // in registers through the walk.
    PolyEdgeRec edge1Rec = edge1In, edge2Rec = edge2In;
    const PolyEdgePtr edge1 = &edge1Rec, edge2 = &edge2Rec;
    const int lw = pGC->lineWidth;
    int n = 0;
    int xbase = int(floor(xorg));
    const double x0 = xorg - xbase;
    int ybase = miWideCeil(yorg);
    const double y0 = yorg - ybase;
    if (pGC->miTranslate) {
        xbase += pDraw->x;
        ybase += pDraw->y;
        edge1->x += pDraw->x;
        edge2->x += pDraw->x;
        edgey1 += pDraw->y;
        edgey2 += pDraw->y;
    }
    const double xlk = x0 + x0 + 1.0;
    const double xrk = x0 + x0 - 1.0;
    const double yk = y0 + y0 - 1.0;
    const double radius = double(lw) / 2.0;
    int y = int(floor(radius - y0 + 1.0));
    ybase -= y;
    int ymin = ybase;
    int ymax = 65536;
    bool edge1IsMin = false;
    const int ymin1 = edgey1;
    if (edge1->dy >= 0) {
        if (!edge1->dy) {
            if (edgeleft1)
                edge1IsMin = true;
            else
                ymax = edgey1;
            edgey1 = 65536;
        } else if ((edge1->signdx < 0) == bool(edgeleft1)) {
            edge1IsMin = true;
        }
    }
    bool edge2IsMin = false;
    const int ymin2 = edgey2;
    if (edge2->dy >= 0) {
        if (!edge2->dy) {
            if (edgeleft2)
                edge2IsMin = true;
            else
                ymax = edgey2;
            edgey2 = 65536;
        } else if ((edge2->signdx < 0) == bool(edgeleft2)) {
            edge2IsMin = true;
        }
    }
    if (edge1IsMin) {
        ymin = ymin1;
        if (edge2IsMin && ymin1 > ymin2) ymin = ymin2;
    } else if (edge2IsMin) {
        ymin = ymin2;
    }
    double el = radius * radius - ((y + y0) * (y + y0)) - (x0 * x0);
    double er = el + xrk;
    int xl = 1, xr = 0;
    if (x0 < 0.5) {
        xl = 0;
        el -= xlk;
    }
    const BoxRec* clip = clipRowsOf(pGC);
    // Rows that cannot show a pixel are crossed as the rows outside the clip are; a
    // disc that holds the whole clip is walked for its made rows only and is the
    // clip's box.
    int seenFirst = 0, seenLast = -1;
    bool covers = false;
    if (clip) {
        const DiscEdge edges[2] = {discEdge(*edge1, edgey1, edgeleft1), discEdge(*edge2, edgey2, edgeleft2)};
        const double xc = xbase + x0, yc = ybase + y + y0;
        covers = discCoversClip(xc, yc, radius, *clip, edges, ymin, ymax);
        if (!covers) seenRows(xc, yc, radius, *clip, edges, ymin, &seenFirst, &seenLast);
    }
    // Rows from `row` on that show nothing (0 when it may show a pixel), and whether
    // the walk steps through them one by one. The clip's rows before the first that
    // can show a pixel are stepped, so that the running error terms (sums of doubles)
    // reach that row as the row-by-row walk has them: a jump works them out afresh
    // and may round differently. Rows outside the clip's rows, and every row after
    // the last that can show a pixel, are crossed at once.
    struct Unseen {
        int rows;
        bool stepped;
    };
    auto unseen = [&](int row) -> Unseen {
        if (covers || row > seenLast) return {1 << 20, false};
        if (const int toClip = miRowsToClip(row, *clip); toClip > 0) return {toClip, false};
        return {row < seenFirst ? seenFirst - row : 0, true};
    };
    miMadeRows made;
    // The span of the current row, cut by the edges; kept when `keep`.
    auto span = [&](bool keep) {
        int xleft = xbase + xl, xright = xbase + xr;
        clipStepEdge(ybase, &edgey1, edge1, edgeleft1, &xleft, &xright);
        clipStepEdge(ybase, &edgey2, edge2, edgeleft2, &xleft, &xright);
        if (xright < xleft) return;
        made.note(ybase);
        if (keep && size_t(n) < room) {
            spans->points[n].x = int16_t(xleft);
            spans->points[n].y = int16_t(ybase);
            spans->widths[n++] = xright - xleft + 1;
        }
    };
    const long double rr = (long double)radius * radius;
    auto square = [](long double v) { return v * v; };
    // One row down in each half, and `rows` rows down at once.
    auto upperStep = [&]() {
        const double k = (y << 1) + yk;
        er += k;
        while (er > 0.0) {
            xr++;
            er += xrk - (xr << 1);
        }
        el += k;
        while (el >= 0.0) {
            xl--;
            el += (xl << 1) - xlk;
        }
        y--;
        ybase++;
    };
    auto upperJump = [&](int rows) {
        y -= rows;
        ybase += rows;
        const long double rest = rr - square(y + y0), s = sqrtl(std::max<long double>(rest, 0));
        // Started below the span's ends; the walk's own loops finish them.
        xr = std::max(xr, int(floorl(x0 - 1 + s)) - 2);
        er = double(rest - square(xr + 1 - x0));
        while (er > 0.0) {
            xr++;
            er += xrk - (xr << 1);
        }
        xl = std::min(xl, int(ceill(x0 + 1 - s)) + 2);
        el = double(rest - square(x0 - xl + 1));
        while (el >= 0.0) {
            xl--;
            el += (xl << 1) - xlk;
        }
    };
    auto lowerStep = [&]() {
        const double k = (y << 1) + yk;
        er -= k;
        while (er >= 0.0 && xr >= 0) {
            xr--;
            er += xrk - (xr << 1);
        }
        el -= k;
        while (el > 0.0 && xl <= 0) {
            xl++;
            el += (xl << 1) - xlk;
        }
        y--;
        ybase++;
    };
    auto lowerJump = [&](int rows) {
        y -= rows;
        ybase += rows;
        const long double rest = rr - square(y + y0), s = sqrtl(std::max<long double>(rest, 0));
        xr = std::min(xr, int(floorl(x0 + s)) + 2);
        er = double(square(xr - x0) - rest);
        while (er >= 0.0 && xr >= 0) {
            xr--;
            er += xrk - (xr << 1);
        }
        xl = std::max(xl, std::min(1, int(ceill(x0 - s)) - 2));
        el = double(square(x0 - xl) - rest);
        while (el > 0.0 && xl <= 0) {
            xl++;
            el += (xl << 1) - xlk;
        }
    };
    // The rows of one half down to boty: rows above ymin are walked without spans;
    // of a block outside the clip only the first and last rows are looked at (their
    // spans tell the rows the disc has as made), the edges stepped over the rest.
    auto half = [&](int boty, auto step, auto jump) {
        auto advance = [&](int rows) {
            if (rows >= kDiscJumpRows) {
                jump(rows);
            } else {
                for (int i = 0; i < rows; i++) step();
            }
        };
        while (y > boty) {
            const int next = ybase + 1, left = y - boty;
            if (next < ymin) {
                advance(std::min(left, ymin - next));
                continue;
            }
            const Unseen u = clip ? unseen(next) : Unseen{0, false};
            const int skip = std::min(left, u.rows);
            step();
            span(skip == 0);
            if (skip >= 3) {
                skipStepEdge(ybase + 1, ybase + skip - 1, &edgey1, edge1);
                skipStepEdge(ybase + 1, ybase + skip - 1, &edgey2, edge2);
                if (u.stepped) {
                    for (int i = 0; i < skip - 2; i++) step();
                } else {
                    advance(skip - 2);
                }
            }
            if (skip >= 2) {
                step();
                span(false);
            }
        }
    };
    // Upper half.
    int boty = (y0 < -0.5) ? 1 : 0;
    if (ybase + y - boty > ymax) boty = ybase + y - ymax;
    half(boty, upperStep, upperJump);
    // Lower half.
    er = xrk - (xr << 1) - er;
    el = (xl << 1) - xlk - el;
    boty = int(floor(-y0 - radius + 1.0));
    // A lower half cut by a clip row above its natural bottom ends as far above the
    // centre row as the clip row lies below it, the way the reference server cuts it
    // (never past the half's own bottom).
    if (ybase + y - boty > ymax) boty = std::max(boty, ymax - (ybase + y));
    half(boty, lowerStep, lowerJump);
    spans->count = n;
    if (covers) appendClipBox(spans, room, *clip);
    made.mark(spans, clip != nullptr);
}

}  // namespace

void miLineArc(DrawablePtr pDraw, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, LineFacePtr leftFace,
               LineFacePtr rightFace, double xorg, double yorg, Bool isInt) {
    int xorgi = 0, yorgi = 0;
    if (isInt) {
        xorgi = leftFace ? leftFace->x : rightFace->x;
        yorgi = leftFace ? leftFace->y : rightFace->y;
    }
    PolyEdgeRec edge1{}, edge2{};
    edge1.dy = -1;  // absent
    edge2.dy = -1;
    int edgey1 = 65536, edgey2 = 65536;
    Bool edgeleft1 = FALSE, edgeleft2 = FALSE;
    if ((pGC->lineStyle != LineSolid || pGC->lineWidth > 2) &&
        ((pGC->capStyle == CapRound && pGC->joinStyle != JoinRound) ||
         (pGC->joinStyle == JoinRound && pGC->capStyle == CapButt))) {
        if (isInt) {
            xorg = double(xorgi);
            yorg = double(yorgi);
        }
        if (leftFace && rightFace)
            miRoundJoinClip(leftFace, rightFace, &edge1, &edge2, &edgey1, &edgey2, &edgeleft1, &edgeleft2);
        else if (leftFace)
            edgey1 = miRoundCapClip(leftFace, isInt, &edge1, &edgeleft1);
        else if (rightFace)
            edgey2 = miRoundCapClip(rightFace, isInt, &edge2, &edgeleft2);
        isInt = FALSE;
    }
    if (miBatchAddsNothing(pGC, pixel, spanData)) return;
    // Room for the disc's rows that can land in the clip.
    const size_t room = miClipSpanRoom(pGC, size_t(pGC->lineWidth));
    Spans spanRec;
    if (!InitSpans(&spanRec, room)) return;
    if (isInt)
        miLineArcI(pDraw, pGC, xorgi, yorgi, &spanRec, room);
    else
        miLineArcD(pDraw, pGC, xorg, yorg, &spanRec, room, edge1, edgey1, edgeleft1, edge2, edgey2, edgeleft2);
    fillSpans(pDraw, pGC, pixel, &spanRec, spanData);
}

void miWideLine(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr pPts) {
    if (npt < 1) return;
    SpanDataRec spanDataRec;
    SpanDataPtr spanData = miSetupSpanData(pGC, &spanDataRec, npt);
    const unsigned long pixel = pGC->fgPixel;
    const int lw = pGC->lineWidth;
    int x2 = pPts->x, y2 = pPts->y;

    // A line whose last point is its first is joined there instead of capped.
    bool selfJoin = false;
    if (npt > 1) {
        if (mode == CoordModePrevious) {
            int x = 0, y = 0;
            for (int i = 1; i < npt; i++) {
                x += pPts[i].x;
                y += pPts[i].y;
            }
            selfJoin = x == 0 && y == 0;
        } else {
            selfJoin = x2 == pPts[npt - 1].x && y2 == pPts[npt - 1].y;
        }
    }
    Bool projectLeft = pGC->capStyle == CapProjecting && !selfJoin;
    Bool projectRight = FALSE;
    bool first = true, somethingDrawn = false;
    LineFaceRec leftFace{}, rightFace{}, prevRightFace{}, firstFace{};
    for (int left = npt - 1; left > 0; left--) {
        const int x1 = x2, y1 = y2;
        ++pPts;
        x2 = pPts->x;
        y2 = pPts->y;
        if (mode == CoordModePrevious) {
            x2 += x1;
            y2 += y1;
        }
        if (x1 != x2 || y1 != y2) {
            somethingDrawn = true;
            if (left == 1 && pGC->capStyle == CapProjecting && !selfJoin) projectRight = TRUE;
            miWideSegment(pDrawable, pGC, pixel, spanData, x1, y1, x2, y2, projectLeft, projectRight, &leftFace,
                          &rightFace);
            if (first) {
                if (selfJoin) {
                    firstFace = leftFace;
                } else if (pGC->capStyle == CapRound) {
                    if (lw == 1 && !spanData)
                        miLineOnePoint(pDrawable, pGC, pixel, spanData, x1, y1);
                    else
                        miLineArc(pDrawable, pGC, pixel, spanData, &leftFace, nullptr, 0.0, 0.0, TRUE);
                }
            } else {
                miLineJoin(pDrawable, pGC, pixel, spanData, &leftFace, &prevRightFace);
            }
            prevRightFace = rightFace;
            first = false;
            projectLeft = FALSE;
        }
        if (left == 1 && somethingDrawn) {
            if (selfJoin) {
                miLineJoin(pDrawable, pGC, pixel, spanData, &firstFace, &rightFace);
            } else if (pGC->capStyle == CapRound) {
                if (lw == 1 && !spanData)
                    miLineOnePoint(pDrawable, pGC, pixel, spanData, x2, y2);
                else
                    miLineArc(pDrawable, pGC, pixel, spanData, nullptr, &rightFace, 0.0, 0.0, TRUE);
            }
        }
    }
    // Every point the same (or a single point): a zero-length segment, with the cap
    // disc drawn as two halves on opposite sides of the point.
    if (!somethingDrawn) {
        projectLeft = pGC->capStyle == CapProjecting;
        miWideSegment(pDrawable, pGC, pixel, spanData, x2, y2, x2, y2, projectLeft, projectLeft, &leftFace,
                      &rightFace);
        if (pGC->capStyle == CapRound) {
            miLineArc(pDrawable, pGC, pixel, spanData, &leftFace, nullptr, 0.0, 0.0, TRUE);
            rightFace.dx = -1;
            miLineArc(pDrawable, pGC, pixel, spanData, nullptr, &rightFace, 0.0, 0.0, TRUE);
        }
    }
    if (spanData) miCleanupSpanData(pDrawable, pGC, spanData);
}

namespace {

// The corners of one dash's quadrilateral, in the order the polygon builder takes
// them; the slope i leaves corner i.
enum { kTop, kRight, kBottom, kLeft };

// The line offset of a slope through the point (x, y).
double slopeOffset(const PolyVertexRec& v, const PolySlopeRec& s) { return v.x * s.dy - v.y * s.dx; }

void moveBy(PolyVertexRec& v, double dx, double dy) {
    v.x += dx;
    v.y += dy;
}

// Whether a dash's quadrilateral (corners relative to (x1, y1)) may reach the
// drawable: its corners' extent, widened by a line width for the caps, meets the
// drawable.  All four corners count, since which of them lies furthest out depends
// on the segment's direction.
bool dashMayShow(DrawablePtr pDrawable, const PolyVertexRec* v, int x1, int y1, int lw) {
    double minx = v[0].x, maxx = v[0].x, miny = v[0].y, maxy = v[0].y;
    for (int i = 1; i < 4; i++) {
        minx = std::min(minx, v[i].x);
        maxx = std::max(maxx, v[i].x);
        miny = std::min(miny, v[i].y);
        maxy = std::max(maxy, v[i].y);
    }
    return maxx + x1 + lw >= 0 && maxy + y1 + lw >= 0 && minx + x1 - lw <= pDrawable->width &&
           miny + y1 - lw <= pDrawable->height;
}

// Rasterises the quadrilateral with corners relative to (xi, yi).
void fillDash(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, const PolyVertexRec* v,
              const PolySlopeRec* s, int xi, int yi) {
    PolyEdgeRec left[4], right[4];
    int nleft, nright, h;
    const int y = miPolyBuildPoly(v, s, 4, xi, yi, left, right, &nleft, &nright, &h);
    miFillPolyHelper(pDrawable, pGC, pixel, spanData, y, h, left, right, nleft, nright);
}

// The cap face at one end of a dash: the corner on the face's left side and the
// offset of the face's line, as the disc's clip edge wants them.
void dashStartFace(LineFaceRec& face, const PolyVertexRec* v, const PolySlopeRec* s, int dx) {
    if (dx < 0) {
        face.xa = -v[kLeft].x;
        face.ya = -v[kLeft].y;
        face.k = s[kLeft].k;
    } else {
        face.xa = v[kTop].x;
        face.ya = v[kTop].y;
        face.k = -s[kLeft].k;
    }
}
void dashEndFace(LineFaceRec& face, const PolyVertexRec* v, const PolySlopeRec* s, int dx) {
    if (dx < 0) {
        face.xa = v[kBottom].x;
        face.ya = v[kBottom].y;
        face.k = s[kRight].k;
    } else {
        face.xa = -v[kRight].x;
        face.ya = -v[kRight].y;
        face.k = -s[kRight].k;
    }
}

// One segment of a dashed line from (x1, y1) to (x2, y2), starting at the dash
// position given (index, offset into that dash) and leaving it where the segment
// ends.  Each dash, and the part of the current dash at the segment's end, is a
// quadrilateral; dashes that cannot reach the drawable are skipped unbuilt.  The
// faces of the whole segment are left for the joins and caps.
void miWideDashSegment(DrawablePtr pDrawable, GCPtr pGC, SpanDataPtr spanData, int* pDashOffset, int* pDashIndex,
                       int x1, int y1, int x2, int y2, Bool projectLeft, Bool projectRight, LineFacePtr leftFace,
                       LineFacePtr rightFace) {
    const unsigned char* pDash = pGC->dash;
    const int numInDashList = pGC->numInDashList;
    const int lw = pGC->lineWidth;
    const bool onOff = pGC->lineStyle == LineOnOffDash;
    const bool projecting = pGC->capStyle == CapProjecting, round = pGC->capStyle == CapRound;
    const unsigned long fgPixel = pGC->fgPixel;
    const unsigned long bgPixel =
        pGC->fillStyle == FillTiled || pGC->fillStyle == FillOpaqueStippled ? pGC->fgPixel : pGC->bgPixel;
    int dashIndex = *pDashIndex;
    // Whole pixels: the part of a dash left at a segment's end is truncated.
    int dashRemain = pDash[dashIndex] - *pDashOffset;

    const int dx = x2 - x1, dy = y2 - y1;
    const double l = double(lw) / 2.0;
    double L, rdx, rdy;
    if (dx == 0) {
        L = std::abs(dy);
        rdx = 0;
        rdy = dy < 0 ? -l : l;
    } else if (dy == 0) {
        L = std::abs(dx);
        rdx = dx < 0 ? -l : l;
        rdy = 0;
    } else {
        L = hypot(double(dx), double(dy));
        const double r = l / L;
        rdx = r * dx;
        rdy = r * dy;
    }
    const double k = l * L;
    double LRemain = L;

    PolySlopeRec slopes[4];
    slopes[kTop] = {dx, dy, k};
    slopes[kRight] = {-dy, dx, 0};
    slopes[kBottom] = {-dx, -dy, k};
    slopes[kLeft] = {dy, -dx, 0};
    PolyVertexRec v[4];
    v[kTop] = v[kRight] = {rdy, -rdx};
    v[kBottom] = v[kLeft] = {-rdy, rdx};
    if (projectLeft) {
        moveBy(v[kTop], -rdx, -rdy);
        moveBy(v[kLeft], -rdx, -rdy);
        slopes[kLeft].k = rdx * dx + rdy * dy;
    }

    LineFaceRec lcapFace{}, rcapFace{};
    if (round) {
        lcapFace.dx = dx;
        lcapFace.dy = dy;
        lcapFace.x = x1;
        lcapFace.y = y1;
        rcapFace.dx = -dx;
        rcapFace.dy = -dy;
        rcapFace.x = x1;
        rcapFace.y = y1;
    }
    double lcenterx = x1, lcentery = y1, rcenterx = 0, rcentery = 0;
    bool first = true;
    // A dash whose two centres lie more than twice the line width beyond one edge of
    // the drawable cannot reach it (its corners and caps stay within a line width of
    // the centre line): only its corners are moved on.  The line offset of the right
    // side is then worked out only when a later dash needs it (leftStale), from the
    // same corner, so that the drawn dashes get the very same values.
    const double far = 2.0 * lw, w = pDrawable->width, h = pDrawable->height;
    bool leftStale = false;
    while (LRemain > dashRemain) {
        const double dashDx = (dashRemain * dx) / L, dashDy = (dashRemain * dy) / L;
        rcenterx = lcenterx + dashDx;
        rcentery = lcentery + dashDy;
        moveBy(v[kRight], dashDx, dashDy);
        moveBy(v[kBottom], dashDx, dashDy);
        const bool skip = (onOff && (dashIndex & 1)) || (lcenterx + far < 0 && rcenterx + far < 0) ||
                          (lcentery + far < 0 && rcentery + far < 0) || (lcenterx - far > w && rcenterx - far > w) ||
                          (lcentery - far > h && rcentery - far > h);
        if (skip) {
            LRemain -= dashRemain;
            if (++dashIndex == numInDashList) dashIndex = 0;
            dashRemain = pDash[dashIndex];
            lcenterx = rcenterx;
            lcentery = rcentery;
            v[kTop] = v[kRight];
            v[kLeft] = v[kBottom];
            leftStale = true;
            first = false;
            continue;
        }
        if (leftStale) {
            slopes[kLeft].k = -(v[kTop].x * dx + v[kTop].y * dy);
            leftStale = false;
        }
        slopes[kRight].k = v[kRight].x * dx + v[kRight].y * dy;
        {
            PolyVertexRec saveRight{}, saveBottom{};
            double saveK = 0;
            if (onOff && projecting) {
                saveRight = v[kRight];
                saveBottom = v[kBottom];
                saveK = slopes[kRight].k;
                if (!first) {
                    moveBy(v[kTop], -rdx, -rdy);
                    moveBy(v[kLeft], -rdx, -rdy);
                    slopes[kLeft].k = slopeOffset(v[kLeft], slopes[kLeft]);
                }
                moveBy(v[kRight], rdx, rdy);
                moveBy(v[kBottom], rdx, rdy);
                slopes[kRight].k = slopeOffset(v[kRight], slopes[kRight]);
            }
            const unsigned long pixel = (dashIndex & 1) ? bgPixel : fgPixel;
            if (dashMayShow(pDrawable, v, x1, y1, lw)) {
                fillDash(pDrawable, pGC, pixel, spanData, v, slopes, x1, y1);
                if (onOff && round) {
                    if (!first) {
                        dashStartFace(lcapFace, v, slopes, dx);
                        miLineArc(pDrawable, pGC, pixel, spanData, &lcapFace, nullptr, lcenterx, lcentery, FALSE);
                    }
                    dashEndFace(rcapFace, v, slopes, dx);
                    miLineArc(pDrawable, pGC, pixel, spanData, nullptr, &rcapFace, rcenterx, rcentery, FALSE);
                }
            }
            if (onOff && projecting) {
                v[kRight] = saveRight;
                v[kBottom] = saveBottom;
                slopes[kRight].k = saveK;
            }
        }
        LRemain -= dashRemain;
        if (++dashIndex == numInDashList) dashIndex = 0;
        dashRemain = pDash[dashIndex];
        // The next dash starts where this one ended.
        lcenterx = rcenterx;
        lcentery = rcentery;
        v[kTop] = v[kRight];
        v[kLeft] = v[kBottom];
        slopes[kLeft].k = -slopes[kRight].k;
        first = false;
    }
    if (leftStale) slopes[kLeft].k = -(v[kTop].x * dx + v[kTop].y * dy);

    // The part of the current dash up to the segment's end, built at (x2, y2).
    if (!onOff || !(dashIndex & 1)) {
        moveBy(v[kTop], -dx, -dy);
        moveBy(v[kLeft], -dx, -dy);
        v[kRight] = {rdy, -rdx};
        v[kBottom] = {-rdy, rdx};
        if (projectRight) {
            moveBy(v[kRight], rdx, rdy);
            moveBy(v[kBottom], rdx, rdy);
            slopes[kRight].k = slopeOffset(v[kRight], slopes[kRight]);
        } else {
            slopes[kRight].k = 0;
        }
        if (!first && onOff && projecting) {
            moveBy(v[kTop], -rdx, -rdy);
            moveBy(v[kLeft], -rdx, -rdy);
            slopes[kLeft].k = slopeOffset(v[kLeft], slopes[kLeft]);
        } else {
            slopes[kLeft].k += double(dx) * dx + double(dy) * dy;
        }
        const unsigned long pixel = (dashIndex & 1) ? bgPixel : fgPixel;
        fillDash(pDrawable, pGC, pixel, spanData, v, slopes, x2, y2);
        if (!first && onOff && round) {
            lcapFace.x = x2;
            lcapFace.y = y2;
            dashStartFace(lcapFace, v, slopes, dx);
            miLineArc(pDrawable, pGC, pixel, spanData, &lcapFace, nullptr, rcenterx, rcentery, FALSE);
        }
    }
    dashRemain = int(double(dashRemain) - LRemain);
    if (dashRemain == 0) {
        if (++dashIndex == numInDashList) dashIndex = 0;
        dashRemain = pDash[dashIndex];
    }

    leftFace->x = x1;
    leftFace->y = y1;
    leftFace->dx = dx;
    leftFace->dy = dy;
    leftFace->xa = rdy;
    leftFace->ya = -rdx;
    leftFace->k = k;
    rightFace->x = x2;
    rightFace->y = y2;
    rightFace->dx = -dx;
    rightFace->dy = -dy;
    rightFace->xa = -rdy;
    rightFace->ya = rdx;
    rightFace->k = k;

    *pDashIndex = dashIndex;
    *pDashOffset = pDash[dashIndex] - dashRemain;
}

// Fills between the chains of a sloped projecting cap the way miFillPolyHelper walks
// them (the shorter of the two current heights each time; a negative height moves
// the other chain's remaining height on), for as many scan lines as that walk
// takes, which for faces that point up or stand near vertical is more than the
// cap's height: the reference server draws those lines too.  The spans are cut to
// the line width around the end point (xc, yc), so the cap never reaches further
// than the line's own extent grown by a line width.
void fillCapChains(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData, int y,
                   const PolyEdgeRec* left, int nleft, const PolyEdgeRec* right, int nright, int xc, int yc) {
    const int lw = pGC->lineWidth;
    const int xmin = xc - lw, xmax = xc + lw, ymin = yc - lw, ymax = yc + lw;
    Spans spanRec;
    if (!InitSpans(&spanRec, size_t(2 * lw + 1))) return;
    int n = 0;
    const int xorg = pGC->miTranslate ? pDrawable->x : 0, yorg = pGC->miTranslate ? pDrawable->y : 0;
    PolyEdgeRec l{}, r{};
    int lh = 0, rh = 0;
    while ((nleft || lh) && (nright || rh) && y <= ymax) {
        if (!lh && nleft) {
            l = *left++;
            lh = l.height;
            nleft--;
        }
        if (!rh && nright) {
            r = *right++;
            rh = r.height;
            nright--;
        }
        int height = std::min(lh, rh);
        lh -= height;
        rh -= height;
        for (; height > 0 && y <= ymax; height--, y++) {
            const int x1 = std::max(l.x, xmin), x2 = std::min(r.x, xmax);
            if (y >= ymin && x2 >= x1 && n <= 2 * lw) {
                spanRec.points[n].x = int16_t(x1 + xorg);
                spanRec.points[n].y = int16_t(y + yorg);
                spanRec.widths[n] = x2 - x1 + 1;
                n++;
            }
            miStepPolyEdge(&l);
            miStepPolyEdge(&r);
        }
    }
    spanRec.count = n;
    fillSpans(pDrawable, pGC, pixel, &spanRec, spanData);
}

}  // namespace

void miLineProjectingCap(DrawablePtr pDrawable, GCPtr pGC, unsigned long pixel, SpanDataPtr spanData,
                         LineFacePtr face) {
    const int lw = pGC->lineWidth;
    const int x = face->x, y = face->y, dx = face->dx, dy = face->dy;
    if (dy == 0) {
        // Half the width back from the end point, the end point's column included.
        miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x - (lw >> 1), y - (lw >> 1), (lw >> 1) + 1, lw);
        return;
    }
    if (dx == 0) {
        // The column of the line's width from half the width above the end point down
        // to the segment's far end when the segment runs down; from the end point down
        // over the segment's length and half the width when it runs up.
        if (dy > 0)
            miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x - (lw >> 1), y - (lw >> 1), lw, dy + (lw >> 1));
        else
            miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x - (lw >> 1), y, lw, -dy + (lw >> 1));
        return;
    }
    // Between the face's two side lines, from the line through the end point back to
    // its parallel half the width away: the start of a segment projecting there.
    PolyEdgeRec lefts[2], rights[2];
    auto [left, right, top, bottom] = segmentEdges(dx, lefts, rights);
    double xa = face->xa, ya = face->ya, k = face->k;
    const double projectXoff = -ya, projectYoff = xa;
    // The right side starts at the face's own corner, as the reference server has it:
    // its first rows are taken over by the top edge's height.
    const int righty = miPolyBuildEdge(xa, ya, k, dx, dy, x, y, 0, right);
    xa = -xa;
    ya = -ya;
    k = -k;
    const int lefty = miPolyBuildEdge(xa - projectXoff, ya - projectYoff, k, dx, dy, x, y, 1, left);
    if (dx > 0) {
        xa = -xa;
        ya = -ya;
    }
    const double xap = xa - projectXoff, yap = ya - projectYoff;
    const int topy = miPolyBuildEdge(xap, yap, xap * dx + yap * dy, -dy, dx, x, y, dx > 0, top);
    const int bottomy = miPolyBuildEdge(xa, ya, 0.0, -dy, dx, x, y, dx < 0, bottom);
    const int finaly = miWideCeil(-ya) + y;
    if (dx < 0) {
        left->height = bottomy - lefty;
        right->height = finaly - righty;
        top->height = righty - topy;
    } else {
        right->height = bottomy - righty;
        left->height = finaly - lefty;
        top->height = lefty - topy;
    }
    bottom->height = finaly - bottomy;
    fillCapChains(pDrawable, pGC, pixel, spanData, topy, lefts, 2, rights, 2, x, y);
}

void miWideDash(DrawablePtr pDrawable, GCPtr pGC, int mode, int npt, DDXPointPtr pPts) {
    if (npt <= 0) return;
    // Double dashes in a tile or an opaque stipple look the same in both pixels.
    if (pGC->lineStyle == LineDoubleDash &&
        (pGC->fillStyle == FillOpaqueStippled || pGC->fillStyle == FillTiled)) {
        miWideLine(pDrawable, pGC, mode, npt, pPts);
        return;
    }
    const bool doubleDash = pGC->lineStyle == LineDoubleDash;
    const int capStyle = pGC->capStyle;
    SpanDataRec spanDataRec;
    SpanDataPtr spanData = miSetupSpanData(pGC, &spanDataRec, npt);
    const miRepeatCoverScope repeatCover(pGC, spanData);
    int x2 = pPts->x, y2 = pPts->y;

    // A line whose last point is its first is joined there instead of capped.
    bool selfJoin = false;
    if (npt > 1) {
        if (mode == CoordModePrevious) {
            int x = 0, y = 0;
            for (int i = 1; i < npt; i++) {
                x += pPts[i].x;
                y += pPts[i].y;
            }
            selfJoin = x == 0 && y == 0;
        } else {
            selfJoin = x2 == pPts[npt - 1].x && y2 == pPts[npt - 1].y;
        }
    }
    Bool projectLeft = capStyle == CapProjecting && !selfJoin;
    Bool projectRight = FALSE;
    int dashIndex = 0, dashOffset = 0;
    miStepDash(int(pGC->dashOffset), &dashIndex, pGC->dash, int(pGC->numInDashList), &dashOffset);

    bool first = true, somethingDrawn = false;
    bool endIsFg = false, firstIsFg = false, prevIsFg = false;
    LineFaceRec leftFace{}, rightFace{}, prevRightFace{}, firstFace{};
    for (int left = npt - 1; left > 0; left--) {
        const int x1 = x2, y1 = y2;
        ++pPts;
        x2 = pPts->x;
        y2 = pPts->y;
        if (mode == CoordModePrevious) {
            x2 += x1;
            y2 += y1;
        }
        if (x1 != x2 || y1 != y2) {
            somethingDrawn = true;
            if (left == 1 && capStyle == CapProjecting && (!selfJoin || !firstIsFg)) projectRight = TRUE;
            const int prevDashIndex = dashIndex;
            miWideDashSegment(pDrawable, pGC, spanData, &dashOffset, &dashIndex, x1, y1, x2, y2, projectLeft,
                              projectRight, &leftFace, &rightFace);
            const bool startIsFg = !(prevDashIndex & 1);
            endIsFg = ((dashIndex & 1) ^ (dashOffset != 0)) != 0;
            if (doubleDash || startIsFg) {
                const unsigned long pixel = startIsFg ? pGC->fgPixel : pGC->bgPixel;
                if (first || (!doubleDash && !prevIsFg)) {
                    if (first && selfJoin) {
                        firstFace = leftFace;
                        firstIsFg = startIsFg;
                    } else if (capStyle == CapRound) {
                        miLineArc(pDrawable, pGC, pixel, spanData, &leftFace, nullptr, 0.0, 0.0, TRUE);
                    }
                } else {
                    miLineJoin(pDrawable, pGC, pixel, spanData, &leftFace, &prevRightFace);
                }
            }
            prevRightFace = rightFace;
            prevIsFg = endIsFg;
            first = false;
            projectLeft = FALSE;
        }
        if (left == 1 && somethingDrawn) {
            if (doubleDash || endIsFg) {
                const unsigned long pixel = endIsFg ? pGC->fgPixel : pGC->bgPixel;
                if (selfJoin && (doubleDash || firstIsFg))
                    miLineJoin(pDrawable, pGC, pixel, spanData, &firstFace, &rightFace);
                else if (capStyle == CapRound)
                    miLineArc(pDrawable, pGC, pixel, spanData, nullptr, &rightFace, 0.0, 0.0, TRUE);
            } else if (selfJoin && firstIsFg) {
                // An on-off line that ends in a gap: the first dash gets its cap back.
                if (capStyle == CapProjecting)
                    miLineProjectingCap(pDrawable, pGC, pGC->fgPixel, spanData, &firstFace);
                else if (capStyle == CapRound)
                    miLineArc(pDrawable, pGC, pGC->fgPixel, spanData, &firstFace, nullptr, 0.0, 0.0, TRUE);
            }
        }
    }
    // Every point the same (or a single point): a dot in the cap's shape, in the pixel
    // of the dash the line starts in.
    if (!somethingDrawn && (doubleDash || !(dashIndex & 1))) {
        const unsigned long pixel = (dashIndex & 1) ? pGC->bgPixel : pGC->fgPixel;
        const int lw = pGC->lineWidth;
        if (capStyle == CapRound)
            miLineArc(pDrawable, pGC, pixel, spanData, nullptr, nullptr, double(x2), double(y2), FALSE);
        else if (capStyle == CapProjecting)
            miFillRectPolyHelper(pDrawable, pGC, pixel, spanData, x2 - (lw >> 1), y2 - (lw >> 1), lw, lw);
    }
    if (spanData) miCleanupSpanData(pDrawable, pGC, spanData);
}
