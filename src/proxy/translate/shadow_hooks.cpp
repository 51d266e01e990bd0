/*
 * Places a window from its parent's position, then refreshes its sizes and its subtree, relinking
 * it only when its next sibling changes. Move and resize share the two helpers and leave a
 * parentless window untouched. The region shift reads the stored position, so it must come after
 * placing.
 */
#include "proxy/translate/shadow_hooks.h"

namespace qorx {

namespace {

// The inside origin from the outer position and the absolute position from the
// parent's, in 16-bit arithmetic.
void placeWindow(ShadowWindow* win, int x, int y) {
    const ShadowWindow* parent = win->parent;
    win->origin.x = static_cast<int16_t>(x + win->borderWidth);
    win->origin.y = static_cast<int16_t>(y + win->borderWidth);
    // With the parent at 100, x 10 and a border of 2, origin.x is 12 and drawable.x is 112.
    win->drawable.x = static_cast<int16_t>(parent->drawable.x + win->origin.x);
    win->drawable.y = static_cast<int16_t>(parent->drawable.y + win->origin.y);
}

void relink(ShadowWindow* win, ShadowWindow* nextSib) {
    // Read before restacking changes it, since the hook takes the former sibling.
    ShadowWindow* old = win->nextSib;
    restackBefore(win, nextSib);
    ShadowScreenOps* ops = win->drawable.ops;
    if (ops && ops->RestackWindow) ops->RestackWindow(win, old);
}

}  // namespace

void CopyWindow(ShadowWindow* win, uint32_t oldOrigin, RegionPtr region) {
    // The cast restores the sign: 0xFFFF means -1, so a window now at 4 shifts the region by 5.
    const int16_t oldX = static_cast<int16_t>(oldOrigin & 0xFFFF);
    const int16_t oldY = static_cast<int16_t>(oldOrigin >> 16);
    RegionTranslate(region, win->drawable.x - oldX, win->drawable.y - oldY);
}

void MoveWindow(ShadowWindow* win, int x, int y, ShadowWindow* nextSib, VTKind) {
    if (!win->parent) return;
    placeWindow(win, x, y);
    if (nextSib != win->nextSib) relink(win, nextSib);
    // The window's own sizes follow its new place before its subtree's do.
    SetWinSize(win);
    SetBorderSize(win);
    applyToSubwindows(win);
}

void ResizeWindow(ShadowWindow* win, int x, int y, unsigned width, unsigned height, ShadowWindow* nextSib) {
    if (!win->parent) return;
    win->drawable.width = static_cast<uint16_t>(width);
    win->drawable.height = static_cast<uint16_t>(height);
    placeWindow(win, x, y);
    SetWinSize(win);
    SetBorderSize(win);
    applyToSubwindows(win);
    if (nextSib != win->nextSib) relink(win, nextSib);
}

void fillShadowScreenOps(ShadowScreenOps* ops) {
    fillShadowTreeHooks(ops);
    // Assigned after the tree's own hooks so that these three stand.
    ops->CopyWindow = CopyWindow;
    ops->MoveWindow = MoveWindow;
    ops->ResizeWindow = ResizeWindow;
}

}  // namespace qorx
