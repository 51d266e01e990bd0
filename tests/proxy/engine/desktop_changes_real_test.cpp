// The desktop-change message of qorcx at the scripted session server: the three
// roots with millimetres (the multiple-window one left out while the adaptor reports
// its own resize), the monitors by the span rule and the window-manager mode, and
// "client root update" once after the server asked, only with the scaling mode off.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/monitors.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

// Each row holds a state and the member names expected in the message, in order. The test's loop
// puts config through the configuration loader, copies the three ints into the globals that
// notify_desktop_changes reads, sends the message twice, and compares the logged names with keys.
struct Row {
    const char* name;
    const char* config;
    int fromDynamicRoot;
    int pending;
    int wm;
    // The comparison is between vectors, so the order counts as well as the names. "client root
    // update" has to stay last in a row, because the check of the second message looks for it only
    // at the end.
    std::vector<std::string> keys;
};

TEST(QorxDesktopChanges, RowsAtTheServer) {
    const std::vector<Row> rows = {
        {"all three roots and the monitors", R"({"MultipleWindowMode":0})", 0, 0, 0,
         {"root multiple", "root single", "root full screen", "monitors"}},
        {"the adaptor's own resize", R"({"MultipleWindowMode":0})", 1, 0, 0,
         {"root single", "root full screen", "monitors"}},
        {"a pending client root update, scaling off", R"({"MultipleWindowMode":0,"ScalingMode":0})", 0, 1, 0,
         {"root multiple", "root single", "root full screen", "monitors", "client root update"}},
        {"a pending client root update, scaling on", R"({"MultipleWindowMode":0,"ScalingMode":1})", 0, 1, 0,
         {"root multiple", "root single", "root full screen", "monitors"}},
        {"the span rule off", R"({"MultipleWindowMode":0,"XineramaSingleWindowMode":0})", 0, 0, 0,
         {"root multiple", "root single", "root full screen"}},
        {"multiple-window mode: no span rule", "{}", 0, 0, 0, {"root multiple", "root single", "root full screen"}},
        {"multiple-window mode with a window manager mode", "{}", 0, 0, 1,
         {"root multiple", "root single", "root full screen", "monitors"}},
    };
    // Index 0 is the multiple-window root, 1 the single-window one, 2 full screen. The values
    // differ, so a mixed-up index shows: "root single" must give width 1024 and heightMM 203, the
    // middle entries.
    xdt.width = {1920, 1024, 1280};
    xdt.height = {1080, 768, 1024};
    xdt.mmwidth = {508, 270, 338};
    xdt.mmheight = {285, 203, 270};
    xdt.xineramaMonitors = 1;
    xdt.xineramaMonitor = static_cast<XineramaScreenInfo*>(calloc(1, sizeof(XineramaScreenInfo)));
    // The one monitor has the same 1920 x 1080 and 508 x 285 mm figures as the first root.
    xdt.xineramaMonitor[0] = {0, 0, 1920, 1080, 508, 285, 1};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qortest::FakeSessionServer server(R"([{"op":"drain","timeout":20}])");
        ASSERT_GT(server.port(), 0);
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        // The whole root is replaced and loaded again for each row, so a key that a row leaves
        // out, as the "{}" rows do, does not keep the value of the row before.
        XCONFIGsetRoot(cJSON_Parse(r.config));
        XCONFIGload();
        qorx::fFromDynamicRoot = r.fromDynamicRoot;
        qorx::pendingClientRootUpdate = r.pending;
        xdt.wm = r.wm;
        {
            PioPtr pio = pioGet();
            qorx::notify_desktop_changes(pio);
            // The request of a consumed client root update is not repeated.
            qorx::notify_desktop_changes(pio);
            pioCleanupRelease(&pio);
        }
        // This holds for the row with scaling on too: nothing was sent for its request, yet the
        // request is used up and does not wait for a later message.
        EXPECT_EQ(qorx::pendingClientRootUpdate, 0);
        // The script is a lone drain with no request to end on, so the client closes its end
        // before waiting for the server.
        session.closeSocket();
        ASSERT_EQ(server.wait(), 0);
        qortest::LoggedRequests log(server);
        ASSERT_EQ(log.size(), 2u);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(log.minor(i), 85);
            const cJSON* doc = cJSON_GetObjectItem(log.at(i), "desktop");
            ASSERT_TRUE(cJSON_IsObject(doc));
            std::vector<std::string> keys;
            const cJSON* k = nullptr;
            cJSON_ArrayForEach(k, doc) keys.push_back(k->string);
            std::vector<std::string> want = r.keys;
            // For the pending row with scaling off, the first message has five members and the
            // second four. In the other rows the last name is a different one, so both messages
            // are expected to be alike.
            if (i == 1 && !want.empty() && want.back() == "client root update") want.pop_back();
            EXPECT_EQ(keys, want) << i;
            const cJSON* single = cJSON_GetObjectItem(doc, "root single");
            EXPECT_EQ(cJSON_GetObjectItem(single, "width")->valueint, 1024);
            EXPECT_EQ(cJSON_GetObjectItem(single, "heightMM")->valueint, 203);
            if (cJSON* client = cJSON_GetObjectItem(doc, "client root update")) {
                EXPECT_STREQ(cJSON_GetStringValue(client), "on");
            }
        }
    }
    // These globals outlive the test, so they are emptied for whatever test runs next in the same
    // program.
    qorx::clearHostMonitors();
    xdt.width = xdt.height = xdt.mmwidth = xdt.mmheight = KpzGeom{};
    xdt.wm = 0;
    qorx::fFromDynamicRoot = 0;
    XCONFIGsetRoot(nullptr);
    XCONFIGload();
}

}  // namespace
