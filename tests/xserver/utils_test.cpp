// Operating-system services: child commands through a pipe with the signals blocked
// while they run, overflow-checked reallocation, bit counts, signal handlers, the
// SIGIO block count.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "support/test_util.h"
#include "xserver/include/os.h"

namespace {

// The calling thread's blocked-signal mask as the kernel reports it.
uint64_t sigBlk() {
    const std::string path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/status";
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    ADD_FAILURE() << "no SigBlk in " << path;
    return 0;
}

uint64_t bit(int sig) { return uint64_t(1) << (sig - 1); }

TEST(Popen, ReadAndWriteRoundTripWithSignalsBlockedWhileOpen) {
    const uint64_t blocked = bit(SIGIO) | bit(SIGALRM) | bit(SIGVTALRM) | bit(SIGWINCH) | bit(SIGTSTP) | bit(SIGTTIN) |
                             bit(SIGTTOU) | bit(SIGCHLD);
    // Start from a mask without them, whatever the test runner handed down.
    sigset_t clear;
    sigemptyset(&clear);
    for (int s : {SIGIO, SIGALRM, SIGVTALRM, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaddset(&clear, s);
    pthread_sigmask(SIG_UNBLOCK, &clear, nullptr);
    const uint64_t before = sigBlk();
    ASSERT_EQ(before & blocked, 0u);

    FILE* r = Popen("printf 'line one\\nline two\\n'", "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sigBlk() & blocked, blocked);
    char buf[64];
    std::string got;
    while (fgets(buf, sizeof buf, r)) got += buf;
    EXPECT_EQ(got, "line one\nline two\n");
    const int rs = Pclose(r);
    EXPECT_TRUE(WIFEXITED(rs));
    EXPECT_EQ(WEXITSTATUS(rs), 0);
    EXPECT_EQ(sigBlk(), before);

    qortest::TempDir dir;
    const std::string file = dir.file("out");
    FILE* w = Popen(("cat > '" + file + "'; exit 3").c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sigBlk() & blocked, blocked);
    fputs("to the child\n", w);
    const int ws = Pclose(w);
    EXPECT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 3);
    EXPECT_EQ(qortest::readFile(file), "to the child\n");
    EXPECT_EQ(sigBlk(), before);

    // Two open at once: the signals stay blocked until the last one is closed.
    FILE* a = Popen("true", "r");
    FILE* b = Popen("true", "r");
    ASSERT_TRUE(a && b);
    Pclose(a);
    EXPECT_EQ(sigBlk() & blocked, blocked);
    Pclose(b);
    EXPECT_EQ(sigBlk(), before);
}

TEST(Popen, RefusesBadArgumentsAndForeignStreams) {
    // The disposition the test process inherited (a shell may have set SIGALRM to
    // ignored): whatever it is, it must be the same afterwards.
    struct sigaction inherited;
    sigaction(SIGALRM, nullptr, &inherited);
    EXPECT_EQ(Popen(nullptr, "r"), nullptr);
    EXPECT_EQ(Popen("true", nullptr), nullptr);
    EXPECT_EQ(Popen("true", "rw"), nullptr);
    EXPECT_EQ(Popen("true", "a"), nullptr);
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Pclose(f), -1);
    // SIGALRM is changed only while a command runs.
    struct sigaction now;
    sigaction(SIGALRM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, inherited.sa_handler);
}

void onUsr1(int) {}

TEST(OsServices, SignalsAllocationAndBitCounts) {
    EXPECT_EQ(OsSignal(SIGUSR1, onUsr1), SIG_DFL);
    EXPECT_EQ(OsSignal(SIGUSR1, SIG_DFL), onUsr1);

    errno = 0;
    EXPECT_EQ(xreallocarray(nullptr, size_t(1) << 33, size_t(1) << 31), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    void* p = xreallocarray(nullptr, 10, 8);
    ASSERT_NE(p, nullptr);
    free(p);

    struct Row {
        unsigned long mask;
        int ones;
    } rows[] = {{0, 0}, {0xFFFFFFFFul, 32}, {0x001FFFFF, 21}, {0x80000001ul, 2}};
    for (const Row& r : rows) EXPECT_EQ(Ones(r.mask), r.ones) << r.mask;

    EXPECT_EQ(Xstrdup(nullptr), nullptr);
    EXPECT_EQ(XNFstrdup(nullptr), nullptr);
    char* s = XNFstrdup("copy");
    EXPECT_STREQ(s, "copy");
    free(s);
}

// Releasing SIGIO once more than it was blocked reports the fault on standard output
// (through the signal-safe writer) and leaves the count balanced again: the next
// block and release pair runs without a report.
TEST(OsServices, ReleasingSigioTooOftenReportsTheFault) {
    testing::internal::CaptureStdout();
    OsReleaseSIGIO();
    OsBlockSIGIO();
    OsReleaseSIGIO();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "BUG: triggered 'if (sigio_blocked < 0)'\nBUG: xserver/os/utils:1262 in OsReleaseSIGIO()\n");
}

}  // namespace
