// TLS loopback throughput in 64 KiB steps: the transport (SSLIOWrite / SSLIORecv,
// non-blocking socket, mutex around every TLS call) beside a bare blocking
// SSL_write / SSL_read loop, same cipher (TLS 1.3 AES-128-GCM), same peer: a thread
// in this process that reads or writes with plain blocking OpenSSL calls.
// The machine may be shared: five repetitions run in random interleaved order and
// the closing table gives median and range.
// bench-libs: qor_foundation
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"

namespace {

constexpr int kChunk = 64 * 1024;
constexpr const char* kSuite = "TLS_AES_128_GCM_SHA256";

// A self-signed P-256 server certificate made in memory, and its pin.
struct ServerIdentity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pinHex;
    ServerIdentity() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        X509_NAME* n = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
        X509_set_issuer_name(cert, n);
        X509_sign(cert, key, EVP_sha256());
        unsigned char md[32];
        unsigned int len = 0;
        X509_digest(cert, EVP_sha256(), md, &len);
        char hex[3];
        for (unsigned i = 0; i < len; i++) {
            snprintf(hex, sizeof hex, "%02x", md[i]);
            pinHex += hex;
        }
    }
};

ServerIdentity& identity() {
    static ServerIdentity id;
    return id;
}

SSL_CTX* serverContext() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(c, kSuite);
        SSL_CTX_use_certificate(c, identity().cert);
        SSL_CTX_use_PrivateKey(c, identity().key);
        SSL_CTX_set_num_tickets(c, 0);
        return c;
    }();
    return ctx;
}

SSL_CTX* clientContext() {
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
        SSL_CTX_set_ciphersuites(c, kSuite);
        SSL_CTX_set_options(c, SSL_OP_ALL | SSL_OP_NO_TICKET);
        return c;
    }();
    return ctx;
}

// A connected loopback pair: the client descriptor and the accepted one.
bool loopbackPair(int* client, int* server) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (l >= 0) close(l);
        return false;
    }
    *client = socket(AF_INET, SOCK_STREAM, 0);
    bool ok = connect(*client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    *server = ok ? accept(l, nullptr, nullptr) : -1;
    close(l);
    int one = 1;
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return ok && *server >= 0;
}

enum class Dir { ClientWrites, ClientReads };

// The peer: accepts TLS on its descriptor, then drains or floods until the
// connection ends.
void peerLoop(int fd, Dir dir) {
    SSL* ssl = SSL_new(serverContext());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        std::vector<char> buf(kChunk, 'p');
        if (dir == Dir::ClientWrites) {
            while (SSL_read(ssl, buf.data(), kChunk) > 0) {
            }
        } else {
            while (SSL_write(ssl, buf.data(), kChunk) > 0) {
            }
        }
    }
    SSL_free(ssl);
    close(fd);
}

// Client side: our transport or a bare blocking SSL connection.
struct Client {
    tagSSLIO_OBJ* transport = nullptr;
    SSL* bare = nullptr;
    int fd = -1;
};

bool connectClient(bool ours, int fd, Client* c) {
    c->fd = fd;
    if (ours) {
        c->transport = doSSLSetup(fd, "bench");
        if (c->transport) KSW_SSL_set_read_ahead(c->transport->m_ssl, 1);
        return c->transport != nullptr;
    }
    c->bare = SSL_new(clientContext());
    SSL_set_fd(c->bare, fd);
    return SSL_connect(c->bare) == 1;
}

void closeClient(Client* c) {
    if (c->transport) {
        SSLIOFree(c->transport);  // closes the descriptor
    } else {
        SSL_free(c->bare);
        close(c->fd);
    }
    c->transport = nullptr;
    c->bare = nullptr;
}

void runThroughput(benchmark::State& state, bool ours, Dir dir) {
    KSW_Init();
    KSW_set_client_context(clientContext());
    SSLIOSetFingerPrint(identity().pinHex.c_str());
    int cfd, sfd;
    if (!loopbackPair(&cfd, &sfd)) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::thread peer(peerLoop, sfd, dir);
    Client c;
    if (!connectClient(ours, cfd, &c)) {
        state.SkipWithError("handshake failed");
        closeClient(&c);
        peer.join();
        return;
    }
    std::vector<char> buf(kChunk, 'c');
    int64_t bytes = 0;
    for (auto _ : state) {
        int r;
        if (dir == Dir::ClientWrites)
            r = ours ? SSLIOWrite(c.transport, buf.data(), kChunk) : SSL_write(c.bare, buf.data(), kChunk);
        else
            r = ours ? SSLIORecv(c.transport, buf.data(), kChunk) : SSL_read(c.bare, buf.data(), kChunk);
        if (r <= 0) {
            state.SkipWithError("I/O failed");
            break;
        }
        bytes += r;
    }
    state.SetBytesProcessed(bytes);
    closeClient(&c);  // the peer's next read or write fails
    peer.join();
    KSW_Exit();
}

void BM_TlsWrite_Transport(benchmark::State& s) { runThroughput(s, true, Dir::ClientWrites); }
void BM_TlsWrite_BareSSL(benchmark::State& s) { runThroughput(s, false, Dir::ClientWrites); }
void BM_TlsRead_Transport(benchmark::State& s) { runThroughput(s, true, Dir::ClientReads); }
void BM_TlsRead_BareSSL(benchmark::State& s) { runThroughput(s, false, Dir::ClientReads); }

BENCHMARK(BM_TlsWrite_Transport)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_TlsWrite_BareSSL)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_TlsRead_Transport)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_TlsRead_BareSSL)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);  // the bare reference writes with write(2)
    return benchMain(argc, argv,
                     {
                         {"client writes", "BM_TlsWrite_Transport", "BM_TlsWrite_BareSSL"},
                         {"client reads", "BM_TlsRead_Transport", "BM_TlsRead_BareSSL"},
                     });
}
