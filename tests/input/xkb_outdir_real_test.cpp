// Where compiled keymaps go: "compiled/" under the working directory, then
// $XDG_RUNTIME_DIR, each only as a real directory of this user that nobody else may
// write; otherwise the process's private directory under /tmp.  The read-only case
// runs this program once more as nobody (setpriv), since root may write anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkm_load.h"
#include "xserver/include/atom.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string outputDirectory() {
    char dir[4096];
    if (!OutputDirectory(dir, sizeof dir)) return "<none>";
    return dir;
}

// Runs in a child started by the tests below: prints what it finds.
TEST(OutputDirectoryChild, Print) {
    if (!getenv("QOR_OUTDIR_CHILD")) GTEST_SKIP() << "run by the other tests";
    printf("DIR=%s\n", outputDirectory().c_str());
}

std::string self() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "";
}

// The child's answer; `prefix` goes before the program (setpriv and its options).
std::string childDirectory(const std::string& cwd, const std::string& xdg, const std::string& prefix = "") {
    std::string cmd = "cd '" + cwd + "' && env " +
                      (xdg.empty() ? std::string("-u XDG_RUNTIME_DIR") : "XDG_RUNTIME_DIR='" + xdg + "'") +
                      " QOR_OUTDIR_CHILD=1 " +
                      prefix + " '" + self() + "' --gtest_filter=OutputDirectoryChild.Print 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "<popen>";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    size_t at = out.find("DIR=");
    if (at == std::string::npos) return "<no answer: " + out + ">";
    return out.substr(at + 4, out.find('\n', at) - at - 4);
}

class OutputDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qor-outdir-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_NE(getcwd(oldCwd_, sizeof oldCwd_), nullptr);
        const char* x = getenv("XDG_RUNTIME_DIR");
        hadXdg_ = x != nullptr;
        if (x) oldXdg_ = x;
    }
    void TearDown() override {
        ASSERT_EQ(chdir(oldCwd_), 0);
        if (hadXdg_)
            setenv("XDG_RUNTIME_DIR", oldXdg_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
    }
    std::string dir(const std::string& name, mode_t mode, uid_t owner = getuid()) {
        std::string path = root_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0);  // past the umask
        if (owner != getuid()) {
            EXPECT_EQ(chown(path.c_str(), owner, getgid()), 0);
        }
        return path;
    }
    std::string root_;
    char oldCwd_[4096];
    bool hadXdg_ = false;
    std::string oldXdg_;
};

TEST_F(OutputDirectoryTest, PrivateTmpDirectory) {
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const std::string tmp = outputDirectory();
    ASSERT_EQ(tmp.rfind("/tmp/qorc-xkb-", 0), 0u) << tmp;
    ASSERT_EQ(tmp.back(), '/');
    struct stat st;
    ASSERT_EQ(lstat(tmp.substr(0, tmp.size() - 1).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(outputDirectory(), tmp) << "made once per process";

    // Another process gets its own, and removes it (with what is left in it) at exit.
    const std::string other = childDirectory(root_, "");
    ASSERT_EQ(other.rfind("/tmp/qorc-xkb-", 0), 0u) << other;
    EXPECT_NE(other, tmp);
    EXPECT_NE(lstat(other.c_str(), &st), 0) << "left behind: " << other;
}

TEST_F(OutputDirectoryTest, Candidates) {
    const std::string tmp = outputDirectory();
    const std::string good = dir("xdg", 0700);
    const std::string open = dir("open", 0777);
    const std::string groupWritable = dir("group", 0770);
    const std::string others = dir("others", 0700, kNobody);
    const std::string link = root_ + "/link";
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    const std::string work = dir("work", 0700);

    struct Case {
        const char* what;
        const char* xdg;  // null: unset
        std::string want;
    } cases[] = {
        {"absolute", "xdg", good + "/"},
        {"with a trailing slash", "xdg/", good + "/"},
        {"relative", "relative", tmp},
        {"unset", nullptr, tmp},
        {"writable by all", "open", tmp},
        {"writable by the group", "group", tmp},
        {"owned by another user", "others", tmp},
        {"a link to a good directory", "link", tmp},
        {"missing", "missing", tmp},
    };
    ASSERT_EQ(chdir(work.c_str()), 0);
    for (const Case& c : cases) {
        if (!c.xdg)
            unsetenv("XDG_RUNTIME_DIR");
        else if (std::string(c.xdg) == "relative")
            setenv("XDG_RUNTIME_DIR", "xdg", 1);
        else
            setenv("XDG_RUNTIME_DIR", (root_ + "/" + c.xdg).c_str(), 1);
        EXPECT_EQ(outputDirectory(), c.want) << c.what;
    }

    // compiled/ in the working directory wins, as an absolute path; only when it is
    // as private as the rest.
    setenv("XDG_RUNTIME_DIR", good.c_str(), 1);
    const std::string compiled = work + "/compiled";
    ASSERT_EQ(symlink(good.c_str(), compiled.c_str()), 0);
    EXPECT_EQ(outputDirectory(), good + "/") << "a compiled/ link is not used";
    ASSERT_EQ(unlink(compiled.c_str()), 0);
    ASSERT_EQ(mkdir(compiled.c_str(), 0700), 0);
    ASSERT_EQ(chmod(compiled.c_str(), 0777), 0);
    EXPECT_EQ(outputDirectory(), good + "/") << "a compiled/ that all may write is not used";
    ASSERT_EQ(chmod(compiled.c_str(), 0700), 0);
    EXPECT_EQ(outputDirectory(), compiled + "/");
}

TEST_F(OutputDirectoryTest, ReadOnlyDirectoryAsNobody) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to become nobody";
    // The program and the directories must be reachable by nobody.
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    const std::string readOnly = dir("ro", 0500, kNobody);
    const std::string writable = dir("rw", 0700, kNobody);
    const std::string asNobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
    EXPECT_EQ(childDirectory("/", writable, asNobody), writable + "/") << "nobody's own directory";
    const std::string got = childDirectory("/", readOnly, asNobody);
    EXPECT_EQ(got.rfind("/tmp/qorc-xkb-", 0), 0u) << got;
}

// A link planted under the compiled file's name is not followed, and what it points
// at is neither read nor deleted.
TEST_F(OutputDirectoryTest, PlantedLinkIsNotFollowed) {
    InitAtoms();
    const std::string out = outputDirectory();
    const std::string victim = root_ + "/victim.xkm";
    {
        std::ofstream v(victim, std::ios::binary);
        const uint32_t magic = XkmMagic;
        v.write(reinterpret_cast<const char*>(&magic), 4);
        v << std::string(200, '\0');
    }
    const std::string planted = out + "planted.xkm";
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    XkbDescPtr xkb = nullptr;
    EXPECT_EQ(LoadXKM(0, "planted", &xkb), 0u);
    EXPECT_EQ(xkb, nullptr) << "the file behind the link was read";
    struct stat st;
    EXPECT_EQ(stat(victim.c_str(), &st), 0) << "the file behind the link was deleted";
    unlink(planted.c_str());
    // A name that makes the path too long, and a missing file: nothing is loaded.
    EXPECT_EQ(LoadXKM(0, std::string(4100, 'k').c_str(), &xkb), 0u);
    EXPECT_EQ(LoadXKM(0, "missing", &xkb), 0u);
    EXPECT_EQ(xkb, nullptr);
    FreeAllAtoms();
}

}  // namespace
