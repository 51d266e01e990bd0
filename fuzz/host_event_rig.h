// The session side that the fuzz targets of host events share: qorcx's tables as
// engine start leaves them (session atoms 1 to 143, the id ranges, the reverse and
// frame maps), a session root with mapped top-levels whose first one is framed by a
// window manager's frame, and the reset between inputs.  Header-only: it calls into
// the display library, which the support libraries do not link.
#pragma once

#include <cstdint>

#include "engine/desktop.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/toplevel.h"
#include "shadow_harness.h"
#include "support/plova_dispatch.h"

namespace qorxtest {

// The window type's free callback of these targets: the top-level record goes too.
inline uint32_t freeWithTopLevelRecord(void* value, uint32_t id) {
    qorx::releaseQorAdjust(static_cast<qorx::ShadowWindow*>(value));
    return freeShadowWindowStandIn(value, id);
}

// Session atoms (1 to 68 themselves, the engine's from 369 on), the remote and host id
// ranges, the reverse map and the frame map, on the host connection `c`.
inline void prepareHostTables(qorx::XioConnection* c) {
    qorx::gpXio = c;
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    qorx::setRemoteIdMask(0x1FFFFF);
    qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::createWmWinTable();
}

struct SessionWindows {
    qorx::ShadowWindow* root = nullptr;
    qorx::ShadowWindow* tops[2] = {};
    uint32_t frame = 0x600001;  // the first top-level's frame
};

// The session root 0x200001 and `count` (1 or 2) mapped top-levels from 0x200002 on,
// 50 pixels apart; needs a ShadowScreen alive.
inline SessionWindows makeSessionWindows(int count) {
    SessionWindows s;
    qorx::setDeleteType(qorx::RES_WINDOW, freeWithTopLevelRecord);
    s.root = qorx::CreateWindow(0x200001, 0, 0, 0, 1280, 1024, 0, 24, 1);
    s.root->flags |= qorx::WIN_MAPPED | qorx::WIN_REALIZED | qorx::WIN_VIEWABLE;
    for (int i = 0; i < count && i < 2; i++) {
        s.tops[i] = qorx::CreateWindow(0x200002 + i, 0x200001, int16_t(10 + 50 * i), 20, 200, 100, 0, 24, 1);
        qorx::adjustTopLevelWindow(s.tops[i]);
        qorx::MapWindow(s.tops[i]);
    }
    if (s.tops[0] && s.tops[0]->qorAdjust) {
        s.tops[0]->qorAdjust->frameWindow = s.frame;
        qorx::_wmWin->put(s.frame, s.tops[0]);
    }
    return s;
}

// What an input left behind, cleared for the next one (the caller restores xdt).
inline void releaseHostTables() {
    qorx::resetHostInput();
    qorx::resetHostStructure();
    qorx::hostProfile = qorx::HostProfile{};
    qorx::gpXio = nullptr;
    qorx::rootAdaptorShutdown();
    qorx::atomMapResize(0);
    qortest::drainSignals();
}

}  // namespace qorxtest
