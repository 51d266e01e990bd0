// Bundle decompression against streams made by the real tools: the zstd CLI,
// python-zstandard (a block-flushed stream cut into bundles, as the server sends)
// and python-lz4 raw blocks, plus the boundary cases of the output buffer.
#include <gtest/gtest.h>
#include <lz4.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/bundle.h"
#include "support/captured_log.h"
#include "support/test_util.h"

namespace {

using Bytes = std::string;

Bytes contents(const _DynaBuf* b) { return b ? Bytes(reinterpret_cast<const char*>(b->buf), b->len) : Bytes(); }

// Packet-like data: a framed run of packets whose payloads mix text, runs and noise,
// so that it compresses to somewhere between a third and a half.
Bytes packetStream(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes s;
    while (s.size() < n) {
        uint32_t len = rng() % 4 == 0 ? rng() % 4000 : rng() % 200;
        s += static_cast<char>(1 + rng() % 120);
        if (len >= 255) {
            s += static_cast<char>(255);
            for (int i = 0; i < 4; i++) s += static_cast<char>(len >> (8 * i));
        } else {
            s += static_cast<char>(len);
        }
        for (uint32_t i = 0; i < len; i++) {
            uint32_t k = rng() % 8;
            s += static_cast<char>(k < 3 ? 'a' + rng() % 16 : k < 6 ? 0 : rng());
        }
    }
    s.resize(n);
    return s;
}

Bytes body(uint8_t header, const Bytes& data) { return Bytes(1, static_cast<char>(header)) + data; }

DynaBuf unbundle(KpzBundle b, const Bytes& bodyBytes) {
    return Unbundle(b, reinterpret_cast<const uint8_t*>(bodyBytes.data()), static_cast<uint32_t>(bodyBytes.size()));
}

// Decompresses one body and takes the output, as the decompress thread does.
Bytes expand(KpzBundle b, const Bytes& bodyBytes) {
    unbundle(b, bodyBytes);
    DynaBuf out = takeBundleBuf(b);
    Bytes r = contents(out);
    free(out);
    return r;
}

struct BundleHolder {
    KpzBundle b = newBundle();
    ~BundleHolder() { freeBundle(b); }
};

// Writes each input to in<i>, runs the Python script (which sees `inputs`, the list
// of their contents, and fills `out`, a list of byte strings) and returns `out`.
std::vector<Bytes> python(const std::string& script, const std::vector<Bytes>& inputs) {
    qortest::TempDir dir;
    std::string names;
    for (size_t i = 0; i < inputs.size(); i++) {
        qortest::writeFile(dir.file("in" + std::to_string(i)), inputs[i]);
        names += " " + dir.file("in" + std::to_string(i));
    }
    qortest::writeFile(dir.file("p.py"),
                       "import sys, struct\n"
                       "inputs = [open(n, 'rb').read() for n in sys.argv[2:]]\n"
                       "out = []\n" +
                           script +
                           "\nwith open(sys.argv[1], 'wb') as f:\n"
                           "    for o in out:\n"
                           "        f.write(struct.pack('<I', len(o)) + o)\n");
    std::string msg;
    int rc = qortest::runCommand(std::string(qortest::kPython) + " " + dir.file("p.py") + " " + dir.file("out") +
                                     names + " 2>&1",
                                 &msg);
    EXPECT_EQ(rc, 0) << msg;
    Bytes all = qortest::readFile(dir.file("out"));
    std::vector<Bytes> r;
    for (size_t p = 0; p + 4 <= all.size();) {
        uint32_t n;
        memcpy(&n, all.data() + p, 4);
        r.push_back(all.substr(p + 4, n));
        p += 4 + n;
    }
    return r;
}

Bytes zstdCli(const Bytes& data, const std::string& args) {
    qortest::TempDir dir;
    qortest::writeFile(dir.file("in"), data);
    EXPECT_EQ(qortest::runCommand("zstd -q -f " + args + " -o " + dir.file("in.zst") + " " + dir.file("in")), 0);
    return qortest::readFile(dir.file("in.zst"));
}

// Cuts `stream` into k slices and makes zstd bundles of them, the reset bit on the
// first only.
std::vector<Bytes> zstdBundles(const Bytes& stream, size_t k, uint8_t exponent) {
    std::vector<Bytes> r;
    size_t cut = (stream.size() + k - 1) / k;
    for (size_t p = 0; p < stream.size(); p += cut) {
        uint8_t h = BUNDLE_ZSTD | exponent | (p == 0 ? BUNDLE_RESET : 0);
        r.push_back(body(h, stream.substr(p, cut)));
    }
    return r;
}

TEST(Bundle, ZstdCliFramesWholeAndSplit) {
    Bytes a = packetStream(300000, 1), b = packetStream(40000, 2);
    Bytes fa = zstdCli(a, "-3"), fb = zstdCli(b, "-19 --no-check");
    struct {
        const char* what;
        Bytes stream;
        size_t slices;
        uint8_t exponent;
        Bytes want;
    } cases[] = {
        {"one frame, small estimate", fa, 1, 0, a},
        {"one frame, exact-ish estimate", fa, 1, 3, a},
        {"one frame, huge estimate", fa, 1, 15, a},
        {"two frames in one bundle", fa + fb, 1, 2, a + b},
        {"one frame over three bundles", fa, 3, 1, a},
        {"two frames over seven bundles", fa + fb, 7, 4, a + b},
    };
    for (const auto& c : cases) {
        BundleHolder h;
        Bytes got;
        for (const auto& bb : zstdBundles(c.stream, c.slices, c.exponent)) got += expand(h.b, bb);
        EXPECT_TRUE(got == c.want) << c.what << ": " << got.size() << " of " << c.want.size() << " bytes";
    }
}

// The server's form: one compression stream that is never finished, flushed at the
// end of each bundle, so that each bundle gives exactly the packets put into it.
TEST(Bundle, BlockFlushedStreamAcrossBundles) {
    std::vector<Bytes> chunks;
    for (size_t n : {1u, 1000u, 70000u, 300000u, 5u, 17400u, 65536u}) chunks.push_back(packetStream(n, n));
    auto flushed = python(
        "import zstandard\n"
        "for level in (3, 1):\n"
        "    c = zstandard.ZstdCompressor(level=level).compressobj()\n"
        "    for d in inputs:\n"
        "        out.append(c.compress(d) + c.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK))\n",
        chunks);
    ASSERT_EQ(flushed.size(), 2 * chunks.size());
    BundleHolder h;
    for (size_t i = 0; i < flushed.size(); i++) {
        size_t k = i % chunks.size();
        uint8_t header = BUNDLE_ZSTD | 3 | (k == 0 ? BUNDLE_RESET : 0);
        EXPECT_TRUE(expand(h.b, body(header, flushed[i])) == chunks[k]) << "bundle " << i;
    }

    // The second stream without its reset bit continues the unfinished first one,
    // which zstd refuses: logged, empty output.  Its reset bit set again decodes.
    qortest::CapturedLog log;
    BundleHolder g;
    EXPECT_TRUE(expand(g.b, body(BUNDLE_ZSTD | BUNDLE_RESET | 3, flushed[0])) == chunks[0]);
    EXPECT_EQ(expand(g.b, body(BUNDLE_ZSTD | 3, flushed[chunks.size()])), "");
    EXPECT_EQ(log.count("Zstd decompression error: "), 1u);
    EXPECT_TRUE(expand(g.b, body(BUNDLE_ZSTD | BUNDLE_RESET | 3, flushed[chunks.size()])) == chunks[0]);
}

TEST(Bundle, Lz4RawBlocks) {
    std::mt19937 rng(5);
    Bytes noise(50000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    std::vector<Bytes> chunks = {Bytes(), Bytes(1, 'x'), packetStream(70000, 9), Bytes(200000, '\0'), noise};
    auto blocks = python("import lz4.block\nout = [lz4.block.compress(d, store_size=False) for d in inputs]\n", chunks);
    ASSERT_EQ(blocks.size(), chunks.size());
    EXPECT_EQ(blocks[0], Bytes(1, '\0'));  // the empty block is a single 0 byte
    for (uint8_t exponent : {0, 2, 9}) {
        BundleHolder h;
        qortest::CapturedLog log;
        for (size_t i = 0; i < chunks.size(); i++) {
            DynaBuf out = unbundle(h.b, body(BUNDLE_LZ4 | exponent, blocks[i]));
            ASSERT_NE(out, nullptr);
            EXPECT_TRUE(contents(out) == chunks[i]) << "block " << i << " exponent " << int(exponent);
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

// The output buffer fills exactly when the input runs out while zstd still holds
// decoded bytes: they must not be lost.  Sizes around the first capacity (what
// bufReserve gives a fresh buffer for a small estimate) and across block sizes.
TEST(Bundle, FullOutputBufferIsDrained) {
    DynaBuf probe = bufReserve(nullptr, 1);
    const size_t cap = bufSize(probe);
    free(probe);
    for (size_t n : {cap - 1, cap, cap + 1, cap + 2600, 2 * cap, size_t{131072} + 5, size_t{1} << 20}) {
        Bytes data = packetStream(n, static_cast<unsigned>(n));
        // A frame with its content size (one-shot) and a stream without it.
        Bytes oneShot(ZSTD_compressBound(n), '\0');
        oneShot.resize(ZSTD_compress(oneShot.data(), oneShot.size(), data.data(), n, 3));
        ZSTD_CCtx* cc = ZSTD_createCCtx();
        Bytes streamed(ZSTD_compressBound(n) + 64, '\0');
        ZSTD_inBuffer in{data.data(), n, 0};
        ZSTD_outBuffer out{streamed.data(), streamed.size(), 0};
        ASSERT_EQ(ZSTD_compressStream2(cc, &out, &in, ZSTD_e_flush), 0u);
        streamed.resize(out.pos);
        ZSTD_freeCCtx(cc);
        for (const Bytes& z : {oneShot, streamed}) {
            BundleHolder h;
            EXPECT_TRUE(expand(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET, z)) == data) << n << " bytes";
        }
    }
}

TEST(Bundle, CorruptLz4BlockFailsWithBoundedRoom) {
    Bytes valid = python("import lz4.block\nout = [lz4.block.compress(inputs[0], store_size=False)]\n",
                         {packetStream(30000, 3)})[0];
    std::mt19937 rng(11);
    Bytes noise(3000, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    struct {
        const char* what;
        Bytes block;
    } cases[] = {
        // One literal, then a match 256 bytes back into nothing.
        {"offset before the start", Bytes("\x14" "a" "\x00\x01", 4)},
        {"truncated block", valid.substr(0, valid.size() - 7)},
        {"noise", noise},
    };
    for (const auto& c : cases) {
        for (uint8_t exponent : {0, 15}) {
            qortest::CapturedLog log;
            BundleHolder h;
            DynaBuf out = unbundle(h.b, body(BUNDLE_LZ4 | exponent, c.block));
            ASSERT_NE(out, nullptr) << c.what;
            EXPECT_EQ(out->len, 0u) << c.what;
            EXPECT_EQ(log.count("LZ4 decompression error: Target size too large\n"), 1u) << c.what;
            // Never more room than the block could need (255 times plus a little),
            // give or take one growth step.
            uint64_t most = 255 * uint64_t{c.block.size()} + 16;
            EXPECT_LE(bufSize(out), 2 * most + 32768) << c.what << " exponent " << int(exponent);
        }
    }
}

TEST(Bundle, HeaderRules) {
    Bytes data = packetStream(5000, 4);
    Bytes frame = zstdCli(data, "-3");

    {
        // Unknown method: no output, the existing buffer (emptied) or null.
        BundleHolder h;
        EXPECT_EQ(unbundle(h.b, body(0x30, frame)), nullptr);
        DynaBuf first = unbundle(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET, frame));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->len, data.size());
        DynaBuf again = unbundle(h.b, body(0x30, frame));
        EXPECT_EQ(again, first);
        EXPECT_EQ(again->len, 0u);
        EXPECT_EQ(unbundle(h.b, body(0x70, frame))->len, 0u);
    }
    {
        // Null arguments and a body of only the header byte give null.
        BundleHolder h;
        EXPECT_EQ(Unbundle(nullptr, reinterpret_cast<const uint8_t*>(frame.data()), 10), nullptr);
        EXPECT_EQ(Unbundle(h.b, nullptr, 10), nullptr);
        EXPECT_EQ(unbundle(h.b, body(BUNDLE_ZSTD, "")), nullptr);
        EXPECT_EQ(takeBundleBuf(h.b), nullptr);
    }
    {
        // A one-byte body still resets the stream when asked: the rest of a split
        // frame then no longer continues it.
        auto parts = zstdBundles(frame, 2, 0);
        BundleHolder h;
        Bytes got = expand(h.b, parts[0]);
        qortest::CapturedLog log;
        EXPECT_EQ(unbundle(h.b, body(BUNDLE_RESET | BUNDLE_LZ4, "")), nullptr);
        got += expand(h.b, parts[1]);
        EXPECT_LT(got.size(), data.size());
        EXPECT_EQ(log.count("Zstd decompression error: "), 1u);

        BundleHolder g;
        got = expand(g.b, parts[0]);
        EXPECT_EQ(unbundle(g.b, body(BUNDLE_LZ4, "")), nullptr);  // no reset bit: no effect
        got += expand(g.b, parts[1]);
        EXPECT_TRUE(got == data);
    }
    {
        // Header 0x23 with a tiny frame: the estimate (9 << 3) is grown to the
        // buffer's 16 KiB minimum and the whole frame comes out.
        Bytes tiny = zstdCli("hello hello hello", "-3 --no-check");
        BundleHolder h;
        DynaBuf out = unbundle(h.b, body(0x23, tiny));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(contents(out), "hello hello hello");
        EXPECT_GE(bufSize(out), 16384u);
        // Taken, the buffer belongs to the caller and the next bundle gets another.
        DynaBuf taken = takeBundleBuf(h.b);
        EXPECT_EQ(taken, out);
        EXPECT_EQ(takeBundleBuf(h.b), nullptr);
        DynaBuf next = unbundle(h.b, body(0x23, tiny));
        EXPECT_NE(next, nullptr);
        EXPECT_EQ(contents(next), "hello hello hello");
        free(taken);
    }
}

// A zstd frame of `n` zero bytes made of RLE blocks: a few bytes per 128 KiB.
Bytes zeroFrame(uint64_t n) {
    Bytes f("\x28\xb5\x2f\xfd", 4);
    f += '\x00';  // no content size, no checksum, with a window descriptor
    f += '\x58';  // window 2^21
    const uint64_t block = 128 * 1024;
    for (uint64_t done = 0; done < n;) {
        uint64_t size = std::min(block, n - done);
        done += size;
        uint32_t h = (done == n ? 1u : 0u) | (1u << 1) | static_cast<uint32_t>(size << 3);
        f += static_cast<char>(h);
        f += static_cast<char>(h >> 8);
        f += static_cast<char>(h >> 16);
        f += '\0';
    }
    return f;
}

TEST(Bundle, OutputLimit) {
    const uint64_t limit = KPZ_BUNDLE_OUTPUT_LIMIT;
    BundleHolder h;
    {
        DynaBuf out = unbundle(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET | 15, zeroFrame(limit)));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->len, limit);
        EXPECT_EQ(out->buf[limit - 1], 0);
    }
    {
        qortest::CapturedLog log;
        DynaBuf out = unbundle(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET | 15, zeroFrame(limit + 1)));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->len, 0u);
        EXPECT_EQ(log.count("Zstd decompression error: Target size too large\n"), 1u);
        EXPECT_LE(bufSize(out), limit + 4096);
    }
    free(takeBundleBuf(h.b));
    // A bomb of 1 GiB fails the same way; the next reset starts cleanly.
    {
        qortest::CapturedLog log;
        DynaBuf out = unbundle(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET, zeroFrame(limit * 4)));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->len, 0u);
        EXPECT_EQ(log.count("Target size too large"), 1u);
    }
    free(takeBundleBuf(h.b));
    Bytes data = packetStream(10000, 8);
    EXPECT_TRUE(expand(h.b, body(BUNDLE_ZSTD | BUNDLE_RESET, zstdCli(data, "-3"))) == data);
}

}  // namespace
