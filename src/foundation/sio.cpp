#include "foundation/sio.h"

#include <arpa/inet.h>
#include <event2/thread.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "foundation/select_host.h"

namespace {

// The "Connecting to" line is written once, before the connect, for the first open of
// the process only.
std::atomic<bool> firstOpen{true};

constexpr int64_t kInputLimit = 0x7FFFFFFE;

bool ended(const _Sio* s) { return sioEof(s); }

void countBytes(perfDataItem* pd, int n) {
    if (pd && n > 0) perfDataAdd(pd, n);
}

// A read or write failed: mark the connection ended and tell the owner.
void breakConnection(SioPtr s) {
    sioExchangeEof(s, true);
    if (s->onbroken) s->onbroken(s);
}

bool hasProviderRecv(const _Sio* s) { return s->provider && s->_recv; }
bool hasProviderSend(const _Sio* s) { return s->provider && s->_send; }

bool transientError(int e) { return e == EINTR || e == EAGAIN || e == EWOULDBLOCK; }

// Waits until the socket takes more output.  The wait is sliced so that an end of
// the connection seen by another thread stops the writer.  False when the
// connection ended meanwhile or the descriptor cannot be polled.
bool waitWritable(SioPtr s) {
    for (;;) {
        if (ended(s)) return false;
        pollfd p{s->sock, POLLOUT, 0};
        int r = poll(&p, 1, 1000);
        if (r > 0) return (p.revents & POLLNVAL) == 0;  // errors surface in the next send
        if (r < 0 && errno != EINTR) return false;
    }
}

// Writes all n bytes: through the provider, or on the plain socket in chunks of at
// most 8192 bytes (all but the last sent with MSG_MORE).  A partial write continues
// with the rest; EAGAIN waits for the socket to drain.  False on any other failure
// (the tail is then not sent).
bool writeAll(SioPtr s, const uint8_t* p, int n) {
    int done = 0;
    if (hasProviderSend(s)) {
        while (done < n) {
            int r = s->_send(s->provider, p + done, n - done);
            if (r <= 0) return false;
            done += r;
        }
        return true;
    }
    while (done < n) {
        int chunk = n - done < SIO_WRITE_CHUNK ? n - done : SIO_WRITE_CHUNK;
        // Every piece but the last says more follows: TCP then joins the pieces into
        // full segments and wakes the peer once for the write, not once per piece;
        // the last piece pushes it all out.
        const int more = done + chunk < n ? MSG_MORE : 0;
        ssize_t r = ::send(s->sock, p + done, static_cast<size_t>(chunk), MSG_NOSIGNAL | more);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitWritable(s)) return false;
            continue;
        }
        return false;
    }
    return true;
}

int flushOf(SioPtr s) { return s->flush ? s->flush(s) : _sioFlush(s); }

void freeInput(SioPtr s) {
    free(s->buf);
    s->buf = nullptr;
    s->data = nullptr;
    s->size = 0;
    s->length = 0;
}

// The input buffer could not take a request: the connection breaks.
void inputOverflow(SioPtr s) {
    freeInput(s);
    breakConnection(s);
}

// Cuts an empty buffer larger than 256 KiB back to 64 KiB.
void shrinkIdleInput(SioPtr s) {
    if (s->size > SIO_INPUT_SHRINK_ABOVE && s->length == 0) {
        auto* nb = static_cast<uint8_t*>(realloc(s->buf, SIO_INPUT_SIZE));
        if (nb) {
            s->buf = nb;
            s->size = SIO_INPUT_SIZE;
        }
        s->data = s->buf;
    }
}

// Whether `total` unread bytes could never be held: the limit of the input buffer.
// Such a request breaks the connection at once, whatever has arrived so far.
bool beyondLimit(int64_t total) { return total + 7 > kInputLimit; }

// How much room to make when `want` more bytes are needed: all of it when it fits
// the buffer's size as it is; otherwise as much again as is buffered unread (at least
// 64 KiB), so that the buffer grows geometrically with what has arrived and never to
// a length that a header merely announced.  Kept below the input limit.
int64_t growthStep(const _Sio* s, int64_t want) {
    int64_t freeRoom = int64_t{s->size} - s->length;
    if (want <= freeRoom) return want;
    int64_t step = std::max<int64_t>(s->length, SIO_INPUT_SIZE);
    step = std::min<int64_t>(step, kInputLimit - 8 - s->length);
    const int64_t r = std::min(want, std::max(freeRoom, step));
    return r > 0 ? r : want;  // at the limit: makeRoom refuses the request
}

// Makes room for `request` bytes behind the unread ones: moves a few (at most 32)
// unread bytes that sit beyond the middle to the start; when the request does not fit
// behind them, moves them to the start if that is enough, else replaces the buffer by
// one of request + length + 8 bytes.  False (buffer freed) when the size would pass
// the limit or memory runs out.
bool makeRoom(SioPtr s, int64_t request) {
    if (s->length == 0) s->data = s->buf;
    int64_t offset = s->data - s->buf;
    if (s->length > 0 && s->length <= 32 && offset > s->size / 2) {
        memmove(s->buf, s->data, static_cast<size_t>(s->length));
        s->data = s->buf;
        offset = 0;
    }
    if (offset + s->length + request <= s->size) return true;
    if (request <= static_cast<int64_t>(s->size) - s->length) {
        memmove(s->buf, s->data, static_cast<size_t>(s->length));
        s->data = s->buf;
        return true;
    }
    if (request + s->length + 7 > kInputLimit) return false;
    int64_t newSize = request + s->length + 8;
    auto* nb = static_cast<uint8_t*>(malloc(static_cast<size_t>(newSize)));
    if (!nb) {
        KpzUtilLogWriteOOM("sio: out of memory for an input buffer of %lld bytes\n",
                           static_cast<long long>(newSize));
        return false;
    }
    if (s->length > 0) memcpy(nb, s->data, static_cast<size_t>(s->length));
    free(s->buf);
    s->buf = nb;
    s->data = nb;
    s->size = static_cast<int32_t>(newSize);
    return true;
}

// Plain-socket read of what is there now, without waiting (one system call: the
// socket's readiness is what the caller's event or poll reported).  Returns the
// count, 0 when nothing is there yet, -1 when the peer is gone or the read failed.
int recvNow(SioPtr s, void* buffer, int n) {
    ssize_t r = ::recv(s->sock, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
    if (r < 0 && transientError(errno)) return 0;
    if (r <= 0) return -1;
    return static_cast<int>(r);
}

void restoreDefaults(SioPtr s) {
    s->sock = -1;
    s->onrecv = _onrecv_dummy;
    s->close = _sioClose;
    s->get = _get;
    s->input = _input;
    s->getdata = _getdata;
    s->send = _sioSend;
    s->more_data = _more_data;
    s->recv = _sioRecv;
    s->flush = _sioFlush;
    sioSetEof(s, true);
    s->closed = 1;
}

// Whether an IPv4 address (network order) is this machine: 127.0.0.1 or the first
// address that the machine's own host name resolves to.
bool isLocalIPv4(uint32_t addr) {
    if (addr == htonl(INADDR_LOOPBACK)) return true;
    char host[256];
    if (gethostname(host, sizeof host) != 0) return false;
    host[sizeof host - 1] = 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    bool same = res->ai_family == AF_INET &&
                reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr == addr;
    freeaddrinfo(res);
    return same;
}

// Unix-domain connect.  The path must fit sun_path with its terminator.
int connectUnix(SioPtr s, const char* path) {
    sockaddr_un sa{};
    size_t len = strlen(path);
    if (len >= sizeof sa.sun_path) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio: socket path too long (%zu bytes): %s\n", len, path);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path, len + 1);
    socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), alen) != 0) {
        close(fd);
        return -1;
    }
    s->local = 1;
    return fd;
}

int connectTcp(SioPtr s, const char* server) {
    sockaddr_storage ss{};
    uint16_t port = SIO_DEFAULT_PORT;
    if (!get_addr_and_port(server, &ss, &port)) return -1;
    int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool logIt = firstOpen.exchange(false);
    if (ss.ss_family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &sin->sin_addr, dotted, sizeof dotted);
        if (logIt) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Connecting to %s:%d (%s)\n", dotted, port, server);
        if (connect(fd, reinterpret_cast<sockaddr*>(sin), sizeof(sockaddr_in)) != 0) {
            close(fd);
            return -1;
        }
        s->addr = sin->sin_addr.s_addr;
        s->port = port;
        if (!s->local && isLocalIPv4(sin->sin_addr.s_addr)) s->local = 1;
    } else {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
        if (logIt) KpzUtilLogWriteTyped(KPZ_LOG_INFO, "Connecting to %s\n", server);
        if (connect(fd, reinterpret_cast<sockaddr*>(sin6), sizeof(sockaddr_in6)) != 0) {
            close(fd);
            return -1;
        }
        memcpy(s->addr6, &sin6->sin6_addr, sizeof s->addr6);
        s->port = port;
    }
    return fd;
}

// Transport choice: a Unix-domain path when the record is already marked local, when
// the text has no ':' or when it holds a '/'; TCP otherwise.
int connectServer(SioPtr s, const char* server) {
    if (s->local || !strchr(server, ':') || strchr(server, '/')) return connectUnix(s, server);
    return connectTcp(s, server);
}

void readEvent(evutil_socket_t, short, void* arg) {
    auto* s = static_cast<SioPtr>(arg);
    s->readable = 1;
    while (s->more_data && s->more_data(s) && s->onrecv && s->onrecv(s)) {
    }
    if (s->onrecv_post) s->onrecv_post(s);
}

void timerEvent(evutil_socket_t, short, void* arg) {
    auto* td = static_cast<sioTimerData*>(arg);
    td->inTimer = 1;
    int next = td->proc(td->closure);
    td->inTimer = 0;
    SioPtr s = td->sio;
    if (next <= 0 || td->killed) {
        event_free(td->event);
        if (s && s->onrecv_post) s->onrecv_post(s);
        free(td);
        return;
    }
    timeval tv{next / 1000, (next % 1000) * 1000};
    evtimer_add(td->event, &tv);
    if (s && s->onrecv_post) s->onrecv_post(s);
}

std::once_flag threadSupport;

// Deadline of one blocking _get in milliseconds (0: none).  Until a configuration
// sets it, a silent peer is given 30 seconds.
std::atomic<int> getTimeoutMs{30000};

// Milliseconds left until stop, at least 0.
int msLeft(std::chrono::steady_clock::time_point stop) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(stop - std::chrono::steady_clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left < 0x7fffffff ? left : 0x7fffffff);
}

}  // namespace

// ---- Connections ----------------------------------------------------------------

int _sioOpen(SioPtr s, const char* name, const char* server) {
    if (!s) return 0;
    if (name) {
        char* copy = strdup(name);
        if (!copy) {
            KpzUtilLogWriteOOM("sio: out of memory for a connection name\n");
            return 0;
        }
        free(s->name);
        s->name = copy;
    }
    restoreDefaults(s);
    int fd = -1;
    if (server) {
        fd = connectServer(s, server);
        if (fd < 0) return 0;
    }
    auto* nb = static_cast<uint8_t*>(malloc(SIO_INPUT_SIZE));
    if (!nb) {
        KpzUtilLogWriteOOM("sio: out of memory for an input buffer\n");
        if (fd >= 0) close(fd);
        return 0;
    }
    free(s->buf);
    s->buf = nb;
    s->size = SIO_INPUT_SIZE;
    s->data = nb;
    s->length = 0;
    s->expect = 1;
    s->readable = 0;
    s->sock = fd;
    if (server) {
        s->closed = 0;
        sioSetEof(s, false);
    }
    return 1;
}

SioPtr sioOpen(const char* name, const char* server) {
    auto* s = static_cast<SioPtr>(calloc(1, sizeof(_Sio)));
    if (!s) {
        KpzUtilLogWriteOOM("sio: out of memory for a connection\n");
        return nullptr;
    }
    if (!_sioOpen(s, name, server)) {
        free(s->name);
        free(s->buf);
        free(s);
        return nullptr;
    }
    return s;
}

void sioClose(SioPtr s) {
    if (!s) return;
    if (!s->closed && s->close) s->close(s);
    // A record that never held a connection still owns its buffers.
    free(s->buf);
    free(s->obuf);
    free(s->name);
    free(s);
}

int _sioClone(SioPtr s, const char* name, void* provider, int (*sockStep)(void*),
              int (*recvStep)(void*, void*, int), int (*sendStep)(void*, const void*, int),
              void (*closeStep)(void*), void (*waitStep)(void*)) {
    if (!s) return 0;
    if (!sockStep && !provider) return 0;  // no descriptor to take
    if (!_sioOpen(s, name, nullptr)) return 0;
    s->provider = provider;
    s->_pending = nullptr;  // the owner installs it for a provider that reads ahead
    if (sockStep) {
        s->_recv = recvStep;
        s->_send = sendStep;
        s->_close = closeStep;
        s->_wait = waitStep;
        s->sock = sockStep(provider);
    } else {
        s->_recv = nullptr;
        s->_send = nullptr;
        s->_close = nullptr;
        s->_wait = nullptr;
        s->sock = *static_cast<const int*>(provider);
    }
    s->closed = 0;
    sioSetEof(s, false);
    return 1;
}

int _sioUnClone(SioPtr s, const char* name, int fd) {
    if (!s) return 0;
    if (!_sioOpen(s, name, nullptr)) return 0;
    s->provider = nullptr;
    s->_close = nullptr;
    s->_send = nullptr;
    s->_recv = nullptr;
    s->_eof = nullptr;
    s->_error = nullptr;
    s->_wait = nullptr;
    s->_pending = nullptr;
    s->sock = fd;
    s->closed = 0;
    sioSetEof(s, false);
    return 1;
}

void sioRemove(SioPtr s, int n) {
    if (!s) return;
    if (n < 0 || n > s->length) n = s->length;
    s->data += n;
    s->length -= n;
    if (s->length == 0) s->data = s->buf;
}

void SetProxyConnectionTimeout(int milliseconds) {
    getTimeoutMs.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

int GetProxyConnectionTimeout() { return getTimeoutMs.load(std::memory_order_relaxed); }

void _sioClose(SioPtr s) {
    if (!s || s->closed) return;
    if (s->ev) {
        event_free(s->ev);
        s->ev = nullptr;
        s->sc = nullptr;
    }
    if (s->onclose) {
        s->onclose(s);
        s->onclose = nullptr;
    }
    if (s->provider && s->_close) {
        s->_close(s->provider);
    } else if (s->sock >= 0) {
        shutdown(s->sock, SHUT_WR);
        close(s->sock);
    }
    s->provider = nullptr;
    s->_close = nullptr;
    s->sock = -1;
    sioSetEof(s, true);
    freeInput(s);
    free(s->obuf);
    s->obuf = nullptr;
    s->closed = 1;
}

int sioPending(const _Sio* s) {
    if (!s || !s->provider || !s->_pending || ended(s)) return 0;
    return s->_pending(s->provider);
}

int _more_data(SioPtr s) {
    if (!s || ended(s)) return 0;
    if (s->readable) return 1;
    if (s->length >= s->expect) return 1;
    return sioPending(s) > 0;
}

int _sioRecv(SioPtr s, void* buffer, int n) {
    if (!s || ended(s)) return -1;
    if (!buffer || n <= 0) return 0;
    int r;
    if (hasProviderRecv(s)) {
        r = s->_recv(s->provider, buffer, n);
        if (r < 0) {
            breakConnection(s);
            return -1;
        }
        if (r == 0) return 0;
    } else {
        r = recvNow(s, buffer, n);
        if (r < 0) {
            breakConnection(s);
            return -1;
        }
        if (r == 0) return 0;
    }
    if (ended(s)) {
        if (s->onbroken) s->onbroken(s);
        return -1;
    }
    countBytes(s->pdRead, r);
    return r;
}

int _input(SioPtr s) {
    if (!s) return -1;
    if (s->length >= s->expect) return 1;
    if (ended(s) || !s->buf) return -1;
    // The buffer is cut back before the request is worked out, so that the request
    // of an idle buffer follows its new size and the cut sticks.
    shrinkIdleInput(s);
    if (s->length == 0) s->data = s->buf;
    if (beyondLimit(s->expect)) {
        inputOverflow(s);
        return -1;
    }
    int64_t want = static_cast<int64_t>(s->expect) - s->length;
    int64_t tail = static_cast<int64_t>(s->size) - s->length - (s->data - s->buf);
    int64_t freeRoom = static_cast<int64_t>(s->size) - s->length;
    int64_t request = want < tail ? tail : (want > freeRoom ? growthStep(s, want) : freeRoom);
    if (!makeRoom(s, request)) {
        inputOverflow(s);
        return -1;
    }
    s->readable = 0;
    int r = _sioRecv(s, s->data + s->length, static_cast<int>(request));
    if (r < 0) return -1;
    s->length += r;
    return s->length >= s->expect;
}

int _get(SioPtr s, int n) {
    if (!s || ended(s)) return 0;
    if (n <= 0) return 1;
    if (!s->buf) return 0;
    shrinkIdleInput(s);
    if (beyondLimit(int64_t{s->length} + n)) {
        inputOverflow(s);
        return 0;
    }
    s->readable = 0;
    int missing = n;
    const int limit = getTimeoutMs.load(std::memory_order_relaxed);
    const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    while (missing > 0) {
        int left = limit > 0 ? msLeft(stop) : 5000;
        if (left == 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio(%d): %d of %d bytes did not arrive within %d ms\n", s->sock,
                                 missing, n, limit);
            errno = ETIMEDOUT;
            return 0;
        }
        // The room follows what has arrived: a large n is reached by doubling.
        const int64_t step = growthStep(s, missing);
        if (!makeRoom(s, step)) {
            inputOverflow(s);
            return 0;
        }
        if (s->provider && s->_wait) {
            s->_wait(s->provider);  // bounded by the provider's own I/O time-out
        } else {
            pollfd p{s->sock, POLLIN, 0};
            if (poll(&p, 1, left < 5000 ? left : 5000) > 0) s->readable = 1;
        }
        if (ended(s)) return 0;
        uint8_t* at = s->data + s->length;
        const int chunk = static_cast<int>(step);
        int r;
        if (hasProviderRecv(s)) {
            r = s->_recv(s->provider, at, chunk);
            if (r < 0) {
                breakConnection(s);
                return 0;
            }
        } else {
            r = recvNow(s, at, chunk);
            if (r < 0) {
                breakConnection(s);
                return 0;
            }
        }
        if (r == 0) continue;
        countBytes(s->pdRead, r);
        s->length += r;
        missing -= r;
    }
    return 1;
}

int _getdata(SioPtr s, uint8_t** out, int n) {
    if (!s || n < 0) return 0;
    if (s->length < n && !_get(s, n - s->length)) return 0;
    if (out) *out = s->data;
    sioRemove(s, n);
    return 1;
}

int _onrecv_dummy(SioPtr s) {
    uint8_t scratch[8192];
    int r = _sioRecv(s, scratch, sizeof scratch);
    if (r > 0 && (__trace__ & TRACE_SOCKET) == TRACE_SOCKET) dumpbin("sio(%d).onrecv", scratch, r, s->sock);
    if (!s || ended(s)) return 0;
    return r;
}

int _sioSend(SioPtr s, const void* data, int n) {
    if (!s || ended(s) || !data || n <= 0) return -1;
    if (n < s->flush_margin) {
        s->obuf = bufAppend(s->obuf, data, static_cast<uint32_t>(n));
        if (static_cast<int64_t>(bufLen(s->obuf)) >= s->flush_margin) {
            int r = flushOf(s);
            if (r < 0) return r;
        }
        return n;
    }
    int r = flushOf(s);
    if (r < 0) return r;
    if (ended(s)) return -1;
    if (!writeAll(s, static_cast<const uint8_t*>(data), n)) {
        breakConnection(s);
        return -1;
    }
    countBytes(s->pdWrite, n);
    return n;
}

int _sioSendv(SioPtr s, const SioPiece* pieces, int count) {
    if (!s || ended(s) || !pieces || count <= 0) return -1;
    int64_t total = 0;
    for (int i = 0; i < count; i++) {
        if (pieces[i].length < 0 || (pieces[i].length > 0 && !pieces[i].data)) return -1;
        total += pieces[i].length;
    }
    if (total > 0x7FFFFFFF) return -1;
    constexpr int kMaxPieces = 16;
    if (hasProviderSend(s) || total < s->flush_margin || count >= kMaxPieces) {
        int sent = 0;
        for (int i = 0; i < count; i++) {
            if (pieces[i].length == 0) continue;
            const int r = _sioSend(s, pieces[i].data, pieces[i].length);
            if (r < 0) return r;
            sent += r;
        }
        return sent;
    }
    iovec v[kMaxPieces];
    int n = 0;
    const int held = static_cast<int>(bufLen(s->obuf));
    if (held > 0) v[n++] = iovec{s->obuf->buf, static_cast<size_t>(held)};
    for (int i = 0; i < count; i++)
        if (pieces[i].length > 0) v[n++] = iovec{const_cast<void*>(pieces[i].data), static_cast<size_t>(pieces[i].length)};
    int first = 0;
    while (first < n) {
        msghdr m{};
        m.msg_iov = v + first;
        m.msg_iovlen = static_cast<size_t>(n - first);
        const ssize_t r = ::sendmsg(s->sock, &m, MSG_NOSIGNAL);
        if (r < 0 && transientError(errno)) {
            if (errno != EINTR && !waitWritable(s)) {
                breakConnection(s);
                return -1;
            }
            continue;
        }
        if (r <= 0) {
            breakConnection(s);
            return -1;
        }
        // Skip what went out; a piece written in part keeps its tail.
        size_t done = static_cast<size_t>(r);
        while (first < n && done >= v[first].iov_len) done -= v[first++].iov_len;
        if (first < n) {
            v[first].iov_base = static_cast<uint8_t*>(v[first].iov_base) + done;
            v[first].iov_len -= done;
        }
    }
    if (held > 0) s->obuf->len = 0;
    countBytes(s->pdWrite, held + static_cast<int>(total));
    return static_cast<int>(total);
}

int _sioFlush(SioPtr s) {
    if (!s || ended(s) || bufLen(s->obuf) == 0) return 0;
    int size = static_cast<int>(s->obuf->len);
    if ((__trace__ & TRACE_DEBUG) && !(s->flag & 1)) _debug("sioFlush(%c) size=%d\n", s->type, size);
    if (!writeAll(s, s->obuf->buf, size)) {
        breakConnection(s);
        return -1;
    }
    s->obuf->len = 0;
    countBytes(s->pdWrite, size);
    return size;
}

// ---- Contexts ---------------------------------------------------------------------

SioContext sioContext_init() {
    std::call_once(threadSupport, [] {
        if (evthread_use_pthreads() != 0)
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio: the event library has no thread support\n");
    });
    auto* ctx = static_cast<SioContext>(calloc(1, sizeof(_SioContext)));
    if (!ctx) return nullptr;
    ctx->evBase = event_base_new();
    if (!ctx->evBase) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio: cannot create an event base\n");
        free(ctx);
        return nullptr;
    }
    return ctx;
}

void sioContext_enablePriority(SioContext ctx, int levels) {
    if (!ctx || levels < 1 || levels > 255) return;
    if (event_base_get_npriorities(ctx->evBase) == levels) return;
    event_base_priority_init(ctx->evBase, levels);  // refused while events are active
}

SioPtr _sioRegister(SioContext ctx, SioPtr s) {
    if (!ctx || !s || s->ev) return s;
    s->ev = event_new(ctx->evBase, s->sock, EV_READ | EV_PERSIST, readEvent, s);
    if (!s->ev || event_add(s->ev, nullptr) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio: cannot create the read event of %s\n", s->name ? s->name : "?");
        abort();
    }
    s->sc = ctx;
    return s;
}

SioPtr _sioUnregister(SioPtr s) {
    if (s && s->ev) {
        event_free(s->ev);
        s->ev = nullptr;
    }
    return s;
}

void* sioMainLoop(void* arg) {
    auto* ctx = static_cast<SioContext>(arg);
    if (!ctx) return nullptr;
    ctx->thread_id = pthread_self();
    event_base_dispatch(ctx->evBase);
    return nullptr;
}

void* sioContext_stop(SioContext ctx) {
    if (!ctx || !ctx->thread) return nullptr;
    void* result = nullptr;
    // A break that arrives before the thread has entered the loop is forgotten when
    // the loop starts, so it is repeated until the thread has ended.
    for (;;) {
        event_base_loopbreak(ctx->evBase);
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 10 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000;
        }
        int r = pthread_timedjoin_np(ctx->thread, &result, &until);
        if (r != ETIMEDOUT) break;
    }
    ctx->thread = 0;
    return result;
}

void sioContext_destroy(SioContext ctx, void (*cleanup)(void*), void* client) {
    if (!ctx) return;
    sioContext_stop(ctx);
    ctx->thread_id = pthread_self();
    if (cleanup) cleanup(client);
    event_base_free(ctx->evBase);
    free(ctx);
}

// ---- Tasks ------------------------------------------------------------------------

struct event* sioTaskAdd(SioContext ctx, event_callback_fn task, void* client) {
    if (!ctx || !task) return nullptr;
    struct event* ev = event_new(ctx->evBase, -1, EV_PERSIST, task, client);
    if (!ev || event_add(ev, nullptr) != 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "sio: cannot create a task event\n");
        abort();
    }
    return ev;
}

void sioTaskActivate(SioContext, struct event* task) {
    if (task) event_active(task, EV_READ, 0);
}

void sioTaskKill(SioContext, struct event* task) {
    if (task) event_free(task);
}

// ---- Timers -------------------------------------------------------------------------

struct event* sioTimerAdd(SioPtr s, int interval, TimeoutProc proc, void* closure) {
    if (!s || !s->sc || !proc) return nullptr;
    auto* td = static_cast<sioTimerData*>(calloc(1, sizeof(sioTimerData)));
    if (!td) return nullptr;
    td->event = evtimer_new(s->sc->evBase, timerEvent, td);
    if (!td->event) {
        free(td);
        return nullptr;
    }
    td->closure = closure;
    td->sio = s;
    td->proc = proc;
    if (interval < 0) interval = 0;
    timeval tv{interval / 1000, (interval % 1000) * 1000};
    if (evtimer_add(td->event, &tv) != 0) {
        event_free(td->event);
        free(td);
        return nullptr;
    }
    return td->event;
}

void sioTimerKill(SioPtr, struct event* timer) {
    if (!timer) return;
    auto* td = static_cast<sioTimerData*>(event_get_callback_arg(timer));
    if (td->inTimer) {
        td->killed = 1;
        return;
    }
    event_free(timer);
    free(td);
}
