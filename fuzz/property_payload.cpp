// qorcx's window properties and atom numbers from the server through its handler
// table (slot 64, the property of a window; slot 111, the number of a host atom),
// with the host connection on a scripted host that answers its set-up and then hangs
// up.  Before each input the session root (0x11), a top-level 0x13 with its child
// 0x14 and a pixmap 0x15 are made through their slots, and two properties wait for
// host atoms 0x500 (of 0x13) and 0x501 (of a window that does not exist).  Besides
// reading nothing past the payloads (AddressSanitizer), every request written to the
// host must be framed as its length says, every answer to the server must be well
// framed, the atom map must stay below its limit and the shadow tree keep its
// invariants.
//   Input: a flags byte (bits 0-1: the window-manager mode, bit 2: the position hints
//   flag of the host extensions, bit 3: "AllProps", bit 4: BIG-REQUESTS), then Plova
//   packets (opcode, length byte, 255 = a 32-bit length follows, payload); the opcode
//   byte picks 64 or 111 by its remainder.
// Seeds: fuzz/property_payload_seeds.py writes them.
// fuzz-libs: qorx_engine qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/desktop.h"
#include "proxy/bridge/atom_map.h"
#include "proxy/display/host_profile.h"
#include "proxy/display/host_state.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/translate/shadow_hooks.h"
#include "qorx_table_run.h"

namespace {

constexpr uint8_t kOpcodes[] = {64, 111};

constexpr uint32_t kMaxWords = 4194303;

void check(bool ok, const char* what) {
    if (ok) return;
    fprintf(stderr, "property_payload: %s\n", what);
    abort();
}

void makeObjects(PioPtr pio) {
    const PlovaHandlerLayer& layer = qorx::qorxHandlerLayer();
    const uint8_t root[14] = {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x2c, 1, 200, 0, 24};
    const uint8_t top[27] = {0x13, 0, 0, 0, 0x11, 0, 0, 0, 0, 10, 0, 10, 0, 100, 0, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t child[27] = {0x14, 0, 0, 0, 0x13, 0, 0, 0, 0, 5, 0, 5, 0, 20, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t pixmap[14] = {0x15, 0, 0, 0, 1, 0, 0, 0, 0, 16, 0, 16, 0, 24};
    (void)layer.plovaVector[1](pio, root, sizeof root, 1, 2);
    (void)layer.plovaVector[72](pio, top, sizeof top, 1, 2);
    (void)layer.plovaVector[72](pio, child, sizeof child, 1, 2);
    (void)layer.plovaVector[1](pio, pixmap, sizeof pixmap, 1, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    qorxtest::QorxTableRun run;
    if (!run.ok) return 0;
    (void)qorx::setHostIdRangeFromHost();
    qorx::resetHostToRemoteMap();
    qorx::qorxInstallHandlerLayer();
    static qorx::ShadowScreenOps ops = [] {
        qorx::ShadowScreenOps o{};
        qorx::fillShadowScreenOps(&o);
        return o;
    }();
    qorx::ShadowScreenOps* savedOps = qorx::shadowScreenOps;
    qorx::shadowScreenOps = &ops;
    const qorx::HostExtensions savedExt = qorx::hostExt;
    const qorx::HostProfile savedProfile = qorx::hostProfile;
    const uint32_t savedExtFlags = qorx::hostExtensionFlags;
    const int savedWm = xdt.wm;
    xdt.wm = flags & 3;
    qorx::hostExtensionFlags = (flags & 4) ? qorx::kHostExtWmHintsPosition : 0;
    qorx::hostProfile.allProps = (flags & 8) != 0;
    qorx::hostExt.bigRequests.major = (flags & 16) ? 133 : 0;
    qorx::XioSetup* setup = run.host.conn()->setup;
    const uint32_t savedMax = setup->maximum_request_length;
    if (flags & 16) setup->maximum_request_length = kMaxWords;
    // The atom map as engine start leaves it (host atoms made up: no round trips).
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    SharedPio = run.pio.pio();
    makeObjects(run.pio.pio());
    (void)qorx::atomWaitAdd(0x500, 0x13, 0x500);
    (void)qorx::atomWaitAdd(0x501, 0x1FF, 0x501);
    run.pio.requests.clear();
    run.dispatch(data + 1, size - 1, kOpcodes, sizeof kOpcodes, [](const std::vector<qortest::plova::Bytes>& answers) {
        for (const auto& r : answers)
            check(plovafuzz::wellFramedAnswer(r), "an answer to the server is not well framed");
        check(qorx::atomMapCount <= qorx::kAtomNumberLimit, "the atom map grew past its limit");
        if (qorx::shadowRoot) {
            const std::string fault = qorxtest::shadowTreeFault(qorx::shadowRoot);
            if (!fault.empty()) fprintf(stderr, "property_payload: %s\n", fault.c_str());
            check(fault.empty(), "the shadow tree broke an invariant");
        }
    });
    SharedPio = nullptr;
    qorx::atomWaitRelease();
    qorx::destroyAdaptorWindow();
    qorx::FreeAllResources();
    run.host.finish();
    check(qorxtest::wholeHostRequests(run.host.sent(), uint64_t{setup->maximum_request_length} * 4),
          "a host request is not framed as its length says");
    setup->maximum_request_length = savedMax;
    qorx::atomMapResize(0);
    qorx::hostExt = savedExt;
    qorx::hostProfile = savedProfile;
    qorx::hostExtensionFlags = savedExtFlags;
    qorx::shadowScreenOps = savedOps;
    xdt.wm = savedWm;
    return 0;
}
