// qorcx's entries of the settings message over a host that answers every request
// with its default reply: the input is a sequence of settings payloads (a length
// byte, then that many bytes handed to plChangeSettings as the payload), run over a
// session root with three top-level windows (one of them mapped) and a sharing
// state, so that the window modes, rebuilds with client resources and GCs, sizes,
// depth, sharing and layout changes come in any order and with any values.  The
// same payloads as fuzz/plova_settings.cpp's ChangeSettings, for qorcx's table.
// fuzz-libs: qorx_engine qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/desktop.h"
#include "engine/settings_handlers.h"
#include "engine/xconfig.h"
#include "host_responder.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/toplevel.h"
#include "proxy/engine/settings_ops.h"
#include "shadow_harness.h"
#include "support/plova_dispatch.h"

namespace {

const char* const kConfig =
    R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"Native","ScalingMode":2,"LogLevel":-1})";

uint32_t freeRecord(void* value, uint32_t) {
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

// The window's own free callback releases its window-manager data too.
uint32_t freeWindow(void* value, uint32_t id) {
    qorx::releaseQorAdjust(static_cast<qorx::ShadowWindow*>(value));
    return qorxtest::freeShadowWindowStandIn(value, id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    qorx::XioConnection* c = host.conn();
    const uint32_t hostRoot = static_cast<uint32_t>(c->setup->screens[0].root);
    // The round trips of the size check and the window rebuild: a 1280 x 1024 root,
    // windows that are viewable and children of the root.
    host.start([hostRoot](const qorxtest::HostRequest& q) -> std::string {
        switch (q.major) {
        case 3: return qorxtest::hostReply(q.sequence, std::string(18, '\0') + std::string(1, '\2') + std::string(17, '\0'));
        case 14:
            return qorxtest::hostReply(q.sequence, qorxtest::le32(hostRoot) + std::string(4, '\0') +
                                                        qorxtest::le16(1280) + qorxtest::le16(1024) + std::string(12, '\0'),
                                       24);
        case 15: return qorxtest::hostReply(q.sequence, qorxtest::le32(hostRoot) + qorxtest::le32(hostRoot) + std::string(16, '\0'));
        default: return qorxtest::RespondingHost::kDefault;
        }
    });
    qorx::gpXio = c;
    const QorDesktop saved = xdt;
    const SettingsChangeOps savedOps = settingsChangeOps;
    settingsChangeOps = qorx::qorxSettingsChangeOps();
    settingsChangeReset();
    XCONFIGsetRoot(cJSON_Parse(kConfig));
    XCONFIGload();
    xdt.wm = 1;
    xdt.multiMonitor = 0;
    xdt.supportXF86VidMode = 0;
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::hostSleepMs = [](int) {};
    {
        qorxtest::ShadowScreen screen;
        qorx::setDeleteType(qorx::RES_WINDOW, freeWindow);
        qorx::setDeleteType(qorx::RES_GC, freeRecord);
        qorx::setDeleteType(qorx::RES_PIXMAP, freeRecord);
        qorx::ShadowWindow* root = qorx::CreateWindow(0x200001, 0, 0, 0, 1280, 1024, 0, 24, 1);
        root->flags |= qorx::WIN_MAPPED | qorx::WIN_REALIZED | qorx::WIN_VIEWABLE;
        for (uint32_t i = 0; i < 3; i++) {
            qorx::ShadowWindow* top = qorx::CreateWindow(0x200002 + i, 0x200001, 10, 20, 200, 100, 0, 24, 1);
            if (i == 0) qorx::MapWindow(top);
        }
        // A pixmap and a GC of the server's own slot and of two clients.
        for (uint32_t base : {0x000000u, 0x400000u, 0x600000u}) {
            for (uint32_t type : {qorx::RES_PIXMAP, qorx::RES_GC}) {
                auto* r = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
                r->remote_id = base | (type & 0xF);
                r->host_id = qorx::AddResource(r->remote_id, type, r);
            }
        }
        for (size_t at = 0; at < size;) {
            size_t n = data[at++];
            if (n > size - at) n = size - at;
            plChangeSettings(pio.pio(), data + at, static_cast<uint32_t>(n), 0, 0);
            at += n;
        }
        if (qorx::checkHostRootSizeTimerHandle) sioTimerKill(&c->sio, qorx::checkHostRootSizeTimerHandle);
        qorx::checkHostRootSizeTimerHandle = nullptr;
        qorx::FreeAllResources();
        qorx::setDeleteType(qorx::RES_GC, nullptr);
        qorx::setDeleteType(qorx::RES_PIXMAP, nullptr);
    }
    qorx::gpXio = nullptr;
    qorx::resetMonitorLayout();
    qorx::rootAdaptorShutdown();
    qorx::fullScreenState = qorx::FullScreenState{};
    qorx::wmFrame = qorx::WmFrameState{};
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
    qorx::atomMapResize(0);
    qorx::hostExtensionFlags = 0;
    settingsChangeOps = savedOps;
    settingsChangeReset();
    xdt = saved;
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    qorxtest::resetDesktopAfterHost();
    return 0;
}
