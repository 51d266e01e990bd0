// Dash stepping: a position in a GC's dash list advanced by a number of pixels.
// Shared by the thin arcs and the wide dashed lines.  Engine thread only.
#include "xserver/mi/mi.h"

void miStepDash(int dist, int* pDashIndex, const unsigned char* pDash, int numInDashList, int* pDashOffset) {
    int dashIndex = *pDashIndex;
    int dashOffset = *pDashOffset;
    if (dist < pDash[dashIndex] - dashOffset) {
        *pDashOffset = dashOffset + dist;
        return;
    }
    dist -= pDash[dashIndex] - dashOffset;
    if (++dashIndex == numInDashList) dashIndex = 0;
    int totallen = 0;
    for (int i = 0; i < numInDashList; i++) totallen += pDash[i];
    // The list never holds a zero entry, so the total is positive.
    if (totallen <= dist) dist %= totallen;
    while (dist >= pDash[dashIndex]) {
        dist -= pDash[dashIndex];
        if (++dashIndex == numInDashList) dashIndex = 0;
    }
    *pDashIndex = dashIndex;
    *pDashOffset = dist;
}
