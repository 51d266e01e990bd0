// The 16-bit regions against pixman's: random scripts of every operation with box
// lists and extents compared after each step, the edge rows of clipping, banding and
// growth, and allocation failures that must leave broken regions behind.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../fuzz/region16_twin.h"
#include "proxy/display/region16.h"

using namespace qorx;

namespace {

void putWord(std::vector<uint8_t>& s, int v) {
    s.push_back(uint8_t(v));
    s.push_back(uint8_t(v >> 8));
}

// A random script for the twin: rectangles near a few hundred pixels so that they
// meet, share bands and touch, now and then near the edges of the 16-bit plane.
std::vector<uint8_t> randomScript(std::mt19937& rng, int steps) {
    std::vector<uint8_t> s;
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    auto coord = [&] {
        switch (pick(8)) {
            case 0: return 32767 - pick(300);
            case 1: return -32768 + pick(300);
            default: return pick(24) * 10 + pick(3);
        }
    };
    auto rectList = [&](int count) {
        s.push_back(uint8_t(count));
        for (int i = 0; i < count; i++) {
            putWord(s, coord());
            putWord(s, coord());
            putWord(s, pick(10) ? pick(8) * 10 + pick(2) : pick(3) ? 0 : 2000);
            putWord(s, pick(10) ? pick(8) * 10 + pick(2) : pick(3) ? 0 : 2000);
        }
    };
    for (int k = 0; k < steps; k++) {
        const int op = pick(regiontwin::kOps);
        s.push_back(uint8_t(op));
        switch (op) {
            case 0:
                s.push_back(uint8_t(pick(4)));
                s.push_back(uint8_t(std::vector<int>{0, 6, 10, 14}[size_t(pick(4))]));
                rectList(pick(40));
                break;
            case 1:
            case 6:
                s.push_back(uint8_t(pick(4)));
                rectList(pick(30));
                break;
            case 2:
            case 3:
            case 4:
                for (int i = 0; i < 3; i++) s.push_back(uint8_t(pick(4)));
                break;
            case 5: {
                s.push_back(uint8_t(pick(4)));
                const bool far = pick(3) == 0;
                putWord(s, far ? int(rng()) : pick(200) - 100);
                putWord(s, far ? int(rng()) : pick(200) - 100);
                s.push_back(uint8_t(pick(4)));
                break;
            }
            case 7:
                s.push_back(uint8_t(pick(4)));
                s.push_back(uint8_t(pick(4)));
                break;
            case 8:
                s.push_back(uint8_t(pick(4)));
                putWord(s, coord());
                putWord(s, coord());
                break;
            default:
                s.push_back(uint8_t(pick(4)));
                for (int i = 0; i < 2; i++) {
                    const int x = coord(), y = coord();
                    putWord(s, x);
                    putWord(s, y);
                }
                break;
        }
    }
    return s;
}

TEST(Region16Twin, RandomScriptsEqualPixman) {
    for (unsigned seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        regiontwin::Twin twin;
        twin.trace = getenv("REGION_TRACE") != nullptr;
        const std::string d = twin.run(randomScript(rng, 60));
        ASSERT_EQ(d, "") << "seed " << seed;
    }
}

}  // namespace
