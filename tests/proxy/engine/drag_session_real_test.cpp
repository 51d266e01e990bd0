// Drags between a single-window session of qorcx and the desktop, end to end.  Out
// of the session: the scripted server creates the root and answers the user's
// button-1 press in it with the drag data (slot 70, destination 7); xdotool holds
// the button and moves the pointer out of the adaptor onto the GTK peer's drop
// target, which says "enter" and then takes the server's bytes as UTF8_STRING.  Into
// the session: the GTK peer's text dragged onto the adaptor reaches the server as the
// drop-target report, a press, format-10 selection data and the release at the drop
// point.  The program runs its real engine, host connection and event handlers.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "../fuzz/shadow_harness.h"
#include "engine/engine_start.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "foundation/bstring.h"
#include "qorx_session.h"
#include "support/fake_server.h"
#include "support/peer_process.h"
#include "support/server_log.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;
using qortest::FakeSessionServer;

// The session's beginning: set-up, negotiation of a 1024 x 768 single-window session,
// the root (slot 1: CARD32 id, CARD8 kind 0, INT16 x, y, CARD16 1024, 768, depth 24)
// and input enabled (slot 68 kind 4); then the steps given.
std::string sessionWith(const std::string& steps) {
    return R"([{"op":"setup"},
    {"op":"query_desktop","config":{"Width":1024,"Height":768,"ScalingMode":0,"MultipleWindowMode":0}},
    {"op":"register_device","accept":true},
    {"op":"send","packets":[{"opcode":1,"hex":"0100200000000000000004000318"},{"opcode":68,"hex":"04"}]},)" +
           steps + "]";
}

// One Xvfb and qorcx's engine for a test, the session from the scripted server, the
// GTK peer beside the adaptor.
class DragSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
        engine_ = std::make_unique<qorxtest::InstalledQorxEngine>(xvfb.display());
        ASSERT_TRUE(plovaHandlerLayer() && plovaHandlerLayer()->plovaVector[70]);
        if (!qorx::deleteTypeOf(qorx::RES_WINDOW)) {
            qorx::setDeleteType(qorx::RES_WINDOW, qorxtest::freeShadowWindowStandIn);
            standIn_ = true;
        }
        engineGuiCalls.getDesktopTitle = [](PioPtr, const cJSON*) -> bstring { return bfromcstr("DragSession"); };
    }
    void TearDown() override {
        server.reset();
        engine_.reset();
        if (standIn_) qorx::setDeleteType(qorx::RES_WINDOW, nullptr);
    }
    std::string run(const std::string& command) const {
        std::string out;
        qortest::runCommand("DISPLAY=" + xvfb.display() + " " + command + " 2>&1", &out);
        return out;
    }
    // The session with these steps after the root, up to the adaptor on the display.
    void startSession(const std::string& steps) {
        server = std::make_unique<FakeSessionServer>(sessionWith(steps));
        ASSERT_GT(server->port(), 0);
        const std::string address = "127.0.0.1:" + std::to_string(server->port());
        ASSERT_EQ(engine_start(address.c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
        ASSERT_TRUE(qorxtest::waitNegotiated(30s));
        ASSERT_TRUE(qortest::waitUntil(
            [&] { return run("xwininfo -root -tree").find("\"DragSession\"") != std::string::npos; }, 30s));
    }
    // The GTK peer right of the adaptor, once it is mapped.
    void startPeer(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + xvfb.display(), "NO_AT_BRIDGE=1",
                                         "GTK_THEME=Adwaita", "GDK_BACKEND=x11",
                                         std::string(QOR_BINARY_DIR) + "/tests/qor_test_dnd_peer"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--at", "1060", "100"});
        ASSERT_TRUE(peer.start(argv));
        std::string line;
        ASSERT_TRUE(peer.readLine(&line, 20000));
        ASSERT_EQ(line.rfind("ready", 0), 0u) << line;
    }
    // xdotool moves the pointer from one point to another in ten steps, pausing a
    // little on each.
    void movePointer(int fromX, int fromY, int toX, int toY) {
        for (int i = 1; i <= 10; i++)
            run("xdotool mousemove " + std::to_string(fromX + (toX - fromX) * i / 10) + " " +
                std::to_string(fromY + (toY - fromY) * i / 10) + " sleep 0.05");
    }
    // How many log lines of a key, or requests of a minor, the server wrote.
    static size_t count(std::vector<cJSON*> objects) {
        const size_t n = objects.size();
        qortest::freeAll(objects);
        return n;
    }

    qortest::XvfbServer xvfb;
    std::unique_ptr<FakeSessionServer> server;
    qortest::PeerProcess peer;
    qortest::TempDir dir;

private:
    std::unique_ptr<qorxtest::InstalledQorxEngine> engine_;
    bool standIn_ = false;
};

TEST_F(DragSession, SessionDragDropsOnTheDesktopTarget) {
    std::string data(150000, 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(qortest::writeFile(dir.file("drag.txt"), data));
    startSession(R"({"op":"drag_source","path":")" + dir.file("drag.txt") +
                 R"(","chunk":60000,"timeout":60},{"op":"drain","timeout":60})");
    startPeer({"target", dir.file("dropped.bin")});

    run("xdotool mousemove 500 400 mousedown 1");
    ASSERT_TRUE(qortest::waitUntil([&] { return count(qortest::logObjects(*server, "drag_source")) > 0; }, 30s));
    // Out of the adaptor and over the target in steps, with the button held.
    movePointer(500, 400, 1150, 200);
    std::string got;
    EXPECT_TRUE(peer.readLine(&got, 20000));
    EXPECT_EQ(got, "enter");
    run("xdotool sleep 0.2 mouseup 1");
    EXPECT_TRUE(peer.readLine(&got, 20000));
    EXPECT_EQ(got, "drop UTF8_STRING " + std::to_string(data.size()));
    EXPECT_TRUE(qortest::readFile(dir.file("dropped.bin")) == data);
    // The server saw the press and the release.
    EXPECT_GT(count(qortest::requestsOf(*server, 19)), 0u);
    EXPECT_TRUE(qortest::waitUntil([&] { return count(qortest::requestsOf(*server, 24)) > 0; }, 10s));
}

TEST_F(DragSession, DesktopTextDropsIntoTheSession) {
    startSession(R"({"op":"drain","timeout":60})");
    const std::string info = run("xwininfo -name DragSession");
    auto field = [&](const std::string& name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : atoi(info.c_str() + at + name.size());
    };
    const int ax = field("Absolute upper-left X:"), ay = field("Absolute upper-left Y:");
    ASSERT_GE(ax, 0);
    ASSERT_GE(ay, 0);

    std::string text(100 * 1024, 0);
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('A' + i % 26);
    ASSERT_TRUE(qortest::writeFile(dir.file("text.txt"), text));
    startPeer({"source", "@" + dir.file("text.txt")});
    run("xdotool mousemove 1160 200 mousedown 1");
    movePointer(1160, 200, 500, 400);
    run("xdotool sleep 0.2 mouseup 1");
    std::string line;
    EXPECT_TRUE(peer.readLine(&line, 20000));
    EXPECT_EQ(line, "accepted");
    ASSERT_TRUE(qortest::waitUntil([&] { return count(qortest::requestsOf(*server, 24)) > 0; }, 20s));
    // The requests in order: the drop target, the press, the data, the release.
    std::vector<int> order;
    std::string data;
    int releaseX = -1, releaseY = -1;
    std::vector<cJSON*> all;
    for (int minor : {40, 19, 34, 24}) {
        std::vector<cJSON*> r = qortest::requestsOf(*server, minor);
        all.insert(all.end(), r.begin(), r.end());
    }
    std::sort(all.begin(), all.end(), [](cJSON* a, cJSON* b) {
        return cJSON_GetObjectItem(cJSON_GetObjectItem(a, "request"), "t")->valuedouble <
               cJSON_GetObjectItem(cJSON_GetObjectItem(b, "request"), "t")->valuedouble;
    });
    for (cJSON* o : all) {
        const cJSON* r = cJSON_GetObjectItem(o, "request");
        const int minor = cJSON_GetObjectItem(r, "minor")->valueint;
        const std::string hex = cJSON_GetObjectItem(r, "hex")->valuestring;
        // Minor 40 is the position report too: the drop target's ends in 8.
        if (minor == 40 && hex.substr(hex.size() - 8) != "00000008") continue;
        if (order.empty() || order.back() != minor) order.push_back(minor);
        if (minor == 34) {
            EXPECT_EQ(cJSON_GetObjectItem(r, "paste_type")->valueint, 10);
            const std::string h = cJSON_GetObjectItem(r, "data")->valuestring;
            for (size_t i = 0; i + 1 < h.size(); i += 2)
                data.push_back(static_cast<char>(strtol(h.substr(i, 2).c_str(), nullptr, 16)));
        }
        if (minor == 24) {
            releaseX = static_cast<int16_t>(strtol(hex.substr(8, 2).c_str(), nullptr, 16) |
                                            strtol(hex.substr(10, 2).c_str(), nullptr, 16) << 8);
            releaseY = static_cast<int16_t>(strtol(hex.substr(12, 2).c_str(), nullptr, 16) |
                                            strtol(hex.substr(14, 2).c_str(), nullptr, 16) << 8);
        }
    }
    qortest::freeAll(all);
    EXPECT_EQ(order, (std::vector<int>{40, 19, 34, 24}));
    EXPECT_EQ(data.size(), text.size());
    EXPECT_TRUE(data == text);
    EXPECT_EQ(releaseX, 500 - ax);
    EXPECT_EQ(releaseY, 400 - ay);
}

}  // namespace
