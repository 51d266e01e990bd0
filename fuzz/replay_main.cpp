// Replay driver for fuzz targets built without a fuzzing engine: runs
// LLVMFuzzerTestOneInput once over every file named on the command line, and over
// every file of every folder named there.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool runFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    // A copy of exactly the input's size, so that ASan sees any overread.
    std::vector<uint8_t> exact(data);
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    int files = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR* d = opendir(argv[i]);
            if (!d) return 1;
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') names.push_back(std::string(argv[i]) + "/" + e->d_name);
            }
            closedir(d);
            for (const auto& p : names) files += runFile(p) ? 1 : 0;
        } else {
            files += runFile(argv[i]) ? 1 : 0;
        }
    }
    // An empty input is always part of the replay.
    LLVMFuzzerTestOneInput(nullptr, 0);
    printf("replayed %d inputs\n", files);
    return files > 0 ? 0 : 1;
}
