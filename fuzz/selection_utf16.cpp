// Converts arbitrary bytes as the server's 16-bit selection text to UTF-8 and checks
// that the result is valid UTF-8 of at most 3 bytes per unit, and that text without
// lone surrogates converts back to the same units. U+0000 is a valid character whose
// UTF-8 form is the byte 0, which GLib's checks take as the end of the text, so the
// output is checked and converted back one NUL-separated run at a time.
// fuzz-libs: qor_gui
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utf16.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint16_t> units(size / 2);
    if (!units.empty()) memcpy(units.data(), data, units.size() * 2);
    const std::string out = utf16ToUtf8(units.data(), units.size());
    if (out.size() > units.size() * 3) __builtin_trap();
    std::vector<uint16_t> back;
    for (size_t start = 0;;) {
        size_t end = out.find('\0', start);
        if (end == std::string::npos) end = out.size();
        const char* run = out.data() + start;
        const size_t len = end - start;
        if (!g_utf8_validate(run, static_cast<gssize>(len), nullptr)) __builtin_trap();
        glong n = 0;
        gunichar2* u = g_utf8_to_utf16(run, static_cast<glong>(len), nullptr, &n, nullptr);
        if (!u) __builtin_trap();
        back.insert(back.end(), u, u + n);
        g_free(u);
        if (end == out.size()) break;
        back.push_back(0);
        start = end + 1;
    }
    // With no U+FFFD in the output every unit was part of a valid sequence.
    if (out.find("\xEF\xBF\xBD") == std::string::npos && back != units) __builtin_trap();
    return 0;
}
