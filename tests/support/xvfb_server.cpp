/*
 * Runs an X server as a child process for a test and finds its display number by reading it from a
 * pipe. startWith turns access options into arguments and passes them to start, which adds
 * defaults and hands over to startProgram, where the fork, the exec and the wait happen. stop ends
 * the child and clears the display but leaves the log file, so messages from a failed start stay
 * readable. The destructor stops the server before it deletes the log and authority files.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qortest {

namespace {

// Waits for the child to end within ms; true when it was reaped.
bool reap(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        // Any error but EINTR also counts as ended: ECHILD, for example, means there is no such
        // child left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        usleep(2000);  // polling a child's exit: there is no descriptor to wait on
    }
}

}  // namespace

XvfbServer::~XvfbServer() {
    stop();
    if (!logPath_.empty()) unlink(logPath_.c_str());
    if (!authFile_.empty()) unlink(authFile_.c_str());
}

bool XvfbServer::writeAuthority(const std::string& path, const std::vector<uint8_t>& cookie) {
    // family, address, display number, name, data: each counted by a big-endian CARD16.
    std::string entry;
    // The length goes high byte first: the 18-byte name gets the prefix 00 12, a 16-byte cookie 00
    // 10.
    auto counted = [&entry](const void* p, size_t n) {
        entry.push_back(static_cast<char>(n >> 8));
        entry.push_back(static_cast<char>(n & 0xFF));
        entry.append(static_cast<const char*>(p), n);
    };
    entry.append("\xff\xff", 2);  // FamilyWild
    // The empty address and empty display number, with FamilyWild, let the entry match whatever
    // number the server picks.
    counted("", 0);
    counted("", 0);
    counted("MIT-MAGIC-COOKIE-1", 18);
    counted(cookie.data(), cookie.size());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    return bool(f);
}

bool XvfbServer::startWith(const XvfbAccess& access, const std::vector<std::string>& extraArgs, int timeoutMs) {
    std::vector<std::string> args;
    if (access.authority) {
        // A later start reuses the same file name but fills it with a new cookie.
        if (authFile_.empty()) {
            const char* tmp = getenv("TMPDIR");
            std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb-auth-XXXXXX";
            std::vector<char> name(t.begin(), t.end());
            name.push_back('\0');
            const int fd = mkstemp(name.data());
            if (fd < 0) return false;
            close(fd);
            authFile_ = name.data();
        }
        cookie_.resize(16);
        std::ifstream random("/dev/urandom", std::ios::binary);
        random.read(reinterpret_cast<char*>(cookie_.data()), 16);
        if (!random || !writeAuthority(authFile_, cookie_)) return false;
        args.insert(args.end(), {"-auth", authFile_});
    }
    // start puts "-nolisten tcp" first, so this option comes after it on the command line and
    // takes effect over it.
    if (access.tcp) args.insert(args.end(), {"-listen", "tcp"});
    if (access.noUnix) args.insert(args.end(), {"-nolisten", "unix"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return start(args, timeoutMs);
}

int XvfbServer::number() const { return display_.empty() ? -1 : atoi(display_.c_str() + 1); }

bool XvfbServer::start(const std::vector<std::string>& extraArgs, int timeoutMs) {
    std::vector<std::string> args = {"-nolisten", "tcp"};
    bool screen = false;
    for (const auto& a : extraArgs) screen |= a == "-screen";
    if (!screen) args.insert(args.end(), {"-screen", "0", "1280x1024x24"});
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return startProgram("Xvfb", args, timeoutMs);
}

bool XvfbServer::startProgram(const std::string& program, const std::vector<std::string>& extraArgs,
                              int timeoutMs) {
    stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const char* tmp = getenv("TMPDIR");
    std::string logTemplate = std::string(tmp && *tmp ? tmp : "/tmp") + "/xvfb-log-XXXXXX";
    std::vector<char> name(logTemplate.begin(), logTemplate.end());
    name.push_back('\0');
    const int logFd = mkstemp(name.data());
    if (logFd >= 0) logPath_ = name.data();

    // The write end gets a fixed descriptor number in the child, handed to -displayfd.
    constexpr int kChildFd = 9;
    std::vector<std::string> args = {program, "-displayfd", std::to_string(kChildFd)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // argv points into the strings of args, so args must not change from here to the exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        if (logFd >= 0) close(logFd);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);  // keeps terminal signals of the test run away from the server
        dup2(fds[1], kChildFd);  // dup2 clears close-on-exec on the copy
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
        }
        if (logFd >= 0) dup2(logFd, STDERR_FILENO);
        execvp(program.c_str(), argv.data());
        // A failed exec ends the child at once, which closes its pipe end; the parent then reads
        // end of file instead of waiting out the timeout.
        _exit(127);
    }
    // With the parent's own write end still open, the read below would never see end of file when
    // the server dies.
    close(fds[1]);
    if (logFd >= 0) close(logFd);
    pid_ = pid;

    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p = {fds[0], POLLIN, 0};
        const int r = poll(&p, 1, int(left.count()));
        // A signal only restarts the wait; the time left is worked out again from the fixed
        // deadline.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // the server ended before it told its display
        // The number may arrive in pieces: "10" and then "3\n" still give "103", and the newline
        // marks it complete.
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n') done = true;
            else if (buf[i] >= '0' && buf[i] <= '9') number += buf[i];
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

// Does nothing to a process when none is running, so startProgram and the destructor can call it
// freely. Each wait lasts up to 10 seconds, and resetting pid_ keeps a later call from signalling
// a reused process id.
void XvfbServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reap(pid_, 10000)) {
            kill(pid_, SIGKILL);
            reap(pid_, 10000);
        }
    }
    pid_ = -1;
    display_.clear();
}

std::string XvfbServer::log() const {
    if (logPath_.empty()) return {};
    std::ifstream f(logPath_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace qortest
