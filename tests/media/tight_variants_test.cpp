// Every accelerated kernel form against its plain kernel, called directly (whatever
// the selection would install on this processor): random data, all layouts and an
// invalid one, counts 0..300 and a large one, unaligned starts, in place where the
// kernel allows it, guard bytes around every run.  Forms this processor cannot run
// are skipped with a message.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/tight_harness.h"

using tighttest::GuardedRun;

namespace {

// 4133 = 64 * 64 + 37, which leaves 37 bytes after 64-byte steps and 5 after 32-byte or 16-byte
// steps.
constexpr int kLarge = 4133;  // many full steps of every width and an odd remainder

// Trying every count up to 300 reaches each possible remainder of a 64-byte step, with no full
// step before it and with several.
std::vector<int> counts() {
    std::vector<int> c;
    for (int n = 0; n <= 300; ++n) c.push_back(n);
    c.push_back(kLarge);
    return c;
}

// The unaligned start used for a run of n elements: varies with n over 0..15.
size_t leadFor(int n, int salt) { return size_t(n * 7 + salt * 5) % 16; }

// A negative fmt leaves the layout out of the text, for kernels that take no format argument.
std::string where(const char* what, int fmt, int n, bool inPlace = false) {
    std::string s = what;
    if (fmt >= 0) s += ", format " + std::to_string(fmt);
    s += ", count " + std::to_string(n);
    if (inPlace) s += ", in place";
    return s;
}

// Empty when `got` holds the same bytes as `ref` and its guards are intact.
std::string compareRuns(const std::string& ctx, const char* run, const GuardedRun& ref, const GuardedRun& got) {
    // Guards are examined before contents, and the plain kernel first, so a write out of bounds is
    // reported as such and a fault in the reference is not blamed on the form under test.
    if (std::string d = ref.guardDamage(); !d.empty()) return ctx + ": plain kernel, " + run + ": " + d;
    if (std::string d = got.guardDamage(); !d.empty()) return ctx + ": " + run + ": " + d;
    const std::vector<uint8_t> a = ref.contents(), b = got.contents();
    // A negative index means the runs are equal. Otherwise the first differing byte is reported
    // with both values.
    const long i = tighttest::firstDifference(a, b);
    if (i < 0) return {};
    return ctx + ": " + run + " byte " + std::to_string(i) + " is " + std::to_string(b[size_t(i)]) +
           ", the plain kernel gives " + std::to_string(a[size_t(i)]);
}

// The checkers follow one order: fill and copy, seal, call both kernels, open, then compare. Every
// buffer of a call goes through both steps, including the ones that are just read.
void sealAll(std::initializer_list<GuardedRun*> runs) {
    for (GuardedRun* r : runs) r->seal();
}
void openAll(std::initializer_list<GuardedRun*> runs) {
    for (GuardedRun* r : runs) r->open();
}

// The invalid format 6 has no row in tightLayouts, so reading one would run past the table. Using
// 4 bytes per pixel still gives such a call real buffers in which a stray write can be noticed.
size_t bppOf(int fmt) { return fmt < int(tightFormatCount) ? tightLayouts[fmt].bpp : 4; }

// ---- One checker per kernel shape ---------------------------------------------------

std::string checkInPlace(tightSquishFunc ref, tightSquishFunc fn, unsigned bound, std::mt19937& rng) {
    // Serves kernels that rewrite one buffer. Both runs have the same start offset and the same
    // contents, so a difference can come only from the kernels. bound keeps the random bytes
    // within the values the kernel accepts, for example 0 and 1 for 1-bit indices.
    for (int n : counts()) {
        GuardedRun a(size_t(n), leadFor(n, 1)), b(size_t(n), leadFor(n, 1));
        a.fillRandom(rng, bound);
        b.copyFrom(a);
        sealAll({&a, &b});
        ref(a.data(), size_t(n));
        fn(b.data(), size_t(n));
        openAll({&a, &b});
        if (std::string e = compareRuns(where("bytes", -1, n), "buffer", a, b); !e.empty()) return e;
    }
    return {};
}

std::string checkToRgb(pixel2rgbFunc ref, pixel2rgbFunc fn, std::mt19937& rng) {
    // Each count is run twice, first with separate buffers and then in place, since a vector form
    // may read ahead of what it has already overwritten.
    for (int n : counts()) {
        const size_t un = size_t(n);
        {
            // The source has 4 bytes per pixel because the forms tested here read RGBX or BGRX.
            // Both outputs begin with the same random bytes, so a byte that one kernel writes and
            // the other skips is likely to differ.
            GuardedRun src(4 * un, leadFor(n, 2)), a(3 * un, leadFor(n, 3)), b(3 * un, leadFor(n, 3));
            src.fillRandom(rng);
            a.fillRandom(rng);
            b.copyFrom(a);
            // A copy of the source, taken before the calls, shows whether a kernel wrote to its
            // input.
            const std::vector<uint8_t> before = src.contents();
            sealAll({&src, &a, &b});
            ref(a.data(), src.data(), uint32_t(n));
            fn(b.data(), src.data(), uint32_t(n));
            openAll({&src, &a, &b});
            const std::string ctx = where("pixels", -1, n);
            if (src.contents() != before) return ctx + ": source changed";
            if (std::string e = compareRuns(ctx, "dst", a, b); !e.empty()) return e;
        }
        // The whole buffer of 4 * n bytes is compared, not just the 3 * n packed ones, so a form
        // that stores beyond its result fails even though that space belongs to the caller.
        GuardedRun a(4 * un, leadFor(n, 4)), b(4 * un, leadFor(n, 4));
        a.fillRandom(rng);
        b.copyFrom(a);
        sealAll({&a, &b});
        ref(a.data(), a.data(), uint32_t(n));
        fn(b.data(), b.data(), uint32_t(n));
        openAll({&a, &b});
        if (std::string e = compareRuns(where("pixels", -1, n, true), "buffer", a, b); !e.empty()) return e;
    }
    return {};
}

std::string checkRgbToPixel32(tightrgb2pixel32Func ref, tightrgb2pixel32Func fn, std::mt19937& rng) {
    // 0 to 5 are the real layouts and 6 is invalid. The output has 4 bytes per pixel for all of
    // them, so a format that must write nothing still has room where a write would show.
    for (int fmt = 0; fmt <= 6; ++fmt)
        for (int n : counts()) {
            const size_t un = size_t(n);
            GuardedRun src(3 * un, leadFor(n, fmt)), a(4 * un, leadFor(n, fmt + 1)), b(4 * un, leadFor(n, fmt + 1));
            src.fillRandom(rng);
            a.fillRandom(rng);
            b.copyFrom(a);
            const std::vector<uint8_t> before = src.contents();
            sealAll({&src, &a, &b});
            ref(tightFormat(fmt), reinterpret_cast<char*>(a.data()), reinterpret_cast<const char*>(src.data()), unsigned(n));
            fn(tightFormat(fmt), reinterpret_cast<char*>(b.data()), reinterpret_cast<const char*>(src.data()), unsigned(n));
            openAll({&src, &a, &b});
            const std::string ctx = where("pixels", fmt, n);
            if (src.contents() != before) return ctx + ": source changed";
            if (std::string e = compareRuns(ctx, "dst", a, b); !e.empty()) return e;
        }
    return {};
}

// Counts for the signed-count kernels: also negative ones, which must write nothing.
std::vector<int> signedCounts() {
    // The kernels with an unsigned count use counts() directly, as a negative number would turn
    // into a huge length there.
    std::vector<int> c = counts();
    c.push_back(-1);
    c.push_back(-17);
    return c;
}

std::string checkToPlanes(pixel2YCoCgFunc ref, pixel2YCoCgFunc fn, std::mt19937& rng) {
    for (int fmt = 0; fmt <= 6; ++fmt)
        for (int n : signedCounts()) {
            // A negative count gets empty buffers, so whatever a kernel writes lands in the guard
            // bytes.
            const size_t un = n > 0 ? size_t(n) : 0;
            GuardedRun src(bppOf(fmt) * un, leadFor(n, fmt));
            GuardedRun ay(un, leadFor(n, 1)), aco(un, leadFor(n, 2)), acg(un, leadFor(n, 3));
            GuardedRun by(un, leadFor(n, 1)), bco(un, leadFor(n, 2)), bcg(un, leadFor(n, 3));
            src.fillRandom(rng);
            // The pairs hold pointers, so the loop fills the real buffers and not copies. Each
            // plane of the tested form starts with the contents and offset of its reference plane.
            for (auto [a, b] : {std::pair{&ay, &by}, std::pair{&aco, &bco}, std::pair{&acg, &bcg}}) {
                a->fillRandom(rng);
                b->copyFrom(*a);
            }
            const std::vector<uint8_t> before = src.contents();
            sealAll({&src, &ay, &aco, &acg, &by, &bco, &bcg});
            ref(tightFormat(fmt), src.data(), ay.data(), aco.data(), acg.data(), n);
            fn(tightFormat(fmt), src.data(), by.data(), bco.data(), bcg.data(), n);
            openAll({&src, &ay, &aco, &acg, &by, &bco, &bcg});
            const std::string ctx = where("pixels", fmt, n);
            if (src.contents() != before) return ctx + ": source changed";
            // The planes are checked one after another, and the first that differs is named in the
            // message.
            for (auto [name, a, b] : {std::tuple{"y", &ay, &by}, std::tuple{"Co", &aco, &bco}, std::tuple{"Cg", &acg, &bcg}})
                if (std::string e = compareRuns(ctx, name, *a, *b); !e.empty()) return e;
        }
    return {};
}

std::string checkFromPlanes(YCoCg2pixelFunc ref, YCoCg2pixelFunc fn, std::mt19937& rng) {
    for (int fmt = 0; fmt <= 6; ++fmt)
        for (int n : signedCounts()) {
            const size_t un = n > 0 ? size_t(n) : 0;
            // The planes are random bytes and not the output of an encoder, so the decoders must
            // also agree on combinations no real picture gives, where sums wrap or are clamped.
            GuardedRun y(un, leadFor(n, 1)), co(un, leadFor(n, 2)), cg(un, leadFor(n, 3));
            GuardedRun a(bppOf(fmt) * un, leadFor(n, fmt)), b(bppOf(fmt) * un, leadFor(n, fmt));
            y.fillRandom(rng);
            co.fillRandom(rng);
            cg.fillRandom(rng);
            a.fillRandom(rng);  // X bytes must come out 0 whatever was there
            b.copyFrom(a);
            sealAll({&y, &co, &cg, &a, &b});
            ref(tightFormat(fmt), a.data(), y.data(), co.data(), cg.data(), n);
            fn(tightFormat(fmt), b.data(), y.data(), co.data(), cg.data(), n);
            openAll({&y, &co, &cg, &a, &b});
            if (std::string e = compareRuns(where("pixels", fmt, n), "out", a, b); !e.empty()) return e;
        }
    return {};
}

std::string checkBitInvert(bitOrderInvertFunc ref, bitOrderInvertFunc fn, std::mt19937& rng) {
    // Same two passes as checkToRgb, but input and output have equal length, so in place every
    // byte is replaced by its own reversal.
    for (int n : signedCounts()) {
        const size_t un = n > 0 ? size_t(n) : 0;
        {
            GuardedRun src(un, leadFor(n, 5)), a(un, leadFor(n, 6)), b(un, leadFor(n, 6));
            src.fillRandom(rng);
            a.fillRandom(rng);
            b.copyFrom(a);
            const std::vector<uint8_t> before = src.contents();
            sealAll({&src, &a, &b});
            ref(a.data(), src.data(), n);
            fn(b.data(), src.data(), n);
            openAll({&src, &a, &b});
            const std::string ctx = where("bytes", -1, n);
            if (src.contents() != before) return ctx + ": source changed";
            if (std::string e = compareRuns(ctx, "dst", a, b); !e.empty()) return e;
        }
        GuardedRun a(un, leadFor(n, 7)), b(un, leadFor(n, 7));
        a.fillRandom(rng);
        b.copyFrom(a);
        sealAll({&a, &b});
        ref(a.data(), a.data(), n);
        fn(b.data(), b.data(), n);
        openAll({&a, &b});
        if (std::string e = compareRuns(where("bytes", -1, n, true), "buffer", a, b); !e.empty()) return e;
    }
    return {};
}

// ---- The cases: one per accelerated form ---------------------------------------------

struct FormCase {
    // Also used as the test's name, so it must be unique among the forms and consist of letters,
    // digits and underscores.
    std::string name;
    uint32_t needs;
    // Runs the full comparison and returns an empty string on success, or a description of the
    // first difference.
    std::function<std::string(std::mt19937&)> check;
};

template <class Fn, size_t K, class Check>
void addForms(std::vector<FormCase>& out, const tightKernelForm<Fn> (&forms)[K], Check check) {
    for (size_t i = 1; i < K; ++i) {  // entry 0 is the plain kernel
        // The lambda captures both function pointers and the checker by value, because it runs
        // long after addForms has returned.
        const Fn ref = forms[0].fn, fn = forms[i].fn;
        out.push_back({forms[i].name, forms[i].needs, [=](std::mt19937& rng) { return check(ref, fn, rng); }});
    }
}

std::vector<FormCase> allForms() {
    std::vector<FormCase> v;
    // Returns a checker with the bound fixed inside it, which gives the in-place kernels the same
    // three-argument shape as the other checkers. The bound is copied since the parameter is gone
    // by the time the checker runs.
    auto squish = [](unsigned bound) {
        return [bound](tightSquishFunc r, tightSquishFunc f, std::mt19937& rng) { return checkInPlace(r, f, bound, rng); };
    };
    addForms(v, tightSquish1Forms, squish(2));
    addForms(v, tightSquish2Forms, squish(4));
    addForms(v, tightSquish4Forms, squish(16));
    // The prefix sums also take one buffer and a size, so they share the checker. A bound of 256
    // allows every byte value, because their sums wrap.
    auto undelta = squish(256);
    addForms(v, tightUndelta1Forms, undelta);
    addForms(v, tightUndelta2Forms, undelta);
    addForms(v, tightUndelta3Forms, undelta);
    addForms(v, tightUndelta4Forms, undelta);
    addForms(v, pixel2rgbRGBXForms, checkToRgb);
    addForms(v, pixel2rgbBGRXForms, checkToRgb);
    addForms(v, pixel2rgbdeltaRGBXForms, checkToRgb);
    addForms(v, pixel2rgbdeltaBGRXForms, checkToRgb);
    addForms(v, trgb2pixel32Forms, checkRgbToPixel32);
    addForms(v, pixel2yCoCgForms, checkToPlanes);
    addForms(v, pixel2yCoCgDeltaForms, checkToPlanes);
    addForms(v, pixel2yCoCgLForms, checkToPlanes);
    addForms(v, yCoCg2pixelForms, checkFromPlanes);
    addForms(v, yCoCgDelta2pixelForms, checkFromPlanes);
    addForms(v, yCoCgL2pixelForms, checkFromPlanes);
    addForms(v, bitOrderInvertForms, checkBitInvert);
    return v;
}

// googletest finds this through the namespace of FormCase and prints the form's name. Without it
// the parameter would be shown as a dump of raw bytes.
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class TightForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(TightForm, MatchesPlainKernel) {
    const FormCase& c = GetParam();
    // This has to come before the form is called, since an unsupported instruction would end the
    // whole test program. GTEST_SKIP returns from the test, so nothing below runs.
    if (!tighttest::canRun(c.needs)) GTEST_SKIP() << c.name << ": this processor lacks its instruction set";
    tightInit(0);  // fills tight_clamp, which the plain YCoCg-L decoder reads
    // Seeding from the name gives each form its own data that does not depend on which tests run
    // or in what order. Repeating a single test with the same standard library therefore repeats
    // its bytes.
    std::mt19937 rng(0x5EED0000u ^ uint32_t(std::hash<std::string>{}(c.name)));
    EXPECT_EQ(c.check(rng), "") << c.name;
}

// Every accelerated form gets a test, whether or not this processor can run it, so skipped ones
// stay visible in the results. The lambda puts the form's name in the test name in place of a
// running number, which allows filtering by kernel.
INSTANTIATE_TEST_SUITE_P(Kernels, TightForm, ::testing::ValuesIn(allForms()),
                         [](const ::testing::TestParamInfo<FormCase>& i) { return i.param.name; });

}  // namespace
