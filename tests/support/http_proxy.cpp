/*
 * Runs tinyproxy or squid as a child process on a loopback port. start picks a port, and startOn
 * writes the configuration into the object's own folder, launches the daemon and polls the port; a
 * failed try is stopped and repeated on a newly chosen port, up to three tries. The log readers
 * read files in that folder, which the daemon writes while it runs.
 */
#include "support/http_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/tls_peer.h"

namespace qortest {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A completed connection is proof enough that something listens; it is closed at once without
// sending.
bool accepts(int port) {
    int fd = connectLoopback(port);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

// Binds with port 0, so that the kernel picks a free port, reads the number back and closes the
// socket. Returns 0 when a step fails.
int unusedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool HttpProxy::start(const std::string& user, const std::string& password) {
    // The port is free when chosen but may be taken before the proxy binds it.
    for (int attempt = 0; attempt < 3; attempt++) {
        int port = unusedLoopbackPort();
        if (port > 0 && startOn(port, user, password)) {
            port_ = port;
            return true;
        }
        // The daemon may still be running without accepting, so it is ended before the next try
        // reuses the folder.
        stop();
    }
    return false;
}

bool HttpProxy::startOn(int port, const std::string& user, const std::string& password) {
    const std::string& d = dir_.path();
    std::string conf;
    std::string cmd;
    if (kind_ == Tinyproxy) {
        conf = "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" + d +
               "/access.log\"\nLogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\n";
        if (!user.empty()) conf += "BasicAuth " + user + " " + password + "\n";
        if (!writeFile(d + "/proxy.conf", conf)) return false;
        // exec replaces the shell with the proxy, so the process id held by proc_ is the proxy's
        // and stop signals it directly; -d keeps tinyproxy in the foreground, as -N does for
        // squid.
        cmd = "exec tinyproxy -d -c " + quoted(d + "/proxy.conf") + " >" + quoted(d + "/daemon.log") +
              " 2>&1 </dev/null";
    } else {
        // squid drops root for the user "proxy", which must own its folder.
        struct passwd* pw = getpwnam("proxy");
        if (!pw) return false;
        conf = "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + d + "/squid.pid\naccess_log stdio:" +
               d + "/access.log\ncache_log " + d + "/cache.log\ncache_store_log none\ncache deny all\ncoredump_dir " + d +
               "\nshutdown_lifetime 1 seconds\ncache_effective_user proxy\npinger_enable off\nnetdb_filename none\n"
               "logfile_rotate 0\n";
        if (!user.empty()) {
            std::string hash;
            if (runCommand("openssl passwd -apr1 " + quoted(password), &hash) != 0) return false;
            if (!writeFile(d + "/passwd", user + ":" + hash)) return false;
            conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d +
                    "/passwd\nauth_param basic realm qortest\nacl users proxy_auth REQUIRED\n"
                    "http_access allow localhost users\n";
        } else {
            conf += "http_access allow localhost\n";
        }
        // Squid applies the first http_access line that matches, so this refusal has to follow the
        // allow lines.
        conf += "http_access deny all\n";
        if (!writeFile(d + "/squid.conf", conf)) return false;
        // Runs after the files are written, so that they too change owner.
        if (runCommand("chown -R proxy:proxy " + quoted(d)) != 0) return false;
        chmod(d.c_str(), 0755);
        cmd = "exec squid -N -f " + quoted(d + "/squid.conf") + " >" + quoted(d + "/daemon.log") +
              " 2>&1 </dev/null";
    }
    if (!proc_.start({"/bin/sh", "-c", cmd})) return false;
    // Up once it accepts; given up when it has ended (the port was taken, say).
    waitUntil([&] { return accepts(port) || (proc_.wait(0), proc_.pid() <= 0); }, std::chrono::seconds(30));
    // Both are needed: the port may accept because another process took it, while ours has ended.
    return proc_.pid() > 0 && accepts(port);
}

void HttpProxy::stop() {
    if (proc_.pid() <= 0) return;
    kill(proc_.pid(), SIGTERM);
    // SIGTERM gets ten seconds, then SIGKILL ends a process that has not stopped.
    if (proc_.wait(10000) == -1 && proc_.pid() > 0) {
        kill(proc_.pid(), SIGKILL);
        proc_.wait(5000);
    }
}

std::string HttpProxy::accessLog() const { return readFile(dir_.file("access.log")); }

bool HttpProxy::waitLog(const std::string& text, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return accessLog().find(text) != std::string::npos; }, timeout);
}

std::string HttpProxy::log() const {
    return readFile(dir_.file("daemon.log")) + (kind_ == Squid ? readFile(dir_.file("cache.log")) : "");
}

}  // namespace qortest
