// Loopback sockets for tests of the socket layer: listeners on a port the kernel
// picks, ports that refuse connections, Unix-domain listeners, bounded accept and
// read helpers, and a descriptor that closes itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qortest {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A TCP listener on 127.0.0.1 (family 4) or ::1 (family 6); *port receives its port.
Fd listenLoopback(int family, uint16_t* port, int backlog = 16);
// A socket bound to a loopback port without listening: connects to it are refused
// for as long as it lives.
Fd refusingLoopback(int family, uint16_t* port);
// A Unix-domain stream listener at path (removed first when it exists).
Fd listenUnix(const std::string& path);
// Accepts one connection, waiting at most ms milliseconds; an invalid Fd on time-out.
Fd acceptWithin(int listener, int ms);
// Reads exactly n bytes, waiting at most ms milliseconds in all; false on time-out,
// end of stream or error.
bool readExactly(int fd, void* buf, size_t n, int ms);
// Whether the descriptor has input within ms milliseconds.
bool readableWithin(int fd, int ms);

// Whether this machine has the IPv6 loopback address ::1 (a socket can be bound to
// it).  Containers and some CI machines run without it.  Checked once.
bool hasIpv6Loopback();

}  // namespace qortest

// Skips the running test when ::1 is missing; tests that also cover IPv4 test
// hasIpv6Loopback() and leave out their IPv6 rows instead.
#define QOR_SKIP_WITHOUT_IPV6()                                                    \
    do {                                                                           \
        if (!qortest::hasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback (::1)"; \
    } while (0)

namespace qortest {

}  // namespace qortest
