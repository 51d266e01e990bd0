// Zip-to-directory stream: archives made by Info-ZIP zip, Python's zipfile, bsdtar,
// the zstd CLI and our own writer are fed in chunks of several sizes and must give the
// source tree; hand-built archives cover hostile names, links, sizes and corruption.
#include "foundation/dir_unzip_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundation/dir_zip_stream.h"
#include "support/test_util.h"
#include "support/zip_tree.h"

namespace {

using qortest::shq;
using qortest::TempDir;
namespace fs = std::filesystem;

// Writes the archive in chunks of `chunk` bytes (0: one block), as the file-transfer
// code does: until a write fails or reports the end of the archive (-101).  Returns
// the failure, or MZ_OK; *close_rc receives what closing returns.
int32_t unzipInto(const std::string& dir, const std::string& zip, size_t chunk, int32_t* close_rc = nullptr) {
    void* s = kpz_dir_unzip_stream_create();
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(mz_stream_open(s, dir.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    // Stays MZ_OK unless a write fails. Reaching the end of the archive is not a failure, so the
    // loop leaves on MZ_END_OF_STREAM without storing it.
    int32_t rc = MZ_OK;
    // An empty archive leaves chunk at 0, which is harmless because the loop condition is then
    // false from the start and at never has to advance.
    if (chunk == 0) chunk = zip.size();
    for (size_t at = 0; at < zip.size(); at += chunk) {
        int32_t n = static_cast<int32_t>(std::min(chunk, zip.size() - at));
        int32_t r = mz_stream_write(s, zip.data() + at, n);
        if (r == MZ_END_OF_STREAM) break;
        // A successful write takes the whole chunk. A short positive count is therefore returned
        // as it is and fails the callers' comparison with MZ_OK, just like an error code.
        if (r != n) {
            rc = r;
            break;
        }
    }
    // Closing happens after a failed write too, so close_rc shows whether the stream still
    // remembers the error.
    int32_t c = mz_stream_close(s);
    if (close_rc) *close_rc = c;
    mz_stream_delete(&s);
    return rc;
}

// Negative window bits make zlib write a bare deflate stream without its own header and checksum,
// which is the form a zip entry of method 8 holds. Empty input still gives a few bytes, so entry()
// never mistakes the result for a missing payload.
std::string deflateRaw(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so one deflate call with Z_FINISH must reach
    // Z_STREAM_END. The unused tail is cut off by the resize to total_out.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstdFrame(const std::string& in) {
    // Sized for the worst case so that the one-shot call cannot run out of room. The string is
    // then cut to the length of the frame.
    std::string out(ZSTD_compressBound(in.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// The CRC-32 that zip stores, started from 0. For an empty string it is 0.
uint32_t crcOf(const std::string& s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Appends the low 16 bits, low byte first, and drops anything above them: 0x0808 gives 08 08 and
// 0x0014 gives 14 00. The other put functions are built on this one, so the byte order is settled
// here.
void put16(std::string* b, uint32_t v) {
    b->push_back(static_cast<char>(v));
    b->push_back(static_cast<char>(v >> 8));
}
// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04, which read "PK\x03\x04".
void put32(std::string* b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
// The cast keeps the low 32 bits and the shift brings down the high ones, so a size beyond 4 GiB
// survives in full.
void put64(std::string* b, uint64_t v) {
    put32(b, static_cast<uint32_t>(v));
    put32(b, static_cast<uint32_t>(v >> 32));
}

// Whether a data descriptor follows the payload, and whether it starts with its signature. Zip
// allows leaving the signature out, so a reader has to recognize both forms.
enum Desc { kNoDesc, kDescSig, kDescNoSig };

// One hand-built local entry.  Header values default to the true ones.
struct Raw {
    // Written byte for byte with its own length, so it may be empty, climb with "..", or contain a
    // NUL. A trailing slash makes the entry a folder.
    std::string name;
    // The plain content. The CRC and the true uncompressed size come from here even when payload
    // replaces the compressed bytes.
    std::string data;
    // 0 is stored, 8 deflate and 93 zstd. Another value goes into the header as given while the
    // data is passed through uncompressed.
    uint16_t method = 0;
    Desc desc = kNoDesc;
    // Moves the header sizes into a ZIP64 extra field and widens the descriptor sizes from 4 to 8
    // bytes.
    bool zip64 = false;
    // Has no effect on an entry with a descriptor, because entry() then writes zero sizes in the
    // header.
    int64_t header_usize = -1;  // announced uncompressed size, -1 for the true one
    // Wider than the 32-bit CRC so that -1 can mean "not set" while each possible CRC, 0 and
    // 0xFFFFFFFF included, can still be asked for.
    int64_t desc_crc = -1;      // CRC in the descriptor, -1 for the true one
    int64_t desc_csize = -1;    // sizes in the descriptor, -1 for the true ones
    int64_t desc_usize = -1;
    std::string payload;        // compressed data when not computed from data

    Raw(std::string n, std::string d, uint16_t m = 0, Desc dd = kNoDesc)
        : name(std::move(n)), data(std::move(d)), method(m), desc(dd) {}
    // Returns the object itself, as the setters below do, so calls can be chained on a temporary
    // inside an initializer list. The vector copies the result before the temporary goes away.
    Raw& withZip64() {
        zip64 = true;
        return *this;
    }
    Raw& announcing(int64_t usize) {
        header_usize = usize;
        return *this;
    }
    Raw& descriptorCrc(uint32_t crc) {
        desc_crc = crc;
        return *this;
    }
    Raw& descriptorSizes(int64_t csize, int64_t usize) {
        desc_csize = csize;
        desc_usize = usize;
        return *this;
    }
    Raw& rawPayload(std::string p) {
        payload = std::move(p);
        return *this;
    }
};

// Lays out one entry in file order: 30-byte header, name, optional ZIP64 extra field, payload,
// optional descriptor. Overrides in r change what is announced but not the payload, which is how
// the lying headers and descriptors of the tests come about.
std::string entry(const Raw& r) {
    std::string payload = r.payload;
    // An explicit payload wins. Otherwise the data is compressed by the entry's method, and a
    // stored entry uses it unchanged.
    if (payload.empty()) {
        payload = r.method == 8 ? deflateRaw(r.data) : r.method == 93 ? zstdFrame(r.data) : r.data;
    }
    uint32_t crc = crcOf(r.data);
    bool dd = r.desc != kNoDesc;
    // 0 counts as an announced size, since the test is for a negative value and not for zero.
    uint64_t usize = r.header_usize >= 0 ? static_cast<uint64_t>(r.header_usize) : r.data.size();
    std::string b;
    put32(&b, 0x04034b50);
    put16(&b, r.zip64 ? 45 : 20);
    // Bit 11 (0x800) marks the name as UTF-8. Bit 3 (8) says that CRC and sizes come in a
    // descriptor after the data.
    put16(&b, 0x800 | (dd ? 8 : 0));
    put16(&b, r.method);
    // Two 16-bit fields written in one go: the DOS time in the low half, here 0, then the DOS date
    // in the high half.
    put32(&b, 0x58210000);
    // With a descriptor, CRC and sizes are zero here, so the reader has to find the end of the
    // data from the compressed stream or from the descriptor.
    put32(&b, dd ? 0 : crc);
    // 0xFFFFFFFF sends the reader to the ZIP64 extra field for the real value. The compressed size
    // comes before the uncompressed one here.
    put32(&b, r.zip64 ? 0xFFFFFFFF : dd ? 0 : static_cast<uint32_t>(payload.size()));
    put32(&b, r.zip64 ? 0xFFFFFFFF : dd ? 0 : static_cast<uint32_t>(usize));
    put16(&b, static_cast<uint32_t>(r.name.size()));
    // 20 bytes of extra field: 2 for the id, 2 for the length, and two sizes of 8 bytes. The
    // length written inside the field is 16 because it leaves out its own 4-byte head.
    put16(&b, r.zip64 ? 20 : 0);
    b += r.name;
    if (r.zip64) {
        put16(&b, 1);
        put16(&b, 16);
        // The ZIP64 extra field puts the uncompressed size first, the reverse of the header and
        // the descriptor. Swapping these two lines would announce the sizes crosswise.
        put64(&b, dd ? 0 : usize);
        put64(&b, dd ? 0 : payload.size());
    }
    b += payload;
    if (dd) {
        if (r.desc == kDescSig) put32(&b, 0x08074b50);
        put32(&b, r.desc_crc >= 0 ? static_cast<uint32_t>(r.desc_crc) : crc);
        // True sizes unless overridden. An override of one field leaves the other one correct, so
        // a test can show that each is checked by itself.
        const uint64_t dc = r.desc_csize >= 0 ? static_cast<uint64_t>(r.desc_csize) : payload.size();
        const uint64_t du = r.desc_usize >= 0 ? static_cast<uint64_t>(r.desc_usize) : r.data.size();
        if (r.zip64) {
            put64(&b, dc);
            put64(&b, du);
        } else {
            put32(&b, static_cast<uint32_t>(dc));
            put32(&b, static_cast<uint32_t>(du));
        }
    }
    return b;
}

// The first bytes of a central-directory header: where the archive ends.
std::string centralStart() {
    // 4 signature bytes and 42 zeros make 46, the length of a central header without name, extra
    // field or comment.
    std::string b;
    put32(&b, 0x02014b50);
    b.append(42, '\0');
    return b;
}

// Joins the entries and closes with the start of a central directory. No complete directory or end
// record follows, so tests that expect MZ_OK also show that the reader needs nothing more to
// finish.
std::string archive(const std::vector<Raw>& entries) {
    std::string b;
    for (const Raw& r : entries) b += entry(r);
    return b + centralStart();
}

// Repeatable pseudo-random bytes that hardly compress, so the compressed data stays about as long
// as the input. The generator wraps at 32 bits, and each byte is taken from bits 23 to 30 because
// the low bits of such a generator repeat after short periods.
std::string noise(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23);
    return s;
}

// ---- archives from real tools ----

class DirUnzipSources : public ::testing::Test {
protected:
    // Runs once for the suite: makes one sample tree, packs it with each tool and keeps the
    // archives in memory, so the tests share them and must work on copies. The zip, bsdtar and
    // Python commands have to be installed.
    static void SetUpTestSuite() {
        tmp_ = new TempDir;
        src_ = tmp_->file("src");
        fs::create_directories(src_);
        ASSERT_TRUE(qortest::makeSampleTree(src_));
        const std::string py = std::string(qortest::kPython) + " " + shq(qortest::sourcePath("tests/support/zip_fixtures.py"));
        // Quoted for the shell, since the commands below are shell lines. In the streamed variants
        // zip writes into a pipe and cannot go back to fill in its headers, so sizes and CRC
        // follow the data in descriptors.
        const std::string s = shq(src_);
        struct Make {
            const char* name;
            std::string command;
        } makes[] = {
            {"zip_seekable", "cd " + s + " && zip -qr " + shq(tmp_->file("zip_seekable.zip")) + " ."},
            {"zip_streamed", "cd " + s + " && zip -qr - . | cat > " + shq(tmp_->file("zip_streamed.zip"))},
            {"zip_streamed_stored", "cd " + s + " && zip -0 -qr - . | cat > " + shq(tmp_->file("zip_streamed_stored.zip"))},
            {"python_stored", py + " zipfile " + shq(tmp_->file("python_stored.zip")) + " " + s + " stored"},
            {"python_deflated", py + " zipfile " + shq(tmp_->file("python_deflated.zip")) + " " + s + " deflated"},
            {"bsdtar", "cd " + s + " && bsdtar --format zip -cf " + shq(tmp_->file("bsdtar.zip")) + " ."},
            {"bsdtar_stored", "cd " + s + " && bsdtar --format zip --options zip:compression=store -cf " +
                                  shq(tmp_->file("bsdtar_stored.zip")) + " ."},
            {"zstd_sized", py + " zstd " + shq(tmp_->file("zstd_sized.zip")) + " " + s + " sized"},
            {"zstd_descriptor", py + " zstd " + shq(tmp_->file("zstd_descriptor.zip")) + " " + s + " descriptor"},
        };
        for (const Make& m : makes) {
            ASSERT_EQ(qortest::runCommand(m.command), 0) << m.command;
            archives_.push_back({m.name, qortest::readFile(tmp_->file(std::string(m.name) + ".zip"))});
            // The status of a pipeline is normally that of its last command, here cat. An archive
            // that came out empty is therefore caught by its content and not by the exit code.
            ASSERT_FALSE(archives_.back().second.empty()) << m.name;
        }
        // Our own writer.
        void* z = kpz_dir_zip_stream_create();
        ASSERT_EQ(mz_stream_open(z, src_.c_str(), MZ_OPEN_MODE_READ), MZ_OK);
        std::string ours;
        char buf[5000];
        int32_t n;
        while ((n = mz_stream_read(z, buf, sizeof buf)) > 0) ours.append(buf, static_cast<size_t>(n));
        mz_stream_delete(&z);
        archives_.push_back({"our_writer", ours});
    }
    // The members are static and outlive the suite. Without the clear, a repeated run in the same
    // process would append a second set of archives to the first.
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
        archives_.clear();
    }

    // A pointer, so that the directory is made in SetUpTestSuite and deleted in TearDownTestSuite
    // instead of living as long as the process.
    static TempDir* tmp_;
    static std::string src_;
    // Pairs of a label, used in traces and to pick an archive, and the archive's bytes.
    static std::vector<std::pair<std::string, std::string>> archives_;
};

TempDir* DirUnzipSources::tmp_ = nullptr;
std::string DirUnzipSources::src_;
std::vector<std::pair<std::string, std::string>> DirUnzipSources::archives_;

TEST_F(DirUnzipSources, EverySourceAndChunkSizeGivesTheSameTree) {
    TempDir out;
    for (const auto& [name, zip] : archives_) {
        // One block, one byte per write, and an odd size that cuts headers anywhere.
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{4093}}) {
            SCOPED_TRACE(name + " chunk " + std::to_string(chunk));
            // A fresh folder for each archive and chunk size, so files left by an earlier pass
            // cannot hide one that is missing now.
            std::string dst = out.file(name + "_" + std::to_string(chunk));
            fs::create_directories(dst);
            // Starts at a value other than MZ_OK, so the check below fails if no close result is
            // stored.
            int32_t close_rc = -1;
            EXPECT_EQ(unzipInto(dst, zip, chunk, &close_rc), MZ_OK);
            EXPECT_EQ(close_rc, MZ_OK);
            std::string diff;
            EXPECT_TRUE(qortest::sameTree(src_, dst, &diff)) << diff;
        }
    }
}

TEST_F(DirUnzipSources, CorruptByteFailsAndKeepsEarlierFiles) {
    // In each archive, flip a byte in the middle of the largest file's data.
    const std::string target = "a/b/c/text.txt";
    for (const char* name : {"zip_seekable", "python_stored", "zstd_sized", "our_writer"}) {
        SCOPED_TRACE(name);
        std::string zip;
        for (const auto& a : archives_)
            if (a.first == name) zip = a.second;
        // The first match is the name in the entry's local header, as the central directory with
        // its second copy stands at the end of the archive.
        size_t at = zip.find(target);
        ASSERT_NE(at, std::string::npos);
        size_t data = at + target.size() + 200;  // past the name and any extra field
        ASSERT_LT(data, zip.size());
        // XOR with a nonzero value changes the byte whatever it was, so the damage is certain.
        zip[data] = static_cast<char>(zip[data] ^ 0x5A);

        TempDir out;
        int32_t rc = unzipInto(out.path(), zip, 777);
        // Which error appears depends on what the flipped byte hits: the decompressor may reject
        // the stream, or decode it to wrong bytes that then fail the CRC.
        std::set<int32_t> expected = {MZ_CRC_ERROR, MZ_DATA_ERROR, MZ_ZSTD_DATA_ERROR};
        EXPECT_TRUE(expected.count(rc)) << rc;
        // Stored data passes through no decompressor, so the CRC is the one check that can notice
        // the change.
        if (std::string(name) == "python_stored") {
            EXPECT_EQ(rc, MZ_CRC_ERROR);
        }
        // Files whose entries come before the broken one are on disk.
        for (const char* f : {"a/one", ".hidden", ".dotdir/.inner", "with space", "deep/1/2/3/4/5/6/7/8/leaf",
                              "a/b2/noise.bin"}) {
            // Tools write entries in different orders, so what comes before the damage is worked
            // out for each archive. A name that is not found gives npos, which is larger than at,
            // and is skipped.
            size_t pos = zip.find(std::string(f));
            if (pos < at) {
                EXPECT_EQ(qortest::readFile(out.file(f)), qortest::readFile(src_ + "/" + f)) << f;
            }
        }
    }
}

// ---- hand-built archives ----

TEST(DirUnzipStream, NamesStayInsideTheRoot) {
    struct Case {
        // A std::string because one name holds a NUL. "j\0/../../k" is built with its length of
        // 10, where a plain C string would end after the "j".
        std::string name;
        std::string lands;  // path below the root, "" when the write must fail
        int32_t rc;
    } cases[] = {
        {"../../x", "x", MZ_OK},
        {"/abs", "abs", MZ_OK},
        {"/../../../etc/y", "etc/y", MZ_OK},
        {"a\\..\\..\\b", "b", MZ_OK},
        {"..\\..\\win", "win", MZ_OK},
        {"c//d/./e", "c/d/e", MZ_OK},
        {"f/g/../../../h", "h", MZ_OK},
        {"./i", "i", MZ_OK},
        {"", "", MZ_FORMAT_ERROR},
        {"..", "", MZ_FORMAT_ERROR},
        {std::string("j\0/../../k", 10), "", MZ_FORMAT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        // The root lies one level below the temporary directory, and the listing at the end starts
        // at that directory. A file that climbed one level out of the root would show up there.
        std::string root = t.file("root");
        fs::create_directories(root);
        // The second entry shows that the reader carries on after a rewritten name. When the name
        // is refused, this entry must be missing as well, and the listing holds nothing but the
        // root.
        std::string zip = archive({Raw(c.name, "payload"), Raw("last", "z")});
        EXPECT_EQ(unzipInto(root, zip, 0), c.rc);
        std::vector<std::string> expect = {"root/"};
        if (c.rc == MZ_OK) {
            std::string rel;
            // Expects each parent folder and the file itself. For "etc/y" the loop stops at i = 3
            // and adds "root/etc/", then at i = 5 and adds "root/etc/y". Folders cancelled by
            // "..", such as f and g in "f/g/../../../h", are not in the list, so they must not be
            // created.
            for (size_t i = 0; i <= c.lands.size(); i++) {
                if (i == c.lands.size() || c.lands[i] == '/') {
                    expect.push_back("root/" + c.lands.substr(0, i) + (i < c.lands.size() ? "/" : ""));
                }
            }
            expect.push_back("root/last");
            EXPECT_EQ(qortest::readFile(root + "/" + c.lands), "payload");
        }
        // The listing is compared element by element, so both sides have to be in the same sorted
        // order.
        std::sort(expect.begin(), expect.end());
        EXPECT_EQ(qortest::listTree(t.path()), expect);
    }
}

TEST(DirUnzipStream, LinksInTheFolderAreNotFollowed) {
    struct Case {
        // The path to unpack. Each one meets a symbolic link already present in the root, either
        // as a parent or as the last component.
        const char* entry;
        bool is_dir;
    } cases[] = {
        {"ln_dir/evil", false},   // a file through a linked folder
        {"ln_dir/sub/", true},    // a folder through it
        {"ln_file", false},       // a file over a link to a file
        {"ln_dir", false},        // a file over a link to a folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir t;
        std::string root = t.file("root"), outside = t.file("outside");
        fs::create_directories(root);
        fs::create_directories(outside);
        ASSERT_TRUE(qortest::writeFile(outside + "/file", "outside"));
        ASSERT_EQ(symlink(outside.c_str(), (root + "/ln_dir").c_str()), 0);
        ASSERT_EQ(symlink((outside + "/file").c_str(), (root + "/ln_file").c_str()), 0);
        // A folder entry carries no data. The files carry text that differs from the content of
        // the outside file, so writing through a link would be visible.
        std::string zip = archive({Raw(c.entry, c.is_dir ? "" : "overwrite")});
        EXPECT_EQ(unzipInto(root, zip, 0), MZ_OPEN_ERROR);
        // Nothing may be added outside, neither the file "evil" nor the folder "sub", and the
        // existing file must not be truncated or overwritten.
        EXPECT_EQ(qortest::listTree(outside), std::vector<std::string>{"file"});
        EXPECT_EQ(qortest::readFile(outside + "/file"), "outside");
    }
}

TEST(DirUnzipStream, EntrySequences) {
    // Stays close to 100000 bytes when compressed, so with chunks of 1000 the data spans many
    // writes. The text on the next line shrinks to a small fraction, so a few input bytes give a
    // lot of output.
    const std::string big = noise(100000, 5);
    const std::string text(50000, 't');
    struct Case {
        const char* what;
        std::vector<Raw> entries;
        // The same code is expected for each chunk size, since where the input is cut must not
        // change the outcome.
        int32_t rc;
        std::vector<std::pair<std::string, std::string>> files;  // must exist with this content
        std::string absent;                                      // must not exist (or be no longer than 10 bytes)
    } cases[] = {
        {"empty stored file without descriptor, then another entry",
         {Raw("empty", ""), Raw("next", "n")},
         MZ_OK,
         {{"empty", ""}, {"next", "n"}},
         ""},
        {"empty stored file with a descriptor",
         {Raw("empty", "", 0, kDescSig), Raw("next", "n")},
         MZ_OK,
         {{"empty", ""}, {"next", "n"}},
         ""},
        {"deflate with descriptors with and without signature",
         {Raw("a", text, 8, kDescSig),
          Raw("b", big, 8, kDescNoSig),
          Raw("c", "c", 8, kDescNoSig).withZip64()},
         MZ_OK,
         {{"a", text}, {"b", big}, {"c", "c"}},
         ""},
        {"zstd with a ZIP64 descriptor",
         {Raw("z", big, 93, kDescSig).withZip64()},
         MZ_OK,
         {{"z", big}},
         ""},
        {"folder with an empty deflate stream and a descriptor",
         {Raw("dir/", "", 8, kDescSig), Raw("dir/f", "f")},
         MZ_OK,
         {{"dir/f", "f"}},
         ""},
        {"deflate larger than announced",
         {Raw("first", "1"), Raw("bomb", text, 8).announcing(10)},
         MZ_DATA_ERROR,
         {{"first", "1"}},
         "bomb"},
        {"zstd larger than announced",
         {Raw("bomb", text, 93).announcing(10)},
         MZ_DATA_ERROR,
         {},
         "bomb"},
        {"deflate shorter than announced",
         {Raw("short", "abc", 8).announcing(1000), Raw("next", "n")},
         MZ_DATA_ERROR,
         {},
         "next"},
        {"wrong CRC in a descriptor",
         {Raw("f", "data", 0, kDescSig).descriptorCrc(1234), Raw("next", "n")},
         MZ_CRC_ERROR,
         {},
         "next"},
        // Sizes in a descriptor that differ from the data read and written are
        // refused like a wrong CRC, in either field and either width.
        {"descriptor with a wrong uncompressed size",
         {Raw("f", text, 8, kDescSig).descriptorSizes(-1, 49999), Raw("next", "n")},
         MZ_DATA_ERROR,
         {},
         "next"},
        {"descriptor with a wrong compressed size",
         {Raw("f", text, 8, kDescNoSig).descriptorSizes(3, -1), Raw("next", "n")},
         MZ_DATA_ERROR,
         {},
         "next"},
        {"ZIP64 descriptor with a size beyond 4 GiB",
         {Raw("f", "data", 93, kDescSig).withZip64().descriptorSizes(-1, 4 + (int64_t{1} << 32)), Raw("next", "n")},
         MZ_DATA_ERROR,
         {},
         "next"},
        {"unsupported method",
         {Raw("m", "x", 12).rawPayload("x")},
         MZ_SUPPORT_ERROR,
         {},
         "m"},
        {"corrupt zstd frame",
         {Raw("z", "zzzz", 93).rawPayload("not a zstd frame")},
         MZ_ZSTD_DATA_ERROR,
         {},
         ""},
    };
    // The ZIP64 descriptor case announces 4 + 2^32 for 4 bytes of data. Its low 32 bits equal the
    // true size, so a comparison cut to 32 bits would accept it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string zip = archive(c.entries);
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{1000}}) {
            SCOPED_TRACE(chunk);
            TempDir t;
            EXPECT_EQ(unzipInto(t.path(), zip, chunk), c.rc);
            for (const auto& [name, content] : c.files) EXPECT_EQ(qortest::readFile(t.file(name)), content) << name;
            if (!c.absent.empty()) {
                // For the entries announced as 10 bytes a partial file may remain, but no longer
                // than that. The error_code overload does not throw, and on failure it returns the
                // largest value, which fails the comparison.
                std::error_code ec;
                EXPECT_TRUE(!fs::exists(t.file(c.absent)) || fs::file_size(t.file(c.absent), ec) <= 10) << c.absent;
            }
        }
    }

    // A signature that is neither a header nor the central directory.
    TempDir t;
    // Built with entry() and not archive(), so the unknown signature stands exactly where the next
    // header is expected. The complete entry before it stays on disk.
    std::string zip = entry(Raw("ok", "1")) + "PK\x05\x05junkjunk";
    EXPECT_EQ(unzipInto(t.path(), zip, 0), MZ_FORMAT_ERROR);
    EXPECT_EQ(qortest::readFile(t.file("ok")), "1");
}

// Archives past 4 GiB end with the ZIP64 end record and locator before the end record;
// the reader stops at the first of them.
TEST(DirUnzipStream, EndsAtTheZip64EndRecord) {
    // 56 bytes of ZIP64 end record, 20 of locator and 22 of end record make 98, which also gives
    // the offsets 56 and 76 checked below.
    uint8_t end[98];
    // 5 GiB does not fit the 32-bit offset of the plain end record, so the long form is built.
    size_t n = zip_build_empty_end(5ull << 30, end);
    ASSERT_EQ(n, 98u);
    std::string tail(reinterpret_cast<char*>(end), n);
    EXPECT_EQ(tail.substr(0, 4), "PK\x06\x06");
    EXPECT_EQ(tail.substr(56, 4), "PK\x06\x07");
    EXPECT_EQ(tail.substr(76, 4), "PK\x05\x06");
    // The end record starts at 76 and its directory offset 16 bytes further on, at 92.
    EXPECT_EQ(tail.substr(92, 4), std::string(4, '\xff'));  // offset given in the ZIP64 record
    for (size_t chunk : {size_t{0}, size_t{1}}) {
        TempDir t;
        // The tail claims a directory at 5 GiB behind an archive of a few dozen bytes, and MZ_OK
        // is still expected: the reader does not hold that offset against what it received.
        EXPECT_EQ(unzipInto(t.path(), entry(Raw("f", "data", 8)) + tail, chunk), MZ_OK);
        EXPECT_EQ(qortest::readFile(t.file("f")), "data");
    }
}

using qortest::Progress;
using qortest::recordProgress;

TEST(DirUnzipStream, StreamCallsAndProgress) {
    TempDir t;
    std::string root = t.file("root");
    fs::create_directories(root);
    ASSERT_TRUE(qortest::writeFile(t.file("plain"), "x"));

    void* s = kpz_dir_unzip_stream_create();
    ASSERT_NE(s, nullptr);
    char buf[16] = {};
    // Before a successful open, the status, write and read calls report MZ_OPEN_ERROR.
    EXPECT_EQ(mz_stream_is_open(s), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_write(s, buf, 1), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_read(s, buf, 1), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_open(s, nullptr, MZ_OPEN_MODE_WRITE), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_open(s, root.c_str(), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_UNSERVED), MZ_INTERNAL_ERROR);
    EXPECT_EQ(mz_stream_open(s, "", MZ_OPEN_MODE_WRITE), MZ_OPEN_ERROR);
    // The target has to exist and be a folder. None of these failed opens spoils the stream, as
    // the same one is opened successfully further down.
    EXPECT_EQ(mz_stream_open(s, t.file("missing").c_str(), MZ_OPEN_MODE_WRITE), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_open(s, t.file("plain").c_str(), MZ_OPEN_MODE_WRITE), MZ_OPEN_ERROR);
    EXPECT_EQ(mz_stream_tell(s), MZ_PARAM_ERROR);  // no tell slot

    std::vector<Progress> log;
    kpz_dir_unzip_stream_set_progress_cb(nullptr, &log, recordProgress);  // ignored
    // The callback and its log stay set across close and reopen: the second session below records
    // into the same vector without setting them again.
    kpz_dir_unzip_stream_set_progress_cb(s, &log, recordProgress);
    ASSERT_EQ(mz_stream_open(s, root.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    EXPECT_EQ(mz_stream_is_open(s), MZ_OK);
    EXPECT_EQ(mz_stream_open(s, root.c_str(), MZ_OPEN_MODE_WRITE), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_write(s, buf, -1), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_read(s, buf, -1), MZ_PARAM_ERROR);
    EXPECT_EQ(mz_stream_read(s, buf, sizeof buf), 0);  // nothing received yet

    // Noise keeps the compressed data about as long as the input, so the middle of the archive
    // falls inside the file's data and the progress seen there lies strictly between 0 and the
    // total.
    const std::string data = noise(200000, 9);
    std::string zip = archive({Raw("d/f", data, 8)});
    size_t half = zip.size() / 2;
    EXPECT_EQ(mz_stream_write(s, zip.data(), static_cast<int32_t>(half)), static_cast<int32_t>(half));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().name, "d/f");
    // The entry has no descriptor, so the total is known from its header before the data arrives.
    EXPECT_EQ(log.back().total, data.size());
    EXPECT_GT(log.back().done, 0u);
    EXPECT_LT(log.back().done, data.size());
    EXPECT_EQ(log.back().status, KPZ_ZIP_WORKING);
    int32_t rest = static_cast<int32_t>(zip.size() - half);
    // The write that contains the end of the archive still returns its full length.
    // MZ_END_OF_STREAM comes from the next write, which is why unzipInto treats that code as a
    // normal stop.
    EXPECT_EQ(mz_stream_write(s, zip.data() + half, rest), rest);
    EXPECT_EQ(log.back().name, "");
    EXPECT_EQ(log.back().total, 0u);
    EXPECT_EQ(log.back().status, KPZ_ZIP_FINISHED);
    EXPECT_EQ(mz_stream_write(s, "more", 4), MZ_END_OF_STREAM);
    EXPECT_EQ(mz_stream_close(s), MZ_OK);
    EXPECT_EQ(mz_stream_is_open(s), MZ_OPEN_ERROR);
    EXPECT_EQ(qortest::readFile(root + "/d/f"), data);

    // An error is sticky: every later write returns it, progress says failed, close
    // returns it.
    log.clear();
    // Reopening after a close starts afresh: the end reached in the session before no longer
    // blocks writes.
    ASSERT_EQ(mz_stream_open(s, root.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    std::string bad = entry(Raw("x", "x", 12).rawPayload("x"));
    EXPECT_EQ(mz_stream_write(s, bad.data(), static_cast<int32_t>(bad.size())), MZ_SUPPORT_ERROR);
    EXPECT_EQ(mz_stream_write(s, "PK", 2), MZ_SUPPORT_ERROR);
    EXPECT_EQ(mz_stream_error(s), MZ_SUPPORT_ERROR);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().status, KPZ_ZIP_FAILED);
    EXPECT_EQ(mz_stream_close(s), MZ_SUPPORT_ERROR);
    mz_stream_delete(&s);
    EXPECT_EQ(s, nullptr);

    // Deleting with an entry half written closes its file.
    s = kpz_dir_unzip_stream_create();
    ASSERT_EQ(mz_stream_open(s, root.c_str(), MZ_OPEN_MODE_WRITE), MZ_OK);
    // 30 bytes of header and 3 of name leave 967 bytes of compressed data, so the stream is
    // deleted while the entry is still incomplete.
    EXPECT_EQ(mz_stream_write(s, zip.data(), 1000), 1000);
    mz_stream_delete(&s);
}

}  // namespace
