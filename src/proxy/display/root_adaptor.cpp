#include "proxy/display/root_adaptor.h"
#include "proxy/display/scrolling.h"

#include "engine/desktop.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/xio_connection.h"

namespace qorx {

RootAdaptorState rootAdaptor{};
uint32_t defaultColormapOfDepth[33];
ScrollState scrollState{};
int windowStateChanging = 0;

namespace {

constexpr uint32_t kStackMode = 0x40;
constexpr uint32_t kAbove = 0;
constexpr uint8_t kRevertToParent = 2;

void focusMainWindow() {
    const uint32_t main = static_cast<uint32_t>(mainWindowXid.load());
    if (!gpXio || !main) return;
    uint8_t req[12] = {42, kRevertToParent, 3, 0};
    xioPut32(req + 4, main);
    xioPut32(req + 8, 0);  // CurrentTime
    gpXio->send(gpXio, req, sizeof req);
}

void flushHost() {
    if (gpXio && gpXio->sio.flush) gpXio->sio.flush(&gpXio->sio);
}

}  // namespace

int cb_adaptor_raise(void*) {
    windowStateChanging = 1;
    if (rootAdaptor.adaptorWindow && gpXio) {
        const uint32_t top = hostFindTopLevel(rootAdaptor.adaptorWindow);
        const uint32_t above[1] = {kAbove};
        hostConfigureWindow(top ? top : rootAdaptor.adaptorWindow, kStackMode, above);
    }
    focusMainWindow();
    flushHost();
    return 0;
}

int cb_map_focus(void*) {
    focusMainWindow();
    flushHost();
    return windowStateChanging ? 1 : 0;
}

int cb_fullscreen_settled(void*) {
    windowStateChanging = 0;
    return 0;
}

}  // namespace qorx
