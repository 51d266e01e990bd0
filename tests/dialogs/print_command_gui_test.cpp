// Printing with the user's command: each path is one literal argument whatever its
// name holds, the text around "%files%" stays in place, the files go also when the
// command fails (whose box says why), and a chunk whose write fails shows the error
// box and still lets the operation go on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialog_driver.h"
#include "dialog_steps.h"
#include "dialogs/print_command.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "foundation/zlib_block.h"
#include "print_spool_fixture.h"

namespace {

using qortest::DialogSteps;
using qortest::readFile;
using qortest::writeFile;

// The arguments a command got, one a line of the file its recorder writes.
std::vector<std::string> recorded(const std::string& file) {
    std::vector<std::string> args;
    const std::string all = readFile(file);
    size_t at = 0;
    while (at < all.size()) {
        const size_t end = all.find('\0', at);
        if (end == std::string::npos) break;
        args.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

class PrintCommand : public qortest::MenuWindowSuite {
protected:
    void SetUp() override {
        enterHome();
        openWindow();
        recorder_ = root_.file("rec.sh");
        args_ = root_.file("args");
        ASSERT_TRUE(writeFile(recorder_, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + args_ +
                                             "'\n[ -n \"$REC_SAY\" ] && echo \"$REC_SAY\"\nexit ${REC_EXIT:-0}\n"));
        ASSERT_EQ(chmod(recorder_.c_str(), 0755), 0);
        dir_ = root_.file("print dir");
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    void TearDown() override {
        unsetenv("REC_EXIT");
        unsetenv("REC_SAY");
        closeWindow();
        leaveHome();
    }
    std::vector<std::string> makeFiles(const std::vector<std::string>& names) {
        for (const std::string& n : names) EXPECT_TRUE(writeFile(dir_ + "/" + n, "data"));
        return names;
    }
    bool gone(const std::vector<std::string>& names) const {
        for (const std::string& n : names)
            if (access((dir_ + "/" + n).c_str(), F_OK) == 0) return false;
        return true;
    }
    std::string recorder_, args_, dir_;
};

TEST_F(PrintCommand, EachPathIsOneLiteralArgument) {
    const std::vector<std::string> names = makeFiles({"a b'c.ps", "$(id);x\"y.ps"});
    const std::string touched = root_.file("touched");
    const std::string quotedRec = "'" + recorder_ + "'";
    struct Row {
        std::string command;
        std::vector<std::string> args;
    };
    for (const Row& r : std::vector<Row>{
             {quotedRec + " -o 'x y' %files% --end", {"-o", "x y", dir_ + "/" + names[0], dir_ + "/" + names[1], "--end"}},
             {quotedRec + " -P t", {"-P", "t", dir_ + "/" + names[0], dir_ + "/" + names[1]}},
             {quotedRec + " %files%; touch '" + touched + "'", {dir_ + "/" + names[0], dir_ + "/" + names[1]}},
         }) {
        makeFiles(names);
        EXPECT_EQ(spool::printFiles(names, dir_.c_str(), r.command.c_str()), 0) << r.command;
        EXPECT_EQ(recorded(args_), r.args) << r.command;
        EXPECT_TRUE(gone(names)) << r.command;
    }
    // The text after the placeholder is the command's own: its "touch" ran once.
    EXPECT_EQ(access(touched.c_str(), F_OK), 0);
    EXPECT_EQ(preparePrintCommand("lpr %files%", "/d", {}), "lpr  ");
}

// A failing command: its last output line, or its exit status, in a warning box; the
// files are removed all the same.
TEST_F(PrintCommand, AFailureIsShownAndTheFilesStillGo) {
    struct Row {
        const char* say;
        std::string box;
    };
    for (const Row& r : std::vector<Row>{{"", "Print command failed with exit status 1"},
                                         {"lpr: The printer or class does not exist.", "lpr: The printer or class does not exist."}}) {
        const std::vector<std::string> names = makeFiles({"one.ps", "two.ps"});
        setenv("REC_EXIT", "1", 1);
        setenv("REC_SAY", r.say, 1);
        DialogSteps steps({[](GtkWidget* b) { qortest::closeBox(b); }});
        EXPECT_EQ(spool::printFiles(names, dir_.c_str(), ("'" + recorder_ + "' %files%").c_str()), 1);
        ASSERT_EQ(steps.texts().size(), 1u);
        EXPECT_NE(steps.texts()[0].find(r.box), std::string::npos) << steps.texts()[0];
        EXPECT_TRUE(gone(names));
    }
}

// A write that fails (the file size limit of a child process, SIGXFSZ ignored) shows
// "Error writing File.", keeps and closes the file and lets the next file come.
std::vector<std::string> boxes;
void recordBox(void*, int error, int, const char* text) { boxes.push_back(std::to_string(error) + ":" + text); }

TEST(PrintSpoolWrite, AFailedWriteShowsTheErrorAndGoesOn) {
    qortest::TempDir dir;
    std::string doc(300000, 'x');
    for (size_t i = 0; i < doc.size(); i += 7) doc[i] = static_cast<char>('a' + i % 26);
    DynaBuf z = kpzZip(doc.data(), static_cast<uint32_t>(doc.size()));
    ASSERT_NE(z, nullptr);
    const std::string chunk(reinterpret_cast<const char*>(z->buf), z->len);
    kpzZipDone(z);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child: no windows, the boxes recorded, a 64 KiB file size limit.
        int fails = 0;
        XCONFIGsetRoot(cJSON_Parse(R"({"ShowPrintingProgress": 0})"));
        XCONFIGload();
        engineGuiCalls.ShowMessage = recordBox;
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{65536, 65536};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(90);
        spool::doTransferFiles("f.ps", dir.path().c_str(), nullptr, -1);
        if (!fpProxyFile || bSpoolFile != -1) _exit(91);
        uint8_t size[8];
        for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(doc.size() >> (8 * i));
        spool::spoolFileRead(size, 8);
        spool::spoolFileRead(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
        if (boxes != std::vector<std::string>{"1:Error writing File."}) fails |= 1;
        if (fpProxyFile || bSpoolFile != 0) fails |= 2;
        EngineSignal s = engine2gui_signal();
        if (!s || s->type != GUI_PRINT_NEXT || s->u.code != -1) fails |= 4;
        if (s) engineSignalFree(s);
        if (access((dir.path() + "/f.ps").c_str(), F_OK) != 0) fails |= 8;
        _exit(fails);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no box, 2: not closed, 4: no next file, 8: file not kept";
}

}  // namespace
