// Transfers the scripted server starts on its own, with the real boxes under openbox
// answered by xdotool: the consent questions (Alt+Y, Alt+N), "?" with the Save As
// chooser (a typed path and Return, Return on the preset, Escape), a missing target
// folder, a local path that does not say where it leads, and the configuration
// values that waive the questions.  Then the server's overwrite question on a
// transfer this side started (Alt+O, Alt+C, Return on the default "_Cancel").  What
// arrives is compared with cmp; the server logs the client's first answer.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_files.h"
#include "gui/main_wnd_fixture.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "transfer_wire.h"

// Full stack traces of allocations in this program (the dialogs' GUI tests): GLib and
// GIO are built without frame pointers, so the fast unwinder stops at their first
// frame, and what GIO's worker thread leaks on a loaded machine while a Save As
// chooser watches its folder shows only g_malloc, which the rig's suppression of
// GIO's own leaks cannot tell from ours.  With full traces it is suppressed as GIO's.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using namespace std::chrono_literals;
using qortest::boxSaying;
using qortest::DialogScript;

GtkWidget* saveAsChooser() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l && !found; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

struct Key {
    const char* box;  // a part of the box's text, or "SaveAs" for the chooser
    std::vector<std::string> keys;
};

struct Row {
    const char* what;
    const char* config;  // the session configuration
    int direction, type, action;
    const char* local;   // "$D" stands for the row's folder
    const char* remote;
    std::vector<Key> steps;
    std::vector<std::string> boxes;  // parts of the texts shown, in order
    int answer;                      // the client's first answer to the server
    const char* arrives;             // where the file must arrive ("$D", "$H" the home), null: nowhere
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

std::string expand(std::string s, const std::string& d, const std::string& home) {
    for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, d);
    for (size_t at; (at = s.find("$H")) != std::string::npos;) s.replace(at, 2, home);
    return s;
}

// A session against the server, its messages handed to the transfer handler until
// the server closes; `start` (may be null) runs once the session's engine runs.
void converse(qortest::FakeSessionServer& server, const std::function<void()>& start) {
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        if (start) start();
        EXPECT_TRUE(qortest::pumpServerMessages(session.pio()->sio.sock, std::chrono::seconds(90)));
        fileTransferSessionEnded();
        session.closeSocket();
    }
    server.wait();
}

// The client's first answer as the server logged it; -1 when none came.
int loggedAnswer(qortest::FakeSessionServer& server) {
    int answer = -1;
    for (const std::string& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        const cJSON* ft = j ? cJSON_GetObjectItem(j, "ft") : nullptr;
        const cJSON* a = ft ? cJSON_GetObjectItem(ft, "answer") : nullptr;
        if (cJSON_IsNumber(a)) answer = a->valueint;
        cJSON_Delete(j);
    }
    return answer;
}

// The real boxes answer the transfers' questions.
class RealBoxes : public qortest::MainWndSuite {
protected:
    void SetUp() override {
        enterHome();
        fileTransferResetForTest();
        resetFileSizeLimitForTest();
        saved_ = transferAsk;
        transferAsk = transferAskBoxes();
    }
    void TearDown() override {
        transferAsk = saved_;
        fileTransferResetForTest();
        resetFileSizeLimitForTest();
        leaveHome();
    }
    TransferAsk saved_{};
};

class RemoteTransfer : public RealBoxes, public ::testing::WithParamInterface<Row> {};

TEST_P(RemoteTransfer, AsksAndCarriesOutWhatTheUserAllowed) {
    const Row& r = GetParam();
    SCOPED_TRACE(r.what);
    const std::string d = root_.file("d"), home = root_.path();
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    config(r.config);
    const std::string source = d + "/source";
    const std::string data = qortest::patterned(150000, 31);
    ASSERT_TRUE(qortest::writeFile(source, data));
    const std::string local = expand(r.local, d, home);
    std::string step = R"({"op": "ft_remote", "direction": )" + std::to_string(r.direction) +
                       R"(, "type": )" + std::to_string(r.type) + R"(, "action": )" + std::to_string(r.action) +
                       R"(, "local": ")" + local + R"(", "remote": ")" + r.remote + "\"";
    step += r.direction == 1 ? R"(, "path": ")" + source + "\"}" : R"(, "save": ")" + d + "/kept\"}";

    std::vector<std::string> seen;
    DialogScript script;
    for (const Key& k : r.steps) {
        std::vector<std::string> words;
        for (const std::string& w : k.keys) words.push_back(expand(w, d, home));
        if (std::string(k.box) == "SaveAs") {
            script.keys(saveAsChooser, words);
        } else {
            script.keys(boxSaying(k.box, &seen), words);
        }
    }
    qortest::FakeSessionServer server("[" + step + "]");
    ASSERT_GT(server.port(), 0);
    converse(server, nullptr);
    // The last xdotool run ends in the main loop.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, 30s)) << "a box was not shown";
    EXPECT_FALSE(script.timedOut());

    ASSERT_EQ(seen.size(), r.boxes.size()) << (seen.empty() ? "" : seen.back());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_NE(seen[i].find(expand(r.boxes[i], d, home)), std::string::npos) << seen[i];
    EXPECT_EQ(loggedAnswer(server), r.answer);
    if (r.arrives) {
        const std::string at = expand(r.arrives, d, home);
        if (r.direction == 1) {
            EXPECT_EQ(qortest::readFile(at), data) << at;
        } else {
            EXPECT_EQ(qortest::readFile(d + "/kept"), data);
        }
    } else {
        struct stat sb;
        EXPECT_NE(stat((d + "/got").c_str(), &sb), 0) << "nothing is written";
        EXPECT_NE(stat((d + "/kept").c_str(), &sb), 0) << "nothing is sent";
    }
    EXPECT_EQ(bFTProcessIsRunning, 0);
}

const char* kAsk = R"({"InsecureAutomaticFileTransfer": 0})";

INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteTransfer,
    ::testing::Values(
        Row{"download allowed", kAsk, 1, 1, 0, "$D/got", "/srv/data.bin",
            {{"to local file", {"key", "alt+y"}}},
            {"remote file:\n /srv/data.bin to local file: $D/got. Do you want to allow this action?"},
            FT_PD_NEXT, "$D/got"},
        Row{"download refused", kAsk, 1, 1, 0, "$D/got", "/srv/data.bin", {{"to local file", {"key", "alt+n"}}},
            {"to local file"}, FT_PD_CANCELLED, nullptr},
        Row{"upload allowed", kAsk, 2, 1, 0, "$D/source", "/srv/up.bin",
            {{"to a remote location", {"key", "alt+y"}}},
            {"transfer local file: $D/source to a remote location. Do you want to allow this action?"},
            FT_PD_DATA, "$D/kept"},
        Row{"upload refused", kAsk, 2, 1, 0, "$D/source", "/srv/up.bin",
            {{"to a remote location", {"key", "alt+n"}}}, {"local file"}, FT_PD_CANCELLED, nullptr},
        Row{"folder download refused", kAsk, 1, 6, 0, "$D/tree", "/srv/tree.zip",
            {{"local directory", {"key", "alt+n"}}},
            {"remote directory:\n /srv/tree.zip to local directory: $D/tree."}, FT_PD_CANCELLED, nullptr},
        Row{"? and a typed path", kAsk, 1, 1, 0, "?", "/srv/data.bin",
            {{"remote file", {"key", "alt+y"}}, {"SaveAs", {"key", "ctrl+a", "type", "$D/got", "key", "Return"}}},
            {"remote file:\n /srv/data.bin.  Do you want to allow this action?"}, FT_PD_NEXT, "$D/got"},
        Row{"? and the preset in the home folder", kAsk, 1, 1, 0, "?", "/srv/data.bin",
            {{"remote file", {"key", "alt+y"}}, {"SaveAs", {"key", "Return"}}}, {"remote file"}, FT_PD_NEXT,
            "$H/data.bin"},
        Row{"? and Escape", kAsk, 1, 1, 0, "?", "/srv/data.bin",
            {{"remote file", {"key", "alt+y"}}, {"SaveAs", {"key", "Escape"}}}, {"remote file"}, FT_PD_CANCELLED,
            nullptr},
        Row{"a missing folder", kAsk, 1, 1, 0, "$D/missing/got", "/srv/data.bin",
            {{"does not exist", {"key", "Return"}}},
            {"File Transfer failed: $D/missing\nFile does not exist."}, FT_PD_CANCELLED, nullptr},
        Row{"a missing folder for a folder", kAsk, 1, 6, 0, "$D/missing/tree", "/srv/tree.zip",
            {{"does not exist", {"key", "Return"}}}, {"$D/missing:\nDirectory does not exist."}, FT_PD_CANCELLED,
            nullptr},
        Row{"a path through ..", kAsk, 1, 1, 0, "$D/a/../got", "/srv/data.bin",
            {{"must be absolute", {"key", "Return"}}}, {"$D/a/../got"}, FT_PD_CANCELLED, nullptr},
        Row{"questions waived by the text \"1\"", R"({"InsecureAutomaticFileTransfer": "1"})", 1, 1, 0, "$D/got",
            "/srv/data.bin", {}, {}, FT_PD_NEXT, "$D/got"},
        Row{"the open question waived", R"({"PromptToOpenRemoteFile": 0})", 1, 0, 1, "/ignored/name",
            "/srv/data.bin", {{"not in text format", {"key", "Return"}}}, {"The file is not in text format"},
            FT_PD_NEXT, "$D/../work/File_Transfer/data.bin"}),
    [](const ::testing::TestParamInfo<Row>& info) { return "Row" + std::to_string(info.index); });

// The server says the target exists (code 1) on a transfer this side started: the
// real overwrite box, answered with xdotool.  OK goes on (2) and the file arrives;
// Cancel, and Return on the default button, answer 7 and nothing moves.
struct OverwriteRow {
    const char* what;
    int direction, type;
    const char* remote;
    std::vector<std::string> keys;
    const char* asked;  // a part of the box's text
    int answer;
};

void PrintTo(const OverwriteRow& r, std::ostream* os) { *os << r.what; }

class ServerAsksOverwrite : public RealBoxes, public ::testing::WithParamInterface<OverwriteRow> {};

TEST_P(ServerAsksOverwrite, TheBoxDecides) {
    const OverwriteRow& r = GetParam();
    SCOPED_TRACE(r.what);
    const std::string d = root_.file("d");
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    config(kAsk);
    const std::string source = d + "/source", got = d + "/got", kept = d + "/kept";
    const std::string data = qortest::patterned(150000, 7);
    ASSERT_TRUE(qortest::writeFile(source, data));
    const std::string step = r.direction == 1
                                 ? R"({"op": "ft_download", "overwrite": true, "type": )" + std::to_string(r.type) +
                                       R"(, "path": ")" + source + R"("})"
                                 : R"({"op": "ft_upload", "overwrite": true, "save": ")" + kept + R"("})";
    std::vector<std::string> seen;
    DialogScript script;
    script.keys(boxSaying(r.asked, &seen), r.keys);
    qortest::FakeSessionServer server("[" + step + R"(, {"op": "drain", "timeout": 5}])");
    ASSERT_GT(server.port(), 0);
    const std::string local = r.direction == 1 ? got : source;
    converse(server, [&] {
        notify_transfer_file(r.direction, r.type, 0, FT_PD_START, 0, local.c_str(), r.remote, 0, nullptr);
    });
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return script.done(); }, 30s)) << "the box was not shown";
    EXPECT_FALSE(script.timedOut());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find(r.asked), std::string::npos) << seen[0];

    EXPECT_EQ(loggedAnswer(server), r.answer);
    struct stat sb;
    if (r.answer == FT_PD_OVERWRITE_CONFIRMED) {
        EXPECT_EQ(qortest::readFile(r.direction == 1 ? got : kept), data);
    } else {
        EXPECT_NE(stat(got.c_str(), &sb), 0) << "nothing is written";
        EXPECT_NE(stat(kept.c_str(), &sb), 0) << "nothing is sent";
    }
    EXPECT_EQ(bActiveTransfer, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerAsksOverwrite,
    ::testing::Values(
        OverwriteRow{"upload, OK", 2, 1, "/srv/up.bin", {"key", "alt+o"},
                     "The file \"/srv/up.bin\" already exists.\nDo you wish to overwrite it?",
                     FT_PD_OVERWRITE_CONFIRMED},
        OverwriteRow{"upload, Cancel", 2, 1, "/srv/up.bin", {"key", "alt+c"}, "\"/srv/up.bin\" already exists",
                     FT_PD_CANCELLED},
        OverwriteRow{"download, OK", 1, 1, "/srv/data.bin", {"key", "alt+o"}, "\"/srv/data.bin\" already exists",
                     FT_PD_OVERWRITE_CONFIRMED},
        OverwriteRow{"download, Return on the default", 1, 1, "/srv/data.bin", {"key", "Return"},
                     "\"/srv/data.bin\" already exists", FT_PD_CANCELLED},
        OverwriteRow{"folder download, Cancel", 1, 6, "/srv/tree.zip", {"key", "alt+c"},
                     "The directory \"/srv/tree\" already exists.\nDelete and replace this directory and all contents?",
                     FT_PD_CANCELLED}),
    [](const ::testing::TestParamInfo<OverwriteRow>& info) { return "Row" + std::to_string(info.index); });

}  // namespace
