// A client program run to its end in a folder of its own, with environment changes
// and its standard output and error kept apart; killed after a bounded time.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

struct ProgramRun {
    int status = -1;     // exit status, -1 when it had to be killed or ended by a signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs `exe` with the arguments in the folder `cwd` until it ends (killed after
// `timeout`).  Environment changes: "NAME=value" sets, a bare "NAME" removes.
inline ProgramRun runToEnd(const std::string& exe, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& cwd,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const std::string outFile = cwd + "/run.out", errFile = cwd + "/run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        applyEnvironment(env);
        if (!freopen("/dev/null", "r", stdin) || !freopen(outFile.c_str(), "w", stdout) ||
            !freopen(errFile.c_str(), "w", stderr))
            _exit(127);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    ProgramRun r;
    int st = 0;
    if (!waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    } else if (WIFEXITED(st)) {
        r.status = WEXITSTATUS(st);
    }
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    return r;
}

}  // namespace qortest
