// Reads arbitrary bytes as the payload of the server's prompt (message 54): the walk
// over its flags and length-prefixed fields, then the splits the dialogs make of the
// host and command fields.  Every byte a field points at is read, so that a field
// reaching past the payload shows up under AddressSanitizer.
// fuzz-libs: qor_dialogs
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/prompt_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An allocation of the exact size, so that an overread is caught.
    std::vector<uint8_t> payload(data, data + size);
    PromptPayload p;
    if (!promptPayloadWalk(payload.data(), payload.size(), &p)) return 0;
    volatile unsigned sum = 0;
    for (const PromptField& f : p.field)
        for (size_t i = 0; i < f.len; i++) sum = sum + f.data[i];
    const PromptField& host = p.field[PROMPT_HOST];
    const PromptField& command = p.field[PROMPT_COMMAND];
    std::string shown, cmd, text;
    std::vector<std::string> others;
    if (host.data) promptSplitHosts(std::string(reinterpret_cast<const char*>(host.data), host.len), &shown, &others);
    if (command.data)
        promptSplitCommand(std::string(reinterpret_cast<const char*>(command.data), command.len), &cmd, &text);
    return 0;
}
