// A zlib stream of bytes (compress2 at the level given), as the session server
// deflates an image payload.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qortest {

inline std::vector<uint8_t> zlibStream(const std::vector<uint8_t>& in, int level = 6) {
    uLongf n = compressBound(uLong(in.size()));
    std::vector<uint8_t> out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), level);
    out.resize(n);
    return out;
}

}  // namespace qortest
