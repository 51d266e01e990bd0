// Plain file stream: open modes, the refusal of links, reads and writes through the
// stream table, 64-bit positions.
#include "foundation/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace {

using qortest::readFile;
using qortest::TempDir;
using qortest::writeFile;

// Ties the stream's lifetime to the scope, so a failed ASSERT that leaves the test early still
// deletes it. Tests declare it after TempDir, so it is destroyed first.
struct Stream {
    void* s = file_stream_create();
    ~Stream() { mz_stream_delete(&s); }
};

enum class Setup { kMissing, kFile, kLinkToFile };

struct OpenCase {
    const char* what;
    Setup setup;
    int32_t mode;
    int32_t result;
    // Compared after the stream is closed, so a refused open must also have left the file as it
    // was.
    const char* content_after;  // of the real file (the link's target); null: absent
};

class FileStreamOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(FileStreamOpen, ModeAndPathDecideTheOutcome) {
    const OpenCase& c = GetParam();
    TempDir dir;
    const std::string target = dir.file("target");
    // Only the link case opens a path other than the target; the content checks look at the target
    // in every case.
    const std::string path = c.setup == Setup::kLinkToFile ? dir.file("link") : target;
    if (c.setup != Setup::kMissing) {
        ASSERT_TRUE(writeFile(target, "old"));
    }
    // The target already exists by now, so the link is not dangling and a refusal is due to the
    // link itself.
    if (c.setup == Setup::kLinkToFile) {
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }

    Stream st;
    EXPECT_EQ(mz_stream_open(st.s, path.c_str(), c.mode), c.result) << c.what;
    if (c.result == MZ_OK) {
        EXPECT_EQ(mz_stream_is_open(st.s), MZ_OK);
        // Read-only cases skip the write, which is why they expect "old" afterwards.
        if (c.mode & MZ_OPEN_MODE_WRITE) {
            EXPECT_EQ(mz_stream_write(st.s, "new", 3), 3);
        }
    } else {
        // A failed open must leave a system error code behind. A rejected mode (MZ_PARAM_ERROR)
        // carries no such demand.
        if (c.result == MZ_OPEN_ERROR) {
            EXPECT_NE(mz_stream_error(st.s), 0) << c.what;
        }
        EXPECT_EQ(mz_stream_is_open(st.s), MZ_OPEN_ERROR);
    }
    mz_stream_close(st.s);
    struct stat sb;
    if (c.content_after) {
        EXPECT_EQ(readFile(target), c.content_after) << c.what;
    } else {
        // lstat does not follow links, so even a dangling link at this path would count as
        // present.
        EXPECT_NE(lstat(target.c_str(), &sb), 0) << c.what;
    }
}

constexpr int32_t kCreate = MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE;

// Append keeps the old bytes and gives "oldnew", while plain create starts over and gives "new".
// Through a link, reading, truncating and exclusive creation all fail and the target keeps "old".
// Create without read or write is refused as a bad parameter before the file changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileStreamOpen,
    ::testing::Values(OpenCase{"read a missing file", Setup::kMissing, MZ_OPEN_MODE_READ, MZ_OPEN_ERROR, nullptr},
                      OpenCase{"read a file", Setup::kFile, MZ_OPEN_MODE_READ, MZ_OK, "old"},
                      OpenCase{"create a new file", Setup::kMissing, kCreate, MZ_OK, "new"},
                      OpenCase{"create truncates", Setup::kFile, kCreate, MZ_OK, "new"},
                      OpenCase{"append", Setup::kFile, kCreate | MZ_OPEN_MODE_APPEND, MZ_OK, "oldnew"},
                      OpenCase{"existing, no truncation", Setup::kFile,
                               MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_EXISTING, MZ_OK, "new"},
                      OpenCase{"existing, absent", Setup::kMissing, MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_EXISTING,
                               MZ_OPEN_ERROR, nullptr},
                      OpenCase{"exclusive on a new path", Setup::kMissing, kCreate | FILE_STREAM_MODE_EXCLUSIVE,
                               MZ_OK, "new"},
                      OpenCase{"exclusive on an existing file", Setup::kFile, kCreate | FILE_STREAM_MODE_EXCLUSIVE,
                               MZ_OPEN_ERROR, "old"},
                      OpenCase{"read through a link", Setup::kLinkToFile, MZ_OPEN_MODE_READ, MZ_OPEN_ERROR, "old"},
                      OpenCase{"truncate through a link", Setup::kLinkToFile, kCreate, MZ_OPEN_ERROR, "old"},
                      OpenCase{"exclusive on a link", Setup::kLinkToFile, kCreate | FILE_STREAM_MODE_EXCLUSIVE,
                               MZ_OPEN_ERROR, "old"},
                      OpenCase{"no direction", Setup::kFile, MZ_OPEN_MODE_CREATE, MZ_PARAM_ERROR, "old"}));

TEST(FileStream, ReadsInFullChunksThenZeroAtTheEnd) {
    TempDir dir;
    std::string data(150000, '\0');
    // 65536 is a multiple of 256, so i * 7 alone would make every chunk start alike. The i / 251
    // term shifts the pattern, 261 at the second chunk, so repeated or swapped chunks show up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(writeFile(dir.file("f"), data));
    Stream st;
    ASSERT_EQ(mz_stream_open(st.s, dir.file("f").c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    ASSERT_EQ(mz_stream_seek(st.s, 0, MZ_SEEK_END), MZ_OK);
    EXPECT_EQ(mz_stream_tell(st.s), 150000);
    ASSERT_EQ(mz_stream_seek(st.s, 0, MZ_SEEK_SET), MZ_OK);
    std::string back;
    std::vector<char> buf(65536);
    std::vector<int32_t> counts;
    for (;;) {
        int32_t n = mz_stream_read(st.s, buf.data(), 65536);
        // Stops on a negative count, which would otherwise turn into a huge length in append.
        ASSERT_GE(n, 0);
        counts.push_back(n);
        if (n == 0) break;
        back.append(buf.data(), static_cast<size_t>(n));
    }
    // Two full chunks make 131072, leaving 18928, and the final 0 marks the end. Reaching the end
    // is not an error, as the next checks confirm.
    EXPECT_EQ(counts, (std::vector<int32_t>{65536, 65536, 150000 - 131072, 0}));
    EXPECT_EQ(back, data);
    EXPECT_EQ(mz_stream_error(st.s), 0);
}

TEST(FileStream, PositionsPast4GiB) {
    TempDir dir;
    Stream st;
    ASSERT_EQ(mz_stream_open(st.s, dir.file("sparse").c_str(), MZ_OPEN_MODE_READWRITE | MZ_OPEN_MODE_CREATE), MZ_OK);
    // The position is 5368709123. Cut to 32 bits it would become 1073741827, so the tell and seek
    // results below expose any narrowing.
    const int64_t far = (int64_t{5} << 30) + 3;
    ASSERT_EQ(mz_stream_seek(st.s, far, MZ_SEEK_SET), MZ_OK);
    ASSERT_EQ(mz_stream_write(st.s, "x", 1), 1);
    EXPECT_EQ(mz_stream_tell(st.s), far + 1);
    // Steps back over the byte just written, so the read must find it at the far position.
    ASSERT_EQ(mz_stream_seek(st.s, -1, MZ_SEEK_CUR), MZ_OK);
    char c = 0;
    EXPECT_EQ(mz_stream_read(st.s, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    ASSERT_EQ(mz_stream_seek(st.s, 0, MZ_SEEK_END), MZ_OK);
    EXPECT_EQ(mz_stream_tell(st.s), far + 1);
    // 7 is not one of the three seek origins, and it is refused rather than taken as a default.
    EXPECT_EQ(mz_stream_seek(st.s, 0, 7), MZ_PARAM_ERROR);
}

TEST(FileStream, DescriptorIsCloseOnExecAndClosedStreamsRefuseWork) {
    TempDir dir;
    Stream st;
    ASSERT_EQ(mz_stream_open(st.s, dir.file("f").c_str(), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE), MZ_OK);
    // Reaches into the stream's own struct, since the descriptor flag can only be queried on the
    // raw fd.
    int fd = static_cast<file_stream*>(st.s)->fd;
    // With this flag the descriptor does not leak into a program started by exec.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(mz_stream_close(st.s), MZ_OK);
    // Closing twice is allowed and reports success both times.
    EXPECT_EQ(mz_stream_close(st.s), MZ_OK);
    EXPECT_EQ(mz_stream_write(st.s, "x", 1), MZ_WRITE_ERROR);
    char c;
    EXPECT_EQ(mz_stream_read(st.s, &c, 1), MZ_READ_ERROR);
    EXPECT_LT(mz_stream_tell(st.s), 0);
    // A write error carries its errno: writing to a stream opened read-only.
    ASSERT_EQ(mz_stream_open(st.s, dir.file("f").c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    // The closed stream object can be opened again, and the file exists from the first open. The
    // descriptor is read-only now, so the system rejects the write with EBADF.
    EXPECT_EQ(mz_stream_write(st.s, "x", 1), MZ_WRITE_ERROR);
    EXPECT_EQ(mz_stream_error(st.s), EBADF);
    // Deleting an open stream closes it; a null stream is refused by every call.
    EXPECT_EQ(mz_stream_read(nullptr, &c, 1), MZ_PARAM_ERROR);
    // An empty path is a bad parameter, not a failed open, so the result differs from that of a
    // missing file.
    EXPECT_EQ(mz_stream_open(st.s, "", MZ_OPEN_MODE_READ), MZ_PARAM_ERROR);
}

}  // namespace
