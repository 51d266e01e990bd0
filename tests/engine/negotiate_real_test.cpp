// The whole road against the scripted server on loopback: engine start, the
// QueryDesktop reply's configuration, RegisterDevice with the device document
// checked against the system's own tools, the accept (at once or after the user's
// choice), ClientReady, Plova packets at a recording handler table and the first
// keep-alive; directly and through tinyproxy with the cookie and session TLS.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/client_log.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/device_info.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "engine/proxy_manager.h"
#include "engine/proxy_tunnel.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/sio.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "support/fake_server.h"
#include "support/server_log.h"
#include "support/http_proxy.h"
#include "support/tls_pki.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;
using qortest::testPki;

// ---- A handler table that records what it is given ----------------------------------

std::mutex recLock;
// Filled by the handlers while the test's thread polls it, so every access holds recLock.
std::vector<std::pair<int, uint32_t>> received;  // opcode, payload length

// A handler is not told its opcode, so each opcode gets its own instantiation with the number
// built in. Only the length is kept, not the payload.
template <int Op>
int recordPacket(PioPtr, const uint8_t*, uint32_t size, uint64_t, uint64_t) {
    std::lock_guard<std::mutex> g(recLock);
    received.emplace_back(Op, size);
    return 0;
}

// The table is static because the engine keeps using it after this returns. Only opcodes 5 and 6
// have an entry, which leaves opcode 9 free to serve as the packet without a handler.
const PlovaHandlerLayer* recordingLayer() {
    static PlovaHandlerLayer layer = [] {
        PlovaHandlerLayer l{};
        l.plovaVector[5] = recordPacket<5>;
        l.plovaVector[6] = recordPacket<6>;
        return l;
    }();
    return &layer;
}

size_t receivedCount(int op) {
    std::lock_guard<std::mutex> g(recLock);
    size_t n = 0;
    for (const auto& r : received) n += r.first == op;
    return n;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Nothing is escaped, so the path must contain no quote or backslash to stay valid JSON.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

using qortest::logObjects;
using qortest::requestOf;

// The log entry is a tree the caller owns. Here it is freed at once and only whether there was one
// is reported, which makes this usable as a polling condition.
bool hasRequest(const FakeSessionServer& server, int minor) {
    cJSON* r = requestOf(server, minor);
    cJSON_Delete(r);
    return r != nullptr;
}

// A missing or non-numeric value gives -1, which none of the expectations here accept, so an
// absent field fails its check instead of crashing.
double numberAt(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

// Interfaces that are up and running and not loopback, with their addresses, as
// `ip -j addr` lists them.
std::map<std::string, std::set<std::string>> networksFromIp() {
    std::map<std::string, std::set<std::string>> out;
    std::string text;
    // A failed command gives an empty map, which then differs from the device document unless that
    // lists no network either.
    if (qortest::runCommand("ip -j addr", &text) != 0) return out;
    cJSON* list = cJSON_Parse(text.c_str());
    cJSON* i = nullptr;
    cJSON_ArrayForEach(i, list) {
        std::set<std::string> flags;
        cJSON* f = nullptr;
        cJSON_ArrayForEach(f, cJSON_GetObjectItem(i, "flags")) flags.insert(f->valuestring);
        // IFF_RUNNING is what ip shows as LOWER_UP (or an unknown operstate that is up).
        if (!flags.count("UP") || flags.count("LOOPBACK") || !flags.count("LOWER_UP")) continue;
        const std::string name = cJSON_GetObjectItem(i, "ifname")->valuestring;
        cJSON* a = nullptr;
        cJSON_ArrayForEach(a, cJSON_GetObjectItem(i, "addr_info")) {
            const cJSON* local = cJSON_GetObjectItem(a, "local");
            // The entry is created with its first address, so an interface that is up but has no
            // address does not appear at all.
            if (cJSON_IsString(local)) out[name].insert(local->valuestring);
        }
    }
    cJSON_Delete(list);
    return out;
}

std::string osPrettyName() {
    std::string text = qortest::readFile("/etc/os-release");
    const size_t at = text.find("PRETTY_NAME=");
    if (at == std::string::npos) return "";
    // 12 is the length of "PRETTY_NAME=". If the file has no newline after it, the length becomes
    // huge and substr stops at the end of the text.
    std::string v = text.substr(at + 12, text.find('\n', at) - at - 12);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

std::string glxinfoField(const std::string& display, const std::string& field) {
    std::string out;
    qortest::runCommand("DISPLAY=" + display + " glxinfo -i -B 2>/dev/null", &out);
    const std::string key = field + ": ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "<none>";
    return out.substr(at + key.size(), out.find('\n', at) - at - key.size());
}

// The engine keeps its state in process-wide variables, so each test starts from known values and
// TearDown restores them. The recording table goes in before the test body starts the engine.
class Negotiation : public ::testing::Test {
protected:
    void SetUp() override {
        engineGuiCalls = EngineGuiCalls{};
        auto_reconnect = AR_UNUSED;
        error_buf[0] = 0;
        {
            std::lock_guard<std::mutex> g(recLock);
            received.clear();
        }
        plovaInstallHandlerLayer(recordingLayer());
        const char* d = getenv("DISPLAY");
        savedDisplay_ = d ? d : "";
        hadDisplay_ = d != nullptr;
        // A signal left over from an earlier test would otherwise be taken for one of this
        // session.
        drainSignals();
        if (getenv("QOR_TEST_LOG")) kpzSetLogCallback([](const char* t, int n) { fwrite(t, 1, size_t(n), stderr); });
    }
    void TearDown() override {
        // The engine stops first, since its threads may use the handlers and settings reset below.
        // After a test that passed this is a second shutdown; after a failed assertion it is the
        // one that ends the session.
        engine_shutdown();
        plovaInstallHandlerLayer(nullptr);
        engineGuiCalls = EngineGuiCalls{};
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        SetProxyConnectionTimeout(30000);
        auto_reconnect = -1;
        HTTPProxyChainReset();
        pszRemember_Username[0] = 0;
        if (hadDisplay_)
            setenv("DISPLAY", savedDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        drainSignals();
        // Set as the last step of useTls, so this runs only after a complete TLS set-up.
        if (tls_) {
            KSW_Exit();
            CONFIGsetSSLAvailable(0);
        }
    }
    static void drainSignals() {
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }
    // Waits for a signal of the type (others are dropped); null on time-out.
    static EngineSignal waitSignal(SignalType type, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            // The queue is emptied before each sleep. The matching signal goes to the caller, who
            // must free it, while those ahead of it are lost, so a test has to wait for signals in
            // the order they are raised.
            while (EngineSignal s = engine2gui_signal()) {
                if (s->type == type) return s;
                engineSignalFree(s);
            }
            std::this_thread::sleep_for(2ms);
        }
        return nullptr;
    }
    // A fatal assertion in a helper leaves only the helper, so a failure here is recorded but the
    // calling test carries on.
    void useTls() {
        ASSERT_TRUE(testPki().ok);
        ASSERT_EQ(SSLIOInit(), 1);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_TICKET);
        KSW_set_client_context(ctx);
        SSL_CTX_free(ctx);
        // Pins the certificate "leafA", the same one the server script must present, or the
        // session's handshake is refused.
        SSLIOSetFingerPrint(qortest::sha256Hex(testPki().cert("leafA")).c_str());
        CONFIGsetSSLAvailable(1);
        tls_ = true;
    }
    // Gives two JSON members without braces, to be spliced into a step of the server's script.
    static std::string pki(const std::string& name) {
        return "\"cert\":" + quoted(testPki().cert(name)) + ",\"key\":" + quoted(testPki().key(name));
    }
    static std::string addressOf(const FakeSessionServer& server) {
        return "127.0.0.1:" + std::to_string(server.port());
    }

    std::string savedDisplay_;
    bool hadDisplay_ = false;
    bool tls_ = false;
};

// The RegisterDevice document as the server received it.
struct Received {
    cJSON* log = nullptr;
    const cJSON* request() const { return cJSON_GetObjectItem(log, "request"); }
    const cJSON* device() const { return cJSON_GetObjectItem(request(), "device"); }
    // The struct owns the whole log tree, and request() and device() point into it. It must
    // therefore outlive what they return and must not be copied, as each copy would delete the
    // tree.
    ~Received() { cJSON_Delete(log); }
};

TEST_F(Negotiation, DirectRoadToPlovaModeWithTheDeviceDocument) {
    qortest::XvfbServer xvfb;
    // Indirect GLX has to be enabled, because both the engine's probe and glxinfo -i read the
    // renderer through it.
    ASSERT_TRUE(xvfb.start({"+iglx", "-screen", "0", "1024x768x24"})) << xvfb.log();
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    strcpy(pszRemember_Username, "bob");
    // The packet behind the RegisterDevice reply arrives in the same write.
    FakeSessionServer server(R"([{"op":"setup"},
        {"op":"query_desktop","deflate":true,"config":{"Width":1024,"Height":768,"ConnectionTimeout":20}},
        {"op":"register_device","accept":true,"packets":[{"opcode":5,"len":10,"seed":1}]},
        {"op":"expect","minor":3},{"op":"expect","minor":12},
        {"op":"send","packets":[{"opcode":6,"len":300,"seed":2,"repeat":3}]},
        {"op":"expect","minor":79,"timeout":20},{"op":"drain","timeout":30}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    EngineSignal negotiated = waitSignal(GUI_NEGOTIATED, 20s);
    ASSERT_NE(negotiated, nullptr);
    engineSignalFree(negotiated);
    // Waits for both kinds of packet, so the look at the first entry below never meets an empty
    // list.
    ASSERT_TRUE(qortest::waitUntil([] { return receivedCount(5) == 1 && receivedCount(6) == 3; }, 20s));
    {
        std::lock_guard<std::mutex> g(recLock);
        // The bytes that arrived together with the RegisterDevice reply must reach the packet
        // reader, and before anything sent later.
        EXPECT_EQ(received.front(), std::make_pair(5, 10u));
    }
    {
        // The connection is borrowed while the engine is running and given back within this block,
        // before the shutdown below.
        PioPtr pio = pioGet();
        ASSERT_NE(pio, nullptr);
        EXPECT_EQ(pio->state, PIO_STATE_PLOVA);
        EXPECT_EQ(pio->sio.flush_margin, 8192);
        pioCleanupRelease(&pio);
    }
    EXPECT_EQ(was_client_ready_for_autoreconnect, 1);
    EXPECT_EQ(xdt.width.wm_single, 1024);
    // 768 pixels at 100 dpi are 195.07 mm and 1024 are 260.1 mm, each with its fraction dropped;
    // the document's widthMM below is checked against the same scale.
    EXPECT_EQ(xdt.mmheight.wm_fullscreen, 195);
    // The keep-alive comes about 5 s after the switch.
    ASSERT_TRUE(qortest::waitUntil([&] { return hasRequest(server, 79); }, 20s));
    // The script's last step drains the connection, so the engine has to leave before the server
    // is waited for. The requests are read from the log after that.
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);

    cJSON* setupLog = logObjects(server, "setup").at(0);
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(setupLog, "setup"), "len"), 24);
    cJSON_Delete(setupLog);
    Received reg{requestOf(server, 2)};
    ASSERT_NE(reg.log, nullptr);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItem(reg.request(), "deflated")));
    EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItem(reg.request(), "big")));
    std::vector<std::string> keys;
    cJSON* k = nullptr;
    cJSON_ArrayForEach(k, cJSON_GetObjectItem(reg.request(), "keys")) keys.push_back(k->valuestring);
    const std::vector<std::string> want = {
        "root multiple", "root single", "root full screen", "cursor size", "depth", "backing stores",
        "render version major", "render version minor", "visuals", "extensions", "login username",
        "host username", "version", "versions", "vid mode", "desktop info", "desktop hostname", "desktop OS",
        "networks", "device capabilities", "video capabilities"};
    // Compared as a list, so the order of the keys in the document counts as well as their names.
    EXPECT_EQ(keys, want);
    const cJSON* d = reg.device();
    std::string host, user;
    ASSERT_EQ(qortest::runCommand("hostname -s", &host), 0);
    ASSERT_EQ(qortest::runCommand("id -un", &user), 0);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(d, "desktop hostname")->valuestring), host);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(d, "host username")->valuestring), trimmed(user));
    EXPECT_STREQ(cJSON_GetObjectItem(d, "login username")->valuestring, "bob");
    const cJSON* sys = cJSON_GetObjectItem(cJSON_GetObjectItem(d, "versions"), "system");
    EXPECT_EQ(std::string(cJSON_GetObjectItem(sys, "version")->valuestring), osPrettyName());
    const cJSON* video = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(d, "versions"), "video"), 0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(video, "name")->valuestring),
              glxinfoField(xvfb.display(), "OpenGL renderer string"));
    EXPECT_EQ(std::string(cJSON_GetObjectItem(video, "version")->valuestring),
              glxinfoField(xvfb.display(), "OpenGL version string"));
    std::map<std::string, std::set<std::string>> nets;
    cJSON* n = nullptr;
    cJSON_ArrayForEach(n, cJSON_GetObjectItem(d, "networks")) {
        cJSON* a = nullptr;
        // Each member of "networks" is named after its interface and holds a list of addresses.
        // Sets make the comparison with ip independent of the order in which either side lists
        // them.
        cJSON_ArrayForEach(a, n) nets[n->string].insert(a->valuestring);
    }
    EXPECT_EQ(nets, networksFromIp());
    const cJSON* single = cJSON_GetObjectItem(d, "root single");
    EXPECT_EQ(numberAt(single, "width"), 1024);
    EXPECT_EQ(numberAt(single, "widthMM"), 260);

    cJSON* accept = requestOf(server, 3);
    cJSON* ready = requestOf(server, 12);
    cJSON* keep = requestOf(server, 79);
    ASSERT_TRUE(accept && ready && keep);
    // The bytes are 0x80, the minor code and a little-endian length in units of four bytes: minor
    // 3 with length 1 is a bare header, and ClientReady differs only in its minor code 12.
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(accept, "request"), "hex")->valuestring, "80030100");
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(ready, "request"), "hex")->valuestring, "800c0100");
    const double sinceReady = numberAt(cJSON_GetObjectItem(keep, "request"), "t") -
                              numberAt(cJSON_GetObjectItem(ready, "request"), "t");
    // Both times come from the server's log, so they share a clock. 4.5 leaves slack below the
    // nominal five seconds, and two missing times would give -1 minus -1, which fails.
    EXPECT_GT(sinceReady, 4.5);
    cJSON_Delete(accept);
    cJSON_Delete(ready);
    cJSON_Delete(keep);
}

// Through tinyproxy with the cookie: the pre-handshake asks for TLS, the session
// runs over TLS with the pinned certificate, the server wants a confirmation, and
// the user's choice goes out from the engine thread.  The packets then come as
// many small TLS records per TCP write; the packet without a handler at their end
// must still be reported, so nothing waits unread in the TLS layer.
TEST_F(Negotiation, TinyproxyCookieSessionTlsAndTheUsersChoice) {
    useTls();
    qortest::HttpProxy tiny(qortest::HttpProxy::Tinyproxy);
    ASSERT_TRUE(tiny.start()) << tiny.log();
    unsetenv("DISPLAY");
    // The cookie step and the session step present the same certificate, the one useTls has
    // pinned.
    const std::string cred = pki("leafA");
    FakeSessionServer server(R"([{"op":"pm_probe"},{"op":"pm_cookie",)" + cred + R"(},
        {"op":"session_tls",)" + cred + R"(,"record":61},{"op":"setup"},
        {"op":"query_desktop","config":{"Width":800,"Height":600}},
        {"op":"register_device","accept":false,"unmatch":6,"message":"Confirm the session"},
        {"op":"expect","minor":3},{"op":"expect","minor":12},
        {"op":"send","packets":[{"opcode":5,"len":40,"seed":1,"repeat":2500},{"opcode":9,"len":3}]},
        {"op":"expect","minor":89,"timeout":20},{"op":"drain","timeout":30}])");
    ASSERT_GT(server.port(), 0);
    setHTTPProxyServer(tiny.address().c_str());
    ASSERT_EQ(engine_start(addressOf(server).c_str(), "cookie-1", nullptr, 0), ENGINE_START_OK) << error_buf;
    // The server's reply did not accept the device at once, so the engine raises this question
    // with the server's text and holds back the accept until the choice is notified.
    EngineSignal ask = waitSignal(GUI_SESSION, 20s);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->u.sessionConfirm.unmatch, 6u);
    EXPECT_STREQ(ask->u.sessionConfirm.msg, "Confirm the session");
    engineSignalFree(ask);
    // Data flows only after the choice; answering it must not abort.
    EngineNotify choice{};
    choice.type = GUI_SESSION;
    // Any value that can be recognised in the accept request will do, except 1, which ends the
    // session.
    choice.u.choice = 7;
    engine_notify(&choice);
    EXPECT_TRUE(qortest::waitUntil([] { return receivedCount(5) == 2500; }, 30s)) << receivedCount(5);
    // Opcode 9 comes last in the stream and has no handler, so its report shows that the reader
    // got to the very end of the data.
    ASSERT_TRUE(qortest::waitUntil([&] { return hasRequest(server, 89); }, 30s));
    EXPECT_EQ(xdt.aborted, 0u);
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);
    cJSON* tls = logObjects(server, "session_tls").at(0);
    EXPECT_NE(std::string(cJSON_GetObjectItem(cJSON_GetObjectItem(tls, "session_tls"), "version")->valuestring)
                  .find("TLS"),
              std::string::npos);
    cJSON_Delete(tls);
    cJSON* accept = requestOf(server, 3);
    ASSERT_NE(accept, nullptr);
    // Length 2 here, in units of four bytes: the header and then the choice 7 as a little-endian
    // 32-bit number.
    EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetObjectItem(accept, "request"), "hex")->valuestring, "8003020007000000");
    cJSON_Delete(accept);
    cJSON* report = requestOf(server, 89);
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(report, "request"), "opcode"), 9);
    cJSON_Delete(report);
    // The session would also work over a direct loopback connection, so the proxy's own log has to
    // prove that it was used.
    EXPECT_NE(tiny.accessLog().find("CONNECT " + addressOf(server)), std::string::npos) << tiny.accessLog();
}

// Choice 1 ends the session with reason 3 and sends nothing more; an empty
// configuration (L 0) keeps the one in force and still gets RegisterDevice; its
// custom size becomes the session window's size and clears its full-screen flag.
TEST_F(Negotiation, AbortChoiceAndAnEmptyConfiguration) {
    XCONFIGsetRoot(
        cJSON_Parse(R"({"Width": 640, "Height": 480, "CustomSize": 1, "CustomWidth": 900, "CustomHeight": 500})"));
    cfg = cfgRec{};
    // Set beforehand so that the 0 expected below can only come from the custom size being
    // applied.
    cfg.cfgFullScreen = 1;
    XCONFIGload();
    unsetenv("DISPLAY");
    FakeSessionServer server(R"([{"op":"setup"},{"op":"query_desktop"},
        {"op":"register_device","accept":false,"message":"?"},{"op":"drain","timeout":30}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(addressOf(server).c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    EngineSignal ask = waitSignal(GUI_SESSION, 20s);
    ASSERT_NE(ask, nullptr);
    engineSignalFree(ask);
    // The configured width stays 640 while the window takes the custom 900 by 500, so the two
    // sizes must not be mixed up.
    EXPECT_EQ(XCONFIGget()->m_nWidth, 640);
    EXPECT_EQ(cfg.customSize, 1);
    EXPECT_EQ(cfg.width, 900);
    EXPECT_EQ(cfg.height, 500);
    EXPECT_EQ(cfg.cfgFullScreen, 0);
    EngineNotify choice{};
    choice.type = GUI_SESSION;
    choice.u.choice = 1;
    engine_notify(&choice);
    // The quit signal marks the end of the session, so the reason is read only after it has come.
    EngineSignal quit = waitSignal(GUI_QUIT, 20s);
    ASSERT_NE(quit, nullptr);
    engineSignalFree(quit);
    EXPECT_EQ(xdt.aborted_reason, 3);
    engine_shutdown();
    ASSERT_EQ(server.wait(), 0);
    Received reg{requestOf(server, 2)};
    ASSERT_NE(reg.log, nullptr);
    // With no display to ask, the device document gives the width of the kept configuration, 640,
    // and not the custom window's 900.
    EXPECT_EQ(numberAt(cJSON_GetObjectItem(reg.device(), "root single"), "width"), 640);
    // That a request is absent means something only now, when the server has finished and its log
    // can no longer grow.
    EXPECT_FALSE(hasRequest(server, 3));
    EXPECT_FALSE(hasRequest(server, 12));
}

TEST_F(Negotiation, GlxProbeFollowsIndirectGlx) {
    for (const bool indirect : {true, false}) {
        qortest::XvfbServer xvfb;
        // Each round starts a server of its own, since indirect GLX is chosen on its command line.
        // With -iglx the server is running but refuses indirect contexts, and the probe has to
        // report that as a plain failure.
        ASSERT_TRUE(xvfb.start({indirect ? "+iglx" : "-iglx"})) << xvfb.log();
        const GlxProbeResult r = glxProbeDisplay(xvfb.display().c_str());
        EXPECT_EQ(r.ok, indirect);
        if (indirect) {
            EXPECT_EQ(r.renderer, glxinfoField(xvfb.display(), "OpenGL renderer string"));
            EXPECT_EQ(r.version, glxinfoField(xvfb.display(), "OpenGL version string"));
        }
    }
    // No display name and a display where no server listens must both come back as not ok.
    EXPECT_FALSE(glxProbeDisplay(nullptr).ok);
    EXPECT_FALSE(glxProbeDisplay(":98765").ok);
}

}  // namespace
