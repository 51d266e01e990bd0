// Scripts of the scripted session server that several program tests run.
#pragma once

#include <string>

namespace qortest {

// One negotiated session with the configuration (a JSON object's text): the set-up,
// the configuration, the device accepted, AcceptDevice and ClientReady awaited, then
// the server drops the connection 200 ms later.
inline std::string droppedSessionScript(const std::string& config) {
    return R"([{"op":"setup"},{"op":"query_desktop","config":)" + config +
           R"(},{"op":"register_device","accept":true},{"op":"expect","minor":3},{"op":"expect","minor":12},
              {"op":"wait","ms":200},{"op":"close"}])";
}

}  // namespace qortest
