// The script through which the client hands data to the performance panel's page: it
// calls the page's window.host2vue with the function name and the parsed JSON, which
// travels Base64-encoded inside atob() so that no text of the server can change the
// script itself.
//
// Threads: any.
#pragma once

#include <glib.h>

#include <cstddef>

// The script for the function and the JSON text (len bytes); the caller frees it with
// g_free.
gchar* perfPageScript(const char* func, const char* json, size_t len);
