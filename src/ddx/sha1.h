// SHA-1 (FIPS 180-4), the digest that names RENDER glyphs: two glyphs with equal
// metrics and image have equal digests and are stored once.  Not used for anything
// that needs a secure hash.  Any thread (a context is the caller's own).
#pragma once

#include <cstddef>
#include <cstdint>

struct SHA1_CTX {
    uint32_t state[5];
    uint64_t count;  // bytes hashed so far
    uint8_t buffer[64];
};

inline constexpr size_t SHA1_DIGEST_LENGTH = 20;

void SHA1Init(SHA1_CTX* ctx);
// Adds len bytes.
void SHA1Update(SHA1_CTX* ctx, const void* data, size_t len);
// Pads, writes the 20-byte digest and leaves the context to be initialised again.
void SHA1Final(uint8_t digest[SHA1_DIGEST_LENGTH], SHA1_CTX* ctx);
// The compression function over `blocks` whole 64-byte blocks.
void SHA1Transform(uint32_t state[5], const uint8_t* block, size_t blocks = 1);
// The compression function uses the processor's SHA instructions where it has them
// (the default); off, the portable form runs.  Returns whether they are used.  For
// tests and benchmarks; set before hashing starts.
bool SHA1UseProcessorInstructions(bool on);
