/*
 * Runs a cupsd of the test's own inside one folder, adds raw queues to it and reads back what
 * became of the jobs. start lays out the folders, the back end script and both configuration files
 * before it launches cupsd, then polls until a client command succeeds. The socket path comes from
 * dir_, so start has to run before the other calls mean anything. Client commands carry env() in
 * front, which sends them to this scheduler instead of the system's.
 */
#include "support/cups_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "support/test_util.h"

namespace qortest {

namespace {

// For shell words and for paths in commands; the text must hold no single quote itself, as that
// would end the quoting.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Copies each job to the file of its device URI ("capture:PATH"); without
// arguments it reports itself as a back end of no device.
constexpr const char* kCaptureBackend = R"(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Capture"'; exit 0; }
out="${DEVICE_URI#capture:}"
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >> "$out" || exit 1
exit 0
)";

}  // namespace

bool CupsServer::start(const std::string& dir) {
    dir_ = dir;
    // Parents stand before their children ("bin" before "bin/backend"). mkdir also fails on a
    // folder that exists, so dir must be fresh: a second start in the same one returns false.
    for (const char* d : {"etc", "bin", "bin/backend", "spool", "spool/tmp", "state", "cache", "log"})
        if (mkdir((dir + "/" + d).c_str(), 0755) != 0) return false;
    // The private ServerBin: the system's filters and helpers, our one back end.
    for (const char* d : {"filter", "daemon", "cgi-bin", "monitor", "notifier", "driver"})
        if (symlink((std::string("/usr/lib/cups/") + d).c_str(), (dir + "/bin/" + d).c_str()) != 0) return false;
    const std::string backend = dir + "/bin/backend/capture";
    if (!writeFile(backend, kCaptureBackend) || chmod(backend.c_str(), 0700) != 0) return false;
    const std::string files = "ServerRoot " + dir + "/etc\nServerBin " + dir + "/bin\nDataDir /usr/share/cups\n" +
                              "RequestRoot " + dir + "/spool\nTempDir " + dir + "/spool/tmp\nStateDir " + dir +
                              "/state\nCacheDir " + dir + "/cache\nAccessLog " + dir + "/log/access_log\n" +
                              "ErrorLog " + dir + "/log/error_log\nPageLog " + dir + "/log/page_log\n" +
                              "FileDevice No\n";
    const std::string conf = "Listen " + socket() +
                             "\nLogLevel info\nBrowsing No\nBrowseLocalProtocols none\nDefaultAuthType None\n"
                             "WebInterface No\nPreserveJobHistory Yes\nMaxJobs 0\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n";
    if (!writeFile(dir + "/etc/cups-files.conf", files) || !writeFile(dir + "/etc/cupsd.conf", conf)) return false;
    // exec turns the shell into cupsd, so the process that stop signals is cupsd and not a shell
    // around it; -f keeps cupsd from moving to the background under another id.
    const std::string cmd = "exec cupsd -f -c " + quoted(dir + "/etc/cupsd.conf") + " -s " +
                            quoted(dir + "/etc/cups-files.conf") + " >" + quoted(dir + "/log/stdout") +
                            " 2>&1 </dev/null";
    if (!proc_.start({"/bin/sh", "-c", cmd})) return false;
    // On a time-out the result is false with cupsd still running; stop, which the destructor calls
    // too, ends it.
    return waitUntil([&] { return runCommand(env() + "lpstat -r >/dev/null 2>&1") == 0; }, std::chrono::seconds(20));
}

void CupsServer::stop() {
    // A pid of 0 or below would make kill address a process group or more, not one process.
    if (proc_.pid() <= 0) return;
    kill(proc_.pid(), SIGTERM);
    // SIGTERM lets cupsd shut down in order; SIGKILL follows only when that wait gave -1 and there
    // is still a pid.
    if (proc_.wait(10000) == -1 && proc_.pid() > 0) {
        kill(proc_.pid(), SIGKILL);
        proc_.wait(5000);
    }
}

bool CupsServer::addQueue(const std::string& name, const std::string& capture, bool isDefault) {
    std::string out;
    // Placed after -p, -E enables the queue and lets it accept jobs; in front it would ask for
    // encryption. With -m raw the bytes reach the back end unfiltered.
    if (lpadmin("-p " + quoted(name) + " -E -v " + quoted("capture:" + capture) + " -m raw", &out) != 0) {
        fprintf(stderr, "lpadmin: %s\n", out.c_str());
        return false;
    }
    return !isDefault || lpadmin("-d " + quoted(name), &out) == 0;
}

// A loaded machine now and then refuses lpadmin's connection for a moment ("Unable to
// connect to server"); the scheduler is up (start waited for it), so such a refusal
// is tried again.
int CupsServer::lpadmin(const std::string& args, std::string* out) const {
    int rc = -1;
    // At most five tries with 200 ms after each refusal, so about a second of waiting. Another
    // kind of error leaves the loop at once with its own status.
    for (int attempt = 0; attempt < 5; attempt++) {
        out->clear();
        rc = runCommand(env() + "lpadmin " + args + " 2>&1", out);
        if (rc == 0 || out->find("Unable to connect") == std::string::npos) break;
        usleep(200000);
    }
    return rc;
}

std::string CupsServer::completedJobs() const {
    std::string out;
    runCommand(env() + "lpstat -W completed -o 2>/dev/null", &out);
    return out;
}

bool CupsServer::captured(const std::string& capture, size_t n) const {
    struct stat st;
    // The size alone is not enough: the back end appends while its job still runs, so the bytes
    // can be there before the job has ended. A missing file counts as not captured.
    if (stat(capture.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) < n) return false;
    std::string pending;
    runCommand(env() + "lpstat -o 2>/dev/null", &pending);
    return pending.empty();
}

std::string CupsServer::errorLog() const { return readFile(dir_ + "/log/error_log"); }

}  // namespace qortest
