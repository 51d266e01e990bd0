// The window-manager property readers and the top-level window hooks over
// properties whose format, type, size and data come from the input, on the device
// screen of an embedded server generation.  Each input gets three fresh top-level
// windows (the second with a child), sets their properties, runs every reader on
// each, then maps, restacks, focuses, unmaps and destroys them, so that the hooks read
// the same properties; the GUI signals are drained and freed.
//   Input: records of
//     byte 0: window (low 2 bits: 0 to 2 the top-level windows, 3 the child)
//     byte 1: property: an index into the atom list below; past its end, a
//             WM_TRANSIENT_FOR (format 32) naming window (byte - list size) % 5
//             (0 to 3 as above, 4 the root), with the record's data ignored
//     byte 2: format (remainder by 3: 8, 16, 32)
//     bytes 3-6: type atom (little-endian)
//     bytes 7-8: data length in bytes (little-endian), then the data (cut short by
//             the input's end); whole units of the format are stored
//   A last byte left over picks the window manager (remainder by 4).
// fuzz-libs: qor_ddx qor_engine_x
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "ddx/window_hooks.h"
#include "ddx/wm_props.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "engine/xstart/xstart.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/property.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"
#include "xserver/include/window.h"

namespace {

const Atom kAtoms[] = {XA_WM_HINTS,
                       XA_WM_ICON_NAME,
                       XA_WM_NAME,
                       XA_WM_NORMAL_HINTS,
                       XA_WM_TRANSIENT_FOR,
                       XA_WM_STATE,
                       XA_NET_WM_WINDOW_TYPE,
                       XA_NET_WM_STATE,
                       XA_NET_WM_NAME,
                       XA_NET_WM_ICON_NAME};
constexpr size_t kAtomCount = sizeof kAtoms / sizeof kAtoms[0];

DdxHooks hooks{};

void drain() {
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
}

void start() {
    hooks.linuxScreenInit = linuxScreenInit;
    hooks.CloseDownClient = CloseDownClient;
    ddxInstallHooks(&hooks);
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    xstartInstallServer();
    LimitClients = 256;
    iPadScreen.width = 320;
    iPadScreen.height = 200;
    engineDisplayOps.serverInit();
    engineDisplayOps.serverFinish();
    if (screenInfo.numScreens != 1 || !screenInfo.screens[0]->root) abort();
    cJSON* cfg = cJSON_CreateObject();
    cJSON_AddNumberToObject(cfg, "MultipleWindowMode", 1);
    XCONFIGsetRoot(cfg);
    XCONFIGload();
    bMultipleWindowMode = 1;
}

WindowPtr makeWindow(WindowPtr parent, bool overrideRedirect) {
    int e = 0;
    const XID id = FakeClientID(0);
    XID values[] = {XID(overrideRedirect ? 1 : 0)};
    WindowPtr w = CreateWindow(id, parent, 3, 4, 50, 40, 1, InputOutput, CWOverrideRedirect, values, 0, serverClient,
                               0, &e);
    if (!w || !AddResource(id, RT_WINDOW, w)) abort();
    return w;
}

void readAll(WindowPtr w) {
    for (uint32_t flag = 1; flag <= 128; flag <<= 1) (void)GetWindowHint(w, flag);
    (void)wmGetWindowState(w);
    (void)wmGetSizeHints(w);
    CARD32 owner = 0;
    (void)wmGetTransientFor(w, &owner);
    (void)GetOwner(w);
    (void)IsDockType(w);
    (void)wmIsBackdrop(w);
    UpdateCaption(w, 0);
    for (Atom a : kAtoms) UpdateCaption(w, a);
    linuxDestroyIconWindow(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    ScreenPtr screen = screenInfo.screens[0];
    WindowPtr root = screen->root;
    WindowPtr win[5];
    win[0] = makeWindow(root, false);
    win[1] = makeWindow(root, false);
    win[2] = makeWindow(root, true);
    win[3] = makeWindow(win[1], false);
    win[4] = root;

    size_t pos = 0;
    while (pos + 9 <= size) {
        WindowPtr w = win[data[pos] & 3];
        const size_t which = data[pos + 1];
        const int format = 8 << (data[pos + 2] % 3);
        uint32_t type = 0;
        memcpy(&type, data + pos + 3, 4);
        size_t len = size_t(data[pos + 7]) | size_t(data[pos + 8]) << 8;
        pos += 9;
        if (len > size - pos) len = size - pos;
        if (which < kAtomCount) {
            (void)dixChangeWindowProperty(serverClient, w, kAtoms[which], type, format, PropModeReplace,
                                          len / size_t(format / 8), data + pos, FALSE);
        } else {
            const CARD32 owner = CARD32(win[(which - kAtomCount) % 5]->drawable.id);
            (void)dixChangeWindowProperty(serverClient, w, XA_WM_TRANSIENT_FOR, 33, 32, PropModeReplace, 1, &owner,
                                          FALSE);
        }
        pos += len;
    }
    fWindowManager = pos < size ? WindowManager(data[pos] % 4) : WindowManager::NATIVE;

    for (int i = 0; i < 4; i++) readAll(win[i]);
    for (int i = 0; i < 4; i++) (void)MapWindow(win[i], serverClient);
    XID above = Above;
    for (int i = 0; i < 3; i++) (void)ConfigureWindow(win[i], CWStackMode, &above, serverClient);
    XID moved[] = {7, 8, 60, 30};
    (void)ConfigureWindow(win[0], CWX | CWY | CWWidth | CWHeight, moved, serverClient);
    for (int i = 0; i < 3; i++) {
        beNiceToDocks(win[i]);
        linuxSetFocus(win[i]);
        linuxSyncXStack(win[i]);
        linuxRaiseAbove2(win[i]);
        ilinuxMapWindow(nullptr, win[i], 0);
    }
    for (int i = 0; i < 3; i++) (void)UnmapWindow(win[i], FALSE);
    for (int i = 2; i >= 0; i--) FreeResource(win[i]->drawable.id, 0);
    if (root->firstChild) abort();
    wmClearBackdropList();
    fWindowManager = WindowManager::NATIVE;
    drain();
    return 0;
}
