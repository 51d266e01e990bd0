// qorc's side of the settings: the entries of the settings sub-codes that act in the
// embedded X server (the shared frame is engine/settings_handlers.h; the session
// configuration and the performance panel's data are engine/session_handlers.h) and
// the watermark text.  Engine thread unless an entry says otherwise.
#pragma once

#include <cstdint>

#include "ddx/handlers/plova_vector.h"
#include "engine/session_handlers.h"
#include "engine/settings_handlers.h"

PLOVA_HANDLER(plWatermarkText);  // 128: the text with its terminating zero byte

// qorc's entries: 6 and 9 apply the window mode in the X server (9 sets
// "MultipleWindowMode" to the value first), 7 with 1 closes the session's X clients,
// 23 sends the desktop changes at once; the other sub-codes have no entry.
SettingsChangeOps ddxSettingsChangeOps();

// The watermark text the server set last (up to 1023 bytes and a zero byte; empty
// before the first).  Written on the engine thread under a lock of its own: read it
// through watermarkText.
extern char szWatermarkText[1024];
// Any thread: a copy of the watermark text, valid until this thread's next call, or
// null while none is set.
const char* watermarkText();

// Forgets the synchronisation, the share status and the watermark (tests and fuzz
// targets that start each case afresh).
void settingsReset();
