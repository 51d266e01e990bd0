// Host selection with a Python listener whose accept queue is full, so that a connect
// to it stays pending until the test lets it through.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/select_host.h"
#include "support/loopback_socket.h"
#include "support/peer_process.h"
#include "support/test_util.h"

namespace {

int threadCount() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "Threads:") {
            int n = 0;
            f >> n;
            return n;
        }
        f.ignore(1 << 16, '\n');
    }
    return -1;
}

std::string refusing(qortest::Fd* keep, int family) {
    uint16_t port = 0;
    *keep = qortest::refusingLoopback(family, &port);
    return (family == 6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
}

}  // namespace

TEST(SelectHostLate, AListenerThatAcceptsLateWins) {
    for (int family : {4, 6}) {
        if (family == 6 && !qortest::hasIpv6Loopback()) continue;
        SCOPED_TRACE(family);
        qortest::PeerProcess late;
        ASSERT_TRUE(qortest::startPythonPeer(late, "sio_peers.py", {"late", "--family", std::to_string(family)}));
        std::string port;
        ASSERT_TRUE(late.readLine(&port, 20000));
        std::string lateText = (family == 6 ? "[::1]:" : "127.0.0.1:") + port;
        qortest::Fd k1, k2;
        std::string list = refusing(&k1, family) + "," + lateText + "," + refusing(&k2, family);
        char buf[256];
        snprintf(buf, sizeof buf, "%s", list.c_str());
        auto f = std::async(std::launch::async, [&] { return SelectHost(buf, sizeof buf, "fallback", 30); });

        // Both refusals are in and the late candidate's connect is under way: the
        // selection must still be waiting.
        ASSERT_TRUE(qortest::waitUntil(
            [] {
                return ConnectableleHosts[0].bconnected.load() == -1 && ConnectableleHosts[2].bconnected.load() == -1 &&
                       ConnectableleHosts[1].fd.load() >= 0;
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        ASSERT_TRUE(late.writeLine("release"));
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(f.get(), 1);
        EXPECT_EQ(std::string(buf), lateText);
        std::string line;
        EXPECT_TRUE(late.readLine(&line, 20000));
        EXPECT_EQ(line, "accepted");
        late.closeInput();
        EXPECT_EQ(late.wait(20000), 0);
    }
}

TEST(SelectHostLate, PendingCandidateTimesOutAndCannotTouchLaterSlots) {
    qortest::PeerProcess late;
    ASSERT_TRUE(qortest::startPythonPeer(late, "sio_peers.py", {"late"}));
    std::string port;
    ASSERT_TRUE(late.readLine(&port, 20000));
    qortest::Fd k;
    std::string list = refusing(&k, 4) + ",127.0.0.1:" + port;
    char buf[256];
    snprintf(buf, sizeof buf, "%s", list.c_str());
    // A first thread makes a sanitizer runtime start its own helper thread now, not
    // during the selection, so that the count below comes back to this one.
    std::thread([] {}).join();
    int threadsBefore = threadCount();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SelectHost(buf, sizeof buf, "fallback", 1), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_STREQ(buf, "fallback");
    EXPECT_EQ(ConnectableleHosts[1].bconnected.load(), 0);
    int fdAtReturn = ConnectableleHosts[1].fd.load();

    // Let the pending connect complete and wait for its thread to end: the slot of the
    // finished selection stays as it was.
    ASSERT_TRUE(late.writeLine("release"));
    std::string line;
    EXPECT_TRUE(late.readLine(&line, 20000));
    EXPECT_TRUE(qortest::waitUntil([&] { return threadCount() <= threadsBefore; }, std::chrono::seconds(20)));
    EXPECT_EQ(ConnectableleHosts[1].bconnected.load(), 0);
    EXPECT_EQ(ConnectableleHosts[1].fd.load(), fdAtReturn);
    late.closeInput();
}
