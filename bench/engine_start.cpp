// engine_start up to QueryDesktop sent, over loopback with both TLS handshakes (the
// proxy manager's cookie step and the session's TLS), beside the cost of two TLS
// handshakes as `openssl s_time -new` measures them against `openssl s_server` with
// the same certificate.  The server of engine_start is a thread in this process that
// speaks the pre-handshake, both handshakes and the connection set-up with plain
// blocking OpenSSL calls, and reads QueryDesktop.
// The machine may be shared: rounds alternate the two sides, and the table gives
// median and range of the rounds.
// bench-libs: qor_engine qor_media qor_foundation
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/user_dirs.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "round_timer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int listenLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

bool readAll(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool sslReadAll(SSL* s, void* buf, int n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        int r = SSL_read(s, p, n);
        if (r <= 0) return false;
        p += r;
        n -= r;
    }
    return true;
}

// The proxy manager's reply header: magic "TP", code 0, the request id echoed, the
// big-endian length of the whole reply.
void pmReply(const uint8_t* request, uint8_t* out, uint32_t extra) {
    out[0] = 'T';
    out[1] = 'P';
    out[2] = 0;
    out[3] = 0;
    memcpy(out + 4, request + 4, 4);
    const uint32_t be = htonl(12 + extra);
    memcpy(out + 8, &be, 4);
}

// One session as the server sees it, up to QueryDesktop; then waits for the close.
void serveOne(SSL_CTX* ctx, int fd, std::atomic<int>* done) {
    uint8_t h[12], reply[13];
    bool ok = readAll(fd, h, 12);  // the probe
    pmReply(h, reply, 0);
    ok = ok && send(fd, reply, 12, 0) == 12;
    SSL* s = SSL_new(ctx);
    SSL_set_fd(s, fd);
    ok = ok && SSL_accept(s) == 1 && sslReadAll(s, h, 12);
    uint32_t lenBe = 0;
    memcpy(&lenBe, h + 8, 4);
    std::vector<uint8_t> cookie(ok ? ntohl(lenBe) - 12 : 0);
    ok = ok && sslReadAll(s, cookie.data(), int(cookie.size()));
    pmReply(h, reply, 1);
    reply[12] = 1;  // go on with TLS
    ok = ok && SSL_write(s, reply, 13) == 13;
    SSL_set_quiet_shutdown(s, 1);
    SSL_free(s);  // back to plain text without a close_notify, as the client does
    s = SSL_new(ctx);
    SSL_set_fd(s, fd);
    uint8_t setup[24];
    ok = ok && SSL_accept(s) == 1 && sslReadAll(s, setup, 24);
    uint8_t accept[8 + 32] = {1, 0, 11, 0, 0, 0, 8, 0};
    const uint32_t mask = 0x001FFFFF;
    memcpy(accept + 16, &mask, 4);
    ok = ok && SSL_write(s, accept, sizeof accept) == int(sizeof accept);
    uint8_t query[8];
    ok = ok && sslReadAll(s, query, 8);
    done->fetch_add(ok ? 1 : 0);
    uint8_t sink[256];
    while (SSL_read(s, sink, sizeof sink) > 0) {
    }
    SSL_set_quiet_shutdown(s, 1);
    SSL_free(s);
    close(fd);
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    char dirTemplate[] = "/tmp/qor-bench-start-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string cert = dir + "/c.pem", key = dir + "/k.pem";
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key + " -out " + cert +
        " -subj /CN=localhost -days 2 2>/dev/null");
    const std::string pin = run("openssl x509 -in " + cert + " -noout -fingerprint -sha256 | sed 's/.*=//; s/://g'");

    KpzUtilSetLogLevel(0);
    SSLIOInit();
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(client, TLS1_3_VERSION);
    SSL_CTX_set_options(client, SSL_OP_ALL | SSL_OP_NO_TICKET);
    KSW_set_client_context(client);
    SSL_CTX_free(client);
    std::string pinHex = pin;
    while (!pinHex.empty() && (pinHex.back() == '\n' || pinHex.back() == '\r')) pinHex.pop_back();
    SSLIOSetFingerPrint(pinHex.c_str());
    CONFIGsetSSLAvailable(1);

    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(server, TLS1_3_VERSION);
    SSL_CTX_use_certificate_chain_file(server, cert.c_str());
    SSL_CTX_use_PrivateKey_file(server, key.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_set_num_tickets(server, 0);
    int port = 0;
    const int lfd = listenLoopback(&port);
    std::atomic<int> served{0};
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop) {
            int fd = accept(lfd, nullptr, nullptr);
            if (fd < 0) continue;
            std::thread(serveOne, server, fd, &served).detach();
        }
    });
    const std::string address = "127.0.0.1:" + std::to_string(port);

    // The reference: openssl s_server with the same certificate, s_time making new
    // connections (TLS 1.3, full handshakes) for a fixed wall time.
    int sport = 0;
    const int probe = listenLoopback(&sport);
    close(probe);
    const pid_t sserver = fork();
    if (sserver == 0) {
        const std::string accept = "127.0.0.1:" + std::to_string(sport);
        int devnull = open("/dev/null", 0);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-tls1_3", "-num_tickets", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // s_server binds

    constexpr int kRounds = 7, kStarts = 20;
    std::vector<double> ours, reference;
    int failures = 0;
    for (int r = 0; r < kRounds; r++) {
        auto measureOurs = [&] {
            double total = 0;
            for (int i = 0; i < kStarts; i++) {
                const auto t0 = Clock::now();
                const int res = engine_start(address.c_str(), "bench-cookie", nullptr, 0);
                total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                if (res != ENGINE_START_OK) failures++;
                engine_shutdown();
            }
            ours.push_back(total / kStarts);
        };
        auto measureReference = [&] {
            const auto t0 = Clock::now();
            const std::string out = run("openssl s_time -connect 127.0.0.1:" + std::to_string(sport) +
                                        " -new -time 2 2>/dev/null");
            const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            // "N connections in X.XXs; ..." : the first count is the handshakes made.
            const size_t at = out.find(" connections in ");
            long n = 0;
            if (at != std::string::npos) {
                size_t b = out.rfind('\n', at);
                n = strtol(out.c_str() + (b == std::string::npos ? 0 : b + 1), nullptr, 10);
            }
            if (n > 0) reference.push_back(2.0 * wall / double(n));
        };
        if (r & 1) {
            measureReference();
            measureOurs();
        } else {
            measureOurs();
            measureReference();
        }
    }
    stop = true;
    shutdown(lfd, SHUT_RDWR);
    close(lfd);
    acceptor.join();
    kill(sserver, SIGTERM);
    waitpid(sserver, nullptr, 0);
    run("rm -rf " + dir);

    auto line = [](const char* name, const std::vector<double>& v) {
        if (v.empty()) {
            printf("  %-44s no figures\n", name);
            return;
        }
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        printf("  %-44s median %8.3f ms  range %8.3f .. %-8.3f\n", name, medianOf(v), *lo, *hi);
    };
    printf("engine_start to QueryDesktop sent, loopback, cookie step and session TLS (%d rounds)\n", kRounds);
    line("two handshakes (openssl s_time -new, x2)", reference);
    line("engine_start (pre-handshake, 2 TLS, set-up)", ours);
    if (!reference.empty() && !ours.empty())
        printf("  ratio engine_start / two handshakes: x%.2f (goal at most x1.5)\n", medianOf(ours) / medianOf(reference));
    printf("  failed starts: %d, sessions served: %d\n", failures, served.load());
    return failures ? 1 : 0;
}
