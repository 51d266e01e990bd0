// A single-window session of qorcx from the scripted server, on Xvfb bare and with
// openbox: the root that slot 1 creates is shown in the adaptor with the marker
// (xwininfo), the adaptor carries the configured title, protocols and size hints
// (xprop), the host root's keyboard properties reach the server as property uploads,
// and the GUI's notifications, queued through engine_notify from this thread, reach
// the adaptor on the engine thread.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <string>

#include "../fuzz/shadow_harness.h"
#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "foundation/bstring.h"
#include "proxy/display/root_adaptor.h"
#include "qorx_session.h"
#include "support/fake_server.h"
#include "support/server_log.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

// Slot 1: CARD32 id, CARD8 kind 0 (the root), INT16 x, y, CARD16 1024, 768, depth 24.
const char* kSession = R"([{"op":"setup"},
    {"op":"query_desktop","config":{"Width":1024,"Height":768,"CustomTitle":"CustomTitle","ScalingMode":0,"MultipleWindowMode":0}},
    {"op":"register_device","accept":true},
    {"op":"send","packets":[{"opcode":1,"hex":"0100200000000000000004000318"}]},
    {"op":"drain","timeout":40}])";

class AdaptorSession : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
        if (GetParam()) {
            std::string out;
            ASSERT_EQ(qortest::runCommand("DISPLAY=" + xvfb.display() + " openbox --sm-disable >/dev/null 2>&1 & echo $!",
                                          &out),
                      0);
            openbox = static_cast<pid_t>(atoi(out.c_str()));
            ASSERT_TRUE(qortest::waitUntil(
                [&] {
                    return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos &&
                           run("xprop -root _NET_WORKAREA").find("_NET_WORKAREA(CARDINAL) =") != std::string::npos;
                },
                30s));
        }
        engine_ = std::make_unique<qorxtest::InstalledQorxEngine>(xvfb.display());
        // Until the window requests bring the window records' own free callback, the
        // session root's record is freed by the tree's stand-in.
        if (!qorx::deleteTypeOf(qorx::RES_WINDOW)) {
            qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::freeShadowWindowStandIn);
            standIn_ = true;
        }
        engineGuiCalls.getDesktopTitle = [](PioPtr, const cJSON* c) -> bstring {
            const cJSON* t = c ? cJSON_GetObjectItemCaseSensitive(c, "CustomTitle") : nullptr;
            return bfromcstr(cJSON_IsString(t) ? t->valuestring : "");
        };
    }
    void TearDown() override {
        engine_.reset();
        if (standIn_) qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
        if (openbox > 0) {
            kill(openbox, SIGTERM);
            qortest::waitUntil([&] { return kill(openbox, 0) != 0; }, 5s);
        }
    }
    std::string run(const std::string& command) const {
        std::string out;
        qortest::runCommand("DISPLAY=" + xvfb.display() + " " + command + " 2>&1", &out);
        return out;
    }
    // The host id of the adaptor, found by its title (0 while it is not there).
    uint32_t adaptorByTitle(const std::string& title) const {
        const std::string tree = run("xwininfo -root -tree");
        const size_t at = tree.find("\"" + title + "\": (");
        if (at == std::string::npos) return 0;
        const size_t start = tree.rfind("0x", at);
        return static_cast<uint32_t>(strtoul(tree.c_str() + start, nullptr, 16));
    }
    static std::string hexId(uint32_t id) {
        char b[16];
        snprintf(b, sizeof b, "0x%x", id);
        return b;
    }
    qortest::XvfbServer xvfb;
    pid_t openbox = -1;
    std::unique_ptr<qorxtest::InstalledQorxEngine> engine_;
    bool standIn_ = false;
};

TEST_P(AdaptorSession, TheRootAppearsInTheAdaptorAndTheGuiReachesIt) {
    if (!plovaHandlerLayer() || !plovaHandlerLayer()->plovaVector[1]) GTEST_SKIP() << "no slot 1 in this build";
    FakeSessionServer server(kSession);
    ASSERT_GT(server.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(engine_start(address.c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    ASSERT_TRUE(qorxtest::waitNegotiated(30s));
    uint32_t adaptor = 0;
    ASSERT_TRUE(qortest::waitUntil([&] { return (adaptor = adaptorByTitle("CustomTitle")) != 0; }, 30s))
        << run("xwininfo -root -tree");

    const std::string tree = run("xwininfo -tree -id " + hexId(adaptor));
    EXPECT_NE(tree.find("2 children:"), std::string::npos) << tree;
    EXPECT_NE(tree.find(": ()  1024x768+0+0"), std::string::npos) << tree;
    EXPECT_NE(tree.find("(has no name): ()  6x6+0+0"), std::string::npos) << tree;
    const std::string p = run("xprop -id " + hexId(adaptor) + " WM_NAME _NET_WM_NAME WM_PROTOCOLS WM_NORMAL_HINTS");
    EXPECT_NE(p.find("_NET_WM_NAME(UTF8_STRING) = \"CustomTitle\""), std::string::npos) << p;
    EXPECT_NE(p.find("protocols  WM_DELETE_WINDOW"), std::string::npos) << p;
    // A quarter of the root at creation; once the adaptor's MapNotify is handled the
    // hints are set again with the fixed minimum.
    EXPECT_TRUE(p.find("program specified minimum size: 256 by 192") != std::string::npos ||
                p.find("program specified minimum size: 120 by 120") != std::string::npos)
        << p;
    EXPECT_NE(p.find("program specified maximum size: 1024 by 768"), std::string::npos) << p;

    // The GUI renames the session and shows the marker.
    EngineNotify n{};
    n.type = GUI_SET_TITLE;
    n.u.setTitle.sxTitle = "Renamed";
    engine_notify(&n);
    EXPECT_TRUE(qortest::waitUntil(
        [&] { return run("xprop -id " + hexId(adaptor) + " WM_NAME").find("\"Renamed\"") != std::string::npos; }, 10s));
    n = EngineNotify{};
    n.type = GUI_SHOW_SOFTWARE_CURSOR;
    n.u.choice = 1;
    engine_notify(&n);
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            const std::string t = run("xwininfo -tree -id " + hexId(adaptor));
            const size_t at = t.find("(has no name): ()  6x6+0+0");
            if (at == std::string::npos) return false;
            const size_t start = t.rfind("0x", at);
            const std::string marker = t.substr(start, t.find(' ', start) - start);
            return run("xwininfo -id " + marker).find("Map State: IsViewable") != std::string::npos;
        },
        10s));

    // Xvfb's root carries _XKB_RULES_NAMES: it reached the server as a property upload
    // (session atom 143) of the session root.
    bool uploaded = false;
    ASSERT_TRUE(qortest::waitUntil(
        [&] {
            for (cJSON* o : qortest::requestsOf(server, 65)) {
                const cJSON* r = cJSON_GetObjectItem(o, "request");
                uploaded |= cJSON_GetObjectItem(r, "property") &&
                            cJSON_GetObjectItem(r, "property")->valueint == 143 &&
                            cJSON_GetObjectItem(r, "window")->valuedouble == double(0x200001) &&
                            cJSON_GetObjectItem(r, "format")->valueint == 8;
                cJSON_Delete(o);
            }
            return uploaded;
        },
        10s));
}

INSTANTIATE_TEST_SUITE_P(Display, AdaptorSession, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "openbox" : "bare"; });

}  // namespace
