// The title and description templates the server's configuration carries
// ("CustomTitle", "DefaultSuspendDescription", "ToolbarTitle") with the configuration
// around them.  Byte 0 holds the TLS flag and the proxy-build flag; the rest is the
// configuration's JSON text, a zero byte, then the template.  The template is expanded
// on its own, as the desktop title and as the default suspend description.
// fuzz-libs: qor_gui
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/proxy_manager.h"
#include "gui/gui_state.h"
#include "gui/title_macros.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bUseSSLDesktop = data[0] & 1;
    guiProxyBuild = (data[0] >> 1) & 1;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const size_t restLen = size - 1;
    const void* zero = memchr(rest, 0, restLen);
    const size_t jsonLen = zero ? static_cast<size_t>(static_cast<const char*>(zero) - rest) : restLen;
    const std::string json(rest, jsonLen);
    const std::string tmpl = zero ? std::string(rest + jsonLen + 1, restLen - jsonLen - 1) : std::string();

    cJSON* cfg = cJSON_Parse(json.c_str());
    if (cfg && !cJSON_IsObject(cfg)) {
        cJSON_Delete(cfg);
        cfg = nullptr;
    }
    guiSetTargetHost("target.example.com", "10.0.0.2");

    bstring b = bfromcstr("");
    bassignblk(b, tmpl.data(), static_cast<int>(tmpl.size()));
    expandMacros(nullptr, b, cfg);
    bdestroy(b);

    cJSON* withTitle = cfg ? cJSON_Duplicate(cfg, 1) : cJSON_CreateObject();
    cJSON_DeleteItemFromObjectCaseSensitive(withTitle, "CustomTitle");
    cJSON_AddStringToObject(withTitle, "CustomTitle", tmpl.c_str());
    bstring t = getDesktopTitle(nullptr, withTitle);
    bdestroy(t);

    cJSON_DeleteItemFromObjectCaseSensitive(withTitle, "DefaultSuspendDescription");
    cJSON_AddStringToObject(withTitle, "DefaultSuspendDescription", tmpl.c_str());
    guiCfgRootSet(withTitle);
    SetSuspendDescription(nullptr);
    (void)getSuspendDescription();
    guiCfgRootSet(nullptr);
    cJSON_Delete(cfg);
    return 0;
}
