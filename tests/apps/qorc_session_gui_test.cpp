// The whole road, end to end: the qorc program (built with the sanitizers) runs the
// demo session of the scripted server on the rig's Xvfb with openbox.  The remote
// windows appear as local windows with the server's titles, painted with the same
// pixels as an xcb client drawing the same fills and image on the same Xvfb; the
// server's cursor is shown over them; keys, clicks and a window manager's close reach
// the server; the server's end of the session ends the program with status 0.  The
// single-window variant shows the 1024 x 768 root in one window painted the same.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "apps/demo_session_rig.h"
#include "support/cups_server.h"
#include "support/cursor_shot.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/tls_pki.h"

static ::testing::Environment* const kRig =
    ::testing::AddGlobalTestEnvironment(new qortest::GtkRig({"-screen", "0", "1280x1024x24"}));

namespace {

using namespace std::chrono_literals;
using namespace qordemo;
using qortest::TempDir;

class QorcSession : public DemoSessionTest {};

TEST_F(QorcSession, MultipleWindowsShowTheSessionAndTakeInputBack) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run;
    ASSERT_TRUE(run.start(false));

    // The three windows, with the server's titles.
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = windowNamed(w.title)) != 0; }, 60s))
            << w.title << "\n" << run.output();
        xids.push_back(xid);
        if (xid) {
            EXPECT_NE(wmName(xid).find("\"" + w.title + "\""), std::string::npos) << wmName(xid);
        }
    }
    ASSERT_EQ(xids.size(), 3u);
    for (unsigned long xid : xids) ASSERT_NE(xid, 0u) << run.output();

    paintedAsTheOracle(d, xids);
    if (HasFatalFailure()) return;

    // The server's cursor over its windows; a click and a key back to the server.
    cursorAndInputReachTheServer(run, d, xids[0]);
    if (HasFatalFailure()) return;

    // The window manager closes the first window: the closed-window report (minor 45).
    ASSERT_EQ(qortest::runCommand("wmctrl -c '" + d.windows[0].title + "'"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(45, "window", d.windows[0].id); }, 30s))
        << run.output();

    // The server ends the session: the program ends with status 0.
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's first session: the server's proxy manager asks for the host and the
// user before the desktop; the dialog opens over the main window, the typed answer
// reaches the server and the session goes on to show its windows.
TEST_F(QorcSession, PromptFirstIsAnsweredAndTheSessionGoesOn) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    // Method 3, host asked ("demo-host"), user asked (empty), client index "4".
    const std::string payload = "03" "02" "02" "00" "00" "00" "01" "00"
                                "0900" + std::string("64656d6f2d686f7374") + "0000" "0100" "34";
    DemoRun run;
    ASSERT_TRUE(run.start(false, {}, {"--prompt-hex", payload}));
    unsigned long dlg = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (dlg = windowNamed("QOR Connection Parameters")) != 0; }, 90s))
        << run.output();
    const std::string shot = dir_.file("prompt.png");
    EXPECT_TRUE(qortest::screenshotWindow(dlg, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/qorc_prompt.png");
    std::string transient;
    qortest::runCommand("xprop -id " + std::to_string(dlg) + " WM_TRANSIENT_FOR", &transient);
    EXPECT_NE(transient.find("window id"), std::string::npos) << transient;
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(dlg)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+u"), 0);
    ASSERT_EQ(qortest::xdotool("type --delay 20 newuser"), 0);
    ASSERT_EQ(qortest::xdotool("key Return"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(37); }, 60s)) << run.output();
    // The session goes on: the desktop's windows appear.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    EXPECT_EQ(windowNamed("QOR Connection Parameters"), 0u);
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's session whose server found display managers and measures itself: the
// chooser shows the hosts the server sent, Enter connects to the first; the View
// menu's Performance Panel shows the built-in page drawing the session's counters.
TEST_F(QorcSession, ChooserAndPerformancePanelAsANewUserSeesThem) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home;
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()},
                          {"--perf-counters", "8", "--xdmcp-host", "dm-one  (10.1.1.1)  (Willing to manage)",
                           "--xdmcp-host", "dm-two  (10.1.1.2)  (Busy)"}));
    const std::string chooserTitle = "XDMCP Display Manager Chooser - 127.0.0.1:1";
    unsigned long chooser = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (chooser = windowNamed(chooserTitle)) != 0; }, 60s)) << run.output();
    const std::string chooserShot = dir_.file("qorc-chooser.png");
    EXPECT_TRUE(qortest::screenshotWindow(chooser, chooserShot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + chooserShot + " " + keep + "/qorc_chooser.png");
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(chooser)), 0);
    // Into the empty host entry, then Enter: OK on the selected (first) host.
    ASSERT_EQ(qortest::xdotool("key alt+s Return"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(chooserTitle) == 0; }, 30s));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return !run.serverLines("dm-one  (10.1.1.1)  (Willing to manage)").empty(); },
                                    30s))
        << run.serverLines("\"minor\": 29");

    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + mains.substr(0, mains.find('\n'))), 0);
    ASSERT_EQ(qortest::xdotool("key alt+v p"), 0);
    unsigned long panel = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (panel = windowNamed("Performance Panel - 127.0.0.1:1")) != 0; }, 60s))
        << run.output();
    // The page asks for its size once it runs: then it has drawn.
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return qortest::windowSize(panel) == std::make_pair(955, 940); }, 60s));
    const std::string panelShot = dir_.file("qorc-perf-panel.png");
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        return qortest::screenshotWindow(panel, panelShot) && qortest::countColour(panelShot, {0x3d, 0x9b, 0xe9}) > 200;
    }, 30s)) << "no graphs drawn";
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + panelShot + " " + keep + "/qorc_perf_panel.png");
    EXPECT_EQ(run.end(), 0) << run.output();
}

// View Log as a user chooses it from the Tools menu: the server sends its log in
// chunks, the client writes it to "qorlog.txt" in the home folder and opens it in the
// text window.  The log is UTF-8 whose characters the server's chunks and the text
// window's 254-byte reads both cut.
TEST_F(QorcSession, ViewLogOpensTheServersLogInTheTextWindow) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    constexpr size_t kChunk = 333, kPiece = 254;
    std::string log;
    for (int i = 0; log.size() < 6000; i++)
        log += "06:00:" + std::to_string(i) + " caf\xC3\xA9 \xE2\x82\xAC\xC3\xBC\xF0\x9F\x98\x80\xE2\x82\xAC "
               "\xF0\x9F\x98\x80\xF0\x9F\x98\x80 " + std::string(i % 7, '.') + "\n";
    // Boundaries of both sizes that fall inside a character (on a continuation byte).
    auto cuts = [&](size_t every) {
        int n = 0;
        for (size_t at = every; at < log.size(); at += every) n += (uint8_t(log[at]) & 0xC0) == 0x80;
        return n;
    };
    ASSERT_GT(cuts(kChunk), 3);
    ASSERT_GT(cuts(kPiece), 3);
    TempDir home;
    const std::string served = dir_.file("server-log.txt");
    ASSERT_TRUE(qortest::writeFile(served, log));

    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()},
                          {"--server-log", served, "--server-log-chunk", std::to_string(kChunk)}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    const std::string main = mains.substr(0, mains.find('\n'));
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + main), 0);
    // The Tools menu by its mnemonic, then its "View _Log..." item.
    ASSERT_EQ(qortest::xdotool("key alt+t l"), 0);

    unsigned long editor = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return (editor = windowNamed("Text File Editor - qorlog.txt")) != 0; }, 60s))
        << run.output() << run.serverLines("\"minor\": 74") << run.serverLines("server_log");
    EXPECT_TRUE(qortest::readFile(home.file("qorlog.txt")) == log) << "the local copy differs from the server's log";
    // More than 20 reads of 254 bytes: the larger size, so the whole file was read.
    EXPECT_EQ(qortest::windowSize(editor), std::make_pair(600, 500));
    std::string wmClass;
    qortest::runCommand("xprop -id " + std::to_string(editor) + " WM_CLASS", &wmClass);
    EXPECT_NE(wmClass.find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << wmClass;
    const std::string shot = dir_.file("server-log.png");
    EXPECT_TRUE(qortest::screenshotWindow(editor, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/qorc_server_log.png");

    // The server's side: the size, then every chunk, each asked for, and the client's
    // closing request after the last.
    bool served_whole = false;
    for (const std::string& l : run.server().logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        if (const cJSON* r = j ? cJSON_GetObjectItem(j, "server_log") : nullptr) {
            EXPECT_EQ(num(r, "size"), int(log.size()));
            EXPECT_EQ(num(r, "chunks"), int((log.size() + kChunk - 1) / kChunk));
            served_whole = std::string(cJSON_GetStringValue(cJSON_GetObjectItem(r, "end"))) == "done";
        }
        cJSON_Delete(j);
    }
    EXPECT_TRUE(served_whole);

    // Nothing edited: Escape closes the window without a question.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(editor)), 0);
    ASSERT_EQ(qortest::xdotool("key Escape"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed("Text File Editor - qorlog.txt") == 0; }, 30s));
    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's first print: a program of the session prints a PostScript document.
// Nothing is set up (a fresh home and settings, no PRINTER or LPDEST): the client
// fetches the document from the server's spool and prints it with "lpr %files%" to
// the print server's default queue without asking anything.
TEST_F(QorcSession, PrintFromTheSessionGoesToTheDefaultQueueUnasked) {
    TempDir cupsDir;
    qortest::CupsServer cups;
    ASSERT_TRUE(cups.start(cupsDir.path())) << cups.errorLog();
    const std::string capture = cupsDir.file("queue-office");
    ASSERT_TRUE(cups.addQueue("office", capture, /*isDefault=*/true));
    const std::string doc =
        "%!PS-Adobe-3.0\n"
        "/Helvetica findfont 24 scalefont setfont\n"
        "72 720 moveto (Quarterly report) show\n"
        "showpage\n"
        "%%EOF\n";
    const std::string file = dir_.file("report.ps");
    ASSERT_TRUE(qortest::writeFile(file, doc));
    TempDir home;
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path(), "CUPS_SERVER=" + cups.socket(), "PRINTER", "LPDEST"},
                          {"--print-file", file}));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return cups.captured(capture, doc.size()); }, 90s))
        << run.output() << run.serverLines("\"minor\": 74") << cups.errorLog();
    EXPECT_TRUE(qortest::readFile(capture) == doc) << "the queue printed other bytes than the spooled document";
    EXPECT_NE(cups.completedJobs().find("office-"), std::string::npos) << cups.completedJobs();

    // The server's side: the document read once, to its end, and the listing asked
    // again after the print.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return !run.serverLines("\"print_spool\"").empty(); }, 60s))
        << run.serverLines("\"minor\": 80");
    cJSON* j = cJSON_Parse(run.serverLines("\"print_spool\"").c_str());
    const cJSON* spool = cJSON_GetObjectItem(j, "print_spool");
    ASSERT_NE(spool, nullptr);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(spool, "end")), "printed");
    EXPECT_EQ(num(spool, "listings"), 2);
    const cJSON* reads = cJSON_GetObjectItem(spool, "reads");
    ASSERT_EQ(cJSON_GetArraySize(reads), 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetArrayItem(reads, 0), "name")), "report.ps");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(spool, "deleted")), 0);
    cJSON_Delete(j);

    // Printed unasked: the Print Manager did not come up; the client's copy in its
    // temporary folder is gone.
    std::string managers;
    qortest::xdotool("search --onlyvisible --name '^Print Manager'", &managers);
    EXPECT_EQ(managers, "");
    EXPECT_NE(access("/tmp/.qorc/qortest/report.ps", F_OK), 0);
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

// A new user's File and Print Manager: the File menu opens it on the session's
// server (the scripted server's folder as its file system, the start folder set by
// "InitialLocalPath"); with the mouse and the keys a folder goes up, and comes back
// over the one it came from once the user agreed: equal (diff -r).
TEST_F(QorcSession, FileAndPrintManagerCarriesAFolderUpAndBack) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home, server;
    const std::string up = home.file("up"), tree = up + "/tree";
    ASSERT_EQ(qortest::runCommand("mkdir -p '" + tree + "/sub/deeper' '" + tree + "/void'"), 0);
    ASSERT_TRUE(qortest::writeFile(tree + "/a.txt", "alpha\n"));
    ASSERT_TRUE(qortest::writeFile(tree + "/sub/b.bin", std::string(70000, '\x5a') + std::string(3, '\0')));
    ASSERT_TRUE(qortest::writeFile(tree + "/sub/deeper/c.txt", "gamma\n"));
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()}, {"--ft-root", server.path(), "--ft-local", "@X ~/up"}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    // The server serves its files once the session runs (after the first keep-alive).
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return run.sawRequest(79); }, 60s)) << run.output();
    std::string mains;
    ASSERT_EQ(qortest::xdotool("search --onlyvisible --name 'Quillo Dravel Client$'", &mains), 0) << run.output();
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + mains.substr(0, mains.find('\n'))), 0);
    ASSERT_EQ(qortest::xdotool("key alt+f f"), 0);
    unsigned long manager = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out;
        qortest::xdotool("search --onlyvisible --name '^File and Print Manager - '", &out);
        manager = std::strtoul(out.c_str(), nullptr, 10);
        return manager != 0;
    }, 60s)) << run.output();
    auto listings = [&] {
        int n = 0;
        for (const std::string& l : run.server().logLines()) n += l.find("\"ft_peer\": {\"list\"") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return listings() >= 1; }, 60s)) << run.serverLines("ft_peer");
    const auto [width, height] = qortest::windowSize(manager);
    auto clickAt = [&](double fx, double fy) {
        return qortest::xdotool("mousemove --window " + std::to_string(manager) + " " + std::to_string(int(width * fx)) +
                                " " + std::to_string(int(height * fy)) + " click 1");
    };
    // Into the empty part of the local list, to the folder under "..", then Tab to
    // the Upload button.
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(manager)), 0);
    ASSERT_EQ(clickAt(0.15, 0.62), 0);
    ASSERT_EQ(qortest::xdotool("key --delay 150 Home Down Tab space"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        return qortest::runCommand("diff -r '" + tree + "' '" + server.path() + "/tree' >/dev/null 2>&1") == 0;
    }, 90s)) << run.serverLines("ft") << run.output();
    EXPECT_EQ(qortest::runCommand("cat '" + server.path() + "/tree.zip' | bsdtar -tf - | grep -q '^sub/deeper/c.txt$'"), 0);

    // The server's copy changes; it comes back over the local folder.
    ASSERT_TRUE(qortest::writeFile(server.path() + "/tree/extra.txt", "added on the server\n"));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return listings() >= 2; }, 60s)) << run.serverLines("ft_peer");
    // The folder in the server's list (the first row), then the Download button
    // between the lists, which the keys do not reach from there: a click on it.
    ASSERT_EQ(clickAt(0.85, 0.62), 0);
    ASSERT_EQ(qortest::xdotool("key --delay 150 Home"), 0);
    ASSERT_EQ(clickAt(0.5, 0.486), 0);
    // The question about the folder that exists comes up in front of the window.
    unsigned long box = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out;
        qortest::xdotool("getactivewindow", &out);
        box = std::strtoul(out.c_str(), nullptr, 10);
        return box != 0 && box != manager && wmName(box).find("File and Print Manager") == std::string::npos &&
               mains.find(std::to_string(box)) == std::string::npos;
    }, 60s)) << run.output() << run.serverLines("\"minor\": 90");
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(box)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+o"), 0);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return qortest::readFile(tree + "/extra.txt") == "added on the server\n"; }, 90s))
        << run.output() << run.serverLines("ft");
    EXPECT_EQ(qortest::runCommand("diff -r '" + server.path() + "/tree' '" + tree + "'"), 0);
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

// A new user's session in which the server sends a file on its own: a question in
// front of the desktop names the file and where it goes; Yes, and the file is there.
TEST_F(QorcSession, AFileTheServerSendsArrivesWhereTheQuestionSaid) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    TempDir home, source;
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 977);
    const std::string from = source.file("report.bin"), to = home.file("report.bin");
    ASSERT_TRUE(qortest::writeFile(from, data));
    DemoRun run;
    ASSERT_TRUE(run.start(false, {"HOME=" + home.path()}, {"--ft-remote", to + "=" + from}));
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return windowNamed(d.windows[0].title) != 0; }, 60s)) << run.output();
    // The question is the dialog window that comes to the front.
    unsigned long box = 0;
    ASSERT_TRUE(qortest::gtkWaitFor([&] {
        std::string out, type;
        qortest::xdotool("getactivewindow", &out);
        box = std::strtoul(out.c_str(), nullptr, 10);
        if (box == 0) return false;
        qortest::runCommand("xprop -id " + std::to_string(box) + " _NET_WM_WINDOW_TYPE", &type);
        return type.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos;
    }, 90s)) << run.output();
    const std::string shot = dir_.file("remote_download_question.png");
    EXPECT_TRUE(qortest::screenshotWindow(box, shot));
    if (const char* keep = getenv("QOR_TEST_SHOTS")) qortest::runCommand("cp " + shot + " " + keep + "/");
    EXPECT_EQ(qortest::readFile(to), "") << "nothing arrives before the user agreed";
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(box)), 0);
    ASSERT_EQ(qortest::xdotool("key alt+y"), 0);
    EXPECT_TRUE(qortest::gtkWaitFor([&] { return qortest::readFile(to) == data; }, 90s))
        << run.output() << run.serverLines("\"ft\"");
    EXPECT_NE(run.serverLines("\"answer\": 5"), "") << run.serverLines("\"ft\"");
    EXPECT_EQ(run.end(), 0) << run.output();
    EXPECT_EQ(run.output().find("LeakSanitizer"), std::string::npos) << run.output();
}

TEST_F(QorcSession, SingleWindowShowsTheRootPaintedTheSame) {
    Desktop d;
    ASSERT_TRUE(describe(true, &d));
    ASSERT_EQ(d.rootWidth, 1024);
    ASSERT_EQ(d.rootHeight, 768);
    oracles(d);
    if (HasFatalFailure()) return;
    DemoRun run;
    ASSERT_TRUE(run.start(true));

    // One window of the program, large enough for the root; the demo windows are
    // parts of the root's picture, found by the first window's top-left corner.
    unsigned long xid = 0;
    int ox = 0, oy = 0;
    rootShown(d, &xid, &ox, &oy);
    if (HasFatalFailure()) return;
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(paintedAs(xid, ox + d.windows[i].x, oy + d.windows[i].y, d, i), 0) << d.windows[i].title;
    EXPECT_GT(textPixels(ox + d.windows[2].x, oy + d.windows[2].y, d, 2), 20);

    EXPECT_EQ(run.end(), 0) << run.output();
}

// A new user's session with a server gone wrong: thousands of mutated packets of every
// opcode of the X handler table (cut short, counts and sizes at the 16-bit extremes,
// the root, freed and unknown resources named, inside and outside bundles) between
// valid drawing, then the demo desktop.  The windows are painted as Xvfb paints them,
// every refused packet is named in the client's log, never at error level, with the
// code of its error report, and the session ends normally.  QOR_MUTATED_PACKETS sets
// the number of packets (300 by default; a run by hand takes 10000), QOR_MUTATE_SEED
// the seed; the figures of the run are printed.
TEST_F(QorcSession, MutatedPacketsBeforeTheDesktopLeaveItPaintedTheSame) {
    const char* n = getenv("QOR_MUTATED_PACKETS");
    const char* seed = getenv("QOR_MUTATE_SEED");
    const std::string count = n && *n ? n : "300";
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    oracles(d);
    if (HasFatalFailure()) return;
    const auto t0 = std::chrono::steady_clock::now();
    DemoRun run;
    ASSERT_TRUE(run.start(false, {}, {"--mutated", count, "--mutate-seed", seed && *seed ? seed : "1"}));

    // The packets are played before the desktop: a sanitized build takes its time.
    const auto patience = 60s + std::chrono::seconds(std::stol(count) / 20);
    std::vector<unsigned long> xids;
    for (const DemoWindow& w : d.windows) {
        unsigned long xid = 0;
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return (xid = windowNamed(w.title)) != 0; }, patience))
            << w.title << "\n" << run.output().substr(0, 20000);
        ASSERT_NE(xid, 0u) << run.serverLines("error");
        xids.push_back(xid);
    }
    const double shown = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    paintedAsTheOracle(d, xids);
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.end(), 0) << run.output().substr(0, 20000);

    // The error reports the server received: (sequence, opcode, code) each.
    std::map<uint64_t, std::pair<int, int>> reports;
    std::map<int, int> byCode;
    size_t played = 0;
    std::string clientLog;  // the texts of the client's log requests (minor 77)
    for (const std::string& l : run.server().logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        const cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
        if (r && num(r, "minor") == 77) {
            if (const char* t = cJSON_GetStringValue(cJSON_GetObjectItem(r, "text"))) clientLog += t;
        }
        if (r && num(r, "minor") == 89 && num(r, "kind") == 0) {
            reports[uint64_t(cJSON_GetObjectItem(r, "sequence")->valuedouble)] = {num(r, "opcode"), num(r, "result")};
            byCode[num(r, "result")]++;
        }
        if (const cJSON* s = j ? cJSON_GetObjectItem(j, "sent") : nullptr) played += size_t(cJSON_GetArraySize(s));
        cJSON_Delete(j);
    }
    // The client's log: lines by level, and the refused packets it names.
    std::map<std::string, int> byLevel;
    std::map<uint64_t, std::pair<int, int>> named;
    std::string errors, warnings;  // warnings: the first ten, for the figures
    std::istringstream out(clientLog);
    for (std::string line; std::getline(out, line);) {
        const size_t colon = line.find(':');
        const std::string level = colon != std::string::npos && colon <= 5 ? line.substr(0, colon) : "other";
        byLevel[level]++;
        if (level == "Error") errors += line + "\n";
        if (level == "Warn" && byLevel[level] <= 10) warnings += "  " + line + "\n";
        unsigned long long seq = 0;
        unsigned op = 0, bytes = 0;
        int code = 0;
        const size_t at = line.find("Packet ");
        if (at != std::string::npos &&
            sscanf(line.c_str() + at, "Packet %llu (opcode %u, %u bytes) refused with error %d", &seq, &op, &bytes,
                   &code) == 4) {
            named[seq] = {int(op), code};
            EXPECT_NE(level, "Error") << line;
        }
    }
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(named, reports) << "refusals named in the log and error reports differ";
    EXPECT_EQ(errors, "");
    if (HasFailure()) printf("the client's log:\n%s\n", clientLog.substr(0, 20000).c_str());

    std::string codes, levels;
    for (const auto& [c, k] : byCode) codes += " " + std::to_string(c) + ":" + std::to_string(k);
    for (const auto& [l, k] : byLevel) levels += " " + l + ":" + std::to_string(k);
    printf("mutated packets %s, packets played %zu, refused %zu (by error code%s), log lines by level%s, "
           "windows shown after %.1f s\n",
           count.c_str(), played, reports.size(), codes.c_str(), levels.c_str(), shown);
    if (!warnings.empty()) printf("the first warnings:\n%s", warnings.c_str());
}

// On a Wayland compositor (weston, headless) the same session shows its windows'
// fills in the compositor's output; weston has no seat here, so this is
// presentation only.
TEST(QorcWayland, TheWindowsFillsShowInTheCompositorsOutput) {
    Desktop d;
    ASSERT_TRUE(describe(false, &d));
    qortest::WestonHeadless weston;
    ASSERT_TRUE(weston.start(1280, 1024)) << weston.log();
    DemoRun run;
    ASSERT_TRUE(run.start(false, weston.clientEnv()));
    TempDir dir;
    const std::string shot = dir.file("weston.png");
    // Each window shows a good part of its fill (the compositor places the windows
    // itself and may overlap them).
    auto filled = [&] {
        if (!weston.screenshot(shot)) return false;
        for (const DemoWindow& w : d.windows) {
            const qortest::Rgb c{int(w.fill >> 16), int((w.fill >> 8) & 0xFF), int(w.fill & 0xFF)};
            if (qortest::countColour(shot, c) < 4000) return false;
        }
        return true;
    };
    EXPECT_TRUE(qortest::gtkWaitFor(filled, 60s)) << run.output() << weston.log();
    EXPECT_EQ(run.end(), 0) << run.output();
}

}  // namespace
