// Root sizes: how large a root the session can show in single-window mode, in full
// screen and as the multiple-window area, in pixels and millimetres, computed from
// the local monitors and the session configuration.
//
// The engine thread asks for them during negotiation, where no GDK call may run.  So
// the GUI thread keeps a snapshot of the monitors (taken at start and again whenever
// the monitors, the screen size or the desktop's work area change), and the sizes are
// a pure function of that snapshot and the configuration.  The snapshot and the
// record are guarded by the registry mutex (qor_object.h).
#pragma once

#include <gtk/gtk.h>
#include <cjson/cJSON.h>

#include <vector>

#include "engine/gui_calls.h"

struct MonitorInfo {
    GdkRectangle geometry;
    GdkRectangle workarea;
    int widthMM, heightMM;
};

struct MonitorSnapshot {
    std::vector<MonitorInfo> monitors;  // in GDK's order
    int primary = -1;                   // index of the primary monitor, -1 none
};

// The root-size record (guarded by the registry mutex).
extern RootSize rootSize;

// Computes every field but yFlip, masterSizeUsed, widthMaster and heightMaster into
// rs from the snapshot and the configuration (may be null); `shared` is the joined-view
// state.  False, with rs unchanged, when the snapshot has no monitor.
bool rootSizeCompute(RootSize* rs, const MonitorSnapshot& snap, const cJSON* config, int shared);

// GUI thread: the monitors of a display as they are now.
MonitorSnapshot monitorSnapshotTake(GdkDisplay* display);
// Replaces the snapshot the root sizes are computed from (any thread).
void rootSizeSetSnapshot(const MonitorSnapshot& snap);
// GUI thread: takes a snapshot of the default display and follows its changes from
// then on (once per display; later calls do nothing).
void rootSizeWatchMonitors();

// Computes rootSize from the snapshot; any thread (the engine thread, during
// negotiation).  Takes the registry lock.
void qorgtkSetRootSize(const cJSON* config);
// A copy of rootSize, taken under the registry lock: never call it while holding
// that lock.
tagRootSize qorgtkGetRootSize();
