/*
 * Brings the embedded X server up and down and offers this to the engine through engineDisplayOps.
 * Start-up has two stages: xserver_init prepares the server client, resources and atoms, then
 * finish_init adds the screen and builds the objects that depend on it, ending with the root
 * window. xserverShutdown takes these down in an order that keeps the screen alive until its
 * dependants are gone. The entries at the end guard the stages with generationOpen and with a
 * check that a device layer is installed.
 */
#include "engine/xstart/xserver_start.h"

#include <cstdlib>

#include "engine/engine_display.h"
#include "foundation/log.h"
#include "xserver/include/atom.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/extension.h"
#include "xserver/include/gcstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/privates.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

// Indexed by depth, so slot 0 stays unused. A null slot means that no pixmap exists for that
// depth.
PixmapPtr scratchPixmap[QOR_MAX_DEPTH + 1];

namespace {

// The pixmap formats of the screen: depth, bits per pixel, scanline pad.
constexpr PixmapFormatRec kFormats[] = {{1, 1, 32}, {4, 8, 32}, {8, 8, 32}, {24, 32, 32}, {32, 32, 32}};
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];
constexpr int kMonitorResolution = 128;

// Rounds down: 32 gives 5 and 1 gives 0, as does any value below 1.
int log2of(int v) {
    int n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

void InitClient(ClientPtr client, int index) {
    client->index = static_cast<int16_t>(index);
    client->clientAsMask = 0;
    client->closeDownMode = RetainPermanent;
}

}  // namespace

void xserver_init() {
    serverGeneration++;
    InitRegions();
    // The server client is allocated in the first generation only. Later ones reuse it, since
    // xserverShutdown releases its privates but keeps the structure.
    if (serverGeneration == 1) {
        for (int i = 1; i < MAXCLIENTS; i++) clients[i] = nullptr;
        serverClient = static_cast<ClientPtr>(calloc(1, sizeof(ClientRec)));
        if (!serverClient) FatalError("couldn't create server client\n");
        InitClient(serverClient, 0);
    }
    clients[0] = serverClient;
    currentMaxClients = 1;
    // Reports what a previous generation left allocated.
    dixResetPrivates();
    if (!dixAllocatePrivates(&serverClient->devPrivates, PRIVATE_CLIENT))
        FatalError("failed to create server client privates\n");
    if (!InitClientResources(serverClient)) FatalError("couldn't init server resources\n");
    screenInfo.numScreens = 0;
    InitAtoms();
    InitCallbackManager();
    fUseWindowLevel = 0;
}

// Needs the pixmap formats in screenInfo already, because the padding table is derived from them.
// On failure the caller still owns pScreen.
bool init_screen(ScreenPtr pScreen, int index) {
    dixInitScreenSpecificPrivates(pScreen);
    if (!dixAllocatePrivates(&pScreen->devPrivates, PRIVATE_SCREEN)) return false;
    pScreen->myNum = index;
    pScreen->totalPixmapSize = 0;
    pScreen->ClipNotify = nullptr;
    pScreen->CreateScreenResources = nullptr;
    for (xorg_list* l : {&pScreen->pixmap_dirty_list, &pScreen->unattached_list, &pScreen->unattached_head,
                         &pScreen->output_slave_list, &pScreen->output_head, &pScreen->offload_slave_list,
                         &pScreen->offload_head})
        xorg_list_init(l);
    for (int i = 0; i < screenInfo.numPixmapFormats; i++) {
        const PixmapFormatRec& f = screenInfo.formats[i];
        // Avoids a division by zero below and an index beyond the padding table.
        if (!f.bitsPerPixel || f.depth > QOR_MAX_DEPTH) continue;
        PaddingInfo& row = PixmapWidthPaddingInfo[f.depth];
        // The number of pixels in one scanline unit. Depth 1 has 32 / 1 = 32 pixels, giving
        // padPixelsLog2 5, padRoundUp 31 and padBytesLog2 2; a row of 33 pixels then takes (33 +
        // 31) >> 5 = 2 units of 4 bytes. Depth 24 is stored in 32 bits, so one pixel fills a unit
        // and nothing is rounded.
        const int perPad = f.scanlinePad / f.bitsPerPixel;
        row.padPixelsLog2 = log2of(perPad);
        row.padRoundUp = perPad - 1;
        row.padBytesLog2 = log2of(f.scanlinePad / 8);
        row.bitsPerPixel = f.bitsPerPixel;
        if (f.bitsPerPixel == 24) {
            row.notPower2 = 1;
            row.bytesPerPixel = 3;
        } else {
            row.notPower2 = 0;
        }
    }
    return true;
}

// Returns the index of the new screen, or -1 when the table is full, pfnInit is null, or
// allocation or set-up fails.
int AddScreen(Bool (*pfnInit)(ScreenPtr, int, char**), int argc, char** argv) {
    const int i = screenInfo.numScreens;
    if (i >= MAXSCREENS || !pfnInit) return -1;
    auto pScreen = static_cast<ScreenPtr>(calloc(1, sizeof(ScreenRec)));
    if (!pScreen) return -1;
    if (!init_screen(pScreen, i)) {
        free(pScreen);
        return -1;
    }
    // The device layer finds the screen in its slot while it sets it up.
    screenInfo.screens[i] = pScreen;
    screenInfo.numScreens++;
    if (!pfnInit(pScreen, argc, argv)) {
        // Undoes the registration, so that a failed screen leaves neither a stale pointer nor a
        // raised count behind.
        dixFreePrivates(pScreen->devPrivates, PRIVATE_SCREEN);
        free(pScreen);
        screenInfo.screens[i] = nullptr;
        screenInfo.numScreens--;
        return -1;
    }
    return i;
}

void InitOutput() {
    monitorResolution = kMonitorResolution;
    screenInfo.imageByteOrder = 0;  // LSBFirst
    screenInfo.bitmapScanlineUnit = 32;
    screenInfo.bitmapScanlinePad = 32;
    screenInfo.bitmapBitOrder = 0;  // LSBFirst
    // The formats must be in place before AddScreen, whose init_screen reads them.
    for (int i = 0; i < kFormatCount; i++) screenInfo.formats[i] = kFormats[i];
    screenInfo.numPixmapFormats = kFormatCount;
    const DdxHooks* ddx = ddxHooks();
    if (AddScreen(ddx ? ddx->linuxScreenInit : nullptr, 0, nullptr) < 0) FatalError("Couldn't add screen %d\n", 0);
}

// Does nothing for a depth that is out of range, already has its pixmap or is not among the
// screen's allowed depths, so finish_init can simply try every depth.
void createFyxScratchObjects(int depth) {
    if (depth < 1 || depth > QOR_MAX_DEPTH || scratchPixmap[depth]) return;
    ScreenPtr pScreen = screenInfo.numScreens > 0 ? screenInfo.screens[0] : nullptr;
    if (!pScreen || !pScreen->CreatePixmap) return;
    for (int i = 0; i < pScreen->numDepths; i++) {
        if (pScreen->allowedDepths[i].depth != depth) continue;
        scratchPixmap[depth] = pScreen->CreatePixmap(pScreen, 0, 0, depth, 0);
        return;
    }
}

void freeFyxScratchObjects(int depth) {
    if (depth < 1 || depth > QOR_MAX_DEPTH) return;
    PixmapPtr p = scratchPixmap[depth];
    // Clearing the slot first makes a second call for the same depth harmless and lets
    // createFyxScratchObjects fill it again.
    scratchPixmap[depth] = nullptr;
    if (p) p->drawable.pScreen->DestroyPixmap(p);
}

// Must follow xserver_init, which resets the screen count and sets up resources and atoms.
// InitOutput comes first because everything after it uses screen 0, and the root cursor is made
// before InitRootWindow, which takes a reference to it. Failures end the process through
// FatalError, so there is no unwinding.
void finish_init() {
    InitOutput();
    InitExtensions();
    ScreenPtr pScreen = screenInfo.screens[0];
    if (!CreateScratchPixmapsForScreen(pScreen)) FatalError("failed to create scratch pixmaps\n");
    if (pScreen->CreateScreenResources && !pScreen->CreateScreenResources(pScreen))
        FatalError("failed to create screen resources\n");
    if (!CreateGCperDepth(pScreen->myNum)) FatalError("failed to create scratch GCs\n");
    if (!CreateDefaultStipple(pScreen->myNum)) FatalError("failed to create default stipple\n");
    CreateRootWindow(pScreen);  // ends the process itself: "failed to create root window"
    for (int n = 1; n <= QOR_MAX_DEPTH; n++) createFyxScratchObjects(n);
    rootCursor = CreateRootCursor();
    if (!rootCursor) FatalError("could not open default cursor font '%s'\n", "cursor");
    InitRootWindow(pScreen->root);
}

void xserverShutdown() {
    const DdxHooks* ddx = ddxHooks();
    for (int i = 1; i < MAXCLIENTS; i++) {
        ClientPtr c = clients[i];
        if (!c) continue;
        // Overrides a retain mode, under which the client's resources would outlive its closing.
        c->closeDownMode = DestroyAll;
        if (ddx && ddx->CloseDownClient) {
            ddx->CloseDownClient(c);
        } else {
            FreeClientResources(c);
            clients[i] = nullptr;
        }
    }
    CloseDownExtensions();
    FreeAllResources();
    // The depth pixmaps go through their screen's DestroyPixmap: before the screen.
    for (int d = 1; d <= QOR_MAX_DEPTH; d++) freeFyxScratchObjects(d);
    if (screenInfo.numScreens > 0) {
        ScreenPtr first = screenInfo.screens[0];
        // The root window (id 0) is no resource: it goes here, and with it the last
        // reference but one of the root cursor, which needs the screen to unrealize.
        if (first && first->root) DeleteWindow(first->root, 0);
        if (first) first->root = nullptr;
        // Drops the reference held by rootCursor itself, while the screen still exists.
        if (rootCursor) FreeCursor(rootCursor, 0);
        rootCursor = nullptr;
        // InitOutput adds a single screen, so after a normal start this is the same screen as
        // first.
        const int last = screenInfo.numScreens - 1;
        ScreenPtr pScreen = screenInfo.screens[last];
        FreeScratchPixmapsForScreen(pScreen);
        FreeGCperDepth(pScreen->myNum);
        FreeDefaultStipple(pScreen->myNum);
        if (pScreen->CloseScreen) pScreen->CloseScreen(pScreen);
        dixFreePrivates(pScreen->devPrivates, PRIVATE_SCREEN);
        free(pScreen);
        screenInfo.screens[last] = nullptr;
        screenInfo.numScreens--;
    } else if (rootCursor) {
        FreeCursor(rootCursor, 0);
        rootCursor = nullptr;
    }
    // Only the privates go. The null pointer lets the next xserver_init allocate new ones for the
    // same structure.
    if (serverClient) {
        dixFreePrivates(serverClient->devPrivates, PRIVATE_CLIENT);
        serverClient->devPrivates = nullptr;
    }
}

// ---- The engine's display entries ------------------------------------------------------

namespace {

// A generation runs (from serverInit to serverShutdown).
bool generationOpen = false;

// Also writes the log line when the device layer is missing, so callers need no message of their
// own.
bool haveDevice(const char* what) {
    const DdxHooks* ddx = ddxHooks();
    if (ddx && ddx->linuxScreenInit) return true;
    KpzUtilLogWriteTyped(KPZ_LOG_INFO, "No X device layer: %s skipped\n", what);
    return false;
}

void opServerInit() {
    if (!haveDevice("X server start-up")) return;
    xserver_init();
    generationOpen = true;
}

void opServerFinish() {
    if (!haveDevice("X screen set-up") || !generationOpen) return;
    finish_init();
}

void opServerShutdown() {
    if (!generationOpen) {
        // Called just for its log line: it explains the skipped shutdown when there is no device
        // layer and stays silent when there is one but no generation was started.
        haveDevice("X server shutdown");
        return;
    }
    xserverShutdown();
    generationOpen = false;
}

// Leaves the generation open, so serverShutdown is still due afterwards.
void opFreeAllResources() {
    if (!generationOpen) {
        haveDevice("freeing the X resources");
        return;
    }
    FreeAllResources();
}

}  // namespace

void xstartInstallServer() {
    EngineDisplayOps& ops = engineDisplayOps;
    ops.serverInit = opServerInit;
    ops.serverFinish = opServerFinish;
    ops.serverShutdown = opServerShutdown;
    ops.freeAllResources = opFreeAllResources;
    ops.limitClients = [](int limit) { LimitClients = limit; };
    // The window mode and who manages the windows, kept in the core for the device layer.
    ops.setupWindowMode = [](int multiple, int windowManager) {
        bMultipleWindowMode = multiple;
        // The number is cast without a range check, so the caller must pass a value of the
        // WindowManager enumeration.
        fWindowManager = static_cast<WindowManager>(windowManager);
    };
}
