// The read / decompress / dispatch stages with qorcx's handler table, against the
// scripted session server over loopback TCP and Xvfb (through xtrace) as the host
// display: refused opcodes come back as error reports; packets in plain reads, in
// zstd bundles (one stream continued over several bundles, then a reset) and in LZ4
// bundles reach the GUI as they were sent; a host request a handler queued leaves
// once the queue has drained, with nothing else happening; the flow control holds
// under a flood; the stop routine may run twice.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/session_calls.h"
#include "engine/session_handlers.h"
#include "engine/signals.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "../display/host_fixture.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"
#include "support/test_util.h"
#include "support/xtrace_proxy.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qorxtest::Host;

// Stands for one packet on either side of the comparison. Length and CRC-32 replace the payload,
// so a mismatch in a 300000-byte packet prints as three numbers.
struct Sent {
    int op;
    uint32_t len, crc;
    bool operator==(const Sent& o) const { return op == o.op && len == o.len && crc == o.crc; }
};
// GoogleTest finds this operator through the argument's namespace and uses it to print the vectors
// when EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& os, const Sent& s) { return os << s.op << ":" << s.len << ":" << s.crc; }

// Collects the packets the server logged as sent, flattened in log order, and optionally the
// requests it received. The pointers put in requests point into the parsed log lines, so a caller
// that asks for them must also pass keep and later delete the trees in it. Without keep each tree
// is freed at the end of its turn. Lines that do not parse are skipped.
std::vector<Sent> sentByServer(const qortest::FakeSessionServer& server, std::vector<cJSON*>* requests = nullptr,
                               std::vector<cJSON*>* keep = nullptr) {
    std::vector<Sent> out;
    for (const auto& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        if (cJSON* sent = cJSON_GetObjectItem(j, "sent")) {
            cJSON* it = nullptr;
            cJSON_ArrayForEach(it, sent) {
                // Length and CRC are read through valuedouble because valueint is a signed int and
                // cJSON caps it at 2147483647, which would spoil about half of all CRC values.
                out.push_back({cJSON_GetObjectItem(it, "opcode")->valueint,
                               static_cast<uint32_t>(cJSON_GetObjectItem(it, "len")->valuedouble),
                               static_cast<uint32_t>(cJSON_GetObjectItem(it, "crc")->valuedouble)});
            }
        }
        if (cJSON* r = cJSON_GetObjectItem(j, "request"); r && requests) requests->push_back(r);
        if (keep) keep->push_back(j);
        else cJSON_Delete(j);
    }
    return out;
}

std::string hex(const std::string& b) { return qortest::plova::hex(qortest::plova::Bytes(b.begin(), b.end())); }

// Saves the engine's global tables, installs qorcx's over them and puts the old ones back after
// the test. The tests share one Xvfb; each session and its threads are made by the test itself.
class QorxPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With -noreset the display survives the moment its last client disconnects, so one server
        // can serve the tests one after another.
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start({"-noreset"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        // The copies must be taken before qorxEngineInstall, which replaces these tables; taken
        // later they would restore qorcx's own entries.
        savedOps_ = engineDisplayOps;
        savedVariant_ = engineVariant;
        savedSession_ = guiSessionCalls;
        savedXdt_ = xdt;
        qorx::qorxEngineInstall();
        qortest::drainSignals();
    }
    void TearDown() override {
        qortest::drainSignals();
        plovaInstallHandlerLayer(nullptr);
        engineDisplayOps = savedOps_;
        engineVariant = savedVariant_;
        guiSessionCalls = savedSession_;
        xdt = savedXdt_;
        // The flood test ends with this flag set to 1, and a later test must not start with a
        // pending lock.
        bLockSession = 0;
    }
    // The GUI queue drained until n signals of that type came (bounded).
    std::vector<qortest::Signal> collect(int type, size_t n) {
        // Signals of other types met on the way are dropped, so a test cannot collect two types
        // one after the other from a mixed queue. One drain may bring more than n, and after 30
        // seconds the result may be shorter, which is why callers check the size themselves.
        std::vector<qortest::Signal> got;
        qortest::waitUntil(
            [&] {
                for (auto& s : qortest::drainSignals())
                    if (s.type == type) got.push_back(s);
                return got.size() >= n;
            },
            30s);
        return got;
    }
    static qortest::XvfbServer* xvfb;
    EngineDisplayOps savedOps_;
    EngineVariant savedVariant_;
    GuiSessionCalls savedSession_;
    QorDesktop savedXdt_;
};
qortest::XvfbServer* QorxPipeline::xvfb = nullptr;

TEST_F(QorxPipeline, OpcodesWithoutASlotAreReportedWithCodeOne) {
    std::string p10, p200;
    for (int i = 0; i < 10; i++) p10 += static_cast<char>(i * 7 + 1);
    for (int i = 0; i < 200; i++) p200 += static_cast<char>(255 - i);
    // The accepted packet between the two refused ones shows that a refusal does not stop
    // dispatching. It also uses up sequence number 2, so the reports must carry 1 and 3.
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":0,\"hex\":\"" + hex(p10) + "\"},{\"opcode\":65,\"hex\":\"6161\"},"
        "{\"opcode\":200,\"hex\":\"" + hex(p200) + "\"}]},"
        "{\"op\":\"requests\",\"count\":2,\"timeout\":20},{\"op\":\"close\"}]");
    {
        // The inner scope ends the session before the server's log is read; server.wait has
        // returned by then, so both reports are in the log.
        qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(), 0);
    }
    std::vector<cJSON*> requests, keep;
    sentByServer(server, &requests, &keep);
    ASSERT_EQ(requests.size(), 2u);
    const struct {
        int op;
        std::string payload;
        uint64_t seq;
    } want[] = {{0, p10, 1}, {200, p200.substr(0, 64), 3}};
    for (size_t i = 0; i < 2; i++) {
        // The expected report has 16 bytes of header and 64 bytes for the start of the refused
        // payload, padded with zeros. Byte 2 is the length in units of four bytes: 20 * 4 = 80.
        // Byte 7 is the number of payload bytes kept, 10 for the first packet and 64 of 200 for
        // the other.
        std::string r(80, '\0');
        r[0] = static_cast<char>(128);
        r[1] = 89;
        r[2] = 20;
        r[5] = static_cast<char>(want[i].op);
        r[6] = 1;
        r[7] = static_cast<char>(want[i].payload.size());
        memcpy(&r[8], &want[i].seq, 8);
        memcpy(&r[16], want[i].payload.data(), want[i].payload.size());
        cJSON* hexField = cJSON_GetObjectItem(requests[i], "hex");
        ASSERT_TRUE(cJSON_IsString(hexField));
        EXPECT_EQ(std::string(hexField->valuestring), hex(r)) << "report " << i;
    }
    // The trees own the strings compared above, so they are deleted after the loop.
    for (cJSON* j : keep) cJSON_Delete(j);
    auto owners = collect(GUI_TOKEN_OWNER, 1);
    ASSERT_EQ(owners.size(), 1u) << "the packet between them was carried out";
    EXPECT_EQ(owners[0].first, "aa");
}

TEST_F(QorxPipeline, PlainAndBundledPacketsReachTheGuiAsSent) {
    // File-transfer messages hand their whole payload to the GUI.
    const uint32_t lengths[] = {0, 1, 254, 255, 4096, 65535, 65536, 300000};
    std::string packets;
    // The index doubles as the seed of the payload. The same list goes into all four sends, so the
    // transports carry equal content.
    for (size_t i = 0; i < std::size(lengths); i++)
        packets += (i ? "," : "") + std::string("{\"opcode\":115,\"len\":") + std::to_string(lengths[i]) +
                   ",\"seed\":" + std::to_string(i) + "}";
    packets = "[" + packets + "]";
    const std::string script =
        "[{\"op\":\"send\",\"slices\":\"random\",\"seed\":2,\"packets\":" + packets + "},"
        "{\"op\":\"send_bundles\",\"method\":\"zstd\",\"split\":4,\"exponent\":1,\"slices\":\"random\",\"seed\":3,"
        "\"packets\":" + packets + "},"
        "{\"op\":\"send_bundles\",\"method\":\"zstd\",\"split\":3,\"exponent\":0,\"reset\":true,\"packets\":" +
        packets + "},"
        "{\"op\":\"send_bundles\",\"method\":\"lz4\",\"split\":4,\"exponent\":2,\"slices\":\"random\",\"seed\":5,"
        "\"packets\":" + packets + "},{\"op\":\"close\"}]";
    qortest::FakeSessionServer server(script);
    qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
    ASSERT_TRUE(session.ok());
    // Eight lengths over four sends, 32 packets, and the empty payload counts as one of them.
    const size_t total = 4 * std::size(lengths);
    auto got = collect(GUI_TRANSFER_FILE, total);
    EXPECT_TRUE(session.waitBroken(10s));
    ASSERT_EQ(server.wait(), 0);
    std::vector<Sent> seen;
    for (const auto& s : got)
        seen.push_back({115, static_cast<uint32_t>(s.first.size()),
                        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.first.data()), s.first.size()))});
    // Comparing the vectors checks order, length and content across the changes of transport. The
    // size is checked as well, since two equally short lists would compare equal.
    EXPECT_EQ(seen, sentByServer(server));
    EXPECT_EQ(seen.size(), total);
}

TEST_F(QorxPipeline, AHostRequestLeavesOnceTheQueueHasDrained) {
    qortest::TempDir dir;
    qortest::XtraceProxy trace;
    ASSERT_TRUE(trace.start(xvfb->display(), dir.file("trace.txt")));
    Host host(trace.display());
    ASSERT_TRUE(host.opened);
    host.c->sio.flush_margin = 8192;  // as engine start sets it
    // The mask covers the low 21 bits, so the bits above them number the client: 0x400001 >> 21 is
    // 2, the client that the script's payload 0200, low byte first, closes.
    qorx::setRemoteIdMask(0x1FFFFF);
    ASSERT_TRUE(qorx::setHostIdRangeFromHost());
    qorx::resetHostToRemoteMap();
    // With this callback, freeing the resource issues a DestroyWindow on the host connection,
    // which is the request the trace is watched for.
    qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::destroyWindowOnHost);
    auto* r = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
    r->remote_id = 0x400001;
    r->host_id = qorx::AddResource(r->remote_id, qorx::RES_WINDOW, r);
    qorxtest::createWindow(host, r->host_id, 0, 0, 4, 4, 0, 0);
    host.sync();
    // The sync's GetInputFocus showing up in the trace means the setup requests before it have
    // passed through too. The check that no DestroyWindow is there yet would otherwise prove
    // nothing.
    ASSERT_TRUE(qortest::waitUntil([&] { return trace.output().find("GetInputFocus") != std::string::npos; }, 10s));
    ASSERT_EQ(trace.output().find("DestroyWindow"), std::string::npos);
    // The server closes client 2 and then stays silent; the connection stays open.
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":91,\"hex\":\"0200\"}]},{\"op\":\"wait\",\"ms\":20000}]");
    {
        qortest::PlovaSession session(server.port(), &qorx::qorxHandlerLayer());
        ASSERT_TRUE(session.ok());
        // The server sends nothing more for 20 seconds and the margin of 8192 bytes is far from
        // reached, so what writes the small request out is the drained queue.
        EXPECT_TRUE(qortest::waitUntil([&] { return trace.output().find("DestroyWindow") != std::string::npos; }, 20s))
            << trace.output();
        // The session is stopped before the test thread touches the resource table and the host
        // connection again, which the engine's handler has been using.
        session.stop();
    }
    qorx::FreeAllResources();
    qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
    trace.stop();
}

// Counts handled packets; atomic because the handler increments it on the engine thread while the
// test polls it.
std::atomic<int> lockCalls{0};
int heldLock(PioPtr pio, const uint8_t* d, uint32_t n, uint64_t s, uint64_t e) {
    // The first packet holds the engine thread until reading has been suspended, so
    // that both queues fill however fast the machine is.
    if (lockCalls++ == 0) qortest::waitUntil([] { return plovaStageStats().readSuspended; }, 20s);
    return plReadyToLockSession(pio, d, n, s, e);
}

TEST_F(QorxPipeline, AFloodStaysWithinTheQueueLimitsAndTheStopMayRunTwice) {
    // A copy, so that replacing slot 134 leaves the shared table alone. It is declared before the
    // session because the session is given its address and must be destroyed first.
    PlovaHandlerLayer layer = qorx::qorxHandlerLayer();
    layer.plovaVector[134] = heldLock;
    lockCalls = 0;
    const uint64_t bytes = 40'000'000;
    qortest::FakeSessionServer server("[{\"op\":\"flood\",\"bytes\":" + std::to_string(bytes) +
                                      ",\"packet\":{\"opcode\":134,\"len\":4000,\"seed\":1}},{\"op\":\"close\"}]");
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    // Each packet takes 4006 bytes, its 4000-byte payload and 6 more. The division rounds up:
    // 40000000 / 4006 is a little over 9985, so 9986 calls are awaited.
    const int packets = static_cast<int>((bytes + 4005) / 4006);
    EXPECT_TRUE(qortest::waitUntil([&] { return lockCalls.load() >= packets; }, 60s)) << lockCalls.load();
    EXPECT_TRUE(session.waitBroken(20s));
    ASSERT_EQ(server.wait(), 0);
    const PlovaStageStats st = plovaStageStats();
    // At least one suspension must have happened, or the two peaks below would say nothing about
    // the limit. Each queue may go one entry above PLOVA_QUEUE_SUSPEND.
    EXPECT_GT(st.readSuspensions, 0u);
    EXPECT_LE(st.rawPeak, uint32_t(PLOVA_QUEUE_SUSPEND + 1));
    EXPECT_LE(st.readPeak, uint32_t(PLOVA_QUEUE_SUSPEND + 1));
    EXPECT_EQ(bLockSession, 1);
    EXPECT_TRUE(qortest::drainSignals().empty()) << "the lock flag is set without a queued signal";
    session.stop();
    plovaStopStages();  // nothing left to stop
    plovaStopStages();
    EXPECT_EQ(plovaSessionStages(), nullptr);
}

}  // namespace
