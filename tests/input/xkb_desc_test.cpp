// The keyboard description's accessors and layout: symbols, types and actions of a
// key as every reader computes them, keys with no groups, four-character key names,
// per-key arrays up to code 255, and the link from a device to its description.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "input/xkb/xkb_alloc.h"

namespace {

TEST(XkbDesc, RecordLayout) {
    // Field widths the loader and the keymap messages rely on.
    EXPECT_EQ(sizeof(XkbModsRec), 4u);
    EXPECT_EQ(sizeof(XkbBehavior), 2u);
    EXPECT_EQ(sizeof(XkbSymMapRec), 8u);
    EXPECT_EQ(offsetof(XkbSymMapRec, offset), 6u);
    EXPECT_EQ(sizeof(XkbKeyNameRec), 4u);
    EXPECT_EQ(sizeof(XkbKeyAliasRec), 8u);
    EXPECT_EQ(sizeof(XkbControlsRec().per_key_repeat), 32u);
    EXPECT_EQ(sizeof(XkbSymInterpretRec), 16u);
    // Every action variant lies over the same 8 bytes, the type first.
    XkbAction a{};
    a.redirect.vmods1 = 0x5a;
    a.devval.type = 12;
    EXPECT_EQ(a.type, 12);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&a)[7], 0x5a);
    EXPECT_EQ(offsetof(XkbISOAction, vmods2), 7u);
    EXPECT_EQ(offsetof(XkbDeviceValuatorAction, v2_value), 7u);
    EXPECT_EQ(offsetof(XkbMessageAction, message), 2u);
}

TEST(XkbDesc, KeyAccessors) {
    XkbDescPtr xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    xkb->min_key_code = 8;
    xkb->max_key_code = 255;
    ASSERT_EQ(SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask, 4), Success);
    xkb->map->num_types = 4;
    for (int t = 0; t < 4; ++t) xkb->map->types[t].name = Atom(200 + t);
    // Key 38: 2 groups of width 3, symbols from offset 1; key 255 likewise, from 7;
    // key 40: width 2 but 0 groups (out-of-range rule bits set).
    KeySym* syms = xkb->map->syms;
    for (int i = 1; i <= 12; ++i) syms[i] = KeySym(0x60 + i);
    xkb->map->num_syms = 13;
    xkb->map->key_sym_map[38] = {{1, 3, 0, 0}, 0x22, 3, 1};
    xkb->map->key_sym_map[255] = {{2, 2, 0, 0}, 0x02, 3, 7};
    xkb->map->key_sym_map[40] = {{0, 0, 0, 0}, 0x30, 2, 1};
    EXPECT_EQ(XkbKeyNumGroups(xkb, 38), 2);
    EXPECT_EQ(XkbKeyNumSyms(xkb, 38), 6);
    EXPECT_EQ(XkbKeySym(xkb, 38, 1, 2), KeySym(0x60 + 6));
    EXPECT_EQ(XkbKeyKeyType(xkb, 38, 1)->name, 203u);
    EXPECT_EQ(XkbKeySym(xkb, 255, 1, 0), KeySym(0x60 + 10));
    EXPECT_EQ(XkbKeyNumGroups(xkb, 40), 0);
    EXPECT_EQ(XkbKeyNumSyms(xkb, 40), 0);  // whatever its width

    // Actions: none without a server map, none with key_acts 0, else groups x width.
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 38), nullptr);
    EXPECT_EQ(XkbKeyNumActions(xkb, 38), 0);
    ASSERT_EQ(SrvXkbAllocServerMap(xkb, XkbKeyActionsMask, 8), Success);
    EXPECT_EQ(XkbKeyNumActions(xkb, 38), 0);
    XkbAction* acts = SrvXkbResizeKeyActions(xkb, 38, 6);
    ASSERT_NE(acts, nullptr);
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 38), acts);
    EXPECT_EQ(XkbKeyNumActions(xkb, 38), 6);
    xkb->server->key_acts[40] = 1;  // 0 groups: owns no actions even with a slot index
    EXPECT_EQ(XkbKeyNumActions(xkb, 40), 0);

    EXPECT_TRUE(XkbKeycodeInRange(xkb, 8));
    EXPECT_TRUE(XkbKeycodeInRange(xkb, 255));
    EXPECT_FALSE(XkbKeycodeInRange(xkb, 7));
    EXPECT_EQ(XkbNumKeys(xkb), 248);

    // Key names: all four characters used, no terminator; the next key follows at once.
    xkb->names = static_cast<XkbNamesPtr>(calloc(1, sizeof(XkbNamesRec)));
    xkb->names->keys = static_cast<XkbKeyNamePtr>(calloc(256, sizeof(XkbKeyNameRec)));
    memcpy(xkb->names->keys[254].name, "AE12", 4);
    memcpy(xkb->names->keys[255].name, "I255", 4);
    EXPECT_EQ(memcmp(xkb->names->keys[254].name, "AE12I255", 8), 0);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbDesc, DeviceReachesItsDescription) {
    XkbDescRec desc{};
    desc.min_key_code = 8;
    desc.max_key_code = 255;
    XkbSrvInfoRec xkbi{};
    xkbi.desc = &desc;
    KeyClassRec key{};
    key.xkbInfo = &xkbi;
    DeviceIntRec dev{};
    dev.key = &key;
    EXPECT_EQ(dev.key->xkbInfo->desc->max_key_code, 255);
}

}  // namespace
