/*
 * Builds paths and strings, checks or creates directories, runs shell commands and links pointers
 * into lists, on top of plain POSIX calls. Two pieces of state are shared by the whole process:
 * the last error text, which is handed out once, and the buffer with the last command's output
 * line; each has its own mutex. A finished command fills both, so its line replaces an error text
 * that is still waiting. The three directory functions differ in how they treat links, ownership
 * and mode.
 */
#include "foundation/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/log.h"

// Emptied when a command starts and filled when it ends. The getter returns this very buffer, so a
// later run changes the text under a pointer obtained earlier.
char bufLastErrorStr[256];

namespace {

constexpr uint32_t kDirTrace = 0x8;  // debugPrintL category of file and folder house-keeping

std::mutex lastErrorMutex;
std::string lastError;
// Kept apart from the text, so that an empty message can also be waiting.
bool lastErrorWaiting = false;

std::mutex commandMutex;  // guards the writes of bufLastErrorStr

// Uses malloc because callers release the result with free().
char* dupString(const std::string& s) {
    char* r = static_cast<char*>(malloc(s.size() + 1));
    if (r) memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

bool isDir(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes whatever non-directory sits at path (a symbolic link itself, not its target).
void removeNonDir(const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) {
        debugPrintL(kDirTrace, "Deleting disk file: \"%s\"\n", path);
        unlink(path);
    }
}

}  // namespace

char* buildPath(int count, ...) {
    std::string r;
    va_list ap;
    va_start(ap, count);
    bool first = true;
    for (int i = 0; i < count; ++i) {
        const char* c = va_arg(ap, const char*);
        if (!c) continue;
        // Example: "/home/", "/u", "f" become "/home/u/f": the first text already ends with a
        // slash, the second loses its leading one. An empty first component still gets a slash, so
        // "" and "a" give "/a".
        if (!first && *c == '/') ++c;
        r += c;
        first = false;
        if (i < count - 1 && (r.empty() || r.back() != '/')) r += '/';
    }
    va_end(ap);
    return dupString(r);
}

char* buildString(int count, ...) {
    std::string r;
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i)
        if (const char* c = va_arg(ap, const char*)) r += c;
    va_end(ap);
    return dupString(r);
}

size_t PFSstrlcpy(char* target, const char* source, size_t size) {
    if (!source) source = "";
    const size_t n = strlen(source);
    if (target && size) {
        // With size 4, "abcdef" is stored as "abc" and 6 is returned; a result of size or more
        // therefore means the text was cut.
        const size_t k = n < size - 1 ? n : size - 1;
        memcpy(target, source, k);
        target[k] = 0;
    }
    return n;
}

char* getCurrentDir() {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return nullptr;
    return strdup(buf);
}

int fileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

int UTILSmakeSureDirExist(const char* path) {
    if (!path || !*path) return 0;
    // stat follows links, so a symbolic link to a directory is accepted as it is; a dangling link
    // or a link to a file goes on and is itself deleted.
    if (isDir(path)) return 1;
    removeNonDir(path);
    debugPrintL(kDirTrace, "createDir: %s\n", path);
    mkdir(path, 0700);
    // mkdir's mode is reduced by the umask; chmod is not.
    chmod(path, 0700);
    return isDir(path) ? 1 : 0;
}

int UTILSmakeSureSharedDirExist(const char* path) {
    if (!path || !*path) return 0;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
        removeNonDir(path);
        debugPrintL(kDirTrace, "createDir: %s\n", path);
        // The result is not checked because the open and fstat below decide. A umask of 022 would
        // leave 01755 here, which fchmod then raises to 01777.
        mkdir(path, 01777);
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    int ok = 0;
    if (fstat(fd, &st) == 0) {
        // Only the owner (or root) can change the mode, so for another user's directory the sticky
        // bit is merely tested. Without that bit, everyone with write access could remove or
        // rename other users' entries.
        if (st.st_uid == geteuid())
            ok = ((st.st_mode & 07777) == 01777 || fchmod(fd, 01777) == 0) ? 1 : 0;
        else
            ok = (st.st_mode & S_ISVTX) ? 1 : 0;
        if (!ok) KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Shared directory %s is not safe to use\n", path);
    }
    close(fd);
    return ok;
}

int UTILSmakeSurePrivateDirExist(const char* path) {
    if (!path || !*path) return 0;
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) return 0;
        debugPrintL(kDirTrace, "createDir: %s\n", path);
        // EEXIST means someone else created the path after the lstat; the checks on the descriptor
        // below then decide whether it is acceptable.
        if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
    }
    // Opened without following a link, then checked on the descriptor, so that what is
    // checked is what gets its mode set.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "%s is not a directory of its own (%s)\n", path, strerror(errno));
        return 0;
    }
    int ok = 0;
    if (fstat(fd, &st) == 0) {
        if (st.st_uid != geteuid())
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "Directory %s belongs to another user\n", path);
        else
            ok = ((st.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0) ? 1 : 0;
    }
    close(fd);
    return ok;
}

char* UTILSdirFromPath(const char* path) {
    if (!path || !*path) return nullptr;
    if (isDir(path)) return strdup(path);
    // The path need not exist here: "/a/b" gives "/a" either way.
    if (const char* slash = strrchr(path, '/')) return strndup(path, static_cast<size_t>(slash - path));
    if (fileExists(path)) return getCurrentDir();
    return nullptr;
}

int UTILSrunCommand(const char* command) {
    if (!command) return -1;
    {
        std::lock_guard<std::mutex> g(commandMutex);
        bufLastErrorStr[0] = 0;
    }
    std::string line;
    // Running out of memory while joining the text becomes a return code instead of an exception.
    try {
        line = std::string(command) + " 2>&1";
    } catch (...) {
        return -1;
    }
    FILE* p = popen(line.c_str(), "r");
    if (!p) return -2;
    // Each line keeps its first 255 characters; the rest of a longer line is dropped.
    char last[256] = "", kept[256] = "";
    size_t len = 0;
    bool lineStart = true;
    int c;
    while ((c = fgetc(p)) != EOF) {
        // The length is reset only when the next character arrives. Output "a\nb" without a final
        // newline keeps "b", while "a\n\n" keeps an empty text, since the blank line counts as the
        // last one.
        if (lineStart) {
            len = 0;
            lineStart = false;
        }
        if (c == '\n') {
            last[len] = 0;
            memcpy(kept, last, len + 1);
            lineStart = true;
            continue;
        }
        if (len < sizeof last - 1) last[len++] = static_cast<char>(c);
    }
    // Stores a last line that ended without a newline.
    if (!lineStart) {
        last[len] = 0;
        memcpy(kept, last, len + 1);
    }
    // Reached only after end of file, so the command is not blocked on a full pipe while pclose
    // waits for it.
    const int st = pclose(p);
    {
        std::lock_guard<std::mutex> g(commandMutex);
        memcpy(bufLastErrorStr, kept, sizeof kept);
    }
    // Also done when the command printed nothing: an empty error text is then waiting.
    UTILSsetLastErrorMsg(kept);
    if (st == -1) return -3;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // This is the status of the shell that popen started; if signal 9 kills it, the result is 137.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -3;
}

const char* UTILSgetCommandRunErrMsg() { return bufLastErrorStr; }

void UTILSsetLastErrorMsg(const char* text) {
    std::lock_guard<std::mutex> g(lastErrorMutex);
    try {
        lastError = text ? text : "";
        lastErrorWaiting = true;
    } catch (...) {
        // If the copy fails for lack of memory, nothing is left waiting, so a stale text is not
        // handed out as new.
        lastErrorWaiting = false;
    }
}

char* UTILSgetLastErrorMsg() {
    std::lock_guard<std::mutex> g(lastErrorMutex);
    if (!lastErrorWaiting) return nullptr;
    // Cleared before the copy is made, so the message counts as taken even if the allocation fails
    // and null is returned.
    lastErrorWaiting = false;
    return dupString(lastError);
}

void setNonBlocking(int fd, int on) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void MySleep(unsigned ms) {
    // Widened before multiplying: 5000000 ms are 5000000000 microseconds, too many for 32 bits.
    uint64_t us = uint64_t{ms} * 1000;
    while (us > 0) {
        // usleep may refuse 1000000 or more, so 1500 ms are slept as 999999 and then 500001
        // microseconds.
        const uint64_t step = us > 999999 ? 999999 : us;
        usleep(static_cast<useconds_t>(step));
        us -= step;
    }
}

// Takes the address of the caller's list variable, because the new node becomes the head that the
// variable must hold.
void PLIST_AddToFront(PointerList* list, PListDataPtr data) {
    if (!list) return;
    auto* n = static_cast<PointerListNode*>(malloc(sizeof(PointerListNode)));
    if (!n) return;
    n->prev = nullptr;
    n->next = *list;
    n->data = data;
    if (*list) (*list)->prev = n;
    *list = n;
}

void PLIST_AddToEnd(PointerList* list, PListDataPtr data) {
    if (!list) return;
    auto* n = static_cast<PointerListNode*>(malloc(sizeof(PointerListNode)));
    if (!n) return;
    n->next = nullptr;
    n->data = data;
    if (!*list) {
        n->prev = nullptr;
        *list = n;
        return;
    }
    // No tail pointer is kept, so each append walks the list from the node given.
    PointerListNode* last = *list;
    while (last->next) last = last->next;
    last->next = n;
    n->prev = last;
}
