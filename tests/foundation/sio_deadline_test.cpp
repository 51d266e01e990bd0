// The deadline of a blocking get: a silent peer fails the get once it passes, bytes
// that arrive in time are read whole, and the setting's bounds.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/sio.h"
#include "support/captured_log.h"
#include "support/loopback_socket.h"

namespace {

struct SioGetDeadline : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(GetProxyConnectionTimeout(), 30000);  // until a configuration sets it
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        peer = qortest::Fd(sv[1]);
        s = sioOpen("deadline", nullptr);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(_sioUnClone(s, "deadline", sv[0]), 1);
    }
    void TearDown() override {
        sioClose(s);
        SetProxyConnectionTimeout(30000);
    }
    int sv[2] = {-1, -1};
    qortest::Fd peer;
    SioPtr s = nullptr;
};

TEST_F(SioGetDeadline, SilentPeerFailsTheGetAfterTheDeadline) {
    qortest::CapturedLog log;
    SetProxyConnectionTimeout(200);
    ASSERT_EQ(write(peer.get(), "ab", 2), 2);  // half of what is asked for
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(s->get(s, 4), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_TRUE(log.contains("2 of 4 bytes did not arrive within 200 ms"));
    // The connection itself is not broken: the rest can still come.
    ASSERT_EQ(write(peer.get(), "cd", 2), 2);
    uint8_t* p = nullptr;
    EXPECT_EQ(s->getdata(s, &p, 4), 1);
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
}

TEST_F(SioGetDeadline, BytesInTimeAreReadWholeAndTheSettingIsBounded) {
    SetProxyConnectionTimeout(10000);
    ASSERT_EQ(write(peer.get(), "wxyz", 4), 4);
    uint8_t* p = nullptr;
    EXPECT_EQ(s->getdata(s, &p, 4), 1);
    EXPECT_EQ(memcmp(p, "wxyz", 4), 0);
    SetProxyConnectionTimeout(-5);
    EXPECT_EQ(GetProxyConnectionTimeout(), 0);  // no limit
    ASSERT_EQ(write(peer.get(), "1", 1), 1);
    EXPECT_EQ(s->getdata(s, &p, 1), 1);
}

}  // namespace
