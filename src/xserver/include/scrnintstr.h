// The screen record with its procedure table, visuals and depths, and the global
// screen information.  The procedure slots keep their order (checked below): layers
// wrap them by keeping the procedure they replace in their private record, putting it
// back around each call and wrapping again afterwards.
#pragma once

#include <cstddef>

#include "xserver/include/misc.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"

// Only pointers to these records are needed for the procedure types below, so the tags are
// declared here without their contents, and window, pixmap, GC and cursor headers stay out. A tag
// must be spelled exactly as in the header that completes it, or the pointer names a different,
// incomplete type. The screen and visual records are completed further down.
typedef struct _Screen ScreenRec, *ScreenPtr;
typedef struct _Window* WindowPtr;
typedef struct _Drawable* DrawablePtr;
typedef struct _Pixmap* PixmapPtr;
typedef struct _GC* GCPtr;
typedef struct _Cursor* CursorPtr;
typedef struct _Font* FontPtr;
typedef struct _ColormapRec* ColormapPtr;
typedef struct _DeviceIntRec* DeviceIntPtr;
typedef struct _Sprite* SpritePtr;
typedef struct _Visual* VisualPtr;
typedef uint32_t VisualID;
typedef uint16_t Rotation;

// Coordinates are signed 16-bit, the same width as those of a BoxRec, so a value outside -32768 to
// 32767 must be clamped before it is stored here.
typedef struct _DDXPoint {
    int16_t x, y;
} DDXPointRec, *DDXPointPtr;

// The fields add up to 4 + 6 + 1 + 1 = 12 bytes, pad filling the last one, so an array of items
// has no hidden gaps and keeps each pixel 4-byte aligned. The flags say which of the three
// channels a store applies to.
typedef struct {
    uint32_t pixel;
    uint16_t red, green, blue;
    uint8_t flags;
    uint8_t pad;
} xColorItem;

// The kind of tree change being validated; VTBroken is a flag OR-ed into the kind
// when the clip lists must be rebuilt from scratch.
typedef enum { VTOther = 0, VTStack = 1, VTMove = 2, VTUnmap = 3, VTMap = 4, VTBroken = 0x10000000 } VTKind;

// A circular, intrusive list: the links are embedded in the record they chain, and the list head
// has the same type as a member's link. A walk ends when it comes back to the head, not at a null
// pointer.
struct xorg_list {
    struct xorg_list* next;
    struct xorg_list* prev;
};
// An empty list points at itself in both directions. This has to run before the first insertion or
// walk, because a merely zeroed head has null links and a walk would never meet the head again.
static inline void xorg_list_init(struct xorg_list* list) { list->next = list->prev = list; }

// Sizes the screens array of ScreenInfo, so index 0 is the only valid one there.
#define MAXSCREENS 1
#define MAXGPUSCREENS 16
// Bounds two tables at once: the pixmap formats of ScreenInfo and, with one extra entry, the
// GCperDepth array of each screen.
#define MAXFORMATS 8

// Depth counts the meaningful bits of a pixel, bitsPerPixel the bits it occupies in memory: depth
// 24 is commonly stored in 32. Each row is rounded up to a multiple of scanlinePad bits, so 5
// pixels of 8 bits with a pad of 32 take 64 bits, not 40.
typedef struct _PixmapFormat {
    uint8_t depth;
    uint8_t bitsPerPixel;
    uint8_t scanlinePad;
} PixmapFormatRec;

// Each mask selects a channel's bits within a pixel and the matching offset is the position of the
// mask's lowest bit, so the two must be set together: a redMask of 0xFF0000 goes with an offsetRed
// of 16. ColormapEntries is a signed 16-bit count and cannot exceed 32767.
typedef struct _Visual {
    VisualID vid;
    int16_t c_class;
    int16_t bitsPerRGBValue;
    int16_t ColormapEntries;
    int16_t nplanes;
    unsigned long redMask, greenMask, blueMask;
    int offsetRed, offsetGreen, offsetBlue;
} VisualRec;

// Points to numVids visual ids, not to visual records; an id is resolved by finding the entry with
// the same vid in the screen's visuals array.
typedef struct _Depth {
    uint8_t depth;
    int16_t numVids;
    VisualID* vids;
} DepthRec, *DepthPtr;

typedef struct _ScreenSaverStuff {
    WindowPtr pWindow;
    XID wid;
    char blanked;
    Bool (*ExternalScreenSaver)(ScreenPtr pScreen, int state, Bool force);
} ScreenSaverStuffRec;

// Procedure types, in slot order.
typedef Bool (*CloseScreenProcPtr)(ScreenPtr pScreen);
// The two pointers are both input and output: they carry the requested size in and the best
// supported size out.
typedef void (*QueryBestSizeProcPtr)(int c_class, unsigned short* pwidth, unsigned short* pheight, ScreenPtr pScreen);
typedef Bool (*SaveScreenProcPtr)(ScreenPtr pScreen, int on);
// No buffer length is passed, so the caller must size pdstLine from w, h, the format and the row
// padding before the call.
typedef void (*GetImageProcPtr)(DrawablePtr pDrawable, int sx, int sy, int w, int h, unsigned format,
                                unsigned long planeMask, char* pdstLine);
// The arrays ppt and pwidth run in parallel with nspans entries each, and wMax is an upper bound
// on the widths. As with GetImage, the caller alone is responsible for the room at pdstStart.
typedef void (*GetSpansProcPtr)(DrawablePtr pDrawable, int wMax, DDXPointPtr ppt, int* pwidth, int nspans,
                                char* pdstStart);
typedef void (*SourceValidateProcPtr)(DrawablePtr pDrawable, int x, int y, int width, int height,
                                      unsigned subWindowMode);
typedef Bool (*CreateWindowProcPtr)(WindowPtr pWindow);
typedef Bool (*DestroyWindowProcPtr)(WindowPtr pWindow);
typedef Bool (*PositionWindowProcPtr)(WindowPtr pWindow, int x, int y);
typedef Bool (*ChangeWindowAttributesProcPtr)(WindowPtr pWindow, unsigned long mask);
typedef Bool (*RealizeWindowProcPtr)(WindowPtr pWindow);
typedef Bool (*UnrealizeWindowProcPtr)(WindowPtr pWindow);
// The kind may carry VTBroken on top of the base value: VTMove with the flag is 0x10000002. An
// implementation must therefore mask the flag off before comparing with VTMove or another base
// kind, and a caller needs a cast, since OR-ing two enumerators gives an int in C++.
typedef int (*ValidateTreeProcPtr)(WindowPtr pParent, WindowPtr pChild, VTKind kind);
typedef void (*PostValidateTreeProcPtr)(WindowPtr pParent, WindowPtr pChild, VTKind kind);
typedef void (*WindowExposuresProcPtr)(WindowPtr pWindow, RegionPtr prgn);
// The old origin has to be passed in because the window record already holds the new position when
// the contents are copied; the difference between the two gives the copy offset.
typedef void (*CopyWindowProcPtr)(WindowPtr pWindow, DDXPointRec ptOldOrg, RegionPtr prgnSrc);
typedef void (*ClearToBackgroundProcPtr)(WindowPtr pWindow, int x, int y, int w, int h, Bool generateExposures);
typedef void (*ClipNotifyProcPtr)(WindowPtr pWindow, int dx, int dy);
// The former next sibling is an argument because the window has already been relinked at its new
// place in the stack, where the old position can no longer be read.
typedef void (*RestackWindowProcPtr)(WindowPtr pWindow, WindowPtr pOldNextSib);
typedef void (*PaintWindowProcPtr)(WindowPtr pWindow, RegionPtr prgn, int what);
typedef PixmapPtr (*CreatePixmapProcPtr)(ScreenPtr pScreen, int width, int height, int depth, unsigned usage_hint);
typedef Bool (*DestroyPixmapProcPtr)(PixmapPtr pPixmap);
typedef Bool (*RealizeFontProcPtr)(ScreenPtr pScreen, FontPtr pFont);
typedef Bool (*UnrealizeFontProcPtr)(ScreenPtr pScreen, FontPtr pFont);
typedef void (*ConstrainCursorProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, BoxPtr pBox);
// Position is adjusted through x and y, so callers must use the values as they stand after the
// call.
typedef void (*ConstrainCursorHarderProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, int mode, int* x, int* y);
// The hot box is the input limit for the hot spot, and pTopLeftBox receives the resulting limit.
typedef void (*CursorLimitsProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, BoxPtr pHotBox,
                                    BoxPtr pTopLeftBox);
typedef Bool (*DisplayCursorProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
typedef Bool (*RealizeCursorProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
typedef Bool (*UnrealizeCursorProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor);
typedef void (*RecolorCursorProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, CursorPtr pCursor, Bool displayed);
typedef Bool (*SetCursorPositionProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen, int x, int y, Bool generateEvent);
typedef Bool (*CreateGCProcPtr)(GCPtr pGC);
typedef Bool (*CreateColormapProcPtr)(ColormapPtr pColormap);
typedef void (*DestroyColormapProcPtr)(ColormapPtr pColormap);
typedef void (*InstallColormapProcPtr)(ColormapPtr pColormap);
typedef void (*UninstallColormapProcPtr)(ColormapPtr pColormap);
// Returns how many ids were written to pmaps. The array's capacity is not passed, so the caller
// provides room for maxInstalledCmaps ids.
typedef int (*ListInstalledColormapsProcPtr)(ScreenPtr pScreen, XID* pmaps);
typedef void (*StoreColorsProcPtr)(ColormapPtr pColormap, int ndef, xColorItem* pdef);
// Works in place: the three channel values are replaced by the nearest ones the visual can show.
typedef void (*ResolveColorProcPtr)(unsigned short* pred, unsigned short* pgreen, unsigned short* pblue,
                                    VisualPtr pVisual);
typedef RegionPtr (*BitmapToRegionProcPtr)(PixmapPtr pPix);
typedef void (*ScreenBlockHandlerProcPtr)(ScreenPtr pScreen, void* timeout);
typedef void (*ScreenWakeupHandlerProcPtr)(ScreenPtr pScreen, int result);
typedef Bool (*CreateScreenResourcesProcPtr)(ScreenPtr pScreen);
typedef Bool (*ModifyPixmapHeaderProcPtr)(PixmapPtr pPixmap, int width, int height, int depth, int bitsPerPixel,
                                          int devKind, void* pPixData);
typedef PixmapPtr (*GetWindowPixmapProcPtr)(WindowPtr pWin);
typedef void (*SetWindowPixmapProcPtr)(WindowPtr pWin, PixmapPtr pPix);
typedef PixmapPtr (*GetScreenPixmapProcPtr)(ScreenPtr pScreen);
typedef void (*SetScreenPixmapProcPtr)(PixmapPtr pPix);
typedef int (*NameWindowPixmapProcPtr)(WindowPtr pWin, PixmapPtr pPixmap, XID id);
typedef void (*MarkWindowProcPtr)(WindowPtr pWin);
// Besides the Bool result, the layer window is handed back through pLayerWin, so the two outputs
// have to be read together.
typedef Bool (*MarkOverlappedWindowsProcPtr)(WindowPtr parent, WindowPtr firstChild, WindowPtr* pLayerWin);
typedef int (*ConfigNotifyProcPtr)(WindowPtr pWin, int x, int y, int w, int h, int bw, WindowPtr pSib);
typedef void (*MoveWindowProcPtr)(WindowPtr pWin, int x, int y, WindowPtr pSib, VTKind kind);
typedef void (*ResizeWindowProcPtr)(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib);
typedef WindowPtr (*GetLayerWindowProcPtr)(WindowPtr pWin);
typedef void (*HandleExposuresProcPtr)(WindowPtr pWin);
typedef void (*ReparentWindowProcPtr)(WindowPtr pWin, WindowPtr pPriorParent);
typedef void (*SetShapeProcPtr)(WindowPtr pWin, int kind);
typedef void (*ChangeBorderWidthProcPtr)(WindowPtr pWin, unsigned int width);
typedef void (*MarkUnrealizedWindowProcPtr)(WindowPtr pChild, WindowPtr pWin, Bool fromConfigure);
typedef Bool (*DeviceCursorInitializeProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen);
typedef void (*DeviceCursorCleanupProcPtr)(DeviceIntPtr pDev, ScreenPtr pScreen);
typedef Bool (*SharePixmapBackingProcPtr)(PixmapPtr pPix, ScreenPtr slave, void** handle);
typedef Bool (*SetSharedPixmapBackingProcPtr)(PixmapPtr pPix, void* handle);
typedef Bool (*StartPixmapTrackingProcPtr)(DrawablePtr pSrc, PixmapPtr pSlaveDst, int x, int y, int dst_x, int dst_y,
                                           Rotation rotation);
typedef Bool (*StopPixmapTrackingProcPtr)(DrawablePtr pSrc, PixmapPtr pSlaveDst);
typedef Bool (*ReplaceScanoutPixmapProcPtr)(DrawablePtr pDrawable, PixmapPtr pPixmap, Bool enable);
typedef WindowPtr (*XYToWindowProcPtr)(ScreenPtr pScreen, SpritePtr pSprite, int x, int y);

// Procedure slots lie in runs separated by data fields, and the assertions at the end of the
// header pin that layout. Adding, removing or moving a slot inside a run fails to compile until
// the matching checks are changed too. Layers overwrite the slots at run time, so a call must go
// through the record each time rather than through a pointer cached earlier.
typedef struct _Screen {
    int myNum;
    Atom id;
    // Signed 16-bit fields limit each screen dimension to 32767 pixels.
    int16_t x, y, width, height;
    int16_t mmWidth, mmHeight;
    int16_t numDepths;
    uint8_t rootDepth;
    // Array of numDepths entries. Since GCperDepth keeps one entry for each of them after its
    // first, numDepths must not exceed MAXFORMATS.
    DepthPtr allowedDepths;
    VisualID rootVisual;
    XID defColormap;
    int16_t minInstalledCmaps, maxInstalledCmaps;
    char backingStoreSupport, saveUnderSupport;
    unsigned long whitePixel, blackPixel;
    // Holds 8 + 1 = 9 entries. Index 0 is for depth 1, so the GC for allowedDepths[i] is at i + 1;
    // using i directly would pick the GC of another depth.
    GCPtr GCperDepth[MAXFORMATS + 1];  // depth 1, then one per allowed depth
    PixmapPtr PixmapPerDepth[1];        // the default stipple
    void* devPrivate;
    int16_t numVisuals;
    VisualPtr visuals;
    WindowPtr root;
    ScreenSaverStuffRec screensaver;
    // One key set for each private type, indexed by the type's enumerator; PRIVATE_LAST serves as
    // the count and is not itself a valid index.
    DevPrivateSetRec screenSpecificPrivates[PRIVATE_LAST];

    // Start of the first run, which continues without a gap to NameWindowPixmap. Layers that
    // wrapped slots must unwrap in the reverse order of wrapping; otherwise a slot is put back to
    // a procedure whose layer is already gone.
    CloseScreenProcPtr CloseScreen;
    QueryBestSizeProcPtr QueryBestSize;
    SaveScreenProcPtr SaveScreen;
    GetImageProcPtr GetImage;
    GetSpansProcPtr GetSpans;
    SourceValidateProcPtr SourceValidate;
    CreateWindowProcPtr CreateWindow;
    DestroyWindowProcPtr DestroyWindow;
    PositionWindowProcPtr PositionWindow;
    ChangeWindowAttributesProcPtr ChangeWindowAttributes;
    RealizeWindowProcPtr RealizeWindow;
    UnrealizeWindowProcPtr UnrealizeWindow;
    ValidateTreeProcPtr ValidateTree;
    PostValidateTreeProcPtr PostValidateTree;
    WindowExposuresProcPtr WindowExposures;
    CopyWindowProcPtr CopyWindow;
    ClearToBackgroundProcPtr ClearToBackground;
    ClipNotifyProcPtr ClipNotify;
    RestackWindowProcPtr RestackWindow;
    PaintWindowProcPtr PaintWindow;
    CreatePixmapProcPtr CreatePixmap;
    DestroyPixmapProcPtr DestroyPixmap;
    RealizeFontProcPtr RealizeFont;
    UnrealizeFontProcPtr UnrealizeFont;
    ConstrainCursorProcPtr ConstrainCursor;
    ConstrainCursorHarderProcPtr ConstrainCursorHarder;
    CursorLimitsProcPtr CursorLimits;
    DisplayCursorProcPtr DisplayCursor;
    RealizeCursorProcPtr RealizeCursor;
    UnrealizeCursorProcPtr UnrealizeCursor;
    RecolorCursorProcPtr RecolorCursor;
    SetCursorPositionProcPtr SetCursorPosition;
    CreateGCProcPtr CreateGC;
    CreateColormapProcPtr CreateColormap;
    DestroyColormapProcPtr DestroyColormap;
    InstallColormapProcPtr InstallColormap;
    UninstallColormapProcPtr UninstallColormap;
    ListInstalledColormapsProcPtr ListInstalledColormaps;
    StoreColorsProcPtr StoreColors;
    ResolveColorProcPtr ResolveColor;
    BitmapToRegionProcPtr BitmapToRegion;
    ScreenBlockHandlerProcPtr BlockHandler;
    ScreenWakeupHandlerProcPtr WakeupHandler;

    // Sits in the middle of the slot run. It is a data pointer of the same size as a slot, so the
    // neighbouring procedures keep their distance and the layout checks count it like any other
    // link.
    PrivateRec* devPrivates;  // private type PRIVATE_SCREEN

    CreateScreenResourcesProcPtr CreateScreenResources;
    ModifyPixmapHeaderProcPtr ModifyPixmapHeader;
    GetWindowPixmapProcPtr GetWindowPixmap;
    SetWindowPixmapProcPtr SetWindowPixmap;
    GetScreenPixmapProcPtr GetScreenPixmap;
    SetScreenPixmapProcPtr SetScreenPixmap;
    NameWindowPixmapProcPtr NameWindowPixmap;

    PixmapPtr pScratchPixmap;  // the one scratch pixmap slot
    // Only 4 bytes wide where a pointer takes 8, so padding may follow it. That is why the checks
    // demand only an order around this field, not an exact distance.
    unsigned int totalPixmapSize;

    // Second run of consecutive slots, ending with DeviceCursorCleanup: the window tree
    // operations, then the two device cursor hooks.
    MarkWindowProcPtr MarkWindow;
    MarkOverlappedWindowsProcPtr MarkOverlappedWindows;
    ConfigNotifyProcPtr ConfigNotify;
    MoveWindowProcPtr MoveWindow;
    ResizeWindowProcPtr ResizeWindow;
    GetLayerWindowProcPtr GetLayerWindow;
    HandleExposuresProcPtr HandleExposures;
    ReparentWindowProcPtr ReparentWindow;
    SetShapeProcPtr SetShape;
    ChangeBorderWidthProcPtr ChangeBorderWidth;
    MarkUnrealizedWindowProcPtr MarkUnrealizedWindow;
    DeviceCursorInitializeProcPtr DeviceCursorInitialize;
    DeviceCursorCleanupProcPtr DeviceCursorCleanup;

    Bool canDoBGNoneRoot;
    Bool isGPU;
    // These list nodes are embedded by value, and neighbours hold their addresses. A screen record
    // must therefore not be copied or moved while linked, and each list head needs xorg_list_init
    // before it is used.
    struct xorg_list unattached_list;
    struct xorg_list unattached_head;
    ScreenPtr current_master;
    struct xorg_list output_slave_list;
    struct xorg_list output_head;

    // Third run, four slots long; its end is fixed by pixmap_dirty_list.
    SharePixmapBackingProcPtr SharePixmapBacking;
    SetSharedPixmapBackingProcPtr SetSharedPixmapBacking;
    StartPixmapTrackingProcPtr StartPixmapTracking;
    StopPixmapTrackingProcPtr StopPixmapTracking;

    struct xorg_list pixmap_dirty_list;
    struct xorg_list offload_slave_list;
    struct xorg_list offload_head;

    ReplaceScanoutPixmapProcPtr ReplaceScanoutPixmap;
    XYToWindowProcPtr XYToWindow;
} ScreenRec;

// Each array goes with a count, and only entries below that count are meaningful. The counts must
// stay within MAXFORMATS, MAXSCREENS and MAXGPUSCREENS, as the arrays are fixed and nothing in the
// record enforces it.
typedef struct _ScreenInfo {
    int imageByteOrder;
    int bitmapScanlineUnit;
    int bitmapScanlinePad;
    int bitmapBitOrder;
    int numPixmapFormats;
    PixmapFormatRec formats[MAXFORMATS];
    int numScreens;
    ScreenPtr screens[MAXSCREENS];
    int numGPUScreens;
    ScreenPtr gpuscreens[MAXGPUSCREENS];
    int x, y, width, height;  // the desktop bounds
} ScreenInfo;

// Server-wide screen data: the start-up code fills it, the framebuffer reads it.
extern ScreenInfo screenInfo;

// Turns a width in pixels into padded row bytes without a division: (width + padRoundUp) >>
// padPixelsLog2 gives pad units, and shifting left by padBytesLog2 gives bytes. With 8 bits per
// pixel and 32-bit units the values are 3, 2 and 2, so a width of 5 gives (5 + 3) >> 2 = 2 units,
// or 8 bytes.
typedef struct _PaddingInfo {
    int padRoundUp;     // pixels per pad unit - 1
    int padPixelsLog2;  // log2(pixels per pad unit)
    int padBytesLog2;   // log2(bytes per pad unit)
    // With 24 bits per pixel a 32-bit unit holds no whole number of pixels, so the pixel shift
    // cannot work and the row size is computed from bytesPerPixel instead.
    int notPower2;      // 1 when the bits per pixel are not a power of two
    int bytesPerPixel;  // only when notPower2
    int bitsPerPixel;
} PaddingInfo;
// The 33 entries cover depths 0 to 32, so a depth can be used as the index without subtracting
// one.
extern PaddingInfo PixmapWidthPaddingInfo[33];  // indexed by depth
extern int monitorResolution;                   // dots per inch

// Slot order: every procedure follows the one before it with no other field between,
// except where the record puts its data fields.
#define QOR_SLOT_AFTER(a, b) static_assert(offsetof(ScreenRec, b) == offsetof(ScreenRec, a) + sizeof(void*), #b)
// Each check requires the second field to begin exactly one pointer after the first: on a 64-bit
// build, if CloseScreen were at offset 400, QueryBestSize would have to be at 408. A failure names
// the second field of the pair. The checks form a chain, so a new slot needs two lines in place of
// the one it splits.
QOR_SLOT_AFTER(CloseScreen, QueryBestSize);
QOR_SLOT_AFTER(QueryBestSize, SaveScreen);
QOR_SLOT_AFTER(SaveScreen, GetImage);
QOR_SLOT_AFTER(GetImage, GetSpans);
QOR_SLOT_AFTER(GetSpans, SourceValidate);
QOR_SLOT_AFTER(SourceValidate, CreateWindow);
QOR_SLOT_AFTER(CreateWindow, DestroyWindow);
QOR_SLOT_AFTER(DestroyWindow, PositionWindow);
QOR_SLOT_AFTER(PositionWindow, ChangeWindowAttributes);
QOR_SLOT_AFTER(ChangeWindowAttributes, RealizeWindow);
QOR_SLOT_AFTER(RealizeWindow, UnrealizeWindow);
QOR_SLOT_AFTER(UnrealizeWindow, ValidateTree);
QOR_SLOT_AFTER(ValidateTree, PostValidateTree);
QOR_SLOT_AFTER(PostValidateTree, WindowExposures);
QOR_SLOT_AFTER(WindowExposures, CopyWindow);
QOR_SLOT_AFTER(CopyWindow, ClearToBackground);
QOR_SLOT_AFTER(ClearToBackground, ClipNotify);
QOR_SLOT_AFTER(ClipNotify, RestackWindow);
QOR_SLOT_AFTER(RestackWindow, PaintWindow);
QOR_SLOT_AFTER(PaintWindow, CreatePixmap);
QOR_SLOT_AFTER(CreatePixmap, DestroyPixmap);
QOR_SLOT_AFTER(DestroyPixmap, RealizeFont);
QOR_SLOT_AFTER(RealizeFont, UnrealizeFont);
QOR_SLOT_AFTER(UnrealizeFont, ConstrainCursor);
QOR_SLOT_AFTER(ConstrainCursor, ConstrainCursorHarder);
QOR_SLOT_AFTER(ConstrainCursorHarder, CursorLimits);
QOR_SLOT_AFTER(CursorLimits, DisplayCursor);
QOR_SLOT_AFTER(DisplayCursor, RealizeCursor);
QOR_SLOT_AFTER(RealizeCursor, UnrealizeCursor);
QOR_SLOT_AFTER(UnrealizeCursor, RecolorCursor);
QOR_SLOT_AFTER(RecolorCursor, SetCursorPosition);
QOR_SLOT_AFTER(SetCursorPosition, CreateGC);
QOR_SLOT_AFTER(CreateGC, CreateColormap);
QOR_SLOT_AFTER(CreateColormap, DestroyColormap);
QOR_SLOT_AFTER(DestroyColormap, InstallColormap);
QOR_SLOT_AFTER(InstallColormap, UninstallColormap);
QOR_SLOT_AFTER(UninstallColormap, ListInstalledColormaps);
QOR_SLOT_AFTER(ListInstalledColormaps, StoreColors);
QOR_SLOT_AFTER(StoreColors, ResolveColor);
QOR_SLOT_AFTER(ResolveColor, BitmapToRegion);
QOR_SLOT_AFTER(BitmapToRegion, BlockHandler);
QOR_SLOT_AFTER(BlockHandler, WakeupHandler);
QOR_SLOT_AFTER(WakeupHandler, devPrivates);
QOR_SLOT_AFTER(devPrivates, CreateScreenResources);
QOR_SLOT_AFTER(CreateScreenResources, ModifyPixmapHeader);
QOR_SLOT_AFTER(ModifyPixmapHeader, GetWindowPixmap);
QOR_SLOT_AFTER(GetWindowPixmap, SetWindowPixmap);
QOR_SLOT_AFTER(SetWindowPixmap, GetScreenPixmap);
QOR_SLOT_AFTER(GetScreenPixmap, SetScreenPixmap);
QOR_SLOT_AFTER(SetScreenPixmap, NameWindowPixmap);
// The chain ends here, because totalPixmapSize comes next and is not pointer-sized.
QOR_SLOT_AFTER(NameWindowPixmap, pScratchPixmap);
// A new chain begins here; its place after the first is covered by the order assertion below.
QOR_SLOT_AFTER(MarkWindow, MarkOverlappedWindows);
QOR_SLOT_AFTER(MarkOverlappedWindows, ConfigNotify);
QOR_SLOT_AFTER(ConfigNotify, MoveWindow);
QOR_SLOT_AFTER(MoveWindow, ResizeWindow);
QOR_SLOT_AFTER(ResizeWindow, GetLayerWindow);
QOR_SLOT_AFTER(GetLayerWindow, HandleExposures);
QOR_SLOT_AFTER(HandleExposures, ReparentWindow);
QOR_SLOT_AFTER(ReparentWindow, SetShape);
QOR_SLOT_AFTER(SetShape, ChangeBorderWidth);
QOR_SLOT_AFTER(ChangeBorderWidth, MarkUnrealizedWindow);
QOR_SLOT_AFTER(MarkUnrealizedWindow, DeviceCursorInitialize);
QOR_SLOT_AFTER(DeviceCursorInitialize, DeviceCursorCleanup);
QOR_SLOT_AFTER(SharePixmapBacking, SetSharedPixmapBacking);
QOR_SLOT_AFTER(SetSharedPixmapBacking, StartPixmapTracking);
QOR_SLOT_AFTER(StartPixmapTracking, StopPixmapTracking);
// ReplaceScanoutPixmap is not tied to StopPixmapTracking, since three list nodes lie between them;
// only their order is checked.
QOR_SLOT_AFTER(ReplaceScanoutPixmap, XYToWindow);
#undef QOR_SLOT_AFTER
// The data fields between the blocks.
static_assert(offsetof(ScreenRec, pScratchPixmap) < offsetof(ScreenRec, totalPixmapSize) &&
                  offsetof(ScreenRec, totalPixmapSize) < offsetof(ScreenRec, MarkWindow) &&
                  offsetof(ScreenRec, DeviceCursorCleanup) < offsetof(ScreenRec, canDoBGNoneRoot) &&
                  offsetof(ScreenRec, output_head) < offsetof(ScreenRec, SharePixmapBacking) &&
                  offsetof(ScreenRec, StopPixmapTracking) < offsetof(ScreenRec, pixmap_dirty_list) &&
                  offsetof(ScreenRec, offload_head) < offsetof(ScreenRec, ReplaceScanoutPixmap) &&
                  offsetof(ScreenRec, screenSpecificPrivates) < offsetof(ScreenRec, CloseScreen),
              "screen record layout");
