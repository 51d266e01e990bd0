// qorcx's process entry run in this process on Xvfb with openbox, with its installers:
// while the session runs, the X id the main window recorded (mainWindowXid, which the
// host window code uses) is the window the display lists with the client's class, and
// the entry returns 0 once the server has ended the session.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/qorcx/install_layers.h"
#include "engine/client/process_entry.h"
#include "engine/desktop.h"
#include "proxy/engine/qorcx_program.h"
#include "qorcx_run.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;

std::string onDisplay(const std::string& display, const std::string& command) {
    std::string out;
    qortest::runCommand("DISPLAY=" + display + " " + command + " 2>/dev/null", &out);
    return out;
}

struct Seen {
    std::string display, doneFile;
    unsigned long recorded = 0;
    std::vector<unsigned long> listed;  // the visible windows of class "qorc"
    int ticks = 0;
};

gboolean lookAtTheMainWindow(gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    if (++seen->ticks > 1200) {  // a minute: give up, let the session end
        qortest::writeFile(seen->doneFile, "");
        return G_SOURCE_REMOVE;
    }
    const unsigned long xid = mainWindowXid.load();
    if (!xid) return G_SOURCE_CONTINUE;
    const std::string ids = onDisplay(seen->display, "xdotool search --onlyvisible --classname '^qorc$'");
    if (ids.empty()) return G_SOURCE_CONTINUE;
    seen->recorded = xid;
    size_t at = 0;
    while (at < ids.size()) {
        const size_t nl = ids.find('\n', at);
        seen->listed.push_back(std::stoul(ids.substr(at, nl - at)));
        at = nl == std::string::npos ? ids.size() : nl + 1;
    }
    qortest::writeFile(seen->doneFile, "");
    return G_SOURCE_REMOVE;
}

TEST(QorcxMainWindow, TheRecordedIdIsTheWindowOnTheDisplay) {
    qortest::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.start({"-noreset"})) << xvfb.log();
    qortest::BackgroundProgram wm;
    ASSERT_TRUE(wm.start({"openbox", "--sm-disable"}, {"DISPLAY=" + xvfb.display()}));
    ASSERT_TRUE(qortest::waitUntil(
        [&] { return onDisplay(xvfb.display(), "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                     std::string::npos; },
        30s));

    qortest::TempDir home;
    Seen seen;
    seen.display = xvfb.display();
    seen.doneFile = home.file("done");
    // A session without a desktop: negotiated, then served until the file appears.
    qortest::FakeSessionServer fake(
        R"([{"op":"setup"},{"op":"query_desktop","config":{"AutoReconnect":0,"XAppName":"Main window"}},
            {"op":"register_device","accept":true},{"op":"expect","minor":3},{"op":"expect","minor":12},
            {"op":"serve","until_file":")" +
        seen.doneFile + R"(","timeout":90},{"op":"close"}])");
    ASSERT_GT(fake.port(), 0);
    std::vector<std::string> env;
    for (const std::string& e : qorcxtest::runEnv(home, xvfb.display()))
        if (e.rfind("LSAN_OPTIONS=", 0) != 0) env.push_back(e);  // this process's leak check is set already
    qortest::applyEnvironment(env);
    // The client runs in its home folder; the folder this process came from is
    // taken back at the end, before the temporary home is removed, so later
    // tests of the same process do not run in a deleted folder.
    const int cameFrom = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cameFrom, 0);
    struct BackToFolder {
        int fd;
        ~BackToFolder() {
            if (fchdir(fd) != 0) ADD_FAILURE() << "could not go back to the starting folder";
            close(fd);
        }
    } back{cameFrom};
    ASSERT_EQ(chdir(home.path().c_str()), 0);

    qorcxInstallLayers();
    g_timeout_add(50, lookAtTheMainWindow, &seen);
    std::vector<std::string> args = {"qorcx", "-server", "127.0.0.1:" + std::to_string(fake.port())};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(qorClientProcessEntry(int(args.size()), argv.data(), qorx::kQorcxProgram), 0);

    ASSERT_NE(seen.recorded, 0u) << "the main window was not seen";
    EXPECT_EQ(seen.listed, std::vector<unsigned long>{seen.recorded});
    EXPECT_EQ(fake.wait(), 0);
    wm.stop();
}

}  // namespace
