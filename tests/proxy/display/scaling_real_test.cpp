// The session root shown in a smaller adaptor on a bare Xvfb: the scroll bars of the
// scrolling mode read back with xwininfo (troughs, corner, thumbs, the root's offset),
// clicks and the wheel on them and middle-button panning through xdotool, edge
// scrolling with the pointer placed by xdotool; the scaled mode's picture against
// pixman's composite of the same pixels, transform and filter, and its input scaled
// back to root coordinates; the following mode's hold at the minimum size.
#include <gtest/gtest.h>
#include <pixman.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adaptor_fixture.h"
#include "proxy/display/host_input.h"
#include "proxy/display/host_structure.h"
#include "proxy/display/scroll_bars.h"
#include "proxy/display/scrolling.h"
#include "proxy/engine/host_prepare.h"
#include "proxy/engine/qorx_engine.h"

namespace {

using qorxtest::AdaptorDisplay;
using qorxtest::AdaptorHost;
using qorxtest::hexId;

constexpr uint32_t kRootId = 0x200001;

AdaptorDisplay& bareDisplay() {
    static AdaptorDisplay* d = [] {
        auto* p = new AdaptorDisplay;
        // Depth 24 with 32 bits per pixel: the bars get their images.
        if (!p->start(false, {"-screen", "0", "1920x1200x24"})) ADD_FAILURE() << p->xvfb.log();
        return p;
    }();
    return *d;
}

AdaptorDisplay& depth16Display() {
    static AdaptorDisplay* d = [] {
        auto* p = new AdaptorDisplay;
        if (!p->start(false, {"-screen", "0", "1280x1024x16"})) ADD_FAILURE() << p->xvfb.log();
        return p;
    }();
    return *d;
}

class ScalingReal : public ::testing::Test {
protected:
    void TearDown() override {
        if (x) xcb_disconnect(x);
        x = nullptr;
        h.reset();
        if (ctx) sioContext_destroy(ctx, nullptr, nullptr);
        ctx = nullptr;
        qorx::renderMajorOpcode = qorx::compositeMajorOpcode = 0;
        qorx::resetHostInput();
        qorx::resetHostStructure();
    }
    void open(const std::string& config, uint16_t rootW, uint16_t rootH, AdaptorDisplay* on = nullptr) {
        display = on ? on : &bareDisplay();
        h = std::make_unique<AdaptorHost>(display->xvfb.display(), qorxtest::configOf(config));
        ASSERT_TRUE(h->host.opened);
        x = xcb_connect(display->xvfb.display().c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(x), 0);
        // Timers can be armed (the loop never runs: the tests call the procedures).
        ctx = sioContext_init();
        h->host.c->sio.sc = ctx;
        xdt.input_enabled = 1;
        // Composite 0.4 and RENDER's formats, as engine start finds them.
        if (const qorx::XioExtension* c = qorx::xioFindExtension(h->host.c, "Composite")) {
            xdt.supportComposite = 1;
            qorx::compositeMajorOpcode = c->major_opcode;
            qorx::hostExt.compositeVersion = {0, 4};
        }
        if (const qorx::XioExtension* r = qorx::xioFindExtension(h->host.c, "RENDER")) {
            qorx::renderMajorOpcode = r->major_opcode;
            qorx::initHostRenderFormats(h->host.c, r->major_opcode, r->first_event, r->first_error);
        }
        qorx::installHostEventHandlers();
        for (int code = 2; code < qorx::kHostEventSlots; code++)
            if (qorx::hostEventTable[code]) qorx::xioSetEventHandler(h->host.c, code, qorx::hostEventTable[code]);
        // The scratch GC of the host's depth, as engine start makes it.
        if (const qorx::XioScreen* scr = qorx::hostScreen()) {
            const uint8_t d = scr->root_depth;
            const uint32_t pixmap = qorx::allocLocalXID(), reserved = qorx::allocLocalXID(),
                           scratch = qorx::allocLocalXID();
            qorx::xioCreatePixmap(pixmap, 1, 1, d);
            qorx::xioCreateGC(reserved, pixmap, 0, nullptr);
            qorx::xioCreateGC(scratch, pixmap, 0, nullptr);
            xdt.scratchGC_reserved[d] = int32_t(reserved);
            xdt.scratchGC[d] = int32_t(scratch);
        }
        // The session root at the host's depth, as slot 1 gives it.
        h->createRoot(kRootId, rootW, rootH, qorx::hostScreen() ? qorx::hostScreen()->root_depth : 24);
        ASSERT_NE(qorx::rootAdaptor.adaptorWindow, 0u);
        // The session selects the pointer on its root; its host window does so here.
        uint8_t req[16] = {2, 0, 4, 0};
        qorx::xioPut32(req + 4, h->rootHost());
        qorx::xioPut32(req + 8, 0x800);
        qorx::xioPut32(req + 12, 0x4c | 0x8000);
        h->host.c->send(h->host.c, req, sizeof req);
        settle();
        h->pio.requests.clear();
    }
    // The adaptor resized by another client, as a window manager or the user would;
    // its ConfigureNotify reaches the handlers.
    void resizeAdaptor(uint32_t w, uint32_t hh) {
        const uint32_t v[2] = {w, hh};
        xcb_configure_window(x, qorx::rootAdaptor.adaptorWindow, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, v);
        free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
        ASSERT_TRUE(qortest::waitUntil(
            [&] {
                h->pump();
                return qorx::scrollState.lastAdaptorWidth == int32_t(w) || qorx::scalingState.scaledWidth == int32_t(w) ||
                       qorx::rootLimit.pendingWidth == int32_t(w);
            },
            std::chrono::seconds(10)));
        h->host.sync();
    }
    void settle() {
        for (int i = 0; i < 5; i++) {
            h->pump();
            usleep(20000);
        }
    }
    std::string run(const std::string& cmd) { return display->run(cmd); }
    // Width x height + x + y relative to the parent, and whether it is mapped.
    std::string geometry(uint32_t w) {
        auto* r = xcb_get_geometry_reply(x, xcb_get_geometry(x, w), nullptr);
        auto* a = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, w), nullptr);
        std::string out = "none";
        if (r && a)
            out = std::to_string(r->width) + "x" + std::to_string(r->height) + "+" + std::to_string(r->x) + "+" +
                  std::to_string(r->y) + (a->map_state == XCB_MAP_STATE_UNMAPPED ? " unmapped" : "");
        free(r);
        free(a);
        return out;
    }
    // The child windows of the adaptor as xwininfo -children lists them.
    std::string children() { return run("xwininfo -children -id " + hexId(qorx::rootAdaptor.adaptorWindow)); }
    // Pointer placed inside the adaptor (the adaptor lies at its origin on the bare
    // display) and a button clicked.
    void click(int ax, int ay, int button, const std::string& keys = "") {
        std::string cmd = "xdotool mousemove " + std::to_string(ax) + " " + std::to_string(ay);
        if (!keys.empty()) cmd += " keydown " + keys;
        cmd += " click " + std::to_string(button);
        if (!keys.empty()) cmd += " keyup " + keys;
        run(cmd);
        settle();
    }

    std::unique_ptr<AdaptorHost> h;
    xcb_connection_t* x = nullptr;
    SioContext ctx = nullptr;
    AdaptorDisplay* display = nullptr;
};

// A button press message (minor 18 + button) among the recorded ones.
bool anyPress(const std::vector<qortest::plova::Bytes>& all) {
    for (const auto& r : all)
        if (r.size() > 1 && r[0] == 128 && r[1] >= 19 && r[1] <= 23) return true;
    return false;
}

TEST(ScrollBarLengths, ThumbTravelAndMaximumFollowTheVisibleLength) {
    struct Row {
        int32_t visible, content, thumb, travel, maxPosition;
    };
    const Row rows[] = {
        {1200, 1200, 1138, 16, 31},  // the bar at creation: the visible length is the root's
        {600, 1200, 254, 300, 315},  // (584^2 / 1200 - 30 = 254.2)
        {800, 1600, 354, 400, 415},
        {100, 5000, 14, 40, 55},   // the thumb keeps 14 pixels
        {40, 40, 14, 1, -15},      // no room: travel 1, maximum -15
    };
    for (const Row& r : rows) {
        qorx::ScrollBar bar{};
        bar.contentLength = r.content;
        bar.position = 15;
        qorx::resizeScrollBar(bar, r.visible);
        EXPECT_EQ(bar.thumbLength, r.thumb) << r.visible << " " << r.content;
        EXPECT_EQ(bar.travel, r.travel) << r.visible;
        EXPECT_EQ(bar.maxPosition, r.maxPosition) << r.visible;
        EXPECT_EQ(bar.trackLength, r.visible - 16);
        EXPECT_LE(bar.position, bar.maxPosition < 15 ? 15 : bar.maxPosition);
    }
}

TEST(EdgeScrollBands, StepsOnlyInsideTheBandsAndGrowWithTheDistance) {
    qorx::ScrollState saved = qorx::scrollState;
    qorx::scrollState = qorx::ScrollState{};
    qorx::ScrollBar bar{};
    bar.visibleLength = 800;
    bar.contentLength = 1600;  // twice as wide as the adaptor
    struct Row {
        int forward, x, step;  // step 0: none
    };
    const Row rows[] = {
        {0, 10, 20},  // floor(2 x 0.25 x 40)
        {0, 0, 0},    // x 0 is outside the left band
        {0, 1, 24},   // floor(2 x 0.25 x 49)
        {0, 49, 1},   // floor(0.5) raised to 1
        {0, 50, 0},
        {1, 750, 0},  // the right band is v - 50 < x < v, both ends open
        {1, 751, 8},  // floor(0.5 x (751 - 800 + 66))
        {1, 799, 32},
        {1, 800, 0},
        {1, 900, 0},  // a pointer beyond the adaptor counts as at its edge
    };
    for (const Row& r : rows) {
        int32_t step = 0;
        const int got = qorx::edgeScrollStepAt(bar, r.forward, r.x, &step);
        EXPECT_EQ(got ? step : 0, r.step) << (r.forward ? "right " : "left ") << r.x;
    }
    // While a pan runs the bands start at its origin.
    qorx::scrollState.panIndicatorShown = qorx::scrollState.panActive = 1;
    qorx::scrollState.panOriginX = 300;
    int32_t step = 0;
    EXPECT_EQ(qorx::edgeScrollStepAt(bar, 1, 400, &step), 1);
    EXPECT_EQ(step, 50);  // floor(0.5 x (400 - 300))
    EXPECT_EQ(qorx::edgeScrollStepAt(bar, 0, 200, &step), 1);
    EXPECT_EQ(step, 50);
    EXPECT_EQ(qorx::edgeScrollStepAt(bar, 0, 300, &step), 0);
    qorx::scrollState = saved;
}

TEST_F(ScalingReal, ScrollBarsAppearInASmallerAdaptorAndLieAtTheEdges) {
    open(R"({"ScalingMode": 0})", 1600, 1200);
    // At creation the bars are laid out for a visible length of the root's own.
    EXPECT_EQ(qorx::verticalBar.thumbLength, 1138);
    EXPECT_EQ(qorx::verticalBar.travel, 16);
    EXPECT_EQ(qorx::verticalBar.maxPosition, 31);
    EXPECT_EQ(qorx::verticalBar.position, 15);
    EXPECT_EQ(qorx::updateScrollBarsForSize(1600, 1200), 0);
    EXPECT_EQ(geometry(qorx::verticalBar.troughWindow).find(" unmapped") != std::string::npos, true);

    resizeAdaptor(800, 600);
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 1);
    const std::string c = children();
    for (uint32_t w : {qorx::verticalBar.troughWindow, qorx::horizontalBar.troughWindow, qorx::scrollState.cornerWindow,
                       qorx::scrollState.panIndicatorWindow})
        EXPECT_NE(c.find(hexId(w)), std::string::npos) << c;
    EXPECT_EQ(geometry(qorx::verticalBar.troughWindow), "16x584+784+0");
    EXPECT_EQ(geometry(qorx::horizontalBar.troughWindow), "784x16+0+584");
    EXPECT_EQ(geometry(qorx::scrollState.cornerWindow), "16x16+784+584");
    EXPECT_EQ(geometry(qorx::scrollState.panIndicatorWindow), "23x23+0+0 unmapped");
    EXPECT_EQ(geometry(qorx::verticalBar.thumbWindow),
              "16x" + std::to_string(qorx::verticalBar.thumbLength) + "+0+15");
    // The arrows show our own picture: a dark triangle on a light button.
    {
        auto* img = xcb_get_image_reply(
            x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, qorx::verticalBar.startEnd.arrowWindow, 0, 0, 16, 16, ~0u),
            nullptr);
        ASSERT_NE(img, nullptr);
        const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
        EXPECT_LT(px[8 * 16 + 8] & 0xFF, 0x80u);  // inside the triangle
        EXPECT_GT(px[2 * 16 + 2] & 0xFF, 0x80u);  // the button around it
        free(img);
    }

    // The thumbs at their maxima: the root's far edges at the visible length - 16.
    for (qorx::ScrollBar* bar : {&qorx::verticalBar, &qorx::horizontalBar}) {
        bar->previousPosition = bar->position;
        bar->position = 100000;
        qorx::clampScrollPosition(*bar);
        EXPECT_EQ(bar->position, bar->maxPosition);
    }
    h->host.sync();
    EXPECT_EQ(geometry(h->rootHost()), "1600x1200+" + std::to_string(800 - 16 - 1600) + "+" +
                                           std::to_string(600 - 16 - 1200));
    // Back to the root's size: no bars, the root at the origin again.
    resizeAdaptor(1600, 1200);
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 0);
    EXPECT_EQ(geometry(h->rootHost()), "1600x1200+0+0");
    EXPECT_NE(geometry(qorx::verticalBar.troughWindow).find(" unmapped"), std::string::npos);
}

TEST_F(ScalingReal, AutoHideLetsTheRootReachTheFarEdge) {
    open(R"({"ScalingMode": 0, "AutoHideScrollbar": 1})", 1600, 1200);
    resizeAdaptor(800, 600);
    ASSERT_NE(qorx::scrollState.hideTimer, nullptr);
    qorx::horizontalBar.previousPosition = qorx::horizontalBar.position;
    qorx::horizontalBar.position = 100000;
    qorx::clampScrollPosition(qorx::horizontalBar);
    h->host.sync();
    EXPECT_EQ(geometry(h->rootHost()), "1600x1200+-800+0");
    // The hide timer's end: the bars go, the view keeps its place in the smaller
    // adaptor.
    ASSERT_NE(qorx::scrollState.hideTimer, nullptr);
    sioTimerKill(&h->host.c->sio, qorx::scrollState.hideTimer);
    qorx::autoHideScrollBars(nullptr);
    h->host.sync();
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 0);
    EXPECT_EQ(qorx::scrollState.hideTimer, nullptr);
    EXPECT_NE(geometry(qorx::verticalBar.troughWindow).find(" unmapped"), std::string::npos);
    EXPECT_EQ(geometry(h->rootHost()), "1600x1200+-800+0");
}

TEST_F(ScalingReal, WheelCornerAndPanningActOnTheBars) {
    open(R"({"ScalingMode": 0})", 1600, 1200);
    resizeAdaptor(800, 600);
    qorx::ScrollBar& v = qorx::verticalBar;
    qorx::ScrollBar& hb = qorx::horizontalBar;
    // The wheel over the vertical trough: 5 scrolls down by 10; with Shift the
    // horizontal bar moves instead.  Nothing of it reaches the server.
    click(790, 300, 5);
    EXPECT_EQ(v.position, 25);
    EXPECT_EQ(hb.position, 15);
    click(790, 300, 5, "shift");
    EXPECT_EQ(hb.position, 25);
    EXPECT_EQ(v.position, 25);
    click(790, 300, 4);
    EXPECT_EQ(v.position, 15);
    EXPECT_FALSE(anyPress(h->pio.requests));
    // A click in the trough below the thumb pages by the thumb's length (clamped).
    click(790, 500, 1);
    EXPECT_EQ(v.position, std::min(15 + v.thumbLength, v.maxPosition));

    // The corner switches edge scrolling and shows the other picture.
    ASSERT_EQ(qorx::scrollState.edgeScrollEnabled, 1);
    click(790, 592, 1);
    EXPECT_EQ(qorx::scrollState.edgeScrollEnabled, 0);
    EXPECT_EQ(qorx::scrollState.panOnly, 1);
    click(790, 592, 1);
    EXPECT_EQ(qorx::scrollState.edgeScrollEnabled, 1);
    EXPECT_EQ(qorx::scrollState.panOnly, 0);

    // The middle button over the root: the indicator at the pointer minus 12.
    h->pio.requests.clear();
    click(300, 200, 2);
    EXPECT_EQ(qorx::scrollState.panActive, 1);
    EXPECT_EQ(geometry(qorx::scrollState.panIndicatorWindow), "23x23+288+188");
    EXPECT_FALSE(anyPress(h->pio.requests));
    // Another button ends the pan and, over the root (not the indicator), still
    // reaches the server.
    click(400, 300, 1);
    EXPECT_TRUE(anyPress(h->pio.requests));
    EXPECT_EQ(qorx::scrollState.panActive, 0);
    EXPECT_NE(geometry(qorx::scrollState.panIndicatorWindow).find(" unmapped"), std::string::npos);
}

TEST_F(ScalingReal, LeftEdgeStepsByTheDistanceAndStopsAtTheStart) {
    open(R"({"ScalingMode": 0})", 1600, 1200);
    resizeAdaptor(800, 600);
    qorx::ScrollBar& hb = qorx::horizontalBar;
    hb.previousPosition = hb.position;
    hb.position = hb.maxPosition;
    qorx::clampScrollPosition(hb);
    const int32_t start = hb.position;
    // The root's host window lies at its offset: the pointer 10 pixels inside the
    // adaptor's left edge is over it.
    run("xdotool mousemove 10 300");
    int32_t step = 0;
    ASSERT_EQ(qorx::edgeScrollStepLeft(&step), 1);
    EXPECT_EQ(step, 20);
    qorx::stopEdgeScrolling();
    qorx::edgeScrollLeft(nullptr);
    EXPECT_EQ(hb.position, start - 20);
    ASSERT_NE(qorx::scrollState.edgeTimerLeft, nullptr);  // armed again
    // Each step arms the next; at the start the steps end.
    for (int i = 0; i < 100 && qorx::scrollState.edgeTimerLeft; i++) {
        qorx::stopEdgeScrolling();
        qorx::edgeScrollLeft(nullptr);
    }
    EXPECT_EQ(hb.position, hb.minPosition);
    EXPECT_EQ(qorx::scrollState.edgeTimerLeft, nullptr);
    // The session's hold stops the steps.
    qorx::scrollState.edgeScrollHold = 1;
    EXPECT_EQ(qorx::edgeScrollStepLeft(&step), 0);
    qorx::scrollState.edgeScrollHold = 0;
    // Outside the band: no step.
    run("xdotool mousemove 400 300");
    EXPECT_EQ(qorx::edgeScrollStepLeft(&step), 0);

    // A motion over the root in the band starts the left timer once; one in the
    // middle starts none.
    qorx::stopEdgeScrolling();
    auto motion = [&](int ax, int ay) {
        uint8_t e[32] = {6};
        qorx::xioPut32(e + 12, h->rootHost());
        qorx::xioPut16(e + 24, uint16_t(ax - hb.rootOffset));
        qorx::xioPut16(e + 26, uint16_t(ay - qorx::verticalBar.rootOffset));
        qorx::adaptorMotion(e);
    };
    motion(400, 300);
    EXPECT_EQ(qorx::scrollState.edgeTimerLeft, nullptr);
    EXPECT_EQ(qorx::scrollState.edgeTimerRight, nullptr);
    motion(10, 300);
    struct event* armed = qorx::scrollState.edgeTimerLeft;
    ASSERT_NE(armed, nullptr);
    motion(12, 300);
    EXPECT_EQ(qorx::scrollState.edgeTimerLeft, armed);
    motion(790 - 16, 300);  // the right band (the vertical bar's trough begins at 784)
    EXPECT_NE(qorx::scrollState.edgeTimerRight, nullptr);
}

TEST_F(ScalingReal, ThumbDragFollowsThePointerUntilTheRelease) {
    open(R"({"ScalingMode": 0})", 1600, 1200);
    resizeAdaptor(800, 600);
    qorx::ScrollBar& v = qorx::verticalBar;
    run("xdotool mousemove 790 100 mousedown 1");
    settle();
    ASSERT_EQ(v.dragging, 1);
    // Motions of the pointer (root coordinates) move the thumb by as much.
    uint8_t e[32] = {6};
    qorx::xioPut32(e + 12, v.thumbWindow);
    qorx::xioPut16(e + 20, 790);
    qorx::xioPut16(e + 22, 130);
    EXPECT_EQ(qorx::scrollPointerMotion(e), 1);
    EXPECT_EQ(v.position, 45);
    qorx::xioPut16(e + 22, 100000 & 0x7FFF);  // far below: clamped
    qorx::scrollPointerMotion(e);
    EXPECT_EQ(v.position, v.maxPosition);
    h->pio.requests.clear();
    run("xdotool mouseup 1");
    settle();
    EXPECT_EQ(v.dragging, 0);
    for (const auto& r : h->pio.requests) EXPECT_FALSE(r.size() > 1 && r[0] == 128 && r[1] == 24) << "release sent";
}

TEST_F(ScalingReal, FollowingModeHoldsTheRootAtTheMinimumUntilTheAdaptorIsLargeEnough) {
    open(R"({"ScalingMode": 2})", 1024, 768);
    // The adaptor's resize waits for the pointer's button 1 to be up, then applies.
    resizeAdaptor(640, 480);
    EXPECT_EQ(qorx::rootLimit.pendingWidth, 640);
    EXPECT_EQ(geometry(h->rootHost()), "1024x768+0+0");
    auto runTimer = [&](int (*proc)(void*)) {
        ASSERT_NE(qorx::rootLimit.resizeTimer, nullptr);
        sioTimerKill(&h->host.c->sio, qorx::rootLimit.resizeTimer);
        qorx::rootLimit.resizeTimer = nullptr;
        proc(nullptr);
    };
    runTimer(qorx::rootResizeWait);  // no button held: the apply is armed
    runTimer(qorx::rootResizeApply);
    EXPECT_EQ(qorx::rootLimit.resizeTimer, nullptr);
    h->host.sync();
    EXPECT_EQ(geometry(h->rootHost()), "800x600+0+0");
    EXPECT_EQ(qorx::shadowRoot->drawable.width, 800);
    EXPECT_EQ(qorx::rootLimit.holdRequested, 1);
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 1);
    EXPECT_EQ(geometry(qorx::verticalBar.troughWindow), "16x464+624+0");
    EXPECT_EQ(xdt.width.wm_single, 800);

    h->pio.requests.clear();
    ASSERT_EQ(qorx::setRootSizeFromAdaptor(1024, 768), 1);
    h->host.sync();
    EXPECT_EQ(qorx::rootLimit.holdRequested, 0);
    EXPECT_EQ(geometry(h->rootHost()), "1024x768+0+0");
    EXPECT_EQ(qorx::shadowRoot->drawable.width, 1024);
    EXPECT_EQ(xdt.width.wm_single, 1024);
    EXPECT_NE(geometry(qorx::verticalBar.troughWindow).find(" unmapped"), std::string::npos);
    bool told = false;
    for (const auto& r : h->pio.requests) told |= r.size() > 1 && r[0] == 128;
    EXPECT_TRUE(told) << "the server is told of the new size";
    // The same size again changes nothing.
    EXPECT_EQ(qorx::setRootSizeFromAdaptor(1024, 768), 0);
}

// ---- The scaled mode --------------------------------------------------------------

// A test pattern of 32-bit pixels: gradients and a grid, so that scaling errors show.
std::vector<uint32_t> pattern(int w, int hh) {
    std::vector<uint32_t> p(size_t(w) * hh);
    for (int y = 0; y < hh; y++)
        for (int xx = 0; xx < w; xx++) {
            const uint32_t r = uint32_t(xx * 255 / w), g = uint32_t(y * 255 / hh);
            const uint32_t b = ((xx / 8 + y / 8) & 1) ? 0xFF : 0x20;
            p[size_t(y) * w + xx] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return p;
}

void putPixels(xcb_connection_t* c, uint32_t window, int w, int hh, const std::vector<uint32_t>& px) {
    const uint32_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const int rows = 64;
    for (int y = 0; y < hh; y += rows) {
        const int n = std::min(rows, hh - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, uint16_t(w), uint16_t(n), 0, int16_t(y), 0, 24,
                      uint32_t(size_t(w) * n * 4), reinterpret_cast<const uint8_t*>(px.data() + size_t(y) * w));
    }
    xcb_free_gc(c, gc);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The host destroyed the adaptor while its resize wait ran: the engine's end, the
// last action of its loop, still takes that timer with the loop.
TEST_F(ScalingReal, TheEngineEndKillsTheResizeWaitOfAnAdaptorTheHostDestroyed) {
    open(R"({"ScalingMode": 2})", 1024, 768);
    qorx::adaptorConfigured(640, 480);
    ASSERT_NE(qorx::rootLimit.resizeTimer, nullptr);
    uint8_t destroyed[32] = {17};
    qorx::xioPut32(destroyed + 4, qorx::rootAdaptor.adaptorWindow);
    qorx::xioPut32(destroyed + 8, qorx::rootAdaptor.adaptorWindow);
    qorx::onDestroyNotify(h->host.c, destroyed);
    ASSERT_EQ(qorx::rootAdaptor.adaptorWindow, 0u);
    sioContext_destroy(ctx, [](void*) { qorx::hostFreeAllResources(); }, nullptr);
    ctx = nullptr;
    h->host.c->sio.sc = nullptr;
    EXPECT_EQ(qorx::rootLimit.resizeTimer, nullptr);
}

TEST_F(ScalingReal, ScaledPictureEqualsPixmansCompositeForEachFilter) {
    struct Row {
        const char* scaler;
        pixman_filter_t filter;
    };
    const Row rows[] = {{"fast", PIXMAN_FILTER_FAST}, {"good", PIXMAN_FILTER_GOOD}, {"best", PIXMAN_FILTER_BEST}};
    for (const Row& r : rows) {
        open(std::string(R"({"ScalingMode": 1, "Scaler": ")") + r.scaler + "\"}", 1024, 768);
        ASSERT_EQ(qorx::scalingState.mode, 1) << "the host offers Composite 0.4";
        ASSERT_STREQ(qorx::scalingState.filterName, r.scaler);
        const std::vector<uint32_t> px = pattern(1024, 768);
        putPixels(x, h->rootHost(), 1024, 768, px);
        resizeAdaptor(800, 600);
        EXPECT_DOUBLE_EQ(qorx::scalingState.scaleX, 1.28);
        EXPECT_DOUBLE_EQ(qorx::scalingState.scaleY, 1.28);
        // The pending repaint runs now.
        qorx::resetScaledRootRefresh();
        qorx::scaledRepaint(nullptr);
        h->host.sync();

        auto* img = xcb_get_image_reply(
            x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, qorx::rootAdaptor.adaptorWindow, 0, 0, 800, 600, ~0u),
            nullptr);
        ASSERT_NE(img, nullptr);
        ASSERT_EQ(xcb_get_image_data_length(img), 800 * 600 * 4);
        const auto* got = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));

        std::vector<uint32_t> src = px, want(800 * 600, 0);
        pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, 1024, 768, src.data(), 1024 * 4);
        pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, 800, 600, want.data(), 800 * 4);
        pixman_transform_t t;
        const auto sx = pixman_fixed_t(1.28 * 65536), sy = pixman_fixed_t(1.28 * 65536);
        pixman_transform_init_scale(&t, sx, sy);
        pixman_image_set_transform(s, &t);
        pixman_image_set_filter(s, r.filter, nullptr, 0);
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, 800, 600);
        pixman_image_unref(s);
        pixman_image_unref(d);
        int differ = 0;
        for (size_t i = 0; i < want.size(); i++) differ += (got[i] & 0xFFFFFF) != (want[i] & 0xFFFFFF);
        EXPECT_EQ(differ, 0) << r.scaler;
        free(img);
        TearDown();
    }
}

TEST_F(ScalingReal, ScaledInputReachesTheServerInRootCoordinates) {
    open(R"({"ScalingMode": 1})", 1600, 900);
    resizeAdaptor(800, 600);
    EXPECT_DOUBLE_EQ(qorx::scalingState.scaleX, 2.0);
    EXPECT_DOUBLE_EQ(qorx::scalingState.scaleY, 1.5);
    h->pio.requests.clear();
    click(100, 50, 1);
    bool pressed = false;
    for (const auto& r : h->pio.requests) {
        if (r.size() < 8 || r[0] != 128 || r[1] != 19) continue;
        pressed = true;
        const auto px = int16_t(qorx::xioGet16(r.data() + 4)), py = int16_t(qorx::xioGet16(r.data() + 6));
        EXPECT_EQ(px, 200);
        EXPECT_EQ(py, 75);
    }
    EXPECT_TRUE(pressed);
}

}  // namespace

namespace {

// A host cursor from the cursor font (glyph: an even index of the font).
uint32_t glyphCursor(xcb_connection_t* c, uint16_t glyph) {
    const uint32_t font = xcb_generate_id(c), cursor = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    xcb_create_glyph_cursor(c, cursor, font, font, glyph, uint16_t(glyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    xcb_close_font(c, font);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return cursor;
}

// The cursor the host shows now, as size, hotspot and a sum of its pixels.
std::string shownCursor(xcb_connection_t* c) {
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    auto* r = xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr);
    if (!r) return "none";
    uint64_t sum = 0;
    const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
    for (int i = 0; i < xcb_xfixes_get_cursor_image_cursor_image_length(r); i++) sum = sum * 31 + px[i];
    const std::string s = std::to_string(r->width) + "x" + std::to_string(r->height) + "@" + std::to_string(r->xhot) +
                          "," + std::to_string(r->yhot) + "#" + std::to_string(sum);
    free(r);
    return s;
}

}  // namespace

TEST_F(ScalingReal, WindowUnderAPointAndTheCursorThatFollowsIt) {
    open(R"({"ScalingMode": 1})", 1600, 900);
    resizeAdaptor(800, 600);
    // Root children, front to back: B over A; C unmapped over both; D with a border.
    qorx::ShadowWindow* a = qorx::CreateWindow(0x200010, kRootId, 400, 300, 400, 300, 0, 24, 1);
    qorx::ShadowWindow* b = qorx::CreateWindow(0x200011, kRootId, 600, 400, 100, 100, 0, 24, 1);
    qorx::ShadowWindow* c = qorx::CreateWindow(0x200012, kRootId, 0, 0, 1600, 900, 0, 24, 1);
    qorx::ShadowWindow* d = qorx::CreateWindow(0x200013, kRootId, 1000, 100, 50, 50, 5, 24, 1);
    qorx::ShadowWindow* inA = qorx::CreateWindow(0x200014, 0x200010, 10, 10, 20, 20, 0, 24, 1);
    for (qorx::ShadowWindow* w : {a, b, d, inA}) qorx::MapWindow(w);
    struct Row {
        int x, y;
        qorx::ShadowWindow* want;
    };
    const Row rows[] = {
        {450, 350, a},  {650, 450, b},           {100, 100, qorx::shadowRoot}, {415, 315, inA},
        {799, 599, a},  {800, 600, qorx::shadowRoot}, {1000, 100, d}, {999, 99, qorx::shadowRoot},
        {1059, 159, d}, {1060, 160, qorx::shadowRoot},  // the border counts
    };
    for (const Row& r : rows) EXPECT_EQ(qorx::findShadowWindowAt(r.x, r.y), r.want) << r.x << "," << r.y;
    (void)c;

    // A carries a crosshair; the root none.  The pointer over A (at adaptor 250, 250,
    // root 500, 375) gives the capture window A's cursor, back over the root none.
    const uint32_t crosshair = glyphCursor(x, 34);
    ASSERT_TRUE(qorx::MakeWindowOptional(a));
    a->optional->cursor = crosshair;
    a->cursorIsNone = 0;  // as the session's CWCursor leaves it
    const uint32_t capture = qorx::scalingState.captureWindow;
    auto motion = [&](int ax, int ay) {
        run("xdotool mousemove " + std::to_string(ax) + " " + std::to_string(ay));
        uint8_t e[32] = {6};
        qorx::xioPut32(e + 12, capture);
        qorx::xioPut16(e + 24, uint16_t(ax));
        qorx::xioPut16(e + 26, uint16_t(ay));
        qorx::trackPointerCursor(e);
        EXPECT_EQ(qorx::xioGet32(e + 12), h->rootHost());
        h->host.sync();
        return shownCursor(x);
    };
    const std::string plain = motion(50, 50);
    EXPECT_EQ(qorx::scalingState.currentCursor, 0u);
    const std::string over = motion(250, 250);
    EXPECT_EQ(qorx::scalingState.lastPointerX, 500);
    EXPECT_EQ(qorx::scalingState.lastPointerY, 375);
    EXPECT_EQ(qorx::scalingState.currentCursor, crosshair);
    EXPECT_NE(over, plain);
    // A child without a cursor of its own shows its parent's.
    EXPECT_EQ(motion(208, 210), over);  // root 416, 315: inside inA
    EXPECT_EQ(motion(50, 50), plain);
    EXPECT_EQ(qorx::scalingState.currentCursor, 0u);
    xcb_free_cursor(x, crosshair);
}

TEST_F(ScalingReal, GuiSwitchesBetweenScrollingAndScaling) {
    open(R"({"ScalingMode": 0})", 1600, 900);
    resizeAdaptor(800, 600);
    ASSERT_EQ(qorx::scrollState.scrollBarsShown, 1);
    auto scaleRoot = [&](uint32_t value) {
        uint8_t rec[6] = {0, 2};
        qorx::xioPut32(rec + 2, value);
        EXPECT_TRUE(qorx::applyLocalWindowEvent(h->pio.pio(), rec, sizeof rec));
        h->host.sync();
    };
    scaleRoot(1);
    EXPECT_EQ(qorx::scalingState.mode, 1);
    // The scale follows the adaptor's size at once; the bars go, the capture window
    // covers the adaptor.
    EXPECT_DOUBLE_EQ(qorx::scalingState.scaleX, 2.0);
    EXPECT_DOUBLE_EQ(qorx::scalingState.scaleY, 1.5);
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 0);
    EXPECT_NE(geometry(qorx::verticalBar.troughWindow).find(" unmapped"), std::string::npos);
    ASSERT_NE(qorx::scalingState.captureWindow, 0u);
    EXPECT_EQ(geometry(qorx::scalingState.captureWindow), "32767x32767+0+0");
    EXPECT_EQ(geometry(h->rootHost()), "1600x900+0+0");
    // Back to scrolling: the capture window unmapped, the bars back for the smaller
    // adaptor; the same value twice changes nothing.
    scaleRoot(0);
    EXPECT_EQ(qorx::scalingState.mode, 0);
    EXPECT_EQ(geometry(qorx::scalingState.captureWindow), "32767x32767+0+0 unmapped");
    EXPECT_EQ(qorx::scrollState.scrollBarsShown, 1);
    EXPECT_EQ(geometry(qorx::verticalBar.troughWindow), "16x584+784+0");
    h->pio.requests.clear();
    const uint32_t sent = h->host.c->sequence;
    scaleRoot(0);
    EXPECT_EQ(h->host.c->sequence, (sent + 1) & 0xFFFF) << "only the fixture's own round trip";
}

TEST_F(ScalingReal, ArrowsOnOtherDepthsShowACross) {
    open(R"({"ScalingMode": 0})", 1600, 1200, &depth16Display());
    ASSERT_EQ(qorx::scalingState.hostRootDepth, 16);
    resizeAdaptor(800, 600);
    for (qorx::ScrollBar* bar : {&qorx::verticalBar, &qorx::horizontalBar})
        for (uint32_t arrow : {bar->startEnd.arrowWindow, bar->endEnd.arrowWindow}) {
            auto* img = xcb_get_image_reply(x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, arrow, 0, 0, 16, 16, ~0u),
                                            nullptr);
            ASSERT_NE(img, nullptr);
            ASSERT_EQ(xcb_get_image_data_length(img), 16 * 16 * 2);
            const auto* px = reinterpret_cast<const uint16_t*>(xcb_get_image_data(img));
            // Both diagonals carry pixel 1; the troughs and thumbs have plain pixels.
            for (int i = 0; i < 16; i++) {
                EXPECT_EQ(px[i * 16 + i], 1) << i;
                EXPECT_EQ(px[i * 16 + 15 - i], 1) << i;
            }
            EXPECT_EQ(px[0 * 16 + 7], 0);
            free(img);
        }
    EXPECT_EQ(geometry(qorx::verticalBar.troughWindow), "16x584+784+0");
}
