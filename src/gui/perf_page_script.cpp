#include "gui/perf_page_script.h"

gchar* perfPageScript(const char* func, const char* json, size_t len) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(json), len);
    gchar* script = g_strdup_printf(
        "if (window.host2vue) {  var func = '%s';  var str = atob('%s');  try {    var json = JSON.parse(str);    "
        "window.host2vue(func, json);  } catch(e) {     window.log2vue('Error parsing JSON for ' + func + ': ' + "
        "str);  }}",
        func, b64);
    g_free(b64);
    return script;
}
