#include "proxy/engine/qorx_engine.h"

#include <cstdio>
#include <cstdlib>

#include "engine/desktop.h"
#include "engine/input_requests.h"
#include "engine/plova_request.h"
#include "foundation/sio.h"
#include "proxy/bridge/selection.h"
#include "proxy/bridge/smart_card.h"
#include "proxy/bridge/xdnd.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/monitors.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/shadow_tree.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/translate/shadow_hooks.h"

namespace qorx {

int enable_querypointer = 1;
HostCursorPos lastHostCursorPos{};
struct event* queryPointerTimer = nullptr;
struct event* clockJumpTimer = nullptr;

namespace {

constexpr int kQueryPointerEvery = 10;

void killTimer(struct event*& timer) {
    if (timer) sioTimerKill(nullptr, timer);
    timer = nullptr;
}

}  // namespace

void hostServerInit() { resetHostToRemoteMap(); }

void hostSetResourceIdMask(uint32_t mask) {
    setRemoteIdMask(mask);
    // One table of the shadow windows' operations for the process's life (tests put
    // tables of their own in its place for a while).
    static ShadowScreenOps ops{};
    if (!shadowScreenOps) shadowScreenOps = &ops;
    fillShadowScreenOps(shadowScreenOps);
}

void hostEngineStarted(PioPtr pio) {
    if (!pio) return;
    if (!queryPointerTimer) queryPointerTimer = sioTimerAdd(&pio->sio, kQueryPointerEvery, cb_query_pointer, nullptr);
    if (!clockJumpTimer) clockJumpTimer = sioTimerAdd(&pio->sio, QOR_CLOCK_JUMP_INTERVAL, cb_clock_jump, nullptr);
}

void hostFreeAllResources() {
    // The last moment the engine's loop is there: the timers of the selection and
    // drag bridges and of full screen go with it, not after it (a kill then would
    // touch the freed loop, and a timer left in it is lost with its record).
    releaseSelectionBridge();
    xdndCancelLeaveTimer();
    stopFullScreenTimers();
    destroyAdaptorWindow();
    // With the adaptor destroyed by the host before, the scroll bars' timers are
    // still armed: the adaptor's destruction above did not run.
    resetScrollBars(true);
    killTimer(checkHostRootSizeTimerHandle);
    killTimer(queryPointerTimer);
    killTimer(clockJumpTimer);
    resetScaledRootRefresh();
    FreeAllResources();
    resetLocalXID();
    if (gpXio) _sioUnregister(&gpXio->sio);
}

void hostServerShutdown() {
    // The timers are events of the engine's loop, which is gone by now.
    queryPointerTimer = clockJumpTimer = nullptr;
    // Devices left open by the session: their threads must not outlive it, and the
    // next session may create the same ids.
    releaseDeviceRedirects();
    releaseHostDisplay();
    clearHostMonitors();
    rootAdaptorShutdown();
    lastHostCursorPos = HostCursorPos{};
}

void hostCloseDisplay() {
    if (gpXio && !gpXio->sio.closed && gpXio->sio.close) gpXio->sio.close(&gpXio->sio);
}

int hostTraceComment(char* text, size_t size) {
    if (!gpXio || !gpXio->setup || !text || size == 0) return 0;
    const XioSetup* st = gpXio->setup;
    const int n = snprintf(text, size, "Host X server: %.979s version %lu", st->vendor ? st->vendor : "",
                           static_cast<unsigned long>(st->release_number));
    if (n < 0) return 0;
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int cb_query_pointer(void*) {
    if (!enable_querypointer) {
        queryPointerTimer = nullptr;
        return 0;
    }
    if (!rootAdaptor.do_querypointer || !rootAdaptor.adaptorWindow || !gpXio) return kQueryPointerEvery;
    uint32_t window = rootAdaptor.adaptorWindow;
    int16_t x = 0, y = 0;
    if (!hostQueryPointer(nullptr, &window, nullptr, nullptr, &x, &y, nullptr)) return kQueryPointerEvery;
    if (x == lastHostCursorPos.x && y == lastHostCursorPos.y) return kQueryPointerEvery;
    lastHostCursorPos = {x, y};
    // The engine thread holds the read side of pioLock for its whole life.
    if (PioPtr pio = SharedPio; pio && xdt.input_enabled) {
        const auto motion = pointerRequestBytes(POINTER_MOTION_MINOR, x, y);
        plovaSend(pio, motion.data(), motion.size(), false);
    }
    return kQueryPointerEvery;
}

}  // namespace qorx
