// The settings, configuration, watermark, performance-data and selection messages
// through the real handler table and plovaDispatchBatch: the synchronisation's
// elapsed time from the batch stamps and its cap; LoadConfig's early stop at
// "ScalingMode", the screen keys, replacement, invalid and truncated texts and the
// order of the reload; the watermark's bounds; the performance data's kinds; the
// held selection's chunks, destinations and the copies handed out; the UTF-8
// decoder of the paste.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/selection.h"
#include "ddx/handlers/settings.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/read_thread.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/ddx_hooks.h"

namespace {

namespace pl = qortest::plova;

std::string cfgText() {
    const XconfigTree t = XCONFIGroot();
    if (!t) return "none";
    char* s = cJSON_PrintUnformatted(t.get());
    std::string out = s ? s : "";
    cJSON_free(s);
    return out;
}

std::vector<int> signalTypes() {
    std::vector<int> out;
    for (const auto& s : qortest::drainSignals()) out.push_back(s.type);
    return out;
}

// What the GUI's offer double saw: the format of each offer and the content it read
// back through getSelection on the engine thread.
struct Offer {
    int format;
    std::string content;
};
std::vector<Offer> offers;

class SettingsUnit : public ::testing::Test {
protected:
    void SetUp() override {
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        savedOps_ = engineDisplayOps;
        savedLogLevel_ = KpzUtilGetLogLevel();
        savedManager_ = fWindowManager;
        savedRoot_ = XCONFIGroot();
        plovaInstallHandlerLayer(&ddxHandlerLayer());
        fWindowManager = WindowManager::SINGLE;
        settingsReset();
        selectionReset();
        offers.clear();
        engineGuiCalls.copyDataToDesktop = [](int format) {
            uint8_t* data = nullptr;
            size_t length = 0;
            int held = -1;
            getSelection(&data, &length, &held);
            EXPECT_EQ(held, format);
            offers.push_back({format, data ? std::string(reinterpret_cast<char*>(data), length) : "(none)"});
        };
        qortest::drainSignals();
    }
    void TearDown() override {
        plovaInstallHandlerLayer(nullptr);
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        engineDisplayOps = savedOps_;
        fWindowManager = savedManager_;
        XCONFIGsetRoot(savedRoot_ ? cJSON_Duplicate(savedRoot_.get(), 1) : nullptr);
        XCONFIGload();
        KpzUtilSetLogLevel(savedLogLevel_);
        settingsReset();
        selectionReset();
        qortest::drainSignals();
    }
    // Dispatches the packets as one batch with the given stamps; the result of the
    // last error report (0: none).
    int run(const std::vector<pl::Packet>& packets, uint64_t start = 1, uint64_t end = 2) {
        pio_.requests.clear();
        size_t total = 0;
        for (const auto& p : packets) total += p.payload.size();
        DynaBuf buf = bufReserve(nullptr, static_cast<uint32_t>(total + 1));
        auto* batch = new Plovabatch(buf, static_cast<int>(packets.size()), start, end);
        uint32_t at = 0;
        for (const auto& p : packets) {
            const uint32_t n = static_cast<uint32_t>(p.payload.size());
            if (n) memcpy(buf->buf + at, p.payload.data(), n);
            batch->add(Plova(p.opcode, n, buf->buf + at));
            at += n;
        }
        buf->len = at;
        plovaDispatchBatch(pio_.pio(), batch);
        delete batch;
        int result = 0;
        for (const auto& r : pio_.requests) {
            qortest::ErrorReport e;
            if (qortest::parseErrorReport(r, &e)) result = e.result;
        }
        return result;
    }
    // The client requests of the last run but error reports, as hex.
    std::vector<std::string> answers() const {
        std::vector<std::string> out;
        for (const auto& r : pio_.requests)
            if (r.size() < 2 || r[1] != 89) out.push_back(pl::hex(r));
        return out;
    }
    std::vector<int> minors() const {
        std::vector<int> out;
        for (const auto& r : pio_.requests) out.push_back(r.size() > 1 ? r[1] : -1);
        return out;
    }
    void setConfig(const char* json) {
        XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
        XCONFIGload();
    }

    qortest::RecordingPio pio_;
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    EngineDisplayOps savedOps_;
    int savedLogLevel_ = 0;
    WindowManager savedManager_ = WindowManager::SINGLE;
    XconfigTree savedRoot_;
};

pl::Packet setting(uint8_t which, uint16_t value) { return pl::Writer().u8(which).u16(value).packet(55); }
pl::Packet loadConfig(uint8_t flags, const std::string& text) { return pl::Writer().u8(flags).text(text).packet(99); }
pl::Packet chunk(uint8_t format, uint8_t destination, uint8_t last, const std::string& bytes) {
    return pl::Writer().u8(format).u8(destination).u8(last).text(bytes).packet(70);
}

// ---- ChangeSettings: the synchronisation ---------------------------------------------

TEST_F(SettingsUnit, SynchronisationEndAnswersTheSpanFromTheOpeningBatchAndCapsIt) {
    // 21 in a batch received at 1000, 20 in one cut at 7000: 6000 microseconds.
    EXPECT_EQ(run({setting(21, 0)}, 1000, 1500), 0);
    EXPECT_TRUE(settingsSyncState().open);
    EXPECT_EQ(run({setting(20, 9)}, 5000, 7000), 0);
    EXPECT_EQ(answers(), std::vector<std::string>{"802603001400090070170000"});
    EXPECT_FALSE(settingsSyncState().open);
    // Both in one batch: its own cut time minus its receive time.
    EXPECT_EQ(run({setting(21, 0), setting(20, 1)}, 100, 350), 0);
    EXPECT_EQ(answers(), std::vector<std::string>{"8026030014000100fa000000"});
    // More than 32 bits of microseconds: the cap.
    EXPECT_EQ(run({setting(21, 0)}, 1, 2), 0);
    EXPECT_EQ(run({setting(20, 0xBEEF)}, 3, 0x100000010ULL), 0);
    EXPECT_EQ(answers(), std::vector<std::string>{"802603001400efbeffffffff"});
    // An end without a start (the last one closed it) is still answered.
    EXPECT_EQ(run({setting(20, 2)}, 3, 11), 0);
    EXPECT_EQ(answers(), std::vector<std::string>{"80260300140002000a000000"});
    EXPECT_FALSE(settingsSyncState().open);
}

TEST_F(SettingsUnit, SequenceSetBySetting12NumbersTheNextPacketOfTheSameBatch) {
    plovaDispatchSequence() = 0;
    EXPECT_EQ(run({pl::Writer().u8(12).u64(41).packet(55), pl::empty(0)}), 1);
    qortest::ErrorReport e;
    ASSERT_EQ(pio_.requests.size(), 1u);
    ASSERT_TRUE(qortest::parseErrorReport(pio_.requests[0], &e));
    EXPECT_EQ(e.sequence, 42u);
    EXPECT_EQ(plovaDispatchSequence(), 42u);
    // Outside a dispatch the setter does nothing.
    plovaSetSequence(7);
    EXPECT_EQ(plovaDispatchSequence(), 42u);
}

// ---- LoadConfig --------------------------------------------------------------------------

struct MergeRow {
    const char* name;
    int shareStatus;
    bool joined;
    const char* before;
    uint8_t flags;
    std::string text;
    const char* after;
    bool screenChanged;  // the desktop description follows
};

TEST_F(SettingsUnit, LoadConfigMergesStopsAtScalingModeAndReplaces) {
    const char* base = R"({"ScalingMode":2,"Width":1024,"LogLevel":2})";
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
        EXPECT_EQ(run({loadConfig(row.flags, row.text)}), 0);
        EXPECT_EQ(cfgText(), row.after);
        EXPECT_EQ(signalTypes(), std::vector<int>{GUI_UPDATE_CONFIG});
        EXPECT_EQ(minors(), row.screenChanged ? std::vector<int>{85} : std::vector<int>{});
    }
}

TEST_F(SettingsUnit, LoadConfigWithTextThatIsNoObjectChangesNothing) {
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
        EXPECT_EQ(run({loadConfig(0, t)}), 0);
        EXPECT_EQ(cfgText(), base);
        EXPECT_TRUE(signalTypes().empty());
        EXPECT_TRUE(pio_.requests.empty());
        // Neither does replacing.
        EXPECT_EQ(run({loadConfig(0x2, t)}), 0);
        EXPECT_EQ(cfgText(), base);
    }
    EXPECT_EQ(run({pl::empty(99)}), 16);
    EXPECT_EQ(cfgText(), base);
}

// The reload: the record is loaded before the GUI is told and before the window mode
// is set up; the profile is applied; the screen parameters last.
std::vector<std::string> reloadLog;
TEST_F(SettingsUnit, LoadConfigReloadsInOrder) {
    setConfig(R"({"MultipleWindowMode":1,"LogLevel":2})");
    reloadLog.clear();
    engineDisplayOps.setupWindowMode = [](int multiple, int) {
        std::string entry = "setup multiple=" + std::to_string(multiple) +
                            " record=" + std::to_string(XCONFIGget()->m_bMultipleWindowMode) + " queued=";
        for (int t : signalTypes()) entry += std::to_string(t) + ";";
        entry += " log=" + std::to_string(KpzUtilGetLogLevel());
        reloadLog.push_back(entry);
    };
    KpzUtilSetLogLevel(2);
    EXPECT_EQ(run({loadConfig(0, R"({"MultipleWindowMode": 0, "LogLevel": 5, "FullScreen": 0})")}), 0);
    EXPECT_EQ(reloadLog, std::vector<std::string>{"setup multiple=0 record=0 queued=54; log=2"});
    EXPECT_EQ(KpzUtilGetLogLevel(), 5) << "the profile is applied after the window mode";
    EXPECT_EQ(minors(), std::vector<int>{85}) << "the screen parameters changed";
    KpzUtilSetLogLevel(savedLogLevel_);
}

// ---- Watermark and performance data ------------------------------------------------------

TEST_F(SettingsUnit, WatermarkStoredBoundedAndSignalledOnlyOnChange) {
    auto wm = [&](const std::string& bytes) {
        EXPECT_EQ(run({pl::Writer().text(bytes).packet(128)}), 0);
        return signalTypes();
    };
    const std::vector<int> none, update{GUI_UPDATE_WATERMARK};
    EXPECT_EQ(watermarkText(), nullptr);
    EXPECT_EQ(wm(std::string("Confidential\0", 13)), none) << "the first text raises nothing";
    EXPECT_STREQ(watermarkText(), "Confidential");
    EXPECT_EQ(wm(std::string("Confidential\0", 13)), none) << "the same text again";
    EXPECT_EQ(wm(std::string("Secret\0", 7)), update);
    EXPECT_STREQ(watermarkText(), "Secret");
    // No terminator: at most n - 1 bytes are taken, never read past the payload.
    EXPECT_EQ(wm("abc"), update);
    EXPECT_STREQ(watermarkText(), "ab");
    // Longer than the store: 1022 bytes and the terminator.
    EXPECT_EQ(wm(std::string(5000, 'x')), update);
    EXPECT_EQ(strlen(watermarkText()), 1022u);
    EXPECT_EQ(strlen(szWatermarkText), 1022u);
    EXPECT_EQ(wm(""), none) << "an empty payload";
    EXPECT_EQ(strlen(watermarkText()), 1022u);
    EXPECT_EQ(wm(std::string("\0", 1)), update) << "cleared";
    EXPECT_EQ(watermarkText(), nullptr);
    EXPECT_EQ(wm(std::string("again\0", 6)), none) << "the previous text was empty";
    // The copy handed out stays as it was when the server changes the text.
    const char* copy = watermarkText();
    EXPECT_EQ(wm(std::string("later\0", 6)), update);
    EXPECT_STREQ(copy, "again");
}

TEST_F(SettingsUnit, PerformancePanelMergesKindZeroAndRefusesOthers) {
    perfDataContext* saved = proxyPerfData;
    proxyPerfData = perfDataNewContext();
    ASSERT_NE(proxyPerfData, nullptr);
    const std::string snapshot = R"({"_Tick":86399,"cpu":{"second":[1,2]}})";
    EXPECT_EQ(run({pl::Writer().u8(1).text(snapshot).packet(51)}), 1);
    EXPECT_EQ(proxyPerfData->tick, 0u);
    EXPECT_EQ(run({pl::Writer().u8(0).text(snapshot).packet(51)}), 0);
    EXPECT_EQ(proxyPerfData->tick, 86399u);
    EXPECT_EQ(proxyPerfData->items, 1);
    EXPECT_EQ(run({pl::Writer().u8(0).text("{broken").packet(51)}), 0);
    EXPECT_EQ(proxyPerfData->tick, 86399u);
    EXPECT_EQ(run({pl::empty(51)}), 16);
    perfDataFreeContext(proxyPerfData);
    proxyPerfData = nullptr;
    EXPECT_EQ(run({pl::Writer().u8(0).text(snapshot).packet(51)}), 0) << "no server context: nothing";
    proxyPerfData = saved;
}

// ---- The held selection --------------------------------------------------------------------

TEST_F(SettingsUnit, SelectionChunksDestinationsAndHeldCopies) {
    // Three chunks become one held selection and one offer.
    EXPECT_EQ(run({chunk(1, 1, 0, "Hello, "), chunk(1, 1, 0, "remote "), chunk(1, 1, 1, "world")}), 0);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].format, 1);
    EXPECT_EQ(offers[0].content, "Hello, remote world");
    uint8_t* data = nullptr;
    size_t length = 0;
    int format = -1;
    getSelection(&data, &length, &format);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 19u);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(data[19], 0) << "a zero byte follows the content";
    const uint8_t* first = data;
    // The engine replaces the held selection (no offer this time): the copy this
    // thread holds is still the old content until it asks again.
    const auto offer = engineGuiCalls.copyDataToDesktop;
    engineGuiCalls.copyDataToDesktop = nullptr;
    EXPECT_EQ(run({chunk(2, 1, 1, "replaced")}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 20), std::string("Hello, remote world\0", 20));
    getSelection(&data, &length, &format);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "replaced");
    EXPECT_EQ(format, 2);
    engineGuiCalls.copyDataToDesktop = offer;

    // A last chunk with no data at all offers nothing and keeps what is held.
    EXPECT_EQ(run({chunk(0, 0, 1, "")}), 0);
    EXPECT_EQ(offers.size(), 1u);
    // A last chunk that is empty after data offers the data (destination 0 collects too).
    EXPECT_EQ(run({chunk(12, 0, 0, "\x89PNG"), chunk(12, 0, 1, "")}), 0);
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[1].format, 12);
    EXPECT_EQ(offers[1].content, "\x89PNG");

    // Destinations 4, 6, 7 and 200 change nothing and collect nothing; a flag other
    // than 1 is not the last chunk.
    EXPECT_EQ(run({chunk(1, 4, 1, "four"), chunk(1, 6, 1, "six"), chunk(1, 7, 0, "seven"), chunk(1, 200, 1, "x"),
                   chunk(1, 1, 2, "not last;"), chunk(1, 1, 1, " last")}),
              0);
    ASSERT_EQ(offers.size(), 3u);
    EXPECT_EQ(offers[2].content, "not last; last");
    getSelection(&data, &length, &format);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "not last; last");

    // Destination 5 empties it: the outputs stay untouched.
    EXPECT_EQ(run({chunk(1, 5, 1, "ignored")}), 0);
    EXPECT_EQ(offers.size(), 3u);
    uint8_t* untouched = reinterpret_cast<uint8_t*>(&length);
    size_t len2 = 77;
    int format2 = 99;
    data = untouched;
    getSelection(&data, &len2, &format2);
    EXPECT_EQ(data, untouched);
    EXPECT_EQ(len2, 77u);
    EXPECT_EQ(format2, 99);
    // An empty last chunk after that still has nothing to offer.
    EXPECT_EQ(run({chunk(1, 1, 1, "")}), 0);
    EXPECT_EQ(offers.size(), 3u);

    EXPECT_EQ(run({pl::Writer().u8(1).u8(1).packet(70)}), 16);
    EXPECT_EQ(run({pl::empty(70)}), 16);
}

std::vector<std::string> traces;
TEST_F(SettingsUnit, SelectionEntriesTraceTheirSteps) {
    traces.clear();
    kpzSetDebugHook([](const char* text, int len) { traces.emplace_back(text, static_cast<size_t>(len)); });
    const uint32_t savedTrace = __trace__;
    EXPECT_EQ(run({chunk(13, 4, 1, "x")}), 0);
    __trace__ = savedTrace & ~TRACE_ERROR;
    _paste("\xC3", 1, 0);  // the error category is off: no trace
    __trace__ = savedTrace | TRACE_ERROR;
    _paste("\xC3", 1, 0);
    __trace__ = savedTrace;
    kpzSetDebugHook(nullptr);
    EXPECT_EQ(traces, (std::vector<std::string>{"plXSelectionData() type = 13, dest = 4, chunk = 1\n",
                                                "Fail to convert to UCS2 (BadValue)\n"}));
}

// ---- The paste decoder -------------------------------------------------------------------

struct DecodeRow {
    const char* name;
    std::string bytes;
    bool ok;
    std::vector<uint16_t> units;  // without the closing zero
};

TEST_F(SettingsUnit, Utf8ToUnitsAcceptsTheProtocolsFormsAndCancelsTheRest) {
    const uint16_t R = 0xFFFD;
    const DecodeRow rows[] = {
        {"e acute", "\xC3\xA9", true, {0x00E9}},
        {"ascii with a zero", std::string("a\0b", 3), true, {'a', 0, 'b'}},
        {"three bytes, smallest", "\xE0\xA0\x80", true, {0x0800}},
        {"three bytes, largest", "\xEF\xBF\xBF", true, {0xFFFF}},
        {"a surrogate's form passes as its unit", "\xED\xA0\x80", true, {0xD800}},
        {"emoji: replacement", "\xF0\x9F\x98\x80", true, {R}},
        {"CJK extension B: replacement", "x\xF0\xA0\x80\x80y", true, {'x', R, 'y'}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", true, {R}},
        {"lead 0xF7", "\xF7\xBF\xBF\xBF", true, {R}},
        {"five bytes", "\xF8\x88\x80\x80\x80", true, {R}},
        {"six bytes", "\xFC\x84\x80\x80\x80\x80", true, {R}},
        {"six bytes, lead 0xFD", "\xFD\xBF\xBF\xBF\xBF\xBF", true, {R}},
        {"lone 0xC3", "\xC3", false, {}},
        {"lone continuation", "\x80", false, {}},
        {"overlong 0xC0", "\xC0\x80", false, {}},
        {"overlong 0xC1", "\xC1\xBF", false, {}},
        {"overlong three", "\xE0\x9F\xBF", false, {}},
        {"overlong four", "\xF0\x8F\xBF\xBF", false, {}},
        {"overlong five", "\xF8\x87\xBF\xBF\xBF", false, {}},
        {"overlong six", "\xFC\x83\xBF\xBF\xBF\xBF", false, {}},
        {"0xFE", "\xFE", false, {}},
        {"0xFF", "a\xFF", false, {}},
        {"bad continuation", "\xC3\x41", false, {}},
        {"bad third byte", "\xE2\x82\xC0", false, {}},
        {"truncated three", "ok\xE2\x82", false, {}},
        {"truncated four", "\xF0\x9F\x98", false, {}},
        {"truncated six", "\xFC\x84\x80\x80\x80", false, {}},
    };
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint16_t> units;
        ASSERT_EQ(utf8ToUcs2(row.bytes.data(), row.bytes.size(), &units), row.ok);
        if (!row.ok) continue;
        std::vector<uint16_t> want = row.units;
        want.push_back(0);
        EXPECT_EQ(units, want);
    }
}

}  // namespace
