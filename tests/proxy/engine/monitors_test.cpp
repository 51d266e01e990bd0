// The host monitor layout against a scripted host: RANDR 1.5 with the host's primary
// output, RANDR 1.2 (no primary known: the first becomes primary), a disabled CRTC,
// answers shorter than their fields, XINERAMA's screen list (QueryScreens) and its
// BadLength fallback, a host with neither extension; the pipelined queries go out
// before the one request that waits for them.  Then the monitor document and the
// monitor set of each window mode from the configuration.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "../fuzz/host_responder.h"
#include "engine/desktop.h"
#include "engine/window_cfg.h"
#include "engine/xconfig.h"
#include "prepare_fixture.h"
#include "proxy/display/desktop_changes.h"
#include "proxy/display/host_state.h"
#include "proxy/display/monitors.h"

namespace {

using qorxtest::HostRequest;
using qorxtest::hostReply;
using qorxtest::le16;
using qorxtest::le32;

// Major opcodes the scripted host compares requests with. 141 is 0x8d, the first byte of the
// QueryScreens request expected further down.
constexpr uint8_t kRandr = 140, kXinerama = 141;

// One CRTC as the host reports it. The position is signed because a monitor may lie left of or
// above the origin; it goes on the wire as 16 bits of two's complement.
struct Crtc {
    uint32_t id;
    int16_t x, y;
    uint16_t width, height;
    std::vector<uint32_t> outputs;
};
struct Output {
    uint32_t id, mmw, mmh;
};

// A RANDR host of the given version with these CRTCs and outputs.
struct RandrHost {
    uint32_t major = 1, minor = 5;
    std::vector<Crtc> crtcs;
    std::vector<Output> outputs;
    uint32_t primary = 0;
    // Makes each answer to the CRTC query stop after x, leaving out y, the size and the outputs.
    bool shortCrtcAnswers = false;

    // Plays the host for the RANDR tests. XINERAMA always gets error 1 (BadRequest), so a monitor
    // that turns up can only have come from RANDR; requests of other majors go to the default
    // host.
    std::string answer(const HostRequest& q) const {
        if (q.major == kXinerama) return qorxtest::hostError(q.sequence, 1, 0, kXinerama, q.minor);
        if (q.major != kRandr) return qorxtest::RespondingHost::kDefault;
        switch (q.minor) {
        case 0: return hostReply(q.sequence, le32(major) + le32(minor));
        case 8:
        // Both forms of the screen resources request share one reply layout, so either is served
        // here. The CRTC ids must come before the output ids, as the two counts split the list in
        // that order: 4 CRTCs and 3 outputs give 28 bytes of ids.
        case 25: {
            std::string ids;
            for (const Crtc& c : crtcs) ids += le32(c.id);
            for (const Output& o : outputs) ids += le32(o.id);
            // The body starts at reply byte 8: two timestamps, the counts at 16 and 18, no modes
            // and no names, then 8 bytes of padding, so that the ids begin at byte 32.
            return hostReply(q.sequence, le32(0) + le32(0) + le16(uint32_t(crtcs.size())) +
                                             le16(uint32_t(outputs.size())) + le16(0) + le16(0) +
                                             std::string(8, '\0') + ids);
        }
        case 9:
            // The request names its output in bytes 4 to 7, and the millimetres go at reply bytes
            // 16 and 20. An unknown id gets a reply without a body instead of an error.
            for (const Output& o : outputs)
                if (o.id == q.u32(4)) return hostReply(q.sequence, le32(0) + le32(0) + le32(o.mmw) + le32(o.mmh));
            return hostReply(q.sequence);
        case 20:
            for (const Crtc& c : crtcs) {
                if (c.id != q.u32(4)) continue;
                if (shortCrtcAnswers) return hostReply(q.sequence, le32(0) + le16(uint16_t(c.x)));
                std::string outs;
                for (uint32_t o : c.outputs) outs += le32(o);
                // x, y, width and height are at reply bytes 12 to 19, then a mode id, the
                // rotations and the two output counts. The CRTC's own outputs start at byte 32.
                return hostReply(q.sequence, le32(0) + le16(uint16_t(c.x)) + le16(uint16_t(c.y)) + le16(c.width) +
                                                 le16(c.height) + le32(77) + le16(1) + le16(1) +
                                                 le16(uint32_t(c.outputs.size())) + le16(0) + outs);
            }
            return hostReply(q.sequence);
        case 31: return hostReply(q.sequence, le32(primary));
        default: return std::string();
        }
    }
};

struct Mon {
    int x, y, width, height, mmw, mmh, primary;
    // Compares all seven fields, so a wrong millimetre or primary value fails a test just as a
    // wrong position does.
    bool operator==(const Mon&) const = default;
};
// Lets gtest print readable monitors when a comparison fails. It has to stay in the namespace of
// Mon to be found.
std::ostream& operator<<(std::ostream& o, const Mon& m) {
    return o << "{" << m.x << "," << m.y << " " << m.width << "x" << m.height << " " << m.mmw << "x" << m.mmh
             << (m.primary ? " primary" : "") << "}";
}

// Copies the monitors in the order the code under test left them, without sorting, so the tests
// check the order too.
std::vector<Mon> monitorsNow() {
    std::vector<Mon> out;
    for (int i = 0; i < xdt.xineramaMonitors; i++) {
        const XineramaScreenInfo& m = xdt.xineramaMonitor[i];
        out.push_back({m.x_org, m.y_org, m.width, m.height, m.widthMM, m.heightMM, m.primary});
    }
    return out;
}

// Names are compared exactly, and one that matches no extension leaves the list as it is.
std::vector<qorxtest::RespondedExtension> extensionsWithout(const std::vector<std::string>& names) {
    std::vector<qorxtest::RespondedExtension> out;
    for (const auto& x : qorxtest::xvfbLikeExtensions()) {
        bool drop = false;
        for (const std::string& n : names) drop |= x.name == n;
        if (!drop) out.push_back(x);
    }
    return out;
}

// Prepares a scripted host that answers with `respond` and runs the query.
std::vector<Mon> query(const qorxtest::RespondingHost::Responder& respond,
                       const std::vector<qorxtest::RespondedExtension>& extensions = qorxtest::xvfbLikeExtensions(),
                       std::vector<HostRequest>* seen = nullptr) {
    qorxtest::RespondingHost host(extensions);
    EXPECT_TRUE(host.ok());
    host.start(respond);
    qorxtest::PreparedScripted prepared(host);
    // Preparing the display already sends requests; this count lets `seen` begin with the first
    // one of the query itself.
    const size_t before = host.requests().size();
    qorx::queryHostMonitors();
    // The copy has to be taken before clearHostMonitors empties the list.
    std::vector<Mon> got = monitorsNow();
    qorx::clearHostMonitors();
    if (seen) {
        // The round trip ensures the host has read everything sent before it. Its own request is
        // then the last one recorded, which is why the copy below stops one short of the end.
        qorxtest::RespondingHost::sync(qorx::gpXio);
        std::vector<HostRequest> all = host.requests();
        seen->assign(all.begin() + long(before), all.end() - 1);
    }
    return got;
}

TEST(HostMonitors, RandrFindsTheActiveCrtcsWithTheirOutputsMillimetresAndPrimary) {
    RandrHost h;
    // CRTC 63 has no size and no outputs and must be dropped. CRTC 64 lists output 73 before 71
    // and is expected with 73's 0 x 0 millimetres, not 71's 510 x 290: the first output decides.
    h.crtcs = {{61, 0, 0, 1920, 1080, {71}}, {62, 1920, 0, 1280, 1024, {72}}, {63, 0, 0, 0, 0, {}},
               {64, -1280, 200, 1280, 800, {73, 71}}};
    h.outputs = {{71, 510, 290}, {72, 340, 270}, {73, 0, 0}};
    h.primary = 72;
    std::vector<HostRequest> seen;
    EXPECT_EQ(query([&](const HostRequest& q) { return h.answer(q); }, qorxtest::xvfbLikeExtensions(), &seen),
              (std::vector<Mon>{{0, 0, 1920, 1080, 510, 290, 0},
                                {1920, 0, 1280, 1024, 340, 270, 1},
                                {-1280, 200, 1280, 800, 0, 0, 0}}));
    // GetScreenResourcesCurrent, then every output and CRTC query, then the one
    // request that waits for their answers.
    std::vector<int> minors;
    for (const HostRequest& q : seen)
        if (q.major == kRandr) minors.push_back(q.minor);
    // Three output queries and four CRTC queries, the disabled CRTC included, since its state is
    // known only from its answer. No version request (minor 0) is among them.
    EXPECT_EQ(minors, (std::vector<int>{25, 9, 9, 9, 20, 20, 20, 20, 31}));
}

TEST(HostMonitors, RandrRows) {
    struct Row {
        const char* name;
        RandrHost host;
        std::vector<Mon> want;
    };
    RandrHost v12;
    v12.minor = 2;
    v12.crtcs = {{61, 0, 0, 800, 600, {71}}, {62, 800, 0, 1024, 768, {72}}};
    v12.outputs = {{71, 200, 150}, {72, 300, 220}};
    v12.primary = 72;  // never asked: 1.2 has no primary output
    RandrHost none = v12;
    // The CRTC still has a size of 800 x 600; having no outputs is enough to leave it out.
    none.crtcs = {{61, 0, 0, 800, 600, {}}};
    RandrHost cut = v12;
    cut.shortCrtcAnswers = true;
    RandrHost old = v12;
    old.minor = 1;  // too old: XINERAMA (answering nothing here) is tried instead
    const Row rows[] = {
        {"1.2: the first is primary", v12, {{0, 0, 800, 600, 200, 150, 1}, {800, 0, 1024, 768, 300, 220, 0}}},
        {"only a disabled CRTC", none, {}},
        {"CRTC answers too short for their fields", cut, {}},
        {"1.1", old, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<HostRequest> seen;
        EXPECT_EQ(query([&](const HostRequest& q) { return r.host.answer(q); }, qorxtest::xvfbLikeExtensions(), &seen),
                  r.want);
        for (const HostRequest& q : seen) {
            EXPECT_FALSE(q.major == kRandr && q.minor == 31);
            if (r.host.minor < 2) {
                EXPECT_NE(q.major, kRandr);
            }
        }
    }
}

// XINERAMA answers with a screen list to QueryScreens (minor 5); the request of
// minor 4 with the root is what is left for a host that refuses it with BadLength.
TEST(HostMonitors, XineramaScreenListAndItsFallback) {
    const auto noRandr = extensionsWithout({"RANDR"});
    auto screens = [](const HostRequest& q) -> std::string {
        if (q.major != kXinerama) return qorxtest::RespondingHost::kDefault;
        if (q.minor != 5) return std::string();
        // The count is 2, padding runs up to byte 32, then come 8 bytes per screen. 0xFFF6 read as
        // a signed 16-bit y is -10. The list carries no millimetres or primary mark, so 0 x 0 is
        // expected, with the first screen primary.
        return hostReply(q.sequence, le32(2) + std::string(20, '\0') + le16(0) + le16(0) + le16(1024) + le16(768) +
                                         le16(1024) + le16(0xFFF6) + le16(640) + le16(480));
    };
    std::vector<HostRequest> seen;
    EXPECT_EQ(query(screens, noRandr, &seen),
              (std::vector<Mon>{{0, 0, 1024, 768, 0, 0, 1}, {1024, -10, 640, 480, 0, 0, 0}}));
    ASSERT_EQ(seen.size(), 1u);
    // Major 141, minor 5, a length of one 4-byte unit. The explicit 4 keeps the trailing zero
    // byte, at which a plain C string would end.
    EXPECT_EQ(seen[0].bytes, std::string("\x8d\x05\x01\x00", 4));

    // A count that does not match the length gives nothing.
    auto wrong = [](const HostRequest& q) -> std::string {
        if (q.major != kXinerama) return qorxtest::RespondingHost::kDefault;
        // Three screens would need 24 bytes after the header, but only one record of 8 follows.
        return hostReply(q.sequence, le32(3) + std::string(20, '\0') + le16(0) + le16(0) + le16(10) + le16(10));
    };
    EXPECT_EQ(query(wrong, noRandr), std::vector<Mon>{});

    auto fallback = [](const HostRequest& q) -> std::string {
        if (q.major != kXinerama) return qorxtest::RespondingHost::kDefault;
        if (q.minor == 5) return qorxtest::hostError(q.sequence, 16, 0, kXinerama, 5);
        // The older request must be 8 bytes long: the 4-byte header and the root window.
        if (q.minor != 4 || q.bytes.size() != 8) return std::string();
        std::string body(4, '\0');  // bytes 8-11
        for (int i = 0; i < 3; i++) {
            std::string rec(28, '\0');
            // Fourteen bytes placed at offset 12 of a 28-byte record: x and y as 32 bits, the
            // width, two bytes of zero, the height. The third record has width 0 and must not
            // appear among the monitors.
            const std::string f = le32(uint32_t(i * 500)) + le32(7) + le16(i == 2 ? 0 : 500) + le16(0) + le16(400);
            rec.replace(12, f.size(), f);
            body += rec;
        }
        return hostReply(q.sequence, body);
    };
    EXPECT_EQ(query(fallback, noRandr),
              (std::vector<Mon>{{0, 7, 500, 400, 0, 0, 1}, {500, 7, 500, 400, 0, 0, 0}}));
}

TEST(HostMonitors, NeitherExtensionLeavesTheListEmpty) {
    std::vector<HostRequest> seen;
    EXPECT_EQ(query(nullptr, extensionsWithout({"RANDR", "XINERAMA"}), &seen), std::vector<Mon>{});
    // With neither extension the query must not send a single request.
    EXPECT_TRUE(seen.empty());
}

// ---- The monitor document and the monitor sets ------------------------------------------

struct MonitorsSet {
    // Installs a monitor list directly, without a host. The extra element keeps the allocation
    // from being of size zero when the list is empty.
    explicit MonitorsSet(const std::vector<XineramaScreenInfo>& list) {
        qorx::clearHostMonitors();
        xdt.multiMonitor = 1;
        xdt.xineramaMonitors = int32_t(list.size());
        xdt.xineramaMonitor = static_cast<XineramaScreenInfo*>(calloc(list.size() + 1, sizeof(XineramaScreenInfo)));
        for (size_t i = 0; i < list.size(); i++) xdt.xineramaMonitor[i] = list[i];
    }
    // Clears the configuration as well as the monitors, so a list set by one row cannot reach the
    // next.
    ~MonitorsSet() {
        qorx::clearHostMonitors();
        xdt.multiMonitor = 0;
        XCONFIGsetRoot(nullptr);
        XCONFIGload();
    }
};

TEST(HostMonitors, TheDocumentHasMillimetresOnlyWhenBothAreKnown) {
    // The second monitor has a width of 340 mm but a height of 0, so both keys must be missing.
    // "primary" is written only for the monitor that has it.
    MonitorsSet set({{0, 0, 1920, 1080, 510, 290, 0}, {-1280, 0, 1280, 1024, 340, 0, 1}});
    cJSON* doc = qorx::jsonHostMonitors();
    char* text = cJSON_PrintUnformatted(doc);
    EXPECT_STREQ(text, R"([{"x":0,"y":0,"width":1920,"height":1080,"widthMM":510,"heightMM":290},)"
                       R"({"x":-1280,"y":0,"width":1280,"height":1024,"primary":true}])");
    cJSON_free(text);
    cJSON_Delete(doc);
}

TEST(HostMonitors, MonitorSetsOfTheWindowModes) {
    const XineramaScreenInfo plain{0, 0, 100, 100, 0, 0, 0}, primary{100, 0, 100, 100, 0, 0, 1};
    struct Row {
        const char* name;
        std::vector<XineramaScreenInfo> monitors;
        int mode;
        int use;
        const char* config;  // the list under "MonitorToUse"
        int wantUse;
        uint32_t wantMask;
    };
    // Monitor n of a list is bit n - 1 of the mask: [2,3] gives 0b110. If a listed monitor does
    // not exist, as 3 of two, the choice becomes all present ones, 0b11. With "not primary" on a
    // single monitor, mode 1 falls back to that monitor and mode 0 to use 2 with an empty mask.
    const Row rows[] = {
        {"[2, 3] of three", {plain, primary, plain}, 1, 0, "[2,3]", 0, 0b110},
        {"[2, 3] of two", {plain, primary}, 1, 0, "[2,3]", 1, 0b11},
        {"[] selects all", {plain, primary, plain}, 1, 0, "[]", 1, 0xFFFFFFFF},
        {"items outside 1-32 name nothing", {plain, primary, plain}, 1, 0, "[0,33,-1,\"2\",1.5,3]", 0, 0b100},
        {"true counts as 1", {plain, primary}, 1, 0, "[true,false]", 0, 0b1},
        {"a list but no key", {plain, primary}, 0, 0, nullptr, 2, 0xFFFFFFFF},
        {"[2] in single-window mode of one: primary, the list kept", {primary}, 0, 0, "[2]", 2, 0b10},
        {"all", {plain, primary}, 1, 1, nullptr, 1, 0xFFFFFFFF},
        {"primary", {plain, primary, plain}, 1, 2, nullptr, 2, 0b010},
        {"not primary", {plain, primary, plain}, 1, 3, nullptr, 3, 0b101},
        {"not primary on one monitor", {primary}, 1, 3, nullptr, 1, 0b1},
        {"not primary on one monitor, single window", {primary}, 0, 3, nullptr, 2, 0},
        {"no monitors known", {}, 1, 2, nullptr, 2, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        MonitorsSet set(r.monitors);
        if (r.config) {
            const std::string key = r.mode == 1 ? "MonitorToUse" : "SWMMonitorToUse";
            XCONFIGsetRoot(cJSON_Parse(("{\"" + key + "\":" + r.config + "}").c_str()));
            XCONFIGload();
        }
        // selectHostMonitors reads this value and may replace it, and cfg outlives the row, so it
        // is set anew each time.
        cfg.mode[r.mode].UseAllMonitors = r.use;
        qorx::selectHostMonitors(r.mode, r.mode == 1 ? "MonitorToUse" : "SWMMonitorToUse");
        EXPECT_EQ(cfg.mode[r.mode].UseAllMonitors, r.wantUse);
        EXPECT_EQ(cfg.mode[r.mode].MonitorMask, r.wantMask);
        EXPECT_EQ(cfg.sysMonitorCount, int32_t(r.monitors.size()));
        // One bit per known monitor: three give 0b111, none gives 0.
        EXPECT_EQ(cfg.sysMonitorMask, (1u << r.monitors.size()) - 1);
        EXPECT_EQ(qorx::lastSelectedMonitorMode, r.mode);
    }
}

}  // namespace
