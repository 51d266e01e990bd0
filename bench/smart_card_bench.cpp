// 1000 GET CHALLENGE APDUs run by scriptor against the local PC/SC daemon, straight
// (the reference) and through the session: the scripted server's relay socket, the
// session connection, qorcx's engine and its device's connection to the daemon.  The
// figure is microseconds per APDU of one scriptor run (its start-up spread over the
// 1000 exchanges alike on both sides), and the time the redirection adds per APDU.
// pcscd with a vpcd reader and a virtual card runs in a mount namespace of this
// process (as in the tests); Xvfb is the host display of the engine.
// The machine may be shared: rounds alternate the two sides, and the table gives
// median and range of the rounds.
// bench-libs: qorx_engine qorx_bridge qorx_translate qorx_display qor_engine qor_media qor_foundation qor_test_support PkgConfig::CJSON
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/desktop.h"
#include "engine/engine_start.h"
#include "foundation/log.h"
#include "proxy/engine/qorx_session.h"
#include "round_timer.h"
#include "support/fake_server.h"
#include "support/pcsc_rig.h"
#include "support/test_util.h"
#include "support/xvfb_server.h"

namespace {

constexpr int kApdus = 1000;
// One scriptor run of 1000 APDUs takes about a minute against the virtual card.
constexpr int kRounds = 3;

int fail(const std::string& why) {
    fprintf(stderr, "smart_card_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    std::string why;
    // First, while the process has one thread.
    if (!qortest::PcscRig::isolate(&why)) return fail(why);
    if (const std::string m = qortest::PcscRig::missing(); !m.empty()) return fail(m);
    KpzUtilSetLogLevel(0);

    qortest::PcscRig rig;
    if (!rig.start(&why)) return fail(why);
    const std::unique_ptr<qortest::XvfbServer> xvfb = qorxtest::startXvfbWithAuthority();
    if (!xvfb) return fail("Xvfb did not start");
    unsetenv("PCSCLITE_CSOCK_NAME");

    std::string script;
    for (int i = 0; i < kApdus; i++) script += "00 84 00 00 08\n";

    const std::string harness = rig.dir() + "/harness.comm";
    const std::string ready = rig.dir() + "/harness.ready";
    const std::string stop = rig.dir() + "/harness.stop";
    // The relay is silent while scriptor runs straight: no keep-alive time-out.
    qortest::FakeSessionServer server(
        R"([{"op":"setup"},{"op":"query_desktop","config":{"Width":1024,"Height":768,"DevicesSmartCardRedirect":1,)"
        R"("LogLevel":0,"keepAliveTimeout":100000}},{"op":"register_device","accept":true},)"
        R"({"op":"pcsc_relay","socket":")" + harness + R"(","ready_file":")" + ready + R"(","until_file":")" + stop +
        R"(","timeout":3600},{"op":"drain","timeout":2}])");
    if (server.port() <= 0) return fail("the session server did not start");
    int rc = 0;
    {
        qorxtest::InstalledQorxEngine engine(xvfb->display());
        const std::string address = "127.0.0.1:" + std::to_string(server.port());
        if (engine_start(address.c_str(), nullptr, nullptr, 0) != ENGINE_START_OK) return fail(error_buf);
        if (!qorxtest::waitNegotiated(std::chrono::seconds(30))) return fail("no negotiation");
        if (!qortest::waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }, std::chrono::seconds(30)))
            return fail("the relay socket did not come up");

        bool ok = true;
        auto runScriptor = [&](const std::string& socket) {
            int status = -1;
            const std::string out = rig.scriptor(script, socket, &status);
            if (status != 0 || out.find("Normal processing") == std::string::npos) {
                fprintf(stderr, "scriptor %s failed (%d): %.400s\n", socket.empty() ? "straight" : "through qorcx",
                        status, out.c_str());
                const std::vector<std::string> lines = server.logLines();
                for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); i++)
                    fprintf(stderr, "  server: %.300s\n", lines[i].c_str());
                const std::string daemon = rig.daemonLog();
                const size_t from = daemon.size() > 2000 ? daemon.size() - 2000 : 0;
                fprintf(stderr, "  daemon: %s\n", daemon.substr(from).c_str());
                ok = false;
            }
        };
        // A short run each to warm both paths (the card, the relay, the first device).
        const std::string full = script;
        script = "00 84 00 00 08\n";
        runScriptor("");
        runScriptor(harness);
        script = full;
        std::vector<RoundSide> sides = {{"scriptor straight to pcscd", [&] { runScriptor(""); }, {}},
                                        {"scriptor through qorcx", [&] { runScriptor(harness); }, {}}};
        runRounds(sides, kRounds, 1);
        qortest::writeFile(stop, "");
        engine_shutdown();
        if (!ok) {
            rc = fail("a scriptor run failed");
        } else {
            printRounds("1000 GET CHALLENGE APDUs, one scriptor run per round (us per APDU):", sides, 1000.0 * kApdus,
                        "us");
            std::vector<double> added;
            for (size_t r = 0; r < sides[0].ns.size(); r++) added.push_back((sides[1].ns[r] - sides[0].ns[r]) / kApdus);
            const auto [lo, hi] = std::minmax_element(added.begin(), added.end());
            printf("  added per APDU through qorcx: median %.1f us, range %.1f .. %.1f us (goal: at most 1000 us)\n",
                   medianOf(added) / 1000.0, *lo / 1000.0, *hi / 1000.0);
        }
    }
    server.wait(std::chrono::seconds(10));
    std::string load;
    qortest::runCommand("uptime", &load);
    printf("load: %s", load.c_str());
    return rc;
}
