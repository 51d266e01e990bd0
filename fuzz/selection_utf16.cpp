// Converts arbitrary bytes as the server's 16-bit selection text to UTF-8 and checks
// that the result is valid UTF-8 of at most 3 bytes per unit, and that text without
// lone surrogates converts back to the same units.
// fuzz-libs: qor_gui
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gui/clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint16_t> units(size / 2);
    if (!units.empty()) memcpy(units.data(), data, units.size() * 2);
    const std::string out = utf16ToUtf8(units.data(), units.size());
    if (out.size() > units.size() * 3) __builtin_trap();
    if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) __builtin_trap();
    glong n = 0;
    gunichar2* back = g_utf8_to_utf16(out.data(), static_cast<glong>(out.size()), nullptr, &n, nullptr);
    if (!back) __builtin_trap();
    // With no U+FFFD in the output every unit was part of a valid sequence.
    if (out.find("\xEF\xBF\xBD") == std::string::npos &&
        (static_cast<size_t>(n) != units.size() || (n && memcmp(back, units.data(), units.size() * 2) != 0)))
        __builtin_trap();
    g_free(back);
    return 0;
}
