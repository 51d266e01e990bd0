// The captured GLX requests in the other byte order, written by this test's own
// encoder from the GLX encoding of what glxinfo and glxgears send (not from the
// relay's tables).
#pragma once

#include <algorithm>
#include <set>
#include <string>

#include "glx_rig.h"

namespace glxtest {

// The capture's render commands in the other byte order, from the GLX encoding of
// the commands glxgears sends: every parameter a 4-byte value but Frustum's
// doubles; End has none.
inline bool swapCommandForTest(Bytes& r, size_t at, std::string* why) {
    const uint16_t length = get16(r, at), opcode = get16(r, at + 2);
    static const std::set<int> words = {1, 4, 30, 70, 87, 97, 104, 127, 139, 176, 179, 183, 184, 186, 190, 191};
    const size_t end = at + length;
    if (opcode == 175) {
        for (size_t p = at + 4; p + 8 <= end; p += 8) std::reverse(r.begin() + long(p), r.begin() + long(p + 8));
    } else if (words.count(opcode) || opcode == 23) {
        for (size_t p = at + 4; p + 4 <= end; p += 4) std::reverse(r.begin() + long(p), r.begin() + long(p + 4));
    } else {
        *why = "no test encoding for opcode " + std::to_string(opcode);
        return false;
    }
    std::reverse(r.begin() + long(at), r.begin() + long(at + 2));
    std::reverse(r.begin() + long(at + 2), r.begin() + long(at + 4));
    return true;
}

// A captured GLX request in the other byte order: its header and 4-byte fields,
// and the commands of a Render.
inline bool toBigEndian(Bytes r, Bytes* out, std::string* why) {
    const uint8_t minor = r[1];
    if (minor == 1) {
        for (size_t at = 8; at < r.size();) {
            const size_t length = get16(r, at);
            if (length < 4 || !swapCommandForTest(r, at, why)) return false;
            at += length;
        }
        std::reverse(r.begin() + 4, r.begin() + 8);
    } else if (minor == 3 || minor == 5 || minor == 6 || minor == 11 || minor == 24 || minor == 29 || minor == 4 ||
               minor == 7 || minor == 14 || minor == 18 || minor == 19 || minor == 21 || minor == 101 ||
               minor == 102 || minor == 104 || minor == 115 || minor == 129) {
        // Every field a 4-byte value.
        for (size_t at = 4; at + 4 <= r.size(); at += 4) std::reverse(r.begin() + long(at), r.begin() + long(at + 4));
        if (minor == 3 || minor == 24) {
            // isDirect is a byte: its word back as it was.
            const size_t at = minor == 3 ? 20 : 24;
            std::reverse(r.begin() + long(at), r.begin() + long(at + 4));
        }
    } else {
        *why = "no test encoding for minor " + std::to_string(minor);
        return false;
    }
    std::reverse(r.begin() + 2, r.begin() + 4);
    *out = r;
    return true;
}

}  // namespace glxtest
