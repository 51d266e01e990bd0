// The resource database against Xvfb: host pixmaps and windows made under mapped ids
// go with their resources (X-Resource counts), a small host id range reused through
// thousands of create and free cycles never collides on the host, and the reset of a
// session that starts over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/signals.h"
#include "proxy/display/host_requests.h"
#include "proxy/display/reply_relay.h"
#include "proxy/display/resource_db.h"
#include "host_fixture.h"
#include "support/host_res_counter.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace qorx;
using qorxtest::Host;

int hostErrors = 0;
int countError(SioPtr, void*, int) {
    hostErrors++;
    return 0;
}

// Stand-ins for the window and pixmap owners: the host's free request, then the
// record goes.
uint32_t sendFree(uint8_t opcode, void* value) {
    const uint32_t host = static_cast<ShadowResource*>(value)->host_id;
    uint8_t req[8] = {opcode, 0, 2, 0};
    xioPut32(req + 4, host);
    if (host) gpXio->send(gpXio, req, 8);
    free(value);
    return host;
}
uint32_t destroyWindowStandIn(void* value, uint32_t) { return sendFree(4, value); }
uint32_t freePixmapStandIn(void* value, uint32_t) { return sendFree(54, value); }

class ResourceDbReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start({"-noreset"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        host = new Host(xvfb->display());
        ASSERT_TRUE(host->opened);
        host->c->sio.onerror = countError;
        hostErrors = 0;
        setRemoteIdMask(0x1FFFFF);
        ASSERT_TRUE(setHostIdRangeFromHost());
        EXPECT_EQ(hostIdBase(), host->id(0));
        resetHostToRemoteMap();
        resetLocalXID();
        setDeleteType(RES_WINDOW, destroyWindowStandIn);
        setDeleteType(RES_PIXMAP, freePixmapStandIn);
    }
    void TearDown() override {
        FreeAllResources();
        setDeleteType(RES_WINDOW, nullptr);
        setDeleteType(RES_PIXMAP, nullptr);
        delete host;
    }
    std::map<std::string, int> counts() {
        host->sync();
        std::map<std::string, int> out;
        EXPECT_TRUE(qortest::hostResourceCounts(xvfb->display(), host->id(0), &out));
        return out;
    }
    // A window resource whose host window is made under the mapped id.
    uint32_t addWindow(uint32_t id) {
        auto* r = static_cast<ShadowResource*>(calloc(1, sizeof(ShadowResource)));
        r->remote_id = id;
        r->host_id = AddResource(id, RES_WINDOW, r);
        qorxtest::createWindow(*host, r->host_id, 0, 0, 10, 10, 0, 0);
        return r->host_id;
    }
    static qortest::XvfbServer* xvfb;
    Host* host = nullptr;
};
qortest::XvfbServer* ResourceDbReal::xvfb = nullptr;

TEST_F(ResourceDbReal, HostObjectsGoWithTheirResources) {
    ShadowDrawable* p = createHostPixmap(0x200001, 16, 8, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->host_id, host->id(1024));
    EXPECT_EQ(p->type, SHADOW_DRAWABLE_PIXMAP);
    EXPECT_EQ(LookupIDByType(RES_PIXMAP, 0x200001), p->host_id);
    EXPECT_EQ(counts()["PIXMAP"], 1);
    uint16_t w = 0, h = 0;
    xioGetGeometry(p->host_id, nullptr, nullptr, &w, &h, nullptr);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    FreeResource(0x200001, RES_NONE);
    EXPECT_TRUE(counts().empty());

    // A local pixmap takes base | 1 and is in no table.
    ShadowDrawable* local = createHostPixmap(0, 4, 4, 1);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->host_id, host->id(1));
    EXPECT_EQ(LookupRemoteID(local->host_id), 0u);
    qorxtest::freeResource(*host, 54, local->host_id);
    free(local);

    // Windows and pixmaps of three clients: after FreeAllResources none is left.
    for (uint32_t client = 1; client <= 3; client++) {
        for (uint32_t i = 1; i <= 20; i++) {
            addWindow(client << 21 | i);
            ASSERT_NE(createHostPixmap(client << 21 | (100 + i), 2, 2, 24), nullptr);
        }
    }
    auto before = counts();
    EXPECT_EQ(before["WINDOW"], 60);
    EXPECT_EQ(before["PIXMAP"], 60);
    FreeAllResources();
    EXPECT_TRUE(counts().empty());
    EXPECT_EQ(hostToRemoteMap->count, 0u);
    EXPECT_EQ(hostErrors, 0);
}

TEST_F(ResourceDbReal, SmallHostRangeNeverCollidesOnTheHost) {
    setHostIdRange(host->id(0), 0x47F);  // 128 mapped ids
    std::mt19937 rng(5);
    std::vector<uint32_t> live;
    uint32_t next = 1;
    for (int step = 0; step < 4000; step++) {
        if (!live.empty() && (live.size() == 128 || rng() % 2)) {
            const size_t k = rng() % live.size();
            FreeResource(live[k], RES_NONE);
            live[k] = live.back();
            live.pop_back();
        } else {
            const uint32_t id = (1u + next % 5) << 21 | next;
            next++;
            ASSERT_NE(createHostPixmap(id, 1, 1, 24), nullptr) << step;
            live.push_back(id);
        }
        if (step % 500 == 0) host->sync();
    }
    EXPECT_EQ(counts()["PIXMAP"], static_cast<int>(live.size()));
    EXPECT_EQ(hostErrors, 0);  // a live id handed out again is BadIDChoice
    // The range full: no pixmap, and no registration left behind.
    while (live.size() < 128) {
        const uint32_t id = 7u << 21 | next++;
        ASSERT_NE(createHostPixmap(id, 1, 1, 24), nullptr);
        live.push_back(id);
    }
    EXPECT_EQ(createHostPixmap(7u << 21 | 0xFFFF, 1, 1, 24), nullptr);
    EXPECT_EQ(LookupResourceByType(RES_PIXMAP, 7u << 21 | 0xFFFF), nullptr);
    EXPECT_EQ(counts()["PIXMAP"], 128);
    EXPECT_EQ(hostErrors, 0);
}

int lateReplies = 0;
void onLateReply(const uint8_t*, int32_t, void*) { lateReplies++; }

TEST_F(ResourceDbReal, ResetAllMakesTheHostSideAsNew) {
    // The helper window, mapped.
    xdt.shell = allocLocalXID();
    qorxtest::createWindow(*host, xdt.shell, 0, 0, 100, 100, 0, 0x420040);
    hostMapWindow(xdt.shell);
    addWindow(0x200010);
    createHostPixmap(0x200011, 3, 3, 24);
    host->sync();
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    // A reply registered before the reset arrives after it.
    lateReplies = 0;
    ASSERT_EQ(xioRegisterReply(host->c, onLateReply, nullptr), 1);
    static const uint8_t focus[4] = {43, 0, 1, 0};
    host->c->send(host->c, focus, 4);
    xdt.slave = 0;
    xdt.input_enabled = 0;
    xdt.follow_pointer = 0;
    xdt.saved_setpos = 1;
    xdt.sharing = 1;
    xdt.allow_to_follow_pointer = 1;
    const uint32_t generation = host->c->generation;

    EXPECT_EQ(plResetAll(nullptr, nullptr, 0, 0, 0), 0);
    host->sync();
    EXPECT_EQ(lateReplies, 0);
    EXPECT_EQ(host->c->generation, generation + 1);
    EXPECT_EQ(xdt.input_enabled, 1u);
    EXPECT_EQ(xdt.follow_pointer, 1u);
    EXPECT_EQ(xdt.saved_setpos, 0u);
    EXPECT_EQ(xdt.sharing, 1u);
    EXPECT_EQ(xdt.allow_to_follow_pointer, 1u);
    bool reset = false;
    while (EngineSignal s = engine2gui_signal()) {
        reset |= s->type == GUI_RESET;
        engineSignalFree(s);
    }
    EXPECT_TRUE(reset);
    std::string info;
    char wid[16];
    snprintf(wid, sizeof wid, "0x%x", xdt.shell);
    qortest::runCommand("xwininfo -display " + xvfb->display() + " -id " + wid, &info);
    EXPECT_NE(info.find("Map State: IsUnMapped"), std::string::npos) << info;
    // Only the helper window of ours is left; the next registration starts over.
    auto left = counts();
    EXPECT_EQ(left["WINDOW"], 1);
    EXPECT_EQ(left["PIXMAP"], 0);
    EXPECT_EQ(createHostPixmap(0x200012, 1, 1, 24)->host_id, host->id(1024));
    // A joined session leaves input off.
    xdt.slave = 1;
    plResetAll(nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(xdt.input_enabled, 0u);
    xdt.slave = 0;
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    qorxtest::freeResource(*host, 4, xdt.shell);
    xdt.shell = 0;
    EXPECT_EQ(hostErrors, 0);
}

}  // namespace
