// Engine signals: each family builds its record, which is released as its family
// says (one free, apart from the separately handed-over objects); the flags that
// signals set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"

namespace {

// Takes every record raised so far.
void drain() {
    while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
}

// One signal family for the table below: raise queues a record, code is the type it must carry and
// check looks into the member of the union that belongs to the type.
struct Row {
    const char* name;
    std::function<void()> raise;
    SignalType code;
    // Gets a record that is still owned by the loop, so it must not free it.
    std::function<void(EngineSignal)> check;
    bool oneFree;  // the record and its copies are one allocation
};

// Building a std::string from a null pointer is undefined, so null becomes a text that makes the
// comparison fail readably.
std::string str(const char* s) { return s ? s : "(null)"; }

}  // namespace

// Each row runs the full life of a record: raised, taken from the queue, inspected, released.
// Choosing between free and engineSignalFree is part of the check: a plain free is enough only
// where the texts lie inside the record's own allocation.
TEST(RaiseSignal, EveryFamilyBuildsItsRecord) {
    // The queue is shared by the whole program, and a leftover record would be taken for the first
    // row's.
    drain();
    // The texts are passed with a length and compared as C strings, so the copy has to end with a
    // terminator. The rows marked false (token owner, cursor, image) own a second allocation,
    // which engineSignalFree releases with the record; the cursor and image blocks are allocated
    // by the row itself and handed over.
    const Row rows[] = {
        {"quit", [] { raise_signal_quit(4, 1, 2, 3, 4, 5); }, GUI_QUIT,
         [](EngineSignal s) { EXPECT_EQ(s->u.geometry.code, 4); EXPECT_EQ(s->u.geometry.bw, 5); }, true},
        {"xdmcp hosts", [] { raise_signal_bytes(GUI_XDMCP, "hosts", 5); }, GUI_XDMCP,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.hostName), "hosts"); }, true},
        {"proxy host name", [] { raise_signal_bytes(GUI_PROXY_HOSTNAME, "px", 2); }, GUI_PROXY_HOSTNAME,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.hostName), "px"); }, true},
        {"code alone", [] { raise_signal(GUI_NEGOTIATED); }, GUI_NEGOTIATED, [](EngineSignal) {}, true},
        {"sharing", [] { raise_signal_sharing(GUI_SHARING_STATUS, 1, 2, 3, 4); }, GUI_SHARING_STATUS,
         [](EngineSignal s) {
             // Four different numbers, so that two swapped fields cannot pass.
             EXPECT_EQ(s->u.sharing.code, 1);
             EXPECT_EQ(s->u.sharing.slave, 2u);
             EXPECT_EQ(s->u.sharing.paused, 3);
             EXPECT_EQ(s->u.sharing.input_enabled, 4u);
         },
         true},
        {"token owner", [] { raise_signal_bytes(GUI_TOKEN_OWNER, "owner", 5); }, GUI_TOKEN_OWNER,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.hostName), "owner"); }, false},
        {"message", [] { raise_signal_message(GUI_MSG, 20, 2, "text", 4); }, GUI_MSG,
         [](EngineSignal s) {
             // The number after the type is the code and the next one the severity. For
             // GUI_SESSION_STATUS the same call delivers that second number as the progress, 50 in
             // the last row.
             EXPECT_EQ(s->u.msg.code, 20);
             EXPECT_EQ(s->u.msg.severity, 2);
             EXPECT_EQ(str(s->u.msg.msg), "text");
         },
         true},
        {"message without text", [] { raise_signal_message(GUI_MSG, 21, 0, nullptr, 0); }, GUI_MSG,
         [](EngineSignal s) { EXPECT_EQ(s->u.msg.msg, nullptr); }, true},
        {"file name", [] { raise_signal_bytes(GUI_FILE_NAME, "a.txt", 5); }, GUI_FILE_NAME,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.hostName), "a.txt"); }, true},
        {"data", [] { raise_signal_bytes(GUI_TRANSFER_FILE, "\x01\x00\x02", 3); }, GUI_TRANSFER_FILE,
         [](EngineSignal s) {
             // The length is asserted before the bytes are compared. The middle byte is zero, so a
             // copy made by string rules would lose the last one.
             ASSERT_EQ(s->u.data.len, 3u);
             EXPECT_EQ(memcmp(s->u.data.value, "\x01\x00\x02", 3), 0);
         },
         true},
        {"one integer", [] { raise_signal_int(GUI_FSTOOLBAR, 7); }, GUI_FSTOOLBAR,
         [](EngineSignal s) { EXPECT_EQ(s->u.code, 7); }, true},
        {"window", [] { raise_signal_int(GUI_MAP_WINDOW, 0x200001); }, GUI_MAP_WINDOW,
         [](EngineSignal s) { EXPECT_EQ(s->u.window, 0x200001); }, true},
        {"prompt for the GUI", [] { raise_signal_bytes(GUI_PROMPT, "\x36\x01\x00\x00\x00\x00\x00\x00\x01\x00h", 11); },
         GUI_PROMPT,
         [](EngineSignal s) {
             // The buffer contains zero bytes, so its length has to travel with it; index 10 is
             // the last of the 11 bytes.
             ASSERT_EQ(s->u.prompt.buflen, 11u);
             EXPECT_EQ(s->u.prompt.buf[10], 'h');
         },
         true},
        {"session", [] { raise_signal_session(3, "why", 3); }, GUI_SESSION,
         [](EngineSignal s) {
             EXPECT_EQ(s->u.sessionConfirm.unmatch, 3u);
             EXPECT_EQ(str(s->u.sessionConfirm.msg), "why");
         },
         true},
        {"share confirm", [] { raise_signal_share_confirm(GUI_SHARE_CONFIRM, "ann", 3, "tok", 3); },
         GUI_SHARE_CONFIRM,
         [](EngineSignal s) {
             // Both texts must lie in the record's single allocation, since this row is released
             // with a plain free.
             EXPECT_EQ(str(s->u.shareConfirm.user), "ann");
             EXPECT_EQ(str(s->u.shareConfirm.token), "tok");
         },
         true},
        {"adaptor", [] { raise_signal_adaptor(800, 600, 1); }, GUI_ADAPTOR,
         [](EngineSignal s) { EXPECT_EQ(s->u.adaptor.height, 600u); }, true},
        {"warp", [] { raise_signal_point(GUI_WARP_POINTER, -3, 4); }, GUI_WARP_POINTER,
         [](EngineSignal s) { EXPECT_EQ(s->u.warp.x, -3); }, true},
        {"cursor", [] { raise_signal_cursor(1, static_cast<cursorData*>(calloc(1, 24))); }, GUI_SHOW_POINTER,
         [](EngineSignal s) { EXPECT_NE(s->u.cursor.data, nullptr); }, false},
        {"image", [] { raise_signal_image(9, static_cast<qorImageData*>(malloc(16))); }, GUI_SET_WINDOW_IMAGE,
         [](EngineSignal s) { EXPECT_EQ(s->u.image.window, 9u); }, false},
        {"geometry", [] { raise_signal_geometry(GUI_MOVE_WINDOW, 5, 1, 2, 3, 4, 6); }, GUI_MOVE_WINDOW,
         [](EngineSignal s) { EXPECT_EQ(s->u.geometry.width, 3); }, true},
        {"style", [] { raise_signal_style(GUI_SET_WINDOW_LEVEL, 5, 2); }, GUI_SET_WINDOW_LEVEL,
         [](EngineSignal s) { EXPECT_EQ(s->u.style.style, 2u); }, true},
        {"title", [] { raise_signal_title(5, "Title", 5); }, GUI_SET_WINDOW_TITLE,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.title.title), "Title"); }, true},
        {"two windows", [] { raise_signal_windows(GUI_ADD_CHILD_WINDOW, 1, 2); }, GUI_ADD_CHILD_WINDOW,
         [](EngineSignal s) { EXPECT_EQ(s->u.addchild.child, 2u); }, true},
        {"prompt dialog", [] { raise_signal_message(GUI_PROMPT_DIALOG, 3, 0, "q", 1); }, GUI_PROMPT_DIALOG,
         [](EngineSignal s) { EXPECT_EQ(str(s->u.msg.msg), "q"); }, true},
        {"session status", [] { raise_signal_message(GUI_SESSION_STATUS, 1, 50, "half", 4); }, GUI_SESSION_STATUS,
         [](EngineSignal s) { EXPECT_EQ(s->u.status.progress, 50); }, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        r.raise();
        EngineSignal s = engine2gui_signal();
        // Ends the test when nothing was queued, because the lines below read through the pointer.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, r.code);
        r.check(s);
        // One free for a record of one allocation: ASan reports anything else.
        if (r.oneFree)
            free(s);
        else
            engineSignalFree(s);
        // One raise gives one record; a second one would otherwise be taken by the next row.
        EXPECT_EQ(engine2gui_signal(), nullptr);
    }
}

// Covers the three ways a raise comes to nothing: an empty text, a signal sent through the
// function of another family, and a number that is no known signal.
TEST(RaiseSignal, RaisesNothing) {
    drain();
    // The type must fit the function: GUI_MSG needs its message call and GUI_QUIT its quit call,
    // so neither gets a half-filled record from the simpler ones.
    const std::function<void()> cases[] = {
        [] { raise_signal_bytes(GUI_XDMCP, "", 0); },
        [] { raise_signal_bytes(GUI_TARGET_HOST_INFO, nullptr, 0); },
        [] { raise_signal(GUI_MSG); },           // not a code-alone signal
        [] { raise_signal_int(GUI_QUIT, 1); },   // not of the integer family
        [] { raise_signal(static_cast<SignalType>(123)); },
    };
    for (const auto& c : cases) {
        c();
        EXPECT_EQ(engine2gui_signal(), nullptr);
    }
}

// The flag depends on the signal and its code together. Message 250 sets it while session status
// 250 does not; messages 17 and 253 set it, 20 and 245 do not; quit sets it for code 0 but not for
// 5.
TEST(RaiseSignal, FlagsForTheReconnectDecision) {
    drain();
    struct Case {
        std::function<void()> raise;
        int terminated;
    };
    const Case cases[] = {
        {[] { raise_signal_message(GUI_MSG, 250, 0, "x", 1); }, 1},
        {[] { raise_signal_message(GUI_MSG, 20, 0, "x", 1); }, 0},
        {[] { raise_signal_message(GUI_MSG, 17, 0, nullptr, 0); }, 1},
        {[] { raise_signal_message(GUI_MSG, 245, 0, nullptr, 0); }, 0},
        {[] { raise_signal_message(GUI_MSG, 253, 0, nullptr, 0); }, 1},
        {[] { raise_signal_message(GUI_SESSION_STATUS, 250, 0, nullptr, 0); }, 0},
        {[] { raise_signal_quit(0); }, 1},
        {[] { raise_signal_quit(5); }, 0},
    };
    for (const Case& c : cases) {
        // Cleared for each case, since a 1 from the case before would hide a raise that leaves the
        // flag alone.
        was_connection_terminated = 0;
        c.raise();
        EXPECT_EQ(was_connection_terminated, c.terminated);
        // These raises may also queue records, which are of no interest here but must not pile up
        // for later checks.
        drain();
    }
    bLockSession = 0;
    // This signal acts through the flag alone, so the GUI gets no record to release.
    raise_signal(GUI_READY_TO_LOCK);
    EXPECT_EQ(bLockSession, 1);
    EXPECT_EQ(engine2gui_signal(), nullptr);  // no record
    bLockSession = 0;
}

namespace {
// Set before each step and read through the function below, which takes the place of the GUI's own
// answer.
int shareStatus = 0;
int shareStatusDouble() { return shareStatus; }
}  // namespace

// The configuration goes to the GUI as its own copy with the scale decision: the
// first update only records the mode, later ones switch unless the view is joined.
TEST(RaiseSignal, ConfigurationCopyAndScaleDecision) {
    drain();
    engineSignalForgetScaleModeForTest();  // other tests of the program may have sent one
    // The nested object makes the comparison below cover a deep copy, and "ScalingMode" is left
    // out on purpose for the default mode.
    XCONFIGsetRoot(cJSON_Parse("{\"Width\":1024,\"Nested\":{\"a\":1}}"));
    engineGuiCalls.getShareStatus = shareStatusDouble;
    struct Step {
        int share;
        int switches;
    };
    // The first update has no earlier mode and records its own. The second switches, the third is
    // joined (share 1) and does not, and the fourth switches again, so the joined step did not
    // reset the recorded mode.
    const Step steps[] = {{0, 0}, {0, 1}, {1, 0}, {0, 1}};
    for (const Step& st : steps) {
        shareStatus = st.share;
        raise_signal(GUI_UPDATE_CONFIG);
        EngineSignal s = engine2gui_signal();
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->u.config.json, nullptr);
        // The GUI's tree must be a different object with the same content: it is released with the
        // record while the engine keeps its own.
        EXPECT_NE(s->u.config.json, XCONFIGroot().get());
        // The last argument makes the comparison of keys case-sensitive.
        EXPECT_TRUE(cJSON_Compare(s->u.config.json, XCONFIGroot().get(), 1));
        EXPECT_EQ(s->u.config.switchScaleMode, st.switches);
        EXPECT_EQ(s->u.config.scaleMode, 2);  // "ScalingMode" not set locally
        engineSignalFree(s);
    }
    // Removes the double, so that later tests do not read this file's variable.
    engineGuiCalls.getShareStatus = nullptr;
}

namespace {
// Counts the calls of the hook below, which takes no arguments and so can report only through a
// variable at this scope.
int wakeCalls = 0;
void countWake() { wakeCalls++; }
}  // namespace

// The GUI's wake-up hook runs when a record lands on an empty queue only: a burst
// wakes once, a record after the queue was emptied wakes again, a record that is not
// queued (dropped family) wakes nothing, and a removed hook is not called.
TEST(RaiseSignal, WakeHookOnlyOnAnEmptyQueue) {
    drain();
    wakeCalls = 0;
    // Installed after the drain, so the count starts from an empty queue.
    engineSignalSetWakeHook(countWake);
    raise_signal(GUI_NEGOTIATED);
    raise_signal_int(GUI_PRINT_NEXT, 3);
    raise_signal_bytes(GUI_FILE_READ, "abc", 3);
    // Three records, one wake-up: the first found the queue empty, the other two did not. A GUI
    // that is woken must therefore take records until the queue is empty.
    EXPECT_EQ(wakeCalls, 1);
    EngineSignal first = engine2gui_signal();
    ASSERT_NE(first, nullptr);
    // Taking a record passes its ownership to the caller, also when its content is not looked at.
    engineSignalFree(first);
    raise_signal(GUI_NEGOTIATED);  // two still queued: no wake-up
    EXPECT_EQ(wakeCalls, 1);
    drain();
    raise_signal_int(GUI_NEGOTIATED, 1);  // not of the integer family: nothing queued
    EXPECT_EQ(wakeCalls, 1);
    raise_signal(GUI_NETWORK_STATUS);
    // The drain above emptied the queue, so this record is again the first one and the count goes
    // from 1 to 2.
    EXPECT_EQ(wakeCalls, 2);
    drain();
    // The hook is global to the program, so removing it also keeps later tests from calling
    // countWake.
    engineSignalSetWakeHook(nullptr);
    raise_signal(GUI_NETWORK_STATUS);
    // The record is queued on an empty queue as before, but with no hook set the count stays at 2.
    EXPECT_EQ(wakeCalls, 2);
    drain();
}
