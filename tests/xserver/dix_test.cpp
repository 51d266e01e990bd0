// Small object-layer services: window properties, callback lists, the work queue, the
// extension list, time stamps and Latin-1 case folding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "xserver/core_fixture.h"
#include "xserver/include/privates.h"
#include "xserver/include/dix.h"
#include "xserver/include/extension.h"
#include "xserver/include/os.h"
#include "xserver/include/property.h"
#include "xserver/include/windowstr.h"

namespace {

using qortest::CoreServer;

// Drives object-layer server calls directly and checks them through return codes, the structures
// they leave behind and the order in which test callbacks record themselves. The property tests
// work on a bare zeroed window, whose destructor deletes the properties before it frees the
// optional block, because the property list hangs off that block. The callback and work-queue
// tests record into namespace-level variables that outlive a single test, so they are reset before
// a run is measured. Tests that change global state, such as the private keys or the current time,
// first put it into a known state.
struct TestWindow {
    WindowRec win{};
    ~TestWindow() {
        DeleteAllWindowProperties(&win);
        free(win.optional);
    }
};

// The property's size counts 16-bit units here, not bytes, so this is only valid for format 16. A
// size of 0 gives an empty vector.
std::vector<uint16_t> data16(PropertyPtr p) {
    const uint16_t* d = static_cast<const uint16_t*>(p->data);
    return std::vector<uint16_t>(d, d + p->size);
}

TEST(Properties, ChangeModesFormatsAndErrors) {
    CoreServer server;
    ClientPtr c = server.client(1);
    TestWindow w;
    const Atom name = 39, type = 31, other = 6;  // WM_NAME, STRING, CARDINAL
    PropertyPtr p;
    // p is still uninitialised, so the null checked next must come from the failed lookup, which
    // also leaves the missing atom in the client's errorValue.
    EXPECT_EQ(dixLookupProperty(&p, &w.win, name, c, DixReadAccess), BadMatch);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(c->errorValue, name);

    const uint16_t two[] = {1, 2}, three[] = {3, 4, 5};
    ASSERT_EQ(dixChangeWindowProperty(c, &w.win, name, type, 16, PropModeReplace, 2, two, FALSE), Success);
    ASSERT_NE(w.win.optional, nullptr);  // made on first use
    ASSERT_EQ(dixLookupProperty(&p, &w.win, name, c, DixReadAccess), Success);
    EXPECT_EQ(data16(p), (std::vector<uint16_t>{1, 2}));

    // The rows run in order on one property, each starting from the value the row before left. A
    // refused change repeats the previous value: format 8 against the stored 16, or type 6 against
    // 31, gives BadMatch. Prepending {1, 2} to {1, 2, 3, 4, 5} gives {1, 2, 1, 2, 3, 4, 5}.
    struct Row {
        int mode;
        int format;
        Atom type;
        unsigned long len;
        const void* value;
        int result;
        std::vector<uint16_t> after;
    } rows[] = {
        {PropModeAppend, 16, type, 3, three, Success, {1, 2, 3, 4, 5}},
        {PropModeAppend, 8, type, 3, three, BadMatch, {1, 2, 3, 4, 5}},
        {PropModePrepend, 16, other, 3, three, BadMatch, {1, 2, 3, 4, 5}},
        {PropModePrepend, 16, type, 2, two, Success, {1, 2, 1, 2, 3, 4, 5}},
        {PropModeAppend, 16, type, 0, nullptr, Success, {1, 2, 1, 2, 3, 4, 5}},
        {7, 16, type, 2, two, Success, {1, 2, 1, 2, 3, 4, 5}},  // an unknown mode changes nothing
        {PropModeReplace, 16, type, 0, nullptr, Success, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(dixChangeWindowProperty(c, &w.win, name, r.type, r.format, r.mode, r.len, r.value, FALSE), r.result);
        // Looked up afresh after every change, so no pointer from before it is used. The lookup
        // must also succeed after the last row: a property replaced by zero units is empty but
        // still exists.
        ASSERT_EQ(dixLookupProperty(&p, &w.win, name, c, DixReadAccess), Success);
        EXPECT_EQ(data16(p), r.after);
        EXPECT_EQ(p->format, 16u);
    }
    // Replace may change type and format; a second property goes to the head.
    const uint32_t word = 0xCAFE;
    ASSERT_EQ(dixChangeWindowProperty(c, &w.win, name, other, 32, PropModeReplace, 1, &word, FALSE), Success);
    ASSERT_EQ(dixLookupProperty(&p, &w.win, name, c, DixReadAccess), Success);
    EXPECT_EQ(p->type, other);
    EXPECT_EQ(p->format, 32u);
    EXPECT_EQ(*static_cast<uint32_t*>(p->data), 0xCAFEu);
    // Appending to a name the window does not have yet creates the property. Its data is compared
    // by explicit length, since no terminator is part of the 3 units.
    ASSERT_EQ(dixChangeWindowProperty(c, &w.win, 67, type, 8, PropModeAppend, 3, "abc", FALSE), Success);
    EXPECT_EQ(w.win.optional->userProps->propertyName, 67u);
    EXPECT_EQ(std::string(static_cast<char*>(w.win.optional->userProps->data), 3), "abc");
}

TEST(Properties, CarryTheirPrivateArea) {
    CoreServer server;
    dixResetPrivates();
    DevPrivateKeyRec key{};
    // The key is registered before the property is made, so that the property is created with room
    // for these 24 bytes.
    ASSERT_TRUE(dixRegisterPrivateKey(&key, PRIVATE_PROPERTY, 24));
    ClientPtr c = server.client(1);
    {
        TestWindow w;
        ASSERT_EQ(dixChangeWindowProperty(c, &w.win, 39, 31, 8, PropModeReplace, 2, "hi", FALSE), Success);
        PropertyPtr p = w.win.optional->userProps;
        ASSERT_NE(p->devPrivates, nullptr);
        const char zeros[24] = {};
        EXPECT_EQ(memcmp(dixLookupPrivate(&p->devPrivates, &key), zeros, 24), 0);
        memset(dixLookupPrivate(&p->devPrivates, &key), 0x5A, 24);  // the area is the property's own
    }
    // Capture starts after the window is gone, so the check covers the reset alone.
    qortest::CapturedLog log;
    dixResetPrivates();  // the window's destruction freed its property: nothing is reported
    EXPECT_TRUE(log.lines().empty());
}

// Callbacks that delete themselves and the list while they are being called.
CallbackListPtr testList = nullptr;
std::vector<int> calls;
void cbA(CallbackListPtr*, void* data, void*) { calls.push_back(*static_cast<int*>(data)); }
// Removes its own entry by naming the same function and data it was added with, while the list is
// still being walked.
void cbSelfDelete(CallbackListPtr* list, void* data, void*) {
    calls.push_back(*static_cast<int*>(data));
    DeleteCallback(list, cbSelfDelete, data);
}
// Records -1 instead of reading its data, which is null for this entry.
void cbDeleteList(CallbackListPtr* list, void*, void*) {
    calls.push_back(-1);
    DeleteCallbackList(list);
}

TEST(Callbacks, EntriesAndListsDeletedDuringACallGoAfterIt) {
    int one = 1, two = 2;
    ASSERT_TRUE(AddCallback(&testList, cbA, &one));
    ASSERT_TRUE(AddCallback(&testList, cbSelfDelete, &two));
    calls.clear();
    CallCallbacks(&testList, nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    CallCallbacks(&testList, nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1}));  // the self-deleting one is gone
    ASSERT_TRUE(AddCallback(&testList, cbDeleteList, nullptr));
    ASSERT_TRUE(AddCallback(&testList, cbA, &two));
    calls.clear();
    CallCallbacks(&testList, nullptr);
    EXPECT_EQ(calls, (std::vector<int>{1, -1, 2}));  // the list is dropped after the call
    EXPECT_EQ(testList, nullptr);
    // A new generation drops every list still recorded.
    ASSERT_TRUE(AddCallback(&testList, cbA, &one));
    // This also drops the entry that points at the local variable one, which would dangle once the
    // test returns.
    InitCallbackManager();
    EXPECT_EQ(testList, nullptr);
}

std::vector<std::string> ran;
// Shared by all runs of doneInTwoRounds rather than kept per item, so a test must set it before
// queueing.
int rounds = 0;
Bool doneAtOnce(ClientPtr, void* closure) {
    ran.push_back(static_cast<const char*>(closure));
    return TRUE;
}
// FALSE keeps the item queued for the next pass. From 0, the first call makes rounds 1 and the
// second makes it 2 and finishes.
Bool doneInTwoRounds(ClientPtr, void* closure) {
    ran.push_back(static_cast<const char*>(closure));
    return ++rounds >= 2;
}

TEST(WorkQueue, RunsInOrderKeepsUnfinishedWorkAndDropsAClientsItems) {
    ClientRec a{}, b{};
    ran.clear();
    rounds = 0;
    ASSERT_TRUE(QueueWorkProc(doneAtOnce, &a, const_cast<char*>("a1")));
    ASSERT_TRUE(QueueWorkProc(doneInTwoRounds, &b, const_cast<char*>("b1")));
    ASSERT_TRUE(QueueWorkProc(doneAtOnce, &b, const_cast<char*>("b2")));
    // b1 returns FALSE in this pass, yet b2 behind it still runs. The next pass finds only b1,
    // which then finishes and leaves the queue empty.
    ProcessWorkQueue();
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "b2"}));
    ran.clear();
    ProcessWorkQueue();
    EXPECT_EQ(ran, (std::vector<std::string>{"b1"}));
    ran.clear();
    ProcessWorkQueue();
    EXPECT_TRUE(ran.empty());
    // A closing client's remaining items are dropped without running; the tail stays
    // right for later items.
    rounds = -100;
    ASSERT_TRUE(QueueWorkProc(doneAtOnce, &a, const_cast<char*>("a2")));
    ASSERT_TRUE(QueueWorkProc(doneInTwoRounds, &b, const_cast<char*>("b3")));
    // b3 is the last item when it is dropped, so a3 must be linked behind a2. With rounds at -100
    // it could not have finished by itself, so its absence comes from the drop.
    WorkQueueDropClient(&b);
    ASSERT_TRUE(QueueWorkProc(doneAtOnce, &a, const_cast<char*>("a3")));
    ProcessWorkQueue();
    EXPECT_EQ(ran, (std::vector<std::string>{"a2", "a3"}));
}

TEST(Extensions, TheStaticListHoldsRenderOnce) {
    AddStaticExtensions();
    AddStaticExtensions();
    InitExtensions();
    // Two calls still give one entry; the assertion also guards the reads of element 0 below.
    ASSERT_EQ(numExtensionModules, 1);
    EXPECT_STREQ(ExtensionModuleList[0].name, "RENDER");
    EXPECT_EQ(ExtensionModuleList[0].initFunc, RenderExtensionInit);
    EXPECT_EQ(ExtensionModuleList[0].disablePtr, &noRenderExtension);
    EXPECT_FALSE(noRenderExtension);
    CloseDownExtensions();
    EXPECT_EQ(extensions, nullptr);
    EXPECT_EQ(NumExtensions, 0);
}

TEST(TimeAndText, CurrentTimeOnlyMovesForwardAndLatin1Folds) {
    currentTime = {0, 0};
    UpdateCurrentTime();
    const TimeStamp first = currentTime;
    EXPECT_EQ(first.months, 0u);
    EXPECT_NE(first.milliseconds, 0u);
    // A clock behind the stamp counts one month further on.
    currentTime = {5, 0xFFFFFFFFu};
    UpdateCurrentTime();
    // The clock reads fewer milliseconds than 0xFFFFFFFF, so the month goes from 5 to 6.
    EXPECT_EQ(currentTime.months, 6u);
    // A month count that would wrap to 0 is not later: the stamp stays.
    currentTime = {0xFFFFFFFFu, 0xFFFFFFFFu};
    UpdateCurrentTime();
    EXPECT_EQ(currentTime.months, 0xFFFFFFFFu);
    EXPECT_EQ(currentTime.milliseconds, 0xFFFFFFFFu);

    // Upper-case letters move up by 0x20, as 0xC0 to 0xE0. The neighbours stay: '@' just below
    // 'A', 0xDF just past 0xDE, and the multiplication sign 0xD7 inside the accented range.
    struct Row {
        unsigned char in, out;
    } rows[] = {{'A', 'a'}, {'Z', 'z'}, {'a', 'a'}, {'@', '@'}, {0xC0, 0xE0}, {0xD6, 0xF6},
                {0xD7, 0xD7}, {0xD8, 0xF8}, {0xDE, 0xFE}, {0xDF, 0xDF}, {0xFF, 0xFF}};
    for (const Row& r : rows) EXPECT_EQ(ISOLatin1ToLower(r.in), r.out) << int(r.in);
}

}  // namespace
