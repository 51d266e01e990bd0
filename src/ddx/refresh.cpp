#include "ddx/refresh.h"

Bool RefreshInit(ScreenPtr) { return TRUE; }
Bool RefreshCreateWindow(WindowPtr) { return TRUE; }
void RefreshReparentWindow(WindowPtr, WindowPtr) {}
void RefreshMarkDirty() {}
int doRefresh(void*) { return 16; }
int Repaint(WindowPtr, void*) { return 2; }
void refreshReportDamage(DamagePtr, RegionPtr, void*) {}
void refreshDestroyDamage(DamagePtr, void*) {}
void RefreshSetClock(RefreshClock) {}
