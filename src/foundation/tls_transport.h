// TLS transport over a connected socket: doSSLSetup turns the socket into a TLS
// client connection and checks the server (tls_wrap.h); the SSLIO* steps are the
// transport-provider steps that a Sio takes over with _sioClone (socket, receive,
// send, close, wait), so they take the transport as void*.
//
// Threads: one reader and one writer may use a transport at once.  Every call into
// the TLS connection is made under the transport's own mutex; waiting for the socket
// happens outside it.  The TLS layer hands its output to the transport, which sends
// what the socket takes at once and queues the rest, so that a read which has to
// answer (a TLS 1.3 key update) never meets a half-sent record of the writer; the
// queue is sent by whoever writes next, the writer waiting until it is out.  The
// set-up itself runs on one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "foundation/tls_wrap.h"

// I/O time-out of a new transport in milliseconds.  A variable so that tests can
// shorten it; the handshake waits no longer than this either.
extern int kpzSSLIOTimeout;  // 30000

struct tagSSLIO_OBJ {
    int m_socket;                // the connected TCP socket
    KSW_SSL m_ssl;               // the TLS connection
    int m_nIOTimeout;            // I/O time-out in milliseconds
    std::atomic<int> m_broken;   // 1 after a fatal failure or the end of the stream

    std::mutex m_lock;           // held around every call into m_ssl; guards m_out
    std::mutex m_sendLock;       // held by the one thread that sends queued output
    std::vector<char> m_out;     // output the socket did not take yet
    std::vector<char> m_sending; // output taken from m_out, being sent (under m_sendLock)
    size_t m_sendingOff = 0;     // bytes of m_sending already sent
    std::atomic<size_t> m_unsent{0};  // bytes in m_out and m_sending together
    std::atomic<int> m_sendErrno{0};  // errno of a failed send inside a TLS call
};

// Runs the client handshake on the connected socket with the client context and
// checks the server; the server name is attached without copying (the caller keeps
// it alive while the transport exists).  Returns the transport with its socket in
// non-blocking mode, or null (handshake failure or time-out, rejected server, no
// context, out of memory); the socket is left open either way.
tagSSLIO_OBJ* doSSLSetup(int sock, const char* serverName);

// The descriptor of the transport.
int SSLIOGetSocket(void* transport);

// Reads up to n bytes: the count (at least 1), 0 when nothing arrived within the I/O
// time-out (or n <= 0), -1 on failure.  End of stream or a fatal error marks the
// transport broken; every later read and write then gives -1 at once.
int SSLIORecv(void* transport, void* buffer, int n);

// Writes all n bytes: n, 0 for n <= 0, or -1 (and the transport broken) when the
// connection fails or no progress is possible for the I/O time-out.
int SSLIOWrite(void* transport, const void* data, int n);

// Blocks until input is there (decrypted bytes held, or the socket readable or in
// error), the transport is broken, or the I/O time-out has passed.
void SSLIOWait(void* transport);

// Whether decrypted or read-ahead input is held (the Sio bytes-pending step): the
// decrypted bytes, or 1 for records read ahead but not yet decrypted; 0 when none
// (also for a broken transport).  With read-ahead on, the socket may have nothing
// left to announce while whole records wait here.
int SSLIOPending(void* transport);

// Closes the socket (any descriptor >= 0), frees the TLS connection and the transport.
void SSLIOFree(void* transport);

// Shuts the TLS connection down (quietly: no close-notify is exchanged), frees it
// and the transport and leaves the socket open.  Returns the shutdown result.
int SSLIOShutdownSSLOnly(tagSSLIO_OBJ* transport);

// Sets the pinned SHA-256 fingerprint from the hex text of "-certfp" (tls_wrap.h).
void SSLIOSetFingerPrint(const char* hex);

// Initialises the TLS library for the client (KSW_Init).  1 on success.
int SSLIOInit();
