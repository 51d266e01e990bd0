// The whole road of a drawing request, from the server's socket to the paint on the
// screen: the scripted server floods the qorc program (this build's) with 1920 x 1080
// full-window tight images as fast as it reads them (session TLS, the read,
// decompress and dispatch pipeline, the tight decoder, the window pixmap, the 16 ms
// repaint, the GUI's signal pump (woken by each record that finds its queue empty,
// beside its 100 ms heartbeat) and its paint into a GTK window on a private
// Xvfb); the reference puts the same frames with xcb_put_image into a window of the
// same Xvfb, up to a round trip.  Rounds interleave the two.  Printed: images per
// second through the whole road (a round's images over the time from the server's
// first send to the window's last paint, seen with XDamage on the client's window)
// and the window paints per second in that time (the 16 ms repaint and the pump
// coalesce images), against the reference's frames per second; then, with one image every 250 ms, the
// latency from the server's send to the window's next paint, p50 and p99.
//
//   bench_session_road_bench [rounds] [frames a round]
// bench-libs: qor_test_support PkgConfig::XCB PkgConfig::XCB_DAMAGE PkgConfig::CJSON
#include <cjson/cJSON.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/test_util.h"
#include "support/tls_pki.h"
#include "support/xvfb_server.h"
#include "road_rig.h"
#include "xvfb_figures.h"

namespace {

using namespace qorroad;

const char* const kTitle = "Road benchmark";

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const int frames = argc > 2 ? atoi(argv[2]) : 150;
    signal(SIGPIPE, SIG_IGN);
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x2160x24", "-noreset"})) {
        fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    const qortest::TlsPki& pki = qortest::testPki();
    if (!pki.ok) return 1;
    qortest::TempDir dir;
    const std::string demo = qortest::sourcePath("tests/support/fake_server/demo_session.py");
    const std::string go = dir.file("go");
    std::string script;
    if (qortest::runCommand("/usr/bin/python3 " + demo + " bench --go " + go + " --rounds " + std::to_string(rounds) +
                                " --frames " + std::to_string(frames) + " --cert " + pki.cert("leafA") + " --key " +
                                pki.key("leafA"),
                            &script) != 0) {
        fprintf(stderr, "no script: %s\n", script.c_str());
        return 1;
    }
    // The same frame for the reference (the first of the script's frames).
    const std::vector<uint8_t> rgb = benchFrame();
    if (rgb.empty()) {
        fprintf(stderr, "no frame\n");
        return 1;
    }

    qortest::FakeSessionServer server(script);
    if (server.port() <= 0) return 1;
    const std::string exe = std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc";
    const std::string out = dir.file("qorc.txt");
    const pid_t pid = startClient(exe, xvfb.display(), server, dir, out);
    PaintWatcher watcher(xvfb.display(), kTitle);
    if (!watcher.find(60s)) {
        fprintf(stderr, "the client's window did not appear\n%s\n", qortest::readFile(out).c_str());
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 1;
    }
    watcher.settle(500ms, 20s);
    PutImageReference reference(xvfb.display(), rgb);

    std::vector<double> refFps, roadFps, paintFps;
    for (int r = 0; r < rounds; r++) {
        refFps.push_back(reference.run(frames));
        if (!floodRound(server, watcher, go, r, &roadFps, &paintFps)) break;
    }

    // Latency: one image every 250 ms; each send to the next paint.
    qortest::writeFile(go + ".latency", "");
    std::vector<double> latency;
    if (qortest::waitUntil([&] { return countLog(server, "trickle") >= 1; }, 120s)) {
        watcher.settle(400ms, 10s);
        std::vector<cJSON*> t = logObjects(server, "trickle");
        std::vector<double> sends;
        const cJSON* v = nullptr;
        cJSON_ArrayForEach(v, cJSON_GetObjectItem(t.back(), "times")) sends.push_back(v->valuedouble);
        for (cJSON* j : t) cJSON_Delete(j);
        const std::vector<double> p = watcher.paints();
        for (size_t i = 0; i < sends.size(); i++) {
            const double next = i + 1 < sends.size() ? sends[i + 1] : sends[i] + 1.0;
            auto it = std::upper_bound(p.begin(), p.end(), sends[i]);
            if (it != p.end() && *it < next + 0.5) latency.push_back((*it - sends[i]) * 1e3);
        }
    }
    server.wait(30s);
    int st = 0;
    if (!qortest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }

    printf("Full-window 1920 x 1080 tight images through the whole road (%d rounds of %d frames)\n",
           int(refFps.size()), frames);
    if (roadFps.empty()) {
        fprintf(stderr, "no round completed\n%s\n", qortest::readFile(out).c_str());
        return 1;
    }
    const double ref = median(refFps);
    printLine("reference: xcb_put_image on Xvfb", refFps, ref);
    printLine("ours: images through the road to the paint", roadFps, ref);
    printLine("ours: window paints (XDamage), coalesced", paintFps, ref);
    if (!latency.empty())
        printf("  latency from the server's send to the paint (%zu images, one every 250 ms): p50 %.1f ms, p99 %.1f ms\n",
               latency.size(), percentile(latency, 50), percentile(latency, 99));
    printf("  qorc exit status: %d\n", WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    printLoadAverage();
    return 0;
}
