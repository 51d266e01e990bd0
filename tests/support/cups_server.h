// A private CUPS print server for tests: cupsd in the foreground with its
// configuration, spool, state and logs in the test's folder, listening only on a
// local socket there.  Its back ends are one "capture" back end that appends each
// job's bytes to the file its device names (queues "capture:PATH", raw).  Clients
// reach it through CUPS_SERVER (env()).  Stopped by its process id, also when a
// test fails.
//
// The capture back end's file mode is 0700: cupsd then runs it as the user that
// runs cupsd (the test's own user) rather than as "lp", so that the captured files
// are written in the test's private folder without opening it to another user.
#pragma once

#include <string>

#include "support/peer_process.h"

namespace qortest {

class CupsServer {
public:
    CupsServer() = default;
    ~CupsServer() { stop(); }
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    // Starts cupsd with its files under dir and waits (bounded) until it answers.
    bool start(const std::string& dir);
    void stop();
    // A raw queue whose jobs are appended to capture; made the default queue when
    // asked.
    bool addQueue(const std::string& name, const std::string& capture, bool isDefault = false);
    // The socket for CUPS_SERVER.
    std::string socket() const { return dir_ + "/cups.sock"; }
    // "CUPS_SERVER='<socket>' " to put before a client command.
    std::string env() const { return "CUPS_SERVER='" + socket() + "' "; }
    // The output of `lpstat -W completed -o` (the finished jobs).
    std::string completedJobs() const;
    // Whether the capture file holds at least n bytes and no job is pending (a test
    // that runs a main loop meanwhile polls it from there).
    bool captured(const std::string& capture, size_t n) const;
    std::string errorLog() const;

private:
    // Runs lpadmin with the arguments against this server; its output in *out.
    int lpadmin(const std::string& args, std::string* out) const;
    std::string dir_;
    PeerProcess proc_;
};

}  // namespace qortest
