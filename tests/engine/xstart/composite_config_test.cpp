// The implicit-redirect mode qorc's engine answers to the X server core: resolved
// from the configuration record and tree, kept per published record, and installed
// by the X start-up's installer.
#include <gtest/gtest.h>

#include "engine/xconfig.h"
#include "engine/xstart/composite_config.h"
#include "engine/xstart/xstart.h"
#include "xserver/include/config_hooks.h"

namespace {

class CompositeConfig : public ::testing::Test {
protected:
    void TearDown() override {
        xserverInstallConfigHooks(nullptr);
        XCONFIGshutdown();
    }
    static void load(const char* json) {
        XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
        XCONFIGload();
    }
};

TEST_F(CompositeConfig, ModeFromTheKeys) {
    struct Case {
        const char* json;
        int mode;
    } cases[] = {
        {nullptr, 2},                                                                // defaults
        {R"({"MultipleWindowMode":0})", 2},                                          // no "Composite"
        {R"({"MultipleWindowMode":0,"Composite":1})", 0},
        {R"({"MultipleWindowMode":0,"composite":"5"})", 0},                         // any case, a decimal text
        {R"({"MultipleWindowMode":0,"Composite":false})", 2},
        {R"({"MultipleWindowMode":1,"Composite":1})", 2},                           // multiple windows: always 2
        {R"({"LimitWindowExposures":0,"MultipleWindowMode":1})", 0},                // taken as it stands
        {R"({"LimitWindowExposures":2,"MultipleWindowMode":0,"Composite":1})", 2},
        {R"({"LimitWindowExposures":3})", 3},
    };
    for (const Case& c : cases) {
        load(c.json);
        EXPECT_EQ(compositeImplicitRedirectMode(), c.mode) << (c.json ? c.json : "defaults");
    }
}

TEST_F(CompositeConfig, ResolvedAgainForEachPublishedRecordAndInstalled) {
    xstartInstall();
    ASSERT_NE(xserverConfigHooks(), nullptr);
    load(R"({"MultipleWindowMode":0,"Composite":1})");
    EXPECT_EQ(xserverImplicitRedirectMode(), 0);
    const XconfigRef record = XCONFIGget();
    EXPECT_EQ(record->m_bLimitWindowExposures, 1);  // the record is never written to
    EXPECT_EQ(xserverImplicitRedirectMode(), 0);
    // A configuration message merges a member and publishes a new record.
    XCONFIGmergeRoot(cJSON_Parse(R"({"Composite":0})"));
    XCONFIGload();
    EXPECT_EQ(xserverImplicitRedirectMode(), 2);
    xserverInstallConfigHooks(nullptr);
    EXPECT_EQ(xserverImplicitRedirectMode(), 2);
}

}  // namespace
