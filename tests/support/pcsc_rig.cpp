#include "support/pcsc_rig.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

#include "support/http_proxy.h"

namespace qortest {

namespace {

constexpr const char* kVirtualCardPath = "/usr/lib/python3/site-packages/virtualsmartcard";

bool isolated = false;

// A loopback port p with p + 1 free as well (both bound at once to check), 0 if none.
int unusedLoopbackPortPair() {
    for (int attempt = 0; attempt < 20; attempt++) {
        const int port = unusedLoopbackPort();
        if (port <= 0 || port >= 65535) continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port + 1));
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

bool writeProc(const char* path, const std::string& text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Starts argv with standard output and error into `log`, extra environment `env`.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The daemon and the card end with the test, even one that dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
    }
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(args[0], args.data());
    _exit(127);
}

void end(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    int st = 0;
    for (int i = 0; i < 300; i++) {
        if (waitpid(*pid, &st, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, &st, 0);
    *pid = -1;
}

size_t countOf(const std::string& text, const char* word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

bool PcscRig::isolate(std::string* why) {
    if (isolated) return true;
    if (countDirEntries("/proc/self/task") != 1) {
        *why = "the mount namespace needs a process of one thread; it has " +
               std::to_string(countDirEntries("/proc/self/task"));
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        // Not root: a user namespace of our own grants the mounts inside it.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = std::string("unshare of the mount namespace failed: ") + strerror(errno);
            return false;
        }
        (void)writeProc("/proc/self/setgroups", "deny");
        if (!writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why = std::string("the user namespace's id maps could not be written: ") + strerror(errno);
            return false;
        }
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("making / private failed: ") + strerror(errno);
        return false;
    }
    mkdir("/run/pcscd", 0755);
    if (mount("tmpfs", "/run/pcscd", "tmpfs", 0, "mode=0755") != 0) {
        *why = std::string("the tmpfs on /run/pcscd failed: ") + strerror(errno);
        return false;
    }
    isolated = true;
    return true;
}

std::string PcscRig::missing() {
    std::string out;
    const struct {
        const char* path;
        const char* package;
    } parts[] = {
        {"/usr/sbin/pcscd", "pcscd"},
        {"/usr/lib/pcsc/drivers/serial/libifdvpcd.so", "vsmartcard-vpcd"},
        {"/usr/bin/vicc", "vsmartcard-vpicc"},
        {kVirtualCardPath, "vsmartcard-vpicc"},
        {"/usr/bin/scriptor", "pcsc-tools"},
    };
    for (const auto& p : parts)
        if (access(p.path, R_OK) != 0) out += std::string(out.empty() ? "" : ", ") + p.path + " (" + p.package + ")";
    if (!out.empty()) out += " missing: run scripts/install-deps.sh";
    return out;
}

bool PcscRig::start(std::string* why) {
    // The ports are free when chosen but another test may take one before the daemon
    // binds it; the daemon then drops the reader, and a fresh pair is tried.
    for (int attempt = 0;; attempt++) {
        std::string reason;
        if (startDaemon(&reason)) return startCard(why);
        end(&pcscd_);
        if (attempt == 2 || reason.find("Could not initialize connection") == std::string::npos) {
            *why = reason;
            return false;
        }
    }
}

bool PcscRig::startDaemon(std::string* why) {
    const std::string conf = dir_.file("conf");
    const std::string shim = dir_.file("shim");
    mkdir(conf.c_str(), 0755);
    mkdir(shim.c_str(), 0755);
    // The card's connection to the reader: vpcd listens on the channel's port and on
    // the next one (its second slot) and drops the reader if either is taken.
    const int channel = unusedLoopbackPortPair();
    char channelText[16];
    snprintf(channelText, sizeof channelText, "0x%X", channel);
    writeFile(conf + "/vpcd", std::string("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME   /dev/null:") + channelText +
                                  "\nLIBPATH      /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID    " +
                                  channelText + "\n");
    // The packaged card imports the module sha, which Python 3 no longer has.
    writeFile(shim + "/sha.py", "import hashlib\n\ndef new(data=b\"\"):\n    return hashlib.sha1(data)\n");
    // The card's random numbers from a fixed sequence (imported before the card).
    writeFile(shim + "/sitecustomize.py",
              "import os, random\n_r = random.Random(20261217)\nos.urandom = lambda n: _r.randbytes(n)\n");
    unlink(kDaemonSocket);
    pcscd_ = spawn({"/usr/sbin/pcscd", "-f", "-d", "-c", conf}, dir_.file("pcscd.log"), {});
    static const std::regex waiting("Waiting for virtual ICC on port ([0-9]+)");
    std::smatch m;
    std::string log;
    if (!waitUntil([&] {
            log = daemonLog();
            return std::regex_search(log, m, waiting) || !alive(pcscd_);
        }, std::chrono::seconds(20)) || m.empty()) {
        *why = "pcscd did not name its reader's port:\n" + daemonLog();
        return false;
    }
    port_ = std::stoi(m[1].str());
    if (!waitUntil([] { return access(kDaemonSocket, F_OK) == 0; }, std::chrono::seconds(20))) {
        *why = "pcscd made no socket at /run/pcscd/pcscd.comm:\n" + daemonLog();
        return false;
    }
    // The daemon says it is ready once its readers are set up: a reader dropped for a
    // taken port is in the log by then.
    waitUntil([&] {
        log = daemonLog();
        return log.find("daemon ready") != std::string::npos || !alive(pcscd_);
    }, std::chrono::seconds(10));
    if (log.find("Could not initialize connection") != std::string::npos) {
        *why = "pcscd could not listen for the card:\n" + log;
        return false;
    }
    return true;
}

bool PcscRig::startCard(std::string* why) {
    const size_t inserted = countOf(daemonLog(), "Card inserted into");
    vicc_ = spawn({kPython, "/usr/bin/vicc", "-t", "iso7816", "-P", std::to_string(port_)}, dir_.file("vicc.log"),
                  {"PYTHONPATH=" + std::string(kVirtualCardPath) + ":" + dir_.file("shim")});
    if (!waitUntil([&] { return countOf(daemonLog(), "Card inserted into") > inserted || !alive(vicc_); },
                   std::chrono::seconds(30)) ||
        !alive(vicc_)) {
        *why = "the virtual card did not reach the reader:\n" + readFile(dir_.file("vicc.log")) + "\n" + daemonLog();
        return false;
    }
    return true;
}

bool PcscRig::restartCard(std::string* why) {
    const size_t removed = countOf(daemonLog(), "Card Removed From");
    end(&vicc_);
    if (!waitUntil([&] { return countOf(daemonLog(), "Card Removed From") > removed; }, std::chrono::seconds(30))) {
        *why = "the daemon did not see the card go:\n" + daemonLog();
        return false;
    }
    return startCard(why);
}

void PcscRig::stop() {
    end(&vicc_);
    end(&pcscd_);
    if (isolated) unlink(kDaemonSocket);
}

std::string PcscRig::scriptor(const std::string& script, const std::string& socket, int* status) const {
    // From standard input: the transcript names no file.
    const std::string file = dir_.file("script.apdu");
    writeFile(file, script);
    std::string command = "timeout 600 /usr/bin/scriptor < '" + file + "' 2>&1";
    if (!socket.empty()) command = "PCSCLITE_CSOCK_NAME='" + socket + "' " + command;
    std::string out;
    const int rc = runCommand(command, &out);
    if (status) *status = rc;
    return out;
}

std::string PcscRig::daemonLog() const { return readFile(dir_.file("pcscd.log")); }

}  // namespace qortest
