// The transfer conversation against the scripted session server: the server's
// messages are handed to the handler as the pump hands them, the client's answers
// travel through the engine to the server, whose log gives them back decoded.
// Downloads and uploads are compared with cmp; the fault rows check that nothing
// local is lost or touched when a transfer is stopped or a message names no
// transfer.
#include "dialogs/file_transfer.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialogs_install.h"
#include "dialogs/transfer_files.h"
#include "gui/dialog_calls.h"
#include "gui/session_events.h"
#include "support/captured_log.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/test_util.h"
#include "transfer_wire.h"

namespace {

using qortest::FakeSessionServer;
using qortest::LoggedRequests;
using qortest::NotifySession;
using qortest::readFile;
using qortest::runCommand;
using qortest::TempDir;
using qortest::writeFile;
using qortest::ftMessage;
using qortest::patterned;
using qortest::pumpServerMessages;

constexpr uint64_t kMiB = 1048576;

std::string unhex(const std::string& hex) {
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool sameFiles(const std::string& a, const std::string& b) { return runCommand("cmp -s '" + a + "' '" + b + "'") == 0; }

// The answers the boxes give in these rows: every overwrite question is answered by
// `overwriteOk`; messages are recorded.
struct Answers {
    static inline bool overwriteOk = true;
    static inline int overwriteAsked = 0;
    static inline std::vector<std::string> overwritten;  // "path dir" of each question
    static inline std::vector<std::string> messages;
    static TransferAsk record() {
        TransferAsk a = transferAskBoxes();
        a.overwrite = [](GtkWidget*, const char* path, int dir) {
            ++overwriteAsked;
            overwritten.push_back(std::string(path) + " " + std::to_string(dir));
            return overwriteOk;
        };
        a.question = [](GtkWidget*, const char*, bool) { return false; };
        a.message = [](GtkWidget*, GtkMessageType, const char* text) { messages.push_back(text); };
        a.saveAs = [](GtkWidget*, const char*, const char*) { return std::string(); };
        return a;
    }
};

// A session to a draining server; the requests of minor 90 come back in order.
class Conversation : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = transferAsk;
        transferAsk = Answers::record();
        Answers::overwriteOk = true;
        Answers::overwriteAsked = 0;
        Answers::overwritten.clear();
        Answers::messages.clear();
        fileTransferResetForTest();
        server_ = std::make_unique<FakeSessionServer>(R"([{"op": "drain", "timeout": 60}])");
        ASSERT_GT(server_->port(), 0);
        session_ = std::make_unique<NotifySession>(server_->port());
        ASSERT_TRUE(session_->ok());
        session_->start();
    }
    void TearDown() override {
        fileTransferResetForTest();
        transferAsk = saved_;
    }

    void server(int direction, int type, int action, int code, uint64_t size, const std::string& local,
                const std::string& remote, const std::string& data = "") {
        const std::string m = ftMessage(direction, type, action, code, size, local, remote, data);
        // The pump hands the payload followed by zero bytes.
        std::string copy = m + std::string(4, '\0');
        processProxyFTreply(reinterpret_cast<const uint8_t*>(copy.data()), m.size());
    }

    // Ends the session and reads the transfer answers the server received.
    struct Answer {
        int progress;
        int direction;
        uint64_t size;
        std::string local, remote, data;
    };
    std::vector<Answer> finish() {
        // A last request marks the end: once the server logged it, every answer
        // before it arrived too.
        notify_proxy_delete_file("end-of-test");
        EXPECT_TRUE(qortest::waitUntil(
            [&] {
                for (const std::string& line : server_->logLines())
                    if (line.find("end-of-test") != std::string::npos) return true;
                return false;
            },
            std::chrono::seconds(30)));
        session_->closeSocket();
        EXPECT_EQ(server_->wait(), 0);
        LoggedRequests log(*server_);
        std::vector<Answer> out;
        for (size_t i = 0; i < log.size(); ++i) {
            if (log.minor(i) != 90) continue;
            const cJSON* r = log.at(i);
            out.push_back({log.num(i, "progress"), log.num(i, "direction"),
                           static_cast<uint64_t>(cJSON_GetObjectItem(r, "filesize")->valuedouble),
                           log.str(i, "desktop_fname"), log.str(i, "proxy_fname"), unhex(log.str(i, "data"))});
        }
        return out;
    }
    static std::vector<int> codes(const std::vector<Answer>& a) {
        std::vector<int> c;
        for (const Answer& x : a) c.push_back(x.progress);
        return c;
    }

    TempDir dir_;
    TransferAsk saved_{};
    std::unique_ptr<FakeSessionServer> server_;
    std::unique_ptr<NotifySession> session_;
};

class Sizes : public Conversation, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(Sizes, DownloadArrivesWholeAndAnswersEachChunk) {
    const uint64_t n = GetParam();
    const std::string source = dir_.file("source");
    const std::string target = dir_.file("target");
    const std::string data = patterned(n, 3);
    ASSERT_TRUE(writeFile(source, data));
    notify_transfer_file(1, 1, 0, FT_PD_START, 0, target.c_str(), "/srv/f", 0, nullptr);
    server(1, 1, 0, FT_PD_READY, n, target, "/srv/f");
    size_t chunks = 0;
    for (uint64_t at = 0; at < n; at += kFtChunk, ++chunks)
        server(1, 1, 0, FT_PD_DATA, n, target, "/srv/f", data.substr(at, kFtChunk));
    server(1, 1, 0, FT_PD_DONE, n, target, "/srv/f");
    const auto answers = finish();
    std::vector<int> expect{FT_PD_START, FT_PD_NEXT};
    expect.insert(expect.end(), chunks, FT_PD_NEXT);
    EXPECT_EQ(codes(answers), expect);
    EXPECT_TRUE(sameFiles(source, target)) << n;
    EXPECT_EQ(folderEntries(dir_.path()), (std::vector<std::string>{"source", "target"})) << "no temporary left";
    EXPECT_EQ(bActiveTransfer, 0);
}

TEST_P(Sizes, UploadSendsTheFileInChunksThenDone) {
    const uint64_t n = GetParam();
    const std::string source = dir_.file("source");
    ASSERT_TRUE(writeFile(source, patterned(n, 5)));
    notify_transfer_file(2, 1, 0, FT_PD_START, 0, source.c_str(), "/srv/up", 0, nullptr);
    server(2, 1, 0, FT_PD_READY, 0, source, "/srv/up");
    for (uint64_t at = kFtChunk; at <= n + kFtChunk - 1 && n; at += kFtChunk)
        server(2, 1, 0, FT_PD_NEXT, 0, source, "/srv/up");
    const auto answers = finish();
    ASSERT_FALSE(answers.empty());
    std::string uploaded;
    std::vector<int> got = codes(answers);
    for (const Answer& a : answers) {
        if (a.progress == FT_PD_DATA) {
            uploaded += a.data;
            EXPECT_EQ(a.size, n);
        }
    }
    const size_t chunks = (n + kFtChunk - 1) / kFtChunk;
    std::vector<int> expect{FT_PD_START};
    expect.insert(expect.end(), chunks, FT_PD_DATA);
    expect.push_back(FT_PD_DONE);
    EXPECT_EQ(got, expect);
    ASSERT_TRUE(writeFile(dir_.file("uploaded"), uploaded));
    EXPECT_TRUE(sameFiles(source, dir_.file("uploaded"))) << n;
}

INSTANTIATE_TEST_SUITE_P(Bytes, Sizes, ::testing::Values(0, 1, 65536, 65537, 5 * kMiB));

// How a download that replaces an existing file is stopped.
enum class Stop { kUserAbort, kServerAbort, kSessionEnd, kShortDone };

class StoppedDownload : public Conversation, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedDownload, TheOldFileSurvivesAndNoTemporaryStays) {
    const std::string target = dir_.file("target");
    const std::string old = patterned(100000, 7);
    ASSERT_TRUE(writeFile(target, old));
    ASSERT_TRUE(writeFile(dir_.file("old-copy"), old));
    const std::string fresh = patterned(200000, 8);
    notify_transfer_file(1, 1, 0, FT_PD_START, 0, target.c_str(), "/srv/f", 0, nullptr);
    server(1, 1, 0, FT_PD_READY, fresh.size(), target, "/srv/f");
    EXPECT_EQ(Answers::overwriteAsked, 1);
    server(1, 1, 0, FT_PD_DATA, fresh.size(), target, "/srv/f", fresh.substr(0, kFtChunk));
    switch (GetParam()) {
    case Stop::kUserAbort:
        bCancelTransfer = 1;
        server(1, 1, 0, FT_PD_DATA, fresh.size(), target, "/srv/f", fresh.substr(kFtChunk, kFtChunk));
        // The server's abort that follows is not reported: this side stopped first.
        server(1, 1, 0, FT_PD_ABORTED, fresh.size(), target, "/srv/f");
        EXPECT_TRUE(Answers::messages.empty());
        break;
    case Stop::kServerAbort:
        server(1, 1, 0, FT_PD_ABORTED, fresh.size(), target, "/srv/f");
        EXPECT_EQ(Answers::messages, std::vector<std::string>{"File Transfer aborted by proxy"});
        break;
    case Stop::kSessionEnd: fileTransferSessionEnded(); break;
    case Stop::kShortDone: server(1, 1, 0, FT_PD_DONE, fresh.size(), target, "/srv/f"); break;
    }
    // Later chunks belong to no transfer: answered, nothing written.
    server(1, 1, 0, FT_PD_DATA, fresh.size(), target, "/srv/f", fresh.substr(0, 10));
    const auto answers = finish();
    EXPECT_TRUE(sameFiles(dir_.file("old-copy"), target));
    EXPECT_EQ(folderEntries(dir_.path()), (std::vector<std::string>{"old-copy", "target"}));
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().progress, FT_PD_ABORTED);
    if (GetParam() == Stop::kUserAbort) {
        const std::vector<int> c = codes(answers);
        // 0, 5 (ready), 5 (first chunk), 7 (the abort), 5 (the chunk's own answer).
        EXPECT_EQ(std::vector<int>(c.begin(), c.begin() + 5),
                  (std::vector<int>{FT_PD_START, FT_PD_NEXT, FT_PD_NEXT, FT_PD_CANCELLED, FT_PD_NEXT}));
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedDownload,
                         ::testing::Values(Stop::kUserAbort, Stop::kServerAbort, Stop::kSessionEnd, Stop::kShortDone));

// The user's Abort while a folder moves: the zip streams report their progress while
// they work, and the abort that report runs ends the transfer inside the stream's
// own read or write.  The folder download leaves the old tree and no temporary
// folder; the upload stops; both answer 7.
TEST_F(Conversation, AbortInsideAFolderStream) {
    const std::string tree = dir_.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(writeFile(tree + "/f" + std::to_string(i), patterned(90000, 20 + i)));
    ASSERT_EQ(runCommand("cd '" + tree + "' && zip -qr -0 ../a.zip ."), 0);
    const std::string archive = readFile(dir_.file("a.zip"));
    ASSERT_GT(archive.size(), 3 * kFtChunk);
    const std::string target = dir_.file("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(target + "/old", "the old tree"));

    notify_transfer_file(1, 6, 0, FT_PD_START, 0, target.c_str(), "/srv/tree.zip", 0, nullptr);
    server(1, 6, 0, FT_PD_READY, 0, target, "/srv/tree.zip");
    server(1, 6, 0, FT_PD_DATA, 0, target, "/srv/tree.zip", archive.substr(0, kFtChunk));
    bCancelTransfer = 1;
    server(1, 6, 0, FT_PD_DATA, 0, target, "/srv/tree.zip", archive.substr(kFtChunk, kFtChunk));
    server(1, 6, 0, FT_PD_DATA, 0, target, "/srv/tree.zip", archive.substr(2 * kFtChunk, kFtChunk));
    EXPECT_EQ(bCancelTransfer, 0);
    EXPECT_EQ(readFile(target + "/old"), "the old tree");
    EXPECT_EQ(folderEntries(dir_.path()), (std::vector<std::string>{"a.zip", "target", "tree"}));

    notify_transfer_file(2, 6, 0, FT_PD_START, 0, tree.c_str(), "/srv/up.zip", 0, nullptr);
    server(2, 6, 0, FT_PD_READY, 0, tree, "/srv/up.zip");
    bCancelTransfer = 1;
    server(2, 6, 0, FT_PD_NEXT, 0, tree, "/srv/up.zip");
    server(2, 6, 0, FT_PD_NEXT, 0, tree, "/srv/up.zip");
    EXPECT_EQ(bCancelTransfer, 0);

    const auto answers = finish();
    std::vector<int> down, up;
    for (const Answer& a : answers) (a.direction == 1 ? down : up).push_back(a.progress);
    EXPECT_NE(std::find(down.begin(), down.end(), FT_PD_CANCELLED), down.end());
    EXPECT_NE(std::find(up.begin(), up.end(), FT_PD_CANCELLED), up.end());
}

// Chunks are answered before they are unpacked, on the transfer's own thread, so a
// chunk that then fails (a damaged archive) has had its 5, and so has the chunk after
// it: the failure is heard of when the chunk after that one arrives, or at the
// archive's end (8), whatever the thread's timing.  The failure's answers follow, the
// chunk that brought the news meets no transfer and is answered 6, and the old tree
// stays with no temporary folder beside it.
TEST_F(Conversation, AFolderChunkThatFailsAfterItsAnswerEndsTheTransfer) {
    const std::string tree = dir_.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(writeFile(tree + "/f" + std::to_string(i), patterned(100000, 40 + i)));
    ASSERT_EQ(runCommand("cd '" + tree + "' && zip -qr -0 ../a.zip ."), 0);
    const std::string archive = readFile(dir_.file("a.zip"));
    ASSERT_GT(archive.size(), 4 * kFtChunk);
    struct Row {
        size_t damaged;  // the chunk in which a stored entry stops matching its checksum
        std::vector<int> codes;
    } rows[] = {
        // The second chunk, where the first entry ends: heard of as the fourth arrives.
        {1, {FT_PD_START, FT_PD_NEXT, FT_PD_NEXT, FT_PD_NEXT, FT_PD_NEXT, FT_PD_CANCELLED, FT_PD_ABORTED,
             FT_PD_ABORTED}},
        // The fourth and last chunk sent, where the second entry ends: heard of at 8.
        {3, {FT_PD_START, FT_PD_NEXT, FT_PD_NEXT, FT_PD_NEXT, FT_PD_NEXT, FT_PD_NEXT, FT_PD_CANCELLED,
             FT_PD_ABORTED}},
    };
    std::vector<int> expected;
    std::vector<std::string> entries = {"a.zip", "tree"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.damaged);
        std::string damaged = archive;
        damaged[row.damaged * kFtChunk + 100] = static_cast<char>(damaged[row.damaged * kFtChunk + 100] ^ 0x55);
        const std::string name = "target" + std::to_string(row.damaged), target = dir_.file(name);
        ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
        ASSERT_TRUE(writeFile(target + "/old", "the old tree"));
        const size_t boxes = Answers::messages.size();

        notify_transfer_file(1, 6, 0, FT_PD_START, 0, target.c_str(), "/srv/tree.zip", 0, nullptr);
        server(1, 6, 0, FT_PD_READY, 0, target, "/srv/tree.zip");
        for (size_t at = 0; at < 4 * kFtChunk; at += kFtChunk)
            server(1, 6, 0, FT_PD_DATA, 0, target, "/srv/tree.zip", damaged.substr(at, kFtChunk));
        server(1, 6, 0, FT_PD_DONE, 0, target, "/srv/tree.zip");
        expected.insert(expected.end(), row.codes.begin(), row.codes.end());

        ASSERT_GT(Answers::messages.size(), boxes);
        EXPECT_EQ(Answers::messages[boxes].rfind("File Transfer failed: " + target, 0), 0u) << Answers::messages[boxes];
        EXPECT_EQ(readFile(target + "/old"), "the old tree");
        EXPECT_EQ(folderEntries(target), std::vector<std::string>{"old"});
        entries.push_back(name);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(folderEntries(dir_.path()), entries);
        EXPECT_EQ(bActiveTransfer, 0);
    }
    EXPECT_EQ(codes(finish()), expected);
}

TEST_F(Conversation, DecliningTheOverwriteKeepsTheFile) {
    const std::string target = dir_.file("target");
    ASSERT_TRUE(writeFile(target, "old"));
    Answers::overwriteOk = false;
    notify_transfer_file(1, 1, 0, FT_PD_START, 0, target.c_str(), "/srv/f", 0, nullptr);
    server(1, 1, 0, FT_PD_READY, 3, target, "/srv/f");
    server(1, 1, 0, FT_PD_DATA, 3, target, "/srv/f", "new");
    const auto answers = finish();
    EXPECT_EQ(codes(answers), (std::vector<int>{FT_PD_START, FT_PD_CANCELLED, FT_PD_ABORTED}));
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"target"});
}

// The server's overwrite question (code 1): OK answers 2, Cancel 7; a folder is asked
// about by its name without ".zip", and a folder name without ".zip" is no question.
TEST_F(Conversation, OverwriteQuestionRows) {
    struct Row {
        int type;
        const char* remote;
        bool ok;
        const char* asked;  // null: no question
    } rows[] = {
        {1, "/srv/f", true, "/srv/f 0"},
        {1, "/srv/f", false, "/srv/f 0"},
        {6, "/srv/tree.zip", true, "/srv/tree 1"},
        {6, "/srv/tree", true, nullptr},
    };
    std::vector<int> expect;
    for (const Row& r : rows) {
        Answers::overwriteOk = r.ok;
        Answers::overwritten.clear();
        server(1, r.type, 0, FT_PD_NEED_OVERWRITE_CONFIRM, 5, dir_.file("t"), r.remote);
        EXPECT_EQ(Answers::overwritten, r.asked ? std::vector<std::string>{r.asked} : std::vector<std::string>{})
            << r.remote;
        if (r.asked) expect.push_back(r.ok ? FT_PD_OVERWRITE_CONFIRMED : FT_PD_CANCELLED);
        EXPECT_EQ(bActiveTransfer, 0);
    }
    const auto answers = finish();
    EXPECT_EQ(codes(answers), expect);
    for (const Answer& a : answers) EXPECT_EQ(a.size, 5u);
}

// Messages that name a local path but belong to no transfer of this side.
TEST_F(Conversation, MessagesForNoTransferTouchNothing) {
    const std::string victim = dir_.file("victim");
    ASSERT_TRUE(writeFile(victim, "precious"));
    server(1, 1, 0, FT_PD_ABORTED, 8, victim, "/srv/x");            // a stray abort
    server(1, 1, 0, FT_PD_READY, 3, victim, "/srv/x");              // echoed
    server(1, 1, 0, FT_PD_DATA, 3, victim, "/srv/x", "bad");        // answered 6
    server(1, 1, 0, FT_PD_DONE, 3, victim, "/srv/x");
    server(2, 1, 0, FT_PD_READY, 0, victim, "/srv/x");              // no upload: echoed
    // A transfer of another path is running: the server's names do not redirect it.
    const std::string target = dir_.file("target");
    notify_transfer_file(1, 1, 0, FT_PD_START, 0, target.c_str(), "/srv/f", 0, nullptr);
    server(1, 1, 0, FT_PD_READY, 3, victim, "/srv/f");
    server(1, 1, 0, FT_PD_DATA, 3, victim, "/srv/f", "new");
    server(1, 1, 0, FT_PD_DONE, 3, victim, "/srv/f");
    const auto answers = finish();
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(target), "new");
    ASSERT_GE(answers.size(), 5u);
    EXPECT_EQ(answers[1].progress, FT_PD_READY) << "an echo";
    EXPECT_EQ(answers[2].progress, FT_PD_ABORTED);
    EXPECT_EQ(answers[3].progress, FT_PD_READY);
    EXPECT_EQ(answers.back().local, victim) << "names are only echoed";
}

struct Malformed {
    const char* what;
    std::string payload;
    const char* logged;  // a piece of the log line, null when none
};

TEST_F(Conversation, MalformedMessagesAreDroppedWithoutAnswer) {
    const std::string longName(4096, 'n');
    std::string pastEnd = ftMessage(1, 1, 0, FT_PD_DATA, 10, "a", "b", "0123456789");
    pastEnd.resize(pastEnd.size() - 1);
    std::string hugeLength = ftMessage(1, 1, 0, FT_PD_READY, 0, "", "");
    hugeLength[20] = hugeLength[21] = hugeLength[22] = hugeLength[23] = '\xff';  // data length 4 GiB - 1
    const Malformed rows[] = {
        {"a remote name of 4096 bytes", ftMessage(1, 1, 0, FT_PD_READY, 0, "/tmp/x", longName), nullptr},
        {"a local name of 4096 bytes", ftMessage(1, 1, 0, FT_PD_READY, 0, longName, "/srv/x"), nullptr},
        {"data past the payload", pastEnd, "run past"},
        {"a length near 4 GiB", hugeLength, "run past"},
        {"a cut header", std::string("\x01\x01\x00\x03", 4), "too short"},
    };
    for (const Malformed& m : rows) {
        qortest::CapturedLog log;
        std::string copy = m.payload + std::string(4, '\0');
        processProxyFTreply(reinterpret_cast<const uint8_t*>(copy.data()), m.payload.size());
        if (m.logged) {
            EXPECT_TRUE(log.contains(m.logged)) << m.what;
        }
    }
    const auto answers = finish();
    EXPECT_TRUE(answers.empty());
}

TEST_F(Conversation, ARemotePathThroughDotDotIsRefusedAndCreatesNothing) {
    const std::string outside = dir_.file("a") + "/../b";
    server(1, 1, 0, FT_PD_REMOTE_REQUEST, 3, outside, "/srv/f");
    server(1, 1, 0, FT_PD_READY, 3, outside, "/srv/f");
    server(1, 1, 0, FT_PD_DATA, 3, outside, "/srv/f", "new");
    const auto answers = finish();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers[0].progress, FT_PD_CANCELLED);
    EXPECT_TRUE(folderEntries(dir_.path()).empty());
}

}  // namespace

namespace {

std::string le32s(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

std::string listingEntry(uint64_t size, int kind, const std::string& text) {
    std::string m;
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<char>(size >> (8 * i)));
    return m + le32s(static_cast<uint32_t>(text.size())) + static_cast<char>(kind) + text;
}

std::string statusReport(int oper, int status, const std::string& name, const std::string& msg) {
    return std::string{static_cast<char>(oper), static_cast<char>(status)} + le32s(static_cast<uint32_t>(name.size())) +
           le32s(static_cast<uint32_t>(msg.size())) + name + msg;
}

void viaPump(void (*entry)(const uint8_t*, size_t), const std::string& payload) {
    std::string copy = payload + std::string(4, '\0');
    entry(reinterpret_cast<const uint8_t*>(copy.data()), payload.size());
}

// The pump's entries reach the conversation once the dialogs are installed.
TEST_F(Conversation, PumpEntriesReachTheHandlers) {
    guiDialogCalls = {};
    dialogsInstall();
    // Manager information: three drives, then two; host and user names kept.
    viaPump(dlgProcessProxyFTreply, ftMessage(2, 1, 0, FT_PD_MANAGER_INFO, 0, "srv.example", "alice",
                                              std::string("C:(C\0D:(D\0E:(E\0", 15)));
    EXPECT_EQ(qorft_drivesCount, 3);
    viaPump(dlgProcessProxyFTreply,
            ftMessage(2, 1, 0, FT_PD_MANAGER_INFO, 0, "srv.example", "alice", std::string("C:(C\0F:(F", 9)));
    ASSERT_EQ(qorft_drivesCount, 2);
    EXPECT_STREQ(qorft_drivesList[1], "F:(F");
    EXPECT_EQ(dlgFileTransferHostKnown(), 1);
    EXPECT_STREQ(fileTransferUserName(), "alice");
    std::string many;
    for (int i = 0; i < 90; ++i) many += "X:(X" + std::string(1, '\0');
    viaPump(dlgProcessProxyFTreply, ftMessage(2, 1, 0, FT_PD_MANAGER_INFO, 0, "srv.example", "alice", many));
    EXPECT_EQ(qorft_drivesCount, kMaxDrives);

    // Status reports: status 0 is silent, operation 4 shows "name: \nmessage" and asks
    // for a listing, others "File Transfer failed:".
    viaPump(dlgFtStatusReport, statusReport(1, 0, "/srv/a", "quiet"));
    EXPECT_TRUE(Answers::messages.empty());
    viaPump(dlgFtStatusReport, statusReport(4, 1, "/srv/a", "renamed"));
    viaPump(dlgFtStatusReport, statusReport(2, 1, "/srv/b", "denied"));
    viaPump(dlgFtStatusReport, statusReport(2, 1, "/srv/b", "cut").substr(0, 12));
    EXPECT_EQ(Answers::messages,
              (std::vector<std::string>{"/srv/a: \nrenamed", "File Transfer failed: /srv/b \ndenied"}));
    const auto answers = finish();
    std::vector<int> c = codes(answers);
    EXPECT_EQ(c, (std::vector<int>{FT_PD_MANAGER_OPEN, FT_PD_MANAGER_OPEN, FT_PD_MANAGER_OPEN}));
    LoggedRequests log(*server_);
    int listings = 0;
    for (size_t i = 0; i < log.size(); ++i) listings += log.minor(i) == 91;
    EXPECT_EQ(listings, 1);
    guiDialogCalls = {};
}

// The main window's ways in: the start-path macros, and the end of the session, which
// drops a running download and its temporary file.
TEST_F(Conversation, TheMainWindowsEntriesReachTheTransfers) {
    guiDialogCalls = {};
    dialogsInstall();
    char* path = dlgExpandFTmacro("X /opt/data", 1);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, "/opt/data");
    free(path);
    const std::string target = dir_.file("target");
    ASSERT_TRUE(writeFile(target, "old"));
    notify_transfer_file(1, 1, 0, FT_PD_START, 0, target.c_str(), "/srv/f", 0, nullptr);
    server(1, 1, 0, FT_PD_READY, 8, target, "/srv/f");
    server(1, 1, 0, FT_PD_DATA, 8, target, "/srv/f", "new!");
    EXPECT_EQ(folderEntries(dir_.path()).size(), 2u) << "the temporary file";
    on_gui_quit(nullptr, nullptr, nullptr);
    EXPECT_EQ(folderEntries(dir_.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(readFile(target), "old");
    server(1, 1, 0, FT_PD_DATA, 8, target, "/srv/f", "more");
    EXPECT_EQ(readFile(target), "old");
    (void)finish();
    guiDialogCalls = {};
}

struct ListingRow {
    uint64_t size;
    int kind;
    std::string text;
    const char* name;  // null: the entry is skipped
    char type;
    const char* sizeText;
};

TEST(TransferListing, EntriesBecomeListRowsWithUpFirst) {
    fileTransferResetForTest();
    const ListingRow rows[] = {
        {0, 2, "/home/alice", nullptr, 0, nullptr},
        {1, 'b', "1700000000_one", "one", 'b', "1 KB"},
        {1024, 't', "1700000001_two", "two", 't', "2 KB"},
        {0, 'b', "1700000002_empty", "empty", 'b', "0 KB"},
        {4096, 1, "1700000003_sub", "sub", 'd', ""},
        {0, 1, "1700000004_..", "..", 'u', ""},
        {5, 'b', "no-underscore", nullptr, 0, nullptr},
        {5, 'b', "1_a/b", nullptr, 0, nullptr},
        {5, 'b', "1_.", nullptr, 0, nullptr},
        {uint64_t{1} << 40, 'b', "1_big", "big", 'b', "1073741825 KB"},
        {7, 255, "1_odd", "odd", '\xff', "1 KB"},  // any kind byte is a file type
    };
    for (const ListingRow& r : rows) viaPump(populate_transfer_files_list, listingEntry(r.size, r.kind, r.text));
    // A text length past the payload is dropped.
    viaPump(populate_transfer_files_list, listingEntry(1, 'b', "1_cut").substr(0, 15));
    EXPECT_STREQ(currentRemoteFileDir, "/home/alice");
    std::vector<const ListingRow*> expect;
    for (const ListingRow& r : rows)
        if (r.name && r.type == 'u') expect.insert(expect.begin(), &r);
        else if (r.name) expect.push_back(&r);
    size_t i = 0;
    for (PointerListNode* n = filesList; n; n = n->next, ++i) {
        ASSERT_LT(i, expect.size());
        const auto* f = static_cast<TransferFile*>(n->data);
        EXPECT_STREQ(f->m_szFileName, expect[i]->name);
        EXPECT_EQ(static_cast<char>(f->m_eType), expect[i]->type);
        EXPECT_STREQ(f->m_nFileSize, expect[i]->sizeText) << f->m_szFileName;
    }
    EXPECT_EQ(i, expect.size());
    // The end of the listing hands the entries to the window, which lets them go.
    viaPump(populate_transfer_files_list, listingEntry(0, 0, ""));
    EXPECT_EQ(filesList, nullptr);
    fileTransferResetForTest();
}

}  // namespace

namespace {

// Runs one server step against a transfer this side starts on `local`: the server's
// messages are pumped until it closes, then `after` runs (may be null) and the
// session ends as a dropped connection ends it.
void runTransfer(const std::string& step, int direction, int type, const std::string& local,
                 const std::string& remote, const std::function<void()>& after) {
    FakeSessionServer server("[" + step + R"(, {"op": "drain", "timeout": 5}])");
    ASSERT_GT(server.port(), 0);
    {
        NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        notify_transfer_file(direction, type, 0, FT_PD_START, 0, local.c_str(), remote.c_str(), 0, nullptr);
        EXPECT_TRUE(pumpServerMessages(session.pio()->sio.sock, std::chrono::seconds(60))) << step;
        if (after) after();
        fileTransferSessionEnded();
        session.closeSocket();
    }
    server.wait();
}

struct Scripted {
    const char* what;
    int direction;
    uint64_t size;
    const char* extra;  // more keys of the server's step
    bool oldSurvives;   // the target existed and must be unchanged
};

class ScriptedServer : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedServer, TransfersAgainstTheServersSide) {
    const Scripted& c = GetParam();
    TempDir dir;
    fileTransferResetForTest();
    TransferAsk saved = transferAsk;
    transferAsk = Answers::record();
    Answers::overwriteOk = true;
    const std::string source = dir.file("source"), target = dir.file("target"), kept = dir.file("kept");
    ASSERT_TRUE(writeFile(source, patterned(c.size, 11)));
    if (c.oldSurvives) {
        ASSERT_TRUE(writeFile(target, "the old file"));
    }
    std::string step = c.direction == 1 ? R"({"op": "ft_download", "path": ")" + source + "\""
                                        : R"({"op": "ft_upload", "save": ")" + kept + "\"";
    runTransfer(step + c.extra + "}", c.direction, 1, c.direction == 1 ? target : source, "/srv/source", nullptr);
    transferAsk = saved;
    fileTransferResetForTest();
    if (c.oldSurvives) {
        EXPECT_EQ(readFile(target), "the old file") << c.what;
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"source", "target"})) << c.what;
    } else if (c.direction == 1) {
        EXPECT_TRUE(sameFiles(source, target)) << c.what;
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"source", "target"})) << c.what;
    } else {
        EXPECT_TRUE(sameFiles(source, kept)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ScriptedServer,
    ::testing::Values(Scripted{"download of 65537 bytes", 1, 65537, "", false},
                      Scripted{"download of 5 MiB in odd chunks", 1, 5 * kMiB, R"(, "chunk": 40000)", false},
                      Scripted{"upload of 0 bytes", 2, 0, "", false},
                      Scripted{"upload of 5 MiB", 2, 5 * kMiB, "", false},
                      Scripted{"server abort over an old file", 1, 300000, R"(, "abort_after": 2)", true},
                      Scripted{"dropped connection over an old file", 1, 300000, R"(, "drop_after": 2)", true}));

}  // namespace

namespace {

// Folders travel as zip archives: downloads of archives made by zip and bsdtar, an
// upload unpacked by bsdtar, and a hostile archive.
struct FolderRow {
    const char* what;
    int direction;
    const char* makeArchive;  // shell command run in the row's folder; makes "a.zip"
    bool hostile;             // names that point outside the target
    bool oldTree;             // a target tree exists before
    const char* extra;        // more keys of the server's step
};

class FolderTransfer : public ::testing::TestWithParam<FolderRow> {};

void makeTree(const std::string& root) {
    ASSERT_EQ(runCommand("mkdir -p '" + root + "/sub/deeper' '" + root + "/empty'"), 0);
    ASSERT_TRUE(writeFile(root + "/top.txt", "top\n"));
    ASSERT_TRUE(writeFile(root + "/sub/big.bin", patterned(300000, 21)));
    ASSERT_TRUE(writeFile(root + "/sub/deeper/zero", ""));
}

TEST_P(FolderTransfer, TreesArriveWholeAndNothingLeavesTheTarget) {
    const FolderRow& c = GetParam();
    TempDir dir;
    fileTransferResetForTest();
    TransferAsk saved = transferAsk;
    transferAsk = Answers::record();
    Answers::overwriteOk = true;
    const std::string source = dir.file("source"), target = dir.file("box/target");
    ASSERT_EQ(mkdir(dir.file("box").c_str(), 0700), 0);
    makeTree(source);
    if (c.oldTree) {
        ASSERT_EQ(runCommand("mkdir -p '" + target + "/old' && echo old > '" + target + "/old/f'"), 0);
        ASSERT_TRUE(writeFile(dir.file("keep"), "kept"));
        ASSERT_EQ(symlink(dir.file("keep").c_str(), (target + "/link").c_str()), 0);
    }
    if (c.makeArchive) {
        ASSERT_EQ(runCommand("cd '" + dir.path() + "' && " + c.makeArchive), 0) << c.what;
    }
    std::string step = c.direction == 1
                           ? R"({"op": "ft_download", "type": 6, "path": ")" + dir.file("a.zip") + "\""
                           : R"({"op": "ft_upload", "save": ")" + dir.file("up.zip") + "\"";
    runTransfer(step + c.extra + "}", c.direction, 6, c.direction == 1 ? target : source, "/srv/tree.zip", [&] {
        // A later abort, from the server or the display, belongs to no transfer: the
        // folder that arrived stays.
        const std::string abort = ftMessage(1, 6, 0, FT_PD_ABORTED, 0, target, "/srv/tree.zip") + std::string(4, '\0');
        processProxyFTreply(reinterpret_cast<const uint8_t*>(abort.data()), abort.size() - 4);
        _fileTransferProgress(nullptr, 0, 0);
    });
    transferAsk = saved;
    fileTransferResetForTest();
    if (c.direction == 2) {
        // Through a pipe: the archive is read as a stream, entry by entry.
        ASSERT_EQ(runCommand("mkdir '" + dir.file("unpacked") + "' && cd '" + dir.file("unpacked") +
                             "' && cat '" + dir.file("up.zip") + "' | bsdtar -xf -"),
                  0);
        std::string diff;
        EXPECT_EQ(runCommand("diff -r '" + source + "' '" + dir.file("unpacked") + "' 2>&1", &diff), 0) << diff;
        return;
    }
    if (c.hostile) {
        EXPECT_EQ(folderEntries(dir.file("box")), std::vector<std::string>{"target"}) << c.what;
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.zip", "box", "source"})) << c.what;
        return;
    }
    if (std::string(c.extra).empty()) {
        EXPECT_EQ(runCommand("diff -r '" + source + "' '" + target + "'"), 0) << c.what;
        EXPECT_EQ(folderEntries(dir.file("box")), std::vector<std::string>{"target"}) << "no temporary folder";
    } else {
        // Cut off: the old tree stays whole, the link in it still a link.
        EXPECT_EQ(readFile(target + "/old/f"), "old\n") << c.what;
        EXPECT_EQ(folderEntries(dir.file("box")), std::vector<std::string>{"target"}) << "no temporary folder";
    }
    if (c.oldTree) {
        EXPECT_EQ(readFile(dir.file("keep")), "kept") << "the old tree's link target";
    }
}

const char* kHostile =
    "python3 -c \"import zipfile; z = zipfile.ZipFile('a.zip', 'w'); z.writestr('../x', 'out'); "
    "z.writestr('/etc/y', 'out'); z.writestr('sub/../../../box/x', 'out'); z.writestr('ok', 'in'); z.close()\"";

INSTANTIATE_TEST_SUITE_P(
    Rows, FolderTransfer,
    ::testing::Values(FolderRow{"zip -qr -6", 1, "cd source && zip -qr -6 ../a.zip .", false, false, ""},
                      FolderRow{"bsdtar --format zip, over an old tree", 1,
                                "cd source && bsdtar --format zip -cf ../a.zip .", false, true, ""},
                      FolderRow{"a cut-off download over an old tree", 1, "cd source && zip -qr -6 ../a.zip .",
                                false, true, R"(, "drop_after": 2)"},
                      FolderRow{"a server abort over an old tree", 1, "cd source && zip -qr -6 ../a.zip .", false,
                                true, R"(, "abort_after": 2)"},
                      FolderRow{"names outside the target", 1, kHostile, true, false, ""},
                      FolderRow{"upload", 2, nullptr, false, false, ""}));

}  // namespace
