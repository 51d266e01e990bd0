// What the client tells the server about itself at negotiation: the RegisterDevice
// document ("device" JSON object) with its keys in the order the server reads them,
// and the helpers it is built from (command output, the local GL strings).
//
// Threads: engine thread (the negotiation); the helpers may run anywhere.
#pragma once

#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gui_calls.h"
#include "foundation/bstring.h"

// A new JSON object {"width", "height", "widthMM", "heightMM"}.
cJSON* jsonWHandMM(int width, int height, int widthMM, int heightMM);

// The standard read call in the form the string reader takes (parm: a FILE*).
size_t freadWrap(void* buff, size_t elsize, size_t nelem, void* parm);
// Runs the command through the shell and appends everything it prints to b; nothing
// happens when it cannot be started.
void append_os_pipe(bstring b, const char* command);
// A new string with the output of "nmcli device status" (empty when it cannot run).
bstring get_nmcli_info();

// The local GL renderer and version, as the GLX probe of the local display finds
// them (each at most 255 characters).  ok is false when the display cannot be
// opened or has no GLX.
struct GlxProbeResult {
    bool ok = false;
    std::string renderer, version;
};
// Connects to the display (null: none, nothing is probed), uses the screen the name
// selects (0 when out of range), creates an unmapped 100 x 100 window with the root
// visual, and with GLX present makes a context current on it and reads the strings.
GlxProbeResult glxProbeDisplay(const char* display);

// One monitor of the "monitors" list.
struct DeviceMonitor {
    int x = 0, y = 0;                // signed
    int width = 0, height = 0;
    int widthMM = 0, heightMM = 0;   // written only when both are non-zero
    bool primary = false;            // "primary": true only for a primary monitor
};

// A new JSON array of monitors: {"x", "y", "width", "height", "widthMM" and
// "heightMM" when both are non-zero, "primary": true for a primary monitor}.
cJSON* jsonMonitorList(const std::vector<DeviceMonitor>& monitors);

// The video-mode description of the display ("vid mode" in its object form).
struct VidModeLine {
    int type = 0, clock = 0;
    int hDisplay = 0, hSyncStart = 0, hSyncEnd = 0, hTotal = 0, hSkew = 0;
    int vDisplay = 0, vSyncStart = 0, vSyncEnd = 0, vTotal = 0, flags = 0;
};
struct VidModeRange {
    double hi = 0, lo = 0;
};
struct VidModeInfo {
    double gamma[3] = {10000, 10000, 10000};  // red, green, blue
    int frame[4] = {};                         // X0, Y0, X1, Y1
    std::vector<VidModeLine> modes;
    int currentMode = 0;                       // index into modes
    bool hasMonitor = true;
    std::string vendor, model;                 // empty: the key is left out
    std::vector<VidModeRange> hSyncs, vRefreshes;
    int progClock = 1;
    std::vector<std::array<uint16_t, 3>> gammaRamp;  // red, green, blue per entry
};
// The made-up description of a W x H root: one mode line that is also the current
// one, the "Unknown" monitor with one range each, a 256-entry linear ramp.
VidModeInfo vidModeMadeUp(int width, int height);

// How "vid mode" is written: an array of one made-up screen, only with the
// configuration's "XF86VidMode" (qorc's form); or one object, always present: the
// display's own description when the filler gave one, else the made-up one.
enum class VidModeForm { Array, Object };

// What the device document is built from besides the process's own state.  The
// defaults are qorc's: its embedded screen as the server sees it.
struct DeviceFacts {
    tagRootSize root{};          // root sizes of the three window modes
    int windowMode = 0;          // the root of the vid mode: 0 single, 1 multiple, 2 full screen
    bool supportRender = true;
    int backingStore = 0;
    std::string loginUser;       // empty: the key is left out
    bool vidMode = true;         // "XF86VidMode"
    GlxProbeResult glx;
    int cursorWidth = 64, cursorHeight = 64;
    int depth = 24;
    struct Visual {
        int depth, cls;
    };
    std::vector<Visual> visuals{{24, 4}};  // empty: the key is left out
    std::vector<std::string> extensions{"BIG-REQUESTS", "Composite", "RENDER", "SHAPE"};  // empty: left out
    int renderMajor = 0, renderMinor = 11;
    std::optional<std::vector<DeviceMonitor>> monitors;  // none: no "monitors" key
    std::optional<std::pair<int, int>> workArea;           // none: no "work area" key
    std::string windowManagerLine;  // third line of "desktop info" (empty: none)
    VidModeForm vidModeForm = VidModeForm::Array;
    std::optional<VidModeInfo> vidModeInfo;  // the display's own (object form only)
};

// The facts the process has now: the desktop state's root sizes and flags, the
// remembered user name, the configuration's "XF86VidMode" and the GLX probe of the
// desktop state's display.
DeviceFacts deviceFactsNow();

// The device document (a new object the caller deletes).
cJSON* buildDeviceDocument(const DeviceFacts& facts);
// The video-mode screen object of a W x H root (the made-up description).
cJSON* vidModeScreen(int width, int height);
// The video-mode object of a description.
cJSON* vidModeObject(const VidModeInfo& info);
