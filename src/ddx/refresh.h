// The repaint of the embedded server's shown windows: damage tracking on the
// top-level windows (multiple-window mode) or the root (single-window mode), the
// dirty mark the dispatcher sets after drawing, and the timer pass that copies the
// damaged rectangles out of the window pixmaps into window image records for the GUI.
// Engine thread only.
#pragma once

#include <cstdint>

#include "foundation/window_records.h"

#include "xserver/include/damage.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

// Wraps the screen's CreateWindow with RefreshCreateWindow and registers the
// performance counter "frames".  False when the screen private cannot be registered.
// Called last by the screen set-up.
Bool RefreshInit(ScreenPtr pScreen);

// The screen's CreateWindow wrapper: gives the root and, in multiple-window mode,
// every InputOutput child of the root a damage record.  Answers what the wrapped
// procedure answered.
Bool RefreshCreateWindow(WindowPtr pWin);

// A window that has just become a child of the root (multiple-window mode) gets a
// damage record when it has none.
void RefreshReparentWindow(WindowPtr pWin, WindowPtr pPriorParent);

// Marks the screen dirty after a batch that drew; repaints at once when the first
// pending mark is 27 ms old or more.
void RefreshMarkDirty();

// The repaint pass (the engine's 16 ms timer); the closure is unused.  Always 16, the
// next interval in milliseconds.
int doRefresh(void* closure);

// The per-window visitor of the repaint walk: 0 stop, 1 walk the children, 2 skip them.
int Repaint(WindowPtr pWin, void* data);

// The callbacks of the damage records made here (closure: the window).
void refreshReportDamage(DamagePtr pDamage, RegionPtr pRegion, void* closure);
void refreshDestroyDamage(DamagePtr pDamage, void* closure);

// The clock of the 27 ms rule, in milliseconds (GetTimeInMillis unless replaced).
// Null puts the default back.
using RefreshClock = CARD32 (*)();
void RefreshSetClock(RefreshClock clock);

// The allocation of window image records (qorImageDataAlloc unless replaced; null
// puts it back).  A record that cannot be had ends the window's pass and keeps its
// damage for the next one.
using RefreshImageAlloc = qorImageData* (*)(uint16_t width, uint16_t height, uint16_t x, uint16_t y, uint16_t w,
                                            uint16_t h);
void RefreshSetImageAlloc(RefreshImageAlloc alloc);
