// Counts the resources that one client holds on an X server, per resource type
// (X-Resource, through xcb-res): the client is the one whose resource-id base is
// given.  A test compares the counts before and after it released what it made.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qortest {

// Type name (WINDOW, PIXMAP, GC, ...) to count; empty when the client holds none or
// is not connected.  False when the server could not be asked.
bool hostResourceCounts(const std::string& display, uint32_t resourceBase, std::map<std::string, int>* counts);

}  // namespace qortest
