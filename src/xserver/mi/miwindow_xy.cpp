// The windows under a point: from the root down through the mapped windows whose
// border box (and bounding and input shapes) contain it.
#include "xserver/include/os.h"
#include "xserver/include/windowstr.h"
#include "xserver/mi/mi.h"

namespace {

// Growth of the trace when a deeper window is entered.
constexpr int kTraceGrowth = 10;

bool hits(WindowPtr pWin, int x, int y) {
    if (!pWin->mapped || pWin->unhittable) return false;
    const int bw = pWin->borderWidth;
    // Left and top edges belong to the window, right and bottom ones do not.
    if (x < pWin->drawable.x - bw || x >= pWin->drawable.x + int(pWin->drawable.width) + bw) return false;
    if (y < pWin->drawable.y - bw || y >= pWin->drawable.y + int(pWin->drawable.height) + bw) return false;
    BoxRec box;
    if (wBoundingShape(pWin) && !RegionContainsPoint(&pWin->borderSize, x, y, &box)) return false;
    if (RegionPtr input = wInputShape(pWin))
        if (!RegionContainsPoint(input, x - pWin->drawable.x, y - pWin->drawable.y, &box)) return false;
    return true;
}

}  // namespace

WindowPtr miXYToWindow(ScreenPtr, SpritePtr pSprite, int x, int y) {
    pSprite->spriteTraceGood = 1;  // the root stays
    WindowPtr pWin = pSprite->spriteTrace[0]->firstChild;
    while (pWin) {
        if (!hits(pWin, x, y)) {
            pWin = pWin->nextSib;
            continue;
        }
        if (pSprite->spriteTraceGood >= pSprite->spriteTraceSize) {
            void* grown = xreallocarray(pSprite->spriteTrace, size_t(pSprite->spriteTraceSize) + kTraceGrowth,
                                        sizeof(WindowPtr));
            // Without room the walk ends at the deepest window it could record.
            if (!grown) break;
            pSprite->spriteTrace = static_cast<WindowPtr*>(grown);
            pSprite->spriteTraceSize += kTraceGrowth;
        }
        pSprite->spriteTrace[pSprite->spriteTraceGood++] = pWin;
        pWin = pWin->firstChild;
    }
    return pSprite->spriteTrace[pSprite->spriteTraceGood - 1];
}
