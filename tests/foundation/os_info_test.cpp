/*
 * Checks how the operating system's display name is chosen: the first line of etc/redhat-release,
 * then PRETTY_NAME in etc/os-release, then the kernel's own identification. Table rows write these
 * files below a temporary root and compare the result, so the outcome does not depend on the
 * machine. The last test calls the variant without a root and compares it with a separate reading
 * of the real files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/os_info.h"
#include "support/test_util.h"

namespace {

// The returned string belongs to the caller, so it is copied and freed here. A null result becomes
// visible text that fails the comparison instead of crashing it.
std::string nameAt(const std::string& root) {
    char* n = get_os_friendly_name_at(root.c_str());
    std::string s = n ? n : "<null>";
    free(n);
    return s;
}

std::string unameText() {
    struct utsname u;
    uname(&u);
    return std::string(u.sysname) + " " + u.release + " " + u.version;
}

struct Row {
    const char* name;
    const char* redhat;     // null: no such file
    const char* osRelease;  // null: no such file
    const char* expected;   // null: the kernel's identification
};

// gtest prints a parameter by its name, not its bytes (which hold pointers).
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Near-identical rows mark the limits of a rule: a redhat-release holding just a newline gives an
// empty name, while a file of zero bytes falls through to os-release. Quotes are dropped only as a
// pair around at least one character.
const Row kRows[] = {
    {"redhat_wins", "Fedora release 39 (Thirty Nine)\r\n", "PRETTY_NAME=\"Other\"\n", "Fedora release 39 (Thirty Nine)"},
    {"redhat_first_line_only", "Rocky Linux 9\nsecond\n", nullptr, "Rocky Linux 9"},
    {"redhat_empty_line", "\n", "PRETTY_NAME=x\n", ""},
    {"redhat_empty_file_falls_through", "", "PRETTY_NAME=x\n", "x"},
    {"redhat_without_newline", "CentOS", nullptr, "CentOS"},
    {"pretty_quoted", nullptr, "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
     "Debian GNU/Linux 12 (bookworm)"},
    {"pretty_unquoted_crlf", nullptr, "PRETTY_NAME=Arch Linux\r\n", "Arch Linux"},
    {"pretty_two_quotes_kept", nullptr, "PRETTY_NAME=\"\"\n", "\"\""},
    {"pretty_single_quotes_kept", nullptr, "PRETTY_NAME='Alpine'\n", "'Alpine'"},
    {"pretty_one_quote_kept", nullptr, "PRETTY_NAME=\"x\n", "\"x"},
    {"pretty_empty_skipped", nullptr, "PRETTY_NAME=\nPRETTY_NAME=\"Later\"\n", "Later"},
    {"key_with_blank_does_not_match", nullptr, "PRETTY_NAME =\"A\"\n PRETTY_NAME=\"B\"\nPRETTY_NAME_X=C\n", nullptr},
    {"value_keeps_later_equals", nullptr, "PRETTY_NAME=a=b\n", "a=b"},
    {"no_pretty_name", nullptr, "NAME=Foo\n\n# comment\n", nullptr},
    {"no_files", nullptr, nullptr, nullptr},
};

class OsNameTable : public ::testing::TestWithParam<Row> {};

TEST_P(OsNameTable, FromFixtureFiles) {
    const Row& row = GetParam();
    qortest::TempDir root;
    ASSERT_EQ(mkdir(root.file("etc").c_str(), 0755), 0);
    // Null leaves the file out, whereas an empty string creates an empty file; the two are
    // different cases.
    if (row.redhat) {
        ASSERT_TRUE(qortest::writeFile(root.file("etc/redhat-release"), row.redhat));
    }
    if (row.osRelease) {
        ASSERT_TRUE(qortest::writeFile(root.file("etc/os-release"), row.osRelease));
    }
    EXPECT_EQ(nameAt(root.path()), row.expected ? row.expected : unameText());
}

INSTANTIATE_TEST_SUITE_P(Rows, OsNameTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(OsName, LongLinesAreCutAndNeverSplitIntoLines) {
    qortest::TempDir root;
    ASSERT_EQ(mkdir(root.file("etc").c_str(), 0755), 0);
    // A line longer than the 1023 characters kept: its tail must not count as a line.
    std::string text = "NAME=" + std::string(1200, 'n') + "PRETTY_NAME=tail\n";
    text += "PRETTY_NAME=" + std::string(2000, 'p') + "\n";
    ASSERT_TRUE(qortest::writeFile(root.file("etc/os-release"), text));
    // The 1023 characters kept include the 12 of the key PRETTY_NAME=, which leaves 1011 for the
    // value.
    EXPECT_EQ(nameAt(root.path()), std::string(1023 - 12, 'p'));
    // Added to the same root, this file now takes precedence over os-release. It has no newline,
    // so the cut also has to work at the end of the file.
    ASSERT_TRUE(qortest::writeFile(root.file("etc/redhat-release"), std::string(5000, 'r')));
    EXPECT_EQ(nameAt(root.path()), std::string(1023, 'r'));
}

TEST(OsName, ThisMachine) {
    struct stat st;
    if (stat("/etc/redhat-release", &st) == 0) GTEST_SKIP() << "this machine has /etc/redhat-release";
    std::string pretty;
    std::ifstream f("/etc/os-release");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0 && pretty.empty()) pretty = line.substr(12);
    // A size above 2 keeps a bare pair of quotes as it is, in line with the pretty_two_quotes_kept
    // row.
    if (pretty.size() > 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
    if (pretty.empty()) pretty = unameText();
    char* n = get_os_friendly_name();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(std::string(n), pretty);
    free(n);
}

}  // namespace
