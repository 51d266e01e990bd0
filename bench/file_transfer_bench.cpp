// File transfers through the transfer handlers against plain loopback copies, in one
// run, over TCP on loopback to a peer thread of this program:
//   download: the peer sends 64 KiB transfer messages, each after the client's answer;
//             the client's handler writes the chunk and answers at once (read off the
//             socket and handed to the handler here, without the signal pump).
//   upload:   the handler reads 64 KiB, sends it, and sends the next chunk when the
//             peer answers.
//   reference, lock-step: the same 64 KiB chunks with a 4-byte answer after each,
//             written to (or read from) a file the same way;
//   reference, streaming: one write of the whole file through the socket.
//   real pump: the same transfers along the client's whole road on a plain TCP
//             session: the packet stages read the messages, the session handler
//             raises each to the GUI, the signal pump (its wake-up and its 100 ms
//             heartbeat, as the main window installs them; GTK on a private Xvfb)
//             hands it to the handler, and the engine loop sends the answer.
//   folders:  the tree of bench/dir_zip.sh uploaded and downloaded through the
//             handlers against the bare zip and unzip streams on the same tree and
//             zip -qr -6 / bsdtar -xf (reading standard input: the folder archive
//             is a stream, its central directory is empty).
// Rounds interleave the sides; medians are printed with each side's MB/s.
//
//   bench_file_transfer_bench [--mib N] [--rounds R] [--tree DIR] [--only TEXT]
//                             [--chunk-times 1]
// (--only: only the rows whose name holds TEXT, or one of several texts separated by
// ',', for a profile of one road.  --chunk-times 1: each round of the folder download
// also prints where its time went, chunk by chunk, beside the bare stream's time for
// the same chunks.)
// bench-libs: qor_test_support qor_dialogs qor_engine_x
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "dialogs/dialogs_install.h"
#include "dialogs/file_transfer.h"
#include "dialogs/transfer_files.h"
#include "foundation/dir_unzip_stream.h"
#include "foundation/dir_zip_stream.h"
#include "engine/plova_handlers.h"
#include "engine/session_handlers.h"
#include "engine/signals.h"
#include "foundation/log.h"
#include "gui/engine_monitor.h"
#include "gui/gui_state.h"
#include "support/notify_session.h"
#include "support/plova_session.h"
#include "support/xvfb_server.h"

namespace {

constexpr size_t kChunk = 65536;

double now();

// Per-chunk timestamps of the folder download (--chunk-times): the peer's reads of the
// client's answers and its sends of the chunks, the client's handler calls, and the
// bare stream's writes.  Each vector is written by one thread at a time.
struct ChunkTimes {
    bool on = false;
    std::vector<double> peerGot, peerSent;      // the peer read an answer / sent the next chunk
    std::vector<double> handlerIn, handlerOut;  // the client's handler began / returned
    std::vector<double> bare;                   // the bare stream's write of each chunk
    void clear() {
        for (auto* v : {&peerGot, &peerSent, &handlerIn, &handlerOut, &bare}) v->clear();
    }
};
ChunkTimes chunkTimes;
bool tracing = false;  // the folder download through the handlers is running
void mark(std::vector<double>& v) {
    if (tracing) v.push_back(now());
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool sendAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n) {
        const ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool recvAll(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n) {
        const ssize_t r = recv(fd, c, n, 0);
        if (r <= 0) return false;
        c += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void noDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A listening loopback socket and its port.
int listenLoopback(int* port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return s;
}

int connectLoopback(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    noDelay(s);
    return s;
}

// ---- The server's side of the conversation -------------------------------------------
// The peer sends each message's header and its data straight from the source in one
// call, and reads the client's requests in place: like the references' peers, it
// copies no chunk, so the rows differ by the client's side alone.

// Sends one transfer message (115) in the server's framing.
bool sendMessage(int fd, int direction, int type, int code, uint64_t size, const std::string& local,
                 const std::string& remote, const char* data, size_t datalen) {
    uint8_t m[24] = {};
    m[0] = static_cast<uint8_t>(direction);
    m[1] = static_cast<uint8_t>(type);
    m[3] = static_cast<uint8_t>(code);
    memcpy(&m[4], &size, 8);
    const uint32_t l = static_cast<uint32_t>(local.size()), r = static_cast<uint32_t>(remote.size()),
                   d = static_cast<uint32_t>(datalen);
    memcpy(&m[12], &l, 4);
    memcpy(&m[16], &r, 4);
    memcpy(&m[20], &d, 4);
    std::string head;
    const size_t total = sizeof m + l + r + datalen;
    head.push_back(static_cast<char>(115));
    if (total >= 255) {
        head.push_back(static_cast<char>(255));
        const uint32_t n = static_cast<uint32_t>(total);
        head.append(reinterpret_cast<const char*>(&n), 4);
    } else {
        head.push_back(static_cast<char>(total));
    }
    head.append(reinterpret_cast<const char*>(m), sizeof m);
    head += local;
    head += remote;
    iovec v[2] = {{head.data(), head.size()}, {const_cast<char*>(data ? data : ""), datalen}};
    msghdr msg{};
    msg.msg_iov = v;
    msg.msg_iovlen = 2;
    while (msg.msg_iovlen) {
        const ssize_t w = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (w <= 0) return false;
        size_t left = static_cast<size_t>(w);
        while (msg.msg_iovlen && left >= msg.msg_iov->iov_len) {
            left -= msg.msg_iov->iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen) {
            msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
            msg.msg_iov->iov_len -= left;
        }
    }
    return true;
}

// A byte stream read into one buffer, cut in place (the peer's reader and the
// client's stand-in pump share it).
class Reader {
public:
    explicit Reader(int fd) : fd_(fd), buf_(1 << 18) {}
    size_t held() const { return end_ - at_; }
    const uint8_t* data() const { return buf_.data() + at_; }
    void consume(size_t n) { at_ += n; }
    // Reads more, keeping `need` bytes from data() on room; false at the end.
    bool fill(size_t need) {
        if (at_ == end_) at_ = end_ = 0;
        if (buf_.size() - at_ < need) {
            memmove(buf_.data(), buf_.data() + at_, end_ - at_);
            end_ -= at_;
            at_ = 0;
            if (buf_.size() < need) buf_.resize(need);
        }
        if (end_ == buf_.size()) return true;
        const ssize_t r = recv(fd_, buf_.data() + end_, buf_.size() - end_, 0);
        if (r <= 0) return false;
        end_ += static_cast<size_t>(r);
        return true;
    }

private:
    int fd_;
    std::vector<uint8_t> buf_;
    size_t at_ = 0, end_ = 0;
};

// A request of the client, valid until the next one is read.
struct Request {
    const uint8_t* body = nullptr;  // from the direction on
    size_t len = 0;
};

// The client's requests, read one at a time.
class Requests {
public:
    explicit Requests(int fd) : in_(fd) {}
    // The next request of minor 90; false at the end.
    bool next(Request* out) {
        if (pending_) in_.consume(pending_);
        pending_ = 0;
        for (;;) {
            const uint8_t* b = in_.data();
            size_t need = 4;
            if (in_.held() >= 4) {
                size_t words = b[2] | b[3] << 8, header = 4;
                if (words == 0) {
                    need = 8;
                    if (in_.held() >= 8) {
                        words = b[4] | b[5] << 8 | b[6] << 16 | static_cast<size_t>(b[7]) << 24;
                        header = 8;
                    }
                }
                if (words != 0 || header == 8) {
                    const size_t total = std::max(words * 4, header);
                    need = total;
                    if (in_.held() >= total) {
                        if (b[1] == 90) {
                            out->body = b + header;
                            out->len = total - header;
                            pending_ = total;
                            return true;
                        }
                        in_.consume(total);
                        continue;
                    }
                }
            }
            if (!in_.fill(need)) return false;
        }
    }

private:
    Reader in_;
    size_t pending_ = 0;
};

int code(const Request& q) { return q.len > 3 ? q.body[3] : -1; }

// The length of a transfer request's data.
size_t dataLength(const Request& q) {
    uint16_t a, b;
    uint32_t d;
    if (q.len < 20) return 0;
    memcpy(&a, q.body + 12, 2);
    memcpy(&b, q.body + 14, 2);
    memcpy(&d, q.body + 16, 4);
    return 20 + size_t{a} + b + d <= q.len ? d : 0;
}

// Serves one download of `bytes` (a file, or a folder archive) to the client.
void serveDownload(int fd, int type, const std::string& bytes) {
    Requests req(fd);
    Request q;
    if (!req.next(&q) || code(q) != FT_PD_START) return;
    const std::string local = "l", remote = "r";
    sendMessage(fd, 1, type, FT_PD_READY, bytes.size(), local, remote, nullptr, 0);
    size_t sent = 0;
    while (req.next(&q)) {
        mark(chunkTimes.peerGot);
        if (code(q) != FT_PD_NEXT) return;
        if (sent >= bytes.size()) {
            sendMessage(fd, 1, type, FT_PD_DONE, bytes.size(), local, remote, nullptr, 0);
            return;
        }
        const size_t n = std::min(kChunk, bytes.size() - sent);
        sendMessage(fd, 1, type, FT_PD_DATA, bytes.size(), local, remote, bytes.data() + sent, n);
        mark(chunkTimes.peerSent);
        sent += n;
    }
}

// Takes one upload; the bytes received are counted.
size_t serveUpload(int fd, int type) {
    Requests req(fd);
    Request q;
    if (!req.next(&q) || code(q) != FT_PD_START) return 0;
    sendMessage(fd, 2, type, FT_PD_READY, 0, "l", "r", nullptr, 0);
    size_t got = 0;
    while (req.next(&q)) {
        if (code(q) != FT_PD_DATA) break;
        got += dataLength(q);
        sendMessage(fd, 2, type, FT_PD_NEXT, 0, "l", "r", nullptr, 0);
    }
    return got;
}

// ---- The client's side ----------------------------------------------------------------

// Hands every transfer message on the socket to the handler until the peer closes.
void pumpReplies(int fd) {
    Reader in(fd);
    for (;;) {
        size_t need = 2;
        while (in.held() >= 2) {
            const uint8_t* b = in.data();
            size_t head = 2, n = b[1];
            if (n == 255) {
                need = 6;
                if (in.held() < 6) break;
                n = b[2] | b[3] << 8 | b[4] << 16 | static_cast<size_t>(b[5]) << 24;
                head = 6;
            }
            need = head + n;
            if (in.held() < need) break;
            // The pump hands a copy followed by zero bytes, one block a message.
            uint8_t* payload = static_cast<uint8_t*>(malloc(n + 4));
            memcpy(payload, b + head, n);
            memset(payload + n, 0, 4);
            const bool transfer = b[0] == 115;
            in.consume(head + n);
            mark(chunkTimes.handlerIn);
            if (transfer) processProxyFTreply(payload, n);
            mark(chunkTimes.handlerOut);
            free(payload);
            need = 2;
        }
        if (!in.fill(need)) return;
    }
}

// One transfer through the handlers: a session to the peer, which runs `serve`.
template <typename Serve>
bool throughHandlers(int direction, int type, const std::string& local, Serve serve) {
    int port = 0;
    const int ls = listenLoopback(&port);
    if (ls < 0) return false;
    std::thread peer([&] {
        const int fd = accept(ls, nullptr, nullptr);
        if (fd < 0) return;
        noDelay(fd);
        serve(fd);
        shutdown(fd, SHUT_RDWR);
        close(fd);
    });
    bool ok = false;
    {
        qortest::NotifySession session(port);
        if (session.ok()) {
            noDelay(session.pio()->sio.sock);
            session.start();
            notify_transfer_file(direction, type, 0, FT_PD_START, 0, local.c_str(), "/srv/x", 0, nullptr);
            pumpReplies(session.pio()->sio.sock);
            ok = true;
            fileTransferSessionEnded();
            session.closeSocket();
        }
        peer.join();
    }
    close(ls);
    return ok;
}

// One transfer along the client's whole road: a packet-mode session to the peer,
// whose messages reach the handler through the session handler and the signal pump
// run by this thread's main loop; the answers leave from the engine loop.
template <typename Serve>
bool throughPump(int direction, int type, const std::string& local, Serve serve) {
    static const PlovaHandlerLayer layer = [] {
        PlovaHandlerLayer l{};
        for (const PlovaSlot& s : kPlovaSessionSlots)
            if (s.opcode == 115 || s.opcode == 116 || s.opcode == 119) l.plovaVector[s.opcode] = s.proc;
        return l;
    }();
    int port = 0;
    const int ls = listenLoopback(&port);
    if (ls < 0) return false;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        const int fd = accept(ls, nullptr, nullptr);
        if (fd >= 0) {
            noDelay(fd);
            serve(fd);
        }
        done = true;
        g_main_context_wakeup(nullptr);
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
            close(fd);
        }
    });
    bool ok = false;
    {
        qortest::PlovaSession session(port, &layer);
        if (session.ok()) {
            noDelay(session.pio()->sio.sock);
            notify_transfer_file(direction, type, 0, FT_PD_START, 0, local.c_str(), "/srv/x", 0, nullptr);
            while (!done) g_main_context_iteration(nullptr, TRUE);
            ok = true;
        } else {
            shutdown(ls, SHUT_RDWR);
        }
        fileTransferSessionEnded();
    }
    peer.join();
    close(ls);
    // What the session raised after the transfer's end is not carried over.
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    return ok;
}

// ---- The references -------------------------------------------------------------------

// A copy of `bytes` over loopback into the file `out`: in 64 KiB chunks each
// answered with 4 bytes (lockStep), or as one stream.
void loopbackDownload(const std::string& bytes, const std::string& out, bool lockStep) {
    int port = 0;
    const int ls = listenLoopback(&port);
    std::thread peer([&] {
        const int fd = accept(ls, nullptr, nullptr);
        noDelay(fd);
        char ack[4];
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            const size_t n = std::min(kChunk, bytes.size() - at);
            const uint32_t len = static_cast<uint32_t>(n);
            if (lockStep && !sendAll(fd, &len, 4)) break;
            if (!sendAll(fd, bytes.data() + at, n)) break;
            if (lockStep && !recvAll(fd, ack, 4)) break;
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    });
    const int fd = connectLoopback(port);
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<char> buf(kChunk);
    if (lockStep) {
        uint32_t len;
        while (recvAll(fd, &len, 4) && recvAll(fd, buf.data(), len)) {
            if (write(file, buf.data(), len) != static_cast<ssize_t>(len)) break;
            sendAll(fd, "next", 4);
        }
    } else {
        ssize_t r;
        while ((r = recv(fd, buf.data(), buf.size(), 0)) > 0)
            if (write(file, buf.data(), static_cast<size_t>(r)) != r) break;
    }
    close(file);
    close(fd);
    peer.join();
    close(ls);
}

// A copy of the file `in` over loopback to a peer that counts it.
void loopbackUpload(const std::string& in, bool lockStep) {
    int port = 0;
    const int ls = listenLoopback(&port);
    std::thread peer([&] {
        const int fd = accept(ls, nullptr, nullptr);
        noDelay(fd);
        std::vector<char> buf(kChunk);
        if (lockStep) {
            uint32_t len;
            while (recvAll(fd, &len, 4) && recvAll(fd, buf.data(), len)) sendAll(fd, "next", 4);
        } else {
            while (recv(fd, buf.data(), buf.size(), 0) > 0) {
            }
        }
        close(fd);
    });
    const int fd = connectLoopback(port);
    const int file = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(kChunk);
    ssize_t r;
    char ack[4];
    while ((r = read(file, buf.data(), buf.size())) > 0) {
        const uint32_t len = static_cast<uint32_t>(r);
        if (lockStep && !sendAll(fd, &len, 4)) break;
        if (!sendAll(fd, buf.data(), static_cast<size_t>(r))) break;
        if (lockStep && !recvAll(fd, ack, 4)) break;
    }
    shutdown(fd, SHUT_WR);
    close(file);
    if (!lockStep) {
        while (recv(fd, buf.data(), buf.size(), 0) > 0) {
        }
    }
    close(fd);
    peer.join();
    close(ls);
}

// ---- Folders --------------------------------------------------------------------------

// The archive our zip stream makes of the tree (kept when `out` is given, else only
// counted, as an upload sends it on).
size_t zipOf(const std::string& tree, std::string* out) {
    void* z = kpz_dir_zip_stream_create();
    if (!z || mz_stream_open(z, tree.c_str(), MZ_OPEN_MODE_READ) != MZ_OK) return 0;
    std::vector<char> buf(kChunk);
    int32_t n;
    size_t total = 0;
    while ((n = mz_stream_read(z, buf.data(), static_cast<int32_t>(buf.size()))) > 0) {
        if (out) out->append(buf.data(), n);
        total += static_cast<size_t>(n);
    }
    mz_stream_delete(&z);
    return total;
}

// The bare unzip stream fed the archive in 64 KiB chunks.
bool unzipInto(const std::string& archive, const std::string& dir) {
    void* u = kpz_dir_unzip_stream_create();
    if (!u || mkdir(dir.c_str(), 0700) != 0 || mz_stream_open(u, dir.c_str(), MZ_OPEN_MODE_WRITE) != MZ_OK) return false;
    for (size_t at = 0; at < archive.size(); at += kChunk) {
        const int32_t n = static_cast<int32_t>(std::min(kChunk, archive.size() - at));
        const double t0 = chunkTimes.on ? now() : 0;
        const int32_t w = mz_stream_write(u, archive.data() + at, n);
        if (chunkTimes.on) chunkTimes.bare.push_back(now() - t0);
        if (w < 0 && w != MZ_END_OF_STREAM) break;
    }
    const bool ok = static_cast<kpz_dir_unzip_stream*>(u)->state == UnzipDone;
    mz_stream_close(u);
    mz_stream_delete(&u);
    return ok;
}

int sh(const std::string& cmd) { return system(cmd.c_str()); }

struct Side {
    const char* name;
    std::vector<double> s;
};

// Rows are run when their name holds one of these texts, separated by ',' (all when
// empty).
std::string only;
bool wanted(const Side& side) {
    if (only.empty()) return true;
    for (size_t at = 0; at <= only.size();) {
        size_t end = only.find(',', at);
        if (end == std::string::npos) end = only.size();
        if (end > at && std::string_view(side.name).find(std::string_view(only).substr(at, end - at)) != std::string_view::npos)
            return true;
        at = end + 1;
    }
    return false;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each row: the median's MB/s and seconds, its ratio to the first row's median, and
// the range of the per-round ratios (the rows of one round ran under the same load).
void print(const char* title, double mb, std::vector<Side>& sides) {
    printf("%s (%.0f MB, medians of %zu rounds)\n", title, mb, sides[0].s.size());
    const double ref = median(sides[0].s);
    for (Side& x : sides) {
        if (x.s.empty()) continue;
        const double m = median(x.s);
        double lo = 0, hi = 0;
        if (x.s.size() == sides[0].s.size()) {
            std::vector<double> r;
            for (size_t i = 0; i < x.s.size(); ++i) r.push_back(sides[0].s[i] / x.s[i]);
            lo = *std::min_element(r.begin(), r.end());
            hi = *std::max_element(r.begin(), r.end());
        }
        printf("  %-48s %8.1f MB/s  %7.3f s  x%.2f of the first (rounds x%.2f-x%.2f)\n", x.name, mb / m, m,
               ref > 0 ? ref / m : 0.0, lo, hi);
    }
}

template <typename F>
void timed(Side& side, F f) {
    if (!wanted(side)) return;
    const double t0 = now();
    f();
    side.s.push_back(now() - t0);
}

// Sums (ms) and medians (us) of per-chunk spans.
void printSpan(const char* what, std::vector<double> v) {
    if (v.empty()) return;
    double sum = 0;
    for (double x : v) sum += x;
    std::sort(v.begin(), v.end());
    printf("    %-52s %8.1f ms  median %7.1f us  p90 %7.1f us\n", what, sum * 1e3, v[v.size() / 2] * 1e6,
           v[v.size() * 9 / 10] * 1e6);
}

// Where one folder download's time went.  The server's first message (3) is handled
// before any chunk, so handler call k + 1 takes chunk k, and the peer's read k is the
// answer of handler call k.
void printChunkTimes(int round) {
    const ChunkTimes& c = chunkTimes;
    const size_t calls = std::min(c.handlerIn.size(), c.handlerOut.size());
    const size_t chunks = std::min({c.bare.size(), c.peerSent.size(), calls ? calls - 1 : 0});
    if (chunks == 0) return;
    std::vector<double> handler, between, answerWay, peerSend, arrival;
    std::vector<double> bareSmall, oursSmall, bareLarge, oursLarge;
    for (size_t k = 0; k < calls; ++k) handler.push_back(c.handlerOut[k] - c.handlerIn[k]);
    for (size_t k = 0; k + 1 < calls; ++k) between.push_back(c.handlerIn[k + 1] - c.handlerOut[k]);
    for (size_t k = 0; k < std::min(calls, c.peerGot.size()); ++k) answerWay.push_back(c.peerGot[k] - c.handlerIn[k]);
    for (size_t k = 0; k < std::min(c.peerGot.size(), c.peerSent.size()); ++k)
        peerSend.push_back(c.peerSent[k] - c.peerGot[k]);
    for (size_t k = 0; k < chunks; ++k) {
        arrival.push_back(c.handlerIn[k + 1] - c.peerSent[k]);
        // A chunk's cycle: from its handler call to the next one.
        const double cycle = (k + 2 < calls ? c.handlerIn[k + 2] : c.handlerOut[k + 1]) - c.handlerIn[k + 1];
        // Chunks the bare stream unpacks in under 120 us are stored or incompressible data.
        (c.bare[k] < 120e-6 ? bareSmall : bareLarge).push_back(c.bare[k]);
        (c.bare[k] < 120e-6 ? oursSmall : oursLarge).push_back(cycle);
    }
    printf("  round %d, %zu chunks through the handlers, %.1f ms from the first message to the last\n", round, chunks,
           (c.handlerOut[calls - 1] - c.handlerIn[0]) * 1e3);
    printSpan("the handler (its answer, then the unpacking)", handler);
    printSpan("between two handler calls (receiving the next message)", between);
    printSpan("handler call to the peer reading its answer", answerWay);
    printSpan("the peer's read of the answer to its send of the chunk", peerSend);
    printSpan("the peer's send to the handler call", arrival);
    printSpan("bare stream, chunks it unpacks in under 120 us", bareSmall);
    printSpan("  the same chunks through the handlers (call to call)", oursSmall);
    printSpan("bare stream, the other chunks", bareLarge);
    printSpan("  the same chunks through the handlers (call to call)", oursLarge);
}

void printLoad(const char* when) {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) == 3) printf("load average %s: %.2f %.2f %.2f\n", when, l[0], l[1], l[2]);
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 1024;
    int rounds = 3;
    std::string tree;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--mib")) mib = strtoul(argv[i + 1], nullptr, 10);
        if (!strcmp(argv[i], "--rounds")) rounds = atoi(argv[i + 1]);
        if (!strcmp(argv[i], "--tree")) tree = argv[i + 1];
        if (!strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!strcmp(argv[i], "--chunk-times")) chunkTimes.on = atoi(argv[i + 1]) != 0;
    }
    signal(SIGPIPE, SIG_IGN);
    printLoad("at the start");
    KpzUtilSetLogLevel(KPZ_LOG_ERROR);
    TransferAsk quiet = transferAskBoxes();
    quiet.overwrite = [](GtkWidget*, const char*, int) { return true; };
    quiet.message = [](GtkWidget*, GtkMessageType, const char* text) { fprintf(stderr, "box: %s\n", text); };
    transferAsk = quiet;

    // The real pump needs the main window's GTK on a display of its own.
    qortest::XvfbServer xvfb;
    bool pump = false;
    if (xvfb.start()) {
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        pump = gtk_init_check(&argc, &argv);
    }
    guint heartbeat = 0;
    if (pump) {
        dialogsInstall();
        transferAsk = quiet;
        MainWnd = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        heartbeat = g_timeout_add(100, engine_monitor, nullptr);
        engineMonitorInstallWakeup();
    } else {
        fprintf(stderr, "no Xvfb or GTK: the rows through the real pump are left out\n");
    }

    char tmpl[] = "/tmp/qor_ft_bench.XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    std::string bytes(mib << 20, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        x = x * 1103515245u + 12345u;
        memcpy(&bytes[i], &x, std::min<size_t>(4, bytes.size() - i));
    }
    const std::string source = dir + "/source", target = dir + "/target", ref = dir + "/ref";
    {
        FILE* f = fopen(source.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    const double mb = static_cast<double>(bytes.size()) / 1e6;

    std::vector<Side> down = {{"loopback copy, 64 KiB lock-step", {}},
                              {"handlers, download (answer at once)", {}},
                              {"loopback copy, streaming", {}},
                              {"handlers through the real pump, download", {}}};
    std::vector<Side> up = {{"loopback copy, 64 KiB lock-step", {}},
                            {"handlers, upload (answer at once)", {}},
                            {"loopback copy, streaming", {}},
                            {"handlers through the real pump, upload", {}}};
    auto downloaded = [&](int r, const char* how) {
        struct stat sb;
        if (stat(target.c_str(), &sb) != 0 || static_cast<size_t>(sb.st_size) != bytes.size())
            fprintf(stderr, "round %d: the download %s is incomplete\n", r, how);
        unlink(target.c_str());
    };
    for (int r = 0; r < rounds; ++r) {
        timed(down[0], [&] { loopbackDownload(bytes, ref, true); });
        timed(down[1], [&] { throughHandlers(1, 1, target, [&](int fd) { serveDownload(fd, 1, bytes); }); });
        if (wanted(down[1])) downloaded(r, "through the handlers");
        timed(down[2], [&] { loopbackDownload(bytes, ref, false); });
        if (pump) {
            timed(down[3], [&] { throughPump(1, 1, target, [&](int fd) { serveDownload(fd, 1, bytes); }); });
            if (wanted(down[3])) downloaded(r, "through the pump");
        }
        timed(up[0], [&] { loopbackUpload(source, true); });
        size_t got = 0;
        timed(up[1], [&] { throughHandlers(2, 1, source, [&](int fd) { got = serveUpload(fd, 1); }); });
        if (wanted(up[1]) && got != bytes.size()) fprintf(stderr, "round %d: the upload moved %zu bytes\n", r, got);
        timed(up[2], [&] { loopbackUpload(source, false); });
        if (pump) {
            got = 0;
            timed(up[3], [&] { throughPump(2, 1, source, [&](int fd) { got = serveUpload(fd, 1); }); });
            if (wanted(up[3]) && got != bytes.size())
                fprintf(stderr, "round %d: the upload through the pump moved %zu bytes\n", r, got);
        }
        unlink(ref.c_str());
    }
    print("download", mb, down);
    print("upload", mb, up);
    unlink(source.c_str());
    bytes.clear();
    bytes.shrink_to_fit();

    if (!tree.empty()) {
        std::string archive;
        zipOf(tree, &archive);
        const double amb = static_cast<double>(archive.size()) / 1e6;
        std::vector<Side> fup = {{"bare zip stream", {}}, {"handlers, folder upload", {}}, {"zip -qr -6", {}}};
        std::vector<Side> fdown = {{"bare unzip stream", {}}, {"handlers, folder download", {}}, {"bsdtar -xf - (from a pipe)", {}}};
        const std::string zipped = dir + "/a.zip";
        if (FILE* f = fopen(zipped.c_str(), "wb")) {
            fwrite(archive.data(), 1, archive.size(), f);
            fclose(f);
        }
        for (int r = 0; r < rounds; ++r) {
            timed(fup[0], [&] { (void)zipOf(tree, nullptr); });
            size_t got = 0;
            timed(fup[1], [&] { throughHandlers(2, 6, tree, [&](int fd) { got = serveUpload(fd, 6); }); });
            if (wanted(fup[1]) && got != archive.size()) fprintf(stderr, "round %d: folder upload of %zu bytes (stream %zu)\n", r, got, archive.size());
            timed(fup[2], [&] { sh("cd '" + tree + "' && zip -qr -6 - . > /dev/null"); });
            chunkTimes.clear();
            timed(fdown[0], [&] { unzipInto(archive, dir + "/bare"); });
            tracing = chunkTimes.on;
            timed(fdown[1], [&] {
                throughHandlers(1, 6, dir + "/ours", [&](int fd) { serveDownload(fd, 6, archive); });
            });
            tracing = false;
            if (chunkTimes.on && wanted(fdown[0]) && wanted(fdown[1])) printChunkTimes(r);
            timed(fdown[2], [&] { sh("mkdir '" + dir + "/tar' && cd '" + dir + "/tar' && cat '" + zipped + "' | bsdtar -xf -"); });
            if (wanted(fdown[1]) && sh("diff -rq '" + tree + "' '" + dir + "/ours' > /dev/null") != 0)
                fprintf(stderr, "round %d: the folder download differs\n", r);
            for (const char* d : {"/bare", "/ours", "/tar"}) RemoveDirectoryRecursive((dir + d).c_str());
        }
        printf("folder of %.0f MB as an archive\n", amb);
        print("folder upload", amb, fup);
        print("folder download", amb, fdown);
    }
    RemoveDirectoryRecursive(dir.c_str());
    if (pump) {
        engineMonitorRemoveWakeup();
        g_source_remove(heartbeat);
    }
    printLoad("at the end");
    return 0;
}
