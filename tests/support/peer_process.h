// A child process that a test talks to through its standard input and output, such
// as a Python peer under tests/support/.  Lines are read with a bounded time-out; the
// destructor kills the process by its id (when it is still running) and reaps it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qortest {

class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts argv[0] (a path) with the arguments; false when it cannot be started.
    bool start(const std::vector<std::string>& argv);
    // Next line of the child's output without its newline; false on time-out or end.
    bool readLine(std::string* line, int ms);
    bool writeLine(const std::string& line);
    // Closes the child's standard input.
    void closeInput();
    // Waits for the child to end; its exit status, or -1 on time-out or a signal.
    int wait(int ms);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;   // our end of the child's standard input
    int out_ = -1;  // our end of the child's standard output
    std::string pending_;
};

// Starts Debian's python3 on tests/support/<script> with the arguments.
bool startPythonPeer(PeerProcess& p, const std::string& script, const std::vector<std::string>& args);

}  // namespace qortest
