/*
 * Runs a child process with its standard input and output on pipes and talks to it in lines. start
 * sets the pid and both pipe ends only once the spawn has worked. readLine keeps what it read
 * beyond a newline in pending_ for the next call. Once wait has collected the child it clears
 * pid_, so the destructor doesn't signal or reap that pid again.
 */
#include "support/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/test_util.h"

extern char** environ;

namespace qortest {

PeerProcess::~PeerProcess() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
        // SIGKILL can't be caught, so the blocking waitpid ends and leaves no zombie.
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
}

bool PeerProcess::start(const std::vector<std::string>& argv) {
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The copies made by dup2 lose close-on-exec, so the child keeps 0 and 1 but none of the
    // original pipe ends.
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held the child's output end open, readLine could never see end of stream.
    close(inPipe[0]);
    close(outPipe[1]);
    if (r != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return false;
    }
    pid_ = pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    return true;
}

bool PeerProcess::readLine(std::string* line, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Looked for before the deadline, so a buffered line is returned even with ms 0. From
        // "ab\ncd" the caller gets "ab" and "cd" stays.
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            *line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        int pr = poll(&p, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

bool PeerProcess::writeLine(const std::string& line) {
    if (in_ < 0) return false;
    std::string s = line + "\n";
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(in_, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void PeerProcess::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

int PeerProcess::wait(int ms) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        // The child is polled before the clock, so ms 0 still collects one that has ended. After a
        // time-out pid_ stays set and wait can be called again.
        if (r < 0 || std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool startPythonPeer(PeerProcess& p, const std::string& script, const std::vector<std::string>& args) {
    // With -u Python doesn't hold its output back in a buffer, so readLine gets each line when it
    // is printed.
    std::vector<std::string> argv{kPython, "-u", sourcePath("tests/support/" + script)};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.start(argv);
}

}  // namespace qortest
