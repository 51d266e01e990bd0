/*
 * Relays X client connections to a real X server over Unix sockets and copies the bytes of one of
 * them. start() claims a free display number through its lock file, binds the socket and starts an
 * accepting thread, run(), which gives each accepted connection a thread of its own in relay().
 * The relay threads append to the two byte streams under mutex_, which requests() and answers()
 * also take before they copy. stop() raises stopping_, which the loops notice within their 100 ms
 * poll timeout, and then joins the threads before it removes the socket and lock files.
 */
#include "support/x11_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace qortest {

namespace {

int connectUnix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        // A peer that has gone makes send() return an error here; without MSG_NOSIGNAL it would
        // raise SIGPIPE and end the whole test process.
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

X11Recorder::~X11Recorder() { stop(); }

bool X11Recorder::start(const std::string& display) {
    stop();
    stopping_ = false;
    upstream_ = "/tmp/.X11-unix/X" + display.substr(display.find(':') + 1);
    // The process id spreads parallel tests over the numbers: process 1234 begins at 700 + 34 =
    // 734 and tries up to 773.
    for (int n = 700 + getpid() % 200, tries = 0; tries < 40; n++, tries++) {
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(sock.c_str(), &st) == 0) continue;
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // O_EXCL makes the claim atomic: of two processes trying the same number, one creates the
        // file and the other moves on.
        const int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (lockFd < 0) continue;
        char pidText[16];
        const int len = snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(getpid()));
        const bool written = write(lockFd, pidText, static_cast<size_t>(len)) == len;
        close(lockFd);
        const int fd = written ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
            if (fd >= 0) close(fd);
            unlink(lock.c_str());
            continue;
        }
        listener_ = fd;
        lock_ = lock;
        socket_ = sock;
        display_ = ":" + std::to_string(n);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    return false;
}

void X11Recorder::run() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // Decided on the accepting thread, so connection order alone picks the recorded one, and
        // later clients stay unrecorded even after the first has ended.
        const bool keep = !kept_;
        kept_ = true;
        relays_.emplace_back([this, c, keep] { relay(c, keep); });
    }
}

void X11Recorder::relay(int client, bool keep) {
    const int server = connectUnix(upstream_);
    if (server < 0) {
        close(client);
        return;
    }
    uint8_t buf[65536];
    while (!stopping_) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0) continue;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; i++) {
            // A hang-up or error also leads to read(), which first hands out bytes still waiting
            // and then returns 0 or less to end the relay.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t r = read(p[i].fd, buf, sizeof buf);
            if (r <= 0) {
                ended = true;
                break;
            }
            // Recorded before being passed on, so a client that has received an answer already
            // finds it in answers().
            if (keep) {
                std::lock_guard<std::mutex> lock(mutex_);
                auto& into = i == 0 ? requests_ : answers_;
                into.insert(into.end(), buf, buf + r);
            }
            if (!writeAll(p[1 - i].fd, buf, static_cast<size_t>(r))) ended = true;
        }
        if (ended) break;
    }
    close(client);
    close(server);
}

void X11Recorder::stop() {
    stopping_ = true;
    // The accepting thread is joined first because it adds to relays_; after that the list can be
    // walked without the mutex.
    if (thread_.joinable()) thread_.join();
    for (auto& t : relays_)
        if (t.joinable()) t.join();
    relays_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    if (!socket_.empty()) unlink(socket_.c_str());
    if (!lock_.empty()) unlink(lock_.c_str());
    socket_.clear();
    lock_.clear();
    display_.clear();
}

std::vector<uint8_t> X11Recorder::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}
std::vector<uint8_t> X11Recorder::answers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
}

}  // namespace qortest
