// The performance panel's host-to-page script: the function name and the JSON text in
// Base64 inside atob(), for texts of every length class and one of panel size.
#include <gtest/gtest.h>

#include <string>

#include "gui/perf_page_script.h"

namespace {

std::string expected(const std::string& func, const std::string& json) {
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(json.data()), json.size());
    std::string s = "if (window.host2vue) {  var func = '" + func + "';  var str = atob('" + b64 +
                    "');  try {    var json = JSON.parse(str);    window.host2vue(func, json);  } catch(e) {     "
                    "window.log2vue('Error parsing JSON for ' + func + ': ' + str);  }}";
    g_free(b64);
    return s;
}

TEST(PerfPageScript, TextIsTheScriptAroundTheBase64OfTheJson) {
    std::string big = "{\"a\":[";
    while (big.size() < 150000) big += "0.3333333333333333,\xc3\xa9,";
    big += "1]}";
    for (const std::string& json : {std::string(), std::string("{"), std::string("{}"), std::string("{\"k\":1}"),
                                    std::string("\0\x01\xff", 3), big}) {
        gchar* s = perfPageScript("updateStatus", json.data(), json.size());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), expected("updateStatus", json)) << json.size();
        g_free(s);
    }
}

}  // namespace
