// The hooks through which the shadow window tree moves, resizes and restacks its
// records when the session configures a window, and the one call that fills a screen's
// hook table.  They keep the records' geometry and sibling order in step and send
// nothing to the host.
#pragma once

#include <cstdint>

#include "proxy/display/shadow_tree.h"

namespace qorx {

// Moves the region in place by the window's move since oldOrigin (x in the low 16
// bits, y in the high 16 bits), clipped to the 16-bit range.
void CopyWindow(ShadowWindow* win, uint32_t oldOrigin, RegionPtr region);
// x, y: the new outer position relative to the parent.
void MoveWindow(ShadowWindow* win, int x, int y, ShadowWindow* nextSib, VTKind kind);
void ResizeWindow(ShadowWindow* win, int x, int y, unsigned width, unsigned height, ShadowWindow* nextSib);

// Fills every hook of the table: the tree's own and the three above (the restack
// slot stays empty).
void fillShadowScreenOps(ShadowScreenOps* ops);

}  // namespace qorx
