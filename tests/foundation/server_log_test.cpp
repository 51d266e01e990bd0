// The message functions and the bounded copy: the cut of long messages, the log
// level, FatalError's exit status, the signal-safe writer, strlcpy's sizes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/server_log.h"
#include "support/captured_log.h"

namespace {

// Runs fn in a forked child whose standard output and log sink go to a pipe; returns
// the child's wait status and what it wrote.
int pipeFd = -1;
void sinkToPipe(const char* text, int len) {
    // The failure leaves through _exit with status 3, which the rows below tell apart from
    // FatalError's 1 and from the 0 of a function that returned.
    if (text && write(pipeFd, text, size_t(len)) < 0) _exit(3);
}

template <typename Fn>
int inChild(Fn fn, std::string* out) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // Text still buffered here would be copied into the child, and a child that flushes stdio on
    // its way out would write it into the pipe.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        pipeFd = fds[1];
        kpzSetLogCallback(sinkToPipe);
        fn();
        _exit(0);
    }
    // The parent's copy of the write end has to go first: while it is open the read loop below
    // would not see the end of the pipe.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    out->clear();
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    close(fds[0]);
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

TEST(Messages, ErrorFLogsAtErrorLevelAndCutsAt1MiB) {
    qortest::CapturedLog log;
    ErrorF("screen %d: %s\n", 0, "ready");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Error: screen 0: ready\n");

    const std::string big(2u << 20, 'm');
    log.clear();
    ErrorF("%s", big.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    // The cut counts the message without its prefix: 2 MiB of text leaves 1048576 - 1 = 1048575
    // characters after "Error: ".
    EXPECT_EQ(log.lines()[0], "Error: " + std::string(1048575, 'm'));

    // The level is process-wide, so it is put back before the check for the tests that follow.
    const int level = KpzUtilGetLogLevel();
    KpzUtilSetLogLevel(-1);
    log.clear();
    ErrorF("not logged\n");
    KpzUtilSetLogLevel(level);
    EXPECT_TRUE(log.lines().empty());
}

TEST(Messages, FatalErrorEndsTheProcessWithStatusOne) {
    struct Row {
        // At level -1 the message disappears but the exit status must still be 1.
        int level;
        std::string output;
    } rows[] = {{0, "Error: out of screens 7\n"}, {-1, ""}};
    for (const Row& r : rows) {
        std::string out;
        const int status = inChild(
            [&] {
                KpzUtilSetLogLevel(r.level);
                FatalError("out of screens %d\n", 7);
            },
            &out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(out, r.output);
    }
}

TEST(Messages, SignalSafeWriterGoesStraightToStandardOutput) {
    std::string out;
    const int status = inChild(
        [] {
            // The writer's return value becomes the exit status; the 47 characters expected here
            // fit the 8 bits that a wait status keeps.
            _exit(ErrorFSigSafe("a %s %d %u %x %X %c %% %ld %zu|", "b", -12, 4000000000u, 0xbeefu, 0xbeefu, 'q',
                                -9000000000L, size_t(7)));
        },
        &out);
    EXPECT_EQ(out, "a b -12 4000000000 beef BEEF q % -9000000000 7|");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(out.size()));  // the count of characters written
}

TEST(Messages, StrlcpyFollowsTheBsdDefinition) {
    const char* src = "window";  // 6 bytes
    struct Row {
        size_t size;
        std::string written;  // what the destination holds, terminator excluded
    } rows[] = {{1, ""}, {2, "w"}, {6, "windo"}, {7, "window"}, {64, "window"}};
    for (const Row& r : rows) {
        char dst[64];
        memset(dst, '#', sizeof dst);
        EXPECT_EQ(strlcpy(dst, src, r.size), 6u) << r.size;
        EXPECT_EQ(std::string(dst), r.written) << r.size;
        // The byte behind the terminator keeps its '#', so the rest of the buffer is not
        // zero-filled: size 64 writes 7 bytes and dst[7] stays.
        EXPECT_EQ(dst[r.written.size() + 1], '#') << "written past the terminator, size " << r.size;
    }
    char untouched[4] = {'#', '#', '#', '#'};
    // With size 0 there is no room even for a terminator, yet the source length is still returned.
    EXPECT_EQ(strlcpy(untouched, src, 0), 6u);
    EXPECT_EQ(std::string(untouched, 4), "####");
}

}  // namespace
