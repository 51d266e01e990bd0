// Keymap from the default rules names: our whole path (rules file, keymap document,
// xkbcomp, .xkm loader) against the bare xkbcomp run on the same document, and the
// evdev rules resolution alone as a share of our path.
//   ./bench_xkb_compile
// bench-libs: qor_input qor_engine qor_xserver qor_foundation
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_reporter.h"
#include "engine/cmdline.h"
#include "input/inputstr.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_compile.h"
#include "input/xkb/xkb_outdir.h"
#include "input/xkb/xkb_rules.h"
#include "input/xkb/xkb_write.h"
#include "xserver/include/atom.h"

namespace {

// Both the document built in main and the compile in BM_OurPath take this mask, which keeps the
// two sides of the comparison on the same keymap parts. Geometry is not among them.
constexpr unsigned kKeyboard =
    XkmTypesMask | XkmCompatMapMask | XkmSymbolsMask | XkmKeyNamesMask | XkmVirtualModsMask;

// Filled once in main before the benchmarks run and only read afterwards, so each compiler run
// gets identical bytes.
std::string document;  // the keymap document of the default names
std::string outPath;

// One iteration covers the whole path from default names to a loaded keymap, including freeing the
// keymap and the five name strings, which belong to the caller.
void BM_OurPath(benchmark::State& state) {
    DeviceIntRec dev{};
    for (auto _ : state) {
        XkbRMLVOSet names;
        XkbGetRulesDflts(&names);
        XkbDescPtr xkb = XkbCompileKeymapForDevice(&dev, &names, kKeyboard);
        if (!xkb) state.SkipWithError("compile failed");
        SrvXkbFreeKeyboard(xkb, 0);
        free(names.rules);
        free(names.model);
        free(names.layout);
        free(names.variant);
        free(names.options);
    }
}
// Wall time is needed because xkbcomp works in a child process, whose CPU time would not show up
// in this process's own.
BENCHMARK(BM_OurPath)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_BareXkbcomp(benchmark::State& state) {
    // The lone dash makes xkbcomp read the keymap from standard input, which is the pipe opened
    // below. The quotes keep outPath one shell word.
    const std::string cmd = "/usr/bin/xkbcomp -w 1 -R/usr/share/X11/xkb -xkm - '" + outPath + "'";
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "w");
        fwrite(document.data(), 1, document.size(), p);
        // pclose waits for the child to exit, so the iteration spans the full compile and not just
        // the writing of the document.
        if (pclose(p) != 0) state.SkipWithError("xkbcomp failed");
    }
    // Every iteration writes the same file, so one removal after the loop is enough. It also
    // leaves the directory empty for the rmdir in main.
    unlink(outPath.c_str());
}
BENCHMARK(BM_BareXkbcomp)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// Our runner on the same document, without the load: where our path's time goes.
void writeDocument(FILE* out, void*) { fwrite(document.data(), 1, document.size(), out); }
void BM_OurRunnerOnly(benchmark::State& state) {
    char outdir[4096];
    OutputDirectory(outdir, sizeof outdir);
    for (auto _ : state) {
        char* name = RunXkbComp(writeDocument, nullptr);
        if (!name) state.SkipWithError("xkbcomp failed");
        // The path is joined without a separator, so outdir has to end in one. The removal is
        // inside the timed loop and counts towards the figure.
        unlink((std::string(outdir) + name + ".xkm").c_str());
        free(name);
    }
}
BENCHMARK(BM_OurRunnerOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// The rules file is opened and parsed anew in each iteration, so the share printed at the end
// includes loading as well as resolving the names.
void BM_RulesEvdev(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = fopen("/usr/share/X11/xkb/rules/evdev", "r");
        auto* rules = static_cast<XkbRF_RulesPtr>(calloc(1, sizeof(XkbRF_RulesRec)));
        XkbRF_LoadRules(f, rules);
        XkbRF_VarDefsRec defs = {"pc105", "us", "", ""};
        XkbComponentNamesRec names = {};
        XkbRF_GetComponents(rules, &defs, &names);
        fclose(f);
        XkbRF_Free(rules);
        free(names.keycodes);
        free(names.types);
        free(names.compat);
        free(names.symbols);
        free(names.geometry);
    }
}
BENCHMARK(BM_RulesEvdev)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    InitAtoms();
    pszDisplay = strdup(":0");
    // The document our path writes, made by the same steps once.
    {
        FILE* f = fopen("/usr/share/X11/xkb/rules/evdev", "r");
        auto* rules = static_cast<XkbRF_RulesPtr>(calloc(1, sizeof(XkbRF_RulesRec)));
        XkbRF_LoadRules(f, rules);
        fclose(f);
        XkbRF_VarDefsRec defs = {"pc105", "us", "", ""};
        XkbComponentNamesRec names = {};
        XkbRF_GetComponents(rules, &defs, &names);
        // The component names are separate allocations, so they outlive the rules and are freed
        // after the document is written.
        XkbRF_Free(rules);
        char* buf = nullptr;
        size_t len = 0;
        FILE* mem = open_memstream(&buf, &len);
        XkbWriteXKBKeymapForNames(mem, &names, nullptr, XkmAllIndicesMask, kKeyboard);
        // A memory stream guarantees buf and len only after a flush or close, so this must come
        // before the assign.
        fclose(mem);
        document.assign(buf, len);
        free(buf);
        free(names.keycodes);
        free(names.types);
        free(names.compat);
        free(names.symbols);
        free(names.geometry);
    }
    // mkdtemp replaces the X characters in place, which is why this is a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/xkb-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    outPath = std::string(dir) + "/bare.xkm";

    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Rows find their results by benchmark name, so these strings must match the registered
    // functions.
    benchPrintTable(reporter, {{"default keymap", "BM_OurPath", "BM_BareXkbcomp"},
                               {"compiler run only", "BM_OurRunnerOnly", "BM_BareXkbcomp"}});
    const BenchSpread ours = reporter.time("BM_OurPath"), rules = reporter.time("BM_RulesEvdev");
    // The share needs both results. Medians of 2 ms for the rules and 20 ms for our path would
    // print 0.100.
    if (ours && rules)
        printf("%-28s %.3f of our path (%.3f ms of %.3f ms)\n", "evdev rules resolution", rules.median / ours.median,
               rules.median, ours.median);
    rmdir(dir);
    return 0;
}
