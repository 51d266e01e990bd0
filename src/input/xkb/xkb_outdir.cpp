#include "input/xkb/xkb_outdir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// A directory we may write compiled keymaps into: a real directory (a link is not
// followed), ours, and writable by nobody else, so that no other local user can plant
// or swap a file in it.
bool privateEnough(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return access(path.c_str(), W_OK | X_OK) == 0;
}

bool store(char* outdir, size_t size, const std::string& dir) {
    if (dir.size() >= size) return false;
    memcpy(outdir, dir.c_str(), dir.size() + 1);
    return true;
}

std::once_flag tmpOnce;
std::string tmpDir;  // "/tmp/qorc-xkb-XXXXXX/", or empty when it could not be made
pid_t tmpOwner = -1;

// Empties and removes the private directory; a forked child that exits leaves it.
void removeTmpDir() {
    if (tmpDir.empty() || getpid() != tmpOwner) return;
    std::string path = tmpDir.substr(0, tmpDir.size() - 1);
    if (DIR* d = opendir(path.c_str())) {
        int fd = dirfd(d);
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
        closedir(d);
    }
    rmdir(path.c_str());
}

void makeTmpDir() {
    char name[] = "/tmp/qorc-xkb-XXXXXX";
    if (!mkdtemp(name)) return;  // mkdtemp makes it with mode 0700
    tmpDir = std::string(name) + "/";
    tmpOwner = getpid();
    atexit(removeTmpDir);
}

}  // namespace

Bool OutputDirectory(char* outdir, size_t size) {
    if (!outdir || size == 0) return FALSE;
    outdir[0] = '\0';
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
        std::string compiled = std::string(cwd) + (cwd[1] ? "/" : "") + "compiled/";
        if (privateEnough(compiled) && store(outdir, size, compiled)) return TRUE;
    }
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        std::string dir = xdg;
        if (dir.back() != '/') dir += '/';
        if (privateEnough(dir) && store(outdir, size, dir)) return TRUE;
    }
    std::call_once(tmpOnce, makeTmpDir);
    if (!tmpDir.empty() && store(outdir, size, tmpDir)) return TRUE;
    outdir[0] = '\0';
    return FALSE;
}
