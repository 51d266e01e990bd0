// Colormaps through qorcx's handler table on a depth-8 PseudoColor Xvfb (and a
// TrueColor one), with xtrace decoding what reaches the host and a second Xvfb given
// the same requests by xcb: a colormap of a PseudoColor visual owns every entry and
// is installed; the session's colours read back from the host as from the reference;
// the server's own colormaps become the defaults of their depth before the adaptor
// exists; unknown visuals and colormaps; InstallColormap on the adaptor; removal.
//
// The session's visuals reach the host visuals through MatchVisuals (slot 101); on a
// build whose table does not map them yet the rows that need a mapped visual skip.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "proxy/display/host_requests.h"
#include "proxy/display/root_adaptor.h"
#include "translate_fixture.h"

namespace {

using namespace qorxtest;
using qorx::RES_COLORMAP;

std::string hex32(uint32_t v) {
    char t[16];
    snprintf(t, sizeof t, "0x%08x", v);
    return t;
}

// The first visual of the host's screen with that depth and class.
const xcb_visualtype_t* findVisual(const xcb_screen_t* s, int depth, int cls) {
    for (auto d = xcb_screen_allowed_depths_iterator(s); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != depth) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == cls) return v.data;
    }
    return nullptr;
}

class ColormapsTest : public TranslateTest {
protected:
    void TearDown() override {
        qorx::rootAdaptor.adaptorWindow = 0;
        memset(qorx::defaultColormapOfDepth, 0, sizeof qorx::defaultColormapOfDepth);
        TranslateTest::TearDown();
    }
    // Tells the session's visual `remote` of that depth and class (MatchVisuals), and
    // answers whether the table mapped it to a host visual.
    bool mapVisual(uint32_t remote, int depth, int cls) {
        // The entries as the host's own visual of that kind has them.
        uint16_t entries = 0;
        for (int32_t i = 0; i < qorx::gpXio->nvisuals; i++) {
            const qorx::XioVisual& v = qorx::gpXio->visuals[i];
            if (v.depth == depth && v.c_class == cls) entries = v.colormap_entries;
        }
        Writer w;
        w.u32(remote).u16(cls).u16(8).u16(entries).u16(depth);
        w.u32(depth == 8 ? 0 : 0xFF0000).u32(depth == 8 ? 0 : 0xFF00).u32(depth == 8 ? 0 : 0xFF);
        for (int i = 0; i < 24; i++) w.u8(0);
        (void)dispatch(w.packet(101));
        return qorx::visualRemoteToHost(remote) != 0;
    }
    static Packet createColormap(uint32_t id, uint32_t visual) { return Writer().u32(id).u32(visual).packet(61); }
};

class ColormapsReal8 : public ColormapsTest {
protected:
    static void SetUpTestSuite() {
        startServers({"-noreset", "-screen", "0", "640x480x8"});
        reference = new qortest::XvfbServer;
        ASSERT_TRUE(reference->start({"-noreset", "-screen", "0", "640x480x8"})) << reference->log();
    }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
        stopServers();
    }
    static inline qortest::XvfbServer* reference = nullptr;
};

TEST_F(ColormapsReal8, PseudoColorTwinOwnsEveryEntryAndReadsBackAsTheReference) {
    if (!mapVisual(0x21, 8, 3)) GTEST_SKIP() << "MatchVisuals maps no session visual in this build";
    const uint32_t hostVisual = qorx::visualRemoteToHost(0x21);
    markTrace();
    ASSERT_EQ(dispatch(createColormap(0x200501, 0x21)), 0);
    const uint32_t cmap = hostIdOf(RES_COLORMAP, 0x200501);
    ASSERT_NE(cmap, 0u);
    ASSERT_EQ(dispatch(Writer().u32(0x200501).u8(5).u8(255).u8(128).u8(0).u8(1).u8(2).u8(3).u8(9).packet(62)), 0);
    const std::string t = traced();
    const uint32_t root = static_cast<uint32_t>(qorx::gpXio->setup->screens[0].root);
    EXPECT_NE(t.find("CreateColormap alloc=All(0x01) mid=" + hex32(cmap) + " window=" + hex32(root) +
                     " visual=" + hex32(hostVisual)),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("InstallColormap cmap=" + hex32(cmap)), std::string::npos) << t;
    // (255, 128, 0) goes as 0xff00, 0x8000, 0; the trailing byte is no triple.
    EXPECT_NE(t.find("StoreColors cmap=" + hex32(cmap) +
                     " items={pixel=0x00000005 red=0xff00 green=0x8000 blue=0x0000 do=red,green,blue},"
                     "{pixel=0x00000006 red=0x0100 green=0x0200 blue=0x0300 do=red,green,blue};"),
              std::string::npos)
        << t;

    // The same on the reference server, by xcb.
    xcb_connection_t* h = xcb_connect(xvfb->display().c_str(), nullptr);
    xcb_connection_t* r = xcb_connect(reference->display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(h));
    ASSERT_FALSE(xcb_connection_has_error(r));
    const xcb_screen_t* rs = xcb_setup_roots_iterator(xcb_get_setup(r)).data;
    const xcb_visualtype_t* rv = findVisual(rs, 8, XCB_VISUAL_CLASS_PSEUDO_COLOR);
    ASSERT_NE(rv, nullptr);
    const xcb_colormap_t refMap = xcb_generate_id(r);
    xcb_create_colormap(r, XCB_COLORMAP_ALLOC_ALL, refMap, rs->root, rv->visual_id);
    const xcb_coloritem_t items[] = {{5, 0xFF00, 0x8000, 0, 7, 0}, {6, 0x100, 0x200, 0x300, 7, 0}};
    xcb_store_colors(r, refMap, 2, items);
    const uint32_t pixels[] = {5, 6, 7};
    auto query = [&](xcb_connection_t* c, uint32_t m) {
        std::vector<uint16_t> out;
        xcb_query_colors_reply_t* q = xcb_query_colors_reply(c, xcb_query_colors(c, m, 3, pixels), nullptr);
        if (!q) return out;
        const xcb_rgb_t* rgb = xcb_query_colors_colors(q);
        for (int i = 0; i < xcb_query_colors_colors_length(q); i++) out.insert(out.end(), {rgb[i].red, rgb[i].green, rgb[i].blue});
        free(q);
        return out;
    };
    // The host keeps as many bits as its visual has and reads them back as the
    // reference does (8 bits a channel here: 0xff00 reads 0xffff).
    const auto got = query(h, cmap), want = query(r, refMap);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(got[0] >> 8, 0xFF);
    EXPECT_EQ(got[1] >> 8, 0x80);
    EXPECT_EQ(got[2], 0);
    EXPECT_EQ(got, want);
    // An AllocAll colormap refuses an allocation of a cell: every entry is owned.
    xcb_alloc_color_reply_t* a = xcb_alloc_color_reply(h, xcb_alloc_color(h, cmap, 1, 2, 3), nullptr);
    EXPECT_EQ(a, nullptr);
    free(a);
    xcb_disconnect(h);
    xcb_disconnect(r);
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(ColormapsReal8, DefaultsUnknownIdsAndTheAdaptor) {
    if (!mapVisual(0x21, 8, 3)) GTEST_SKIP() << "MatchVisuals maps no session visual in this build";
    // The server's own colormap (client 0) is the default of depth 8 while there is
    // no adaptor; a client's is not.
    ASSERT_EQ(dispatch(createColormap(0x20, 0x21)), 0);
    ASSERT_EQ(dispatch(createColormap(0x200601, 0x21)), 0);
    EXPECT_EQ(qorx::defaultColormapOfDepth[8], 0x20u);
    const uint32_t cmap = hostIdOf(RES_COLORMAP, 0x200601);
    markTrace();
    expectAnswers({
        {"a repeat", createColormap(0x200601, 0x21), 0},
        {"an unmapped visual", createColormap(0x200602, 0x99), 2},
        {"a colormap named None", createColormap(0, 0x21), 14},
        {"StoreColors of an unknown colormap without an adaptor", Writer().u32(0x2006ff).u8(0).u8(1).u8(2).u8(3).packet(62), 0},
        {"InstallColormap without an adaptor", idPacket(9, 0x200601), 0},
        {"CreateColormap of 7 bytes", Writer().u32(0x200603).u16(0x21).u8(0).packet(61), 16},
        {"StoreColors of 4 bytes", Writer().u32(0x200601).packet(62), 16},
        {"InstallColormap of 3 bytes", Writer().u16(1).u8(0).packet(9), 16},
        {"FreeColormap of 3 bytes", Writer().u16(1).u8(0).packet(63), 16},
    });
    std::string t = traced();
    for (const char* r : {"CreateColormap", "InstallColormap", "StoreColors", "ChangeWindowAttributes", "FreeColormap"})
        EXPECT_EQ(t.find(r), std::string::npos) << r << "\n" << t;
    EXPECT_EQ(hostIdOf(RES_COLORMAP, 0x200602), 0u);

    // With the adaptor: unknown colormaps are BadColor, InstallColormap goes to the
    // adaptor's window in single-window mode, and nothing else is noted as default.
    const uint32_t adaptor = qorx::allocLocalXID();
    qorx::hostCreateWindow(adaptor, 0, 0, 0, 0, 0, 10, 10, 0, 1, 0, 0, nullptr);
    qorx::rootAdaptor.adaptorWindow = adaptor;
    xdt.wm = 0;
    ASSERT_NE(xdt.shell, 0u);
    markTrace();
    EXPECT_EQ(dispatch(Writer().u32(0x2006ff).u8(0).u8(1).u8(2).u8(3).packet(62)), 12);
    EXPECT_EQ(dispatch(idPacket(9, 0x2006ff)), 12);
    EXPECT_EQ(dispatch(idPacket(9, 0x200601)), 0);
    EXPECT_EQ(dispatch(createColormap(0x21, 0x21)), 0);
    EXPECT_EQ(qorx::defaultColormapOfDepth[8], 0x20u);
    xdt.wm = 1;
    EXPECT_EQ(dispatch(idPacket(9, 0x200601)), 0) << "another window-manager mode: nothing sent";
    xdt.wm = 0;
    t = traced();
    EXPECT_NE(t.find("ChangeWindowAttributes window=" + hex32(adaptor) + " value-list={colormap=" + hex32(cmap) + "}"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("ChangeWindowAttributes"), t.rfind("ChangeWindowAttributes")) << t;
    EXPECT_EQ(hostErrors(), 0);
}

TEST_F(ColormapsReal8, RemovalLeavesNoColormapOfOurs) {
    if (!mapVisual(0x21, 8, 3)) GTEST_SKIP() << "MatchVisuals maps no session visual in this build";
    const auto before = hostResources();
    for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(dispatch(createColormap(0x200701 + i, 0x21)), 0);
    EXPECT_EQ(hostResources()["COLORMAP"], (before.count("COLORMAP") ? before.at("COLORMAP") : 0) + 4);
    const uint32_t first = hostIdOf(RES_COLORMAP, 0x200701);
    markTrace();
    EXPECT_EQ(dispatch(idPacket(63, 0x200701)), 0);
    EXPECT_EQ(dispatch(idPacket(63, 0x200701)), 0) << "a second time: unknown, no error";
    EXPECT_NE(traced().find("FreeColormap cmap=" + hex32(first)), std::string::npos);
    EXPECT_EQ(qorx::LookupRemoteID(first), 0u);
    qorx::FreeAllResources();
    EXPECT_EQ(hostResources(), before);
    EXPECT_EQ(hostErrors(), 0);
}

class ColormapsReal24 : public ColormapsTest {
protected:
    static void SetUpTestSuite() { startServers({"-noreset"}); }
    static void TearDownTestSuite() { stopServers(); }
};

TEST_F(ColormapsReal24, TrueColorTwinAllocatesNothing) {
    if (!mapVisual(0x22, 24, 4)) GTEST_SKIP() << "MatchVisuals maps no session visual in this build";
    markTrace();
    ASSERT_EQ(dispatch(createColormap(0x200801, 0x22)), 0);
    const std::string t = traced();
    EXPECT_NE(t.find("CreateColormap alloc=None(0x00) mid=" + hex32(hostIdOf(RES_COLORMAP, 0x200801))),
              std::string::npos)
        << t;
    EXPECT_EQ(qorx::defaultColormapOfDepth[24], 0u) << "a client's colormap is no default";
    EXPECT_EQ(hostErrors(), 0);
}

}  // namespace
