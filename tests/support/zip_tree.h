// Folder trees for the directory zip stream tests: a sample tree with the shapes that
// matter (empty folder, nested folders, dot files, empty and binary files, non-ASCII
// names), a large file, and a comparison of two trees with diff -r.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qortest {

// Creates the sample tree below root (which must exist).  Returns false on failure.
bool makeSampleTree(const std::string& root);
// Writes a file of `size` bytes of mixed content (compressible text and noise).
bool writeMixedFile(const std::string& path, uint64_t size, uint32_t seed);
// Runs diff -r on the two trees; true when they are identical.  *out gets diff's text.
bool sameTree(const std::string& a, const std::string& b, std::string* out = nullptr);
// Relative paths of everything below root (directories end with "/"), sorted; found
// with lstat, so links are listed, not followed.
std::vector<std::string> listTree(const std::string& root);
// One call of a zip stream's progress callback, and a callback that appends them to
// the std::vector<Progress> given as its context.
struct Progress {
    std::string name;
    uint64_t total, done;
    int32_t status;
};
inline void recordProgress(void* data, const char* name, uint64_t total, uint64_t done, int32_t status) {
    static_cast<std::vector<Progress>*>(data)->push_back({name, total, done, status});
}

// Shell-quotes a path.
std::string shq(const std::string& s);

}  // namespace qortest
