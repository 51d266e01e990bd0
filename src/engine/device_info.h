// What the client tells the server about itself at negotiation: the RegisterDevice
// document ("device" JSON object) with its keys in the order the server reads them,
// and the helpers it is built from (command output, the local GL strings).
//
// Threads: engine thread (the negotiation); the helpers may run anywhere.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <string>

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

// What the device document is built from besides the process's own state.
struct DeviceFacts {
    tagRootSize root{};          // root sizes of the three window modes
    int windowMode = 0;          // the root of the vid mode: 0 single, 1 multiple, 2 full screen
    bool supportRender = true;
    int backingStore = 0;
    std::string loginUser;       // empty: the key is left out
    bool vidMode = true;         // "XF86VidMode"
    GlxProbeResult glx;
};

// The facts the process has now: the desktop state's root sizes and flags, the
// remembered user name, the configuration's "XF86VidMode" and the GLX probe of the
// desktop state's display.
DeviceFacts deviceFactsNow();

// The device document (a new object the caller deletes).
cJSON* buildDeviceDocument(const DeviceFacts& facts);
// The video-mode screen object of a W x H root.
cJSON* vidModeScreen(int width, int height);
