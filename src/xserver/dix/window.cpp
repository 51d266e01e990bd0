// Window records: the optional record.
#include <cstdlib>

#include "xserver/include/windowstr.h"

Bool MakeWindowOptional(WindowPtr pWin) {
    if (pWin->optional) return TRUE;
    WindowOptPtr optional = static_cast<WindowOptPtr>(calloc(1, sizeof(WindowOptRec)));
    if (!optional) return FALSE;
    pWin->optional = optional;
    return TRUE;
}
