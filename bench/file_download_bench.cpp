// A file download from the scripted server over loopback TLS, along the whole road
// of the client: session TLS, the read and dispatch stages, the session handlers that
// raise each chunk to the GUI, the signal pump (its wake-up and its 100 ms heartbeat,
// as the main window installs them) that writes the chunk and answers for the next
// one, and the engine loop that sends the answer; the server sends a chunk of 64 KiB
// per answer.  The reference: openssl s_client reading the same file from openssl
// s_server (-WWW) on loopback.  Rounds interleave the two.  Printed: MiB/s of each
// (ours: the server's first request to the download's last answer; the reference:
// the s_client process from start to end, its handshake included) and their ratio.
//
//   bench_file_download_bench [rounds] [MiB]
// bench-libs: qor_test_support qor_gui qor_ddx PkgConfig::CJSON
#include <cjson/cJSON.h>
#include <gtk/gtk.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ddx/handlers/plova_vector.h"
#include "engine/engine_start.h"
#include "engine/xconfig.h"
#include "foundation/tls_transport.h"
#include "foundation/tls_wrap.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "gui/gui_state.h"
#include "round_timer.h"
#include "support/fake_server.h"
#include "support/plova_session.h"
#include "support/test_util.h"
#include "support/tls_pki.h"
#include "support/xvfb_server.h"

namespace {

using namespace std::chrono_literals;

double monoNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The GUI's side of the download without its dialogs: the save chooser answers with
// the output path, the progress dialog only notes the end.
std::string chosenPath;
int downloadResult = -1;
char* chooseOutput(GtkWindow*, const char*, const char*, const char*) { return g_strdup(chosenPath.c_str()); }
void openProgress(const char*) {}
int progress(uint64_t, uint64_t) { return 1; }
void closeProgress(int result) { downloadResult = result; }

double numberIn(const cJSON* o, const char* key) {
    const cJSON* v = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(v) ? v->valuedouble : -1;
}

// Seconds of one download through our client, or a negative figure on failure.
double oursOnce(const std::string& file, const std::string& out, const qortest::TlsPki& pki) {
    const std::string script = "[{\"op\":\"session_tls\",\"cert\":\"" + pki.cert("leafA") + "\",\"key\":\"" +
                               pki.key("leafA") + "\"},{\"op\":\"file_download\",\"path\":\"" + file +
                               "\",\"name\":\"bench.bin\",\"timeout\":600},{\"op\":\"drain\",\"timeout\":1}]";
    qortest::FakeSessionServer server(script);
    if (server.port() <= 0) return -1;
    SioPtr s = sioOpen("session", ("127.0.0.1:" + std::to_string(server.port())).c_str());
    if (!s) return -1;
    if (!startSessionTls(s, "127.0.0.1")) {
        sioClose(s);
        return -1;
    }
    static const PlovaHandlerLayer layer = [] {
        PlovaHandlerLayer l{};
        for (int opcode : {107, 108}) l.plovaVector[opcode] = ddxHandlerLayer().plovaVector[opcode];
        return l;
    }();
    chosenPath = out;
    downloadResult = -1;
    {
        qortest::PlovaSession session(s, &layer);
        if (!session.ok()) return -1;
        const double until = monoNow() + 600;
        while (downloadResult < 0 && monoNow() < until) g_main_context_iteration(nullptr, TRUE);
        if (server.wait(60s) != 0) return -1;
    }
    if (downloadResult != 1) return -1;
    for (const std::string& line : server.logLines()) {
        cJSON* o = cJSON_Parse(line.c_str());
        const cJSON* d = cJSON_GetObjectItem(o, "file_download");
        const double t = d ? numberIn(d, "t1") - numberIn(d, "t0") : -1;
        cJSON_Delete(o);
        if (d) return t;
    }
    return -1;
}

// Seconds of s_client reading the file from s_server, or a negative figure.
double referenceOnce(const qortest::TempDir& dir, const qortest::TlsPki& pki) {
    const std::string log = dir.file("s_server.txt");
    unlink(log.c_str());
    // One connection, then s_server ends by itself.
    if (qortest::runCommand("cd " + dir.path() + " && (openssl s_server -accept 127.0.0.1:0 -cert " + pki.cert("leafA") +
                            " -key " + pki.key("leafA") + " -WWW -naccept 1 > " + log + " 2>&1 &)") != 0)
        return -1;
    int port = 0;
    qortest::waitUntil(
        [&] {
            const std::string text = qortest::readFile(log);
            const size_t at = text.find("ACCEPT 127.0.0.1:");
            if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
            port = atoi(text.c_str() + at + 17);
            return true;
        },
        30s);
    if (port <= 0) return -1;
    const std::string request = dir.file("request.txt");
    qortest::writeFile(request, "GET /bench.bin HTTP/1.0\r\n\r\n");
    const double t0 = monoNow();
    const int rc = qortest::runCommand("openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(port) + " < " +
                                       request + " > " + dir.file("reference.out") + " 2>/dev/null");
    const double t = monoNow() - t0;
    return rc == 0 ? t : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    const long mib = argc > 2 ? atol(argv[2]) : 256;
    signal(SIGPIPE, SIG_IGN);
    qortest::XvfbServer xvfb;
    if (!xvfb.start()) {
        fprintf(stderr, "Xvfb did not start\n%s", xvfb.log().c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("WAYLAND_DISPLAY");
    if (!gtk_init_check(&argc, &argv)) return 1;
    const qortest::TlsPki& pki = qortest::testPki();
    if (!pki.ok || SSLIOInit() != 1) return 1;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    KSW_set_client_context(ctx);
    SSL_CTX_free(ctx);
    SSLIOSetFingerPrint(qortest::sha256Hex(pki.cert("leafA")).c_str());

    qortest::TempDir dir;
    const std::string file = dir.file("bench.bin");
    const size_t bytes = size_t(mib) << 20;
    if (qortest::runCommand("head -c " + std::to_string(bytes) + " /dev/urandom > " + file) != 0) return 1;

    // The pump as the main window runs it.
    MainWnd = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    engineMonitorSetSaveChooser(chooseOutput);
    guiDialogCalls.runProgressDialog = openProgress;
    guiDialogCalls.fileTransferProgress = progress;
    guiDialogCalls.closeProgressDialog = closeProgress;
    const guint heartbeat = g_timeout_add(100, engine_monitor, nullptr);
    engineMonitorInstallWakeup();

    std::vector<double> ours, reference;
    bool same = true;
    for (int r = 0; r < rounds; r++) {
        const std::string out = dir.file("ours.out");
        for (int k = 0; k < 2; k++) {
            if ((k == 0) == (r % 2 == 0)) {
                const double t = oursOnce(file, out, pki);
                if (t <= 0) {
                    fprintf(stderr, "round %d: our download failed\n", r);
                    return 1;
                }
                ours.push_back(t);
                same = same && qortest::runCommand("cmp -s " + file + " " + out) == 0;
                unlink(out.c_str());
            } else {
                const double t = referenceOnce(dir, pki);
                struct stat st{};
                if (t <= 0 || stat(dir.file("reference.out").c_str(), &st) != 0 || size_t(st.st_size) < bytes) {
                    fprintf(stderr, "round %d: the reference failed\n", r);
                    return 1;
                }
                reference.push_back(t);
                unlink(dir.file("reference.out").c_str());
            }
        }
    }
    engineMonitorRemoveWakeup();
    g_source_remove(heartbeat);

    const double mb = double(bytes) / (1 << 20);
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size(); i++) ratios.push_back(reference[i] / ours[i]);
    const double oursMed = medianOf(ours), refMed = medianOf(reference);
    printf("file download of %.0f MiB over loopback TLS, %d rounds (medians)\n", mb, rounds);
    printf("  openssl s_client from s_server   %9.1f MiB/s\n", mb / refMed);
    printf("  ours (fake server, 64 KiB chunks) %8.1f MiB/s  x%.2f of the reference (per-round median x%.2f), "
           "goal x0.50; file %s\n",
           mb / oursMed, refMed / oursMed, medianOf(ratios), same ? "identical (cmp)" : "DIFFERS");
    return same ? 0 : 1;
}
