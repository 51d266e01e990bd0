// One twin scenario through a started qorcx: the scripted session server negotiates
// with the engine (Xvfb as the host display) and then sends the scenario's packets;
// the engine's read, decompress and dispatch stages carry them out on the host.  At
// the stream's end a probe on the engine thread makes a host round trip and notes
// the host ids of the drawables; they are read back and must hold the pixels the
// same requests made through xcb on a second Xvfb, with no error report sent to the
// server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "../engine/qorx_session.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/fake_server.h"
#include "support/plova_requests.h"
#include "support/plova_twin.h"
#include "support/proxy_twin.h"
#include "support/server_log.h"
#include "support/test_util.h"

namespace qortest {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 64, kH = 48;

// Pixmaps of depths 24 and 1 drawn on with every polygon request, a dashed wide line,
// a stippled fill, a clipped fill, an area copy and a plane copy.
void scenario(TwinScenario& sc, std::vector<ProxyTwinTarget>* targets) {
    const uint32_t p24 = sc.id(), p1 = sc.id(), gc = sc.id(), gc1 = sc.id();
    sc.pixmap(p24, kW, kH, 24);
    sc.pixmap(p1, kW, kH, 1);
    targets->push_back({p24, kW, kH, "the 24-bit pixmap"});
    targets->push_back({p1, kW, kH, "the 1-bit pixmap"});
    sc.createGC(gc1, 1, TwinGC().set(0, 3).set(2, 0).set(16, 0));
    sc.fillRects(p1, gc1, {{0, 0, kW, kH}});
    sc.changeGC(gc1, TwinGC().set(2, 1));
    sc.fillArcs(p1, gc1, {{4, 4, 40, 30, 0, 360 * 64}});
    sc.points(p1, gc1, {{1, 1}, {60, 40}, {62, 2}});
    sc.createGC(gc, 24, TwinGC().set(0, 3).set(2, 0x203040).set(16, 0));
    sc.fillRects(p24, gc, {{0, 0, kW, kH}});
    sc.changeGC(gc, TwinGC().set(2, 0xF08020).set(4, 5).set(5, 2).set(3, 0x10E0A0).set(6, 2).set(7, 1));
    sc.changeGC(gc, TwinGC().set(20, 3));
    TwinGC dashes;
    dashes.dashes = std::vector<uint8_t>{6, 2, 3};
    sc.changeGC(gc, dashes);
    sc.lines(p24, gc, {{3, 5}, {50, 9}, {30, 40}, {5, 30}});
    sc.changeGC(gc, TwinGC().set(4, 0).set(5, 0).set(2, 0xFFFFFF));
    sc.segments(p24, gc, {{0, 47, 63, 0}, {10, 10, 20, 40}});
    sc.rectangles(p24, gc, {{8, 8, 20, 12}});
    sc.arcs(p24, gc, {{30, 20, 25, 18, 90 * 64, 200 * 64}});
    sc.fillPolygon(p24, gc, XCB_POLY_SHAPE_COMPLEX, {{40, 2}, {62, 20}, {44, 30}, {60, 4}});
    sc.changeGC(gc, TwinGC().set(8, 3).set(11, p1).set(12, 3).set(13, uint32_t(uint16_t(-2))).set(2, 0x4080FF));
    sc.fillRects(p24, gc, {{20, 25, 30, 20}});
    TwinGC clip;
    clip.set(8, 0).set(2, 0x00FF00).set(17, 2).set(18, 1);
    clip.clip = TwinGC::ClipRects;
    clip.rects = {{0, 0, 10, 10}, {30, 30, 8, 8}};
    sc.changeGC(gc, clip);
    sc.fillRects(p24, gc, {{0, 0, kW, kH}});
    sc.changeGC(gc, TwinGC().set(0, 6));
    sc.copyArea(p24, p24, gc, 0, 0, 20, 10, 30, 30);
    sc.copyPlane(p1, p24, gc, 0, 0, 5, 20, 40, 20, 1);
    sc.freeGC(gc);
    sc.freeGC(gc1);
}

TEST(EngineTwinReal, AScenarioFromTheServerGivesTheReferencesPixels) {
    const std::vector<int> slots = {1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 22, 23, 39};
    for (int slot : slots)
        if (!qorx::qorxHandlerLayer().plovaVector[slot])
            GTEST_SKIP() << "slot " << slot << " is not in qorcx's table yet";
    ProxyTwinDisplays displays(24);
    ASSERT_TRUE(displays.ok()) << displays.why();

    TwinScenario sc;
    std::vector<ProxyTwinTarget> targets;
    scenario(sc, &targets);

    std::vector<std::string> problems;
    xcb_connection_t* ref = xcb_connect(displays.theirs.display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(ref), 0);
    const std::vector<ProxyTwinImage> theirs = proxyTwinReference(sc, ref, targets, &problems);
    xcb_disconnect(ref);

    // The engine's side: the probe notes the host ids after a round trip, so that
    // everything before it has been drawn when the ids are read.
    std::vector<std::atomic<uint32_t>> hostIds(targets.size());
    std::atomic<bool> probed{false};
    sc.ours([&] {
        ProxyTwinHost::sync();
        for (size_t i = 0; i < targets.size(); i++)
            hostIds[i] = qorx::LookupIDByType(qorx::RES_CLASS_DRAWABLE, targets[i].id);
        probed = true;
    });
    std::vector<plova::Packet> packets = sc.packets();
    packets.push_back(plova::empty(39));

    qorxtest::InstalledQorxEngine engine(displays.ours.display());
    PlovaHandlerLayer& layer = qorx::qorxHandlerLayer();
    const PLOVA_PROC savedProbe = layer.plovaVector[kTwinProbeOpcode];
    layer.plovaVector[kTwinProbeOpcode] = twinProbe;
    TwinScenario::current() = &sc;
    FakeSessionServer server(R"([{"op":"setup"},
        {"op":"query_desktop","config":{"Width":1024,"Height":768}},
        {"op":"register_device","accept":true},
        {"op":"send_raw","hex":")" + plova::hex(plova::frameAll(packets)) + R"("},
        {"op":"expect","minor":6,"timeout":60},{"op":"drain","timeout":60}])");
    ASSERT_GT(server.port(), 0);
    ASSERT_EQ(engine_start(("127.0.0.1:" + std::to_string(server.port())).c_str(), nullptr, "tok:42", 0),
              ENGINE_START_OK)
        << error_buf;
    EXPECT_TRUE(qorxtest::waitNegotiated(30s));
    EXPECT_TRUE(waitUntil([&] { return probed.load(); }, 60s)) << "the stream did not reach its end";

    std::vector<ProxyTwinImage> ours;
    xcb_connection_t* c = xcb_connect(displays.ours.display().c_str(), nullptr);
    for (size_t i = 0; i < targets.size(); i++) {
        if (const uint32_t id = hostIds[i].load()) {
            ours.push_back(proxyTwinRead(c, id, targets[i].width, targets[i].height));
        } else {
            ours.push_back({});
            ours.back().error = "no host drawable";
        }
    }
    xcb_disconnect(c);
    engine_shutdown();
    EXPECT_EQ(server.wait(60s), 0);
    TwinScenario::current() = nullptr;
    layer.plovaVector[kTwinProbeOpcode] = savedProbe;

    std::vector<cJSON*> reports = requestsOf(server, 89);
    EXPECT_TRUE(reports.empty()) << reports.size() << " error reports reached the server";
    freeAll(reports);
    for (const auto& p : problems) ADD_FAILURE() << p;
    for (size_t i = 0; i < targets.size(); i++) EXPECT_EQ(proxyTwinCompare(targets[i], ours[i], theirs[i]), "");
}

}  // namespace
}  // namespace qortest
