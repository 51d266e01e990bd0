// The window tree: creation, attributes, destruction, map, unmap, configure and
// restack.  No event is ever delivered: changes that can move a window under the
// pointer call the device layer's WindowsRestructured.  Engine thread only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "xserver/include/resource.h"
#include "xserver/include/windowstr.h"

// A window coordinate worked out in int, held in the 16 bits the tree keeps: every
// computed origin and position is clamped, never wrapped.
inline int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

typedef int (*VisitWindowProcPtr)(WindowPtr pWin, void* data);
// The child that real children are stacked below, or null; installed by the
// composite layer (null: no such child).
typedef WindowPtr (*RealChildHeadProcPtr)(WindowPtr pWin);
extern RealChildHeadProcPtr realChildHeadProc;

// 1: the screen saver is off (it always is; no saver window exists).
extern int screenIsSaved;

void CreateRootWindow(ScreenPtr pScreen);
void InitRootWindow(WindowPtr pWin);
WindowPtr CreateWindow(XID wid, WindowPtr pParent, int x, int y, unsigned w, unsigned h, unsigned bw,
                       unsigned c_class, Mask vmask, XID* vlist, int depth, ClientPtr client, VisualID visual,
                       int* error);
int ChangeWindowAttributes(WindowPtr pWin, Mask vmask, XID* vlist, ClientPtr client);
// The delete function of the window resource type; returns 0.
int DeleteWindow(void* value, XID wid);
void CrushTree(WindowPtr pWin);
Bool MakeWindowOptional(WindowPtr pWin);
WindowPtr FindWindowWithOptional(WindowPtr w);
void CheckWindowOptionalNeed(WindowPtr w);

// The effective visual, colormap and cursor (own optional record or the nearest
// ancestor's; an input-only window's colormap and a cursorIsNone window's cursor are
// None).
VisualID wVisual(WindowPtr w);
Colormap wColormap(WindowPtr w);
CursorPtr wCursor(WindowPtr w);

void SetWinSize(WindowPtr pWin);
void SetBorderSize(WindowPtr pWin);
void ClippedRegionFromBox(WindowPtr pWin, RegionPtr Rgn, int x, int y, int w, int h);
RegionPtr MakeBoundingRegion(WindowPtr pWin, BoxPtr pBox);
RegionPtr NotClippedByChildren(WindowPtr pWin);
WindowPtr RealChildHead(WindowPtr pWin);
int TraverseTree(WindowPtr pWin, VisitWindowProcPtr func, void* data);
int WalkTree(ScreenPtr pScreen, VisitWindowProcPtr func, void* data);
int CompareWIDs(WindowPtr pWin, void* value);
void SetRootWindowBackground(WindowPtr pWin, ScreenPtr pScreen, Mask* index2);

void RealizeTree(WindowPtr pWin);
void UnrealizeTree(WindowPtr pWin, Bool fromConfigure);
int MapWindow(WindowPtr pWin, ClientPtr client);
int UnmapWindow(WindowPtr pWin, Bool fromConfigure);
void UnmapSubwindows(WindowPtr pWin);
int ConfigureWindow(WindowPtr pWin, Mask mask, XID* vlist, ClientPtr client);
WindowPtr WhereDoIGoInTheStack(WindowPtr pWin, WindowPtr pSib, int16_t x, int16_t y, uint16_t w, uint16_t h,
                               int smode);
void ReflectStackChange(WindowPtr pWin, WindowPtr pSib, VTKind kind);
WindowPtr MoveWindowInStack(WindowPtr pWin, WindowPtr pNextSib);
void GravityTranslate(int x, int y, int oldx, int oldy, int dw, int dh, unsigned gravity, int* destx, int* desty);
void ResizeChildrenWinSize(WindowPtr pWin, int dx, int dy, int dw, int dh);
int IsSiblingAboveMe(WindowPtr pMe, WindowPtr pSib);
Bool AnyWindowOverlapsMe(WindowPtr pWin, WindowPtr pHead, BoxPtr box);
Bool IOverlapAnyWindow(WindowPtr pWin, BoxPtr box);
Bool ShapeOverlap(WindowPtr pWin, BoxPtr pWinBox, WindowPtr pSib, BoxPtr pSibBox);

// Accounting hooks of the window resource type.
void GetWindowBytes(void* value, XID id, ResourceSizePtr size);
void FindWindowSubRes(void* value, void (*func)(void*, XID, RESTYPE, void*), void* cdata);
