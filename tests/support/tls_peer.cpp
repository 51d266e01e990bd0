/*
 * Runs openssl s_server as a child on a loopback port the kernel picks, with its input and output
 * on pipes. start() learns the port from /proc. A pump thread then either stores the output under
 * a mutex for output() and waitOutput(), or writes it back to the child's input. stop() ends the
 * child, wakes the pump through a third pipe and joins it before closing the descriptors it polls.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/test_util.h"

extern char** environ;

namespace qortest {

namespace {

// The port on which the process listens on TCP/IPv4, found through the socket
// inodes of its descriptors and /proc/net/tcp; 0 while there is none.
int listeningPort(pid_t pid) {
    std::set<unsigned long> inodes;
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fdDir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        char link[128];
        // readlink adds no terminator, so one byte of the buffer is kept for it.
        ssize_t n = readlink((fdDir + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = 0;
        unsigned long inode;
        // Links to pipes and plain files do not match this pattern and are passed over.
        if (sscanf(link, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(d);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // header
    while (std::getline(tcp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, txrx, trtm, retr, uid, timeout;
        unsigned long inode = 0;
        if (!(f >> sl >> local >> remote >> st >> txrx >> trtm >> retr >> uid >> timeout >> inode)) continue;
        // State 0A is LISTEN, so connections already accepted by the process are not mistaken for
        // its listening socket.
        if (st != "0A" || !inodes.count(inode)) continue;
        auto colon = local.find(':');
        // The local column is address and port in hexadecimal: "0100007F:1F90" gives 0x1F90, which
        // is 8080.
        if (colon != std::string::npos) return static_cast<int>(strtol(local.c_str() + colon + 1, nullptr, 16));
    }
    return 0;
}

// Writes to a pipe without letting a vanished reader raise SIGPIPE in the process:
// the signal is blocked in this thread for the write and a pending one is taken.
bool writeNoSigpipe(int fd, const char* p, size_t n) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // The input pipe is non-blocking, so a full one ends up here. Each round waits up to a
        // second, and the rounds have no overall limit.
        if (w < 0 && errno == EAGAIN) {
            pollfd pf{fd, POLLOUT, 0};
            poll(&pf, 1, 1000);
            continue;
        }
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    timespec zero{0, 0};
    // This has to come before the old mask is restored, or unblocking would deliver the pending
    // signal. The zero time-out ends the loop once none is left.
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

// The block lasts for the life of the pump thread, so a write to a vanished child fails with EPIPE
// and the loop can return.
void blockSigpipeInThisThread() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
}

}  // namespace

SServer::~SServer() { stop(); }

bool SServer::start(Mode mode, const std::vector<std::string>& args) {
    mode_ = mode;
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps these descriptors out of spawned programs. The child gets only the
    // copies that dup2 makes at 0, 1 and 2, which do not carry the flag.
    if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    // A big pipe keeps the echo relay and the captured output moving in large steps.
    fcntl(outPipe[1], F_SETPIPE_SZ, 1 << 20);
    // The result is ignored: if the kernel refuses one mebibyte, the pipe works at its former
    // size.
    fcntl(inPipe[1], F_SETPIPE_SZ, 1 << 20);

    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0"};
    // In the other modes the session report would mix with the application data, which Echo sends
    // back to the peer.
    if (mode != Capture) argv.push_back("-quiet");
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
    int rc = posix_spawnp(&pid_, "openssl", &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The child's ends must be closed here, or reading out_ would never reach end of file after
    // the child exits.
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    // A blocking write could stall the echo thread while the child itself waits for its output to
    // be read.
    fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK);
    if (mode == Capture)
        pump_ = std::thread([this] { captureLoop(); });
    else if (mode == Echo)
        pump_ = std::thread([this] { echoLoop(); });

    bool alive = true;
    bool listening = waitUntil(
        [&] {
            int st;
            // A child that exits early ends the wait at once instead of using up the ten seconds.
            // It has been reaped by then, so pid_ is cleared to keep stop() from signalling a
            // number that may be reused.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                alive = false;
                pid_ = -1;
                return true;
            }
            port_ = listeningPort(pid_);
            return port_ != 0;
        },
        std::chrono::seconds(10));
    if (!listening || !alive) {
        // The text is empty unless the mode is Capture, since only captureLoop fills it.
        fprintf(stderr, "s_server did not start: %s\n", output().c_str());
        stop();
        return false;
    }
    return true;
}

void SServer::captureLoop() {
    blockSigpipeInThisThread();
    char buf[16384];
    for (;;) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // The wake pipe is checked first, so output still unread when stop() is called may be
        // dropped.
        if (fds[1].revents) return;
        if (fds[0].revents) {
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return;
            std::lock_guard<std::mutex> g(mu_);
            captured_.append(buf, static_cast<size_t>(n));
        }
    }
}

// Feeds everything the server writes back to its input, keeping what the input
// does not take yet in memory, so neither side ever waits on the other.
void SServer::echoLoop() {
    blockSigpipeInThisThread();
    std::vector<char> buf(1 << 18);
    std::string pending;
    size_t off = 0;
    for (;;) {
        // POLLOUT is requested only while data is waiting. An empty queue with a writable pipe
        // would otherwise make poll return at once, over and over.
        bool havePending = off < pending.size();
        pollfd fds[3] = {{out_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {in_, static_cast<short>(havePending ? POLLOUT : 0), 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents) return;
        if (fds[0].revents) {
            ssize_t n = read(out_, buf.data(), buf.size());
            if (n <= 0) return;
            pending.append(buf.data(), static_cast<size_t>(n));
        }
        // poll reports these two even when no event was requested, so a closed reader is noticed
        // with nothing pending.
        if (fds[2].revents & (POLLERR | POLLHUP)) return;
        if ((fds[2].revents & POLLOUT) && off < pending.size()) {
            ssize_t w = write(in_, pending.data() + off, pending.size() - off);
            if (w < 0 && errno != EAGAIN && errno != EINTR) return;
            if (w > 0) off += static_cast<size_t>(w);
            if (off == pending.size()) {
                pending.clear();
                off = 0;
            } else if (off > (1u << 22)) {
                // The sent part is cut off only after more than 4 MiB, so the remaining bytes are
                // not shifted after every partial write.
                pending.erase(0, off);
                off = 0;
            }
        }
    }
}

std::string SServer::output() {
    std::lock_guard<std::mutex> g(mu_);
    return captured_;
}

bool SServer::waitOutput(const std::string& text, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return output().find(text) != std::string::npos; }, timeout);
}

bool SServer::say(const std::string& text) { return in_ >= 0 && writeNoSigpipe(in_, text.data(), text.size()); }

// May be called repeatedly, as the destructor does after an explicit stop: the pid and descriptors
// are set to -1 and then skipped. The wake byte is needed because the pump polls without a
// time-out.
void SServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        waitpid(pid_, &st, 0);
        pid_ = -1;
    }
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
    }
    if (pump_.joinable()) pump_.join();
    for (int* fd : {&in_, &out_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Makes a plain blocking TCP connection with no TLS on it. The caller owns the descriptor, and -1
// means failure.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace qortest
