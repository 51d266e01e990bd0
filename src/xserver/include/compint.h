// The composite layer's records and private keys: a redirected window draws into a
// pixmap of its own; these records hold who asked for that, the window's damage and
// its border clip while redirected, and the screen procedures the layer wraps.
// Engine thread only.
#pragma once

#include "xserver/include/damage.h"
#include "xserver/include/picturestr.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/windowstr.h"

typedef struct _Client* ClientPtr;
typedef struct _ColormapRec* ColormapPtr;

// Update modes of a redirection (the Composite standard's values).
#define CompositeRedirectAutomatic 0
#define CompositeRedirectManual 1

// One client's redirection of one window; its id is a "CompositeClientWindow"
// resource whose value is the window.
typedef struct _CompClientWindow {
    struct _CompClientWindow* next;
    XID id;
    int update;
} CompClientWindowRec, *CompClientWindowPtr;

typedef struct _CompWindow {
    RegionRec borderClip;  // the window's border clip saved when the pixmap was attached
    DamagePtr damage;      // damage of the window's pixmap; closure is the window
    Bool damageRegistered;
    Bool damaged;  // contents changed since last painted into the parent
    int update;    // CompositeRedirectAutomatic or CompositeRedirectManual
    CompClientWindowPtr clients;
    int oldx, oldy;  // pixmap origin before a reconfigure; COMP_ORIGIN_INVALID when none
    PixmapPtr pOldPixmap;  // the previous pixmap while a resize is under way
    int borderClipX, borderClipY;  // window origin when borderClip was taken
} CompWindowRec, *CompWindowPtr;

#define COMP_ORIGIN_INVALID ((int)0x80000000)

// Redirection of a window's children (no request of this server creates one).
typedef struct _CompSubwindows {
    int update;
    CompClientWindowPtr clients;
} CompSubwindowsRec, *CompSubwindowsPtr;

typedef struct _CompOverlayClientRec* CompOverlayClientPtr;

typedef struct _CompImplicitRedirectException {
    XID parentVisual;
    XID winVisual;
} CompImplicitRedirectException;

typedef struct _CompScreen {
    PositionWindowProcPtr PositionWindow;
    CopyWindowProcPtr CopyWindow;
    CreateWindowProcPtr CreateWindow;
    DestroyWindowProcPtr DestroyWindow;
    RealizeWindowProcPtr RealizeWindow;
    UnrealizeWindowProcPtr UnrealizeWindow;
    ClipNotifyProcPtr ClipNotify;
    ConfigNotifyProcPtr ConfigNotify;
    MoveWindowProcPtr MoveWindow;
    ResizeWindowProcPtr ResizeWindow;
    ChangeBorderWidthProcPtr ChangeBorderWidth;
    ReparentWindowProcPtr ReparentWindow;
    InstallColormapProcPtr InstallColormap;
    ChangeWindowAttributesProcPtr ChangeWindowAttributes;
    ScreenBlockHandlerProcPtr BlockHandler;  // kept empty: the block handler is not wrapped
    CloseScreenProcPtr CloseScreen;

    int numAlternateVisuals;
    VisualID* alternateVisuals;
    int numImplicitRedirectExceptions;
    CompImplicitRedirectException* implicitRedirectExceptions;

    WindowPtr pOverlayWin;  // never created here
    XID overlayWid;
    CompOverlayClientPtr pOverlayClients;

    GetImageProcPtr GetImage;
    GetSpansProcPtr GetSpans;
    SourceValidateProcPtr SourceValidate;
} CompScreenRec, *CompScreenPtr;

// One entry of the alternate-visual table.
typedef struct _CompAlternateVisual {
    int depth;
    CARD32 format;
} CompAlternateVisual;

// The visit record of compSetPixmap's tree walk.
typedef struct _CompPixmapVisit {
    WindowPtr pWindow;
    PixmapPtr pPixmap;
    int bw;
} CompPixmapVisitRec, *CompPixmapVisitPtr;

extern DevPrivateKeyRec CompScreenPrivateKeyRec;
extern DevPrivateKeyRec CompWindowPrivateKeyRec;
extern DevPrivateKeyRec CompSubwindowsPrivateKeyRec;
#define CompScreenPrivateKey (&CompScreenPrivateKeyRec)
#define CompWindowPrivateKey (&CompWindowPrivateKeyRec)
#define CompSubwindowsPrivateKey (&CompSubwindowsPrivateKeyRec)

extern RESTYPE CompositeClientWindowType;
extern RESTYPE CompositeClientSubwindowsType;
extern uint64_t compositeGeneration;  // the server generation the resource types belong to

// The records of a screen or window; null when the key was never registered or the
// object has none.
static inline CompScreenPtr GetCompScreen(ScreenPtr pScreen) {
    if (!dixPrivateKeyRegistered(CompScreenPrivateKey)) return nullptr;
    return (CompScreenPtr)dixLookupPrivate(&pScreen->devPrivates, CompScreenPrivateKey);
}
static inline CompWindowPtr GetCompWindow(WindowPtr pWin) {
    if (!dixPrivateKeyRegistered(CompWindowPrivateKey)) return nullptr;
    return (CompWindowPtr)dixLookupPrivate(&pWin->devPrivates, CompWindowPrivateKey);
}
static inline CompSubwindowsPtr GetCompSubwindows(WindowPtr pWin) {
    if (!dixPrivateKeyRegistered(CompSubwindowsPrivateKey)) return nullptr;
    return (CompSubwindowsPtr)dixLookupPrivate(&pWin->devPrivates, CompSubwindowsPrivateKey);
}

// compalloc.cpp: records, redirection, pixmaps and damage marking.
Bool compImplicitRedirect(WindowPtr pWin, WindowPtr pParent);
int compRedirectWindow(ClientPtr pClient, WindowPtr pWin, int update);
int compUnredirectWindow(ClientPtr pClient, WindowPtr pWin, int update);
// Resource free callback of "CompositeClientWindow" (value: the window).
void FreeCompositeClientWindow(void* value, XID ccwid);
Bool compCheckRedirect(WindowPtr pWin);
PixmapPtr compNewPixmap(WindowPtr pWin, int x, int y, int w, int h);
void compSetParentPixmap(WindowPtr pWin);
void compRestoreWindow(WindowPtr pWin, PixmapPtr pPixmap);
void compMarkAncestors(WindowPtr pWin);
void compReportDamage(DamagePtr pDamage, RegionPtr pRegion, void* closure);
void compDestroyDamage(DamagePtr pDamage, void* closure);

// compinit.cpp: screen set-up and close.
Bool compScreenInit(ScreenPtr pScreen);
Bool compCloseScreen(ScreenPtr pScreen);
Bool compIsAlternateVisual(ScreenPtr pScreen, XID visual);

// compwindow.cpp: the window wrappers and their helpers.
Bool compCreateWindow(WindowPtr pWin);
Bool compDestroyWindow(WindowPtr pWin);
Bool compRealizeWindow(WindowPtr pWin);
Bool compUnrealizeWindow(WindowPtr pWin);
Bool compPositionWindow(WindowPtr pWin, int x, int y);
int compConfigNotify(WindowPtr pWin, int x, int y, int w, int h, int bw, WindowPtr pSib);
void compMoveWindow(WindowPtr pWin, int x, int y, WindowPtr pSib, VTKind kind);
void compResizeWindow(WindowPtr pWin, int x, int y, unsigned int w, unsigned int h, WindowPtr pSib);
void compChangeBorderWidth(WindowPtr pWin, unsigned int width);
void compClipNotify(WindowPtr pWin, int dx, int dy);
void compCopyWindow(WindowPtr pWin, DDXPointRec ptOldOrg, RegionPtr prgnSrc);
void compReparentWindow(WindowPtr pWin, WindowPtr pPriorParent);
Bool compChangeWindowAttributes(WindowPtr pWin, unsigned long mask);
void compInstallColormap(ColormapPtr pColormap);
void compGetImage(DrawablePtr pDrawable, int sx, int sy, int w, int h, unsigned format, unsigned long planemask,
                  char* pdstLine);
void compGetSpans(DrawablePtr pDrawable, int wMax, DDXPointPtr ppt, int* pwidth, int nspans, char* pdstStart);
void compSourceValidate(DrawablePtr pDrawable, int x, int y, int width, int height, unsigned subWindowMode);
void compSetPixmap(WindowPtr pWin, PixmapPtr pPixmap, int bw);
int compSetPixmapVisitWindow(WindowPtr pWindow, void* data);
// The queued border repaint of one window (closure: the window id).  The work queue
// runs these at the start of every repaint pass and when a client closes down.
Bool compRepaintBorder(ClientPtr pClient, void* closure);
// Forgets which windows have a repaint queued (a new screen generation).
void compForgetBorderRepaints(void);
void compPaintChildrenToWindow(WindowPtr pWin);
void compFreeOldPixmap(WindowPtr pWin);
WindowPtr CompositeRealChildHead(WindowPtr pWin);
// Resource free callback of "CompositeClientSubwindows".
void FreeCompositeClientSubwindows(void* value, XID ccwid);
