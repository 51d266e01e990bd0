// The selection bridge in a whole qorcx session: the engine starts against the
// scripted session server and Xvfb, the server says that the session owns PRIMARY,
// and xclip -o on the display reads the session's text, which the server sends when
// the bridge asks for it (minor 49).  Then another client takes PRIMARY and the
// server hears of it (minor 56).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/desktop.h"
#include "../engine/qorx_session.h"
#include "engine/engine_start.h"
#include "support/fake_server.h"
#include "support/plova_requests.h"
#include "support/server_log.h"
#include "support/test_util.h"

namespace {

namespace pl = qortest::plova;
using namespace std::chrono_literals;

uint32_t primaryOwner(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, XCB_ATOM_PRIMARY), nullptr);
    const uint32_t owner = r ? r->owner : 0;
    free(r);
    xcb_disconnect(c);
    return owner;
}

TEST(SelectionBridgeSession, HostClientsReadTheSessionsPrimaryAndHearOfItsLoss) {
    auto xvfb = qorxtest::startXvfbWithAuthority();
    ASSERT_NE(xvfb, nullptr);
    qorxtest::InstalledQorxEngine engine(xvfb->display());
    const std::string text = "the session's primary, asked for when a host client wants it";
    std::string chunks;
    for (const pl::Packet& p : pl::selectionChunks(1, text, 20)) chunks += (chunks.empty() ? "" : ",") + pl::scriptPacket(p);
    qortest::FakeSessionServer server(
        R"([{"op":"setup"},{"op":"query_desktop","config":{"Width":1024,"Height":768}},)"
        R"({"op":"register_device","accept":true},)"
        R"({"op":"send","packets":[)" + pl::scriptPacket(pl::selectionData(1, 4, 0)) + R"(]},)"
        R"({"op":"selection_data","timeout":40,"packets":[)" + chunks + R"(]},)"
        R"({"op":"expect","minor":56,"timeout":40},{"op":"drain","timeout":1}])");
    ASSERT_GT(server.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(engine_start(address.c_str(), nullptr, nullptr, 0), ENGINE_START_OK) << error_buf;
    ASSERT_TRUE(qorxtest::waitNegotiated(30s));
    // A fresh display: PRIMARY has no owner until the bridge takes it.
    ASSERT_TRUE(qortest::waitUntil([&] { return primaryOwner(xvfb->display()) != 0; }, 20s));

    const std::string env = "DISPLAY=" + xvfb->display() + " ";
    std::string out;
    ASSERT_EQ(qortest::runCommand(env + "timeout 20 xclip -o -selection primary", &out), 0);
    EXPECT_EQ(out, text);
    // Asked again: the data is held, no second request.
    ASSERT_EQ(qortest::runCommand(env + "timeout 20 xclip -o -selection primary", &out), 0);
    EXPECT_EQ(out, text);

    ASSERT_EQ(qortest::runCommand("printf mine | " + env + "xclip -selection primary >/dev/null 2>&1"), 0);
    EXPECT_EQ(server.wait(60s), 0);
    engine_shutdown();
    const auto asked = qortest::requestsOf(server, 49);
    EXPECT_EQ(asked.size(), 1u);
    for (cJSON* o : asked) cJSON_Delete(o);
    const auto lost = qortest::requestsOf(server, 56);
    EXPECT_EQ(lost.size(), 1u);
    for (cJSON* o : lost) cJSON_Delete(o);
}

}  // namespace
