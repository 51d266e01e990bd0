// The bytes of a prompt payload as the server's proxy manager sends them, for the
// prompt tests: the method, the seven flags, then each present field with its
// little-endian CARD16 length.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qortest {

// (flag, bytes) for host, user, password, command, environment, client index and
// public key; a field with flag 0 carries nothing.
inline std::vector<uint8_t> promptPayload(uint8_t method, const std::vector<std::pair<uint8_t, std::string>>& f) {
    std::vector<uint8_t> out = {method};
    for (const auto& x : f) out.push_back(x.first);
    for (const auto& x : f) {
        if (!x.first) continue;
        out.push_back(static_cast<uint8_t>(x.second.size() & 0xFF));
        out.push_back(static_cast<uint8_t>(x.second.size() >> 8));
        out.insert(out.end(), x.second.begin(), x.second.end());
    }
    return out;
}

}  // namespace qortest
