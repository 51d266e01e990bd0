// The socket layer against Python peers on loopback: a long stream to a slow reader
// and a reader that goes away mid-stream.
#include <fcntl.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/sio.h"
#include "support/peer_process.h"

namespace {

struct Owner {
    int broken = 0;
};
void countBroken(SioPtr s) { static_cast<Owner*>(s->client)->broken++; }

std::string hex(const unsigned char* d, unsigned n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

SioPtr openToPeer(qortest::PeerProcess& peer, const std::vector<std::string>& args) {
    if (!qortest::startPythonPeer(peer, "sio_peers.py", args)) return nullptr;
    std::string port;
    if (!peer.readLine(&port, 20000)) return nullptr;
    SioPtr s = sioOpen("stream", ("127.0.0.1:" + port).c_str());
    if (s) fcntl(s->sock, F_SETFL, fcntl(s->sock, F_GETFL) | O_NONBLOCK);  // sends meet EAGAIN
    return s;
}

}  // namespace

// One GiB in sends of mixed sizes (collected below the margin, written directly above
// it) over a non-blocking socket to a reader that keeps pausing; the reader's SHA-256
// must equal ours.
TEST(SioStream, GibibyteToASlowReaderArrivesExactly) {
#if defined(__SANITIZE_THREAD__)
    // It checks bytes, not threads, and takes minutes under ThreadSanitizer.
    GTEST_SKIP() << "a byte check, left to the other builds";
#endif
    const int64_t total = int64_t(1) << 30;
    qortest::PeerProcess peer;
    SioPtr s = openToPeer(peer, {"sink", "--start-delay-ms", "300", "--pause-ms", "5", "--pause-every", "4194304",
                                           "--rcvbuf", "65536"});
    ASSERT_NE(s, nullptr);
    Owner o;
    s->client = &o;
    s->onbroken = countBroken;
    s->flush_margin = 8192;

    std::vector<uint8_t> block(1 << 20);
    std::mt19937_64 rng(42);
    for (size_t i = 0; i < block.size(); i += 8) {
        uint64_t v = rng();
        memcpy(&block[i], &v, 8);
    }
    const int sizes[] = {1, 100, 3000, 8191, 8192, 8193, 65536, 200000, 7, 1 << 20};
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    int64_t sent = 0;
    size_t k = 0, pos = 0;
    uint64_t round = 0;
    while (sent < total) {
        int n = sizes[k++ % (sizeof sizes / sizeof sizes[0])];
        if (n > total - sent) n = static_cast<int>(total - sent);
        if (pos + static_cast<size_t>(n) > block.size()) {
            pos = 0;
            ++round;
            memcpy(block.data(), &round, sizeof round);  // no two blocks alike
        }
        const uint8_t* p = block.data() + pos;
        ASSERT_EQ(s->send(s, p, n), n) << "at " << sent;
        EVP_DigestUpdate(md, p, static_cast<size_t>(n));
        sent += n;
        pos += static_cast<size_t>(n);
    }
    ASSERT_GE(s->flush(s), 0);
    unsigned char digest[32];
    unsigned len = 0;
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    sioClose(s);  // the peer sees the end of the stream

    std::string line;
    ASSERT_TRUE(peer.readLine(&line, 120000));
    EXPECT_EQ(line, "sha256 " + hex(digest, len) + " " + std::to_string(total));
    EXPECT_EQ(o.broken, 0);
    EXPECT_EQ(peer.wait(20000), 0);
}

TEST(SioStream, PeerClosingMidStreamBreaksTheConnection) {
    qortest::PeerProcess peer;
    SioPtr s = openToPeer(peer, {"closer", "--after", "1048576"});
    ASSERT_NE(s, nullptr);
    Owner o;
    s->client = &o;
    s->onbroken = countBroken;
    std::vector<uint8_t> chunk(65536, 0x33);
    int r = 0;
    int64_t sent = 0;
    while (sent < (int64_t(1) << 30)) {
        r = s->send(s, chunk.data(), static_cast<int>(chunk.size()));
        if (r < 0) break;
        sent += r;
    }
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(sioEof(s));
    EXPECT_EQ(o.broken, 1);
    EXPECT_GE(sent, 1 << 20);
    EXPECT_EQ(s->send(s, chunk.data(), 10), -1);
    EXPECT_EQ(o.broken, 1);
    std::string line;
    EXPECT_TRUE(peer.readLine(&line, 20000));
    EXPECT_EQ(line, "closed");
    sioClose(s);
}
