// The type letter of a local file from its first bytes, on files made at test time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dialogs/transfer_window.h"
#include "support/test_util.h"

namespace {

// Writes small files with chosen bytes and checks the letter getFileTypeChar gives each, then
// checks what removeTmpFiles deletes from a folder. The letters expected are 't' for text, 'p' for
// PostScript, 'a' for a PDF with binary content and 'b' for other binary data or a file that
// cannot be read. Both tests work in a temporary directory of their own.
struct TypeRow {
    const char* what;
    std::string bytes;
    char type;
};

TEST(TransferFileTypes, LetterFromTheFirstBytes) {
    qortest::TempDir dir;
    // Longer than the 512 bytes that are looked at, so a NUL can be put on either side of that
    // limit.
    const std::string text600(600, 'x');
    std::string nulEarly = text600;
    nulEarly[100] = '\0';
    std::string nulAt510 = text600;
    nulAt510[510] = '\0';
    std::string nulAfter512 = text600;
    // Index 520 lies past the limit, so this file still counts as text, while index 510 is within
    // it and makes the file binary.
    nulAfter512[520] = '\0';
    // A short file's last byte is left out of the locale check, not of the UTF-8 one.
    const std::string nulLastOfShort = std::string(20, 'y') + '\0';
    // A UTF-8 sequence cut by the 512th byte is checked as far as it goes.
    const std::string cutAt512 = std::string(511, 'a') + "\xc3\xa9" + "tail";
    // A marker alone does not decide: "%!" gives 'p' only when the rest is text, and "%PDF-" gives
    // 'a' only when it is not. Rows with a NUL inside a literal pass an explicit length, or the
    // string would end there. Literals are split after some hex escapes because "\x80def" would be
    // read as one long escape.
    const TypeRow rows[] = {
        {"empty", "", 't'},
        {"one byte", "q", 't'},
        {"one control byte", "\x01", 't'},
        {"plain text", "hello world\n\ttabbed\r\n", 't'},
        {"PostScript", "%!PS-Adobe-3.0\n%%Pages: 1\n", 'p'},
        {"PostScript marker on binary", std::string("%!\x01\x02\x03", 5), 'b'},
        {"PDF with binary bytes", std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n\x00\x01\x02", 19), 'a'},
        {"PDF without its dash", std::string("%PDF1.4\x00\x01", 9), 'b'},
        {"text PDF header", "%PDF-1.4 all text\n", 't'},
        {"NUL early", nulEarly, 'b'},
        {"NUL at the 511th byte", nulAt510, 'b'},
        {"NUL after the first 512 bytes", nulAfter512, 't'},
        {"NUL as the last byte of a short file", nulLastOfShort, 'b'},
        {"accented UTF-8", "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, na\xc3\xafve caf\xc3\xa9\n", 't'},
        {"four-byte UTF-8", "smile \xf0\x9f\x98\x80 ok\n", 't'},
        {"stray continuation byte", "abc\x80" "def\n", 'b'},
        {"bad lead byte", "abc\xff" "def\n", 'b'},
        {"cut UTF-8 at the 512th byte", cutAt512, 't'},
    };
    for (const TypeRow& r : rows) {
        const std::string path = dir.file("f");
        ASSERT_TRUE(qortest::writeFile(path, r.bytes));
        EXPECT_EQ(getFileTypeChar(path.c_str()), r.type) << r.what;
    }
    EXPECT_EQ(getFileTypeChar(dir.file("missing").c_str()), 'b') << "a file that cannot be opened";
    const std::string locked = dir.file("locked");
    ASSERT_TRUE(qortest::writeFile(locked, "text\n"));
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    // Root can read a file of mode 0, so the check runs only where the mode really keeps the user
    // out.
    if (access(locked.c_str(), R_OK) != 0) {
        EXPECT_EQ(getFileTypeChar(locked.c_str()), 'b') << "unreadable";
    }
    EXPECT_EQ(getFileTypeChar(nullptr), 'b');
}

TEST(TransferFileTypes, RemoveTmpFilesLeavesFolders) {
    qortest::TempDir dir;
    ASSERT_TRUE(qortest::writeFile(dir.file("a"), "1"));
    ASSERT_TRUE(qortest::writeFile(dir.file(".hidden"), "2"));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_TRUE(qortest::writeFile(dir.file("sub/kept"), "3"));
    // The link points to a folder, which tells unlinking the link itself from following it into
    // the folder and deleting "kept".
    ASSERT_EQ(symlink(dir.file("sub").c_str(), dir.file("link").c_str()), 0);
    removeTmpFiles(dir.path().c_str());
    EXPECT_NE(access(dir.file("a").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file(".hidden").c_str(), F_OK), 0);
    // AT_SYMLINK_NOFOLLOW asks about the link itself; a plain access would follow it and answer
    // for "sub".
    EXPECT_NE(faccessat(AT_FDCWD, dir.file("link").c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0) << "a link is unlinked";
    EXPECT_EQ(qortest::readFile(dir.file("sub/kept")), "3") << "not descended into, nor through the link";
    removeTmpFiles(dir.file("missing").c_str());  // prints, nothing else
}

}  // namespace
