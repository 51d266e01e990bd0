// The settings and configuration messages against real components: every setting
// of ChangeSettings over loopback TCP from the scripted session server, on an X
// server generation over the stand-in screen, checked through the server's decoding
// of the client's answers, the GUI queue and the state each setting writes; and
// LoadConfig merges of random configuration documents into random trees, checked
// against what Python's dict.update makes of the same texts.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/handlers/settings.h"
#include "engine/desktop.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/signals.h"
#include "engine/xconfig.h"
#include "engine/xstart/xstart.h"
#include "foundation/log.h"
#include "foundation/perf_data.h"
#include "support/fake_server.h"
#include "support/notify_session.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "support/plova_session.h"
#include "support/xscreen/xscreen.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

namespace pl = qortest::plova;

// The payload is one byte of setting code and a 16-bit value, sent as minor 55. The rows that need
// another shape, such as the 64-bit value of setting 12 or a payload cut short, build their
// packets by hand.
pl::Packet setting(uint8_t which, uint16_t value) { return pl::Writer().u8(which).u16(value).packet(55); }

// The value of the second in progress of a counter of the client's own store.
double counterNow(const char* name) {
    perfDataItem item{};
    // A counter nobody registered reads as -1, a value no real count gives. Two such reads compare
    // equal, so a row expecting "unchanged" would pass without the counter, while the row
    // expecting one more would fail.
    if (!perfDataFind(nullptr, name, &item)) return -1;
    // The slot is read under the store's lock, and the value is copied out before the unlock.
    pthread_mutex_lock(&perfDataLock);
    const double v = defaultctx.db[item.index]->next;
    pthread_mutex_unlock(&perfDataLock);
    return v;
}

std::string cfgText() {
    // The handle is held for the whole function, so the tree stays alive while it is printed. Rows
    // compare the text exactly, which makes member order count as well as values.
    const XconfigTree t = XCONFIGroot();
    if (!t) return "none";
    char* s = cJSON_PrintUnformatted(t.get());
    // The text is copied before the buffer goes back to cJSON; a failed print gives an empty
    // string, which matches none of the expected trees.
    std::string out = s ? s : "";
    cJSON_free(s);
    return out;
}

// Written by the lambdas that SetUp puts into engineGuiCalls. -1 means "not called" and is
// restored before each row, so a call with 0 can be told from no call.
int desktopsSet = -1, suspendedSet = -1;

// An X server generation over the stand-in screen with the real handler layer; the
// configuration, the desktop state and the GUI entries are put back afterwards.
class SettingsServer : public ::testing::Test {
protected:
    // Everything the tests change is saved before the first change. The hooks go in before
    // serverInit, because the screen of the new generation comes from linuxScreenInit; the GUI
    // entries are replaced after the session entries are installed, so the doubles are what
    // remains.
    void SetUp() override {
        savedOps_ = engineDisplayOps;
        savedXdt_ = xdt;
        savedCalls_ = engineGuiCalls;
        savedLogLevel_ = KpzUtilGetLogLevel();
        savedLimit_ = LimitClients;
        savedManager_ = fWindowManager;
        savedMultiple_ = bMultipleWindowMode;
        savedRoot_ = XCONFIGroot();
        hooks_.linuxScreenInit = qortest::xscreenInit;
        hooks_.CloseDownClient = CloseDownClient;
        ddxInstallHooks(&hooks_);
        xstartInstallServer();
        ddxInstallSessionEntries();
        LimitClients = 256;
        engineDisplayOps.serverInit();
        engineDisplayOps.serverFinish();
        ASSERT_EQ(screenInfo.numScreens, 1);
        perfDataItem item{};
        // Registered only when the store has no such counter yet. Without it counterNow would
        // return -1 both times, and the row with one flush would compare -1 with -1 + 1 = 0.
        if (!perfDataFind(nullptr, "flushes", &item)) perfDataRegister(nullptr, &flushes_, "flushes", PERF_FLAG_SUM);
        desktopsSet = suspendedSet = -1;
        engineGuiCalls.setNumberOfDesktops = [](int n) { desktopsSet = n; };
        engineGuiCalls.setShareSuspended = [](int s) { suspendedSet = s; };
        settingsReset();
        // Signals raised while the server came up are dropped here, so the first row's queue holds
        // only its own.
        qortest::drainSignals();
    }
    void TearDown() override {
        // The shutdown runs first, while the hooks and the operations table the server was started
        // with are still in place.
        engineDisplayOps.serverShutdown();
        ddxInstallHooks(nullptr);
        engineDisplayOps = savedOps_;
        LimitClients = savedLimit_;
        xdt = savedXdt_;
        engineGuiCalls = savedCalls_;
        fWindowManager = savedManager_;
        bMultipleWindowMode = savedMultiple_;
        KpzUtilSetLogLevel(savedLogLevel_);
        // savedRoot_ keeps its own tree, so the configuration is given a deep copy; when there was
        // no tree before, null puts that state back.
        XCONFIGsetRoot(savedRoot_ ? cJSON_Duplicate(savedRoot_.get(), 1) : nullptr);
        XCONFIGload();
        settingsReset();
        qortest::drainSignals();
    }

    EngineDisplayOps savedOps_;
    QorDesktop savedXdt_;
    EngineGuiCalls savedCalls_;
    int savedLogLevel_ = 0, savedLimit_ = 0, savedMultiple_ = 0;
    WindowManager savedManager_ = WindowManager::SINGLE;
    XconfigTree savedRoot_;
    // Installed by address, so it has to live until TearDown installs null; as a fixture member it
    // does.
    DdxHooks hooks_{};
    perfDataItem flushes_{};
};

// One request of the server's log in a few words.
std::string describe(const qortest::LoggedRequests& r, size_t i) {
    std::ostringstream o;
    // Minors without a branch below are described by their number alone, which is why the reply to
    // the closing Ping reads "6".
    const int minor = r.minor(i);
    o << minor;
    if (minor == 38) {
        o << " code=" << r.num(i, "code") << " value=" << r.num(i, "value");
        // The elapsed time differs from run to run, so only its sign goes into the text; a
        // negative number shows as "no-elapsed" and fails the row.
        if (r.num(i, "code") == 20) o << (r.num(i, "elapsed") >= 0 ? " elapsed" : " no-elapsed");
        o << " words=" << r.num(i, "words");
    } else if (minor == 85) {
        const cJSON* d = cJSON_GetObjectItem(r.at(i), "desktop");
        // Only the member names are listed, in the order sent. A request without a "desktop"
        // object adds nothing.
        for (const cJSON* m = d ? d->child : nullptr; m; m = m->next) o << " [" << m->string << "]";
    } else if (minor == 89) {
        const cJSON* seq = cJSON_GetObjectItem(r.at(i), "sequence");
        // The sequence is taken from valuedouble because cJSON's valueint stops at the int range.
        // Setting 12 sends 0x123456789A = 78187493530, and the next packet reports 78187493531,
        // far past 32 bits but exact in a double.
        o << " op=" << r.num(i, "opcode") << " result=" << r.num(i, "result")
          << " seq=" << (cJSON_IsNumber(seq) ? static_cast<uint64_t>(seq->valuedouble) : 0);
    }
    return o.str();
}

// A signal of the GUI queue in a few words.
std::string describe(const qortest::Signal& s) {
    std::ostringstream o;
    o << s.type;
    // The four arguments are written out for this type only; the other types compare by number
    // alone.
    if (s.type == GUI_SHARING_STATUS) o << ":" << s.a << "," << s.b << "," << s.c << "," << s.d;
    return o.str();
}

// One case of the table. An empty before or check is skipped, and the packets of a row all travel
// over one connection in the order given.
struct Row {
    const char* name;
    const char* config;  // the tree before the packets
    WindowManager manager;
    std::function<void()> before;
    std::vector<pl::Packet> packets;
    std::vector<std::string> requests;  // the client's answers, in order
    std::vector<std::string> signals;   // the GUI queue, in order
    std::function<void()> check;
};

// Written exactly as cJSON prints without formatting, so that a row can compare cfgText() with the
// constant itself when nothing should change.
const char* kNative = R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"Native","ScalingMode":1})";
const char* kSingle = R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"X","ScalingMode":1})";


TEST_F(SettingsServer, EverySettingOverTcpAnswersAndSignalsAsItSays) {
    // Static, so that the before and check lambdas of a row can share it without a capture.
    static double flushes0 = 0;
    const std::string update = std::to_string(GUI_UPDATE_CONFIG), force = std::to_string(GUI_FORCE_SINGLE);
    const std::vector<Row> rows = {
        {"6=1: native manager", kSingle, WindowManager::SINGLE, nullptr, {setting(6, 1)}, {}, {update, force},
         [] {
             EXPECT_EQ(cfgText(), R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"Native","ScalingMode":1})");
             EXPECT_EQ(fWindowManager, WindowManager::NATIVE);
         }},
        {"6=2: X manager", kSingle, WindowManager::SINGLE, nullptr, {setting(6, 2)}, {}, {},
         [] {
             EXPECT_EQ(cfgText(), R"({"MultipleWindowMode":1,"MultipleWindowModeWManager":"X","ScalingMode":1})");
             EXPECT_EQ(fWindowManager, WindowManager::X);
         }},
        {"6=0: single window", kNative, WindowManager::NATIVE, nullptr, {setting(6, 0)}, {}, {update, force},
         [] {
             // Value 0 clears only the mode key. The manager key keeps "Native", although the
             // manager in force becomes SINGLE.
             EXPECT_EQ(cfgText(), R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"Native","ScalingMode":1})");
             EXPECT_EQ(fWindowManager, WindowManager::SINGLE);
         }},
        // No key changes, but the window mode is reflected: the stale manager follows
        // the configuration.
        {"6=3: no key, still reflected", kNative, WindowManager::SINGLE, nullptr, {setting(6, 3)}, {},
         {update, force}, [] {
             EXPECT_EQ(cfgText(), kNative);
             EXPECT_EQ(fWindowManager, WindowManager::NATIVE);
         }},
        {"6=1: keys the configuration lacks are not added", R"({"Other":1})", WindowManager::NATIVE, nullptr,
         {setting(6, 1)}, {}, {}, [] { EXPECT_EQ(cfgText(), R"({"Other":1})"); }},
        {"7=1: every client closed, rebuild marked", kNative, WindowManager::NATIVE,
         [] {
             // An XID carries its client's index above CLIENTOFFSET, so these two lookups ask for
             // clients 3 and 7. They must exist beforehand, or finding their slots null afterwards
             // would prove nothing.
             ASSERT_NE(getClient(XID(3) << CLIENTOFFSET), nullptr);
             ASSERT_NE(getClient(XID(7) << CLIENTOFFSET), nullptr);
         },
         {setting(7, 1)}, {}, {}, [] {
             EXPECT_EQ(clients[3], nullptr);
             EXPECT_EQ(clients[7], nullptr);
             // Client 0 survives the closing, which is also why currentMaxClients ends at 1 and
             // not 0.
             EXPECT_NE(clients[0], nullptr);
             EXPECT_EQ(currentMaxClients, 1);
             EXPECT_EQ(xdt.rebuildInProgress, 1u);
         }},
        {"7=0: rebuild done", kNative, WindowManager::NATIVE, [] { xdt.rebuildInProgress = 1; }, {setting(7, 0)},
         {"38 code=3 value=0 words=2"}, {}, [] { EXPECT_EQ(xdt.rebuildInProgress, 0u); }},
        {"7=2: nothing", kNative, WindowManager::NATIVE, [] { xdt.rebuildInProgress = 1; }, {setting(7, 2)}, {}, {},
         [] { EXPECT_EQ(xdt.rebuildInProgress, 1u); }},
        {"9=0: the mode key itself", kNative, WindowManager::NATIVE, nullptr, {setting(9, 0)}, {}, {update, force},
         [] {
             EXPECT_EQ(cfgText(), R"({"MultipleWindowMode":0,"MultipleWindowModeWManager":"Native","ScalingMode":1})");
         }},
        {"10=2: paused", kNative, WindowManager::NATIVE,
         [] {
             // The three flags start opposite to those of the resumed row below. The expected
             // signals, 2,0,1,1 here and 1,1,0,0 there, therefore differ in every argument, and
             // one that never changed would fail a row.
             xdt.paused = 0;
             xdt.input_enabled = 1;
             xdt.slave = 0;
         },
         {setting(10, 2)}, {}, {"7:2,0,1,1"}, [] {
             EXPECT_EQ(ShareStatus.load(), 2);
             EXPECT_EQ(xdt.paused, 1u);
         }},
        {"10=1: resumed, joined", kNative, WindowManager::NATIVE,
         [] {
             xdt.paused = 1;
             xdt.input_enabled = 0;
             xdt.slave = 1;
         },
         {setting(10, 1)}, {}, {"7:1,1,0,0"}, [] {
             EXPECT_EQ(ShareStatus.load(), 1);
             EXPECT_EQ(xdt.paused, 0u);
         }},
        {"10=0x027e on the master: two desktops, nothing raised", kNative, WindowManager::NATIVE,
         [] { xdt.slave = 0; }, {setting(10, 0x027e)}, {}, {}, [] {
             // The high byte of 0x027e gives the two desktops. The low byte 0x7e ends suspension
             // here, where 0x7f in the next row sets it.
             EXPECT_EQ(desktopsSet, 2);
             EXPECT_EQ(suspendedSet, 0);
             EXPECT_EQ(ShareStatus.load(), 0);
         }},
        {"10=0x037f on a joined client: suspension only", kNative, WindowManager::NATIVE, [] { xdt.slave = 1; },
         {setting(10, 0x037f)}, {}, {}, [] {
             // Still the reset value: a joined client does not pass on the desktop count, though
             // the high byte of 0x037f is 3.
             EXPECT_EQ(desktopsSet, -1);
             EXPECT_EQ(suspendedSet, 1);
         }},
        // The server renumbers: the next packet's report carries the value plus one.
        {"12 then a failing packet", kNative, WindowManager::NATIVE, nullptr,
         {pl::Writer().u8(12).u64(0x123456789AULL).packet(55), pl::empty(0)},
         {"89 op=0 result=1 seq=78187493531"}, {}, nullptr},
        {"20 without 21: answered, flushes unchanged", kNative, WindowManager::NATIVE,
         [] { flushes0 = counterNow("flushes"); }, {setting(20, 5)}, {"38 code=20 value=5 elapsed words=3"}, {},
         [] {
             EXPECT_EQ(counterNow("flushes"), flushes0);
             EXPECT_FALSE(settingsSyncState().open);
         }},
        {"21 then 20: one flush", kNative, WindowManager::NATIVE, [] { flushes0 = counterNow("flushes"); },
         {setting(21, 0), setting(20, 7)}, {"38 code=20 value=7 elapsed words=3"}, {}, [] {
             EXPECT_EQ(counterNow("flushes"), flushes0 + 1);
             EXPECT_FALSE(settingsSyncState().open);
         }},
        {"23: desktop changes, the server's request", R"({"ScalingMode":0})", WindowManager::SINGLE, nullptr,
         {setting(23, 0)}, {"85 [root multiple] [root single] [root full screen] [client root update]"}, {},
         nullptr},
        {"ignored settings and short payloads", kNative, WindowManager::NATIVE, nullptr,
         {setting(5, 1), setting(8, 1), setting(11, 1), setting(22, 1), setting(24, 1), setting(255, 1),
          pl::Writer().u8(6).u8(1).packet(55), pl::Writer().u8(12).u32(1).packet(55), pl::empty(55)},
         {"89 op=55 result=16 seq=7", "89 op=55 result=16 seq=8", "89 op=55 result=16 seq=9"}, {},
         [] { EXPECT_EQ(cfgText(), kNative); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XCONFIGsetRoot(cJSON_Parse(row.config));
        XCONFIGload();
        // Set after the load, so the row's manager stands even where it disagrees with the tree,
        // as the row for 6=3 needs.
        fWindowManager = row.manager;
        bMultipleWindowMode = row.manager == WindowManager::SINGLE ? 0 : 1;
        desktopsSet = suspendedSet = -1;
        settingsReset();
        // Runs after the resets, which could otherwise wipe out the state it prepares.
        if (row.before) row.before();
        std::string packets;
        for (const auto& p : row.packets) packets += pl::scriptPacket(p) + ",";
        // A Ping last: its reply comes after every answer of the packets before it.
        packets += pl::scriptPacket(pl::empty(39));
        // The script waits for the expected answers and the Ping's reply: a row with one answer
        // waits for two requests. An unexpected answer either takes the last place from the "6" or
        // lengthens the list, and the row fails in both cases.
        qortest::FakeSessionServer server("[{\"op\":\"send\",\"packets\":[" + packets +
                                          "]},{\"op\":\"requests\",\"count\":" +
                                          std::to_string(row.requests.size() + 1) +
                                          ",\"timeout\":20},{\"op\":\"close\"}]");
        {
            // Each row has its own session, so packet numbers start again at 1; the three short
            // payloads of the last row are its packets 7 to 9. The block ends the session before
            // the log, the queue and the state are examined.
            qortest::PlovaSession session(server.port(), &ddxHandlerLayer(), nullptr, false);
            ASSERT_TRUE(session.ok());
            // Longer than the script's own timeout of 20, so a missing answer ends the script
            // first and shows as a nonzero result.
            ASSERT_EQ(server.wait(std::chrono::seconds(30)), 0);
        }
        const qortest::LoggedRequests got(server);
        std::vector<std::string> answers;
        for (size_t i = 0; i < got.size(); i++) answers.push_back(describe(got, i));
        // back() and pop_back() below are undefined on an empty vector.
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back(), "6");
        answers.pop_back();
        EXPECT_EQ(answers, row.requests);
        std::vector<std::string> signals;
        for (const auto& s : qortest::drainSignals()) signals.push_back(describe(s));
        EXPECT_EQ(signals, row.signals);
        if (row.check) row.check();
    }
}

// Random configuration documents (no screen key, no "ScalingMode") merged into
// random trees: the tree afterwards is what dict.update makes of the same two texts,
// member for member and in the same order.  Keys differ from each other in more than
// case (the client's readers do not tell case apart); the documents repeat keys.
TEST_F(SettingsServer, LoadConfigMergesLikeDictUpdate) {
    qortest::TempDir dir;
    const std::string script = dir.file("cases.py");
    // About half the pairs reuse a key of the tree, and some repeat an earlier pair. The document
    // is joined by hand because a dict cannot hold a key twice; json.loads then keeps the last
    // value at the key's first position. update replaces known keys in place and appends new ones.
    // The three texts travel as strings inside one JSON line, so the client parses the very text
    // Python did.
    ASSERT_TRUE(qortest::writeFile(script, R"PY(
import json, random, sys
rnd = random.Random(int(sys.argv[1]))
SCREEN = {k.lower() for k in ["UseAllMonitors", "FullScreen", "SWMUseAllMonitors", "Width", "Height",
                              "CustomSize", "CustomWidth", "CustomHeight", "ScalingMode"]}
ALPHA = "abcdefgHIJKLMxyzQR_09\u00e9\u4e2d"
def fold(k):
    return "".join(c.lower() if c < "\x80" else c for c in k)
def key(used):
    while True:
        k = "".join(rnd.choice(ALPHA) for _ in range(rnd.randint(1, 7)))
        if fold(k) not in used and fold(k) not in SCREEN:
            used.add(fold(k))
            return k
def value(depth):
    r = rnd.random()
    if depth < 2 and r < 0.12:
        return {key(set()) + str(i): value(depth + 1) for i in range(rnd.randint(0, 3))}
    if depth < 2 and r < 0.2:
        return [value(depth + 1) for _ in range(rnd.randint(0, 3))]
    if r < 0.4:
        return rnd.randint(-2**31, 2**31)
    if r < 0.5:
        return rnd.uniform(-1e6, 1e6)
    if r < 0.6:
        return rnd.choice([True, False, None])
    return "".join(rnd.choice(ALPHA + " \"\\/\n\U0001F600") for _ in range(rnd.randint(0, 10)))
for case in range(int(sys.argv[2])):
    used = set()
    tree = {}
    for _ in range(rnd.randint(0, 12)):
        tree[key(used)] = value(0)
    pairs = []
    old = list(tree)
    for _ in range(rnd.randint(1, 12)):
        if old and rnd.random() < 0.5:
            k = rnd.choice(old)
        elif pairs and rnd.random() < 0.2:
            k = rnd.choice(pairs)[0]
        else:
            k = key(used)
        pairs.append((k, value(0)))
    text = "{" + ",".join(json.dumps(k) + ":" + json.dumps(v) for k, v in pairs) + "}"
    want = dict(tree)
    want.update(json.loads(text))
    print(json.dumps({"tree": json.dumps(tree), "text": text, "want": json.dumps(want)}))
)PY"));
    std::string out;
    // The arguments are the seed and the number of cases; the fixed seed makes a failing case come
    // back on the next run.
    ASSERT_EQ(qortest::runCommand(std::string(qortest::kPython) + " " + script + " 20261216 300", &out), 0);
    qortest::RecordingPio pio;
    // No session runs here: packets are dispatched straight to the handlers, so the layer is
    // installed by hand and taken out again at the end.
    plovaInstallHandlerLayer(&ddxHandlerLayer());
    fWindowManager = WindowManager::SINGLE;
    std::istringstream lines(out);
    std::string line;
    int cases = 0;
    // json.dumps escapes newlines inside strings, so one line is exactly one case.
    while (std::getline(lines, line)) {
        cJSON* c = cJSON_Parse(line.c_str());
        ASSERT_NE(c, nullptr);
        const std::string tree = cJSON_GetObjectItem(c, "tree")->valuestring;
        const std::string text = cJSON_GetObjectItem(c, "text")->valuestring;
        cJSON* want = cJSON_Parse(cJSON_GetObjectItem(c, "want")->valuestring);
        SCOPED_TRACE(line);
        // Each case starts from its own tree, so nothing merged earlier carries over.
        XCONFIGsetRoot(cJSON_Parse(tree.c_str()));
        pio.requests.clear();
        qortest::dispatchPackets(pio.pio(), {pl::Writer().u8(0).text(text).packet(99)});
        EXPECT_TRUE(pio.requests.empty()) << "no screen key: no desktop description";
        const XconfigTree got = XCONFIGroot();
        ASSERT_TRUE(got);
        // The last argument makes key comparison case-sensitive. cJSON_Compare ignores the order
        // of members, so the key lists below check it, for the top level only.
        EXPECT_TRUE(cJSON_Compare(got.get(), want, 1)) << cfgText();
        std::vector<std::string> gotKeys, wantKeys;
        for (const cJSON* m = got->child; m; m = m->next) gotKeys.push_back(m->string);
        for (const cJSON* m = want->child; m; m = m->next) wantKeys.push_back(m->string);
        EXPECT_EQ(gotKeys, wantKeys);
        cJSON_Delete(want);
        cJSON_Delete(c);
        cases++;
    }
    // Guards against a loop that passes because the script printed too little.
    EXPECT_EQ(cases, 300);
    plovaInstallHandlerLayer(nullptr);
    KpzUtilSetLogLevel(savedLogLevel_);
}

}  // namespace
