// MatchVisuals (slot 101 of qorcx's table) on prepared Xvfb hosts of depth 24, 16 and
// 8 (PseudoColor), with xcb's view of the same screens as the reference: the host's
// root visual to the first remote visual of its kind, then visuals no other remote
// visual has, then a shared one; the unmatched trace; the tables emptied by a later
// MatchVisuals; a payload below one record; the overlay visuals set on the root by
// xcb reported with mapped ids; the status and mapping messages around the device
// description; and session pixels converted into the host's channel masks.
#include <gtest/gtest.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "../display/debug_capture.h"
#include "engine/desktop.h"
#include "engine/pio.h"
#include "engine/plova_handlers.h"
#include "prepare_fixture.h"
#include "proxy/display/visual_map.h"
#include "proxy/display/xio_connection.h"
#include "proxy/engine/qorx_handlers.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "../display/visual_records.h"
#include "support/xvfb_server.h"

namespace {

namespace pl = qortest::plova;

enum : uint16_t { kStaticGray, kGrayScale, kStaticColor, kPseudoColor, kTrueColor, kDirectColor };

struct HostVisual {
    uint32_t id;
    uint8_t cls, depth;
    uint16_t entries;
    uint32_t red, green, blue;
};

// The root visual and every visual of screen 0, in the set-up's order, as xcb has them.
struct XcbScreen {
    uint32_t rootVisual = 0;
    std::vector<HostVisual> visuals;
    // The host connection keeps, of the root depth, the visuals with the root
    // visual's masks; only those can be matched.
    bool kept(const HostVisual& v) const {
        const HostVisual* r = find(rootVisual);
        return r && (v.depth != r->depth || (v.red == r->red && v.green == r->green && v.blue == r->blue));
    }
    // The kept visuals of one kind, in order.
    std::vector<uint32_t> ofKind(uint8_t depth, uint8_t cls, uint16_t entries) const {
        std::vector<uint32_t> out;
        for (const HostVisual& v : visuals)
            if (v.depth == depth && v.cls == cls && v.entries == entries && kept(v)) out.push_back(v.id);
        return out;
    }
    const HostVisual* find(uint32_t id) const {
        for (const HostVisual& v : visuals)
            if (v.id == id) return &v;
        return nullptr;
    }
};

XcbScreen readScreen(const std::string& display) {
    XcbScreen out;
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return out;
    }
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    out.rootVisual = s->root_visual;
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            out.visuals.push_back({v.data->visual_id, v.data->_class, d.data->depth, v.data->colormap_entries,
                                   v.data->red_mask, v.data->green_mask, v.data->blue_mask});
    xcb_disconnect(c);
    return out;
}

using Remote = qorxtest::RemoteVisual;
using qorxtest::visualRecords;

// The minor of each message, with the code of a code-and-value message.
std::vector<std::string> minors(const std::vector<pl::Bytes>& sent) {
    std::vector<std::string> out;
    for (const pl::Bytes& b : sent) {
        if (b.size() < 2) continue;
        std::string m = std::to_string(b[1]);
        if (b[1] == 38 && b.size() >= 6) m += "/" + std::to_string(b[4] | b[5] << 8);
        out.push_back(m);
    }
    return out;
}

// A screen of the tests: its depth, and whether GLX (with its many visuals) is on.
struct ScreenKind {
    int depth;
    bool glx;
};
void PrintTo(const ScreenKind& k, std::ostream* os) { *os << "depth " << k.depth << (k.glx ? "" : " without GLX"); }

// One Xvfb per kind of screen for the whole program, started on first use.
qortest::XvfbServer* xvfbOf(const ScreenKind& k) {
    static std::map<std::pair<int, bool>, std::unique_ptr<qortest::XvfbServer>> servers;
    auto& x = servers[{k.depth, k.glx}];
    if (!x) {
        x = std::make_unique<qortest::XvfbServer>();
        std::vector<std::string> args = {"-noreset", "-screen", "0", "640x480x" + std::to_string(k.depth)};
        if (!k.glx) args.insert(args.end(), {"-extension", "GLX"});
        if (!x->start(args)) return nullptr;
    }
    return x.get();
}

class MatchVisuals : public ::testing::TestWithParam<ScreenKind> {
protected:
    void SetUp() override {
        xvfb_ = xvfbOf(GetParam());
        ASSERT_NE(xvfb_, nullptr);
        screen_ = readScreen(xvfb_->display());
        ASSERT_FALSE(screen_.visuals.empty());
        prepared_ = std::make_unique<qorxtest::PreparedDisplay>(xvfb_->display());
        ASSERT_TRUE(prepared_->ok) << prepared_->error;
        qorx::qorxInstallHandlerLayer();
        pthread_rwlock_wrlock(&pioLock);
        savedShared_ = SharedPio;
        SharedPio = pio_.pio();
        pthread_rwlock_unlock(&pioLock);
        savedOverlay_ = xdt.requestOverlay;
        xdt.requestOverlay = 0;
    }
    void TearDown() override {
        xdt.requestOverlay = savedOverlay_;
        pthread_rwlock_wrlock(&pioLock);
        SharedPio = savedShared_;
        pthread_rwlock_unlock(&pioLock);
        plovaInstallHandlerLayer(nullptr);
        prepared_.reset();
    }
    static int depth() { return GetParam().depth; }
    // Dispatches MatchVisuals; the messages it sent are in pio_.requests.
    void match(const pl::Bytes& payload) {
        pio_.requests.clear();
        qortest::dispatchPackets(pio_.pio(), {{101, payload}});
    }

    qortest::XvfbServer* xvfb_ = nullptr;
    XcbScreen screen_;
    std::unique_ptr<qorxtest::PreparedDisplay> prepared_;
    qortest::RecordingPio pio_;
    PioPtr savedShared_ = nullptr;
    unsigned savedOverlay_ = 0;
};

const HostVisual& rootOf(const XcbScreen& s) {
    static const HostVisual none{};
    const HostVisual* v = s.find(s.rootVisual);
    return v ? *v : none;
}

TEST_P(MatchVisuals, RootFirstThenUnusedThenShared) {
    const HostVisual root = rootOf(screen_);
    ASSERT_NE(root.id, 0u);
    const std::vector<uint32_t> kind = screen_.ofKind(root.depth, root.cls, root.entries);
    ASSERT_FALSE(kind.empty());
    // One more remote visual of the root's kind than the host has: the last one shares
    // the first host visual of that kind (after the root went first, that is the first
    // in the host's order).
    std::vector<Remote> remote;
    // A remote visual of another kind first: it does not take the root visual.
    const std::vector<uint32_t> direct = screen_.ofKind(root.depth, kDirectColor, root.entries);
    remote.push_back({0x500, kDirectColor, root.entries, root.depth});
    for (size_t i = 0; i <= kind.size(); i++) remote.push_back({uint32_t(0x600 + i), root.cls, root.entries, root.depth});
    match(visualRecords(remote));

    EXPECT_EQ(qorx::visualRemoteToHost(0x500), direct.empty() ? 0u : direct[0]);
    EXPECT_EQ(qorx::visualRemoteToHost(0x600), root.id) << "rule a: the root visual to the first of its kind";
    std::vector<uint32_t> rest;
    for (uint32_t id : kind)
        if (id != root.id) rest.push_back(id);
    for (size_t i = 0; i < rest.size(); i++)
        EXPECT_EQ(qorx::visualRemoteToHost(uint32_t(0x601 + i)), rest[i]) << "rule b, remote " << i + 1;
    EXPECT_EQ(qorx::visualRemoteToHost(uint32_t(0x600 + kind.size())), kind[0]) << "rule c: shared";
    EXPECT_EQ(qorx::visualHostToRemote(kind[0]), kind[0] == root.id ? 0x600u : 0x601u)
        << "the host visual keeps the first remote visual it got";
    EXPECT_EQ(qorx::visualHostToRemote(root.id), 0x600u);
    EXPECT_EQ(qorx::visualMapper.remoteToHost->count, direct.empty() ? kind.size() + 1 : kind.size() + 2);
}

TEST_P(MatchVisuals, UnmatchedVisualsAreTracedByClassAndDepth) {
    const HostVisual root = rootOf(screen_);
    DebugCapture capture;
    unPrintMask |= TRACE_DEBUG | TRACE_RESOURCE;
    match(visualRecords({{0x700, root.cls, root.entries, root.depth},
                         {0x701, kStaticGray, 2, 30},
                         {0x702, 9, 256, root.depth}}));
    EXPECT_EQ(qorx::visualRemoteToHost(0x701), 0u);
    EXPECT_EQ(qorx::visualRemoteToHost(0x702), 0u);
    char mapped[96];
    snprintf(mapped, sizeof mapped, "    700 -> %x (%d:%s)\n", root.id, root.depth,
             root.cls == kTrueColor ? "TrueColor" : "PseudoColor");
    EXPECT_NE(captured.find("MatchVisuals:\n"), std::string::npos);
    EXPECT_NE(captured.find(mapped), std::string::npos) << captured;
    char resource[64];
    snprintf(resource, sizeof resource, "Visual mapping: Plova 0x700 -> X 0x%x\n", root.id);
    EXPECT_NE(captured.find(resource), std::string::npos) << captured;
    EXPECT_NE(captured.find("unmatch visuals:\n    0x701 (StaticGray planes=30)\n    0x702 (Unknown planes=" +
                            std::to_string(root.depth) + ")\n"),
              std::string::npos)
        << captured;

    // One unmatched visual: the heading without the plural.
    captured.clear();
    match(visualRecords({{0x703, kGrayScale, 4, 2}}));
    EXPECT_NE(captured.find("unmatch visual:\n    0x703 (GrayScale planes=2)\n"), std::string::npos) << captured;
}

TEST_P(MatchVisuals, LaterMatchStartsFromEmptyTablesAndShortPayloadsMapNothing) {
    const HostVisual root = rootOf(screen_);
    match(visualRecords({{0x800, root.cls, root.entries, root.depth}}));
    ASSERT_EQ(qorx::visualRemoteToHost(0x800), root.id);

    // A payload that ends inside its second record: one visual.
    pl::Bytes partial = visualRecords({{0x801, root.cls, root.entries, root.depth}, {0x802, root.cls, root.entries, root.depth}});
    partial.resize(48 + 20);
    match(partial);
    EXPECT_EQ(qorx::visualRemoteToHost(0x800), 0u) << "the earlier mapping is gone";
    EXPECT_EQ(qorx::visualRemoteToHost(0x801), root.id);
    EXPECT_EQ(qorx::visualRemoteToHost(0x802), 0u);

    for (size_t size : {size_t(0), size_t(47)}) {
        SCOPED_TRACE(size);
        pl::Bytes shortPayload = visualRecords({{0x803, root.cls, root.entries, root.depth}});
        shortPayload.resize(size);
        match(shortPayload);
        EXPECT_EQ(qorx::visualMapper.remoteToHost->count, 0u);
        EXPECT_EQ(qorx::visualMapper.hostToRemote->count, 0u);
        EXPECT_EQ(qorx::visualHostToRemote(root.id), 0u);
        EXPECT_EQ(qortest::lastErrorResult(pio_.requests), 0);
        EXPECT_EQ(minors(pio_.requests), (std::vector<std::string>{"38/8", "84", "84", "61", "62", "59", "60", "38/9"}));
        ASSERT_FALSE(pio_.requests.empty());
        EXPECT_EQ(pio_.requests.front(), (pl::Bytes{128, 38, 2, 0, 8, 0, 0, 0}));
        EXPECT_EQ(pio_.requests.back(), (pl::Bytes{128, 38, 2, 0, 9, 0, 0, 0}));
    }
}

TEST_P(MatchVisuals, DepthsRulesOfEachScreen) {
    // Rows over what each Xvfb offers: at depth 8 one visual of each class (the
    // PseudoColor root among them), at 16 and 24 a TrueColor root with many TrueColor
    // visuals of its kind and one DirectColor.
    const HostVisual root = rootOf(screen_);
    std::vector<Remote> remote;
    std::vector<uint32_t> expected;
    uint32_t id = 0x900;
    for (uint16_t cls = kStaticGray; cls <= kDirectColor; cls++) {
        for (const HostVisual& v : screen_.visuals) {
            if (v.depth != root.depth || v.cls != cls) continue;
            remote.push_back({id++, cls, v.entries, v.depth});
            if (!screen_.kept(v))
                expected.push_back(0);
            else
                expected.push_back(v.cls == root.cls && v.entries == root.entries ? root.id : v.id);
            break;
        }
    }
    match(visualRecords(remote));
    for (size_t i = 0; i < remote.size(); i++)
        EXPECT_EQ(qorx::visualRemoteToHost(remote[i].id), expected[i]) << "class " << remote[i].cls;
    if (depth() == 8) {
        EXPECT_EQ(remote.size(), 6u) << "every class at depth 8";
    }
}

TEST_P(MatchVisuals, OverlayVisualsSetByXcbAreReportedWithRemoteIds) {
    prepared_.reset();
    const HostVisual root = rootOf(screen_);
    {
        xcb_connection_t* c = xcb_connect(xvfb_->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const char name[] = "SERVER_OVERLAY_VISUALS";
        xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
        ASSERT_NE(a, nullptr);
        const uint32_t data[8] = {root.id, 1, 0xABCDEF01u, 1, 0x7777, 2, 5, 0xFE};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, a->atom, a->atom, 32, 8, data);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        free(a);
        xcb_disconnect(c);
    }
    prepared_ = std::make_unique<qorxtest::PreparedDisplay>(xvfb_->display());
    ASSERT_TRUE(prepared_->ok);
    ASSERT_NE(xdt.serverOverlayVisuals, nullptr);

    const pl::Bytes payload = visualRecords({{0xA00, root.cls, root.entries, root.depth}});
    match(payload);
    EXPECT_EQ(minors(pio_.requests).front(), "38/8") << "no overlay message unless asked for";

    xdt.requestOverlay = 1;
    match(payload);
    ASSERT_FALSE(pio_.requests.empty());
    const pl::Bytes& m = pio_.requests.front();
    const pl::Bytes expected = {128, 55, 7, 0, 2, 0, 0, 0,
                                0x00, 0x0A, 0, 0, 1, 0x01, 0xEF, 0xCD, 0xAB, 1,
                                0, 0, 0, 0, 2, 5, 0, 0, 0, 0xFE};
    EXPECT_EQ(pl::hex(m), pl::hex(expected));
    EXPECT_EQ(minors(pio_.requests)[1], "38/8") << "the overlay message comes before the device description";

    // Remove the property again for the other tests of this Xvfb.
    prepared_.reset();
    xcb_connection_t* c = xcb_connect(xvfb_->display().c_str(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 22, "SERVER_OVERLAY_VISUALS"), nullptr);
    if (a) xcb_delete_property(c, s->root, a->atom);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    free(a);
    xcb_disconnect(c);
    free(xdt.serverOverlayVisuals);
    xdt.serverOverlayVisuals = nullptr;
}

TEST_P(MatchVisuals, SessionPixelsLandInTheHostsChannelMasks) {
    const HostVisual root = rootOf(screen_);
    qorx::chooseHostVisual(qorx::gpXio);
    if (root.cls != kTrueColor) {
        // No TrueColor layout: pixels pass unchanged.
        EXPECT_EQ(qorx::pixelToHost(0xFF0000, depth()), 0xFF0000u);
        return;
    }
    // The red, green and blue of 0xRRGGBB each fill exactly their own mask (a
    // depth-16 0xFF0000 is 0xF800: red must not swap with blue).
    EXPECT_EQ(qorx::pixelToHost(0xFF0000, depth()), root.red);
    EXPECT_EQ(qorx::pixelToHost(0x00FF00, depth()), root.green);
    EXPECT_EQ(qorx::pixelToHost(0x0000FF, depth()), root.blue);
    EXPECT_EQ(qorx::pixelToHost(0xFFFFFF, depth()), root.red | root.green | root.blue);
    if (depth() == 16) {
        EXPECT_EQ(qorx::pixelToHost(0xFF0000, 16), 0xF800u);
        EXPECT_EQ(qorx::pixelToHost(0x0000FF, 16), 0x001Fu);
    }
}

// Without GLX a depth-24 Xvfb has one TrueColor visual of depth 24, its root visual:
// two remote visuals of that kind share it.
INSTANTIATE_TEST_SUITE_P(Depths, MatchVisuals,
                         ::testing::Values(ScreenKind{24, true}, ScreenKind{16, true}, ScreenKind{8, true},
                                           ScreenKind{24, false}),
                         [](const ::testing::TestParamInfo<ScreenKind>& i) {
                             return "depth" + std::to_string(i.param.depth) + (i.param.glx ? "" : "_noglx");
                         });

}  // namespace
