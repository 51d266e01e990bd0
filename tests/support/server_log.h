// Readers of the scripted server's log for the engine tests: the JSON objects it wrote,
// by their first key.  Header-only because it uses cJSON, which the shared support
// library does not link (the engine does).
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "support/fake_server.h"

namespace qortest {

// The JSON objects of the server's log whose first key is `key` (new objects).
inline std::vector<cJSON*> logObjects(const FakeSessionServer& server, const std::string& key) {
    std::vector<cJSON*> out;
    for (const auto& l : server.logLines()) {
        cJSON* o = cJSON_Parse(l.c_str());
        if (o && o->child && key == o->child->string)
            out.push_back(o);
        else
            cJSON_Delete(o);
    }
    return out;
}

// The logged requests of a minor opcode, in arrival order (new objects).
inline std::vector<cJSON*> requestsOf(const FakeSessionServer& server, int minor) {
    std::vector<cJSON*> found;
    for (cJSON* o : logObjects(server, "request")) {
        if (cJSON_GetObjectItem(cJSON_GetObjectItem(o, "request"), "minor")->valueint == minor)
            found.push_back(o);
        else
            cJSON_Delete(o);
    }
    return found;
}

// The first logged request of a minor opcode (a new object), or null.
inline cJSON* requestOf(const FakeSessionServer& server, int minor) {
    std::vector<cJSON*> all = requestsOf(server, minor);
    cJSON* first = all.empty() ? nullptr : all.front();
    for (size_t i = 1; i < all.size(); i++) cJSON_Delete(all[i]);
    return first;
}

inline void freeAll(std::vector<cJSON*>& objects) {
    for (cJSON* o : objects) cJSON_Delete(o);
    objects.clear();
}

}  // namespace qortest
