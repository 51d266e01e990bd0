/*
 * Turns bytes into base64 text and back by table lookup. base64EncodeTo holds the encoder, and
 * both string forms end up in it after sizing their result with base64EncodedSize. Decoding checks
 * the whole text in a first pass and appends bytes only in a second, so a refused text leaves the
 * output vector untouched.
 */
#include "foundation/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Character -> 6-bit value; 64 for "=", 0xFF outside the alphabet.
struct DecodeTable {
    uint8_t v[256];
    constexpr DecodeTable() : v() {
        for (auto& x : v) x = 0xFF;
        for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
        v[static_cast<uint8_t>('=')] = 64;
    }
};
constexpr DecodeTable kDecode;

}  // namespace

size_t base64EncodeTo(const uint8_t* data, size_t n, char* out) {
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        // Three bytes form one 24-bit number, cut from the top into four 6-bit indexes: 4D 61 6E
        // gives 19, 22, 5 and 46, written "TWFu".
        const uint32_t w = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = kAlphabet[(w >> 6) & 63];
        o[3] = kAlphabet[w & 63];
    }
    if (n - i == 1) {
        // The lone byte fills the top 8 of 12 bits and the rest are zero: 4D gives indexes 19 and
        // 16, so "TQ==".
        const uint32_t w = uint32_t{data[i]} << 16;
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (n - i == 2) {
        const uint32_t w = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        o[0] = kAlphabet[w >> 18];
        o[1] = kAlphabet[(w >> 12) & 63];
        o[2] = kAlphabet[(w >> 6) & 63];
        o[3] = '=';
        o += 4;
    }
    return static_cast<size_t>(o - out);
}

std::string base64Encode(const uint8_t* data, size_t n) {
    std::string out(base64EncodedSize(n), '\0');
    base64EncodeTo(data, n, out.data());
    return out;
}

std::string base64Encode(const std::vector<uint8_t>& bytes) { return base64Encode(bytes.data(), bytes.size()); }

bool base64Decode(std::string_view text, std::vector<uint8_t>& out) {
    const size_t n = text.size();
    if (n % 4 != 0) return false;
    if (n == 0) return true;
    // Padding: "=" only as the last character, or as the last two.
    size_t pad = 0;
    // The length is at least 4 here, so n - 2 stays in range.
    if (text[n - 1] == '=') pad = text[n - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t v = kDecode.v[static_cast<uint8_t>(text[i])];
        if (v == 0xFF || (v == 64 && i < n - pad)) return false;
    }
    out.reserve(out.size() + n / 4 * 3 - pad);
    for (size_t i = 0; i < n; i += 4) {
        const uint8_t a = kDecode.v[static_cast<uint8_t>(text[i])], b = kDecode.v[static_cast<uint8_t>(text[i + 1])];
        const uint8_t c = kDecode.v[static_cast<uint8_t>(text[i + 2])], d = kDecode.v[static_cast<uint8_t>(text[i + 3])];
        // Masking turns the 64 of a padding character into zero bits; the breaks below stop before
        // the bytes it stands for.
        const uint32_t w = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c & 63u} << 6) | (d & 63u);
        out.push_back(static_cast<uint8_t>(w >> 16));
        if (c == 64) break;
        out.push_back(static_cast<uint8_t>(w >> 8));
        if (d == 64) break;
        out.push_back(static_cast<uint8_t>(w));
    }
    return true;
}
