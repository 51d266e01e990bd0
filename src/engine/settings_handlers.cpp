/*
 * Applies the settings the server changes during a session: plChangeSettings reads the sub-code
 * and its value, then calls a helper or an entry of settingsChangeOps directly. For the window
 * mode the configuration is edited first, so the entry already finds the new keys. Sub-code 21
 * leaves its start time in syncState, from which a later 20 works out the elapsed time it sends
 * back. ShareStatus is atomic because another thread reads it, while syncState has no lock and
 * must stay on the engine thread.
 */
#include "engine/settings_handlers.h"

#include <algorithm>
#include <cstring>

#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/byte_order.h"
#include "foundation/perf_data.h"

SettingsChangeOps settingsChangeOps{};
std::atomic<int> ShareStatus{0};

namespace {

SettingsSync syncState;  // engine thread only

// Value 1 or 2 turns the multiple-window mode on with the manager "Native" or "X", 0 turns it off
// and leaves the manager key alone, and other values edit nothing. The entry is called for every
// value and without a null test, so the caller has to make that test.
void settingWindowMode(PioPtr pio, uint16_t value) {
    if (value == 1)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(1)},
                             {"MultipleWindowModeWManager", cJSON_CreateString("Native")}});
    else if (value == 2)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(1)},
                             {"MultipleWindowModeWManager", cJSON_CreateString("X")}});
    else if (value == 0)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(0)}});
    settingsChangeOps.windowMode(pio, 6, value);
}

void settingRebuild(PioPtr pio, uint16_t value) {
    if (value == 1) {
        // Without an entry no rebuild starts, so the flag is not raised either. With one, the
        // entry runs while rebuildInProgress still has its earlier value.
        if (!settingsChangeOps.rebuild) return;
        settingsChangeOps.rebuild(pio, value);
        xdt.rebuildInProgress = 1;
    } else {
        // A value of 0 clears the flag and is answered even without an entry; values from 2 up
        // only reach the entry.
        if (settingsChangeOps.rebuild) settingsChangeOps.rebuild(pio, value);
        if (value != 0) return;
        xdt.rebuildInProgress = 0;
        // The code-and-value request with code 3: the rebuild is done.
        static const uint8_t done[8] = {128, 38, 2, 0, 3, 0, 0, 0};
        (void)plovaSend(pio, done, sizeof done, true);
    }
}

void settingSharing(uint16_t value) {
    // With these two low bytes the high byte is a desktop count: 0x037f passes on 3 desktops and
    // share-suspended 1, 0x037e the same count and 0. The return keeps such values out of
    // ShareStatus and the paused flag.
    const uint8_t low = value & 0xFF;
    if (low == 0x7e || low == 0x7f) {
        if (QORisMasterDesktop() && engineGuiCalls.setNumberOfDesktops)
            engineGuiCalls.setNumberOfDesktops(value >> 8);
        if (engineGuiCalls.setShareSuspended) engineGuiCalls.setShareSuspended(low == 0x7f ? 1 : 0);
        return;
    }
    if (value == 1 && xdt.paused) xdt.paused = 0;
    if (value == 2 && !xdt.paused) xdt.paused = 1;
    ShareStatus.store(value);
    if (settingsChangeOps.sharingChanged) settingsChangeOps.sharingChanged(value);
    raise_signal_sharing(GUI_SHARING_STATUS, value, xdt.slave ? 1 : 0, xdt.paused ? 1 : 0,
                         xdt.input_enabled ? 1 : 0);
}

void settingSyncEnd(PioPtr pio, uint16_t value, uint64_t endTime) {
    // An end that is not after the start gives 0 instead of a wrapped difference, and a span too
    // long for the CARD32 field is capped at its maximum.
    const uint64_t span = endTime > syncState.startTime ? endTime - syncState.startTime : 0;
    const uint32_t elapsed = static_cast<uint32_t>(std::min<uint64_t>(span, 0xFFFFFFFFu));
    uint8_t answer[12] = {128, 38, 3, 0, 20, 0};
    putLeCARD16(answer + 6, value);
    putLeCARD32(answer + 8, elapsed);
    (void)plovaSend(pio, answer, sizeof answer, true);
    if (syncState.open) {
        perfDataItem flushes{};
        if (perfDataFind(nullptr, "flushes", &flushes)) perfDataAdd(&flushes, 1);
        syncState.open = false;
    }
}

}  // namespace

void replaceExistingKeys(std::initializer_list<CfgValue> values) {
    const XconfigTree cur = XCONFIGroot();
    // The edit is made on a deep copy, so a reader holding the current tree never sees it half
    // changed. The copy becomes the root in one step, or is deleted when no key was replaced.
    cJSON* next = cur ? cJSON_Duplicate(cur.get(), 1) : nullptr;
    bool changed = false;
    for (const CfgValue& v : values) {
        // A missing configuration, an item that could not be created and an absent key all give
        // null here, and the item is then freed.
        cJSON* old = next && v.item ? cJSON_GetObjectItem(next, v.key) : nullptr;
        if (!old) {
            cJSON_Delete(v.item);
            continue;
        }
        // The replacement keeps the member's name and place.
        v.item->string = strdup(old->string);
        // On success the tree owns the new item and the old one is gone; on failure the item is
        // still ours to delete, together with its copied name.
        if (!v.item->string || !cJSON_ReplaceItemViaPointer(next, old, v.item)) {
            cJSON_Delete(v.item);
            continue;
        }
        changed = true;
    }
    if (changed)
        XCONFIGsetRoot(next);
    else
        cJSON_Delete(next);
}

SettingsSync settingsSyncState() { return syncState; }

void settingsChangeReset() {
    syncState = SettingsSync{};
    ShareStatus.store(0);
}

PLOVA_HANDLER(plChangeSettings) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t setting = 0;
    if (!in.u8(&setting)) return BadLength;
    // Handled before the common 16-bit read, because this sub-code is followed by a CARD64
    // instead.
    if (setting == 12) {
        uint64_t sequence = 0;
        if (!in.u64(&sequence)) return BadLength;
        plovaSetSequence(sequence);
        return Success;
    }
    uint16_t value = 0;
    if (!in.u16(&value)) return BadLength;
    const SettingsChangeOps& ops = settingsChangeOps;
    switch (setting) {
    case 1:
        if (ops.rootSize) ops.rootSize(setting, value, 0);
        break;
    case 2:
        if (ops.rootSize) ops.rootSize(setting, 0, value);
        break;
    case 3:
        if (ops.depth) ops.depth(value);
        break;
    case 6:
        if (ops.windowMode) settingWindowMode(pio, value);
        break;
    case 7: settingRebuild(pio, value); break;
    case 8: {
        uint16_t height = 0;
        if (ops.rootSize && in.u16(&height)) ops.rootSize(setting, value, height);
        break;
    }
    case 9:
        if (ops.windowMode) ops.windowMode(pio, setting, value);
        break;
    case 10: settingSharing(value); break;
    case 20: settingSyncEnd(pio, value, endTime); break;
    case 21:
        syncState.startTime = startTime;
        syncState.open = true;
        break;
    case 23:
        if (ops.desktopLayout) ops.desktopLayout(pio);
        break;
    default: break;  // not a setting of this client
    }
    return Success;
}
