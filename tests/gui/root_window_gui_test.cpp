// The root window of single-window mode on the rig's Xvfb: its sizes from the root
// sizes and the scale mode, the scroll bars that show only for a root larger than the
// window, around the painted remote desktop (a screenshot by window id), the close button under openbox (wmctrl) and the root that
// multiple-window mode never shows (xwininfo).
#include <gtest/gtest.h>
#include <cairo-xlib.h>
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/xconfig.h"
#include "gui/root_window.h"
#include "support/notify_session.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

constexpr uint64_t kRoot = 0x200;

class RootWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        setRootSizes();
    }
    void TearDown() override {
        xdt.slave = 0;
        WindowTest::TearDown();
        wm_.stop();
    }

    // One single-window area for every case: 1920 x 1040 (the full screen 1920 x 1080).
    static void setRootSizes() {
        QORLock lock;
        rootSize = {};
        rootSize.widthSingle = 1920;
        rootSize.heightSingle = 1040;
        rootSize.widthFullScreen = 1920;
        rootSize.heightFullScreen = 1080;
        rootSize.widthSingleMaxAllowed = 1920;
        rootSize.heightSingleMaxAllowed = 1040;
        rootSize.SWMscale = 1.0;
        rootSize.MWMscale = 1.0;
    }

    static void configure(const char* session, const char* gui) {
        XCONFIGsetRoot(session ? cJSON_Parse(session) : nullptr);
        guiCfgRootSet(gui ? cJSON_Parse(gui) : nullptr);
    }

    // The window's size once GTK has it as asked ({-1, -1} when it never settles).
    static qortest::Point settledSize(XWindowController* c, int w, int h) {
        qortest::Point p;
        qortest::gtkWaitFor(
            [&] {
                gtk_window_get_size(GTK_WINDOW(c->window), &p.x, &p.y);
                return p.x == w && p.y == h && gtk_widget_get_mapped(c->window);
            },
            std::chrono::seconds(20));
        return p;
    }

    // openbox announces itself before it manages every window that maps: a probe
    // window is mapped until the window manager offers its actions on it.
    bool startManager() {
        if (!qortest::startOpenbox(wm_)) return false;
        GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(probe), 50, 50);
        bool managed = false;
        for (int attempt = 0; attempt < 6 && !managed; attempt++) {
            gtk_widget_show(probe);
            managed = qortest::gtkWaitFor(
                [&] {
                    const unsigned long xid = qortest::xidOf(probe);
                    return xid && qortest::xprop(xid, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION") !=
                                      std::string::npos;
                },
                std::chrono::seconds(10));
            if (!managed) {
                gtk_widget_hide(probe);
                qortest::gtkDrain();
            }
        }
        gtk_widget_destroy(probe);
        qortest::gtkDrain();
        return managed;
    }

    qortest::BackgroundProgram wm_;
};

struct SizeCase {
    const char* name;
    int mode;
    bool viewer;
    const char* gui;  // the GUI's configuration
    int rootW, rootH;
    int maxW, maxH, minW, minH;
    int masterUsed;
    int winW, winH;      // the GTK window
    int frameW, frameH;  // the recorded frame and the backing surface
};

TEST_F(RootWindow, SizesComeFromTheRootSizesAndTheScaleMode) {
    const SizeCase cases[] = {
        {"fixed master", sm_fixed, false, R"({"FullScreen":0})", 1024, 768, 1920, 1040, 0, 0, 0, 1024, 768, 1024,
         768},
        {"fixed master full screen", sm_fixed, false, R"({"FullScreen":1})", 1024, 768, 1920, 1080, 0, 0, 0, 1024,
         768, 1024, 768},
        {"joined viewer smaller root", sm_fixed, true, R"({"FullScreen":0})", 1024, 768, 1024, 768, 0, 0, 1, 1024,
         768, 1024, 768},
        {"joined viewer, root as large as the area", sm_fixed, true, R"({"FullScreen":0})", 1920, 1040, 1920, 1040,
         0, 0, 0, 1920, 1040, 1920, 1040},
        {"joined viewer, smaller than the full screen", sm_fixed, true, R"({"FullScreen":1})", 1920, 1040, 1920,
         1040, 0, 0, 1, 1920, 1040, 1920, 1040},
        {"dynamic, MinimumSize 0", sm_dynamic, false, R"({"MinimumSize":"0"})", 640, 480, 0, 0, 800, 600, 0, 800,
         600, 800, 600},
        {"dynamic, small floor", sm_dynamic, false, R"({"MinimumSize":"1"})", 150, 120, 0, 0, 200, 200, 0, 200, 200,
         200, 200},
        {"fixed root larger than the area", sm_fixed, false, R"({})", 2400, 1300, 1920, 1040, 0, 0, 0, 1920, 1040,
         2400, 1300},
    };
    for (const SizeCase& t : cases) {
        SCOPED_TRACE(t.name);
        setRootSizes();
        configure(R"({"MultipleWindowMode":0})", t.gui);
        scaling_mode = t.mode;
        xdt.slave = t.viewer ? 1 : 0;

        qorgtkCreateRootWindow(kRoot, 0, 0, t.rootW, t.rootH);
        XWindowController* c = qortest::controllerOf(kRoot);
        ASSERT_NE(c, nullptr);
        EXPECT_NE(dynamic_cast<XRootWindowController*>(c), nullptr);
        EXPECT_EQ(rootWid, kRoot);
        EXPECT_EQ(c->idXWindow, kRoot);
        // As recorded at creation, before any configure event.
        EXPECT_EQ(c->frameWidth, t.frameW);
        EXPECT_EQ(c->frameHeight, t.frameH);
        EXPECT_EQ(c->contentMaxWidth, t.maxW);
        EXPECT_EQ(c->contentMaxHeight, t.maxH);
        EXPECT_EQ(c->contentMinWidth, t.minW);
        EXPECT_EQ(c->contentMinHeight, t.minH);
        const RootSize rs = qorgtkGetRootSize();
        EXPECT_EQ(rs.masterSizeUsed, t.masterUsed);
        if (t.mode == sm_fixed) {
            EXPECT_EQ(rs.widthMaster, t.rootW);
            EXPECT_EQ(rs.heightMaster, t.rootH);
        }
        ASSERT_NE(c->surface, nullptr);
        ASSERT_EQ(cairo_surface_get_type(c->surface), CAIRO_SURFACE_TYPE_XLIB);
        EXPECT_EQ(cairo_xlib_surface_get_width(c->surface), t.frameW);
        EXPECT_EQ(cairo_xlib_surface_get_height(c->surface), t.frameH);

        const qortest::Point size = settledSize(c, t.winW, t.winH);
        EXPECT_EQ(size, (qortest::Point{t.winW, t.winH}));
        // The configure events that followed leave a fixed root's surface as it was.
        if (t.mode == sm_fixed) {
            EXPECT_EQ(cairo_xlib_surface_get_width(c->surface), t.frameW);
            EXPECT_EQ(cairo_xlib_surface_get_height(c->surface), t.frameH);
        }
        destroyAll();
        EXPECT_EQ(qortest::controllerOf(kRoot), nullptr);
    }
}

TEST_F(RootWindow, ScrollBarsOnlyWhenTheRootDoesNotFit) {
    // A root that fits the single-window area is shown whole, without bars; a larger
    // one gets both bars and can be scrolled to its far corner.  The image is red with
    // a blue 8 x 8 block in its bottom-right corner.
    struct Row {
        const char* name;
        int rootW, rootH;
        int areaW, areaH;  // the single-window area (the rig's screen is 1280 x 1024)
        bool bars;
    };
    const Row rows[] = {
        {"1024 x 768 in a larger area", 1024, 768, 1280, 1000, false},
        {"1600 x 1200 beyond the area", 1600, 1200, 1280, 1000, true},
    };
    const qortest::Rgb red{255, 0, 0}, blue{0, 0, 255};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        setRootSizes();
        {
            QORLock lock;
            rootSize.widthSingle = rootSize.widthSingleMaxAllowed = r.areaW;
            rootSize.heightSingle = rootSize.heightSingleMaxAllowed = r.areaH;
        }
        configure(R"({"MultipleWindowMode":0})", R"({})");
        scaling_mode = sm_fixed;
        // The main window with the session's menus is kept above the root window.
        GtkWidget* mainWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        MainWnd = mainWindow;
        // Created and painted through the pump, as the engine raises them.
        create(kRoot, 0, 0, r.rootW, r.rootH, ROOT, false);
        XWindowController* c = qortest::controllerOf(kRoot);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(waitViewable(kRoot));
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(mainWindow)), GTK_WINDOW(c->window));
        ASSERT_NE(c->scrolled_window, nullptr);
        GtkScrolledWindow* sw = GTK_SCROLLED_WINDOW(c->scrolled_window);
        // window > scrolled window > viewport > drawing area
        GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(c->scrolled_window));
        ASSERT_TRUE(GTK_IS_VIEWPORT(viewport));
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(viewport)), c->canvas);

        qorImageData* img = qorImageDataAlloc(r.rootW, r.rootH, 0, 0, r.rootW, r.rootH);
        for (int y = 0; y < r.rootH; y++)
            for (int x = 0; x < r.rootW; x++)
                qorImageDataPixels(img)[y * r.rootW + x] =
                    x >= r.rootW - 8 && y >= r.rootH - 8 ? 0x000000FFu : 0x00FF0000u;
        raise_signal_image(static_cast<uint32_t>(kRoot), img);
        tick();

        GtkWidget* hbar = gtk_scrolled_window_get_hscrollbar(sw);
        GtkWidget* vbar = gtk_scrolled_window_get_vscrollbar(sw);
        const qortest::Point want{std::min(r.rootW, r.areaW), std::min(r.rootH, r.areaH)};
        ASSERT_EQ(settledSize(c, want.x, want.y), want);
        GtkAdjustment* ha = gtk_scrolled_window_get_hadjustment(sw);
        GtkAdjustment* va = gtk_scrolled_window_get_vadjustment(sw);
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                return int(gtk_adjustment_get_upper(ha)) == r.rootW && int(gtk_adjustment_get_upper(va)) == r.rootH &&
                       gtk_widget_get_mapped(hbar) == r.bars && gtk_widget_get_mapped(vbar) == r.bars;
            },
            std::chrono::seconds(20)))
            << gtk_adjustment_get_upper(ha) << " x " << gtk_adjustment_get_upper(va);
        GtkAllocation vp;
        int vx = 0, vy = 0;
        qortest::TempDir dir;
        const std::string png = dir.file("root.png");
        // To the far corner (nothing to scroll when the root fits): the viewport's
        // bottom-right pixel is the root's, the blue corner.  The page sizes settle
        // once the bars take their room, and the picture may still be on its way.
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                gtk_adjustment_set_value(ha, gtk_adjustment_get_upper(ha) - gtk_adjustment_get_page_size(ha));
                gtk_adjustment_set_value(va, gtk_adjustment_get_upper(va) - gtk_adjustment_get_page_size(va));
                qortest::gtkDrain();
                gtk_widget_get_allocation(viewport, &vp);
                gtk_widget_translate_coordinates(viewport, c->window, 0, 0, &vx, &vy);
                return qortest::screenshotWindow(qortest::xidOfWid(kRoot), png) &&
                       qortest::pixelAt(png, vx + vp.width - 1, vy + vp.height - 1) == blue;
            },
            std::chrono::seconds(30)))
            << vx << "," << vy << " " << vp.width << "x" << vp.height;
        if (!r.bars) {
            EXPECT_EQ(vp.width, r.rootW);
            EXPECT_EQ(vp.height, r.rootH);
        }
        EXPECT_EQ(qortest::pixelAt(png, vx + vp.width - 9, vy + vp.height - 9), red);
        if (!r.bars) {
            // The whole root is on the screen.
            EXPECT_EQ(qortest::countColour(png, blue), 64);
            EXPECT_EQ(qortest::countColour(png, red), long(r.rootW) * r.rootH - 64);
        }
        destroyAll();
        MainWnd = nullptr;
        gtk_widget_destroy(mainWindow);
    }
}

TEST_F(RootWindow, NeverShownInMultipleWindowModeOrWithoutTheSetting) {
    for (const char* session : {R"({"MultipleWindowMode":1})", R"({})"}) {
        SCOPED_TRACE(session);
        configure(session, R"({})");
        scaling_mode = sm_fixed;
        create(kRoot, 0, 0, 320, 240, ROOT, false);
        raise_signal_title(static_cast<uint32_t>(kRoot), "qor-root-probe", strlen("qor-root-probe"));
        raise_signal_int(GUI_UNMAP_WINDOW, static_cast<int>(kRoot));
        tick();
        qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(200));
        XWindowController* c = qortest::controllerOf(kRoot);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(rootWid, kRoot);
        EXPECT_EQ(c->canvas, nullptr);
        EXPECT_FALSE(gtk_widget_get_mapped(c->window));
        // No X window of that title is viewable.
        const std::string tree = qortest::commandOutput("xwininfo " + qortest::displayArg() + "-root -tree");
        std::istringstream lines(tree);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("qor-root-probe") == std::string::npos) continue;
            const unsigned long xid = std::stoul(line.substr(line.find("0x")), nullptr, 16);
            EXPECT_NE(qortest::commandOutput("xwininfo " + qortest::displayArg() + "-id " + std::to_string(xid))
                          .find("IsUnMapped"),
                      std::string::npos);
        }
        destroyAll();
    }
}

TEST_F(RootWindow, TheCloseButtonAsksToCloseTheSessionOnceAndTheWindowStays) {
    ASSERT_TRUE(startManager()) << wm_.log();
    configure(R"({"MultipleWindowMode":0})", R"({})");
    scaling_mode = sm_fixed;
    create(kRoot, 0, 0, 320, 240, ROOT, false);
    ASSERT_TRUE(waitViewable(kRoot));
    const unsigned long xid = qortest::xidOfWid(kRoot);
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] { return qortest::xprop(xid, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_CLOSE") != std::string::npos; },
        std::chrono::seconds(30)))
        << wm_.log();
    XWindowController* c = qortest::controllerOf(kRoot);
    c->mouseEventMonitor = 1;
    seen_.clear();

    ASSERT_EQ(qortest::runCommand("DISPLAY='" + qortest::GtkRig::instance()->display() + "' timeout 60 wmctrl -i -c " +
                                  std::to_string(xid)), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !seen_.empty(); }, std::chrono::seconds(20)));
    qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(signalsSeen(), std::vector<std::string>{"session_close"});
    EXPECT_EQ(c->mouseEventMonitor, 0);
    // Still there and still shown.
    EXPECT_EQ(qortest::controllerOf(kRoot), c);
    EXPECT_TRUE(waitViewable(kRoot));
    EXPECT_NE(qortest::commandOutput("xwininfo " + qortest::displayArg() + "-id " + std::to_string(xid))
                  .find("IsViewable"),
              std::string::npos);
}

// ---- What the root window tells the engine ---------------------------------------------
// The window events queued on a session connection to the fake server, as the words
// after the record's header: {code, window id, x, y[, width, height]}.
class RootWindowEvents : public RootWindow {
protected:
    void SetUp() override {
        RootWindow::SetUp();
        ASSERT_GT(server_.port(), 0);
        session_ = std::make_unique<qortest::NotifySession>(server_.port());
        ASSERT_TRUE(session_->ok());
    }
    void TearDown() override {
        RootWindow::TearDown();
        noResizeNotify = 0;
        takeRecords();
        session_->closeSocket();
        server_.wait(std::chrono::seconds(30));
        session_.reset();
    }

    std::vector<std::vector<uint32_t>> takeRecords() {
        std::vector<std::vector<uint32_t>> out;
        PioPtr pio = session_ ? session_->pio() : nullptr;
        if (!pio || !pio->async_pio) return out;
        for (;;) {
            void* p = nullptr;
            mtqFetch(pio->async_pio, &p);
            if (!p) break;
            auto* b = static_cast<DynaBuf>(p);
            if (b->len >= 4 && b->buf[0] == 0) {
                std::vector<uint32_t> r = {b->buf[1]};
                for (size_t i = 4; i + 4 <= b->len; i += 4) {
                    uint32_t w;
                    memcpy(&w, b->buf + i, 4);
                    r.push_back(w);
                }
                out.push_back(r);
            }
            free(b);
        }
        return out;
    }
    // {width, height} of every GUI_WINDOW_RESIZED since the last look, and how many
    // moves came with them.
    std::vector<qortest::Point> resizes(int* moves = nullptr) {
        std::vector<qortest::Point> out;
        int m = 0;
        for (const auto& r : takeRecords()) {
            if (r[0] == LOCAL_RESIZED && r.size() == 6 && r[1] == kRoot)
                out.push_back({static_cast<int>(r[4]), static_cast<int>(r[5])});
            if (r[0] == LOCAL_MOVED) m++;
        }
        if (moves) *moves = m;
        return out;
    }
    // Resizes the X window from outside and waits until GTK has taken the new size.
    void resizeTo(XWindowController* c, int w, int h) {
        const std::string id = std::to_string(qortest::xidOfWid(kRoot));
        ASSERT_EQ(qortest::xdotool("windowsize --sync " + id + " " + std::to_string(w) + " " + std::to_string(h)), 0);
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] {
                int gw = 0, gh = 0;
                gtk_window_get_size(GTK_WINDOW(c->window), &gw, &gh);
                return gw == w && gh == h;
            },
            std::chrono::seconds(20)));
        qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(200));
    }
    static qortest::Point surfaceSize(XWindowController* c) {
        return {cairo_xlib_surface_get_width(c->surface), cairo_xlib_surface_get_height(c->surface)};
    }

    qortest::FakeSessionServer server_{"[{\"op\":\"drain\",\"timeout\":300}]"};
    std::unique_ptr<qortest::NotifySession> session_;
};

TEST_F(RootWindowEvents, ResizesAreToldEvenDuringTheWindowApisOwnAndTheDynamicSurfaceFollows) {
    configure(R"({"MultipleWindowMode":0})", R"({"MinimumSize":"1"})");
    scaling_mode = sm_dynamic;
    qorgtkCreateRootWindow(kRoot, 0, 0, 400, 300);
    XWindowController* c = qortest::controllerOf(kRoot);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(waitViewable(kRoot));
    qortest::gtkWaitFor([] { return false; }, std::chrono::milliseconds(200));
    takeRecords();

    // Dynamic scaling: the engine hears the new size, and the surface follows.
    resizeTo(c, 500, 350);
    EXPECT_EQ(resizes(), std::vector<qortest::Point>{(qortest::Point{500, 350})});
    EXPECT_EQ(c->frameWidth, 500);
    EXPECT_EQ(c->frameHeight, 350);
    EXPECT_EQ(surfaceSize(c), (qortest::Point{500, 350}));

    // Also while the window API resizes the window itself.
    noResizeNotify = 1;
    resizeTo(c, 450, 320);
    noResizeNotify = 0;
    EXPECT_EQ(resizes(), std::vector<qortest::Point>{(qortest::Point{450, 320})});

    // Fixed mode: the engine still hears it, the remote root and the surface keep
    // their size.
    scaling_mode = sm_fixed;
    resizeTo(c, 420, 310);
    EXPECT_EQ(resizes(), std::vector<qortest::Point>{(qortest::Point{420, 310})});
    EXPECT_EQ(surfaceSize(c), (qortest::Point{450, 320}));

    // A move is told unless the window API moves the window.
    const std::string id = std::to_string(qortest::xidOfWid(kRoot));
    int moves = 0;
    ASSERT_EQ(qortest::xdotool("windowmove --sync " + id + " 60 40"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return c->frameXOrigin == 60; }, std::chrono::seconds(20)));
    EXPECT_TRUE(resizes(&moves).empty());
    EXPECT_EQ(moves, 1);
    noResizeNotify = 1;
    ASSERT_EQ(qortest::xdotool("windowmove --sync " + id + " 80 50"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return c->frameXOrigin == 80; }, std::chrono::seconds(20)));
    noResizeNotify = 0;
    EXPECT_TRUE(resizes(&moves).empty());
    EXPECT_EQ(moves, 0);
}

}  // namespace
