// Fuzz inputs made of records, each a kind byte, a 16-bit little-endian length and
// that many payload bytes; a record cut short ends the input.  Each payload is handed
// over in an allocation of its exact size, so that a read past its end is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <class OnRecord>
void forEachRecord(const uint8_t* data, size_t size, OnRecord&& onRecord) {
    size_t at = 0;
    while (at + 3 <= size) {
        const int kind = data[at];
        const size_t n = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        if (n > size - at) break;
        std::vector<uint8_t> payload(data + at, data + at + n);
        at += n;
        onRecord(kind, payload);
    }
}
