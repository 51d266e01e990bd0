/*
 * Wraps file, process and environment calls so that failures come back as return values or empty
 * results. waitUntil is the polling loop, and settlesAt is built on it. TempDir alone keeps state:
 * the folder's path and the process that owns it.
 */
#include "support/test_util.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qortest {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so it needs
    // this writable string.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qortest.XXXXXX";
    char* p = mkdtemp(tmpl.data());
    path_ = p ? p : "";
    owner_ = getpid();
}

TempDir::~TempDir() {
    if (!path_.empty() && getpid() == owner_) {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

int countDirEntries(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
        closedir(d);
    }
    return n;
}

bool settlesAt(const std::string& dir, int n, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return countDirEntries(dir) == n; }, timeout);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool writeFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

int runCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int st = pclose(p);
    // The output is handed over for a failing command too, so callers can show it as the reason.
    if (out) *out = text;
    if (st == -1 || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // time-out. A slow condition can overrun the limit.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string sourcePath(const std::string& rel) { return std::string(QOR_SOURCE_DIR) + "/" + rel; }

void applyEnvironment(const std::vector<std::string>& changes) {
    for (const std::string& e : changes) {
        // Only the first '=' splits: "A=b=c" sets A to "b=c", and "A=" sets it to empty instead of
        // removing it.
        const size_t eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

}  // namespace qortest
