#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
        const XconfigSettings* c = XCONFIGget();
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
        EXPECT_STREQ(XCONFIGtitle(), "qorc");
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
    EXPECT_STREQ(XCONFIGXUserName(), "ann");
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

TEST_F(XConfig, ReplacedRecordsAndTreesStayReadable) {
    load(R"({"Title":"first","Extra":"kept"})");
    const XconfigSettings* old = XCONFIGget();
    const char* oldTitle = old->m_szTitle;
    cJSON* oldTree = XCONFIGroot();
    const char* extra = CfgGetString(oldTree, "Extra", nullptr);
    // A configuration message merges into a copy of the tree.
    XCONFIGmergeRoot(cJSON_Parse(R"({"title":"second"})"));
    XCONFIGload();
    EXPECT_STREQ(XCONFIGtitle(), "second");
    EXPECT_STREQ(CfgGetString(XCONFIGroot(), "Extra", nullptr), "kept");
    // The reader that still holds the old record and tree reads valid memory.
    EXPECT_STREQ(oldTitle, "first");
    EXPECT_STREQ(extra, "kept");
    load(R"({"Title":"third"})");
    EXPECT_STREQ(oldTitle, "first");
    EXPECT_EQ(CfgGetString(XCONFIGroot(), "Extra", nullptr), nullptr);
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
