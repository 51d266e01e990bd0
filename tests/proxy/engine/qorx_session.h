// What the qorcx session tests share: qorcx's engine installed for the length of a
// scope (the engine's seams, the message box that shows nothing, a first connection
// without reconnect), and the wait for an engine signal.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/engine_display.h"
#include "engine/engine_start.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "proxy/engine/qorx_install.h"
#include "support/xvfb_server.h"

namespace qorxtest {

// qorcx's engine parts with the GUI's display `display`; everything as it was
// afterwards (the engine shut down first).
class InstalledQorxEngine {
public:
    explicit InstalledQorxEngine(const std::string& display) {
        savedOps_ = engineDisplayOps;
        savedVariant_ = engineVariant;
        qorx::qorxEngineInstall();
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.ShowMessage = [](void*, int, int, const char*) {};
        auto_reconnect = AR_UNUSED;
        error_buf[0] = 0;
        useDisplay(display);
    }
    ~InstalledQorxEngine() {
        engine_shutdown();
        engineDisplayOps = savedOps_;
        engineVariant = savedVariant_;
        engineGuiCalls = EngineGuiCalls{};
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        SetProxyConnectionTimeout(30000);
        auto_reconnect = -1;
        free(pszDisplay);
        pszDisplay = nullptr;
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
    InstalledQorxEngine(const InstalledQorxEngine&) = delete;
    InstalledQorxEngine& operator=(const InstalledQorxEngine&) = delete;
    static void useDisplay(const std::string& name) {
        free(pszDisplay);
        pszDisplay = strdup(name.c_str());
    }

private:
    EngineDisplayOps savedOps_{};
    EngineVariant savedVariant_{};
};

// Xvfb with an authority file, as an engine start reaches it (XAUTHORITY names the
// file); null when it did not start.
inline std::unique_ptr<qortest::XvfbServer> startXvfbWithAuthority() {
    auto xvfb = std::make_unique<qortest::XvfbServer>();
    qortest::XvfbAccess access;
    access.authority = true;
    if (!xvfb->startWith(access, {"-noreset"})) return nullptr;
    setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
    return xvfb;
}

// The signal (the caller frees it), or null after `timeout`.
inline EngineSignal waitSignal(SignalType type, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        while (EngineSignal s = engine2gui_signal()) {
            if (s->type == type) return s;
            engineSignalFree(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

// True once GUI_NEGOTIATED has come within `timeout`.
inline bool waitNegotiated(std::chrono::milliseconds timeout) {
    EngineSignal s = waitSignal(GUI_NEGOTIATED, timeout);
    if (s) engineSignalFree(s);
    return s != nullptr;
}

}  // namespace qorxtest
