#include "ddx/handlers/settings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "ddx/handlers/client.h"
#include "ddx/wm_glue.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "xserver/include/dixstruct.h"

char szWatermarkText[1024];

namespace {

// Guards szWatermarkText: the engine thread writes it, the GUI thread reads it.
std::mutex watermarkLock;

// qorc's entries of the settings sub-codes.

// 6 and 9: the window mode is applied in the embedded X server; 9 sets the mode key
// to the value first.
void windowMode(PioPtr pio, uint8_t sub, uint16_t value) {
    if (sub == 9) replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(value)}});
    plReflectWindowModeChange(pio);
}

// 7 with 1: every X client of the session is closed.
void rebuild(PioPtr, uint16_t value) {
    if (value != 1) return;
    for (int i = 1; i < currentMaxClients; i++) {
        ClientPtr c = clients[i];
        if (!c) continue;
        c->closeDownMode = DestroyAll;
        CloseDownClient(c);
    }
}

// 23: the desktop changes are sent at once.
void desktopLayout(PioPtr pio) { notify_desktop_changes(pio, -1, -1, 1); }

}  // namespace

const char* watermarkText() {
    thread_local char copy[sizeof szWatermarkText];
    std::lock_guard<std::mutex> lock(watermarkLock);
    if (!szWatermarkText[0]) return nullptr;
    memcpy(copy, szWatermarkText, sizeof copy);
    return copy;
}

SettingsChangeOps ddxSettingsChangeOps() {
    SettingsChangeOps ops{};
    ops.windowMode = windowMode;
    ops.rebuild = rebuild;
    ops.desktopLayout = desktopLayout;
    return ops;
}

void settingsReset() {
    settingsChangeReset();
    std::lock_guard<std::mutex> lock(watermarkLock);
    memset(szWatermarkText, 0, sizeof szWatermarkText);
}

PLOVA_HANDLER(plWatermarkText) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 0, &in)) return rc;
    const uint32_t n = std::min<uint32_t>(size, sizeof szWatermarkText - 1);
    if (n == 0) return Success;  // no bytes differ from the stored ones
    bool wasSet = false;
    {
        std::lock_guard<std::mutex> lock(watermarkLock);
        if (memcmp(szWatermarkText, in.data(), n) == 0) return Success;
        wasSet = szWatermarkText[0] != 0;
        memset(szWatermarkText, 0, sizeof szWatermarkText);
        // At most n - 1 bytes and the terminator: the payload's own terminator may be
        // missing, so nothing reads it as a string.
        if (n > 1) memcpy(szWatermarkText, in.data(), n - 1);
    }
    if (wasSet) raise_signal(GUI_UPDATE_WATERMARK);
    return Success;
}
