/*
 * Builds the two namespaces with ip commands run through the shell, and forks a Python responder
 * into the peer one. The constructor stops at the first failing step and leaves set just the names
 * of namespaces that exist, which is how the destructor knows what to remove. The responder
 * reports readiness by one line on a pipe, so startResponder returns after it is up or has been
 * killed and reaped. NetnsEnter works on its own: it keeps a descriptor of the thread's former
 * namespace and goes back through it.
 */
#include "support/ping_netns.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

namespace {

// Atomic, so that objects made on different threads of one process still get different names.
std::atomic<int> gSerial{0};

// Reads from fd until a line arrives or the time-out passes.
bool waitForLine(int fd, std::chrono::milliseconds timeout, std::string* line) {
    // One deadline for the whole line: a child that sends bytes slowly cannot extend the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe. At end of stream
        // read gives 0, so a child that died early fails at once instead of using up the time-out.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') {
            *line = got;
            return true;
        }
        got += c;
    }
}

}  // namespace

PingNetns::PingNetns() {
    const std::string tag = std::to_string(getpid()) + "n" + std::to_string(gSerial++);
    client_ = "qorping" + tag + "c";
    peer_ = "qorping" + tag + "s";
    // With a seven-digit process id, the prefix, the id and the "n" take ten characters, which
    // leaves five for the serial.
    const std::string vc = "qc" + tag, vs = "qs" + tag;  // at most 15 characters
    std::string out;
    if (runCommand("ip netns add " + client_ + " 2>&1", &out) != 0) {
        why_ = "cannot create a network namespace (needs root and iproute2): " + out;
        client_.clear();
        peer_.clear();
        return;
    }
    if (runCommand("ip netns add " + peer_ + " 2>&1", &out) != 0) {
        why_ = "cannot create a second network namespace: " + out;
        // client_ keeps its name here, so the destructor still removes the first namespace.
        peer_.clear();
        return;
    }
    const std::string c = "ip -n " + client_ + " ", s = "ip -n " + peer_ + " ";
    // Fixed link-layer addresses and permanent neighbour entries: no ARP or neighbour
    // discovery, whose first solicitation the peer may miss while its addresses are
    // still being set up (the retry comes a second later).
    const std::string macC = "02:77:00:00:00:01", macS = "02:77:00:00:00:02";
    // set -e makes the first failing command decide the exit status. nodad skips duplicate address
    // detection, so the IPv6 addresses are usable at once.
    const std::string setup =
        "set -e; ip link add " + vc + " address " + macC + " netns " + client_ + " type veth peer name " + vs +
        " address " + macS + " netns " + peer_ + "; " +
        c + "addr add 10.77.0.1/24 dev " + vc + "; " + s + "addr add 10.77.0.2/24 dev " + vs + "; " + c +
        "addr add fd77::1/64 dev " + vc + " nodad; " + s + "addr add fd77::2/64 dev " + vs + " nodad; " + c +
        "link set " + vc + " up; " + s + "link set " + vs + " up; " + c + "link set lo up; " + s +
        "link set lo up; " + c + "neigh replace 10.77.0.2 lladdr " + macS + " dev " + vc + " nud permanent; " + c +
        "neigh replace fd77::2 lladdr " + macS + " dev " + vc + " nud permanent; " + s + "neigh replace 10.77.0.1 lladdr " +
        macC + " dev " + vs + " nud permanent; " + s + "neigh replace fd77::1 lladdr " + macC + " dev " + vs +
        " nud permanent; ip netns exec " + peer_ +
        " sysctl -qw net.ipv4.icmp_echo_ignore_all=1 net.ipv6.icmp.echo_ignore_all=1 2>&1";
    if (runCommand(setup, &out) != 0) {
        why_ = "cannot set up the veth pair: " + out;
        return;
    }
    ok_ = true;
}

PingNetns::~PingNetns() {
    // The responder goes first: a process still inside a namespace keeps it alive after its name
    // is deleted.
    stopResponder();
    // Deleting a namespace also deletes its end of the veth pair.
    if (!peer_.empty()) runCommand("ip netns del " + peer_ + " 2>/dev/null");
    if (!client_.empty()) runCommand("ip netns del " + client_ + " 2>/dev/null");
}

bool PingNetns::setPingGroupRange(bool open) {
    // A range whose lower end is above its upper end contains no group.
    const char* range = open ? "0 2147483647" : "1 0";
    return runCommand(inClient(std::string("sysctl -qw net.ipv4.ping_group_range='") + range + "'")) == 0;
}

std::string PingNetns::inClient(const std::string& command) const {
    return "ip netns exec " + client_ + " " + command;
}

bool PingNetns::startResponder(double delaySeconds, bool decoy, double lateFirstSeconds) {
    stopResponder();
    const std::string script = sourcePath("tests/support/icmp_echo_peer.py");
    const std::string delay = std::to_string(delaySeconds);
    std::vector<std::string> args = {"ip", "netns", "exec", peer_, kPython, script, delay};
    if (decoy) args.push_back("--decoy");
    if (lateFirstSeconds > 0) {
        args.push_back("--late-first");
        args.push_back(std::to_string(lateFirstSeconds));
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must not change from here to the exec.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // Close-on-exec drops both pipe ends in the child; the copy dup2 makes on descriptor 1 lacks
    // the flag and survives.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], 1);
        execvp("ip", argv.data());
        // _exit skips the exit handlers and the stdio buffers inherited from the test process.
        _exit(127);
    }
    // Without this close, our own write end would keep the pipe open and hide the child's death.
    close(fds[1]);
    // Stored before the wait, so that stopResponder can end a child that never becomes ready.
    responder_ = pid;
    std::string line;
    const bool ready = waitForLine(fds[0], std::chrono::seconds(10), &line) && line == "ready";
    close(fds[0]);
    if (!ready) stopResponder();
    return ready;
}

void PingNetns::stopResponder() {
    // Also guards the kill: a process id of -1 would signal every process the caller may signal.
    if (responder_ <= 0) return;
    kill(responder_, SIGKILL);
    waitpid(responder_, nullptr, 0);
    responder_ = -1;
}

NetnsEnter::NetnsEnter(const std::string& name) {
    // A namespace belongs to a thread, not to the process, hence thread-self; the object must also
    // be destroyed on the thread that made it.
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // setns comes last, so the thread moves only once the way back is open.
    ok_ = home_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
}

NetnsEnter::~NetnsEnter() {
    if (home_ < 0) return;
    if (ok_) setns(home_, CLONE_NEWNET);
    close(home_);
}

}  // namespace qortest
