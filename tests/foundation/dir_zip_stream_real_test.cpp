// Directory-to-zip stream: archives read out of the stream are unpacked by bsdtar and
// compared with the source folder, and their records are checked by a small parser.
#include "foundation/dir_zip_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/dir_unzip_stream.h"
#include "support/test_util.h"
#include "support/zip_tree.h"

namespace {

using qortest::TempDir;
namespace fs = std::filesystem;

// The casts to uint8_t keep bytes from 0x80 up from being sign-extended into the higher bits.
// There is no bounds check: the caller makes sure that at + 1 lies inside the string.
uint32_t le16(const std::string& b, size_t at) {
    return uint32_t{static_cast<uint8_t>(b[at])} | uint32_t{static_cast<uint8_t>(b[at + 1])} << 8;
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t le64(const std::string& b, size_t at) { return uint64_t{le32(b, at)} | uint64_t{le32(b, at + 4)} << 32; }

// Reads the whole archive out of a stream opened on dir, with reads of `size` bytes.
// Every read but the last must fill the buffer: what does not fit waits in pending.
std::string zipFolder(const std::string& dir, int32_t size, int32_t* error = nullptr) {
    void* s = kpz_dir_zip_stream_create();
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(mz_stream_open(s, dir.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    std::string out;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    // Remembers that the last read was short. One short read is allowed, but if more data follows
    // it, the check in the next round fails.
    bool short_read = false;
    for (;;) {
        int32_t n = mz_stream_read(s, buf.data(), size);
        if (n == MZ_END_OF_STREAM) break;
        EXPECT_GT(n, 0);
        // An error code would otherwise come back on each round and the loop would not end.
        if (n <= 0) break;
        EXPECT_FALSE(short_read) << "a short read before the end";
        short_read = n < size;
        out.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
    // The end is repeatable: reading again gives the same code and does not move the position,
    // which must equal the number of bytes handed out.
    EXPECT_EQ(mz_stream_read(s, buf.data(), size), MZ_END_OF_STREAM);
    EXPECT_EQ(mz_stream_tell(s), static_cast<int64_t>(out.size()));
    // Asked before closing, while the stream still holds the state of this walk.
    if (error) *error = mz_stream_error(s);
    mz_stream_close(s);
    mz_stream_delete(&s);
    EXPECT_EQ(s, nullptr);
    return out;
}

// Streams the archive of dir straight into `bsdtar -xf -` unpacking into dst.
bool zipIntoBsdtar(const std::string& dir, const std::string& dst, int32_t size) {
    fs::create_directories(dst);
    FILE* p = popen(("bsdtar -xf - -C " + qortest::shq(dst)).c_str(), "w");
    if (!p) return false;
    void* s = kpz_dir_zip_stream_create();
    bool ok = mz_stream_open(s, dir.c_str(), MZ_OPEN_MODE_READ) == MZ_OK;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    // A failed open skips the loop. Inside it, a read error or a short write to the pipe clears ok
    // and ends it, so the reason is lost but the failure is not.
    while (ok) {
        int32_t n = mz_stream_read(s, buf.data(), size);
        if (n == MZ_END_OF_STREAM) break;
        ok = n > 0 && fwrite(buf.data(), 1, static_cast<size_t>(n), p) == static_cast<size_t>(n);
    }
    ok = ok && mz_stream_error(s) == MZ_OK;
    mz_stream_delete(&s);
    // pclose stands first so that it runs even when ok is already false. It closes the pipe, which
    // tells bsdtar that the input is over, and waits for its exit status.
    return pclose(p) == 0 && ok;
}

// One local entry as the parser found it.
struct Entry {
    // As stored in the header. A trailing slash marks a folder.
    std::string name;
    uint32_t version_needed, flag, method;
    // The flags start out false and are set when the parser meets the extra field or descriptor in
    // question.
    bool zip64_extra = false;
    bool ntfs_extra = false;
    bool descriptor = false;
    uint32_t desc_crc = 0;
    uint64_t desc_csize = 0, desc_usize = 0;
    // Set from zlib's count for deflated entries and left at 0 for stored ones.
    uint64_t consumed = 0;  // compressed bytes
    std::string data;       // inflated
};

struct Archive {
    std::vector<Entry> entries;
    bool end_found = false;
    // Start values that differ from the expected 0, so a check for 0 can pass only if the field
    // was really read.
    uint32_t end_entries = 0xFFFF, end_cd_size = 0xFFFF;
    uint64_t end_cd_offset = 0, end_at = 0;
    // Empty when the archive was parsed through to its end record. Tests look at this before
    // trusting the entries.
    std::string problem;
};

// Walks local headers, inflating deflated data to find its end, then the end record.
Archive parseArchive(const std::string& b) {
    // Works forward from the first byte without a central directory, as a streaming reader would.
    // Entries found before a problem stay in the result.
    Archive a;
    size_t at = 0;
    while (at + 4 <= b.size()) {
        uint32_t sig = le32(b, at);
        if (sig == 0x06054b50u) {
            // A truncated end record leaves the loop and is reported as missing.
            if (at + 22 > b.size()) break;
            a.end_found = true;
            a.end_at = at;
            // Offsets inside the 22-byte end record: total entry count at 10, directory size at
            // 12, directory offset at 16.
            a.end_entries = le16(b, at + 10);
            a.end_cd_size = le32(b, at + 12);
            a.end_cd_offset = le32(b, at + 16);
            if (at + 22 != b.size()) a.problem = "bytes after the end record";
            return a;
        }
        if (sig != 0x04034b50u || at + 30 > b.size()) {
            a.problem = "unexpected record at " + std::to_string(at);
            return a;
        }
        Entry e;
        e.version_needed = le16(b, at + 4);
        e.flag = le16(b, at + 6);
        e.method = le16(b, at + 8);
        size_t nlen = le16(b, at + 26), xlen = le16(b, at + 28);
        e.name = b.substr(at + 30, nlen);
        // Each extra field is a 2-byte id, a 2-byte length and that many bytes of data. x moves by
        // 4 + len, and the loop ends when no complete field head fits in the area.
        for (size_t x = at + 30 + nlen; x + 4 <= at + 30 + nlen + xlen;) {
            uint32_t id = le16(b, x), len = le16(b, x + 2);
            if (id == 0x0001) e.zip64_extra = true;
            if (id == 0x000a) e.ntfs_extra = true;
            x += 4 + len;
        }
        at += 30 + nlen + xlen;
        if (e.method == 8) {
            z_stream z{};
            inflateInit2(&z, -MAX_WBITS);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(b.data() + at));
            // Gets the whole rest of the archive, because the header does not give the compressed
            // length. inflate stops by itself at the end of the deflate stream, and total_in then
            // tells how much belonged to this entry.
            z.avail_in = static_cast<uInt>(b.size() - at);
            char out[65536];
            int r;
            do {
                z.next_out = reinterpret_cast<Bytef*>(out);
                z.avail_out = sizeof out;
                r = inflate(&z, Z_NO_FLUSH);
                e.data.append(out, sizeof out - z.avail_out);
            } while (r == Z_OK);
            // Taken before inflateEnd, while the counters belong to a live stream.
            e.consumed = z.total_in;
            inflateEnd(&z);
            // Running out of input ends the loop with a code other than Z_OK, so truncated data is
            // reported here and does not loop.
            if (r != Z_STREAM_END) {
                a.problem = "bad deflate data in " + e.name;
                return a;
            }
            at += e.consumed;
        } else {
            // at already points past the header. Taking off the name, the extra field and the 30
            // fixed bytes leads back to its start, and the compressed size lies 18 bytes in. With
            // a 2-byte name and no extra field, at - 32 + 18 is read.
            at += le32(b, at - nlen - xlen - 30 + 18);
        }
        if (e.flag & 8) {
            e.descriptor = true;
            // 4 bytes of signature, 4 of CRC and two sizes of 8 bytes make 24. The parser accepts
            // just this signed ZIP64 form, so a change in what the writer emits shows up as a
            // problem.
            if (at + 24 > b.size() || le32(b, at) != 0x08074b50u) {
                a.problem = "no descriptor after " + e.name;
                return a;
            }
            e.desc_crc = le32(b, at + 4);
            e.desc_csize = le64(b, at + 8);
            e.desc_usize = le64(b, at + 16);
            at += 24;
        }
        a.entries.push_back(e);
    }
    // Reached when the bytes run out, or when the end record is cut short.
    a.problem = "no end record";
    return a;
}

TEST(DirZipStream, UnpacksWithBsdtarToTheSameTree) {
    TempDir t;
    std::string src = t.file("src");
    fs::create_directories(src);
    ASSERT_TRUE(qortest::makeSampleTree(src));
    // 7 bytes: nearly everything passes through pending; larger sizes cut the
    // writer's output at other places.
    for (int32_t size : {7, 1000, 65536, 1 << 20}) {
        SCOPED_TRACE(size);
        // One target per read size, so each archive is unpacked into an empty folder.
        std::string dst = t.file("out" + std::to_string(size));
        ASSERT_TRUE(zipIntoBsdtar(src, dst, size));
        std::string diff;
        EXPECT_TRUE(qortest::sameTree(src, dst, &diff)) << diff;
    }
}

TEST(DirZipStream, RecordsAndWalkOrder) {
    TempDir t;
    std::string src = t.file("src");
    fs::create_directories(src);
    ASSERT_TRUE(qortest::makeSampleTree(src));
    // Starts at a value other than MZ_OK, so the check fails if zipFolder does not store the
    // stream's error.
    int32_t err = -1;
    std::string zip = zipFolder(src, 4096, &err);
    EXPECT_EQ(err, MZ_OK);
    Archive a = parseArchive(zip);
    ASSERT_EQ(a.problem, "") << a.problem;

    // The empty central directory and the end record that counts no entries.
    EXPECT_TRUE(a.end_found);
    EXPECT_EQ(a.end_entries, 0u);
    EXPECT_EQ(a.end_cd_size, 0u);
    // An empty directory takes no space, so its offset is that of the end record itself.
    EXPECT_EQ(a.end_cd_offset, a.end_at);

    std::vector<std::string> names;
    for (const Entry& e : a.entries) {
        SCOPED_TRACE(e.name);
        names.push_back(e.name);
        EXPECT_NE(e.name[0], '/');
        EXPECT_TRUE(e.flag & 0x800);  // UTF-8 names
        EXPECT_TRUE(e.ntfs_extra);    // modification, access and creation times
        // Folders are stored entries without data or descriptor. Files take the other branch and
        // have their sizes and CRC after the data.
        if (e.name.back() == '/') {
            EXPECT_EQ(e.method, 0u);
            EXPECT_FALSE(e.descriptor);
            EXPECT_EQ(e.consumed, 0u);
            EXPECT_TRUE(fs::is_directory(src + "/" + e.name));
        } else {
            EXPECT_EQ(e.method, 8u);
            // 0x800 for UTF-8 names plus 8 for the descriptor, with no other bit set.
            EXPECT_EQ(e.flag, 0x808u);
            // 45 is the version zip asks of a reader for ZIP64, matching the extra field and the
            // 8-byte sizes in the descriptor.
            EXPECT_EQ(e.version_needed, 45u);
            EXPECT_TRUE(e.zip64_extra);
            ASSERT_TRUE(e.descriptor);
            // Read from the source and compared with what the parser inflated itself, so content,
            // sizes and CRC are checked without relying on the writer's own numbers.
            std::string content = qortest::readFile(src + "/" + e.name);
            EXPECT_EQ(e.data, content);
            EXPECT_EQ(e.desc_usize, content.size());
            EXPECT_EQ(e.desc_csize, e.consumed);
            EXPECT_EQ(e.desc_crc, crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                        static_cast<uInt>(content.size())));
        }
    }
    // Exactly the tree, each directory directly followed by everything below it.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // Comparing whole sorted lists also catches an entry written twice, which a search for each
    // name would miss.
    EXPECT_EQ(sorted, qortest::listTree(src));
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i].back() != '/') continue;
        size_t below = 0;
        // Counts the names that start with this folder's name and are longer. The name ends in a
        // slash, so "a/" matches "a/b/c" but not "ab".
        for (const auto& n : names) below += n.size() > names[i].size() && n.compare(0, names[i].size(), names[i]) == 0;
        // The next `below` names must be exactly those. With "a/", "a/b/", "a/b/c" the count for
        // "a/" is 2, and positions i + 1 and i + 2 must both start with "a/". A breadth-first walk
        // would fail here once folders have siblings.
        for (size_t k = 1; k <= below; k++) {
            ASSERT_LT(i + k, names.size());
            EXPECT_EQ(names[i + k].compare(0, names[i].size(), names[i]), 0) << names[i] << " " << names[i + k];
        }
    }

    // An empty folder: only the end record.
    std::string empty = t.file("empty");
    fs::create_directories(empty);
    // Reads of 3 bytes cut the 22-byte end record into seven full reads and a last one of 1 byte.
    std::string z = zipFolder(empty, 3);
    ASSERT_EQ(z.size(), 22u);
    Archive e = parseArchive(z);
    EXPECT_EQ(e.problem, "");
    EXPECT_TRUE(e.entries.empty());
    EXPECT_EQ(e.end_cd_offset, 0u);
}

TEST(DirZipStream, LeavesOutLinksAndSpecialFiles) {
    TempDir t;
    std::string src = t.file("src"), outside = t.file("outside");
    fs::create_directories(src + "/d");
    fs::create_directories(outside);
    ASSERT_TRUE(qortest::writeFile(outside + "/secret", "not for the archive"));
    ASSERT_TRUE(qortest::writeFile(src + "/f", "file"));
    ASSERT_TRUE(qortest::writeFile(src + "/d/x", "x"));
    ASSERT_EQ(symlink(outside.c_str(), (src + "/link_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (src + "/link_file").c_str()), 0);
    // Points back to its own parent folder, so a walk that followed links would go round in it.
    ASSERT_EQ(symlink("..", (src + "/d/cycle").c_str()), 0);
    ASSERT_EQ(mkfifo((src + "/fifo").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::string sp = src + "/sock";
    // The size must be strictly smaller, because the copy below includes the terminating NUL.
    ASSERT_LT(sp.size(), sizeof sa.sun_path);
    memcpy(sa.sun_path, sp.c_str(), sp.size() + 1);
    // Binding is what creates the socket file in the tree. The descriptor stays open until the
    // archive has been read.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // A device node needs CAP_MKNOD, which root in a container may lack.
    bool noDevice = false;
    if (geteuid() == 0 && mknod((src + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        // Lack of permission is the one accepted reason to go on without the device; another error
        // fails the test.
        ASSERT_EQ(errno, EPERM) << strerror(errno);
        noDevice = true;
    }

    Archive a = parseArchive(zipFolder(src, 65536));
    close(sock);
    ASSERT_EQ(a.problem, "");
    std::vector<std::string> names;
    for (const Entry& e : a.entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/x", "f"}));
    // Comes last, so the links, the fifo and the socket have been checked before the test is
    // marked as skipped.
    if (noDevice) GTEST_SKIP() << "no device node could be made: links, fifo and socket checked only";
}

// As root every file is readable: the walk runs in a child that has given up root.
TEST(DirZipStream, LeavesOutWhatCannotBeOpened) {
    TempDir t;
    std::string src = t.file("src");
    fs::create_directories(src + "/closed");
    ASSERT_TRUE(qortest::writeFile(src + "/ok", "readable"));
    ASSERT_TRUE(qortest::writeFile(src + "/secret", "unreadable"));
    ASSERT_TRUE(qortest::writeFile(src + "/closed/inside", "in a folder that cannot be opened"));
    // The child may run as another user, who needs search permission on both directories to reach
    // the tree.
    chmod(t.path().c_str(), 0755);
    chmod(src.c_str(), 0755);
    chmod((src + "/ok").c_str(), 0644);
    // Mode 0 takes away all access even from the owner, as long as the process is not root.
    chmod((src + "/secret").c_str(), 0);
    chmod((src + "/closed").c_str(), 0);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The group is given up first, because after setuid the process no longer has the right to
        // change it. Without root there is nothing to drop. Each failure in the child has its own
        // exit code, which the parent's check then shows.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        void* s = kpz_dir_zip_stream_create();
        if (mz_stream_open(s, src.c_str(), MZ_OPEN_MODE_READ) != MZ_OK) _exit(4);
        uint8_t buf[8192];
        int32_t n;
        while ((n = mz_stream_read(s, buf, sizeof buf)) > 0) {
            if (write(fds[1], buf, static_cast<size_t>(n)) != n) _exit(5);
        }
        // Files that cannot be opened are left out silently: the walk must still reach its end,
        // and the stream must report no error.
        int code = n == MZ_END_OF_STREAM && mz_stream_error(s) == MZ_OK ? 0 : 6;
        mz_stream_delete(&s);
        // _exit and not exit, so the child does not flush stdio buffers or run exit handlers
        // inherited from the test process.
        _exit(code);
    }
    // The parent's copy of the write end has to go, or the read loop would wait forever for an end
    // of file after the child has exited.
    close(fds[1]);
    std::string zip;
    char buf[8192];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) zip.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // Waited for after the pipe is drained: a child blocked on a full pipe would not exit, and
    // both sides would hang.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Gives the folder its permissions back before any check can return, so it can be entered and
    // removed again.
    chmod((src + "/closed").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Archive a = parseArchive(zip);
    ASSERT_EQ(a.problem, "");
    std::vector<std::string> names;
    for (const Entry& e : a.entries) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    // The folder that cannot be opened keeps its entry, without its contents.
    EXPECT_EQ(names, (std::vector<std::string>{"closed/", "ok"}));
}

using qortest::Progress;
using qortest::recordProgress;

TEST(DirZipStream, StreamCallsAndProgress) {
    TempDir t;
    std::string src = t.file("src");
    fs::create_directories(src + "/sub");
    // Noise, so that the file takes many reads.
    std::string big(300000, '\0');
    uint32_t x = 1;
    // The same generator as noise() in the unzip test, here with bits 24 to 31. At 300000 bytes
    // that hardly compress, 4096-byte reads need more than seventy rounds.
    for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    ASSERT_TRUE(qortest::writeFile(src + "/sub/big", big));
    ASSERT_TRUE(qortest::writeFile(t.file("plain"), "not a folder"));

    void* s = kpz_dir_zip_stream_create();
    ASSERT_NE(s, nullptr);
    uint8_t buf[4096];
    EXPECT_EQ(mz_stream_is_open(s), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_read(s, buf, sizeof buf), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_open(s, nullptr, MZ_OPEN_MODE_READ), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_open(nullptr, src.c_str(), MZ_OPEN_MODE_READ), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_open(s, src.c_str(), MZ_OPEN_MODE_READ | MZ_OPEN_MODE_UNSERVED), MZ_INTERNAL_ERROR);
    EXPECT_EQ(mz_stream_open(s, t.file("missing").c_str(), MZ_OPEN_MODE_READ), MZ_OPEN_ERROR);
    // The source must be a folder; a plain file is refused like a missing path. The stream stays
    // usable after these failures and is opened below.
    EXPECT_EQ(mz_stream_open(s, t.file("plain").c_str(), MZ_OPEN_MODE_READ), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_seek(s, 0, 0), MZ_PARAM_ERROR);  // no seek slot

    std::vector<Progress> log;
    kpz_dir_zip_stream_set_progress_cb(nullptr, &log, recordProgress);  // ignored
    kpz_dir_zip_stream_set_progress_cb(s, &log, recordProgress);
    ASSERT_EQ(mz_stream_open(s, src.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    EXPECT_EQ(mz_stream_is_open(s), MZ_OK);
    // A second open is refused while the first is active, and the reads below show that the walk
    // in progress is not disturbed.
    EXPECT_EQ(mz_stream_open(s, src.c_str(), MZ_OPEN_MODE_READ), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_read(s, buf, -1), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_write(s, buf, -1), MZ_PARAM_ERROR);
    // A read of zero bytes returns 0, which is distinct from the end of the archive and does not
    // start or finish anything.
    EXPECT_EQ(mz_stream_read(s, buf, 0), 0);

    int64_t total = 0;
    int32_t n;
    while ((n = mz_stream_read(s, buf, sizeof buf)) > 0) total += n;
    EXPECT_EQ(n, MZ_END_OF_STREAM);
    EXPECT_EQ(mz_stream_read(s, buf, sizeof buf), MZ_END_OF_STREAM);
    EXPECT_EQ(mz_stream_tell(s), total);
    EXPECT_EQ(mz_stream_error(s), MZ_OK);

    ASSERT_FALSE(log.empty());
    bool saw_partial = false, saw_full = false;
    // Looks at the whole history: no failure at any point, and for the file both a report in the
    // middle and one with done equal to total.
    for (const Progress& p : log) {
        EXPECT_NE(p.status, KPZ_ZIP_FAILED);
        if (p.name == "sub/big") {
            EXPECT_EQ(p.total, big.size());
            EXPECT_LE(p.done, p.total);
            saw_partial |= p.done > 0 && p.done < p.total;
            saw_full |= p.done == p.total;
        }
    }
    EXPECT_TRUE(saw_partial);
    EXPECT_TRUE(saw_full);
    // The closing report belongs to no entry: empty name, zero sizes and the finished status.
    const Progress& last = log.back();
    EXPECT_EQ(last.name, "");
    EXPECT_EQ(last.total, 0u);
    EXPECT_EQ(last.done, 0u);
    EXPECT_EQ(last.status, KPZ_ZIP_FINISHED);

    EXPECT_EQ(mz_stream_close(s), MZ_OK);
    EXPECT_EQ(mz_stream_is_open(s), MZ_OPEN_ERROR);
    // After closing, reads report a stream that is not open and no longer the end reached before.
    EXPECT_EQ(mz_stream_read(s, buf, sizeof buf), MZ_OPEN_ERROR);
    mz_stream_delete(&s);
    EXPECT_EQ(s, nullptr);

    // Closing in the middle of the walk releases the open directories and file.
    s = kpz_dir_zip_stream_create();
    ASSERT_EQ(mz_stream_open(s, src.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    EXPECT_GT(mz_stream_read(s, buf, 100), 0);
    mz_stream_delete(&s);
}

// A 100 MB file: streamed into bsdtar and, in the same pass, into our own reader.
TEST(DirZipStream, LargeFileRoundTrip) {
    TempDir t;
    std::string src = t.file("src");
    fs::create_directories(src + "/big");
    // 100 << 20 is 104857600 bytes, far more than the 256 KiB buffer, so one entry stretches over
    // many reads and writes.
    ASSERT_TRUE(qortest::writeMixedFile(src + "/big/hundred_mb", 100ull << 20, 11));
    // A second, small entry shows whether both readers find the correct place after the large
    // file's data and descriptor.
    ASSERT_TRUE(qortest::writeFile(src + "/after", "after the large file"));
    std::string dst_tar = t.file("tar"), dst_ours = t.file("ours");
    fs::create_directories(dst_tar);
    fs::create_directories(dst_ours);

    FILE* p = popen(("bsdtar -xf - -C " + qortest::shq(dst_tar)).c_str(), "w");
    ASSERT_NE(p, nullptr);
    void* zs = kpz_dir_zip_stream_create();
    void* us = kpz_dir_unzip_stream_create();
    ASSERT_EQ(mz_stream_open(zs, src.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
    ASSERT_EQ(mz_stream_open(us, dst_ours.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    std::vector<uint8_t> buf(256 * 1024);
    int32_t n;
    int32_t unzip_rc = 0;
    while ((n = mz_stream_read(zs, buf.data(), static_cast<int32_t>(buf.size()))) > 0) {
        ASSERT_EQ(fwrite(buf.data(), 1, static_cast<size_t>(n), p), static_cast<size_t>(n));
        unzip_rc = mz_stream_write(us, buf.data(), n);
        // Our reader must take each block whole, the last one included, since it reports the end
        // of the archive only on a write after it.
        ASSERT_EQ(unzip_rc, n);
    }
    EXPECT_EQ(n, MZ_END_OF_STREAM);
    EXPECT_EQ(mz_stream_error(zs), MZ_OK);
    // Closed before the trees are compared, so an unpacking error kept by the stream is seen here
    // first.
    EXPECT_EQ(mz_stream_close(us), MZ_OK);
    mz_stream_delete(&zs);
    mz_stream_delete(&us);
    // Waits for bsdtar to finish. Until then its tree may be incomplete, so the comparison has to
    // come after.
    ASSERT_EQ(pclose(p), 0);
    std::string diff;
    EXPECT_TRUE(qortest::sameTree(src, dst_tar, &diff)) << diff;
    EXPECT_TRUE(qortest::sameTree(src, dst_ours, &diff)) << diff;
}

}  // namespace
