// Machine-independent drawing support: the GC functions that manage client clips.
// Engine thread only.
#pragma once

#include "xserver/include/gcstruct.h"

// migc.cpp: six of the seven functions of a framebuffer GC's function table.
void miChangeGC(GCPtr pGC, unsigned long mask);
void miCopyGC(GCPtr pGCSrc, unsigned long changes, GCPtr pGCDst);
void miDestroyGC(GCPtr pGC);
// Replaces the client clip: CT_NONE, CT_PIXMAP (a one-bit pixmap, which is
// destroyed), CT_REGION (the GC takes the region), or a rectangle list with its
// ordering (CT_UNSORTED .. CT_YXBANDED; the malloc'd array is freed).
void miChangeClip(GCPtr pGC, int type, void* pvalue, int nrects);
void miDestroyClip(GCPtr pGC);
void miCopyClip(GCPtr pgcDst, GCPtr pgcSrc);
