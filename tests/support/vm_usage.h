// The process's address-space figures from /proc/self/status, for tests that check
// that a header announcing a huge length does not make the code reserve it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace qortest {

// The value of a "Vm...:" line of /proc/self/status in bytes (0 when missing).
inline uint64_t vmStatusBytes(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string k;
    while (f >> k) {
        if (k == key) {
            uint64_t kib = 0;
            f >> kib;
            return kib * 1024;
        }
        f.ignore(1 << 16, '\n');
    }
    return 0;
}

// Peak and current address space, taken together.  The peak is a high-water mark
// that an earlier test may already have raised; the current size is not, so a
// buffer that is still held while the test looks shows in the second.
struct VmFigures {
    uint64_t peak = vmStatusBytes("VmPeak:");
    uint64_t size = vmStatusBytes("VmSize:");
};

}  // namespace qortest
