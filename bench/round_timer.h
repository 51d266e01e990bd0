// Interleaved rounds for benchmarks that set our code beside a reference: each round
// times every side once, in turns, so that a burst of load elsewhere on the machine
// falls on both sides alike; the summary gives the median and the range of the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct RoundSide {
    std::string name;
    std::function<void()> once;  // one operation
    std::vector<double> ns;      // ns per operation, one figure a round
};

// Runs `rounds` rounds; in each, every side runs `reps` operations back to back and
// its time per operation is kept.  The order of the sides alternates between rounds.
// `prepare`, when given, is called with the round and the side's index before that
// side's operations, outside the time (to set the stage alike for each side).
inline void runRounds(std::vector<RoundSide>& sides, int rounds, long reps,
                      const std::function<void(int round, size_t side)>& prepare = {}) {
    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < sides.size(); k++) {
            const size_t index = (r & 1) ? sides.size() - 1 - k : k;
            RoundSide& s = sides[index];
            if (prepare) prepare(r, index);
            const auto t0 = std::chrono::steady_clock::now();
            for (long i = 0; i < reps; i++) s.once();
            const auto t1 = std::chrono::steady_clock::now();
            s.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / double(reps));
        }
    }
}

inline double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// One line a side: median and range in the unit given (ns per unit), and the ratio of
// each median to the first side's (the reference when it is listed first).
inline void printRounds(const char* title, const std::vector<RoundSide>& sides, double unitNs, const char* unit) {
    printf("%s\n", title);
    const double ref = medianOf(sides.front().ns);
    for (const RoundSide& s : sides) {
        const auto [lo, hi] = std::minmax_element(s.ns.begin(), s.ns.end());
        const double med = medianOf(s.ns);
        printf("  %-34s median %10.3f %s  range %10.3f .. %-10.3f  x%.2f of %s\n", s.name.c_str(), med / unitNs, unit,
               *lo / unitNs, *hi / unitNs, med / ref, sides.front().name.c_str());
    }
    // The ratio within each round (both sides ran back to back, under the same load),
    // which a machine shared with other work disturbs least.
    for (size_t k = 1; k < sides.size(); k++) {
        std::vector<double> ratios;
        for (size_t r = 0; r < sides[k].ns.size() && r < sides.front().ns.size(); r++)
            ratios.push_back(sides[k].ns[r] / sides.front().ns[r]);
        if (ratios.empty()) continue;
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        printf("  %-34s per-round ratio to %s: median x%.2f, range x%.2f .. x%.2f\n", sides[k].name.c_str(),
               sides.front().name.c_str(), medianOf(ratios), *lo, *hi);
    }
    fflush(stdout);
}
