// Reads arbitrary bytes as the print spool's side of a session: listing entries
// (message 112) and the answers to the reads of a spool download (message 108) as
// the chunk step takes them, with downloads started by this side in between.  No
// window opens: the listing's end shows nothing, the progress window is off and the
// error box is a no-op.  Downloads are written into a private folder.
//
// Input: records of [kind byte][CARD16 length][length bytes].  Kind 112 hands the
// bytes to the listing (length 0 ends it), kind 108 to the chunk step while a
// download runs, kind 0 starts the download of the first listed file (or of a name
// from the record's bytes) into the private folder.
// fuzz-libs: qor_dialogs
#include <stdlib.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record_stream.h"
#include "dialogs/print_spool.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "gui/gui_state.h"

namespace {

std::string folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qor-fuzz-spool.XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    KpzUtilSetLogLevel(KPZ_LOG_ERROR);
    XCONFIGsetRoot(cJSON_Parse(R"({"PromptWhenDone": 0, "ShowPrintingProgress": 0})"));
    XCONFIGload();
    engineGuiCalls.ShowMessage = [](void*, int, int, const char*) {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    const std::string dir = folder();
    forEachRecord(data, size, [&](int kind, std::vector<uint8_t>& payload) {
        switch (kind) {
        case 112: spool::populate_print_files_list(payload.data(), payload.size()); break;
        case 108:
            if (bSpoolFile) spool::spoolFileRead(payload.data(), payload.size());
            break;
        case 0: {
            std::string name = spool::filesList ? static_cast<spool::PrintFile*>(spool::filesList->data)->m_szFileName
                                                : std::string(payload.begin(), payload.end());
            spool::doTransferFiles(name.c_str(), dir.c_str(), nullptr, -1);
            break;
        }
        default: break;
        }
    });
    // What the pump would carry out next is let go; the state starts afresh.
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    spool::printSpoolResetForTest();
    return 0;
}
