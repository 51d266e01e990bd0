/*
 * Draws images sent by the peer or kept in the image cache, and reads drawable pixels back for it.
 * A sent image is decoded, possibly ahead of its turn on a worker, then drawn through a callback;
 * a cached one goes straight to the same two drawing functions, one for solid colours and one for
 * rows. Both paths resolve the drawable and GC through lookUpTarget. A read travels the other way:
 * bounds check, server GetImage, repacking, answer. The read handler answers on its failure paths
 * too, because the other side waits for a reply.
 */
#include "ddx/handlers/images.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "ddx/handlers/client.h"
#include "ddx/handlers/image_ahead.h"
#include "ddx/handlers/image_convert.h"
#include "engine/plova_request.h"
#include "engine/pio.h"
#include "engine/read_thread.h"
#include "foundation/image_cache.h"
#include "foundation/log.h"
#include "media/tight_image.h"
#include "media/tight_kernels.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

namespace {

// These two are the X protocol's own format numbers, handed unchanged to the server's PutImage and
// GetImage functions.
constexpr int kXYBitmap = 0;
constexpr int kZPixmap = 2;
constexpr int kMSBFirst = 1;  // the screen's byte and bit orders
int bitsPerPixel(int depth) {
    // Keeps the index inside the padding table; a depth outside 1 to 32 gets 0 bits.
    if (depth < 1 || depth > 32) return 0;
    return PixmapWidthPaddingInfo[depth].bitsPerPixel;
}

// Holds a drawable and GC for one drawing. Only a scratch GC is given back on destruction; a GC
// found by id stays with its client. A copy of a scratch holder would free the GC twice, so pass
// it by pointer.
struct Drawing {
    DrawablePtr draw = nullptr;
    GCPtr gc = nullptr;
    bool scratch = false;
    ~Drawing() {
        if (scratch) FreeScratchGC(gc);
    }
};

// The destination (write access) and its GC: the GC named, or a scratch GC of the
// drawable's depth and screen for id 0; validated when its serial number differs.
int lookUpTarget(ClientPtr client, uint32_t drawableId, uint32_t gcId, Drawing* d) {
    if (int rc = dixLookupDrawable(&d->draw, drawableId, client, M_ANY, DixWriteAccess)) return rc;
    if (gcId) {
        if (int rc = dixLookupGC(&d->gc, gcId, client, DixUseAccess)) return rc;
        // A GC may only be used with drawables of its own depth and screen, and the drawing
        // functions rely on that.
        if (d->gc->depth != d->draw->depth || d->gc->pScreen != d->draw->pScreen) return BadMatch;
    } else {
        d->gc = GetScratchGC(d->draw->depth, d->draw->pScreen);
        if (!d->gc) return BadAlloc;
        // Set only once the GC exists, so that the destructor never frees a null one.
        d->scratch = true;
    }
    if (d->gc->serialNumber != d->draw->serialNumber) ValidateGC(d->draw, d->gc);
    return Success;
}

bool isPixmapFormat(int depth) {
    for (int i = 0; i < screenInfo.numPixmapFormats; i++)
        if (screenInfo.formats[i].depth == depth) return true;
    return false;
}

// Packs the X rows (Z format, padded) of the read into the answer's row form; false
// for a depth without one.
bool packRows(uint8_t* xrows, uint64_t xRow, int width, int height, int depth, std::vector<uint8_t>* out) {
    const size_t w = size_t(width);
    const int bpp = bitsPerPixel(depth);
    size_t row = 0;
    if (depth == 1 && bpp == 1)
        row = (w + 7) / 8;
    else if ((depth == 4 || depth == 8) && bpp == 8)
        row = w;
    else if (depth == 24 && bpp == 32)
        row = 3 * w;
    else if (depth == 32 && bpp == 32)
        row = 4 * w;
    else
        return false;
    out->resize(row * size_t(height));
    uint8_t* o = out->data();
    for (int y = 0; y < height; y++, o += row) {
        uint8_t* in = xrows + uint64_t(y) * xRow;
        switch (depth) {
            case 1: {
                // Bytes are swapped within each scanline unit, in place, so the X rows are spoiled
                // for any later use. With a 4-byte unit, bytes 0 1 2 3 become 3 2 1 0.
                const int unit = screenInfo.bitmapScanlineUnit / 8;
                if (screenInfo.imageByteOrder == kMSBFirst && unit > 1)
                    for (uint64_t u = 0; u + uint64_t(unit) <= xRow; u += uint64_t(unit))
                        for (int a = 0, b = unit - 1; a < b; a++, b--) std::swap(in[u + uint64_t(a)], in[u + uint64_t(b)]);
                // The answer has the leftmost pixel in the least significant bit, so a screen with
                // the opposite bit order needs each byte reversed.
                if (screenInfo.bitmapBitOrder == kMSBFirst)
                    BitOrderInvertAndCopy(o, in, int(row));
                else
                    memcpy(o, in, row);
                break;
            }
            case 4:
            case 8: memcpy(o, in, row); break;
            // The unused top byte is dropped and the order becomes red, green, blue: pixel value
            // 0x00112233 goes out as 11 22 33.
            case 24:
                for (size_t x = 0; x < w; x++) {
                    uint32_t p;
                    memcpy(&p, in + 4 * x, 4);
                    o[3 * x] = uint8_t(p >> 16);
                    o[3 * x + 1] = uint8_t(p >> 8);
                    o[3 * x + 2] = uint8_t(p);
                }
                break;
            // Depth 32, the only one left after the test above, keeps its top byte last:
            // 0x80112233 goes out as 11 22 33 80.
            default:
                for (size_t x = 0; x < w; x++) {
                    uint32_t p;
                    memcpy(&p, in + 4 * x, 4);
                    o[4 * x] = uint8_t(p >> 16);
                    o[4 * x + 1] = uint8_t(p >> 8);
                    o[4 * x + 2] = uint8_t(p);
                    o[4 * x + 3] = uint8_t(p >> 24);
                }
                break;
        }
    }
    return true;
}

// The rectangle of a read must lie inside the drawable that holds its pixels: a
// pixmap itself, or the pixmap behind a window (the root without one).
int checkReadBounds(DrawablePtr pDraw, int x, int y, int width, int height) {
    // 64-bit sums keep the offsets and sizes added below from wrapping.
    int64_t bx = x, by = y, bw = pDraw->width, bh = pDraw->height;
    if (pDraw->type == DRAWABLE_WINDOW) {
        auto* pWin = reinterpret_cast<WindowPtr>(pDraw);
        if (!pWin->viewable) return BadMatch;
        ScreenPtr pScreen = pDraw->pScreen;
        bx += pDraw->x;
        by += pDraw->y;
        if (pScreen->GetWindowPixmap) {
            PixmapPtr pPix = pScreen->GetWindowPixmap(pWin);
            if (!pPix) return BadMatch;
            // Moves from screen to pixmap coordinates. With a window at 100 and its pixmap at 98,
            // x = -1 gives -1 + 100 - 98 = 1, which is inside the pixmap and accepted although it
            // lies left of the window's interior.
            bx -= pPix->screen_x;
            by -= pPix->screen_y;
            bw = pPix->drawable.width;
            bh = pPix->drawable.height;
        } else {
            // Without per-window pixmaps the window's pixels live on the screen, so the root's
            // size is the limit. A missing root counts as size 0 and refuses every non-empty read.
            bw = pScreen->root ? pScreen->root->drawable.width : 0;
            bh = pScreen->root ? pScreen->root->drawable.height : 0;
        }
    }
    if (bx < 0 || by < 0 || bx + width > bw || by + height > bh) return BadMatch;
    return Success;
}

// The pixel budget as the image decoder's budget.
bool reserveInHold(void* hold, uint64_t bytes) { return static_cast<PixmapBudgetHold*>(hold)->reserve(bytes); }

// What PutImage draws the decoded image into, and the drawing's result.
struct PutTarget {
    ClientPtr client;
    uint32_t drawableId, gcId;
    int x, y;
    int rc = Success;
};

// Called back by putImageDecode with the finished image. The target is looked up only here, after
// decoding, and since the callback returns nothing, the X result goes back through the closure.
void drawDecoded(const DecodedImage& image, void* closure) {
    auto* target = static_cast<PutTarget*>(closure);
    Drawing d;
    int rc = lookUpTarget(target->client, target->drawableId, target->gcId, &d);
    if (rc == Success) {
        if (image.solid)
            rc = fillImageRect(d.draw, d.gc, target->x, target->y, image.width, image.height, image.depth,
                               image.pixel);
        else
            rc = putImageToHost(image.rows, d.draw, d.gc, target->x, target->y, image.width, image.height,
                                image.depth);
    }
    target->rc = rc;
}

// The depths putImageToHost draws, each with the format it draws in.
bool drawableImageDepth(int depth) { return depth == 1 || depth == 4 || depth == 8 || depth == 24 || depth == 32; }

}  // namespace

int fillImageRect(DrawablePtr pDraw, GCPtr pGC, int x, int y, int width, int height, int depth, uint32_t pixel) {
    // The same answers as drawing the image's rows would give.
    if (!drawableImageDepth(depth) || width <= 0 || height <= 0) return BadValue;
    unsigned long fill = pixel;
    if (depth == 1 && pDraw->depth != 1)
        fill = pixel ? pGC->fgPixel : pGC->bgPixel;  // a bitmap: set bits in the foreground, clear in the background
    else if (bitsPerPixel(depth) != pDraw->bitsPerPixel)
        return BadMatch;
    // An image is drawn with the GC's function, plane mask and clip, never its fill
    // style: a solid fill of a scratch GC that takes over exactly those.
    GCPtr pFill = GetScratchGC(pDraw->depth, pDraw->pScreen);
    if (!pFill) return BadAlloc;
    // Only state that also affects PutImage is copied. The fill style stays the scratch GC's solid
    // default, so a tile or stipple in the client's GC has no effect.
    pFill->alu = pGC->alu;
    pFill->planemask = pGC->planemask;
    pFill->fgPixel = fill;
    pFill->subWindowMode = pGC->subWindowMode;
    pFill->clipOrg = pGC->clipOrg;
    if (pGC->clientClip) pFill->funcs->CopyClip(pFill, pGC);
    // Marks all GC state as changed, because the fields above were written directly. It must
    // precede ValidateGC, which otherwise could keep drawing functions and a clip chosen for the
    // old values.
    pFill->stateChanges = GCAllBits;
    ValidateGC(pDraw, pFill);
    xRectangle r = {int16_t(x), int16_t(y), uint16_t(width), uint16_t(height)};
    pFill->ops->PolyFillRect(pDraw, pFill, 1, &r);
    FreeScratchGC(pFill);
    return Success;
}

// Pads the rows if needed and draws them through the GC. The caller keeps ownership of its rows; a
// converted copy is freed here. An empty image or a depth that cannot be converted gives BadValue.
int putImageToHost(uint8_t* rows, DrawablePtr pDraw, GCPtr pGC, int x, int y, int width, int height, int depth) {
    uint8_t* image = rows;
    if (convertPlovaImageToX(width, height, depth, &image) <= 0) return BadValue;
    int format = kZPixmap;
    int rc = Success;
    // A bitmap drawn on a deeper drawable goes as XYBitmap, so the GC's foreground and background
    // colour its set and clear bits. On a depth 1 drawable the bits are the pixels, and ZPixmap is
    // used.
    if (depth == 1 && pDraw->depth != 1)
        format = kXYBitmap;
    else if (bitsPerPixel(depth) != pDraw->bitsPerPixel)
        rc = BadMatch;  // the drawing code would read the rows at the drawable's pixel size
    if (rc == Success) pGC->ops->PutImage(pDraw, pGC, depth, x, y, width, height, 0, format, reinterpret_cast<char*>(image));
    // The pointer differs only when the conversion allocated a buffer, so this frees the copy and
    // never the caller's rows.
    if (image != rows) free(image);
    return rc;
}

PLOVA_HANDLER(plPutImage) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, kPutImageFixed, &in)) return rc;
    PutImageFields f;
    readPutImageFields(&in, &f);
    const uint32_t drawableId = f.drawable, gcId = f.gc;
    const int16_t x = f.x, y = f.y;
    const uint16_t width = f.width, height = f.height;
    const uint8_t depth = f.depth, flag = f.flag;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(drawableId, &client)) return rc;

    // The pixel budget is held until the image is drawn and cached.
    PixmapBudgetHold hold;
    const ImageBudget budget = {reserveInHold, &hold};
    PutTarget target{client, drawableId, gcId, x, y};
    // Later images of the batch are handed to the workers first, then this one is
    // taken from them if they decoded it.
    uint8_t* decoded = nullptr;
    int index = 0;
    uint64_t serial = 0;
    // Outside a batch dispatch there is nothing to look ahead in: the raster stays null and
    // putImageDecode does the decoding itself.
    if (const Plovabatch* batch = plovaDispatchingBatch(&index, &serial)) {
        imageAheadLookAhead(batch, index, serial);
        decoded = imageAheadTake({width, height, depth, flag, in.data(), in.remaining()});
    }
    switch (putImageDecode(width, height, depth, flag, in.data(), in.remaining(), &budget, drawDecoded, &target,
                           tightBGRX, decoded)) {
    // The drawing's own result counts only here. In the other cases it may still hold its initial
    // Success, which would hide the failure.
    case PutImageStatus::Drawn: return target.rc;
    case PutImageStatus::Refused: return BadAlloc;
    default: return BadValue;
    }
}

PLOVA_HANDLER(plPutMemImage) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 0, &in)) return rc;
    uint64_t drawableId = 0, gcId = 0, position = 0;
    int16_t x = 0, y = 0;
    // The ids and the position have variable length, so no minimum size could be demanded above
    // and each read is checked instead.
    if (!in.cardN(&drawableId) || !in.cardN(&gcId) || !in.i16(&x) || !in.i16(&y) || !in.cardN(&position))
        return BadLength;
    ClientPtr client = nullptr;
    if (int rc = plovaClient(uint32_t(drawableId), &client)) return rc;
    // A position above 32 bits counts as a miss. Cutting it down would make 0x100000005 fetch the
    // image at position 5.
    memcacheImage* image = position <= UINT32_MAX ? MemCacheGet(uint32_t(position)) : nullptr;
    if (!image) return BadMatch;
    Drawing d;
    if (int rc = lookUpTarget(client, uint32_t(drawableId), uint32_t(gcId), &d)) return rc;
    if (image->solid)
        return fillImageRect(d.draw, d.gc, x, y, image->width, image->height, image->depth, image->pixel);
    return putImageToHost(static_cast<uint8_t*>(image->data), d.draw, d.gc, x, y, image->width, image->height,
                          image->depth);
}

// Reads a rectangle back as packed rows. Every return is preceded by exactly one answer, the image
// or a dummy, and a new exit must keep to that.
PLOVA_HANDLER(plGetImage) {
    WireCursor in;
    uint16_t tag = 0;
    // The 14 bytes are the id (4) and five 16-bit fields, the tag last. A shorter payload is
    // therefore answered with tag 0.
    if (int rc = plovaRequest(data, size, 14, &in)) {
        // Still answered, so that the server's wait ends.
        sendDummyImage(pio, tag);
        return rc;
    }
    uint32_t id = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    (void)(in.u32(&id) && in.i16(&x) && in.i16(&y) && in.u16(&width) && in.u16(&height) && in.u16(&tag));
    ClientPtr client = nullptr;
    DrawablePtr pDraw = nullptr;
    int rc = plovaClient(id, &client);
    // The checks run as a chain in which a failure skips the rest, so one exit below answers for
    // all of them and pDraw is used only after a successful lookup.
    if (rc == Success) rc = dixLookupDrawable(&pDraw, id, client, M_ANY, DixReadAccess);
    if (rc == Success) rc = checkReadBounds(pDraw, x, y, width, height);
    if (rc != Success) {
        sendDummyImage(pio, tag);
        return rc;
    }
    const int depth = pDraw->depth;
    const uint64_t xRow = plovaXRowBytes(width, depth);
    if (height == 0) {
        sendDummyImage(pio, tag);
        return Success;
    }
    // The extra 4 bytes keep the request above zero when a row is 0 bytes long, so null can only
    // mean that memory ran out. Zeroing gives defined values to pixels that GetImage does not
    // write.
    auto* xrows = static_cast<uint8_t*>(calloc(1, size_t(xRow * height) + 4));
    if (!xrows) {
        sendDummyImage(pio, tag);
        return BadAlloc;
    }
    std::vector<uint8_t> rows;
    if (width == 0 || !isPixmapFormat(depth) || xRow == 0) {
        free(xrows);
        if (__trace__ & TRACE_ERROR) _debug("BadAlloc in GetImage.send_image_to_proxy\n");
        sendDummyImage(pio, tag);
        return Success;
    }
    pDraw->pScreen->GetImage(pDraw, x, y, width, height, kZPixmap, ~0ul, reinterpret_cast<char*>(xrows));
    const bool packed = packRows(xrows, xRow, width, height, depth, &rows);
    free(xrows);
    // A depth can be a valid pixmap format and still have no packed form, such as 16; the reader
    // then gets the dummy and the request counts as handled.
    if (!packed) {
        if (__trace__ & TRACE_ERROR) _debug("BadAlloc in GetImage.send_image_to_proxy\n");
        sendDummyImage(pio, tag);
        return Success;
    }
    sendImageRows(pio, tag, width, height, uint32_t(depth), getImageBitOffset(x, depth), rows.data(), rows.size());
    return Success;
}
