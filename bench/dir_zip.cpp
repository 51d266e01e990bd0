// Directory zip streams against the reference tools, in one run, on a tree that
// bench/dir_zip.sh generates:
//   writer: our directory-to-zip stream read to the end  vs  zip -qr -6 - . > /dev/null
//   reader: the archive zip made, fed to our zip-to-directory stream chunk by chunk
//           vs  bsdtar -xf archive
// Besides time, each prints its peak memory: ours as VmHWM beyond the resident size
// just before the run (the chunk buffer is allocated after that baseline), the tools'
// as their maximum resident size beyond that of the same tool doing nothing.
//
//   bench_dir_zip --tree DIR [--chunk BYTES] [benchmark flags]
//   bench_dir_zip --zip-stdout DIR      (writes our archive of DIR to standard output)
// bench-libs: qor_foundation
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/dir_unzip_stream.h"
#include "foundation/dir_zip_stream.h"

namespace {

std::string g_tree;       // the source tree
std::string g_work;       // scratch folder beside it
std::string g_archive;    // the tree as zip -r made it
int32_t g_chunk = 256 * 1024;
// Sum of the file sizes under the tree, set once in main before any benchmark runs. Every
// throughput figure, writer or reader, is based on this uncompressed size rather than on the
// archive's.
double g_tree_bytes = 0;

// Finds the line "key:" in /proc/self/status and returns its number, or -1 if the file does not
// open or the key is absent. For "VmHWM:   5120 kB" n is 5, so strtol starts at index 6, skips the
// blanks and stops at the unit, giving 5120.
long statusKiB(const char* key) {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    size_t n = strlen(key);
    while (fgets(line, sizeof line, f)) {
        // The colon test keeps a key from matching a longer name that merely begins with it.
        if (strncmp(line, key, n) == 0 && line[n] == ':') {
            v = strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    fclose(f);
    return v;
}

// Resets VmHWM to the current resident size; returns that size in KiB.
long resetPeak() {
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        // Writing 5 to clear_refs is what makes Linux reset the peak. If the file cannot be
        // opened, VmHWM keeps the highest value since the process started.
        fputs("5", f);
        fclose(f);
    }
    return statusKiB("VmRSS");
}

// Runs `sh -c cmd`; returns its exit status and its maximum resident size in KiB.
int runTool(const std::string& cmd, long* maxrss_kib) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only if the exec failed. _exit leaves the stdio buffers copied from the parent
        // unflushed, so no pending output is printed twice.
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    // wait4 reports usage for this child alone, so an earlier tool run cannot raise the figure. It
    // covers the shell and the descendants it waited for, as the largest single process and not as
    // a sum.
    if (wait4(pid, &status, 0, &ru) != pid) return -1;
    *maxrss_kib = ru.ru_maxrss;
    // A shell killed by a signal gives -1, which callers treat as a failure like any nonzero
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

int rmEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// FTW_DEPTH visits a folder's contents before the folder, since remove needs it empty. FTW_PHYS
// makes a symbolic link go itself while its target stays. A path that does not exist is no
// problem: the walk just fails.
void removeTree(const std::string& p) { nftw(p.c_str(), rmEntry, 64, FTW_DEPTH | FTW_PHYS); }

// Call it after the timing loop, when the iteration count is final. A peak of 51200 KiB over a
// baseline of 10240 KiB shows as 50 and 40 MiB.
void setCounters(benchmark::State& state, double peak_kib, double baseline_kib) {
    state.SetBytesProcessed(static_cast<int64_t>(g_tree_bytes) * state.iterations());
    state.counters["peak_MiB"] = peak_kib / 1024.0;
    state.counters["peak_over_baseline_MiB"] = (peak_kib - baseline_kib) / 1024.0;
}

void BM_Writer_Ours(benchmark::State& state) {
    long peak = 0, base = 0;
    int64_t archive = 0;
    for (auto _ : state) {
        base = resetPeak();
        // Filling the buffer writes to all its pages, so the whole chunk counts in the resident
        // peak.
        std::vector<uint8_t> buf(static_cast<size_t>(g_chunk), 1);
        void* s = kpz_dir_zip_stream_create();
        if (mz_stream_open(s, g_tree.c_str(), MZ_OPEN_MODE_READ) != MZ_OK) {
            state.SkipWithError("open failed");
            break;
        }
        int32_t n;
        // Restarted in each iteration, so the reported archive size is that of the last run and
        // not a total.
        archive = 0;
        while ((n = mz_stream_read(s, buf.data(), g_chunk)) > 0) archive += n;
        // The loop ends on zero or any negative code, but only MZ_END_OF_STREAM means a complete
        // archive.
        if (n != MZ_END_OF_STREAM || mz_stream_error(s) != MZ_OK) state.SkipWithError("read failed");
        mz_stream_delete(&s);
        // VmHWM is a high-water mark, so reading it after the stream is deleted still gives the
        // peak of the run.
        peak = statusKiB("VmHWM");
    }
    setCounters(state, static_cast<double>(peak), static_cast<double>(base));
    state.counters["archive_MiB"] = static_cast<double>(archive) / (1 << 20);
}

void BM_Writer_InfoZip(benchmark::State& state) {
    long idle = 0, peak = 0;
    runTool("zip -v > /dev/null", &idle);
    for (auto _ : state) {
        if (runTool("cd " + q(g_tree) + " && zip -qr -6 - . > /dev/null", &peak) != 0) state.SkipWithError("zip failed");
    }
    setCounters(state, static_cast<double>(peak), static_cast<double>(idle));
}

void BM_Reader_Ours(benchmark::State& state) {
    long peak = 0, base = 0;
    std::string dst = g_work + "/out_ours";
    for (auto _ : state) {
        // Clearing the previous iteration's output is kept out of the measured time.
        state.PauseTiming();
        removeTree(dst);
        mkdir(dst.c_str(), 0755);
        state.ResumeTiming();
        base = resetPeak();
        std::vector<uint8_t> buf(static_cast<size_t>(g_chunk), 1);
        int fd = open(g_archive.c_str(), O_RDONLY);
        void* s = kpz_dir_unzip_stream_create();
        if (fd < 0 || mz_stream_open(s, dst.c_str(), MZ_OPEN_MODE_WRITE) != MZ_OK) {
            state.SkipWithError("open failed");
            break;
        }
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            int32_t r = mz_stream_write(s, buf.data(), static_cast<int32_t>(n));
            // Tested before the length check because this code also differs from n, yet means the
            // stream wants no more input.
            if (r == MZ_END_OF_STREAM) break;
            if (r != n) {
                state.SkipWithError("write failed");
                // Leaves only the read loop, so the descriptor and the stream are still closed
                // below.
                break;
            }
        }
        close(fd);
        if (mz_stream_close(s) != MZ_OK) state.SkipWithError("close failed");
        mz_stream_delete(&s);
        peak = statusKiB("VmHWM");
    }
    removeTree(dst);
    setCounters(state, static_cast<double>(peak), static_cast<double>(base));
}

void BM_Reader_Bsdtar(benchmark::State& state) {
    long idle = 0, peak = 0;
    runTool("bsdtar --version > /dev/null", &idle);
    std::string dst = g_work + "/out_bsdtar";
    for (auto _ : state) {
        state.PauseTiming();
        removeTree(dst);
        mkdir(dst.c_str(), 0755);
        state.ResumeTiming();
        if (runTool("bsdtar -xf " + q(g_archive) + " -C " + q(dst), &peak) != 0) state.SkipWithError("bsdtar failed");
    }
    removeTree(dst);
    setCounters(state, static_cast<double>(peak), static_cast<double>(idle));
}

// Returns the exit status for main: 0 only if the archive was read to its end and fully written.
// It prints nothing else, as standard output carries the archive.
int zipToStdout(const char* dir) {
    void* s = kpz_dir_zip_stream_create();
    if (mz_stream_open(s, dir, MZ_OPEN_MODE_READ) != MZ_OK) return 1;
    std::vector<uint8_t> buf(65536);
    int32_t n;
    while ((n = mz_stream_read(s, buf.data(), static_cast<int32_t>(buf.size()))) > 0) {
        if (fwrite(buf.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return 1;
    }
    int rc = n == MZ_END_OF_STREAM && mz_stream_error(s) == MZ_OK ? 0 : 1;
    mz_stream_delete(&s);
    return rc;
}

// nftw passes its callback no user argument, so the sum has to live outside addSize.
double treeBytes = 0;
int addSize(const char*, const struct stat* st, int type, struct FTW*) {
    // Under FTW_PHYS symbolic links arrive with another type and add nothing, nor do directories.
    if (type == FTW_F) treeBytes += static_cast<double>(st->st_size);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; i++) {
        // Acts at once, before the tree check and the benchmark set-up.
        if (strcmp(argv[i], "--zip-stdout") == 0 && i + 1 < argc) return zipToStdout(argv[i + 1]);
        if (strcmp(argv[i], "--tree") == 0 && i + 1 < argc) {
            g_tree = argv[++i];
        } else if (strcmp(argv[i], "--chunk") == 0 && i + 1 < argc) {
            g_chunk = atoi(argv[++i]);
        } else {
            // Whatever is not ours goes on to the benchmark library, including --tree or --chunk
            // given last without a value.
            rest.push_back(argv[i]);
        }
    }
    // atoi yields 0 for text that is not a number, so such a chunk size ends here too.
    if (g_tree.empty() || g_chunk <= 0) {
        fprintf(stderr, "usage: %s --tree DIR [--chunk BYTES] [benchmark flags]  (see bench/dir_zip.sh)\n", argv[0]);
        return 2;
    }
    nftw(g_tree.c_str(), addSize, 64, FTW_PHYS);
    g_tree_bytes = treeBytes;
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qor_dir_zip_work.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    g_work = tmpl;
    g_archive = g_work + "/tree.zip";
    long ignored = 0;
    // Made once, so both readers unpack the same archive. Its path is absolute because the command
    // first changes into the tree.
    if (runTool("cd " + q(g_tree) + " && zip -qr -6 " + q(g_archive) + " .", &ignored) != 0) {
        fprintf(stderr, "zip could not make the reader's archive\n");
        return 1;
    }
    printf("tree %.1f MiB, chunk %d bytes\n", g_tree_bytes / (1 << 20), g_chunk);

    auto opts = [](benchmark::internal::Benchmark* b) {
        // Real time is used because the tools work in child processes, whose CPU time the
        // benchmark's own thread would not show.
        b->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
    };
    // These names appear again in the table rows below; change both together.
    opts(benchmark::RegisterBenchmark("Writer/ours_dir_zip_stream", BM_Writer_Ours));
    opts(benchmark::RegisterBenchmark("Writer/zip_-qr_-6", BM_Writer_InfoZip));
    opts(benchmark::RegisterBenchmark("Reader/ours_dir_unzip_stream", BM_Reader_Ours));
    opts(benchmark::RegisterBenchmark("Reader/bsdtar_-xf", BM_Reader_Bsdtar));

    int bargc = static_cast<int>(rest.size());
    benchInitialize(&bargc, rest.data());
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchPrintTable(reporter, {
                                  {"writer", "Writer/ours_dir_zip_stream", "Writer/zip_-qr_-6"},
                                  {"reader", "Reader/ours_dir_unzip_stream", "Reader/bsdtar_-xf"},
                              });
    removeTree(g_work);
    return 0;
}
