// The read / decompress / dispatch stages against the scripted session server over
// real loopback TCP: packets of every length through plain reads, zstd and LZ4
// bundles and a stream made by the zstd CLI; the error report byte for byte; the
// dirty marking; flow control under a flood and around its two races; the bytes
// carried over a suspension; faulty bundles; and the switch from negotiation.
#include <cjson/cJSON.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <lz4.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "foundation/x_error_codes.h"
#include "support/captured_log.h"
#include "support/fake_server.h"
#include "support/loopback_socket.h"
#include "support/plova_session.h"
#include "support/test_util.h"
#include "support/vm_usage.h"

// Freed batches would otherwise sit in the sanitizer's quarantine (256 MB by
// default) and hide whether the pipeline's own memory stays bounded.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

using namespace std::chrono_literals;

struct Rec {
    int op;
    uint32_t len;
    uint32_t crc;
    bool operator==(const Rec& o) const { return op == o.op && len == o.len && crc == o.crc; }
};
std::ostream& operator<<(std::ostream& os, const Rec& r) { return os << r.op << ":" << r.len << ":" << r.crc; }

// What the handlers saw, and how they answer.  The behaviour runs on the engine
// thread; it is set before the session starts.
struct Recorder {
    std::mutex m;
    std::vector<Rec> recs;
    std::map<PioPtr, std::vector<Rec>> perConnection;
    std::atomic<size_t> count{0};
    std::atomic<int> dirty{0};
    std::atomic<int> badTimes{0};
    std::atomic<int> keepAlive{0};
    std::function<int(int op, const uint8_t* d, uint32_t n)> behaviour;

    std::vector<Rec> snapshot() {
        std::lock_guard<std::mutex> g(m);
        return recs;
    }
};
Recorder* rec = nullptr;

template <size_t Op>
int handler(PioPtr pio, const uint8_t* d, uint32_t n, uint64_t start, uint64_t end) {
    // The batch's receive time comes before its cut time, and both before now.
    if (!(start > 0 && start <= end && end <= GetTimeInMicros())) rec->badTimes++;
    int r = rec->behaviour ? rec->behaviour(static_cast<int>(Op), d, n) : 0;
    {
        std::lock_guard<std::mutex> g(rec->m);
        rec->recs.push_back({static_cast<int>(Op), n, static_cast<uint32_t>(crc32(0, d, n))});
        rec->perConnection[pio].push_back(rec->recs.back());
    }
    rec->count++;
    return r;
}
void markDirty() { rec->dirty++; }
void keepAliveReset() { rec->keepAlive++; }

template <size_t... I>
PlovaHandlerLayer makeLayer(std::index_sequence<I...>) {
    PlovaHandlerLayer l{};
    ((l.plovaVector[I] = handler<I>), ...);
    l.plovaVector[0] = nullptr;  // opcode 0 never has a handler
    l.RefreshMarkDirty = markDirty;
    return l;
}
const PlovaHandlerLayer layer = makeLayer(std::make_index_sequence<PLOVA_VECTOR_SIZE>());
const PlovaSessionHooks hooks = [] {
    PlovaSessionHooks h{};
    h.keepAliveReset = keepAliveReset;
    return h;
}();

// A busy wait: a slow handler that does not give up the processor.
void spin(uint64_t micros) {
    uint64_t until = GetTimeInMicros() + micros;
    while (GetTimeInMicros() < until) {
    }
}

// Holds the engine thread until the read thread has been suspended, so that both
// queues are full at least once however fast the machine reads.
void holdUntilReadingSuspended() {
    qortest::waitUntil([] { return plovaStageStats().readSuspended; }, 10s);
}

struct Parsed {
    std::vector<Rec> sent;
    std::vector<cJSON*> requests;
    cJSON* flood = nullptr;
    std::vector<cJSON*> all;
    ~Parsed() {
        for (cJSON* j : all) cJSON_Delete(j);
    }
};

// Reads the server's log: the packets it sent, the requests it received.
void parseLog(const qortest::FakeSessionServer& server, Parsed* p) {
    for (const auto& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        p->all.push_back(j);
        if (cJSON* sent = cJSON_GetObjectItem(j, "sent")) {
            cJSON* it = nullptr;
            cJSON_ArrayForEach(it, sent) {
                p->sent.push_back({cJSON_GetObjectItem(it, "opcode")->valueint,
                                   static_cast<uint32_t>(cJSON_GetObjectItem(it, "len")->valuedouble),
                                   static_cast<uint32_t>(cJSON_GetObjectItem(it, "crc")->valuedouble)});
            }
        }
        if (cJSON* r = cJSON_GetObjectItem(j, "request")) p->requests.push_back(r);
        if (cJSON_GetObjectItem(j, "flood")) p->flood = j;
    }
}

std::string str(cJSON* o, const char* key) {
    cJSON* v = cJSON_GetObjectItem(o, key);
    return v && cJSON_IsString(v) ? v->valuestring : "";
}
double num(cJSON* o, const char* key) {
    cJSON* v = cJSON_GetObjectItem(o, key);
    return v ? v->valuedouble : -1;
}

std::string hex(const std::string& b) {
    static const char* d = "0123456789abcdef";
    std::string r;
    for (unsigned char c : b) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

std::string framed(uint8_t op, const std::string& payload) {
    std::string r(1, static_cast<char>(op));
    uint32_t n = static_cast<uint32_t>(payload.size());
    if (n >= 255) {
        r += '\xff';
        r.append(reinterpret_cast<const char*>(&n), 4);
    } else {
        r += static_cast<char>(n);
    }
    return r + payload;
}

std::string lz4Bundle(const std::string& inner) {
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(inner.size()))), '\0');
    int n = LZ4_compress_default(inner.data(), block.data(), static_cast<int>(inner.size()), static_cast<int>(block.size()));
    block.resize(static_cast<size_t>(n));
    return framed(90, "\x13" + block);
}

// Writes `bytes` from `off` on, as much at a time as the socket takes.
void writeFrom(int fd, const std::string& bytes, size_t off) {
    while (off < bytes.size()) {
        ssize_t r = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (r <= 0) return;
        off += static_cast<size_t>(r);
    }
}

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        rec = &recorder;
        plovaFlowHook = nullptr;
    }
    void TearDown() override {
        plovaFlowHook = nullptr;
        rec = nullptr;
    }
    // Waits for n handler calls.
    bool waitCount(size_t n, std::chrono::milliseconds t = 30s) {
        return qortest::waitUntil([&] { return recorder.count.load() >= n; }, t);
    }
    // Waits for the packets of `want` to follow the *seen handled before, checks
    // them in order and counts them in.  `writer` is joined first.
    void expectNext(size_t* seen, const std::vector<Rec>& want, std::thread* writer,
                    std::chrono::milliseconds t = 30s) {
        EXPECT_TRUE(waitCount(*seen + want.size(), t)) << recorder.count.load() - *seen << " of " << want.size();
        writer->join();
        auto recs = recorder.snapshot();
        ASSERT_EQ(recs.size(), *seen + want.size());
        for (size_t i = 0; i < want.size(); i++) ASSERT_EQ(recs[*seen + i], want[i]) << "packet " << i;
        *seen += want.size();
    }
    Recorder recorder;
};

const std::vector<uint32_t> kLengths = {0, 1, 253, 254, 255, 256, 65535, 65536, 1 << 20};

std::string packetList() {
    std::string s;
    for (size_t i = 0; i < kLengths.size(); i++)
        s += (i ? "," : "") + std::string("{\"opcode\":") + std::to_string(10 + i) + ",\"len\":" +
             std::to_string(kLengths[i]) + ",\"seed\":" + std::to_string(i) + "}";
    return "[" + s + "]";
}

TEST_F(Pipeline, PacketsOfEveryLengthReachTheHandlersInOrder) {
    const std::string p = packetList();
    struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"plain", "{\"op\":\"send\",\"slices\":\"random\",\"seed\":7,\"packets\":" + p + "}"},
        {"zstd bundles", "{\"op\":\"send_bundles\",\"method\":\"zstd\",\"split\":4,\"exponent\":1,\"slices\":\"random\","
                         "\"seed\":3,\"packets\":" + p + "}"},
        {"zstd frames", "{\"op\":\"send_bundles\",\"method\":\"zstd\",\"flush\":\"frame\",\"split\":9,\"exponent\":0,"
                        "\"packets\":" + p + "}"},
        {"lz4 bundles", "{\"op\":\"send_bundles\",\"method\":\"lz4\",\"split\":4,\"exponent\":2,\"slices\":\"random\","
                        "\"seed\":5,\"packets\":" + p + "}"},
    };
    for (const auto& c : cases) {
        recorder.recs.clear();
        recorder.count = 0;
        qortest::FakeSessionServer server("[" + c.script + ",{\"op\":\"close\"}]");
        ASSERT_GT(server.port(), 0);
        qortest::PlovaSession session(server.port(), &layer, &hooks);
        ASSERT_TRUE(session.ok());
        EXPECT_TRUE(waitCount(kLengths.size())) << c.what;
        EXPECT_TRUE(session.waitBroken(10s)) << c.what;  // the server closed: end of stream
        ASSERT_EQ(server.wait(), 0) << c.what;
        Parsed log;
        parseLog(server, &log);
        EXPECT_EQ(recorder.snapshot(), log.sent) << c.what;
        EXPECT_EQ(recorder.badTimes.load(), 0) << c.what;
        EXPECT_EQ(qortest::PlovaSession::brokenCount(), 1) << c.what;
    }
    EXPECT_GT(recorder.keepAlive.load(), 0);
}

// A stream made by the real zstd CLI: each bundle one frame of whole packets, the
// frames continuing one decompression stream (the reset bit on the first only).
TEST_F(Pipeline, ZstdCliFramesAsBundles) {
    qortest::TempDir dir;
    std::mt19937 rng(17);
    std::vector<Rec> want;
    std::string script = "[";
    for (int f = 0; f < 3; f++) {
        std::string plain;
        for (size_t i = f; i < kLengths.size(); i += 3) {
            std::string payload(kLengths[i], '\0');
            for (auto& ch : payload) ch = static_cast<char>(rng() % 4 ? rng() % 8 : rng());
            plain += framed(static_cast<uint8_t>(20 + i), payload);
            want.push_back({static_cast<int>(20 + i), kLengths[i],
                            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(payload.data()), payload.size()))});
        }
        std::string in = dir.file("p" + std::to_string(f)), out = in + ".zst";
        qortest::writeFile(in, plain);
        ASSERT_EQ(qortest::runCommand("zstd -q -f -" + std::to_string(1 + 5 * f) + " -o " + out + " " + in), 0);
        script += std::string(f ? "," : "") + "{\"op\":\"send_file\",\"bundle\":\"zstd\",\"exponent\":" +
                  std::to_string(f) + ",\"reset\":" + (f ? "false" : "true") + ",\"slices\":\"random\",\"seed\":" +
                  std::to_string(f) + ",\"path\":\"" + out + "\"}";
    }
    script += ",{\"op\":\"close\"}]";
    qortest::FakeSessionServer server(script);
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    EXPECT_TRUE(waitCount(want.size()));
    EXPECT_TRUE(session.waitBroken(10s));
    ASSERT_EQ(server.wait(), 0);
    // The frames hold packets 0,3,6 / 1,4,7 / 2,5,8 of the lengths in that order.
    EXPECT_EQ(recorder.snapshot(), want);
}

TEST_F(Pipeline, ErrorReportsAsLaidOut) {
    std::string p10, p200, p5;
    for (int i = 0; i < 10; i++) p10 += static_cast<char>(i * 7 + 1);
    for (int i = 0; i < 200; i++) p200 += static_cast<char>(255 - i);
    p5 = "abcde";
    recorder.behaviour = [](int op, const uint8_t*, uint32_t) { return op == 7 ? 8 : op == 8 ? 0x1FF : 0; };
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":0,\"hex\":\"" + hex(p10) + "\"},{\"opcode\":135,\"hex\":\"" +
        hex(p200) + "\"},{\"opcode\":3,\"hex\":\"" + hex(p5) + "\"},{\"opcode\":7,\"hex\":\"" + hex(p10) +
        "\"},{\"opcode\":8,\"hex\":\"\"},{\"opcode\":255,\"hex\":\"" + hex(p5) + "\"}]},"
        "{\"op\":\"requests\",\"count\":5,\"timeout\":20},{\"op\":\"close\"}]");
    {
        qortest::PlovaSession session(server.port(), &layer);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(), 0);
        session.stop();
        EXPECT_EQ(session.sequence(), 6u);  // read once the engine thread has been joined
    }
    Parsed log;
    parseLog(server, &log);
    ASSERT_EQ(log.requests.size(), 5u);
    // opcode, result, payload, sequence
    struct {
        int op, result;
        std::string payload;
        uint64_t seq;
    } want[] = {{0, 1, p10, 1}, {135, 1, p200.substr(0, 64), 2}, {7, 8, p10, 4}, {8, 0xFF, "", 5}, {255, 1, p5, 6}};
    for (size_t i = 0; i < 5; i++) {
        std::string r(80, '\0');
        r[0] = static_cast<char>(128);
        r[1] = 89;
        r[2] = 20;
        r[5] = static_cast<char>(want[i].op);
        r[6] = static_cast<char>(want[i].result);
        r[7] = static_cast<char>(want[i].payload.size());
        memcpy(&r[8], &want[i].seq, 8);
        memcpy(&r[16], want[i].payload.data(), want[i].payload.size());
        cJSON* q = log.requests[i];
        EXPECT_EQ(str(q, "hex"), hex(r)) << "report " << i;
        // The server's own decoder reads the same fields.
        EXPECT_EQ(num(q, "minor"), 89);
        EXPECT_EQ(num(q, "words"), 20);
        EXPECT_EQ(num(q, "opcode"), want[i].op);
        EXPECT_EQ(num(q, "result"), want[i].result);
        EXPECT_EQ(num(q, "n"), double(want[i].payload.size()));
        EXPECT_EQ(num(q, "sequence"), double(want[i].seq));
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(q, "tail_zero")));
        EXPECT_EQ(num(q, "kind"), 0);
    }
}

// A handler that reports as the host display's error path does: a host X error with
// its 32 bytes, then a context longer than the report holds, then none.
uint8_t hostError[32];
int reportingHandler(PioPtr pio, const uint8_t* d, uint32_t n, uint64_t, uint64_t) {
    (void)plovaErrorReport(pio, kPlovaErrorHostX, 0, BadWindow, 0x1122334455667788ull, hostError, sizeof hostError);
    (void)plovaErrorReport(pio, kPlovaErrorPacket, 42, 0x110, 7, d, n);
    (void)plovaErrorReport(pio, kPlovaErrorHostX, 0, BadAlloc, 8, nullptr, 5);
    return 0;
}

TEST_F(Pipeline, ErrorReportsOfBothKindsAsTheServerReadsThem) {
    for (size_t i = 0; i < sizeof hostError; i++) hostError[i] = static_cast<uint8_t>(0xA0 + i);
    std::string p100;
    for (int i = 0; i < 100; i++) p100 += static_cast<char>(i + 1);
    PlovaHandlerLayer reporting = layer;
    reporting.plovaVector[9] = reportingHandler;
    qortest::FakeSessionServer server("[{\"op\":\"send\",\"packets\":[{\"opcode\":9,\"hex\":\"" + hex(p100) +
                                      "\"}]},{\"op\":\"requests\",\"count\":3,\"timeout\":20},{\"op\":\"close\"}]");
    {
        qortest::PlovaSession session(server.port(), &reporting);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(), 0);
        session.stop();
    }
    Parsed log;
    parseLog(server, &log);
    ASSERT_EQ(log.requests.size(), 3u);
    const struct {
        int kind, opcode, result;
        std::string context;
        uint64_t sequence;
    } want[] = {
        {1, 0, BadWindow, std::string(reinterpret_cast<const char*>(hostError), sizeof hostError),
         0x1122334455667788ull},
        {0, 42, 0x10, p100.substr(0, 64), 7},
        {1, 0, BadAlloc, "", 8},
    };
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        cJSON* q = log.requests[i];
        EXPECT_EQ(num(q, "minor"), 89);
        EXPECT_EQ(num(q, "words"), 20);
        EXPECT_EQ(num(q, "kind"), want[i].kind);
        EXPECT_EQ(num(q, "opcode"), want[i].opcode);
        EXPECT_EQ(num(q, "result"), want[i].result);
        EXPECT_EQ(num(q, "n"), double(want[i].context.size()));
        EXPECT_EQ(str(q, "payload"), hex(want[i].context));
        EXPECT_EQ(num(q, "sequence"), double(want[i].sequence));
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(q, "tail_zero")));
        std::string r(80, '\0');
        r[0] = static_cast<char>(128);
        r[1] = 89;
        r[2] = 20;
        r[4] = static_cast<char>(want[i].kind);
        r[5] = static_cast<char>(want[i].opcode);
        r[6] = static_cast<char>(want[i].result);
        r[7] = static_cast<char>(want[i].context.size());
        memcpy(&r[8], &want[i].sequence, 8);
        memcpy(&r[16], want[i].context.data(), want[i].context.size());
        EXPECT_EQ(str(q, "hex"), hex(r)) << "every byte, the whole sequence among them";
    }
}

TEST_F(Pipeline, OnlyDrawingBatchesMarkTheScreenDirty) {
    // 3 and 4 do not draw, 2 does; opcode 0 asks for a report, which orders the steps.
    qortest::FakeSessionServer server(
        "[{\"op\":\"send\",\"packets\":[{\"opcode\":3,\"len\":4},{\"opcode\":4,\"len\":9},{\"opcode\":0,\"len\":1}]},"
        "{\"op\":\"expect\",\"minor\":89},"
        "{\"op\":\"send\",\"packets\":[{\"opcode\":2,\"len\":4},{\"opcode\":3,\"len\":1},{\"opcode\":0,\"len\":1}]},"
        "{\"op\":\"expect\",\"minor\":89},{\"op\":\"close\"}]");
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    ASSERT_EQ(server.wait(), 0);
    EXPECT_TRUE(session.waitBroken(10s));
    EXPECT_EQ(recorder.count.load(), 4u);
    EXPECT_EQ(recorder.dirty.load(), 1);
}

long rssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return -1;
}

TEST_F(Pipeline, FloodWithASlowHandlerStaysBounded) {
    const long before = rssKb();
    std::atomic<long> peak{before};
    recorder.behaviour = [&](int, const uint8_t*, uint32_t) {
        if (recorder.count.load() == 0) holdUntilReadingSuspended();
        spin(40);
        if (recorder.count.load() % 64 == 0) {
            long r = rssKb();
            if (r > peak.load()) peak.store(r);
        }
        return 0;
    };
    const uint64_t total = 200'000'000;
    qortest::FakeSessionServer server("[{\"op\":\"flood\",\"bytes\":" + std::to_string(total) +
                                      ",\"packet\":{\"opcode\":11,\"len\":16000,\"seed\":1}},{\"op\":\"close\"}]");
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    const size_t packets = (total + 16005) / 16006;
    ASSERT_TRUE(waitCount(packets, 50s)) << recorder.count.load() << " of " << packets;
    EXPECT_TRUE(session.waitBroken(10s));
    ASSERT_EQ(server.wait(), 0);
    Parsed log;
    parseLog(server, &log);
    ASSERT_NE(log.flood, nullptr);
    EXPECT_EQ(num(log.flood, "flood"), double(packets));
    uint32_t crc = static_cast<uint32_t>(num(cJSON_GetObjectItem(log.flood, "packet"), "crc"));
    auto recs = recorder.snapshot();
    EXPECT_EQ(std::count_if(recs.begin(), recs.end(), [&](const Rec& r) { return r.len == 16000 && r.crc == crc; }),
              long(packets));
    PlovaStageStats st = plovaStageStats();
    EXPECT_GT(st.readSuspensions, 0u);
    EXPECT_LE(st.rawPeak, uint32_t(PLOVA_QUEUE_SUSPEND + 1));
    EXPECT_LE(st.readPeak, uint32_t(PLOVA_QUEUE_SUSPEND + 1));
    // At most 2 x 50 batches of a read buffer each (128 KiB); plain packets skip
    // raw_queue, so about half that; allow for buffers and bookkeeping.
    EXPECT_LT(peak.load() - before, 48 * 1024) << "resident memory grew by " << (peak.load() - before) << " KiB";
}

// The producer's put reaches the limit and, before it suspends itself, the consumer
// drains the queue past the resume level: the resume must not be lost.  The flow
// hook holds each producer in that window until the consumer has drained.
std::atomic<int> hookCalls[2];
std::atomic<int> hookTimeouts{0};
void holdUntilDrained(int q) {
    hookCalls[q]++;
    bool drained = qortest::waitUntil(
        [q] {
            PlovaStageStats s = plovaStageStats();
            return (q == 0 ? s.rawQueued : s.readQueued) <= PLOVA_QUEUE_RESUME;
        },
        3s);
    if (!drained) hookTimeouts++;
}

TEST_F(Pipeline, FlowControlResumeIsNotLostBetweenPutAndSuspend) {
    hookCalls[0] = hookCalls[1] = 0;
    hookTimeouts = 0;
    plovaFlowHook = holdUntilDrained;
    recorder.behaviour = [this](int, const uint8_t*, uint32_t) {
        if (recorder.count.load() == 0) holdUntilReadingSuspended();
        spin(4);
        return 0;
    };
    const size_t packets = 16000;
    qortest::FakeSessionServer server(
        "[{\"op\":\"send_bundles\",\"method\":\"lz4\",\"split\":1600,\"packets\":[{\"opcode\":3,\"len\":20,\"seed\":1,"
        "\"repeat\":" + std::to_string(packets) + "}]},{\"op\":\"close\"}]");
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    EXPECT_TRUE(waitCount(packets, 40s)) << recorder.count.load() << " of " << packets << " packets";
    EXPECT_TRUE(session.waitBroken(10s));
    EXPECT_GT(hookCalls[0].load(), 0);  // both producers were suspended at least once
    EXPECT_GT(hookCalls[1].load(), 0);
    EXPECT_EQ(hookTimeouts.load(), 0);
    ASSERT_EQ(server.wait(), 0);
}

// A suspension leaves whole packets in the bytes carried over; the server sends
// nothing more until it has the answer to the last of them.  The resume must cut
// them without waiting for the socket.
TEST_F(Pipeline, CarriedOverPacketsAreCutOnResume) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    bool first = true;
    recorder.behaviour = [&](int, const uint8_t*, uint32_t) {
        if (first) {
            first = false;
            std::unique_lock<std::mutex> l(m);
            cv.wait_for(l, 20s, [&] { return released; });
        }
        return 0;
    };
    // 199 bundles of one packet each, then one holding opcode 0 (reported), in one
    // write of a few kilobytes.
    qortest::FakeSessionServer server(
        "[{\"op\":\"send_bundles\",\"method\":\"lz4\",\"split\":200,\"packets\":["
        "{\"opcode\":3,\"len\":4,\"seed\":1,\"repeat\":199},{\"opcode\":0,\"len\":2}]},"
        "{\"op\":\"expect\",\"minor\":89,\"timeout\":8},{\"op\":\"close\"}]");
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(qortest::waitUntil([] { return plovaStageStats().readSuspended; }, 10s));
    {
        std::lock_guard<std::mutex> l(m);
        released = true;
    }
    cv.notify_all();
    EXPECT_EQ(server.wait(), 0) << "the report for the carried-over packet did not come";
    EXPECT_TRUE(waitCount(199, 10s));
}

TEST_F(Pipeline, FaultyBundlesAreLoggedAndDropped) {
    qortest::CapturedLog log;
    std::string script = "[{\"op\":\"send_raw\",\"hex\":\"" +
                         hex(lz4Bundle("") +                                                     // empty output
                             lz4Bundle(framed(5, "five") + framed(90, "zz") + framed(6, "six")) +  // nested
                             lz4Bundle(framed(7, "seven") + framed(9, "nine").substr(0, 4)) +      // cut
                             framed(90, "\x13") +                                                  // header only
                             framed(90, std::string("\x13\xff\xff\xff", 4)) +                      // corrupt
                             std::string("\x06\xff\x03\x00\x00\x00" "abc", 9) +                // long header
                             framed(8, "eight") + framed(0, "x")) +
                         "\"},{\"op\":\"expect\",\"minor\":89,\"timeout\":10},{\"op\":\"close\"}]";
    qortest::FakeSessionServer server(script);
    qortest::PlovaSession session(server.port(), &layer);
    ASSERT_TRUE(session.ok());
    // The session is still alive after the faulty bundles: the last packet is
    // reported, and the end of the stream comes only when the server closes.  A
    // short payload written with the long-length escape is measured by the header
    // as read, so the packet after it is found.
    ASSERT_EQ(server.wait(), 0);
    EXPECT_TRUE(session.waitBroken(10s));
    std::vector<int> ops;
    for (const Rec& r : recorder.snapshot()) ops.push_back(r.op);
    EXPECT_EQ(ops, (std::vector<int>{5, 7, 6, 8}));
    EXPECT_EQ(log.count("Empty bundle dropped"), 3u);  // empty, header only, corrupt
    EXPECT_EQ(log.count("nested bundle"), 1u);
    EXPECT_EQ(log.count("ends inside a packet"), 1u);
    EXPECT_EQ(log.count("LZ4 decompression error"), 1u);
}

// Negotiation on the engine thread, then the switch to packet mode from inside the
// reply callback: packets that came in the same read as the last reply are cut at
// once by the read thread.
struct Negotiation {
    std::vector<std::string> replies;
    SioContext engine = nullptr;
    std::atomic<bool> switched{false};
};
Negotiation* nego = nullptr;

int onReply(SioPtr s, const void* d, int n) {
    nego->replies.emplace_back(static_cast<const char*>(d), static_cast<size_t>(n));
    if (nego->replies.size() == 2) {
        auto* pio = reinterpret_cast<PioPtr>(s);
        pio->state = PIO_STATE_PLOVA;
        s->flush_margin = 8192;
        _sioUnregister(s);
        nego->switched = plovaStartStages(pio, nego->engine);
    }
    return 0;
}

void* engineMain(void* ctx) {
    PioPtr pio = pioGet();
    if (pio) event_base_loop(static_cast<SioContext>(ctx)->evBase, EVLOOP_NO_EXIT_ON_EMPTY);
    pioCleanupRelease(&pio);
    return nullptr;
}

TEST_F(Pipeline, SwitchFromNegotiationCutsWhatFollowedTheLastReply) {
    std::string r1(32, '\0'), r2(32, '\0');
    r1[0] = r2[0] = 1;
    r1[4] = 2;  // 8 more bytes
    r1 += "ABCDEFGH";
    std::string packets = framed(3, "one") + framed(4, std::string(300, 'q')) + framed(0, "");
    qortest::FakeSessionServer server("[{\"op\":\"send_raw\",\"hex\":\"" + hex(r1 + r2 + packets) +
                                      "\"},{\"op\":\"expect\",\"minor\":89},{\"op\":\"close\"}]");
    Negotiation n;
    nego = &n;
    plovaInstallHandlerLayer(&layer);
    n.engine = sioContext_init();
    SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(server.port())).c_str());
    ASSERT_NE(s, nullptr);
    _sioRegister(n.engine, s);
    PioPtr pio = pioCreate(s);
    pioStartNegotiation(pio);
    pio->sio.oninput = onReply;
    pthread_rwlock_wrlock(&pioLock);
    SharedPio = pio;
    pthread_rwlock_unlock(&pioLock);
    pthread_create(&n.engine->thread, nullptr, engineMain, n.engine);

    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(waitCount(2));
    sioContext_stop(n.engine);
    plovaStopStages();
    pthread_rwlock_wrlock(&pioLock);
    SharedPio = nullptr;
    sioClose(&pio->sio);
    pthread_rwlock_unlock(&pioLock);
    sioContext_destroy(n.engine, nullptr, nullptr);
    plovaInstallHandlerLayer(nullptr);
    nego = nullptr;

    EXPECT_TRUE(n.switched.load());
    EXPECT_EQ(n.replies, (std::vector<std::string>{r1, r2}));
    auto recs = recorder.snapshot();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].op, 3);
    EXPECT_EQ(recs[1].op, 4);
    EXPECT_EQ(recs[1].len, 300u);
}

// A pipeline over one end of a socket pair; `peer` is the server's end.  `asSession`:
// the session's pipeline (seen by plovaStageStats()), else one beside it.
struct PairedSession {
    qortest::Fd peer;
    std::unique_ptr<qortest::PlovaSession> session;
    explicit PairedSession(bool asSession = true) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        peer.reset(sv[1]);
        session = std::make_unique<qortest::PlovaSession>(sv[0], asSession, &layer);
    }
    bool ok() const { return session && session->ok(); }
};

// Two pipelines in one process, each over its own socket pair and fed at the same
// time: every packet reaches the handlers with its own connection and in its own
// order, each pipeline numbers its own packets in its error reports, and the end of
// one stream ends that pipeline only.
TEST_F(Pipeline, TwoPipelinesRunSideBySide) {
    recorder.behaviour = [](int op, const uint8_t*, uint32_t) { return op == 7 ? 3 : 0; };
    PairedSession pa(false), pb(false);
    ASSERT_TRUE(pa.ok() && pb.ok());
    qortest::Fd &peerA = pa.peer, &peerB = pb.peer;
    qortest::PlovaSession &one = *pa.session, &two = *pb.session;

    struct Stream {
        std::string bytes;
        std::vector<Rec> want;
    };
    // count packets of assorted lengths, the last one failing (opcode 7).
    auto makeStream = [](uint32_t seed, int count) {
        Stream st;
        std::mt19937 rng(seed);
        for (int i = 0; i < count; i++) {
            uint8_t op = i == count - 1 ? 7 : static_cast<uint8_t>(20 + rng() % 60);
            uint32_t len = rng() % 5 == 0 ? 255 + rng() % 70000 : rng() % 255;
            std::string payload(len, '\0');
            for (auto& c : payload) c = static_cast<char>(rng());
            st.bytes += framed(op, payload);
            st.want.push_back({op, len, static_cast<uint32_t>(crc32(0, reinterpret_cast<const uint8_t*>(payload.data()), len))});
        }
        return st;
    };
    const Stream sa = makeStream(1, 300), sb = makeStream(2, 500);
    auto feed = [](int fd, const std::string& bytes) {
        // Uneven writes, so that both pipelines cut across packet boundaries.
        size_t pos = 0, step = 1;
        while (pos < bytes.size()) {
            size_t n = std::min(bytes.size() - pos, step);
            ssize_t w = ::write(fd, bytes.data() + pos, n);
            if (w <= 0) return;
            pos += static_cast<size_t>(w);
            step = step * 7 % 100003 + 1;
        }
    };
    std::thread wa(feed, peerA.get(), std::cref(sa.bytes)), wb(feed, peerB.get(), std::cref(sb.bytes));
    wa.join();
    wb.join();

    // Each pipeline reports its last packet with its own sequence number.
    uint8_t reportA[PLOVA_ERROR_SIZE], reportB[PLOVA_ERROR_SIZE];
    ASSERT_TRUE(qortest::readExactly(peerA.get(), reportA, sizeof reportA, 30000));
    ASSERT_TRUE(qortest::readExactly(peerB.get(), reportB, sizeof reportB, 30000));
    uint64_t seqA, seqB;
    memcpy(&seqA, reportA + 8, 8);
    memcpy(&seqB, reportB + 8, 8);
    EXPECT_EQ(seqA, 300u);
    EXPECT_EQ(seqB, 500u);
    EXPECT_EQ(reportA[5], 7);
    EXPECT_EQ(reportB[6], 3);
    {
        std::lock_guard<std::mutex> g(recorder.m);
        EXPECT_EQ(recorder.perConnection[one.pio()], sa.want);
        EXPECT_EQ(recorder.perConnection[two.pio()], sb.want);
    }

    // The end of the first stream ends the first pipeline; the second goes on.
    peerA.reset();
    ASSERT_TRUE(qortest::waitUntil([&] { return sioEof(&one.pio()->sio); }, 30s));
    EXPECT_FALSE(sioEof(&two.pio()->sio));
    std::string more = framed(21, "still here");
    ASSERT_EQ(::write(peerB.get(), more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ASSERT_TRUE(waitCount(801));
    EXPECT_EQ(two.sequence(), 501u);
    EXPECT_EQ(one.sequence(), 300u);
    EXPECT_EQ(qortest::PlovaSession::brokenCount(), 1);
}

// Whether the read thread sleeps (in its event loop) with nothing left to read on
// the descriptor: it has taken in and handled every byte sent so far.
bool readStageIdle(int fd) {
    int pending = -1;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending != 0) return false;
    bool sleeping = false;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qor-read") continue;
        std::ifstream stat(base + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = all.rfind(')');
        sleeping = close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
    }
    if (dir) closedir(dir);
    return sleeping;
}

// A header announcing a packet of almost 4 GiB, then part of its payload and
// silence: the read stage holds only what has arrived.
TEST_F(Pipeline, ReadBufferFollowsWhatArrives) {
    PairedSession paired;
    ASSERT_TRUE(paired.ok());
    qortest::Fd& peer = paired.peer;
    qortest::PlovaSession& session = *paired.session;
    qortest::VmFigures before;
    const std::string bytes = std::string("\x01\xff\x00\xff\xff\xff", 6) + std::string(300000, 'p');
    std::thread writer([&] { ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size())); });
    writer.join();
    // Idle twice in a row: the last read has been cut, and nothing is under way.
    int idle = 0;
    ASSERT_TRUE(qortest::waitUntil([&] { return (idle = readStageIdle(session.pio()->sio.sock) ? idle + 1 : 0) >= 2; }, 30s));
    qortest::VmFigures after;
    EXPECT_LT(after.peak - before.peak, 64u << 20);
    EXPECT_LT(after.size, before.size + (64u << 20));
    EXPECT_EQ(recorder.count.load(), 0u);
    EXPECT_EQ(qortest::PlovaSession::brokenCount(), 0);
}

// A large packet sent in full, in 1-byte and in 64 KiB slices, reaches its handler
// whole, and the packet behind it is cut as usual.
TEST_F(Pipeline, LargePacketInSlicesReachesItsHandlerWhole) {
    struct {
        size_t slice, length;
    } cases[] = {{1, 300000}, {65536, 16u << 20}};
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slice);
        PairedSession paired;
        ASSERT_TRUE(paired.ok());
        qortest::Fd& peer = paired.peer;
        std::string payload(c.length, '\0');
        std::mt19937 rng(static_cast<uint32_t>(c.slice));
        for (auto& ch : payload) ch = static_cast<char>(rng());
        const std::string bytes = framed(12, payload) + framed(13, "after");
        std::thread writer([&] {
            for (size_t off = 0; off < bytes.size(); off += c.slice) {
                size_t n = std::min(c.slice, bytes.size() - off);
                if (::write(peer.get(), bytes.data() + off, n) != ssize_t(n)) return;
            }
        });
        EXPECT_TRUE(waitCount(seen + 2, 120s));
        writer.join();
        auto recs = recorder.snapshot();
        ASSERT_EQ(recs.size(), seen + 2);
        EXPECT_EQ(recs[seen], (Rec{12, static_cast<uint32_t>(c.length),
                                   static_cast<uint32_t>(crc32(0, reinterpret_cast<const uint8_t*>(payload.data()),
                                                               static_cast<uInt>(c.length)))}));
        EXPECT_EQ(recs[seen + 1].op, 13);
        seen += 2;
    }
}

// Read buffers go back to the read thread once their batches are done.  Framed
// 64 KiB packets (65,542 bytes, which fit a read buffer whole) are sent one at a
// time, each once the one before has been dispatched: three hundred of them need
// no more than a handful of fresh buffers, not one each.
TEST_F(Pipeline, ReadBuffersAreRecycled) {
    PairedSession paired;
    ASSERT_TRUE(paired.ok());
    qortest::Fd& peer = paired.peer;
    qortest::PlovaSession& session = *paired.session;
    const std::string packet = framed(11, std::string(65536, 'k'));
    ASSERT_EQ(packet.size(), 65542u);
    const int count = 300;
    for (int i = 0; i < count; i++) {
        ASSERT_EQ(::write(peer.get(), packet.data(), packet.size()), ssize_t(packet.size()));
        ASSERT_TRUE(waitCount(static_cast<size_t>(i) + 1)) << i;
    }
    const PlovaStageStats st = plovaStageStats(session.stages());
    EXPECT_GE(st.freshBuffers, 1u);
    EXPECT_LE(st.freshBuffers, 8u);
    auto recs = recorder.snapshot();
    ASSERT_EQ(recs.size(), size_t(count));
    for (const Rec& r : recs) ASSERT_EQ(r.len, 65536u);
}

// After dispatching, the engine thread lingers a moment before it waits while the
// decompress stage holds bundles, and the producers wake it only when nothing more
// follows.  Each case sends runs of one to twelve batches in one write, each run once
// the one before has been dispatched, with pauses of 0 to 600 us between them, so
// that batches land while the engine lingers, as its linger ends and after it
// waits; every batch must be dispatched without any further traffic to wake the
// engine.  The session is torn down right after its last batch, with the linger
// timer possibly still armed.
TEST_F(Pipeline, BatchesAroundTheEngineLingerAreNeverStranded) {
    struct Case {
        const char* name;
        int bundleEvery;  // every n-th batch is a bundle (1: all bundles); 0: none
    } cases[] = {{"bundles", 1}, {"plain packets", 0}, {"bundles and plain packets alternating", 2}};
    const int batches = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t seen = recorder.count.load();
        {
            PairedSession paired;
            ASSERT_TRUE(paired.ok());
            std::mt19937 rng(7);
            for (int i = 0; i < batches;) {
                std::string bytes;
                const int run = std::min(batches - i, 1 + int(rng() % 12));
                for (int k = 0; k < run; k++, i++) {
                    const bool bundle = c.bundleEvery && i % c.bundleEvery == 0;
                    const std::string inner = framed(21, std::to_string(i)) + framed(22, std::string(300, 'l'));
                    bytes += bundle ? lz4Bundle(inner) : inner;
                }
                ASSERT_EQ(::write(paired.peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
                ASSERT_TRUE(waitCount(seen + 2 * size_t(i), 10s)) << "a batch before " << i << " stranded";
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 600));
            }
        }
        auto recs = recorder.snapshot();
        ASSERT_EQ(recs.size(), seen + 2 * size_t(batches));
        for (int i = 0; i < batches; i++) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(recs[seen + 2 * size_t(i)],
                      (Rec{21, uint32_t(n.size()),
                           uint32_t(crc32(0, reinterpret_cast<const uint8_t*>(n.data()), uInt(n.size())))}))
                << i;
            ASSERT_EQ(recs[seen + 2 * size_t(i) + 1].op, 22) << i;
        }
    }
}

}  // namespace

namespace {

// A packet that a read leaves incomplete behind batches already cut from that read
// (which hold the read buffer with the read stage) is completed by the next reads,
// whether it stays in that buffer or moves to one of its own: the header or the
// payload split, a packet longer than the room left, batches of plain packets or a
// bundle in front, and a read buffer almost filled by the batch in front.
TEST_F(Pipeline, PacketsSplitBehindCutBatchesArriveWhole) {
    struct Case {
        const char* name;
        bool bundleLead;
        size_t leadLength;  // of each of three plain packets, or of the bundle's inner packets
        size_t length;      // of the split packet
        size_t split;       // bytes of it (with its header) in the first write
    } cases[] = {
        {"payload split, room left", false, 40, 20000, 5000},
        {"header split", false, 40, 1000, 3},
        {"longer than the room", false, 40, 300000, 60000},
        {"buffer almost full", false, 40000, 20000, 5000},
        {"bundle in front", true, 200, 20000, 5000},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedSession paired;
        ASSERT_TRUE(paired.ok());
        std::mt19937 rng(static_cast<uint32_t>(c.length + c.split));
        std::vector<Rec> want;
        auto packet = [&](uint8_t op, size_t len) {
            std::string p(len, '\0');
            for (auto& ch : p) ch = static_cast<char>(rng());
            want.push_back({op, static_cast<uint32_t>(len),
                            static_cast<uint32_t>(crc32(0, reinterpret_cast<const uint8_t*>(p.data()),
                                                        static_cast<uInt>(len)))});
            return framed(op, p);
        };
        std::string lead;
        if (c.bundleLead) {
            std::string inner;
            for (int i = 0; i < 100; i++) inner += packet(static_cast<uint8_t>(20 + i % 5), c.leadLength);
            lead = lz4Bundle(inner);
        } else {
            for (int i = 0; i < 3; i++) lead += packet(static_cast<uint8_t>(30 + i), c.leadLength);
        }
        const size_t leadPackets = want.size();
        std::string rest = packet(40, c.length);
        rest += packet(41, 7);
        ASSERT_LT(c.split, rest.size());
        const std::string first = lead + rest.substr(0, c.split);
        ASSERT_EQ(::write(paired.peer.get(), first.data(), first.size()), ssize_t(first.size()));
        // The packets in front are dispatched before the rest is sent, so that the
        // split packet waits behind them in the same read.
        ASSERT_TRUE(waitCount(seen + leadPackets));
        std::thread writer([&] { writeFrom(paired.peer.get(), rest, c.split); });
        expectNext(&seen, want, &writer);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(recorder.badTimes.load(), 0);
}

// A read that fills the read buffer's room with whole packets exactly: the next
// receive of the same event finds nothing, and the buffer it was given stays with
// the stage (LeakSanitizer reports it at exit otherwise).  The bytes are in the
// socket before the stage starts, so that its first receive takes them all.
TEST_F(Pipeline, ReadThatFillsTheBufferExactlyLosesNoBuffer) {
    DynaBuf probe = bufReserve(nullptr, PLOVA_BUFFER_SIZE);
    ASSERT_NE(probe, nullptr);
    const size_t room = bufSize(probe);
    free(probe);
    std::vector<Rec> want;
    std::string bytes;
    auto add = [&](uint8_t op, size_t len) {
        std::string p(len, static_cast<char>(op));
        want.push_back({op, static_cast<uint32_t>(len),
                        static_cast<uint32_t>(crc32(0, reinterpret_cast<const uint8_t*>(p.data()),
                                                    static_cast<uInt>(len)))});
        bytes += framed(op, p);
    };
    while (room - bytes.size() >= 1006 + 300) add(21, 1000);
    add(22, room - bytes.size() - 6);  // the long-length header: 6 bytes
    ASSERT_EQ(bytes.size(), room);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    qortest::Fd peer(sv[1]);
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    qortest::PlovaSession session(sv[0], true, &layer);
    ASSERT_TRUE(session.ok());
    ASSERT_TRUE(waitCount(want.size()));
    add(23, 5);  // and a packet after the lull
    const std::string after = bytes.substr(room);
    ASSERT_EQ(::write(peer.get(), after.data(), after.size()), ssize_t(after.size()));
    ASSERT_TRUE(waitCount(want.size()));
    EXPECT_EQ(recorder.snapshot(), want);
}

// Plain packets that arrive while the decompress thread still expands an earlier
// bundle must wait behind it, and plain packets that arrive while it is idle may
// skip it: either way the handlers see the stream's order.  Bundles of 64 KiB of
// packets alternate with runs of plain packets, written in one go (batches mix
// both) and item by item (every batch is a bundle or a run), in both orders of the
// first item.
TEST_F(Pipeline, PlainPacketsNeverOvertakeBundles) {
    struct Case {
        const char* name;
        bool itemByItem;
        bool bundleFirst;
    } cases[] = {{"one write", false, true}, {"item by item", true, true}, {"item by item, plain first", true, false}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairedSession paired;
        ASSERT_TRUE(paired.ok());
        std::mt19937 rng(7);
        std::vector<std::string> items;
        std::vector<Rec> want;
        auto packet = [&](uint8_t op, size_t len, std::string* into) {
            std::string p(len, '\0');
            for (size_t i = 0; i < len; i++) p[i] = static_cast<char>(i % 7 == 0 ? rng() : op);
            *into += framed(op, p);
            want.push_back({op, static_cast<uint32_t>(len),
                            static_cast<uint32_t>(crc32(0, reinterpret_cast<const uint8_t*>(p.data()),
                                                        static_cast<uInt>(len)))});
        };
        for (int group = 0; group < 120; group++) {
            const bool bundleNow = (group % 2 == 0) == c.bundleFirst;
            std::string item;
            if (bundleNow) {
                std::string inner;
                while (inner.size() < 60000) packet(static_cast<uint8_t>(20 + rng() % 10), 100 + rng() % 1500, &inner);
                item = lz4Bundle(inner);
            } else {
                for (int i = 0, n = 1 + static_cast<int>(rng() % 5); i < n; i++)
                    packet(static_cast<uint8_t>(40 + rng() % 10), rng() % 300, &item);
            }
            items.push_back(item);
        }
        std::thread writer([&] {
            std::string all;
            for (const auto& it : items) {
                if (!c.itemByItem) {
                    all += it;
                    continue;
                }
                if (::write(paired.peer.get(), it.data(), it.size()) != ssize_t(it.size())) return;
            }
            writeFrom(paired.peer.get(), all, 0);
        });
        expectNext(&seen, want, &writer, 60s);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(recorder.badTimes.load(), 0);
}

}  // namespace
