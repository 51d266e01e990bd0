// The text window's load of a 20 MiB UTF-8 log (two- and three-byte characters,
// placed so that reads cut characters): our piece-by-piece load into a text buffer
// against the plain way, g_file_get_contents and one gtk_text_buffer_set_text of the
// same bytes into the same buffer type.  Prints both and the ratio.
// bench-libs: qor_dialogs
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_reporter.h"
#include "dialogs/file_editor.h"

namespace {

std::string logPath;

void makeLog() {
    char dir[] = "/tmp/qor-text-bench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    logPath = std::string(dir) + "/qorlog.txt";
    std::string text;
    const std::string line = "2026-12-17 06:00:01 Verbindung hergestellt: \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC 20 ms\n";
    text.reserve(20u << 20);
    while (text.size() + line.size() <= (20u << 20)) text += line;
    FILE* f = fopen(logPath.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) abort();
}

void BM_PieceLoad(benchmark::State& state) {
    for (auto _ : state) {
        GtkTextBuffer* b = gtk_text_buffer_new(nullptr);
        if (fileEditorReadInto(b, logPath.c_str()) <= 0) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(gtk_text_buffer_get_char_count(b));
        g_object_unref(b);
    }
}
BENCHMARK(BM_PieceLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeFileSetText(benchmark::State& state) {
    for (auto _ : state) {
        GtkTextBuffer* b = gtk_text_buffer_new(nullptr);
        gchar* data = nullptr;
        gsize len = 0;
        if (!g_file_get_contents(logPath.c_str(), &data, &len, nullptr)) state.SkipWithError("read failed");
        gtk_text_buffer_set_text(b, data, static_cast<gint>(len));
        g_free(data);
        benchmark::DoNotOptimize(gtk_text_buffer_get_char_count(b));
        g_object_unref(b);
    }
}
BENCHMARK(BM_WholeFileSetText)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchInitialize(&argc, argv);
    makeLog();
    KeepReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchPrintTable(reporter, {{"20 MiB log into a text buffer", "BM_PieceLoad", "BM_WholeFileSetText"}});
    unlink(logPath.c_str());
    rmdir(logPath.substr(0, logPath.rfind('/')).c_str());
    benchmark::Shutdown();
    return 0;
}
