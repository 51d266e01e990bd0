// WireCursor: the one bounds-checked reader over received bytes.  Every parser of
// what a server sends reads through it.  A read that finds too few bytes fails and
// leaves the cursor where it was; results must be checked ([[nodiscard]]).
// Length-prefixed parts are read through bounded sub-cursors (sub()), which the
// caller usually requires to be used up exactly (empty()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct WireCursor {
    const uint8_t* p = nullptr;
    size_t left = 0;

    WireCursor() = default;
    WireCursor(const void* data, size_t size) : p(static_cast<const uint8_t*>(data)), left(data ? size : 0) {}

    size_t remaining() const { return left; }
    bool empty() const { return left == 0; }
    const uint8_t* data() const { return p; }

    [[nodiscard]] bool skip(size_t n) {
        if (left < n) return false;
        p += n;
        left -= n;
        return true;
    }
    // Hands out a pointer to the next n bytes and moves past them.
    [[nodiscard]] bool bytes(const uint8_t** out, size_t n) {
        if (left < n) return false;
        *out = p;
        p += n;
        left -= n;
        return true;
    }
    [[nodiscard]] bool copy(void* out, size_t n) {
        if (left < n) return false;
        if (n) memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    // A cursor over the next n bytes; this cursor moves past them.
    [[nodiscard]] bool sub(WireCursor* out, size_t n) {
        if (left < n) return false;
        *out = WireCursor(p, n);
        p += n;
        left -= n;
        return true;
    }

    [[nodiscard]] bool u8(uint8_t* v) { return copy(v, 1); }
    [[nodiscard]] bool u16(uint16_t* v) { return copy(v, 2); }  // little-endian on x86-64
    [[nodiscard]] bool u32(uint32_t* v) { return copy(v, 4); }
    [[nodiscard]] bool u64(uint64_t* v) { return copy(v, 8); }
    [[nodiscard]] bool i16(int16_t* v) { return copy(v, 2); }
    [[nodiscard]] bool i32(int32_t* v) { return copy(v, 4); }

    // Skips the zero to three pad bytes that end a field of `length` bytes on a
    // multiple of 4.
    [[nodiscard]] bool pad(uint64_t length) { return skip(static_cast<size_t>((0u - length) & 3u)); }

    // Variable-length unsigned number (7 bits a byte, least significant first).
    // Fails, without moving, when the number runs past the end or needs more than
    // 64 bits.
    [[nodiscard]] bool cardN(uint64_t* v) {
        uint64_t r = 0;
        for (size_t i = 0; i < left && i < 10; i++) {
            uint8_t b = p[i];
            uint64_t group = b & 0x7Fu;
            if (i == 9 && group > 1) return false;
            r |= group << (7 * i);
            if (!(b & 0x80)) {
                *v = r;
                p += i + 1;
                left -= i + 1;
                return true;
            }
        }
        return false;
    }
};
