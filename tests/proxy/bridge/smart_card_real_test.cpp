// Smart-card redirection with real components.  The scripted session server speaks
// slot 131 over a real session connection and its pcsc_relay step turns a PC/SC
// client's connections to a socket of its own into devices of qorcx; pcscd with a
// vpcd reader and a virtual card (vicc) is the local daemon, in a mount namespace of
// this process, and scriptor is the PC/SC client.  Covered: the framing of the
// daemon's bytes (1, 4, 5 bytes give messages of 20, 20, 24 bytes), a scriptor
// transcript through the harness and qorcx's engine equal to the daemon's own, no
// APDU or PIN in any log at "LogLevel" 5, and the engine's shutdown with a device
// open: the device's thread joined, the daemon's client gone, the id free again.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/client_log.h"
#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "proxy/bridge/smart_card.h"
#include "proxy/engine/qorx_handlers.h"
#include "../engine/qorx_session.h"
#include "support/captured_log.h"
#include "support/device_redirect.h"
#include "support/fake_server.h"
#include "support/pcsc_rig.h"
#include "support/plova_session.h"
#include "support/server_log.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
namespace dev = qortest::device;
using qortest::FakeSessionServer;
using qortest::PcscRig;
using qortest::plova::Bytes;

// The mount namespace is entered before the first test, while the process has one
// thread; a test that needs the daemon fails with the reason when that did not work.
std::string isolationError = "not tried";

class PcscNamespace : public ::testing::Environment {
public:
    void SetUp() override {
        if (PcscRig::isolate(&isolationError)) isolationError.clear();
    }
};
[[maybe_unused]] ::testing::Environment* const pcscNamespace =
    ::testing::AddGlobalTestEnvironment(new PcscNamespace);


size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
    return n;
}

std::string str(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsString(v) ? v->valuestring : std::string();
}
long num(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? static_cast<long>(v->valuedouble) : -1;
}

// The logged minor-96 requests (owned by the caller).
std::vector<cJSON*> deviceRequests(const FakeSessionServer& server) { return qortest::requestsOf(server, 96); }

// The texts of the client-log requests (minor 77) the server received.
std::string clientLogTexts(const FakeSessionServer& server) {
    std::string out;
    for (cJSON* o : qortest::requestsOf(server, 77)) {
        out += str(cJSON_GetObjectItem(o, "request"), "text");
        cJSON_Delete(o);
    }
    return out;
}

// The create statuses the server logged, in order.
std::vector<long> createStatuses(const FakeSessionServer& server) {
    std::vector<long> out;
    for (cJSON* o : deviceRequests(server)) {
        const cJSON* r = cJSON_GetObjectItem(o, "request");
        if (num(r, "op") == 1) out.push_back(num(r, "status"));
        cJSON_Delete(o);
    }
    return out;
}

// ---- The framing of the daemon's bytes ---------------------------------------------------

TEST(SmartCardRelay, DaemonBytesBecomeMessagesOfTheirRoundedSize) {
    qortest::TempDir dir;
    const std::string path = dir.file("daemon.comm");
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    setenv("PCSCLITE_CSOCK_NAME", path.c_str(), 1);
    XCONFIGsetRoot(cJSON_Parse(R"({"DevicesSmartCardRedirect": "1"})"));

    FakeSessionServer server("[{\"op\":\"send\",\"packets\":[" + qortest::plova::scriptPacket(dev::create(0x51)) +
                             "]},{\"op\":\"requests\",\"count\":4,\"timeout\":30},{\"op\":\"close\"}]");
    ASSERT_GT(server.port(), 0);
    {
        // qorcx's handler table, slot 131 among its entries.
        qorxtest::InstalledQorxEngine installed(":0");
        qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
        ASSERT_TRUE(session.ok());
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        const int daemon = accept(listener, nullptr, nullptr);
        ASSERT_GE(daemon, 0);
        // One write at a time, each once the previous one has reached the server.
        const Bytes writes[] = {{0x90}, {0x61, 0x10, 0x90, 0x00}, {0x6A, 0x82, 0x00, 0xFF, 0x01}};
        size_t seen = 1;
        for (const Bytes& w : writes) {
            ASSERT_EQ(write(daemon, w.data(), w.size()), static_cast<ssize_t>(w.size()));
            seen++;
            ASSERT_TRUE(qortest::waitUntil(
                [&] {
                    auto all = deviceRequests(server);
                    for (cJSON* o : all) cJSON_Delete(o);
                    return all.size() >= seen;
                },
                20s));
        }
        ASSERT_EQ(server.wait(), 0);
        close(daemon);
    }
    // Once the engine thread, which owns the table, has gone.
    qorx::releaseDeviceRedirects();
    close(listener);
    unsetenv("PCSCLITE_CSOCK_NAME");
    XCONFIGsetRoot(nullptr);

    std::vector<cJSON*> got = deviceRequests(server);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(str(cJSON_GetObjectItem(got[0], "request"), "hex"), "80600400010000005100000000000000");
    const struct {
        long words;
        const char* data;
        long padding;
    } want[] = {{5, "90", 3}, {5, "61109000", 0}, {6, "6a8200ff01", 3}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const cJSON* r = cJSON_GetObjectItem(got[i + 1], "request");
        EXPECT_EQ(num(r, "words"), want[i].words);
        EXPECT_EQ(num(r, "op"), 5);
        EXPECT_EQ(num(r, "id"), 0x51);
        EXPECT_EQ(str(r, "data"), want[i].data);
        EXPECT_EQ(num(r, "padding"), want[i].padding);
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(r, "zero")));
        // The padding bytes are zero: the message's hex ends in them.
        const std::string hex = str(r, "hex");
        EXPECT_EQ(hex.substr(hex.size() - 2 * want[i].padding), std::string(2 * want[i].padding, '0'));
    }
    for (cJSON* o : got) cJSON_Delete(o);
}

// ---- Through qorcx's engine, against pcscd ---------------------------------------------

// SELECT, READ BINARY, GET CHALLENGE and a VERIFY with the PIN "123456".
const char* kScript =
    "00 A4 04 00 00\n"
    "00 B0 00 00 10\n"
    "00 84 00 00 08\n"
    "00 20 00 01 08 31 32 33 34 35 36 FF FF\n";

class SmartCardPcsc : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xvfb = qorxtest::startXvfbWithAuthority().release(); }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(isolationError.empty()) << isolationError;
        const std::string missing = PcscRig::missing();
        ASSERT_TRUE(missing.empty()) << missing;
        ASSERT_NE(xvfb, nullptr);
        std::string why;
        ASSERT_TRUE(rig_.start(&why)) << why;
        setenv("XAUTHORITY", xvfb->authFile().c_str(), 1);
        // The device reaches the daemon at its default path.
        unsetenv("PCSCLITE_CSOCK_NAME");
        engine_ = std::make_unique<qorxtest::InstalledQorxEngine>(xvfb->display());
    }
    void TearDown() override {
        engine_.reset();
        KpzUtilSetLogLevel(2);
        rig_.stop();
    }
    // A session that negotiates with redirection on, then runs `steps` (JSON text).
    static std::string session(const std::string& steps, int logLevel = 2) {
        return R"([{"op":"setup"},{"op":"query_desktop","config":{"Width":1024,"Height":768,)"
               R"("DevicesSmartCardRedirect":1,"LogLevel":)" +
               std::to_string(logLevel) + R"(}},{"op":"register_device","accept":true},)" + steps + "]";
    }
    static std::string address(const FakeSessionServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

    static qortest::XvfbServer* xvfb;
    PcscRig rig_;
    std::unique_ptr<qorxtest::InstalledQorxEngine> engine_;
};
qortest::XvfbServer* SmartCardPcsc::xvfb = nullptr;

TEST_F(SmartCardPcsc, ScriptorThroughQorcxGivesTheDaemonsTranscriptAndNoApduIsLogged) {
    int status = -1;
    const std::string straight = rig_.scriptor(kScript, "", &status);
    ASSERT_EQ(status, 0) << straight;
    // The rig's own check: the card answers as it should.
    ASSERT_NE(straight.find("< 6A 82"), std::string::npos) << straight;
    ASSERT_NE(straight.find("< 69 86"), std::string::npos) << straight;
    std::string why;
    ASSERT_TRUE(rig_.restartCard(&why)) << why;

    const std::string harness = rig_.dir() + "/harness.comm";
    const std::string ready = rig_.dir() + "/harness.ready";
    FakeSessionServer server(session(R"({"op":"pcsc_relay","socket":")" + harness + R"(","ready_file":")" + ready +
                                         R"(","clients":1,"timeout":120},{"op":"drain","timeout":2})",
                                     5));
    ASSERT_GT(server.port(), 0);
    // The client log goes to the server, as in the program.
    const kpzLogProc previousSink = kpzGetLogCallback();
    InitProxyLog();
    qortest::CapturedTrace trace;
    ASSERT_EQ(engine_start(address(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    ASSERT_TRUE(qorxtest::waitNegotiated(30s));
    ASSERT_TRUE(qortest::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, 30s));
    const std::string through = rig_.scriptor(kScript, harness, &status);
    EXPECT_EQ(status, 0) << through;
    EXPECT_EQ(through, straight);
    if (through != straight)
        for (const auto& l : server.logLines()) printf("LOG %s\n", l.substr(0, 300).c_str());
    FlushCachedProxyLog();
    ASSERT_TRUE(qortest::waitUntil([&] { return clientLogTexts(server).find("in_len: ") != std::string::npos; }, 20s));
    engine_shutdown();
    kpzSetLogCallback(previousSink);
    ASSERT_EQ(server.wait(), 0);

    // Every create was answered 0, and the relay ended with its client.
    for (long s : createStatuses(server)) EXPECT_EQ(s, 0);
    const std::string sent = clientLogTexts(server);
    EXPECT_NE(sent.find("SMARTCARD_PCSC in_len: "), std::string::npos) << sent;
    EXPECT_NE(sent.find(" out_len: "), std::string::npos) << sent;
    std::string traced;
    for (const auto& l : trace.lines()) traced += l;
    // The VERIFY's bytes and its PIN in every form a dump or a trace would give them.
    const char* forms[] = {"00 20 00 01", "00200001", "31 32 33 34", "313233343536", "123456",
                           "00 a4 04 00", "00 84 00 00", "OUT: ", "IN:  "};
    for (const char* f : forms) {
        SCOPED_TRACE(f);
        EXPECT_EQ(sent.find(f), std::string::npos);
        EXPECT_EQ(traced.find(f), std::string::npos);
    }
}

TEST_F(SmartCardPcsc, ShutdownWithAnOpenDeviceJoinsItsThreadAndTheNextSessionTakesTheId) {
    const std::string steps = R"({"op":"send","packets":[)" + qortest::plova::scriptPacket(dev::create(42)) +
                              R"(]},{"op":"expect","minor":96,"timeout":20},{"op":"drain","timeout":60})";
    const int threads = qortest::countDirEntries("/proc/self/task");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const size_t clients = countOf(rig_.daemonLog(), "Thread is started");
        const size_t gone = countOf(rig_.daemonLog(), "Client die");
        FakeSessionServer server(session(steps));
        ASSERT_GT(server.port(), 0);
        ASSERT_EQ(engine_start(address(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
        ASSERT_TRUE(qorxtest::waitNegotiated(30s));
        ASSERT_TRUE(qortest::waitUntil([&] { return createStatuses(server).size() == 1; }, 20s));
        EXPECT_EQ(createStatuses(server), std::vector<long>{0});
        // The daemon has the device as a client.
        ASSERT_TRUE(qortest::waitUntil([&] { return countOf(rig_.daemonLog(), "Thread is started") > clients; }, 20s))
            << rig_.daemonLog();
        engine_shutdown();
        EXPECT_EQ(qorx::deviceRedirectTable ? qorx::deviceRedirectTable->size() : 0u, 0u);
        EXPECT_TRUE(qortest::waitUntil([&] { return countOf(rig_.daemonLog(), "Client die") > gone; }, 20s))
            << rig_.daemonLog();
        ASSERT_EQ(server.wait(), 0);
        EXPECT_TRUE(qortest::settlesAt("/proc/self/task", threads)) << qortest::countDirEntries("/proc/self/task");
    }
}

}  // namespace
