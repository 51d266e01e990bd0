// The TLS transport against openssl s_server on loopback: server checks (pin, node
// CA learning and ALPN, standard verification), reads and writes with time-outs,
// end of stream, and one transport used by a reader and a writer thread at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/tls_cert_failed.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/test_util.h"
#include "support/tls_cert_ui_double.h"
#include "support/tls_peer.h"
#include "support/tls_pki.h"

namespace {

using namespace std::chrono_literals;
using qortest::SServer;
using qortest::testPki;
using Clock = std::chrono::steady_clock;

// What the recording failure callback saw.
struct Failures {
    int calls = 0;
    std::string server;
    std::string subjectOrg;
};
Failures gFailures;

bool recordFailure(X509* peer, const char* server) {
    gFailures.calls++;
    gFailures.server = server ? server : "(null)";
    char* org = KSW_SSL_peer_cert_get_org(peer);
    gFailures.subjectOrg = org ? org : "(none)";
    free(org);
    return false;
}

std::vector<std::string> serverArgs(const std::string& cert, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = {"-cert", testPki().cert(cert), "-key", testPki().key(cert)};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// The deterministic byte stream that the echo tests send: byte i of the stream.
inline uint8_t streamByte(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13 ^ i); }

void fillStream(uint8_t* p, size_t n, uint64_t at) {
    for (size_t k = 0; k < n; k++) p[k] = streamByte(at + k);
}

double threadCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 + ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
}

class TlsTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kpzSetLogCallback([](const char* t, int n) { fprintf(stderr, "LOG %.*s", n, t); });
        ASSERT_TRUE(testPki().ok);
        ASSERT_EQ(SSLIOInit(), 1);
    }

    void SetUp() override {
        gFailures = Failures{};
        savedTimeout_ = kpzSSLIOTimeout;
        ASSERT_EQ(savedTimeout_, 30000);
        kpzSSLIOTimeout = 10000;  // a fault shows up sooner than the default would let it
        makeContext(false);
        KSW_set_CertFailed_Func(recordFailure);
    }

    void TearDown() override {
        for (auto* t : open_) SSLIOFree(t);
        for (int fd : fds_) close(fd);
        KSW_Exit();
        SSLSetCertificateUi(nullptr);
        kpzSSLIOTimeout = savedTimeout_;
    }

    // A client context as the client main makes it: TLS client, at least TLS 1.2;
    // trusting the test root (through SSL_CERT_FILE) when asked.
    void makeContext(bool trustTestRoot) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_TICKET);
        if (trustTestRoot) {
            setenv("SSL_CERT_FILE", testPki().cert("root").c_str(), 1);
            setenv("SSL_CERT_DIR", testPki().dir.c_str(), 1);  // holds no hashed names
            EXPECT_EQ(SSL_CTX_set_default_verify_paths(ctx), 1);
            unsetenv("SSL_CERT_FILE");
            unsetenv("SSL_CERT_DIR");
        }
        KSW_set_client_context(ctx);
        SSL_CTX_free(ctx);
    }

    void pin(const std::string& cert) { SSLIOSetFingerPrint(qortest::sha256Hex(testPki().cert(cert)).c_str()); }

    // Connects to the server and runs the set-up; the transport is freed at the end
    // of the test.  After a failed set-up the socket is closed at once.
    tagSSLIO_OBJ* setUp(const SServer& s, const char* serverName = "localhost") {
        int fd = qortest::connectLoopback(s.port());
        EXPECT_GE(fd, 0);
        if (fd < 0) return nullptr;
        tagSSLIO_OBJ* t = doSSLSetup(fd, serverName);
        if (t)
            open_.push_back(t);
        else
            close(fd);
        return t;
    }

    // Frees a transport before the end of the test.
    void release(tagSSLIO_OBJ* t) {
        std::erase(open_, t);
        SSLIOFree(t);
    }

    std::string recvSome(tagSSLIO_OBJ* t, size_t want) {
        std::string got;
        char buf[4096];
        while (got.size() < want) {
            int r = SSLIORecv(t, buf, sizeof buf);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    std::vector<tagSSLIO_OBJ*> open_;
    std::vector<int> fds_;
    int savedTimeout_ = 30000;
};

TEST_F(TlsTransportTest, PinnedFingerprint) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA")));
    std::string good = qortest::sha256Hex(testPki().cert("leafA"));
    ASSERT_EQ(good.size(), 64u);
    std::string changed = good;
    changed[17] = changed[17] == '0' ? '1' : '0';
    struct {
        const char* what;
        std::string pin;
        bool accepted;
    } cases[] = {
        {"exact", good, true},
        {"lower case", [&] {
             std::string p = good;
             for (auto& ch : p) ch = static_cast<char>(tolower(ch));
             return p;
         }(),
         true},
        {"one digit changed", changed, false},
        {"63 characters", good.substr(0, 63), false},
        {"16 bytes", good.substr(0, 32), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SSLIOSetFingerPrint(c.pin.c_str());
        qortest::CertUiRecord& ui = qortest::installCertUiDouble();
        KSW_set_CertFailed_Func(SSLCertificateFailed);
        tagSSLIO_OBJ* t = setUp(s, "node-a.test");
        if (c.accepted) {
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(ui.calls.empty());
            EXPECT_STREQ(signiture_algorithm_text, "ecdsa-with-SHA256");
            release(t);
            continue;
        }
        // The warning shows the peer's organisations as plain text and ends the
        // process; the connection is not handed out.
        EXPECT_EQ(t, nullptr);
        std::vector<std::string> want = {"create node-a.test cert", "label lblTxtTo <b>Node & Co</b>",
                                         "label lblTxtBy Devad Root Org", "show", "centre",
                                         "class qorc/Quillo Dravel", "run", "destroy", "exit 0"};
        EXPECT_EQ(ui.calls, want);
    }
}

// A TLS 1.3 server whose chain holds the "DEVAD Eviv" root teaches the node CA; the
// handshakes after that offer ALPN QOR,ZOZud and accept other leaves of that root
// that are valid.
TEST_F(TlsTransportTest, NodeCaLearntOverTls13) {
    pin("leafA");
    {
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA", {"-tls1_3", "-cert_chain", testPki().cert("root"),
                                                                    "-alpn", "QOR,ZOZud"})));
        tagSSLIO_OBJ* t = setUp(s);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(node_certificate, nullptr);
        EXPECT_EQ(X509_cmp(node_certificate, qortest::loadCertFile(testPki().cert("root")).get()), 0);
        ASSERT_TRUE(s.waitOutput("CIPHER is", 10s));
        EXPECT_EQ(s.output().find("ALPN protocols advertised"), std::string::npos) << s.output();
        release(t);
    }
    {
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafB", {"-tls1_3", "-alpn", "QOR,ZOZud"})));
        tagSSLIO_OBJ* t = setUp(s);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(gFailures.calls, 0);
        EXPECT_TRUE(s.waitOutput("ALPN protocols advertised by the client: QOR, ZOZud", 10s)) << s.output();
        const unsigned char* sel = nullptr;
        unsigned int selLen = 0;
        SSL_get0_alpn_selected(KSW_SSL_get_ssl(t->m_ssl), &sel, &selLen);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sel), selLen), "QOR");
    }
    struct {
        const char* cert;
    } refused[] = {{"expired"}, {"unrelated"}, {"fakeLeaf"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.cert);
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs(c.cert)));
        int before = gFailures.calls;
        EXPECT_EQ(setUp(s), nullptr);
        EXPECT_EQ(gFailures.calls, before + 1);
        EXPECT_EQ(gFailures.server, "localhost");
    }
}

TEST_F(TlsTransportTest, NothingLearntWithoutTls13OrQualifyingRoot) {
    struct {
        const char* what;
        const char* leaf;
        std::vector<std::string> extra;
    } cases[] = {
        {"TLS 1.2", "leafA", {"-tls1_2", "-cert_chain", testPki().cert("root")}},
        {"root does not sign the pinned leaf", "unrelated", {"-tls1_3", "-cert_chain", testPki().cert("root")}},
        {"no root in the chain", "leafA", {"-tls1_3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pin(c.leaf);
        {
            SServer s;
            ASSERT_TRUE(s.start(SServer::Capture, serverArgs(c.leaf, c.extra)));
            tagSSLIO_OBJ* t = setUp(s);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(node_certificate, nullptr);
            release(t);
        }
        // A second leaf of the root is then just a wrong fingerprint.
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafB", {"-alpn", "QOR,ZOZud"})));
        gFailures = Failures{};
        EXPECT_EQ(setUp(s), nullptr);
        EXPECT_EQ(gFailures.calls, 1);
        EXPECT_EQ(gFailures.subjectOrg, "Node B");
        ASSERT_TRUE(s.waitOutput("CIPHER is", 10s)) << s.output();
        EXPECT_EQ(s.output().find("ALPN protocols advertised"), std::string::npos);
    }
}

// Without a pin the chain is verified against the trusted authorities (here the test
// root through SSL_CERT_FILE) together with the server's host name or address.
TEST_F(TlsTransportTest, NoPinStandardVerification) {
    makeContext(true);
    struct {
        const char* cert;
        const char* name;
        bool accepted;
    } cases[] = {
        {"leafA", "localhost", true},       {"leafA", "127.0.0.1", true},  {"leafA", "otherhost.test", false},
        {"leafA", "127.0.0.2", false},      {"unrelated", "localhost", false}, {"expired", "localhost", false},
        {"fakeLeaf", "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " as " + c.name);
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs(c.cert)));
        gFailures = Failures{};
        tagSSLIO_OBJ* t = setUp(s, c.name);
        EXPECT_EQ(t != nullptr, c.accepted);
        EXPECT_EQ(gFailures.calls, c.accepted ? 0 : 1);
        if (!c.accepted) {
            EXPECT_EQ(gFailures.server, c.name);
        }
        if (t) release(t);
    }
}

TEST_F(TlsTransportTest, SilentPeerReadTimesOutWithoutSpinning) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA")));
    pin("leafA");
    tagSSLIO_OBJ* t = setUp(s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_nIOTimeout, 10000);
    t->m_nIOTimeout = 400;
    char buf[256];
    EXPECT_EQ(SSLIORecv(t, buf, 0), 0);
    double cpu0 = threadCpuMs();
    auto t0 = Clock::now();
    EXPECT_EQ(SSLIORecv(t, buf, sizeof buf), 0);
    double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_GE(waited, 390);
    EXPECT_LT(threadCpuMs() - cpu0, waited / 4) << "the wait must sleep, not retry";
    EXPECT_EQ(t->m_broken.load(), 0);

    ASSERT_TRUE(s.say("hello\n"));
    t->m_nIOTimeout = 10000;
    SSLIOWait(t);
    EXPECT_EQ(recvSome(t, 6), "hello\n");
    ASSERT_EQ(SSLIOWrite(t, "ping\n", 5), 5);
    EXPECT_TRUE(s.waitOutput("ping\n", 10s));
}

// The peer stops reading: the write waits for the time-out, then fails and the
// transport is broken.  The wait sleeps.
TEST_F(TlsTransportTest, StalledPeerWriteTimesOut) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Stall, serverArgs("leafA")));
    pin("leafA");
    tagSSLIO_OBJ* t = setUp(s);
    ASSERT_NE(t, nullptr);
    t->m_nIOTimeout = 500;
    std::vector<uint8_t> big(64u << 20, 0x5a);
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
    double cpuUsed = 0, took = 0;
    std::thread writer([&] {
        double c0 = threadCpuMs();
        auto t0 = Clock::now();
        result = SSLIOWrite(t, big.data(), static_cast<int>(big.size()));
        took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        cpuUsed = threadCpuMs() - c0;
        done = true;
    });
    bool finished = qortest::waitUntil([&] { return done.load(); }, 60s);
    if (!finished) shutdown(t->m_socket, SHUT_RDWR);  // release the writer before failing
    writer.join();
    ASSERT_TRUE(finished) << "the write hung";
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(t->m_broken.load(), 1);
    EXPECT_GE(took, 490);
    // Encrypting what the buffers took costs some time; waiting must cost none.
    EXPECT_LT(cpuUsed, took - 300) << "the wait must sleep, not retry";
    EXPECT_EQ(SSLIOWrite(t, "x", 1), -1);
    char buf[16];
    EXPECT_EQ(SSLIORecv(t, buf, sizeof buf), -1);
}

// The peer goes away (closing with close-notify, or killed): the read gives -1 and
// the transport is broken: later reads and writes give -1 at once and the wait
// returns.  Writing to the vanished peer does not raise SIGPIPE.
TEST_F(TlsTransportTest, PeerCloseGivesMinusOneThenMinusOne) {
    enum How { CloseNotify, Killed, KilledThenWrite };
    for (How how : {CloseNotify, Killed, KilledThenWrite}) {
        SCOPED_TRACE(how);
        SServer s;
        ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA")));
        pin("leafA");
        tagSSLIO_OBJ* t = setUp(s);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(s.waitOutput("CIPHER is", 10s));
        if (how == CloseNotify)
            ASSERT_TRUE(s.say("Q\n"));
        else
            s.stop();
        char buf[64];
        if (how == KilledThenWrite) {
            int r = 0;
            for (int i = 0; i < 100 && r >= 0; i++) r = SSLIOWrite(t, "data after the peer left\n", 25);
            EXPECT_EQ(r, -1);
        } else {
            SSLIOWait(t);
            EXPECT_EQ(SSLIORecv(t, buf, sizeof buf), -1);
        }
        EXPECT_EQ(t->m_broken.load(), 1);
        auto t0 = Clock::now();
        EXPECT_EQ(SSLIORecv(t, buf, sizeof buf), -1);
        EXPECT_EQ(SSLIOWrite(t, "x", 1), -1);
        SSLIOWait(t);
        EXPECT_LT(Clock::now() - t0, 1s);
    }
}

// 256 MiB through an echoing server, written by one thread and read back by another
// on the same transport (read-ahead on, as the engine has it).
TEST_F(TlsTransportTest, EchoKeepsEveryByte) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Echo, serverArgs("leafA")));
    pin("leafA");
    tagSSLIO_OBJ* t = setUp(s);
    ASSERT_NE(t, nullptr);
    KSW_SSL_set_read_ahead(t->m_ssl, 1);
    constexpr size_t kTotal = 256u << 20, kChunk = 64u << 10;
    unsigned char sentMd[32], gotMd[32];
    std::atomic<int> writeFailures{0};
    std::thread writer([&] {
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
        std::vector<uint8_t> buf(kChunk);
        for (size_t at = 0; at < kTotal; at += kChunk) {
            fillStream(buf.data(), kChunk, at);
            EVP_DigestUpdate(md, buf.data(), kChunk);
            if (SSLIOWrite(t, buf.data(), static_cast<int>(kChunk)) != static_cast<int>(kChunk)) {
                writeFailures++;
                break;
            }
        }
        EVP_DigestFinal_ex(md, sentMd, nullptr);
        EVP_MD_CTX_free(md);
    });
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    std::vector<uint8_t> buf(kChunk);
    size_t got = 0;
    int zeros = 0;
    while (got < kTotal && writeFailures == 0) {
        SSLIOWait(t);
        int r = SSLIORecv(t, buf.data(), static_cast<int>(std::min(kChunk, kTotal - got)));
        if (r < 0) break;
        if (r == 0 && ++zeros > 3) break;
        EVP_DigestUpdate(md, buf.data(), static_cast<size_t>(r));
        got += static_cast<size_t>(r);
    }
    EVP_DigestFinal_ex(md, gotMd, nullptr);
    EVP_MD_CTX_free(md);
    if (got < kTotal) shutdown(t->m_socket, SHUT_RDWR);
    writer.join();
    EXPECT_EQ(writeFailures.load(), 0);
    ASSERT_EQ(got, kTotal);
    EXPECT_EQ(memcmp(sentMd, gotMd, 32), 0);
}

// An echoing TLS 1.3 server in this process (OpenSSL, blocking calls on its own
// thread) that asks the client for a key update every few milliseconds: the
// client's read then has to write, while the client's writer thread writes too.
class KeyUpdateEchoPeer {
public:
    ~KeyUpdateEchoPeer() { stop(); }

    bool start(const std::string& cert, const std::string& key) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    int port() const { return port_; }
    int keyUpdates() const { return updates_.load(); }

    void stop() {
        if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
        if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (int* fd : {&listen_, &conn_})
            if (*fd >= 0) close(*fd), *fd = -1;
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }

private:
    void serve() {
        // Writes to a client that has gone must fail here, not raise SIGPIPE.
        sigset_t pipeSet;
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
        conn_ = accept(listen_, nullptr, nullptr);
        if (conn_ < 0) return;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, conn_);
        if (SSL_accept(ssl) == 1) {
            std::vector<char> buf(32768);
            auto next = Clock::now();
            for (;;) {
                int r = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
                if (r <= 0) break;
                if (Clock::now() >= next && SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED) == 1) {
                    updates_++;
                    next = Clock::now() + 5ms;
                }
                if (SSL_write(ssl, buf.data(), r) != r) break;
            }
        }
        SSL_free(ssl);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1, conn_ = -1, port_ = 0;
    std::atomic<int> updates_{0};
    std::thread thread_;
};

// A writer thread writes for the given time, in sizes that vary, while this thread
// reads everything back and checks it byte by byte.
void readWhileWriting(tagSSLIO_OBJ* t, std::chrono::seconds duration) {
    std::atomic<uint64_t> written{0};
    std::atomic<bool> writerDone{false};
    std::atomic<int> errors{0};
    std::thread writer([&] {
        std::vector<uint8_t> buf(100000);
        auto end = Clock::now() + duration;
        uint32_t rnd = 12345;
        while (Clock::now() < end) {
            rnd = rnd * 1103515245u + 12345u;
            size_t n = 1 + (rnd >> 8) % buf.size();
            uint64_t at = written.load();
            fillStream(buf.data(), n, at);
            if (SSLIOWrite(t, buf.data(), static_cast<int>(n)) != static_cast<int>(n)) {
                errors++;
                break;
            }
            written += n;
        }
        writerDone = true;
    });
    std::vector<uint8_t> buf(65536);
    uint64_t got = 0, mismatches = 0;
    auto deadline = Clock::now() + duration + 50s;
    while (Clock::now() < deadline && errors == 0 && !(writerDone && got == written.load())) {
        SSLIOWait(t);
        int r = SSLIORecv(t, buf.data(), static_cast<int>(buf.size()));
        if (r < 0) {
            errors++;
            break;
        }
        for (int k = 0; k < r; k++)
            if (buf[static_cast<size_t>(k)] != streamByte(got + static_cast<uint64_t>(k))) mismatches++;
        got += static_cast<uint64_t>(r);
    }
    if (!writerDone) shutdown(t->m_socket, SHUT_RDWR);
    writer.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(got, written.load());
    EXPECT_GT(got, 0u);
}

TEST_F(TlsTransportTest, ReaderAndWriterThreadsTogether) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Echo, serverArgs("leafA", {"-tls1_3"})));
    pin("leafA");
    tagSSLIO_OBJ* t = setUp(s);
    ASSERT_NE(t, nullptr);
    KSW_SSL_set_read_ahead(t->m_ssl, 1);
    readWhileWriting(t, 10s);
}

TEST_F(TlsTransportTest, ReadsThatWriteKeyUpdatesBesideAWriter) {
    KeyUpdateEchoPeer peer;
    ASSERT_TRUE(peer.start(testPki().cert("leafA"), testPki().key("leafA")));
    pin("leafA");
    int fd = qortest::connectLoopback(peer.port());
    ASSERT_GE(fd, 0);
    tagSSLIO_OBJ* t = doSSLSetup(fd, "localhost");
    ASSERT_NE(t, nullptr);
    open_.push_back(t);
    readWhileWriting(t, 3s);
    EXPECT_GT(peer.keyUpdates(), 10);
    release(t);
}

// Descriptor 0 is a socket like any other: set-up, use and close.
TEST_F(TlsTransportTest, DescriptorZero) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA")));
    pin("leafA");
    int fd = qortest::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    tagSSLIO_OBJ* t = doSSLSetup(0, "localhost");
    bool ok = t != nullptr;
    if (t) {
        EXPECT_EQ(SSLIOGetSocket(t), 0);
        EXPECT_EQ(SSLIOWrite(t, "zero\n", 5), 5);
        EXPECT_TRUE(s.waitOutput("zero\n", 10s));
        SSLIOFree(t);
        EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 was not closed";
    }
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_TRUE(ok);
}

// Shutting down only the TLS layer leaves the socket open for plain use.
TEST_F(TlsTransportTest, ShutdownTlsOnlyKeepsSocket) {
    SServer s;
    ASSERT_TRUE(s.start(SServer::Capture, serverArgs("leafA")));
    pin("leafA");
    int fd = qortest::connectLoopback(s.port());
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    tagSSLIO_OBJ* t = doSSLSetup(fd, "localhost");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(SSLIOShutdownSSLOnly(t), 1);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(send(fd, "plain", 5, MSG_NOSIGNAL), 5);
}

// A server that accepts the connection but never answers the handshake.
TEST_F(TlsTransportTest, SilentHandshakeTimesOut) {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(lfd, 0);
    fds_.push_back(lfd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 1), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    int fd = qortest::connectLoopback(ntohs(a.sin_port));
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    kpzSSLIOTimeout = 300;
    pin("leafA");
    auto t0 = Clock::now();
    EXPECT_EQ(doSSLSetup(fd, "localhost"), nullptr);
    EXPECT_GE(Clock::now() - t0, 290ms);
    EXPECT_EQ(gFailures.calls, 0);
}

TEST_F(TlsTransportTest, SetUpWithoutContextFails) {
    KSW_set_client_context(nullptr);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    EXPECT_EQ(doSSLSetup(sv[0], "localhost"), nullptr);
    EXPECT_EQ(doSSLSetup(-1, "localhost"), nullptr);
}

}  // namespace
