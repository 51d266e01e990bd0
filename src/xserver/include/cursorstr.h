// Cursor records: the cursor and its image bits, which a cursor owns.
#pragma once

#include "xserver/include/dix.h"
#include "xserver/include/privates.h"

typedef struct _CursorBits {
    unsigned char* source;  // 1-bit image, rows padded to 32 bits
    unsigned char* mask;    // 1-bit image, rows padded to 32 bits
    Bool emptyMask;         // no pixel shows
    unsigned short width, height, xhot, yhot;
    int refcnt;  // -1: the bits live inside their cursor's block
    PrivateRec* devPrivates;  // private type PRIVATE_CURSOR_BITS
    CARD32* argb;             // ARGB pixels, or null
    uint64_t budgetBytes;     // what the pixel budget holds for source, mask and argb
} CursorBits, *CursorBitsPtr;

// The largest cursor image, each side: the size the screen answers for the best
// cursor, and the limit of every cursor a request makes (larger ones are BadAlloc).
// 512 x 512 ARGB pixels are 1 MiB, which the shown cursor's frame copies multiply.
#define MAX_CURSOR_SIDE 512

typedef struct _Cursor {
    CursorBitsPtr bits;
    unsigned short foreRed, foreGreen, foreBlue;
    unsigned short backRed, backGreen, backBlue;
    int refcnt;
    PrivateRec* devPrivates;  // private type PRIVATE_CURSOR
    XID id;
} CursorRec, *CursorPtr;

typedef struct _CursorMetric {
    unsigned short width, height, xhot, yhot;
} CursorMetricRec, *CursorMetricPtr;

// The empty 0 x 0 cursor of the root window (not a resource).
extern CursorPtr rootCursor;

// A cursor in one block with its bits; source, mask and argb pass to the cursor,
// their bytes reserved in the pixel budget.  0, or BadAlloc (out of memory, refused
// by the budget, or a side past MAX_CURSOR_SIDE); the bits are freed on failure.
int AllocARGBCursor(unsigned char* psrcbits, unsigned char* pmaskbits, CARD32* argb, CursorMetricPtr cm,
                    unsigned foreRed, unsigned foreGreen, unsigned foreBlue, unsigned backRed, unsigned backGreen,
                    unsigned backBlue, CursorPtr* ppCurs, ClientPtr client, XID cid);
CursorPtr CreateRootCursor(void);
CursorPtr RefCursor(CursorPtr cursor);
// The delete function of the cursor resource type; returns 0 (at once for null).
int FreeCursor(void* value, XID cid);
void FreeCursorBits(CursorBitsPtr bits);
