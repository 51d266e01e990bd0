// Reads arbitrary bytes as what the host display answers to the adaptor's own
// queries and sends it as events: the first byte picks the window-manager mode, the
// next 32 are a RANDR screen-change event, and each GetProperty (the current
// desktop, the work areas, the frame extents, the keyboard properties, the adaptor's
// title), GetGeometry, GetWindowAttributes and QueryTree takes the next chunk of the
// input as its answer from byte 8 on (a detail byte (the format of a property),
// a 16-bit length, then that many bytes).  When the input runs out the host hangs up.
// Runs the work-area read, the frame probe, the GUI's adaptor-ready event, the quit
// geometry, the screen-change handler, a property forwarded to the server and the
// adaptor's destruction.
// fuzz-libs: qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/desktop.h"
#include "host_responder.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_state.h"
#include "proxy/display/root_adaptor.h"
#include "proxy/display/toplevel.h"
#include "support/plova_dispatch.h"

namespace {

bool answered(uint8_t major) { return major == 20 || major == 14 || major == 3 || major == 15; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 33) return 0;
    const int wm = data[0] % 4;
    uint8_t event[32];
    memcpy(event, data + 1, 32);
    size_t at = 33;
    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) return 0;
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));

    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    const QorDesktop saved = xdt;
    xdt.wm = wm;
    xdt.multiMonitor = 0;
    xdt.supportRandR = xdt.supportXinerama = 0;
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    const uint32_t base = static_cast<uint32_t>(c->setup->resource_id_base);
    xdt.shell = base | 1;
    xdt.root_title = bfromcstr("Title");
    qorx::rootAdaptor.adaptorWindow = base | 2;
    qorx::rootAdaptor.adaptorTitle = strdup("Title");
    qorx::hostSleepMs = [](int) {};

    qorx::readHostWorkArea();
    qorx::measureFrameExtents();
    uint8_t ready[22] = {0, 0};
    qorx::xioPut32(ready + 10, 640);
    qorx::xioPut32(ready + 14, 480);
    qorx::applyLocalWindowEvent(pio.pio(), ready, sizeof ready);
    int geometry[5];
    qorx::adaptorQuitGeometry(geometry);
    SharedPio = pio.pio();
    qorx::onRRScreenChangeNotify(c, event);
    SharedPio = nullptr;
    qorx::forwardHostProperty(0, 133, 1, pio.pio());
    qorx::setAdaptorSizeHints(1);
    qorx::destroyAdaptorWindow();

    qorx::gpXio = nullptr;
    qorx::rootAdaptorShutdown();
    qorx::wmFrame = qorx::WmFrameState{};
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
    qorx::atomMapResize(0);
    bdestroy(xdt.root_title);
    xdt = saved;
    qorxtest::resetDesktopAfterHost();
    return 0;
}
