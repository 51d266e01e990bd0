// Pointer motion from the GUI call to the bytes on the wire, paced at 1 kHz: the
// notification (engine_notify -> async queue -> engine task -> send and flush on a
// loopback TCP connection, read by the peer) beside a bare send() of the same 8 bytes
// on another loopback connection, in the same run.  Samples of the two alternate;
// each round gives one p99 (and median) per side; the summary is the median and range
// of the rounds.
// bench-libs: qor_engine qor_media qor_foundation
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/notify.h"
#include "engine/pio.h"
#include "foundation/log.h"

namespace {

using Clock = std::chrono::steady_clock;

int listener(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool readExactly(int fd, uint8_t* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void* engineLoop(void* ctx) {
    PioPtr pio = pioGet();
    event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
    pioCleanupRelease(&pio);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 7;
    const int samples = argc > 2 ? atoi(argv[2]) : 1000;  // per side and round, at 1 kHz
    kpzSetLogCallback([](const char*, int) {});

    // Our path: the session connection over loopback, with its engine thread.
    int port = 0;
    const int lfd = listener(&port);
    SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(port)).c_str());
    const int peer = accept(lfd, nullptr, nullptr);
    PioPtr pio = pioCreate(s);
    pio->state = PIO_STATE_PLOVA;
    pio->sio.flush_margin = 8192;
    noDelay(pio->sio.sock);
    SioContext engine = sioContext_init();
    pio->sio.sc = engine;
    pthread_rwlock_wrlock(&pioLock);
    SharedPio = pio;
    pthread_rwlock_unlock(&pioLock);
    pthread_create(&engine->thread, nullptr, engineLoop, engine);

    // The reference: a bare send on another loopback connection.
    int port2 = 0;
    const int lfd2 = listener(&port2);
    const int bare = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port2));
    connect(bare, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int barePeer = accept(lfd2, nullptr, nullptr);
    noDelay(bare);

    const uint8_t motion[8] = {128, 9, 2, 0, 10, 0, 20, 0};
    std::vector<double> oursP99, bareP99, oursMed, bareMed;
    uint8_t buf[8];
    auto next = Clock::now();
    for (int r = 0; r < rounds; r++) {
        std::vector<double> ours, ref;
        for (int i = 0; i < 2 * samples; i++) {
            next += std::chrono::microseconds(500);  // the two sides alternate: 1 kHz each
            std::this_thread::sleep_until(next);
            const bool usOn = ((i + r) & 1) == 0;
            const auto t0 = Clock::now();
            if (usOn) {
                EngineNotify n;
                memset(&n, 0, sizeof n);
                n.type = GUI_POINTER_EVENT;
                n.u.pointer = {9, 10 + (i & 255), 20};
                engine_notify(&n);
                if (!readExactly(peer, buf, 8)) return 1;
            } else {
                if (send(bare, motion, sizeof motion, 0) != 8 || !readExactly(barePeer, buf, 8)) return 1;
            }
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            (usOn ? ours : ref).push_back(us);
        }
        oursP99.push_back(quantile(ours, 0.99));
        bareP99.push_back(quantile(ref, 0.99));
        oursMed.push_back(quantile(ours, 0.5));
        bareMed.push_back(quantile(ref, 0.5));
    }
    auto line = [](const char* name, const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        printf("  %-40s median %8.1f us  range %8.1f .. %-8.1f\n", name, quantile(v, 0.5), *lo, *hi);
    };
    printf("pointer motion, GUI call to bytes read by the peer, 1 kHz, %d rounds x %d samples a side\n", rounds,
           samples);
    line("bare send, p99", bareP99);
    line("engine_notify, p99", oursP99);
    line("bare send, median", bareMed);
    line("engine_notify, median", oursMed);
    printf("  p99 ratio (medians of the rounds): x%.2f\n", quantile(oursP99, 0.5) / quantile(bareP99, 0.5));

    sioContext_stop(engine);
    pthread_rwlock_wrlock(&pioLock);
    SharedPio = nullptr;
    engineNotifyRelease(pio);
    sioClose(&pio->sio);
    pthread_rwlock_unlock(&pioLock);
    sioContext_destroy(engine, nullptr, nullptr);
    close(peer);
    close(lfd);
    close(bare);
    close(barePeer);
    close(lfd2);
    return 0;
}
