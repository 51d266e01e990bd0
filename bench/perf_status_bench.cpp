// The performance panel's status reply for 50 counters (the store's snapshot, its
// Base64 form and the host-to-page script around it) against the store's snapshot
// alone on the same store: microseconds each, their ratio, and the reply's share of
// the page's 1000 ms request period.  With a display and WebKitGTK, the run time of
// the same script in the panel's web view (timed by the page itself) is printed beside.
// bench-libs: qor_dialogs qor_client
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_reporter.h"
#include "dialogs/perf_panel.h"
#include "foundation/perf_data.h"

namespace {

std::vector<perfDataItem> items(50);

// 30 client counters and 20 of the server's, every ring full (more than a day of
// ticks), a third with display names and a quarter with a maximum.
void fillStore() {
    proxyPerfData = perfDataNewContext();
    for (size_t i = 0; i < items.size(); i++) {
        perfDataContext* ctx = i < 30 ? nullptr : proxyPerfData;
        perfDataRegister(ctx, &items[i], ("counter " + std::to_string(i)).c_str(), PERF_FLAG_KEEP);
    }
    std::string json = "{\"_Tick\":90061";
    for (size_t i = 30; i < items.size(); i++) {
        json += ",\"counter " + std::to_string(i) + "\":{";
        for (const char* ring : {"second", "minute", "hour", "day"}) {
            json += std::string(ring == std::string("second") ? "" : ",") + "\"" + ring + "\":[";
            for (int j = 0; j < 60; j++) json += (j ? "," : "") + std::to_string((i * 31 + j * 7) % 1000 / 10.0);
            json += "]";
        }
        if (i % 3 == 0) json += ",\"name\":\"Server counter " + std::to_string(i) + "\"";
        if (i % 4 == 0) json += ",\"max\":100";
        json += "}";
    }
    json += "}";
    perfDataReceive(proxyPerfData, json.data(), json.size());
    for (int t = 0; t < 90061 % 86400 + 3600; t += 1) {
        for (size_t i = 0; i < 30; i++) perfDataSet(&items[i], (t * (i + 1)) % 977 / 3.0);
        perfDataNextTick(nullptr);
    }
}

void BM_StatusReply(benchmark::State& state) {
    for (auto _ : state) {
        gchar* s = perfPanelStatusScript();
        benchmark::DoNotOptimize(s);
        g_free(s);
    }
}
BENCHMARK(BM_StatusReply)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SerializeOnly(benchmark::State& state) {
    perfDataContext* ctxs[2] = {&defaultctx, proxyPerfData};
    for (auto _ : state) {
        char* s = perfDataSerialize(2, ctxs);
        benchmark::DoNotOptimize(s);
        free(s);
    }
}
BENCHMARK(BM_SerializeOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- The script in the web view ---------------------------------------------------------

std::vector<double> pageTimes;
char* (*toString)(void*) = nullptr;
void* (*jsValue)(void*) = nullptr;

void onMessage(void*, void* result, gpointer) {
    char* t = toString(jsValue(result));
    if (t && strncmp(t, "t,", 2) == 0) pageTimes.push_back(strtod(t + 2, nullptr));
    g_free(t);
}

// Runs the status script `rounds` times in the panel (a page that takes the status as
// the built-in page does: parsed and kept); the page times each run itself.
std::string webViewFigure(int rounds) {
    if (!getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) return "skipped (no display)";
    if (!IsWebkitfunctionAvailable()) return "skipped (no WebKitGTK)";
    auto contentManager = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_user_content_manager"));
    jsValue = reinterpret_cast<void* (*)(void*)>(dlsym(RTLD_DEFAULT, "webkit_javascript_result_get_js_value"));
    toString = reinterpret_cast<char* (*)(void*)>(dlsym(RTLD_DEFAULT, "jsc_value_to_string"));
    starthtml("<html><body><script>var kept=null; window.log2vue=function(){};"
              "window.host2vue=function(f,j){kept=j;};</script></body></html>");
    GtkWidget* w = perfPanelWindow();
    GtkWidget* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "webView"));
    g_signal_connect(contentManager(view), "script-message-received::interOp", G_CALLBACK(onMessage), nullptr);
    // The page has loaded once a probe script answers.
    const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (pageTimes.empty() && g_get_monotonic_time() < until) {
        perfPanelRunScript("window.webkit.messageHandlers.interOp.postMessage('t,0')");
        for (int i = 0; i < 20; i++) g_main_context_iteration(nullptr, FALSE);
        g_usleep(20000);
    }
    if (pageTimes.empty()) return "skipped (the page did not load)";
    pageTimes.clear();
    for (int r = 0; r < rounds; r++) {
        gchar* s = perfPanelStatusScript();
        const std::string timed = std::string("var __t=performance.now();") + s +
                                  ";window.webkit.messageHandlers.interOp.postMessage('t,'+(performance.now()-__t));";
        g_free(s);
        const size_t before = pageTimes.size();
        perfPanelRunScript(timed.c_str());
        const gint64 limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (pageTimes.size() == before && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, TRUE);
    }
    gtk_widget_destroy(w);
    const BenchSpread t = benchSpread(pageTimes);
    return benchSpreadText(t, "%.3f") + " ms over " + std::to_string(t.n) + " runs";
}

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    fillStore();
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintTable(reporter, {{"status reply of 50 counters", "BM_StatusReply", "BM_SerializeOnly"}});
    const BenchSpread ours = reporter.time("BM_StatusReply");
    std::printf("status reply: %.1f us = %.4f%% of the 1000 ms period (goal: under 1%%, at most 1.2x the snapshot)\n",
                ours.median, ours.median / 1e4);
    std::printf("the script in the web view: %s\n", webViewFigure(30).c_str());
    benchmark::Shutdown();
    return 0;
}
