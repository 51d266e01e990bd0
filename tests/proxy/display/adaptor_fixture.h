// The presentation of the session root on a real display: an Xvfb (bare, or with
// openbox managing it), a host connection prepared the way engine start prepares
// it for the adaptor code (atoms 1 to 143, SHAPE, BIG-REQUESTS enabled, RANDR, the
// host id ranges, the shadow screen hooks, the utility window), a session
// connection that records what is sent to the server, and the command-line X tools
// that read the result back.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "foundation/bstring.h"
#include "host_fixture.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/scaling.h"
#include "proxy/display/toplevel.h"
#include "support/plova_dispatch.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace qorxtest {

// One display for a suite: Xvfb with -noreset (clients come and go), optionally with
// openbox, stopped by the process ids it started.
class AdaptorDisplay {
public:
    bool start(bool withOpenbox, const std::vector<std::string>& screen = {"-screen", "0", "1280x1024x24"}) {
        std::vector<std::string> args = {"-noreset"};
        args.insert(args.end(), screen.begin(), screen.end());
        if (!xvfb.start(args)) return false;
        if (!withOpenbox) return true;
        std::string out;
        if (qortest::runCommand("DISPLAY=" + xvfb.display() + " openbox --sm-disable >/dev/null 2>&1 & echo $!", &out) !=
            0)
            return false;
        openbox = static_cast<pid_t>(atoi(out.c_str()));
        return qortest::waitUntil(
            [&] {
                std::string p;
                qortest::runCommand("DISPLAY=" + xvfb.display() + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null",
                                    &p);
                // Up once it announces itself and the desktops' work areas.
                if (p.find("window id") == std::string::npos) return false;
                qortest::runCommand("DISPLAY=" + xvfb.display() + " xprop -root _NET_WORKAREA 2>/dev/null", &p);
                return p.find("_NET_WORKAREA(CARDINAL) =") != std::string::npos;
            },
            std::chrono::seconds(30));
    }
    ~AdaptorDisplay() {
        if (openbox > 0) {
            kill(openbox, SIGTERM);
            // openbox was started by a shell that is gone; its parent is init, so
            // only a bounded wait for the process to vanish is possible.
            qortest::waitUntil([&] { return kill(openbox, 0) != 0; }, std::chrono::seconds(5));
        }
    }
    std::string run(const std::string& command) const {
        std::string out;
        qortest::runCommand("DISPLAY=" + xvfb.display() + " " + command + " 2>&1", &out);
        return out;
    }
    qortest::XvfbServer xvfb;
    pid_t openbox = -1;
};

inline std::string hexId(uint32_t id) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", id);
    return b;
}

// The window free callback of these tests: the host window goes with the record
// (the window requests' own callback belongs to the window translation).
inline uint32_t freeWindowWithHost(void* value, uint32_t id) {
    auto* w = static_cast<qorx::ShadowWindow*>(value);
    qorx::releaseQorAdjust(w);
    qorx::freeWindowProperties(w);
    const uint32_t host = w->drawable.host_id;
    if (host && qorx::gpXio) {
        uint8_t req[8] = {4, 0, 2, 0};
        qorx::xioPut32(req + 4, host);
        qorx::gpXio->send(qorx::gpXio, req, 8);
    }
    return freeShadowWindowStandIn(value, id);
}

// Host errors are expected in some rows (a request on a window the host destroyed
// with its parent); QOR_TEST_HOST_ERRORS prints them.
inline int noHostErrors(SioPtr, void* error, int) {
    if (getenv("QOR_TEST_HOST_ERRORS")) {
        const auto* e = static_cast<const uint8_t*>(error);
        fprintf(stderr, "host error %d major %d minor %d value 0x%x\n", e[1], e[10], qorx::xioGet16(e + 8),
                qorx::xioGet32(e + 4));
    }
    return 0;
}

// The host side of one test.
class AdaptorHost {
public:
    explicit AdaptorHost(const std::string& display, cJSON* config = nullptr) : host(display) {
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        if (!host.opened) return;
        host.c->sio.onerror = noHostErrors;
        qorx::xioListExtensions(host.c);
        if (const qorx::XioExtension* x = qorx::xioFindExtension(host.c, "BIG-REQUESTS")) {
            uint8_t req[4] = {x->major_opcode, 0, 1, 0};
            if (const uint8_t* r = host.c->sendWait(host.c, req, 4)) {
                host.c->setup->maximum_request_length = qorx::xioGet32(r + 8);
                qorx::hostExt.bigRequests = {x->major_opcode, 0, 0};
            }
        }
        if (const qorx::XioExtension* x = qorx::xioFindExtension(host.c, "SHAPE")) {
            qorx::hostExt.shape = {x->major_opcode, x->first_event, x->first_error};
            xdt.supportShape = 1;
        }
        if (const qorx::XioExtension* x = qorx::xioFindExtension(host.c, "RANDR")) {
            qorx::hostExt.randr = {x->major_opcode, x->first_event, x->first_error};
            xdt.supportRandR = 1;
        }
        xdt.multiMonitor = 0;
        xdt.wm = 0;
        xdt.slave = 0;
        xdt.root_title = nullptr;
        qorx::setRemoteIdMask(0x1FFFFF);
        qorx::setHostIdRangeFromHost();
        qorx::resetHostToRemoteMap();
        qorx::resetLocalXID();
        qorx::atomMapResize(144);
        for (uint32_t i = 1; i <= 68; i++) qorx::atomMap[i] = i;
        for (uint32_t i = 0; i < qorx::kEngineAtomCount; i++)
            qorx::atomMap[qorx::kFirstEngineAtom + i] = qorx::xioInternAtom(host.c, qorx::engineAtomNames[i]);
        qorx::hostAtomKpzPlid = qorx::xioInternAtom(host.c, "KPZ_PLID");
        const uint32_t shellMask = 0x420040;
        xdt.shell = qorx::hostCreateWindow(0, 0, 0, 0, 0, 0, 100, 100, 0, 1, 0, 0x800, &shellMask);
        qorx::setDeleteType(qorx::RES_WINDOW, freeWindowWithHost);
        configure(config);
        engineGuiCalls.getDesktopTitle = [](PioPtr, const cJSON* c) -> bstring {
            const cJSON* t = c ? cJSON_GetObjectItemCaseSensitive(c, "CustomTitle") : nullptr;
            return bfromcstr(cJSON_IsString(t) ? t->valuestring : "@s @d - @x - @u");
        };
        qorx::wmFrame = qorx::WmFrameState{};
        SharedPio = pio.pio();
        host.sync();
    }
    ~AdaptorHost() {
        SharedPio = nullptr;
        if (host.opened) {
            qorx::destroyAdaptorWindow();
            delete screen_;
            screen_ = nullptr;
            qorx::FreeAllResources();
            freeResource(host, 4, xdt.shell);
            host.sync();
        }
        qorx::rootAdaptorShutdown();
        qorx::fullScreenState = qorx::FullScreenState{};
        qorx::resetMonitorLayout();
        qorx::wmFrame = qorx::WmFrameState{};
        qorx::hostSleepMs = qorx::hostSleepMsDefault;
        qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        qorx::hostExt = qorx::HostExtensions{};
        qorx::hostAtomKpzPlid = qorx::hostAtomXdndAware = qorx::hostAtomXdndTypeList = 0;
        qorx::atomMapResize(0);
        if (xdt.root_title && xdt.root_title != savedXdt_.root_title) bdestroy(xdt.root_title);
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        mainWindowXid = 0;
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    AdaptorHost(const AdaptorHost&) = delete;
    AdaptorHost& operator=(const AdaptorHost&) = delete;

    // The session configuration (taken over; null: none).
    static void configure(cJSON* config) {
        XCONFIGsetRoot(config);
        XCONFIGload();
    }
    // Creates the shadow screen's hooks (once) and the session root.
    void createRoot(uint32_t id, uint16_t width, uint16_t height, uint8_t depth = 24) {
        if (!screen_) {
            screen_ = new ShadowScreen;
            qorx::setDeleteType(qorx::RES_WINDOW, freeWindowWithHost);
        }
        qorx::createSessionRoot(pio.pio(), id, width, height, depth);
        host.sync();
    }
    uint32_t rootHost() const { return qorx::shadowRoot ? qorx::shadowRoot->drawable.host_id : 0; }
    // The host events that came meanwhile handed to their handlers.
    void pump() {
        host.sync();
        host.c->dispatchQueued(host.c);
    }

    Host host;
    qortest::RecordingPio pio;

private:
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    ShadowScreen* screen_ = nullptr;
};

inline cJSON* configOf(const std::string& json) { return cJSON_Parse(json.c_str()); }

}  // namespace qorxtest
