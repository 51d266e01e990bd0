/*
 * Reads typed values from a cJSON object through one shared member look-up, falling back to the
 * caller's default when the member is missing or has an unsuitable type.
 */
#include "engine/cfg_lookup.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const cJSON* member(const cJSON* obj, const char* key) {
    if (!obj || !key || !cJSON_IsObject(obj)) return nullptr;
    return cJSON_GetObjectItem(obj, key);  // case-insensitive
}

// Converting a double outside the int range is undefined in C++, so the limits are tested before
// the cast. 3e9 gives INT_MAX, -2.9 gives -2, and NaN, which fails both comparisons, is caught
// first.
int saturate(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

int CfgGetInt(const cJSON* obj, const char* key, int def) {
    const cJSON* m = member(obj, key);
    if (!m) return def;
    if (cJSON_IsBool(m)) return cJSON_IsTrue(m) ? 1 : 0;
    if (cJSON_IsNumber(m)) return saturate(m->valuedouble);
    if (cJSON_IsString(m) && m->valuestring) {
        errno = 0;
        long v = strtol(m->valuestring, nullptr, 10);
        if (v > INT_MAX) return INT_MAX;
        if (v < INT_MIN) return INT_MIN;
        return static_cast<int>(v);
    }
    return def;
}

const char* CfgGetString(const cJSON* obj, const char* key, const char* def) {
    const cJSON* m = member(obj, key);
    if (m && cJSON_IsString(m) && m->valuestring) return m->valuestring;
    return def;
}

int IsWindowsStartMethod(const cJSON* obj) {
    const char* method = CfgGetString(obj, "StartMethod", nullptr);
    if (!method) return 0;
    // Compares the first seven characters, so longer values match too; unlike the keys, the values
    // are case-sensitive.
    if (strncmp(method, "windows", 7) == 0) return 1;
    if (strcmp(method, "application") == 0) {
        const char* platform = CfgGetString(obj, "ApplicationPlatform", nullptr);
        return platform && strncmp(platform, "windows", 7) == 0;
    }
    return 0;
}
