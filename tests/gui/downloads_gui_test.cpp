// The downloads the pump runs with the server: the trace file offered by the server
// (save chooser, 8-byte size, chunks, progress, cancel, write errors) and the server
// log (4-byte size, the text window on the local copy); every answer is decoded again
// by the scripted server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ddx/handlers/plova_vector.h"
#include "engine/notify.h"
#include "pump_fixture.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/plova_session.h"

namespace {

using qortest::PumpTest;

std::string chosenPath;
int chooserCalls = 0;
std::string chooserTitle, chooserFolder, chooserName;
char* chooseFixedPath(GtkWindow*, const char* title, const char* folder, const char* name) {
    chooserCalls++;
    chooserTitle = title;
    chooserFolder = folder;
    chooserName = name;
    return g_strdup(chosenPath.c_str());
}

std::vector<std::string> progressOpened, viewerOpened, messages;
std::vector<int> progressClosed;
int progressCalls = 0, cancelAtCall = 0;
uint64_t lastSize = 0, lastReceived = 0;
void openProgress(const char* path) { progressOpened.push_back(path); }
int progress(uint64_t size, uint64_t received) {
    lastSize = size;
    lastReceived = received;
    return ++progressCalls == cancelAtCall ? 0 : 1;
}
void closeProgress(int result) { progressClosed.push_back(result); }
void openViewer(const char* path) { viewerOpened.push_back(path); }
void showMessage(void*, int error, int, const char* text) { messages.push_back(std::to_string(error) + ":" + text); }

std::string le(uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

class DownloadTest : public PumpTest {
protected:
    void SetUp() override {
        PumpTest::SetUp();
        chosenPath.clear();
        chooserCalls = progressCalls = cancelAtCall = 0;
        progressOpened.clear();
        viewerOpened.clear();
        messages.clear();
        progressClosed.clear();
        engineMonitorSetSaveChooser(chooseFixedPath);
        guiDialogCalls.runProgressDialog = openProgress;
        guiDialogCalls.fileTransferProgress = progress;
        guiDialogCalls.closeProgressDialog = closeProgress;
        guiDialogCalls.RunLocalFileEditor = openViewer;
        engineGuiCalls.ShowMessage = showMessage;
        const char* home = getenv("HOME");
        savedHome_ = home ? home : "";
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", savedHome_.c_str(), 1);
        PumpTest::TearDown();
    }

    void chunk(SignalType code, const std::string& bytes) {
        raise_signal_bytes(code, bytes.data(), bytes.size());
        tick();
    }

    qortest::TempDir home_;
    std::string savedHome_;
};

// A server that ends once it has received n requests (and then reads for a moment
// more, so that an answer too many is seen as well).
std::string requestsScript(size_t n) {
    return "[{\"op\":\"requests\",\"count\":" + std::to_string(n) +
           ",\"timeout\":60},{\"op\":\"drain\",\"timeout\":1}]";
}

// The (flag, name) of every answer the server decoded (all must be minor 74).
std::vector<std::pair<int, std::string>> answers(const qortest::FakeSessionServer& server) {
    qortest::LoggedRequests log(server);
    std::vector<std::pair<int, std::string>> out;
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log.minor(i), 74) << log.hex(i);
        out.emplace_back(log.num(i, "flag"), log.str(i, "text"));
    }
    return out;
}

}  // namespace

// 5 MB in chunks of random sizes after its 8-byte size: the file on disk equals the
// bytes sent, each chunk is answered with "next" (flag 1) and the last with "done".
TEST_F(DownloadTest, TraceFileArrivesWholeInRandomChunks) {
    std::mt19937 rng(2812);
    std::string data(5 * 1024 * 1024, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    ASSERT_TRUE(qortest::writeFile(home_.file("sent"), data));
    std::uniform_int_distribution<size_t> size(1, 256 * 1024);
    std::vector<size_t> sizes;
    for (size_t at = 0; at < data.size();) {
        sizes.push_back(std::min(size(rng), data.size() - at));
        at += sizes.back();
    }
    const size_t chunks = sizes.size();
    // The server ends once it has every answer: the name's, the size's and one a chunk.
    qortest::FakeSessionServer server(requestsScript(chunks + 2));
    ASSERT_GT(server.port(), 0);
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        chosenPath = home_.file("saved-trace.tgz");
        chunk(GUI_FILE_NAME, "trace-20261216.tgz");
        EXPECT_EQ(chooserCalls, 1);
        EXPECT_EQ(chooserTitle, "Save Trace File");
        EXPECT_EQ(chooserFolder, home_.path());
        EXPECT_EQ(chooserName, "trace-20261216.tgz");
        ASSERT_NE(fpProxyFile, nullptr);
        EXPECT_EQ(progressOpened, std::vector<std::string>{chosenPath});

        chunk(GUI_FILE_READ, le(data.size(), 8));
        EXPECT_EQ(szProxyFile, data.size());
        size_t at = 0;
        for (size_t n : sizes) {
            chunk(GUI_FILE_READ, data.substr(at, n));
            at += n;
        }
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_EQ(szProxyFile, 0u);
        EXPECT_EQ(szProxyFileReceived, 0u);
        EXPECT_EQ(progressClosed, std::vector<int>{1});
        EXPECT_EQ(progressCalls, static_cast<int>(chunks) - 1);
        EXPECT_EQ(lastSize, data.size());
        EXPECT_EQ(qortest::runCommand("cmp -s " + home_.file("sent") + " " + chosenPath), 0);
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
        session.closeSocket();
    }
    const auto got = answers(server);
    ASSERT_EQ(got.size(), chunks + 2);
    EXPECT_EQ(got[0], std::make_pair(1, std::string("trace-20261216.tgz")));
    for (size_t i = 1; i + 1 < got.size(); i++) EXPECT_EQ(got[i], std::make_pair(1, std::string())) << i;
    EXPECT_EQ(got.back(), std::make_pair(0, std::string()));
    EXPECT_TRUE(messages.empty());
}

// 256 MiB pulled from the scripted server along the whole road: its packets go through
// the session's read and dispatch stages into the session handlers, the pump (woken by
// each chunk, no heartbeat) writes them, and its answer asks the server for the next.
TEST_F(DownloadTest, TraceFileOf256MiBThroughTheServer) {
    const std::string sent = home_.file("sent");
    ASSERT_EQ(qortest::runCommand("head -c 268435456 /dev/urandom > " + sent), 0);
    qortest::FakeSessionServer server("[{\"op\":\"file_download\",\"path\":\"" + sent +
                                      "\",\"name\":\"big.tgz\",\"timeout\":600},{\"op\":\"drain\",\"timeout\":1}]");
    ASSERT_GT(server.port(), 0);
    PlovaHandlerLayer layer{};
    for (int opcode : {107, 108}) layer.plovaVector[opcode] = ddxHandlerLayer().plovaVector[opcode];
    engineMonitorInstallWakeup();
    chosenPath = home_.file("got.tgz");
    {
        qortest::PlovaSession session(server.port(), &layer);
        ASSERT_TRUE(session.ok());
        EXPECT_TRUE(qortest::gtkWaitFor([] { return !progressClosed.empty(); }, std::chrono::seconds(600)));
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    }
    EXPECT_EQ(chooserName, "big.tgz");
    EXPECT_EQ(progressClosed, std::vector<int>{1});
    EXPECT_EQ(lastSize, 268435456u);
    EXPECT_EQ(qortest::runCommand("cmp " + sent + " " + chosenPath), 0);
    EXPECT_TRUE(messages.empty());
    unlink(sent.c_str());
    unlink(chosenPath.c_str());
}

// The ends of a trace download other than the whole file: cancelled in the progress
// dialog, a device that is full, a path that cannot be opened, an empty file, a chunk
// with no download running, and a participant (who is offered nothing).
TEST_F(DownloadTest, TraceDownloadEnds) {
    qortest::FakeSessionServer server(requestsScript(11));
    ASSERT_GT(server.port(), 0);
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();

        // Cancel at the second chunk: flag 0, result 0, the part written stays.
        chosenPath = home_.file("cancelled");
        cancelAtCall = 2;
        chunk(GUI_FILE_NAME, "a");
        chunk(GUI_FILE_READ, le(30, 8));
        chunk(GUI_FILE_READ, "0123456789");
        chunk(GUI_FILE_READ, "abcdefghij");
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_EQ(progressClosed, std::vector<int>{0});
        EXPECT_EQ(qortest::readFile(chosenPath), "0123456789abcdefghij");
        chunk(GUI_FILE_READ, "late");  // no download: answered with flag 0

        // A full device: the error box, flag 0, result 1.
        progressClosed.clear();
        cancelAtCall = 0;
        chosenPath = "/dev/full";
        chunk(GUI_FILE_NAME, "b");
        ASSERT_NE(fpProxyFile, nullptr);
        chunk(GUI_FILE_READ, le(5000, 8));
        chunk(GUI_FILE_READ, std::string(1000, 'x'));
        EXPECT_EQ(messages, std::vector<std::string>{"1:Error writing File."});
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_EQ(progressClosed, std::vector<int>{1});

        // A path that cannot be opened: the error box and nothing sent.
        messages.clear();
        progressOpened.clear();
        chosenPath = home_.file("missing/folder/file");
        chunk(GUI_FILE_NAME, "c");
        EXPECT_EQ(messages, std::vector<std::string>{"1:Error writing File."});
        EXPECT_TRUE(progressOpened.empty());
        EXPECT_EQ(fpProxyFile, nullptr);

        // A size of 0 and an empty chunk end the download at once.
        progressClosed.clear();
        chosenPath = home_.file("empty");
        chunk(GUI_FILE_NAME, "d");
        chunk(GUI_FILE_READ, le(0, 8));
        chunk(GUI_FILE_READ, "");
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_EQ(progressClosed, std::vector<int>{1});
        EXPECT_EQ(qortest::readFile(chosenPath), "");

        // A participant is not offered the file.
        guiSessionOwnerUpdate("me");
        guiSessionOwnerUpdate("other");
        const int before = chooserCalls;
        chunk(GUI_FILE_NAME, "e");
        EXPECT_EQ(chooserCalls, before);
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
        session.closeSocket();
    }
    const std::vector<std::pair<int, std::string>> expected = {
        {1, "a"}, {1, ""}, {1, ""}, {0, ""}, {0, ""},  // cancelled, then the late chunk
        {1, "b"}, {1, ""}, {0, ""},                    // full device
        {1, "d"}, {1, ""}, {0, ""},                    // empty file
    };
    EXPECT_EQ(answers(server), expected);
}

// The server log: its 4-byte size, the chunks written to "qorlog.txt" in the home
// folder, the text window opened on it when all has arrived; an empty chunk closes the
// copy without a window, and a chunk without an open copy is answered with flag 0.
TEST_F(DownloadTest, ServerLogOpensTheViewerOnTheLocalCopy) {
    qortest::FakeSessionServer server(requestsScript(8));
    ASSERT_GT(server.port(), 0);
    const std::string local = home_.file("qorlog.txt");
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        // As the Show Log command opens it.
        fpProxyFile = fopen(local.c_str(), "w");
        ASSERT_NE(fpProxyFile, nullptr);
        chunk(GUI_LOG_FILE_READ, le(10, 4));
        EXPECT_EQ(szProxyFile, 10u);
        chunk(GUI_LOG_FILE_READ, "01234");
        EXPECT_TRUE(viewerOpened.empty());
        chunk(GUI_LOG_FILE_READ, "56789");
        EXPECT_EQ(viewerOpened, std::vector<std::string>{local});
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_EQ(qortest::readFile(local), "0123456789");

        viewerOpened.clear();
        fpProxyFile = fopen(local.c_str(), "w");
        chunk(GUI_LOG_FILE_READ, le(3, 4));
        chunk(GUI_LOG_FILE_READ, "");
        EXPECT_EQ(fpProxyFile, nullptr);
        EXPECT_TRUE(viewerOpened.empty());

        chunk(GUI_LOG_FILE_READ, "stray");
        EXPECT_TRUE(viewerOpened.empty());

        // A full device: the error box, then the window on what arrived.
        fpProxyFile = fopen("/dev/full", "w");
        ASSERT_NE(fpProxyFile, nullptr);
        chunk(GUI_LOG_FILE_READ, le(100, 4));
        chunk(GUI_LOG_FILE_READ, "some text");
        EXPECT_EQ(messages, std::vector<std::string>{"1:Error writing File."});
        EXPECT_EQ(viewerOpened, std::vector<std::string>{local});
        EXPECT_EQ(fpProxyFile, nullptr);
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
        session.closeSocket();
    }
    const std::string name = "qorproxylog.txt";
    const std::vector<std::pair<int, std::string>> expected = {
        {1, name}, {1, name}, {0, name},  // size, part, rest
        {1, name}, {0, name},             // size, empty chunk
        {0, name},                        // no copy open
        {1, name}, {0, name},             // full device
    };
    EXPECT_EQ(answers(server), expected);
}

// The save chooser itself, answered with the keyboard through xdotool under openbox:
// the typed path becomes the download file.  (A suite of its own: GTK's file chooser
// runs GLib worker threads, which ThreadSanitizer cannot follow in the uninstrumented
// libraries, so this suite stays out of the ThreadSanitizer run.)
class SaveChooserTest : public DownloadTest {};

TEST_F(SaveChooserTest, AnsweredWithTheKeyboard) {
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
    engineMonitorSetSaveChooser(nullptr);
    const std::string path = home_.file("typed-trace.tgz");
    int rc = -1;
    std::thread keys([&] {
        rc = qortest::xdotool("search --sync --onlyvisible --name '^Save Trace File$' windowactivate --sync "
                              "type --delay 10 '" +
                              path + "'");
        if (rc == 0) rc = qortest::xdotool("key --clearmodifiers Return");
    });
    // Bounded: the test closes the chooser itself when the keys never arrive.
    static bool guardFired;
    guardFired = false;
    const guint guard = g_timeout_add_seconds(90, [](gpointer) -> gboolean {
        guardFired = true;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
        g_list_free(all);
        return G_SOURCE_REMOVE;
    }, nullptr);
    // A name without extension: the chooser selects all of it, so the typed path
    // replaces it.
    // GTK's own entry completion, which the typed path sets off, now and then leaves a few
    // strings behind (allocated in its folder-loading callbacks, not in ours), so leaks are
    // not tracked while the chooser runs; the rest of the test and program stay checked.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    chunk(GUI_FILE_NAME, "server-trace");
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    if (!guardFired) g_source_remove(guard);
    keys.join();
    EXPECT_EQ(rc, 0);
    ASSERT_NE(fpProxyFile, nullptr);
    char opened[4096] = {};
    const std::string fdLink = "/proc/self/fd/" + std::to_string(fileno(fpProxyFile));
    ASSERT_GT(readlink(fdLink.c_str(), opened, sizeof opened - 1), 0);
    EXPECT_EQ(std::string(opened), path);
    wm.stop();
}
