/*
 * Turns the local monitor layout and the session configuration into the pixel and millimetre sizes
 * that the rest of the client reads from rootSize. GDK handlers on the GUI thread replace the
 * snapshot whenever the layout changes, but this does not recompute rootSize; that waits for the
 * next qorgtkSetRootSize. The computation makes no GDK call, so it can run on a thread that must
 * stay out of GDK. The registry lock covers both snapshot and rootSize and is not recursive, so
 * none of the functions that take it may be called with it held.
 */
#include "gui/root_size.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "engine/cfg_lookup.h"
#include "gui/qor_object.h"
#include "gui/window_api.h"

// All zero until the first successful computation, so readers must cope with a scale of 0 and
// sizes of 0.
RootSize rootSize = {};

namespace {

MonitorSnapshot snapshot;  // guarded by the registry mutex

// The union of two rectangles as GDK forms it: an empty rectangle still counts with
// its position.
GdkRectangle unite(const GdkRectangle& a, const GdkRectangle& b) {
    const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    const int x2 = std::max(a.x + a.width, b.x + b.width), y2 = std::max(a.y + a.height, b.y + b.height);
    return {x, y, x2 - x, y2 - y};
}

// a * b / c in integers, truncated; 0 when c is 0.
int32_t scaleMM(int64_t a, int64_t b, int64_t c) {
    if (c == 0) return 0;
    // The product of two 32-bit values fits in 64 bits. A height of 1053 on a monitor of 286 mm
    // and 1080 pixels gives 301158 / 1080 = 278.
    const int64_t v = a * b / c;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The "MultipleWindowMode" of the configuration is present and reads 0.
bool singleWindowConfigured(const cJSON* config) {
    return config && cJSON_GetObjectItem(config, "MultipleWindowMode") &&
           CfgGetInt(config, "MultipleWindowMode", 1) == 0;
}

// The integer values of the number and boolean items of "MonitorToUse".
std::vector<int> monitorsToUse(const cJSON* config) {
    std::vector<int> out;
    const cJSON* list = config ? cJSON_GetObjectItem(config, "MonitorToUse") : nullptr;
    if (!cJSON_IsArray(list)) return out;
    for (const cJSON* item = list->child; item; item = item->next) {
        // Booleans count as monitor numbers, true as 1 and false as 0; strings and other items are
        // skipped. Numbers are clamped first because converting an out-of-range double to int is
        // undefined.
        if (cJSON_IsBool(item))
            out.push_back(cJSON_IsTrue(item) ? 1 : 0);
        else if (cJSON_IsNumber(item))
            out.push_back(static_cast<int>(std::clamp(item->valuedouble, double(INT_MIN), double(INT_MAX))));
    }
    return out;
}

}  // namespace

bool rootSizeCompute(RootSize* rs, const MonitorSnapshot& snap, const cJSON* config, int shared) {
    const int n = static_cast<int>(snap.monitors.size());
    // Returns before the first write, which keeps the promise that rs stays unchanged.
    if (n == 0) return false;
    const int primary = (snap.primary >= 0 && snap.primary < n) ? snap.primary : 0;
    const MonitorInfo& M = snap.monitors[primary];
    const GdkRectangle origin = {0, 0, 0, 0};

    // The single-window area.
    GdkRectangle S;
    const int sw = CfgGetInt(config, "SWMUseAllMonitors", 1);
    if (sw == 1) {
        // Starting from an empty rectangle at 0,0 makes the area reach the desktop origin. One
        // work area of 1920x1053 at 0,27 gives 1920x1080 at 0,0, so the strip above it is
        // included.
        S = origin;
        for (const MonitorInfo& m : snap.monitors) S = unite(S, m.workarea);
    } else if (sw == 0) {
        S = M.workarea;
    } else if (sw == 3) {
        S = n == 2 ? snap.monitors[1].workarea : origin;
    } else {
        S = M.geometry;
    }

    const GdkRectangle G = M.geometry;
    // These begin as the primary monitor's millimetres. The multiple-window part below may replace
    // them, so the single-window and full-screen fields must be stored before it.
    int mmW = M.widthMM, mmH = M.heightMM;
    rs->SWMscale = 1.0;
    rs->xOffset = S.x;
    rs->yOffset = S.y;
    rs->widthSingleMaxAllowed = rs->widthSingle = S.width;
    rs->heightSingleMaxAllowed = rs->heightSingle = S.height;
    rs->widthFullScreenMM = mmW;
    rs->heightFullScreenMM = mmH;
    rs->widthSingleMM = mmW;
    rs->heightSingleMM = scaleMM(rs->heightSingle, mmH, G.height);
    rs->widthFullScreen = std::max(1, static_cast<int>(G.width * rs->SWMscale));
    rs->heightFullScreen = std::max(1, static_cast<int>(G.height * rs->SWMscale));
    // Saved before a custom size can overwrite widthSingle and heightSingle; the MaxAllowed fields
    // keep the uncustomized area too.
    rs->widthSingleWithoutCustomize = rs->widthSingle;
    rs->heightSingleWithoutCustomize = rs->heightSingle;

    // A custom single-window size.
    if (singleWindowConfigured(config) && shared == 0) {
        // CustomSize selects CustomWidth and CustomHeight. Without it, a stored pair of 1 and 1
        // means no custom size, and any other pair selects Width and Height. Both dimensions must
        // reach the minimum: 1280x500 is dropped as a whole because 500 is below 600.
        int w = 0, h = 0;
        bool custom = true;
        if (CfgGetInt(config, "CustomSize", 0) != 0) {
            w = CfgGetInt(config, "CustomWidth", 1024);
            h = CfgGetInt(config, "CustomHeight", 768);
        } else if (CfgGetInt(config, "CustomWidth", 1024) == 1 && CfgGetInt(config, "CustomHeight", 768) == 1) {
            custom = false;
        } else {
            w = CfgGetInt(config, "Width", 0);
            h = CfgGetInt(config, "Height", 0);
        }
        if (custom && w >= 800 && h >= 600) {
            rs->widthSingle = w;
            rs->heightSingle = h;
        }
    }

    // The multiple-window area.
    GdkRectangle W = M.workarea;
    const int ua = CfgGetInt(config, "UseAllMonitors", 1);
    if (ua == 1) {
        for (int i = 1; i < n; i++) W = unite(W, snap.monitors[i].workarea);
    } else if (ua == 3) {
        if (n >= 2) {
            mmW = snap.monitors[1].widthMM;
            mmH = snap.monitors[1].heightMM;
            W = origin;
            for (int i = 1; i < n; i++) W = unite(W, snap.monitors[i].workarea);
        }
    } else if (ua == 0) {
        const std::vector<int> list = monitorsToUse(config);
        if (list.size() == 1) {
            // Monitor numbers count from 1, so 2 selects monitors[1]. A number outside 2 to n
            // leaves the primary monitor's work area and millimetres in place.
            const int k = list[0];
            if (k >= 2 && k <= n) {
                W = snap.monitors[k - 1].workarea;
                mmW = snap.monitors[k - 1].widthMM;
                mmH = snap.monitors[k - 1].heightMM;
            }
        } else if (list.size() >= 2) {
            // Numbers out of range are skipped, and if none is valid U stays empty and W is kept.
            // With two monitors, the list 2, 9 and a second work area of 1920x1080 at 1920,0, U
            // becomes 3840x1080 at 0,0, since the union starts at the origin.
            GdkRectangle U = origin;
            for (int k : list)
                if (k >= 1 && k <= n) U = unite(U, snap.monitors[k - 1].workarea);
            if (U.width > 0) W = U;
        }
    }
    rs->MWMscale = 1.0;
    rs->widthMultiple = W.width;
    rs->heightMultiple = W.height;
    rs->widthMultipleMM = mmW;
    rs->heightMultipleMM = scaleMM(W.height, mmH, G.height);

    // The offsets were set from the single-window area above and stay so only in that mode. Window
    // placement adds them to the frame origin.
    if (!singleWindowConfigured(config)) {
        rs->xOffset = W.x;
        rs->yOffset = W.y;
    }
    return true;
}

MonitorSnapshot monitorSnapshotTake(GdkDisplay* display) {
    MonitorSnapshot snap;
    if (!display) return snap;
    const int n = gdk_display_get_n_monitors(display);
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < n; i++) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        MonitorInfo info;
        gdk_monitor_get_geometry(m, &info.geometry);
        gdk_monitor_get_workarea(m, &info.workarea);
        info.widthMM = gdk_monitor_get_width_mm(m);
        info.heightMM = gdk_monitor_get_height_mm(m);
        // The index counts stored monitors, not GDK's, because null monitors are skipped: if
        // monitor 0 is null and monitor 1 is primary, this stores 0.
        if (m == primary) snap.primary = static_cast<int>(snap.monitors.size());
        snap.monitors.push_back(info);
    }
    return snap;
}

void rootSizeSetSnapshot(const MonitorSnapshot& snap) {
    QORLock lock;
    snapshot = snap;
}

namespace {

// The snapshot argument is complete before rootSizeSetSnapshot takes the lock, so no GDK call runs
// under it.
void retake(GdkDisplay* display) { rootSizeSetSnapshot(monitorSnapshotTake(display)); }

void onScreenChanged(GdkScreen* screen, gpointer) { retake(gdk_screen_get_display(screen)); }
void onMonitorAddedOrRemoved(GdkDisplay* display, GdkMonitor*, gpointer) { retake(display); }

// The desktop's work area is a property of the root window (panels and docks change
// it); GDK reads it when asked but announces no change.
GdkFilterReturn onRootProperty(GdkXEvent* xev, GdkEvent*, gpointer data) {
    const XEvent* e = static_cast<const XEvent*>(xev);
    if (e->type == PropertyNotify) {
        auto* display = static_cast<GdkDisplay*>(data);
        const Atom workarea = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
        const Atom workareas = gdk_x11_get_xatom_by_name_for_display(display, "_GTK_WORKAREAS_D0");
        if (e->xproperty.atom == workarea || e->xproperty.atom == workareas) retake(display);
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void rootSizeWatchMonitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    // The mark lives on the display object, so repeated calls cannot connect the handlers twice.
    static const char* kWatched = "qor-root-size-watched";
    if (g_object_get_data(G_OBJECT(display), kWatched)) return;
    g_object_set_data(G_OBJECT(display), kWatched, GINT_TO_POINTER(1));
    {
        GdkScreen* screen = gdk_display_get_default_screen(display);
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(onScreenChanged), nullptr);
        g_signal_connect(screen, "size-changed", G_CALLBACK(onScreenChanged), nullptr);
        g_signal_connect(display, "monitor-added", G_CALLBACK(onMonitorAddedOrRemoved), nullptr);
        g_signal_connect(display, "monitor-removed", G_CALLBACK(onMonitorAddedOrRemoved), nullptr);
        if (GDK_IS_X11_DISPLAY(display)) {
            GdkWindow* root = gdk_screen_get_root_window(screen);
            // Setting events replaces the whole mask, so the existing bits are kept; without the
            // property bit the X server would not report the changes the filter looks for.
            gdk_window_set_events(root,
                                  static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
            gdk_window_add_filter(root, onRootProperty, display);
        }
    }
    // Taken after the handlers are connected, so that a later change is followed by a fresh
    // snapshot.
    retake(display);
}

void qorgtkSetRootSize(const cJSON* config) {
    const int shared = fShareStatus.load();
    QORLock lock;
    // With no monitor in the snapshot this changes nothing, and rootSize keeps its previous
    // values.
    rootSizeCompute(&rootSize, snapshot, config, shared);
}

tagRootSize qorgtkGetRootSize() {
    QORLock lock;
    return rootSize;
}
