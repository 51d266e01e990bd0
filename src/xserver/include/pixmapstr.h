// The drawable record, the common head of windows and pixmaps.
#pragma once

#include "xserver/include/misc.h"

typedef struct _Screen* ScreenPtr;

typedef struct _Drawable {
    unsigned char type;  // DRAWABLE_WINDOW, DRAWABLE_PIXMAP or UNDRAWABLE_WINDOW
    unsigned char c_class;
    unsigned char depth;
    unsigned char bitsPerPixel;
    XID id;
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
    ScreenPtr pScreen;
    unsigned long serialNumber;
} DrawableRec, *DrawablePtr;

struct _Private;

typedef struct _Pixmap {
    DrawableRec drawable;          // type DRAWABLE_PIXMAP
    struct _Private* devPrivates;  // screen-specific private type PRIVATE_PIXMAP
    int refcnt;
    int devKind;        // bytes per row
    void* devPrivate;   // the pixels
    int16_t screen_x;
    int16_t screen_y;
    unsigned usage_hint;
    struct _Pixmap* master_pixmap;
    uint64_t budgetBytes;  // what the pixel budget holds for the pixels (pixbudget.h)
} PixmapRec, *PixmapPtr;

// Usage hints of CreatePixmap.  A pixmap is zero-filled, except that the pixels of a
// backing pixmap may hold old bytes: its creator writes every pixel before use.
#define CREATE_PIXMAP_USAGE_SCRATCH 1
#define CREATE_PIXMAP_USAGE_BACKING_PIXMAP 2
#define CREATE_PIXMAP_USAGE_GLYPH_PICTURE 3

// Serial numbers of drawables, GCs and pictures: bit 31 marks a pending change; a
// fresh number is the global one plus one, wrapping to 1 above MAX_SERIAL_NUM.
#define GC_CHANGE_SERIAL_BIT 0x80000000ul
#define MAX_SERIAL_NUM (1ul << 28)
extern unsigned long globalSerialNumber;
static inline unsigned long NEXT_SERIAL_NUMBER(void) {
    if (++globalSerialNumber > MAX_SERIAL_NUM) globalSerialNumber = 1;
    return globalSerialNumber;
}

// One block for a pixmap of the screen: record, private area, padding and
// pixDataSize bytes of pixels, reserved in the pixel budget first; null when out of
// memory or refused by the budget.  FreePixmap releases both.
PixmapPtr AllocatePixmap(ScreenPtr pScreen, int pixDataSize);
void FreePixmap(PixmapPtr pPixmap);
// The delete function of the pixmap resource type: the screen's DestroyPixmap.
int dixDestroyPixmap(void* value, XID pid);
// The screen's pixmap record size and an empty scratch slot (each screen set-up).
Bool CreateScratchPixmapsForScreen(ScreenPtr pScreen);
void FreeScratchPixmapsForScreen(ScreenPtr pScreen);
// A pixmap header over caller memory (the memory stays the caller's): the screen's
// scratch pixmap when its slot is full, else a fresh 0 x 0 pixmap.  Null on failure.
PixmapPtr GetScratchPixmapHeader(ScreenPtr pScreen, int width, int height, int depth, int bitsPerPixel, int devKind,
                                 void* pPixData);
// Back to the slot when it is empty, else destroyed.
void FreeScratchPixmapHeader(PixmapPtr pPixmap);
