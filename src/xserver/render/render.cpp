// The RENDER extension's start-up.  Nothing to do yet: picture formats, pictures and
// glyphs bring their set-up with them.
#include "xserver/include/extension.h"

void RenderExtensionInit(void) {}
