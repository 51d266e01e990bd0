// The host display's preparation against a scripted host: the RENDER version cap, the
// format tables and their solid alpha pictures, the video-mode state, and answers that
// announce more than they hold (each counts as no answer for its step).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/host_responder.h"
#include "engine/desktop.h"
#include "prepare_fixture.h"
#include "proxy/display/host_state.h"
#include "proxy/display/resource_db.h"
#include "proxy/engine/engine_gui.h"
#include "proxy/engine/host_prepare.h"

using qorxtest::HostRequest;
using qorxtest::le16;
using qorxtest::le32;
using qorxtest::hostReply;
using qorxtest::RespondingHost;

namespace {

constexpr uint8_t kRender = 139;
constexpr uint8_t kVidMode = 153;

struct Format {
    uint32_t id;
    uint8_t depth;
    uint16_t rs, rm, gs, gm, bs, bm, as, am;
    uint32_t colormap = 0;
};

std::string formatBytes(const Format& f) {
    return le32(f.id) + std::string{1, char(f.depth)} + le16(0) + le16(f.rs) + le16(f.rm) + le16(f.gs) + le16(f.gm) +
           le16(f.bs) + le16(f.bm) + le16(f.as) + le16(f.am) + le32(f.colormap);
}

// A QueryPictFormats body: the formats, then one screen of depth 24 with the visuals
// given (visual, format pairs).  `claimFormats`, `claimScreens` and `claimVisuals`
// replace the counts announced (0: the true ones).
std::string pictFormats(const std::vector<Format>& formats, const std::vector<std::pair<uint32_t, uint32_t>>& visuals,
                        uint32_t claimFormats = 0, uint32_t claimScreens = 0, uint32_t claimVisuals = 0) {
    std::string b = le32(claimFormats ? claimFormats : uint32_t(formats.size())) + le32(claimScreens ? claimScreens : 1) +
                    le32(1) + le32(uint32_t(visuals.size())) + le32(0) + le32(0);
    for (const Format& f : formats) b += formatBytes(f);
    b += le32(1) + le32(formats.empty() ? 0 : formats[0].id);  // one depth, the fallback format
    b += std::string{char(24), 0} + le16(claimVisuals ? claimVisuals : uint32_t(visuals.size())) + le32(0);
    for (const auto& v : visuals) b += le32(v.first) + le32(v.second);
    return b;
}

const std::vector<Format> kFormats = {
    {0x20, 32, 16, 255, 8, 255, 0, 255, 24, 255},  // a8r8g8b8
    {0x21, 24, 16, 255, 8, 255, 0, 255, 0, 0},     // x8r8g8b8
    {0x22, 32, 0, 255, 8, 255, 16, 255, 24, 255},  // a8b8g8r8
    {0x23, 32, 8, 255, 16, 255, 24, 255, 0, 255},  // b8g8r8a8
    {0x24, 16, 11, 31, 5, 63, 0, 31, 0, 0},        // r5g6b5: not one the session names
    {0x25, 8, 0, 0, 0, 0, 0, 0, 0, 255},           // a8
    {0x26, 1, 0, 0, 0, 0, 0, 0, 0, 1},             // a1
    {0x27, 4, 0, 0, 0, 0, 0, 0, 0, 15},            // a4
    {0x28, 8, 0, 0, 0, 0, 0, 0, 0, 3},             // a2 in 8 bits
    {0x29, 8, 0, 0, 0, 0, 0, 0, 0, 255, 0x55},     // with a colormap: indexed, not direct
};

std::string renderAnswers(const HostRequest& q, const std::string& formats, uint32_t minorVersion = 11) {
    if (q.major == kRender && q.minor == 1) return hostReply(q.sequence, formats);
    if (q.major == kRender && q.minor == 0) return hostReply(q.sequence, le32(0) + le32(minorVersion));
    return RespondingHost::kDefault;
}

TEST(HostPrepareScripted, RenderVersionIsCappedAt255) {
    RespondingHost host;
    ASSERT_TRUE(host.ok());
    host.start([](const HostRequest& q) { return renderAnswers(q, pictFormats({}, {}), 300); });
    qorxtest::PreparedScripted prepared(host);
    EXPECT_EQ(xdt.supportRender, 1u);
    EXPECT_EQ(xdt.renderVersion.major, 0);
    EXPECT_EQ(xdt.renderVersion.minor, 255);
    // No formats and no screens: each table is only its end entry.
    ASSERT_NE(qorx::hostDirectFormats, nullptr);
    EXPECT_EQ(qorx::hostDirectFormats[0].format, 0u);
    EXPECT_EQ(qorx::hostIndexedFormats[0].format, 0u);
}

TEST(HostPrepareScripted, FormatTablesAndSolidAlphaPictures) {
    RespondingHost host;
    ASSERT_TRUE(host.ok());
    const std::string formats = pictFormats(kFormats, {{0x21, 0x21}, {0x22, 0x29}});
    host.start([&](const HostRequest& q) { return renderAnswers(q, formats); });
    {
        qorxtest::PreparedScripted prepared(host);
        // Accepted formats, filled from the last slot towards the first.
        struct Row {
            uint32_t code, format, depth, value;  // depth and value of the solid, 0 for none
        };
        const std::vector<Row> want = {
            {0x08012000, 0x28, 8, 255}, {0x04014000, 0x27, 4, 15}, {0x01011000, 0x26, 1, 1},
            {0x08018000, 0x25, 8, 255}, {0x20088888, 0x23, 0, 0}, {0x20038888, 0x22, 0, 0},
            {0x18020888, 0x21, 0, 0},   {0x20028888, 0x20, 0, 0},
        };
        ASSERT_NE(qorx::hostDirectFormats, nullptr);
        size_t n = 0;
        while (qorx::hostDirectFormats[n].format) n++;
        ASSERT_EQ(n, want.size());
        EXPECT_EQ(qorx::hostDirectFormats[n].code, 0u);
        ASSERT_TRUE(RespondingHost::sync(qorx::gpXio));
        const auto pixmaps = host.requests(53), fills = host.requests(70), changes = host.requests(56);
        const auto pictures = host.requests(kRender, 4);
        for (size_t i = 0; i < n; i++) {
            const qorx::HostPictFormat& e = qorx::hostDirectFormats[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(e.code, want[i].code);
            EXPECT_EQ(e.format, want[i].format);
            if (!want[i].depth) {
                EXPECT_EQ(e.solid, 0u);
                continue;
            }
            // The solid: a repeating picture of the format on a 1 x 1 pixmap of the
            // solid's depth, filled through a GC whose foreground is the value.
            const HostRequest* picture = nullptr;
            for (const HostRequest& p : pictures)
                if (p.u32(4) == e.solid) picture = &p;
            ASSERT_NE(picture, nullptr);
            EXPECT_EQ(picture->u32(12), e.format);
            EXPECT_EQ(picture->u32(16), 1u);
            EXPECT_EQ(picture->u32(20), 1u);
            const uint32_t pixmap = picture->u32(8);
            const HostRequest* made = nullptr;
            for (const HostRequest& p : pixmaps)
                if (p.u32(4) == pixmap) made = &p;
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->minor, want[i].depth);
            const HostRequest* fill = nullptr;
            for (const HostRequest& f : fills)
                if (f.u32(4) == pixmap) fill = &f;
            ASSERT_NE(fill, nullptr);
            const uint32_t gc = fill->u32(8);
            EXPECT_EQ(gc, static_cast<uint32_t>(xdt.scratchGC[want[i].depth]));
            // The last foreground given to that GC before the fill.
            uint32_t foreground = 0xFFFFFFFF;
            for (const HostRequest& c : changes)
                if (c.u32(4) == gc && c.u32(8) == 4 && c.sequence < fill->sequence) foreground = c.u32(12);
            EXPECT_EQ(foreground, want[i].value);
        }
        // One indexed entry per listed visual, in reverse order.
        ASSERT_NE(qorx::hostIndexedFormats, nullptr);
        EXPECT_EQ(qorx::hostIndexedFormats[0].code, 0x18040022u);
        EXPECT_EQ(qorx::hostIndexedFormats[0].format, 0x29u);
        EXPECT_EQ(qorx::hostIndexedFormats[1].code, 0x18040021u);
        EXPECT_EQ(qorx::hostIndexedFormats[2].format, 0u);
    }
}

// Answers whose counts run past their bytes count as no answer: the tables stay as
// they were (none here, or the previous ones on a second query).
TEST(HostPrepareScripted, FormatAnswersThatClaimTooMuchChangeNothing) {
    const std::vector<std::pair<uint32_t, uint32_t>> visuals = {{0x21, 0x21}, {0x22, 0x29}};
    const struct {
        const char* what;
        std::string answer;
    } rows[] = {
        {"formats", pictFormats(kFormats, visuals, uint32_t(kFormats.size()) + 1)},
        {"formats far beyond", pictFormats(kFormats, visuals, 0x40000000)},
        {"screens", pictFormats(kFormats, visuals, 0, 2)},
        {"visuals", pictFormats(kFormats, visuals, 0, 0, 3)},
        {"a screen without its bytes", le32(0) + le32(1) + std::string(16, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RespondingHost host;
        ASSERT_TRUE(host.ok());
        int queries = 0;
        const std::string good = pictFormats(kFormats, visuals);
        host.start([&](const HostRequest& q) {
            if (q.major == kRender && q.minor == 1) return hostReply(q.sequence, queries++ ? row.answer : good);
            return renderAnswers(q, good);
        });
        qorxtest::PreparedScripted prepared(host);
        const qorx::HostPictFormat* direct = qorx::hostDirectFormats;
        const qorx::HostPictFormat* indexed = qorx::hostIndexedFormats;
        ASSERT_NE(direct, nullptr);
        qorx::initHostRenderFormats(qorx::gpXio, kRender, 0, 142);
        EXPECT_EQ(qorx::hostDirectFormats, direct);
        EXPECT_EQ(qorx::hostIndexedFormats, indexed);
        EXPECT_EQ(qorx::hostDirectFormats[0].code, 0x08012000u);
    }
}

std::string modeLine(bool longForm, uint32_t clock, std::vector<uint16_t> h, uint16_t skew, std::vector<uint16_t> v,
                     uint32_t flags) {
    std::string b = le32(clock);
    for (uint16_t x : h) b += le16(x);
    b += longForm ? le32(skew) : le16(skew);
    for (uint16_t x : v) b += le16(x);
    b += longForm ? le32(0) : le16(0);
    b += le32(flags) + std::string(12, '\0') + le32(0);
    return b;
}

struct VidModeAnswers {
    uint16_t rampClaim = 0;     // 0: the true count
    uint8_t hsyncClaim = 0;
    uint32_t modeClaim = 0;
    std::string answer(const HostRequest& q) const {
        if (q.major != kVidMode) return RespondingHost::kDefault;
        const uint16_t s = q.sequence;
        switch (q.minor) {
        case 0: return hostReply(s, le16(2) + le16(2));
        case 16: return hostReply(s, le32(10000) + le32(22000) + le32(5000));
        case 19: return hostReply(s, le16(4));
        case 17: {
            std::string b = le16(rampClaim ? rampClaim : 3) + std::string(22, '\0');
            for (uint16_t v : {1, 2, 3, 10, 20, 30, 100, 200, 300}) b += le16(v);
            return hostReply(s, b);
        }
        case 11: return hostReply(s, le32(12) + le32(34));
        case 4: {
            std::string b = std::string{9, 6, char(hsyncClaim ? hsyncClaim : 2), 1} + std::string(20, '\0');
            b += le32(1000u << 16 | 5) + le32(2000u << 16 | 6) + le32(200u << 16 | 50);
            b += std::string("VendorXYZ") + std::string(3, '\0') + "ModelQ";
            return hostReply(s, b);
        }
        case 6: {
            std::string b = le32(modeClaim ? modeClaim : 2) + std::string(20, '\0');
            b += modeLine(true, 266950, {2048, 2200, 2424, 2800}, 0, {1536, 1537, 1540, 1589}, 6);
            b += modeLine(true, 25175, {640, 656, 752, 800}, 7, {480, 490, 492, 525}, 10);
            return hostReply(s, b);
        }
        case 1: {
            const std::string line = modeLine(false, 25175, {640, 656, 752, 800}, 7, {480, 490, 492, 525}, 10);
            return hostReply(s, line);
        }
        default: return RespondingHost::kDefault;
        }
    }
};

TEST(HostPrepareScripted, VideoModeState) {
    RespondingHost host;
    ASSERT_TRUE(host.ok());
    VidModeAnswers vm;
    host.start([&](const HostRequest& q) { return vm.answer(q); });
    qorxtest::PreparedScripted prepared(host);
    EXPECT_EQ(xdt.supportXF86VidMode, 1u);
    EXPECT_EQ(qorx::vidModeMajorVersion, 2u);
    EXPECT_FLOAT_EQ(qorx::scrn.gammaRed, 1.0f);
    EXPECT_FLOAT_EQ(qorx::scrn.gammaGreen, 2.2f);
    EXPECT_FLOAT_EQ(qorx::scrn.gammaBlue, 0.5f);
    // The ramp holds the larger of the two sizes; the answer's three of each colour.
    ASSERT_EQ(qorx::scrn.gammaRampSize, 4u);
    EXPECT_EQ(qorx::scrn.gammaRamp[2].red, 3);
    EXPECT_EQ(qorx::scrn.gammaRamp[0].green, 10);
    EXPECT_EQ(qorx::scrn.gammaRamp[1].blue, 200);
    EXPECT_EQ(qorx::scrn.gammaRamp[3].red, 0);
    EXPECT_EQ(qorx::scrn.viewportX, 12);
    EXPECT_EQ(qorx::scrn.viewportY, 34);
    EXPECT_EQ(qorx::scrn.programmableClock, 1);
    // The vendor's 9 bytes take 12 on the wire: the model follows at the next word.
    ASSERT_NE(qorx::scrn.monitor.vendor, nullptr);
    EXPECT_STREQ(qorx::scrn.monitor.vendor, "VendorXYZ");
    ASSERT_NE(qorx::scrn.monitor.model, nullptr);
    EXPECT_STREQ(qorx::scrn.monitor.model, "ModelQ");
    ASSERT_EQ(qorx::scrn.monitor.nHsync, 2);
    EXPECT_EQ(qorx::scrn.monitor.hsync[1].hi, 2000u);
    EXPECT_EQ(qorx::scrn.monitor.hsync[1].lo, 6u);
    ASSERT_EQ(qorx::scrn.monitor.nVrefresh, 1);
    EXPECT_EQ(qorx::scrn.monitor.vrefresh[0].hi, 200u);
    ASSERT_EQ(qorx::scrn.modeCount, 2u);
    EXPECT_EQ(qorx::scrn.modes[0].clock, 266950u);
    EXPECT_EQ(qorx::scrn.modes[0].vtotal, 1589u);
    EXPECT_EQ(qorx::scrn.modes[1].hskew, 7u);
    EXPECT_EQ(qorx::scrn.modes[1].flags, 10u);
    const qorx::DisplayModeRec& cur = qorx::scrn.currentMode;
    EXPECT_EQ(cur.clock, 25175u);
    EXPECT_EQ(cur.htotal, 800u);
    EXPECT_EQ(cur.hskew, 7u);
    EXPECT_EQ(cur.vdisplay, 480u);
    EXPECT_EQ(cur.flags, 10u);
    ASSERT_TRUE(RespondingHost::sync(qorx::gpXio));
    // SetClientVersion 2.2 goes first, without an answer.
    const auto version = host.requests(kVidMode, 14);
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].u16(4), 2);
    EXPECT_EQ(version[0].u16(6), 2);
}

TEST(HostPrepareScripted, VideoModeAnswersThatClaimTooMuch) {
    struct Row {
        const char* what;
        VidModeAnswers answers;
    };
    Row rows[] = {{"ramp", {}}, {"monitor", {}}, {"mode lines", {}}};
    rows[0].answers.rampClaim = 4;
    rows[1].answers.hsyncClaim = 9;
    rows[2].answers.modeClaim = 3;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RespondingHost host;
        ASSERT_TRUE(host.ok());
        host.start([&](const HostRequest& q) { return row.answers.answer(q); });
        qorxtest::PreparedScripted prepared(host);
        const bool ramp = row.answers.rampClaim == 0, monitor = row.answers.hsyncClaim == 0;
        const bool modes = row.answers.modeClaim == 0;
        EXPECT_EQ(qorx::scrn.gammaRampSize, ramp ? 4u : 0u);
        EXPECT_EQ(qorx::scrn.monitor.vendor != nullptr, monitor);
        EXPECT_EQ(qorx::scrn.monitor.nHsync, monitor ? 2 : 0);
        EXPECT_EQ(qorx::scrn.modeCount, modes ? 2u : 0u);
        // The other steps are not disturbed.
        EXPECT_EQ(qorx::scrn.currentMode.clock, 25175u);
        EXPECT_FLOAT_EQ(qorx::scrn.gammaGreen, 2.2f);
    }
}

// The extensions that the host lacks leave their flags clear; the others are kept
// with the opcodes, events and errors the host gave.
TEST(HostPrepareScripted, ExtensionsAsTheHostListsThem) {
    RespondingHost host({{"SHAPE", 129, 64, 0}, {"XKEYBOARD", 135, 85, 137}});
    ASSERT_TRUE(host.ok());
    host.start();
    qorxtest::PreparedScripted prepared(host);
    EXPECT_EQ(xdt.supportShape, 1u);
    EXPECT_EQ(xdt.supportXKB, 1u);
    EXPECT_EQ(xdt.supportRender | xdt.supportGlx | xdt.supportRandR | xdt.supportComposite | xdt.supportXinerama |
                  xdt.supportXF86VidMode | xdt.multiMonitor,
              0u);
    EXPECT_EQ(qorx::hostExt.shape.major, 129);
    EXPECT_EQ(qorx::hostExt.shape.first_event, 64);
    EXPECT_EQ(qorx::hostExt.xkb.first_error, 137);
    EXPECT_EQ(qorx::hostDirectFormats, nullptr);
    // The ShapeNotify handler reads and drops the event.
    EXPECT_NE(qorx::gpXio->event_handlers[64], nullptr);
    ASSERT_NE(xdt.hostExtensions, nullptr);
    EXPECT_STREQ(xdt.hostExtensions[0], "SHAPE");
    EXPECT_STREQ(xdt.hostExtensions[1], "XKEYBOARD");
    EXPECT_EQ(xdt.hostExtensions[2], nullptr);
}

}  // namespace

namespace {

// A broken host display ends the session with reason 0, unless an abort or the end
// of dispatch is under way already.
TEST(HostPrepareScripted, BrokenHostAbortsOnceNothingElseIs) {
    const struct {
        int32_t exception;
        bool aborts;
    } rows[] = {{0, true}, {1, false}, {2, false}, {4, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exception);
        RespondingHost host;
        ASSERT_TRUE(host.ok());
        host.start();
        qorxtest::PreparedScripted prepared(host);
        xdt.dispatchException = row.exception;
        xdt.aborted = 0;
        xdt.aborted_reason = -1;
        ASSERT_EQ(qorx::gpXio->sio.onbroken, &qorx::onbroken_hostx);
        qorx::gpXio->sio.onbroken(&qorx::gpXio->sio);
        EXPECT_EQ(xdt.aborted, row.aborts ? 1u : 0u);
        EXPECT_EQ(xdt.aborted_reason, row.aborts ? 0 : -1);
    }
}

}  // namespace
