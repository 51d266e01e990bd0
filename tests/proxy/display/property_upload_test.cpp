// The upload of host property changes (message 65) against the window's property
// cache, on a stepped clock: the echo of the server's own write and a repeat of the
// last upload within 199 ms are held back, everything else goes out and becomes the
// cached upload; deletions always go; a window the resource database does not know
// is not filtered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../fuzz/shadow_harness.h"
#include "proxy/display/property_upload.h"
#include "proxy/display/resource_db.h"
#include "proxy/display/root_adaptor.h"
#include "support/plova_dispatch.h"

namespace {

uint32_t clockNow = 0;
uint32_t steppedClock() { return clockNow; }

class PropertyUploadFilter : public ::testing::Test {
protected:
    void SetUp() override {
        qorx::setRemoteIdMask(0x1FFFFF);
        qorx::setHostIdRange(0x400000, 0x1FFFFF);
        qorx::resetHostToRemoteMap();
        root_ = qorx::CreateWindow(0x200001, 0, 0, 0, 100, 100, 0, 24, 1);
        win_ = qorx::CreateWindow(kWin, 0x200001, 0, 0, 10, 10, 0, 0, 1);
        saved_ = qorx::propertyClock;
        qorx::propertyClock = steppedClock;
        clockNow = 100000;
    }
    void TearDown() override {
        qorx::propertyClock = saved_;
        qorx::freeWindowProperties(win_);
        qorx::FreeAllResources();
    }
    // What the session's write leaves in the cache (as the property translation does).
    void serverWrote(uint32_t property, const std::string& value) {
        qorx::PropertyNode* n = qorx::cacheWindowProperty(win_, property, 0, 0, uint32_t(value.size()), value.data());
        ASSERT_NE(n, nullptr);
        n->fromSession = true;
        n->downloadTime = clockNow;
        n->uploadTime = 0;
    }
    // Uploads an 8-bit value; whether message 65 went out.
    bool upload(uint32_t window, uint32_t property, const std::string& value) {
        pio_.requests.clear();
        qorx::plChangePropertyReq(pio_.pio(), window, property, 31, 8, uint32_t(value.size()), value.data());
        return pio_.requests.size() == 1 && pio_.requests[0][1] == 65;
    }

    static constexpr uint32_t kWin = 0x200002;
    qorxtest::ShadowScreen screen_;
    qortest::RecordingPio pio_;
    qorx::ShadowWindow* root_ = nullptr;
    qorx::ShadowWindow* win_ = nullptr;
    uint32_t (*saved_)() = nullptr;
};

TEST_F(PropertyUploadFilter, TheServersOwnWriteComingBackIsNotSent) {
    struct Row {
        const char* name;
        uint32_t after;
        std::string back;
        bool sent;
    } rows[] = {
        {"the same bytes 50 ms later", 50, "server", false},
        {"the same bytes at 199 ms", 199, "server", false},
        {"the same bytes at 200 ms", 200, "server", true},
        {"other bytes of one size", 50, "servex", true},
        {"the same head, longer", 50, "server!", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        serverWrote(39, "server");
        clockNow += r.after;
        EXPECT_EQ(upload(kWin, 39, r.back), r.sent);
        clockNow += 1000;
    }
}

TEST_F(PropertyUploadFilter, AHostValueIsSentOnceWithin199MsAndBecomesTheCachedUpload) {
    EXPECT_TRUE(upload(kWin, 133, "us"));
    const qorx::PropertyNode* n = qorx::cachedWindowProperty(win_, 133);
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->fromSession);
    EXPECT_EQ(n->uploadTime, clockNow);
    EXPECT_EQ(n->downloadTime, 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(n->value), n->count), "us");

    clockNow += 199;
    EXPECT_FALSE(upload(kWin, 133, "us"));
    // A different value inside the window goes, and is the new upload.
    EXPECT_TRUE(upload(kWin, 133, "de"));
    clockNow += 10;
    EXPECT_FALSE(upload(kWin, 133, "de"));
    clockNow += 200;
    EXPECT_TRUE(upload(kWin, 133, "de"));
    // The upload replaces the server's entry: its echo filter no longer applies.
    serverWrote(39, "x");
    EXPECT_TRUE(upload(kWin, 39, "y"));
    EXPECT_FALSE(upload(kWin, 39, "y"));
}

TEST_F(PropertyUploadFilter, DeletionsAlwaysGoAndClearTheEntry) {
    serverWrote(39, "abc");
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(upload(kWin, 39, ""));
        EXPECT_EQ(qorx::cachedWindowProperty(win_, 39), nullptr);
    }
    ASSERT_TRUE(upload(kWin, 133, "us"));
    EXPECT_TRUE(upload(kWin, 133, ""));
    EXPECT_EQ(qorx::cachedWindowProperty(win_, 133), nullptr);
    // And the value after a deletion is new.
    EXPECT_TRUE(upload(kWin, 133, "us"));
}

TEST_F(PropertyUploadFilter, AnUnknownWindowIsNotFiltered) {
    for (int i = 0; i < 3; i++) EXPECT_TRUE(upload(0x2000FF, 39, "same"));
    // The clock's wrap does not make an old write recent.
    serverWrote(39, "old");
    clockNow += 0x80000000u;
    EXPECT_TRUE(upload(kWin, 39, "old"));
}

}  // namespace
