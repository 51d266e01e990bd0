// The window record, its optional record for the less common attributes, and the
// device layer's per-window record embedded in it.
#pragma once

#include "xserver/include/cursorstr.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/privates.h"
#include "xserver/include/propertyst.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/scrnintstr.h"

typedef uint32_t VisualID;
typedef XID Colormap;
typedef struct _DeviceIntRec* DeviceIntPtr;
// The media layer's video decoder of a window; the core only carries the pointer.
typedef struct VideoDecodeContextRec* VideoDecodeContextPtr;

typedef struct _DevCursorNode {
    CursorPtr cursor;
    DeviceIntPtr dev;
    struct _DevCursorNode* next;
} DevCursNodeRec, *DevCursNodePtr, *DevCursorList;

typedef struct _WindowOpt {
    CursorPtr cursor;          // null: None
    VisualID visual;
    Colormap colormap;
    Mask dontPropagateMask;
    Mask otherEventMasks;      // always 0: no events are delivered
    void* otherClients;        // always null
    void* passiveGrabs;        // always null
    PropertyPtr userProps;     // newest first
    CARD32 backingBitPlanes;   // all ones by default
    CARD32 backingPixel;       // 0 by default
    RegionPtr boundingShape;   // null when unshaped
    RegionPtr clipShape;
    RegionPtr inputShape;
    void* inputMasks;          // always null
    DevCursorList deviceCursors;
} WindowOptRec, *WindowOptPtr;


// The device layer's per-window record.  The core zeroes it with the window and never
// touches it again.  The bits are laid out in the device layer's order, so that the
// fields the engine uses (xyDirty, state) sit where the device layer expects them.
typedef struct _XGCWindow {
    uint32_t type;
    uint32_t fromConfigure : 1;
    uint32_t movewindow : 1;
    uint32_t configureNotify : 1;
    uint32_t notifyWMOverride : 1;
    uint32_t bottommost : 1;
    uint32_t wasMapped : 1;
    uint32_t mappedBefore : 1;
    uint32_t suppressExpose : 1;
    uint32_t checkTransient : 1;
    uint32_t motifInput : 2;
    uint32_t agcreated : 1;
    uint32_t embeded : 1;
    uint32_t eventSelected : 1;
    uint32_t scNum : 2;
    uint32_t glx : 1;
    uint32_t overlay : 1;
    int32_t level : 8;
    uint32_t saveUnder : 1;
    uint32_t topmost : 1;
    uint32_t cascaded : 1;
    uint32_t isOwner : 1;
    uint32_t isTransient : 1;
    uint32_t xyDirty : 1;  // the position still has to be confirmed to the GUI
    uint32_t whDirty : 1;
    uint32_t sibDirty : 1;
    uint32_t mapNotified : 1;
    uint32_t focusRetained : 1;
    uint32_t clipRgn : 1;
    uint32_t wasMaximized : 1;
    uint32_t tsf3 : 1;
    uint32_t noframe : 1;
    uint32_t dock : 1;
    uint32_t glx_mirror : 1;
    uint32_t glx_moved : 1;
    uint32_t glx_software : 1;
    uint32_t recreate : 1;
    uint32_t state : 2;  // 3 minimised, 1 normal
    uint32_t checkShape : 1;  // the pixmap outside the border clip is cleared before the next repaint
    int32_t nextX, nextY;
    int32_t prevX, prevY, prevH;  // the geometry the window requests recorded
    struct _Window* nextSib;
    int32_t x, y;
    uint16_t guiWidth, guiHeight;  // the pixmap size last sent to the GUI; 0 x 0: nothing sent yet
    struct _damage* pDamage;       // the repaint's damage record, or null
} XGCWindowRec;

// Background states.
#ifndef None
#define None 0L
#endif
#define ParentRelative 1L
#define CopyFromParent 0L
#define BackgroundPixel 2L
#define BackgroundPixmap 3L

// Window classes.
#define InputOutput 1
#define InputOnly 2

// Gravities.
#define ForgetGravity 0
#define NorthWestGravity 1
#define NorthGravity 2
#define NorthEastGravity 3
#define WestGravity 4
#define CenterGravity 5
#define EastGravity 6
#define SouthWestGravity 7
#define SouthGravity 8
#define SouthEastGravity 9
#define StaticGravity 10
// As a window gravity, 0 unmaps the child when its parent's size changes.
#define UnmapGravity 0

// Shape kinds.
#define ShapeBounding 0
#define ShapeClip 1
#define ShapeInput 2

// Backing store.
#define NotUseful 0
#define WhenMapped 1
#define Always 2

// Visibility: not viewable.
#define VisibilityNotViewable 3

// Attribute mask bits.
#define CWBackPixmap (1L << 0)
#define CWBackPixel (1L << 1)
#define CWBorderPixmap (1L << 2)
#define CWBorderPixel (1L << 3)
#define CWBitGravity (1L << 4)
#define CWWinGravity (1L << 5)
#define CWBackingStore (1L << 6)
#define CWBackingPlanes (1L << 7)
#define CWBackingPixel (1L << 8)
#define CWOverrideRedirect (1L << 9)
#define CWSaveUnder (1L << 10)
#define CWEventMask (1L << 11)
#define CWDontPropagate (1L << 12)
#define CWColormap (1L << 13)
#define CWCursor (1L << 14)

// Configure mask bits and stack modes.
#define CWX (1 << 0)
#define CWY (1 << 1)
#define CWWidth (1 << 2)
#define CWHeight (1 << 3)
#define CWBorderWidth (1 << 4)
#define CWSibling (1 << 5)
#define CWStackMode (1 << 6)
#define Above 0
#define Below 1
#define TopIf 2
#define BottomIf 3
#define Opposite 4

// Tree walk results.
#define WT_STOPWALKING 0
#define WT_WALKCHILDREN 1
#define WT_DONTWALKCHILDREN 2
#define WT_NOMATCH 3

// The unmap marker stored in valdata.
#define UnmapValData ((struct _Validate*)1)

typedef struct _Window {
    DrawableRec drawable;
    PrivateRec* devPrivates;  // screen-specific private type PRIVATE_WINDOW
    struct _Window* parent;
    struct _Window* nextSib;  // next window down the stacking order
    struct _Window* prevSib;
    struct _Window* firstChild;  // top of the stacking order
    struct _Window* lastChild;
    RegionRec clipList;    // visible part of the inside
    RegionRec borderClip;  // visible part with the border
    struct _Validate* valdata;
    RegionRec winSize;     // the inside clipped by the parent and the shapes
    RegionRec borderSize;  // inside and border, clipped likewise
    DDXPointRec origin;    // inside relative to the parent's inside
    unsigned short borderWidth;
    unsigned short deliverableEvents;  // always 0
    Mask eventMask;                    // always 0
    PixUnion background;
    PixUnion border;
    WindowOptPtr optional;  // null until a window needs one
    unsigned backgroundState : 2;
    unsigned borderIsPixel : 1;
    unsigned cursorIsNone : 1;
    unsigned backingStore : 2;
    unsigned backStorage : 1;
    unsigned saveUnder : 1;
    unsigned DIXsaveUnder : 1;
    unsigned bitGravity : 4;
    unsigned winGravity : 4;
    unsigned overrideRedirect : 1;
    unsigned visibility : 2;
    unsigned mapped : 1;
    unsigned realized : 1;
    unsigned viewable : 1;
    unsigned dontPropagate : 3;
    unsigned redirectDraw : 2;  // composite redirection
    unsigned forcedBG : 1;
    unsigned unhittable : 1;
    unsigned damagedDescendants : 1;
    unsigned inhibitBGPaint : 1;
    XGCWindowRec devPriv;
    VideoDecodeContextPtr pVideoCtx;  // owned by the video path; never touched here
} WindowRec, *WindowPtr;

#define HasBorder(w) ((w)->borderWidth || ((w)->optional && (w)->optional->clipShape))
#define wBoundingShape(w) ((w)->optional ? (w)->optional->boundingShape : nullptr)
#define wClipShape(w) ((w)->optional ? (w)->optional->clipShape : nullptr)
#define wInputShape(w) ((w)->optional ? (w)->optional->inputShape : nullptr)
