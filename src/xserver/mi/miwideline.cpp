// Wide lines: the joins, caps and dashes of lines wider than 0 are drawn by code that
// is still to come; until then these operations draw nothing.
#include "xserver/mi/mi.h"

void miWideLine(DrawablePtr, GCPtr, int, int, DDXPointPtr) {}
void miWideDash(DrawablePtr, GCPtr, int, int, DDXPointPtr) {}
