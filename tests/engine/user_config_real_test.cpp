/*
 * Exercises the typed lookups in JSON configuration objects, the set-up of the per-user
 * directories and the settings file kept there. The directory tests run in a temporary working
 * folder with a replaced temporary root, so that CONFIGinit creates its folders and finds
 * settings.jcfg inside the test's own tree. CONFIGinit has to succeed before a settings test asks
 * for the file's path; the settings are then held in memory until SETTINGScleanup drops them,
 * which is how the tests force a fresh read. Failures are judged by the return value together with
 * the exact message on stderr.
 */
#include <gtest/gtest.h>
#include <pwd.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "engine/cfg_lookup.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "support/test_util.h"

namespace {

using qortest::TempDir;

// Keys are found without regard to case. A text is read as a leading number ("  42abc" gives 42,
// "abc" gives 0 and not the default), a fraction is cut (3.9 gives 3), and values out of range
// stop at INT_MAX or INT_MIN. An array, a null or a missing key gives the default.
TEST(CfgLookup, IntegerAndTextRules) {
    cJSON* o = cJSON_Parse(R"({"A":"600","B":true,"C":[],"D":"  42abc","E":"abc","F":1e12,"G":-1e12,
                              "H":false,"I":3.9,"J":null,"K":"99999999999","Title":5,"Mode":null,"S":"txt"})");
    ASSERT_NE(o, nullptr);
    // The default passed below is 77, a number that no entry yields by conversion, so a 77 proves
    // the fallback.
    struct {
        const char* key;
        int want;
    } ints[] = {{"a", 600}, {"B", 1}, {"C", 77}, {"D", 42}, {"E", 0}, {"F", INT_MAX}, {"G", INT_MIN},
                {"H", 0},   {"I", 3}, {"J", 77}, {"K", INT_MAX}, {"missing", 77}};
    for (const auto& c : ints) EXPECT_EQ(CfgGetInt(o, c.key, 77), c.want) << c.key;
    EXPECT_EQ(CfgGetInt(nullptr, "A", 5), 5);
    // Unlike the integer lookup, the text lookup does not convert: the number 5 under "Title"
    // gives the default.
    EXPECT_STREQ(CfgGetString(o, "title", "qorc"), "qorc");
    EXPECT_STREQ(CfgGetString(o, "mode", "passive"), "passive");
    EXPECT_STREQ(CfgGetString(o, "s", "x"), "txt");
    EXPECT_STREQ(CfgGetString(nullptr, "s", "x"), "x");
    cJSON_Delete(o);

    // "application" counts as a Windows start only with a Windows platform beside it; without a
    // platform, with "linux" or with a method that is not a text the answer is 0.
    struct {
        const char* json;
        int want;
    } methods[] = {
        {R"({"StartMethod":"windows-rdp"})", 1},
        {R"({"startmethod":"application","ApplicationPlatform":"windows10"})", 1},
        {R"({"StartMethod":"application","ApplicationPlatform":"linux"})", 0},
        {R"({"StartMethod":"application"})", 0},
        {R"({"StartMethod":"xstartup"})", 0},
        {R"({"StartMethod":7})", 0},
    };
    for (const auto& m : methods) {
        cJSON* j = cJSON_Parse(m.json);
        EXPECT_EQ(IsWindowsStartMethod(j), m.want) << m.json;
        cJSON_Delete(j);
    }
    EXPECT_EQ(IsWindowsStartMethod(nullptr), 0);
}

// Runs the directory set-up inside a temporary working directory, with a private
// folder standing for "/tmp".
class UserDirs : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the change of directory, because the working directory belongs to the whole
        // process and TearDown has to return to it.
        ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
        work_ = root_.file("work");
        tmp_ = root_.file("tmp");
        ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp_.c_str(), 01777), 0);
        ASSERT_EQ(chdir(work_.c_str()), 0);
        // The pointer comes from a member string that stays unchanged until TearDown resets the
        // root.
        CONFIGsetTempRootForTest(tmp_.c_str());
        const char* u = getenv("USER");
        // Copied at once, since the setenv below may invalidate the pointer that getenv returned.
        savedUser_ = u ? u : "";
        // Tells an unset USER from an empty one, so that TearDown restores exactly what was there.
        hadUser_ = u != nullptr;
        setenv("USER", "tester", 1);
    }
    void TearDown() override {
        // Drops the settings held in memory, or the next test would see this one's values instead
        // of reading its own file.
        SETTINGScleanup();
        SETTINGSsetSaveHookForTest(nullptr);
        CONFIGsetTempRootForTest(nullptr);
        if (hadUser_) setenv("USER", savedUser_.c_str(), 1);
        else unsetenv("USER");
        // Leaves the temporary folder before root_ is destroyed, which happens after TearDown.
        if (chdir(savedCwd_) != 0) ADD_FAILURE() << "chdir back";
    }
    // Uses lstat, so a symbolic link is reported as itself and not as its target. The mask keeps
    // the sticky bit (01000), which the checks for 01777 need. A missing path gives 0.
    static mode_t modeOf(const std::string& p) {
        struct stat st;
        return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    TempDir root_;
    std::string work_, tmp_, savedUser_;
    bool hadUser_ = false;
    char savedCwd_[PATH_MAX];
};

TEST_F(UserDirs, LaidOutInTheWorkingDirectory) {
    // The folder does not exist and the set-up still succeeds: HOME must be set, but it is not
    // created or entered.
    setenv("HOME", "/nonexistent/home", 1);
    testing::internal::CaptureStderr();
    ASSERT_NE(CONFIGinit("qorc"), 0) << testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStderr();
    char real[PATH_MAX];
    // The temporary folder may be reached through a link, so the expected paths are built from the
    // resolved name that the getters return.
    ASSERT_NE(realpath(work_.c_str(), real), nullptr);
    EXPECT_STREQ(CONFIGgetUserQORDir(), real);
    EXPECT_STREQ(CONFIGgetUserCacheDir(), real);
    EXPECT_STREQ(CONFIGgetUserCurrDir(), real);
    EXPECT_STREQ(CONFIGgetUserHomeDir(), "/nonexistent/home");
    EXPECT_EQ(std::string(CONFIGgetFTcacheDir()), std::string(real) + "/File_Transfer");
    EXPECT_EQ(modeOf(CONFIGgetFTcacheDir()), 0700u);
    EXPECT_EQ(std::string(getQORSettingsFilePath()), std::string(real) + "/settings.jcfg");
    EXPECT_EQ(std::string(CONFIGgetUserTempDir()), tmp_ + "/.qorc/tester");
    // The upper folder is shared by the users of the machine: anyone may create an entry, and the
    // sticky bit keeps them from removing each other's. The folder below it belongs to one user,
    // hence 0700.
    EXPECT_EQ(modeOf(tmp_ + "/.qorc"), 01777u);
    EXPECT_EQ(modeOf(tmp_ + "/.qorc/tester"), 0700u);
    // The installation directory is this test program's folder.
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is kept free for the zero set below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // The getter's path has no slash at the end, so one is added before the comparison: a program
    // /a/b/test gives "/a/b/" on both sides.
    EXPECT_EQ(std::string(CONFIGgetInstallDir()) + "/", std::string(exe).substr(0, std::string(exe).rfind('/') + 1));
}

TEST_F(UserDirs, HostileTemporaryDirectoriesAreRefused) {
    // Created in advance without the sticky bit. The last check expects 01777, so the set-up also
    // corrects the mode of a shared folder that it finds in place.
    std::string shared = tmp_ + "/.qorc";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    struct {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"symlink", [&] { ASSERT_EQ(symlink(root_.path().c_str(), (shared + "/tester").c_str()), 0); }},
        {"other owner",
         [&] {
             if (geteuid() != 0) GTEST_SKIP() << "chown needs root";
             ASSERT_EQ(mkdir((shared + "/tester").c_str(), 0700), 0);
             ASSERT_EQ(chown((shared + "/tester").c_str(), 12345, 12345), 0);
         }},
        {"plain file", [&] { ASSERT_TRUE(qortest::writeFile(shared + "/tester", "x")); }},
    };
    for (const auto& c : cases) {
        // Each case needs the name free. rm removes a symbolic link itself and does not follow it
        // into the test's root folder.
        qortest::runCommand("rm -rf '" + shared + "/tester'");
        c.prepare();
        if (testing::Test::IsSkipped()) continue;
        testing::internal::CaptureStderr();
        EXPECT_EQ(CONFIGinit("qorc"), 0) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Failed to create or access user temp directory: " + shared + "/tester\n")
            << c.what;
    }
    // A folder of ours with a loose mode is tightened.
    qortest::runCommand("rm -rf '" + shared + "/tester'");
    ASSERT_EQ(mkdir((shared + "/tester").c_str(), 0755), 0);
    // mkdir is subject to the umask, so the loose mode is set explicitly to make the later 0700 a
    // real change.
    ASSERT_EQ(chmod((shared + "/tester").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_NE(CONFIGinit("qorc"), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(modeOf(shared + "/tester"), 0700u);
    EXPECT_EQ(modeOf(shared), 01777u);
}

TEST_F(UserDirs, UserNameFallbacks) {
    // USER becomes one component of the path, so a name with a slash, or "..", would lead out of
    // the shared folder and must make the set-up fail.
    for (const char* bad : {"../x", "a/b", ".."}) {
        setenv("USER", bad, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CONFIGinit("qorc"), 0) << bad;
        testing::internal::GetCapturedStderr();
    }
    // Without USER (a service, a container shell, often without a login terminal
    // too) the account of the real user id names the folder.
    unsetenv("USER");
    testing::internal::CaptureStderr();
    const int ok = CONFIGinit("qorc");
    const std::string err = testing::internal::GetCapturedStderr();
    // Looked up by the real user id, the same rule the engine is expected to follow, so the test
    // works under any account that has an entry.
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_NE(ok, 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(std::string(CONFIGgetUserTempDir()), tmp_ + "/.qorc/" + pw->pw_name);
    unsetenv("HOME");
    setenv("USER", "tester", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CONFIGinit("qorc"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to get user HOME directory.\n");
    setenv("HOME", "/root", 1);
}

TEST_F(UserDirs, SettingsReadChangeSave) {
    testing::internal::CaptureStderr();
    ASSERT_NE(CONFIGinit("qorc"), 0);
    testing::internal::GetCapturedStderr();
    std::string file = getQORSettingsFilePath();

    // Nothing is stored or written before the settings are read.
    SETTINGSsetInt("InSystemTray", 1);
    // Both setters run before the first read, so they have nothing loaded to change and must not
    // create the file.
    SETTINGSsetItem("Host", cJSON_CreateString("h"));
    EXPECT_EQ(access(file.c_str(), F_OK), -1);

    // Invalid JSON reads as an empty object; the first save replaces it.
    ASSERT_TRUE(qortest::writeFile(file, "{not json"));
    // The file needs a private mode to be read at all; UntrustedSettingsFileIsIgnored shows what
    // happens with 0666.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    EXPECT_EQ(SETTINGSgetInt("insystemtray"), 0);
    // Stored under the lower-case spelling and found under the mixed one. The next call replaces
    // it under "InSystemTray", so the saved file must hold one entry with the latest spelling and
    // not two.
    SETTINGSsetInt("insystemtray", 1);
    EXPECT_EQ(SETTINGSgetInt("InSystemTray"), 1);
    SETTINGSsetInt("InSystemTray", 0);
    std::string out;
    // A separate JSON parser reads the file, which proves that it is valid for others too and that
    // the broken text is gone.
    ASSERT_EQ(qortest::runCommand(std::string(qortest::kPython) +
                                      " -c 'import json,sys; print(sorted(json.load(open(sys.argv[1])).items()))' " + file,
                                  &out),
              0);
    EXPECT_EQ(out, "[('InSystemTray', 0)]\n");
    EXPECT_EQ(modeOf(file), 0600u);

    GUIsaveDefaultPrintCommand("lpr %files%");
    EXPECT_STREQ(SETTINGSgetString("printcommand", "x"), "lpr %files%");
    SETTINGSsetItem("MAINDLG", cJSON_Parse(R"({"Width":800,"Height":600})"));
    SETTINGSsave();
    // Forgets the values in memory, so the two lookups below can succeed only from the saved file.
    SETTINGScleanup();
    EXPECT_EQ(CfgGetInt(SETTINGSgetItem("maindlg"), "width", 0), 800);
    EXPECT_STREQ(SETTINGSgetString("PrintCommand", "x"), "lpr %files%");
}

TEST_F(UserDirs, UntrustedSettingsFileIsIgnored) {
    testing::internal::CaptureStderr();
    ASSERT_NE(CONFIGinit("qorc"), 0);
    testing::internal::GetCapturedStderr();
    std::string file = getQORSettingsFilePath();
    ASSERT_TRUE(qortest::writeFile(file, R"({"PrintCommand":"rm -rf ~"})"));
    // Group and others may write to this file, so its command is not used and the lookup returns
    // the caller's default.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    EXPECT_STREQ(SETTINGSgetString("PrintCommand", "lpr %files%"), "lpr %files%");
}

// The Kerberos library names come from the settings as a pair: both non-empty texts
// are copied (cut to 255 characters), anything less leaves the names as they were.
TEST_F(UserDirs, KerberosLibrariesComeAsAPair) {
    testing::internal::CaptureStderr();
    ASSERT_NE(CONFIGinit("qorc"), 0);
    testing::internal::GetCapturedStderr();
    const std::string file = getQORSettingsFilePath();
    // Longer than the 255 characters that fit, to show the cut.
    const std::string longName(300, 'k');
    struct Row {
        std::string json;
        const char* gss;  // the names afterwards
        const char* krb5;
    };
    // The pair is taken whole or not at all: a missing, empty or non-text member on one side also
    // leaves the other name at "before".
    const Row rows[] = {
        {R"({"GSSLibrary":"libgssapi_krb5.so.2","KRB5Library":"libkrb5.so.3"})", "libgssapi_krb5.so.2", "libkrb5.so.3"},
        {R"({"gsslibrary":"g.so","krb5library":"k.so"})", "g.so", "k.so"},
        {R"({"GSSLibrary":"libgssapi_krb5.so.2"})", "before", "before"},
        {R"({"KRB5Library":"libkrb5.so.3"})", "before", "before"},
        {R"({"GSSLibrary":"","KRB5Library":"libkrb5.so.3"})", "before", "before"},
        {R"({"GSSLibrary":"g.so","KRB5Library":5})", "before", "before"},
        {"{}", "before", "before"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        // Without this the read would use the previous row's settings from memory.
        SETTINGScleanup();
        ASSERT_TRUE(qortest::writeFile(file, r.json));
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        // A known text in both buffers makes an untouched name distinguishable from an emptied
        // one.
        snprintf(KerberosGSSLibrary, sizeof KerberosGSSLibrary, "before");
        snprintf(KerberosKRB5Library, sizeof KerberosKRB5Library, "before");
        SETTINGSreadKerberosLibraries();
        EXPECT_STREQ(KerberosGSSLibrary, r.gss);
        EXPECT_STREQ(KerberosKRB5Library, r.krb5);
    }
    SETTINGScleanup();
    ASSERT_TRUE(qortest::writeFile(file, R"({"GSSLibrary":")" + longName + R"(","KRB5Library":")" + longName + "\"}"));
    SETTINGSreadKerberosLibraries();
    EXPECT_EQ(std::string(KerberosGSSLibrary), longName.substr(0, 255));
    EXPECT_EQ(std::string(KerberosKRB5Library), longName.substr(0, 255));
    // No settings file: an empty object, the names stay.
    SETTINGScleanup();
    ASSERT_EQ(unlink(file.c_str()), 0);
    SETTINGSreadKerberosLibraries();
    // The cut names of the step before are still there: a missing file neither clears nor replaces
    // them.
    EXPECT_EQ(std::string(KerberosGSSLibrary), longName.substr(0, 255));
    KerberosGSSLibrary[0] = KerberosKRB5Library[0] = '\0';
}

// The save is interrupted in a child process, and the old file must remain byte for byte, so new
// content may not be written over it in place.
TEST_F(UserDirs, KilledSaveLeavesTheOldFileWhole) {
    testing::internal::CaptureStderr();
    ASSERT_NE(CONFIGinit("qorc"), 0);
    testing::internal::GetCapturedStderr();
    std::string file = getQORSettingsFilePath();
    const std::string old = "{\n\t\"Keep\":\t1\n}";
    ASSERT_TRUE(qortest::writeFile(file, old));
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The hook runs during the save and kills the child on the spot, without any clean-up that
        // could hide a half-finished file.
        SETTINGSsetSaveHookForTest([] { raise(SIGKILL); });
        SETTINGSread();
        // The change itself triggers the save and with it the hook.
        SETTINGSsetInt("Big", 123456);
        // Reached only if the hook did not run. The child then ends normally, without running the
        // parent's test code, and the WIFSIGNALED check fails.
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(qortest::readFile(file), old);
    // The parent has not read the settings yet, so this load takes place after the interrupted
    // save and must find the old content usable.
    SETTINGSread();
    EXPECT_EQ(SETTINGSgetInt("Keep"), 1);
}

}  // namespace
