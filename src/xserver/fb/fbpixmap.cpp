// Framebuffer pixmaps: one zero-filled block per pixmap (record, privates, padding to
// 8 bytes, pixel rows), release by reference count, and the region of a bitmap's set
// pixels.  Blocks of large pixmaps are reused; the pixel rows of a reused block are
// left uncleared only for backing pixmaps, whose creator fills them.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "xserver/fb/fb.h"
#include "xserver/include/pixbudget.h"

namespace {

constexpr uint64_t kMaxStride = 0x1FFFF;  // bytes: rows of at most 32767 words
constexpr int kMaxHeight = 0x7FFF;

// Freed blocks of large pixmaps, kept for the next pixmap of about the same size.  A
// redirected window gets a new pixmap on every resize; a block fresh from the system
// costs a page fault per page on its first write, which is slower than the copy that
// fills it.  Blocks below kMinCached go straight back to malloc; the cache holds at
// most kSlots blocks and kMaxCachedBytes bytes, the oldest leaving first.  A block is
// reused for a request of at least 4/5 of its size, so a small pixmap never pins a
// large block.  Pixmaps may be released on any thread, hence the lock.
constexpr size_t kMinCached = size_t(1) << 20;
constexpr size_t kMaxCachedBytes = size_t(64) << 20;
constexpr int kSlots = 4;

struct BlockCache {
    std::mutex lock;
    struct Block {
        void* p;
        size_t capacity;
    } blocks[kSlots];
    int count = 0;  // blocks[0] is the oldest
    size_t bytes = 0;

    void drop(int i) {
        bytes -= blocks[i].capacity;
        std::copy(blocks + i + 1, blocks + count, blocks + i);
        count--;
    }
    // A cached block of at least need bytes and not much more, or null.
    void* take(size_t need) {
        std::lock_guard<std::mutex> g(lock);
        for (int i = count - 1; i >= 0; i--) {
            const size_t cap = blocks[i].capacity;
            if (cap >= need && cap - need <= cap / 5) {
                void* p = blocks[i].p;
                drop(i);
                return p;
            }
        }
        return nullptr;
    }
    // Keeps the block, freeing the oldest ones while the slots or the byte bound
    // would overflow.
    void put(void* p, size_t capacity) {
        void* evicted[kSlots];
        int nEvicted = 0;
        {
            std::lock_guard<std::mutex> g(lock);
            while (count && (count == kSlots || bytes + capacity > kMaxCachedBytes)) {
                evicted[nEvicted++] = blocks[0].p;
                drop(0);
            }
            blocks[count++] = {p, capacity};
            bytes += capacity;
        }
        for (int i = 0; i < nEvicted; i++) free(evicted[i]);
    }
    void flush() {
        Block all[kSlots];
        int n;
        {
            std::lock_guard<std::mutex> g(lock);
            n = count;
            std::copy(blocks, blocks + count, all);
            count = 0;
            bytes = 0;
        }
        for (int i = 0; i < n; i++) free(all[i].p);
    }
};

BlockCache largeBlocks;

// A block of size bytes, zero-filled, except that a reused block keeps its old bytes
// from offset keep on (the pixel rows of a backing pixmap, which its creator fills).
void* allocBlock(size_t size, size_t keep) {
    if (size >= kMinCached) {
        if (void* p = largeBlocks.take(size)) {
            memset(p, 0, std::min(size, keep));
            return p;
        }
    }
    return calloc(1, size);
}

void freeBlock(void* p) {
    const size_t capacity = malloc_usable_size(p);
    if (capacity >= kMinCached && capacity <= kMaxCachedBytes)
        largeBlocks.put(p, capacity);
    else
        free(p);
}

}  // namespace

void fbFlushPixmapCache() { largeBlocks.flush(); }

PixmapPtr fbCreatePixmap(ScreenPtr pScreen, int width, int height, int depth, unsigned usage_hint) {
    if (depth < 1 || depth > 32 || width < 0 || height < 0) return nullptr;
    const int bpp = PixmapWidthPaddingInfo[depth].bitsPerPixel;
    if (bpp <= 0) return nullptr;  // no pixmap format of that depth
    const uint64_t stride = ((uint64_t(width) * uint64_t(bpp) + FB_MASK) >> FB_SHIFT) * sizeof(FbBits);
    if (stride > kMaxStride || height > kMaxHeight) return nullptr;
    const uint64_t base = pScreen->totalPixmapSize;
    const uint64_t adjust = (base & 7) ? 8 - (base & 7) : 0;
    const uint64_t size = base + adjust + uint64_t(height) * stride;
    if (size > SIZE_MAX) return nullptr;
    // A backing pixmap's creator sets every pixel (the window's seed copy, and zeros
    // where that copy does not reach), so its rows need no clearing here.
    const uint64_t keep = usage_hint == CREATE_PIXMAP_USAGE_BACKING_PIXMAP ? base + adjust : size;
    // The pixels are reserved in the budget before a byte is allocated.
    const uint64_t pixels = uint64_t(height) * stride;
    if (!PixmapBudgetReserve(pixels)) return nullptr;
    PixmapPtr pPixmap = static_cast<PixmapPtr>(allocBlock(size_t(size), size_t(keep)));
    if (!pPixmap) {
        PixmapBudgetRelease(pixels);
        return nullptr;
    }
    pPixmap->budgetBytes = pixels;
    _dixInitScreenPrivates(pScreen, &pPixmap->devPrivates, pPixmap + 1, PRIVATE_PIXMAP);
    pPixmap->drawable.type = DRAWABLE_PIXMAP;
    pPixmap->drawable.c_class = 0;
    pPixmap->drawable.pScreen = pScreen;
    pPixmap->drawable.depth = (unsigned char)depth;
    pPixmap->drawable.bitsPerPixel = (unsigned char)bpp;
    pPixmap->drawable.id = 0;
    pPixmap->drawable.serialNumber = NEXT_SERIAL_NUMBER();
    pPixmap->drawable.x = 0;
    pPixmap->drawable.y = 0;
    pPixmap->drawable.width = (uint16_t)width;
    pPixmap->drawable.height = (uint16_t)height;
    pPixmap->devKind = int(stride);
    pPixmap->refcnt = 1;
    pPixmap->devPrivate = reinterpret_cast<char*>(pPixmap) + base + adjust;
    pPixmap->master_pixmap = nullptr;
    pPixmap->screen_x = 0;
    pPixmap->screen_y = 0;
    pPixmap->usage_hint = usage_hint;
    return pPixmap;
}

Bool fbDestroyPixmap(PixmapPtr pPixmap) {
    if (--pPixmap->refcnt) return TRUE;
    // FreePixmap's work, with the block kept when it is large.
    _dixFiniPrivates(pPixmap->devPrivates, PRIVATE_PIXMAP);
    PixmapBudgetRelease(pPixmap->budgetBytes);
    freeBlock(pPixmap);
    return TRUE;
}

namespace {

// The region being built: boxes appended row by row, the extents widened as they go.
struct RowRegion {
    RegionPtr reg;
    bool ok = true;

    void add(int x1, int y, int x2) {
        if (!ok || x1 >= x2) return;
        RegDataPtr data = reg->data;
        if (data->numRects) {
            const BoxRec& last = RegionBoxptr(reg)[data->numRects - 1];
            if (last.y1 == y && last.y2 == y + 1 && last.x1 <= x1 && last.x2 >= x2) return;
        }
        if (data->numRects == data->size && !RegionRectAlloc(reg, 1)) {
            ok = false;
            return;
        }
        BoxPtr b = RegionTop(reg);
        b->x1 = int16_t(x1);
        b->y1 = int16_t(y);
        b->x2 = int16_t(x2);
        b->y2 = int16_t(y + 1);
        reg->data->numRects++;
        if (x1 < reg->extents.x1) reg->extents.x1 = int16_t(x1);
        if (x2 > reg->extents.x2) reg->extents.x2 = int16_t(x2);
    }
};

}  // namespace

RegionPtr fbPixmapToRegion(PixmapPtr pPix) {
    const int width = pPix->drawable.width, height = pPix->drawable.height;
    RegionPtr pReg = RegionCreate(nullptr, std::min(height, 8190));
    if (pReg == &RegionBrokenRegion) return nullptr;
    RowRegion out{pReg};
    FbBits* bits;
    FbStride stride;
    int bpp, xoff, yoff;
    fbGetDrawable(&pPix->drawable, bits, stride, bpp, xoff, yoff);
    (void)bpp;
    (void)xoff;
    (void)yoff;

    pReg->extents.x1 = int16_t(width - 1);
    pReg->extents.x2 = 0;
    long prevRowStart = -1;
    const int wholeWords = width >> FB_SHIFT;
    const int lastBits = width & FB_MASK;
    for (int h = 0; h < height && out.ok; h++) {
        const FbBits* pw = bits + long(h) * stride;
        const long rowStart = pReg->data->numRects;
        bool inBox = false;
        int rx1 = 0;
        auto scan = [&](FbBits w, int base, int n) {
            for (int ib = 0; ib < n; ib++, w >>= 1) {
                if (w & 1) {
                    if (!inBox) {
                        rx1 = base + ib;
                        inBox = true;
                    }
                } else if (inBox) {
                    out.add(rx1, h, base + ib);
                    inBox = false;
                }
            }
        };
        for (int i = 0; i < wholeWords; i++) {
            const FbBits w = pw[i];
            // Words that change nothing: all 0 outside a box, all 1 inside one.
            if (inBox ? w == FB_ALLONES : w == 0) continue;
            scan(w, i << FB_SHIFT, FB_UNIT);
        }
        if (lastBits) scan(pw[wholeWords], wholeWords << FB_SHIFT, lastBits);
        if (inBox) out.add(rx1, h, width);
        if (!out.ok) break;

        // A row with the same boxes as the row above lengthens those boxes instead.
        const long numRects = pReg->data->numRects;
        bool merged = false;
        if (prevRowStart != -1) {
            const long count = numRects - rowStart;
            if (count == rowStart - prevRowStart) {
                BoxPtr prev = RegionBoxptr(pReg) + prevRowStart;
                BoxPtr cur = RegionBoxptr(pReg) + rowStart;
                bool same = true;
                for (long k = 0; k < count && same; k++) same = prev[k].x1 == cur[k].x1 && prev[k].x2 == cur[k].x2;
                if (same) {
                    for (long k = 0; k < count; k++) prev[k].y2 += 1;
                    pReg->data->numRects -= int(count);
                    merged = true;
                }
            }
        }
        if (!merged) prevRowStart = rowStart;
    }
    if (!out.ok) return pReg;  // broken: draws nothing

    if (!pReg->data->numRects) {
        pReg->extents.x1 = pReg->extents.x2 = 0;
        pReg->extents.y1 = pReg->extents.y2 = 0;
    } else {
        pReg->extents.y1 = RegionBoxptr(pReg)->y1;
        pReg->extents.y2 = RegionEnd(pReg)->y2;
        if (pReg->data->numRects == 1) {
            RegionUninit(pReg);
            pReg->data = nullptr;
        }
    }
    return pReg;
}
