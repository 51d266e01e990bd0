// The colormap record: one block holding the record, then per channel (red, green,
// blue; red only for one-channel classes) the entry array, the client list pointers
// and the client pixel counts.  The per-client arrays have MAXCLIENTS slots whatever
// the client limit; each client's pixel list is an allocation of its own.
#pragma once

#include "xserver/include/dixstruct.h"
#include "xserver/include/scrnintstr.h"

typedef uint32_t Pixel;
typedef XID Colormap;

// Visual classes; bit 0 marks the classes whose entries clients may change.
#define StaticGray 0
#define GrayScale 1
#define StaticColor 2
#define PseudoColor 3
#define TrueColor 4
#define DirectColor 5
#define DynamicClass 1

// Channels of a colormap.
#define REDMAP 0
#define GREENMAP 1
#define BLUEMAP 2
#define PSEUDOMAP 3

// Reference counts of an entry besides n > 0 (allocated n times read-only).
#define AllocPrivate (-1)
#define AllocTemporary (-2)

// Colormap flags.
#define IsDefault 1
#define AllAllocated 2
#define BeingCreated 4

// CreateColormap's alloc argument.
#define AllocNone 0
#define AllocAll 1

// Flags of a colour item.
#define DoRed (1 << 0)
#define DoGreen (1 << 1)
#define DoBlue (1 << 2)

typedef struct {
    int16_t refcnt;
    uint16_t color;
} SHAREDCOLOR;

typedef struct {
    uint16_t red, green, blue;
} LOCO;

typedef struct {
    SHAREDCOLOR *red, *green, *blue;
} SHCO;

typedef struct _CMEntry {
    union {
        LOCO local;
        SHCO shco;
    } co;
    int16_t refcnt;  // 0 free, n > 0 read-only n times, AllocPrivate, AllocTemporary
    Bool fShared;
} Entry, *EntryPtr;

typedef struct _ColormapRec {
    VisualPtr pVisual;
    int16_t c_class;
    XID mid;
    ScreenPtr pScreen;
    int16_t flags;
    int freeRed;
    int freeGreen;
    int freeBlue;
    int* numPixelsRed;  // MAXCLIENTS counts
    int* numPixelsGreen;
    int* numPixelsBlue;
    Pixel** clientPixelsRed;  // MAXCLIENTS lists of entry indexes
    Pixel** clientPixelsGreen;
    Pixel** clientPixelsBlue;
    Entry* red;
    Entry* green;
    Entry* blue;
    PrivateRec* devPrivates;  // private type PRIVATE_COLORMAP
} ColormapRec;

// The record behind a colormap-entry resource: the client holds pixels in a colormap
// it does not own.
typedef struct _colorResource {
    Colormap mid;
    int client;
} colorResource;

// A requested or returned colour.
typedef struct {
    uint16_t red, green, blue;
} xrgb;
