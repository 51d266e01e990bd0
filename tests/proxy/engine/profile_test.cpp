// The host profile as the profile reload fills it: the drag-and-drop switch on a
// Wayland session by "DisableDragDropOnWayland", the Xinerama switch by the window
// mode, the defaults without a configuration, and numbers, booleans and decimal
// texts read alike.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>

#include "engine/xconfig.h"
#include "proxy/display/host_profile.h"
#include "proxy/engine/profile.h"

namespace {

using qorx::hostProfile;

// The configuration (null: none) loaded, the session type set (null: unset), and
// the profile filled from a record that holds the opposite of every default.
void reloadWith(const char* json, const char* sessionType) {
    // XCONFIGsetRoot stores the tree and XCONFIGload then reads it, so the two calls go in this
    // order. cJSON_Parse also returns null for malformed text, which makes a typing error in a row
    // look like a missing configuration.
    XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
    XCONFIGload();
    if (sessionType)
        setenv("XDG_SESSION_TYPE", sessionType, 1);
    else
        unsetenv("XDG_SESSION_TYPE");
    // Presetting the fields shows that the reload writes them: a value left over from the previous
    // row cannot satisfy the next expectation.
    hostProfile.enableDragDrop = false;
    hostProfile.glyphPreferCopyPlane = true;
    hostProfile.xineramaSingleWindowMode = false;
    hostProfile.allProps = true;
    hostProfile.wmHintsPosition = false;
    hostProfile.compositeOff = true;
    hostProfile.limitWindowExposures = 2;
    // The reload comes last because its result depends on both the loaded configuration and
    // XDG_SESSION_TYPE.
    qorx::reloadHostProfile();
}

// The configuration root and the environment belong to the whole process, so each test clears both
// on its way out; otherwise a "wayland" session type would switch drag and drop off for whatever
// runs next.
class HostProfileReload : public ::testing::Test {
protected:
    void TearDown() override {
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
        unsetenv("XDG_SESSION_TYPE");
    }
};

TEST_F(HostProfileReload, DragAndDropOnAWaylandSession) {
    struct Row {
        const char* disableOnWayland;  // the member's JSON text, null: absent
        const char* sessionType;
        bool enabled;
    };
    // An absent key counts as set on Wayland, so the first row is off while an explicit 0, "0" or
    // false turns the feature back on. On x11, or with no session type, the key has no effect:
    // even a 1 leaves drag and drop enabled.
    const Row rows[] = {
        {nullptr, "wayland", false}, {"0", "wayland", true},  {"\"0\"", "wayland", true},
        {"false", "wayland", true},  {"1", "wayland", false}, {"true", "wayland", false},
        {nullptr, "x11", true},      {nullptr, nullptr, true}, {"1", "x11", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.disableOnWayland ? r.disableOnWayland : "absent") + " on " +
                     (r.sessionType ? r.sessionType : "no session type"));
        // The key is appended only when the row has a value, so a null row tests a missing member
        // and not a JSON null. The third row gives
        // {"MultipleWindowMode":0,"DisableDragDropOnWayland":"0"}.
        std::string json = R"({"MultipleWindowMode":0)";
        if (r.disableOnWayland) json += std::string(R"(,"DisableDragDropOnWayland":)") + r.disableOnWayland;
        json += "}";
        reloadWith(json.c_str(), r.sessionType);
        EXPECT_EQ(hostProfile.enableDragDrop, r.enabled);
    }
    // "EnableDragDrop" off stays off whatever the session.
    reloadWith(R"({"EnableDragDrop":0,"DisableDragDropOnWayland":0})", "wayland");
    EXPECT_FALSE(hostProfile.enableDragDrop);
}

TEST_F(HostProfileReload, TheXineramaSwitchFollowsTheWindowMode) {
    struct Row {
        const char* json;
        bool on;
    };
    // The switch is on when MultipleWindowMode is 0 and XineramaSingleWindowMode is not switched
    // off. The third row shows which key wins: mode 1 keeps the switch off although the other key
    // asks for it.
    const Row rows[] = {
        {R"({"MultipleWindowMode":0})", true},
        {R"({"MultipleWindowMode":0,"XineramaSingleWindowMode":0})", false},
        {R"({"MultipleWindowMode":1,"XineramaSingleWindowMode":1})", false},
        {R"({"MultipleWindowMode":1})", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        reloadWith(r.json, nullptr);
        EXPECT_EQ(hostProfile.xineramaSingleWindowMode, r.on);
    }
}

TEST_F(HostProfileReload, WithoutAConfigurationEveryValueTakesItsDefault) {
    reloadWith(nullptr, nullptr);
    EXPECT_TRUE(hostProfile.enableDragDrop);
    EXPECT_FALSE(hostProfile.glyphPreferCopyPlane);
    EXPECT_FALSE(hostProfile.allProps);
    EXPECT_TRUE(hostProfile.wmHintsPosition);
    EXPECT_FALSE(hostProfile.compositeOff);
    EXPECT_EQ(hostProfile.limitWindowExposures, 0);
    // No configuration counts as multiple-window mode, the record's default.
    EXPECT_FALSE(hostProfile.xineramaSingleWindowMode);
    // The Wayland rule still applies.
    reloadWith(nullptr, "wayland");
    EXPECT_FALSE(hostProfile.enableDragDrop);
}

TEST_F(HostProfileReload, NumbersBooleansAndDecimalTextsReadAlike) {
    // A nonzero number counts as on, whatever its sign or size, and a text is read as the number
    // it spells: "7" and -2 behave like true.
    for (const char* on : {"1", "true", "\"1\"", "\"7\"", "-2"}) {
        SCOPED_TRACE(on);
        const std::string json = std::string(R"({"MultipleWindowMode":0,"GlyphPreferCopyPlane":)") + on +
                                 R"(,"AllProps":)" + on + "}";
        reloadWith(json.c_str(), nullptr);
        EXPECT_TRUE(hostProfile.glyphPreferCopyPlane);
        EXPECT_TRUE(hostProfile.allProps);
    }
    // A text without digits, such as "none", reads as 0. Both keys default to on in single-window
    // mode, so a false result comes from the value given.
    for (const char* off : {"0", "false", "\"0\"", "\"none\""}) {
        SCOPED_TRACE(off);
        const std::string json = std::string(R"({"MultipleWindowMode":0,"EnableDragDrop":)") + off +
                                 R"(,"XineramaSingleWindowMode":)" + off + "}";
        reloadWith(json.c_str(), nullptr);
        EXPECT_FALSE(hostProfile.enableDragDrop);
        EXPECT_FALSE(hostProfile.xineramaSingleWindowMode);
    }
}

TEST_F(HostProfileReload, TheWindowRequestKeys) {
    struct Row {
        const char* json;
        bool wmHintsPosition;
        bool compositeOff;
        int limitWindowExposures;
    };
    // "Composite" feeds compositeOff without inversion: 1 or true sets the field, "0" clears it.
    // LimitWindowExposures keeps its number, so the text "2" arrives as 2 and is not reduced to a
    // boolean.
    const Row rows[] = {
        {R"({"MultipleWindowMode":1})", true, false, 0},
        {R"({"MultipleWindowMode":1,"WmHintsPosition":0,"Composite":1,"LimitWindowExposures":1})", false, true, 1},
        {R"({"MultipleWindowMode":1,"WmHintsPosition":"1","Composite":"0","LimitWindowExposures":"2"})", true, false, 2},
        {R"({"MultipleWindowMode":1,"WmHintsPosition":false,"Composite":true})", false, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.json);
        reloadWith(r.json, nullptr);
        EXPECT_EQ(hostProfile.wmHintsPosition, r.wmHintsPosition);
        EXPECT_EQ(hostProfile.compositeOff, r.compositeOff);
        EXPECT_EQ(hostProfile.limitWindowExposures, r.limitWindowExposures);
    }
}

}  // namespace
