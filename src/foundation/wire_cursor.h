// WireCursor: the one bounds-checked reader over received bytes.  Every parser of
// what a server sends reads through it.  A read that finds too few bytes fails and
// leaves the cursor where it was; results must be checked ([[nodiscard]]).
// Length-prefixed parts are read through bounded sub-cursors (sub(), prefixed8/16/32(),
// array()), which the caller requires to be used up exactly (empty(), or exact(), which
// does both in one call).  The cursor is a small value: a copy of it is a mark to
// return to.  Sizes are computed in 64 bits and checked before they are used.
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

    // Copies the n bytes that start `offset` bytes ahead, without moving.
    [[nodiscard]] bool peekAt(size_t offset, void* out, size_t n) const {
        if (offset > left || left - offset < n) return false;
        if (n) memcpy(out, p + offset, n);
        return true;
    }
    [[nodiscard]] bool peek(void* out, size_t n) const { return peekAt(0, out, n); }
    // The last byte, without moving.
    [[nodiscard]] bool peekLast(uint8_t* v) const {
        if (left == 0) return false;
        *v = p[left - 1];
        return true;
    }

    // Moves past the n bytes given when the cursor starts with them (a signature, a
    // fixed tag); otherwise fails without moving.
    [[nodiscard]] bool expect(const void* bytes, size_t n) {
        if (left < n || (n && memcmp(p, bytes, n) != 0)) return false;
        p += n;
        left -= n;
        return true;
    }

    // A cursor over the rest; this cursor is left empty.
    WireCursor rest() {
        WireCursor r(p, left);
        p += left;
        left = 0;
        return r;
    }

    // A cursor over `count` elements of `each` bytes; fails when the product
    // overflows or exceeds what is left.
    [[nodiscard]] bool array(WireCursor* out, uint64_t count, uint64_t each) {
        if (each != 0 && count > left / each) return false;
        return sub(out, static_cast<size_t>(count * each));
    }

    // Length-prefixed parts: the prefix (8, 16 or 32 bits) then that many bytes as a
    // sub-cursor.  Fails, without moving, when the part runs past the end.
    [[nodiscard]] bool prefixed8(WireCursor* out) { return prefixed<uint8_t>(out); }
    [[nodiscard]] bool prefixed16(WireCursor* out) { return prefixed<uint16_t>(out); }
    [[nodiscard]] bool prefixed32(WireCursor* out) { return prefixed<uint32_t>(out); }

    // Parses the next n bytes with parse(WireCursor&) -> bool, which must succeed and
    // use them up exactly; only then does this cursor move past them.
    template <typename Parse>
    [[nodiscard]] bool exact(size_t n, Parse&& parse) {
        if (left < n) return false;
        WireCursor part(p, n);
        if (!parse(part) || !part.empty()) return false;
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

    // Network byte order (most significant byte first).
    [[nodiscard]] bool be16(uint16_t* v) {
        uint8_t b[2];
        if (!copy(b, 2)) return false;
        *v = static_cast<uint16_t>(b[0] << 8 | b[1]);
        return true;
    }
    [[nodiscard]] bool be32(uint32_t* v) {
        uint8_t b[4];
        if (!copy(b, 4)) return false;
        *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }

    // n ASCII decimal digits (n at most 9) as a number; fails, without moving, when
    // fewer are left or one of them is not a digit.
    [[nodiscard]] bool digits(size_t n, uint32_t* v) {
        if (n > 9 || left < n) return false;
        uint32_t r = 0;
        for (size_t i = 0; i < n; i++) {
            if (p[i] < '0' || p[i] > '9') return false;
            r = r * 10 + (p[i] - '0');
        }
        *v = r;
        p += n;
        left -= n;
        return true;
    }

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

private:
    template <typename Length>
    [[nodiscard]] bool prefixed(WireCursor* out) {
        WireCursor save = *this;
        Length n;
        if (copy(&n, sizeof n) && sub(out, n)) return true;
        *this = save;
        return false;
    }
};
