// Colormaps: creation, colour allocation per visual class with per-client pixel
// lists, freeing of cells and colormaps, colour queries and the growth of the visual
// array.  The device side (storing colours, resolving a colour to the visual,
// installing) is the screen's procedures.  No colormap event is ever produced.
// Engine thread only.
#pragma once

#include "xserver/include/colormapst.h"

typedef struct _Window* WindowPtr;

// 0, BadMatch (a static class with AllocAll from a client other than 0) or BadAlloc.
// The colormap is filed as a resource of type RT_COLORMAP under mid.
int CreateColormap(Colormap mid, ScreenPtr pScreen, VisualPtr pVisual, ColormapPtr* ppcmap, int alloc, int client);
// The delete function of RT_COLORMAP; returns 0.
int FreeColormap(void* value, XID mid);
// The delete function of RT_CMAPENTRY: frees the client's pixels in the colormap the
// record names (when it still exists) and the record; returns 0.
int FreeClientPixels(void* value, XID fakeid);

// Allocates a read-only cell of the colour (adjusted to the visual first) for the
// client; *pPix is the hint in and the pixel out.  0 or BadAlloc.
int AllocColor(ColormapPtr pmap, unsigned short* pred, unsigned short* pgreen, unsigned short* pblue, Pixel* pPix,
               int client);
// Looks for an allocated entry the compare function accepts, else takes the first
// free one and stores the colour, starting at *pPixel (the hint; the shifted pixel
// out).  A negative client takes the cell temporarily.  0 or BadAlloc.
int FindColor(ColormapPtr pmap, EntryPtr pentFirst, int size, xrgb* prgb, Pixel* pPixel, int channel, int client,
              Bool (*comp)(EntryPtr, xrgb*));
// The entry nearest to the colour (sum of squared differences; lowest index on a tie).
Pixel FindBestPixel(EntryPtr pentFirst, int size, xrgb* prgb, int channel);

// Frees the client's pixels (each combined with every subset of mask) of one channel.
// 0, BadValue (with errorValue) or BadAccess: the last error met.
int FreeCo(ColormapPtr pmap, int client, int color, int npixIn, Pixel* ppixIn, Pixel mask);
// Drops one reference of entry i of the channel; the cell is free at none.
void FreeCell(ColormapPtr pmap, Pixel i, int channel);

// The colours of count pixels; BadValue (errorValue = the pixel) for a pixel outside
// the colormap, whose colour is left unset.
int QueryColors(ColormapPtr pmap, int count, Pixel* ppixIn, xrgb* prgbList, ClientPtr client);

// Window-tree visit functions (data: the colormap id); all return WT_WALKCHILDREN.
int TellNoMap(WindowPtr pwin, void* pmid);
int TellLostMap(WindowPtr pwin, void* pmid);
int TellGainedMap(WindowPtr pwin, void* pmid);

// Grows the depth's visual ids and the screen's visual array by count visuals with
// fresh ids; every client's colormaps follow the move.  FALSE when out of memory.
Bool ResizeVisualArray(ScreenPtr pScreen, int new_visual_count, DepthPtr depth);

Bool AllComp(EntryPtr pent, xrgb* prgb);
Bool RedComp(EntryPtr pent, xrgb* prgb);
Bool GreenComp(EntryPtr pent, xrgb* prgb);
Bool BlueComp(EntryPtr pent, xrgb* prgb);
