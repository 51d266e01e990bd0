// The server's visual list (opcode 101) over real loopback TCP from the scripted
// session server, matched onto the real device screen by the engine thread: Xvfb's
// own visual list names a screen visual of the same depth, class, entries and masks
// with every id; and the matching rules for a few small lists.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "device_screen_fixture.h"
#include "engine/signals.h"
#include "support/fake_server.h"
#include "support/plova_dispatch.h"
#include "support/plova_session.h"
#include "support/xvfb_server.h"
#include "xserver/include/colormapst.h"

namespace qortest {
namespace {

struct Visual {
    uint32_t id;
    int cls, bits, entries, depth;
    uint32_t red, green, blue;
};

std::string visualJson(const Visual& v) {
    return "{\"id\":" + std::to_string(v.id) + ",\"class\":" + std::to_string(v.cls) +
           ",\"bits\":" + std::to_string(v.bits) + ",\"entries\":" + std::to_string(v.entries) +
           ",\"depth\":" + std::to_string(v.depth) + ",\"red\":" + std::to_string(v.red) +
           ",\"green\":" + std::to_string(v.green) + ",\"blue\":" + std::to_string(v.blue) + "}";
}

// The server sends the list as one message 101 (with `tail` bytes after the records)
// and then a Ping; the session ends once the Ping reply has come back, so the list
// has been matched by then.
void sendVisuals(const std::vector<Visual>& list, int tail = 0) {
    std::string records;
    for (const Visual& v : list) records += (records.empty() ? "" : ",") + visualJson(v);
    FakeSessionServer server("[{\"op\":\"send\",\"packets\":[{\"opcode\":101,\"visuals\":[" + records +
                             "],\"tail\":" + std::to_string(tail) +
                             "},{\"opcode\":39,\"hex\":\"\"}]},{\"op\":\"expect\",\"minor\":6,\"timeout\":30},"
                             "{\"op\":\"close\"}]");
    {
        PlovaSession session(server.port(), &ddxHandlerLayer(), nullptr, false);
        ASSERT_TRUE(session.ok());
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    }
    drainSignals();
    bool ponged = false, reported = false;
    for (const auto& line : server.logLines()) {
        cJSON* j = cJSON_Parse(line.c_str());
        if (!j) continue;
        if (cJSON* r = cJSON_GetObjectItem(j, "request")) {
            const int minor = cJSON_GetObjectItem(r, "minor")->valueint;
            ponged = ponged || minor == 6;
            reported = reported || minor == 89;
        }
        cJSON_Delete(j);
    }
    EXPECT_TRUE(ponged);
    EXPECT_FALSE(reported) << "the visual list was answered with an error";
}

const VisualRec* screenVisual(ScreenPtr s, VisualID id) {
    for (int i = 0; i < s->numVisuals; i++)
        if (s->visuals[i].vid == id) return &s->visuals[i];
    return nullptr;
}

const DepthRec* screenDepth(ScreenPtr s, int depth) {
    for (int i = 0; i < s->numDepths; i++)
        if (s->allowedDepths[i].depth == depth) return &s->allowedDepths[i];
    return nullptr;
}

std::vector<VisualID> idsOfDepth(ScreenPtr s, int depth) {
    const DepthRec* d = screenDepth(s, depth);
    return d ? std::vector<VisualID>(d->vids, d->vids + d->numVids) : std::vector<VisualID>{};
}

TEST(VisualMatchReal, XvfbVisualsNameScreenVisualsOfTheSameKind) {
    XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x1080x24", "-dpi", "100"})) GTEST_SKIP() << "Xvfb: " << xvfb.log();
    xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t* xs = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::vector<Visual> list;
    for (auto d = xcb_screen_allowed_depths_iterator(xs); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            list.push_back({v.data->visual_id, v.data->_class, v.data->bits_per_rgb_value, v.data->colormap_entries,
                            d.data->depth, v.data->red_mask, v.data->green_mask, v.data->blue_mask});
    const xcb_visualid_t xvfbRoot = xs->root_visual;
    xcb_disconnect(c);
    ASSERT_FALSE(list.empty());

    DeviceScreenServer server(1920, 1080);
    ScreenPtr s = server.screen;
    ASSERT_NE(s, nullptr);
    sendVisuals(list);

    VisualID firstDeep = 0;
    for (const Visual& x : list)
        if (!firstDeep && x.depth > 23) firstDeep = x.id;
    EXPECT_EQ(s->rootVisual, firstDeep);
    EXPECT_NE(screenVisual(s, xvfbRoot), nullptr) << "Xvfb's root visual names no screen visual";

    int matched = 0, trueColor24 = 0, directColor24 = 0, argb32 = 0;
    for (const Visual& x : list) {
        SCOPED_TRACE(testing::Message() << "visual 0x" << std::hex << x.id << std::dec << " depth " << x.depth);
        const DepthRec* d = screenDepth(s, x.depth);
        if (!d) {
            EXPECT_EQ(screenVisual(s, x.id), nullptr);
            continue;
        }
        const VisualRec* v = screenVisual(s, x.id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->nplanes, x.depth);
        EXPECT_EQ(v->c_class, x.cls);
        EXPECT_EQ(v->ColormapEntries, x.entries);
        EXPECT_EQ(v->redMask, x.red);
        EXPECT_EQ(v->greenMask, x.green);
        EXPECT_EQ(v->blueMask, x.blue);
        bool listed = false;
        for (int i = 0; i < d->numVids; i++) listed = listed || d->vids[i] == x.id;
        EXPECT_TRUE(listed) << "the id is not listed under its depth";
        matched++;
        trueColor24 += x.depth == 24 && x.cls == XCB_VISUAL_CLASS_TRUE_COLOR;
        directColor24 += x.depth == 24 && x.cls == XCB_VISUAL_CLASS_DIRECT_COLOR;
        argb32 += x.depth == 32 && x.cls == XCB_VISUAL_CLASS_TRUE_COLOR;
    }
    EXPECT_GT(trueColor24, 0);
    EXPECT_GT(directColor24, 0);
    EXPECT_GT(argb32, 0);
    // Every visual of the screen is named by exactly one of Xvfb's (none was added twice).
    EXPECT_EQ(s->numVisuals, matched);
}

constexpr Visual tc24(uint32_t id) { return {id, TrueColor, 8, 256, 24, 0xFF0000, 0xFF00, 0xFF}; }
constexpr Visual dc24(uint32_t id) { return {id, DirectColor, 8, 256, 24, 0xFF0000, 0xFF00, 0xFF}; }

TEST(VisualMatchReal, TheMatchingRulesOverTheSession) {
    const Visual argb32 = {0x60, TrueColor, 8, 256, 32, 0xFF0000, 0xFF00, 0xFF};
    const Visual rgb565 = {0x70, TrueColor, 6, 64, 16, 0xF800, 0x7E0, 0x1F};
    // Stand for the ids the screen's DirectColor and ARGB visuals had before the list:
    // a visual no record names keeps its own.
    constexpr VisualID kOwnDirect = 1, kOwnArgb = 2;
    struct Case {
        const char* what;
        std::vector<Visual> list;
        int tail;
        VisualID root;
        std::vector<VisualID> depth24, depth32;
        int visuals;  // on the screen afterwards
    } cases[] = {
        {"100 bytes: two records, the rest ignored", {tc24(0x41), dc24(0x42)}, 4, 0x41, {0x41, 0x42}, {kOwnArgb}, 3},
        // The screen has one TrueColor visual at 24: a second equal record adds one.
        {"an equal record beyond the screen's adds a visual", {tc24(0x41), tc24(0x43)}, 0, 0x41,
         {0x41, kOwnDirect, 0x43}, {kOwnArgb}, 4},
        {"a depth the screen lacks changes nothing", {rgb565, tc24(0x41)}, 0, 0x41, {0x41, kOwnDirect}, {kOwnArgb}, 3},
        // The root is drawn at depth 24: it keeps its visual, now named 0x41.
        {"records of depths 16 and 32 never move the root", {rgb565, argb32, tc24(0x41)}, 0, 0x41,
         {0x41, kOwnDirect}, {0x60}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceScreenServer server;
        ScreenPtr s = server.screen;
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->numVisuals, 3);  // TrueColor and DirectColor at 24, ARGB at 32
        VisualID ownDirect = 0, ownArgb = 0;
        for (int i = 0; i < s->numVisuals; i++) {
            if (s->visuals[i].c_class == DirectColor) ownDirect = s->visuals[i].vid;
            if (s->visuals[i].nplanes == 32) ownArgb = s->visuals[i].vid;
        }
        auto own = [&](std::vector<VisualID> ids) {
            for (VisualID& id : ids) id = id == kOwnDirect ? ownDirect : id == kOwnArgb ? ownArgb : id;
            return ids;
        };
        sendVisuals(c.list, c.tail);
        EXPECT_EQ(s->rootVisual, c.root);
        EXPECT_EQ(idsOfDepth(s, 24), own(c.depth24));
        EXPECT_EQ(idsOfDepth(s, 32), own(c.depth32));
        EXPECT_EQ(s->numVisuals, c.visuals);
        EXPECT_EQ(screenVisual(s, 0x70), nullptr);
        if (const VisualRec* added = screenVisual(s, 0x43)) {
            EXPECT_EQ(added->nplanes, 24);
            EXPECT_EQ(added->offsetRed, 16);
            EXPECT_EQ(added->offsetGreen, 8);
            EXPECT_EQ(added->offsetBlue, 0);
        }
    }
}

}  // namespace
}  // namespace qortest
