/*
 * Hashes a byte stream into a 20-byte SHA-1 digest through a context that the caller owns. A
 * digest takes SHA1Init, then SHA1Update as often as needed, then SHA1Final. Input that does not
 * fill a 64-byte block waits in the context's buffer, and the low six bits of count tell how much
 * of it is in use. Full blocks go through SHA1Transform, which picks the portable or the
 * processor's own form by the file-wide flag useShaNi, set from CPUID at start-up. Both forms keep
 * the state in the same word order, so they can be exchanged between calls.
 */
#include "ddx/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void transformPortable(uint32_t state[5], const uint8_t* block, size_t blocks) {
    for (; blocks; blocks--, block += 64) {
        // The 80-word schedule lives in 16 words used as a ring: in round 16 the new word comes
        // from w[13], w[8], w[2] and w[0], that is 3, 8, 14 and 16 rounds back, and overwrites
        // w[0], which is not needed again.
        uint32_t w[16];
        for (int i = 0; i < 16; i++) w[i] = be32(block + 4 * i);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        auto step = [&](int i, uint32_t f, uint32_t k) {
            uint32_t x;
            if (i < 16) {
                x = w[i];
            } else {
                x = rol(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
                w[i & 15] = x;
            }
            const uint32_t t = rol(a, 5) + f + e + k + x;
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        };
        for (int i = 0; i < 20; i++) step(i, (b & c) | (~b & d), 0x5A827999u);
        for (int i = 20; i < 40; i++) step(i, b ^ c ^ d, 0x6ED9EBA1u);
        for (int i = 40; i < 60; i++) step(i, (b & c) | (b & d) | (c & d), 0x8F1BBCDCu);
        for (int i = 60; i < 80; i++) step(i, b ^ c ^ d, 0xCA62C1D6u);
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}

// The processor's SHA instructions: four rounds an instruction, the message schedule
// in two more.
__attribute__((target("sha,sse4.1"))) void transformShaNi(uint32_t state[5], const uint8_t* block, size_t blocks) {
    // Reverses all 16 bytes of a load, which makes the words big-endian and also puts the first
    // one in the top lane, where the SHA instructions expect it. The 0x1B shuffle does the same
    // lane reversal for a to d.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
    for (; blocks; blocks--, block += 64) {
        const __m128i abcdSave = abcd, eSave = e0;
        __m128i m[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byteSwap);
        __m128i e1;
        // Rounds 0-3.
        e0 = _mm_add_epi32(e0, m[0]);
        // The value of a before four rounds, rotated by 30, is e after them. So abcd is saved
        // ahead of each group and sha1nexte turns it into the next e; only the first group adds e
        // directly.
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Rounds 4-7.
        e1 = _mm_sha1nexte_epu32(e1, m[1]);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m[0] = _mm_sha1msg1_epu32(m[0], m[1]);
        // Rounds 8-11.
        e0 = _mm_sha1nexte_epu32(e0, m[2]);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m[1] = _mm_sha1msg1_epu32(m[1], m[2]);
        m[0] = _mm_xor_si128(m[0], m[2]);
        // Rounds 12-15.
        e1 = _mm_sha1nexte_epu32(e1, m[3]);
        e0 = abcd;
        m[0] = _mm_sha1msg2_epu32(m[0], m[3]);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m[2] = _mm_sha1msg1_epu32(m[2], m[3]);
        m[1] = _mm_xor_si128(m[1], m[3]);
        // Rounds 16-79, four at a time: each group takes schedule word g and works on
        // the words after it.
#pragma GCC unroll 16
        for (int g = 4; g < 20; g++) {
            __m128i& cur = m[g & 3];
            if (g & 1) {
                e1 = _mm_sha1nexte_epu32(e1, cur);
                e0 = abcd;
            } else {
                e0 = _mm_sha1nexte_epu32(e0, cur);
                e1 = abcd;
            }
            // The three schedule steps stop at different groups because they prepare words g+1,
            // g+2 and g+3, and word 19 is the last one used.
            if (g <= 18) m[(g + 1) & 3] = _mm_sha1msg2_epu32(m[(g + 1) & 3], cur);
            const __m128i e = (g & 1) ? e1 : e0;
            // The round function must be a compile-time constant, hence the switch. It changes
            // every 20 rounds, which is five groups: g = 4 still uses 0, g = 5 to 9 use 1.
            switch (g / 5) {
                case 0: abcd = _mm_sha1rnds4_epu32(abcd, e, 0); break;
                case 1: abcd = _mm_sha1rnds4_epu32(abcd, e, 1); break;
                case 2: abcd = _mm_sha1rnds4_epu32(abcd, e, 2); break;
                default: abcd = _mm_sha1rnds4_epu32(abcd, e, 3); break;
            }
            if (g <= 16) m[(g + 3) & 3] = _mm_sha1msg1_epu32(m[(g + 3) & 3], cur);
            if (g <= 17) m[(g + 2) & 3] = _mm_xor_si128(m[(g + 2) & 3], cur);
        }
        // After the last group e0 holds the abcd from before it, so this both derives the final e
        // and adds the block's starting e.
        e0 = _mm_sha1nexte_epu32(e0, eSave);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool haveShaNi() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // Read before the second CPUID call overwrites b.
    const bool sha = b & (1u << 29);
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return sha && (c & (1u << 19)) && (c & (1u << 9));  // SSE4.1 and SSSE3
}

bool useShaNi = haveShaNi();

}  // namespace

bool SHA1UseProcessorInstructions(bool on) {
    useShaNi = on && haveShaNi();
    return useShaNi;
}

void SHA1Transform(uint32_t state[5], const uint8_t* block, size_t blocks) {
    if (useShaNi)
        transformShaNi(state, block, blocks);
    else
        transformPortable(state, block, blocks);
}

void SHA1Init(SHA1_CTX* ctx) {
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
    ctx->count = 0;
}

void SHA1Update(SHA1_CTX* ctx, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t used = size_t(ctx->count & 63);
    ctx->count += len;
    // With 60 bytes buffered and 100 arriving, 4 complete the buffered block, 64 are hashed
    // straight from the input and 32 are kept.
    if (used) {
        const size_t take = std::min(len, 64 - used);
        memcpy(ctx->buffer + used, p, take);
        used += take;
        p += take;
        len -= take;
        if (used < 64) return;
        SHA1Transform(ctx->state, ctx->buffer);
    }
    if (len >= 64) {
        SHA1Transform(ctx->state, p, len / 64);
        p += len & ~size_t{63};
        len &= 63;
    }
    if (len) memcpy(ctx->buffer, p, len);
}

void SHA1Final(uint8_t digest[SHA1_DIGEST_LENGTH], SHA1_CTX* ctx) {
    const uint64_t bits = ctx->count * 8;
    size_t used = size_t(ctx->count & 63);
    ctx->buffer[used++] = 0x80;
    // The length needs the last 8 bytes of a block. A 55-byte tail plus the 0x80 gives 56 and
    // still fits; a 56-byte tail gives 57, so this block is zero-filled and the length goes into
    // another one.
    if (used > 56) {
        memset(ctx->buffer + used, 0, 64 - used);
        SHA1Transform(ctx->state, ctx->buffer);
        used = 0;
    }
    memset(ctx->buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; i++) ctx->buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    SHA1Transform(ctx->state, ctx->buffer);
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 4; k++) digest[4 * i + k] = uint8_t(ctx->state[i] >> (24 - 8 * k));
    memset(ctx, 0, sizeof *ctx);
}
