// Runs of the qorcx program in the tests of this folder: the programs' paths and the
// environment of a run (private home and runtime folders, no accessibility bus, and
// the leak checker told about the toolkit's caches).
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_util.h"

namespace qorcxtest {

inline std::string qorcxPath() { return std::string(QOR_BINARY_DIR) + "/apps/qorcx/qorcx"; }
inline std::string qorcPath() { return std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc"; }

// The toolkit's font caches live for the process's life: they are not leaks.
inline std::string lsanOptions() {
    return "LSAN_OPTIONS=intercept_tls_get_addr=0:suppressions=" + qortest::sourcePath("tests/support/gtk/lsan.supp");
}

// The environment of a run with `home` as its home and runtime folder ("NAME=value"
// sets, a bare "NAME" removes).  `display` empty removes DISPLAY.
inline std::vector<std::string> runEnv(const qortest::TempDir& home, const std::string& display) {
    chmod(home.path().c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(), "NO_AT_BRIDGE=1",
                                    "USER=qortest", "RUN_MY_DEBUG_QORC", "ALREADY_DEBUG", "WAYLAND_DISPLAY",
                                    lsanOptions()};
    env.push_back(display.empty() ? std::string("DISPLAY") : "DISPLAY=" + display);
    return env;
}

}  // namespace qorcxtest
