#include "ddx/handlers/settings.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "ddx/handlers/client.h"
#include "engine/plova_request.h"
#include "ddx/wm_glue.h"
#include "engine/desktop.h"
#include "engine/gui_calls.h"
#include "engine/negotiate.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/byte_order.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "xserver/include/dixstruct.h"

std::atomic<int> ShareStatus{0};
char szWatermarkText[1024];

namespace {

// Guards szWatermarkText: the engine thread writes it, the GUI thread reads it.
std::mutex watermarkLock;

SettingsSync syncState;  // engine thread only

// A configuration value to write: the key and its new item (owned until used).
struct CfgValue {
    const char* key;
    cJSON* item;
};

// Replaces the values of keys the configuration has (found without regard to case,
// as every reader looks them up); a key it lacks is not added.  The items are used
// or freed.  Nothing without a configuration.
void replaceExistingKeys(std::initializer_list<CfgValue> values) {
    const XconfigTree cur = XCONFIGroot();
    cJSON* next = cur ? cJSON_Duplicate(cur.get(), 1) : nullptr;
    bool changed = false;
    for (const CfgValue& v : values) {
        cJSON* old = next && v.item ? cJSON_GetObjectItem(next, v.key) : nullptr;
        if (!old) {
            cJSON_Delete(v.item);
            continue;
        }
        // The replacement keeps the member's name and place.
        v.item->string = strdup(old->string);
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

void settingWindowMode(PioPtr pio, uint16_t value) {
    if (value == 1)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(1)},
                             {"MultipleWindowModeWManager", cJSON_CreateString("Native")}});
    else if (value == 2)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(1)},
                             {"MultipleWindowModeWManager", cJSON_CreateString("X")}});
    else if (value == 0)
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(0)}});
    plReflectWindowModeChange(pio);
}

void settingRebuild(PioPtr pio, uint16_t value) {
    if (value == 1) {
        for (int i = 1; i < currentMaxClients; i++) {
            ClientPtr c = clients[i];
            if (!c) continue;
            c->closeDownMode = DestroyAll;
            CloseDownClient(c);
        }
        xdt.rebuildInProgress = 1;
    } else if (value == 0) {
        xdt.rebuildInProgress = 0;
        // The code-and-value request with code 3: the rebuild is done.
        static const uint8_t done[8] = {128, 38, 2, 0, 3, 0, 0, 0};
        (void)plovaSend(pio, done, sizeof done, true);
    }
}

void settingSharing(uint16_t value) {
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
    raise_signal_sharing(GUI_SHARING_STATUS, value, xdt.slave ? 1 : 0, xdt.paused ? 1 : 0,
                         xdt.input_enabled ? 1 : 0);
}

void settingSyncEnd(PioPtr pio, uint16_t value, uint64_t endTime) {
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

// The keys that change the root's size.
bool isScreenKey(const char* key) {
    static const char* const kKeys[] = {"UseAllMonitors", "FullScreen",  "SWMUseAllMonitors", "Width",
                                        "Height",         "CustomSize",  "CustomWidth",       "CustomHeight"};
    for (const char* k : kKeys)
        if (strcasecmp(key, k) == 0) return true;
    return false;
}

// Takes the members of update one by one from the front into tree, each replacing
// the member of the same name (found without regard to case, the readers' rule) in
// its place or added at the end.  Until a screen-size key has been seen, a
// "ScalingMode" on an unshared session of this client's own ends the merge: the
// members behind it are dropped.  True when the screen parameters changed.
bool mergeMembers(cJSON* tree, cJSON* update) {
    const bool stopAtScaling = ShareStatus.load() == 0 && !xdt.slave;
    bool screenChanged = false;
    while (cJSON* m = update->child) {
        cJSON_DetachItemViaPointer(update, m);
        const char* key = m->string ? m->string : "";
        if (cJSON* old = cJSON_GetObjectItem(tree, key))
            cJSON_ReplaceItemViaPointer(tree, old, m);
        else
            cJSON_AddItemToArray(tree, m);  // keeps the member's own name
        if (screenChanged) continue;
        if (isScreenKey(key)) {
            screenChanged = true;
        } else if (stopAtScaling && strcasecmp(key, "ScalingMode") == 0) {
            screenChanged = true;
            break;
        }
    }
    return screenChanged;
}

}  // namespace

const char* watermarkText() {
    thread_local char copy[sizeof szWatermarkText];
    std::lock_guard<std::mutex> lock(watermarkLock);
    if (!szWatermarkText[0]) return nullptr;
    memcpy(copy, szWatermarkText, sizeof copy);
    return copy;
}

SettingsSync settingsSyncState() { return syncState; }

void settingsReset() {
    syncState = SettingsSync{};
    ShareStatus.store(0);
    std::lock_guard<std::mutex> lock(watermarkLock);
    memset(szWatermarkText, 0, sizeof szWatermarkText);
}

PLOVA_HANDLER(plChangeSettings) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t setting = 0;
    if (!in.u8(&setting)) return BadLength;
    if (setting == 12) {
        uint64_t sequence = 0;
        if (!in.u64(&sequence)) return BadLength;
        plovaSetSequence(sequence);
        return Success;
    }
    uint16_t value = 0;
    if (!in.u16(&value)) return BadLength;
    switch (setting) {
    case 6: settingWindowMode(pio, value); break;
    case 7: settingRebuild(pio, value); break;
    case 9:
        replaceExistingKeys({{"MultipleWindowMode", cJSON_CreateNumber(value)}});
        plReflectWindowModeChange(pio);
        break;
    case 10: settingSharing(value); break;
    case 20: settingSyncEnd(pio, value, endTime); break;
    case 21:
        syncState.startTime = startTime;
        syncState.open = true;
        break;
    case 23: notify_desktop_changes(pio, -1, -1, 1); break;
    default: break;  // not a setting of this client
    }
    return Success;
}

PLOVA_HANDLER(plLoadConfig) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t flags = 0;
    if (!in.u8(&flags)) return BadLength;
    if (in.empty()) return Success;
    // The text has no terminator: it is parsed within its length.
    const WireCursor text = in.rest();
    cJSON* parsed = cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.remaining());
    if (!parsed || !cJSON_IsObject(parsed)) {
        // A configuration is an object: anything else would leave the readers none.
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "LoadConfig: the configuration text is not a JSON object\n");
        cJSON_Delete(parsed);
        return Success;
    }
    bool screenChanged = false;
    const XconfigTree cur = XCONFIGroot();
    if ((flags & kLoadConfigReplace) || !cur) {
        XCONFIGsetRoot(parsed);
    } else {
        cJSON* next = cJSON_Duplicate(cur.get(), 1);
        if (!next) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "LoadConfig: out of memory copying the configuration\n");
            cJSON_Delete(parsed);
            return Success;
        }
        screenChanged = mergeMembers(next, parsed);
        cJSON_Delete(parsed);
        XCONFIGsetRoot(next);
    }
    XCONFIGload();
    raise_signal(GUI_UPDATE_CONFIG);
    linuxSetupWindowMode();
    reloadProfile();
    if (screenChanged) linuxScreenParametersChanged(pio, 1);
    return Success;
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

PLOVA_HANDLER(plPerformancePanel) {
    WireCursor in;
    if (int rc = plovaRequest(data, size, 1, &in)) return rc;
    uint8_t kind = 0;
    if (!in.u8(&kind)) return BadLength;
    if (kind != 0) return BadRequest;
    const WireCursor text = in.rest();
    if (proxyPerfData)
        (void)perfDataReceive(proxyPerfData, reinterpret_cast<const char*>(text.data()), text.remaining());
    return Success;
}
