// Selection transfer against real components: the paste requests the scripted
// session server receives over loopback TCP (the whole Basic Multilingual Plane
// against iconv's UCS-2LE, cancelled and replaced sequences, the 65527-byte chunks
// of text and images, the clear requests), and the held selection read on a second
// thread in a loop while the server streams selections to the engine thread.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/selection.h"
#include "engine/gui_calls.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"
#include "support/test_util.h"

namespace {

namespace pl = qortest::plova;

// The paste requests (minor 34) and clears (56) the server received, in order, each
// as "34 type last n" or "56".
struct Received {
    std::vector<std::string> shape;
    std::vector<std::string> data;  // hex of each paste's bytes
};

Received received(const qortest::FakeSessionServer& server) {
    const qortest::LoggedRequests r(server);
    Received out;
    for (size_t i = 0; i < r.size(); i++) {
        if (r.minor(i) == 34) {
            out.shape.push_back("34 " + std::to_string(r.num(i, "paste_type")) + " " +
                                std::to_string(r.num(i, "last_packet")) + " " + std::to_string(r.num(i, "n")));
            out.data.push_back(r.str(i, "data"));
        } else {
            out.shape.push_back(std::to_string(r.minor(i)));
            out.data.emplace_back();
        }
    }
    return out;
}

// Runs `queue` (which queues notifications) against a server that waits for `count`
// requests, then hands back what it received.
template <typename F>
Received exchange(size_t count, F queue) {
    qortest::FakeSessionServer server("[{\"op\":\"requests\",\"count\":" + std::to_string(count) +
                                      ",\"timeout\":20},{\"op\":\"close\"}]");
    {
        qortest::NotifySession session(server.port());
        EXPECT_TRUE(session.ok());
        queue();
        session.start();
        EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
        session.closeSocket();
    }
    return received(server);
}

void appendUtf8(std::string& s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

TEST(SelectionPaste, TheWholeBmpArrivesAsIconvsUcs2InTwoChunks) {
    std::string text;
    for (uint32_t cp = 0; cp <= 0xFFFF; cp++)
        if (cp < 0xD800 || cp > 0xDFFF) appendUtf8(text, cp);
    qortest::TempDir dir;
    ASSERT_TRUE(qortest::writeFile(dir.file("bmp.txt"), text));
    ASSERT_EQ(qortest::runCommand("iconv -f UTF-8 -t UCS-2LE " + dir.file("bmp.txt") + " > " + dir.file("bmp.ucs2")),
              0);
    const std::string want = qortest::readFile(dir.file("bmp.ucs2")) + std::string(2, '\0');
    ASSERT_EQ(want.size(), (0x10000u - 0x800u) * 2 + 2);
    const Received got = exchange(2, [&] { _paste(text.data(), text.size(), 0); });
    const std::vector<std::string> shape = {"34 0 0 65527", "34 0 1 " + std::to_string(want.size() - 65527)};
    ASSERT_EQ(got.shape, shape);
    EXPECT_TRUE(got.data[0] + got.data[1] == pl::hex(pl::Bytes(want.begin(), want.end())));
}

TEST(SelectionPaste, InvalidTextSendsNothingAndOtherPlanesGoAsReplacement) {
    struct Row {
        std::string bytes;
        const char* units;  // hex of the paste, null when cancelled
    };
    const Row rows[] = {
        {"\xC3\xA9", "e9000000"},
        {"\xC3", nullptr},
        {"a\xF0\x9F\x98\x80" "b", "6100fdff62000000"},
        {"\xC0\x80", nullptr},
        {"\xF8\x88\x80\x80\x80", "fdff0000"},
        {"\xE2\x82", nullptr},
        {"\xFF", nullptr},
    };
    std::vector<std::string> shape, data;
    for (size_t i = 0; i < std::size(rows); i++) {
        if (rows[i].units) {
            shape.push_back("34 2 1 " + std::to_string(strlen(rows[i].units) / 2));
            data.push_back(rows[i].units);
        }
        // A marker behind each row: type 1 goes as it is.
        shape.push_back("34 1 1 1");
        data.push_back(pl::hex({static_cast<uint8_t>('0' + i)}));
    }
    const Received got = exchange(shape.size(), [&] {
        for (size_t i = 0; i < std::size(rows); i++) {
            _paste(rows[i].bytes.data(), rows[i].bytes.size(), 2);
            const char marker = static_cast<char>('0' + i);
            _paste(&marker, 1, 1);
        }
    });
    EXPECT_EQ(got.shape, shape);
    EXPECT_EQ(got.data, data);
}

TEST(SelectionPaste, TextAndImagesGoInChunksOfAtMost65527Bytes) {
    std::string text(70000, 'q');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> image(2 * 65527 + 1);
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<uint8_t>(i * 7);
    const Received got = exchange(5, [&] {
        _paste(text.data(), text.size(), 1);
        _pasteImage(image.data(), image.size(), 5);
        _paste(nullptr, 0, 1);
        _paste("", 0, 0);
        _pasteImage(nullptr, 0, 5);
    });
    const std::vector<std::string> shape = {"34 1 0 65527", "34 1 1 4473", "34 5 0 65527", "34 5 0 65527",
                                            "34 5 1 1"};
    ASSERT_EQ(got.shape, shape);
    EXPECT_TRUE(got.data[0] + got.data[1] == pl::hex(pl::Bytes(text.begin(), text.end())));
    EXPECT_TRUE(got.data[2] + got.data[3] + got.data[4] == pl::hex(image));
}

TEST(SelectionPaste, ClearTellsTheServerAndEmptiesTheHeldSelection) {
    selectionReset();
    qortest::RecordingPio recording;
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    const EngineGuiCalls saved = engineGuiCalls;
    engineGuiCalls.copyDataToDesktop = nullptr;
    const Received got = exchange(5, [&] {
        _paste("A", 1, 1);
        selectionClear(1);  // nothing held: nothing sent
        _paste("B", 1, 1);
        selectionClear(0);
        qortest::dispatchPackets(recording.pio(), {pl::Writer().u8(1).u8(1).u8(1).text("held").packet(70)});
        selectionClear(1);
        _paste("C", 1, 1);
    });
    EXPECT_EQ(got.shape, (std::vector<std::string>{"34 1 1 1", "34 1 1 1", "56", "56", "34 1 1 1"}));
    uint8_t* data = nullptr;
    size_t length = 0;
    int format = -1;
    getSelection(&data, &length, &format);
    EXPECT_EQ(data, nullptr) << "emptied";
    engineGuiCalls = saved;
    plovaInstallHandlerLayer(nullptr);
}

// The GUI thread's reader in a loop while the engine thread stores and empties the
// held selection from the server's stream: every copy is one whole selection.  (The
// suite is built for the ThreadSanitizer run.)
std::atomic<int> offered{0};
std::atomic<int> torn{0};

bool uniform(const uint8_t* data, size_t length, int format) {
    if (!data || length == 0 || format != 1 || data[length] != 0) return false;
    for (size_t i = 1; i < length; i++)
        if (data[i] != data[0]) return false;
    return length == 1 + (size_t(data[0] - 'A') * 611) % 3000;
}

TEST(SelectionThreads, GetSelectionLoopsWhileTheServerStreamsSelections) {
    selectionReset();
    offered = 0;
    torn = 0;
    const EngineGuiCalls saved = engineGuiCalls;
    // The GUI's offer reads the selection back on the engine thread.
    engineGuiCalls.copyDataToDesktop = [](int) {
        uint8_t* data = nullptr;
        size_t length = 0;
        int format = -1;
        getSelection(&data, &length, &format);
        // The GUI thread's clear may have emptied it meanwhile.
        if (data && !uniform(data, length, format)) torn++;
        offered++;
    };
    const int kSelections = 200;
    std::string packets;
    for (int k = 0; k < kSelections; k++) {
        const char c = static_cast<char>('A' + k % 58);
        const size_t n = 1 + (size_t(c - 'A') * 611) % 3000;
        const std::string content(n, c);
        const size_t a = n / 3, b = n / 2;
        packets += pl::scriptPacket(pl::Writer().u8(1).u8(1).u8(0).text(content.substr(0, a)).packet(70)) + ",";
        packets += pl::scriptPacket(pl::Writer().u8(1).u8(1).u8(0).text(content.substr(a, b - a)).packet(70)) + ",";
        packets += pl::scriptPacket(pl::Writer().u8(1).u8(1).u8(1).text(content.substr(b)).packet(70)) + ",";
        if (k % 7 == 3) packets += pl::scriptPacket(pl::Writer().u8(1).u8(5).u8(1).packet(70)) + ",";
    }
    packets += pl::scriptPacket(pl::empty(39));
    qortest::FakeSessionServer server("[{\"op\":\"send\",\"slices\":\"random\",\"seed\":5,\"packets\":[" + packets +
                                      "]},{\"op\":\"requests\",\"count\":1,\"timeout\":30},{\"op\":\"close\"}]");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread gui([&] {
        while (!stop.load()) {
            uint8_t* data = nullptr;
            size_t length = 0;
            int format = -1;
            getSelection(&data, &length, &format);
            if (data) {
                if (!uniform(data, length, format)) bad++;
                reads++;
            }
            if (reads.load() % 50 == 49) selectionClear(1);
        }
    });
    {
        qortest::PlovaSession session(server.port(), &ddxHandlerLayer(), nullptr, false);
        EXPECT_TRUE(session.ok());
        EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
        EXPECT_TRUE(qortest::waitUntil([] { return offered.load() == kSelections; }, std::chrono::seconds(30)));
    }
    stop = true;
    gui.join();
    EXPECT_EQ(offered.load(), kSelections);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    engineGuiCalls = saved;
    selectionReset();
}

}  // namespace
