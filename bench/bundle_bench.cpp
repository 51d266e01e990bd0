// Bundle decompression against the bare libraries on the same data: a block-flushed
// zstd stream cut into bundles of 64 KiB of packets (as the server sends them)
// against ZSTD_decompressStream into a buffer already large enough, and LZ4 bundles
// against LZ4_decompress_safe.  "taken" hands each output to the caller (as the
// decompress thread does, so every bundle gets a fresh buffer); "reused" keeps it.
// bench-libs: qor_media qor_foundation PkgConfig::LZ4
#include <benchmark/benchmark.h>

#include "bench_reporter.h"
#include <lz4.h>
#include <zstd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media/bundle.h"

namespace {

// kTotal is an exact multiple of kChunk (8 MiB / 64 KiB = 128 bundles). The loop in Data passes
// kChunk for every slice, so a total that is not a multiple would make the last slice read past
// the end.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kTotal = 8 << 20;

// Framed packets whose payloads look like drawing requests: coordinates, short
// runs of pixels, glyph indices.
std::string packets() {
    // The fixed seed gives the same bytes on every run, so figures from different runs compare the
    // same data.
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < kTotal) {
        // One packet in eight is long, 300 to 3299 bytes; the others are 8 to 67, so only the long
        // ones take the five-byte length form below.
        uint32_t len = rng() % 8 == 0 ? 300 + rng() % 3000 : 8 + rng() % 60;
        s += static_cast<char>(1 + rng() % 120);
        if (len >= 255) {
            s += '\xff';
            // Least significant byte first: 300 is written as ff 2c 01 00 00.
            for (int i = 0; i < 4; i++) s += static_cast<char>(len >> (8 * i));
        } else {
            s += static_cast<char>(len);
        }
        uint32_t colour = rng();
        for (uint32_t i = 0; i < len; i++) {
            uint32_t k = rng() % 10;
            // Half the bytes repeat the packet's four colour bytes by position, three in ten
            // follow a 0 to 63 ramp, and two in ten are noise.
            s += static_cast<char>(k < 5 ? colour >> (8 * (i % 4)) : k < 8 ? i & 0x3F : rng());
        }
    }
    // The loop overshoots by part of a packet; the cut may split the last one, which is harmless
    // because only sizes are checked.
    s.resize(kTotal);
    return s;
}

struct Data {
    std::string plain;
    std::vector<std::string> zstd, lz4;  // bundle bodies, header byte first
    Data() : plain(packets()) {
        // One context serves all the chunks, so a later body can refer back to earlier data and
        // the bodies decode only in order, from the first.
        ZSTD_CCtx* cc = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(cc, ZSTD_c_compressionLevel, 3);
        for (size_t p = 0; p < plain.size(); p += kChunk) {
            std::string out(ZSTD_compressBound(kChunk) + 1, '\0');
            out[0] = static_cast<char>(BUNDLE_ZSTD | 3 | (p == 0 ? BUNDLE_RESET : 0));
            ZSTD_inBuffer in{plain.data() + p, kChunk, 0};
            ZSTD_outBuffer o{out.data() + 1, out.size() - 1, 0};
            // Flushing makes each body decodable to its full 64 KiB while leaving the frame open
            // for the next one.
            ZSTD_compressStream2(cc, &o, &in, ZSTD_e_flush);
            out.resize(o.pos + 1);
            zstd.push_back(out);
            std::string l(LZ4_compressBound(kChunk) + 1, '\0');
            l[0] = static_cast<char>(BUNDLE_LZ4 | 3);
            // Each LZ4 body is compressed on its own, so it needs no reset flag and no earlier
            // body.
            int n = LZ4_compress_default(plain.data() + p, l.data() + 1, kChunk, static_cast<int>(l.size() - 1));
            l.resize(static_cast<size_t>(n) + 1);
            lz4.push_back(l);
        }
        ZSTD_freeCCtx(cc);
    }
};

// Built on first use and then shared; the callers fetch it before their timed loops, so
// compression is not measured.
const Data& data() {
    static const Data d;
    return d;
}

// One bundle lives through all iterations. Each pass starts again at the first body, whose reset
// flag marks the start of the zstd stream.
void run(benchmark::State& state, const std::vector<std::string>& bodies, bool take) {
    KpzBundle b = newBundle();
    for (auto _ : state) {
        for (const auto& body : bodies) {
            DynaBuf out = Unbundle(b, reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
            if (!out || out->len != kChunk) state.SkipWithError("wrong output");
            benchmark::DoNotOptimize(out->buf[kChunk - 1]);
            // A taken buffer belongs to the caller, so it is freed here, inside the timing.
            if (take) free(takeBundleBuf(b));
        }
    }
    freeBundle(b);
    // The rate counts decompressed bytes, 8 MiB a pass, not compressed input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Zstd_Unbundle_taken(benchmark::State& state) { run(state, data().zstd, true); }
void BM_Zstd_Unbundle_reused(benchmark::State& state) { run(state, data().zstd, false); }
void BM_Lz4_Unbundle_taken(benchmark::State& state) { run(state, data().lz4, true); }
void BM_Lz4_Unbundle_reused(benchmark::State& state) { run(state, data().lz4, false); }

void BM_Zstd_bare_decompressStream(benchmark::State& state) {
    const auto& d = data();
    ZSTD_DStream* z = ZSTD_createDStream();
    std::vector<char> out(kChunk);
    for (auto _ : state) {
        for (const auto& body : d.zstd) {
            // The previous pass left its frame unfinished, so the decoder must restart before the
            // first body is fed again.
            if (static_cast<uint8_t>(body[0]) & BUNDLE_RESET) ZSTD_initDStream(z);
            ZSTD_inBuffer in{body.data() + 1, body.size() - 1, 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            while (in.pos < in.size) ZSTD_decompressStream(z, &o, &in);
            if (o.pos != kChunk) state.SkipWithError("wrong output");
            benchmark::DoNotOptimize(out[kChunk - 1]);
        }
    }
    ZSTD_freeDStream(z);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Lz4_bare_decompress_safe(benchmark::State& state) {
    const auto& d = data();
    std::vector<char> out(kChunk);
    for (auto _ : state) {
        for (const auto& body : d.lz4) {
            // The header byte is skipped. Malformed input returns a negative number, so the one
            // comparison below catches both errors and short output.
            int n = LZ4_decompress_safe(body.data() + 1, out.data(), static_cast<int>(body.size() - 1), kChunk);
            if (n != static_cast<int>(kChunk)) state.SkipWithError("wrong output");
            benchmark::DoNotOptimize(out[kChunk - 1]);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

}  // namespace

BENCHMARK(BM_Zstd_bare_decompressStream);
BENCHMARK(BM_Zstd_Unbundle_reused);
BENCHMARK(BM_Zstd_Unbundle_taken);
BENCHMARK(BM_Lz4_bare_decompress_safe);
BENCHMARK(BM_Lz4_Unbundle_reused);
BENCHMARK(BM_Lz4_Unbundle_taken);
int main(int argc, char** argv) {
    // These strings must match the registered function names exactly: a pair whose name has no
    // kept times is left out of the table without a message.
    return benchMain(argc, argv,
                     {
                      {"zstd, buffer reused", "BM_Zstd_Unbundle_reused", "BM_Zstd_bare_decompressStream"},
                      {"zstd, buffer taken", "BM_Zstd_Unbundle_taken", "BM_Zstd_bare_decompressStream"},
                      {"lz4, buffer reused", "BM_Lz4_Unbundle_reused", "BM_Lz4_bare_decompress_safe"},
                      {"lz4, buffer taken", "BM_Lz4_Unbundle_taken", "BM_Lz4_bare_decompress_safe"},
                     });
}
