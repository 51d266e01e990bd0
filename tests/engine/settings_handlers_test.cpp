// The settings-change frame, the session configuration and the performance panel's
// data through the engine's own slots (kPlovaSessionSlots, no X server) and
// plovaDispatchBatch: the synchronisation's elapsed time from the batch stamps and
// its cap; the sequence set by sub-code 12; the sub-codes whose entries are null and
// a recording table of every entry; LoadConfig's early stop at "ScalingMode", the
// screen keys, replacement, invalid and truncated texts and the order of the reload;
// the performance data's kinds.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/read_thread.h"
#include "engine/session_handlers.h"
#include "engine/settings_handlers.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"

namespace {

namespace pl = qortest::plova;

// Serialises the live configuration to compact text in member order, so a comparison with it also
// checks the position and the spelling of a replaced key. "none" means that no tree is set, which
// differs from an empty object ("{}"). The printed text is allocated by cJSON, hence the copy and
// the cJSON_free.
std::string cfgText() {
    const XconfigTree t = XCONFIGroot();
    if (!t) return "none";
    char* s = cJSON_PrintUnformatted(t.get());
    std::string out = s ? s : "";
    cJSON_free(s);
    return out;
}

// Reads by draining: the queue is empty afterwards, so a second call returns nothing. Call it once
// per step and keep the result.
std::vector<int> signalTypes() {
    std::vector<int> out;
    for (const auto& s : qortest::drainSignals()) out.push_back(s.type);
    return out;
}

// What the entries and the display saw, in order.
std::vector<std::string> calls;

// Saves the process-wide state that the handlers work on and puts it back after each test, with
// the session slots installed as the dispatch layer in between. Tests prepare a configuration with
// setConfig, send packets with run, then look at answers, cfgText, signalTypes and calls.
class SettingsChange : public ::testing::Test {
protected:
    void SetUp() override {
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        savedOps_ = engineDisplayOps;
        savedSettingsOps_ = settingsChangeOps;
        savedLogLevel_ = KpzUtilGetLogLevel();
        savedRoot_ = XCONFIGroot();
        // Every entry starts null; a test that wants entries installs them itself, as
        // EachEntrySeesItsSubCodesValues does with recordingOps.
        settingsChangeOps = SettingsChangeOps{};
        calls.clear();
        // The recorder is at namespace scope, so this lambda can reach it without a capture.
        engineDisplayOps.configScreenChanged = [](PioPtr) { calls.push_back("screen"); };
        // The layer is handed over by address and is a member of the fixture, so TearDown has to
        // uninstall it before the fixture goes away.
        plovaInstallHandlerLayer(&layer_);
        // Clears the synchronisation state left by an earlier test. The row "20 answers" depends
        // on this, since it counts from an opening stamp of 0.
        settingsChangeReset();
        qortest::drainSignals();
    }
    void TearDown() override {
        plovaInstallHandlerLayer(nullptr);
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        engineDisplayOps = savedOps_;
        settingsChangeOps = savedSettingsOps_;
        // savedRoot_ goes on holding its own tree, so a deep copy is installed instead of the same
        // pointer. Null restores the state without a configuration.
        XCONFIGsetRoot(savedRoot_ ? cJSON_Duplicate(savedRoot_.get(), 1) : nullptr);
        // Setting the root replaces only the tree; the record behind XCONFIGget is filled by the
        // load, so both calls belong together here and in setConfig.
        XCONFIGload();
        // Comes after the reload of the configuration because LoadConfig tests change the level
        // through the "LogLevel" key.
        KpzUtilSetLogLevel(savedLogLevel_);
        settingsChangeReset();
        qortest::drainSignals();
    }
    // Dispatches the packets as one batch with the given stamps; the result of the
    // last error report (0: none).
    int run(const std::vector<pl::Packet>& packets, uint64_t start = 1, uint64_t end = 2) {
        // Empties the recorder first, so that answers() and the returned error result speak of
        // this batch alone.
        pio_.requests.clear();
        qortest::dispatchPackets(pio_.pio(), packets, start, end);
        return qortest::lastErrorResult(pio_.requests);
    }
    // The client requests of the last run but error reports, as hex.
    std::vector<std::string> answers() const { return qortest::answersHex(pio_.requests); }
    // Installs a configuration without going through a packet; null means no configuration at all.
    // cJSON_Parse is called only for a real text.
    void setConfig(const char* json) {
        XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
        XCONFIGload();
    }

    // Built from the engine's own slot table, so the tests pass through the same packet-to-handler
    // mapping as a session.
    const PlovaHandlerLayer layer_ = qortest::layerOfSlots(kPlovaSessionSlots);
    qortest::RecordingPio pio_;
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    EngineDisplayOps savedOps_;
    SettingsChangeOps savedSettingsOps_;
    int savedLogLevel_ = 0;
    // Keeps the tree found at the start alive while the tests install others, until TearDown
    // copies it back.
    XconfigTree savedRoot_;
};

// A ChangeSettings packet, type 55: the sub-code byte and a 16-bit value. Sub-codes with a longer
// body (8 and 12) are written out with a Writer in the tests.
pl::Packet setting(uint8_t which, uint16_t value) { return pl::Writer().u8(which).u16(value).packet(55); }
// A LoadConfig packet, type 99: the flag byte, then the JSON text up to the end of the packet.
pl::Packet loadConfig(uint8_t flags, const std::string& text) { return pl::Writer().u8(flags).text(text).packet(99); }

// ---- ChangeSettings: the synchronisation and the sequence ---------------------------

TEST_F(SettingsChange, SynchronisationEndAnswersTheSpanFromTheOpeningBatchAndCapsIt) {
    // 21 in a batch received at 1000, 20 in one cut at 7000: 6000 microseconds.
    EXPECT_EQ(run({setting(21, 0)}, 1000, 1500), 0);
    // The opening must outlive its batch, since the end may arrive in a later one.
    EXPECT_TRUE(settingsSyncState().open);
    EXPECT_EQ(run({setting(20, 9)}, 5000, 7000), 0);
    // Little-endian fields: 1400 is sub-code 20, 0900 the value 9 sent with it, 70170000 is 0x1770
    // = 6000. That is 7000 - 1000, the cut stamp of the closing batch minus the receive stamp of
    // the opening one; 1500 and 5000 play no part.
    EXPECT_EQ(answers(), std::vector<std::string>{"802603001400090070170000"});
    EXPECT_FALSE(settingsSyncState().open);
    // Both in one batch: its own cut time minus its receive time.
    EXPECT_EQ(run({setting(21, 0), setting(20, 1)}, 100, 350), 0);
    // 350 - 100 = 250, which is 0xfa.
    EXPECT_EQ(answers(), std::vector<std::string>{"8026030014000100fa000000"});
    // More than 32 bits of microseconds: the cap.
    EXPECT_EQ(run({setting(21, 0)}, 1, 2), 0);
    // 0x100000010 - 1 = 0x10000000f needs 33 bits. Cutting it to 32 bits would give 15, a tiny
    // span, so the answer is held at ffffffff.
    EXPECT_EQ(run({setting(20, 0xBEEF)}, 3, 0x100000010ULL), 0);
    EXPECT_EQ(answers(), std::vector<std::string>{"802603001400efbeffffffff"});
    // An end without a start (the last one closed it) is still answered.
    EXPECT_EQ(run({setting(20, 2)}, 3, 11), 0);
    // The answer is 0x0a = 10, that is 11 - 1: the stamp of the opening that was already closed is
    // still the base, not this batch's own 3.
    EXPECT_EQ(answers(), std::vector<std::string>{"80260300140002000a000000"});
    EXPECT_FALSE(settingsSyncState().open);
}

// The setter takes effect inside the running batch: after sub-code 12 with 41 the following packet
// counts as 42. That packet, type 0, is refused with result 1, and its error report carries the
// number out.
TEST_F(SettingsChange, SequenceSetBySetting12NumbersTheNextPacketOfTheSameBatch) {
    // Starting from 0, counting two packets could not reach 42, so the number must come from the
    // sub-code.
    plovaDispatchSequence() = 0;
    EXPECT_EQ(run({pl::Writer().u8(12).u64(41).packet(55), pl::empty(0)}), 1);
    qortest::ErrorReport e;
    // The one request is the error report; sub-code 12 itself sends nothing. The assertion also
    // guards the index below.
    ASSERT_EQ(pio_.requests.size(), 1u);
    ASSERT_TRUE(qortest::parseErrorReport(pio_.requests[0], &e));
    EXPECT_EQ(e.sequence, 42u);
    EXPECT_EQ(plovaDispatchSequence(), 42u);
    // Outside a dispatch the setter does nothing.
    plovaSetSequence(7);
    // The counter would read 7 here had the call been taken.
    EXPECT_EQ(plovaDispatchSequence(), 42u);
}

// ---- ChangeSettings: the entries -----------------------------------------------------

// What one sub-code left behind: the configuration, the flags the frame keeps, the
// answers sent, the signals raised.
struct Outcome {
    std::string cfg;
    // Taken from xdt.rebuildInProgress and xdt.paused after the run. The rows fill this struct by
    // position, so a new field in the middle shifts their values.
    unsigned rebuild, paused;
    // The value of ShareStatus after the run, which for sub-code 10 can be 0, 1 or 2 in these
    // tests.
    int share;
    std::vector<std::string> answers;
    std::vector<int> signals;
};

// Holds the two keys that sub-code 6 edits when its entry is set, so that a missed null check on
// that path would show in the text.
const char* const kModeConfig = R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"X"})";

// Without entries, just sub-codes 7 with 0, 10, 20 and 21 do something that needs no entry; the
// others must pass as no-ops without an error. Every row starts from the same state, so the
// expected columns can be read on their own.
TEST_F(SettingsChange, WithNullEntriesOnlyTheFramesOwnSubCodesAct) {
    const std::string unchanged = R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"X"})";
    // The answer to sub-code 7 with value 0. 0200 is the request length in units of four bytes,
    // which matches the 8 bytes written here.
    const std::string done = "8026020003000000";
    // A missing 16-bit value, or no body at all, gives 16, the X protocol's length error, while
    // sub-code 8 without its height gives 0. The row "20 answers" must stay ahead of "21 opens":
    // it expects a span of 2, the end stamp 2 minus the reset stamp 0, and an opening at stamp 1
    // would turn that into 1.
    const struct {
        const char* name;
        pl::Packet packet;
        int result;
        Outcome want;
    } rows[] = {
        {"1 width", setting(1, 640), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"2 height", setting(2, 480), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"3 depth", setting(3, 24), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"6 window mode: no key edit either", setting(6, 1), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"7 with 1: no rebuild starts", setting(7, 1), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"8 both sizes", pl::Writer().u8(8).u16(640).u16(480).packet(55), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"8 without its height", setting(8, 640), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"9 mode key", setting(9, 1), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"23 desktop layout", setting(23, 0), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"24 and above", setting(24, 1), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"255", setting(255, 1), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"7 with 0 answers the rebuild's end", setting(7, 0), 0, {unchanged, 0, 1, 0, {done}, {}}},
        {"7 with 2", setting(7, 2), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"10 shared", setting(10, 1), 0, {unchanged, 0, 0, 1, {}, {GUI_SHARING_STATUS}}},
        {"10 paused", setting(10, 2), 0, {unchanged, 0, 1, 2, {}, {GUI_SHARING_STATUS}}},
        {"10 desktop count", setting(10, 0x057f), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"20 answers", setting(20, 5), 0, {unchanged, 0, 1, 0, {"802603001400050002000000"}, {}}},
        {"21 opens", setting(21, 0), 0, {unchanged, 0, 1, 0, {}, {}}},
        {"no value", pl::Writer().u8(6).u8(1).packet(55), 16, {unchanged, 0, 1, 0, {}, {}}},
        {"no sub-code", pl::empty(55), 16, {unchanged, 0, 1, 0, {}, {}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setConfig(kModeConfig);
        xdt.rebuildInProgress = 0;
        // Starts at 1 so that the clearing by "10 shared" is visible; a 1 in the other rows is
        // this starting value or the same value set again.
        xdt.paused = 1;
        ShareStatus.store(0);
        qortest::drainSignals();
        EXPECT_EQ(run({row.packet}, 1, 2), row.result);
        // signalTypes drains the queue, so the result is stored once and compared from there.
        const Outcome got{cfgText(),    xdt.rebuildInProgress, xdt.paused, ShareStatus.load(),
                          answers(), signalTypes()};
        EXPECT_EQ(got.cfg, row.want.cfg);
        EXPECT_EQ(got.rebuild, row.want.rebuild);
        EXPECT_EQ(got.paused, row.want.paused);
        EXPECT_EQ(got.share, row.want.share);
        EXPECT_EQ(got.answers, row.want.answers);
        EXPECT_EQ(got.signals, row.want.signals);
    }
}

// Every entry records its arguments with the state the frame has set by then.
SettingsChangeOps recordingOps() {
    // Value-initialised, so an entry added later stays null here until it gets a recorder.
    SettingsChangeOps ops{};
    ops.windowMode = [](PioPtr, uint8_t sub, uint16_t value) {
        // Takes the configuration at the moment of the call, which shows whether the keys were
        // edited before the entry ran.
        calls.push_back("windowMode " + std::to_string(sub) + " " + std::to_string(value) + " " + cfgText());
    };
    ops.rebuild = [](PioPtr, uint16_t value) {
        // Records the flag as the entry sees it. With value 1 it is still 0 here, and the row's
        // rebuildAfter shows the 1 that is set afterwards.
        calls.push_back("rebuild " + std::to_string(value) + " in progress " + std::to_string(xdt.rebuildInProgress));
    };
    ops.rootSize = [](uint8_t sub, uint16_t width, uint16_t height) {
        calls.push_back("rootSize " + std::to_string(sub) + " " + std::to_string(width) + " " + std::to_string(height));
    };
    ops.depth = [](uint16_t value) { calls.push_back("depth " + std::to_string(value)); };
    ops.sharingChanged = [](uint16_t value) {
        // Shows the order inside the frame: the share status and the pause flag are already new,
        // but the signal count must be 0 because the signal is raised after the entry. The drain
        // would also swallow a signal raised too early.
        calls.push_back("sharing " + std::to_string(value) + " share " + std::to_string(ShareStatus.load()) +
                        " paused " + std::to_string(xdt.paused) + " signals " +
                        std::to_string(qortest::drainSignals().size()));
    };
    ops.desktopLayout = [](PioPtr) { calls.push_back("desktopLayout"); };
    return ops;
}

TEST_F(SettingsChange, EachEntrySeesItsSubCodesValues) {
    settingsChangeOps = recordingOps();
    // What sub-code 6 leaves for value 1. Value 2 gives mode 1 with "X", and value 0 gives mode 0
    // with "X", which equals the starting text.
    const std::string native = R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"Native"})";
    const std::string x = R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"X"})";
    const std::string off = R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"X"})";
    // Sub-codes 1 and 2 pass 0 for the dimension they do not carry: width 1920 arrives as "1 1920
    // 0", height 1080 as "2 0 1080". Sub-code 8 needs both values whole; with one byte of the
    // height missing the entry is not called, and the packet still gives no error.
    const struct {
        const char* name;
        pl::Packet packet;
        std::vector<std::string> calls;
        // Becomes 1 for sub-code 7 with value 1 only; the values 0 and 2 reach the entry and leave
        // the flag at 0.
        unsigned rebuildAfter;
    } rows[] = {
        {"1 width", setting(1, 1920), {"rootSize 1 1920 0"}, 0},
        {"2 height", setting(2, 1080), {"rootSize 2 0 1080"}, 0},
        {"8 both", pl::Writer().u8(8).u16(800).u16(600).packet(55), {"rootSize 8 800 600"}, 0},
        {"8 without its height", setting(8, 800), {}, 0},
        {"8 with a byte of its height", pl::Writer().u8(8).u16(800).u8(2).packet(55), {}, 0},
        {"3 depth", setting(3, 16), {"depth 16"}, 0},
        {"6 with 1: keys edited first", setting(6, 1), {"windowMode 6 1 " + native}, 0},
        {"6 with 2", setting(6, 2), {"windowMode 6 2 " + x}, 0},
        {"6 with 0", setting(6, 0), {"windowMode 6 0 " + off}, 0},
        {"6 with 5: no key edited", setting(6, 5), {"windowMode 6 5 " + off}, 0},
        {"9: the entry edits its key", setting(9, 1), {"windowMode 9 1 " + off}, 0},
        {"7 with 1: before the flag is set", setting(7, 1), {"rebuild 1 in progress 0"}, 1},
        {"7 with 0: the entry sees it too", setting(7, 0), {"rebuild 0 in progress 0"}, 0},
        {"7 with 2: the entry sees it, the flag stays", setting(7, 2), {"rebuild 2 in progress 0"}, 0},
        {"10 shared: after the flags, before the signal", setting(10, 1), {"sharing 1 share 1 paused 0 signals 0"}, 0},
        {"10 no longer shared", setting(10, 0), {"sharing 0 share 0 paused 1 signals 0"}, 0},
        {"10 desktop count: no entry", setting(10, 0x037e), {}, 0},
        {"23", setting(23, 9), {"desktopLayout"}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Sub-code 6 edits the configuration, so each row needs the start text again, or the next
        // one would record the previous row's keys.
        setConfig(R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"X"})");
        xdt.rebuildInProgress = 0;
        xdt.paused = 1;
        calls.clear();
        // Signals left by the previous row would be counted by the sharing recorder, which expects
        // 0.
        qortest::drainSignals();
        EXPECT_EQ(run({row.packet}), 0);
        // Compares the whole list, so a second call or a call to another entry fails as well.
        EXPECT_EQ(calls, row.calls);
        EXPECT_EQ(xdt.rebuildInProgress, row.rebuildAfter);
    }
    calls.clear();
    // The sub-codes without a meaning and those above 23 reach no entry.
    for (uint8_t sub : {0, 4, 5, 11, 13, 19, 22, 24, 200})
        EXPECT_EQ(run({pl::Writer().u8(sub).u16(1).u16(2).packet(55)}), 0) << int(sub);
    // One check after the loop is enough, because nothing clears the recorder between the
    // sub-codes.
    EXPECT_TRUE(calls.empty());
    qortest::drainSignals();
}

// ---- LoadConfig --------------------------------------------------------------------------

struct MergeRow {
    const char* name;
    // Goes into ShareStatus. A value other than 0, or a joined view, switches off the stop at
    // "ScalingMode".
    int shareStatus;
    bool joined;
    // Null stands for no configuration, so that the received object becomes the first one.
    const char* before;
    uint8_t flags;
    // A std::string and not a C string, because one row carries a zero byte as part of the packet.
    std::string text;
    const char* after;
    bool screenChanged;  // the display is told
};

// Incoming members are merged one after the other, so their order in the text decides the result.
// In the first row "ScalingMode" comes first, is applied and ends the merge, and "Width" stays
// 1024; in the row with "height" in front the merge runs through to "New".
TEST_F(SettingsChange, LoadConfigMergesStopsAtScalingModeAndReplaces) {
    const char* base = R"({"ScalingMode":2,"Width":1024,"LogLevel":2})";
    // A replaced member keeps its place but takes the incoming spelling ("Width" becomes "wIdTh"),
    // and a new one goes to the end. 0xFD is every bit except 0x2, so it still merges. Replacing
    // the whole tree does not tell the display, even though the new text has a "Width". The
    // explicit length 9 keeps the zero byte behind the 8 characters of JSON.
    const MergeRow rows[] = {
        {"unshared: ScalingMode applied, Width dropped", 0, false, base, 0, R"({"ScalingMode": 1, "Width": 800})",
         R"({"ScalingMode":1,"Width":1024,"LogLevel":2})", true},
        {"case-insensitive stop", 0, false, base, 0, R"({"scalingmode": 0, "LogLevel": 3})",
         R"({"scalingmode":0,"Width":1024,"LogLevel":2})", true},
        {"shared: no stop", 1, false, base, 0, R"({"ScalingMode": 1, "Width": 800})",
         R"({"ScalingMode":1,"Width":800,"LogLevel":2})", true},
        {"joined: no stop", 0, true, base, 0, R"({"ScalingMode": 1, "Width": 800})",
         R"({"ScalingMode":1,"Width":800,"LogLevel":2})", true},
        {"a screen key first: no stop after it", 0, false, base, 0, R"({"height": 5, "ScalingMode": 0, "New": 1})",
         R"({"ScalingMode":0,"Width":1024,"LogLevel":2,"height":5,"New":1})", true},
        {"screen key matched without regard to case, replaced in place", 0, false, base, 0, R"({"wIdTh": 640})",
         R"({"ScalingMode":2,"wIdTh":640,"LogLevel":2})", true},
        {"no screen key: added and replaced", 0, false, base, 0, R"({"New": [1], "LogLevel": 4})",
         R"({"ScalingMode":2,"Width":1024,"LogLevel":4,"New":[1]})", false},
        {"flag 0x2 replaces the whole tree", 0, false, base, 0x2, R"({"Other": true, "Width": 1})",
         R"({"Other":true,"Width":1})", false},
        {"other flag bits merge", 0, false, base, 0xFD, R"({"LogLevel": 1})",
         R"({"ScalingMode":2,"Width":1024,"LogLevel":1})", false},
        {"no configuration yet", 0, false, nullptr, 0, R"({"A": 1})", R"({"A":1})", false},
        {"a terminator behind the text", 0, false, base, 0, std::string("{\"A\": 1}\0", 9),
         R"({"ScalingMode":2,"Width":1024,"LogLevel":2,"A":1})", false},
    };
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.name);
        setConfig(row.before);
        ShareStatus.store(row.shareStatus);
        xdt.slave = row.joined ? 1 : 0;
        qortest::drainSignals();
        calls.clear();
        EXPECT_EQ(run({loadConfig(row.flags, row.text)}), 0);
        EXPECT_EQ(cfgText(), row.after);
        // Exactly one signal for each packet, however many members it changed.
        EXPECT_EQ(signalTypes(), std::vector<int>{GUI_UPDATE_CONFIG});
        // The display is told once even where two screen keys changed, as in the shared row with
        // "ScalingMode" and "Width".
        EXPECT_EQ(calls, row.screenChanged ? std::vector<std::string>{"screen"} : std::vector<std::string>{});
        EXPECT_TRUE(pio_.requests.empty());
    }
    // Without the display's entry a screen key changes the configuration alone.
    engineDisplayOps.configScreenChanged = nullptr;
    // The last row left the view unshared and not joined, so this merge runs under the early-stop
    // rule; "Width" is applied nonetheless.
    setConfig(base);
    EXPECT_EQ(run({loadConfig(0, R"({"Width": 5})")}), 0);
    EXPECT_EQ(cfgText(), R"({"ScalingMode":2,"Width":5,"LogLevel":2})");
    qortest::drainSignals();
}

// The text is parsed completely before anything is applied. A truncated text such as {"A": 2, must
// not leave "A" at 2, and valid JSON that is no object (a number, an array, a string, null) is
// ignored as well. None of this counts as a protocol error.
TEST_F(SettingsChange, LoadConfigWithTextThatIsNoObjectChangesNothing) {
    const char* base = R"({"A":1,"Width":2})";
    const std::vector<std::string> texts = {
        "",  // the flag byte alone
        "{", R"({"A": 2, "Width": 3)", R"({"A": 2,)", "not json", R"({"A" 2})", "5", "[1,2]", "\"text\"", "null",
        std::string("{\"A\": 2,\0", 9),
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        setConfig(base);
        qortest::drainSignals();
        calls.clear();
        EXPECT_EQ(run({loadConfig(0, t)}), 0);
        EXPECT_EQ(cfgText(), base);
        EXPECT_TRUE(signalTypes().empty());
        EXPECT_TRUE(pio_.requests.empty());
        EXPECT_TRUE(calls.empty());
        // Neither does replacing.
        EXPECT_EQ(run({loadConfig(0x2, t)}), 0);
        EXPECT_EQ(cfgText(), base);
    }
    // An empty body lacks even the flag byte and is a length error, unlike the flag byte alone,
    // which is accepted as an empty text.
    EXPECT_EQ(run({pl::empty(99)}), 16);
    EXPECT_EQ(cfgText(), base);
}

// The reload: the record is loaded before the GUI is told and before the window mode
// is set up; the profile is applied; the screen parameters last.
TEST_F(SettingsChange, LoadConfigReloadsInOrder) {
    // Starts with the window mode on and level 2, the opposite of what the packet brings, so each
    // recorded value tells whether its step has run.
    setConfig(R"({"MultipleWindowMode":1,"LogLevel":2})");
    engineDisplayOps.setupWindowMode = [](int multiple, int) {
        std::string entry = "setup multiple=" + std::to_string(multiple) +
                            " record=" + std::to_string(XCONFIGget()->m_bMultipleWindowMode) + " queued=";
        // Drains the queue at the moment of the call. The expected 54 is the configuration signal,
        // so the GUI's copy was queued before the window mode was set up.
        for (int t : signalTypes()) entry += std::to_string(t) + ";";
        entry += " log=" + std::to_string(KpzUtilGetLogLevel());
        calls.push_back(entry);
    };
    engineDisplayOps.configScreenChanged = [](PioPtr) {
        calls.push_back("screen log=" + std::to_string(KpzUtilGetLogLevel()));
    };
    // The configuration's own "LogLevel" is the same 2, so a recorded 2 means the new profile is
    // not yet applied and a 5 means that it is.
    KpzUtilSetLogLevel(2);
    EXPECT_EQ(run({loadConfig(0, R"({"MultipleWindowMode": 0, "LogLevel": 5, "FullScreen": 0})")}), 0);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(calls, (std::vector<std::string>{"setup multiple=0 record=0 queued=54; log=2", "screen log=5"}))
        << "the profile is applied after the window mode, the screen parameters last";
    KpzUtilSetLogLevel(savedLogLevel_);
}

// ---- Performance data --------------------------------------------------------------------

TEST_F(SettingsChange, PerformancePanelMergesKindZeroAndRefusesOthers) {
    // The fixture does not save this pointer, so the test keeps it and puts it back on its last
    // line.
    perfDataContext* saved = proxyPerfData;
    proxyPerfData = perfDataNewContext();
    ASSERT_NE(proxyPerfData, nullptr);
    const std::string snapshot = R"({"_Tick":86399,"cpu":{"second":[1,2]}})";
    EXPECT_EQ(run({pl::Writer().u8(1).text(snapshot).packet(51)}), 1);
    // A kind other than 0 is refused before the text is used, so the tick keeps its initial 0.
    EXPECT_EQ(proxyPerfData->tick, 0u);
    EXPECT_EQ(run({pl::Writer().u8(0).text(snapshot).packet(51)}), 0);
    EXPECT_EQ(proxyPerfData->tick, 86399u);
    // The snapshot has two top-level members but counts as one item: "_Tick" goes to the tick
    // field instead.
    EXPECT_EQ(proxyPerfData->items, 1);
    // A text that does not parse is no protocol error, and the earlier tick must survive it.
    EXPECT_EQ(run({pl::Writer().u8(0).text("{broken").packet(51)}), 0);
    EXPECT_EQ(proxyPerfData->tick, 86399u);
    EXPECT_EQ(run({pl::empty(51)}), 16);
    perfDataFreeContext(proxyPerfData);
    // Must be null before the next packet, or the handler would find the context that was just
    // freed.
    proxyPerfData = nullptr;
    EXPECT_EQ(run({pl::Writer().u8(0).text(snapshot).packet(51)}), 0) << "no server context: nothing";
    proxyPerfData = saved;
}

}  // namespace
