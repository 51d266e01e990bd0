// Reads arbitrary bytes as a monitor list and the host display's answers to what the
// monitor layout asks: byte 0 sets the switches (bit 0 monitors known, bit 1
// "FullScreen", bit 2 "MultipleWindowMode", bit 3 "XineramaSingleWindowMode"),
// byte 1 the monitor count (modulo 9), then per monitor INT16 x, y, CARD16 width,
// height and a primary byte, then per monitor set a CARD32 mask and a policy byte.
// Each GetProperty (the current desktop, the work areas, the frame extents),
// GetGeometry, GetWindowAttributes and QueryTree takes the next chunk of the input
// as its answer from byte 8 on (a detail byte, a 16-bit length, that many bytes);
// when the input runs out the host hangs up.  Runs the work-area read, the frame
// probe, the monitor layout with its usable-area probes and the size check, and
// checks that every probe window gave its local id back and that the layout's sets
// hold no more rectangles than monitors.
// fuzz-libs: qorx_display qor_engine qor_media qor_foundation qor_test_support
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/desktop.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "host_responder.h"
#include "proxy/display/fullscreen.h"
#include "proxy/display/host_clock.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitor_layout.h"
#include "proxy/display/monitors.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "support/plova_dispatch.h"

namespace {

bool answered(uint8_t major) { return major == 20 || major == 14 || major == 3 || major == 15; }

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return le16(p) | uint32_t{le16(p + 2)} << 16; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const int count = data[1] % 9;
    size_t at = 2;
    if (size < at + 9u * count + 10) return 0;
    auto* monitors = static_cast<XineramaScreenInfo*>(calloc(count + 1, sizeof(XineramaScreenInfo)));
    for (int i = 0; i < count; i++, at += 9) {
        const uint8_t* p = data + at;
        monitors[i] = {static_cast<int16_t>(le16(p)), static_cast<int16_t>(le16(p + 2)), le16(p + 4), le16(p + 6), 0, 0,
                       p[8]};
    }
    const cfgRec savedCfg = cfg;
    for (cfgModeRec& m : cfg.mode) {
        m.MonitorMask = le32(data + at);
        m.UseAllMonitors = data[at + 4] % 5;
        at += 5;
    }

    std::string config = "{\"LogLevel\":-1";
    config += std::string(",\"FullScreen\":") + (flags & 2 ? "1" : "0");
    config += std::string(",\"MultipleWindowMode\":") + (flags & 4 ? "1" : "0");
    config += std::string(",\"XineramaSingleWindowMode\":") + (flags & 8 ? "1" : "0") + "}";
    XCONFIGsetRoot(cJSON_Parse(config.c_str()));
    XCONFIGload();

    qortest::RecordingPio pio;
    qorxtest::RespondingHost host;
    if (!host.ok()) {
        free(monitors);
        cfg = savedCfg;
        return 0;
    }
    host.start(qorxtest::chunkAnswers(host, data, size, &at, answered));
    qorx::XioConnection* c = host.conn();
    qorx::gpXio = c;
    const QorDesktop saved = xdt;
    xdt.wm = flags & 4 ? 1 : 0;
    xdt.multiMonitor = flags & 1;
    xdt.supportRandR = xdt.supportXinerama = 0;
    xdt.xineramaMonitor = monitors;
    xdt.xineramaMonitors = count;
    qorx::atomMapResize(144);
    for (uint32_t i = 1; i < 144; i++) qorx::atomMap[i] = i <= 68 ? i : 300 + i;
    qorx::setHostIdRangeFromHost();
    qorx::resetLocalXID();
    xdt.shell = qorx::allocLocalXID();
    qorx::hostSleepMs = [](int) {};

    qorx::readHostWorkArea();
    qorx::measureFrameExtents();
    const uint32_t idsBefore = qorx::localXIDsInUse();
    qorx::updateMonitorLayoutForNegotiation();
    qorx::updateMonitorLayout();
    if (qorx::localXIDsInUse() != idsBefore) abort();
    for (const qorx::MonitorSet& s : qorx::monitorLayout.monitorSets) {
        if (s.lastIndex < -1 || s.lastIndex >= (count > 0 ? count : 1)) abort();
        if (s.lastIndex >= 0 && !s.rects) abort();
    }
    qorx::checkHostRootSize(pio.pio());

    qorx::gpXio = nullptr;
    qorx::clearHostMonitors();
    qorx::resetMonitorLayout();
    qorx::rootAdaptorShutdown();
    qorx::fullScreenState = qorx::FullScreenState{};
    qorx::wmFrame = qorx::WmFrameState{};
    qorx::hostSleepMs = qorx::hostSleepMsDefault;
    qorx::atomMapResize(0);
    qorx::resetLocalXID();
    xdt = saved;
    cfg = savedCfg;
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
    qorxtest::resetDesktopAfterHost();
    return 0;
}
