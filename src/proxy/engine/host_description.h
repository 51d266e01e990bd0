// What the negotiation of qorcx tells the server of the host display: the root sizes
// of the three window modes from the host's monitors, and the facts of the device
// document (visuals and depth, extensions, cursor size, RENDER version, monitors,
// the video-mode object, the window-manager line and the work area).
//
// Threads: the engine thread (negotiation), which alone uses the host connection.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/device_info.h"

namespace qorx {

// The step that fills cfg.nf and cfg.fs from the monitors and the window modes'
// monitor sets (the full-screen code installs it; null until then).
extern void (*updateMonitorLayoutStep)();

// EngineDisplayOps::computeRootSizes: with monitors (xdt.multiMonitor) the monitor
// query and the monitor sets, then the single-window and full-screen roots from
// cfg.nf and cfg.fs in pixels and in millimetres at the host screen's own ratio;
// false (the configuration's sizes stay in force) without monitors or while the
// layout is not known.
bool hostComputeRootSizes();

// EngineDisplayOps::fillDeviceFacts.
void hostFillDeviceFacts(DeviceFacts* facts);

// "Window Manager: " and the name of the host's window manager (with the Mutter
// version when it tells one), or "unknown".
std::string windowManagerLine();

// The work area for a window manager mode: with host desktops known, the first
// desktop less the frame the window manager puts around the shell window (mapped
// for the measure, with a bounded wait for its map); otherwise the single-window
// root.  Sets frameExtraWidth and frameExtraHeight when it measured.
std::pair<int, int> hostWorkArea();

// The video-mode object's description: the host's own state when it has the
// XFree86 video-mode extension, else none (the document then makes one up).
std::optional<VidModeInfo> hostVidModeInfo();

}  // namespace qorx
