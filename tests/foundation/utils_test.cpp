/*
 * Runs the path, directory, shell command, error text and pointer list helpers against the real
 * file system and shell, and checks results together with side effects such as modes, owners and
 * links. The directory tests work inside a TempDir, and two of them are skipped unless run as
 * root, since they give a directory to another user. Helpers that return malloc'd text are read
 * through take(), which frees it. The command tests share one global error text, which outlives a
 * single test, so a test that needs it empty has to drain it first.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils.h"
#include "support/test_util.h"

namespace {

// Null turns into "<null>" so that it differs from an empty result; the tests below expect both.
std::string take(char* s) {
    std::string r = s ? s : "<null>";
    free(s);
    return r;
}

// Uses lstat so that a link is not followed, and the mask 07777 so that the sticky bit 01000 is
// kept. If the path is missing, the zeroed struct gives 0, which matches none of the expected
// modes.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A symbolic link to a directory counts as false, which is how the tests tell a replaced link from
// one that was kept.
bool isRealDir(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first argument is the number of parts, and a null part is skipped rather than ending the
// list. A join has one "/" whether it was given by the left part, the right part, both or neither;
// the first part used keeps its leading "/" and the last its trailing one.
TEST(Paths, BuildPath) {
    EXPECT_EQ(take(buildPath(2, "/home/user/", "/file")), "/home/user/file");
    EXPECT_EQ(take(buildPath(3, "a/", "b", "c")), "a/b/c");
    EXPECT_EQ(take(buildPath(1, "/only/")), "/only/");
    EXPECT_EQ(take(buildPath(3, "a", nullptr, "c")), "a/c");
    EXPECT_EQ(take(buildPath(2, nullptr, "/abs")), "/abs");
    EXPECT_EQ(take(buildPath(2, "a", "//b")), "a//b");  // only one leading "/" is dropped
    EXPECT_EQ(take(buildPath(2, "/", "etc")), "/etc");
    EXPECT_EQ(take(buildPath(0)), "");
}

TEST(Paths, BuildStringAndBoundedCopy) {
    EXPECT_EQ(take(buildString(3, "a", nullptr, "bc")), "abc");
    EXPECT_EQ(take(buildString(0)), "");
    char buf[8];
    memset(buf, 'x', sizeof buf);
    // The result is the length of the source, so a value not below the size means the text was
    // cut: 10 for size 4 leaves "012" and the terminator in bytes 0 to 3. Byte 4 must keep its
    // filling.
    EXPECT_EQ(PFSstrlcpy(buf, "0123456789", 4), 10u);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], 'x');
    EXPECT_EQ(PFSstrlcpy(buf, "ab", sizeof buf), 2u);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'q';
    // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(PFSstrlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'q');
}

// Runs the body with the working directory set to dir, restoring it afterwards.
class InDir {
public:
    // The old directory is saved in the initialiser, before the body changes it. Restoring in the
    // destructor also covers a test that leaves early on a failed assertion.
    explicit InDir(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

TEST(Paths, CurrentDirFileExistsDirFromPath) {
    qortest::TempDir dir;
    qortest::writeFile(dir.file("here"), "x");
    // Declared after dir and so destroyed before it: the process has left the directory by the
    // time it is removed.
    InDir in(dir.path());
    // Read back from the system instead of using dir.path(), which could lead through a symbolic
    // link and then differ from the resolved name.
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(take(getCurrentDir()), cwd);
    EXPECT_EQ(fileExists("here"), 1);
    EXPECT_EQ(fileExists("absent"), 0);
    EXPECT_EQ(fileExists(nullptr), 0);
    EXPECT_EQ(fileExists("/etc"), 1);
    EXPECT_EQ(take(UTILSdirFromPath("/etc/hosts")), "/etc");
    // The text before the last "/" is returned, here an empty one, but a path that is itself a
    // directory comes back whole, as "/etc" shows. A bare name gives the current directory only if
    // it exists, while "a/b/missing" is cut without looking at the disk.
    EXPECT_EQ(take(UTILSdirFromPath("/hosts")), "");
    EXPECT_EQ(take(UTILSdirFromPath("/etc")), "/etc");
    EXPECT_EQ(take(UTILSdirFromPath("here")), cwd);
    EXPECT_EQ(take(UTILSdirFromPath("absent")), "<null>");
    EXPECT_EQ(take(UTILSdirFromPath("")), "<null>");
    EXPECT_EQ(take(UTILSdirFromPath(nullptr)), "<null>");
    EXPECT_EQ(take(UTILSdirFromPath("a/b/missing")), "a/b");
}

TEST(Dirs, MakeSureDirExist) {
    qortest::TempDir dir;
    const std::string d = dir.file("user");
    EXPECT_EQ(UTILSmakeSureDirExist(d.c_str()), 1);
    EXPECT_TRUE(isRealDir(d));
    EXPECT_EQ(modeOf(d), 0700u);
    // An existing directory is left as it is.
    chmod(d.c_str(), 0750);
    EXPECT_EQ(UTILSmakeSureDirExist(d.c_str()), 1);
    EXPECT_EQ(modeOf(d), 0750u);
    // A file in the way is replaced.
    const std::string f = dir.file("file");
    qortest::writeFile(f, "data");
    EXPECT_EQ(UTILSmakeSureDirExist(f.c_str()), 1);
    EXPECT_TRUE(isRealDir(f));
    // Only the last component is created; a missing parent is a failure.
    EXPECT_EQ(UTILSmakeSureDirExist(dir.file("no/parent").c_str()), 0);
    EXPECT_EQ(UTILSmakeSureDirExist(nullptr), 0);
}

bool root() { return geteuid() == 0; }

TEST(Dirs, SharedDirIsSticky) {
    qortest::TempDir dir;
    const std::string s = dir.file(".qorc");
    EXPECT_EQ(UTILSmakeSureSharedDirExist(s.c_str()), 1);
    EXPECT_TRUE(isRealDir(s));
    EXPECT_EQ(modeOf(s), 01777u);
    // An own directory that lacks the sticky bit is repaired. With that bit all users can add
    // entries, but one user cannot remove those of another.
    chmod(s.c_str(), 0777);
    EXPECT_EQ(UTILSmakeSureSharedDirExist(s.c_str()), 1);
    EXPECT_EQ(modeOf(s), 01777u);
    // A symbolic link in its place is replaced, its target untouched.
    const std::string target = dir.file("target"), link = dir.file("link");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UTILSmakeSureSharedDirExist(link.c_str()), 1);
    EXPECT_TRUE(isRealDir(link));
    // Had the mode been set through the link, the target would now be 01777.
    EXPECT_EQ(modeOf(target), 0755u);
}

TEST(Dirs, SharedDirOfAnotherUser) {
    if (!root()) GTEST_SKIP() << "needs root to make a directory of another owner";
    qortest::TempDir dir;
    const std::string s = dir.file(".qorc");
    ASSERT_EQ(mkdir(s.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, for example 0777 to 0755 with 022, so it is set again
    // explicitly.
    ASSERT_EQ(chmod(s.c_str(), 0777), 0);
    ASSERT_EQ(chown(s.c_str(), 65534, 65534), 0);
    EXPECT_EQ(UTILSmakeSureSharedDirExist(s.c_str()), 0);  // not sticky: others may replace our entries
    // Root could have changed the mode, yet a directory of another owner is refused as it stands
    // and not repaired.
    EXPECT_EQ(modeOf(s), 0777u);
    ASSERT_EQ(chmod(s.c_str(), 01777), 0);
    EXPECT_EQ(UTILSmakeSureSharedDirExist(s.c_str()), 1);
}

// Stricter than the shared directory: a link in the way is refused instead of replaced, and a
// directory must belong to the caller.
TEST(Dirs, PrivateDirRules) {
    qortest::TempDir dir;
    const std::string p = dir.file("me");
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(p.c_str()), 1);
    EXPECT_TRUE(isRealDir(p));
    EXPECT_EQ(modeOf(p), 0700u);
    // An own directory with a loose mode is tightened.
    chmod(p.c_str(), 0777);
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(p.c_str()), 1);
    EXPECT_EQ(modeOf(p), 0700u);
    // A pre-made symbolic link is refused, its target left alone.
    const std::string target = dir.file("elsewhere"), link = dir.file("linked");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(link.c_str()), 0);
    EXPECT_EQ(modeOf(target), 0755u);
    struct stat st {};
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A dangling link is refused too, and nothing is created at its target.
    const std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(dangling.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    // Something that is not a directory is refused.
    qortest::writeFile(dir.file("plain"), "x");
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(dir.file("plain").c_str()), 0);
}

TEST(Dirs, PrivateDirOfAnotherUserIsRefused) {
    if (!root()) GTEST_SKIP() << "needs root to make a directory of another owner";
    qortest::TempDir dir;
    const std::string p = dir.file("me");
    // The mode is already the wanted 0700, so the owner is the only ground left for the refusal.
    ASSERT_EQ(mkdir(p.c_str(), 0700), 0);
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    EXPECT_EQ(UTILSmakeSurePrivateDirExist(p.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
}

// Status is the shell's exit code, or 128 plus the signal number, so kill -9 gives 137. The last
// line is kept up to 255 characters of the 300 printed. "true" follows a row with output and
// expects "", which shows that each run clears the earlier text.
TEST(Commands, RunCommandKeepsTheLastLine) {
    const struct {
        const char* command;
        int status;
        std::string last;
    } rows[] = {
        {"printf 'first line\\nsecond line\\n'; exit 3", 3, "second line"},
        {"(echo out; echo err >&2)", 0, "err"},  // standard error is read too
        {"printf 'a\\nno newline at the end'", 0, "no newline at the end"},
        {"true", 0, ""},
        {"printf '%0300d\\n' 0", 0, std::string(255, '0')},
        {"exit 255", 255, ""},
        {"kill -9 $$", 128 + 9, ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(UTILSrunCommand(r.command), r.status) << r.command;
        EXPECT_EQ(std::string(UTILSgetCommandRunErrMsg()), r.last) << r.command;
        EXPECT_EQ(std::string(bufLastErrorStr), r.last) << r.command;
    }
    // The shell's own complaint is output like any other.
    EXPECT_EQ(UTILSrunCommand("/nonexistent/command"), 127);
    // The wording differs between shells, so only the path is looked for; 127 is the shell's
    // status for a command it cannot find.
    EXPECT_NE(std::string(bufLastErrorStr).find("/nonexistent/command"), std::string::npos) << bufLastErrorStr;
    EXPECT_EQ(UTILSrunCommand(nullptr), -1);
}

TEST(Commands, LastErrorIsTakenOnce) {
    // Drains whatever an earlier test left, so the next call is known to start from nothing.
    take(UTILSgetLastErrorMsg());
    EXPECT_EQ(take(UTILSgetLastErrorMsg()), "<null>");
    UTILSsetLastErrorMsg("first");
    UTILSsetLastErrorMsg("Could not open file");
    EXPECT_EQ(take(UTILSgetLastErrorMsg()), "Could not open file");
    EXPECT_EQ(take(UTILSgetLastErrorMsg()), "<null>");
    UTILSrunCommand("echo printer offline; exit 1");
    EXPECT_EQ(take(UTILSgetLastErrorMsg()), "printer offline");
    // Setting null still counts as setting: the next read gives an empty text, not null.
    UTILSsetLastErrorMsg(nullptr);
    EXPECT_EQ(take(UTILSgetLastErrorMsg()), "");
}

TEST(Misc, SetNonBlockingKeepsOtherFlags) {
    qortest::TempDir dir;
    // O_APPEND is the witness: F_SETFL replaces the whole set of status flags, so a helper that
    // did not read them first would lose it.
    const int fd = open(dir.file("f").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    setNonBlocking(fd, 1);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);
    setNonBlocking(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    close(fd);
    setNonBlocking(-1, 1);  // flags cannot be read: nothing happens
}

TEST(Misc, SleepLastsAtLeastItsTime) {
    const auto t0 = std::chrono::steady_clock::now();
    MySleep(0);
    MySleep(30);
    // Only the lower bound is checked, as the scheduler may wake the thread late. The steady clock
    // is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
}

TEST(Misc, PointerList) {
    PointerList list = nullptr;
    int a = 1, b = 2, c = 3, d = 4;
    // The list is passed by address because adding to an empty list, or to the front, changes the
    // head. The nodes point at the local ints without owning them.
    PLIST_AddToEnd(&list, &b);  // into an empty list: the head
    PLIST_AddToFront(&list, &a);
    PLIST_AddToEnd(&list, &c);
    PLIST_AddToEnd(&list, &d);
    std::vector<int> forward, backward;
    PointerListNode* last = nullptr;
    for (PointerListNode* n = list; n; n = n->next) {
        forward.push_back(*static_cast<int*>(n->data));
        EXPECT_EQ(n->prev, last);
        last = n;
    }
    // Walking back from the last node checks the prev links on their own, since the forward walk
    // reads only next.
    for (PointerListNode* n = last; n; n = n->prev) backward.push_back(*static_cast<int*>(n->data));
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(backward, (std::vector<int>{4, 3, 2, 1}));
    while (list) {
        // next is read before the free, as the node is gone afterwards. Only the nodes are freed,
        // never the data.
        PointerListNode* next = list->next;
        free(list);
        list = next;
    }
    PLIST_AddToFront(nullptr, &a);
}

}  // namespace
