// Window titles and session descriptions from the administrator's templates: '@'
// followed by a letter stands for a text of the connection or the configuration
// ("@d" the display, "@u" the user, "@s" the insecure mark ...).  The desktop title
// follows "CustomTitle", the default suspend description "DefaultSuspendDescription".
//
// Threads: getDesktopTitle and expandMacros also run on the engine thread (the root
// window's title); they read the GUI's configuration and host names only through
// their held copies.  The suspend description is GUI thread only.
#pragma once

#include <cjson/cJSON.h>

#include "engine/gui_calls.h"
#include "foundation/bstring.h"

// The default desktop title template comes from the engine's configuration.
#include "engine/xconfig.h"

// What a macro handler works with: the session connection (may be null) and the
// configuration passed to the expansion (may be null).
struct MacroClosure {
    PioPtr pio;
    const cJSON* cfg;
};

// A macro handler: `rest` is the template from the macro letter to its end (`restLen`
// bytes); the handler appends its expansion to `dest` and returns how many template
// characters it consumed after the '@'.
typedef int (*MacroHandler)(const char* rest, int restLen, bstring dest, const MacroClosure* closure);

int appendDisplayNum(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendProxyIP(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendLocalIP(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendDisplay(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendSuspendDescription(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendProxyHostname(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendSentProxyIP(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendHostname(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendInsecure(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendUser(const char* rest, int restLen, bstring dest, const MacroClosure* closure);
int appendMaster(const char* rest, int restLen, bstring dest, const MacroClosure* closure);

// Replaces `s` by its expansion; null and texts of 0 or 1 characters stay as they are.
void expandMacros(PioPtr pio, bstring s, const cJSON* cfg);

// The desktop title (a new text the caller destroys; null only when memory runs out).
// The caller holds the connection read lock.
bstring getDesktopTitle(PioPtr pio, const cJSON* cfg);

// The session's description: the one chosen by the user or the configuration, else
// the configured or built default.  Valid until the next call.
const char* getSuspendDescription();
// Keeps a copy of the chosen description (null or empty forgets it).
void SetSuspendDescription(const char* description);

// Set in the proxy build (qorcx): the default description shows the target with an
// arrow, and the tray dock request carries time 0.
extern int guiProxyBuild;
