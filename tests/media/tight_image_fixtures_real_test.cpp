// The tight decoder against payloads made by a second implementation of the layout
// (tests/support/tight_fixtures.py, over Python's zlib, cjpeg and djpeg): every depth
// and every combination of the flag bits, for each raster format that matters.  Each
// payload must decode to the generator's raster, with no raster given and into a
// raster of the caller's, under the plain kernels and under the fastest this
// processor runs; each payload of the wrong size must be refused without touching
// the caller's raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/cpu_support.h"
#include "media/tight_image.h"
#include "support/test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Fixture {
    uint32_t width, height, depth, format, flag, outDepth;
    Bytes payload;
    bool valid;
    Bytes raster;
    std::string name;
};

class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}
    bool u32(uint32_t* v) {
        if (s_.size() - pos_ < 4) return false;
        memcpy(v, s_.data() + pos_, 4);
        pos_ += 4;
        return true;
    }
    bool bytes(size_t n, Bytes* out) {
        if (s_.size() - pos_ < n) return false;
        out->assign(s_.begin() + pos_, s_.begin() + pos_ + n);
        pos_ += n;
        return true;
    }
    bool done() const { return pos_ == s_.size(); }
    void skip(size_t n) { pos_ += n; }

private:
    const std::string& s_;
    size_t pos_ = 0;
};

std::vector<Fixture> loadFixtures() {
    qortest::TempDir dir;
    const std::string out = dir.file("matrix.bin");
    std::string log;
    const int rc = qortest::runCommand(std::string(qortest::kPython) + " " +
                                           qortest::sourcePath("tests/support/tight_fixtures.py") + " matrix " +
                                           out + " 2>&1",
                                       &log);
    EXPECT_EQ(rc, 0) << log;
    const std::string data = qortest::readFile(out);
    std::vector<Fixture> v;
    if (data.compare(0, 8, "TIGHTFX1") != 0) return v;
    Reader r(data);
    r.skip(8);
    while (!r.done()) {
        Fixture f;
        uint32_t n, rasterLen;
        Bytes name;
        if (!r.u32(&f.width) || !r.u32(&f.height) || !r.u32(&f.depth) || !r.u32(&f.format) || !r.u32(&f.flag) ||
            !r.u32(&f.outDepth) || !r.u32(&n) || !r.bytes(n, &f.payload) || !r.u32(&rasterLen)) {
            ADD_FAILURE() << "cut fixture file";
            break;
        }
        f.valid = rasterLen != 0xFFFFFFFFu;
        if ((f.valid && !r.bytes(rasterLen, &f.raster)) || !r.u32(&n) || !r.bytes(n, &name)) {
            ADD_FAILURE() << "cut fixture file";
            break;
        }
        f.name.assign(name.begin(), name.end());
        v.push_back(std::move(f));
    }
    return v;
}

class TightFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tools_ = qortest::runCommand("command -v cjpeg >/dev/null && command -v djpeg >/dev/null") == 0;
        if (tools_) fixtures_ = new std::vector<Fixture>(loadFixtures());
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
        tightInit(cpuSupport());
    }
    void SetUp() override {
        // The generator needs cjpeg and djpeg (libjpeg-turbo-progs): missing, it fails.
        ASSERT_TRUE(tools_) << "no cjpeg/djpeg: run scripts/install-deps.sh";
        ASSERT_TRUE(fixtures_ && !fixtures_->empty()) << "the fixture generator gave nothing";
    }

    static TIGHT record(const Fixture& f, Bytes& payload) {
        TIGHT t{};
        t.width = f.width;
        t.height = f.height;
        t.depth = f.depth;
        t.format = tightFormat(f.format);
        t.flag = f.flag;
        t.data = payload.data();
        t.size = payload.size();
        return t;
    }

    // Decodes every fixture twice (own raster, caller's raster); the failures seen.
    static int runAll(const char* kernels) {
        int failures = 0;
        auto fail = [&](const Fixture& f, const std::string& what) {
            if (++failures <= 20) ADD_FAILURE() << kernels << " kernels, " << f.name << ": " << what;
        };
        for (const Fixture& f : *fixtures_) {
            // Without a raster.  The payload is a copy: delta is undone in place.
            Bytes payload = f.payload;
            TIGHT t = record(f, payload);
            const int ok = untightImage(&t);
            if (!f.valid) {
                if (ok) fail(f, "decoded a payload that must be refused");
                if (t.rdata) fail(f, "left a raster after failing");
            } else if (!ok) {
                fail(f, "refused");
            } else if (t.rsize != f.raster.size() || !t.rdata || memcmp(t.rdata, f.raster.data(), t.rsize) != 0) {
                fail(f, "raster differs (" + std::to_string(t.rsize) + " bytes, expected " +
                            std::to_string(f.raster.size()) + ")");
            } else if (t.depth != f.outDepth) {
                fail(f, "depth " + std::to_string(t.depth));
            }
            tightReset(&t);

            // Into a raster of the caller's, of exactly the expected size (or, for a
            // payload that must be refused, of the image's size), prefilled.
            payload = f.payload;
            t = record(f, payload);
            const uint64_t rasterSize = f.valid ? f.raster.size()
                                                : tightRasterSize(f.depth, tightFormat(f.format), f.width, f.height);
            Bytes mine(rasterSize, 0xA5);
            t.rdata = mine.data();
            t.rsize = uint32_t(mine.size());
            const int ok2 = untightImage(&t);
            if (!f.valid) {
                if (ok2) fail(f, "decoded into the caller's raster a payload that must be refused");
                if (std::any_of(mine.begin(), mine.end(), [](uint8_t b) { return b != 0xA5; }))
                    fail(f, "wrote into the caller's raster and failed");
            } else if (!ok2 || t.rdata != mine.data() || mine != f.raster) {
                fail(f, "caller's raster differs");
            }
            if (t.rdata_free) fail(f, "a release on the caller's raster");
        }
        return failures;
    }

    static bool tools_;
    static std::vector<Fixture>* fixtures_;
};

bool TightFixtures::tools_ = false;
std::vector<Fixture>* TightFixtures::fixtures_ = nullptr;

// The matrix holds every depth x flag combination, decodable and refused cases.
TEST_F(TightFixtures, CoverEveryDepthAndFlagCombination) {
    std::set<std::pair<uint32_t, uint32_t>> seen;
    size_t valid = 0, refused = 0;
    for (const Fixture& f : *fixtures_) {
        seen.insert({f.depth, f.flag});
        (f.valid ? valid : refused)++;
    }
    EXPECT_EQ(seen.size(), 6u * 32u);
    EXPECT_GT(valid, 500u);
    EXPECT_GT(refused, 300u);
}

TEST_F(TightFixtures, DecodeToTheGeneratorsRasterWithPlainKernels) {
    tightInit(0);
    tightResetKernels();
    EXPECT_EQ(runAll("plain"), 0);
}

TEST_F(TightFixtures, DecodeToTheGeneratorsRasterWithTheFastestKernels) {
    tightInit(cpuSupport());
    EXPECT_EQ(runAll("fastest"), 0);
}

}  // namespace
