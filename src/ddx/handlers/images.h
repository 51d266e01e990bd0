// Images from the session and image reads back to it.
//
// PutImage (20): CARD32 drawable, CARD32 gc (0: a scratch GC of the drawable's
// depth), INT16 x, y, CARD16 width, height, CARD8 depth (low 6 bits), CARD8 tight
// flags, then the tight payload.  Every image decoded is pushed into the client
// image memory cache (a payload that does not decode as an empty 0 x 0 image, with
// result 2), so that PutMemImage (25) can draw it again by its recency position:
// CARDN drawable, CARDN gc, INT16 x, y, CARDN position (8 when there is no such
// image).
//
// GetImage (21): CARD32 drawable, INT16 x, y, CARD16 width, height, CARD16 reply
// tag.  Answered exactly once with a client request 128, 14: the pixels in packed
// rows (depth 1: (width + 7) / 8 bytes, least significant bit first; 4 and 8: a byte
// a pixel; 24: red, green, blue; 32: red, green, blue, alpha), tight-encoded when
// longer than 1460 bytes; on every failure the 24-byte dummy answer.
//
// Images are drawn in Z format with the image's own rows, so the image's bits per
// pixel must be the drawable's (depths 24 and 32 share 32 bits): otherwise 8.  A
// depth-1 image into a deeper drawable is a bitmap in the GC's foreground and
// background.  Engine thread only.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/image_messages.h"
#include "xserver/include/gcstruct.h"

// The answers, their raw limit and the decode-and-cache step of PutImage are the
// engine's (engine/image_messages.h); the handlers here find the drawables and draw.

// Draws decoded rows (image_convert.h) of the depth into the drawable through the
// GC's PutImage at (x, y).  0; 2 when the rows cannot be made an X image; 8 when
// the image's bits per pixel are not the drawable's.
int putImageToHost(uint8_t* rows, DrawablePtr pDraw, GCPtr pGC, int x, int y, int width, int height, int depth);

// Draws a one-colour image of the depth (pixel as tightSolidPixel gives it) into the
// drawable at (x, y) without its rows: the pixels, and the answers, are those of
// putImageToHost with the image's rows.
int fillImageRect(DrawablePtr pDraw, GCPtr pGC, int x, int y, int width, int height, int depth, uint32_t pixel);

PLOVA_HANDLER(plPutImage);     // 20
PLOVA_HANDLER(plGetImage);     // 21
PLOVA_HANDLER(plPutMemImage);  // 25
