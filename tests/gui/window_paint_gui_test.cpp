// Window images through the real signal path: the engine raises GUI_CREATE_WINDOW,
// GUI_MAP_WINDOW and GUI_SET_WINDOW_IMAGE, the pump carries them out, and what the X
// server shows in the window (xwd by window id) must be the image pixel for pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "box_driver.h"
#include "gui/main_wnd.h"
#include "gui/session_events.h"
#include "support/peer_process.h"
#include "window_fixture.h"

namespace {

using qortest::WindowTest;

// A picture of 0x00RRGGBB pixels, kept as the test's own copy.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};

// A gradient with noise in every channel (and junk in the unused top byte, which the
// window must ignore).
Picture noisyGradient(int w, int h, uint32_t seed) {
    Picture p{w, h, std::vector<uint32_t>(size_t(w) * h)};
    uint32_t r = seed;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            r = r * 1664525u + 1013904223u;
            const uint32_t red = (x * 255 / (w - 1) + (r >> 28)) & 0xff;
            const uint32_t green = (y * 255 / (h - 1) + ((r >> 20) & 0xf)) & 0xff;
            const uint32_t blue = (r >> 8) & 0xff;
            p.at(x, y) = ((r & 0xff) << 24) | (red << 16) | (green << 8) | blue;
        }
    return p;
}

// The image record of a rectangle of the picture, as the device layer hands it over.
qorImageData* imageOf(Picture& p, int x, int y, int w, int h) {
    qorImageData* img = qorImageDataAlloc(p.w, p.h, x, y, w, h);
    uint32_t* out = qorImageDataPixels(img);
    for (int r = 0; r < h; r++) memcpy(out + size_t(r) * w, &p.at(x, y + r), size_t(w) * 4);
    return img;
}

bool writePpm(const Picture& p, const std::string& path) {
    std::string data = "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n";
    for (uint32_t v : p.px) {
        data.push_back(static_cast<char>((v >> 16) & 0xff));
        data.push_back(static_cast<char>((v >> 8) & 0xff));
        data.push_back(static_cast<char>(v & 0xff));
    }
    return qortest::writeFile(path, data);
}

class WindowPaint : public WindowTest {
protected:
    // Waits until the window's screenshot equals the picture; the last difference.
    long waitForPicture(uint64_t wid, const Picture& want) {
        const std::string ref = dir_.file("want.ppm"), shot = dir_.file("shot.png");
        EXPECT_TRUE(writePpm(want, ref));
        long diff = -1;
        qortest::gtkWaitFor(
            [&] {
                qortest::gtkDrain();
                gdk_display_sync(gdk_display_get_default());
                if (!qortest::screenshotWindow(qortest::xidOfWid(wid), shot)) return false;
                diff = qortest::compareAE(shot, ref);
                return diff == 0;
            },
            std::chrono::seconds(20));
        return diff;
    }
    qortest::TempDir dir_;
};

TEST_F(WindowPaint, ImagesArePaintedPixelExactAndOnlyInTheirRectangle) {
    constexpr uint64_t kWid = 0x400021;
    constexpr int W = 320, H = 200;
    create(kWid, 0, 0, W, H);
    ASSERT_TRUE(waitViewable(kWid));
    XWindowController* c = qortest::controllerOf(kWid);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->idXWindow, kWid);
    ASSERT_NE(c->surface, nullptr);
    EXPECT_EQ(cairo_surface_get_content(c->surface), CAIRO_CONTENT_COLOR);
    {
        cairo_surface_t* probe = cairo_surface_map_to_image(c->surface, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(probe), W);
        EXPECT_EQ(cairo_image_surface_get_height(probe), H);
        cairo_surface_unmap_image(c->surface, probe);
    }
    // A second GUI_CREATE_WINDOW for the id makes no second window.
    GList* before = gtk_window_list_toplevels();
    create(kWid, 50, 50, 10, 10);
    GList* after = gtk_window_list_toplevels();
    EXPECT_EQ(g_list_length(after), g_list_length(before));
    for (GList* l = after; l; l = l->next)
        if (!g_list_find(before, l->data)) ADD_FAILURE() << "new toplevel " << G_OBJECT_TYPE_NAME(l->data);
    g_list_free(before);
    g_list_free(after);
    EXPECT_EQ(qortest::controllerOf(kWid), c);

    Picture pic = noisyGradient(W, H, 7);
    raise_signal_image(static_cast<uint32_t>(kWid), imageOf(pic, 0, 0, W, H));
    tick();
    for (uint32_t& v : pic.px) v &= 0xffffff;
    EXPECT_EQ(waitForPicture(kWid, pic), 0);

    // A partial image: only its rectangle changes.
    Picture patch = noisyGradient(W, H, 99);
    const int px = 37, py = 51, pw = 101, ph = 13;
    raise_signal_image(static_cast<uint32_t>(kWid), imageOf(patch, px, py, pw, ph));
    tick();
    for (int y = py; y < py + ph; y++)
        for (int x = px; x < px + pw; x++) pic.at(x, y) = patch.at(x, y) & 0xffffff;
    EXPECT_EQ(waitForPicture(kWid, pic), 0);

    // Images for unknown windows, empty images and images reaching past the window are
    // taken without harm.
    raise_signal_image(0x999, imageOf(patch, 0, 0, 10, 10));
    raise_signal_image(static_cast<uint32_t>(kWid), qorImageDataAlloc(W, H, 5, 5, 0, 0));
    Picture big = noisyGradient(W + 40, H + 40, 3);
    raise_signal_image(static_cast<uint32_t>(kWid), imageOf(big, W - 10, H - 10, 50, 50));
    tick();
    for (int y = H - 10; y < H; y++)
        for (int x = W - 10; x < W; x++) pic.at(x, y) = big.at(x, y) & 0xffffff;
    EXPECT_EQ(waitForPicture(kWid, pic), 0);

    // The engine's destroy ends the window and its registry entry.
    raise_signal_int(GUI_DESTROY_WINDOW, static_cast<int>(kWid));
    tick();
    EXPECT_EQ(qortest::controllerOf(kWid), nullptr);
    raise_signal_int(GUI_DESTROY_WINDOW, static_cast<int>(kWid));  // unknown now: nothing
    tick();
}

// A blocking message box (a server notice, code 0) runs a main loop of its own until
// the user closes it; the signal pump, registered as the client main registers it,
// must go on carrying out records meanwhile. Three window images queued while the
// box is open reach the screen before the box is closed.
TEST_F(WindowPaint, ImagesQueuedWhileABlockingBoxIsOpenAreStillPainted) {
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
    ASSERT_TRUE(qortest::waitWindowManagerManages()) << wm.log();
    constexpr uint64_t kWid = 0x400031;
    constexpr int W = 180, H = 120;
    // Away from the corner, so that the frame keeps all of it on the screen (an image
    // of a window is read only from what shows), and away from the centred box.
    create(kWid, 100, 100, W, H);
    ASSERT_TRUE(waitViewable(kWid));
    Picture pic = noisyGradient(W, H, 5);
    raise_signal_image(static_cast<uint32_t>(kWid), imageOf(pic, 0, 0, W, H));
    tick();
    for (uint32_t& v : pic.px) v &= 0xffffff;
    ASSERT_EQ(waitForPicture(kWid, pic), 0);

    // What the three images make of the window: three bands of other pictures.
    Picture want = pic;
    std::vector<Picture> bands;
    for (int i = 0; i < 3; i++) {
        bands.push_back(noisyGradient(W, H, 40 + uint32_t(i)));
        for (int y = i * 40; y < i * 40 + 40; y++)
            for (int x = 0; x < W; x++) want.at(x, y) = bands.back().at(x, y) & 0xffffff;
    }
    const std::string ref = dir_.file("bands.ppm"), shot = dir_.file("bands.png");
    ASSERT_TRUE(writePpm(want, ref));

    struct Watch {
        WindowPaint* test;
        std::vector<Picture>* bands;
        std::string ref, shot;
        GtkWidget* box = nullptr;
        bool queued = false, painted = false, boxOpen = false;
        long diff = -1;
    } watch{this, &bands, ref, shot};
    // Runs inside whatever loop is running, the box's own included.
    auto step = [](gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        if (!w->box) {
            w->box = qortest::shownDialog();
            if (!w->box) return G_SOURCE_CONTINUE;
            w->boxOpen = true;
        }
        if (!w->queued) {
            for (int i = 0; i < 3; i++)
                raise_signal_image(static_cast<uint32_t>(kWid), imageOf((*w->bands)[size_t(i)], 0, i * 40, W, 40));
            w->queued = true;
            return G_SOURCE_CONTINUE;
        }
        gdk_display_sync(gdk_display_get_default());
        if (!qortest::screenshotWindow(qortest::xidOfWid(kWid), w->shot)) return G_SOURCE_CONTINUE;
        w->diff = qortest::compareAE(w->shot, w->ref);
        if (w->diff != 0) return G_SOURCE_CONTINUE;
        w->painted = true;
        w->boxOpen = gtk_widget_get_mapped(w->box);
        gtk_widget_destroy(w->box);  // the user's answer: the box's loop ends
        return G_SOURCE_REMOVE;
    };
    const guint poll = g_timeout_add(50, step, &watch);
    qortest::WhenShown watchdog([](GtkWidget*) {}, 30000);  // closes the box if the images never come
    const guint pump = g_timeout_add(100, engine_monitor, nullptr);
    raise_signal_message(GUI_MSG, 0, 3, "Maintenance at noon", 19);
    g_signal_connect(window_, "popup_message", G_CALLBACK(on_popup_message), nullptr);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return watch.painted || watchdog.timedOut(); }, std::chrono::seconds(60)));
    g_source_remove(pump);
    if (!watch.painted) g_source_remove(poll);
    EXPECT_TRUE(watch.queued) << "no box was shown";
    EXPECT_TRUE(watch.painted) << "last difference " << watch.diff;
    EXPECT_TRUE(watch.boxOpen) << "the box was no longer open when the images were painted";
    // The notice box that follows the blocking one is modeless: closed here.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_DIALOG(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(all);
    qortest::gtkDrain();
    mainData = {};
}

// On a Wayland compositor a painted window image shows in the compositor's output.
TEST(WindowWayland, PaintedImageAppearsInTheScreenshot) {
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(640, 480)) << weston.log();
    qortest::PeerProcess painter;
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& e : weston.clientEnv())
        if (e.find('=') != std::string::npos) argv.push_back(e);
    argv.insert(argv.end(), {std::string(QOR_BINARY_DIR) + "/tests/qor_test_paint_window", "200", "150", "3366cc"});
    ASSERT_TRUE(painter.start(argv));
    std::string line;
    ASSERT_TRUE(painter.readLine(&line, 30000)) << weston.log();
    EXPECT_EQ(line, "ready");
    qortest::TempDir dir;
    const std::string shot = dir.file("out.png");
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] { return weston.screenshot(shot) && qortest::countColour(shot, {0x33, 0x66, 0xcc}) >= 200L * 150L; },
        std::chrono::seconds(30)))
        << weston.log();
    painter.closeInput();
    EXPECT_EQ(painter.wait(30000), 0);
}

}  // namespace
