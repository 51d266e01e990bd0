// Base64 with the standard alphabet of RFC 4648 and "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every 3 bytes give 4 characters; a final byte gives 2 characters and "==", a final
// pair 3 characters and "=".
std::string base64Encode(const uint8_t* data, size_t n);
std::string base64Encode(const std::vector<uint8_t>& bytes);

// The same characters written to out, which holds base64EncodedSize(n) bytes; returns
// that count.  No terminator is written.
constexpr size_t base64EncodedSize(size_t n) { return (n + 2) / 3 * 4; }
size_t base64EncodeTo(const uint8_t* data, size_t n, char* out);

// Decodes text and appends the bytes to out.  Fails, appending nothing, when the
// length is not a multiple of 4, a character lies outside the alphabet, or "=" stands
// anywhere but as the last one or two characters.  An empty text succeeds.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);
