// Resources and client ids: id layout and the client limit, table growth, freeing
// with a skipped delete function, delete functions that free other resources,
// server-minted ids and their exhaustion, the lookups' errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "xserver/core_fixture.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/resource.h"

namespace {

using qortest::CoreServer;

// Every delete call, in order: (value, id).
std::vector<std::pair<void*, XID>> deletes;
void recordDelete(void* value, XID id) { deletes.emplace_back(value, id); }

// Log lines to standard error, for the death tests' expectations.
void logToStderr(const char* text, int len) {
    if (text && write(STDERR_FILENO, text, size_t(len)) < 0) _exit(3);
}

class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { deletes.clear(); }
};

TEST(ResourceIds, ClientFieldFollowsTheLimit) {
    CoreServer server;
    EXPECT_EQ(ResourceClientBits(), 8);
    EXPECT_EQ(CLIENTOFFSET, 21);
    EXPECT_EQ(RESOURCE_ID_MASK, 0x001FFFFFu);
    EXPECT_EQ(RESOURCE_CLIENT_MASK, 0x1FE00000u);
    EXPECT_EQ(CLIENT_ID(0x00200001u), 1);
    EXPECT_EQ(CLIENT_ID(0x001FFFFFu), 0);
    EXPECT_EQ(CLIENT_ID(0xFFFFFFFFu), 255);  // bits 29 to 31 are not part of the field
}

TEST(ResourceIds, LimitFromTheServersIdMaskStaysInsideTheTables) {
    const int saved = LimitClients;
    struct Row {
        Mask idMask;
        int limit;
    } rows[] = {
        {0x001FFFFF, 256},   // 21 bits: the usual server
        {0x0003FFFF, 2048},  // 18 bits: exactly the table size
        {0x0001FFFF, 2048},  // 17 bits would give 4096 slots
        {0x00000000, 2048},  // no bits would give 1 << 29
        {0x1FFFFFFF, 1},     // 29 bits: no client field
        {0xFFFFFFFF, 1},     // 32 bits: the shift would be negative
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idMask);
        EXPECT_EQ(SetLimitClientsFromIdMask(r.idMask), r.limit);
        EXPECT_EQ(LimitClients, r.limit);
        // Whatever the id, its client index fits the client tables.
        EXPECT_LT(CLIENT_ID(0xFFFFFFFFu), MAXCLIENTS);
        EXPECT_LE(CLIENT_ID(0xFFFFFFFFu), r.limit - 1);
    }
    LimitClients = saved;
}

TEST_F(ResourceTest, TableGrowsAtThe257thResourceAndStopsAt16Bits) {
    CoreServer server;
    const RESTYPE type = CreateNewResourceType(recordDelete, "test");
    ClientPtr c = server.client(1);
    ClientResourceRec& t = clientTable[1];
    for (XID k = 0; k < 256; k++) ASSERT_TRUE(AddResource(c->clientAsMask | k, type, nullptr));
    EXPECT_EQ(t.buckets, 64);
    EXPECT_EQ(t.hashsize, 6);
    ASSERT_TRUE(AddResource(c->clientAsMask | 256, type, nullptr));
    EXPECT_EQ(t.buckets, 128);
    EXPECT_EQ(t.hashsize, 7);
    const XID total = 4 * 65536 + 2;
    for (XID k = 257; k < total; k++) ASSERT_TRUE(AddResource(c->clientAsMask | k, type, nullptr));
    EXPECT_EQ(t.hashsize, 16);
    EXPECT_EQ(t.buckets, 65536);
    EXPECT_EQ(t.elements, int(total));
    // Every resource is still found after the moves.
    for (XID k = 0; k < total; k += 997) {
        void* v = &server;
        ASSERT_EQ(dixLookupResourceByType(&v, c->clientAsMask | k, type, c, DixReadAccess), Success) << k;
    }
    FreeClientResources(c);
    EXPECT_EQ(deletes.size(), size_t(total));
    EXPECT_EQ(t.buckets, 0);
}

TEST_F(ResourceTest, FreeResourceRemovesEveryTypeOfTheIdAndSkipsOneDeleteFunction) {
    CoreServer server;
    const RESTYPE windowLike = CreateNewResourceType(recordDelete, "window-like") | RC_DRAWABLE;
    const RESTYPE picture = CreateNewResourceType(recordDelete, "picture");
    ClientPtr c = server.client(1);
    const XID id = c->clientAsMask | 5;
    int windowObject = 0, pictureObject = 0;
    struct Row {
        RESTYPE skip;
        std::vector<void*> deleted;
    } rows[] = {
        {windowLike, {&pictureObject}},
        {RT_NONE, {&pictureObject, &windowObject}},  // newest first in the chain
    };
    for (const Row& r : rows) {
        deletes.clear();
        ASSERT_TRUE(AddResource(id, windowLike, &windowObject));
        ASSERT_TRUE(AddResource(id, picture, &pictureObject));
        FreeResource(id, r.skip);
        std::vector<void*> got;
        for (auto& d : deletes) {
            got.push_back(d.first);
            EXPECT_EQ(d.second, id);
        }
        EXPECT_EQ(got, r.deleted);
        void* v;
        EXPECT_EQ(dixLookupResourceByClass(&v, id, RC_ANY, c, DixReadAccess), BadValue);
        EXPECT_EQ(clientTable[1].elements, 0);
    }
}

// A delete function that frees another resource of the same client (a window freeing
// its children): the chain walk must start again rather than follow a freed entry.
XID chainedId = 0;
void freeChained(void* value, XID id) {
    recordDelete(value, id);
    if (chainedId) {
        const XID next = chainedId;
        chainedId = 0;
        FreeResource(next, RT_NONE);
    }
}

TEST_F(ResourceTest, DeleteFunctionsMayFreeOtherResources) {
    CoreServer server;
    const RESTYPE parent = CreateNewResourceType(freeChained, "parent");
    const RESTYPE child = CreateNewResourceType(recordDelete, "child");
    ClientPtr c = server.client(1);
    // Ids in one chain (64 buckets, 6 bits: ids 64 apart share a bucket) and apart.
    for (XID second : {XID(64), XID(65), XID(4096)}) {
        deletes.clear();
        const XID a = c->clientAsMask | 1, b = c->clientAsMask | (1 + second);
        ASSERT_TRUE(AddResource(b, child, nullptr));
        ASSERT_TRUE(AddResource(a, parent, nullptr));
        ASSERT_TRUE(AddResource(a, child, nullptr));
        chainedId = b;
        FreeResource(a, RT_NONE);
        EXPECT_EQ(deletes.size(), 3u);
        EXPECT_EQ(clientTable[1].elements, 0);
    }
}

TEST_F(ResourceTest, ServerMintedIdsStartAtBit30) {
    CoreServer server;
    EXPECT_EQ(FakeClientID(0), 0x40000000u);
    EXPECT_EQ(FakeClientID(0), 0x40000001u);
    server.client(1);
    EXPECT_EQ(FakeClientID(1), 0x40200000u);
}

TEST_F(ResourceTest, ExhaustedClientSwitchesToItsEmergencyRange) {
    CoreServer server(2048);  // 18-bit resource numbers: 262,144 ids a client
    const RESTYPE type = CreateNewResourceType(recordDelete, "test");
    ClientPtr c = server.client(1);
    const XID first = (XID(1) << 18) | 0x40000000u;
    for (XID k = 0; k <= RESOURCE_ID_MASK; k++) {
        const XID id = FakeClientID(1);
        ASSERT_EQ(id, first + k);
        ASSERT_TRUE(AddResource(id, type, nullptr));
    }
    EXPECT_EQ(c->noClientException, 0);
    const XID emergency = FakeClientID(1);
    EXPECT_EQ(emergency, (XID(1) << 18) | 0xC0000000u);
    EXPECT_EQ(c->noClientException, -1);
    EXPECT_EQ(FakeClientID(1), emergency + 1);

    // A freed id in the middle is found again once the range is used up.
    FreeClientResources(c);
    ASSERT_TRUE(InitClientResources(c));
    for (XID k = 0; k <= RESOURCE_ID_MASK; k++) ASSERT_TRUE(AddResource(FakeClientID(1), type, nullptr));
    FreeResource(first + 1000, RT_NONE);
    EXPECT_EQ(FakeClientID(1), first + 1000);
}

TEST_F(ResourceTest, ServerClientWithoutIdsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CoreServer server(2048);
            kpzSetLogCallback(logToStderr);
            const RESTYPE type = CreateNewResourceType(recordDelete, "test");
            // Both ranges of the server client: bit 30 set, then 32 .. the mask.
            for (XID k = 0; k <= RESOURCE_ID_MASK; k++) AddResource(0x40000000u | k, type, nullptr);
            for (XID k = 32; k <= RESOURCE_ID_MASK; k++) AddResource(k, type, nullptr);
            for (;;) FakeClientID(0);
        },
        ::testing::ExitedWithCode(1), "FakeClientID: server internal ids exhausted");
}

TEST_F(ResourceTest, AddingToAClientNotInUseEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CoreServer server;
            kpzSetLogCallback(logToStderr);
            AddResource(0x00600007u, RT_GC, nullptr);
        },
        ::testing::ExitedWithCode(1), "\\[dix\\] AddResource\\(600007, 3, 0\\), client=3 (.|\n)*client not in use");
}

TEST_F(ResourceTest, LegalNewIdChecksTheClientFieldAndEveryType) {
    CoreServer server;
    ClientPtr c = server.client(1);
    server.client(2);
    struct Row {
        XID id;
        Bool legal;
    } rows[] = {
        {0x00200005, TRUE},
        {0xE0200005, TRUE},  // bits 29 to 31 are outside the client field
        {0x00400005, FALSE},  // another client's field
        {0x00000005, FALSE},
    };
    for (const Row& r : rows) EXPECT_EQ(LegalNewID(r.id, c), r.legal) << std::hex << r.id;
    ASSERT_TRUE(AddResource(0x00200005, RT_CURSOR, nullptr));
    serverClient->errorValue = 0;
    EXPECT_FALSE(LegalNewID(0x00200005, c));
    EXPECT_EQ(serverClient->errorValue, 0x00200005u);  // the check looks up through the server client
    FreeResource(0x00200005, RT_NONE);
}

TEST_F(ResourceTest, LookupsReturnTheirTypesErrors) {
    CoreServer server;
    ClientPtr c = server.client(1);
    DrawableRec window{}, pixmap{};
    window.type = DRAWABLE_WINDOW;
    pixmap.type = DRAWABLE_PIXMAP;
    int gc = 0;
    const XID win = 0x00200001, pix = 0x00200002, gcId = 0x00200003, none = 0x00200004, other = 0x00A00001;
    ASSERT_TRUE(AddResource(win, RT_WINDOW, &window));
    ASSERT_TRUE(AddResource(pix, RT_PIXMAP, &pixmap));
    ASSERT_TRUE(AddResource(gcId, RT_GC, &gc));

    enum Lookup { Window, Drawable, PixmapOnly, Gc, Font, Cursor, Colormap };
    auto run = [&](Lookup l, XID id) {
        switch (l) {
            case Window: {
                WindowPtr w;
                return dixLookupWindow(&w, id, c, DixReadAccess);
            }
            case Drawable: {
                DrawablePtr d;
                return dixLookupDrawable(&d, id, c, 0, DixReadAccess);
            }
            case PixmapOnly: {
                DrawablePtr d;
                return dixLookupDrawable(&d, id, c, M_DRAWABLE_PIXMAP, DixReadAccess);
            }
            case Gc: {
                GCPtr g;
                return dixLookupGC(&g, id, c, DixReadAccess);
            }
            case Font: return dixLookupResourceByType(nullptr, id, RT_FONT, c, DixReadAccess);
            case Cursor: return dixLookupResourceByType(nullptr, id, RT_CURSOR, c, DixReadAccess);
            case Colormap: return dixLookupResourceByType(nullptr, id, RT_COLORMAP, c, DixReadAccess);
        }
        return -1;
    };
    struct Row {
        Lookup lookup;
        XID id;
        int error;
    } rows[] = {
        {Window, win, Success},      {Window, pix, BadWindow},      {Window, none, BadWindow},
        {Window, other, BadWindow},  {Drawable, pix, Success},      {Drawable, gcId, BadDrawable},
        {Drawable, none, BadDrawable}, {PixmapOnly, win, BadMatch}, {Gc, gcId, Success},
        {Gc, win, BadGC},            {Font, gcId, BadFont},         {Cursor, none, BadCursor},
        {Colormap, win, BadColor},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "lookup " << r.lookup << " id " << std::hex << r.id);
        c->errorValue = 0;
        EXPECT_EQ(run(r.lookup, r.id), r.error);
        EXPECT_EQ(c->errorValue, r.id);
    }

    // A type number above the last type: BadImplementation, errorValue untouched.
    c->errorValue = 77;
    EXPECT_EQ(dixLookupResourceByType(nullptr, win, lastResourceType + 1, c, DixReadAccess), BadImplementation);
    EXPECT_EQ(c->errorValue, 77u);
    // The reserved numbers 8 and 9 pass that check and answer BadValue.
    EXPECT_EQ(dixLookupResourceByType(nullptr, win, 9, c, DixReadAccess), BadValue);
    // The stand-in objects are no real pixmap and GC: drop them without their
    // delete functions.
    FreeResource(pix, RT_PIXMAP);
    FreeResource(win, RT_WINDOW);  // a bare drawable head, not a window of a tree
    FreeResource(gcId, RT_GC);
}

TEST_F(ResourceTest, NewTypesStopBelowTheClassBits) {
    CoreServer server;
    EXPECT_EQ(CreateNewResourceType(recordDelete, "PICTURE"), 10u);
    EXPECT_EQ(CreateNewResourceType(recordDelete, "PICTFORMAT"), 11u);
    const RESTYPE saved = lastResourceType;
    lastResourceType = RC_LASTPREDEF - 1;  // the next number would carry the lowest class bit
    EXPECT_EQ(CreateNewResourceType(recordDelete, "one too many"), 0u);
    lastResourceType = saved;
}

std::vector<std::pair<void*, XID>> fontCloses;
int recordCloseFont(void* font, XID id) {
    fontCloses.emplace_back(font, id);
    return 0;
}

TEST_F(ResourceTest, FontsCloseThroughTheDeviceLayersHook) {
    CoreServer server;
    server.client(1);
    int font = 0;
    fontCloses.clear();
    ASSERT_TRUE(AddResource(0x00200010, RT_FONT, &font));
    FreeResource(0x00200010, RT_NONE);  // no hooks installed: nothing to call
    EXPECT_TRUE(fontCloses.empty());

    DdxHooks hooks{};
    hooks.CloseFont = recordCloseFont;
    ddxInstallHooks(&hooks);
    ASSERT_TRUE(AddResource(0x00200011, RT_FONT, &font));
    FreeResource(0x00200011, RT_NONE);
    ddxInstallHooks(nullptr);
    ASSERT_EQ(fontCloses.size(), 1u);
    EXPECT_EQ(fontCloses[0].first, &font);
    EXPECT_EQ(fontCloses[0].second, 0x00200011u);
}

TEST_F(ResourceTest, FreeAllResourcesGoesFromTheHighestClientDown) {
    CoreServer server;
    const RESTYPE type = CreateNewResourceType(recordDelete, "test");
    for (int i : {0, 1, 5, 3}) {
        server.client(i);
        ASSERT_TRUE(AddResource((XID(i) << 21) | 0x40000000u | 7, type, nullptr));
    }
    FreeAllResources();
    std::vector<XID> ids;
    for (auto& d : deletes) ids.push_back(d.second);
    EXPECT_EQ(ids, (std::vector<XID>{0x40A00007, 0x40600007, 0x40200007, 0x40000007}));
    for (int i : {0, 1, 3, 5}) EXPECT_EQ(clientTable[i].buckets, 0);
}

}  // namespace
