// Making and growing the parts of a keyboard description: the client, server and
// compatibility maps, the shared action table (in place, appended, re-packed, with a
// seeded stress against a shadow model) and the geometry arrays, with the refusals
// of tables that would outgrow their counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "input/xkb/xkb_alloc.h"

namespace {

// Builds small keyboard descriptions, hands them to the allocators and checks the counts, pointers
// and bytes that come back. A Desc owns a zeroed record with only its key range set and passes it
// to SrvXkbFreeKeyboard at the end, so the tables a test had made go with it. The tests that
// resize key actions make the symbol part of the client map as well as the server map, because a
// key's number of actions follows from its groups and width in key_sym_map. In these tables a size
// count is the room there is and a num count is the part in use.
struct Desc {
    XkbDescPtr xkb = static_cast<XkbDescPtr>(calloc(1, sizeof(XkbDescRec)));
    Desc(int min = 8, int max = 255) {
        xkb->min_key_code = KeyCode(min);
        xkb->max_key_code = KeyCode(max);
    }
    // One Desc frees its record once, so it is used in place and not copied or passed by value.
    ~Desc() { SrvXkbFreeKeyboard(xkb, 0); }
    XkbDescRec* operator->() { return xkb; }
};

// Compares raw bytes, padding included, and so suits the structures here whatever their fields. It
// reads up to n bytes, which means the caller's n must not exceed the block; n of 0 gives true.
bool allZero(const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(XkbClientMap, TypeCountsAndKeyRanges) {
    // A row gives the key range, the parts asked for, the type count and the expected status. The
    // range matters only to per-key parts: a minimum of 7 or a maximum below the minimum is
    // BadValue, while a range of 0 to 0 is BadMatch.
    struct Case {
        int min, max;
        unsigned which, types;
        int status;
    } cases[] = {
        {8, 255, XkbKeyTypesMask, 1, BadValue},
        {8, 255, XkbKeyTypesMask, 3, BadValue},
        {8, 255, XkbKeyTypesMask, 256, BadValue},  // more than the 8-bit counts hold
        {8, 255, XkbKeyTypesMask, 4, Success},
        {8, 255, XkbKeyTypesMask, 255, Success},
        {8, 255, 0, 0, Success},
        {7, 255, XkbKeySymsMask, 0, BadValue},
        {9, 8, XkbKeySymsMask, 0, BadValue},
        {0, 0, XkbModifierMapMask, 0, BadMatch},
        {0, 0, XkbKeyTypesMask, 4, Success},  // types need no key range
    };
    for (const Case& c : cases) {
        Desc d(c.min, c.max);
        EXPECT_EQ(SrvXkbAllocClientMap(d.xkb, c.which, c.types), c.status) << c.which << " " << c.types;
        // A BadValue refusal has to come before anything is allocated, so no half-made map is left
        // behind. The BadMatch row is not held to this.
        if (c.status == BadValue) {
            EXPECT_EQ(d->map, nullptr);
        }
    }
    // The client map answers a null description with BadValue, where the server and compatibility
    // maps answer BadMatch.
    EXPECT_EQ(SrvXkbAllocClientMap(nullptr, 0, 0), BadValue);
}

TEST(XkbClientMap, FourTypesWithoutSymbols) {
    Desc d;
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeyTypesMask, 4), Success);
    ASSERT_NE(d->map, nullptr);
    EXPECT_EQ(d->map->size_types, 4);
    // Making room does not put types in use: the caller raises num_types once it has filled
    // entries in.
    EXPECT_EQ(d->map->num_types, 0);
    EXPECT_TRUE(allZero(d->map->types, 4 * sizeof(XkbKeyTypeRec)));
    // Parts that the mask did not name stay null.
    EXPECT_EQ(d->map->syms, nullptr);
    EXPECT_EQ(d->map->key_sym_map, nullptr);
    EXPECT_EQ(d->map->modmap, nullptr);

    // Growth keeps the types in use and zeroes the rest; a smaller request leaves it.
    d->map->num_types = 2;
    // Entry 1 lies below num_types (2) and must survive growth. Growing to 9 then leaves entries 2
    // to 8, seven in all, to be zeroed.
    d->map->types[1].name = 77;
    d->map->types[3].name = 99;  // past num_types: cleared on growth
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeyTypesMask, 9), Success);
    EXPECT_EQ(d->map->size_types, 9);
    EXPECT_EQ(d->map->types[1].name, 77u);
    EXPECT_TRUE(allZero(&d->map->types[2], 7 * sizeof(XkbKeyTypeRec)));
    // Asking for 5 when there is room for 9 neither shrinks nor moves the table, so pointers into
    // it stay good.
    XkbKeyTypePtr before = d->map->types;
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeyTypesMask, 5), Success);
    EXPECT_EQ(d->map->types, before);
    EXPECT_EQ(d->map->size_types, 9);
}

TEST(XkbClientMap, SymbolsAndModifierMapForTheFullRange) {
    Desc d(8, 255);
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeySymsMask | XkbModifierMapMask, 0), Success);
    EXPECT_EQ(d->map->size_syms, 372);  // 248 keys x 15 / 10
    // Entry 0 counts as used from the start and holds symbol 0, so real symbols begin at entry 1.
    EXPECT_EQ(d->map->num_syms, 1);
    EXPECT_EQ(d->map->syms[0], 0u);
    EXPECT_TRUE(allZero(d->map->syms, 372 * sizeof(KeySym)));
    // Per-key arrays are indexed by the code itself: code 255 is the 256th entry.
    EXPECT_TRUE(allZero(d->map->key_sym_map, 256 * sizeof(XkbSymMapRec)));
    EXPECT_TRUE(allZero(d->map->modmap, 256));
    // Writes to the last entry of both arrays, so that a block one entry short shows up under a
    // memory checker.
    d->map->key_sym_map[255].width = 1;
    d->map->modmap[255] = 1;
}

TEST(XkbServerMap, PartsAndActionTable) {
    {
        Desc d;
        ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 0), Success);
        // Entry 0 is set aside, because an offset of 0 in key_acts means the key has no actions. A
        // request for 0 still leaves one free entry: 1 in use plus 1 gives 2.
        EXPECT_EQ(d->server->size_acts, 2);
        EXPECT_EQ(d->server->num_acts, 1);
        EXPECT_TRUE(allZero(d->server->acts, 2 * sizeof(XkbAction)));
        EXPECT_TRUE(allZero(d->server->key_acts, 256 * sizeof(uint16_t)));
        EXPECT_EQ(d->server->explicit_, nullptr);
        EXPECT_EQ(d->server->behaviors, nullptr);
        EXPECT_EQ(d->server->vmodmap, nullptr);
        // Growth to num_acts + further when too few entries are free; the new ones zero.
        d->server->num_acts = 2;
        d->server->acts[1].type = 4;
        // The request counts entries beyond those in use: 2 used plus 5 wanted gives 7, whatever
        // the old size was.
        ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 5), Success);
        EXPECT_EQ(d->server->size_acts, 7);
        EXPECT_EQ(d->server->acts[1].type, 4);
        EXPECT_TRUE(allZero(&d->server->acts[2], 5 * sizeof(XkbAction)));
        // 7 entries less 2 in use leaves exactly the 5 asked for, so nothing grows.
        ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 5), Success);
        EXPECT_EQ(d->server->size_acts, 7);  // enough room already
    }
    {
        // With 100 as the highest code the per-key arrays need 101 entries, as they are indexed
        // from 0 and not from the minimum code.
        Desc d(8, 100);
        unsigned all = XkbExplicitComponentsMask | XkbKeyBehaviorsMask | XkbVirtualModMapMask;
        ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, all, 0), Success);
        EXPECT_TRUE(allZero(d->server->explicit_, 101));
        EXPECT_TRUE(allZero(d->server->behaviors, 101 * sizeof(XkbBehavior)));
        EXPECT_TRUE(allZero(d->server->vmodmap, 101 * sizeof(uint16_t)));
        EXPECT_EQ(d->server->acts, nullptr);
    }
    // A reversed range is refused for each server part on its own. The status is BadMatch here,
    // unlike the BadValue of the client map.
    for (unsigned bit : {XkbExplicitComponentsMask, XkbKeyActionsMask, XkbKeyBehaviorsMask, XkbVirtualModMapMask}) {
        Desc d(20, 10);
        EXPECT_EQ(SrvXkbAllocServerMap(d.xkb, bit, 1), BadMatch) << bit;
    }
    EXPECT_EQ(SrvXkbAllocServerMap(nullptr, XkbKeyActionsMask, 1), BadMatch);
}

TEST(XkbServerMap, TablesPastTheirCountsAreRefused) {
    Desc d;
    // The set-aside entry is added to the request, so 65535 would need 65536 entries, one more
    // than a 16-bit count can hold. The refusal comes before the server map itself is made.
    EXPECT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 65535), BadAlloc);  // 65536 entries
    EXPECT_EQ(d->server, nullptr);
    // 65534 plus the set-aside entry is 65535, the largest table allowed.
    ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 65534), Success);
    EXPECT_EQ(d->server->size_acts, 65535);
    // Marks the table as full, so that even one more entry would pass the limit. The failed call
    // must leave the pointer and both counts as they were.
    d->server->num_acts = 65535;
    XkbAction* acts = d->server->acts;
    EXPECT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 1), BadAlloc);
    EXPECT_EQ(d->server->acts, acts);
    EXPECT_EQ(d->server->num_acts, 65535);
    EXPECT_EQ(d->server->size_acts, 65535);
    EXPECT_EQ(SrvXkbAllocCompatMap(d.xkb, 65536), BadAlloc);
    EXPECT_EQ(d->compat, nullptr);
}

TEST(XkbCompatMap, CreateGrowAndBorrowedTables) {
    Desc d;
    EXPECT_EQ(SrvXkbAllocCompatMap(nullptr, 1), BadMatch);
    // A request for 0 makes the compatibility record without any table, leaving its pointer null.
    ASSERT_EQ(SrvXkbAllocCompatMap(d.xkb, 0), Success);
    EXPECT_EQ(d->compat->sym_interpret, nullptr);
    EXPECT_EQ(d->compat->size_si, 0);
    ASSERT_EQ(SrvXkbAllocCompatMap(d.xkb, 3), Success);
    EXPECT_EQ(d->compat->size_si, 3);
    EXPECT_EQ(d->compat->num_si, 0);
    EXPECT_TRUE(allZero(d->compat->sym_interpret, 3 * sizeof(XkbSymInterpretRec)));
    d->compat->num_si = 2;
    d->compat->sym_interpret[1].sym = 0xff0d;
    // Here the request is the total wanted and not an addition: with 2 in use, asking for 6 gives
    // 6 and not 8. Entries 2 to 5 are then zeroed.
    ASSERT_EQ(SrvXkbAllocCompatMap(d.xkb, 6), Success);
    EXPECT_EQ(d->compat->size_si, 6);
    EXPECT_EQ(d->compat->num_si, 2);
    EXPECT_EQ(d->compat->sym_interpret[1].sym, 0xff0du);
    EXPECT_TRUE(allZero(&d->compat->sym_interpret[2], 4 * sizeof(XkbSymInterpretRec)));

    // A built-in table (size_si 0) is never grown in place: it is copied, and released
    // with the description only once it is a copy.
    static XkbSymInterpretRec builtin[2] = {{0xff0d, 1, 0, 0, 255, {}}, {0, 2, 0, 0, 255, {}}};
    Desc b;
    ASSERT_EQ(SrvXkbAllocCompatMap(b.xkb, 0), Success);
    // A non-null table with size_si still 0 is what marks it as borrowed. This one is static
    // storage, so handing it to realloc or free would be an error.
    b->compat->sym_interpret = builtin;
    b->compat->num_si = 2;
    ASSERT_EQ(SrvXkbAllocCompatMap(b.xkb, 4), Success);
    EXPECT_NE(b->compat->sym_interpret, builtin);
    EXPECT_EQ(b->compat->num_si, 2);
    EXPECT_EQ(b->compat->sym_interpret[1].flags, 2);
    EXPECT_EQ(builtin[0].sym, 0xff0du);
}

// A description whose keys 10..13 each have 2 groups of width 2 and 4 actions.
struct ActionDesc : Desc {
    // Keys 10 to 13 start at entries 1, 5, 9 and 13, and num_acts ends at 17; spare is the number
    // of free entries after that. An action's type is key times 10 plus its slot, so 112 is the
    // third action of key 11, and a moved action can be traced to its owner.
    ActionDesc(unsigned spare) : Desc(8, 20) {
        // EXPECT is used because the return inside ASSERT does not compile in a constructor.
        EXPECT_EQ(SrvXkbAllocClientMap(xkb, XkbKeySymsMask, 0), Success);
        EXPECT_EQ(SrvXkbAllocServerMap(xkb, XkbKeyActionsMask, 16 + spare), Success);
        for (int k = 10; k < 14; ++k) {
            xkb->map->key_sym_map[k].group_info = 2;
            xkb->map->key_sym_map[k].width = 2;
            xkb->server->key_acts[k] = xkb->server->num_acts;
            for (int i = 0; i < 4; ++i) xkb->server->acts[xkb->server->num_acts + i].type = uint8_t(k * 10 + i);
            xkb->server->num_acts += 4;
        }
    }
};

TEST(XkbResizeKeyActions, KeepAppendRepackAndClear) {
    {
        ActionDesc d(10);  // 17 in use, 10 free
        XkbAction* current = &d->server->acts[d->server->key_acts[11]];
        // Key 11 has 4 actions, so requests for 3 and 4 are met by the slots it holds and no count
        // changes.
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 11, 3), current);
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 11, 4), current);
        EXPECT_EQ(d->server->num_acts, 17);
        // 6 is more than the 4 it holds, and 10 entries are free, so the key moves to the end: 17
        // plus 6 gives 23. Its old slots become a hole, and its old actions are not carried over.
        XkbAction* appended = SrvXkbResizeKeyActions(d.xkb, 11, 6);
        ASSERT_EQ(appended, &d->server->acts[17]);
        EXPECT_EQ(d->server->key_acts[11], 17);
        EXPECT_EQ(d->server->num_acts, 23);
        EXPECT_TRUE(allZero(appended, 6 * sizeof(XkbAction)));
        // Cleared: the key has no actions, the table and its counts stay.
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 12, 0), nullptr);
        EXPECT_EQ(d->server->key_acts[12], 0);
        EXPECT_EQ(d->server->num_acts, 23);
        // 17 entries plus the 10 spare ones: neither the append nor the clearing changed the size.
        EXPECT_EQ(d->server->size_acts, 27);
    }
    {
        ActionDesc d(2);  // 17 in use, 2 free: re-packed
        XkbAction* slots = SrvXkbResizeKeyActions(d.xkb, 11, 6);
        ASSERT_NE(slots, nullptr);
        // The new size is the old count in use, plus the request, plus 8 entries of slack: 31.
        EXPECT_EQ(d->server->size_acts, 17 + 6 + 8);
        // The set-aside entry and then each key's slots in key order, with 6 for key 11. Its
        // former 4 are not counted, which is how a re-pack closes holes.
        EXPECT_EQ(d->server->num_acts, 1 + 4 + 6 + 4 + 4);
        EXPECT_EQ(d->server->acts[0].type, 0);
        const int expectFirst[] = {1, 5, 11, 15};
        for (int k = 10; k < 14; ++k) EXPECT_EQ(d->server->key_acts[k], expectFirst[k - 10]) << k;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(slots[i].type, 110 + i);  // its old actions first
        EXPECT_TRUE(allZero(&slots[4], 2 * sizeof(XkbAction)));
        for (int k : {10, 12, 13})
            for (int i = 0; i < 4; ++i) EXPECT_EQ(d->server->acts[d->server->key_acts[k] + i].type, k * 10 + i);
        // Entries 19 to 30 are free and must be zero, as later appends hand them out as empty
        // slots.
        EXPECT_TRUE(allZero(&d->server->acts[d->server->num_acts],
                            (d->server->size_acts - d->server->num_acts) * sizeof(XkbAction)));
    }
    {
        // A key that had no actions gets empty slots in the re-packed table.
        ActionDesc d(0);
        XkbAction* slots = SrvXkbResizeKeyActions(d.xkb, 15, 3);
        ASSERT_NE(slots, nullptr);
        // Key 15 comes after keys 10 to 13 in key order, so its slots follow their 16 actions and
        // the set-aside entry.
        EXPECT_EQ(d->server->key_acts[15], 17);
        EXPECT_TRUE(allZero(slots, 3 * sizeof(XkbAction)));
    }
    {
        ActionDesc d(0);
        // Null stands for a refusal here, yet it is also the normal answer to a request for 0
        // actions.
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 7, 2), nullptr);   // below the range
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 21, 2), nullptr);  // above it
        EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 10, -1), nullptr);
        EXPECT_EQ(SrvXkbResizeKeyActions(nullptr, 10, 1), nullptr);
    }
}

TEST(XkbResizeKeyActions, RepackMakesRoomForKeysThatOutgrewTheirSlots) {
    // Key 13's symbols grew to 3 groups after its 4 actions were placed: the re-pack
    // gives it the 6 slots its symbols say, reading only what the old table holds.
    ActionDesc d(0);
    d->map->key_sym_map[13].group_info = 3;
    // The table is full at 17 entries and key 13 starts at entry 13. Copying 6 actions for it, as
    // its symbols now say, would read two entries past the end.
    XkbAction* slots = SrvXkbResizeKeyActions(d.xkb, 12, 5);
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(d->server->num_acts, 1 + 4 + 4 + 5 + 6);
    EXPECT_LE(d->server->num_acts, d->server->size_acts);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d->server->acts[d->server->key_acts[13] + i].type, 130 + i);
}

TEST(XkbResizeKeyActions, SeededStressAgainstAShadowModel) {
    Desc d(8, 255);
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeySymsMask, 0), Success);
    ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 1), Success);
    std::vector<std::vector<XkbAction>> shadow(256);  // each key's actions, empty = none
    // A fixed seed repeats the same sequence, so the round named in a failure can be reached
    // again.
    std::mt19937 rng(38);
    auto randomAction = [&] {
        XkbAction a;
        // Fills each byte, padding included, since the checks below compare whole actions with
        // memcmp.
        for (unsigned i = 0; i < sizeof a; ++i) reinterpret_cast<uint8_t*>(&a)[i] = uint8_t(rng());
        return a;
    };
    int appends = 0, repacks = 0;
    for (int round = 0; round < 10000; ++round) {
        int key = 8 + int(rng() % 248);
        int needed = int(rng() % 41);
        XkbAction* before = d->server->acts;
        // The size is kept along with the pointer because a re-packed table may be given the
        // address of the old one.
        unsigned sizeBefore = d->server->size_acts, numBefore = d->server->num_acts;
        size_t had = shadow[key].size();
        XkbAction* slots = SrvXkbResizeKeyActions(d.xkb, key, needed);
        if (needed == 0) {
            ASSERT_EQ(slots, nullptr);
            shadow[key].clear();
            d->map->key_sym_map[key].group_info = 0;
        } else if (had >= size_t(needed)) {
            // The key keeps all the slots it had, so the shadow entry and the symbol layout are
            // left at the old, perhaps larger, count.
            ASSERT_EQ(slots, &d->server->acts[d->server->key_acts[key]]);
            ASSERT_EQ(d->server->num_acts, numBefore);
        } else {
            ASSERT_NE(slots, nullptr);
            // Appended slots are empty; a re-pack carries the key's old actions over.
            const bool repacked = d->server->acts != before || d->server->size_acts != sizeBefore;
            if (repacked) ++repacks;
            else ++appends;
            for (size_t i = 0; i < size_t(needed); ++i) {
                XkbAction expect{};
                if (repacked && i < had) expect = shadow[key][i];
                ASSERT_EQ(memcmp(&slots[i], &expect, sizeof expect), 0) << round;
            }
            // The caller lays the key out for its new count and fills the slots.
            int groups = needed % 2 == 0 ? 2 : 1;
            d->map->key_sym_map[key].group_info = uint8_t(groups);
            // Groups times width has to equal needed exactly: 6 becomes 2 groups of 3, and 7
            // becomes 1 group of 7.
            d->map->key_sym_map[key].width = uint8_t(needed / groups);
            shadow[key].resize(size_t(needed));
            for (int i = 0; i < needed; ++i) slots[i] = shadow[key][size_t(i)] = randomAction();
        }
        ASSERT_LE(d->server->num_acts, d->server->size_acts);
        // Goes through the whole range after each round, so damage done to another key by a
        // re-pack is caught in the round that did it.
        for (int k = 8; k < 256; ++k) {
            ASSERT_EQ(XkbKeyNumActions(d.xkb, unsigned(k)), int(shadow[k].size())) << k;
            if (!shadow[k].empty()) {
                ASSERT_EQ(memcmp(XkbKeyActionsPtr(d.xkb, unsigned(k)), shadow[k].data(),
                                 shadow[k].size() * sizeof(XkbAction)), 0) << "round " << round << " key " << k;
            }
        }
    }
    // Guards the test itself: the run proves little unless both ways of finding room were taken
    // often.
    EXPECT_GT(appends, 100);
    EXPECT_GT(repacks, 100);
}

TEST(XkbResizeKeyActions, RepackPast65535EntriesChangesNothing) {
    Desc d(8, 9);
    ASSERT_EQ(SrvXkbAllocClientMap(d.xkb, XkbKeySymsMask, 0), Success);
    ASSERT_EQ(SrvXkbAllocServerMap(d.xkb, XkbKeyActionsMask, 65500), Success);
    d->map->key_sym_map[8].group_info = 1;
    // Key 8 has 1 group of width 250, so its actions fill entries 1 to 250.
    d->map->key_sym_map[8].width = 250;
    d->server->key_acts[8] = 1;
    d->server->num_acts = 65500;  // as if the rest belonged to keys since removed
    d->server->acts[1].type = 9;
    std::vector<uint16_t> keyActs(d->server->key_acts, d->server->key_acts + 10);
    XkbAction* acts = d->server->acts;
    // The sum, 65548, is past the limit even though the two keys need only 1 + 250 + 40 entries.
    // The size is worked out from num_acts, holes included, and not from what the keys still use.
    EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 9, 40), nullptr);  // 65500 + 40 + 8 entries
    EXPECT_EQ(d->server->acts, acts);
    EXPECT_EQ(d->server->num_acts, 65500);
    EXPECT_EQ(d->server->size_acts, 65501);
    EXPECT_EQ(std::vector<uint16_t>(d->server->key_acts, d->server->key_acts + 10), keyActs);
    EXPECT_EQ(d->server->acts[1].type, 9);
    // One that still fits the free entries is appended.
    EXPECT_EQ(SrvXkbResizeKeyActions(d.xkb, 9, 1), &d->server->acts[65500]);
}

TEST(XkbGeomAlloc, GrowthRules) {
    struct Case {
        bool present;
        uint16_t num, total;
        int n;
        int status;
        bool presentAfter;
        uint16_t numAfter, totalAfter;
    } cases[] = {
        {false, 5, 9, 0, Success, false, 5, 9},    // nothing asked: nothing changes
        {false, 5, 9, 3, Success, true, 0, 3},     // absent: counts restart at 0
        {true, 2, 6, 4, Success, true, 2, 6},      // room enough
        {true, 2, 6, 5, Success, true, 2, 7},      // grows to used + n
        {true, 0, 4, 8, BadAlloc, false, 0, 0},    // exists with nothing used: released
        {true, 65530, 65530, 6, BadAlloc, true, 65530, 65530},  // past 16 bits: refused
        {true, 65530, 65530, 5, Success, true, 65530, 65535},
    };
    for (const Case& c : cases) {
        uint16_t num = c.num, total = c.total;
        XkbPointPtr arr = nullptr;
        if (c.present) {
            // The block comes from malloc because the call may resize or release it.
            arr = static_cast<XkbPointPtr>(malloc(size_t(c.total) * sizeof(XkbPointRec)));
            // The y of -1 makes unused entries nonzero, so the check below can tell whether growth
            // cleared them.
            for (unsigned i = 0; i < c.total; ++i) arr[i] = {int16_t(i), int16_t(-1)};
        }
        void* p = arr;
        EXPECT_EQ(_XkbGeomAlloc(&p, &num, &total, c.n, sizeof(XkbPointRec)), c.status) << c.num << "+" << c.n;
        EXPECT_EQ(p != nullptr, c.presentAfter);
        EXPECT_EQ(num, c.numAfter);
        EXPECT_EQ(total, c.totalAfter);
        XkbPointPtr got = static_cast<XkbPointPtr>(p);
        // Contents are compared only after real growth; with room enough the unused entries keep
        // their old bytes.
        if (got && c.status == Success && c.present && total != c.total) {
            for (unsigned i = 0; i < num; ++i) ASSERT_EQ(got[i].x, int16_t(i));
            EXPECT_TRUE(allZero(&got[num], size_t(total - num) * sizeof(XkbPointRec)));
        } else if (got && !c.present) {
            EXPECT_TRUE(allZero(got, size_t(total) * sizeof(XkbPointRec)));
        }
        // Frees through p and not arr, since the call may have replaced the block or set the
        // pointer to null.
        free(p);
    }
}

}  // namespace
