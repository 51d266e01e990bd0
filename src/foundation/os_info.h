// A one-line, human-readable name of the operating system, reported to the server.
#pragma once

// The first line of "/etc/redhat-release"; else PRETTY_NAME of "/etc/os-release"
// (surrounding double quotes removed); else "sysname release version" from uname.
// Newly allocated (free() it), null only when the copy cannot be allocated.
char* get_os_friendly_name();

// The same with both files looked up below root instead of "/" (for tests).
char* get_os_friendly_name_at(const char* root);
