// Decodes arbitrary bytes as base64 text (the server's salts and hashes) and checks
// that a successful decode encodes back to the same text, up to unused low bits.
// fuzz-libs: qor_foundation
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> out;
    if (!base64Decode(text, out)) {
        if (!out.empty()) __builtin_trap();
        return 0;
    }
    if (out.size() != text.size() / 4 * 3 - (text.size() && text.back() == '=') -
                          (text.size() > 1 && text[text.size() - 2] == '='))
        __builtin_trap();
    std::vector<uint8_t> again;
    if (!base64Decode(base64Encode(out), again) || again != out) __builtin_trap();
    return 0;
}
