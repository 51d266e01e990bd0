// The settings, configuration, watermark, performance-data and selection messages
// through the real handler table: every ChangeSettings setting (window mode, client
// rebuild, sharing state, sequence number, synchronisation, desktop changes),
// LoadConfig merges and replacements of the configuration with its reload, the
// watermark's bounds, performance data into the server's counter store, and the
// selection chunks with the GUI's read-back of the held selection.
//   Input: Plova packets (opcode, length byte, 255 = a 32-bit length follows,
//   payload); the opcode byte picks an entry of the list below by its remainder.
// fuzz-libs: qor_ddx qor_engine_x qor_test_xscreen
#include <cjson/cJSON.h>

#include <cstring>

#include "ddx/handlers/selection.h"
#include "ddx/handlers/settings.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "plova_harness.h"

namespace {

const char* const kConfig =
    R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"Native","ScalingMode":1,"Width":800,"Height":600,)"
    R"("LogLevel":-1})";

// Every offer reads the held selection back, as the GUI does, and checks its end.
void offer(int) {
    uint8_t* data = nullptr;
    size_t length = 0;
    int format = -1;
    getSelection(&data, &length, &format);
    if (data && data[length] != 0) abort();
}

// Each input starts from the same configuration and state, with an empty server
// counter store (the inputs name counters of their own, which a store keeps).
void startAfresh() {
    if (proxyPerfData) perfDataFreeContext(proxyPerfData);
    proxyPerfData = perfDataNewContext();
    XCONFIGsetRoot(cJSON_Parse(kConfig));
    XCONFIGload();
    KpzUtilSetLogLevel(-1);
    settingsReset();
    selectionReset();
    xdt.slave = 0;
    xdt.paused = 0;
    xdt.rebuildInProgress = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plovafuzz::Harness harness({51, 55, 70, 99, 128}, {38, 40, 50, 65, 85});
    static bool once = [] {
        engineGuiCalls.copyDataToDesktop = offer;
        harness.beforeReset = startAfresh;
        startAfresh();
        return true;
    }();
    (void)once;
    harness.run(data, size);
    return 0;
}
