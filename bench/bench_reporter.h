// A console reporter that also keeps each benchmark's adjusted real time by name, so
// that a benchmark program can print its own figure beside the reference's.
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
            if (r.iterations > 0) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> ms;
};
