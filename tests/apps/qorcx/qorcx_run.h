// Runs of the qorcx program in the tests of this folder: the programs' paths and the
// environment of a run (private home and runtime folders, no accessibility bus, and
// the leak checker told about the toolkit's caches).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/fake_server.h"
#include "support/tls_pki.h"
#include "support/test_util.h"

namespace qorcxtest {

inline std::string qorcxPath() { return std::string(QOR_BINARY_DIR) + "/apps/qorcx/qorcx"; }
inline std::string qorcPath() { return std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc"; }

// The leak checker of a run that negotiates a session, with the toolkit's caches
// suppressed.  The suppressions are written into `dir`.
inline std::string sessionLsanOptions(const qortest::TempDir& dir) {
    const std::string file = dir.file("lsan.supp");
    qortest::writeFile(file, qortest::readFile(qortest::sourcePath("tests/support/gtk/lsan.supp")));
    return "LSAN_OPTIONS=intercept_tls_get_addr=0:suppressions=" + file;
}

// The environment of a run with `home` as its home and runtime folder ("NAME=value"
// sets, a bare "NAME" removes).  `display` empty removes DISPLAY.
inline std::vector<std::string> runEnv(const qortest::TempDir& home, const std::string& display) {
    chmod(home.path().c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(), "NO_AT_BRIDGE=1",
                                    "USER=qortest", "RUN_MY_DEBUG_QORC", "ALREADY_DEBUG", "WAYLAND_DISPLAY",
                                    sessionLsanOptions(home)};
    env.push_back(display.empty() ? std::string("DISPLAY") : "DISPLAY=" + display);
    return env;
}

// The demo session's script (tests/support/fake_server/demo_session.py) with the test
// certificate "leafA" and the extra arguments ("--close-after S", "--single", ...);
// empty when it cannot be made.
inline std::string demoScript(const std::string& extra) {
    const qortest::TlsPki& pki = qortest::testPki();
    std::string script;
    if (!pki.ok || qortest::runCommand(std::string(qortest::kPython) + " " +
                                           qortest::sourcePath("tests/support/fake_server/demo_session.py") +
                                           " script --match-visuals " + extra + " --cert " + pki.cert("leafA") + " --key " +
                                           pki.key("leafA"),
                                       &script) != 0)
        return "";
    return script;
}

// The arguments that connect to the demo session of `server`, its certificate pinned.
inline std::vector<std::string> demoArgs(const qortest::FakeSessionServer& server) {
    return {"-server", "127.0.0.1:" + std::to_string(server.port()), "-cookie", "c00kie", "-certfp",
            qortest::sha256Hex(qortest::testPki().cert("leafA"))};
}

// Whether the server logged a line that begins with `prefix`.
inline bool logged(const qortest::FakeSessionServer& s, const std::string& prefix) {
    for (const std::string& l : s.logLines())
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace qorcxtest
