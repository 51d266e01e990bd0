// bench-libs: qor_foundation
//
// Loopback throughput of 64 KiB sends through a Sio against plain blocking send()
// calls on a socket of the same kind, with a reader thread draining the other end.
// Both also report the write system calls they made per MiB (counted by a wrapper
// of send() in this program).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_reporter.h"

#include "foundation/sio.h"

namespace {
// Each benchmark builds its own listener with a reader thread, connects to it, and times 64 KiB
// sends from the benchmark thread. Both paths add to this one process-wide counter, so a run reads
// it before and after its loop and reports the difference. The sending end has to be closed before
// the listener object goes out of scope, because its destructor waits for the reader to finish.
std::atomic<uint64_t> sendCalls{0};
}

// Every send() of this program, the layer's included, passes here.
extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    sendCalls.fetch_add(1, std::memory_order_relaxed);
    // With a null address, sendto acts as send on a connected socket; the raw system call keeps
    // this wrapper from calling itself.
    return syscall(SYS_sendto, fd, buf, n, flags, nullptr, 0);
}

namespace {

constexpr int kSend = 64 * 1024;

// A loopback listener with a thread that accepts one connection and drains it.
class Drain {
public:
    Drain() {
        lfd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        // The bind left the port at 0, so the kernel picked a free one, which has to be read back
        // here.
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        listen(lfd_, 4);
        thread_ = std::thread([this] {
            int c = accept(lfd_, nullptr, nullptr);
            std::vector<char> buf(1 << 20);
            while (c >= 0 && recv(c, buf.data(), buf.size(), 0) > 0) {
            }
            if (c >= 0) close(c);
        });
    }
    ~Drain() {
        // The reader returns once recv gives 0 or an error, so this blocks until the peer has
        // closed. The listening descriptor is closed only afterwards, since the thread accepts on
        // it.
        thread_.join();
        close(lfd_);
    }
    std::string text() const { return "127.0.0.1:" + std::to_string(port_); }
    uint16_t port() const { return port_; }

private:
    int lfd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void report(benchmark::State& state, uint64_t calls) {
    // For example, 16 iterations make 1 MiB; 16 calls then give 16 writes per MiB, and 32 calls
    // give 32.
    double mib = static_cast<double>(state.iterations()) * kSend / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSend);
    state.counters["writes_per_MiB"] = mib > 0 ? static_cast<double>(calls) / mib : 0;
}

void BM_SioSend64K(benchmark::State& state) {
    Drain drain;
    SioPtr s = sioOpen("bench", drain.text().c_str());
    if (!s) {
        state.SkipWithError("cannot connect");
        return;
    }
    std::vector<uint8_t> data(kSend, 0x5A);
    // Read after connecting, so sends made while opening are not counted.
    uint64_t before = sendCalls.load();
    for (auto _ : state) {
        if (s->send(s, data.data(), kSend) != kSend) {
            state.SkipWithError("send failed");
            break;
        }
    }
    report(state, sendCalls.load() - before);
    sioClose(s);
}

void BM_PlainSend64K(benchmark::State& state) {
    Drain drain;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(drain.port());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot connect");
        close(fd);
        return;
    }
    std::vector<uint8_t> data(kSend, 0x5A);
    uint64_t before = sendCalls.load();
    for (auto _ : state) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t r = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            // A send may take only part of the block: after 40000 of 65536 bytes, the next call
            // offers the remaining 25536.
            done += static_cast<size_t>(r);
        }
        if (done != data.size()) {
            state.SkipWithError("send failed");
            break;
        }
    }
    report(state, sendCalls.load() - before);
    shutdown(fd, SHUT_WR);
    close(fd);
}

}  // namespace

// Wall-clock time includes the time send spends blocked on a full socket buffer, which the
// thread's CPU time would miss.
BENCHMARK(BM_SioSend64K)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PlainSend64K)->MinTime(1.0)->UseRealTime();

int main(int argc, char** argv) {
    return benchMain(argc, argv,
                     {
                      {"64 KiB sends", "BM_SioSend64K", "BM_PlainSend64K"},
                     });
}
