// The whole road of qorcx, from the server's socket to the host window: the scripted
// server floods the qorcx program (this build's) with 1920 x 1080 full-window tight
// images as fast as it reads them, each followed by a 1 x 1 image read of the window
// (slot 21).  qorcx decodes each image and puts it on the host window of a private
// Xvfb by translation; the reference puts the same decoded frames with
// xcb_put_image into a window of the same Xvfb.  Printed: the images per second
// through the road to the host window's last paint (XDamage), against the reference's
// frames per second, and the damage reports per second; then, with one image (and its read) every 50 ms, the
// latency from the server's send to the read's answer (minor 14), which comes once the
// image before it is on the host window, p50 and p99.  qorc runs the same session
// after it and its figures are printed beside.
//
//   bench_qorcx_road_bench [rounds] [frames a round]
// bench-libs: qor_test_support PkgConfig::XCB PkgConfig::XCB_DAMAGE PkgConfig::CJSON
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "road_rig.h"
#include "support/fake_server.h"
#include "support/test_util.h"
#include "support/tls_pki.h"
#include "support/xvfb_server.h"
#include "xvfb_figures.h"

namespace {

using namespace qorroad;

const char* const kTitle = "Road benchmark";
// The benchmark window's session id (demo_session.py: the first window of its client).
constexpr uint32_t kWindow = 0x00200010;

struct Figures {
    std::vector<double> images, paints;  // per second, one a round
    std::vector<double> latency;         // milliseconds
    int status = -1;
    std::string error;
};

// The times of the image-read answers (minor 14) the server received.
std::vector<double> answerTimes(const qortest::FakeSessionServer& s) {
    std::vector<double> out;
    for (const std::string& l : s.logLines()) {
        cJSON* j = cJSON_Parse(l.c_str());
        const cJSON* r = j ? cJSON_GetObjectItem(j, "request") : nullptr;
        const cJSON* minor = r ? cJSON_GetObjectItem(r, "minor") : nullptr;
        if (cJSON_IsNumber(minor) && minor->valueint == 14) out.push_back(cJSON_GetObjectItem(r, "t")->valuedouble);
        cJSON_Delete(j);
    }
    return out;
}

// One program's run of the benchmark session; the reference runs before each round.
Figures runProgram(const std::string& exe, const qortest::XvfbServer& xvfb, PutImageReference& reference,
                   std::vector<double>* refFps, int rounds, int frames) {
    Figures f;
    const qortest::TlsPki& pki = qortest::testPki();
    qortest::TempDir dir;
    const std::string go = dir.file("go");
    std::string script;
    if (qortest::runCommand("/usr/bin/python3 " + qortest::sourcePath("tests/support/fake_server/demo_session.py") +
                                " bench --probe --every-ms 50 --latency-ms 5000 --go " + go + " --rounds " +
                                std::to_string(rounds) + " --frames " + std::to_string(frames) + " --cert " +
                                pki.cert("leafA") + " --key " + pki.key("leafA"),
                            &script) != 0) {
        f.error = "no script: " + script;
        return f;
    }
    qortest::FakeSessionServer server(script);
    if (server.port() <= 0) {
        f.error = "the scripted server did not start";
        return f;
    }
    const std::string out = dir.file("client.txt");
    const pid_t pid = startClient(exe, xvfb.display(), server, dir, out);
    PaintWatcher watcher(xvfb.display(), kTitle, kWindow);
    if (!watcher.find(60s)) {
        f.error = "the client's window did not appear\n" + qortest::readFile(out);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return f;
    }
    watcher.settle(500ms, 20s);
    for (int r = 0; r < rounds; r++) {
        refFps->push_back(reference.run(frames));
        if (!floodRound(server, watcher, go, r, &f.images, &f.paints)) break;
    }
    // Latency: each send to the answer of the read that follows it.
    const size_t before = answerTimes(server).size();
    qortest::writeFile(go + ".latency", "");
    if (qortest::waitUntil([&] { return countLog(server, "trickle") >= 1; }, 120s)) {
        std::vector<cJSON*> t = logObjects(server, "trickle");
        std::vector<double> sends;
        const cJSON* v = nullptr;
        cJSON_ArrayForEach(v, cJSON_GetObjectItem(t.back(), "times")) sends.push_back(v->valuedouble);
        for (cJSON* j : t) cJSON_Delete(j);
        qortest::waitUntil([&] { return answerTimes(server).size() >= before + sends.size(); }, 10s);
        const std::vector<double> answers = answerTimes(server);
        for (size_t i = 0; i < sends.size() && before + i < answers.size(); i++)
            f.latency.push_back((answers[before + i] - sends[i]) * 1e3);
    }
    server.wait(30s);
    int st = 0;
    if (!qortest::waitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, 30s)) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    f.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return f;
}

void printFigures(const char* name, const Figures& f, double ref) {
    if (f.images.empty()) {
        printf("  %s: no round completed\n%s\n", name, f.error.c_str());
        return;
    }
    printLine((std::string(name) + ": images painted through the road").c_str(), f.images, ref);
    // A frame may reach the window in several requests (bands of rows), each a report.
    printf("  %s: damage reports on its window, median %.1f /s\n", name, median(f.paints));
    if (!f.latency.empty())
        printf("  %s: latency from the send to the image read's answer (%zu images, one every 50 ms): "
               "p50 %.1f ms, p99 %.1f ms\n",
               name, f.latency.size(), percentile(f.latency, 50), percentile(f.latency, 99));
    printf("  %s exit status: %d\n", name, f.status);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 3;
    const int frames = argc > 2 ? atoi(argv[2]) : 60;
    signal(SIGPIPE, SIG_IGN);
    qortest::XvfbServer xvfb;
    if (!xvfb.start({"-screen", "0", "1920x2160x24", "-noreset"})) {
        fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    if (!qortest::testPki().ok) return 1;
    // The reference's frame: the first of the script's frames, decoded.
    const std::vector<uint8_t> rgb = benchFrame();
    if (rgb.empty()) {
        fprintf(stderr, "no frame\n");
        return 1;
    }
    PutImageReference reference(xvfb.display(), rgb);
    std::vector<double> refFps;
    const Figures qorcx =
        runProgram(std::string(QOR_BINARY_DIR) + "/apps/qorcx/qorcx", xvfb, reference, &refFps, rounds, frames);
    const Figures qorc =
        runProgram(std::string(QOR_BINARY_DIR) + "/apps/qorc/qorc", xvfb, reference, &refFps, rounds, frames);

    printf("Full-window 1920 x 1080 tight images through the whole road (%d rounds of %d frames a program)\n", rounds,
           frames);
    if (refFps.empty()) return 1;
    const double ref = median(refFps);
    printLine("reference: xcb_put_image on Xvfb", refFps, ref);
    printFigures("qorcx", qorcx, ref);
    printFigures("qorc", qorc, ref);
    printLoadAverage();
    return qorcx.images.empty() ? 1 : 0;
}
