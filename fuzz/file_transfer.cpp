// Reads arbitrary bytes as a conversation of file-transfer messages (115), listing
// entries (116) and status reports (119) from the server, with transfers started by
// this side in between, every question answered "No".  Transfers run in a private
// folder; what the messages name is only echoed.
//
// Input: records of [kind byte][CARD16 length][length bytes].  Kind 115, 116 and 119
// hand the bytes to their handler as exactly sized payloads; kind 0 starts a
// transfer from its first bytes (direction, file type, action) on a file of the
// private folder (a folder of two files for folder uploads); kind 1 is the user's Abort, which the next progress report runs
// (inside the zip stream's read for folder uploads, after the chunk's unpacking for
// folder downloads).
// fuzz-libs: qor_dialogs
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record_stream.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_files.h"
#include "foundation/log.h"

namespace {

std::string folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/qor-fuzz-ft.XXXXXX";
        const char* d = mkdtemp(tmpl);
        std::string made = d ? d : "/tmp";
        // A file, and a folder of two for folder uploads.
        const std::string tree = made + "/tree";
        mkdir(tree.c_str(), 0700);
        for (const std::string& name : {made + "/source", tree + "/a", tree + "/b"}) {
            if (FILE* f = fopen(name.c_str(), "wb")) {
                std::vector<char> data(70000, 'q');
                fwrite(data.data(), 1, data.size(), f);
                fclose(f);
            }
        }
        return made;
    }();
    return dir;
}

void setUp() {
    static bool done = false;
    if (done) return;
    done = true;
    KpzUtilSetLogLevel(KPZ_LOG_ERROR);
    TransferAsk no = transferAskBoxes();
    no.question = [](GtkWidget*, const char*, bool) { return false; };
    no.overwrite = [](GtkWidget*, const char*, int) { return false; };
    no.message = [](GtkWidget*, GtkMessageType, const char*) {};
    no.saveAs = [](GtkWidget*, const char*, const char*) { return std::string(); };
    transferAsk = no;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUp();
    const std::string dir = folder();
    forEachRecord(data, size, [&](int kind, std::vector<uint8_t>& payload) {
        const size_t n = payload.size();
        switch (kind) {
        case 115: processProxyFTreply(payload.data(), payload.size()); break;
        case 116: populate_transfer_files_list(payload.data(), payload.size()); break;
        case 119: ft_status_report(payload.data(), payload.size()); break;
        case 0: {
            const int direction = n > 0 ? 1 + payload[0] % 2 : 1;
            const int type = n > 1 ? payload[1] % 7 : 1;
            const int action = n > 2 ? payload[2] % 3 : 0;
            const std::string path = dir + (direction == 1 ? "/target" : type == 6 ? "/tree" : "/source");
            notify_transfer_file(direction, type, action, FT_PD_START, 0, path.c_str(), "/srv/x", 0, nullptr);
            break;
        }
        case 1: bCancelTransfer = 1; break;
        default: break;
        }
    });
    fileTransferResetForTest();
    unlink((dir + "/target").c_str());
    RemoveDirectoryRecursive((dir + "/target").c_str());
    return 0;
}
