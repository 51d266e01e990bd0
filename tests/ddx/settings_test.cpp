// The watermark and selection messages and qorc's road through the shared
// configuration handler, through the real handler table and plovaDispatchBatch: a
// screen key's desktop description; the watermark's bounds; the held selection's
// chunks, destinations and the copies handed out; the UTF-8 decoder of the paste.
// (The settings frame and the configuration's merge rules are tested with the
// engine's own slots.)
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ddx/ddx_install.h"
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
        ddxInstallSessionEntries();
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
        qortest::dispatchPackets(pio_.pio(), packets, start, end);
        return qortest::lastErrorResult(pio_.requests);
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

pl::Packet loadConfig(uint8_t flags, const std::string& text) { return pl::Writer().u8(flags).text(text).packet(99); }
pl::Packet chunk(uint8_t format, uint8_t destination, uint8_t last, const std::string& bytes) {
    return pl::Writer().u8(format).u8(destination).u8(last).text(bytes).packet(70);
}

// ---- qorc's entries -------------------------------------------------------------------

// A configuration with a key of the root's size: qorc describes its desktop again
// (minor 85) once the configuration has been applied.
TEST_F(SettingsUnit, LoadConfigOfAScreenKeyDescribesTheDesktopAgain) {
    setConfig(R"({"Width":1024,"LogLevel":2})");
    const struct {
        const char* text;
        std::vector<int> minors;
    } rows[] = {{R"({"Width": 800})", {85}}, {R"({"LogLevel": 3})", {}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(run({loadConfig(0, row.text)}), 0);
        EXPECT_EQ(minors(), row.minors);
        qortest::drainSignals();
    }
}

// ---- Watermark ----------------------------------------------------------------------------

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
