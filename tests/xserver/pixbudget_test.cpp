// The pixel memory budget: its limits over the screen's size, the refusals at each
// limit, and the framebuffer's pixmaps and the cursors, which reserve before they
// allocate and give back what they took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "xserver/fb/fb.h"
#include "xserver/fb_fixture.h"
#include "xserver/include/cursorstr.h"
#include "xserver/include/pixbudget.h"
#include "xserver/mi/miarc.h"

namespace qortest {
namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

// Puts the limits of a screen of screenBytes in place for the test and takes them
// back afterwards (whatever screen the process had).
class ScreenBudget {
public:
    explicit ScreenBudget(uint64_t screenBytes) : before_(PixmapBudgetLive()) { PixmapBudgetSetScreen(screenBytes); }
    ~ScreenBudget() { PixmapBudgetSetScreen(0); }
    uint64_t before() const { return before_; }

private:
    uint64_t before_;
};

TEST(PixmapBudget, LimitsFollowTheScreen) {
    struct Case {
        uint64_t screen, perBlock, total;
    };
    const Case cases[] = {
        {0, 256 * MiB, 1024 * MiB},
        {uint64_t(1920) * 1080 * 4, 256 * MiB, 1024 * MiB},
        {uint64_t(3840) * 2160 * 4, 256 * MiB, 1024 * MiB},
        {uint64_t(7680) * 4320 * 4, uint64_t(7680) * 4320 * 4 * 4, uint64_t(7680) * 4320 * 4 * 32},
        // A root the server names larger raises them no further.
        {uint64_t(32767) * 32767 * 4, 1024 * MiB, 8192 * MiB},
        {UINT64_MAX, 1024 * MiB, 8192 * MiB},
    };
    for (const Case& c : cases) {
        const PixmapBudgetLimits l = PixmapBudgetLimitsFor(c.screen);
        EXPECT_EQ(l.perBlock, c.perBlock) << c.screen;
        EXPECT_EQ(l.total, c.total) << c.screen;
    }
}

TEST(PixmapBudget, RefusesPastEitherLimitAndCountsTheScreen) {
    const uint64_t base = PixmapBudgetLive();
    ScreenBudget screen(64 * MiB);  // limits 256 MiB and 2 GiB
    EXPECT_EQ(PixmapBudgetLive(), base + 64 * MiB);
    const PixmapBudgetLimits l = PixmapBudgetGetLimits();
    ASSERT_EQ(l.perBlock, 256 * MiB);
    ASSERT_EQ(l.total, 2048 * MiB);

    EXPECT_TRUE(PixmapBudgetReserve(0));
    EXPECT_FALSE(PixmapBudgetReserve(l.perBlock + 1));
    EXPECT_FALSE(PixmapBudgetFits(l.perBlock + 1));
    // Blocks of the largest size until the total is reached; the last one that would
    // pass it is refused and leaves the count as it was.
    int taken = 0;
    while (PixmapBudgetFits(l.perBlock) && taken < 100) {
        ASSERT_TRUE(PixmapBudgetReserve(l.perBlock));
        taken++;
    }
    EXPECT_EQ(taken, int((l.total - base - 64 * MiB) / l.perBlock));
    const uint64_t full = PixmapBudgetLive();
    EXPECT_FALSE(PixmapBudgetReserve(l.perBlock));
    EXPECT_EQ(PixmapBudgetLive(), full);
    EXPECT_TRUE(PixmapBudgetReserve(l.total - full));  // exactly up to the total
    EXPECT_FALSE(PixmapBudgetReserve(1));
    // The screen is counted but never refused, even over a full budget.
    PixmapBudgetSetScreen(128 * MiB);
    EXPECT_EQ(PixmapBudgetLive(), l.total + 64 * MiB);
    PixmapBudgetSetScreen(64 * MiB);
    PixmapBudgetRelease(l.total - full);
    for (int i = 0; i < taken; i++) PixmapBudgetRelease(l.perBlock);
    EXPECT_EQ(PixmapBudgetLive(), base + 64 * MiB);
}

TEST(PixmapBudget, CeilingLowersEitherLimitAndFollowsLaterScreens) {
    const uint64_t base = PixmapBudgetLive();
    ScreenBudget screen(8 * MiB);  // limits 256 MiB and 1 GiB
    struct Case {
        PixmapBudgetLimits ceiling, want;
    };
    const Case cases[] = {
        {{4 * MiB, 32 * MiB}, {4 * MiB, 32 * MiB}},
        {{4 * MiB, 0}, {4 * MiB, 1024 * MiB}},              // 0: that limit as the screen makes it
        {{0, 32 * MiB}, {256 * MiB, 32 * MiB}},
        {{512 * MiB, 4096 * MiB}, {256 * MiB, 1024 * MiB}},  // a ceiling above the limits raises nothing
        {{0, 0}, {256 * MiB, 1024 * MiB}},
    };
    for (const Case& c : cases) {
        PixmapBudgetSetCeiling(c.ceiling);
        const PixmapBudgetLimits l = PixmapBudgetGetLimits();
        EXPECT_EQ(l.perBlock, c.want.perBlock) << c.ceiling.perBlock << " " << c.ceiling.total;
        EXPECT_EQ(l.total, c.want.total) << c.ceiling.perBlock << " " << c.ceiling.total;
    }
    // Under a ceiling the refusals come at it, and a new screen keeps it.
    PixmapBudgetSetCeiling({4 * MiB, 32 * MiB});
    EXPECT_FALSE(PixmapBudgetReserve(4 * MiB + 1));
    ASSERT_TRUE(PixmapBudgetReserve(4 * MiB));
    PixmapBudgetRelease(4 * MiB);
    PixmapBudgetSetScreen(uint64_t(7680) * 4320 * 4);  // an 8K root would raise both limits
    EXPECT_EQ(PixmapBudgetGetLimits().perBlock, 4 * MiB);
    EXPECT_EQ(PixmapBudgetGetLimits().total, 32 * MiB);
    // The screen is still never refused, even past the ceiling's total.
    EXPECT_EQ(PixmapBudgetLive(), base + uint64_t(7680) * 4320 * 4);
    EXPECT_FALSE(PixmapBudgetReserve(1));
    PixmapBudgetSetCeiling({0, 0});
    PixmapBudgetSetScreen(8 * MiB);
    EXPECT_EQ(PixmapBudgetGetLimits().perBlock, 256 * MiB);
    EXPECT_EQ(PixmapBudgetLive(), base + 8 * MiB);
}

TEST(PixmapBudget, FramebufferPixmapsReserveTheirRowsAndGiveThemBack) {
    FbServer server;
    ASSERT_NE(server.screen, nullptr);
    ScreenPtr s = server.screen;
    const uint64_t base = PixmapBudgetLive();
    PixmapPtr p = s->CreatePixmap(s, 100, 10, 24, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PixmapBudgetLive(), base + uint64_t(p->devKind) * 10);
    // 32767 x 3000 at 32 bits is 375 MiB: one block past the limit of 256 MiB, refused
    // before anything is allocated.
    EXPECT_EQ(s->CreatePixmap(s, 32767, 3000, 32, 0), nullptr);
    EXPECT_EQ(PixmapBudgetLive(), base + uint64_t(p->devKind) * 10);
    // With the total nearly taken a small pixmap that would pass it is refused, one
    // that fits is not.
    const uint64_t perBlock = PixmapBudgetGetLimits().perBlock;
    uint64_t rest = PixmapBudgetGetLimits().total - PixmapBudgetLive() - 4000, held = 0;
    while (rest) {
        const uint64_t n = std::min(rest, perBlock);
        ASSERT_TRUE(PixmapBudgetReserve(n));
        held += n;
        rest -= n;
    }
    EXPECT_EQ(s->CreatePixmap(s, 100, 20, 32, 0), nullptr);  // 8000 bytes
    PixmapPtr small = s->CreatePixmap(s, 100, 5, 32, 0);     // 2000 bytes
    EXPECT_NE(small, nullptr);
    while (held) {
        const uint64_t n = std::min(held, perBlock);
        PixmapBudgetRelease(n);
        held -= n;
    }
    if (small) s->DestroyPixmap(small);
    s->DestroyPixmap(p);
    EXPECT_EQ(PixmapBudgetLive(), base);
}

TEST(PixmapBudget, CursorsPastTheLargestSizeAreRefusedAndTheBestSizeSaysIt) {
    FbServer server;
    ASSERT_NE(server.screen, nullptr);
    const uint64_t base = PixmapBudgetLive();
    struct Case {
        uint16_t w, h;
        int rc;
    };
    for (const Case& c : {Case{MAX_CURSOR_SIDE, MAX_CURSOR_SIDE, Success}, Case{MAX_CURSOR_SIDE + 1, 16, BadAlloc},
                          Case{16, 40000, BadAlloc}}) {
        const size_t pixels = size_t(c.w) * c.h;
        auto* argb = static_cast<CARD32*>(calloc(pixels, 4));
        ASSERT_NE(argb, nullptr);
        CursorMetricRec cm = {c.w, c.h, 0, 0};
        CursorPtr cursor = nullptr;
        EXPECT_EQ(AllocARGBCursor(nullptr, nullptr, argb, &cm, 0, 0, 0, 0, 0, 0, &cursor, nullptr, 0), c.rc)
            << c.w << " x " << c.h;
        if (cursor) {
            EXPECT_EQ(PixmapBudgetLive(), base + pixels * 4);
            FreeCursor(cursor, 0);
        }
        EXPECT_EQ(PixmapBudgetLive(), base);
    }
    unsigned short w = 40000, h = 40000;
    server.screen->QueryBestSize(CursorShape, &w, &h, server.screen);
    EXPECT_EQ(w, MAX_CURSOR_SIDE);
    EXPECT_EQ(h, MAX_CURSOR_SIDE);
}

// The sanitized build stops on a float-to-int cast that does not fit, which GCC's
// undefined-behaviour group alone leaves out; the arc code's ceiling never makes one.
TEST(FloatCasts, ANanCastToIntStopsTheSanitizedBuild) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile double nan = std::nan("");
            volatile int i = int(nan);
            (void)i;
        },
        "outside the range of representable values");
#else
    GTEST_SKIP() << "not a sanitized build";
#endif
}

TEST(FloatCasts, TheArcCeilingClampsWhatAnIntCannotHold) {
    volatile double nan = std::nan("");
    EXPECT_EQ(ICEIL(nan), 0);
    EXPECT_EQ(ICEIL(1e300), 2147483647);
    EXPECT_EQ(ICEIL(-1e300), -2147483647 - 1);
    EXPECT_EQ(ICEIL(-2.5), -2);
    EXPECT_EQ(ICEIL(2.25), 3);
    EXPECT_EQ(ICEIL(7.0), 7);
}

}  // namespace
}  // namespace qortest
