// The local PC/SC stack of the smart-card tests: pcscd with one vpcd reader and a
// virtual ISO 7816 card (vicc) behind it, and scriptor as the PC/SC client.
//
// pcscd binds /run/pcscd/pcscd.comm whatever "PCSCLITE_CSOCK_NAME" says, so the test
// process first moves into a mount namespace of its own with a tmpfs on /run/pcscd
// (isolate): the daemon, the card and the code under test then meet at the default
// path without touching the machine's own daemon.  The card's random numbers (GET
// CHALLENGE) come from a fixed sequence that starts again with every card, so that
// two runs of one script give the same transcript.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_util.h"

namespace qortest {

class PcscRig {
public:
    // The daemon's socket inside the namespace.
    static constexpr const char* kDaemonSocket = "/run/pcscd/pcscd.comm";

    // Moves the process into a mount namespace of its own with an empty tmpfs on
    // /run/pcscd (as root: unshare -m; otherwise inside a user namespace of its own).
    // Must run while the process has one thread; once done, later calls return true.
    // False with the reason.
    static bool isolate(std::string* why);
    // The programs of the rig that are missing ("" when all are there), with the hint
    // of the script that installs them.
    static std::string missing();

    PcscRig() = default;
    ~PcscRig() { stop(); }
    PcscRig(const PcscRig&) = delete;
    PcscRig& operator=(const PcscRig&) = delete;

    // Starts pcscd, waits for its reader's port, starts the card on it and waits for
    // the card in the reader.  False with the reason (and the logs).
    bool start(std::string* why);
    // A fresh card in the reader: its random numbers start again.
    bool restartCard(std::string* why);
    // Ends the card and the daemon (by their ids) and removes the daemon's socket.
    void stop();

    // Runs scriptor on the APDU lines of `script` against the socket `socket` ("" for
    // the daemon's); its standard output and error, the exit status in *status.
    std::string scriptor(const std::string& script, const std::string& socket, int* status = nullptr) const;
    // The daemon's log so far.
    std::string daemonLog() const;
    int iccPort() const { return port_; }
    const std::string& dir() const { return dir_.path(); }

private:
    bool startDaemon(std::string* why);
    bool startCard(std::string* why);

    TempDir dir_;
    pid_t pcscd_ = -1;
    pid_t vicc_ = -1;
    int port_ = 0;
};

}  // namespace qortest
