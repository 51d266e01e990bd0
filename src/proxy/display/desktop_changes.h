// What qorcx tells the server of the host display's desktop beside the device
// document: the desktop-change message (minor 85) with the root sizes and the
// monitors, the monitor list in its JSON form, and the monitor set of each window
// mode from the session configuration.
//
// Threads: the engine thread.
#pragma once

#include <cjson/cJSON.h>

#include <vector>

#include "engine/device_info.h"
#include "engine/pio.h"

namespace qorx {

// Set by the root adaptor while it reports a resize of its own window: the
// multiple-window root is then left out of the desktop-change message.
extern int fFromDynamicRoot;
// Set by the session handlers when the server wants the client's root again;
// consumed by the next desktop-change message.
extern int pendingClientRootUpdate;
// The mode index selectHostMonitors last worked on.
extern int lastSelectedMonitorMode;

// The monitor span rule of the profile: "XineramaSingleWindowMode" (default 1), 0 in
// multiple-window mode.
bool xineramaSingleWindowMode();

// The monitor list in the device document's form.
std::vector<DeviceMonitor> hostMonitorList();
// A new JSON array of the monitor list: {"x", "y", "width", "height", "widthMM" and
// "heightMM" when both are known, "primary": true for a primary monitor}.
cJSON* jsonHostMonitors();

// Fills cfg.mode[mode] (its mask from the configuration key, a list of monitor
// numbers from 1, when the mode uses a list), cfg.sysMonitorMask and
// cfg.sysMonitorCount.  A list item that is not a number or a boolean, or whose value
// is outside 1 to 32, names no monitor.
void selectHostMonitors(int mode, const char* key);

// Sends the desktop-change message: the three root sizes (the multiple-window one
// left out while fFromDynamicRoot is set), the monitors when a window manager mode
// is on or the span rule holds, and "client root update": "on" once after the server
// asked for it, when the scaling mode is off.  Flushed when it was sent.
void notify_desktop_changes(PioPtr pio);

}  // namespace qorx
