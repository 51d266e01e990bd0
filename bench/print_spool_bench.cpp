// The print spool's chunk step: a 256 MiB document arriving as 64 KiB zlib chunks
// (each one zlib stream, as the server sends them) is inflated and written into a
// file by the step the signal pump runs for each chunk (size answer, chunks, the
// end at the announced size; no session, no progress window).  The reference: the
// same chunks through bare kpzUnzip and fwrite into a file.  Printed: MB/s of each
// and their ratio.
// bench-libs: qor_dialogs PkgConfig::ZLIB
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_reporter.h"
#include "dialogs/print_spool.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/zlib_block.h"
#include "gui/gui_state.h"

namespace {

constexpr size_t kDocument = 256u << 20;
constexpr size_t kChunk = 64u << 10;

// A PostScript-like document: text lines with varying numbers, some of it noise, so
// that it deflates to about a third.
const std::vector<std::string>& chunks() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out;
        std::mt19937 rng(96);
        std::string doc;
        doc.reserve(kDocument);
        while (doc.size() < kDocument) {
            doc += std::to_string(rng() % 612) + " " + std::to_string(rng() % 792) + " moveto (";
            for (int i = 0; i < 24; ++i) doc += static_cast<char>('a' + rng() % 26);
            doc += ") show\n";
        }
        doc.resize(kDocument);
        std::vector<Bytef> z(compressBound(kChunk));
        for (size_t at = 0; at < doc.size(); at += kChunk) {
            uLongf n = z.size();
            compress2(z.data(), &n, reinterpret_cast<const Bytef*>(doc.data() + at), kChunk, 6);
            out.emplace_back(reinterpret_cast<const char*>(z.data()), n);
        }
        return out;
    }();
    return all;
}

std::string folder() {
    static std::string dir = [] {
        const char* t = getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/qor-bench-spool.XXXXXX";
        const char* d = mkdtemp(tmpl.data());
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

void BM_ChunkStep(benchmark::State& state) {
    KpzUtilSetLogLevel(KPZ_LOG_ERROR);
    XCONFIGsetRoot(cJSON_Parse(R"({"ShowPrintingProgress": 0})"));
    XCONFIGload();
    const auto& all = chunks();
    uint8_t size[8];
    for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(uint64_t{kDocument} >> (8 * i));
    for (auto _ : state) {
        spool::doTransferFiles("doc.ps", folder().c_str(), nullptr, -1);
        spool::spoolFileRead(size, 8);
        for (const std::string& c : all) spool::spoolFileRead(reinterpret_cast<const uint8_t*>(c.data()), c.size());
        if (bSpoolFile || fpProxyFile) state.SkipWithError("the download did not end at its size");
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocument));
    unlink((folder() + "/doc.ps").c_str());
}

void BM_UnzipAndWrite(benchmark::State& state) {
    const auto& all = chunks();
    const std::string path = folder() + "/ref.ps";
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "w");
        for (const std::string& c : all) {
            DynaBuf out = kpzUnzip(c.data(), static_cast<uint32_t>(c.size()), static_cast<uint32_t>(c.size() * 4));
            if (out) fwrite(out->buf, 1, out->len, f);
            kpzZipDone(out);
        }
        fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDocument));
    unlink(path.c_str());
}

BENCHMARK(BM_ChunkStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    chunks();
    const int rc = benchMain(argc, argv, {{"256 MiB in 64 KiB zlib chunks into a file", "BM_ChunkStep", "BM_UnzipAndWrite"}});
    rmdir(folder().c_str());
    return rc;
}
