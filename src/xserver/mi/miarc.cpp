// Wide arc spans.  The span table of a whole wide ellipse (its upper half from the top
// of the stroke down to the centre line, relative to the centre) is computed once per
// size and line width: circles by integer stepping, ellipses from the quartic of the
// ellipse point whose normal passes through the scan-line point.  A full solid
// ellipse is drawn straight from the table; one arc segment is split into sweeps of
// one quadrant's angle range, and each sweep clips the table's lines by the two end
// faces.  The pieces are merged per scan line in one accumulator and handed to
// FillSpans in one call, so each pixel is touched once per segment whatever the
// raster operation.
// Compiled without fused multiply-adds (see miarc_geom.cpp).
#include <algorithm>
#include <climits>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/mi/miarc.h"
#include "xserver/mi/mi.h"
#include "xserver/mi/miwideline.h"

namespace {

constexpr double EPSILON = 0.000001;
constexpr double CUBED_ROOT_2 = 1.2599210498948732;
constexpr double CUBED_ROOT_4 = 1.5874010519681994;

// The segment: half width, half height and half line width; the sweep's angles in
// degrees within one quadrant.
struct arc_def {
    double w, h, l;
    double a0, a1;
};

// The straight edge x = m * y + b of a face; not valid when the face is horizontal.
struct line {
    double m, b;
    int valid;
};

struct accelerators {
    double tail_y;
    double h2, w2, h4, w4;
    double h2mw2;
    double h2l, w2l;
    double fromIntX, fromIntY;  // 0.5 for an odd width / height: pixel to centre
    struct line left, right;    // the end faces of the current sweep
    int yorgu, yorgl, xorg;     // upper and lower centre rows, centre column
};

struct bound {
    double min, max;
};
struct ibound {
    int min, max;
};

// The y ranges of one sweep: the centre line points, the inner and outer stroke
// edges, the two faces, and the integer scan-line ranges of the edges.
struct arc_bound {
    struct bound ellipse, inner, outer, right, left;
    struct ibound inneri, outeri;
};

template <class T>
inline bool boundedLe(T value, const bound& b) {
    return b.min <= value && value <= b.max;
}
inline bool boundedLe(int value, const ibound& b) { return b.min <= value && value <= b.max; }
inline double intersectLine(double y, const struct line& l) { return l.m * y + l.b; }

// ---------------------------------------------------------------------------------
// The span accumulator.

struct finalSpan {
    finalSpan* next;
    finalSpan* prev;
    int min, max;  // the run [min, max)
};

constexpr int SPAN_CHUNK_SIZE = 128;
constexpr int SPAN_REALLOC = 100;

struct finalSpanChunk {
    finalSpan data[SPAN_CHUNK_SIZE];
    finalSpanChunk* next;
};

// One row of the final spans: its runs sorted by x, apart and not touching, linked
// both ways, and the run the last change of the row was made at (nullptr: none),
// from which the place of a new run is looked for in either direction, so that runs
// coming along a row either way cost no walk over the row (the pieces of a dashed
// arc come one after another along each row they cross, left or right).
struct finalRow {
    finalSpan* head;
    finalSpan* hint;
};

finalRow* finalSpans = nullptr;
int finalMiny = 0, finalMaxy = -1;
int finalSize = 0;
int nspans = 0;
finalSpanChunk* chunks = nullptr;
finalSpan* freeFinalSpans = nullptr;
miArcAllocFn spanAlloc = nullptr;

void* accAlloc(size_t n) { return spanAlloc ? spanAlloc(n) : malloc(n); }

// A span from a new chunk: slot 0 is returned, the others become the free list.
finalSpan* realAllocSpan() {
    auto* newChunk = static_cast<finalSpanChunk*>(accAlloc(sizeof(finalSpanChunk)));
    if (!newChunk) return nullptr;
    newChunk->next = chunks;
    chunks = newChunk;
    finalSpan* span = newChunk->data + 1;
    freeFinalSpans = span;
    for (int i = 1; i < SPAN_CHUNK_SIZE - 1; i++) {
        span->next = span + 1;
        span++;
    }
    span->next = nullptr;
    span = newChunk->data;
    span->next = nullptr;
    return span;
}

finalSpan* allocFinalSpan() {
    if (!freeFinalSpans) return realAllocSpan();
    finalSpan* s = freeFinalSpans;
    freeFinalSpans = s->next;
    s->next = nullptr;
    return s;
}

void disposeFinalSpans() {
    for (finalSpanChunk* c = chunks; c;) {
        finalSpanChunk* next = c->next;
        free(c);
        c = next;
    }
    chunks = nullptr;
    freeFinalSpans = nullptr;
    free(finalSpans);
    finalSpans = nullptr;
}

// The row y; the row table grows (by at least SPAN_REALLOC rows, on the
// side of y) when y lies outside it.  nullptr when the table cannot grow.
finalRow* findSpan(int y) {
    if (y < finalMiny || y > finalMaxy) {
        if (!finalSize) {
            finalMiny = y;
            finalMaxy = y - 1;
        }
        int change = y < finalMiny ? finalMiny - y : y - finalMaxy;
        if (change >= SPAN_REALLOC)
            change += SPAN_REALLOC;
        else
            change = SPAN_REALLOC;
        const int newSize = finalSize + change;
        auto* newSpans = static_cast<finalRow*>(accAlloc(size_t(newSize) * sizeof(finalRow)));
        if (!newSpans) return nullptr;
        int newMiny = finalMiny, newMaxy = finalMaxy;
        if (y < finalMiny)
            newMiny = finalMiny - change;
        else
            newMaxy = finalMaxy + change;
        if (finalSpans) {
            memcpy(newSpans + (finalMiny - newMiny), finalSpans, size_t(finalSize) * sizeof(finalRow));
            free(finalSpans);
        }
        int i;
        if ((i = finalMiny - newMiny) > 0) memset(newSpans, 0, size_t(i) * sizeof(finalRow));
        if ((i = newMaxy - finalMaxy) > 0) memset(newSpans + newSize - i, 0, size_t(i) * sizeof(finalRow));
        finalSpans = newSpans;
        finalMaxy = newMaxy;
        finalMiny = newMiny;
        finalSize = newSize;
    }
    return &finalSpans[y - finalMiny];
}

// The rows (in the final spans' coordinates) that can reach the destination's clip.
// Rows outside it are clipped away by FillSpans anyway, so a sweep computes only the
// rows inside: a wide or dashed arc then costs what it can show, not its full height.
int visibleMinY = INT_MIN, visibleMaxY = INT_MAX;
// The columns alike, for caps and joins that lie wholly beside the clip.
int visibleMinX = INT_MIN, visibleMaxX = INT_MAX;

// Whether a shape within x0 .. x1, y0 .. y1 (before the integer translation) misses
// the visible rows or columns; a pixel of margin covers the rounding of its edges.
// Only an axis whose range keeps within 16 bits counts: spans are stored in 16 bits,
// so beyond that range a shape lands elsewhere on the drawable.
bool missesVisible(double x0, double y0, double x1, double y1, int xTrans, int yTrans) {
    const auto misses = [](double lo, double hi, int vmin, int vmax) {
        return lo - 1 >= -32768 && hi + 1 <= 32767 && (hi + 1 < vmin || lo - 1 > vmax);
    };
    return misses(y0 + yTrans, y1 + yTrans, visibleMinY, visibleMaxY) ||
           misses(x0 + xTrans, x1 + xTrans, visibleMinX, visibleMaxX);
}

// Set once a cap or join has filled every pixel of the visible box (the composite
// clip's extents) through the GC the arcs are drawn with; cleared whenever the visible
// box, the GC's foreground or the drawable's contents (the scratch bitmap cleared)
// change.  The GCs arcs are drawn through leave a pixel as it is when it is drawn
// again (the other functions go through the scratch bitmap in GXcopy), so while it is
// set, nothing further drawn in the same GC state changes a pixel, and the caps and
// joins that follow are not made at all.
bool clipCovered = false;

// Whether a span row, as FillSpans gets it (16 bits), lies in the visible rows.
bool visibleRow(int64_t row) {
    const int16_t r = int16_t(row);
    return visibleMinY <= r && r <= visibleMaxY;
}

// ---------------------------------------------------------------------------------
// The span table.

// Integer stepping of a circle of diameter slw (the filled-arc stepping).
struct CircleStep {
    int x, y, e, xk, xm, yk, ym;
};

void wideArcSetup(CircleStep& s, int dy, int slw) {
    s.x = 0;
    s.y = slw >> 1;
    s.yk = s.y << 3;
    s.xm = 8;
    s.ym = 8;
    if (dy) {
        s.xk = 0;
        s.e = (slw & 1) ? -1 : -(s.y << 2) - 2;
    } else {
        s.y++;
        s.yk += 4;
        s.xk = -4;
        s.e = (slw & 1) ? -(s.y << 2) - 3 : -(s.y << 3);
    }
}

void wideArcStep(CircleStep& s, int dx, int& slw) {
    s.e += s.yk;
    while (s.e >= 0) {
        s.x++;
        s.xk -= s.xm;
        s.e += s.xk;
    }
    s.y--;
    s.yk -= s.ym;
    slw = s.x + s.x + dx;
    if (s.e == s.xk && slw > 1) slw--;
}

void miComputeCircleSpans(int lw, const xArc* parc, miArcSpanData* spdata) {
    const int dy = parc->height & 1;
    const int dx = 1 - dy;
    int doinner = -lw;
    int slw = parc->width - doinner;
    CircleStep outer{}, inner{};
    wideArcSetup(outer, dy, slw);
    int inslw = parc->width + doinner;
    if (inslw > 0) {
        spdata->hole = spdata->top;
        wideArcSetup(inner, dy, inslw);
    } else {
        spdata->hole = false;
        doinner = -outer.y;
    }
    spdata->count1 = -doinner - spdata->top;
    spdata->count2 = outer.y + doinner;
    miArcSpan* span = spdata->spans;
    while (outer.y) {
        wideArcStep(outer, dx, slw);
        span->lx = int16_t(dy - outer.x);
        if (++doinner <= 0) {
            span->lw = int16_t(slw);
            span->rx = 0;
            span->rw = int16_t(span->lx + slw);
        } else {
            wideArcStep(inner, dx, inslw);
            span->lw = int16_t(outer.x - inner.x);
            span->rx = int16_t(dy - inner.x + inslw);
            span->rw = int16_t(inner.x - outer.x + slw - inslw);
        }
        span++;
    }
    if (spdata->bot) {
        if (spdata->count2 > 0) {
            spdata->count2--;
        } else {
            if (lw > int(parc->height))
                span[-1].rx = span[-1].rw = int16_t(-((lw - int(parc->height)) >> 1));
            else
                span[-1].rw = 0;
            spdata->count1--;
        }
    }
}

// The outer (outx) and inner (inx) extents of the stroke on the scan line at height
// K above the centre line: the roots of the quartic of the ellipse point whose normal
// passes through the scan-line point, found through its resolvent cubic.
struct EllipseConsts {
    double w, h, r, rs, Hs, Vk, Nk, Fk, hepp, hepm;
};

void resolvent(const EllipseConsts& c, double K, double* Z, double* A, double* T, int* flip) {
    const double N = (K * K + c.Nk) / 6.0;
    const double Nc = N * N * N;
    const double Vr = c.Vk * K;
    const double t = Nc + Vr * Vr;
    double d = Nc + t;
    if (d < 0.0) {
        d = Nc;
        double b = N;
        if ((b < 0.0) == (t < 0.0)) {
            b = -b;
            d = -d;
        }
        *Z = N - 2.0 * b * std::cos(std::acos(-t / d) / 3.0);
        *flip = ((*Z < 0.0) == (Vr < 0.0)) ? 2 : 1;
    } else {
        d = Vr * std::sqrt(d);
        *Z = N + std::cbrt(t + d) + std::cbrt(t - d);
        *flip = 0;
    }
    *A = std::sqrt((*Z + *Z) - c.Nk);
    *T = (c.Fk - *Z) * K / *A;
}

// The ellipse x at height y (clamped to h near the top).
inline double ellipseX(const EllipseConsts& c, double y) {
    if (y > c.hepm) y = c.h;
    const double t = y / c.h;
    return c.w * std::sqrt(1 - (t * t));
}

void setSpanFields(miArcSpan* span, double xorg, double outx, double inx, bool* inner) {
    span->lx = int16_t(ICEIL(xorg - outx));
    if (inx <= 0.0) {
        *inner = false;
        span->lw = int16_t(ICEIL(xorg + outx) - span->lx);
        span->rx = int16_t(ICEIL(xorg + inx));
        span->rw = int16_t(-ICEIL(xorg - inx));
    } else {
        *inner = true;
        span->lw = int16_t(ICEIL(xorg - inx) - span->lx);
        span->rx = int16_t(ICEIL(xorg + inx));
        span->rw = int16_t(ICEIL(xorg + outx) - span->rx);
    }
}

// a * b as the X servers' int arithmetic gives it: the low 32 bits read as signed (two
// 16-bit sizes of 46341 or more wrap past INT_MAX), without the overflow being
// undefined here.
inline int32_t wrappedProduct(uint32_t a, uint32_t b) { return int32_t(a * b); }

void miComputeEllipseSpans(int lw, const xArc* parc, miArcSpanData* spdata) {
    EllipseConsts c;
    c.w = double(parc->width) / 2.0;
    c.h = double(parc->height) / 2.0;
    c.r = lw / 2.0;
    c.rs = c.r * c.r;
    c.Hs = c.h * c.h;
    const double WH = c.w * c.w - c.Hs;
    const double Nk0 = c.w * c.r;
    c.Vk = (Nk0 * c.Hs) / (WH + WH);
    const double Hf = c.Hs * c.Hs;
    c.Nk = (Hf - Nk0 * Nk0) / WH;
    c.Fk = Hf / WH;
    c.hepp = c.h + EPSILON;
    c.hepm = c.h - EPSILON;
    double K = c.h + ((lw - 1) >> 1);
    const double xorg = (parc->width & 1) ? 0.5 : 0.0;
    double outx = 0.0;
    miArcSpan* span = spdata->spans;
    if (spdata->top) {
        span->lx = 0;
        span->lw = 1;
        span++;
    }
    spdata->count1 = 0;
    spdata->count2 = 0;
    spdata->hole = spdata->top &&
                   wrappedProduct(parc->height, uint32_t(lw)) <= wrappedProduct(parc->width, parc->width) &&
                   lw < int(parc->height);
    for (; K > 0.0; K -= 1.0) {
        double Z, A, T;
        int flip;
        resolvent(c, K, &Z, &A, &T, &flip);
        double inx = 0.0;
        bool solution = false;
        double b = -A + K;
        double d = b * b - 4 * (Z + T);
        if (d >= 0) {
            d = std::sqrt(d);
            double y = (b + d) / 2;
            if (y >= 0.0 && y < c.hepp) {
                solution = true;
                if (y > c.hepm) y = c.h;
                const double x = ellipseX(c, y);
                double t = K - y;
                t = (c.rs - (t * t) >= 0) ? std::sqrt(c.rs - (t * t)) : 0;
                if (flip == 2)
                    inx = x - t;
                else
                    outx = x + t;
            }
        }
        b = A + K;
        d = b * b - 4 * (Z - T);
        // Near the axis the large magnitudes lose enough precision to make d slightly
        // negative where it should not be.
        if (d < 0 && !solution) d = 0.0;
        if (d >= 0) {
            d = std::sqrt(d);
            double y = (b + d) / 2;
            if (y < c.hepp) {
                if (y > c.hepm) y = c.h;
                const double x = ellipseX(c, y);
                const double t = K - y;
                inx = (c.rs - (t * t) >= 0) ? x - std::sqrt(c.rs - (t * t)) : x;
            }
            y = (b - d) / 2;
            if (y >= 0.0) {
                if (y > c.hepm) y = c.h;
                const double x = ellipseX(c, y);
                double t = K - y;
                t = (c.rs - (t * t) >= 0) ? std::sqrt(c.rs - (t * t)) : 0;
                if (flip == 1)
                    inx = x - t;
                else
                    outx = x + t;
            }
        }
        bool twoPieces;
        setSpanFields(span, xorg, outx, inx, &twoPieces);
        if (twoPieces)
            spdata->count2++;
        else
            spdata->count1++;
        span++;
    }
    if (spdata->bot) {
        outx = c.w + c.r;
        double inx;
        if (c.r >= c.h && c.r <= c.w) {
            inx = 0.0;
        } else if (c.Nk < 0.0 && -c.Nk < c.Hs) {
            inx = c.w * std::sqrt(1 + c.Nk / c.Hs) - std::sqrt(c.rs + c.Nk);
            if (inx > c.w - c.r) inx = c.w - c.r;
        } else {
            inx = c.w - c.r;
        }
        bool unused;
        setSpanFields(span, xorg, outx, inx, &unused);
    }
    if (spdata->hole) {
        span = &spdata->spans[spdata->count1];
        span->lw = int16_t(-span->lx);
        span->rx = 1;
        span->rw = span->lw;
        spdata->count1--;
        spdata->count2++;
    }
}

// ---------------------------------------------------------------------------------
// One sweep.

double outerXfromXY(double x, double y, const accelerators* acc) {
    return x + (x * acc->h2l) / std::sqrt(x * x * acc->h4 + y * y * acc->w4);
}
double outerYfromXY(double x, double y, const accelerators* acc) {
    return y + (y * acc->w2l) / std::sqrt(x * x * acc->h4 + y * y * acc->w4);
}
double innerXfromXY(double x, double y, const accelerators* acc) {
    return x - (x * acc->h2l) / std::sqrt(x * x * acc->h4 + y * y * acc->w4);
}
double innerYfromXY(double x, double y, const accelerators* acc) {
    return y - (y * acc->w2l) / std::sqrt(x * x * acc->h4 + y * y * acc->w4);
}
double innerYfromY(double y, const arc_def* def, const accelerators* acc) {
    const double x = (def->w / def->h) * std::sqrt(acc->h2 - y * y);
    return y - (y * acc->w2l) / std::sqrt(x * x * acc->h4 + y * y * acc->w4);
}

void computeLine(double x1, double y1, double x2, double y2, struct line* l) {
    if (y1 == y2) {
        l->valid = 0;
    } else {
        l->m = (x1 - x2) / (y1 - y2);
        l->b = x1 - y1 * l->m;
        l->valid = 1;
    }
}

// Sine and cosine of a sweep angle, exact at 0 and 90 degrees.
double Dsin(double d) { return d == 0.0 ? 0.0 : (d == 90.0 ? 1.0 : std::sin(d * M_PI / 180.0)); }
double Dcos(double d) { return d == 0.0 ? 1.0 : (d == 90.0 ? 0.0 : std::cos(d * M_PI / 180.0)); }

void computeBound(const arc_def* def, arc_bound* bound, accelerators* acc, miArcFacePtr right, miArcFacePtr left) {
    struct bound innerx, outerx, ellipsex;
    bound->ellipse.min = Dsin(def->a0) * def->h;
    bound->ellipse.max = Dsin(def->a1) * def->h;
    if (def->a0 == 45 && def->w == def->h)
        ellipsex.min = bound->ellipse.min;
    else
        ellipsex.min = Dcos(def->a0) * def->w;
    if (def->a1 == 45 && def->w == def->h)
        ellipsex.max = bound->ellipse.max;
    else
        ellipsex.max = Dcos(def->a1) * def->w;
    bound->outer.min = outerYfromXY(ellipsex.min, bound->ellipse.min, acc);
    bound->outer.max = outerYfromXY(ellipsex.max, bound->ellipse.max, acc);
    bound->inner.min = innerYfromXY(ellipsex.min, bound->ellipse.min, acc);
    bound->inner.max = innerYfromXY(ellipsex.max, bound->ellipse.max, acc);
    outerx.min = outerXfromXY(ellipsex.min, bound->ellipse.min, acc);
    outerx.max = outerXfromXY(ellipsex.max, bound->ellipse.max, acc);
    innerx.min = innerXfromXY(ellipsex.min, bound->ellipse.min, acc);
    innerx.max = innerXfromXY(ellipsex.max, bound->ellipse.max, acc);

    // The faces for the cap and join code, still in this y-up frame.
    if (right) {
        right->counterClock.y = bound->outer.min;
        right->counterClock.x = outerx.min;
        right->center.y = bound->ellipse.min;
        right->center.x = ellipsex.min;
        right->clock.y = bound->inner.min;
        right->clock.x = innerx.min;
    }
    if (left) {
        left->clock.y = bound->outer.max;
        left->clock.x = outerx.max;
        left->center.y = bound->ellipse.max;
        left->center.x = ellipsex.max;
        left->counterClock.y = bound->inner.max;
        left->counterClock.x = innerx.max;
    }

    bound->left.min = bound->inner.max;
    bound->left.max = bound->outer.max;
    bound->right.min = bound->inner.min;
    bound->right.max = bound->outer.min;

    computeLine(innerx.min, bound->inner.min, outerx.min, bound->outer.min, &acc->right);
    computeLine(innerx.max, bound->inner.max, outerx.max, bound->outer.max, &acc->left);

    if (bound->inner.min > bound->inner.max) {
        const double t = bound->inner.min;
        bound->inner.min = bound->inner.max;
        bound->inner.max = t;
    }
    double tail_y = acc->tail_y;
    if (tail_y > bound->ellipse.max)
        tail_y = bound->ellipse.max;
    else if (tail_y < bound->ellipse.min)
        tail_y = bound->ellipse.min;
    const double innerTaily = innerYfromY(tail_y, def, acc);
    if (bound->inner.min > innerTaily) bound->inner.min = innerTaily;
    if (bound->inner.max < innerTaily) bound->inner.max = innerTaily;
    bound->inneri.min = ICEIL(bound->inner.min - acc->fromIntY);
    bound->inneri.max = int(std::floor(bound->inner.max - acc->fromIntY));
    bound->outeri.min = ICEIL(bound->outer.min - acc->fromIntY);
    bound->outeri.max = int(std::floor(bound->outer.max - acc->fromIntY));
}

// The ellipse y where the inner edge of the stroke folds back (a "hook"), 0 when the
// stroke has none.
void tailEllipseY(const arc_def* def, accelerators* acc) {
    acc->tail_y = 0.0;
    if (def->w == def->h) return;
    double t = def->l * def->w;
    if (def->w > def->h) {
        if (t < acc->h2) return;
    } else {
        if (t > acc->h2) return;
    }
    t = 2.0 * def->h * t;
    t = (CUBED_ROOT_4 * acc->h2 - std::cbrt(t * t)) / acc->h2mw2;
    if (t > 0.0) acc->tail_y = def->h / CUBED_ROOT_2 * std::sqrt(t);
}

void computeAcc(const xArc* tarc, int lw, arc_def* def, accelerators* acc) {
    def->w = double(tarc->width) / 2.0;
    def->h = double(tarc->height) / 2.0;
    def->l = double(lw) / 2.0;
    acc->h2 = def->h * def->h;
    acc->w2 = def->w * def->w;
    acc->h4 = acc->h2 * acc->h2;
    acc->w4 = acc->w2 * acc->w2;
    acc->h2l = acc->h2 * def->l;
    acc->w2l = acc->w2 * def->l;
    acc->h2mw2 = acc->h2 - acc->w2;
    acc->fromIntX = (tarc->width & 1) ? 0.5 : 0.0;
    acc->fromIntY = (tarc->height & 1) ? 0.5 : 0.0;
    acc->xorg = tarc->x + (tarc->width >> 1);
    acc->yorgu = tarc->y + (tarc->height >> 1);
    acc->yorgl = acc->yorgu + (tarc->height & 1);
    acc->left = {0, 0, 0};
    acc->right = {0, 0, 0};
    tailEllipseY(def, acc);
}

double hookEllipseY(double scan_y, const arc_bound* bound, const accelerators* acc, bool left) {
    if (acc->h2mw2 == 0) {
        if ((scan_y > 0 && !left) || (scan_y < 0 && left)) return bound->ellipse.min;
        return bound->ellipse.max;
    }
    const double ret = (acc->h4 * scan_y) / acc->h2mw2;
    return ret >= 0 ? std::cbrt(ret) : -std::cbrt(-ret);
}

// The x of the stroke's inner (left) or outer (right side) edge on the line at
// scan_y, where the edge turns back on itself or meets a face.
double hookX(double scan_y, const arc_def* def, const arc_bound* bound, const accelerators* acc, bool left) {
    if (def->w != def->h) {
        const double ellipse_y = hookEllipseY(scan_y, bound, acc, left);
        if (boundedLe(ellipse_y, bound->ellipse)) {
            // The sign of the second derivative tells whether the hook applies.
            const double maxMin = ellipse_y * ellipse_y * ellipse_y * acc->h2mw2 -
                                  acc->h2 * scan_y * (3 * ellipse_y * ellipse_y - 2 * acc->h2);
            if ((left && maxMin > 0) || (!left && maxMin < 0)) {
                if (ellipse_y == 0) return left ? def->w - def->l : def->w + def->l;
                return (acc->h2 * scan_y - ellipse_y * acc->h2mw2) * std::sqrt(acc->h2 - ellipse_y * ellipse_y) /
                       (def->h * def->w * ellipse_y);
            }
        }
    }
    if (left) {
        if (acc->left.valid && boundedLe(scan_y, bound->left)) return intersectLine(scan_y, acc->left);
        if (acc->right.valid) return intersectLine(scan_y, acc->right);
        return def->w - def->l;
    }
    if (acc->right.valid && boundedLe(scan_y, bound->right)) return intersectLine(scan_y, acc->right);
    if (acc->left.valid) return intersectLine(scan_y, acc->left);
    return def->w - def->l;
}

// The x of the inner stroke edge on the line at height K, where the table's inner
// piece ends inside the sweep.
double tailX(double K, const arc_def* def, const arc_bound* bounds, const accelerators* acc) {
    EllipseConsts c;
    c.w = def->w;
    c.h = def->h;
    c.r = def->l;
    c.rs = c.r * c.r;
    c.Hs = acc->h2;
    const double WH = -acc->h2mw2;
    const double Nk0 = def->w * c.r;
    c.Vk = (Nk0 * c.Hs) / (WH + WH);
    const double Hf = acc->h4;
    c.Nk = (Hf - Nk0 * Nk0) / WH;
    double xs[2] = {0.0, 0.0};
    auto pickSecond = [&](double k) {
        return (acc->left.valid && boundedLe(k, bounds->left) && !boundedLe(k, bounds->outer) && xs[0] >= 0.0 &&
                xs[1] >= 0.0) ||
               (acc->right.valid && boundedLe(k, bounds->right) && !boundedLe(k, bounds->inner) && xs[0] <= 0.0 &&
                xs[1] <= 0.0);
    };
    if (K == 0.0) {
        if (c.Nk < 0.0 && -c.Nk < c.Hs) {
            xs[0] = c.w * std::sqrt(1 + c.Nk / c.Hs) - std::sqrt(c.rs + c.Nk);
            xs[1] = c.w - c.r;
            return pickSecond(K) ? xs[1] : xs[0];
        }
        return c.w - c.r;
    }
    c.Fk = Hf / WH;
    c.hepp = c.h + EPSILON;
    c.hepm = c.h - EPSILON;
    double Z, A, T;
    int flip;
    resolvent(c, K, &Z, &A, &T, &flip);
    int n = 0;
    bool solution = false;
    double b = -A + K;
    double d = b * b - 4 * (Z + T);
    if (d >= 0 && flip == 2) {
        d = std::sqrt(d);
        double y = (b + d) / 2;
        if (y >= 0.0 && y < c.hepp) {
            solution = true;
            if (y > c.hepm) y = c.h;
            const double x = ellipseX(c, y);
            double t = K - y;
            t = (c.rs - (t * t) >= 0) ? std::sqrt(c.rs - (t * t)) : 0;
            xs[n++] = x - t;
        }
    }
    b = A + K;
    d = b * b - 4 * (Z - T);
    if (d < 0 && !solution) d = 0.0;
    if (d >= 0) {
        d = std::sqrt(d);
        double y = (b + d) / 2;
        if (y < c.hepp && n < 2) {
            if (y > c.hepm) y = c.h;
            const double x = ellipseX(c, y);
            const double t = K - y;
            xs[n++] = (c.rs - (t * t) >= 0) ? x - std::sqrt(c.rs - (t * t)) : x;
        }
        y = (b - d) / 2;
        if (y >= 0.0 && flip == 1 && n < 2) {
            if (y > c.hepm) y = c.h;
            const double x = ellipseX(c, y);
            double t = K - y;
            t = (c.rs - (t * t) >= 0) ? std::sqrt(c.rs - (t * t)) : 0;
            xs[n++] = x - t;
        }
    }
    if (n > 1 && pickSecond(K)) return xs[1];
    return xs[0];
}

// One scan line of a sweep: the table's left piece lx .. lx + lw and right piece
// rx .. rx + rw (relative to the centre column), cut by the faces where the line
// leaves the inner or outer edge's range of the sweep.
void arcSpan(int y, int lx, int lw, int rx, int rw, const arc_def* def, const arc_bound* bounds,
             const accelerators* acc, int mask) {
    int linx, loutx, rinx, routx;
    const double yy = y + acc->fromIntY;
    if (boundedLe(y, bounds->inneri)) {
        linx = -(lx + lw);
        rinx = rx;
    } else {
        // Where the line meets the left face.
        double x = hookX(yy, def, bounds, acc, true);
        if (acc->right.valid && boundedLe(yy, bounds->right)) {
            const double altx = intersectLine(yy, acc->right);
            if (altx < x) x = altx;
        }
        linx = -ICEIL(acc->fromIntX - x);
        rinx = ICEIL(acc->fromIntX + x);
    }
    if (boundedLe(y, bounds->outeri)) {
        loutx = -lx;
        routx = rx + rw;
    } else {
        // Where the line meets the right face.
        double x = hookX(yy, def, bounds, acc, false);
        if (acc->left.valid && boundedLe(yy, bounds->left)) {
            const double altx = x;
            x = intersectLine(yy, acc->left);
            if (x < altx) x = altx;
        }
        loutx = -ICEIL(acc->fromIntX - x);
        routx = ICEIL(acc->fromIntX + x);
    }
    if (routx > rinx) {
        if (mask & 1) newFinalSpan(acc->yorgu - y, acc->xorg + rinx, acc->xorg + routx);
        if (mask & 8) newFinalSpan(acc->yorgl + y, acc->xorg + rinx, acc->xorg + routx);
    }
    if (loutx > linx) {
        if (mask & 2) newFinalSpan(acc->yorgu - y, acc->xorg - loutx, acc->xorg - linx);
        if (mask & 4) newFinalSpan(acc->yorgl + y, acc->xorg - loutx, acc->xorg - linx);
    }
}

// The centre line, whose inner piece the left face may cut short.
void arcSpan0(int lx, int lw, int rx, int rw, const arc_def* def, const arc_bound* bounds, const accelerators* acc,
              int mask) {
    if (boundedLe(0, bounds->inneri) && acc->left.valid && boundedLe(0, bounds->left) && acc->left.b > 0) {
        double x = def->w - def->l;
        if (acc->left.b < x) x = acc->left.b;
        lw = ICEIL(acc->fromIntX - x) - lx;
        rw += rx;
        rx = ICEIL(acc->fromIntX + x);
        rw -= rx;
    }
    arcSpan(0, lx, lw, rx, rw, def, bounds, acc, mask);
}

// The inner piece of a table line that has no hole yet (the stroke's inner tail).
void tailSpan(int y, int lw, int rw, const arc_def* def, const arc_bound* bounds, const accelerators* acc,
              int mask) {
    if (boundedLe(y, bounds->outeri)) {
        arcSpan(y, 0, lw, -rw, rw, def, bounds, acc, mask);
        return;
    }
    if (def->w == def->h) return;
    const double yy = y + acc->fromIntY;
    const double x = tailX(yy, def, bounds, acc);
    if (yy == 0.0 && x == -rw - acc->fromIntX) return;
    if (acc->right.valid && boundedLe(yy, bounds->right)) {
        double rx = x;
        const double lx = -x;
        const double xalt = intersectLine(yy, acc->right);
        if (xalt >= -rw - acc->fromIntX && xalt <= rx) rx = xalt;
        int n = ICEIL(acc->fromIntX + lx);
        if (lw > n) {
            if (mask & 2) newFinalSpan(acc->yorgu - y, acc->xorg + n, acc->xorg + lw);
            if (mask & 4) newFinalSpan(acc->yorgl + y, acc->xorg + n, acc->xorg + lw);
        }
        n = ICEIL(acc->fromIntX + rx);
        if (n > -rw) {
            if (mask & 1) newFinalSpan(acc->yorgu - y, acc->xorg - rw, acc->xorg + n);
            if (mask & 8) newFinalSpan(acc->yorgl + y, acc->xorg - rw, acc->xorg + n);
        }
    }
    arcSpan(y, ICEIL(acc->fromIntX - x), 0, ICEIL(acc->fromIntX + x), 0, def, bounds, acc, mask);
}

// The rows visLo .. visHi of one sweep (those of the rows miny .. maxy that the
// table and the tail below it make), from the table line `span` at the top.
void sweepRows(const arc_def* def, const accelerators* acc, const arc_bound* boundp, int mask,
               const miArcSpanData* spdata, const miArcSpan* span, int miny, int maxy, int64_t visLo, int64_t visHi) {
    const arc_bound& bound = *boundp;
    const int lo = int(std::max<int64_t>(miny, visLo));
    const int hi = int(std::min<int64_t>(maxy, visHi));
    double yy;
    int y = spdata->k;
    // Table lines above the visible rows are stepped over at once.
    const auto skipTo = [&](int count) {
        const int n = int(std::clamp<int64_t>(int64_t(y) - hi, 0, count));
        y -= n;
        span += n;
        return count - n;
    };
    for (int n = skipTo(spdata->count1); --n >= 0;) {
        if (y < lo) return;
        arcSpan(y, span->lx, -span->lx, 0, span->lx + span->lw, def, &bound, acc, mask);
        if (span->rw + span->rx) tailSpan(y, -span->rw, -span->rx, def, &bound, acc, mask);
        y--;
        span++;
    }
    if (y < lo) return;
    if (spdata->hole && y <= hi) arcSpan(y, 0, 0, 0, 1, def, &bound, acc, mask & 0xc);
    for (int n = skipTo(spdata->count2); --n >= 0;) {
        if (y < lo) return;
        arcSpan(y, span->lx, span->lw, span->rx, span->rw, def, &bound, acc, mask);
        y--;
        span++;
    }
    if (spdata->bot && lo <= y && y <= hi) {
        int n = mask;
        if (y == miny) n &= 0xc;
        if (span->rw <= 0) {
            arcSpan0(span->lx, -span->lx, 0, span->lx + span->lw, def, &bound, acc, n);
            if (span->rw + span->rx) tailSpan(y, -span->rw, -span->rx, def, &bound, acc, n);
        } else {
            arcSpan0(span->lx, span->lw, span->rx, span->rw, def, &bound, acc, n);
        }
        y--;
    }
    // Lines below the table, near the centre line (from wherever the table ended,
    // cut to the visible rows).
    if (y > visHi) y = int(visHi);
    while (y >= lo) {
        yy = y + acc->fromIntY;
        double x;
        if (def->w == def->h) {
            const double xalt = def->w - def->l;
            x = -std::sqrt(xalt * xalt - yy * yy);
        } else {
            x = tailX(yy, def, &bound, acc);
            if (acc->left.valid && boundedLe(yy, bound.left)) {
                const double xalt = intersectLine(yy, acc->left);
                if (xalt < x) x = xalt;
            }
            if (acc->right.valid && boundedLe(yy, bound.right)) {
                const double xalt = intersectLine(yy, acc->right);
                if (xalt < x) x = xalt;
            }
        }
        arcSpan(y, ICEIL(acc->fromIntX - x), 0, ICEIL(acc->fromIntX + x), 0, def, &bound, acc, mask);
        y--;
    }
}

// One sweep: the angles a0 .. a1 (1/64 degree) inside one quadrant, drawn into the
// quadrants of the mask.
void drawQuadrant(arc_def* def, accelerators* acc, int a0, int a1, int mask, miArcFacePtr right, miArcFacePtr left,
                  const miArcSpanData* spdata) {
    arc_bound bound;
    def->a0 = double(a0) / 64.0;
    def->a1 = double(a1) / 64.0;
    computeBound(def, &bound, acc, right, left);
    double yy = bound.inner.min;
    if (bound.outer.min < yy) yy = bound.outer.min;
    const int miny = ICEIL(yy - acc->fromIntY);
    yy = bound.inner.max;
    if (bound.outer.max > yy) yy = bound.outer.max;
    const int maxy = int(std::floor(yy - acc->fromIntY));
    // The sweep's rows cut to those that land inside the visible rows: y is a row
    // yorgu - y of the upper quadrants and yorgl + y of the lower ones.  Spans are
    // stored in 16 bits, so a row beyond that range lands 65536 rows away: each
    // visible band is taken at every such shift the sweep can reach.
    struct Band {
        int64_t lo, hi;
    };
    Band bands[10];
    int nbands = 0;
    for (int64_t shift = -2 * 65536; shift <= 2 * 65536; shift += 65536) {
        if (mask & 3)
            bands[nbands++] = {int64_t(acc->yorgu) - visibleMaxY - shift, int64_t(acc->yorgu) - visibleMinY - shift};
        if (mask & 0xc)
            bands[nbands++] = {int64_t(visibleMinY) + shift - acc->yorgl, int64_t(visibleMaxY) + shift - acc->yorgl};
    }
    std::sort(bands, bands + nbands, [](const Band& a, const Band& b) { return a.hi > b.hi; });
    const miArcSpan* span = spdata->spans;
    if (spdata->top) {
        const int64_t topRow = int64_t(acc->yorgu) - spdata->k - 1;
        if (a1 == QUADRANT && (mask & 1) && visibleRow(topRow)) newFinalSpan(int(topRow), acc->xorg, acc->xorg + 1);
        span++;
    }
    // From the top band down, overlapping bands merged: each row is made once.
    int64_t below = INT64_MAX;
    for (int b = 0; b < nbands; b++) {
        Band band = bands[b];
        band.hi = std::min(band.hi, below - 1);
        if (band.hi < band.lo) continue;
        below = band.lo;
        if (band.hi < miny || band.lo > spdata->k) continue;
        sweepRows(def, acc, &bound, mask, spdata, span, miny, maxy, band.lo, band.hi);
    }
}

// ---------------------------------------------------------------------------------
// One segment.

// An arc of zero width or height: a rectangle as thick as the line along the extent
// the angles sweep, in drawable coordinates (PolyFillRect adds the origin itself).
void drawZeroArc(DrawablePtr pDraw, GCPtr pGC, const xArc* tarc, int lw, miArcFacePtr left, miArcFacePtr right) {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    const double l = lw / 2.0;
    const int a0 = tarc->angle1;
    const int a1 = miClampExtent(tarc->angle2);
    const double w = double(tarc->width) / 2.0;
    const double h = double(tarc->height) / 2.0;
    // Screen orientation from here on.
    const double startAngle = -(double(a0) / 64.0);
    const double endAngle = -(double(a0 + a1) / 64.0);
    double xmax = -w, xmin = w, ymax = -h, ymin = h;
    double a = startAngle;
    for (;;) {
        const double x = w * miDcos(a);
        const double y = h * miDsin(a);
        if (a == startAngle) {
            x0 = x;
            y0 = y;
        }
        if (a == endAngle) {
            x1 = x;
            y1 = y;
        }
        if (x > xmax) xmax = x;
        if (x < xmin) xmin = x;
        if (y > ymax) ymax = y;
        if (y < ymin) ymin = y;
        if (a == endAngle) break;
        if (a1 < 0) {  // clockwise on the screen
            if (std::floor(a / 90.0) == std::floor(endAngle / 90.0))
                a = endAngle;
            else
                a = 90 * (std::floor(a / 90.0) + 1);
        } else {
            if (std::ceil(a / 90.0) == std::ceil(endAngle / 90.0))
                a = endAngle;
            else
                a = 90 * (std::ceil(a / 90.0) - 1);
        }
    }
    double lx = l, ly = l;
    if ((x1 - x0) + (y1 - y0) < 0) lx = ly = -l;
    if (h != 0) {
        ly = 0.0;
        lx = -lx;
    } else {
        lx = 0.0;
    }
    if (right) {
        right->center.x = x0;
        right->center.y = y0;
        right->clock.x = x0 - lx;
        right->clock.y = y0 - ly;
        right->counterClock.x = x0 + lx;
        right->counterClock.y = y0 + ly;
    }
    if (left) {
        left->center.x = x1;
        left->center.y = y1;
        left->clock.x = x1 + lx;
        left->clock.y = y1 + ly;
        left->counterClock.x = x1 - lx;
        left->counterClock.y = y1 - ly;
    }
    if (ymin != ymax) {
        xmin = -l;
        xmax = l;
    } else {
        ymin = -l;
        ymax = l;
    }
    if (xmax != xmin && ymax != ymin) {
        const int minx = ICEIL(xmin + w) + tarc->x;
        const int maxx = ICEIL(xmax + w) + tarc->x;
        const int miny = ICEIL(ymin + h) + tarc->y;
        const int maxy = ICEIL(ymax + h) + tarc->y;
        xRectangle rect;
        rect.x = int16_t(minx);
        rect.y = int16_t(miny);
        rect.width = uint16_t(maxx - minx);
        rect.height = uint16_t(maxy - miny);
        pGC->ops->PolyFillRect(pDraw, pGC, 1, &rect);
    }
}

struct band {
    int a0, a1;
    int mask;
};
constexpr int kMaxBands = 5;
constexpr int kMaxSweeps = 20;

// The segment a0 .. a1 (1/64 degree, 0 .. 23040) split into per-quadrant bands, the
// bands into sweeps that share one first-quadrant angle range, and each sweep drawn;
// the faces go to the sweeps that hold the segment's ends.
miArcSpanData* drawArc(const xArc* tarc, int l, int a0, int a1, miArcFacePtr right, miArcFacePtr left,
                       miArcSpanData* spdata) {
    if (!spdata) spdata = miComputeWideEllipse(l, tarc);
    if (!spdata) return nullptr;

    if (a1 < a0) a1 += FULLCIRCLE;
    const int startq = a0 / QUADRANT;
    int endq = a0 == a1 ? startq : (a1 - 1) / QUADRANT;
    band bands[kMaxBands], sweeps[kMaxSweeps];
    int bandno = 0;
    int curq = startq;
    int rightq = -1, leftq = 0, righta = 0, lefta = 0;
    int q0 = 0, q1 = 0;
    for (;;) {
        switch (curq) {
            case 0:
                q0 = a0 > QUADRANT ? 0 : a0;
                q1 = a1 < FULLCIRCLE ? std::min(a1, QUADRANT) : QUADRANT;
                if (curq == startq && a0 == q0 && rightq < 0) {
                    righta = q0;
                    rightq = curq;
                }
                if (curq == endq && a1 == q1) {
                    lefta = q1;
                    leftq = curq;
                }
                break;
            case 1:
                q0 = a1 < QUADRANT ? 0 : HALFCIRCLE - std::min(a1, HALFCIRCLE);
                q1 = a0 > HALFCIRCLE ? QUADRANT : HALFCIRCLE - std::max(a0, QUADRANT);
                if (curq == startq && HALFCIRCLE - a0 == q1) {
                    righta = q1;
                    rightq = curq;
                }
                if (curq == endq && HALFCIRCLE - a1 == q0) {
                    lefta = q0;
                    leftq = curq;
                }
                break;
            case 2:
                q0 = a0 > THREEQUARTERCIRCLE ? 0 : std::max(a0, HALFCIRCLE) - HALFCIRCLE;
                q1 = a1 < HALFCIRCLE ? QUADRANT : std::min(a1, THREEQUARTERCIRCLE) - HALFCIRCLE;
                if (curq == startq && a0 - HALFCIRCLE == q0) {
                    righta = q0;
                    rightq = curq;
                }
                if (curq == endq && a1 - HALFCIRCLE == q1) {
                    lefta = q1;
                    leftq = curq;
                }
                break;
            case 3:
                q0 = a1 < THREEQUARTERCIRCLE ? 0 : FULLCIRCLE - std::min(a1, FULLCIRCLE);
                q1 = FULLCIRCLE - std::max(a0, THREEQUARTERCIRCLE);
                if (curq == startq && FULLCIRCLE - a0 == q1) {
                    righta = q1;
                    rightq = curq;
                }
                if (curq == endq && FULLCIRCLE - a1 == q0) {
                    lefta = q0;
                    leftq = curq;
                }
                break;
        }
        bands[bandno].a0 = q0;
        bands[bandno].a1 = q1;
        bands[bandno].mask = 1 << curq;
        bandno++;
        if (curq == endq || bandno == kMaxBands) break;
        curq++;
        if (curq == 4) {
            a0 = 0;
            a1 -= FULLCIRCLE;
            curq = 0;
            endq -= 4;
        }
    }
    int sweepno = 0;
    while (sweepno < kMaxSweeps) {
        // The band that starts first (the later one on a tie).
        q0 = QUADRANT;
        int mask = 0;
        for (int i = 0; i < bandno; i++)
            if (bands[i].a0 <= q0) {
                q0 = bands[i].a0;
                q1 = bands[i].a1;
                mask = bands[i].mask;
            }
        if (!mask) break;
        // Up to the next point where a band starts or ends.
        for (int i = 0; i < bandno; i++)
            if (!(mask & bands[i].mask)) {
                if (bands[i].a0 == q0) {
                    if (bands[i].a1 < q1) q1 = bands[i].a1;
                    mask |= bands[i].mask;
                } else if (bands[i].a0 < q1) {
                    q1 = bands[i].a0;
                }
            }
        sweeps[sweepno].a0 = q0;
        sweeps[sweepno].a1 = q1;
        sweeps[sweepno].mask = mask;
        sweepno++;
        // The sweep is taken off the bands it covers.
        for (int i = 0; i < bandno; i++)
            if (bands[i].a0 == q0) {
                bands[i].a0 = q1;
                if (bands[i].a0 == bands[i].a1) bands[i].a1 = bands[i].a0 = QUADRANT + 1;
            }
    }
    arc_def def;
    accelerators acc;
    computeAcc(tarc, l, &def, &acc);
    bool flipRight = false, flipLeft = false, copyEnd = false;
    for (int j = 0; j < sweepno; j++) {
        const int mask = sweeps[j].mask;
        miArcFacePtr passRight = nullptr, passLeft = nullptr;
        if (rightq >= 0 && (mask & (1 << rightq))) {
            if (sweeps[j].a0 == righta) {
                passRight = right;
            } else if (sweeps[j].a1 == righta) {
                passLeft = right;
                flipRight = true;
            }
        }
        if (mask & (1 << leftq)) {
            if (sweeps[j].a1 == lefta) {
                if (passLeft) copyEnd = true;
                passLeft = left;
            } else if (sweeps[j].a0 == lefta) {
                if (passRight) copyEnd = true;
                passRight = left;
                flipLeft = true;
            }
        }
        drawQuadrant(&def, &acc, sweeps[j].a0, sweeps[j].a1, mask, passRight, passLeft, spdata);
    }
    // Both ends computed by one sweep: only the left face holds them.
    if (copyEnd && right && left) *right = *left;
    // The faces into their quadrants, in screen orientation.
    if (right && rightq >= 0) {
        mirrorSppPoint(rightq, &right->clock);
        mirrorSppPoint(rightq, &right->center);
        mirrorSppPoint(rightq, &right->counterClock);
        if (flipRight) std::swap(right->clock, right->counterClock);
    }
    if (left) {
        mirrorSppPoint(leftq, &left->counterClock);
        mirrorSppPoint(leftq, &left->center);
        mirrorSppPoint(leftq, &left->clock);
        if (flipLeft) std::swap(left->clock, left->counterClock);
    }
    return spdata;
}

}  // namespace

// ---------------------------------------------------------------------------------

miArcSpanData* miComputeWideEllipse(int lw, const xArc* parc) {
    if (!lw) lw = 1;
    const int k = (parc->height >> 1) + ((lw - 1) >> 1);
    auto* spdata = static_cast<miArcSpanData*>(malloc(sizeof(miArcSpanData) + sizeof(miArcSpan) * size_t(k + 2)));
    if (!spdata) return nullptr;
    spdata->spans = reinterpret_cast<miArcSpan*>(spdata + 1);
    spdata->k = k;
    spdata->top = !(lw & 1) && !(parc->width & 1);
    spdata->bot = !(parc->height & 1);
    if (parc->width == parc->height)
        miComputeCircleSpans(lw, parc, spdata);
    else
        miComputeEllipseSpans(lw, parc, spdata);
    return spdata;
}

namespace {
// The span table of the last full ellipse drawn, kept for the next one of the same
// size and line width (lists of equal circles are the common case).
miArcSpanData* lastEllipse = nullptr;
int lastWidth = -1, lastHeight = -1, lastLineWidth = -1;
}  // namespace

void miFillWideEllipse(DrawablePtr pDraw, GCPtr pGC, const xArc* parc) {
    const int lineWidth = int(pGC->lineWidth);
    if (!lastEllipse || lastWidth != parc->width || lastHeight != parc->height || lastLineWidth != lineWidth) {
        free(lastEllipse);
        lastEllipse = miComputeWideEllipse(lineWidth, parc);
        lastWidth = parc->width;
        lastHeight = parc->height;
        lastLineWidth = lineWidth;
    }
    const miArcSpanData* spdata = lastEllipse;
    if (!spdata) return;
    // The spans the table yields: one block for the widths and the points.
    const size_t n = size_t(spdata->top) + 2 * size_t(std::max(spdata->count1, 0)) + size_t(spdata->hole) +
                     4 * size_t(std::max(spdata->count2, 0)) + 2 * size_t(spdata->bot);
    void* block = malloc(std::max<size_t>(n, 1) * (sizeof(int) + sizeof(DDXPointRec)));
    if (!block) return;
    int* widths = static_cast<int*>(block);
    DDXPointPtr points = reinterpret_cast<DDXPointPtr>(widths + std::max<size_t>(n, 1));
    DDXPointPtr pts = points;
    int* wids = widths;
    const miArcSpan* span = spdata->spans;
    int xorg = parc->x + (parc->width >> 1);
    int yorgu = parc->y + (parc->height >> 1);
    int yorgl = yorgu + (parc->height & 1);
    if (pGC->miTranslate) {
        xorg += pDraw->x;
        yorgu += pDraw->y;
        yorgl += pDraw->y;
    }
    yorgu -= spdata->k;
    yorgl += spdata->k;
    auto put = [&](int x, int y, int w) {
        pts->x = int16_t(x);
        pts->y = int16_t(y);
        pts++;
        *wids++ = w;
    };
    // Only the rows that land in the visible rows (as 16-bit span rows, so at every
    // shift of 65536 the ellipse can reach): row i of the table is yorgu + i above
    // the centre and yorgl - i below it.
    const int rows1 = std::max(spdata->count1, 0), rows2 = std::max(spdata->count2, 0);
    const int64_t total = int64_t(rows1) + rows2;
    const int64_t vmin = std::max(visibleMinY, -32768), vmax = std::min(visibleMaxY, 32767);
    if (spdata->top) {
        if (visibleRow(int64_t(yorgu) - 1)) put(xorg, yorgu - 1, 1);
        span++;
    }
    const miArcSpan* table = span;
    const auto line = [&](int64_t i, int y) {
        const miArcSpan& sp = table[i];
        put(xorg + sp.lx, y, sp.lw);
        if (i >= rows1) put(xorg + sp.rx, y, sp.rw);
    };
    for (int64_t shift = -2 * 65536; shift <= 2 * 65536; shift += 65536) {
        for (int64_t i = std::max<int64_t>(0, vmin + shift - yorgu), e = std::min(total - 1, vmax + shift - yorgu);
             i <= e; i++)
            line(i, int(yorgu + i));
        for (int64_t i = std::max<int64_t>(0, yorgl - vmax - shift), e = std::min(total - 1, yorgl - vmin - shift);
             i <= e; i++)
            line(i, int(yorgl - i));
    }
    if (spdata->hole && visibleRow(int64_t(yorgl) - rows1)) put(xorg, yorgl - rows1, 1);
    if (spdata->bot && visibleRow(yorgu + total)) {
        const miArcSpan& sp = table[total];
        put(xorg + sp.lx, int(yorgu + total), sp.lw);
        if (sp.rw > 0) put(xorg + sp.rx, int(yorgu + total), sp.rw);
    }
    if (pts != points) pGC->ops->FillSpans(pDraw, pGC, int(pts - points), points, widths, FALSE);
    free(block);
}

miArcSpanData* miArcSegment(DrawablePtr pDraw, GCPtr pGC, xArc tarc, miArcFacePtr right, miArcFacePtr left,
                            miArcSpanData* spdata) {
    int l = pGC->lineWidth;
    if (!l) l = 1;
    if (tarc.width == 0 || tarc.height == 0) {
        drawZeroArc(pDraw, pGC, &tarc, l, left, right);
        return spdata;
    }
    if (pGC->miTranslate) {
        tarc.x = int16_t(tarc.x + pDraw->x);
        tarc.y = int16_t(tarc.y + pDraw->y);
    }
    const int a0 = tarc.angle1;
    const int a1 = miClampExtent(tarc.angle2);
    int startAngle, endAngle;
    if (a1 < 0) {
        startAngle = a0 + a1;
        endAngle = a0;
        std::swap(right, left);
    } else {
        startAngle = a0;
        endAngle = a0 + a1;
    }
    // The start into 0 .. 23039, the end into 1 .. 23040 (0 only when it is 0).
    if (startAngle < 0) startAngle = FULLCIRCLE - (-startAngle) % FULLCIRCLE;
    if (startAngle >= FULLCIRCLE) startAngle = startAngle % FULLCIRCLE;
    if (endAngle < 0) endAngle = FULLCIRCLE - (-endAngle) % FULLCIRCLE;
    if (endAngle > FULLCIRCLE) endAngle = (endAngle - 1) % FULLCIRCLE + 1;
    if (startAngle == endAngle && a1) {
        startAngle = 0;
        endAngle = FULLCIRCLE;
    }
    return drawArc(&tarc, l, startAngle, endAngle, right, left, spdata);
}

void newFinalSpan(int y, int xmin, int xmax) {
    finalRow* row = findSpan(y);
    if (!row) return;
    // The runs are the pieces of the union of the closed ranges [min, max] given, in
    // whatever order they come: the first run that is not wholly left of the new one
    // (ending before xmin) either touches it, and takes it and every later run it
    // then touches in, or lies wholly right of it, and the new run goes before it.
    // That run is looked for from the hint, rightward or leftward.
    finalSpan* prev = nullptr;
    finalSpan* x = row->hint ? row->hint : row->head;
    if (x && x->max < xmin) {
        while (x && x->max < xmin) {
            prev = x;
            x = x->next;
        }
    } else if (x) {
        while (x->prev && x->prev->max >= xmin) x = x->prev;
        prev = x->prev;
    }
    if (x && x->min <= xmax) {
        x->min = std::min(x->min, xmin);
        x->max = std::max(x->max, xmax);
        while (x->next && x->next->min <= x->max) {
            finalSpan* gone = x->next;
            x->max = std::max(x->max, gone->max);
            x->next = gone->next;
            if (x->next) x->next->prev = x;
            gone->next = freeFinalSpans;
            freeFinalSpans = gone;
            --nspans;
        }
        row->hint = x;
        return;
    }
    finalSpan* n = allocFinalSpan();
    if (!n) return;
    n->min = xmin;
    n->max = xmax;
    n->next = x;
    n->prev = prev;
    if (x) x->prev = n;
    if (prev)
        prev->next = n;
    else
        row->head = n;
    row->hint = n;
    ++nspans;
}

void fillSpans(DrawablePtr pDrawable, GCPtr pGC) {
    DDXPointPtr xSpans = nullptr;
    int* xWidths = nullptr;
    if (nspans > 0) {
        xSpans = static_cast<DDXPointPtr>(accAlloc(size_t(nspans) * sizeof(DDXPointRec)));
        xWidths = static_cast<int*>(accAlloc(size_t(nspans) * sizeof(int)));
        if (xSpans && xWidths) {
            int i = 0;
            const finalRow* f = finalSpans;
            for (int spany = finalMiny; spany <= finalMaxy; spany++, f++)
                for (finalSpan* span = f->head; span; span = span->next) {
                    if (span->max <= span->min) continue;
                    xSpans[i].x = int16_t(span->min);
                    xSpans[i].y = int16_t(spany);
                    xWidths[i] = span->max - span->min;
                    ++i;
                }
            if (i) pGC->ops->FillSpans(pDrawable, pGC, i, xSpans, xWidths, TRUE);
        }
    }
    // Emptied in every case, also when nothing was held or a buffer failed.
    disposeFinalSpans();
    free(xSpans);
    free(xWidths);
    finalMiny = 0;
    finalMaxy = -1;
    finalSize = 0;
    nspans = 0;
}

int miFinalSpanCount() { return nspans; }

void miSetFinalSpanAllocator(miArcAllocFn alloc) { spanAlloc = alloc; }

// ---------------------------------------------------------------------------------
// Wide arcs with caps, joins and dashes.

namespace {

constexpr int kLineOnOffDash = 1;
constexpr int kLineDoubleDash = 2;
constexpr int kCapRound = 2;
constexpr int kCapProjecting = 3;
constexpr int kJoinMiter = 0;
constexpr int kJoinRound = 1;
constexpr int kJoinBevel = 2;
constexpr int kGXcopyInverted = 0xc;
constexpr int kGXset = 0xf;
constexpr int kStartFace = 0;  // face 0 of a segment's bounds
constexpr int kEndFace = 1;
constexpr int kGrowStep = 20;  // entries the record arrays first have room for

miArcReallocFn wideAlloc = nullptr;

// count * size bytes through the allocator; nullptr on overflow or failure (the old
// block is then left alone).
void* wideRealloc(void* p, size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
    return wideAlloc ? wideAlloc(p, bytes) : realloc(p, bytes);
}

template <class T>
bool growRecords(T** array, int count, int* capacity) {
    if (count < *capacity) return true;
    // Doubling past the first step: an arc of many thousand dashes would otherwise
    // copy its records over and over as they come.
    if (*capacity > INT_MAX / 2) return false;
    const int size = *capacity + std::max(kGrowStep, *capacity);
    T* grown = static_cast<T*>(wideRealloc(*array, size_t(size), sizeof(T)));
    if (!grown) return false;
    *array = grown;
    *capacity = size;
    return true;
}

inline bool pointsEqual(double a, double b) { return std::fabs(a - b) <= EPSILON; }
// The smaller of a and b, b when they do not compare (a miter of faces that nearly
// coincide can give a vertex that is not a number); the positive part of d, 0 when
// d is not a number.  The polygon fill walks its edges with these.
inline double lesserOf(double a, double b) { return a < b ? a : b; }
inline double positivePart(double d) { return d > 0 ? d : 0; }

// Start and end point of an input arc and whether it is a whole closed ellipse.
struct arcData {
    double x0, y0;
    double x1, y1;
    int selfJoin;
};

enum arcTypes { HORIZONTAL = 0, VERTICAL = 1, OTHER = 2 };

miArcDataPtr addArc(miArcDataPtr* arcsp, int* narcsp, int* sizep, const xArc* xarc) {
    if (!growRecords(arcsp, *narcsp, sizep)) return nullptr;
    miArcDataPtr arc = *arcsp + *narcsp;
    arc->arc = *xarc;
    ++*narcsp;
    return arc;
}

void addCap(miArcCapPtr* capsp, int* ncapsp, int* sizep, int end, int arcIndex) {
    if (!growRecords(capsp, *ncapsp, sizep)) return;
    miArcCapPtr cap = *capsp + *ncapsp;
    cap->end = end;
    cap->arcIndex = arcIndex;
    ++*ncapsp;
}

void addJoin(miArcJoinPtr* joinsp, int* njoinsp, int* sizep, int end0, int index0, int phase0, int end1, int index1,
             int phase1) {
    if (!growRecords(joinsp, *njoinsp, sizep)) return;
    miArcJoinPtr join = *joinsp + *njoinsp;
    join->end0 = end0;
    join->arcIndex0 = index0;
    join->phase0 = phase0;
    join->end1 = end1;
    join->arcIndex1 = index1;
    join->phase1 = phase1;
    ++*njoinsp;
}

// The y range of a floating polygon in whole scan lines; returns the index of its
// topmost vertex (the first one on ties).
int getFPolyYBounds(const SppPointRec* pts, int n, double yFtrans, int* by, int* ty) {
    int imin = 0;
    double ymin = pts[0].y, ymax = pts[0].y;
    for (int i = 1; i < n; i++) {
        if (pts[i].y < ymin) {
            imin = i;
            ymin = pts[i].y;
        }
        if (pts[i].y > ymax) ymax = pts[i].y;
    }
    *by = ICEIL(ymin + yFtrans);
    *ty = ICEIL(ymax + yFtrans - 1);
    return imin;
}

// How far inside a cap's or join's outline every corner of the visible box must lie
// for the outline to be left out and the whole box filled (see roundCapCoversBox).
constexpr double kCoverMargin = 2.0;

// The corners of the visible box as the polygon fill samples them: the pixel (X, Y)
// is filled when the polygon, placed at (xTrans + xFtrans, yTrans + yFtrans), holds
// the point (X, Y), so a corner in the polygon's own frame is (X - xTrans - xFtrans,
// Y - yTrans - yFtrans).  False when there is no bounded box to cover.
bool visibleCorners(double xOff, double yOff, SppPointRec corners[4]) {
    if (visibleMinY == INT_MIN || visibleMinX == INT_MIN || visibleMaxX < visibleMinX || visibleMaxY < visibleMinY)
        return false;
    const double xs[2] = {visibleMinX - xOff, visibleMaxX - xOff}, ys[2] = {visibleMinY - yOff, visibleMaxY - yOff};
    for (int i = 0; i < 4; i++) corners[i] = {xs[i & 1], ys[i >> 1]};
    return true;
}

// The visible box filled through the GC in one FillSpans call (one span a row): what
// a polygon holding the whole box fills there.
void fillVisibleBox(DrawablePtr pDraw, GCPtr pGC) {
    const int rows = visibleMaxY - visibleMinY + 1;
    auto* pts = static_cast<DDXPointPtr>(wideRealloc(nullptr, size_t(rows), sizeof(DDXPointRec)));
    auto* widths = static_cast<int*>(wideRealloc(nullptr, size_t(rows), sizeof(int)));
    if (pts && widths) {
        for (int i = 0; i < rows; i++) {
            pts[i].x = int16_t(visibleMinX);
            pts[i].y = int16_t(visibleMinY + i);
            widths[i] = visibleMaxX - visibleMinX + 1;
        }
        pGC->ops->FillSpans(pDraw, pGC, rows, pts, widths, TRUE);
        clipCovered = true;
    }
    free(pts);
    free(widths);
}

// Whether a round cap's outline, the points miGetArcPts makes for `arc` (a circle of
// radius r = width / 2 from the angle angle1 over angle2, closed by the chord between
// its ends), holds every corner of the visible box by kCoverMargin; xOff, yOff place
// it as miFillSppPoly does, and its columns must keep within 16 bits where the box's
// rows are (a span starting left of -32768 is stored elsewhere).
//
// Why 2 pixels is far more than enough.  The outline's points come from the
// recurrence p[k+1] = 2 cos(dt) p[k] - p[k-1] with a step dt of about 1 / r radians.
// Each step rounds by at most 3 eps r (eps = 2^-53), and a rounding made at step k
// reaches step n multiplied by at most 1 / sin(dt), so over the at most 2 pi / dt + 2
// steps of a turn the points move at most about (pi / 2)(2 pi r^2 + 8 r) 3 eps r off
// the exact circle: 0.12 pixels for r up to 32768 (line widths are 16-bit).  The
// rounded 2 cos(dt) turns the points by a slightly different step, which keeps them
// on a circle whose radius differs by about 2 eps r^3, under 0.01 pixels.  Between
// two points about a pixel apart the outline's edge is a chord, inside the circle by
// at most r (1 - cos(dt / 2)) <= pi^2 / (32 r), 0.31 pixels for r >= 1; its ends are
// exact to rounding, and the polygon fill steps its edges to within 1e-5 pixels.  So
// the polygon holds every point at least 0.5 pixels inside the circle and on the arc's
// side of the closing chord, and a corner 2 pixels inside both is filled by the
// outline as surely as by the box.
bool roundCapCoversBox(const SppArcRec& arc, double xOff, double yOff) {
    const double r = arc.width / 2.0;
    if (!(r >= 1.0) || clipCovered) return false;
    SppPointRec q[4];
    if (!visibleCorners(xOff, yOff, q)) return false;
    const double cx = arc.x + r, cy = arc.y + r;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !(cx + xOff - r - kCoverMargin >= -32768)) return false;
    const double st = -arc.angle1, et = -arc.angle2;
    // Ends of the arc and its middle, which says on which side of the chord it lies.
    const double x0 = cx + r * miDcos(st), y0 = cy + r * miDsin(st);
    const double x1 = cx + r * miDcos(st + et), y1 = cy + r * miDsin(st + et);
    const double xm = cx + r * miDcos(st + et / 2), ym = cy + r * miDsin(st + et / 2);
    const double nx = y0 - y1, ny = x1 - x0;  // the chord's normal
    const double len = std::hypot(nx, ny);
    const bool whole = std::fabs(arc.angle2) >= 360.0;
    if (!whole && !(len > 1.0)) return false;
    const double side = nx * (xm - x0) + ny * (ym - y0) > 0 ? 1.0 : -1.0;
    for (const SppPointRec& c : q) {
        if (!(std::hypot(c.x - cx, c.y - cy) <= r - kCoverMargin)) return false;
        if (!whole && !(side * (nx * (c.x - x0) + ny * (c.y - y0)) >= kCoverMargin * len)) return false;
    }
    return true;
}

// Whether a small polygon (caps and joins of straight edges) is convex and holds every
// corner of the visible box at least kCoverMargin inside each of its edges, with its
// columns within 16 bits (see roundCapCoversBox).  The polygon fill steps an edge to
// within 1e-5 pixels of its line, so such a corner is filled as surely as by the box.
bool polygonCoversBox(const SppPointRec* pts, int count, double xOff, double yOff) {
    if (count < 3 || count > 8 || clipCovered) return false;
    SppPointRec q[4];
    if (!visibleCorners(xOff, yOff, q)) return false;
    double xlo = pts[0].x;
    for (int i = 1; i < count; i++) xlo = std::min(xlo, pts[i].x);
    if (!(xlo + xOff - kCoverMargin >= -32768)) return false;
    // Convex: the distinct points turn the same way at every corner, once around in
    // all (a star's turns add up to more, a point going back adds half a turn).
    SppPointRec v[8];
    int nv = 0;
    for (int i = 0; i < count; i++)
        if (!nv || pts[i].x != v[nv - 1].x || pts[i].y != v[nv - 1].y) v[nv++] = pts[i];
    while (nv > 1 && v[nv - 1].x == v[0].x && v[nv - 1].y == v[0].y) nv--;
    if (nv < 3) return false;
    double area = 0, turning = 0;
    for (int i = 0; i < nv; i++) area += v[i].x * v[(i + 1) % nv].y - v[(i + 1) % nv].x * v[i].y;
    if (!(std::fabs(area) > 0)) return false;
    const double sign = area > 0 ? 1.0 : -1.0;
    for (int i = 0; i < nv; i++) {
        const SppPointRec &a = v[(i + nv - 1) % nv], &b = v[i], &c = v[(i + 1) % nv];
        const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - b.x, wy = c.y - b.y;
        const double cross = ux * wy - uy * wx;
        if (sign * cross < 0) return false;
        turning += std::atan2(cross, ux * wx + uy * wy);
    }
    if (std::fabs(std::fabs(turning) - 2 * M_PI) > 0.01) return false;
    for (int i = 0; i < nv; i++) {
        const SppPointRec& a = v[i];
        const SppPointRec& b = v[(i + 1) % nv];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double len = std::hypot(ex, ey);
        if (len == 0) continue;
        for (const SppPointRec& c : q)
            if (!(sign * (ex * (c.y - a.y) - ey * (c.x - a.x)) >= kCoverMargin * len)) return false;
    }
    return true;
}

void miRoundCap(DrawablePtr pDraw, GCPtr pGC, SppPointRec pCenter, SppPointRec pCorner, SppPointRec pOtherCorner,
                int xOrg, int yOrg, double xFtrans, double yFtrans) {
    if (clipCovered) return;
    const double width = pGC->lineWidth ? double(pGC->lineWidth) : 1.0;
    SppArcRec arc;
    arc.x = pCenter.x - width / 2;
    arc.y = pCenter.y - width / 2;
    arc.width = width;
    arc.height = width;
    arc.angle1 = -miDatan2(pCorner.y - pCenter.y, pCorner.x - pCenter.x);
    arc.angle2 = -miDatan2(pOtherCorner.y - pCenter.y, pOtherCorner.x - pCenter.x) - arc.angle1;
    if (arc.angle2 < 0) arc.angle2 += 360.0;
    const int xTrans = xOrg + (pGC->miTranslate ? pDraw->x : 0), yTrans = yOrg + (pGC->miTranslate ? pDraw->y : 0);
    if (missesVisible(arc.x + xFtrans, arc.y + yFtrans, arc.x + width + xFtrans, arc.y + width + yFtrans, xTrans,
                      yTrans))
        return;
    // A cap holding the whole visible box fills it, without its outline.
    if (roundCapCoversBox(arc, xTrans + xFtrans, yTrans + yFtrans)) {
        fillVisibleBox(pDraw, pGC);
        return;
    }
    SppPointPtr pts = nullptr;
    // The arc's end points are the face's corners, so the cap meets the stroke.
    if (const int cpt = miGetArcPts(&arc, 0, &pts)) miFillSppPoly(pDraw, pGC, cpt, pts, xOrg, yOrg, xFtrans, yFtrans);
    free(pts);
}

void miArcCap(DrawablePtr pDraw, GCPtr pGC, const miArcFaceRec* pFace, int /*end*/, int xOrg, int yOrg,
              double xFtrans, double yFtrans) {
    const SppPointRec corner = pFace->clock, otherCorner = pFace->counterClock, center = pFace->center;
    switch (pGC->capStyle) {
        case kCapProjecting: {
            SppPointRec poly[5];
            poly[0] = otherCorner;
            poly[1] = corner;
            poly[2].x = corner.x - (center.y - corner.y);
            poly[2].y = corner.y + (center.x - corner.x);
            poly[3].x = otherCorner.x - (otherCorner.y - center.y);
            poly[3].y = otherCorner.y + (otherCorner.x - center.x);
            poly[4] = otherCorner;
            miFillSppPoly(pDraw, pGC, 5, poly, xOrg, yOrg, xFtrans, yFtrans);
            break;
        }
        case kCapRound: miRoundCap(pDraw, pGC, center, corner, otherCorner, xOrg, yOrg, xFtrans, yFtrans); break;
        default: break;  // butt and not-last: the stroke's square end is the cap
    }
}

// Moves a face by the integer and the fractional parts of an offset.
void translateBounds(miArcFacePtr b, int x, int y, double fx, double fy) {
    fx += x;
    fy += y;
    b->clock.x -= fx;
    b->clock.y -= fy;
    b->center.x -= fx;
    b->center.y -= fy;
    b->counterClock.x -= fx;
    b->counterClock.y -= fy;
}

void miArcJoin(DrawablePtr pDraw, GCPtr pGC, const miArcFaceRec* pLeft, const miArcFaceRec* pRight, int xOrgLeft,
               int yOrgLeft, double xFtransLeft, double yFtransLeft, int xOrgRight, int yOrgRight,
               double xFtransRight, double yFtransRight) {
    // Both faces in one frame, half way between the two segments' origins.
    const int xOrg = (xOrgRight + xOrgLeft) / 2;
    const int yOrg = (yOrgRight + yOrgLeft) / 2;
    const double xFtrans = (xFtransLeft + xFtransRight) / 2;
    const double yFtrans = (yFtransLeft + yFtransRight) / 2;
    miArcFaceRec right = *pRight;
    translateBounds(&right, xOrg - xOrgRight, yOrg - yOrgRight, xFtrans - xFtransRight, yFtrans - yFtransRight);
    miArcFaceRec left = *pLeft;
    translateBounds(&left, xOrg - xOrgLeft, yOrg - yOrgLeft, xFtrans - xFtransLeft, yFtrans - yFtransLeft);

    if (right.clock.x == left.counterClock.x && right.clock.y == left.counterClock.y) return;
    const SppPointRec center = right.center;
    SppPointRec corner, otherCorner;
    double a = angleBetween(center, right.clock, left.counterClock);
    if (0 <= a && a <= 180.0) {
        corner = right.clock;
        otherCorner = left.counterClock;
    } else {
        a = angleBetween(center, left.clock, right.counterClock);
        corner = left.clock;
        otherCorner = right.counterClock;
    }
    SppPointRec poly[5];
    int polyLen = 0;
    switch (pGC->joinStyle) {
        case kJoinRound: {
            const double width = pGC->lineWidth ? double(pGC->lineWidth) : 1.0;
            SppArcRec arc;
            arc.x = center.x - width / 2;
            arc.y = center.y - width / 2;
            arc.width = width;
            arc.height = width;
            arc.angle1 = -miDatan2(corner.y - center.y, corner.x - center.x);
            arc.angle2 = a;
            auto* pts = static_cast<SppPointPtr>(wideRealloc(nullptr, 3, sizeof(SppPointRec)));
            if (!pts) return;
            pts[0] = otherCorner;
            pts[1] = center;
            pts[2] = corner;
            // The polygon starts with the three points and holds as many points in all
            // as the arc gave: the arc's last three stay out, otherCorner closes it.
            if (const int cpt = miGetArcPts(&arc, 3, &pts))
                miFillSppPoly(pDraw, pGC, cpt, pts, xOrg, yOrg, xFtrans, yFtrans);
            free(pts);
            return;
        }
        case kJoinMiter:
            // Nearly straight joins (11 degrees or less between the faces) are bevelled.
            if (a < 169.0) {
                poly[0] = corner;
                poly[1] = center;
                poly[2] = otherCorner;
                const double bc2 = (corner.x - otherCorner.x) * (corner.x - otherCorner.x) +
                                   (corner.y - otherCorner.y) * (corner.y - otherCorner.y);
                const double ec2 = bc2 / 4;
                const double ac2 =
                    (corner.x - center.x) * (corner.x - center.x) + (corner.y - center.y) * (corner.y - center.y);
                const double ae = std::sqrt(ac2 - ec2);
                const double de = ec2 / ae;
                SppPointRec e;
                e.x = (corner.x + otherCorner.x) / 2;
                e.y = (corner.y + otherCorner.y) / 2;
                poly[3].x = e.x + de * (e.x - center.x) / ae;
                poly[3].y = e.y + de * (e.y - center.y) / ae;
                poly[4] = corner;
                polyLen = 5;
                break;
            }
            [[fallthrough]];
        case kJoinBevel:
            poly[0] = corner;
            poly[1] = center;
            poly[2] = otherCorner;
            poly[3] = corner;
            polyLen = 4;
            break;
        default: break;
    }
    miFillSppPoly(pDraw, pGC, polyLen, poly, xOrg, yOrg, xFtrans, yFtrans);
}

void drawCap(DrawablePtr pDraw, GCPtr pGC, const miPolyArcRec& phase, const miArcCapRec& cap) {
    const miArcDataRec& seg = phase.arcs[cap.arcIndex];
    miArcCap(pDraw, pGC, &seg.bounds[cap.end], cap.end, seg.arc.x, seg.arc.y, double(seg.arc.width) / 2.0,
             double(seg.arc.height) / 2.0);
}

void drawJoin(DrawablePtr pDraw, GCPtr pGC, const miPolyArcRec* phases, const miArcJoinRec& join) {
    const miArcDataRec& a0 = phases[join.phase0].arcs[join.arcIndex0];
    const miArcDataRec& a1 = phases[join.phase1].arcs[join.arcIndex1];
    miArcJoin(pDraw, pGC, &a0.bounds[join.end0], &a1.bounds[join.end1], a0.arc.x, a0.arc.y,
              double(a0.arc.width) / 2.0, double(a0.arc.height) / 2.0, a1.arc.x, a1.arc.y,
              double(a1.arc.width) / 2.0, double(a1.arc.height) / 2.0);
}

}  // namespace

void miSetWideArcAllocator(miArcReallocFn alloc) { wideAlloc = alloc; }

// x after n additions of m, each rounded to the nearest double as `x += m` is: the
// ends of a polygon's edges are stepped so row by row, and rows that are not drawn
// are stepped over with the same result.  Inside one binade of |x| the doubles are
// evenly spaced (u apart), so while every sum keeps inside it (a spacing away from
// its ends), each addition adds the same amount r, m rounded to a multiple of u, and
// k additions are x + k * r, exactly (k * r is a whole number of spacings below the
// binade's size).  An m halfway between two multiples of u, whose rounding depends on
// x, tiny or not finite values, and the sums that cross into the next binade are
// stepped one by one.
double miRepeatedSum(double x, double m, int64_t n) {
    if (m == 0.0) return n > 0 ? x + m : x;
    // A few additions cost less than working out the binade (an outline of many short
    // edges asks for one or two rows at a time).
    constexpr int64_t kAddedInTurn = 8;
    while (n > 0) {
        if (n <= kAddedInTurn) {
            for (; n > 0; n--) x += m;
            break;
        }
        const double a = std::fabs(x);
        if (!std::isfinite(x) || !std::isfinite(m) || a < DBL_MIN) {
            x += m;
            --n;
            continue;
        }
        const int e = std::ilogb(a);
        const double u = std::ldexp(1.0, e - 52);
        const double lo = std::ldexp(1.0, e) + u, hi = std::ldexp(1.0, e + 1) - u;
        if (a < lo || a > hi || std::fmod(std::fabs(m), u) == u / 2) {
            x += m;
            --n;
            continue;
        }
        // One step as rounded; a step that leaves the binade gives room below one.
        const double r = (x + m) - x;
        const double d = x > 0 ? r : -r;  // what each step adds to |x|
        int64_t k = n;
        if (d != 0.0) {
            const double room = d > 0 ? (hi - a) / d : (a - lo) / -d;
            if (room < double(n) + 2) k = int64_t(room) - 1;
        }
        if (k <= 0) {
            x += m;
            --n;
            continue;
        }
        x += double(k) * r;
        n -= k;
    }
    return x;
}

int miGetArcPts(SppArcPtr parc, int cpt, SppPointPtr* ppPts) {
    double r = std::max(parc->width, parc->height) / 2.0;
    if (r <= 0.0) return 0;
    if (r < 1.0) r = 1.0;
    // A step of about one pixel along the larger radius.
    double dt = miDasin(1.0 / r);
    const double st = -parc->angle1;  // screen orientation: y grows downward
    const double et = -parc->angle2;
    int count = int(et / dt);
    count = std::abs(count) + 1;
    dt = et / count;
    count++;

    const double cdt = 2 * miDcos(dt);
    auto* poly = static_cast<SppPointPtr>(wideRealloc(*ppPts, size_t(cpt) + size_t(count), sizeof(SppPointRec)));
    if (!poly) return 0;
    *ppPts = poly;

    double xc = parc->width / 2.0;
    double yc = parc->height / 2.0;
    double x0 = xc * miDcos(st);
    double y0 = yc * miDsin(st);
    double x1 = xc * miDcos(st + dt);
    double y1 = yc * miDsin(st + dt);
    xc += parc->x;  // now the centre
    yc += parc->y;
    poly[cpt].x = xc + x0;
    poly[cpt].y = yc + y0;
    poly[cpt + 1].x = xc + x1;
    poly[cpt + 1].y = yc + y1;
    int i;
    for (i = 2; i < count; i++) {
        const double x2 = cdt * x1 - x0;
        const double y2 = cdt * y1 - y0;
        poly[cpt + i].x = xc + x2;
        poly[cpt + i].y = yc + y2;
        x0 = x1;
        y0 = y1;
        x1 = x2;
        y1 = y2;
    }
    // The last point exactly at the end angle (the recurrence drifts).
    if (std::fabs(parc->angle2) >= 360.0) {
        poly[cpt + i - 1] = poly[0];
    } else {
        poly[cpt + i - 1].x = miDcos(st + et) * parc->width / 2.0 + xc;
        poly[cpt + i - 1].y = miDsin(st + et) * parc->height / 2.0 + yc;
    }
    return count;
}

void miFillSppPoly(DrawablePtr dst, GCPtr pgc, int count, SppPointPtr ptsIn, int xTrans, int yTrans, double xFtrans,
                   double yFtrans) {
    if (count < 3 || clipCovered) return;
    // A miter of faces that (nearly) coincide can put a vertex at infinity: such a
    // polygon has no scan lines to fill.
    for (int i = 0; i < count; i++)
        if (!std::isfinite(ptsIn[i].x) || !std::isfinite(ptsIn[i].y)) return;
    if (pgc->miTranslate) {
        xTrans += dst->x;
        yTrans += dst->y;
    }
    int ymin, ymax;
    const int imin = getFPolyYBounds(ptsIn, count, yFtrans, &ymin, &ymax);
    if (ymax < ymin) return;
    double xlo = ptsIn[0].x, xhi = ptsIn[0].x;
    for (int i = 1; i < count; i++) {
        xlo = std::min(xlo, ptsIn[i].x);
        xhi = std::max(xhi, ptsIn[i].x);
    }
    if (missesVisible(xlo + xFtrans, ymin, xhi + xFtrans, ymax, xTrans, yTrans)) return;
    if (polygonCoversBox(ptsIn, count, xTrans + xFtrans, yTrans + yFtrans)) {
        fillVisibleBox(dst, pgc);
        return;
    }
    // Rows past the visible ones end the scan; rows before them are stepped, not kept
    // (while the rows keep within 16 bits, where a span's row cannot wrap).
    int firstKept = ymin;
    const bool rowsFit = int64_t(ymin) + yTrans >= -32768 && int64_t(ymax) + yTrans <= 32767;
    if (rowsFit) {
        ymax = int(std::min<int64_t>(ymax, int64_t(visibleMaxY) - yTrans));
        firstKept = int(std::clamp<int64_t>(int64_t(visibleMinY) - yTrans, ymin, int64_t(ymax) + 1));
        if (firstKept > ymax) return;
    }
    size_t rows = size_t(int64_t(ymax) - firstKept + 1);
    // Rows past 16 bits keep only those that wrap onto the visible ones: the visible
    // rows' count once for each 65536-row period the polygon's rows touch, at most.
    if (!rowsFit && visibleMinY != INT_MIN)
        rows = std::min(rows, (rows / 65536 + 2) * size_t(int64_t(visibleMaxY) - visibleMinY + 1));
    // The visible rows as a box, to find the next row that wraps onto them (when a row
    // is not visible, there are clip rows, all within 16 bits).
    BoxRec visibleBox{0, int16_t(std::clamp(visibleMinY, -32768, 32767)), 0,
                      int16_t(std::clamp<int64_t>(int64_t(visibleMaxY) + 1, -32768, 32767))};
    auto* firstPoint = static_cast<DDXPointPtr>(wideRealloc(nullptr, rows, sizeof(DDXPointRec)));
    auto* firstWidth = static_cast<int*>(wideRealloc(nullptr, rows, sizeof(int)));
    auto* marked = static_cast<int*>(wideRealloc(nullptr, size_t(count), sizeof(int)));
    if (!firstPoint || !firstWidth || !marked) {
        free(firstPoint);
        free(firstWidth);
        free(marked);
        return;
    }
    for (int j = 0; j < count; j++) marked[j] = 0;
    DDXPointPtr ptsOut = firstPoint;
    int* width = firstWidth;
    int nextleft = imin, nextright = imin;
    marked[imin] = -1;
    double xl = 0.0, xr = 0.0, ml = 0.0, mr = 0.0;
    int y = ICEIL(ptsIn[nextleft].y + yFtrans);
    while (y <= ymax) {
        // Take the next left edge once the scan line has reached its top.
        if ((y > ptsIn[nextleft].y + yFtrans || pointsEqual(y, ptsIn[nextleft].y + yFtrans)) &&
            marked[nextleft] != 1) {
            marked[nextleft]++;
            const int left = nextleft++;
            if (nextleft >= count) nextleft = 0;
            double dy = ptsIn[nextleft].y - ptsIn[left].y;
            if (dy != 0.0) {
                ml = (ptsIn[nextleft].x - ptsIn[left].x) / dy;
                dy = y - (ptsIn[left].y + yFtrans);
                xl = (ptsIn[left].x + xFtrans) + ml * positivePart(dy);
            }
        }
        // The same on the right, walking the vertices the other way.
        if (y > ptsIn[nextright].y + yFtrans ||
            (pointsEqual(y, ptsIn[nextright].y + yFtrans) && marked[nextright] != 1)) {
            marked[nextright]++;
            const int right = nextright--;
            if (nextright < 0) nextright = count - 1;
            double dy = ptsIn[nextright].y - ptsIn[right].y;
            if (dy != 0.0) {
                mr = (ptsIn[nextright].x - ptsIn[right].x) / dy;
                dy = y - (ptsIn[right].y + yFtrans);
                xr = (ptsIn[right].x + xFtrans) + mr * positivePart(dy);
            }
        }
        // Scan lines until the nearer of the two next vertices.
        const double i = (lesserOf(ptsIn[nextleft].y, ptsIn[nextright].y) + yFtrans) - y;
        if (i < EPSILON) {
            if (marked[nextleft] && marked[nextright]) break;  // no vertex left to take
            continue;
        }
        if (std::isnan(i)) break;  // a vertex that is not a number: no line can be had
        int j = int(i);
        if (!j) j++;
        // The lines stay within the polygon's y range (the buffers hold that many).
        while (j > 0 && y <= ymax) {
            // Beyond 16 bits a row wraps onto another one: it is kept only when the row it
            // lands on is visible (FillSpans would clip it away otherwise).  The rows up
            // to the next kept one are stepped over at once, their edges' ends stepped as
            // row by row, so the kept rows' ends come out the same.
            if (y < firstKept || (!rowsFit && !visibleRow(int64_t(y) + yTrans))) {
                int64_t skip = y < firstKept ? int64_t(firstKept) - y : miRowsToClip(y + yTrans, visibleBox);
                skip = std::max<int64_t>(skip, 1);
                skip = std::min<int64_t>({skip, j, int64_t(ymax) - y + 1});
                xl = miRepeatedSum(xl, ml, skip);
                xr = miRepeatedSum(xr, mr, skip);
                y += int(skip);
                j -= int(skip);
                continue;
            }
            const int cxl = ICEIL(xl), cxr = ICEIL(xr);
            ptsOut->y = int16_t(y + yTrans);
            if (xl < xr) {
                *width++ = cxr - cxl;
                (ptsOut++)->x = int16_t(cxl + xTrans);
            } else {
                *width++ = cxl - cxr;
                (ptsOut++)->x = int16_t(cxr + xTrans);
            }
            y++;
            j--;
            xl += ml;
            xr += mr;
        }
    }
    if (ptsOut != firstPoint) pgc->ops->FillSpans(dst, pgc, int(ptsOut - firstPoint), firstPoint, firstWidth, TRUE);
    free(firstWidth);
    free(firstPoint);
    free(marked);
}

void miFreeArcs(miPolyArcPtr arcs, GCPtr pGC) {
    for (int iphase = pGC->lineStyle == kLineDoubleDash ? 1 : 0; iphase >= 0; iphase--) {
        if (arcs[iphase].narcs > 0) free(arcs[iphase].arcs);
        if (arcs[iphase].njoins > 0) free(arcs[iphase].joins);
        if (arcs[iphase].ncaps > 0) free(arcs[iphase].caps);
    }
    free(arcs);
}

miPolyArcPtr miComputeArcs(xArc* parcs, int narcs, GCPtr pGC) {
    const bool isDashed = pGC->lineStyle != LineSolid;
    const bool isDoubleDash = pGC->lineStyle == kLineDoubleDash;
    int dashOffset = pGC->dashOffset;

    auto* data = static_cast<arcData*>(wideRealloc(nullptr, size_t(std::max(narcs, 1)), sizeof(arcData)));
    if (!data) return nullptr;
    auto* arcs = static_cast<miPolyArcPtr>(wideRealloc(nullptr, 2, sizeof(miPolyArcRec)));
    if (!arcs) {
        free(data);
        return nullptr;
    }
    int arcSize[2] = {0, 0}, capSize[2] = {0, 0}, joinSize[2] = {0, 0};
    for (int p = 0; p < 2; p++) arcs[p] = miPolyArcRec{0, nullptr, 0, nullptr, 0, nullptr};
    // A record that could not be had: the arcs that were kept all go.
    auto fail = [&]() -> miPolyArcPtr {
        for (int p = 0; p < 2; p++) {
            free(arcs[p].arcs);
            free(arcs[p].caps);
            free(arcs[p].joins);
        }
        free(arcs);
        free(data);
        return nullptr;
    };

    for (int i = 0; i < narcs; i++) {
        const double a0 = parcs[i].angle1 / 64.0;
        const int angle2 = miClampExtent(parcs[i].angle2);
        data[i].selfJoin = angle2 == FULLCIRCLE || angle2 == -FULLCIRCLE;
        const double a1 = (parcs[i].angle1 + angle2) / 64.0;
        data[i].x0 = parcs[i].x + double(parcs[i].width) / 2 * (1 + miDcos(a0));
        data[i].y0 = parcs[i].y + double(parcs[i].height) / 2 * (1 - miDsin(a0));
        data[i].x1 = parcs[i].x + double(parcs[i].width) / 2 * (1 + miDcos(a1));
        data[i].y1 = parcs[i].y + double(parcs[i].height) / 2 * (1 - miDsin(a1));
    }

    // The dash offset consumed: the dash, what is left of it and the phase to start
    // each separate run of arcs with.
    int iphase = 0;
    int iDash = 0, dashRemaining = 0;
    int iDashStart = 0, dashRemainingStart = 0;
    if (isDashed) {
        dashRemaining = pGC->dash[0];
        while (dashOffset > 0) {
            if (dashOffset >= dashRemaining) {
                dashOffset -= dashRemaining;
                iphase = iphase ? 0 : 1;
                iDash++;
                if (iDash == pGC->numInDashList) iDash = 0;
                dashRemaining = pGC->dash[iDash];
            } else {
                dashRemaining -= dashOffset;
                dashOffset = 0;
            }
        }
        iDashStart = iDash;
        dashRemainingStart = dashRemaining;
    }
    const int iphaseStart = iphase;
    auto resetDash = [&]() {
        iDash = iDashStart;
        iphase = iphaseStart;
        dashRemaining = dashRemainingStart;
    };
    auto phaseKept = [&](int phase) { return phase == 0 || isDoubleDash; };

    // Start after the last arc that does not lead into the next one: a chain of joined
    // arcs is walked from its free start, which gets the first cap.
    int i;
    for (i = narcs - 1; i >= 0; i--) {
        int j = i + 1;
        if (j == narcs) j = 0;
        if (data[i].selfJoin || i == j || !pointsEqual(data[i].x1, data[j].x0) ||
            !pointsEqual(data[i].y1, data[j].y0)) {
            if (phaseKept(iphase)) addCap(&arcs[iphase].caps, &arcs[iphase].ncaps, &capSize[iphase], kStartFace, 0);
            break;
        }
    }
    int start = i + 1;
    if (start >= narcs) start = 0;
    i = start;
    int prevphase = 0, k = 0, nextk = 0;
    for (;;) {
        int j = i + 1;
        if (j == narcs) j = 0;
        int nexti = i + 1;
        if (nexti == narcs) nexti = 0;
        miArcDataPtr arc = nullptr;
        if (isDashed) {
            // Degenerate half turns of zero height or width are straight lines, dashed
            // by plain length.
            arcTypes arcType = OTHER;
            if (parcs[i].height == 0 && parcs[i].angle1 % FULLCIRCLE == HALFCIRCLE && parcs[i].angle2 == HALFCIRCLE)
                arcType = HORIZONTAL;
            else if (parcs[i].width == 0 && parcs[i].angle1 % FULLCIRCLE == QUADRANT &&
                     parcs[i].angle2 == HALFCIRCLE)
                arcType = VERTICAL;
            xArc xarc = parcs[i];
            dashMap map;
            int startAngle, endAngle;
            bool backwards = false;
            if (arcType == OTHER) {
                computeDashMap(&parcs[i], &map);
                startAngle = miNormalizeAngle(parcs[i].angle1);
                const int spanAngle = miClampExtent(parcs[i].angle2);
                endAngle = startAngle + spanAngle;
                backwards = spanAngle < 0;
            } else if (arcType == VERTICAL) {
                xarc.angle1 = QUADRANT;
                startAngle = parcs[i].y;
                endAngle = startAngle + parcs[i].height;
            } else {
                xarc.angle1 = HALFCIRCLE;
                startAngle = parcs[i].x;
                endAngle = startAngle + parcs[i].width;
            }
            int dashAngle = startAngle;
            const int selfJoin = data[i].selfJoin && phaseKept(iphase);
            while (dashAngle != endAngle) {
                const int prevDashAngle = dashAngle;
                if (arcType == OTHER) {
                    dashAngle = computeAngleFromPath(prevDashAngle, endAngle, &map, &dashRemaining, backwards);
                    // Huge arcs with short dashes: never stand still.
                    if (dashAngle == prevDashAngle) dashAngle += backwards ? -1 : 1;
                } else {
                    const int thisLength =
                        dashAngle + dashRemaining <= endAngle ? dashRemaining : endAngle - dashAngle;
                    if (arcType == VERTICAL) {
                        xarc.y = int16_t(dashAngle);
                        xarc.height = uint16_t(thisLength);
                    } else {
                        xarc.x = int16_t(dashAngle);
                        xarc.width = uint16_t(thisLength);
                    }
                    dashAngle += thisLength;
                    dashRemaining -= thisLength;
                }
                if (phaseKept(iphase)) {
                    if (arcType == OTHER) {
                        xarc = parcs[i];
                        xarc.angle1 = int16_t(miNormalizeAngle(prevDashAngle));
                        int spanAngle = dashAngle - prevDashAngle;
                        if (backwards) {
                            if (dashAngle > prevDashAngle) spanAngle = -FULLCIRCLE + spanAngle;
                        } else {
                            if (dashAngle < prevDashAngle) spanAngle = FULLCIRCLE + spanAngle;
                        }
                        xarc.angle2 = int16_t(miClampExtent(spanAngle));
                    }
                    arc = addArc(&arcs[iphase].arcs, &arcs[iphase].narcs, &arcSize[iphase], &xarc);
                    if (!arc) return fail();
                    // On-off dashes are capped at both ends, except at the arc's own.
                    if (!isDoubleDash) {
                        const int index = int(arc - arcs[iphase].arcs);
                        if (prevDashAngle != startAngle)
                            addCap(&arcs[iphase].caps, &arcs[iphase].ncaps, &capSize[iphase], kStartFace, index);
                        if (dashAngle != endAngle)
                            addCap(&arcs[iphase].caps, &arcs[iphase].ncaps, &capSize[iphase], kEndFace, index);
                    }
                    arc->cap = arcs[iphase].ncaps;
                    arc->join = arcs[iphase].njoins;
                    arc->render = 0;
                    arc->selfJoin = dashAngle == endAngle ? selfJoin : 0;
                }
                prevphase = iphase;
                if (dashRemaining <= 0) {
                    ++iDash;
                    if (iDash == pGC->numInDashList) iDash = 0;
                    iphase = iphase ? 0 : 1;
                    dashRemaining = pGC->dash[iDash];
                }
            }
            // An arc of no extent still needs a segment, for its joins.
            if (startAngle == endAngle) {
                prevphase = iphase;
                if (!isDoubleDash && iphase == 1) prevphase = 0;
                arc = addArc(&arcs[prevphase].arcs, &arcs[prevphase].narcs, &arcSize[prevphase], &parcs[i]);
                if (!arc) return fail();
                arc->join = arcs[prevphase].njoins;
                arc->cap = arcs[prevphase].ncaps;
                arc->selfJoin = data[i].selfJoin;
            }
        } else {
            arc = addArc(&arcs[iphase].arcs, &arcs[iphase].narcs, &arcSize[iphase], &parcs[i]);
            if (!arc) return fail();
            arc->join = arcs[iphase].njoins;
            arc->cap = arcs[iphase].ncaps;
            arc->selfJoin = data[i].selfJoin;
            prevphase = iphase;
        }
        if (phaseKept(prevphase)) k = arcs[prevphase].narcs - 1;
        if (phaseKept(iphase)) nextk = arcs[iphase].narcs;
        if (nexti == start) {
            nextk = 0;
            if (isDashed) resetDash();
        }
        const bool arcsJoin = narcs > 1 && i != j && pointsEqual(data[i].x1, data[j].x0) &&
                              pointsEqual(data[i].y1, data[j].y0) && !data[i].selfJoin && !data[j].selfJoin;
        if (arc) arc->render = !arcsJoin;
        if (arcsJoin && phaseKept(prevphase) && phaseKept(iphase)) {
            int joinphase = iphase;
            if (isDoubleDash) {
                if (nexti == start) joinphase = iphaseStart;
                // A join on a dash boundary is drawn with the on dashes: they are
                // drawn last, once the faces of both sides are known.
                if (joinphase != prevphase) joinphase = 0;
            }
            if (phaseKept(joinphase)) {
                addJoin(&arcs[joinphase].joins, &arcs[joinphase].njoins, &joinSize[joinphase], kEndFace, k, prevphase,
                        kStartFace, nextk, iphase);
                if (arc) arc->join = arcs[prevphase].njoins;
            }
        } else {
            // Cap the end of this arc unless it closes on itself.
            if (phaseKept(prevphase) && arc && !arc->selfJoin) {
                addCap(&arcs[prevphase].caps, &arcs[prevphase].ncaps, &capSize[prevphase], kEndFace, k);
                arc->cap = arcs[prevphase].ncaps;
            }
            if (isDashed && !arcsJoin) resetDash();
            nextk = arcs[iphase].narcs;
            if (nexti == start) {
                nextk = 0;
                resetDash();
            }
            // Cap the start of the next arc; the first arc only when this one meets
            // it (an on-off line whose last dash was off).
            if (phaseKept(iphase) && (nexti != start || (arcsJoin && isDashed)))
                addCap(&arcs[iphase].caps, &arcs[iphase].ncaps, &capSize[iphase], kStartFace, nextk);
        }
        i = nexti;
        if (i == start) break;
    }
    // The last segment of each phase is always rendered, with everything left over.
    for (int p = 0; p < (isDoubleDash ? 2 : 1); p++)
        if (arcs[p].narcs > 0) {
            miArcDataRec& last = arcs[p].arcs[arcs[p].narcs - 1];
            last.render = 1;
            last.join = arcs[p].njoins;
            last.cap = arcs[p].ncaps;
        }
    free(data);
    return arcs;
}

namespace {
// Holds the visible rows at a GC's composite clip while arcs are drawn through it
// (all rows when the GC has none) and restores the previous ones.
class VisibleRows {
public:
    explicit VisibleRows(GCPtr gc) : min_(visibleMinY), max_(visibleMaxY), minX_(visibleMinX), maxX_(visibleMaxX) {
        set(gc);
    }
    ~VisibleRows() {
        clipCovered = false;
        visibleMinY = min_;
        visibleMaxY = max_;
        visibleMinX = minX_;
        visibleMaxX = maxX_;
    }
    VisibleRows(const VisibleRows&) = delete;
    VisibleRows& operator=(const VisibleRows&) = delete;
    static void set(GCPtr gc) {
        clipCovered = false;
        if (gc && gc->pCompositeClip) {
            const BoxPtr box = RegionExtents(gc->pCompositeClip);
            visibleMinY = box->y1;
            visibleMaxY = box->y2 - 1;
            visibleMinX = box->x1;
            visibleMaxX = box->x2 - 1;
        } else {
            visibleMinY = visibleMinX = INT_MIN;
            visibleMaxY = visibleMaxX = INT_MAX;
        }
    }

private:
    int min_, max_, minX_, maxX_;
};
}  // namespace

void miWideArc(DrawablePtr pDraw, GCPtr pGC, int narcs, xArc* parcs) {
    const int width = pGC->lineWidth;
    if (narcs <= 0) return;
    VisibleRows visible(pGC);
    // Thin solid arcs: all spans merged in one accumulator and drawn once.
    if (width == 0 && pGC->lineStyle == LineSolid) {
        for (int i = 0; i < narcs; i++) free(miArcSegment(pDraw, pGC, parcs[i], nullptr, nullptr, nullptr));
        fillSpans(pDraw, pGC);
        return;
    }
    // Leading whole ellipses of a solid line need no caps, joins or segments.
    if (pGC->lineStyle == LineSolid) {
        while (parcs->width && parcs->height && (parcs->angle2 >= FULLCIRCLE || parcs->angle2 <= -FULLCIRCLE)) {
            miFillWideEllipse(pDraw, pGC, parcs);
            if (!--narcs) return;
            parcs++;
        }
    }

    // Functions that give the same pixel however often it is drawn go straight to the
    // drawable; the others draw one bit per pixel into a scratch bitmap first and push
    // it through the GC once per rendered piece.
    DrawablePtr pDrawTo = pDraw;
    GCPtr pGCTo = pGC;
    xArc* scratchArcs = nullptr;
    int pixmapWidth = 0, pixmapHeight = 0, xOrg = 0, yOrg = 0;
    const bool fTricky = !(pGC->alu == GXclear || pGC->alu == GXcopy || pGC->alu == kGXcopyInverted ||
                           pGC->alu == kGXset);
    if (fTricky) {
        int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768;
        for (int i = 0; i < narcs; i++) {
            xMin = std::min(xMin, int(parcs[i].x));
            yMin = std::min(yMin, int(parcs[i].y));
            xMax = std::max(xMax, parcs[i].x + int(parcs[i].width));
            yMax = std::max(yMax, parcs[i].y + int(parcs[i].height));
        }
        const int halfWidth = (width + 1) / 2;
        xOrg = std::max(xMin - halfWidth, 0);
        yOrg = std::max(yMin - halfWidth, 0);
        pixmapWidth = std::min(xMax + halfWidth, int(pDraw->width)) - xOrg;
        pixmapHeight = std::min(yMax + halfWidth, int(pDraw->height)) - yOrg;
        if (pixmapWidth <= 0 || pixmapHeight <= 0) return;

        // The arcs relative to the bitmap, in a copy: the caller's stay as they are.
        scratchArcs = static_cast<xArc*>(wideRealloc(nullptr, size_t(narcs), sizeof(xArc)));
        if (!scratchArcs) return;
        for (int i = 0; i < narcs; i++) {
            scratchArcs[i] = parcs[i];
            scratchArcs[i].x = int16_t(parcs[i].x - xOrg);
            scratchArcs[i].y = int16_t(parcs[i].y - yOrg);
        }
        parcs = scratchArcs;
        if (pGC->miTranslate) {
            xOrg += pDraw->x;
            yOrg += pDraw->y;
        }

        pGCTo = GetScratchGC(1, pDraw->pScreen);
        if (!pGCTo) {
            free(scratchArcs);
            return;
        }
        ChangeGCVal gcvals[6];
        gcvals[0].val = GXcopy;
        gcvals[1].val = 1;
        gcvals[2].val = 0;
        gcvals[3].val = pGC->lineWidth;
        gcvals[4].val = pGC->capStyle;
        gcvals[5].val = pGC->joinStyle;
        ChangeGC(nullptr, pGCTo, GCFunction | GCForeground | GCBackground | GCLineWidth | GCCapStyle | GCJoinStyle,
                 gcvals);
        PixmapPtr pix = pDraw->pScreen->CreatePixmap(pDraw->pScreen, pixmapWidth, pixmapHeight, 1,
                                                     CREATE_PIXMAP_USAGE_SCRATCH);
        if (!pix) {
            FreeScratchGC(pGCTo);
            free(scratchArcs);
            return;
        }
        pDrawTo = &pix->drawable;
        ValidateGC(pDrawTo, pGCTo);
        miClearDrawable(pDrawTo, pGCTo);
        VisibleRows::set(pGCTo);
    }

    // Off dashes of a double-dashed line in the background; a tile or an opaque
    // stipple keeps its colours.
    const CARD32 fg = CARD32(pGC->fgPixel);
    const CARD32 bg = (pGC->fillStyle == FillTiled || pGC->fillStyle == FillOpaqueStippled) ? fg
                                                                                            : CARD32(pGC->bgPixel);

    if (miPolyArcPtr polyArcs = miComputeArcs(parcs, narcs, pGC)) {
        int cap[2] = {0, 0}, join[2] = {0, 0};
        for (int iphase = pGC->lineStyle == kLineDoubleDash ? 1 : 0; iphase >= 0; iphase--) {
            if (iphase == 1 || pGC->lineStyle == kLineDoubleDash) {
                ChangeGCVal gcval;
                gcval.val = iphase == 1 ? bg : fg;
                ChangeGC(nullptr, pGC, GCForeground, &gcval);
                ValidateGC(pDraw, pGC);
                clipCovered = false;
            }
            miPolyArcRec& phase = polyArcs[iphase];
            miArcSpanData* spdata = nullptr;
            xArc lastArc{};
            for (int i = 0; i < phase.narcs; i++) {
                miArcDataRec& seg = phase.arcs[i];
                // One span table serves consecutive segments of one size.
                if (spdata && (lastArc.width != seg.arc.width || lastArc.height != seg.arc.height)) {
                    free(spdata);
                    spdata = nullptr;
                }
                lastArc = seg.arc;
                spdata = miArcSegment(pDrawTo, pGCTo, seg.arc, &seg.bounds[kStartFace], &seg.bounds[kEndFace], spdata);
                if (!seg.render) continue;
                fillSpans(pDrawTo, pGCTo);
                // A closed arc gets no cap at its own start.
                if (seg.selfJoin && cap[iphase] < seg.cap) cap[iphase]++;
                for (; cap[iphase] < seg.cap; cap[iphase]++)
                    drawCap(pDrawTo, pGCTo, phase, phase.caps[cap[iphase]]);
                for (; join[iphase] < seg.join; join[iphase]++)
                    drawJoin(pDrawTo, pGCTo, polyArcs, phase.joins[join[iphase]]);
                if (fTricky) {
                    if (pGC->serialNumber != pDraw->serialNumber) ValidateGC(pDraw, pGC);
                    pGC->ops->PushPixels(pGC, reinterpret_cast<PixmapPtr>(pDrawTo), pDraw, pixmapWidth, pixmapHeight,
                                         xOrg, yOrg);
                    miClearDrawable(pDrawTo, pGCTo);
                    clipCovered = false;
                }
            }
            free(spdata);
        }
        miFreeArcs(polyArcs, pGC);
    }

    if (fTricky) {
        pGCTo->pScreen->DestroyPixmap(reinterpret_cast<PixmapPtr>(pDrawTo));
        FreeScratchGC(pGCTo);
        free(scratchArcs);
    }
}
