// The cursor requests (26, 27, 29, 30, 76, 78) with the drawables they name (1, 2)
// through the real handler table over the device screen, with the cursor of the
// window under the pointer re-evaluated on every tree change.  Each input starts with
// the root named (id 1 << 21 + 1, the screen's size, as a session does first) and two
// windows of the server client (one inside the other); after each batch the first
// cursor of the session's client found is attached to the outer one.  After each batch
// the shown cursor must be a live record, an animated one with its frames.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include "ddx/handlers/cursors.h"
#include "ddx/handlers/drawables.h"
#include "ddx/screen.h"
#include "plova_harness.h"
#include "xserver/include/animcur.h"
#include "xserver/include/window.h"

namespace {

constexpr uint32_t kBase = 1u << 21;
WindowPtr outer = nullptr;

void makeWindows() {
    WindowPtr root = screenInfo.screens[0]->root;
    const uint8_t name[] = {0x01, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0, 64, 0, 48, 0, 24};
    if (plovaVector[1](nullptr, name, sizeof name, 0, 0) != Success || root->drawable.id != kBase + 1) abort();
    int e = 0;
    const XID a = FakeClientID(0), b = FakeClientID(0);
    outer = CreateWindow(a, root, 0, 0, 40, 30, 1, InputOutput, 0, nullptr, 0, serverClient, 0, &e);
    if (!outer || !AddResource(a, RT_WINDOW, outer)) abort();
    WindowPtr inner = CreateWindow(b, outer, 5, 5, 10, 10, 0, InputOutput, 0, nullptr, 0, serverClient, 0, &e);
    if (!inner || !AddResource(b, RT_WINDOW, inner)) abort();
    MapWindow(outer, serverClient);
    MapWindow(inner, serverClient);
}

void afterBatch() {
    for (uint32_t id = kBase + 1; id < kBase + 33 && outer; id++) {
        void* c = nullptr;
        if (dixLookupResourceByType(&c, id, RT_CURSOR, serverClient, DixReadAccess) != Success) continue;
        XID v = id;
        (void)ChangeWindowAttributes(outer, CWCursor, &v, serverClient);
        break;
    }
    CursorPtr shown = CurrentCursor;
    if (!shown) return;
    if (shown->refcnt < 1) abort();
    if (IsAnimCur(shown)) {
        AnimCurPtr ac = GetAnimCur(shown);
        if (ac->nelt < 1) abort();
        for (int i = 0; i < ac->nelt; i++)
            if (!ac->elts[i].pCursor || ac->elts[i].pCursor->refcnt < 1 || IsAnimCur(ac->elts[i].pCursor)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool sized = (iPadScreen.width = 64, iPadScreen.height = 48, plovaSetFrameBufferAlloc(plovafuzz::cappedFrame), true);
    (void)sized;
    static plovafuzz::Harness harness({26, 27, 29, 30, 76, 78, 1, 2}, {}, linuxScreenInit);
    static DdxHooks hooks = [] {
        DdxHooks h = *ddxHooks();
        h.WindowsRestructured = WindowsRestructured;
        return h;
    }();
    ddxInstallHooks(&hooks);
    harness.afterBatch = afterBatch;
    makeWindows();
    harness.run(data, size);
    outer = nullptr;
    return 0;
}
