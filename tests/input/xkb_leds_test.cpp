// LED information records of a keyboard's feedbacks: which record a device gets, what
// it takes from the description, the derived masks of the indicator maps, and the
// keyboard feedback's control procedure that hides auto-repeat from the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_leds.h"

namespace {

// A keyboard device record with a key class, XKB state and a description with
// indicator maps, names and a server map; pieces are switched off per test.
struct Keyboard {
    DeviceIntRec dev{};
    KeyClassRec key{};
    XkbSrvInfoRec xkbi{};
    KbdFeedbackClassRec kbd{};
    LedFeedbackClassRec led{};
    XkbDescPtr desc = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));

    Keyboard() {
        desc->min_key_code = 8;
        desc->max_key_code = 255;
        desc->indicators = static_cast<XkbIndicatorPtr>(calloc(1, sizeof(XkbIndicatorRec)));
        desc->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
        EXPECT_EQ(SrvXkbAllocServerMap(desc, XkbVirtualModMapMask, 0), Success);
        xkbi.desc = desc;
        key.xkbInfo = &xkbi;
        dev.key = &key;
        dev.kbdfeed = &kbd;
        kbd.ctrl.id = 3;
        kbd.ctrl.leds = 0x5;
        led.ctrl.id = 7;
        led.ctrl.led_mask = 0x0f;
        led.ctrl.led_values = 0x02;
    }
    ~Keyboard() {
        XkbFreeSrvLedInfo(kbd.xkb_sli);
        XkbFreeSrvLedInfo(led.xkb_sli);
        SrvXkbFreeKeyboard(desc, 0);
    }
};

TEST(XkbLedInfo, DefaultKeyboardFeedbackUsesTheDescription) {
    Keyboard k;
    k.desc->indicators->phys_indicators = 0x7;
    k.desc->names->indicators[0] = 11;
    k.desc->names->indicators[5] = 12;
    k.desc->indicators->maps[1].which_mods = XkbIM_UseLocked;
    XkbSrvLedInfoPtr sli = XkbFindSrvLedInfo(&k.dev);
    ASSERT_NE(sli, nullptr);
    EXPECT_EQ(k.kbd.xkb_sli, sli);
    EXPECT_EQ(sli->flags, XkbSLI_IsDefault | XkbSLI_HasOwnState);
    EXPECT_EQ(sli->class_, KbdFeedbackClass);
    EXPECT_EQ(sli->id, 3);
    EXPECT_EQ(sli->fb, &k.kbd);
    EXPECT_EQ(sli->physIndicators, 0x7u);
    EXPECT_EQ(sli->autoState, 0u);
    EXPECT_EQ(sli->explicitState, 0x5u);
    EXPECT_EQ(sli->effectiveState, 0x5u);
    EXPECT_EQ(sli->maps, k.desc->indicators->maps);
    EXPECT_EQ(sli->names, k.desc->names->indicators);
    EXPECT_EQ(sli->namesPresent, 0x21u);
    EXPECT_EQ(sli->mapsPresent, 0x2u);  // checked at creation
    EXPECT_EQ(sli->usesLocked, 0x2u);
    // Later look-ups return the same record unchanged.
    k.desc->names->indicators[1] = 13;
    EXPECT_EQ(XkbFindSrvLedInfo(&k.dev), sli);
    EXPECT_EQ(sli->namesPresent, 0x21u);
}

TEST(XkbLedInfo, OtherFeedbacksAndDevices) {
    {
        // A keyboard feedback other than the default one: every indicator, no maps.
        Keyboard k;
        KbdFeedbackClassRec other{};
        other.ctrl.id = 9;
        XkbSrvLedInfoPtr sli = XkbAllocSrvLedInfo(&k.dev, &other, nullptr);
        ASSERT_NE(sli, nullptr);
        EXPECT_EQ(sli->flags, XkbSLI_HasOwnState);
        EXPECT_EQ(sli->id, 9);
        EXPECT_EQ(sli->physIndicators, 0xffffffffu);
        EXPECT_EQ(sli->maps, nullptr);
        EXPECT_EQ(sli->names, nullptr);
        XkbFreeSrvLedInfo(sli);
    }
    {
        // No keyboard feedback: the first LED feedback.
        Keyboard k;
        k.dev.kbdfeed = nullptr;
        k.dev.leds = &k.led;
        XkbSrvLedInfoPtr sli = XkbFindSrvLedInfo(&k.dev);
        ASSERT_NE(sli, nullptr);
        EXPECT_EQ(k.led.xkb_sli, sli);
        EXPECT_EQ(sli->class_, LedFeedbackClass);
        EXPECT_EQ(sli->flags, XkbSLI_HasOwnState);
        EXPECT_EQ(sli->id, 7);
        EXPECT_EQ(sli->fb, &k.led);
        EXPECT_EQ(sli->physIndicators, 0x0fu);
        EXPECT_EQ(sli->explicitState, 0x02u);
        EXPECT_EQ(sli->effectiveState, 0x02u);
        EXPECT_EQ(sli->maps, nullptr);
    }
    {
        // Without XKB state the default feedback gets no maps and no flags.
        Keyboard k;
        k.key.xkbInfo = nullptr;
        XkbSrvLedInfoPtr sli = XkbFindSrvLedInfo(&k.dev);
        ASSERT_NE(sli, nullptr);
        EXPECT_EQ(sli->flags, 0);
        EXPECT_EQ(sli->physIndicators, 0xffffffffu);
        EXPECT_EQ(sli->maps, nullptr);
        XkbCheckIndicatorMaps(&k.dev, sli);  // left alone
        EXPECT_EQ(sli->usedComponents, 0u);
    }
    {
        Keyboard k;
        k.dev.kbdfeed = nullptr;
        EXPECT_EQ(XkbFindSrvLedInfo(&k.dev), nullptr);
        EXPECT_EQ(XkbAllocSrvLedInfo(&k.dev, nullptr, nullptr), nullptr);
        EXPECT_EQ(XkbFindSrvLedInfo(nullptr), nullptr);
    }
}

TEST(XkbCheckIndicatorMaps, UsesAndUsedComponents) {
    struct Case {
        uint8_t flags, which_mods, which_groups;
        uint32_t ctrls;
        uint32_t present, base, latched, locked, effective, compat, controls, used;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0x200, 1, 0, 0, 0, 0, 0, 1, 0},          // ctrls alone: in use
        {0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},           // flags alone: in use
        {0, XkbIM_UseLatched, XkbIM_UseBase, 0, 1, 1, 1, 0, 0, 0, 0, 0x66},
        {0, XkbIM_UseLocked, XkbIM_UseBase, 0, 1, 1, 0, 1, 0, 0, 0, 0xaa},
        {0, XkbIM_UseEffective, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x11},
        {0, 0, XkbIM_UseCompat, 0, 1, 0, 0, 0, 0, 1, 0, 0x100},
        {0, 0x1f, 0x1f, 1, 1, 1, 1, 1, 1, 1, 1, 0x1ff},
    };
    for (const Case& c : cases) {
        Keyboard k;
        XkbIndicatorMapRec& map = k.desc->indicators->maps[4];
        map.flags = c.flags;
        map.which_mods = c.which_mods;
        map.which_groups = c.which_groups;
        map.ctrls = c.ctrls;
        XkbSrvLedInfoPtr sli = XkbFindSrvLedInfo(&k.dev);
        ASSERT_NE(sli, nullptr);
        const uint32_t bit = 1u << 4;
        SCOPED_TRACE(testing::Message() << int(c.which_mods) << "/" << int(c.which_groups) << "/" << c.ctrls);
        EXPECT_EQ(sli->mapsPresent, c.present * bit);
        EXPECT_EQ(sli->usesBase, c.base * bit);
        EXPECT_EQ(sli->usesLatched, c.latched * bit);
        EXPECT_EQ(sli->usesLocked, c.locked * bit);
        EXPECT_EQ(sli->usesEffective, c.effective * bit);
        EXPECT_EQ(sli->usesCompat, c.compat * bit);
        EXPECT_EQ(sli->usesControls, c.controls * bit);
        EXPECT_EQ(sli->usedComponents, c.used);
    }
}

TEST(XkbCheckIndicatorMaps, RecomputesMasksAndClearsOldUses) {
    Keyboard k;
    k.desc->server->vmods[0] = 0x08;
    k.desc->server->vmods[3] = 0x40;
    XkbIndicatorMapRec* maps = k.desc->indicators->maps;
    maps[0] = {0, 0, 0, XkbIM_UseLocked, {0, 0x01, 0x0001}, 0};  // -> 0x09
    maps[1] = {0, 0, 0, XkbIM_UseBase, {0xff, 0x00, 0x0009}, 0};  // -> 0x48
    maps[2] = {0, 0, 0, 0, {0x33, 0x01, 0x0001}, 0};              // not in use: kept
    XkbSrvLedInfoPtr sli = XkbFindSrvLedInfo(&k.dev);
    ASSERT_NE(sli, nullptr);
    EXPECT_EQ(maps[0].mods.mask, 0x09);
    EXPECT_EQ(maps[1].mods.mask, 0x48);
    EXPECT_EQ(maps[2].mods.mask, 0x33);
    EXPECT_EQ(sli->usedComponents, 0x88u | 0x22u);  // locked and base
    // Once a map goes out of use, a new check forgets it.
    maps[0] = {};
    maps[1] = {};
    XkbCheckIndicatorMaps(&k.dev, sli);
    EXPECT_EQ(sli->mapsPresent, 0u);
    EXPECT_EQ(sli->usesLocked, 0u);
    EXPECT_EQ(sli->usesBase, 0u);
    EXPECT_EQ(sli->usedComponents, 0u);
}

// The device's own control procedure: records what it saw and changes autoRepeat.
struct Seen {
    int calls = 0;
    Bool autoRepeat = -1;
    DeviceIntPtr dev = nullptr;
} seen;
void deviceProc(DeviceIntPtr dev, KeybdCtrl* ctrl) {
    ++seen.calls;
    seen.autoRepeat = ctrl->autoRepeat;
    seen.dev = dev;
    ctrl->autoRepeat = 5;
    ctrl->bell = 77;
}

TEST(XkbDDXKeybdCtrlProc, HidesAutoRepeatFromTheDevice) {
    struct Case {
        bool feedback, xkbState, proc;
        Bool repeatIn;
        int calls;
        Bool seenRepeat;
    } cases[] = {
        {true, true, true, TRUE, 1, FALSE},
        {true, true, true, FALSE, 1, FALSE},
        {false, true, true, TRUE, 1, TRUE},  // no keyboard feedback: passed as it is
        {true, true, false, TRUE, 0, -1},
        {true, false, true, TRUE, 0, -1},
    };
    for (const Case& c : cases) {
        Keyboard k;
        if (!c.feedback) k.dev.kbdfeed = nullptr;
        if (!c.xkbState) k.key.xkbInfo = nullptr;
        k.xkbi.kbdProc = c.proc ? deviceProc : nullptr;
        seen = Seen{};
        KeybdCtrl ctrl{};
        ctrl.autoRepeat = c.repeatIn;
        XkbDDXKeybdCtrlProc(&k.dev, &ctrl);
        EXPECT_EQ(seen.calls, c.calls);
        EXPECT_EQ(seen.autoRepeat, c.seenRepeat);
        EXPECT_EQ(ctrl.autoRepeat, c.repeatIn);  // restored, whatever the device did
        if (c.calls) {
            EXPECT_EQ(seen.dev, &k.dev);
            EXPECT_EQ(ctrl.bell, 77);  // its other changes stay
        }
    }
}

}  // namespace
