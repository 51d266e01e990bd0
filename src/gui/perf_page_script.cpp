#include "gui/perf_page_script.h"

#include <cstring>

#include "foundation/base64.h"

gchar* perfPageScript(const char* func, const char* json, size_t len) {
    // One buffer of the exact size, the Base64 text written in place: the status the
    // panel asks for every second is a hundred kilobytes or more.
    static const char kHead1[] = "if (window.host2vue) {  var func = '";
    static const char kHead2[] = "';  var str = atob('";
    static const char kTail[] =
        "');  try {    var json = JSON.parse(str);    window.host2vue(func, json);  } catch(e) {     "
        "window.log2vue('Error parsing JSON for ' + func + ': ' + str);  }}";
    const size_t funcLen = strlen(func);
    const size_t total = sizeof kHead1 - 1 + funcLen + sizeof kHead2 - 1 + base64EncodedSize(len) + sizeof kTail;
    auto* script = static_cast<gchar*>(g_malloc(total));
    char* o = script;
    memcpy(o, kHead1, sizeof kHead1 - 1);
    o += sizeof kHead1 - 1;
    memcpy(o, func, funcLen);
    o += funcLen;
    memcpy(o, kHead2, sizeof kHead2 - 1);
    o += sizeof kHead2 - 1;
    o += base64EncodeTo(reinterpret_cast<const uint8_t*>(json), len, o);
    memcpy(o, kTail, sizeof kTail);  // with its terminator
    return script;
}
