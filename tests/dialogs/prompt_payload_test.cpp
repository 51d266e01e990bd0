// The prompt payload walk and the splits of its host and command fields, and the
// host history files, without any window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/prompt_payload.h"
#include "dialogs/recent_hosts.h"
#include "prompt_bytes.h"
#include "support/captured_log.h"
#include "support/test_util.h"

namespace {

using qortest::promptPayload;

// An absent field has a null data pointer and prints as "-", while a present but empty field has a
// non-null pointer with length 0 and prints as "". The walk table relies on that difference.
std::string text(const PromptField& f) { return f.data ? std::string(reinterpret_cast<const char*>(f.data), f.len) : "-"; }

TEST(PromptPayload, WalkTable) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        std::vector<std::string> fields;  // host, user, password, command, env, index, key ("-": absent)
    };
    // The password entry carries real bytes, "server-sent", although the row expects "-" for it.
    // The walk therefore has to step over those bytes to reach "xterm", the field that follows.
    const std::vector<uint8_t> full =
        promptPayload(3, {{2, "h1;h2"}, {2, "bob"}, {2, "server-sent"}, {1, "xterm"}, {1, "DISPLAY"}, {1, "42"}, {1, "KEY"}});
    // The key is the last field, so dropping one byte leaves "KE" behind a length that still says
    // 3.
    std::vector<uint8_t> cut = full;
    cut.pop_back();  // the key runs one byte past the end
    std::vector<uint8_t> trailing = full;
    trailing.push_back(0xEE);
    // Rows with ok false leave the fields empty because the loop below moves on before it compares
    // them.
    const std::vector<Row> rows = {
        {"every field; the server's password is never kept", full, true,
         {"h1;h2", "bob", "-", "xterm", "DISPLAY", "42", "KEY"}},
        {"flags 0 carry nothing", promptPayload(1, {{0, ""}, {2, "u"}, {0, ""}, {0, ""}, {0, ""}, {1, "7"}, {0, ""}}), true,
         {"-", "u", "-", "-", "-", "7", "-"}},
        {"a flag other than 0 to 2 still carries its field",
         promptPayload(0, {{9, "x"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}), true,
         {"x", "-", "-", "-", "-", "-", "-"}},
        {"an empty present field", promptPayload(2, {{2, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}}), true,
         {"", "-", "-", "-", "-", "-", "-"}},
        {"bytes after the last field are ignored", trailing, true,
         {"h1;h2", "bob", "-", "xterm", "DISPLAY", "42", "KEY"}},
        {"a field running past the end", cut, false, {}},
        {"a length prefix cut in half", {2, 1, 0, 0, 0, 0, 0, 0, 5}, false, {}},
        {"a flag without its length", {2, 0, 0, 0, 0, 0, 0, 1}, false, {}},
        {"fewer than eight bytes", {7, 0, 0, 1}, false, {}},
        {"nothing at all", {}, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The log is captured anew for each row, so the count of one line below belongs to this
        // row's walk alone.
        qortest::CapturedLog log;
        PromptPayload p;
        // A mismatch here ends the whole test, not just the row, because the checks after it make
        // sense only with the expected result.
        ASSERT_EQ(promptPayloadWalk(r.bytes.data(), r.bytes.size(), &p), r.ok);
        if (!r.ok) {
            EXPECT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
            // A refused payload must show no field at all. In the cut row six fields come before
            // the broken key, and even those may not be left set.
            for (const PromptField& f : p.field) EXPECT_EQ(f.data, nullptr);
            continue;
        }
        std::vector<std::string> got;
        for (const PromptField& f : p.field) got.push_back(text(f));
        EXPECT_EQ(got, r.fields);
        // The method is the first byte of the payload, whatever the fields after it hold.
        EXPECT_EQ(p.method, r.bytes[0]);
    }
}

TEST(PromptPayload, HostAndCommandSplits) {
    struct HostRow {
        std::string field, shown;
        std::vector<std::string> others;
    };
    // The part before the first semicolon is the host shown. It loses its trailing blanks but
    // keeps the leading ones, so "  alpha  " gives "  alpha". The other parts are trimmed on both
    // sides and dropped when nothing is left, so "a;\t \t;b" yields just "b" for them. An empty
    // first part stays empty and does not move "beta" up.
    const std::vector<HostRow> hosts = {
        {"alpha; beta ;;gamma", "alpha", {"beta", "gamma"}},
        {"  alpha  ", "  alpha", {}},
        {"alpha;", "alpha", {}},
        {";beta", "", {"beta"}},
        {"", "", {}},
        {"a;\t \t;b", "a", {"b"}},
    };
    for (const HostRow& r : hosts) {
        SCOPED_TRACE(r.field);
        std::string shown;
        std::vector<std::string> others;
        promptSplitHosts(r.field, &shown, &others);
        EXPECT_EQ(shown, r.shown);
        EXPECT_EQ(others, r.others);
    }
    struct CommandRow {
        std::string field, command, hostText;
    };
    // Only the first CR LF splits the field, so later pairs stay in the host text, as in
    // "line1\r\nline2". Without any pair the whole field is host text and the command is empty.
    const std::vector<CommandRow> commands = {
        {"xterm\r\nlogin: ", "xterm", "login: "},
        {"xterm\r\nline1\r\nline2", "xterm", "line1\r\nline2"},
        {"Password:", "", "Password:"},
        {"xterm\nlogin:", "", "xterm\nlogin:"},  // a line feed alone is no pair
        {"\r\nhost", "", "host"},
    };
    for (const CommandRow& r : commands) {
        std::string command, hostText;
        promptSplitCommand(r.field, &command, &hostText);
        EXPECT_EQ(command, r.command) << r.field;
        EXPECT_EQ(hostText, r.hostText) << r.field;
    }
}

// Each test gets a fresh temporary directory, and the history code is pointed at it before the
// test body runs, so hosts written by one test cannot reach another.
class RecentHosts : public ::testing::Test {
protected:
    void SetUp() override { recentHostsSetDirForTest(dir_.path().c_str()); }
    void TearDown() override { recentHostsSetDirForTest(nullptr); }
    std::string history() const { return qortest::readFile(dir_.file(".recentHosts")); }
    // Asks the file system, since a history that exists but is empty and one that does not exist
    // need to be told apart.
    bool exists(const char* name) const {
        struct stat st;
        return stat(dir_.file(name).c_str(), &st) == 0;
    }
    qortest::TempDir dir_;
};

TEST_F(RecentHosts, AppendsTrimmedHostsOnceAndReadsThemBack) {
    // Six calls leave four lines. The third call finds the trimmed "alpha" of the first and the
    // last finds the empty line already there, so neither adds anything.
    addHostToRecentHostList("  alpha \t");
    addHostToRecentHostList("beta");
    addHostToRecentHostList("alpha");
    addHostToRecentHostList("Alpha");  // compared with case
    addHostToRecentHostList("");       // the empty host is a row of its own
    addHostToRecentHostList("");
    // The final two line feeds are the end of "Alpha" and the line of the empty host.
    EXPECT_EQ(history(), "alpha\nbeta\nAlpha\n\n");
    EXPECT_EQ(loadHostlist(), (std::vector<std::string>{"alpha", "beta", "Alpha", ""}));
}

TEST_F(RecentHosts, LongLinesAreReadInPiecesOf509) {
    // 600 characters are read as two entries, the first 509 and the remaining 91, while "short" on
    // the next line starts an entry of its own.
    const std::string longHost(600, 'h');
    ASSERT_TRUE(qortest::writeFile(dir_.file(".recentHosts"), longHost + "\nshort\n"));
    EXPECT_EQ(loadHostlist(), (std::vector<std::string>{std::string(509, 'h'), std::string(91, 'h'), "short"}));
    // The 600-character host matches no piece: it is appended again.
    addHostToRecentHostList(longHost.c_str());
    EXPECT_EQ(history(), longHost + "\nshort\n" + longHost + "\n");
}

TEST_F(RecentHosts, BackupAndRestoreGiveBackTheHistoryByteForByte) {
    const std::string before = "one\ntwo\n";
    ASSERT_TRUE(qortest::writeFile(dir_.file(".recentHosts"), before));
    // The backup has to come before the first change, because the restore can give back just what
    // the file held at this point.
    backupRecentHosts();
    EXPECT_TRUE(exists(".recentHostsBackup"));
    addHostToRecentHostList("three");
    restoreRecentHosts();
    EXPECT_EQ(history(), before);
    EXPECT_FALSE(exists(".recentHostsBackup"));

    // No history before: none after, and no backup made.
    ASSERT_EQ(remove(dir_.file(".recentHosts").c_str()), 0);
    // With no history there is nothing to copy, yet the restore below still has to delete the file
    // that adding "new" creates.
    backupRecentHosts();
    EXPECT_FALSE(exists(".recentHostsBackup"));
    addHostToRecentHostList("new");
    restoreRecentHosts();
    EXPECT_FALSE(exists(".recentHosts"));

    // OK keeps the history as changed and drops the backup.
    ASSERT_TRUE(qortest::writeFile(dir_.file(".recentHosts"), before));
    backupRecentHosts();
    addHostToRecentHostList("kept");
    removeRecentHostsBackup();
    EXPECT_EQ(history(), before + "kept\n");
    EXPECT_FALSE(exists(".recentHostsBackup"));
}

TEST_F(RecentHosts, CopyFileFailsWithoutEitherFile) {
    EXPECT_EQ(copyFile(dir_.file("missing").c_str(), dir_.file("out").c_str()), -1);
    // A source that cannot be opened must not leave an empty destination behind.
    EXPECT_FALSE(exists("out"));
    // 12305 bytes are three blocks of 4096 and 17 more, so a copy that works in such blocks must
    // also write a short last one.
    const std::string big(4096 * 3 + 17, 'x');
    ASSERT_TRUE(qortest::writeFile(dir_.file("big"), big));
    EXPECT_EQ(copyFile(dir_.file("big").c_str(), dir_.file("no/such/dir").c_str()), -1);
    EXPECT_EQ(copyFile(dir_.file("big").c_str(), dir_.file("copy").c_str()), 0);
    EXPECT_EQ(qortest::readFile(dir_.file("copy")), big);
}

}  // namespace
