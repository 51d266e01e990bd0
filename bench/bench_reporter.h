// Shared by the benchmark programs: repetitions in random interleaved order by
// default, and a console reporter that keeps every repetition's real time (and
// counters) by name, so that a program can print its own figure beside the
// reference's as median and range.  Names are the benchmark's name, its arguments and
// its thread count ("BM_X/4", "BM_Y/threads:2"), without the minimum time, iteration,
// repetition or time-type parts.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Median and range of one figure over the repetitions; n = 0 when nothing was kept.
struct BenchSpread {
    double median = 0, lo = 0, hi = 0;
    int n = 0;
    explicit operator bool() const { return n > 0; }
};

inline BenchSpread benchSpread(std::vector<double> v) {
    BenchSpread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    s.median = v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
    s.lo = v.front();
    s.hi = v.back();
    s.n = static_cast<int>(v.size());
    return s;
}

// "median [lo .. hi]" with the given printf format for each number.
inline std::string benchSpreadText(const BenchSpread& s, const char* fmt = "%.3f") {
    if (!s) return "-";
    char a[64], b[64], c[64], out[224];
    std::snprintf(a, sizeof a, fmt, s.median);
    std::snprintf(b, sizeof b, fmt, s.lo);
    std::snprintf(c, sizeof c, fmt, s.hi);
    std::snprintf(out, sizeof out, "%s [%s .. %s]", a, b, c);
    return out;
}

class KeepReporter : public benchmark::ConsoleReporter {
public:
    KeepReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate) {
                shown.push_back(r);
                continue;
            }
            // Single runs are shown; repetitions only through their aggregates.
            if (r.repetitions <= 1) shown.push_back(r);
            if (r.error_occurred || r.iterations == 0) continue;
            const std::string name = baseName(r.run_name);
            times[name].push_back(r.GetAdjustedRealTime());
            for (const auto& [key, counter] : r.counters) counters[name][key].push_back(counter.value);
            ms[name] = benchSpread(times[name]).median;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Real time per iteration, in the benchmark's own unit.
    BenchSpread time(const std::string& name) const {
        auto it = times.find(name);
        return it == times.end() ? BenchSpread{} : benchSpread(it->second);
    }
    // A counter as the run reports it (rates already divided by the time).
    BenchSpread counter(const std::string& name, const std::string& key) const {
        auto it = counters.find(name);
        if (it == counters.end()) return {};
        auto c = it->second.find(key);
        return c == it->second.end() ? BenchSpread{} : benchSpread(c->second);
    }

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
    std::map<std::string, double> ms;  // median real time by name, in the benchmark's unit

private:
    static std::string baseName(const benchmark::BenchmarkName& n) {
        std::string name = n.function_name;
        if (!n.args.empty()) name += "/" + n.args;
        if (!n.threads.empty()) name += "/" + n.threads;
        return name;
    }
};

// benchmark::Initialize with five repetitions in random interleaved order unless the
// command line names a repetition count itself: the machine may be shared, and a
// burst of load should not land on one side of a comparison only.
inline void benchInitialize(int* argc, char** argv, int repetitions = 5) {
    static std::vector<char*> args;
    static std::string reps;
    static char mix[] = "--benchmark_enable_random_interleaving=true";
    args.assign(argv, argv + *argc);
    bool given = false;
    for (int i = 1; i < *argc; i++) given |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!given) {
        reps = "--benchmark_repetitions=" + std::to_string(repetitions);
        args.push_back(reps.data());
        args.push_back(mix);
    }
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    // What the library left (unrecognised arguments) goes back to the caller's argv;
    // it is never more than the caller gave, as the added flags are always taken.
    for (int i = 0; i < n; i++) argv[i] = args[static_cast<size_t>(i)];
    if (n < *argc) argv[n] = nullptr;
    *argc = n;
    std::printf("%s\n", given ? "repetitions as given on the command line"
                              : "figures: median [range] of repetitions in random interleaved order");
}

// One comparison of the closing table: our benchmark beside its reference.
struct BenchPair {
    const char* what;
    const char* ours;
    const char* reference;
};

// Prints every kept benchmark's median and range (in its own unit), then each pair:
// both figures and the ratio of the medians (our time over the reference's; below 1
// means ours is faster).
inline void benchPrintTable(const KeepReporter& r, std::initializer_list<BenchPair> pairs) {
    std::printf("\n%-52s %s\n", "benchmark (real time an iteration, its unit)", "median [range]");
    for (const auto& [name, times] : r.times)
        std::printf("%-52s %s\n", name.c_str(), benchSpreadText(benchSpread(times), "%.4g").c_str());
    if (pairs.size() == 0) return;
    std::printf("\n%-28s %-30s %-30s %s\n", "comparison", "ours", "reference", "ours / reference (time)");
    for (const BenchPair& p : pairs) {
        const BenchSpread ours = r.time(p.ours), ref = r.time(p.reference);
        if (!ours || !ref) continue;
        std::printf("%-28s %-30s %-30s %.3f\n", p.what, benchSpreadText(ours, "%.4g").c_str(),
                    benchSpreadText(ref, "%.4g").c_str(), ours.median / ref.median);
    }
}

// A main() for the simpler programs: interleaved repetitions, the usual output, then
// the table.
inline int benchMain(int argc, char** argv, std::initializer_list<BenchPair> pairs) {
    benchInitialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    benchPrintTable(reporter, pairs);
    return 0;
}
