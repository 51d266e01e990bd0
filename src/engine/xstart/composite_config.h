// The implicit-redirect mode of the embedded X server, from the session
// configuration (engine thread).
#pragma once

#include <cjson/cJSON.h>

#include "engine/xconfig.h"

// The mode a configuration record and tree ask for: "LimitWindowExposures" as it
// stands, except 1, which gives 2 in multiple-window mode, else 2 without a non-zero
// "Composite" key and 0 with one.
int compositeResolveRedirectMode(const XconfigSettings& settings, const cJSON* root);
// The mode for the record in force, resolved once per published record.
int compositeImplicitRedirectMode(void);
// Installs the entry into the X server core's configuration hooks.
void compositeConfigInstall(void);
