// One fuzz input through qorcx's handler table: qorcx's engine parts installed once,
// a scripted host that answers its set-up and then hangs up as the host connection,
// a recording session connection, and the input's batches dispatched one by one.
// Header-only, like the host harness it builds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/read_thread.h"
#include "host_harness.h"
#include "plova_batches.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "shadow_harness.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "proxy/translate/shadow_hooks.h"
#include "support/plova_dispatch.h"

namespace qorxtest {

// True when w is the session root or a window below it (compared by address only,
// so that a record of another kind is never read as a window).
inline bool inSessionTree(const void* w, const qorx::ShadowWindow* from) {
    for (const qorx::ShadowWindow* c = from; c; c = c->nextSib)
        if (c == w || inSessionTree(w, c->firstChild)) return true;
    return false;
}

// The window records' free callback while no window requests are in the table: the
// session root and the windows below it go through the tree's stand-in; any other
// record a harness registered as a window is a bare drawable, freed with nothing sent.
inline uint32_t freeTableRunWindow(void* value, uint32_t id) {
    if (inSessionTree(value, qorx::shadowRoot)) return freeShadowWindowStandIn(value, id);
    const uint32_t host = static_cast<qorx::ShadowResource*>(value)->host_id;
    free(value);
    return host;
}

class QorxTableRun {
public:
    QorxTableRun() {
        static const bool installed = [] {
            qorx::qorxEngineInstall();
            return true;
        }();
        (void)installed;
        if (!host.ok()) return;
        host.play();
        qorx::gpXio = host.conn();
        qorx::setRemoteIdMask(0x1FFFFF);
        // Slot 1 makes the session root; until the window requests bring the window
        // records' own free callback, the root is freed with the input.
        if (!qorx::deleteTypeOf(qorx::RES_WINDOW)) qorx::setDeleteType(qorx::RES_WINDOW, freeTableRunWindow);
        xdt.aborted = 0;
        xdt.dispatchException = 0;
        ok = true;
    }
    // The resources go before the host connection does.
    ~QorxTableRun() {
        qorx::destroyAdaptorWindow();
        qorx::FreeAllResources();
        qorx::rootAdaptorShutdown();
        qorx::gpXio = nullptr;
    }
    QorxTableRun(const QorxTableRun&) = delete;
    QorxTableRun& operator=(const QorxTableRun&) = delete;

    // The handler table over this host: its id range, an empty id map, qorcx's
    // handlers installed.
    void installHandlers() {
        (void)qorx::setHostIdRangeFromHost();
        qorx::resetHostToRemoteMap();
        qorx::qorxInstallHandlerLayer();
    }

    // Dispatches each batch of the input, then calls after(answers) with what the
    // handlers sent the server, and empties the answers and the GUI queue.  A Quit
    // or Abort ends both streams: the next batch finds the session open again.
    template <typename After>
    void dispatch(const uint8_t* data, size_t size, const uint8_t* opcodes, size_t count, After after) {
        plovafuzz::forEachBatch(data, size, opcodes, count, [&](Plovabatch* batch) {
            plovaDispatchBatch(pio.pio(), batch);
            after(pio.requests);
            pio.requests.clear();
            (void)qortest::drainSignals();
            pio.reopen();
        });
    }

    ScriptedHost host;
    qortest::RecordingPio pio;
    bool ok = false;
};

// What the window handlers read of the display side for one input, set from the
// input's flags and put back afterwards: the shadow tree's hooks as engine start
// fills them, the window-manager mode, the position-hints flag of the host
// extensions, BIG-REQUESTS (with the host's largest request) and the profile.
class WindowTableScope {
public:
    static constexpr uint32_t kMaxWords = 4194303;

    WindowTableScope(QorxTableRun& run, int wm, bool positionHints, bool bigRequests)
        : setup_(run.host.conn()->setup),
          savedOps_(qorx::shadowScreenOps),
          savedExt_(qorx::hostExt),
          savedProfile_(qorx::hostProfile),
          savedExtFlags_(qorx::hostExtensionFlags),
          savedWm_(xdt.wm),
          savedMax_(setup_->maximum_request_length) {
        static qorx::ShadowScreenOps ops = [] {
            qorx::ShadowScreenOps o{};
            qorx::fillShadowScreenOps(&o);
            return o;
        }();
        qorx::shadowScreenOps = &ops;
        xdt.wm = wm;
        qorx::hostExtensionFlags = positionHints ? qorx::kHostExtWmHintsPosition : 0;
        qorx::hostExt.bigRequests.major = bigRequests ? 133 : 0;
        if (bigRequests) setup_->maximum_request_length = kMaxWords;
    }
    ~WindowTableScope() {
        setup_->maximum_request_length = savedMax_;
        qorx::hostExt = savedExt_;
        qorx::hostProfile = savedProfile_;
        qorx::hostExtensionFlags = savedExtFlags_;
        qorx::shadowScreenOps = savedOps_;
        xdt.wm = savedWm_;
    }
    WindowTableScope(const WindowTableScope&) = delete;
    WindowTableScope& operator=(const WindowTableScope&) = delete;

    // The largest request the host takes now, in bytes.
    uint64_t maxRequestBytes() const { return uint64_t{setup_->maximum_request_length} * 4; }

private:
    qorx::XioSetup* setup_;
    qorx::ShadowScreenOps* savedOps_;
    qorx::HostExtensions savedExt_;
    qorx::HostProfile savedProfile_;
    uint32_t savedExtFlags_;
    int savedWm_;
    uint32_t savedMax_;
};

// Through the handler table: the session root 0x11, a top-level 0x13 at (10, 10)
// 100 x 80 with a background pixel, and its child 0x14.
inline void makeSessionWindows(PioPtr pio) {
    const PlovaHandlerLayer& layer = qorx::qorxHandlerLayer();
    const uint8_t root[14] = {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x2c, 1, 200, 0, 24};
    // 0x13 at (10, 10) 100 x 80 with a background pixel, 0x14 inside it.
    const uint8_t top[31] = {0x13, 0, 0, 0, 0x11, 0, 0, 0, 0, 10, 0, 10, 0, 100, 0, 80, 0, 1, 0,
                             0,    0, 0, 0, 2,    0, 0, 0, 0x40, 0x30, 0x20, 0};
    const uint8_t child[27] = {0x14, 0, 0, 0, 0x13, 0, 0, 0, 0, 5, 0, 5, 0, 20, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    (void)layer.plovaVector[1](pio, root, sizeof root, 1, 2);
    (void)layer.plovaVector[72](pio, top, sizeof top, 1, 2);
    (void)layer.plovaVector[72](pio, child, sizeof child, 1, 2);
}

// Every answer to the server well framed and the shadow tree's invariants kept; a
// fault is printed under the target's name.
inline bool answersAndTreeSound(const std::vector<qortest::plova::Bytes>& answers, const char* target) {
    for (const auto& r : answers)
        if (!plovafuzz::wellFramedAnswer(r)) {
            fprintf(stderr, "%s: an answer to the server is not well framed\n", target);
            return false;
        }
    if (!qorx::shadowRoot) return true;
    const std::string fault = shadowTreeFault(qorx::shadowRoot);
    if (!fault.empty()) fprintf(stderr, "%s: the shadow tree broke an invariant: %s\n", target, fault.c_str());
    return fault.empty();
}

// The host's stream after its set-up request cuts into whole requests by their own
// length fields (the long form's CARD32 when the short one is 0), none longer than
// maxBytes.
inline bool wholeHostRequests(const std::string& s, uint64_t maxBytes) {
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 4) return false;
        const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
        uint64_t bytes = uint64_t{p[2]} << 2 | uint64_t{p[3]} << 10;
        if (bytes == 0) {
            if (s.size() - at < 8) return false;
            bytes = (uint64_t{p[4]} | uint64_t{p[5]} << 8 | uint64_t{p[6]} << 16 | uint64_t{p[7]} << 24) * 4;
            if (bytes < 8) return false;
        }
        if (bytes > maxBytes || bytes > s.size() - at) return false;
        at += static_cast<size_t>(bytes);
    }
    return true;
}

}  // namespace qorxtest
