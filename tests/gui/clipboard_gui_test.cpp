// The local selections on the rig's Xvfb.  Session to local: the held selection (a
// double of the session calls) is offered by copyDataToDesktop and read back by xclip
// and by a small xcb requester that prints the property's type and format.  Local to
// session: xclip and an xcb owner put text and images on PRIMARY and CLIPBOARD, and the
// double records what would go to the server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/session_calls.h"
#include "foundation/utf16.h"
#include "gui/clipboard.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

// ---- The double of the session calls ------------------------------------------------
struct Sent {
    std::string what;  // "clear", "paste", "image"
    std::string bytes;
    int arg = 0;
};
std::vector<Sent> sent;
std::string heldBytes;
int heldFormat = -1;  // -1: nothing held

void installDouble() {
    sent.clear();
    heldBytes.clear();
    heldFormat = -1;
    guiSessionCalls = GuiSessionCalls{};
    guiSessionCalls.getSelection = [](uint8_t** data, size_t* length, int* format) {
        if (heldFormat < 0) return;
        *data = reinterpret_cast<uint8_t*>(heldBytes.data());  // std::string ends with a zero byte
        *length = heldBytes.size();
        *format = heldFormat;
    };
    guiSessionCalls.selectionClear = [](int check) { sent.push_back({"clear", "", check}); };
    guiSessionCalls._paste = [](const char* t, size_t n, int type) { sent.push_back({"paste", {t, n}, type}); };
    guiSessionCalls._pasteImage = [](const uint8_t* d, size_t n, int f) {
        sent.push_back({"image", {reinterpret_cast<const char*>(d), n}, f});
    };
}

std::vector<Sent> sentOf(const std::string& what) {
    std::vector<Sent> out;
    for (const Sent& s : sent)
        if (s.what == what) out.push_back(s);
    return out;
}

std::string peerProgram() { return std::string(QOR_BINARY_DIR) + "/tests/qor_test_selection_peer"; }

class Clipboard : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        installDouble();
        got_data_from_proxy = 0;
        image_sent_lenght = 0;
        display_ = gdk_display_get_default();
        for (GdkAtom a : {GDK_SELECTION_PRIMARY, GDK_SELECTION_CLIPBOARD}) {
            GtkClipboard* cb = gtk_clipboard_get_for_display(display_, a);
            ownerChanges_[a == GDK_SELECTION_CLIPBOARD] = 0;
            handlers_.push_back({cb, g_signal_connect(cb, "owner-change", G_CALLBACK(countChange),
                                                      &ownerChanges_[a == GDK_SELECTION_CLIPBOARD])});
        }
    }
    void TearDown() override {
        for (auto& p : programs_) p->stop();
        programs_.clear();
        for (auto& h : handlers_) g_signal_handler_disconnect(h.first, h.second);
        handlers_.clear();
        for (GdkAtom a : {GDK_SELECTION_PRIMARY, GDK_SELECTION_CLIPBOARD})
            gtk_clipboard_clear(gtk_clipboard_get_for_display(display_, a));
        qortest::gtkDrain();
        guiSessionCalls = GuiSessionCalls{};
        WindowTest::TearDown();
    }

    static void countChange(GtkClipboard*, GdkEventOwnerChange*, gpointer count) { ++*static_cast<int*>(count); }

    bool weOwn(GdkAtom selection) { return gdk_selection_owner_get_for_display(display_, selection) != nullptr; }

    // Offers held data of a format and waits until the client owns the selection.
    void offer(int format, const std::string& bytes, GdkAtom selection) {
        heldBytes = bytes;
        heldFormat = format;
        const int before = changes(selection);
        copyDataToDesktop(format);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return weOwn(selection) && changes(selection) > before; },
                                        std::chrono::seconds(20)));
    }

    int changes(GdkAtom selection) const { return ownerChanges_[selection == GDK_SELECTION_CLIPBOARD]; }

    // Starts a program on the rig's display (stopped at the end of the test).
    qortest::BackgroundProgram* start(const std::vector<std::string>& argv) {
        programs_.push_back(std::make_unique<qortest::BackgroundProgram>());
        EXPECT_TRUE(programs_.back()->start(argv, {"DISPLAY=" + qortest::GtkRig::instance()->display()}));
        return programs_.back().get();
    }

    // Runs a shell command while the main loop answers the selection requests; its
    // exit status (-1 when it did not end in time) and its output.
    int runLooping(const std::string& cmd, std::string* out) {
        const std::string file = dir_.file("out" + std::to_string(++runs_));
        qortest::BackgroundProgram* p = start({"sh", "-c", cmd + " > '" + file + "'; echo $? > '" + file + ".rc'"});
        if (!qortest::gtkWaitFor([&] { return !p->running(); }, std::chrono::seconds(30))) return -1;
        *out = qortest::readFile(file);
        const std::string rc = qortest::readFile(file + ".rc");
        return rc.empty() ? -1 : atoi(rc.c_str());
    }

    // Lets what is under way arrive.
    static void settle(int ms = 300) { qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(ms)); }

    bool waitLog(qortest::BackgroundProgram* p, const std::string& text) {
        return qortest::gtkWaitFor([&] { return p->log().find(text) != std::string::npos; },
                                   std::chrono::seconds(20));
    }

    GdkDisplay* display_ = nullptr;
    int ownerChanges_[2] = {0, 0};
    std::vector<std::pair<GtkClipboard*, gulong>> handlers_;
    std::vector<std::unique_ptr<qortest::BackgroundProgram>> programs_;
    qortest::TempDir dir_;
    int runs_ = 0;
};

std::string utf16Bytes(const std::vector<uint16_t>& units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

TEST(ClipboardText, Utf16SurrogatesAreJoinedAndLoneOnesReplaced) {
    struct Case {
        std::vector<uint16_t> in;
        std::string out;
    } cases[] = {
        {{'a', 0xE9, 0x20AC}, "a\xC3\xA9\xE2\x82\xAC"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},               // U+1F600
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},               // U+10FFFF
        {{0xD83D, 'x'}, "\xEF\xBF\xBDx"},                     // high without low
        {{'x', 0xDE00}, "x\xEF\xBF\xBD"},                     // low without high
        {{0xD83D}, "\xEF\xBF\xBD"},                           // high at the end
        {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},       // the wrong order
        {{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf16ToUtf8(c.in.data(), c.in.size()), c.out);
}

TEST_F(Clipboard, SessionTextIsOfferedOnTheSelectionOfItsFormat) {
    // "Grüße 😀" + a lone high surrogate + "!" + a lone low surrogate.
    const std::vector<uint16_t> utf16 = {'G', 'r', 0xFC, 0xDF, 'e', ' ', 0xD83D, 0xDE00, 0xD83D, '!', 0xDC00};
    struct Case {
        int format;
        std::string bytes;
        GdkAtom selection;
        const char* xclipSelection;
        std::string expected;
    } cases[] = {
        {1, "primary text from the session", GDK_SELECTION_PRIMARY, "primary", "primary text from the session"},
        {0, "clipboard text \xC3\xA9", GDK_SELECTION_CLIPBOARD, "clipboard", "clipboard text \xC3\xA9"},
        {2, utf16Bytes(utf16), GDK_SELECTION_CLIPBOARD, "clipboard",
         "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80\xEF\xBF\xBD!\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        offer(c.format, c.bytes, c.selection);
        std::string out;
        ASSERT_EQ(runLooping(std::string("xclip -o -selection ") + c.xclipSelection, &out), 0);
        EXPECT_EQ(out, c.expected);
        // Valid UTF-8 for a strict reader.
        std::string conv;
        EXPECT_EQ(runLooping(std::string("xclip -o -selection ") + c.xclipSelection + " | iconv -f UTF-8 -t UTF-8",
                             &conv),
                  0);
        EXPECT_EQ(conv, c.expected);
    }
    // Nothing of this went back to the server: the client's own owner changes.
    settle();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Clipboard, SessionImagesKeepTheirBytesTypedAsTheTargetAskedFor) {
    std::string bmp = "BM";
    for (int i = 0; i < 300; i++) bmp += static_cast<char>(i * 7);  // zero bytes among them
    offer(13, bmp, GDK_SELECTION_CLIPBOARD);

    std::string targets;
    ASSERT_EQ(runLooping("xclip -o -selection clipboard -t TARGETS", &targets), 0);
    std::vector<std::string> data;
    std::istringstream in(targets);
    for (std::string t; in >> t;)
        if (t != "TARGETS" && t != "TIMESTAMP" && t != "MULTIPLE" && t != "SAVE_TARGETS") data.push_back(t);
    EXPECT_EQ(data, std::vector<std::string>{"image/bmp"});

    const std::string got = dir_.file("got.bmp");
    std::string out;
    ASSERT_EQ(runLooping(peerProgram() + " request CLIPBOARD image/bmp '" + got + "'", &out), 0);
    EXPECT_EQ(out, "type=image/bmp format=8 length=" + std::to_string(bmp.size()) + "\n");
    EXPECT_EQ(qortest::readFile(got), bmp);
    // Other image types are not offered.
    EXPECT_EQ(runLooping(peerProgram() + " request CLIPBOARD image/png '" + got + "'", &out), 1);
}

TEST_F(Clipboard, AFormatOutsideTheTableOrNoHeldDataOffersNothing) {
    ASSERT_FALSE(weOwn(GDK_SELECTION_CLIPBOARD));
    ASSERT_FALSE(weOwn(GDK_SELECTION_PRIMARY));
    heldBytes = "text";
    heldFormat = 7;
    copyDataToDesktop(7);
    heldFormat = -1;
    copyDataToDesktop(1);  // nothing held
    settle();
    EXPECT_FALSE(weOwn(GDK_SELECTION_CLIPBOARD));
    EXPECT_FALSE(weOwn(GDK_SELECTION_PRIMARY));
}

TEST_F(Clipboard, LocalPrimaryTextIsPastedOnceWithThreeWindowsOpen) {
    create(0x301, 10, 10, 100, 80);
    create(0x302, 150, 10, 100, 80);
    create(0x303, 300, 10, 100, 80);
    const std::string text = "local primary \xE2\x82\xAC text";
    ASSERT_TRUE(qortest::writeFile(dir_.file("t.txt"), text));
    start({"xclip", "-quiet", "-i", "-selection", "primary", dir_.file("t.txt")});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !sentOf("paste").empty(); }, std::chrono::seconds(20)));
    settle(1500);
    ASSERT_EQ(sentOf("paste").size(), 1u);
    EXPECT_EQ(sentOf("paste")[0].bytes, text);
    EXPECT_EQ(sentOf("paste")[0].arg, 1);
    // The held session selection is given up first.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0].what, "clear");
    EXPECT_EQ(sent[0].arg, 1);
    EXPECT_TRUE(sentOf("image").empty());
}

TEST_F(Clipboard, LocalClipboardTextSendsNothing) {
    create(0x301, 10, 10, 100, 80);
    ASSERT_TRUE(qortest::writeFile(dir_.file("t.txt"), "clipboard text"));
    qortest::BackgroundProgram* owner =
        start({peerProgram(), "own", "CLIPBOARD", "UTF8_STRING", dir_.file("t.txt")});
    // The client asks for the text, and then sends nothing.
    ASSERT_TRUE(waitLog(owner, "request UTF8_STRING")) << owner->log();
    settle();
    EXPECT_TRUE(sent.empty());
}

TEST_F(Clipboard, ALocalPngIsSentUnchangedOnceWhenCopiedTwiceWithinASecond) {
    create(0x301, 10, 10, 100, 80);
    const std::string pic = dir_.file("pic.png");
    ASSERT_EQ(qortest::runCommand("convert -size 7x5 xc:red '" + pic + "'"), 0);
    start({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", pic});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !sentOf("image").empty(); }, std::chrono::seconds(20)));
    const auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(sentOf("image").size(), 1u);
    EXPECT_EQ(sentOf("image")[0].bytes, qortest::readFile(pic));
    EXPECT_EQ(sentOf("image")[0].arg, 5);
    EXPECT_TRUE(sentOf("paste").empty());

    // The same picture again, from an owner that shows when it has been asked.
    qortest::BackgroundProgram* owner = start({peerProgram(), "own", "CLIPBOARD", "image/png", pic});
    ASSERT_TRUE(waitLog(owner, "request image/png")) << owner->log();
    const auto second = std::chrono::steady_clock::now();
    settle();
    // Only meaningful when the second copy arrived within the second (a loaded
    // machine may take longer).
    if (second - first < std::chrono::milliseconds(900))
        EXPECT_EQ(sentOf("image").size(), 1u);
    else
        std::cout << "the second copy came after a second; not checked\n";
    // A second later the same picture counts as new.
    ASSERT_TRUE(qortest::gtkWaitFor([] { return image_sent_lenght == 0; }, std::chrono::seconds(20)));
    start({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", pic});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return sentOf("image").size() >= 2; }, std::chrono::seconds(20)));
}

TEST_F(Clipboard, AnImageOfferedOnlyAsBmpIsAskedForAsPng) {
    create(0x301, 10, 10, 100, 80);
    ASSERT_TRUE(qortest::writeFile(dir_.file("p.bmp"), "BMxxxx"));
    qortest::BackgroundProgram* owner = start({peerProgram(), "own", "CLIPBOARD", "image/bmp", dir_.file("p.bmp")});
    ASSERT_TRUE(waitLog(owner, "request image/png")) << owner->log();
    settle();
    EXPECT_EQ(owner->log().find("request image/bmp"), std::string::npos);
    // The owner cannot deliver PNG: nothing is sent.
    EXPECT_TRUE(sentOf("image").empty());
}

TEST_F(Clipboard, TheOwnerChangeOfTheClientsOwnOfferSendsNothing) {
    create(0x301, 10, 10, 100, 80);
    // offer() waits for the owner change that taking the selection caused.
    offer(1, "from the session", GDK_SELECTION_PRIMARY);
    offer(12, "\x89PNG....", GDK_SELECTION_CLIPBOARD);
    settle();
    EXPECT_TRUE(sent.empty());
    // Once the second has passed, a local owner is heard again.
    ASSERT_TRUE(qortest::gtkWaitFor([] { return got_data_from_proxy == 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(qortest::writeFile(dir_.file("t.txt"), "local"));
    start({"xclip", "-quiet", "-i", "-selection", "primary", dir_.file("t.txt")});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return !sentOf("paste").empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(sentOf("paste")[0].bytes, "local");
}

// copyDataToDesktop runs on the engine thread while the GUI thread answers local
// requests: the engine thread only copies the held data, and each offer a local
// reader sees is whole (the last one wins).
using ClipboardThreads = Clipboard;

TEST_F(ClipboardThreads, OffersFromTheEngineThreadReachTheLocalSelection) {
    std::atomic<bool> done{false};
    std::thread engine([&] {
        for (int i = 0; i < 20; i++) {
            heldBytes = "offer " + std::to_string(i);
            heldFormat = 0;
            copyDataToDesktop(0);
        }
        done = true;
    });
    // The GUI thread takes the offers as they come.
    qortest::gtkWaitFor([&] { return done.load(); }, std::chrono::seconds(20));
    engine.join();
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return weOwn(GDK_SELECTION_CLIPBOARD); }, std::chrono::seconds(20)));
    settle();
    std::string out;
    ASSERT_EQ(runLooping("xclip -o -selection clipboard", &out), 0);
    EXPECT_EQ(out, "offer 19");
}

}  // namespace
