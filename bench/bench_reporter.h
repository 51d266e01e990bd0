// A console reporter that also keeps each benchmark's adjusted real time by name, so
// (without a "/real_time" suffix), so that a benchmark program can print its own figure beside the reference's.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class KeepReporter : public benchmark::ConsoleReporter {
public:
    KeepReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations == 0) continue;
            std::string name = r.benchmark_name();
            const size_t at = name.find("/real_time");
            if (at != std::string::npos) name.erase(at);
            ms[name] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> ms;
};
