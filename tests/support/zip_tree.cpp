/*
 * Builds repeatable file trees and large files, and compares or lists trees afterwards. The
 * content comes from a seeded generator, so the same size and seed give the same bytes on each
 * run. mixed supplies both the sample tree's text files and the block that writeMixedFile repeats,
 * while sameTree quotes its paths with shq before they reach a shell command.
 */
#include "support/zip_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/test_util.h"

namespace qortest {

namespace fs = std::filesystem;

namespace {

// Advances the state and returns it: 1 becomes 270369. A state of 0 would stay 0 for good, which
// is why mixed replaces a zero seed with 1.
uint32_t xorshift(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *s = x;
}

std::string mixed(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"zip ", "stream ", "folder ", "entry ", "deflate ", "header\n",
                                         "chunk ", "data ", "the ", "of ", "and ", "1234567890 "};
    std::string s;
    s.reserve(size);
    uint32_t st = seed ? seed : 1;
    while (s.size() < size) {
        uint32_t r = xorshift(&st);
        // About one draw in 16 adds up to 64 noise bytes, the others a word. Seed 1 first draws
        // 270369, whose low four bits are 1, so it picks word 270369 % 12 = 9, "of ".
        if ((r & 15) == 0) {
            // A run of noise now and then keeps deflate from having it too easy.
            for (int i = 0; i < 64 && s.size() < size; i++) s.push_back(static_cast<char>(xorshift(&st)));
        } else {
            s.append(kWords[r % 12]);
        }
    }
    // The last word can overshoot the size; this cuts it to the exact length.
    s.resize(size);
    return s;
}

}  // namespace

bool makeSampleTree(const std::string& root) {
    std::error_code ec;
    for (const char* d : {"empty", "a/b/c", "a/b2", ".dotdir", "deep/1/2/3/4/5/6/7/8"}) {
        fs::create_directories(root + "/" + d, ec);
        if (ec) return false;
    }
    std::string noise;
    uint32_t st = 7;
    for (int i = 0; i < 48 * 1024; i++) noise.push_back(static_cast<char>(xorshift(&st)));
    struct F {
        const char* name;
        std::string data;
    } files[] = {
        {"zero", ""},
        {"a/one", "1"},
        {"a/b/c/text.txt", mixed(70000, 3)},
        {"a/b/c/empty2", ""},
        {"a/b2/noise.bin", noise},
        {".hidden", "dot file\n"},
        {".dotdir/.inner", "inner dot file\n"},
        {"deep/1/2/3/4/5/6/7/8/leaf", "leaf\n"},
        {"caf\xc3\xa9 na\xc3\xafve.txt", "utf-8 name\n"},
        {"with space", mixed(3000, 9)},
    };
    for (const auto& f : files) {
        if (!writeFile(root + "/" + f.name, f.data)) return false;
    }
    return true;
}

bool writeMixedFile(const std::string& path, uint64_t size, uint32_t seed) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const size_t block = 1 << 20;
    std::string b = mixed(block, seed);
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block, size - done));
        // Rotate the block so that repeated blocks do not line up.
        size_t k = static_cast<size_t>((done / block) * 7919 % block);
        // The shifts add up, since b stays rotated: block 0 moves by 0, block 1 by 7919, block 2
        // by 15838 more, 23757 in all.
        std::rotate(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(k), b.end());
        f.write(b.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(f);
}

// A quote inside closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else
            r += c;
    }
    return r + "'";
}

bool sameTree(const std::string& a, const std::string& b, std::string* out) {
    std::string text;
    int rc = runCommand("diff -r " + shq(a) + " " + shq(b) + " 2>&1", &text);
    if (out) *out = text;
    // Trouble in diff, such as a missing folder, also gives a non-zero status and so counts as a
    // difference.
    return rc == 0;
}

std::vector<std::string> listTree(const std::string& root) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string rel = fs::relative(it->path(), root, ec).string();
        // is_directory follows links, so the second test keeps a link to a folder from getting a
        // slash.
        if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
        r.push_back(rel);
    }
    // Directory iteration has no fixed order; sorting makes two lists comparable.
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace qortest
