// The rig's own check: a red GTK window is found in a screenshot taken by window id
// on the rig's Xvfb and in the output of a headless compositor; openbox and trayer
// come up on the display and go away by their process ids.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "support/gtk/gtk_rig.h"
#include "support/peer_process.h"

// One Xvfb for this test program, 1920 x 1080 as the adaptor cases need.
static ::testing::Environment* const kRig =
    ::testing::AddGlobalTestEnvironment(new qortest::GtkRig({"-screen", "0", "1920x1080x24"}));

namespace {

gboolean paintRed(GtkWidget*, cairo_t* cr, gpointer drawn) {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    *static_cast<bool*>(drawn) = true;
    return TRUE;
}

}  // namespace

TEST(GuiRig, RedWindowInXwdScreenshot) {
    ASSERT_NE(qortest::GtkRig::instance(), nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 160, 120);
    gtk_widget_set_app_paintable(win, TRUE);
    bool drawn = false;
    g_signal_connect(win, "draw", G_CALLBACK(paintRed), &drawn);
    gtk_widget_show_all(win);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return drawn; }, std::chrono::seconds(30)));

    qortest::TempDir dir;
    const std::string shot = dir.file("win.png");
    // The server may not have the drawn frame yet when the first capture runs.
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            return qortest::screenshotWindow(qortest::xidOf(win), shot) &&
                   qortest::pixelAt(shot, 80, 60) == qortest::Rgb{255, 0, 0};
        },
        std::chrono::seconds(30)));
    const auto [w, h] = qortest::imageSize(shot);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);
    EXPECT_EQ(qortest::countColour(shot, {255, 0, 0}), 160L * 120L);
    // The same picture made by ImageMagick differs in no pixel.
    const std::string ref = dir.file("ref.png");
    ASSERT_EQ(qortest::runCommand("convert -size 160x120 xc:'rgb(255,0,0)' " + ref), 0);
    EXPECT_EQ(qortest::compareAE(shot, ref), 0);
    ASSERT_EQ(qortest::runCommand("convert -size 160x120 xc:'rgb(0,0,255)' " + ref), 0);
    EXPECT_EQ(qortest::compareAE(shot, ref), 160L * 120L);
    gtk_widget_destroy(win);
}

TEST(GuiRig, RedWindowInWestonScreenshot) {
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(640, 480)) << weston.log();
    struct stat st;
    ASSERT_EQ(stat(weston.runtimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    qortest::PeerProcess red;
    // The environment of the client names the compositor; this process stays on X11.
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "ASAN_OPTIONS=detect_leaks=0"};
    for (const std::string& e : weston.clientEnv())
        if (e.find('=') != std::string::npos) argv.push_back(e);
    argv.insert(argv.end(), {qortest::redWindowProgram(), "200", "150"});
    ASSERT_TRUE(red.start(argv));
    std::string line;
    ASSERT_TRUE(red.readLine(&line, 30000)) << weston.log();
    EXPECT_EQ(line, "ready");

    qortest::TempDir dir;
    const std::string shot = dir.file("out.png");
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] { return weston.screenshot(shot) && qortest::countColour(shot, {255, 0, 0}) >= 200L * 150L; },
        std::chrono::seconds(30)))
        << weston.log();
    // The whole output, where the shell placed the window.
    EXPECT_EQ(qortest::imageSize(shot), std::make_pair(640, 480));
    red.closeInput();
    EXPECT_EQ(red.wait(30000), 0);
}

TEST(GuiRig, OpenboxAndTrayerComeAndGoByPid) {
    qortest::BackgroundProgram wm, tray;
    ASSERT_TRUE(qortest::startOpenbox(wm)) << wm.log();
    ASSERT_TRUE(qortest::startTrayer(tray)) << tray.log();
    const pid_t wmPid = wm.pid(), trayPid = tray.pid();
    EXPECT_GT(wmPid, 0);
    EXPECT_GT(trayPid, 0);
    // The window manager maps and frames a window the test names.
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "qor-rig-framed");
    gtk_widget_show_all(win);
    std::string out;
    EXPECT_TRUE(qortest::gtkWaitFor(
        [&] { return qortest::xdotool("search --onlyvisible --name '^qor-rig-framed$'", &out) == 0 && !out.empty(); },
        std::chrono::seconds(30)));
    gtk_widget_destroy(win);
    tray.stop();
    wm.stop();
    EXPECT_FALSE(tray.running());
    EXPECT_FALSE(wm.running());
    EXPECT_NE(kill(wmPid, 0), 0);
    EXPECT_NE(kill(trayPid, 0), 0);
}
