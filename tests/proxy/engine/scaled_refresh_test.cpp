// The scaled-root refresh scheduler on an injected clock: the delay rule (first
// refresh, within the period, past it, a clock gone back), one pending refresh
// however many drawing batches arrive, nothing while the root is not scaled or
// after batches that did not draw, and the refresh's bookkeeping when its timer
// fires on the host connection's loop.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>

#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xconfig.h"
#include "proxy/display/scaling.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;
using namespace qorx;

uint64_t fakeNow = 0;
uint64_t fakeClock() { return fakeNow; }

TEST(ScaledRootRefreshDelay, FollowsThePeriodRule) {
    const struct {
        uint64_t now, last;
        int period, delay;
    } rows[] = {
        {1000, 0, 40, 1},      // no refresh yet
        {1005, 1000, 40, 35},  // 5 ms after the last one
        {1000, 1000, 40, 40},  // at once
        {1039, 1000, 40, 1},
        {1040, 1000, 40, 1},   // the period has passed
        {5000, 1000, 40, 1},
        {900, 1000, 40, 1},    // the clock went back
        {1005, 1000, 0, 1},    // no period
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.now) + " " + std::to_string(r.last) + " " + std::to_string(r.period));
        EXPECT_EQ(scaledRootRefreshDelay(r.now, r.last, r.period), r.delay);
    }
}

class ScaledRootRefreshTimer : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = sioContext_init();
        ASSERT_NE(ctx_, nullptr);
        host_ = static_cast<XioConnection*>(calloc(1, sizeof(XioConnection)));
        host_->sio.sc = ctx_;
        host_->sio.sock = -1;
        savedHost_ = gpXio;
        gpXio = host_;
        savedClock_ = scaledRootClockMs;
        scaledRootClockMs = fakeClock;
        resetScaledRootRefresh();
        XCONFIGsetRoot(cJSON_Parse(R"({"RefreshPeriod":40})"));
        XCONFIGload();
        plovaInstallHandlerLayer(&qorxHandlerLayer());
    }
    void TearDown() override {
        resetScaledRootRefresh();
        rootScalingMode = 0;
        plovaInstallHandlerLayer(nullptr);
        scaledRootClockMs = savedClock_;
        gpXio = savedHost_;
        free(host_);
        sioContext_destroy(ctx_, nullptr, nullptr);
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    // A batch with one packet of that opcode (14 draws, 19 does not).
    void batch(uint8_t opcode) { qortest::dispatchPackets(pio_.pio(), {pl::text(opcode, "x")}); }
    SioContext ctx_ = nullptr;
    XioConnection* host_ = nullptr;
    XioConnection* savedHost_ = nullptr;
    uint64_t (*savedClock_)() = nullptr;
    qortest::RecordingPio pio_;
};

TEST_F(ScaledRootRefreshTimer, OneRefreshIsArmedAfterDrawingWhileScaled) {
    ASSERT_TRUE(maydraw[14 >> 5] & (1u << 14));
    rootScalingMode = 1;
    fakeNow = 100000;
    scaledRootRefresh.lastRefreshMs = fakeNow - 5;
    batch(19);
    EXPECT_EQ(scaledRootRefresh.timer, nullptr) << "a batch that did not draw";
    batch(14);
    ASSERT_NE(scaledRootRefresh.timer, nullptr);
    EXPECT_EQ(scaledRootRefresh.armedDelayMs, 35);
    struct event* armed = scaledRootRefresh.timer;
    fakeNow += 10;
    batch(14);
    EXPECT_EQ(scaledRootRefresh.timer, armed) << "a second drawing batch arms nothing";
    EXPECT_EQ(scaledRootRefresh.armedDelayMs, 35);

    // The timer fires on the host connection's loop: the handle goes, the time is kept.
    fakeNow = 100035;
    ASSERT_EQ(event_base_loop(ctx_->evBase, EVLOOP_ONCE), 0);
    EXPECT_EQ(scaledRootRefresh.timer, nullptr);
    EXPECT_EQ(scaledRootRefresh.lastRefreshMs, 100035u);
    // The next drawing batch measures from that refresh.
    fakeNow = 100045;
    batch(14);
    EXPECT_EQ(scaledRootRefresh.armedDelayMs, 30);
}

TEST_F(ScaledRootRefreshTimer, TheFirstRefreshComesAtOnceAndUnscaledRootsGetNone) {
    fakeNow = 5000;
    batch(14);
    EXPECT_EQ(scaledRootRefresh.timer, nullptr) << "scaling mode 0";
    rootScalingMode = 2;
    batch(14);
    EXPECT_EQ(scaledRootRefresh.timer, nullptr) << "scaling mode 2";
    rootScalingMode = 1;
    gpXio = nullptr;
    batch(14);
    EXPECT_EQ(scaledRootRefresh.timer, nullptr) << "no host connection";
    gpXio = host_;
    batch(14);
    ASSERT_NE(scaledRootRefresh.timer, nullptr);
    EXPECT_EQ(scaledRootRefresh.armedDelayMs, 1) << "no refresh yet";
}

}  // namespace
