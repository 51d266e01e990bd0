#include "support/xtrace_proxy.h"

#include <fcntl.h>
#include <signal.h>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "support/test_util.h"

namespace qortest {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// True when a process accepts connections on the Unix socket.
bool listening(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED;
    close(fd);
    return ok;
}

// True when the kernel lists the Unix socket at `path` as listening (/proc/net/unix,
// flag __SO_ACCEPTCON), found without connecting: xtrace binds its socket before it
// listens, so the file alone can show up while a connection is still refused, and a
// probing connection would reach the trace.
bool acceptsConnections(const std::string& path) {
    FILE* f = fopen("/proc/net/unix", "re");
    if (!f) return exists(path);
    char line[512];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned long flags = 0;
        char name[256] = "";
        if (sscanf(line, "%*s %*s %*s %lx %*s %*s %*s %255s", &flags, name) == 2 && path == name)
            found = (flags & 0x10000) != 0;
    }
    fclose(f);
    return found;
}

bool reaped(pid_t pid, int ms) {
    return waitUntil(
        [pid] {
            int status;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            return r == pid || (r < 0 && errno != EINTR);
        },
        std::chrono::milliseconds(ms));
}

}  // namespace

XtraceProxy::~XtraceProxy() { stop(); }

bool XtraceProxy::start(const std::string& display, const std::string& outFile, int timeoutMs,
                        const std::vector<std::string>& extraArgs) {
    stop();
    out_ = outFile;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Numbers above the ones Xvfb picks for itself, spread by process so that
    // parallel test programs rarely meet.
    for (int n = 300 + getpid() % 400, tries = 0; tries < 40 && std::chrono::steady_clock::now() < until; n++, tries++) {
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        // A socket nobody listens on is left over from a proxy that was stopped
        // (xtrace does not remove its socket): it is removed once the lock is ours.
        const bool stale = exists(sock) && !listening(sock);
        if (exists(sock) && !stale) continue;
        // The number is taken the way X servers take theirs: by creating its lock
        // file, which fails when another process (a parallel test's proxy, an X
        // server) holds it.  Checking for the socket alone let two proxies start on
        // one number, and the loser took the winner's socket for its own.
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (lockFd < 0) continue;
        char pidText[16];
        const int len = snprintf(pidText, sizeof pidText, "%10d\n", static_cast<int>(getpid()));
        if (write(lockFd, pidText, static_cast<size_t>(len)) != len) {
            close(lockFd);
            unlink(lock.c_str());
            continue;
        }
        close(lockFd);
        lock_ = lock;
        if (stale) unlink(sock.c_str());
        if (exists(sock)) {
            unlink(lock.c_str());
            lock_.clear();
            continue;
        }
        sock_ = sock;
        const std::string fake = ":" + std::to_string(n);
        std::vector<std::string> args = {"xtrace", "-n", "-k", "-d", display, "-D", fake, "-o", outFile};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setpgid(0, 0);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, STDIN_FILENO);
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            execvp("xtrace", argv.data());
            _exit(127);
        }
        pid_ = pid;
        bool gone = false;
        const bool up = waitUntil(
            [&] {
                int status;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    gone = true;
                    return true;
                }
                return acceptsConnections(sock);
            },
            std::chrono::milliseconds(timeoutMs));
        if (up && !gone) {
            display_ = fake;
            return true;
        }
        if (!gone) stop();
        pid_ = -1;
        if (!sock_.empty()) unlink(sock_.c_str());
        sock_.clear();
        if (!lock_.empty()) unlink(lock_.c_str());
        lock_.clear();
    }
    return false;
}

void XtraceProxy::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reaped(pid_, 10000)) {
            kill(pid_, SIGKILL);
            reaped(pid_, 10000);
        }
    }
    pid_ = -1;
    display_.clear();
    // The socket goes before the lock, so that the number is free again.
    if (!sock_.empty()) unlink(sock_.c_str());
    sock_.clear();
    if (!lock_.empty()) unlink(lock_.c_str());
    lock_.clear();
}

std::string XtraceProxy::output() const { return readFile(out_); }

}  // namespace qortest
