// Small helpers shared by the test programs: private temporary folders, files,
// running a shell command, waiting for a condition with a bounded time-out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qortest {

// Debian's python3, which has python3-zstandard and python3-lz4.
inline constexpr const char* kPython = "/usr/bin/python3";

// A fresh folder under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    // Only the process that made the folder removes it: a forked child (a death test
    // that ends in exit()) leaves it to its parent.
    pid_t owner_;
};

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);

// Runs `sh -c command`; returns its exit status (-1 when it could not run or was
// killed) and fills *out with its standard output when out is given.
int runCommand(const std::string& command, std::string* out = nullptr);

// Polls pred every few milliseconds until it holds or the time-out passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// The entries of a folder other than "." and ".." (0 when it cannot be read): the
// threads of /proc/self/task, the descriptors of /proc/self/fd.
int countDirEntries(const std::string& dir);
// True once the folder has `n` entries, within the time-out: a thread that has been
// joined leaves /proc/self/task a moment after the join returns.
bool settlesAt(const std::string& dir, int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Path below the source tree.
std::string sourcePath(const std::string& rel);

// Applies environment changes to this process: "NAME=value" sets, a bare "NAME"
// removes (a child does it between fork and exec).
void applyEnvironment(const std::vector<std::string>& changes);

}  // namespace qortest
