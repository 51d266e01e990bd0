// The window, property and colormap requests (9, 57 to 64, 72 to 74, 77, 98) with
// the drawables and cursors they name (1, 26, freed by 2) through the real handler table over the
// device screen in multiple-window mode, so that the top-level window hooks, the
// window-manager glue and the window-manager property readers run on every tree and
// every property the input makes.  After each batch every window of the tree is
// checked (parent and sibling links, the shapes are valid regions) and the property
// readers and the hooks that read properties run on it; the GUI queue is drained.
//   Input: byte 0 picks the window manager (remainder by 4); then Plova packets
//   (opcode, length byte, 255 = a 32-bit length follows, payload); the opcode byte
//   picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include <cjson/cJSON.h>

#include "ddx/handlers/cursors.h"
#include "ddx/handlers/drawables.h"
#include "ddx/handlers/windows.h"
#include "ddx/screen.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_glue.h"
#include "ddx/wm_props.h"
#include "engine/xconfig.h"
#include "plova_harness.h"
#include "xserver/include/regionstr.h"
#include "xserver/include/window.h"

namespace {

bool validRegion(RegionPtr r) {
    if (!r) return true;
    if (!r->data) return r->extents.x1 < r->extents.x2 && r->extents.y1 < r->extents.y2;
    const int n = int(r->data->numRects);
    const BoxRec* b = RegionRects(r);
    for (int i = 0; i < n; i++) {
        if (b[i].x1 >= b[i].x2 || b[i].y1 >= b[i].y2) return false;
        if (i && (b[i].y1 < b[i - 1].y1 || (b[i].y1 == b[i - 1].y1 && b[i].x1 < b[i - 1].x2))) return false;
    }
    return true;
}

void readAll(WindowPtr w) {
    for (uint32_t flag = 1; flag <= 128; flag <<= 1) (void)GetWindowHint(w, flag);
    (void)wmGetWindowState(w);
    (void)wmGetSizeHints(w);
    CARD32 owner = 0;
    (void)wmGetTransientFor(w, &owner);
    (void)GetOwner(w);
    (void)IsDockType(w);
    UpdateCaption(w, 0);
    if (w->parent && !w->parent->parent) {
        linuxSetFocus(w);
        beNiceToDocks(w);
    }
}

int visit(WindowPtr w, void*) {
    for (WindowPtr c = w->firstChild; c; c = c->nextSib) {
        if (c->parent != w) abort();
        if (c->nextSib ? c->nextSib->prevSib != c : w->lastChild != c) abort();
    }
    if (w->firstChild && w->firstChild->prevSib) abort();
    if (w->optional &&
        (!validRegion(w->optional->boundingShape) || !validRegion(w->optional->clipShape) ||
         !validRegion(w->optional->inputShape)))
        abort();
    readAll(w);
    return WT_WALKCHILDREN;
}

void afterBatch() {
    WindowPtr root = screenInfo.screens[0]->root;
    if (root) (void)TraverseTree(root, visit, nullptr);
}

void beforeReset() {
    cursorSetGrab(0, 0);
    wmClearBackdropList();
    fSupressConfigureNotify = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 320, iPadScreen.height = 200, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({9, 57, 58, 59, 60, 61, 62, 63, 64, 72, 73, 74, 77, 98, 1, 26, 2}, {40, 50, 65, 85},
                                      linuxScreenInit);
    static DdxHooks hooks = [] {
        DdxHooks h = *ddxHooks();
        h.WindowsRestructured = WindowsRestructured;
        h.beNiceToDocks = beNiceToDocks;
        h.linuxSetFocus = linuxSetFocus;
        h.linuxOwnerWindowsSetFocus = linuxOwnerWindowsSetFocus;
        h.plSendConfigureNotify = [](void* conn, WindowPtr w, unsigned flags) {
            plSendConfigureNotify(static_cast<PioPtr>(conn), w, flags);
        };
        h.plSendWmNotify = [](void* conn, WindowPtr w, unsigned code) {
            plSendWmNotify(static_cast<PioPtr>(conn), w, code);
        };
        return h;
    }();
    static const bool configured = [] {
        cJSON* cfg = cJSON_CreateObject();
        cJSON_AddNumberToObject(cfg, "MultipleWindowMode", 1);
        XCONFIGsetRoot(cfg);
        XCONFIGload();
        return true;
    }();
    (void)configured;
    ddxInstallHooks(&hooks);
    bMultipleWindowMode = 1;
    fWindowManager = size ? WindowManager(data[0] % 4) : WindowManager::NATIVE;
    harness.afterBatch = afterBatch;
    harness.beforeReset = beforeReset;
    if (size) harness.run(data + 1, size - 1);
    fWindowManager = WindowManager::NATIVE;
    return 0;
}
