/*
 * Works out the client's directories once at start and keeps them in file-local strings that the
 * getters hand out as C strings. CONFIGinit runs initDirs, which finds the installation directory
 * from the program's path, takes the home and working directories, then prepares the user's
 * temporary folder, and returns 0 at the first of these steps that fails. Strings filled before
 * that point keep their values, so a caller must check the result before relying on the getters.
 * The SSL flag is separate: only its setter changes it.
 */
#include "engine/user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log.h"
#include "foundation/utils.h"

namespace {

std::string cfgInstallDir;
std::string cfgUserHomeDir;
std::string cfgUserCurrDir;
std::string cfgUserQORDir;
std::string cfgUserCacheDir;
std::string cfgUserTempDir;
std::string cfgFTcacheDir;
int bSSLAvailable = 0;
std::string tempRoot = "/tmp";

// Everything before the last slash: "/opt/q/client" gives "/opt/q", while both "client" and
// "/client" give an empty text.
std::string dirPart(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return path.substr(0, slash);
}

bool readableFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // access() tests with the real user and group ids, which is why the effective group needs its
    // own test below.
    if (access(path.c_str(), R_OK) == 0) return true;
    // A program running with another effective group may read a file of that group.
    return getegid() != getgid() && st.st_gid == getegid() && (st.st_mode & S_IRGRP);
}

// The program's own path: /proc/<pid>/exe, else the first argument searched in PATH.
std::string programPath(const char* argv0) {
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
    char buf[1025];
    ssize_t n = readlink(link, buf, 1024);
    // readlink adds no terminating zero, so the string is built from the returned length.
    if (n > 0) return std::string(buf, static_cast<size_t>(n));
    if (!argv0 || !*argv0) return "";
    std::string arg = argv0;
    if (arg.find('/') == std::string::npos) {
        const char* path = getenv("PATH");
        if (path) {
            std::string list = path;
            size_t start = 0;
            while (start <= list.size()) {
                size_t end = list.find(':', start);
                if (end == std::string::npos) end = list.size();
                std::string dir = list.substr(start, end - start);
                start = end + 1;
                // An empty PATH entry is skipped, not taken as the current directory.
                if (dir.empty()) continue;
                std::string cand = dir + "/" + arg;
                if (readableFile(cand)) {
                    arg = cand;
                    break;
                }
            }
        }
    }
    // Follows one level of link, so that the directory is that of the target. A relative target
    // counts from the link's own folder: "/usr/bin/q" pointing to "../lib/q" becomes
    // "/usr/bin/../lib/q". On a plain file readlink fails and arg stays as it is.
    n = readlink(arg.c_str(), buf, 1024);
    if (n > 0) {
        std::string target(buf, static_cast<size_t>(n));
        if (target[0] != '/') {
            std::string d = dirPart(arg);
            target = d.empty() ? target : d + "/" + target;
        }
        arg = target;
    }
    return arg;
}

// The name becomes a single folder below the shared directory, so a null or empty name, or one
// that would lead to another level, is refused.
bool safeUserName(const char* name) {
    return name && *name && !strchr(name, '/') && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

int initDirs(const char* argv0) {
    std::string prog = programPath(argv0);
    std::string install;
    if (char* d = prog.empty() ? nullptr : UTILSdirFromPath(prog.c_str())) {
        install = d;
        free(d);
    }
    // Fallback when the program's path gave no directory: "./bin/client" started in "/home/u"
    // gives "/home/u/./bin".
    if (install.empty() && argv0 && *argv0) {
        std::string arg = argv0;
        if (arg[0] == '.') {
            char cwd[PATH_MAX];
            if (getcwd(cwd, sizeof cwd)) install = std::string(cwd) + "/" + dirPart(arg);
        } else {
            install = dirPart(arg);
        }
    }
    // A directory found by an earlier call is kept when this call finds none.
    if (!install.empty()) cfgInstallDir = install;
    if (cfgInstallDir.empty()) {
        fputs("Failed to locate installation directory.\n", stderr);
        return 0;
    }

    char cwd[PATH_MAX];
    const char* home = getenv("HOME");
    if (!home) {
        fputs("Failed to get user HOME directory.\n", stderr);
        return 0;
    }
    cfgUserHomeDir = home;
    if (!getcwd(cwd, sizeof cwd)) {
        fputs("Failed to initialize user current directory.\n", stderr);
        return 0;
    }
    cfgUserCurrDir = cwd;
    cfgUserQORDir = cwd;
    cfgUserCacheDir = cwd;
    UTILSmakeSureDirExist(cfgUserQORDir.c_str());

    std::string shared = tempRoot + "/.qorc";
    // A service or container shell may have no USER and no login terminal: the
    // account of the real user id names the folder then.
    const char* user = getenv("USER");
    if (!user || !*user) {
        const passwd* pw = getpwuid(getuid());
        user = pw && pw->pw_name && *pw->pw_name ? pw->pw_name : getlogin();
    }
    std::string mine;
    bool ok = UTILSmakeSureSharedDirExist(shared.c_str());
    // getlogin may return null, so the name is checked before it is joined to the path. If the
    // shared folder already failed, the && skips the private one.
    if (safeUserName(user)) {
        mine = shared + "/" + user;
        ok = ok && UTILSmakeSurePrivateDirExist(mine.c_str());
    } else {
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "Failed to create or access user temp directory: %s\n", mine.empty() ? shared.c_str() : mine.c_str());
        return 0;
    }
    cfgUserTempDir = mine;

    cfgFTcacheDir = cfgUserCacheDir + "/File_Transfer";
    UTILSmakeSureDirExist(cfgFTcacheDir.c_str());
    return 1;
}

}  // namespace

int CONFIGinit(const char* argv0) { return initDirs(argv0); }

// The pointers refer to the strings' own storage and hold only until the string is assigned again,
// as a second CONFIGinit would do.
const char* CONFIGgetInstallDir() { return cfgInstallDir.c_str(); }
const char* CONFIGgetUserHomeDir() { return cfgUserHomeDir.c_str(); }
const char* CONFIGgetUserCurrDir() { return cfgUserCurrDir.c_str(); }
const char* CONFIGgetUserQORDir() { return cfgUserQORDir.c_str(); }
const char* CONFIGgetUserCacheDir() { return cfgUserCacheDir.c_str(); }
const char* CONFIGgetUserTempDir() { return cfgUserTempDir.c_str(); }
const char* CONFIGgetFTcacheDir() { return cfgFTcacheDir.c_str(); }
int CONFIGisSSLAvailable() { return bSSLAvailable; }
void CONFIGsetSSLAvailable(int flag) { bSSLAvailable = flag; }

void CONFIGsetTempRootForTest(const char* root) { tempRoot = root ? root : "/tmp"; }
