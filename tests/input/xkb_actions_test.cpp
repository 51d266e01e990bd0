// The action update, the core key-symbol table and the keymap messages over small
// descriptions made here: interpretation matching, lock behaviour and repeat,
// virtual-modifier rebinding and its propagation, the core table's layouts, the
// message blocks of the edge cases, the look-up failures and the length limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "input/xkb/xkb_actions.h"
#include "input/xkb/xkb_alloc.h"
#include "input/xkb/xkb_getmap.h"
#include "input/xkb_keyboard.h"
#include "support/captured_log.h"

namespace {

using namespace xkbtest;

// Builds small keyboard descriptions by hand, runs the XKB code on them and compares the resulting
// tables, masks and message bytes with worked-out values. The action tests take a description from
// keysWith and pass it through update, which also collects the reported changes. The core-map
// tests put one from coreDesc into a TestKeyboard, and the message tests start from edgeCaseDesc.
// A test that swaps a description into a TestKeyboard frees the old one first and leaves the new
// one there; the others free theirs with SrvXkbFreeKeyboard.
constexpr KeySym kSymA = 0x61, kSymB = 0x62, kShiftL = 0xffe1;

// Keys 8..15, one type of `levels` levels, every key one group of `levels` symbols
// (key k's symbols: k*16 + level + 1), and the given interpretations.
XkbDescPtr keysWith(unsigned levels, std::initializer_list<XkbSymInterpretRec> interps) {
    // Zeroed memory matters: the tests rely on unset masks, modifier maps and the server pointer
    // starting out as zero.
    auto* xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    xkb->min_key_code = 8;
    xkb->max_key_code = 15;
    EXPECT_EQ(SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, 4), Success);
    XkbClientMapPtr map = xkb->map;
    map->num_types = 1;
    map->types[0].num_levels = uint8_t(levels);
    // The table from the allocator is replaced by one of exactly the needed size. Entry 0 stays
    // zero and belongs to no key, hence the extra 1 in the size and in the offsets.
    free(map->syms);
    map->size_syms = uint16_t(1 + 8 * levels);
    map->syms = static_cast<KeySym*>(calloc(map->size_syms, sizeof(KeySym)));
    map->num_syms = map->size_syms;
    for (unsigned k = 8; k <= 15; ++k) {
        // The fields are the types of the four groups, the number of groups, the width and the
        // offset. With two levels, key 9 starts at 1 + 1 * 2 = 3 and holds 0x91 and 0x92.
        map->key_sym_map[k] = {{0, 0, 0, 0}, 1, uint8_t(levels), uint16_t(1 + (k - 8) * levels)};
        for (unsigned l = 0; l < levels; ++l) map->syms[1 + (k - 8) * levels + l] = k * 16 + l + 1;
    }
    SrvXkbAllocCompatMap(xkb, unsigned(interps.size()));
    // Keeps the order of the list, which the test of exact against any-symbol interpretations
    // depends on.
    for (const XkbSymInterpretRec& si : interps) xkb->compat->sym_interpret[xkb->compat->num_si++] = si;
    // The update writes the repeat bits here, and repeats() reads them.
    xkb->ctrls = static_cast<XkbControlsPtr>(calloc(1, sizeof(XkbControlsRec)));
    return xkb;
}

// A `sym` of 0 stands for any symbol. The low bits of `match` select the operator, and 0x80 added
// to them limits the modifier test to level one. A `vmod` of 255 names no virtual modifier.
XkbSymInterpretRec interp(KeySym sym, uint8_t match, uint8_t mods, uint8_t actType, uint8_t flags = 0,
                          uint8_t vmod = 255) {
    XkbSymInterpretRec si = {};
    si.sym = sym;
    si.match = match;
    si.mods = mods;
    si.flags = flags;
    si.virtual_mod = vmod;
    si.act.type = actType;
    si.act.data[0] = 0x11;  // flags byte of the action: a marker
    return si;
}

// One bit per key: key 12 is bit 4 of byte 1.
bool repeats(const XkbDescRec* xkb, unsigned k) { return xkb->ctrls->per_key_repeat[k / 8] & (1u << (k % 8)); }

// Returns 0 both for a key without actions and for an action of type 0, so a test that must tell
// these apart checks XkbKeyActionsPtr itself.
unsigned actionType(const XkbDescRec* xkb, unsigned k, unsigned j = 0) {
    const XkbAction* a = XkbKeyActionsPtr(xkb, k);
    return a ? a[j].type : 0;
}

// Clears the change record first, so that after a second run it describes that run alone. The
// range covers all keys of the description.
void update(XkbDescPtr xkb, XkbChangesRec* changes) {
    *changes = {};
    XkbUpdateDescActions(xkb, xkb->min_key_code, uint8_t(XkbNumKeys(xkb)), changes);
}

TEST(XkbActions, InterpretationsMatchByOperatorWithTheExactSymbolFirst) {
    // key 8's first symbol 0x81, key 9's 0x91.
    struct Row {
        // `mods` belongs to the interpretation and `km` is the key's modifier map. In "all of,
        // part", 0x05 & 0x04 gives 0x04, which is not all of 0x05, so there is no match.
        const char* name;
        uint8_t match, mods, km;
        bool matches;
    } rows[] = {
        {"none of, disjoint", 0, 0x01, 0x04, true},   {"none of, shared", 0, 0x05, 0x04, false},
        {"any of or none, none", 1, 0x01, 0, true},   {"any of or none, other", 1, 0x01, 0x04, false},
        {"any of, shared", 2, 0x05, 0x04, true},      {"any of, none", 2, 0x05, 0, false},
        {"all of, superset", 3, 0x05, 0x07, true},    {"all of, part", 3, 0x05, 0x04, false},
        {"exactly, equal", 4, 0x05, 0x05, true},      {"exactly, more", 4, 0x05, 0x07, false},
        {"unknown operator", 5, 0x00, 0x00, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new description for each row, so no action or binding from the row before can affect
        // the result.
        XkbDescPtr xkb = keysWith(1, {interp(0x81, r.match, r.mods, XkbSA_SetMods)});
        xkb->map->modmap[8] = r.km;
        XkbChangesRec changes;
        update(xkb, &changes);
        EXPECT_EQ(actionType(xkb, 8), r.matches ? unsigned(XkbSA_SetMods) : 0u);
        SrvXkbFreeKeyboard(xkb, 0);
    }

    // The any-symbol interpretation comes first in the table, but the exact one wins
    // for key 8; key 9 has only the any-symbol one.
    XkbDescPtr xkb = keysWith(1, {interp(0, 1, 0, XkbSA_LockMods), interp(0x81, 1, 0, XkbSA_SetMods)});
    XkbChangesRec changes;
    update(xkb, &changes);
    EXPECT_EQ(actionType(xkb, 8), unsigned(XkbSA_SetMods));
    EXPECT_EQ(actionType(xkb, 9), unsigned(XkbSA_LockMods));
    // The marker set by interp() shows that the action's data was copied along with its type.
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 8)[0].any.data[0], 0x11);
    EXPECT_TRUE(changes.map.changed & XkbKeyActionsMask);
    // The any-symbol interpretation gives actions to all keys, so the reported range is 8 keys
    // from key 8, that is 8 to 15.
    EXPECT_EQ(changes.map.first_key_act, 8);
    EXPECT_EQ(changes.map.num_key_acts, 8);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbActions, LevelOneOnlyMatchesHigherLevelsWithoutModifiers) {
    // "Any of Shift", level one only: at level 2 the key's modifiers do not count, so
    // "any of" cannot match there.
    XkbDescPtr xkb = keysWith(2, {interp(0, 0x80 | 2, 0x01, XkbSA_SetMods, 0, 3)});
    xkb->map->modmap[8] = 0x01;
    XkbChangesRec changes;
    update(xkb, &changes);
    // Checked first because actionType also gives 0 for a key without actions, and the level-two
    // check would then pass for the wrong reason.
    ASSERT_NE(XkbKeyActionsPtr(xkb, 8), nullptr);
    EXPECT_EQ(actionType(xkb, 8, 0), unsigned(XkbSA_SetMods));
    EXPECT_EQ(actionType(xkb, 8, 1), 0u);
    // The match at level one also binds the interpretation's virtual modifier, number 3, to the
    // key.
    EXPECT_EQ(xkb->server->vmodmap[8], 1u << 3);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbActions, NoActionInterpretationsLeaveTheKeyWithoutActionsAndRepeating) {
    // The interpretation matches any symbol and asks for a locking key, but has action type 0. The
    // checks below show that the flag then gives no lock behaviour.
    XkbDescPtr xkb = keysWith(1, {interp(0, 1, 0, 0, XkbSI_LockingKey)});
    XkbChangesRec changes;
    // The first run makes the server map that the next lines write to.
    update(xkb, &changes);
    xkb->server->key_acts[10] = 1;  // a stale action index goes on the next run
    xkb->server->behaviors[11].type = XkbKB_Lock;
    // Key 12 has its repeat set explicitly, so the bit cleared below must stay cleared, while the
    // other keys repeat.
    xkb->server->explicit_[12] = XkbExplicitAutoRepeatMask;
    xkb->ctrls->per_key_repeat[1] &= uint8_t(~(1u << (12 % 8)));
    update(xkb, &changes);
    for (unsigned k = 8; k <= 15; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(xkb->server->key_acts[k], 0);
        EXPECT_EQ(repeats(xkb, k), k != 12);
        EXPECT_EQ(xkb->server->behaviors[k].type, 0);
    }
    // update() cleared the record before the second run, so these bits report the removal of key
    // 10's stale index and key 11's lock.
    EXPECT_TRUE(changes.map.changed & XkbKeyActionsMask);
    EXPECT_TRUE(changes.map.changed & XkbKeyBehaviorsMask);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbActions, LockingAndRepeatFlagsOfTheFirstLevelsInterpretation) {
    XkbDescPtr xkb = keysWith(1, {interp(0x81, 1, 0, XkbSA_LockMods, XkbSI_LockingKey),
                                  interp(0x91, 1, 0, XkbSA_SetMods, XkbSI_AutoRepeat)});
    ASSERT_EQ(xkb->server, nullptr);  // made by the update
    // Byte 1 covers keys 8 to 15. Starting with all of them repeating, the update has to clear key
    // 8's bit, and that change is what gets reported below.
    xkb->ctrls->per_key_repeat[1] = 0xff;
    XkbChangesRec changes;
    update(xkb, &changes);
    ASSERT_NE(xkb->server, nullptr);
    EXPECT_EQ(xkb->server->behaviors[8].type, XkbKB_Lock);
    EXPECT_FALSE(repeats(xkb, 8));
    EXPECT_EQ(xkb->server->behaviors[9].type, 0);
    EXPECT_TRUE(repeats(xkb, 9));
    EXPECT_TRUE(changes.ctrls.changed_ctrls & XkbPerKeyRepeatMask);
    // An explicit interpretation keeps the key as it is.
    xkb->server->explicit_[10] = XkbExplicitInterpretMask;
    xkb->server->behaviors[10].type = XkbKB_Lock;
    // Key 10's first symbol is 10 * 16 + 1 = 0xa1, so this interpretation would now match it. It
    // would also give a lock behaviour by itself, so the missing action is what proves that the
    // key was skipped.
    xkb->compat->sym_interpret[0].sym = 0xa1;
    update(xkb, &changes);
    EXPECT_EQ(xkb->server->behaviors[10].type, XkbKB_Lock);
    EXPECT_EQ(actionType(xkb, 10), 0u);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbActions, VirtualModifierBindingsReachEveryMask) {
    // Key 8 binds virtual modifier 3 to its modifier-map entry (Mod1, 0x08) through a
    // modifiers action that takes the modifier map and names virtual modifier 3.
    XkbSymInterpretRec si = interp(0x81, 2, 0xff, XkbSA_SetMods, 0, 3);
    // Replaces the marker: the action takes its modifiers from the key's modifier map, here 0x08.
    si.act.data[0] = XkbSA_UseModMapMods;
    XkbSymInterpretRec viaVmod = interp(0x91, 1, 0, XkbSA_LatchMods);
    // No flags, so this action's modifiers can come only from the virtual modifiers set below.
    viaVmod.act.data[0] = 0;
    XkbDescPtr xkb = keysWith(1, {si, viaVmod});
    // Set on the description's own table, because keysWith has copied the interpretations. The 16
    // virtual modifiers are split over two bytes, and number 3 lies in the low one, vmods2.
    XkbModAction* m = reinterpret_cast<XkbModAction*>(&xkb->compat->sym_interpret[1].act);
    m->vmods1 = 0;
    m->vmods2 = 1u << 3;
    xkb->map->modmap[8] = 0x08;
    XkbKeyTypePtr type = &xkb->map->types[0];
    // From here on, several places name virtual modifier 3 while their real masks are still zero.
    // The update has to fill in each mask once the modifier is bound.
    type->mods.vmods = 1u << 3;
    type->map_count = 2;
    type->map = static_cast<XkbKTMapEntryPtr>(calloc(2, sizeof(XkbKTMapEntryRec)));
    type->map[0].mods.vmods = 1u << 3;
    type->map[1].mods.vmods = 1u << 5;  // bound to nothing
    xkb->ctrls->internal.vmods = 1u << 3;
    xkb->indicators = static_cast<XkbIndicatorPtr>(calloc(1, sizeof(XkbIndicatorRec)));
    xkb->indicators->maps[4].mods.vmods = 1u << 3;
    xkb->compat->groups[2].vmods = 1u << 3;
    XkbChangesRec changes;
    update(xkb, &changes);

    // The same number has two meanings here: 1u << 3 is the bit of virtual modifier 3, and 0x08 is
    // the real modifier Mod1. Key 8's match sets its vmodmap, its modifier map then gives
    // vmods[3], and the masks below follow from that.
    EXPECT_EQ(xkb->server->vmodmap[8], 1u << 3);
    EXPECT_EQ(xkb->server->vmods[3], 0x08);
    EXPECT_EQ(changes.map.vmods, 1u << 3);
    EXPECT_EQ(changes.map.changed & (XkbVirtualModsMask | XkbVirtualModMapMask | XkbKeyTypesMask),
              XkbVirtualModsMask | XkbVirtualModMapMask | XkbKeyTypesMask);
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 8)[0].mods.mask, 0x08);
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 8)[0].mods.real_mods, 0x08);
    EXPECT_EQ(XkbKeyActionsPtr(xkb, 9)[0].mods.mask, 0x08);  // through its virtual modifier
    EXPECT_EQ(type->mods.mask, 0x08);
    EXPECT_TRUE(type->map[0].active);
    EXPECT_EQ(type->map[0].mods.mask, 0x08);
    // An entry whose virtual modifiers are bound to nothing is switched off; with its empty mask
    // it would otherwise apply when no modifier is down.
    EXPECT_FALSE(type->map[1].active);
    EXPECT_EQ(xkb->ctrls->internal.mask, 0x08);
    EXPECT_TRUE(changes.ctrls.changed_ctrls & XkbInternalModsMask);
    // Only the internal modifiers named virtual modifier 3, so the ignored-lock modifiers must not
    // be reported as changed.
    EXPECT_FALSE(changes.ctrls.changed_ctrls & XkbIgnoreLockModsMask);
    EXPECT_EQ(xkb->indicators->maps[4].mods.mask, 0x08);
    // The bit is the indicator's index, 4; in the same way, compat group 2 gives bit 2 below.
    EXPECT_EQ(changes.indicators.map_changes, 1u << 4);
    EXPECT_EQ(xkb->compat->groups[2].mask, 0x08);
    EXPECT_EQ(changes.compat.changed_groups, 1u << 2);
    SrvXkbFreeKeyboard(xkb, 0);
}

// ---- core map ----

// Keys from 8: each given as its groups' symbols; every group's type has as many
// levels as the group has symbols (types made per width).
XkbDescPtr coreDesc(const std::vector<std::vector<std::vector<KeySym>>>& keys) {
    // Key codes start at 8 and follow the outer list. An inner list without groups makes a key
    // without symbols.
    auto* xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    xkb->min_key_code = 8;
    xkb->max_key_code = uint8_t(8 + keys.size() - 1);
    SrvXkbAllocClientMap(xkb, XkbKeyTypesMask | XkbKeySymsMask, 8);
    XkbClientMapPtr map = xkb->map;
    map->num_types = 8;
    // Type t has t levels, so the number of symbols in a group doubles as its type index. That
    // limits a group to 7 symbols.
    for (unsigned t = 0; t < 8; ++t) map->types[t].num_levels = uint8_t(t);
    free(map->syms);
    // The loop below does not check this size: the rows of all keys plus the unused entry 0 must
    // fit into 200.
    map->size_syms = 200;
    map->syms = static_cast<KeySym*>(calloc(200, sizeof(KeySym)));
    unsigned next = 1;
    for (size_t i = 0; i < keys.size(); ++i) {
        XkbSymMapRec& sm = map->key_sym_map[8 + i];
        unsigned width = 0;
        // The widest group sets the row width, and shorter groups leave zeros at their end.
        for (const auto& g : keys[i]) width = std::max<unsigned>(width, unsigned(g.size()));
        sm = {{0, 0, 0, 0}, uint8_t(keys[i].size()), uint8_t(width), uint16_t(next)};
        for (size_t g = 0; g < keys[i].size(); ++g) {
            sm.kt_index[g] = uint8_t(keys[i][g].size());
            for (size_t l = 0; l < keys[i][g].size(); ++l) map->syms[next + g * width + l] = keys[i][g][l];
        }
        // With one group of 4 and then three groups of 4, key 8 starts at 1, key 9 at 5, and the
        // table ends at 17. A key without groups takes no room.
        next += width * unsigned(keys[i].size());
    }
    map->num_syms = uint16_t(next);
    return xkb;
}

// Copies one key's row out of the flat table: with a width of 12, key 9 is entries 12 to 23. `k`
// must lie within the core map's key range.
std::vector<KeySym> row(const KeySymsRec* core, unsigned k) {
    return std::vector<KeySym>(core->map + size_t(k - core->minKeyCode) * core->mapWidth,
                               core->map + size_t(k - core->minKeyCode + 1) * core->mapWidth);
}

TEST(XkbCoreMap, OneGroupKeysAreSpreadOverTheWidestKeysGroups) {
    TestKeyboard kbd;
    // The TestKeyboard comes with a description of its own, which has to be freed before its
    // pointer is overwritten.
    SrvXkbFreeKeyboard(kbd.info.desc, 0);
    kbd.info.desc = coreDesc({{{1, 2, 3, 4}}, {{11, 12, 13, 14}, {21, 22, 23, 24}, {31, 32, 33, 34}}});
    KeySymsPtr core = XkbGetCoreMap(&kbd.dev);
    ASSERT_NE(core, nullptr);
    // Three groups of four levels.
    EXPECT_EQ(core->mapWidth, 12);
    EXPECT_EQ(core->minKeyCode, 8);
    EXPECT_EQ(core->maxKeyCode, 9);
    // Levels one and two of groups 1 and 2 come first, then their higher levels, then group 3 in
    // one piece. Key 8 has a single group, which stands in for all three, so 1 2 and 3 4 each
    // appear twice before the whole group is repeated.
    EXPECT_EQ(row(core, 8), (std::vector<KeySym>{1, 2, 1, 2, 3, 4, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(row(core, 9), (std::vector<KeySym>{11, 12, 21, 22, 13, 14, 23, 24, 31, 32, 33, 34}));
    free(core->map);
    free(core);
}

TEST(XkbCoreMap, TwoOneLevelGroupsTakePositionsZeroAndTwo) {
    TestKeyboard kbd;
    SrvXkbFreeKeyboard(kbd.info.desc, 0);
    kbd.info.desc = coreDesc({{{kSymA}, {kSymB}}, {}});
    KeySymsPtr core = XkbGetCoreMap(&kbd.dev);
    ASSERT_NE(core, nullptr);
    // Groups 1 and 2 take two positions each even when they have one level, so the second group's
    // symbol lands at position 2 rather than 1.
    EXPECT_EQ(core->mapWidth, 4);
    EXPECT_EQ(row(core, 8), (std::vector<KeySym>{kSymA, 0, kSymB, 0}));
    EXPECT_EQ(row(core, 9), (std::vector<KeySym>{0, 0, 0, 0}));
    free(core->map);
    free(core);
}

TEST(XkbCoreMap, NullWithoutKeyClassStateOrSymbols) {
    EXPECT_EQ(XkbGetCoreMap(nullptr), nullptr);
    TestKeyboard kbd;
    EXPECT_EQ(XkbGetCoreMap(&kbd.dev), nullptr);  // an empty description
    SrvXkbFreeKeyboard(kbd.info.desc, 0);
    kbd.info.desc = coreDesc({{}, {}});
    EXPECT_EQ(XkbGetCoreMap(&kbd.dev), nullptr);  // no key with symbols
    kbd.key.xkbInfo = nullptr;
    EXPECT_EQ(XkbGetCoreMap(&kbd.dev), nullptr);
    // Put back before the key class is removed, so that the last null result comes from the
    // missing class alone.
    kbd.key.xkbInfo = &kbd.info;
    kbd.dev.key = nullptr;
    EXPECT_EQ(XkbGetCoreMap(&kbd.dev), nullptr);
}

// ---- messages ----

TEST(XkbMessages, EdgeCaseBlocks) {
    XkbDescPtr xkb = edgeCaseDesc();
    qortest::CapturedLog log;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    ASSERT_EQ(XkbBuildMapMessage(xkb, &msg, &len), Success);
    // The fields checked through `h` lie 12 bytes into the message, so h + 2 is msg + 14 in the
    // later check.
    const uint8_t* h = msg + 12;
    EXPECT_EQ(rd16(h + 2), 0xffu);          // present: every component
    EXPECT_EQ(h[10], 248);                  // nKeySyms for 8..255
    EXPECT_EQ(rd16(h + 8), 1u);             // totalSyms
    EXPECT_EQ(h[14], 248);                  // nKeyActs
    EXPECT_EQ(rd16(h + 12), 0u);            // totalActs: key 8's index counts no action
    EXPECT_EQ(h[17], 0);                    // totalKeyBehaviors
    EXPECT_EQ(h[20], 0);                    // totalKeyExplicit
    EXPECT_EQ(h[23], 0);                    // totalModMapKeys
    EXPECT_EQ(h[26], 0);                    // totalVModMapKeys
    EXPECT_EQ(rd16(h + 28), 0xffffu);       // virtualMods
    const Dump d = decodeMapData(h, msg + XkbMapMessageHeader, size_t(len) - XkbMapMessageHeader);
    // The streamed part is evaluated only when the check fails, so at() is not called for a
    // missing entry.
    EXPECT_EQ(d.count("rest"), 0u) << d.at("rest")[0];
    EXPECT_EQ(d.at("types").size(), 2u);
    ASSERT_EQ(d.at("syms").size(), 248u);
    // A key without groups still gets its 8-byte header, but adds no symbol to the total.
    EXPECT_EQ(d.at("syms")[0], "key 8 kt=0,0,0,0 gi=00 w=0 n=0:");
    EXPECT_EQ(d.at("syms")[1], "key 9 kt=0,0,0,0 gi=01 w=1 n=1: 61");
    EXPECT_EQ(d.count("acts"), 0u);
    EXPECT_EQ(d.at("vmods").size(), 16u);
    for (const char* absent : {"behaviors", "explicit", "modmap", "vmodmap"}) EXPECT_EQ(d.count(absent), 0u) << absent;
    // Blocks: types 16, symbols 248 * 8 + 4, action counts 248, virtual modifiers 16.
    EXPECT_EQ(len, XkbMapMessageHeader + 16 + 248 * 8 + 4 + 248 + 16);
    // A message that was built belongs to the caller, and `msg` is reused for the next one.
    free(msg);

    // Without names: key type names and level names only, and a data part of zeros.
    ASSERT_EQ(XkbBuildNamesMessage(xkb, &msg, &len), Success);
    uint32_t which;
    memcpy(&which, msg + 8, 4);
    EXPECT_EQ(which, XkbKeyTypeNamesMask | XkbKTLevelNamesMask);
    // The data part is 4 * (2 + 1) = 12 bytes, the length the log line below expects. None of it
    // gets written without names, which is why it must read as zeros.
    EXPECT_EQ(len, XkbNamesMessageHeader + 4 * (2 + 1));
    for (int i = XkbNamesMessageHeader; i < len; ++i) EXPECT_EQ(msg[i], 0) << i;
    free(msg);
    EXPECT_EQ(log.count("[xkb] BOGUS LENGTH in write names, expected 12, got 0"), 1u);
    EXPECT_EQ(log.count("BOGUS LENGTH in write keyboard desc"), 0u);

    // A server map without parts drops them: present bits and counts cleared.
    SrvXkbFreeServerMap(xkb);
    free(xkb->map->modmap);
    xkb->map->modmap = nullptr;
    ASSERT_EQ(XkbBuildMapMessage(xkb, &msg, &len), Success);
    EXPECT_EQ(rd16(msg + 14), unsigned(XkbKeyTypesMask | XkbKeySymsMask));
    // These offsets count from the start of the message, not from `h`: 40 and 41 are the virtual
    // modifiers, checked as h + 28 above.
    for (int off : {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 40, 41}) EXPECT_EQ(msg[off], 0) << off;
    // Compared with the first message, the 248 action counts and the 16 bytes of virtual modifiers
    // are gone.
    EXPECT_EQ(len, XkbMapMessageHeader + 16 + 248 * 8 + 4);
    free(msg);
    SrvXkbFreeKeyboard(xkb, 0);
}

// Many key types with many map entries: more than 65535 units would wrap the
// 16-bit request length, so nothing is built and the refusal is logged.
TEST(XkbMessages, MessageLongerThanTheLengthFieldIsRefused) {
    XkbDescPtr xkb = edgeCaseDesc();
    XkbClientMapPtr map = xkb->map;
    free(map->types);
    map->types = static_cast<XkbKeyTypePtr>(calloc(255, sizeof(XkbKeyTypeRec)));
    map->size_types = map->num_types = 255;
    // That makes 255 * 255 = 65025 map entries and as many preserve entries. Even at one 4-byte
    // unit each, they come to 130050 units, about twice what 16 bits can hold.
    for (unsigned t = 0; t < 255; ++t) {
        map->types[t].num_levels = 1;
        map->types[t].map_count = 255;
        map->types[t].map = static_cast<XkbKTMapEntryPtr>(calloc(255, sizeof(XkbKTMapEntryRec)));
        // Runs parallel to the map, with one preserve entry for each map entry.
        map->types[t].preserve = static_cast<XkbModsPtr>(calloc(255, sizeof(XkbModsRec)));
    }
    qortest::CapturedLog log;
    uint8_t* msg = nullptr;
    int32_t len = 0;
    EXPECT_EQ(XkbBuildMapMessage(xkb, &msg, &len), BadAlloc);
    // A refusal leaves the pointer null, so there is nothing to free.
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(log.count("longer than a request can carry"), 1u);
    SrvXkbFreeKeyboard(xkb, 0);
}

TEST(XkbMessages, LookUpFailuresAndNoSession) {
    ClientRec client = {};
    // The test changes these globals, so both are saved here and put back at the end.
    DeviceIntPtr savedKeyboard = inputInfo.keyboard, savedDevices = inputInfo.devices;
    inputInfo.keyboard = nullptr;
    EXPECT_NE(ProcXkbGetMap(&client), Success);
    EXPECT_NE(ProcXkbGetNames(&client), Success);
    inputInfo.keyboard = savedKeyboard;
    {
        TestKeyboard kbd;
        XkbDescPtr xkb = edgeCaseDesc();
        SrvXkbFreeKeyboard(kbd.info.desc, 0);
        kbd.info.desc = xkb;
        // Without a session both succeed and write nothing.
        EXPECT_EQ(ProcXkbGetMap(&client), Success);
        EXPECT_EQ(ProcXkbGetNames(&client), Success);
        EXPECT_EQ(client.errorValue, 0u);
        // The picked keyboard is not among the devices: the look-up fails.
        inputInfo.devices = nullptr;
        EXPECT_NE(ProcXkbGetMap(&client), Success);
        EXPECT_EQ(client.errorValue, XkbCoreKbdLookupError);
        // Cleared so that the next check sees the value stored by ProcXkbGetNames, not the one
        // left by ProcXkbGetMap.
        client.errorValue = 0;
        EXPECT_NE(ProcXkbGetNames(&client), Success);
        EXPECT_EQ(client.errorValue, XkbCoreKbdLookupError);
        // Listed again, so the failures below come from the missing keyboard state and give
        // BadMatch instead of a look-up error.
        inputInfo.devices = &kbd.dev;
        kbd.key.xkbInfo = nullptr;
        EXPECT_EQ(ProcXkbGetMap(&client), BadMatch);
        kbd.key.xkbInfo = &kbd.info;
        kbd.dev.key = nullptr;
        EXPECT_EQ(ProcXkbGetNames(&client), BadMatch);
        kbd.dev.key = &kbd.key;
    }
    // Done after the block has ended, so the globals are not left pointing at the TestKeyboard's
    // device, which no longer exists.
    inputInfo.keyboard = savedKeyboard;
    inputInfo.devices = savedDevices;
}

}  // namespace
