// Byte-order helpers.  The plain family reads and writes at a pointer in machine
// order; the little-endian family reads at a cursor (advanced past the value) and
// stores at a write pointer, returning the pointer past the value.  On x86-64 both
// store the same bytes.  None of them checks bounds: callers that parse received
// bytes use WireCursor (wire_cursor.h) instead.
#pragma once

#include <cstdint>
#include <cstring>

inline uint8_t getCARD8(const void* p) { return *static_cast<const uint8_t*>(p); }
inline uint16_t getCARD16(const void* p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline uint32_t getCARD32(const void* p) { uint32_t v; memcpy(&v, p, 4); return v; }

inline uint8_t* putCARD8(void* p, uint8_t v) { *static_cast<uint8_t*>(p) = v; return static_cast<uint8_t*>(p) + 1; }
inline uint8_t* putCARD16(void* p, uint16_t v) { memcpy(p, &v, 2); return static_cast<uint8_t*>(p) + 2; }
inline uint8_t* putCARD32(void* p, uint32_t v) { memcpy(p, &v, 4); return static_cast<uint8_t*>(p) + 4; }

namespace qor_detail {
template <typename T>
inline T loadLe(const uint8_t* p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;  // x86-64 is little-endian
}
}  // namespace qor_detail

// Cursor readers: the cursor is a pointer to the read pointer.
template <typename P> inline uint8_t getLeCARD8(P** pp) { static_assert(sizeof(P) == 1, "byte cursor"); auto* p = reinterpret_cast<const uint8_t*>(*pp); *pp += 1; return *p; }
template <typename P> inline uint16_t getLeCARD16(P** pp) { auto v = qor_detail::loadLe<uint16_t>(reinterpret_cast<const uint8_t*>(*pp)); *pp += 2; return v; }
template <typename P> inline int16_t getLeINT16(P** pp) { auto v = qor_detail::loadLe<int16_t>(reinterpret_cast<const uint8_t*>(*pp)); *pp += 2; return v; }
template <typename P> inline uint32_t getLeCARD32(P** pp) { auto v = qor_detail::loadLe<uint32_t>(reinterpret_cast<const uint8_t*>(*pp)); *pp += 4; return v; }
template <typename P> inline int32_t getLeINT32(P** pp) { auto v = qor_detail::loadLe<int32_t>(reinterpret_cast<const uint8_t*>(*pp)); *pp += 4; return v; }
template <typename P> inline uint64_t getLeCARD64(P** pp) { auto v = qor_detail::loadLe<uint64_t>(reinterpret_cast<const uint8_t*>(*pp)); *pp += 8; return v; }

inline uint8_t* putLeCARD16(void* p, uint16_t v) { memcpy(p, &v, 2); return static_cast<uint8_t*>(p) + 2; }
inline uint8_t* putLeINT16(void* p, int16_t v) { memcpy(p, &v, 2); return static_cast<uint8_t*>(p) + 2; }
inline uint8_t* putLeCARD32(void* p, uint32_t v) { memcpy(p, &v, 4); return static_cast<uint8_t*>(p) + 4; }
inline uint8_t* putLeCARD64(void* p, uint64_t v) { memcpy(p, &v, 8); return static_cast<uint8_t*>(p) + 8; }

// Writes (-length) mod 4 zero bytes so that a field of `length` bytes ends on a
// multiple of 4; returns the pointer after them.
inline uint8_t* putPad(void* p, uint32_t length) {
    uint32_t n = (0u - length) & 3u;
    uint32_t zero = 0;
    memcpy(p, &zero, n);
    return static_cast<uint8_t*>(p) + n;
}

// Variable-length unsigned number: 7 bits a byte, least significant group first, top
// bit set when another byte follows.  Groups beyond 64 bits are consumed and dropped.
template <typename P>
inline uint64_t getCARDN(P** pp) {
    static_assert(sizeof(P) == 1, "byte cursor");
    const uint8_t* start = reinterpret_cast<const uint8_t*>(*pp);
    const uint8_t* p = start;
    uint64_t v = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
        b = *p++;
        if (shift < 64) v |= static_cast<uint64_t>(b & 0x7F) << shift;
        shift += 7;
    } while (b & 0x80);
    *pp += p - start;
    return v;
}
