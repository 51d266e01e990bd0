#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "engine/cfg_lookup.h"
#include "engine/xconfig.h"
#include "foundation/cpu_support.h"
#include "media/tight_kernels.h"
#include "support/test_util.h"

namespace {

class XConfig : public ::testing::Test {
protected:
    void TearDown() override {
        XCONFIGsetSharingQuery(nullptr);
        XCONFIGshutdown();
    }
    static void load(const char* json) {
        XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
        XCONFIGload();
    }
};

TEST_F(XConfig, EmptyAndMissingTreesGiveTheDefaults) {
    for (const char* json : {static_cast<const char*>(nullptr), "{}"}) {
        load(json);
        const XconfigRef c = XCONFIGget();
        EXPECT_STREQ(c->m_szTitle, "qorc");
        EXPECT_STREQ(c->m_szDisplay, "qorc");
        EXPECT_EQ(c->m_nDisplayNum, 1);
        EXPECT_STREQ(c->m_szXAppName, "default");
        EXPECT_STREQ(c->m_szUserLoginName, "user");
        EXPECT_STREQ(c->m_szAutoReconnectToken, "");
        EXPECT_EQ(c->m_nReconnectMaxTimeout, 86400);
        EXPECT_EQ(c->m_nConnectionTimeout, 30);
        EXPECT_EQ(c->m_nKeepAboveMainWnd, -1);
        EXPECT_EQ(c->m_nMemoryImageCacheSize, 500);
        EXPECT_EQ(c->m_nScreenToolBarTimer, 2000);
        EXPECT_EQ(c->m_nCustomWidth, 1024);
        EXPECT_EQ(c->m_nCustomHeight, 768);
        EXPECT_STREQ(c->m_szCustomTitle, DEF_DefaultCustmTitle);
        EXPECT_STREQ(c->m_szFullScreenToggleKeySym, "ffffffff");
        EXPECT_STREQ(c->m_szMultipleWindowModeWManager, "DefaultToNative");
        EXPECT_STREQ(c->m_szMode, "passive");
        EXPECT_EQ(c->m_bScalingMode, 0);
        EXPECT_EQ(nActionOnShutdown, 1);
        EXPECT_STREQ(cachedUserLoginName, "user");
        EXPECT_EQ(XCONFIGtitle(), "qorc");
        EXPECT_EQ(XCONFIGdisplayNumber(), 1);
    }
}

TEST_F(XConfig, TypedKeys) {
    struct {
        const char* json;
        int timeout;
    } cases[] = {{R"({"ReconnectMaxTimeout":"600"})", 600},
                 {R"({"reconnectmaxtimeout":true})", 1},
                 {R"({"ReconnectMaxTimeout":[]})", 86400},
                 {R"({"ReconnectMaxTimeout":"  42abc"})", 42},
                 {R"({"ReconnectMaxTimeout":"abc"})", 0}};
    for (const auto& c : cases) {
        load(c.json);
        EXPECT_EQ(XCONFIGget()->m_nReconnectMaxTimeout, c.timeout) << c.json;
    }
    load(R"({"Title":5,"Mode":null,"UserLoginName":"ann","ActionOnShutdown":2,"DisplayNum":"7"})");
    EXPECT_STREQ(XCONFIGget()->m_szTitle, "qorc");
    EXPECT_STREQ(XCONFIGget()->m_szMode, "passive");
    EXPECT_EQ(XCONFIGXUserName(), "ann");
    EXPECT_STREQ(cachedUserLoginName, "ann");
    EXPECT_EQ(nActionOnShutdown, 2);
    EXPECT_EQ(XCONFIGdisplayNumber(), 7);
    std::string longName(400, 'u');
    load(("{\"UserLoginName\":\"" + longName + "\"}").c_str());
    EXPECT_EQ(std::string(cachedUserLoginName), std::string(255, 'u'));
}

int sharedNow = 0;

TEST_F(XConfig, ScalingModeKeepsItsValueWhileShared) {
    XCONFIGsetSharingQuery([] { return sharedNow; });
    sharedNow = 0;
    load(R"({"ScalingMode":1})");
    EXPECT_EQ(XCONFIGget()->m_bScalingMode, 1);
    sharedNow = 1;
    load(R"({"ScalingMode":0})");
    EXPECT_EQ(XCONFIGget()->m_bScalingMode, 1);
    load(nullptr);
    EXPECT_EQ(XCONFIGget()->m_bScalingMode, 1);
    sharedNow = 0;
    load(R"({"ScalingMode":0})");
    EXPECT_EQ(XCONFIGget()->m_bScalingMode, 0);
}

TEST_F(XConfig, HeldGenerationsStayReadableAndAreFreedWhenReleased) {
    load(R"({"Title":"first","Extra":"kept"})");
    XconfigRef old = XCONFIGget();
    const char* oldTitle = old->m_szTitle;
    XconfigTree oldTree = XCONFIGroot();
    const char* extra = CfgGetString(oldTree.get(), "Extra", nullptr);
    // A configuration message merges into a copy of the tree.
    XCONFIGmergeRoot(cJSON_Parse(R"({"title":"second"})"));
    XCONFIGload();
    EXPECT_EQ(XCONFIGtitle(), "second");
    EXPECT_STREQ(CfgGetString(XCONFIGroot().get(), "Extra", nullptr), "kept");
    // The reader that still holds the old record and tree reads valid memory.
    EXPECT_STREQ(oldTitle, "first");
    EXPECT_STREQ(extra, "kept");
    load(R"({"Title":"third"})");
    EXPECT_STREQ(oldTitle, "first");
    EXPECT_EQ(CfgGetString(XCONFIGroot().get(), "Extra", nullptr), nullptr);

    // Once the reader lets go, the replaced generations are gone; the current ones
    // stay until shutdown lets go of them too.
    const std::weak_ptr<const XconfigSettings> oldRecord = old;
    const std::weak_ptr<cJSON> oldRoot = oldTree;
    old.reset();
    oldTree.reset();
    EXPECT_TRUE(oldRecord.expired());
    EXPECT_TRUE(oldRoot.expired());
    const std::weak_ptr<const XconfigSettings> current = XCONFIGget();
    const std::weak_ptr<cJSON> currentRoot = XCONFIGroot();
    EXPECT_FALSE(current.expired());
    EXPECT_FALSE(currentRoot.expired());
    XCONFIGshutdown();
    EXPECT_TRUE(current.expired());
    EXPECT_TRUE(currentRoot.expired());
    EXPECT_STREQ(XCONFIGget()->m_szTitle, "qorc");  // the defaults again
    EXPECT_EQ(XCONFIGroot(), nullptr);
}

// Bytes the allocator hands out right now (the sanitizer's count under
// AddressSanitizer, whose quarantine keeps freed memory resident for a while).
size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(XConfig, MessageFloodKeepsMemoryFlatWhileAReaderHoldsRecords) {
    // A tree of the size a server sends: a few dozen keys of every kind.
    std::string json = R"({"Title":"t0","Mode":"passive","UserLoginName":"ann")";
    for (int i = 0; i < 60; ++i) json += ",\"Key" + std::to_string(i) + "\":\"" + std::string(40, 'v') + "\"";
    json += "}";
    load(json.c_str());

    // The reader holds up to four generations at a time, reads them, and releases
    // the oldest: a generation freed while held is a use after free that
    // AddressSanitizer reports; a text of the wrong form is counted.
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> bad{0};
    std::thread reader([&] {
        std::deque<std::pair<XconfigRef, XconfigTree>> held;
        while (!stop.load(std::memory_order_relaxed)) {
            held.emplace_back(XCONFIGget(), XCONFIGroot());
            if (held.size() > 4) held.pop_front();
            for (const auto& [rec, tree] : held) {
                const char* fromTree = CfgGetString(tree.get(), "Title", "");
                if (rec->m_szTitle[0] != 't' || fromTree[0] != 't' || std::strlen(rec->m_szTitle) > 6) ++bad;
            }
            ++reads;
        }
    });

    auto message = [](int i) {
        XCONFIGmergeRoot(cJSON_Parse(("{\"title\":\"t" + std::to_string(i % 10000) + "\"}").c_str()));
        XCONFIGload();
    };
    for (int i = 1; i <= 1000; ++i) message(i);  // warm-up: allocator caches, thread start
    const size_t before = liveHeapBytes();
    for (int i = 1001; i <= 10000; ++i) message(i);
    const size_t after = liveHeapBytes();
    ASSERT_TRUE(qortest::waitUntil([&] { return reads.load() > 100; }, std::chrono::seconds(30)));
    stop = true;
    reader.join();

    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(XCONFIGtitle(), "t0");  // 10000 % 10000
    // Keeping every replaced generation would add several kilobytes a message (tens
    // of megabytes here); what stays is the current generation and the reader's four.
    EXPECT_LT(after, before + 512 * 1024) << "before " << before << " after " << after;
}

bool cpuinfoHas(const std::string& flag) {
    std::string info = qortest::readFile("/proc/cpuinfo");
    size_t p = info.find("\nflags");
    if (p == std::string::npos) return false;
    std::string line = info.substr(p, info.find('\n', p + 1) - p) + " ";
    return line.find(" " + flag + " ") != std::string::npos;
}

TEST_F(XConfig, MaxCPUFeatureCapsTheDetectedFeatures) {
    const uint32_t all = cpuSupport();
    struct {
        const char* word;
        uint32_t cap;
    } cases[] = {{"avx", 0xF}, {"none", 0}, {"sse2", 0}, {"ssse3", 0x1}, {"avx2", 0x1F},
                 {"AVX", 0xFFFFFFFF}, {"bogus", 0xFFFFFFFF}, {"", 0xFFFFFFFF}};
    for (const auto& c : cases) {
        load(("{\"MaxCPUFeature\":\"" + std::string(c.word) + "\"}").c_str());
        EXPECT_EQ(kpzCPU, all & c.cap) << c.word;
    }
    load(R"({"MaxCPUFeature":5})");
    EXPECT_EQ(kpzCPU, all);
    // The detected features agree with what the kernel reports in /proc/cpuinfo.
    load(R"({"MaxCPUFeature":"avx2"})");
    EXPECT_EQ((kpzCPU & CPU_SSSE3) != 0, cpuinfoHas("ssse3"));
    EXPECT_EQ((kpzCPU & CPU_SSE41) != 0, cpuinfoHas("sse4_1"));
    EXPECT_EQ((kpzCPU & CPU_AVX2) != 0, cpuinfoHas("avx2"));
    EXPECT_EQ(kpzCPU & ~0x1Fu, 0u);
}

}  // namespace
