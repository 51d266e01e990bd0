// The engine's display entries against the scripted server: a recording display
// record sees each entry once, in the order of a session's life and with the values
// the engine has; a display that cannot be prepared ends the start before anything is
// sent, a display that went away during the start ends it too; the display's root
// sizes and device facts reach the RegisterDevice document; the trace start carries
// the display's comment; the display's own local records reach it whole; the abort
// flushes, asks for the quit geometry and closes the display once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/engine_display.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "support/fake_server.h"
#include "support/server_log.h"
#include "support/test_util.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

std::mutex callsLock;
std::vector<std::string> calls;
int prepareResult = 1;
int aliveResult = 1;
uint32_t maskSeen = 0;
std::vector<std::vector<uint8_t>> localRecords;
bool engineThreadSawStart = false;

void note(const std::string& name) {
    std::lock_guard<std::mutex> g(callsLock);
    // A flush comes after every draw slice: only its first in a row is kept.
    if (name == "flush" && !calls.empty() && calls.back() == "flush") return;
    calls.push_back(name);
}

std::vector<std::string> callsNow() {
    std::lock_guard<std::mutex> g(callsLock);
    return calls;
}

size_t countOf(const std::string& name) {
    std::lock_guard<std::mutex> g(callsLock);
    size_t n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
}

EngineDisplayOps recordingOps() {
    EngineDisplayOps ops{};
    ops.prepareDisplay = [](std::string* error) {
        note("prepareDisplay");
        // A prepared display tells its own extensions: this one has SHAPE and RENDER.
        xdt.supportShape = xdt.supportRender = 1;
        if (!prepareResult) *error = "Failed to connect host X server : :77";
        return prepareResult;
    };
    ops.setResourceIdMask = [](uint32_t mask) {
        note("setResourceIdMask");
        maskSeen = mask;
    };
    ops.displayAlive = [] {
        note("displayAlive");
        return aliveResult;
    };
    ops.engineStarted = [](PioPtr pio) {
        note("engineStarted");
        engineThreadSawStart = pio != nullptr && pthread_equal(pthread_self(), xdt.context->thread_id);
    };
    ops.flush = [] { note("flush"); };
    ops.closeDisplay = [] { note("closeDisplay"); };
    ops.quitGeometry = [](int out[5]) {
        note("quitGeometry");
        const int g[5] = {11, 22, 640, 480, 3};
        memcpy(out, g, sizeof g);
        return true;
    };
    ops.applyLocalRecord = [](PioPtr, const uint8_t* rec, uint32_t len) {
        note("applyLocalRecord");
        std::lock_guard<std::mutex> g(callsLock);
        localRecords.emplace_back(rec, rec + len);
        return false;
    };
    ops.profileReloaded = [] { note("profileReloaded"); };
    ops.negotiationConfigured = [](PioPtr) { note("negotiationConfigured"); };
    ops.computeRootSizes = [] {
        note("computeRootSizes");
        xdt.width.wm_single = 800;
        xdt.height.wm_single = 600;
        xdt.width.wm_multiple = xdt.width.wm_fullscreen = 1600;
        xdt.height.wm_multiple = xdt.height.wm_fullscreen = 900;
        return true;
    };
    ops.fillDeviceFacts = [](DeviceFacts* f) {
        note("fillDeviceFacts");
        f->cursorWidth = f->cursorHeight = 48;
        f->depth = 16;
        f->visuals = {{24, 4}, {32, 4}};
        f->extensions = {"BIG-REQUESTS", "XKEYBOARD"};
        f->monitors = std::vector<DeviceMonitor>{{0, 0, 800, 600, 0, 0, true}, {800, -10, 800, 600, 211, 158, false}};
        f->workArea = std::make_pair(780, 560);
        f->windowManagerLine = "Window Manager: unknown";
        f->vidModeForm = VidModeForm::Object;
    };
    ops.traceHostComment = [](char* text, size_t size) {
        note("traceHostComment");
        return snprintf(text, size, "Host X server: %.979s version %lu", "Test Vendor", 12101011ul);
    };
    return ops;
}

using qortest::freeAll;
using qortest::logObjects;
using qortest::requestsOf;

double numberAt(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

class EngineDisplaySeams : public ::testing::Test {
protected:
    void SetUp() override {
        engineGuiCalls = EngineGuiCalls{};
        engineGuiCalls.ShowMessage = [](void*, int, int, const char*) {};
        saved_ = engineDisplayOps;
        engineDisplayOps = recordingOps();
        {
            std::lock_guard<std::mutex> g(callsLock);
            calls.clear();
            localRecords.clear();
        }
        prepareResult = aliveResult = 1;
        maskSeen = 0;
        engineThreadSawStart = false;
        auto_reconnect = AR_UNUSED;
        error_buf[0] = 0;
    }
    void TearDown() override {
        engine_shutdown();
        engineDisplayOps = saved_;
        engineGuiCalls = EngineGuiCalls{};
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        SetProxyConnectionTimeout(30000);
        auto_reconnect = -1;
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
    static std::string addressOf(const FakeSessionServer& server) {
        return "127.0.0.1:" + std::to_string(server.port());
    }
    static EngineSignal waitSignal(SignalType type, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            while (EngineSignal s = engine2gui_signal()) {
                if (s->type == type) return s;
                engineSignalFree(s);
            }
            std::this_thread::sleep_for(2ms);
        }
        return nullptr;
    }
    EngineDisplayOps saved_{};
};

TEST_F(EngineDisplaySeams, ASessionCallsEachEntryInOrderWithTheEnginesValues) {
    FakeSessionServer server(R"([{"op":"setup","mask":2097151},
        {"op":"query_desktop","config":{"Width":1024,"Height":768}},
        {"op":"register_device","accept":true},
        {"op":"expect","minor":3},{"op":"expect","minor":12},
        {"op":"expect","minor":31,"timeout":20},{"op":"drain","timeout":10}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    EXPECT_EQ(maskSeen, 2097151u);
    EngineSignal negotiated = waitSignal(GUI_NEGOTIATED, 20s);
    ASSERT_NE(negotiated, nullptr);
    engineSignalFree(negotiated);
    EXPECT_TRUE(engineThreadSawStart);

    // The trace start, then one record of each of the display's own codes.
    EngineNotify trace{};
    trace.type = GUI_TRACE_START;
    engine_notify(&trace);
    for (uint8_t code = 0; code <= 6; code++) {
        auto* b = static_cast<DynaBuf>(calloc(1, sizeof(_DynaBuf) + 8));
        b->len = b->size = 8;
        b->buf[1] = code;
        b->buf[4] = static_cast<uint8_t>(0xA0 + code);
        EngineNotify n{};
        n.type = DATA_BUF;
        n.u.dataBuf = b;
        engine_notify(&n);
    }
    ASSERT_TRUE(qortest::waitUntil([] { return countOf("applyLocalRecord") == 7; }, 10s));
    ASSERT_TRUE(qortest::waitUntil([&] {
        std::vector<cJSON*> t = requestsOf(server, 35);
        const bool two = t.size() == 2;
        freeAll(t);
        return two;
    }, 20s));

    // The abort: the flush first, GUI_QUIT with the display's geometry, one close.
    {
        PioPtr pio = pioGet();
        _AbortDDX(pio, QOR_ABORT_BROKEN);
        _AbortDDX(pio, QOR_ABORT_BROKEN);  // a second abort adds nothing
        pioCleanupRelease(&pio);
    }
    EngineSignal quit = waitSignal(GUI_QUIT, 5s);
    ASSERT_NE(quit, nullptr);
    const int want[6] = {QOR_ABORT_BROKEN, 11, 22, 640, 480, 3};
    const int got[6] = {quit->u.geometry.code, quit->u.geometry.x, quit->u.geometry.y,
                        quit->u.geometry.width, quit->u.geometry.height, quit->u.geometry.bw};
    EXPECT_EQ(std::vector<int>(got, got + 6), std::vector<int>(want, want + 6));
    engineSignalFree(quit);
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);
    EXPECT_EQ(countOf("closeDisplay"), 1u);

    // Order of the first calls of each entry (the flushes, which come after every
    // batch of requests, apart).
    std::vector<std::string> firsts;
    for (const std::string& c : callsNow())
        if (c != "flush" && std::find(firsts.begin(), firsts.end(), c) == firsts.end()) firsts.push_back(c);
    const std::vector<std::string> order = {"prepareDisplay", "setResourceIdMask", "displayAlive", "engineStarted",
                                            "profileReloaded", "negotiationConfigured", "computeRootSizes",
                                            "fillDeviceFacts", "traceHostComment", "applyLocalRecord",
                                            "quitGeometry", "closeDisplay"};
    EXPECT_EQ(firsts, order);
    // The GUI's records are followed by a flush; within the abort the flush comes
    // before the quit geometry and the close after it.
    const std::vector<std::string> all = callsNow();
    const auto local = std::find(all.begin(), all.end(), "applyLocalRecord");
    EXPECT_NE(std::find(local, all.end(), "flush"), all.end());
    const auto q = std::find(all.begin(), all.end(), "quitGeometry");
    ASSERT_NE(q, all.end());
    EXPECT_EQ(*(q - 1), "flush");
    EXPECT_NE(std::find(q, all.end(), "closeDisplay"), all.end());
    for (std::string once : {"prepareDisplay", "setResourceIdMask", "displayAlive", "engineStarted",
                             "computeRootSizes", "fillDeviceFacts", "quitGeometry"})
        EXPECT_EQ(countOf(once), 1u) << once;

    // The display's records arrive whole, in order.
    {
        std::lock_guard<std::mutex> g(callsLock);
        ASSERT_EQ(localRecords.size(), 7u);
        for (size_t i = 0; i < 7; i++) {
            ASSERT_EQ(localRecords[i].size(), 8u);
            EXPECT_EQ(localRecords[i][1], i);
            EXPECT_EQ(localRecords[i][4], 0xA0 + i);
        }
    }

    // The trace start carries the version and the display's comment.
    std::vector<cJSON*> comments = requestsOf(server, 35);
    ASSERT_EQ(comments.size(), 2u);
    auto text = [](cJSON* o) {
        return std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(o, "request"), "text")->valuestring);
    };
    EXPECT_EQ(text(comments[0]), "client version: 12.5.4.9877\n");
    EXPECT_EQ(text(comments[1]), "Host X server: Test Vendor version 12101011");
    freeAll(comments);

    // The device document: the display's sizes and facts, in the server's key order.
    std::vector<cJSON*> reg = requestsOf(server, 2);
    ASSERT_EQ(reg.size(), 1u);
    const cJSON* request = cJSON_GetObjectItem(reg[0], "request");
    std::vector<std::string> keys;
    cJSON* k = nullptr;
    cJSON_ArrayForEach(k, cJSON_GetObjectItem(request, "keys")) keys.push_back(k->valuestring);
    std::vector<std::string> wantKeys = {"root multiple", "root single", "root full screen", "monitors",
                                         "cursor size", "depth", "backing stores", "render version major",
                                         "render version minor", "visuals", "extensions", "host username",
                                         "version", "versions", "vid mode", "desktop info", "desktop hostname",
                                         "desktop OS", "work area", "networks", "device capabilities",
                                         "video capabilities"};
    // Without a network interface up the key is left out on both sides.
    if (std::find(keys.begin(), keys.end(), "networks") == keys.end())
        wantKeys.erase(std::find(wantKeys.begin(), wantKeys.end(), "networks"));
    EXPECT_EQ(keys, wantKeys);
    const cJSON* d = cJSON_GetObjectItem(request, "device");
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(d, "root single"), "width"), 800);
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(d, "root full screen"), "height"), 900);
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(d, "cursor size"), "width"), 48);
    EXPECT_EQ(numberAt(d, "depth"), 16);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(d, "visuals")), 2);
    const cJSON* monitors = cJSON_GetObjectItem(d, "monitors");
    ASSERT_EQ(cJSON_GetArraySize(monitors), 2);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(cJSON_GetArrayItem(monitors, 0), "primary")));
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(monitors, 0), "widthMM"), nullptr);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(monitors, 1), "primary"), nullptr);
    EXPECT_EQ(numberAt(cJSON_GetArrayItem(monitors, 1), "y"), -10);
    EXPECT_EQ(numberAt(cJSON_GetArrayItem(monitors, 1), "heightMM"), 158);
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(d, "work area"), "width"), 780);
    // The object form, made up from the root the display worked out for the session's
    // window mode (multiple windows by default).
    const cJSON* vid = cJSON_GetObjectItem(d, "vid mode");
    ASSERT_TRUE(cJSON_IsObject(vid));
    EXPECT_EQ(numberAt(cJSON_GetArrayItem(cJSON_GetObjectItem(vid, "modes"), 0), "h display"), 1600);
    const std::string info = cJSON_GetObjectItem(d, "desktop info")->valuestring;
    EXPECT_EQ(info.substr(info.size() - strlen("\nWindow Manager: unknown")), "\nWindow Manager: unknown");
    freeAll(reg);
}

TEST_F(EngineDisplaySeams, ADisplayThatCannotBePreparedEndsTheStartBeforeTheSetUp) {
    prepareResult = 0;
    FakeSessionServer server(R"([{"op":"drain","timeout":3}])");
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
    EXPECT_STREQ(engine_start_error_string(), "Failed to connect host X server : :77");
    EXPECT_EQ(xdt.engine_started, 0u);
    ASSERT_EQ(server.wait(), 0);
    // The server saw a connection and nothing on it.
    std::vector<cJSON*> setups = logObjects(server, "setup");
    EXPECT_TRUE(setups.empty());
    freeAll(setups);
    std::vector<cJSON*> requests = logObjects(server, "request");
    EXPECT_TRUE(requests.empty());
    freeAll(requests);
    EXPECT_EQ(callsNow(), std::vector<std::string>{"prepareDisplay"});
}

TEST_F(EngineDisplaySeams, ADisplayGoneDuringTheStartEndsIt) {
    aliveResult = 0;
    FakeSessionServer server(R"([{"op":"setup"},{"op":"expect","minor":1},{"op":"drain","timeout":5}])");
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_NO_ADDRESS);
    EXPECT_EQ(xdt.engine_started, 0u);
    EXPECT_EQ(xdt.context, nullptr);
    ASSERT_EQ(server.wait(), 0);
    EXPECT_EQ(countOf("engineStarted"), 0u);
}

}  // namespace
