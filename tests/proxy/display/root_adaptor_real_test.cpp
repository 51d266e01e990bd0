// The session root in one host window on Xvfb, bare and managed by openbox: the
// adaptor holding the root's host window and the marker (xwininfo), its window-
// manager face (xprop: titles, protocols, size hints, the main window's hints and
// icon), the local window events of the GUI encoded by the engine's own encoder,
// the adaptor's destruction (refused when another client renamed it, otherwise
// nothing of ours left), a root whose depth is not the host root's, the frame and
// work-area probe, and RANDR screen changes (xrandr --fb).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cjson/cJSON.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "adaptor_fixture.h"
#include "engine/engine_display.h"
#include "engine/notify.h"
#include "proxy/display/visual_map.h"
#include "proxy/translate/frame.h"
#include "support/captured_log.h"
#include "support/host_res_counter.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::configOf;
using qorxtest::hexId;

constexpr uint32_t kRootId = 0x200001;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A window of another client that stands in for the GTK main window: WM_HINTS,
// _MOTIF_WM_HINTS and a 2 x 2 _NET_WM_ICON.
struct MainWindowStandIn {
    explicit MainWindowStandIn(const std::string& display) {
        c = xcb_connect(display.c_str(), nullptr);
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 10, 10, 0, 1, XCB_COPY_FROM_PARENT, 0, nullptr);
        const uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};  // input, initial state Normal
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        const xcb_atom_t motif = atom("_MOTIF_WM_HINTS");
        const uint32_t mwm[5] = {2, 0, 0x1e, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, motif, motif, 32, 5, mwm);
        const uint32_t icon[6] = {2, 2, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32, 6, icon);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~MainWindowStandIn() {
        xcb_destroy_window(c, w);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    xcb_connection_t* c;
    xcb_window_t w;
};

// The local window event record the engine queues for a GUI notification, carried
// out as the engine carries it out.
bool applyNotify(PioPtr pio, const EngineNotify& n) {
    DynaBuf rec = notifyBuildRecord(pio, &n, false);
    if (!rec) return false;
    const bool sent = engineApplyLocalEvent(pio, rec->buf, rec->len);
    free(rec);
    return sent;
}

class AdaptorReal : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 2; i++) {
            displays[i] = new AdaptorDisplay;
            ASSERT_TRUE(displays[i]->start(i == 1)) << displays[i]->xvfb.log();
        }
        // openbox frames the first windows after its start without decoration for a
        // while: the suite starts once the frame probe finds a frame.
        bool framed = false;
        for (int round = 0; round < 50 && !framed; round++) {
            AdaptorHost h(displays[1]->xvfb.display());
            qorx::measureFrameExtents();
            framed = qorx::wmFrame.frameHeight > 0;
            if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(framed);
    }
    static void TearDownTestSuite() {
        for (auto*& d : displays) {
            delete d;
            d = nullptr;
        }
    }
    void SetUp() override { qorx::installRootAdaptor(); }
    void TearDown() override {
        engineDisplayOps.applyLocalRecord = nullptr;
        engineDisplayOps.quitGeometry = nullptr;
        engineDisplayOps.negotiationConfigured = nullptr;
    }
    const AdaptorDisplay& display() const { return *displays[GetParam() ? 1 : 0]; }
    std::string run(const std::string& command) const { return display().run(command); }
    std::string tree(uint32_t w) const { return run("xwininfo -tree -id " + hexId(w)); }
    std::string info(uint32_t w) const { return run("xwininfo -id " + hexId(w)); }
    std::string prop(uint32_t w, const std::string& names) const { return run("xprop -id " + hexId(w) + " " + names); }

    static AdaptorDisplay* displays[2];
};
AdaptorDisplay* AdaptorReal::displays[2] = {};

TEST_P(AdaptorReal, AdaptorHoldsTheRootAndTheMarkerAndCarriesTheWindowManagerFace) {
    MainWindowStandIn main(display().xvfb.display());
    AdaptorHost h(display().xvfb.display(), configOf(R"({"CustomTitle": "Session Title", "ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    qorx::measureFrameExtents();
    mainWindowXid = main.w;
    h.createRoot(kRootId, 1024, 768);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    ASSERT_NE(adaptor, 0u);

    const std::string t = tree(adaptor);
    // The root's host window, the marker, the two bars, the corner and the panning
    // indicator (the adaptor's own line is the least indented).
    EXPECT_TRUE(contains(t, "\n     6 children:")) << t;
    // The root's host window is named before the adaptor builds the session title.
    EXPECT_TRUE(contains(t, hexId(h.rootHost()) + " \"qorc\": ()  1024x768+0+0")) << t;
    EXPECT_TRUE(contains(t, hexId(qorx::rootAdaptor.markerWindow) + " (has no name): ()  6x6+0+0")) << t;
    EXPECT_TRUE(contains(info(qorx::rootAdaptor.markerWindow), "Border width: 2"));
    EXPECT_TRUE(contains(info(qorx::rootAdaptor.markerWindow), "Map State: IsUnMapped"));
    // (openbox maps the adaptor when it has framed it.)
    EXPECT_TRUE(qortest::waitUntil([&] { return contains(info(h.rootHost()), "Map State: IsViewable"); },
                                   std::chrono::seconds(10)));

    const std::string p = prop(adaptor, "WM_NAME _NET_WM_NAME WM_PROTOCOLS WM_NORMAL_HINTS WM_HINTS "
                                        "_MOTIF_WM_HINTS _NET_WM_ICON");
    EXPECT_TRUE(contains(p, "WM_NAME(STRING) = \"Session Title\"")) << p;
    EXPECT_TRUE(contains(p, "_NET_WM_NAME(UTF8_STRING) = \"Session Title\"")) << p;
    EXPECT_TRUE(contains(p, "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW")) << p;
    // 1024 x 768 fits the usable area of a 1280 x 1024 screen in mode 0.
    EXPECT_TRUE(contains(p, "program specified minimum size: 256 by 192")) << p;
    EXPECT_TRUE(contains(p, "program specified maximum size: 1024 by 768")) << p;
    EXPECT_TRUE(contains(p, "Client accepts input or input focus: True")) << p;
    EXPECT_TRUE(contains(p, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x1e, 0x0, 0x0")) << p;
    EXPECT_TRUE(contains(p, "_NET_WM_ICON(CARDINAL) = ")) << p;
    EXPECT_TRUE(contains(p, "Icon (2 x 2):")) << p;

    // The frame the window manager adds: openbox announces it, a bare server has none.
    if (GetParam()) {
        EXPECT_GT(qorx::wmFrame.frameWidth + qorx::wmFrame.frameHeight, 0);
        const std::string e = prop(adaptor, "_NET_FRAME_EXTENTS");
        int l = -1, r = -1, top = -1, b = -1;
        ASSERT_EQ(sscanf(e.c_str(), "_NET_FRAME_EXTENTS(CARDINAL) = %d, %d, %d, %d", &l, &r, &top, &b), 4) << e;
        EXPECT_EQ(qorx::wmFrame.frameWidth, l + r);
        EXPECT_EQ(qorx::wmFrame.frameHeight, top + b);
    } else {
        EXPECT_EQ(qorx::wmFrame.frameWidth, 0);
        EXPECT_EQ(qorx::wmFrame.frameHeight, 0);
    }
    // The server was told of nothing but the root's keyboard properties: Xvfb sets
    // _XKB_RULES_NAMES (session atom 143), not XKLAVIER_STATE.
    ASSERT_EQ(h.pio.requests.size(), 1u);
    const auto& up = h.pio.requests[0];
    ASSERT_GE(up.size(), 24u);
    EXPECT_EQ(up[1], 65);
    EXPECT_EQ(qorx::xioGet32(up.data() + 4), kRootId);
    EXPECT_EQ(qorx::xioGet32(up.data() + 8), 143u);
}

TEST_P(AdaptorReal, SizeHintsFollowTheUsableAreaAndTheScalingMode) {
    struct Row {
        const char* name;
        std::string config;
        int extraWidth;  // root width = usable width + extraWidth (when not 0), else 1024
        const char* min;
        bool maximum;
    };
    const std::vector<Row> rows = {
        {"fits, mode 0", R"({"ScalingMode": 0})", 0, "minimum size: 256 by 192", true},
        {"larger than usable, mode 0", R"({"ScalingMode": 0})", 1, "minimum size: 120 by 120", false},
        {"mode 2, MinimumSize 0", R"({"ScalingMode": 2, "MinimumSize": 0})", 1, "minimum size: 800 by 600", false},
        {"mode 2, MinimumSize 1", R"({"ScalingMode": 2})", 1, "minimum size: 120 by 120", false},
        {"fits, mode 2", R"({"ScalingMode": 2})", 0, "minimum size: 256 by 192", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        AdaptorHost h(display().xvfb.display(), configOf(r.config));
        ASSERT_TRUE(h.host.opened);
        qorx::measureFrameExtents();
        const int usable = 1280 - qorx::wmFrame.frameWidth;
        h.createRoot(kRootId, static_cast<uint16_t>(r.extraWidth ? usable + r.extraWidth : 1024), 768);
        const std::string p = prop(qorx::rootAdaptor.adaptorWindow, "WM_NORMAL_HINTS");
        EXPECT_TRUE(contains(p, r.min)) << p;
        EXPECT_EQ(contains(p, "program specified maximum size: 1024 by 768"), r.maximum) << p;
        if (!r.maximum) {
            EXPECT_FALSE(contains(p, "maximum size")) << p;
        }
    }
}

TEST_P(AdaptorReal, LocalWindowEventsOfTheGui) {
    AdaptorHost h(display().xvfb.display(), configOf(R"({"CustomTitle": "First", "ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    h.createRoot(kRootId, 640, 480);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    ASSERT_NE(adaptor, 0u);
    PioPtr pio = h.pio.pio();

    // Titles: empty and 1024 bytes change nothing; 5 bytes replace both names.
    EngineNotify n{};
    n.type = GUI_SET_TITLE;
    for (const std::string& title : {std::string(), std::string(1024, 'x')}) {
        n.u.setTitle.sxTitle = title.c_str();
        EXPECT_FALSE(applyNotify(pio, n));
        h.host.sync();
        EXPECT_TRUE(contains(prop(adaptor, "WM_NAME"), "\"First\""));
    }
    n.u.setTitle.sxTitle = "Hello";
    EXPECT_TRUE(applyNotify(pio, n));
    h.host.sync();
    EXPECT_TRUE(contains(prop(adaptor, "WM_NAME _NET_WM_NAME"), "WM_NAME(STRING) = \"Hello\""));
    EXPECT_TRUE(contains(prop(adaptor, "_NET_WM_NAME"), "\"Hello\""));
    EXPECT_STREQ(qorx::rootAdaptor.adaptorTitle, "Hello");

    // ADAPTOR_READY with flag 1 sets the geometry; a smaller size with flag 0 leaves it.
    n = EngineNotify{};
    n.type = GUI_ADAPTOR_READY;
    // (Within the maximum size the hints announce: 640 x 480.)
    n.u.geometry = {1, 0, 0, 600, 440, 0};
    EXPECT_TRUE(applyNotify(pio, n));
    h.host.sync();
    EXPECT_TRUE(qortest::waitUntil([&] { return contains(info(adaptor), "Width: 600"); }, std::chrono::seconds(5)))
        << info(adaptor);
    EXPECT_TRUE(contains(info(adaptor), "Height: 440"));
    const uint32_t before = h.host.c->sequence;
    n.u.geometry = {0, 0, 0, 500, 400, 0};
    applyNotify(pio, n);
    h.host.sync();
    EXPECT_TRUE(contains(info(adaptor), "Width: 600"));
    EXPECT_TRUE(contains(info(adaptor), "Height: 440"));
    // Only round trips went out: GetGeometry, the QueryTree walk to the top-level
    // window and its GetGeometry (nothing moved: it lies at the adaptor's origin).
    EXPECT_EQ((h.host.c->sequence - before) & 0xFFFF, GetParam() ? 5u : 4u);

    // The marker shows and hides.
    const uint32_t marker = qorx::rootAdaptor.markerWindow;
    n = EngineNotify{};
    n.type = GUI_SHOW_SOFTWARE_CURSOR;
    n.u.choice = 1;
    EXPECT_TRUE(applyNotify(pio, n));
    h.host.sync();
    EXPECT_TRUE(contains(info(marker), "Map State: IsViewable"));
    EXPECT_FALSE(applyNotify(pio, n));  // already shown: nothing
    n.u.choice = 0;
    EXPECT_TRUE(applyNotify(pio, n));
    h.host.sync();
    EXPECT_TRUE(contains(info(marker), "Map State: IsUnMapped"));

    // The marker goes where the server last set the pointer, less its own half size.
    xdt.plpos.x = 100;
    xdt.plpos.y = 50;
    qorx::movePointerMarker();
    h.host.sync();
    EXPECT_TRUE(contains(info(marker), "Relative upper-left X:  94")) << info(marker);
    EXPECT_TRUE(contains(info(marker), "Relative upper-left Y:  44")) << info(marker);

    // A property of the adaptor goes by its session atom number.
    qorx::hostDeleteProperty(adaptor, 108);  // _NET_WM_NAME
    h.host.sync();
    EXPECT_TRUE(contains(prop(adaptor, "_NET_WM_NAME"), "not found"));

    // Focus goes to the root's host window.
    n = EngineNotify{};
    n.type = GUI_FOCUS;
    EXPECT_TRUE(applyNotify(pio, n));
    uint8_t focus[4] = {43, 0, 1, 0};
    const uint8_t* r = h.host.c->sendWait(h.host.c, focus, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(qorx::xioGet32(r + 8), h.rootHost());

    // PROMPT_DIALOG reaches the server only in the window-manager modes 1 and 3.
    n = EngineNotify{};
    n.type = GUI_PROMPT_DIALOG;
    n.u.closeWindow.window = 0x1234;  // the record's second word
    h.pio.requests.clear();
    EXPECT_FALSE(applyNotify(pio, n));
    EXPECT_TRUE(h.pio.requests.empty());
    xdt.wm = 1;
    EXPECT_TRUE(applyNotify(pio, n));
    xdt.wm = 0;
    ASSERT_EQ(h.pio.requests.size(), 1u);
    EXPECT_EQ(qortest::plova::hex(h.pio.requests[0]), "80320300" "0a000000" "34120000");

    // The quit geometry: the adaptor's size and the position of its frame.
    int g[5] = {};
    ASSERT_TRUE(qorx::adaptorQuitGeometry(g));
    EXPECT_EQ(g[2], 600);
    EXPECT_EQ(g[3], 440);
    EXPECT_EQ(g[4], 0);
}

TEST_P(AdaptorReal, DestroyLeavesAWindowAnotherClientRenamedAndOtherwiseNothingOfOurs) {
    std::map<std::string, int> before, after;
    {
        AdaptorHost h(display().xvfb.display(), configOf(R"({"CustomTitle": "Mine"})"));
        ASSERT_TRUE(h.host.opened);
        h.createRoot(kRootId, 640, 480);
        const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
        run("xprop -id " + hexId(adaptor) + " -set WM_NAME Renamed");
        qortest::CapturedLog log;
        qorx::destroyAdaptorWindow();
        h.host.sync();
        EXPECT_TRUE(log.contains("Destroy NOT " + hexId(adaptor).substr(2) + " Renamed")) << log.lines().size();
        EXPECT_TRUE(contains(info(adaptor), "Map State:"));
        EXPECT_EQ(qorx::rootAdaptor.adaptorWindow, 0u);
        qorxtest::freeResource(h.host, 4, adaptor);  // the test's own clean-up
        h.host.sync();
    }
    AdaptorHost h(display().xvfb.display(), configOf(R"({"CustomTitle": "Mine", "ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    const uint32_t base = static_cast<uint32_t>(h.host.c->setup->resource_id_base);
    ASSERT_TRUE(qortest::hostResourceCounts(display().xvfb.display(), base, &before));
    h.createRoot(kRootId, 640, 480);
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    ASSERT_NE(adaptor, 0u);
    qorx::destroyAdaptorWindow();
    qorx::FreeAllResources();
    h.host.sync();
    ASSERT_TRUE(qortest::hostResourceCounts(display().xvfb.display(), base, &after));
    EXPECT_EQ(after["WINDOW"], before["WINDOW"]);
    EXPECT_EQ(after["PIXMAP"], before["PIXMAP"]);
    EXPECT_FALSE(contains(info(adaptor), "Map State:"));
}

TEST_P(AdaptorReal, FrameAndWorkAreaProbe) {
    AdaptorHost h(display().xvfb.display());
    ASSERT_TRUE(h.host.opened);
    qorx::measureFrameExtents();
    // Without a window manager one measurement by geometry finds no frame; openbox
    // announces its frame, or one measurement finds it when the read came first.
    if (GetParam())
        EXPECT_LE(qorx::wmFrame.frameWaited, 100);
    else
        EXPECT_EQ(qorx::wmFrame.frameWaited, 100);
    if (GetParam()) {
        EXPECT_GT(qorx::wmFrame.frameHeight, 0);
        EXPECT_EQ(qorx::wmFrame.currentDesktop, 0);
        EXPECT_TRUE(qorx::wmFrame.workAreaKnown);
        EXPECT_GE(qorx::wmFrame.workAreaCount, 1);
        EXPECT_EQ(qorx::wmFrame.workAreas[0].width, 1280);
        EXPECT_EQ(xdt.width.wm_single, 1280 - qorx::wmFrame.frameWidth);
        EXPECT_NE(qorx::readHostWorkArea(), 0);
    } else {
        // No window manager: no frame after one measurement, no work area.
        EXPECT_EQ(qorx::wmFrame.frameWidth, 0);
        EXPECT_EQ(qorx::wmFrame.frameHeight, 0);
        EXPECT_EQ(qorx::wmFrame.workAreaCount, 0);
        EXPECT_EQ(xdt.width.wm_single, 1280);
        EXPECT_EQ(qorx::readHostWorkArea(), 0);
    }
    EXPECT_EQ(xdt.width.wm_fullscreen, 1280);
    EXPECT_EQ(xdt.height.wm_multiple, 1024);
    EXPECT_TRUE(contains(info(xdt.shell), "Map State: IsUnMapped"));
}

TEST_P(AdaptorReal, ScaledModeCapturesInputAboveTheRootOnlyWithComposite04) {
    {
        // No Composite 0.4: the scaled mode falls back to 0 with one log line.
        AdaptorHost h(display().xvfb.display(), configOf(R"({"ScalingMode": 1})"));
        ASSERT_TRUE(h.host.opened);
        qortest::CapturedLog log;
        h.createRoot(kRootId, 640, 480);
        EXPECT_EQ(log.count("Scaling disabled because Composite 0.4 is not available"), 1u);
        EXPECT_EQ(qorx::scalingState.mode, 0);
        EXPECT_EQ(qorx::scalingState.captureWindow, 0u);
    }
    AdaptorHost h(display().xvfb.display(), configOf(R"({"ScalingMode": 1, "Scaler": 1})"));
    ASSERT_TRUE(h.host.opened);
    const qorx::XioExtension* composite = qorx::xioFindExtension(h.host.c, "Composite");
    ASSERT_NE(composite, nullptr);
    xdt.supportComposite = 1;
    qorx::compositeMajorOpcode = composite->major_opcode;
    qorx::hostExt.compositeVersion = {0, 4};
    h.createRoot(kRootId, 640, 480);
    qorx::compositeMajorOpcode = 0;
    const uint32_t adaptor = qorx::rootAdaptor.adaptorWindow;
    EXPECT_EQ(qorx::scalingState.mode, 1);
    EXPECT_STREQ(qorx::scalingState.filterName, "fast");
    ASSERT_NE(qorx::scalingState.captureWindow, 0u);
    EXPECT_NE(qorx::scalingState.capturePixmap, 0u);
    EXPECT_NE(qorx::scalingState.destinationPicture, 0u);
    // The capture window is the adaptor's topmost child (xwininfo lists the top first).
    const std::string t = tree(adaptor);
    EXPECT_TRUE(contains(t, "\n     7 children:")) << t;
    const size_t first = t.find("0x", t.find("children:"));
    EXPECT_EQ(t.substr(first, hexId(qorx::scalingState.captureWindow).size()), hexId(qorx::scalingState.captureWindow))
        << t;
    const std::string c = info(qorx::scalingState.captureWindow);
    EXPECT_TRUE(contains(c, "Class: InputOnly")) << c;
    EXPECT_TRUE(contains(c, "Width: 32767")) << c;
    // The scaled mode needs the size hints without a maximum.
    EXPECT_FALSE(contains(prop(adaptor, "WM_NORMAL_HINTS"), "maximum size"));
    xdt.supportComposite = 0;
}

INSTANTIATE_TEST_SUITE_P(Display, AdaptorReal, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "openbox" : "bare"; });

// A root whose depth differs from the host root's: its own visual, pixels 0 and the
// colormap noted for that depth.
TEST(AdaptorDepth, RootOfAnotherDepthTakesItsVisualAndTheNotedColormap) {
    AdaptorDisplay d;
    ASSERT_TRUE(d.start(false));
    AdaptorHost h(d.xvfb.display(), configOf(R"({"ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    uint32_t visual32 = 0;
    for (int32_t i = 0; i < h.host.c->nvisuals; i++)
        if (!visual32 && h.host.c->visuals[i].depth == 32) visual32 = static_cast<uint32_t>(h.host.c->visuals[i].visual_id);
    ASSERT_NE(visual32, 0u);
    // A session colormap of depth 32, noted as that depth's default.
    auto* cmap = static_cast<qorx::ShadowResource*>(calloc(1, sizeof(qorx::ShadowResource)));
    cmap->remote_id = 0x200010;
    cmap->host_id = qorx::AddResource(0x200010, qorx::RES_COLORMAP, cmap);
    ASSERT_NE(cmap->host_id, 0u);
    uint8_t req[16] = {78, 0, 4, 0};
    qorx::xioPut32(req + 4, cmap->host_id);
    qorx::xioPut32(req + 8, h.host.root());
    qorx::xioPut32(req + 12, visual32);
    h.host.c->send(h.host.c, req, 16);
    qorx::defaultColormapOfDepth[32] = 0x200010;
    h.createRoot(kRootId, 64, 48, 32);
    qorx::defaultColormapOfDepth[32] = 0;
    const std::string i = d.run("xwininfo -id " + hexId(h.rootHost()));
    EXPECT_TRUE(contains(i, "Depth: 32")) << i;
    EXPECT_TRUE(contains(i, "Visual: " + hexId(visual32))) << i;
    EXPECT_TRUE(contains(i, "Colormap: " + hexId(cmap->host_id))) << i;
    EXPECT_TRUE(contains(i, "Map State: IsViewable")) << i;
    // Its background is pixel 0.
    xcb_connection_t* x = xcb_connect(d.xvfb.display().c_str(), nullptr);
    auto* img = xcb_get_image_reply(x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, h.rootHost(), 0, 0, 8, 8, ~0u),
                                    nullptr);
    ASSERT_NE(img, nullptr);
    const uint8_t* px = xcb_get_image_data(img);
    int nonZero = 0;
    for (int k = 0; k < xcb_get_image_data_length(img); k++) nonZero += px[k] != 0;
    EXPECT_EQ(nonZero, 0);
    free(img);
    xcb_disconnect(x);
}

// A session root of depth 24 on a 16-bit host: the host depth that stands for 24 is
// the root's own, so the window takes the parent's visual and no values.
TEST(AdaptorDepth, DepthTwentyFourOnASixteenBitHostIsTheRootDepth) {
    AdaptorDisplay d;
    ASSERT_TRUE(d.start(false, {"-screen", "0", "1024x768x16"}));
    AdaptorHost h(d.xvfb.display(), configOf(R"({"ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    const int saved = qorx::hostImageDepth;
    qorx::hostImageDepth = 16;
    h.createRoot(kRootId, 320, 200, qorx::hostDepthOf(24));
    qorx::hostImageDepth = saved;
    const std::string i = d.run("xwininfo -id " + hexId(h.rootHost()));
    EXPECT_TRUE(contains(i, "Depth: 16")) << i;
    EXPECT_TRUE(contains(i, "Map State: IsViewable")) << i;
    EXPECT_EQ(qorx::shadowRoot->drawable.depth, 16);
}

// RANDR screen changes: the desktop description and the root follow the host.
TEST(AdaptorRandr, ScreenChangeResizesTheRootAndTellsTheServer) {
    AdaptorDisplay d;
    ASSERT_TRUE(d.start(false, {"-screen", "0", "1600x1200x24"}));
    d.run("xrandr --newmode small 0 1280 0 0 0 1024 0 0 0");
    d.run("xrandr --addmode screen small");
    d.run("xrandr --output screen --mode small --fb 1280x1024");
    AdaptorHost h(d.xvfb.display(), configOf(R"({"ScalingMode": 0})"));
    ASSERT_TRUE(h.host.opened);
    ASSERT_EQ(h.host.c->setup->screens[0].width, 1280);
    qorx::measureFrameExtents();
    qorx::installRootAdaptor();
    qorx::xioSetEventHandler(h.host.c, qorx::hostExt.randr.first_event, qorx::hostScreenChangeHandler);
    uint8_t select[12] = {qorx::hostExt.randr.major, 4, 3, 0};
    qorx::xioPut32(select + 4, h.host.root());
    select[8] = 1;  // ScreenChangeNotify
    h.host.c->send(h.host.c, select, 12);
    h.createRoot(kRootId, 1280, 1024);
    h.pio.requests.clear();

    d.run("xrandr --fb 1600x1200");
    EXPECT_TRUE(qortest::waitUntil(
        [&] {
            h.pump();
            return qorx::shadowRoot && qorx::shadowRoot->drawable.width == 1600;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(qorx::shadowRoot->drawable.height, 1200);
    EXPECT_EQ(h.host.c->setup->screens[0].width, 1600);
    EXPECT_EQ(xdt.width.wm_multiple, 1600);
    EXPECT_EQ(xdt.height.wm_multiple, 1200);
    bool told = false;
    for (const auto& r : h.pio.requests) {
        const std::string s(r.begin(), r.end());
        told |= r.size() > 2 && r[1] == 85 && contains(s, "\"root multiple\"") && contains(s, "1600") &&
                contains(s, "1200");
    }
    EXPECT_TRUE(told);
    const std::string i = d.run("xwininfo -id " + hexId(h.rootHost()));
    EXPECT_TRUE(contains(i, "Width: 1600")) << i;
    EXPECT_TRUE(contains(i, "Height: 1200")) << i;

    // The size check then finds a full-screen size that differs from the one it was
    // told and tells the server again; a second check finds nothing new.
    h.pio.requests.clear();
    xdt.width.wm_fullscreen = 1280;
    EXPECT_EQ(qorx::checkHostRootSize(h.pio.pio()) & 1, 1);
    EXPECT_EQ(xdt.width.wm_fullscreen, 1600);
    EXPECT_EQ(h.pio.requests.size(), 1u);
    h.pio.requests.clear();
    EXPECT_EQ(qorx::checkHostRootSize(h.pio.pio()), 0);
    EXPECT_TRUE(h.pio.requests.empty());
    engineDisplayOps.applyLocalRecord = nullptr;
    engineDisplayOps.quitGeometry = nullptr;
    engineDisplayOps.negotiationConfigured = nullptr;
}

}  // namespace
