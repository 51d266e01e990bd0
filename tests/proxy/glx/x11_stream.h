// The two raw streams of one recorded X connection (little-endian client) cut into
// requests, numbered as the server numbers them, and into the server's replies and
// errors with their sequence numbers (events are left out).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "glx_rig.h"
#include "support/test_util.h"

namespace glxtest {

struct XRequest {
    uint16_t sequence;
    Bytes bytes;
};
struct XAnswer {
    uint16_t sequence;
    Bytes bytes;  // a reply (byte 0 = 1) or an error (0)
};

inline bool parseRequests(const Bytes& s, std::vector<XRequest>* out) {
    if (s.size() < 12 || s[0] != 'l') return false;
    const size_t n = get16(s, 6), d = get16(s, 8);
    size_t at = 12 + ((n + 3) & ~size_t{3}) + ((d + 3) & ~size_t{3});
    uint16_t seq = 1;
    while (at + 4 <= s.size()) {
        uint64_t words = get16(s, at + 2);
        if (words == 0) {
            if (at + 8 > s.size()) return false;
            words = get32(s, at + 4);
        }
        if (words == 0 || at + words * 4 > s.size()) return at + 4 > s.size();
        out->push_back({seq++, Bytes(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + words * 4))});
        at += words * 4;
    }
    return true;
}

inline bool parseAnswers(const Bytes& s, std::vector<XAnswer>* out) {
    if (s.size() < 8 || s[0] != 1) return false;
    size_t at = 8 + 4 * size_t{get16(s, 6)};
    while (at + 32 <= s.size()) {
        const uint8_t kind = s[at] & 0x7F;
        size_t n = 32;
        if (kind == 1 || kind == 35) n += 4 * uint64_t{get32(s, at + 4)};
        if (at + n > s.size()) break;
        if (kind <= 1) out->push_back({get16(s, at + 2), Bytes(s.begin() + static_cast<long>(at),
                                                                s.begin() + static_cast<long>(at + n))});
        at += n;
    }
    return true;
}

inline Bytes readBytes(const std::string& path) {
    const std::string text = qortest::readFile(path);
    return Bytes(text.begin(), text.end());
}

// A recorded connection of tests/data/glx/: <name>.requests and <name>.answers.
struct Capture {
    std::vector<XRequest> requests;
    std::vector<XAnswer> answers;
    uint8_t glxMajor = 0;
    bool load(const std::string& name) {
        const std::string dir = std::string(QOR_SOURCE_DIR) + "/tests/data/glx/";
        glxMajor = static_cast<uint8_t>(atoi(qortest::readFile(dir + "glx_major").c_str()));
        return glxMajor != 0 && parseRequests(readBytes(dir + name + ".requests"), &requests) &&
               parseAnswers(readBytes(dir + name + ".answers"), &answers) && !requests.empty();
    }
    const XAnswer* answerOf(uint16_t sequence) const {
        for (const XAnswer& a : answers)
            if (a.sequence == sequence) return &a;
        return nullptr;
    }
};

}  // namespace glxtest
