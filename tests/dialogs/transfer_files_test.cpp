// Transfer helpers: removing a tree without following its links, and the size limit
// read from the session configuration.
#include "dialogs/transfer_files.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/xconfig.h"
#include "support/test_util.h"

namespace {

using qortest::readFile;
using qortest::TempDir;
using qortest::writeFile;

// lstat looks at the entry itself, so a dangling link counts as existing; any lstat failure reads
// as absent.
bool exists(const std::string& p) {
    struct stat sb;
    return lstat(p.c_str(), &sb) == 0;
}

TEST(RemoveDirectoryRecursive, LinksInTheTreeGoTheirTargetsStay) {
    TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(outside + "/keep", "kept"));
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/inner").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(tree + "/inner/file", "x"));
    ASSERT_TRUE(writeFile(tree + "/.hidden", "x"));
    // A link to a folder outside, to a file outside, to a folder inside the tree and
    // a dangling one.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/to_outside").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep").c_str(), (tree + "/inner/to_file").c_str()), 0);
    // Following this link would empty inner through a second path; the removal has to unlink it,
    // whichever of the two names it meets first.
    ASSERT_EQ(symlink((tree + "/inner").c_str(), (tree + "/to_inner").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/x", (tree + "/dangling").c_str()), 0);
    // A chain deeper than any fixed path buffer.
    std::string deep = tree;
    // Each level adds 41 bytes, a slash and 40 letters, so the leaf's folder lies 1640 bytes below
    // the tree. mkdir gets the whole path each time, so more levels must still fit the system's
    // path limit.
    for (int i = 0; i < 40; ++i) {
        deep += "/" + std::string(40, static_cast<char>('a' + i % 26));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
    }
    ASSERT_TRUE(writeFile(deep + "/leaf", "x"));

    EXPECT_EQ(RemoveDirectoryRecursive(tree.c_str()), 0);
    EXPECT_FALSE(exists(tree));
    // The file is reachable through both to_outside and inner/to_file, so its unchanged content
    // shows that neither link was followed.
    EXPECT_EQ(readFile(outside + "/keep"), "kept");
}

TEST(RemoveDirectoryRecursive, ALinkGivenAsTheFolderIsRemovedAsALink) {
    TempDir dir;
    const std::string target = dir.file("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(target + "/keep", "kept"));
    ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
    // Resolving the argument first would empty the target and leave the link behind.
    EXPECT_EQ(RemoveDirectoryRecursive(dir.file("link").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("link")));
    EXPECT_EQ(readFile(target + "/keep"), "kept");
    EXPECT_EQ(RemoveDirectoryRecursive(dir.file("missing").c_str()), -1);
    EXPECT_EQ(RemoveDirectoryRecursive(""), -1);
}

TEST(RemoveDirectoryRecursive, ReportsWhatCouldNotBeRemoved) {
    if (geteuid() == 0) GTEST_SKIP() << "root removes from read-only folders";
    TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((tree + "/locked").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(tree + "/locked/f", "x"));
    ASSERT_TRUE(writeFile(tree + "/other", "x"));
    // Mode 0500 still lets the folder be listed and entered, so the failure comes from unlinking f
    // inside it and not from opening the folder.
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0500), 0);
    EXPECT_EQ(RemoveDirectoryRecursive(tree.c_str()), -1);
    // An rmdir of the still filled folder would give ENOTEMPTY, so EACCES has to be the error of
    // the failed unlink, kept until the return.
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(exists(tree + "/locked/f"));
    EXPECT_FALSE(exists(tree + "/other")) << "the rest of the tree still goes";
    // Without write permission on the folder, f could not be deleted afterwards either.
    ASSERT_EQ(chmod((tree + "/locked").c_str(), 0700), 0);
}

// Outlives the single test, so each test that records clears it before its first check.
std::vector<std::string> shown;
// Replaces only the message handler of the standard set; the text is copied into shown, so the
// pointer need not outlive the call.
TransferAsk recording() {
    TransferAsk a = transferAskBoxes();
    a.message = [](GtkWidget*, GtkMessageType, const char* text) { shown.push_back(text); };
    return a;
}

struct LimitCase {
    // Pasted into the JSON unquoted, so a string value carries its own quotes, as in "\"2\"".
    const char* config;  // the value of "ClientNodeFileTransferMaxSize" as JSON, null: absent
    uint64_t size;
    int dir;
    int refused;
    const char* text;  // the box's text when refused
};

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, RefusesAtTheLimitAndEveryFolder) {
    const LimitCase& c = GetParam();
    std::string json = c.config ? std::string("{\"ClientNodeFileTransferMaxSize\":") + c.config + "}" : "{}";
    XCONFIGsetRoot(cJSON_Parse(json.c_str()));
    // The limit is kept after its first reading, so without this reset the case would run with the
    // limit of an earlier one.
    resetFileSizeLimitForTest();
    TransferAsk saved = transferAsk;
    transferAsk = recording();
    shown.clear();
    EXPECT_EQ(CheckFileSizeLimit(c.size, "/home/u/f", c.dir), c.refused) << json << " size " << c.size;
    // The limit is read once: a later configuration does not change it.
    XCONFIGsetRoot(cJSON_Parse("{\"ClientNodeFileTransferMaxSize\":0}"));
    // A configured 0 means no limit, so a refusal here can only come from the limit already read.
    // The call also shows its box again, which makes two texts for a refused case.
    EXPECT_EQ(CheckFileSizeLimit(c.size, "/home/u/f", c.dir), c.refused);
    // Global state goes back before the ASSERT below, which returns from the test when it fails.
    transferAsk = saved;
    XCONFIGsetRoot(nullptr);
    resetFileSizeLimitForTest();
    if (c.refused) {
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0], c.text);
    } else {
        EXPECT_TRUE(shown.empty());
    }
}

constexpr uint64_t kMiB = 1048576;
const char* kFolderText = "File transfer size limited.\nCannot transfer folder: /home/u/f";

// The limit counts in MiB and refuses a size equal to it: with 1, 1048575 bytes pass and 1048576
// do not. Absent, 0, negative, false and an array mean no limit, true counts as 1 and the string
// "2" as 2. With a limit set a folder is refused even at size 0. 4096 MiB is 4294967296 bytes,
// which in 32 bits would become 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(LimitCase{nullptr, uint64_t{1} << 40, 0, 0, nullptr},
                      LimitCase{nullptr, 0, 1, 0, nullptr},
                      LimitCase{"0", uint64_t{1} << 40, 1, 0, nullptr},
                      LimitCase{"1", kMiB - 1, 0, 0, nullptr},
                      LimitCase{"1", kMiB, 0, 1,
                                "File transfer size is over the limit of 1 MB.\nCannot transfer file: /home/u/f"},
                      LimitCase{"1", 0, 1, 1, kFolderText},
                      LimitCase{"true", kMiB, 0, 1,
                                "File transfer size is over the limit of 1 MB.\nCannot transfer file: /home/u/f"},
                      LimitCase{"false", kMiB, 1, 0, nullptr},
                      LimitCase{"\"2\"", 2 * kMiB - 1, 0, 0, nullptr},
                      LimitCase{"\"2\"", 2 * kMiB, 0, 1,
                                "File transfer size is over the limit of 2 MB.\nCannot transfer file: /home/u/f"},
                      // 4096 MiB and more: the product does not wrap at 32 bits.
                      LimitCase{"4096", 4096 * kMiB - 1, 0, 0, nullptr},
                      LimitCase{"4096", 4096 * kMiB, 0, 1,
                                "File transfer size is over the limit of 4096 MB.\nCannot transfer file: /home/u/f"},
                      LimitCase{"5000", 1, 0, 0, nullptr},
                      LimitCase{"-3", uint64_t{1} << 40, 1, 0, nullptr},
                      LimitCase{"[1]", uint64_t{1} << 40, 1, 0, nullptr}));

TEST(FileSizeLimit, TheBoxTextIsCutAt255) {
    XCONFIGsetRoot(cJSON_Parse("{\"ClientNodeFileTransferMaxSize\":1}"));
    resetFileSizeLimitForTest();
    TransferAsk saved = transferAsk;
    transferAsk = recording();
    shown.clear();
    const std::string name(4000, 'n');
    // Size 0 is refused because the last argument marks a folder. Uncut, the text would have 4052
    // bytes: 52 of fixed wording and 4000 of name.
    EXPECT_EQ(CheckFileSizeLimit(0, name.c_str(), 1), 1);
    transferAsk = saved;
    XCONFIGsetRoot(nullptr);
    resetFileSizeLimitForTest();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].size(), 255u);
}

}  // namespace
