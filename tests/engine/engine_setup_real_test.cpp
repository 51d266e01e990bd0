// The connection set-up over loopback against the scripted server: the request as
// the server reads it, accepted and refused replies, unusable replies, and a silent
// server bounded by the connection time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "engine/engine_start.h"
#include "engine/pio.h"
#include "foundation/sio.h"
#include "support/fake_server.h"

namespace {

using qortest::FakeSessionServer;

// Each test opens its own loopback connection with connect() and runs setupExchange() on it
// directly, without engine_start(). The fixture holds the connection in pio_, and whoever closes
// it must also set pio_ to null.
class Setup : public ::testing::Test {
protected:
    void TearDown() override {
        // A test that closed the connection itself has set pio_ to null, so it is not closed a
        // second time here.
        if (pio_) sioClose(&pio_->sio);
        // The time-out outlives a test; without this the 300 ms of the silent-server test would
        // apply to later ones.
        SetProxyConnectionTimeout(30000);
    }
    // Connects to the server and builds the session connection.
    bool connect(const FakeSessionServer& server) {
        const std::string addr = "127.0.0.1:" + std::to_string(server.port());
        SioPtr s = sioOpen("proxy", addr.c_str());
        if (!s) return false;
        pio_ = pioCreate(s);
        return pio_ != nullptr;
    }
    // Gives the first log line that starts with the prefix. With no match the result is empty, so
    // a find() on it yields npos and the caller's check fails.
    std::string logLine(const FakeSessionServer& server, const std::string& prefix) {
        for (const auto& l : server.logLines())
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    PioPtr pio_ = nullptr;
};

TEST_F(Setup, AcceptedWithTheTokenAndTheBytesBehindTheReplyKept) {
    FakeSessionServer server(R"([{"op":"setup","mask":1048575,"trailing_hex":"01020304"},
                                 {"op":"recv_raw","count":4}])");
    ASSERT_TRUE(connect(server));
    SetupOutcome o;
    ASSERT_EQ(setupExchange(pio_, "resume-token:bob", &o), 1);
    // The limit is 2 to the power of 29 minus the mask's bits: 1048575 has 20 bits, so 2^9 = 512.
    EXPECT_EQ(o.limitClients, 512);  // 20 bits
    // Exactly the reply was consumed: what came behind it is read next.
    uint8_t* next = nullptr;
    ASSERT_EQ(pio_->get(pio_, &next, 4), 1);
    EXPECT_EQ(next[0], 1);
    EXPECT_EQ(next[3], 4);
    EXPECT_EQ(pio_->sio.length, 0);
    // These four bytes are what the server's recv_raw step waits for, so they must be flushed
    // before server.wait().
    ASSERT_EQ(_send(pio_, reinterpret_cast<const uint8_t*>("done"), 4), 4);
    pio_->sio.flush(&pio_->sio);
    ASSERT_EQ(server.wait(), 0);
    const std::string got = logLine(server, "{\"setup\"");
    EXPECT_NE(got.find("\"auth\": \"MAMUWKPFAresume-token:bob\""), std::string::npos) << got;
    EXPECT_NE(got.find("\"name_len\": 0"), std::string::npos) << got;
    // 12 header bytes, 9 of magic and 16 of token make 37, padded to the next multiple of four,
    // 40.
    EXPECT_NE(got.find("\"len\": 40"), std::string::npos) << got;
    EXPECT_NE(got.find("\"major\": 11, \"minor\": 0"), std::string::npos) << got;
}

TEST_F(Setup, RefusedAndUnusableReplies) {
    struct Case {
        const char* step;
        std::string reason;  // "" for a failure without a reason
    };
    // In the third case reason_len claims 250 bytes, far more than the text has, and the reason
    // must still come back as the text alone.
    const Case cases[] = {
        {R"({"op":"setup","accept":false})", SETUP_NO_REASON},
        {R"({"op":"setup","accept":false,"reason":"8 wrong credentials"})", "8 wrong credentials"},
        {R"({"op":"setup","accept":false,"reason":"13 display","reason_len":250})", "13 display"},
        {R"({"op":"setup","mask":131071})", ""},      // 17 bits
        {R"({"op":"setup","mask":1073741823})", ""},  // 30 bits
        {R"({"op":"setup","words":2})", ""},          // too short to carry the mask
    };
    for (const Case& c : cases) {
        FakeSessionServer server(std::string("[") + c.step + "]");
        ASSERT_TRUE(connect(server)) << c.step;
        SetupOutcome o;
        // Refused and unusable replies both return 0; only the reason tells them apart.
        EXPECT_EQ(setupExchange(pio_, nullptr, &o), 0) << c.step;
        EXPECT_EQ(o.reason, c.reason) << c.step;
        EXPECT_EQ(server.wait(), 0) << c.step;
        EXPECT_NE(logLine(server, "{\"setup\"").find("\"len\": 24"), std::string::npos) << c.step;
        // Closed in each round, because the next connect() overwrites pio_.
        sioClose(&pio_->sio);
        pio_ = nullptr;
    }
}

TEST_F(Setup, ASilentServerFailsAtTheConnectionTimeOut) {
    FakeSessionServer server(R"([{"op":"setup","silent":true,"timeout":20}])");
    ASSERT_TRUE(connect(server));
    // Lowered only after connecting, so the short limit applies to the wait for the reply and not
    // to the connect.
    SetProxyConnectionTimeout(300);
    const auto t0 = std::chrono::steady_clock::now();
    SetupOutcome o;
    EXPECT_EQ(setupExchange(pio_, nullptr, &o), 0);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(o.reason, "");
    // The lower bound leaves 50 ms of slack under the 300 ms. The upper bound lies well below the
    // usual 30 s, so a wait that ignored the new time-out would fail here.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(10));
    sioClose(&pio_->sio);
    pio_ = nullptr;
    EXPECT_EQ(server.wait(), 0);
}

TEST_F(Setup, AKeyTooLongIsNotSent) {
    FakeSessionServer server(R"([{"op":"setup","timeout":2}])");
    ASSERT_TRUE(connect(server));
    SetupOutcome o;
    // One byte over the longest key, the length at which setupBuildRequest() returns 0.
    EXPECT_EQ(setupExchange(pio_, std::string(SETUP_MAX_EXTRA_KEY + 1, 'k').c_str(), &o), 0);
    sioClose(&pio_->sio);
    pio_ = nullptr;
    EXPECT_NE(server.wait(), 0);  // the server read no request
    EXPECT_NE(logLine(server, "{\"error\": \"no set-up request\"").size(), 0u);
}

}  // namespace
