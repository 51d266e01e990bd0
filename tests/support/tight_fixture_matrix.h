// The payload matrix of the independent tight generator (tests/support/tight_fixtures.py
// matrix): every record with its expected raster, or none when the decoder must
// refuse the payload.  Header-only; the generator runs in a temporary folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace qortest {

struct TightFixture {
    uint32_t width = 0, height = 0, depth = 0, format = 0, flag = 0, outDepth = 0;
    std::vector<uint8_t> payload, raster;
    bool valid = false;  // false: the decoder must refuse the payload
    std::string name;
};

// Every record of the matrix; empty with *why set when the generator fails.
inline std::vector<TightFixture> loadTightFixtures(std::string* why) {
    TempDir dir;
    const std::string out = dir.file("matrix.bin");
    std::string log;
    if (runCommand(std::string(kPython) + " " + sourcePath("tests/support/tight_fixtures.py") + " matrix " + out +
                       " 2>&1",
                   &log) != 0) {
        *why = "the generator failed: " + log;
        return {};
    }
    const std::string d = readFile(out);
    std::vector<TightFixture> v;
    if (d.compare(0, 8, "TIGHTFX1") != 0) {
        *why = "the generator wrote no matrix";
        return v;
    }
    size_t pos = 8;
    auto u32 = [&](uint32_t* x) {
        if (d.size() - pos < 4) return false;
        memcpy(x, d.data() + pos, 4);
        pos += 4;
        return true;
    };
    auto bytes = [&](size_t n, std::vector<uint8_t>* b) {
        if (d.size() - pos < n) return false;
        b->assign(d.begin() + long(pos), d.begin() + long(pos + n));
        pos += n;
        return true;
    };
    while (pos < d.size()) {
        TightFixture f;
        uint32_t n = 0, rl = 0;
        std::vector<uint8_t> name;
        if (!u32(&f.width) || !u32(&f.height) || !u32(&f.depth) || !u32(&f.format) || !u32(&f.flag) ||
            !u32(&f.outDepth) || !u32(&n) || !bytes(n, &f.payload) || !u32(&rl))
            break;
        f.valid = rl != 0xFFFFFFFFu;
        if ((f.valid && !bytes(rl, &f.raster)) || !u32(&n) || !bytes(n, &name)) break;
        f.name.assign(name.begin(), name.end());
        v.push_back(std::move(f));
    }
    return v;
}

}  // namespace qortest
