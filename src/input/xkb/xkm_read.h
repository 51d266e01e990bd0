// Field readers shared by the compiled keymap section readers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "input/xkb/xkm_load.h"
#include "xserver/include/atom.h"

namespace xkm {

inline bool readBytes(FILE* file, void* to, size_t n, int* nRead) {
    if (n == 0) return true;
    if (fread(to, 1, n, file) != n) return false;
    *nRead += int(n);
    return true;
}

// A fixed-size record, decoded by byte offset in host order.
template <size_t N>
struct Rec {
    uint8_t b[N];
    bool read(FILE* file, int* nRead) { return readBytes(file, b, N, nRead); }
    uint8_t u8(size_t at) const { return b[at]; }
    uint16_t u16(size_t at) const {
        uint16_t v;
        memcpy(&v, b + at, 2);
        return v;
    }
    int16_t s16(size_t at) const { return int16_t(u16(at)); }
    uint32_t u32(size_t at) const {
        uint32_t v;
        memcpy(&v, b + at, 4);
        return v;
    }
};

// Reads a counted string into `buf`, adding its size to nRead; false when cut short.
template <size_t N>
bool countedString(FILE* file, char (&buf)[N], int* nRead) {
    int n = XkmGetCountedString(file, buf, int(N));
    if (n == 0) return false;
    *nRead += n;
    return true;
}

// The atom of a name read from the file; 0 for the empty name.
inline Atom atomOf(const char* name) { return name[0] ? MakeAtom(name, unsigned(strlen(name)), TRUE) : 0; }

}  // namespace xkm
