// The selection bridge on a real display, with xclip as the other host client and
// a recording session connection as the server:
// - host to session: PRIMARY text in one message or several, in one property or by
//   INCR; CLIPBOARD images (their format follows the target order), reassembled whole;
//   CLIPBOARD text not forwarded; the duplicate filter over whole contents;
// - session to host: the session's text and images read back with xclip -o in one
//   property and by INCR, UCS-2 with a surrogate pair, the TARGETS lists, held
//   requests and their minor 49, the hold time-out, another owner's SelectionClear;
// - faults: giving up CLIPBOARD releases CLIPBOARD only and never another client's
//   selection; a second request during an INCR answer hears "no" at once, and a
//   requestor that is destroyed or stops deleting frees the bridge; new session data
//   during an INCR answer leaves that answer whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cjson/cJSON.h>
#include <event2/event.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../display/host_fixture.h"
#include "engine/negotiate.h"
#include "engine/pio.h"
#include "engine/xconfig.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_requests.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace {

namespace pl = qortest::plova;
using namespace std::chrono_literals;
using qorxtest::Host;

// A shell command run in the background (its own process group), killed at the end.
class Background {
public:
    explicit Background(const std::string& command) {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Background() { kill(); }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    // True once it has ended; `status` gets its exit status.
    bool ended(int* status = nullptr) {
        if (pid_ > 0 && !done_) {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_) {
                done_ = true;
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            }
        }
        if (status) *status = status_;
        return done_ || pid_ <= 0;
    }
    void kill() {
        if (pid_ > 0 && !done_) {
            ::kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            done_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = -1;
};

// Printable pseudo-random text (a line feed now and then), different for each seed.
std::string textOf(size_t n, uint32_t seed) {
    std::string s(n, 'a');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = (x >> 24) % 61 == 0 ? '\n' : static_cast<char>('!' + (x >> 16) % 94);
    }
    return s;
}
std::string bytesOf(size_t n, uint32_t seed) {
    std::string s(n, 0);
    uint32_t x = seed * 747796405u + 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// The selection-data messages (minor 34) as the server reads them.
struct Pasted {
    std::vector<int> formats, lasts;
    std::string bytes;
};
Pasted pastedOf(const std::vector<pl::Bytes>& all) {
    Pasted p;
    for (const auto& r : all) {
        if (r.size() < 8 || r[0] != 128 || r[1] != 34) continue;
        const size_t n = qorx::xioGet16(r.data() + 6);
        EXPECT_EQ(r.size(), 4 * size_t{qorx::xioGet16(r.data() + 2)});
        EXPECT_GE(r.size(), 8 + n);
        p.formats.push_back(r[4]);
        p.lasts.push_back(r[5]);
        p.bytes.append(reinterpret_cast<const char*>(r.data() + 8), n);
    }
    return p;
}
size_t countMinor(const std::vector<pl::Bytes>& all, uint8_t minor) {
    size_t n = 0;
    for (const auto& r : all)
        if (r.size() >= 4 && r[0] == 128 && r[1] == minor) n++;
    return n;
}

int quietErrors(SioPtr, void*, int) { return 0; }

int notifiesSeen = 0;

class SelectionBridgeReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new qortest::XvfbServer;
        ASSERT_TRUE(xvfb->start({"-noreset"})) << xvfb->log();
    }
    static void TearDownTestSuite() {
        delete xvfb;
        xvfb = nullptr;
    }
    void SetUp() override {
        host = std::make_unique<Host>(xvfb->display());
        ASSERT_TRUE(host->opened);
        host->c->sio.onerror = quietErrors;
        ctx = sioContext_init();
        ASSERT_NE(ctx, nullptr);
        host->c->sio.sc = ctx;
        window = host->id(0x77);
        qorxtest::createWindow(*host, window, 0, 0, 100, 100, 0, 0x420040);
        host->sync();
        SharedPio = pio.pio();
        startBridge(nullptr);
    }
    void TearDown() override {
        qorx::releaseSelectionBridge();
        qorx::selectionIncrSendTimeoutMs = qorx::kSelectionIncrSendTimeoutMs;
        qorx::selectionIncrReceiveTimeoutMs = qorx::kSelectionIncrReceiveTimeoutMs;
        SharedPio = nullptr;
        if (host && host->opened) {
            qorxtest::freeResource(*host, 4, window);
            host->sync();
        }
        host.reset();
        sioContext_destroy(ctx, nullptr, nullptr);
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
    // The bridge started anew under this session configuration (null: none).
    void startBridge(const char* json) {
        XCONFIGsetRoot(json ? cJSON_Parse(json) : nullptr);
        XCONFIGload();
        qorx::initSelectionBridge(host->c, window);
        qorx::XioConnection* c = host->c;
        // The host event table's parts that reach the bridge: the INCR part of
        // PropertyNotify and DestroyNotify; SelectionNotify counted on its way.
        qorx::xioSetEventHandler(c, 28, [](qorx::XioConnection* conn, uint8_t* e) {
            (void)qorx::selectionPropertyNotify(conn, e);
        });
        qorx::xioSetEventHandler(c, 17, [](qorx::XioConnection*, uint8_t* e) {
            qorx::selectionWindowDestroyed(qorx::xioGet32(e + 8));
        });
        qorx::xioSetEventHandler(c, 31, [](qorx::XioConnection* conn, uint8_t* e) {
            notifiesSeen++;
            qorx::onSelectionNotify(conn, e);
        });
        notifiesSeen = 0;
    }
    // One round of the engine's loop: flush, what the host sent, and (with
    // `timers`) the timers that are due.
    void pumpOnce(int ms, bool timers = true) {
        qorx::XioConnection* c = host->c;
        c->sio.flush(&c->sio);
        pollfd p{c->sio.sock, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) c->sio.readable = 1;
        while (c->sio.more_data(&c->sio) && c->sio.onrecv && c->sio.onrecv(&c->sio)) {
        }
        c->dispatchQueued(c);
        if (timers) event_base_loop(ctx->evBase, EVLOOP_NONBLOCK);
        c->sio.flush(&c->sio);
        if (qorx::_plsel.incrSending) sawIncrSend = true;
        if (qorx::_plsel.incrReceiving) sawIncrReceive = true;
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s, bool timers = true) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pumpOnce(5, timers);
        }
        return true;
    }
    std::string env() const { return "DISPLAY=" + xvfb->display() + " "; }
    uint32_t atom(const char* name) { return qorx::xioInternAtom(host->c, name); }
    uint32_t ownerOf(uint32_t selection) {
        uint8_t req[8] = {23, 0, 2, 0};
        qorx::xioPut32(req + 4, selection);
        const uint8_t* r = host->c->sendWait(host->c, req, 8);
        return r && r[0] == 1 ? qorx::xioGet32(r + 8) : 0;
    }
    // xclip takes the selection with the file's bytes (offered as `target`).
    void hostOffers(const char* selection, const std::string& bytes, const std::string& target = "") {
        const std::string file = tmp.file("offer" + std::to_string(++files));
        ASSERT_TRUE(qortest::writeFile(file, bytes));
        std::string name = selection;
        for (char& ch : name) ch = static_cast<char>(toupper(ch));
        const uint32_t sel = atom(name.c_str());
        const uint32_t before = ownerOf(sel);
        std::string cmd = env() + "xclip -selection " + selection + (target.empty() ? "" : " -t " + target) +
                          " -i " + file + " >/dev/null 2>&1";
        ASSERT_EQ(qortest::runCommand(cmd), 0);
        ASSERT_TRUE(pumpUntil([&] { return ownerOf(sel) != before && ownerOf(sel) != 0; }, 10s));
    }
    // What a conversion of the host's selection sends to the server, once the bridge
    // has handled `notifies` SelectionNotify events (TARGETS, then the data).
    Pasted fetch(uint32_t selection, int notifies = 2) {
        pio.requests.clear();
        notifiesSeen = 0;
        qorx::_convertSelection(selection, qorx::selectionTargets[1], 0);
        EXPECT_TRUE(pumpUntil([&] {
            const Pasted p = pastedOf(pio.requests);
            return (!p.lasts.empty() && p.lasts.back() == 1) || (notifiesSeen >= notifies && !qorx::_plsel.incrReceiving);
        }));
        return pastedOf(pio.requests);
    }
    // Slot 70 as the dispatcher hands it over.
    void session(const std::vector<pl::Packet>& packets) {
        for (const pl::Packet& p : packets)
            EXPECT_EQ(qorx::plXSelectionData(pio.pio(), p.payload.data(), static_cast<uint32_t>(p.payload.size())), 0);
    }
    // The session owns `type`'s selection (0 CLIPBOARD, 1 PRIMARY) with these bytes.
    void sessionOwns(uint8_t type, uint8_t format, const std::string& bytes) {
        session({pl::selectionData(type, 4, 0)});
        sessionData(format, bytes);
    }
    void sessionData(uint8_t format, const std::string& bytes) {
        session(pl::selectionChunks(format, bytes));
        pumpOnce(0);
    }
    // xclip -o of a selection and target, run while the bridge serves it.
    struct Read {
        int status = -1;
        std::string out;
    };
    std::unique_ptr<Background> startRead(const char* selection, const std::string& target, std::string* outFile) {
        *outFile = tmp.file("read" + std::to_string(++files));
        return std::make_unique<Background>(env() + "xclip -o -selection " + selection +
                                            (target.empty() ? "" : " -t " + target) + " > " + *outFile +
                                            " 2>/dev/null");
    }
    Read finishRead(Background& b, const std::string& file, std::chrono::milliseconds timeout = 30s) {
        Read r;
        EXPECT_TRUE(pumpUntil([&] { return b.ended(&r.status); }, timeout));
        r.out = qortest::readFile(file);
        return r;
    }
    Read hostReads(const char* selection, const std::string& target = "", std::chrono::milliseconds timeout = 30s) {
        std::string file;
        auto b = startRead(selection, target, &file);
        return finishRead(*b, file, timeout);
    }

    static qortest::XvfbServer* xvfb;
    std::unique_ptr<Host> host;
    SioContext ctx = nullptr;
    uint32_t window = 0;
    qortest::RecordingPio pio;
    qortest::TempDir tmp;
    int files = 0;
    bool sawIncrSend = false, sawIncrReceive = false;
};
qortest::XvfbServer* SelectionBridgeReal::xvfb = nullptr;

// ---- Host to session ----------------------------------------------------------------

TEST_F(SelectionBridgeReal, PrimaryTextReachesTheSessionInChunksWholeAtAnySize) {
    const struct {
        size_t size;
        size_t messages;
        bool incr;
    } rows[] = {
        {5, 1, false},
        {65527, 1, false},
        {65528, 2, false},
        {1048575, 17, false},  // xclip's last size in one property
        {1048576, 17, true},   // and its first by INCR
    };
    uint32_t seed = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const std::string text = textOf(row.size, seed++);
        hostOffers("primary", text);
        sawIncrReceive = false;
        const Pasted p = fetch(1);
        EXPECT_EQ(p.bytes.size(), text.size());
        EXPECT_TRUE(p.bytes == text);
        ASSERT_EQ(p.formats.size(), row.messages);
        for (size_t i = 0; i < p.formats.size(); i++) {
            EXPECT_EQ(p.formats[i], 1);
            EXPECT_EQ(p.lasts[i], i + 1 == p.formats.size() ? 1 : 0);
        }
        EXPECT_EQ(sawIncrReceive, row.incr);
    }
}

TEST_F(SelectionBridgeReal, ThePointerEnteringASessionWindowFetchesPrimary) {
    // The input handlers reach the bridge through the entries it installs.
    const qorx::HostBridgeCalls saved = qorx::hostBridgeCalls;
    qorx::installSelectionBridge();
    const uint32_t sessionWindow = host->id(0x78);
    qorxtest::createWindow(*host, sessionWindow, 300, 300, 200, 200, 0, 0x10);  // EnterWindow
    const uint8_t map[8] = {8, 0, 2, 0, uint8_t(sessionWindow), uint8_t(sessionWindow >> 8),
                            uint8_t(sessionWindow >> 16), uint8_t(sessionWindow >> 24)};
    host->c->send(host->c, map, 8);
    qorx::xioSetEventHandler(host->c, 7, qorx::onEnterNotify);
    ASSERT_EQ(qortest::runCommand(env() + "xdotool mousemove 10 10"), 0);
    host->sync();
    hostOffers("primary", "entered text");
    pio.requests.clear();
    ASSERT_EQ(qortest::runCommand(env() + "xdotool mousemove 400 400"), 0);
    EXPECT_TRUE(pumpUntil([&] { return pastedOf(pio.requests).bytes == "entered text"; }));
    const Pasted p = pastedOf(pio.requests);
    EXPECT_EQ(p.formats, std::vector<int>{1});
    EXPECT_EQ(p.lasts, std::vector<int>{1});
    qorx::xioSetEventHandler(host->c, 7, nullptr);
    qorxtest::freeResource(*host, 4, sessionWindow);
    qorx::hostBridgeCalls = saved;
}

// A host owner that announces INCR and never writes a chunk is given up after the
// time-out, its transfer dropped: the next copy on the host reaches the session.
TEST_F(SelectionBridgeReal, AnOwnerThatStopsSendingByIncrIsGivenUpAndTheNextCopyArrives) {
    qorx::selectionIncrReceiveTimeoutMs = 200;
    const uint32_t plsel = atom("PLSEL");
    uint8_t announced[4];
    qorx::xioPut32(announced, 1u << 20);
    qorx::xioChangeProperty(window, plsel, atom("INCR"), 32, announced, 4);
    host->sync();
    uint8_t notify[32] = {31};
    qorx::xioPut32(notify + 8, window);
    qorx::xioPut32(notify + 12, 1);  // PRIMARY
    qorx::xioPut32(notify + 16, atom("UTF8_STRING"));
    qorx::xioPut32(notify + 20, plsel);
    pio.requests.clear();
    qorx::onSelectionNotify(host->c, notify);
    ASSERT_TRUE(qorx::_plsel.incrReceiving);
    ASSERT_TRUE(pumpUntil([&] { return !qorx::_plsel.incrReceiving; }, 10s));
    EXPECT_EQ(pastedOf(pio.requests).bytes, "");

    const std::string text = "copied after the stalled transfer";
    hostOffers("primary", text);
    EXPECT_EQ(fetch(1).bytes, text);
}

TEST_F(SelectionBridgeReal, TheDuplicateFilterComparesWholeTextsAndClipboardTextStaysLocal) {
    const std::string head = textOf(256, 40);
    const std::string a = head + "first tail", b = head + "other tail";
    hostOffers("primary", a);
    EXPECT_EQ(fetch(1).bytes, a);
    hostOffers("primary", a);
    EXPECT_EQ(fetch(1).bytes, "") << "the same text again";
    hostOffers("primary", b);
    EXPECT_EQ(fetch(1).bytes, b) << "same size and head, other bytes";

    // CLIPBOARD text is converted (TARGETS, then UTF8_STRING) but not forwarded.
    hostOffers("clipboard", "clipboard text");
    const Pasted p = fetch(atom("CLIPBOARD"));
    EXPECT_EQ(p.bytes, "");
    EXPECT_EQ(qorx::_plsel.lastTarget, atom("UTF8_STRING"));
}

TEST_F(SelectionBridgeReal, ClipboardImagesArriveWholeWithTheFormatOfTheirTargetPosition) {
    std::string png;
    ASSERT_EQ(qortest::runCommand("convert -size 96x64 plasma:fractal -seed 3 png:" + tmp.file("i.png") +
                                  " >/dev/null 2>&1"),
              0);
    png = qortest::readFile(tmp.file("i.png"));
    ASSERT_GT(png.size(), 100u);
    const uint32_t clipboard = atom("CLIPBOARD");
    hostOffers("clipboard", png, "image/png");
    Pasted p = fetch(clipboard);
    EXPECT_TRUE(p.bytes == png);
    ASSERT_FALSE(p.formats.empty());
    EXPECT_EQ(p.formats[0], 8) << "image/png at index 5";

    startBridge(R"({"SelectionTargetsReorder": "1"})");
    hostOffers("clipboard", png + "x", "image/png");
    p = fetch(clipboard);
    EXPECT_TRUE(p.bytes == png + "x");
    ASSERT_FALSE(p.formats.empty());
    EXPECT_EQ(p.formats[0], 5) << "image/png at index 2";

    // Two large captures of one size by INCR: both are new content.
    startBridge(nullptr);
    for (uint32_t seed : {7u, 8u}) {
        SCOPED_TRACE(seed);
        const std::string bmp = bytesOf(1200000, seed);
        hostOffers("clipboard", bmp, "image/bmp");
        sawIncrReceive = false;
        p = fetch(clipboard);
        EXPECT_TRUE(sawIncrReceive);
        EXPECT_EQ(p.bytes.size(), bmp.size());
        EXPECT_TRUE(p.bytes == bmp);
        ASSERT_FALSE(p.formats.empty());
        EXPECT_EQ(p.formats[0], 9);
    }
}

TEST_F(SelectionBridgeReal, RefusedConversionsAreAskedAgainByTheRules) {
    const uint32_t clipboard = atom("CLIPBOARD"), sentinel = atom("NOTHING_ASKED");
    const struct {
        const char* target;
        uint32_t selection;
        const char* last;      // the target asked before
        const char* expected;  // what is asked now (null: nothing)
    } rows[] = {
        {"image/gif", clipboard, "image/gif", "image/png"},
        {"image/tiff", clipboard, "image/tiff", "image/png"},
        {"image/png", clipboard, "image/png", nullptr},  // no second round for PNG
        {"UTF8_STRING", 1, "UTF8_STRING", "STRING"},
        {"UTF-8", 1, "UTF-8", "STRING"},
        {"TIMESTAMP", 1, "TIMESTAMP", "UTF8_STRING"},
        {"STRING", 1, "STRING", nullptr},
        {"image/gif", 1, "image/gif", nullptr},  // an image on PRIMARY
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " " + std::to_string(row.selection));
        qorx::_plsel.lastTarget = atom(row.last);
        uint8_t e[32] = {31};
        qorx::xioPut32(e + 4, 1000);
        qorx::xioPut32(e + 8, window);
        qorx::xioPut32(e + 12, row.selection);
        qorx::xioPut32(e + 16, atom(row.target));
        if (!row.expected) qorx::_plsel.lastTarget = sentinel;
        qorx::onSelectionNotify(host->c, e);
        EXPECT_EQ(qorx::_plsel.lastTarget, row.expected ? atom(row.expected) : sentinel);
        EXPECT_EQ(qorx::_plsel.selection, row.selection);
    }
    // Not for the bridge: another requestor, another selection, a session that owns.
    uint8_t e[32] = {31};
    qorx::xioPut32(e + 8, window + 1);
    qorx::xioPut32(e + 12, clipboard);
    qorx::xioPut32(e + 16, atom("image/gif"));
    qorx::_plsel.lastTarget = sentinel;
    qorx::onSelectionNotify(host->c, e);
    EXPECT_EQ(qorx::_plsel.lastTarget, sentinel);
}

// ---- Session to host ----------------------------------------------------------------

TEST_F(SelectionBridgeReal, TheSessionsDataIsReadBackByHostClients) {
    std::string ucs2;
    for (uint16_t u : {0x41, 0xD83D, 0xDE00, 0xDC00, 0x42}) {
        ucs2 += static_cast<char>(u & 0xFF);
        ucs2 += static_cast<char>(u >> 8);
    }
    const std::string png = bytesOf(300000, 21);
    const struct {
        const char* name;
        uint8_t type, format;
        const char* selection;
        std::string data, target, expected;
        bool incr;
    } rows[] = {
        {"primary text", 1, 1, "primary", "hello from the session", "", "hello from the session", false},
        {"262112 bytes", 0, 0, "clipboard", textOf(262112, 2), "", textOf(262112, 2), false},
        {"262113 bytes", 0, 0, "clipboard", textOf(262113, 3), "", textOf(262113, 3), true},
        {"1 MiB", 1, 1, "primary", textOf(1 << 20, 4), "UTF8_STRING", textOf(1 << 20, 4), true},
        {"png", 0, 12, "clipboard", png, "image/png", png, true},
        {"UCS-2", 0, 2, "clipboard", ucs2, "", "A\xF0\x9F\x98\x80\xEF\xBF\xBD" "B", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sessionOwns(row.type, row.format, row.data);
        EXPECT_EQ(ownerOf(row.type ? 1 : atom("CLIPBOARD")), window);
        sawIncrSend = false;
        const Read r = hostReads(row.selection, row.target);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), row.expected.size());
        EXPECT_TRUE(r.out == row.expected);
        EXPECT_EQ(sawIncrSend, row.incr);
        EXPECT_FALSE(qorx::_plsel.incrSending);
    }
}

TEST_F(SelectionBridgeReal, TargetsListTheFirstEntriesByDataAndSelection) {
    const std::vector<std::string> all = {"TIMESTAMP", "TARGETS",   "STRING",     "UTF8_STRING", "UTF-8",
                                          "image/png", "image/bmp", "image/jpeg", "image/gif",   "image/tiff"};
    const struct {
        uint8_t type, format;
        const char* selection;
        size_t k;
    } rows[] = {{1, 1, "primary", 5}, {0, 1, "clipboard", 5}, {0, 13, "clipboard", 7}, {1, 13, "primary", 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.selection) + " " + std::to_string(row.format));
        sessionOwns(row.type, row.format, "data");
        const Read r = hostReads(row.selection, "TARGETS");
        std::string expected;
        for (size_t i = 0; i < row.k; i++) expected += all[i] + "\n";
        EXPECT_EQ(r.out, expected);
    }
    // A Windows session's CLIPBOARD image is offered as BMP alone.
    const int savedRdp = bRDP;
    bRDP = 1;
    sessionOwns(0, 12, "data");
    EXPECT_EQ(hostReads("clipboard", "TARGETS").out, "image/bmp\n");
    bRDP = savedRdp;
}

TEST_F(SelectionBridgeReal, RequestsBeforeTheDataAreHeldAndAnsweredByTheLastChunk) {
    // PRIMARY: one minor 49 for two held requests.  The hold timer does not run
    // here, as when the server answers within it.
    session({pl::selectionData(1, 4, 0)});
    pio.requests.clear();
    std::string f1, f2;
    auto r1 = startRead("primary", "", &f1);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.heldCount == 1; }, 20s, false));
    auto r2 = startRead("primary", "", &f2);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.heldCount == 2; }, 20s, false));
    ASSERT_EQ(countMinor(pio.requests, 49), 1u);
    for (const auto& r : pio.requests)
        if (r[1] == 49) {
            EXPECT_EQ(pl::hex(r), "80310200" "01000000");
        }
    EXPECT_EQ(countMinor(pio.requests, 34), 0u);
    sessionData(1, "first part ");
    sessionData(1, "wins");
    EXPECT_EQ(finishRead(*r1, f1).out, "first part ");
    EXPECT_EQ(finishRead(*r2, f2).out, "first part ");

    // CLIPBOARD asks the server for every request.
    session({pl::selectionData(0, 4, 0)});
    pio.requests.clear();
    auto r3 = startRead("clipboard", "", &f1);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.heldCount == 1; }, 20s, false));
    auto r4 = startRead("clipboard", "", &f2);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.heldCount == 2; }, 20s, false));
    EXPECT_EQ(countMinor(pio.requests, 49), 2u);
    sessionData(0, "clip");
    EXPECT_EQ(finishRead(*r3, f1).out, "clip");
    EXPECT_EQ(finishRead(*r4, f2).out, "clip");

    // After the hold time-out the next request answers all with what the session
    // had before.
    session({pl::selectionData(1, 4, 0)});
    auto r5 = startRead("primary", "", &f1);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.heldCount == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.noData; }));
    EXPECT_EQ(qorx::_plsel.holdTimer, nullptr);
    auto r6 = startRead("primary", "", &f2);
    EXPECT_EQ(finishRead(*r5, f1).out, "clip");
    EXPECT_EQ(finishRead(*r6, f2).out, "clip");
    EXPECT_EQ(qorx::_plsel.heldCount, 0u);
}

TEST_F(SelectionBridgeReal, AnotherOwnerTakingTheSelectionIsToldToTheSession) {
    sessionOwns(0, 1, "ours");
    pio.requests.clear();
    hostOffers("clipboard", "theirs");
    ASSERT_TRUE(pumpUntil([&] { return countMinor(pio.requests, 56) == 1; }));
    EXPECT_FALSE(qorx::_plsel.owned);
    EXPECT_EQ(qorx::_plsel.ownerTime, 0u);
    // Giving up a selection that another client took leaves theirs alone.
    session({pl::selectionData(0, 5, 0)});
    host->sync();
    EXPECT_EQ(hostReads("clipboard").out, "theirs");
}

// ---- Faults -------------------------------------------------------------------------

TEST_F(SelectionBridgeReal, GivingUpClipboardReleasesClipboardOnly) {
    hostOffers("primary", "primary of another client");
    const uint32_t primaryOwner = ownerOf(1);
    sessionOwns(0, 1, "session clipboard");
    ASSERT_EQ(ownerOf(atom("CLIPBOARD")), window);
    session({pl::selectionData(0, 5, 0)});
    host->sync();
    EXPECT_EQ(ownerOf(atom("CLIPBOARD")), 0u);
    EXPECT_EQ(ownerOf(1), primaryOwner);
    EXPECT_EQ(hostReads("primary").out, "primary of another client");
}

// A host client that asks for the selection and never reads the answer.
class StuckRequestor {
public:
    StuckRequestor(const std::string& display, const char* selection) {
        c_ = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, s->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        auto internAtom = [&](const char* name) {
            auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
            const uint32_t a = r ? r->atom : 0;
            free(r);
            return a;
        };
        xcb_convert_selection(c_, window_, internAtom(selection), internAtom("UTF8_STRING"), internAtom("STUCK"),
                              XCB_CURRENT_TIME);
        xcb_flush(c_);
    }
    ~StuckRequestor() { xcb_disconnect(c_); }
    void destroy() {
        xcb_destroy_window(c_, window_);
        xcb_aux_sync();
    }
    uint32_t window() const { return window_; }

private:
    void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    uint32_t window_;
};

TEST_F(SelectionBridgeReal, ARequestorThatStopsDeletingNeitherBlocksNorHoldsTheBridge) {
    const std::string big = textOf(4 << 20, 9);
    sessionOwns(1, 1, big);
    {
        StuckRequestor stuck(xvfb->display(), "PRIMARY");
        ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.incrSending; }));
        EXPECT_EQ(qorx::_plsel.incrSend.requestor, stuck.window());
        // Another request is refused at once.
        const Read refused = hostReads("primary", "", 10s);
        EXPECT_NE(refused.status, 0);
        EXPECT_EQ(refused.out, "");
        // The requestor's window goes: the bridge is free again.
        stuck.destroy();
        ASSERT_TRUE(pumpUntil([&] { return !qorx::_plsel.incrSending; }));
    }
    const Read whole = hostReads("primary");
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.out == big);

    // A requestor that lives on but stops deleting is given up after the time-out.
    qorx::selectionIncrSendTimeoutMs = 200;
    StuckRequestor idle(xvfb->display(), "PRIMARY");
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.incrSending; }));
    ASSERT_TRUE(pumpUntil([&] { return !qorx::_plsel.incrSending; }, 20s));
    EXPECT_TRUE(hostReads("primary").out == big);
}

// The INCR answer shares the session's data: new data arriving mid-answer must
// leave the answer as announced, and the next request gets the new data.
TEST_F(SelectionBridgeReal, NewSessionDataDuringAnIncrAnswerLeavesTheAnswerWhole) {
    const std::string first = textOf(1 << 20, 21), second = textOf(700000, 22);
    sessionOwns(1, 1, first);
    std::string file;
    auto reader = startRead("primary", "", &file);
    ASSERT_TRUE(pumpUntil([&] { return qorx::_plsel.incrSending && qorx::_plsel.incrSend.sent > 0; }));
    sessionData(1, second);
    const Read r = finishRead(*reader, file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), first.size());
    EXPECT_TRUE(r.out == first);
    EXPECT_TRUE(hostReads("primary").out == second);
    // And new data between two answers replaces it as before.
    sessionData(1, "short");
    EXPECT_EQ(hostReads("primary").out, "short");
}

}  // namespace
