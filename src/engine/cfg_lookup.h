// Typed look-ups in a JSON object (the session configuration, the user settings):
// keys are compared without regard to case.
#pragma once

#include <cjson/cJSON.h>

// Integer member: true 1, false 0, a number saturated to the int range, a text by
// its decimal value (strtol: leading blanks, a sign and trailing garbage allowed; a
// text without digits gives 0); anything else, a missing member or no object gives
// the default.
int CfgGetInt(const cJSON* obj, const char* key, int def);

// Text member: the member's text when it is a text, else the default.  The result
// points into the object.
const char* CfgGetString(const cJSON* obj, const char* key, const char* def);

// 1 when "StartMethod" begins with "windows", or is "application" while
// "ApplicationPlatform" begins with "windows".
int IsWindowsStartMethod(const cJSON* obj);
