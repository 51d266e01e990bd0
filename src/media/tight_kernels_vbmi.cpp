// AVX-512 VBMI forms (with F, BW and VL) of the running-sum kernels: undelta of 2-,
// 3- and 4-byte pixels on 256-bit vectors, undelta of single bytes and the YCoCg
// delta decoder on 512-bit ones.
//
// The running sums are bound by the number of vector operations per byte, and the
// byte permutes cut it: the step that carries the low 128-bit half's sum into the
// high half is one permute and one masked add (AVX2 needs a shuffle, a lane permute
// and an add), the carry into the next step is one permute, the single-byte sums
// gather their word totals with one permute, 3-byte pixels move across the whole
// vector, and the decoder writes its pixels with two permutes per output vector (a
// two-table permute takes two channels, a masked permute puts in the third and leaves
// the X bytes at 0), where AVX2 needs three shuffles, ORs and lane permutes.  The
// last 0..63 pixels of the decoder go through the 128-bit loop (compiled here in its
// EVEX form); undelta finishes byte by byte.
//
// GCC 12's byte-permute intrinsics start their builtins from an undefined vector
// (`__m256i __Y = __Y`), which its own uninitialised-use check then reports at every
// use; the values are never read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include "media/tight_kernel_variants.h"
#include "media/tight_simd128.h"
#include "media/tight_simd256.h"
#include "media/tight_simd512.h"

namespace {

struct alignas(32) Mask32 {
    uint8_t b[32];
};
inline __m256i load32(const Mask32& m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b)); }
struct alignas(64) Mask64 {
    uint8_t b[64];
};
inline __m512i load64(const Mask64& m) { return _mm512_load_si512(m.b); }

// Within each 128-bit half, the bytes of the high 64-bit word take the last pixel of
// the low word (N-byte pixels: byte k takes byte 8 - N + k % N); the low word's bytes
// take a zero.
template <int N>
constexpr Mask32 wordStepMask() {
    Mask32 m{};
    for (int t = 0; t < 32; ++t) m.b[t] = t % 16 >= 8 ? uint8_t(8 - N + t % N) : Z;
    return m;
}
// Every byte k takes byte end - N + k % N: the pixel that ends at byte `end`.
template <int N>
constexpr Mask32 lastPixelOf(int end) {
    Mask32 m{};
    for (int t = 0; t < 32; ++t) m.b[t] = uint8_t(end - N + t % N);
    return m;
}

// The 32 bytes of x summed within the vector in lanes of N = 2 or 4 bytes (byte k
// plus bytes k - N, k - 2N, ... of x): within each 64-bit word by shifts, then the
// low word's last pixel into the high word of each 128-bit half, then the low half's
// last pixel into the high half.
template <int N>
inline __m256i prefix32(__m256i x) {
    static_assert(N == 2 || N == 4);
    static constexpr Mask32 wordStep = wordStepMask<N>();
    static constexpr Mask32 halfStep = lastPixelOf<N>(16);
    if constexpr (N == 2) x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 16));
    x = _mm256_add_epi8(x, _mm256_slli_epi64(x, 32));
    x = _mm256_add_epi8(x, _mm256_shuffle_epi8(x, load32(wordStep)));
    return _mm256_mask_add_epi8(x, 0xFFFF0000u, x, _mm256_permutexvar_epi8(load32(halfStep), x));
}

// The vector's last pixel in every pixel.
template <int N>
inline __m256i lastPixel32(__m256i x) {
    static constexpr Mask32 last = lastPixelOf<N>(32);
    return _mm256_permutexvar_epi8(load32(last), x);
}

// ---- Single-byte running sums on 512-bit vectors ----------------------------------
//
// At 512 bits the sums need no step across the vector's 128-bit halves: the sums
// within each 64-bit word (a multiply and two shuffles), then one permute gathers
// into word j the totals of words 0..j-1 (and, for the decoder, the sum so far: at
// most eight bytes), a sum of absolute differences adds them up and a shuffle spreads
// the low byte of each sum over its word.  Measured on a processor that runs 512-bit
// operations in two halves, these forms still beat the 256-bit ones by a sixth to a
// quarter, as they need about half the instructions.

// Byte sums within each 64-bit word: pairs by a 16-bit multiply by 0x0101 (the high
// byte gets the low one added), then the upper pair of each 4-byte group takes the
// group's byte 1 and the upper four bytes of each word take its byte 3.  The
// multiplier is hidden from the optimiser, which would turn the multiply back into a
// shift and an add: one operation, and on the multiplier rather than the shift units.
constexpr Mask64 upperHalvesTakeLastOfLower(int group) {
    Mask64 m{};
    for (int t = 0; t < 64; ++t) m.b[t] = t % group >= group / 2 ? uint8_t(t % 16 - t % group + group / 2 - 1) : Z;
    return m;
}
inline __m512i wordPrefix512(__m512i x) {
    static constexpr Mask64 pairStep = upperHalvesTakeLastOfLower(4), quadStep = upperHalvesTakeLastOfLower(8);
    __m512i byte01 = _mm512_set1_epi16(0x0101);
    asm("" : "+v"(byte01));
    x = _mm512_mullo_epi16(x, byte01);
    x = _mm512_add_epi8(x, _mm512_shuffle_epi8(x, load64(pairStep)));
    return _mm512_add_epi8(x, _mm512_shuffle_epi8(x, load64(quadStep)));
}

// The permute for the word totals: word j (0..7) takes the last bytes of words
// 0..j-1 of the second table and, with `prev`, byte 63 of the first table.
struct WordTotals512 {
    Mask64 idx;
    uint64_t keep;
};
constexpr WordTotals512 wordTotals512(bool prev) {
    WordTotals512 w{};
    for (int word = 0; word < 8; ++word)
        for (int j = 0; j <= word; ++j) {
            if (j == word && !prev) break;
            w.idx.b[8 * word + j] = uint8_t(j < word ? 64 + 8 * j + 7 : 63);
            w.keep |= uint64_t(1) << (8 * word + j);
        }
    return w;
}
// Word sums plus what the permute gathered for each word.
inline __m512i addWordTotals512(__m512i sums, __m512i gathered) {
    static constexpr Mask64 lowByteOfWord = [] {
        Mask64 m{};
        for (int t = 0; t < 64; ++t) m.b[t] = uint8_t(t % 16 - t % 8);
        return m;
    }();
    const __m512i totals = _mm512_sad_epu8(gathered, _mm512_setzero_si512());
    return _mm512_add_epi8(sums, _mm512_shuffle_epi8(totals, load64(lowByteOfWord)));
}

// Undelta of single bytes: the carry (the sum so far, in every byte) is raised by the
// step's own last byte, worked out beside the sums, so a step waits on the one before
// for a single add.
void undeltaBytes(uint8_t* in, size_t inBytes) {
    static constexpr WordTotals512 gather = wordTotals512(false);
    const __m512i last = _mm512_set1_epi8(63);
    __m512i carry = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= inBytes; i += 64) {
        const __m512i x = wordPrefix512(_mm512_loadu_si512(in + i));
        // One table: a permute of a single vector reads the low six bits of an index.
        const __m512i sums = addWordTotals512(x, _mm512_maskz_permutexvar_epi8(gather.keep, load64(gather.idx), x));
        _mm512_storeu_si512(in + i, _mm512_add_epi8(sums, carry));
        carry = _mm512_add_epi8(carry, _mm512_permutexvar_epi8(last, sums));
    }
    for (i = i < 1 ? 1 : i; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - 1]);
}

// Running sums of a decoder plane's 64 bytes after `prev`, the plane's previous step
// (zero at the start), which becomes this step: its last byte, the plane's sum so
// far, is read by the permute straight from it, so the three planes' chains overlap.
inline __m512i runningSum512(__m512i x, __m512i& prev) {
    static constexpr WordTotals512 gather = wordTotals512(true);
    x = wordPrefix512(x);
    // prev first: the permute may write over it, as nothing reads it afterwards.
    prev = addWordTotals512(x, _mm512_maskz_permutex2var_epi8(gather.keep, prev, load64(gather.idx), x));
    return prev;
}

// Undelta of 2- and 4-byte pixels: the carry (each lane's sum so far, in every pixel)
// is raised by the step's own last pixel, worked out beside the sums, so a step waits
// on the one before for a single add.
template <int N>
void undeltaVbmi(uint8_t* in, size_t inBytes) {
    __m256i carry = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 64 <= inBytes; i += 64) {
        const __m256i a = prefix32<N>(loadu256(in + i)), b = prefix32<N>(loadu256(in + i + 32));
        storeu256(in + i, _mm256_add_epi8(a, carry));
        carry = _mm256_add_epi8(carry, lastPixel32<N>(a));
        storeu256(in + i + 32, _mm256_add_epi8(b, carry));
        carry = _mm256_add_epi8(carry, lastPixel32<N>(b));
    }
    for (; i + 32 <= inBytes; i += 32) {
        const __m256i a = prefix32<N>(loadu256(in + i));
        storeu256(in + i, _mm256_add_epi8(a, carry));
        carry = _mm256_add_epi8(carry, lastPixel32<N>(a));
    }
    for (i = i < N ? N : i; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - N]);
}

// Undelta of 3-byte pixels, 96 bytes (three vectors) a step, so that every step
// starts on lane 0.  Within a vector the sums come from four byte moves by 3, 6, 12
// and 24 across the whole vector (one zero-masking permute and an add each).  Byte k
// of a vector continues the lane of byte 29 + k % 3 of the vector before it (32 - 29
// is a multiple of 3), so one permute carries a vector's last pixel into the next:
// the step's second and third vectors take it from the first and second, away from
// the carry.  The carry (byte k: the sum of lane k % 3 so far) is turned to the lanes
// of the second and third vectors by a permute each, and raised by the third vector's
// last pixel: one add a step on the carry's chain.
struct ByteMove {
    Mask32 idx;
    uint32_t keep;
};
constexpr ByteMove moveUp(int d) {
    ByteMove m{};
    for (int t = d; t < 32; ++t) {
        m.idx.b[t] = uint8_t(t - d);
        m.keep |= 1u << t;
    }
    return m;
}
// Byte k takes byte from + (k + turn) % 3.
constexpr Mask32 lanes3(int from, int turn) {
    Mask32 m{};
    for (int t = 0; t < 32; ++t) m.b[t] = uint8_t(from + (t + turn) % 3);
    return m;
}
inline __m256i prefix32x3(__m256i x) {
    static constexpr ByteMove by3 = moveUp(3), by6 = moveUp(6), by12 = moveUp(12), by24 = moveUp(24);
    auto step = [](__m256i v, const ByteMove& m) {
        return _mm256_add_epi8(v, _mm256_maskz_permutexvar_epi8(m.keep, load32(m.idx), v));
    };
    return step(step(step(step(x, by3), by6), by12), by24);
}
void undelta3Vbmi(uint8_t* in, size_t inBytes) {
    static constexpr Mask32 last = lanes3(29, 0), second = lanes3(0, 2), third = lanes3(0, 1);
    __m256i carry = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 96 <= inBytes; i += 96) {
        const __m256i a = prefix32x3(loadu256(in + i));
        const __m256i b = _mm256_add_epi8(prefix32x3(loadu256(in + i + 32)), _mm256_permutexvar_epi8(load32(last), a));
        const __m256i c = _mm256_add_epi8(prefix32x3(loadu256(in + i + 64)), _mm256_permutexvar_epi8(load32(last), b));
        storeu256(in + i, _mm256_add_epi8(a, carry));
        storeu256(in + i + 32, _mm256_add_epi8(b, _mm256_permutexvar_epi8(load32(second), carry)));
        storeu256(in + i + 64, _mm256_add_epi8(c, _mm256_permutexvar_epi8(load32(third), carry)));
        carry = _mm256_add_epi8(carry, _mm256_permutexvar_epi8(load32(last), c));
    }
    for (i = i < 3 ? 3 : i; i < inBytes; ++i) in[i] = uint8_t(in[i] + in[i - 3]);
}

// ---- The YCoCg delta decoder, 64 pixels a step on 512-bit vectors -----------------

// The permutes that write 64 pixels of layout F from R, G and B planes: output vector
// k (bpp of them) takes R and G through a two-table permute (indices 0..63 name R,
// 64..127 G) where `rg` has its bit, B through a masked permute where `b` has its bit;
// the X bytes of 4-byte layouts have neither and stay 0.
struct PixelWrite {
    Mask64 rgIdx[4], bIdx[4];
    uint64_t rg[4], b[4];
};
template <uint32_t F>
constexpr PixelWrite pixelWrite() {
    constexpr tightFormatLayout L = tightLayouts[F];
    PixelWrite w{};
    for (uint32_t k = 0; k < L.bpp; ++k)
        for (uint32_t j = 0; j < 64; ++j) {
            const uint32_t q = 64 * k + j, p = q / L.bpp, off = q % L.bpp;
            if (off == L.roff || off == L.goff) {
                w.rgIdx[k].b[j] = uint8_t(off == L.roff ? p : 64 + p);
                w.rg[k] |= uint64_t(1) << j;
            } else if (off == L.boff) {
                w.bIdx[k].b[j] = uint8_t(p);
                w.b[k] |= uint64_t(1) << j;
            }
        }
    return w;
}
template <uint32_t F>
inline void storePixels64(uint8_t* p, __m512i r, __m512i g, __m512i b) {
    static constexpr PixelWrite W = pixelWrite<F>();
    for (uint32_t k = 0; k < tightLayouts[F].bpp; ++k) {
        const __m512i o = _mm512_maskz_permutex2var_epi8(W.rg[k], r, load64(W.rgIdx[k]), g);
        _mm512_storeu_si512(p + 64 * k, _mm512_mask_permutexvar_epi8(o, W.b[k], load64(W.bIdx[k]), b));
    }
}

}  // namespace

void tightUndelta1VBMI(uint8_t* in, size_t inBytes) { undeltaBytes(in, inBytes); }
void tightUndelta2VBMI(uint8_t* in, size_t inBytes) { undeltaVbmi<2>(in, inBytes); }
void tightUndelta3VBMI(uint8_t* in, size_t inBytes) { undelta3Vbmi(in, inBytes); }
void tightUndelta4VBMI(uint8_t* in, size_t inBytes) { undeltaVbmi<4>(in, inBytes); }

void yCoCgDelta2pixelVBMI(tightFormat format, uint8_t* out, const uint8_t* y, const uint8_t* Co, const uint8_t* Cg,
                          int pixels) {
    if (pixels <= 0) return;
    byFormat(format, [&](auto F) {
        constexpr uint32_t f = decltype(F)::value;
        yCoCgDeltaInverse512<f>(
            out, y, Co, Cg, pixels, [](__m512i x, __m512i& prev) { return runningSum512(x, prev); },
            [](uint8_t* p, __m512i r, __m512i g, __m512i b) { storePixels64<f>(p, r, g, b); });
    });
}
