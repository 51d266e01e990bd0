// Images of the session on the host display, and the session's image reads answered
// from it.
//
// PutImage (slot 20) decodes a tight payload into the host's own pixel layout
// (pixel_layout; 3-byte red, green, blue when the host's pixels are not 4-byte
// layouts), pushes it into the client image memory cache and sends it as host
// PutImage requests; a one-colour image goes as one PolyFillRectangle instead.
// PutMemImage (slot 25) draws a cached image again by its recency index.  GetImage
// (slot 21) reads the host drawable with a host GetImage whose reply, on the engine
// thread later, becomes the image answer (client request 128, 14): rows of red,
// green, blue (and the spare byte at depth 32), tight-encoded above 1460 bytes;
// whatever cannot be read is answered with the dummy answer, so that the server's
// wait always ends (unless the drawable went away meanwhile).
//
// Threads: the engine thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/pio.h"
#include "proxy/translate/frame.h"

namespace qorx {

// Sends a decoded raster of the image depth (1, 4, 8, 24 or 32; the format its
// depth and the host's layout make: see above) to the host drawable of the drawable
// depth at (x, y) with the host GC, as one PutImage when it fits the host's request
// limit, else in bands of whole rows (a row that no short request holds goes one row
// a request in the BIG-REQUESTS form, when the host has it); a large image in the
// pixmap format goes as one ShmPutImage instead when the host shares a segment with
// us (host_shm.h), which has no request limit to band for.  0 when sent; kBadValue
// when the image cannot be expressed (unsupported depth, a depth-24 image on a host
// without a depth above 8, no pixels, no host pixmap format, a row too long, out of
// memory): nothing is sent then.  The raster is not changed or freed.
int putImageToHost(const uint8_t* raster, uint32_t drawable, uint32_t gc, int16_t x, int16_t y, uint16_t width,
                   uint16_t height, uint8_t imageDepth, uint8_t drawableDepth);

// Swaps the two bytes of each of `count` 16-bit units in place.
void swapBytes16(uint8_t* buffer, size_t count);

// The record of one outstanding image read, owned by its pending reply.
struct ImageReadContext {
    uint16_t sequence;   // of the server's read
    uint32_t remote;     // remote drawable id
    uint32_t host;       // host drawable id
    uint8_t kind;        // 0 window, otherwise pixmap
    uint8_t depth;       // host depth of the drawable
    bool mapped;         // the host id was the remote id's in hostToRemoteMap
    int16_t x, y;
    uint16_t width, height;
    ImageReadContext* prev;  // the list of outstanding reads
    ImageReadContext* next;
};

// The pending-reply callback of an image read: answers the server with the pixels
// of the reply (or the dummy answer for an error or what cannot be converted), and
// frees the context.  Nothing is sent when the drawable went away meanwhile or there
// is no session.
void _send_image_to_proxy(const uint8_t* reply, int32_t length, void* context);

// Reads whose answers are still outstanding; freeImageReads drops them (a host
// connection that ends retires its pending replies without their callbacks).
size_t pendingImageReads();
void freeImageReads();

int plPutImage(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);
int plGetImage(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);
int plPutMemImage(PioPtr pio, const uint8_t* data, uint32_t size, uint64_t, uint64_t);

}  // namespace qorx
