/*
 * Checks one-shot compression, one-shot inflation and piecewise inflation against Python's zlib,
 * which acts as an independent peer. Generated text or seeded random bytes go through a temporary
 * file to a python3 script, and the result is inflated here; in the other direction, output made
 * here is inflated by Python. Decoded content is what gets compared, because two correct
 * compressors may produce different bytes. Failure is expected as a null buffer from the one-shot
 * calls, but as a short read plus a failed state from the streaming reader. Buffers that come back
 * are handed to kpzZipDone once their content has been checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/zlib_block.h"
#include "support/test_util.h"

namespace {

// Copies by length and not up to a terminator, so zero bytes in the data survive. b must not be
// null, which is why callers assert on the pointer first.
std::string contents(const _DynaBuf* b) { return std::string(reinterpret_cast<const char*>(b->buf), b->len); }

// Data that compresses to about half: random bytes over a 16-letter alphabet.
std::string halfCompressible(size_t n, unsigned seed) {
    // The fixed seed gives the same bytes on every run. Sixteen equally likely letters carry 4
    // bits in each 8-bit byte, so 1 MiB cannot shrink much below 512 KiB.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = "abcdefghijklmnop"[rng() % 16];
    return s;
}

std::string jsonText(size_t n) {
    std::string s = "[";
    // Whole records are appended until at least n bytes exist, and the resize below then cuts to
    // exactly n, usually in the middle of a record. The text is therefore not always valid JSON,
    // but its length is exact, which the limit tests depend on.
    for (int i = 0; s.size() < n; ++i)
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"window " + std::to_string(i * 7 % 1000) +
             "\",\"x\":" + std::to_string(i % 1920) + ",\"visible\":" + (i % 3 ? "true" : "false") + "},";
    s.resize(n);
    return s;
}

// Runs python3 with zlib over input file `in`, writing `out`.
std::string pythonZlib(const std::string& script, const std::string& input) {
    qortest::TempDir dir;
    qortest::writeFile(dir.file("in"), input);
    // The script finds its input in data and must leave a bytes object in out, since the lines
    // placed around it do the reading and writing.
    qortest::writeFile(dir.file("z.py"), "import sys, zlib\ndata = open(sys.argv[1], 'rb').read()\n" + script +
                                             "\nopen(sys.argv[2], 'wb').write(out)\n");
    std::string msg;
    // Sending stderr to stdout puts a Python traceback into msg, so a failed script explains
    // itself in the test log.
    const int rc = qortest::runCommand(std::string(qortest::kPython) + " " + dir.file("z.py") + " " + dir.file("in") +
                                           " " + dir.file("out") + " 2>&1",
                                       &msg);
    // The ASSERT macros only work in functions returning void, so a script failure is recorded
    // here and the caller still receives whatever could be read.
    EXPECT_EQ(rc, 0) << msg;
    return qortest::readFile(dir.file("out"));
}

// Python's zlib, sync-flushed and never finished, as the server sends.
std::string syncFlushed(const std::string& data) {
    // A sync flush ends on a byte boundary with all input so far decodable, but writes neither a
    // final block nor the closing checksum. An inflater that insists on the end of the stream
    // would reject this data.
    return pythonZlib("c = zlib.compressobj(6, zlib.DEFLATED, 15)\nout = c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH)",
                      data);
}

TEST(KpzZip, SmallOrIncompressibleInputGivesNull) {
    const std::string zeros(256, '\0');
    // Length 255 is refused while 256 of the same zeros is accepted below, which pins the smallest
    // size worth compressing.
    EXPECT_EQ(kpzZip(zeros.data(), 255), nullptr);
    EXPECT_EQ(kpzZip(nullptr, 4096), nullptr);
    DynaBuf z = kpzZip(zeros.data(), 256);
    EXPECT_NE(z, nullptr);
    kpzZipDone(z);
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    // The cast keeps the low 8 bits of each random number, so every byte value is equally likely
    // and deflate has nothing to gain.
    for (auto& c : noise) c = static_cast<char>(rng());
    EXPECT_EQ(kpzZip(noise.data(), noise.size()), nullptr);
}

TEST(KpzZip, ZerosRoundTrip) {
    const std::string zeros(4096, '\0');
    DynaBuf z = kpzZip(zeros.data(), zeros.size());
    ASSERT_NE(z, nullptr);
    EXPECT_LT(z->len, 64u);
    DynaBuf u = kpzUnzip(z->buf, z->len, 4096);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(contents(u), zeros);
    kpzZipDone(z);
    kpzZipDone(u);
}

// Our output inflates with Python's zlib (content compared, never compressed bytes),
// including an output larger than the first 256 KiB of buffer.
TEST(KpzZip, OutputInflatesWithPythonZlib) {
    for (const std::string& data : {jsonText(300000), halfCompressible(1 << 20, 3)}) {
        DynaBuf z = kpzZip(data.data(), static_cast<uint32_t>(data.size()));
        ASSERT_NE(z, nullptr);
        // A decompressobj is needed because zlib.decompress raises an error on a stream without a
        // final block.
        const std::string inflated = pythonZlib(
            "d = zlib.decompressobj(15)\nout = d.decompress(data)\nassert not d.eof  # no final block", contents(z));
        EXPECT_EQ(inflated.size(), data.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 1 MiB of data; the
        // size check above gives the useful numbers.
        EXPECT_TRUE(inflated == data);
        kpzZipDone(z);
    }
}

TEST(KpzUnzip, InflatesPythonSyncFlushedStreams) {
    const std::string data = halfCompressible(1 << 20, 5);
    const std::string z = syncFlushed(data);
    // The hints lie far below, at and above the real size of 1 MiB. The hint may steer the buffer,
    // but must not change the result.
    const uint32_t hints[] = {1, 1000, 1 << 20, 4 << 20};
    for (uint32_t hint : hints) {
        DynaBuf u = kpzUnzip(z.data(), z.size(), hint);
        ASSERT_NE(u, nullptr) << hint;
        EXPECT_EQ(u->len, data.size()) << hint;
        EXPECT_TRUE(contents(u) == data) << hint;
        kpzZipDone(u);
    }
    // A finished stream, with bytes behind it, ends at its end.
    const std::string finished = pythonZlib("out = zlib.compress(data) + b'trailing'", data);
    DynaBuf u = kpzUnzip(finished.data(), finished.size(), 4096);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(contents(u) == data);
    kpzZipDone(u);
}

TEST(KpzUnzip, CutStreamYieldsWhatWasDecoded) {
    const std::string data = jsonText(200000);
    const std::string z = syncFlushed(data);
    DynaBuf u = kpzUnzip(z.data(), z.size() / 2, 1024);
    ASSERT_NE(u, nullptr);
    EXPECT_GT(u->len, 0u);
    EXPECT_LT(u->len, data.size());
    // Truncation is not an error: the result is an exact prefix of the data. Corrupt input, by
    // contrast, gives null.
    EXPECT_EQ(contents(u), data.substr(0, u->len));
    kpzZipDone(u);
}

TEST(KpzUnzip, OutputLimit) {
    const std::string data = jsonText(100000);
    const std::string z = syncFlushed(data);
    const struct {
        uint64_t limit;
        bool ok;
    } rows[] = {{0, false}, {99999, false}, {100000, true}, {100001, true}, {KPZ_UNZIP_MAX_OUTPUT, true}};
    // The limit is inclusive: 100000 bytes fail under 99999 and pass under 100000. With hint
    // 200000 and limit 100000 the hint exceeds the limit, yet the call must succeed because the
    // real output fits.
    for (const auto& r : rows) {
        for (uint32_t hint : {1000u, 100000u, 200000u}) {
            DynaBuf u = kpzUnzip(z.data(), z.size(), hint, r.limit);
            EXPECT_EQ(u != nullptr, r.ok) << r.limit << " hint " << hint;
            if (u) {
                EXPECT_TRUE(contents(u) == data);
            }
            // u is null here in the rows that are refused, so this call also requires kpzZipDone
            // to accept null.
            kpzZipDone(u);
        }
    }
}

TEST(KpzUnzip, BombWithSmallLimitFailsCleanly) {
    // 64 MiB of zeros in about 64 KiB, sync-flushed.
    const std::string bomb = pythonZlib(
        "c = zlib.compressobj(1)\nchunk = bytes(1 << 20)\n"
        "out = b''.join(c.compress(chunk) for _ in range(64)) + c.flush(zlib.Z_SYNC_FLUSH)",
        "");
    ASSERT_LT(bomb.size(), 1u << 20);
    EXPECT_EQ(kpzUnzip(bomb.data(), bomb.size(), 4096, 1 << 20), nullptr);
    // A huge hint is bounded by the limit too.
    EXPECT_EQ(kpzUnzip(bomb.data(), bomb.size(), 0xFFFFFFFFu, 1 << 20), nullptr);
    DynaBuf whole = kpzUnzip(bomb.data(), bomb.size(), 4096, 64 << 20);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->len, 64u << 20);
    kpzZipDone(whole);
}

// Peak address space of the process, in KiB.
uint64_t vmPeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix is seven characters long; stoull skips the blanks after it and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmPeak:", 0) == 0) return std::stoull(line.substr(7));
    // Zero means that no such line was found, so the caller asserts a value above zero before
    // taking differences.
    return 0;
}

TEST(KpzUnzip, FirstBlockFollowsTheInputNotTheHint) {
    // A few dozen bytes announced as a 4 GiB image: the buffer starts at what the
    // input can inflate to (1032 bytes a byte and a little), not at the hint.
    const std::string z = syncFlushed(std::string(20000, 'q'));
    ASSERT_LT(z.size(), 200u);
    const uint64_t before = vmPeakKiB();
    ASSERT_GT(before, 0u);
    for (uint64_t limit : {uint64_t{KPZ_UNZIP_MAX_OUTPUT}, uint64_t{1} << 30}) {
        DynaBuf u = kpzUnzip(z.data(), static_cast<uint32_t>(z.size()), 0xFFFFFFFFu, limit);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(contents(u), std::string(20000, 'q'));
        // Deflate expands at most about 1032 to 1. A 100-byte stream would thus allow 105248
        // bytes, nowhere near the 4 GiB hint.
        EXPECT_LE(u->size, z.size() * 1032 + 2048);
        kpzZipDone(u);
    }
    // Both readings are in KiB, so 64 << 10 stands for 64 MiB of growth.
    EXPECT_LT(vmPeakKiB() - before, 64u << 10);
}

TEST(KpzUnzip, BadInputGivesNull) {
    const std::string good = syncFlushed(jsonText(5000));
    std::string corruptBody = good;
    // Damage starts at byte 10, behind the two-byte zlib header, so the header still passes and
    // the failure has to come from the body.
    for (size_t i = 10; i < 40; ++i) corruptBody[i] = static_cast<char>(0xFF);
    // The explicit lengths matter: built from a plain literal, a string would stop at its first
    // zero byte.
    const std::string rows[] = {
        std::string("\x78\x9d\x01\x02", 4),                    // header check bits wrong
        std::string("\x00\x00\x00\x00", 4),                    // not deflate
        std::string("\x78\xbb\x01\x02\x03\x04\x4b\x04\x00", 9),  // needs a preset dictionary
        corruptBody,
    };
    for (const auto& r : rows) EXPECT_EQ(kpzUnzip(r.data(), r.size(), 4096), nullptr);
    EXPECT_EQ(kpzUnzip(good.data(), good.size(), 0), nullptr);
    EXPECT_EQ(kpzUnzip(nullptr, 10, 4096), nullptr);
}

// Everything read from a stream in pieces of `piece` bytes, and whether it failed.
std::string readAll(KpzInflate& z, uint32_t piece, bool* failed) {
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        // A short read is the only end signal. If the output is an exact multiple of piece, one
        // more read returns 0 and ends the loop. piece must be above zero, or got < piece could
        // never hold.
        const uint32_t got = z.read(buf.data(), piece);
        out.append(buf, 0, got);
        if (got < piece) break;
    }
    *failed = z.failed();
    return out;
}

TEST(KpzInflate, PiecesOfAnySizeGiveTheStream) {
    // Text, one long run and poorly compressible bytes make 450000 bytes in all, so the 1 MiB
    // piece takes the whole stream in a single short read.
    const std::string data = jsonText(300000) + std::string(100000, 'z') + halfCompressible(50000, 4);
    const std::string streams[] = {syncFlushed(data), pythonZlib("out = zlib.compress(data) + b'tail'", data)};
    for (const std::string& z : streams)
        for (uint32_t piece : {1u, 7u, 258u, 4096u, 98304u, 1u << 20}) {
            KpzInflate in(z.data(), uint32_t(z.size()));
            // Starts as true so that the check below passes only if readAll really stored the
            // stream's state.
            bool failed = true;
            const std::string got = readAll(in, piece, &failed);
            EXPECT_FALSE(failed) << piece;
            EXPECT_TRUE(got == data) << piece << ": " << got.size() << " of " << data.size();
            EXPECT_FALSE(in.more()) << piece;
        }
}

TEST(KpzInflate, MoreSaysWhetherOutputRemains) {
    const std::string data = jsonText(100000);
    const std::string z = syncFlushed(data);
    std::string buf(data.size(), '\0');
    for (uint32_t n : {1u, 50000u, 99999u}) {
        KpzInflate in(z.data(), uint32_t(z.size()));
        // The largest n leaves a single byte unread, and more() must still report it.
        ASSERT_EQ(in.read(buf.data(), n), n);
        EXPECT_TRUE(in.more()) << n;
        EXPECT_FALSE(in.failed()) << n;
    }
    // A cut stream ends with what it decodes; a corrupt rest fails.
    KpzInflate cut(z.data(), uint32_t(z.size() / 2));
    bool failed = true;
    const std::string part = readAll(cut, 4096, &failed);
    EXPECT_FALSE(failed);
    EXPECT_GT(part.size(), 0u);
    EXPECT_EQ(part, data.substr(0, part.size()));
    // A block of the reserved type right after a full flush half way through.
    std::string corrupt = pythonZlib(
        "c = zlib.compressobj(6)\nh = c.compress(data[:50000]) + c.flush(zlib.Z_FULL_FLUSH)\n"
        "out = h + bytes([7]) + (c.compress(data[50000:]) + c.flush(zlib.Z_SYNC_FLUSH))[1:]",
        data);
    KpzInflate bad(corrupt.data(), uint32_t(corrupt.size()));
    // The damage lies behind 50000 good bytes, so this first read must succeed in full; the
    // failure shows only once reading reaches the bad block.
    ASSERT_EQ(bad.read(buf.data(), 1000), 1000u);
    (void)readAll(bad, 4096, &failed);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(bad.more());
}

TEST(KpzInflate, BadStreamsFailAndLeaveTheNextStreamWhole) {
    const std::string data = jsonText(20000);
    const std::string good = syncFlushed(data);
    const std::string rows[] = {
        std::string("\x78\x9d\x01\x02", 4),
        std::string("\x00\x00\x00\x00", 4),
        std::string("\x78\xbb\x01\x02\x03\x04\x4b\x04\x00", 9),  // needs a preset dictionary
    };
    for (const auto& r : rows) {
        {
            KpzInflate bad(r.data(), uint32_t(r.size()));
            char c;
            EXPECT_EQ(bad.read(&c, 1), 0u);
            EXPECT_TRUE(bad.failed());
        }
        // The failed stream has already been destroyed at the end of the inner scope, so any state
        // it left for reuse would spoil this one.
        KpzInflate next(good.data(), uint32_t(good.size()));
        bool failed = true;
        EXPECT_TRUE(readAll(next, 4096, &failed) == data);
        EXPECT_FALSE(failed);
    }
    KpzInflate none(nullptr, 10);
    char c;
    EXPECT_EQ(none.read(&c, 1), 0u);
    EXPECT_TRUE(none.failed());
}

// Streams open at once on one thread, and kpzUnzip between their reads, each give
// their own output.
TEST(KpzInflate, StreamsOpenTogetherStayApart) {
    const std::string a = jsonText(150000), b = halfCompressible(150000, 9);
    const std::string za = syncFlushed(a), zb = syncFlushed(b);
    KpzInflate ia(za.data(), uint32_t(za.size()));
    KpzInflate ib(zb.data(), uint32_t(zb.size()));
    // buf serves both streams, so each piece is appended before the next read overwrites it.
    std::string ga, gb, buf(5000, '\0');
    for (;;) {
        const uint32_t na = ia.read(buf.data(), 5000);
        ga.append(buf, 0, na);
        DynaBuf u = kpzUnzip(za.data(), uint32_t(za.size()), 4096);
        ASSERT_NE(u, nullptr);
        EXPECT_TRUE(contents(u) == a);
        kpzZipDone(u);
        const uint32_t nb = ib.read(buf.data(), 5000);
        gb.append(buf, 0, nb);
        // Both outputs are 150000 bytes, so each stream gives 30 full reads of 5000 and then a
        // read of 0, which ends the loop in round 31.
        if (na < 5000 && nb < 5000) break;
    }
    EXPECT_TRUE(ga == a);
    EXPECT_TRUE(gb == b);
}

}  // namespace
