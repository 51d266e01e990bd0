// Exposure reports as the scripted session server reads them: the message's length
// and rectangles for small and large regions, the static buffer's limit (a failing
// allocator leaves 127 boxes sent and 128 dropped), a region too large for one
// message's length split over several, and the reports that are not sent.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../fuzz/shadow_harness.h"
#include "proxy/display/shadow_tree.h"
#include "support/fake_server.h"
#include "support/notify_session.h"

namespace {

using namespace qorx;
using Rect = std::array<int, 4>;  // x, y, width, height

// n boxes of 1 x 1, `perBand` to a band, every other pixel: no two merge.
RegionPtr scattered(int n, int perBand) {
    std::vector<xRectangle> rects;
    for (int i = 0; i < n; i++)
        rects.push_back({static_cast<int16_t>(2 * (i % perBand)), static_cast<int16_t>(2 * (i / perBand)), 1, 1});
    return RegionFromRects(n, rects.data(), kRegionYXBanded);
}

std::vector<Rect> rectsOf(const RegionRec* r) {
    std::vector<Rect> out;
    const BoxRec* b = RegionRects(r);
    for (long i = 0; i < RegionNumRects(r); i++) out.push_back({b[i].x1, b[i].y1, b[i].x2 - b[i].x1, b[i].y2 - b[i].y1});
    return out;
}

void* failingAlloc(size_t) { return nullptr; }

TEST(ExposureReports, ReachTheServerAsTheRegionsBoxes) {
    qortest::FakeSessionServer server(R"([{"op": "drain", "timeout": 60}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    setRemoteIdMask(0x1FFFFF);
    setHostIdRange(0x400000, 0x1FFFFF);
    resetHostToRemoteMap();
    qorxtest::ShadowScreen screen;
    CreateWindow(0x25, 0, 0, 0, 1024, 768, 0, 24, 1);

    struct Row {
        const char* name;
        uint32_t window;
        RegionPtr region;
        bool failAlloc;
        bool sent;
    };
    // A region built by appends, out of order: validated before it is sent.
    RegionPtr appended = RegionCreate(nullptr, 0);
    for (const BoxRec& b : {BoxRec{50, 50, 60, 60}, BoxRec{0, 0, 10, 10}, BoxRec{10, 0, 20, 10}, BoxRec{5, 5, 55, 8}}) {
        RegionRec one;
        RegionInit(&one, &b, 1);
        RegionAppend(appended, &one);
        RegionUninit(&one);
    }
    const BoxRec single{3, 4, 103, 54};
    std::vector<Row> rows = {
        {"one box", 0x200001, RegionCreate(&single, 1), false, true},
        {"appended out of order", 0x200002, appended, false, true},
        {"127 boxes in the static buffer", 0x200003, scattered(127, 127), true, true},
        {"128 boxes need a buffer: none", 0x200004, scattered(128, 128), true, false},
        {"128 boxes in a buffer", 0x200005, scattered(128, 64), false, true},
        {"40000 boxes", 0x200006, scattered(40000, 200), false, true},
        {"an unknown window", 0x2000FF, RegionCreate(&single, 1), false, false},
    };
    std::map<uint32_t, std::vector<Rect>> expected;
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.window != 0x2000FF) CreateWindow(row.window, 0x25, 0, 0, 100, 100, 0, 0, 1);
        bool overlap = false;
        RegionRec copy;
        RegionNull(&copy);
        RegionCopy(&copy, row.region);
        RegionValidate(&copy, &overlap);
        if (row.sent) expected[row.window] = rectsOf(&copy);
        RegionUninit(&copy);
        pendingExposures = row.region;
        setExposureAllocator(row.failAlloc ? failingAlloc : nullptr);
        sendExposures(row.window);
        setExposureAllocator(nullptr);
        EXPECT_EQ(pendingExposures, nullptr);
    }
    sendExposures(0x200001);  // nothing pending: nothing sent
    ASSERT_EQ(expected[0x200006].size(), 40000u);
    EXPECT_EQ(expected[0x200002].size(), 4u);

    session.pio()->sio.flush(&session.pio()->sio);
    session.closeSocket();
    ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    qortest::LoggedRequests log(server);
    std::map<uint32_t, std::vector<Rect>> seen;
    std::map<uint32_t, std::vector<size_t>> messages;  // boxes per message
    for (size_t i = 0; i < log.size(); i++) {
        if (log.minor(i) != 10) continue;
        const uint32_t window = static_cast<uint32_t>(cJSON_GetNumberValue(cJSON_GetObjectItem(log.at(i), "window")));
        const cJSON* rects = cJSON_GetObjectItem(log.at(i), "rects");
        const int n = cJSON_GetArraySize(rects);
        EXPECT_EQ(log.num(i, "words"), 2 + 2 * n) << window;
        EXPECT_EQ(log.num(i, "tail"), 0);
        for (int k = 0; k < n; k++) {
            const cJSON* r = cJSON_GetArrayItem(rects, k);
            seen[window].push_back({cJSON_GetArrayItem(r, 0)->valueint, cJSON_GetArrayItem(r, 1)->valueint,
                                    cJSON_GetArrayItem(r, 2)->valueint, cJSON_GetArrayItem(r, 3)->valueint});
        }
        messages[window].push_back(static_cast<size_t>(n));
    }
    EXPECT_EQ(seen, expected);
    for (const auto& [window, counts] : messages) {
        if (window != 0x200006) {
            EXPECT_EQ(counts.size(), 1u) << std::hex << window;
        }
    }
    // The region above one message's limit came as two for the same window.
    EXPECT_EQ(messages[0x200006], (std::vector<size_t>{EXPOSURE_MAX_BOXES, 40000 - EXPOSURE_MAX_BOXES}));
}

}  // namespace
