// The framebuffer's picture procedures: pictures as pixman images, composites,
// trapezoids, triangles and traps, and glyphs through the shared glyph cache.
// Engine thread only.
#pragma once

#include <pixman.h>

#include "xserver/include/glyphstr.h"
#include "xserver/include/picturestr.h"

// The picture as a pixman image: the bits of its pixmap (or a solid or gradient
// source), with its transform, filter, repeat, alpha map and clip (the composite
// clip when has_clip, else the client clip).  *xoff, *yoff receive the offset of the
// picture's origin inside the image.  Null for an unknown source kind or when pixman
// cannot make the image.
pixman_image_t* image_from_pict(PicturePtr pict, Bool has_clip, int* xoff, int* yoff);
// Releases an image made by image_from_pict (null is ignored).
void free_pixman_pict(PicturePtr pict, pixman_image_t* image);

void fbComposite(CARD8 op, PicturePtr pSrc, PicturePtr pMask, PicturePtr pDst, INT16 xSrc, INT16 ySrc, INT16 xMask,
                 INT16 yMask, INT16 xDst, INT16 yDst, CARD16 width, CARD16 height);
void fbGlyphs(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
              int nlist, GlyphListPtr list, GlyphPtr* glyphs);
void fbUnrealizeGlyph(ScreenPtr pScreen, GlyphPtr glyph);

// fbtrap.cpp
void fbTrapezoids(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                  int ntrap, xTrapezoid* traps);
void fbTriangles(CARD8 op, PicturePtr pSrc, PicturePtr pDst, PictFormatPtr maskFormat, INT16 xSrc, INT16 ySrc,
                 int ntris, xTriangle* tris);
void fbRasterizeTrapezoid(PicturePtr pPicture, xTrapezoid* trap, int x_off, int y_off);
void fbAddTraps(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntrap, xTrap* traps);
void fbAddTriangles(PicturePtr pPicture, INT16 x_off, INT16 y_off, int ntri, xTriangle* tris);
