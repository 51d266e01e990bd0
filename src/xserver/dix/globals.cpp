// Server-wide data that the start-up code sets and the core reads.
#include "xserver/include/dixstruct.h"

uint64_t serverGeneration = 0;
ClientPtr clients[MAXCLIENTS];
ClientPtr serverClient = nullptr;
int currentMaxClients = 0;

#include "xserver/include/scrnintstr.h"

ScreenInfo screenInfo;
PaddingInfo PixmapWidthPaddingInfo[33];
int monitorResolution = 0;
