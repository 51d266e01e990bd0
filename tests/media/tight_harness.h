// Helpers of the tight kernel tests: which kernel forms this processor can run
// (asked independently of the library's own probe), and buffers with guard bytes
// that AddressSanitizer also watches.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TIGHT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TIGHT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TIGHT_POISON(p, n) ((void)(p), (void)(n))
#define TIGHT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "media/tight_kernel_variants.h"

namespace tighttest {

// Whether this processor (and its operating system) can run code that needs the
// feature bits `needs`, asked through the compiler's own CPUID reader.
inline bool canRun(uint32_t needs) {
    __builtin_cpu_init();
    if ((needs & CPU_SSSE3) && !__builtin_cpu_supports("ssse3")) return false;
    if ((needs & CPU_SSE41) && !__builtin_cpu_supports("sse4.1")) return false;
    if ((needs & CPU_AVX) && !__builtin_cpu_supports("avx")) return false;
    if ((needs & CPU_AVX2) && !__builtin_cpu_supports("avx2")) return false;
    if ((needs & CPU_AVX512F) && !__builtin_cpu_supports("avx512f")) return false;
    if ((needs & CPU_AVX512BW) && !__builtin_cpu_supports("avx512bw")) return false;
    if ((needs & CPU_AVX512VL) && !__builtin_cpu_supports("avx512vl")) return false;
    if ((needs & CPU_AVX512VBMI) && !__builtin_cpu_supports("avx512vbmi")) return false;
    if ((needs & CPU_GFNI) && !__builtin_cpu_supports("gfni")) return false;
    return true;
}

// The forms of one table role that this processor can run, the plain kernel first.
template <class Fn, size_t K>
std::vector<tightKernelForm<Fn>> runnable(const tightKernelForm<Fn> (&forms)[K]) {
    std::vector<tightKernelForm<Fn>> v;
    for (const auto& f : forms)
        if (canRun(f.needs)) v.push_back(f);
    return v;
}

// A run of n bytes with guard bytes of a known value on both sides, starting `lead`
// bytes past a 16-byte boundary.  While sealed, the guards are poisoned for
// AddressSanitizer, so reads as well as writes outside the run are reported (the
// guard before the run only from the first whole 8-byte granule on).
class GuardedRun {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;

    GuardedRun(size_t n, size_t lead) : n_(n), off_(kGuard + lead), mem_(off_ + n + kGuard + 16, kFill) {}
    ~GuardedRun() { open(); }
    GuardedRun(const GuardedRun&) = delete;
    GuardedRun& operator=(const GuardedRun&) = delete;

    uint8_t* data() { return base() + off_; }
    size_t size() const { return n_; }

    void fillRandom(std::mt19937& rng, unsigned bound = 256) {
        for (size_t i = 0; i < n_; ++i) data()[i] = uint8_t(rng() % bound);
    }
    void copyFrom(const GuardedRun& o) { std::memcpy(data(), o.base() + o.off_, n_); }

    void seal() {
        TIGHT_POISON(base(), off_);
        TIGHT_POISON(data() + n_, kGuard);
        sealed_ = true;
    }
    void open() {
        if (!sealed_) return;
        TIGHT_UNPOISON(base(), off_);
        TIGHT_UNPOISON(data() + n_, kGuard);
        sealed_ = false;
    }

    // Empty when all guard bytes hold kFill; otherwise where the first does not.
    std::string guardDamage() const {
        for (size_t i = 0; i < off_; ++i)
            if (base()[i] != kFill) return "byte " + std::to_string(long(i) - long(off_)) + " before the run written";
        for (size_t i = 0; i < kGuard; ++i)
            if (base()[off_ + n_ + i] != kFill) return "byte " + std::to_string(i) + " after the run written";
        return {};
    }
    std::vector<uint8_t> contents() const { return {base() + off_, base() + off_ + n_}; }

private:
    // 16-byte aligned start inside the vector.
    uint8_t* base() { return mem_.data() + align(); }
    const uint8_t* base() const { return mem_.data() + align(); }
    size_t align() const { return (16 - reinterpret_cast<uintptr_t>(mem_.data()) % 16) % 16; }

    size_t n_, off_;
    std::vector<uint8_t> mem_;
    bool sealed_ = false;
};

// Index of the first differing byte, or -1.
inline long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

inline std::string hexBytes(const std::vector<uint8_t>& v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        if (!s.empty()) s += ' ';
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

}  // namespace tighttest
