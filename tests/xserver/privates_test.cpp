// Private storage: key sizes and offsets after mixed global and screen-specific
// registration, the shift of every early type for a key of type 0, relocation of
// screen-specific keys that live inside a screen's area when that area moves, and
// the report of objects still holding areas at reset.
#include <gtest/gtest.h>

#include <deque>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/captured_log.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/privates.h"
#include "xserver/include/scrnintstr.h"

namespace {

// A reallocation that always moves the block, so that every pointer into the old
// block would be left dangling unless it is relocated.
int moves = 0;
void* movingRealloc(void* p, size_t size) {
    void* q = malloc(size);
    if (!q) return nullptr;
    if (p) {
        const size_t old = malloc_usable_size(p);
        memcpy(q, p, old < size ? old : size);
        free(p);
    }
    moves++;
    return q;
}

// One screen in screenInfo with its private area, and the server client with its own.
class PrivatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dixResetPrivates();
        screen = static_cast<ScreenPtr>(calloc(1, sizeof(ScreenRec)));
        dixInitScreenSpecificPrivates(screen);
        ASSERT_TRUE(dixAllocatePrivates(&screen->devPrivates, PRIVATE_SCREEN));
        screenInfo.numScreens = 1;
        screenInfo.screens[0] = screen;
        client = ClientRec{};
        serverClient = &client;
        ASSERT_TRUE(dixAllocatePrivates(&client.devPrivates, PRIVATE_CLIENT));
    }
    void TearDown() override {
        dixSetPrivatesRealloc(nullptr);
        dixFreePrivates(client.devPrivates, PRIVATE_CLIENT);
        dixFreePrivates(screen->devPrivates, PRIVATE_SCREEN);
        free(screen);
        screenInfo.numScreens = 0;
        screenInfo.screens[0] = nullptr;
        serverClient = nullptr;
        dixResetPrivates();
    }
    // A key record for the test: registered keys are reset in TearDown, so they must
    // outlive the test's body.
    DevPrivateKeyRec& key() { return keys_.emplace_back(); }
    ScreenPtr screen = nullptr;
    ClientRec client{};

private:
    std::deque<DevPrivateKeyRec> keys_;
};

TEST_F(PrivatesTest, SizesRoundToEightAndASecondRegistrationIsIgnored) {
    DevPrivateKeyRec &k0 = key(), &k1 = key(), &k64 = key();
    struct Row {
        DevPrivateKeyRec* key;
        unsigned size;
        int offset;
        int setSize;
    } rows[] = {{&k0, 0, 0, 8}, {&k1, 1, 8, 16}, {&k64, 64, 16, 80}, {&k1, 200, 8, 80}};
    for (const Row& r : rows) {
        EXPECT_TRUE(dixRegisterPrivateKey(r.key, PRIVATE_PIXMAP, r.size));
        EXPECT_EQ(r.key->offset, r.offset);
        EXPECT_EQ(dixPrivatesSize(PRIVATE_PIXMAP), r.setSize);
    }
    EXPECT_EQ(k1.size, 1);  // the second registration left the key alone
    // An object of a type without keys gets no area.
    struct Obj {
        int value;
        PrivateRec* devPrivates;
    };
    Obj* o = static_cast<Obj*>(_dixAllocateObjectWithPrivates(sizeof(Obj), sizeof(Obj), offsetof(Obj, devPrivates),
                                                              PRIVATE_CURSOR_BITS));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->devPrivates, nullptr);
    _dixFreeObjectWithPrivates(o, o->devPrivates, PRIVATE_CURSOR_BITS);
    // A pixmap-typed object: its area follows the rounded record and is zeroed.
    Obj* p = static_cast<Obj*>(_dixAllocateObjectWithPrivates(sizeof(Obj), sizeof(Obj), offsetof(Obj, devPrivates),
                                                              PRIVATE_PIXMAP));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<char*>(p->devPrivates), reinterpret_cast<char*>(p) + ((sizeof(Obj) + 7) & ~size_t(7)));
    const std::vector<char> zeros(80, 0);
    EXPECT_EQ(memcmp(p->devPrivates, zeros.data(), 80), 0);
    dixSetPrivate(&p->devPrivates, &k0, &k64);
    EXPECT_EQ(dixLookupPrivate(&p->devPrivates, &k0), &k64);
    EXPECT_EQ(dixLookupPrivate(&p->devPrivates, &k64), reinterpret_cast<char*>(p->devPrivates) + 16);
    _dixFreeObjectWithPrivates(p, p->devPrivates, PRIVATE_PIXMAP);
}

TEST_F(PrivatesTest, ScreenSpecificKeysLieBehindTheGlobalOnes) {
    DevPrivateKeyRec &g1 = key(), &s1 = key(), &g2 = key(), &s2 = key();
    ASSERT_TRUE(dixRegisterPrivateKey(&g1, PRIVATE_WINDOW, 8));
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &s1, PRIVATE_WINDOW, 16));
    EXPECT_EQ(g1.offset, 0);
    EXPECT_EQ(s1.offset, 8);
    ASSERT_TRUE(dixRegisterPrivateKey(&g2, PRIVATE_WINDOW, 24));
    EXPECT_EQ(g2.offset, 8);
    EXPECT_EQ(s1.offset, 32);  // moved up by the global key's bytes
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &s2, PRIVATE_WINDOW, 4));
    EXPECT_EQ(s2.offset, 48);
    EXPECT_EQ(dixPrivatesSize(PRIVATE_WINDOW), 32);
    EXPECT_EQ(dixScreenSpecificPrivatesSize(screen, PRIVATE_WINDOW), 56);
    EXPECT_EQ(dixScreenSpecificPrivatesSize(screen, PRIVATE_CURSOR), dixPrivatesSize(PRIVATE_CURSOR));
    // A window-typed object on this screen gets the screen's size.
    struct Win {
        double d;
        PrivateRec* devPrivates;
    };
    Win* w = static_cast<Win*>(
        _dixAllocateScreenObjectWithPrivates(screen, sizeof(Win), sizeof(Win), offsetof(Win, devPrivates), PRIVATE_WINDOW));
    ASSERT_NE(w, nullptr);
    memset(w->devPrivates, 0xAB, 56);  // the whole area is the object's
    _dixFreeObjectWithPrivates(w, w->devPrivates, PRIVATE_WINDOW);
    // Only window, pixmap, GC and picture keys may be screen-specific.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DevPrivateKeyRec &bad = key();
    EXPECT_EXIT(dixRegisterScreenSpecificPrivateKey(screen, &bad, PRIVATE_CURSOR, 8), ::testing::ExitedWithCode(1), "");
}

TEST_F(PrivatesTest, KeyOfTypeZeroShiftsEveryEarlyTypeAndItsData) {
    DevPrivateKeyRec &screenKey = key(), &clientKey = key(), &windowKey = key(), &screenWindowKey = key(), &zero = key();
    ASSERT_TRUE(dixRegisterPrivateKey(&screenKey, PRIVATE_SCREEN, 8));
    ASSERT_TRUE(dixRegisterPrivateKey(&clientKey, PRIVATE_CLIENT, 16));
    ASSERT_TRUE(dixRegisterPrivateKey(&windowKey, PRIVATE_WINDOW, 8));
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &screenWindowKey, PRIVATE_WINDOW, 8));
    memcpy(dixGetPrivateAddr(&screen->devPrivates, &screenKey), "SCREEN!", 8);
    memcpy(dixGetPrivateAddr(&client.devPrivates, &clientKey), "CLIENT-DATA-16b", 16);
    dixSetPrivatesRealloc(movingRealloc);
    moves = 0;
    ASSERT_TRUE(dixRegisterPrivateKey(&zero, PRIVATE_XSELINUX, 12));
    EXPECT_EQ(moves, 2);  // the screen's and the server client's areas were lengthened
    EXPECT_EQ(zero.offset, 0);
    EXPECT_EQ(screenKey.offset, 16);
    EXPECT_EQ(clientKey.offset, 16);
    EXPECT_EQ(windowKey.offset, 16);
    EXPECT_EQ(screenWindowKey.offset, 24);
    EXPECT_EQ(dixPrivatesSize(PRIVATE_CLIENT), 32);
    EXPECT_EQ(dixPrivatesSize(PRIVATE_CURSOR_BITS), 0);  // not an early type
    EXPECT_EQ(memcmp(dixGetPrivateAddr(&screen->devPrivates, &screenKey), "SCREEN!", 8), 0);
    EXPECT_EQ(memcmp(dixGetPrivateAddr(&client.devPrivates, &clientKey), "CLIENT-DATA-16b", 16), 0);
    const std::vector<char> zeros(16, 0);
    EXPECT_EQ(memcmp(dixGetPrivateAddr(&client.devPrivates, &zero), zeros.data(), 16), 0);
}

TEST_F(PrivatesTest, KeysInsideAMovedScreenAreaAreRelocated) {
    // A layer keeps its screen-specific key records inside the screen's own area.
    DevPrivateKeyRec &holder = key();
    ASSERT_TRUE(dixRegisterPrivateKey(&holder, PRIVATE_SCREEN, 2 * sizeof(DevPrivateKeyRec)));
    DevPrivateKey inside = static_cast<DevPrivateKey>(dixGetPrivateAddr(&screen->devPrivates, &holder));
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &inside[0], PRIVATE_GC, 8));
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &inside[1], PRIVATE_GC, 8));
    DevPrivateKeyRec &outside = key();
    ASSERT_TRUE(dixRegisterScreenSpecificPrivateKey(screen, &outside, PRIVATE_GC, 8));
    dixSetPrivatesRealloc(movingRealloc);
    static DevPrivateKeyRec more[3];  // live until the reset after the test
    moves = 0;
    for (int round = 0; round < 3; round++) {
        more[round] = DevPrivateKeyRec{};
        ASSERT_TRUE(dixRegisterPrivateKey(&more[round], PRIVATE_SCREEN, 8));
        // Walk the list: every link must point at a live key record.
        DevPrivateKey inside2 = static_cast<DevPrivateKey>(dixGetPrivateAddr(&screen->devPrivates, &holder));
        std::vector<DevPrivateKey> seen;
        for (DevPrivateKey k = screen->screenSpecificPrivates[PRIVATE_GC].key; k; k = k->next) seen.push_back(k);
        EXPECT_EQ(seen, (std::vector<DevPrivateKey>{&outside, &inside2[1], &inside2[0]}));
        EXPECT_EQ(inside2[0].offset, 0);
        EXPECT_EQ(inside2[1].offset, 8);
        EXPECT_TRUE(inside2[1].initialized);
    }
    EXPECT_EQ(moves, 3);
}

TEST_F(PrivatesTest, ResetReportsObjectsStillAllocated) {
    DevPrivateKeyRec &windowKey = key();
    ASSERT_TRUE(dixRegisterPrivateKey(&windowKey, PRIVATE_WINDOW, 40));
    struct Win {
        int id;
        PrivateRec* devPrivates;
    };
    {
        qortest::CapturedLog log;
        Win* kept = static_cast<Win*>(_dixAllocateScreenObjectWithPrivates(screen, sizeof(Win), sizeof(Win),
                                                                            offsetof(Win, devPrivates), PRIVATE_WINDOW));
        _dixFreeObjectWithPrivates(kept, kept->devPrivates, PRIVATE_WINDOW);
        // The screen and the server client hold separate areas: free them first, as
        // the server does before a reset.
        dixFreePrivates(client.devPrivates, PRIVATE_CLIENT);
        dixFreePrivates(screen->devPrivates, PRIVATE_SCREEN);
        dixResetPrivates();
        EXPECT_TRUE(log.lines().empty());
    }
    ASSERT_TRUE(dixRegisterPrivateKey(&windowKey, PRIVATE_WINDOW, 40));
    Win* leaked = static_cast<Win*>(_dixAllocateScreenObjectWithPrivates(screen, sizeof(Win), sizeof(Win),
                                                                          offsetof(Win, devPrivates), PRIVATE_WINDOW));
    qortest::CapturedLog log;
    dixResetPrivates();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error: 1 WINDOWs still allocated at reset\n");
    EXPECT_EQ(lines[1], "Error: WINDOW: 1 objects of 40 bytes = 40 total bytes 0 private allocs\n");
    EXPECT_EQ(lines[2], "Error: TOTAL: 1 objects, 40 bytes, 0 allocs\n");
    free(leaked);
    ASSERT_TRUE(dixAllocatePrivates(&screen->devPrivates, PRIVATE_SCREEN));
    ASSERT_TRUE(dixAllocatePrivates(&client.devPrivates, PRIVATE_CLIENT));
}

}  // namespace
