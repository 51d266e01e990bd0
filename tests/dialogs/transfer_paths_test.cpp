// The start-path macros of the File and Print Manager and the remembered locations of
// "globalSettings.jcfg": the macro letters on both sides, with and without the
// server's user name; a location remembered by one session and found by the next;
// the list of 100 servers; a document the user may not write; the written document
// read back with python's json.
#include "dialogs/transfer_paths.h"

#include <cjson/cJSON.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogs/file_transfer.h"
#include "engine/cmdline.h"
#include "engine/negotiate.h"
#include "engine/xconfig.h"
#include "support/test_util.h"
#include "transfer_wire.h"

namespace {

using qortest::readFile;
using qortest::TempDir;
using qortest::writeFile;

// The manager information of a server: its host and its user name.
void serverIdentity(const std::string& host, const std::string& user) {
    const std::string m = qortest::ftMessage(2, 1, 0, FT_PD_MANAGER_INFO, 0, host, user) + std::string(4, '\0');
    processProxyFTreply(reinterpret_cast<const uint8_t*>(m.data()), m.size() - 4);
}

// The expansion as a text; "(null)" for none.
std::string expanded(const char* text, int local) {
    char* r = expandFTmacro(text, local);
    std::string out = r ? r : "(null)";
    free(r);
    return out;
}

class StartPaths : public ::testing::Test {
protected:
    void SetUp() override {
        fileTransferResetForTest();
        ftLocationsResetForTest();
        ftLocationsUseUserDirForTest((dir_.path() + "/qor").c_str());
        doc_ = dir_.file("globalSettings.jcfg");
        const char* home = getenv("HOME");
        savedHome_ = home ? home : "";
        setenv("HOME", "/home/tester", 1);
        snprintf(cachedUserLoginName, sizeof cachedUserLoginName, "%s", "login");
        snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "node.example");
        bRDP = 0;
    }
    void TearDown() override {
        setenv("HOME", savedHome_.c_str(), 1);
        cachedUserLoginName[0] = 0;
        pszRemember_Host[0] = 0;
        bRDP = 0;
        ftLocationsUseUserDirForTest(nullptr);
        ftLocationsResetForTest();
        fileTransferResetForTest();
    }
    // A new session of the same user: the document is read again.
    void nextSession(const std::string& host, const std::string& user) {
        ftLocationsResetForTest();
        fileTransferResetForTest();
        serverIdentity(host, user);
    }
    // A value of the written document as python's json reads it.
    std::string py(const std::string& expr) {
        const std::string script = dir_.file("read.py");
        EXPECT_TRUE(writeFile(script,
                              "import json, sys\n"
                              "d = json.load(open(sys.argv[1]))\n"
                              "v = eval(sys.argv[2])\n"
                              "print(*v) if isinstance(v, tuple) else print(v)\n"));
        std::string out;
        EXPECT_EQ(qortest::runCommand("python3 '" + script + "' '" + doc_ + "' \"" + expr + "\"", &out), 0) << expr;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    TempDir dir_;
    std::string doc_, savedHome_;
};

struct MacroRow {
    const char* text;  // from the macro letter on
    int local;
    const char* serverUser;  // "" when unknown
    int rdp;
    const char* expect;  // "(null)" for none
};

TEST_F(StartPaths, MacroLettersOnBothSides) {
    const std::string root = geteuid() == 0 ? "root" : (getenv("USER") ? getenv("USER") : "");
    const std::string longName(130, 'n');
    const MacroRow rows[] = {
        {"X ~/sub", 1, "", 0, "/home/tester/sub"},
        {"x  ~/sub,@C", 1, "", 0, "/home/tester/sub"},
        {"X $HOME/name", 1, "", 0, "/home/tester"},
        {"X ~other", 1, "", 0, "/home/tester"},
        {"X /u/@u/in", 1, "", 0, "/u/login/in"},
        {"X /data", 1, "", 0, "/data"},
        {"X", 1, "", 0, "(null)"},
        {"Q /data", 1, "", 0, "(null)"},
        {"s", 1, "", 0, "(null)"},
        // The server's side needs its user name.
        {"X /home/@s", 0, "", 0, "(null)"},
        {"X /home/@s", 0, "alice", 0, "alice"},
        {"X /home/@s/docs,@C", 0, "alice", 0, "alice/docs"},
        {"X ~/docs", 0, "alice", 0, "(null)"},
        {"X /opt", 0, "alice", 0, "/opt"},
        {"W C:\\Users\\@s", 0, "alice", 0, "alice"},
        {"W C:\\Users\\@s", 0, "alice", 1, "C:\\Users\\"},
        {"w D:\\data", 1, "alice", 0, "D:\\data"},
        {"W D:\\data", 0, "", 1, "D:\\data"},
        {"W D:\\data", 0, "", 0, "(null)"},
        // A composed path longer than a start path may be is no expansion.
        {nullptr, 0, "alice", 0, "(null)"},
    };
    for (const MacroRow& r : rows) {
        const std::string text = r.text ? r.text : "X /@s" + longName;
        SCOPED_TRACE(text);
        fileTransferResetForTest();
        if (*r.serverUser) serverIdentity("srv.example", r.serverUser);
        bRDP = r.rdp;
        EXPECT_EQ(expanded(text.c_str(), r.local), r.expect);
    }
    // "@s" of the local side is the local user.
    EXPECT_EQ(expanded("X /data/@s/in", 1), "/data/" + root + "/in");
}

TEST_F(StartPaths, TheNextSessionStartsWhereTheLastOneEnded) {
    serverIdentity("srv.example", "alice");
    // The first use ever: nothing remembered.
    const char* configured = "@C,@X /tmp";
    EXPECT_EQ(expanded(configured + 1, 0), "(null)");
    EXPECT_EQ(expanded(configured + 1, 1), "(null)");
    EXPECT_STREQ(configured, "@C,@X /tmp");
    // The server names its current folder; the window shows a local one; it closes.
    const std::string listing = std::string(8, '\0') + std::string("\x10\0\0\0\x02", 5) + "/home/alice/work";
    populate_transfer_files_list(reinterpret_cast<const uint8_t*>(listing.data()), listing.size());
    ftLocationsSetLocal("/home/tester/out");
    ftLocationsSave();
    EXPECT_EQ(py("d['RemoteFTpath'][0]['host'], d['RemoteFTpath'][0]['user'], d['RemoteFTpath'][0]['path']"),
              "srv.example alice /home/alice/work");
    EXPECT_EQ(py("d['RemoteFTcurr'], d['LocalFTpath']"), "/home/alice/work /home/tester/out");

    nextSession("srv.example", "alice");
    EXPECT_EQ(expanded("C", 0), "/home/alice/work");
    EXPECT_EQ(expanded("c", 1), "/home/tester/out");
    // Another user of that server has no location yet; without the server's user
    // name the remembered host and login name are the identity.
    nextSession("srv.example", "bob");
    EXPECT_EQ(expanded("C", 0), "(null)");
    nextSession("", "");
    EXPECT_EQ(expanded("C", 0), "(null)");
    ftLocationsSave();
    EXPECT_EQ(py("len(d['RemoteFTpath']), d['RemoteFTpath'][0]['host'], d['RemoteFTpath'][0]['user']"),
              "2 node.example login");
}

TEST_F(StartPaths, NothingIsWrittenUnlessAStartPathAskedForIt) {
    serverIdentity("srv.example", "alice");
    EXPECT_EQ(expanded("X /opt", 0), "/opt");
    ftLocationsSetRemote("/somewhere");
    ftLocationsSave();
    struct stat sb;
    EXPECT_NE(stat(doc_.c_str(), &sb), 0);
}

TEST_F(StartPaths, AnEntryWithoutPathEndsTheSearch) {
    ASSERT_TRUE(writeFile(doc_, R"({"remoteftpath": [{"host": "a", "user": "b"},
                                    {"host": "srv.example", "user": "alice", "path": "/found"}],
                                    "Other": [1, 2]})"));
    serverIdentity("srv.example", "alice");
    EXPECT_EQ(expanded("C", 0), "(null)");
    // Keys in another case are the same keys; others are kept.
    ASSERT_TRUE(writeFile(doc_, R"({"remoteftpath": [{"host": "srv.example", "user": "alice", "path": "/found"}],
                                    "Other": [1, 2]})"));
    nextSession("srv.example", "alice");
    EXPECT_EQ(expanded("C", 0), "/found");
    ftLocationsSetRemote("/next");
    ftLocationsSave();
    EXPECT_EQ(py("d['remoteftpath'][0]['path'], d['Other']"), "/next [1, 2]");
}

// A document of n servers "h0".."h(n-1)" for user "u", paths "/p0"...
void servers(const std::string& path, int n) {
    cJSON* d = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(d, "RemoteFTpath");
    for (int i = 0; i < n; ++i) {
        cJSON* e = cJSON_CreateObject();
        cJSON_AddStringToObject(e, "host", ("h" + std::to_string(i)).c_str());
        cJSON_AddStringToObject(e, "user", "u");
        cJSON_AddStringToObject(e, "path", ("/p" + std::to_string(i)).c_str());
        cJSON_AddItemToArray(list, e);
    }
    char* text = cJSON_Print(d);
    ASSERT_TRUE(writeFile(path, text));
    free(text);
    cJSON_Delete(d);
}

TEST_F(StartPaths, AListOfAHundredServers) {
    struct Row {
        int entries;
        const char* host;
        const char* expect;  // count, first host and path, last host
    } rows[] = {
        {100, "new", "100 new /shown h98"},   // the oldest goes
        {100, "h50", "100 h0 /p0 h99"},       // a known one stays as it was
        {99, "h50", "99 h50 /shown h98"},     // moved to the front
        {99, "new", "100 new /shown h98"},
        {101, "new", "101 h0 /p0 h100"},      // too many: nothing added
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.entries) + " " + r.host);
        servers(doc_, r.entries);
        nextSession(r.host, "u");
        EXPECT_EQ(expanded("C", 0), std::string(r.host) == "h50" ? "/p50" : "(null)");
        ftLocationsSetRemote("/shown");
        ftLocationsSave();
        EXPECT_EQ(py("len(d['RemoteFTpath']), d['RemoteFTpath'][0]['host'], d['RemoteFTpath'][0]['path'], "
                     "d['RemoteFTpath'][-1]['host']"),
                  r.expect);
    }
}

TEST_F(StartPaths, ADocumentTheUserMayNotWriteStaysAsItWas) {
    const std::string before = R"({"RemoteFTpath": []})";
    ASSERT_TRUE(writeFile(doc_, before));
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(doc_.c_str(), 0444), 0);
        serverIdentity("srv.example", "alice");
        (void)expanded("C", 0);
        ftLocationsSetRemote("/shown");
        ftLocationsSave();
        EXPECT_EQ(readFile(doc_), before);
        return;
    }
    // The file is root's and read-only for others: a child that runs as an
    // unprivileged user saves.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(doc_.c_str(), 0644), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        serverIdentity("srv.example", "alice");
        char* r = expandFTmacro("C", 0);
        free(r);
        ftLocationsSetRemote("/shown");
        ftLocationsSave();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(doc_), before);
}

TEST_F(StartPaths, AUserDirectoryWithoutSlashHasNoDocument) {
    ftLocationsUseUserDirForTest("noslash");
    EXPECT_STREQ(ftLocationsPath(), "");
    serverIdentity("srv.example", "alice");
    EXPECT_EQ(expanded("C", 1), "(null)");
    EXPECT_EQ(expanded("C", 0), "(null)");
    ftLocationsSave();
    EXPECT_EQ(access("globalSettings.jcfg", F_OK), -1);
    // The parent of the user client directory holds the document.
    ftLocationsUseUserDirForTest("/a/b/qor/");
    EXPECT_STREQ(ftLocationsPath(), "/a/b/globalSettings.jcfg");
}

}  // namespace
