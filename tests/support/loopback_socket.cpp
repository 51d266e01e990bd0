/*
 * Builds TCP and Unix-domain sockets and hands each back in an Fd, so a step that fails returns an
 * empty Fd while the local one closes the descriptor. Both TCP makers share boundLoopback, and
 * only listenLoopback goes on to listen. The accept and read helpers do their waiting in
 * readableWithin, so the socket call after it normally finds something to collect.
 */
#include "support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace qortest {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

Fd boundLoopback(int family, uint16_t* port) {
    Fd fd(socket(family == 6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    sockaddr_storage ss{};
    socklen_t len;
    if (family == 6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    // The port is still zero from the initialiser, which lets the kernel pick a free one.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return Fd();
    // bind was given the length of one family's address; getsockname needs the room of the whole
    // buffer.
    len = sizeof ss;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    *port = ntohs(family == 6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

}  // namespace

Fd listenLoopback(int family, uint16_t* port, int backlog) {
    Fd fd = boundLoopback(family, port);
    if (fd && listen(fd.get(), backlog) != 0) return Fd();
    return fd;
}

Fd refusingLoopback(int family, uint16_t* port) { return boundLoopback(family, port); }

Fd listenUnix(const std::string& path) {
    sockaddr_un sa{};
    // A path as long as sun_path would leave no room for the terminating NUL copied below.
    if (path.size() >= sizeof sa.sun_path) return Fd();
    // bind fails on a name that already exists, even one left by a closed socket.
    unlink(path.c_str());
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fd;
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return Fd();
    if (listen(fd.get(), 16) != 0) return Fd();
    return fd;
}

bool hasIpv6Loopback() {
    static const bool has = [] {
        Fd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_addr = in6addr_loopback;
        return bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }();
    return has;
}

bool readableWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // Hang-up and error also count as readable; the recv or accept that follows tells them apart.
    return poll(&p, 1, ms) > 0;
}

Fd acceptWithin(int listener, int ms) {
    if (!readableWithin(listener, ms)) return Fd();
    return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool readExactly(int fd, void* buf, size_t n, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        // Each round gets only what is left: with ms 100 and 30 spent, poll waits 70.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readableWithin(fd, static_cast<int>(left.count()))) return false;
        ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace qortest
