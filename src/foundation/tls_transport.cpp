#include "foundation/tls_transport.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "foundation/log.h"

int kpzSSLIOTimeout = 30000;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes handed to one SSL_write: each piece becomes one full-size TLS record.
// Half-size records cost a quarter of the throughput in system calls and record
// overhead (bench/tls_transport_bench.cpp).
constexpr int kWritePiece = 16384;
// A wait for the socket is cut into steps of this length, so that a change made by
// the other direction (it may have consumed or flushed what this one waits for) is
// seen by a fresh attempt.
constexpr int kWaitStepMs = 1000;
// Poll step of SSLIOWait, which also watches the broken flag.
constexpr int kWaitPollMs = 5;

struct SslResult {
    int r;        // result of the call
    int err;      // SSL_get_error, or SSL_ERROR_NONE for r > 0
    int sysErr;   // errno right after the call
};

// Calls into the TLS connection under the transport's mutex.  The library's error
// queue is per thread, so clearing it here and reading it after unlocking is safe.
template <typename F>
SslResult lockedCall(tagSSLIO_OBJ* t, F call) {
    std::lock_guard<std::mutex> guard(t->m_lock);
    SSL* ssl = KSW_SSL_get_ssl(t->m_ssl);
    ERR_clear_error();
    errno = 0;
    int r = call(ssl);
    int sysErr = errno;
    int err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    return {r, err, sysErr};
}

int msUntil(Clock::time_point stop) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(stop - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

// Waits up to ms for the events on fd: 1 ready (or in error: the next call finds
// out), 0 time-out or interrupted, -1 the wait failed.
int waitFd(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, ms);
    if (r > 0) return 1;
    if (r < 0 && errno == EINTR) return 0;
    return r;
}

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// The events to wait for before retrying a call that could not proceed, or 0 when
// the result is fatal.
short retryEvents(const SslResult& res, short plainWant) {
    switch (res.err) {
    case SSL_ERROR_WANT_READ:
        return POLLIN;
    case SSL_ERROR_WANT_WRITE:
        return POLLOUT;
    case SSL_ERROR_SYSCALL:
        return res.r < 0 && wouldBlock(res.sysErr) ? plainWant : 0;
    default:
        return 0;
    }
}

void markBroken(tagSSLIO_OBJ* t, const char* what, const SslResult& res) {
    t->m_broken.store(1);
    if (res.err == SSL_ERROR_ZERO_RETURN) {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "TLS %s: connection closed by the peer\n", what);
        return;
    }
    unsigned long e = ERR_peek_error();
    if (e) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS %s failed: %s\n", what, text);
    } else if (int sendErr = t->m_sendErrno.load(); res.err == SSL_ERROR_SYSCALL && (res.sysErr || sendErr)) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS %s failed: %s\n", what, strerror(sendErr ? sendErr : res.sysErr));
    } else {
        KpzUtilLogWriteTyped(KPZ_LOG_INFO, "TLS %s: end of stream (error %d)\n", what, res.err);
    }
    ERR_clear_error();
}

// The write sink of the TLS connection, called inside TLS calls (m_lock held).
// With nothing queued the bytes go straight to the socket; what it does not take,
// and everything while a queue exists, is queued behind, keeping the order.
bool takeOutput(void* ctx, const char* p, size_t len) {
    auto* t = static_cast<tagSSLIO_OBJ*>(ctx);
    if (t->m_unsent.load() == 0) {
        while (len > 0) {
            ssize_t r = send(t->m_socket, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (r < 0) {
                t->m_sendErrno = errno;
                return false;
            }
            p += r;
            len -= static_cast<size_t>(r);
        }
        if (len == 0) return true;
    }
    try {
        t->m_out.insert(t->m_out.end(), p, p + len);
    } catch (const std::bad_alloc&) {
        KpzUtilLogWriteOOM("out of memory queueing TLS output\n");
        t->m_sendErrno = ENOMEM;
        return false;
    }
    t->m_unsent += len;
    return true;
}

// Sends the queued output.  Without waiting: what the socket takes now, and nothing
// when another thread is sending.  Waiting: all of it, up to the I/O time-out from
// the last progress.  1 when nothing is left, 0 when some is left (not waiting),
// -1 on failure (the transport is then broken).
int flushOutput(tagSSLIO_OBJ* t, bool wait) {
    if (t->m_unsent.load() == 0) return 1;
    std::unique_lock<std::mutex> sending(t->m_sendLock, std::defer_lock);
    if (wait)
        sending.lock();
    else if (!sending.try_lock())
        return 0;
    auto stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
    for (;;) {
        if (t->m_sendingOff == t->m_sending.size()) {
            t->m_sending.clear();
            t->m_sendingOff = 0;
            {
                std::lock_guard<std::mutex> guard(t->m_lock);
                t->m_out.swap(t->m_sending);
            }
            if (t->m_sending.empty()) return 1;
        }
        ssize_t r = send(t->m_socket, t->m_sending.data() + t->m_sendingOff, t->m_sending.size() - t->m_sendingOff,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            t->m_sendingOff += static_cast<size_t>(r);
            t->m_unsent -= static_cast<size_t>(r);
            stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait) return 0;
            int left = msUntil(stop);
            if (left == 0) {
                t->m_broken.store(1);
                KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS write timed out after %d ms\n", t->m_nIOTimeout);
                return -1;
            }
            if (waitFd(t->m_socket, POLLOUT, std::min(left, kWaitStepMs)) < 0) {
                t->m_broken.store(1);
                KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS write: wait failed: %s\n", strerror(errno));
                return -1;
            }
            continue;
        }
        t->m_broken.store(1);
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS write failed: %s\n", r < 0 ? strerror(errno) : "nothing sent");
        return -1;
    }
}

bool setNonBlocking(int fd, bool on) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return false;
    int want = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    return want == fl || fcntl(fd, F_SETFL, want) == 0;
}

// The client handshake on the non-blocking socket, bounded by the I/O time-out so
// that a server that accepts and stays silent cannot hold the caller forever.
bool handshake(tagSSLIO_OBJ* t) {
    auto stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
    for (;;) {
        SslResult res = lockedCall(t, [](SSL* s) { return SSL_connect(s); });
        if (flushOutput(t, true) < 0) return false;
        if (res.r == 1) return true;
        short want = retryEvents(res, POLLIN);
        if (!want) {
            markBroken(t, "handshake", res);
            return false;
        }
        int left = msUntil(stop);
        if (left == 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS handshake timed out\n");
            return false;
        }
        if (waitFd(t->m_socket, want, left) < 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS handshake: wait failed: %s\n", strerror(errno));
            return false;
        }
    }
}

}  // namespace

int SSLIOInit() { return KSW_Init(); }

void SSLIOSetFingerPrint(const char* hex) { KSW_SetFingerPrint(hex); }

tagSSLIO_OBJ* doSSLSetup(int sock, const char* serverName) {
    if (sock < 0) return nullptr;
    auto* t = new (std::nothrow) tagSSLIO_OBJ;
    if (!t) {
        KpzUtilLogWriteOOM("out of memory for the TLS transport\n");
        return nullptr;
    }
    t->m_socket = sock;
    t->m_nIOTimeout = kpzSSLIOTimeout;
    t->m_broken.store(0);
    t->m_ssl = KSW_SSL_new(sock, serverName, takeOutput, t);
    if (!t->m_ssl) {
        delete t;
        return nullptr;
    }
    bool ok = setNonBlocking(sock, true) && handshake(t) && KSW_SSL_check_peer(t->m_ssl);
    if (!ok) {
        KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS set-up with %s failed\n", serverName ? serverName : "(none)");
        KSW_SSL_free(t->m_ssl);
        delete t;
        return nullptr;
    }
    SSL_set_quiet_shutdown(KSW_SSL_get_ssl(t->m_ssl), 1);
    t->m_broken.store(0);
    return t;
}

int SSLIOGetSocket(void* transport) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    return t ? t->m_socket : -1;
}

int SSLIORecv(void* transport, void* buffer, int n) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    if (!t) return -1;
    if (n <= 0 || !buffer) return 0;
    auto stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
    for (;;) {
        if (t->m_broken.load()) return -1;
        SslResult res = lockedCall(t, [&](SSL* s) { return SSL_read(s, buffer, n); });
        // A read may have produced output (a key update answer): send what the
        // socket takes; the rest goes with the next write or wait.
        if (flushOutput(t, false) < 0) return -1;
        if (res.r > 0) return res.r;
        short want = retryEvents(res, POLLIN);
        if (!want) {
            markBroken(t, "read", res);
            return -1;
        }
        int left = msUntil(stop);
        if (left == 0) return 0;
        if (waitFd(t->m_socket, want, std::min(left, kWaitStepMs)) < 0) {
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS read: wait failed: %s\n", strerror(errno));
            return -1;
        }
    }
}

int SSLIOWrite(void* transport, const void* data, int n) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    if (!t) return -1;
    if (n <= 0) return 0;
    if (!data) return -1;
    const auto* p = static_cast<const char*>(data);
    int done = 0;
    auto stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
    while (done < n) {
        if (t->m_broken.load()) return -1;
        // The output sink takes every record, so a write never stops half-way in the
        // TLS layer; a retry (WANT_READ during a renegotiation) repeats the same piece.
        int piece = std::min(n - done, kWritePiece);
        SslResult res = lockedCall(t, [&](SSL* s) { return SSL_write(s, p + done, piece); });
        // Whatever could not go out at once is sent now, waiting for the socket up
        // to the I/O time-out from the last progress.
        if (flushOutput(t, true) < 0) return -1;
        if (res.r > 0) {
            done += res.r;
            stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
            continue;
        }
        short want = retryEvents(res, POLLOUT);
        if (!want) {
            markBroken(t, "write", res);
            return -1;
        }
        int left = msUntil(stop);
        if (left == 0) {
            t->m_broken.store(1);
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS write timed out after %d ms (%d of %d bytes written)\n",
                                 t->m_nIOTimeout, done, n);
            return -1;
        }
        if (waitFd(t->m_socket, want, std::min(left, kWaitStepMs)) < 0) {
            t->m_broken.store(1);
            KpzUtilLogWriteTyped(KPZ_LOG_ERROR, "TLS write: wait failed: %s\n", strerror(errno));
            return -1;
        }
    }
    return n;
}

void SSLIOWait(void* transport) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    if (!t) return;
    auto stop = Clock::now() + std::chrono::milliseconds(t->m_nIOTimeout);
    while (!t->m_broken.load()) {
        {
            std::lock_guard<std::mutex> guard(t->m_lock);
            if (SSL_has_pending(KSW_SSL_get_ssl(t->m_ssl))) return;
        }
        if (flushOutput(t, false) < 0) return;
        if (waitFd(t->m_socket, POLLIN, kWaitPollMs) > 0) return;
        if (msUntil(stop) == 0) return;  // the caller's read finds nothing and decides
    }
}

int SSLIOPending(void* transport) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    if (!t || t->m_broken.load()) return 0;
    std::lock_guard<std::mutex> guard(t->m_lock);
    SSL* s = KSW_SSL_get_ssl(t->m_ssl);
    if (!s) return 0;
    const int n = SSL_pending(s);
    if (n > 0) return n;
    return SSL_has_pending(s) ? 1 : 0;
}

void SSLIOFree(void* transport) {
    auto* t = static_cast<tagSSLIO_OBJ*>(transport);
    if (!t) return;
    {
        std::lock_guard<std::mutex> guard(t->m_lock);
        KSW_SSL_free(t->m_ssl);
        t->m_ssl = nullptr;
    }
    if (t->m_socket >= 0) close(t->m_socket);
    delete t;
}

int SSLIOShutdownSSLOnly(tagSSLIO_OBJ* t) {
    if (!t) return -1;
    int r;
    {
        std::lock_guard<std::mutex> guard(t->m_lock);
        SSL* ssl = KSW_SSL_get_ssl(t->m_ssl);
        SSL_set_quiet_shutdown(ssl, 1);
        r = SSL_shutdown(ssl);
        KSW_SSL_free(t->m_ssl);
        t->m_ssl = nullptr;
    }
    ERR_clear_error();
    delete t;
    return r;
}
