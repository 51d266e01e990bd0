// Client records made from resource ids, on an X server generation over the
// stand-in screen: shared and separate records, currentMaxClients up and down,
// the client-state callbacks, the queued work of a closing client, opcode 91 with
// every kind of index, and the reset of the whole server (opcode 18): nothing of
// the session is left, old ids can be made again, a hundred resets leak nothing.
#include <gtest/gtest.h>

#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/xstart/xstart.h"
#include "foundation/log.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/xscreen/xscreen.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dix.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/os.h"
#include "xserver/include/resource.h"
#include "xserver/include/window.h"
#include "xserver/include/windowstr.h"

namespace {

namespace pl = qortest::plova;

// Each test gets a server generation of its own with one screen. The hooks, the handler layer, the
// display operations and the client limit outlive a test, so SetUp saves the values it will
// overwrite and TearDown puts them back.
class ClientRecords : public ::testing::Test {
protected:
    void SetUp() override {
        savedOps_ = engineDisplayOps;
        // The reset applies the configuration again (reloadProfile), which writes
        // the desktop state and the log level.
        savedXdt_ = xdt;
        savedLogLevel_ = KpzUtilGetLogLevel();
        savedLimit_ = LimitClients;
        hooks_.linuxScreenInit = qortest::xscreenInit;
        hooks_.CloseDownClient = CloseDownClient;
        ddxInstallHooks(&hooks_);
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        xstartInstallServer();
        ddxInstallSessionEntries();
        // The limit is set before serverInit so that the generation starts under it; the highest
        // client index made here is 100.
        LimitClients = 256;
        engineDisplayOps.serverInit();
        engineDisplayOps.serverFinish();
        ASSERT_EQ(screenInfo.numScreens, 1);
        // Pixmaps that exist once the server is up are the baseline. Later checks compare with
        // this count, not with zero.
        basePixmaps_ = qortest::xscreenLog().pixmaps;
    }
    void TearDown() override {
        // The shutdown goes through engineDisplayOps and may still need the hooks, so it comes
        // before either is taken away.
        engineDisplayOps.serverShutdown();
        plovaInstallHandlerLayer(nullptr);
        ddxInstallHooks(nullptr);
        engineDisplayOps = savedOps_;
        LimitClients = savedLimit_;
        xdt = savedXdt_;
        KpzUtilSetLogLevel(savedLogLevel_);
        qortest::drainSignals();
    }
    // Puts the client index above CLIENTOFFSET and n below it: id(3, 0x10) is resource 0x10 of
    // client 3. n must stay below 1 << CLIENTOFFSET, or it would change the client field.
    static XID id(int client, XID n) { return (XID(client) << CLIENTOFFSET) | n; }
    int dispatch(const pl::Packet& p) {
        // Requests recorded by an earlier dispatch are dropped first, or an old error report would
        // be returned as this packet's result. The first report found decides; without one the
        // result is 0.
        pio_.requests.clear();
        qortest::dispatchPackets(pio_.pio(), {p});
        for (const auto& r : pio_.requests) {
            qortest::ErrorReport e;
            if (qortest::parseErrorReport(r, &e)) return e.result;
        }
        return 0;
    }
    // The resource table holds the pixmap once it is added, so closing the client that owns pid
    // also destroys it and lowers the screen's pixmap count.
    PixmapPtr addPixmap(XID pid) {
        ScreenPtr s = screenInfo.screens[0];
        PixmapPtr p = s->CreatePixmap(s, 8, 8, 24, 0);
        EXPECT_TRUE(AddResource(pid, RT_PIXMAP, p));
        return p;
    }
    WindowPtr addWindow(XID wid, ClientPtr client) {
        int rc = 0;
        WindowPtr w = CreateWindow(wid, screenInfo.screens[0]->root, 0, 0, 20, 20, 0, InputOutput, 0, nullptr, 24,
                                   client, 0x21, &rc);
        EXPECT_NE(w, nullptr);
        if (w) {
            // CreateWindow does not enter the window in the resource table; without this step
            // neither a lookup by id nor the client's close would find it.
            EXPECT_TRUE(AddResource(wid, RT_WINDOW, w));
        }
        return w;
    }
    // -1 means that the slot has no resource table at all, which differs from a table holding 0
    // elements.
    static int resourcesOf(int index) { return clientTable[index].buckets ? clientTable[index].elements : -1; }

    DdxHooks hooks_{};
    EngineDisplayOps savedOps_{};
    QorDesktop savedXdt_;
    int savedLogLevel_ = 0;
    int savedLimit_ = 0;
    int basePixmaps_ = 0;
    qortest::RecordingPio pio_;
};

TEST_F(ClientRecords, IdsOfOneClientShareItsRecord) {
    ASSERT_EQ(currentMaxClients, 1);
    ClientPtr a = getClient(id(3, 0x10));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(getClient(id(3, 0x77)), a);
    EXPECT_EQ(a->index, 3);
    EXPECT_EQ(a->clientAsMask, Mask(3) << CLIENTOFFSET);
    EXPECT_EQ(a->closeDownMode, DestroyAll);
    EXPECT_EQ(clients[3], a);
    // The count is the highest occupied index plus one, not the number of clients: index 3 gives 4
    // and index 7 gives 8, with the slots between them empty.
    EXPECT_EQ(currentMaxClients, 4);
    ClientPtr b = getClient(id(7, 1));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(currentMaxClients, 8);
    // The server's own client answers for index 0.
    EXPECT_EQ(getClient(5), serverClient);
    EXPECT_EQ(serverClient->closeDownMode, RetainPermanent);
    // Bits above the 29 of an id are not part of its client field.
    EXPECT_EQ(getClient(id(3, 1) | 0xE0000000u), a);
    // A made client owns a legal id range.
    EXPECT_TRUE(LegalNewID(id(3, 0x99), a));
    EXPECT_FALSE(LegalNewID(id(7, 0x99), a));
}

TEST_F(ClientRecords, ClosingTheHighestClientLowersTheCountPastEmptySlots) {
    for (int i : {2, 5, 9}) ASSERT_NE(getClient(id(i, 1)), nullptr);
    ASSERT_EQ(currentMaxClients, 10);
    CloseDownClient(clients[9]);
    EXPECT_EQ(clients[9], nullptr);
    EXPECT_EQ(currentMaxClients, 6);
    CloseDownClient(clients[2]);
    EXPECT_EQ(currentMaxClients, 6) << "a lower slot leaves the count alone";
    // Slots 2 and 9 are already empty, so the count falls from 6 past 4, 3 and 2 down to 1, where
    // the server client stays.
    CloseDownClient(clients[5]);
    EXPECT_EQ(currentMaxClients, 1);
    // The server client is never closed here.
    CloseDownClient(serverClient);
    EXPECT_EQ(clients[0], serverClient);
    CloseDownClient(nullptr);
}

struct Seen {
    std::vector<ClientPtr> clients;
    std::vector<int> gone;
};
void stateCallback(CallbackListPtr*, void* data, void* call) {
    auto* seen = static_cast<Seen*>(data);
    auto* info = static_cast<NewClientInfoRec*>(call);
    seen->clients.push_back(info->client);
    // The flag is copied during the call because the record may not outlive the close. The stored
    // pointers are only counted afterwards, not followed.
    seen->gone.push_back(info->client->clientGone);
    EXPECT_EQ(info->prefix, nullptr);
    EXPECT_EQ(info->setup, nullptr);
}

struct Work {
    int runs = 0;
    bool sawGone = false;
};
Bool workProc(ClientPtr client, void* closure) {
    auto* w = static_cast<Work*>(closure);
    w->runs++;
    w->sawGone = client->clientGone;
    return FALSE;  // would stay queued if it were not its client's close
}
Bool finishProc(ClientPtr, void* closure) {
    static_cast<Work*>(closure)->runs++;
    return TRUE;
}

TEST_F(ClientRecords, CloseRunsTheClientsQueuedWorkOnceAndCallsTheStateCallbacks) {
    Seen seen;
    // Registered before the first getClient, so that making client 4 is the first call seen.
    ASSERT_TRUE(AddCallback(&ClientStateCallback, stateCallback, &seen));
    ClientPtr c = getClient(id(4, 1));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(seen.clients.size(), 1u);
    EXPECT_EQ(seen.gone[0], 0);
    Work mine, theirs, servers;
    ClientPtr other = getClient(id(6, 1));
    // The two entries of client 4 have another client's between them, so the close has to pick its
    // own out of the queue and not just take the front.
    ASSERT_TRUE(QueueWorkProc(workProc, c, &mine));
    ASSERT_TRUE(QueueWorkProc(workProc, other, &theirs));
    ASSERT_TRUE(QueueWorkProc(workProc, c, &mine));
    ASSERT_TRUE(QueueWorkProc(finishProc, serverClient, &servers));
    CloseDownClient(c);
    EXPECT_EQ(mine.runs, 2);
    EXPECT_TRUE(mine.sawGone);
    EXPECT_EQ(theirs.runs, 0);
    EXPECT_EQ(servers.runs, 0);
    ASSERT_EQ(seen.clients.size(), 3u);  // made 4, made 6, closed 4
    EXPECT_EQ(seen.gone[2], 1);
    // What is still queued belongs to the others and runs with their own turn.
    CloseDownClient(other);
    EXPECT_EQ(theirs.runs, 1);
    ProcessWorkQueue();
    EXPECT_EQ(servers.runs, 1);
    // Still 2 after a full pass of the queue: the close removed both entries although workProc
    // returned FALSE.
    EXPECT_EQ(mine.runs, 2);
    // seen lives on this stack frame, and the shutdown in TearDown could still call the callback.
    DeleteCallback(&ClientStateCallback, stateCallback, &seen);
}

TEST_F(ClientRecords, FreeClientResourceClosesOnlyAnOccupiedClientSlot) {
    ClientPtr c = getClient(id(2, 1));
    ASSERT_NE(c, nullptr);
    addPixmap(id(2, 0x40));
    ASSERT_EQ(qortest::xscreenLog().pixmaps, basePixmaps_ + 1);
    const int serverResources = resourcesOf(0);
    // 0 is the server's own client, 3 is a slot without a client, and the rest lie far above the
    // only client made, index 2. Each is answered without an error and closes nothing.
    for (uint16_t index : {0, 3, 2047, 2048, 65535}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(dispatch(pl::freeClientResource(index)), 0);
        EXPECT_EQ(clients[2], c);
    }
    EXPECT_EQ(clients[0], serverClient);
    EXPECT_EQ(resourcesOf(0), serverResources);
    EXPECT_EQ(dispatch(pl::freeClientResource(2)), 0);
    EXPECT_EQ(clients[2], nullptr);
    EXPECT_EQ(currentMaxClients, 1);
    EXPECT_EQ(qortest::xscreenLog().pixmaps, basePixmaps_) << "the client's pixmap went with it";
}

TEST_F(ClientRecords, ResetLeavesNothingOfTheSessionAndOldIdsCanBeMadeAgain) {
    ClientPtr a = getClient(id(1, 1));
    ClientPtr b = getClient(id(12, 1));
    ASSERT_TRUE(a && b);
    addPixmap(id(1, 0x20));
    addPixmap(id(12, 0x21));
    addWindow(id(1, 0x30), a);
    addWindow(id(12, 0x31), b);
    // Taken before the reset, while only the server's own resources are under index 0; the two
    // clients' pixmaps and windows are counted under 1 and 12.
    const int serverResources = resourcesOf(0);
    EXPECT_EQ(dispatch(pl::empty(18)), 0);
    ASSERT_EQ(screenInfo.numScreens, 1);
    ASSERT_NE(screenInfo.screens[0]->root, nullptr);
    EXPECT_EQ(currentMaxClients, 1);
    for (int i = 1; i < MAXCLIENTS; i++) ASSERT_EQ(clients[i], nullptr) << i;
    for (int i = 1; i < MAXCLIENTS; i++) ASSERT_EQ(resourcesOf(i), -1) << i;
    EXPECT_EQ(resourcesOf(0), serverResources) << "the new generation's own resources only";
    EXPECT_EQ(qortest::xscreenLog().pixmaps, basePixmaps_);
    // The same ids again, on fresh records.
    ClientPtr a2 = getClient(id(1, 1));
    ASSERT_NE(a2, nullptr);
    // LegalNewID refuses an id that is still in use, so this also shows that the pixmap added
    // under it before the reset is gone.
    EXPECT_TRUE(LegalNewID(id(1, 0x20), a2));
    addPixmap(id(1, 0x20));
    EXPECT_NE(addWindow(id(1, 0x30), a2), nullptr);
    void* found = nullptr;
    EXPECT_EQ(dixLookupResourceByType(&found, id(1, 0x20), RT_PIXMAP, a2, DixReadAccess), Success);
}

TEST_F(ClientRecords, AHundredResetsLeakNothing) {
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        // The index runs from 1 to 100, so each round uses a slot that no earlier round has used.
        ClientPtr c = getClient(id(1 + round % 200, 5));
        ASSERT_NE(c, nullptr);
        addPixmap(id(c->index, 0x50));
        addWindow(id(c->index, 0x51), c);
        // The handler is called directly, without a packet; the reset reads no payload, so null
        // with length 0 will do.
        ASSERT_EQ(plResetAll(pio_.pio(), nullptr, 0, 0, 0), 0);
        ASSERT_EQ(screenInfo.numScreens, 1);
        ASSERT_EQ(currentMaxClients, 1);
        ASSERT_EQ(qortest::xscreenLog().pixmaps, basePixmaps_);
    }
}

}  // namespace
