// Feeds arbitrary bytes, as a server could send them, to the zip-to-directory stream
// in chunks, then checks that nothing was written outside the target folder: the
// folder's parent holds only the folder and a neighbour, and the neighbour, which the
// folder reaches through symbolic links, is unchanged.
// fuzz-libs: qor_foundation
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

#include "foundation/dir_unzip_stream.h"

namespace {

std::string g_base, g_root, g_outside;

int removeEntry(const char* path, const struct stat*, int, struct FTW* ftw) {
    if (ftw->level == 0) return 0;  // keep the folder itself
    return remove(path) == 0 ? 0 : -1;
}

int removeAll(const char* path, const struct stat*, int, struct FTW*) { return remove(path) == 0 ? 0 : -1; }

void cleanUp() {
    if (!g_base.empty()) nftw(g_base.c_str(), removeAll, 32, FTW_DEPTH | FTW_PHYS);
}

// Names in a directory, "." and ".." left out.
std::string listing(const std::string& dir) {
    std::string names;
    DIR* d = opendir(dir.c_str());
    if (!d) return "?";
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names += std::string(e->d_name) + "|";
    }
    closedir(d);
    return names;
}

bool setUp() {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/qorfuzz_unzip.XXXXXX";
    if (!mkdtemp(tmpl.data())) return false;
    g_base = tmpl;
    g_root = g_base + "/root";
    g_outside = g_base + "/outside";
    atexit(cleanUp);
    if (mkdir(g_root.c_str(), 0700) != 0 || mkdir(g_outside.c_str(), 0700) != 0) return false;
    FILE* f = fopen((g_outside + "/file").c_str(), "w");
    if (!f) return false;
    fputs("outside", f);
    fclose(f);
    return true;
}

void check() {
    std::string top = listing(g_base), out = listing(g_outside);
    bool top_ok = top == "root|outside|" || top == "outside|root|";
    char content[16] = {};
    int fd = open((g_outside + "/file").c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, content, sizeof content - 1) : -1;
    if (fd >= 0) close(fd);
    if (!top_ok || out != "file|" || n != 7 || strcmp(content, "outside") != 0) {
        fprintf(stderr, "written outside the target folder: [%s] [%s] [%s]\n", top.c_str(), out.c_str(), content);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setUp();
    if (!ready) abort();

    nftw(g_root.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS);
    if (symlink("../outside", (g_root + "/ln_dir").c_str()) != 0 ||
        symlink("../outside/file", (g_root + "/ln_file").c_str()) != 0)
        abort();

    void* s = kpz_dir_unzip_stream_create();
    if (!s) return 0;
    if (mz_stream_open(s, g_root.c_str(), MZ_OPEN_MODE_WRITE) == MZ_OK) {
        // Chunk sizes vary with the input so that headers are cut in many places.
        size_t chunk = 1 + size % 251;
        for (size_t at = 0; at < size; at += chunk) {
            int32_t n = static_cast<int32_t>(size - at < chunk ? size - at : chunk);
            if (mz_stream_write(s, data + at, n) != n) break;
        }
        mz_stream_close(s);
    }
    mz_stream_delete(&s);
    check();
    return 0;
}
