// What the server sends that the signal pump reads: the chunks of a trace-file or
// server-log download (the first chunk may be the size), the proxy and target host
// texts, and messages with their code and severity.  Byte 0 picks the kind; then
// chunks follow, each as a little-endian CARD16 length and that many bytes (cut at the
// end of the input).  The downloads write to /dev/null; no session exists, so the
// answers are dropped.
// fuzz-libs: qor_gui
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/signals.h"
#include "gui/engine_monitor.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"

namespace {

// Stands in for the main window: the pump needs only an object with the signals.
GtkWidget* mainWindowStandIn() {
    static GObject* obj = [] {
        mainWndRegisterSignals(G_TYPE_OBJECT);
        return static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    }();
    return reinterpret_cast<GtkWidget*>(obj);
}

void drain() {
    while (EngineSignal s = engine2gui_signal()) engineMonitorDispatch(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    MainWnd = mainWindowStandIn();
    const int kind = data[0] % 4;
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t at = 1; at + 2 <= size;) {
        size_t n = data[at] | (data[at + 1] << 8);
        at += 2;
        if (n > size - at) n = size - at;
        chunks.emplace_back(data + at, data + at + n);
        at += n;
    }
    if (kind <= 1) fpProxyFile = fopen("/dev/null", "w");
    bool second = false;
    for (const auto& c : chunks) {
        switch (kind) {
        case 0: raise_signal_bytes(GUI_FILE_READ, c.data(), c.size()); break;
        case 1: raise_signal_bytes(GUI_LOG_FILE_READ, c.data(), c.size()); break;
        case 2:
            raise_signal_bytes(second ? GUI_TARGET_HOST_INFO : GUI_PROXY_HOSTNAME, c.data(), c.size());
            second = !second;
            break;
        default: {
            int32_t code = 0, severity = 0;
            if (c.size() >= 8) {
                memcpy(&code, c.data(), 4);
                memcpy(&severity, c.data() + 4, 4);
            }
            raise_signal_message(GUI_MSG, code, severity, c.data(), c.size());
            break;
        }
        }
        drain();
    }
    if (guiProxyHostname().size() > 255 || guiTargetHostName().size() > 255 || guiTargetHostIP().size() > 255)
        __builtin_trap();
    guiDownloadReset();
    was_connection_terminated = 0;
    return 0;
}
