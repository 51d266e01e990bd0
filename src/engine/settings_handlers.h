// ChangeSettings (Plova opcode 55), with which the server changes the client's
// parameters during a session: CARD8 sub-code, then CARD16 value (CARD64 for 12; a
// second CARD16, the height, for 8).
//
// The frame reads the fields and does what both programs do alike: 6 edits the
// window-mode keys of the configuration, 7 keeps rebuildInProgress and answers the
// end of a rebuild, 10 keeps the sharing state, 12 sets the packet sequence, 21 and
// 20 time the server's synchronisation probe.  What differs by program goes through
// settingsChangeOps; a null entry ignores its sub-codes and reads nothing past the
// value.  A payload without its sub-code or value is refused (16); a short sub-code
// 8, the sub-codes without a meaning and those above 23 are ignored.  Engine thread
// only (settingsChangeOps is filled at start-up, before any session).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include <cjson/cJSON.h>

#include "engine/plova_handlers.h"
#include "engine/plova_request.h"

PLOVA_HANDLER(plChangeSettings);  // 55

// The entries of what the sub-codes change in each program.  Each runs on the
// engine thread, which holds pioLock for reading.
struct SettingsChangeOps {
    // 6 (after the frame's key edit) and 9: the window mode.
    void (*windowMode)(PioPtr pio, uint8_t sub, uint16_t value);
    // 7: with value 1 a rebuild of the session's windows starts (before the frame
    // sets rebuildInProgress); any other value (0: the rebuild is done) is passed as
    // well, before the frame answers it.
    void (*rebuild)(PioPtr pio, uint16_t value);
    // 1 (width), 2 (height) and 8 (both): a root size; the one a sub-code does not
    // carry is 0.
    void (*rootSize)(uint8_t sub, uint16_t width, uint16_t height);
    // 3: the colour depth.
    void (*depth)(uint16_t value);
    // 10: the sharing state, after the frame has set the paused flag and the share
    // status, before GUI_SHARING_STATUS is raised.  Not for the desktop-count values
    // (low byte 0x7e or 0x7f).
    void (*sharingChanged)(uint16_t value);
    // 23: the layout of the local desktops changed.
    void (*desktopLayout)(PioPtr pio);
};

// The entries in force (all null at start); the display layer's installer fills them.
extern SettingsChangeOps settingsChangeOps;

// The share status the server set last (sub-code 10; 0: the session is not shared).
// Read by the GUI thread.
extern std::atomic<int> ShareStatus;

// A configuration value to write: the key and its new item (owned until used).
struct CfgValue {
    const char* key;
    cJSON* item;
};

// Replaces the values of keys the configuration has (found without regard to case,
// as every reader looks them up); a key it lacks is not added.  The items are used
// or freed.  Nothing without a configuration.
void replaceExistingKeys(std::initializer_list<CfgValue> values);

// The synchronisation that sub-code 21 opens and sub-code 20 closes.
struct SettingsSync {
    bool open = false;
    uint64_t startTime = 0;  // the opening batch's receive time
};
SettingsSync settingsSyncState();

// Forgets the synchronisation and the share status (tests and fuzz targets that
// start each case afresh).
void settingsChangeReset();
