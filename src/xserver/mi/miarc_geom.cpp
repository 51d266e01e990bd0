// Arc geometry: exact-at-right-angles trigonometry, angle helpers and the dash
// path-length map.  Compiled without fused multiply-adds: the results are compared
// bit for bit with other X servers built from the same libm.
#include <cmath>

#include "xserver/mi/miarc.h"

// Converts between arc angles and dash distances, on top of trigonometry in degrees that is exact
// at multiples of 90. computeDashMap must fill a map before angleToLength, lengthToAngle or
// computeAngleFromPath reads it. Those three count angles in 1/64 degree, while the trigonometric
// helpers work in whole or fractional degrees.
double miDcos(double a) {
    if (std::floor(a / 90) == a / 90) {
        int i = int(a / 90.0);
        // The mask also folds negative quarter turns: for -90, i is -1 and -1 & 3 is 3, so the
        // cosine is 0.
        switch (i & 3) {
            case 0: return 1;
            case 1: return 0;
            case 2: return -1;
            case 3: return 0;
        }
    }
    return std::cos(a * M_PI / 180.0);
}

double miDsin(double a) {
    if (std::floor(a / 90) == a / 90) {
        int i = int(a / 90.0);
        switch (i & 3) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 0;
            case 3: return -1;
        }
    }
    return std::sin(a * M_PI / 180.0);
}

double miDasin(double v) {
    if (v == 0) return 0.0;
    if (v == 1.0) return 90.0;
    if (v == -1.0) return -90.0;
    return std::asin(v) * (180.0 / M_PI);
}

// Results do not share one range: the lower diagonals give 225 and 315, while other downward
// directions come out negative, so callers that subtract two results must fold the difference.
double miDatan2(double dy, double dx) {
    if (dy == 0) return dx >= 0 ? 0.0 : 180.0;
    if (dx == 0) return dy > 0 ? 90.0 : -90.0;
    if (std::fabs(dy) == std::fabs(dx)) {
        if (dy > 0) return dx > 0 ? 45.0 : 135.0;
        return dx > 0 ? 315.0 : 225.0;
    }
    return std::atan2(dy, dx) * DegreesPerRadian;
}

double angleBetween(SppPointRec center, SppPointRec point1, SppPointRec point2) {
    const double a1 = miDatan2(-(point1.y - center.y), point1.x - center.x);
    const double a2 = miDatan2(-(point2.y - center.y), point2.x - center.x);
    double a = a2 - a1;
    // One turn is enough to land in (-180, 180]: 315 minus -170 is 485, which becomes 125. Exactly
    // -180 becomes 180.
    if (a <= -180.0)
        a += 360.0;
    else if (a > 180.0)
        a -= 360.0;
    return a;
}

void mirrorSppPoint(int quadrant, SppPointPtr sppPoint) {
    switch (quadrant) {
        case 0: break;
        case 1: sppPoint->x = -sppPoint->x; break;
        case 2:
            sppPoint->x = -sppPoint->x;
            sppPoint->y = -sppPoint->y;
            break;
        case 3: sppPoint->y = -sppPoint->y; break;
    }
    // The frame turns from y up to the screen's y down.
    sppPoint->y = -sppPoint->y;
}

// Entry i holds the summed chord lengths from 0 to i degrees, so entry 90 is the length of one
// quarter of the ellipse.
void computeDashMap(const xArc* arcp, dashMap* map) {
    double xprev = 0, yprev = 0;
    for (int i = 0; i <= 90; i++) {
        const double x = arcp->width / 2.0 * miDcos(double(i));
        const double y = arcp->height / 2.0 * miDsin(double(i));
        if (i == 0) {
            map->map[i] = 0.0;
        } else {
            const double dx = x - xprev, dy = y - yprev;
            map->map[i] = map->map[i - 1] + std::sqrt(dx * dx + dy * dy);
        }
        xprev = x;
        yprev = y;
    }
}

double angleToLength(int angle, const dashMap* map) {
    const double sidelen = map->map[90];
    double totallen = 0;
    bool oddSide = false;
    if (angle >= 0) {
        while (angle >= 90 * 64) {
            angle -= 90 * 64;
            totallen += sidelen;
            oddSide = !oddSide;
        }
    } else {
        while (angle < 0) {
            angle += 90 * 64;
            totallen -= sidelen;
            oddSide = !oddSide;
        }
    }
    // In every second quarter the ellipse runs through the map backwards. For 100 degrees, one
    // quarter is taken off and the remaining 10 is read as 80; the result is sidelen + (sidelen -
    // map[80]).
    if (oddSide) angle = 90 * 64 - angle;
    const int di = angle / 64, excess = angle % 64;
    double len = map->map[di];
    if (excess > 0) len += (map->map[di + 1] - map->map[di]) * double(excess) / 64.0;
    return oddSide ? totallen + (sidelen - len) : totallen + len;
}

int lengthToAngle(double len, const dashMap* map) {
    const double sidelen = map->map[90];
    int angle = 0;
    bool oddSide = false;
    if (len >= 0) {
        // An arc without extent would keep the loop below from ending. Two full circles stand for
        // a distance that is never reached.
        if (sidelen == 0) return 2 * FULLCIRCLE;
        while (len >= sidelen) {
            angle += 90 * 64;
            len -= sidelen;
            oddSide = !oddSide;
        }
    } else {
        if (sidelen == 0) return -2 * FULLCIRCLE;
        while (len < 0) {
            angle -= 90 * 64;
            len += sidelen;
            oddSide = !oddSide;
        }
    }
    if (oddSide) len = sidelen - len;
    // The bisection ends with a0 at most 89, so a0 + 1 stays inside the map for the interpolation.
    int a0 = 0, a1 = 90;
    while (a1 - a0 > 1) {
        const int a = (a0 + a1) / 2;
        if (len > map->map[a])
            a0 = a;
        else
            a1 = a;
    }
    const int excess = int(a0 * 64 + (len - map->map[a0]) / (map->map[a0 + 1] - map->map[a0]) * 64);
    return oddSide ? angle + (90 * 64) - excess : angle + excess;
}

// Returns the angle where a dash of *lenp pixels ends, stopping at endAngle. *lenp becomes the
// length still to be drawn, or 0 if the dash fitted.
int computeAngleFromPath(int startAngle, int endAngle, const dashMap* map, int* lenp, int backwards) {
    int a0 = startAngle, a1 = endAngle;
    if (backwards) {
        // Turned into a forward walk.
        a0 = FULLCIRCLE - a0;
        a1 = FULLCIRCLE - a1;
    }
    if (a1 < a0) a1 += FULLCIRCLE;
    const double len0 = angleToLength(a0, map);
    int a = lengthToAngle(len0 + *lenp, map);
    if (a > a1) {
        a = a1;
        // What is left of the dash: the difference taken in doubles, then truncated.
        *lenp = int(*lenp - (angleToLength(a1, map) - len0));
    } else {
        *lenp = 0;
    }
    if (backwards) a = FULLCIRCLE - a;
    return a;
}
