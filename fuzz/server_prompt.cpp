// The server's prompt message: an environment-only prompt is parsed and answered by
// the engine (here without a session, so the answer is dropped), any other prompt is
// copied into a record for the GUI.  No input may read outside the message.
// fuzz-libs: qor_engine
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/signals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    raise_signal_bytes(GUI_PROMPT, data, size);
    while (EngineSignal s = engine2gui_signal()) {
        if (s->type != GUI_PROMPT || s->u.prompt.buflen != size) __builtin_trap();
        engineSignalFree(s);
    }
    return 0;
}
