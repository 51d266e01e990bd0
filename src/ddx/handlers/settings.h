// The messages with which the server changes the client during a session: one
// numbered setting (window mode, client rebuild, sharing state, sequence number,
// synchronisation timing, desktop changes), the session configuration (a fragment
// merged into it or a whole new one, then applied again), the watermark text and the
// performance panel's data.  Engine thread unless an entry says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "ddx/handlers/plova_vector.h"

PLOVA_HANDLER(plPerformancePanel);  // 51: CARD8 kind, performance JSON
PLOVA_HANDLER(plChangeSettings);    // 55: CARD8 setting, CARD16 value (12: CARD64)
PLOVA_HANDLER(plLoadConfig);        // 99: CARD8 flags, JSON text (not terminated)
PLOVA_HANDLER(plWatermarkText);     // 128: the text with its terminating zero byte

// LoadConfig's flag: the text replaces the whole configuration.
inline constexpr uint8_t kLoadConfigReplace = 0x2;

// The share status the server set last (setting 10; 0: the session is not shared).
// Read by the GUI thread.
extern std::atomic<int> ShareStatus;

// The watermark text the server set last (up to 1023 bytes and a zero byte; empty
// before the first).  Written on the engine thread under a lock of its own: read it
// through watermarkText.
extern char szWatermarkText[1024];
// Any thread: a copy of the watermark text, valid until this thread's next call, or
// null while none is set.
const char* watermarkText();

// The synchronisation that setting 21 opens and setting 20 closes.
struct SettingsSync {
    bool open = false;
    uint64_t startTime = 0;  // the opening batch's receive time
};
SettingsSync settingsSyncState();

// Forgets the synchronisation, the share status and the watermark (tests and fuzz
// targets that start each case afresh).
void settingsReset();
