// The base of the print spool's suites: the main window with the dialogs installed
// (menu_dialog_fixture.h), a session in packet mode to the scripted server whose
// print-spool step serves the listing and the files (message 66, 112, 108 reach the
// pump through the session's handlers and the pump's wake-up), and helpers to read
// back what the server received.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dialogs/print_spool.h"
#include "engine/plova_handlers.h"
#include "engine/session_handlers.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "gui/engine_monitor.h"
#include "menu_dialog_fixture.h"
#include "support/plova_session.h"

namespace qortest {

// One spool file of the server's step.
struct SpoolFile {
    SpoolFile(std::string n, char k, std::string d, std::string t = "1700000000", size_t c = 65536,
              std::vector<int> p = {}, int stall = -1)
        : name(std::move(n)), kind(k), data(std::move(d)), time(std::move(t)), chunk(c), plain(std::move(p)),
          stallAfter(stall) {}
    std::string name;
    char kind;
    std::string data;
    std::string time;
    size_t chunk;
    std::vector<int> plain;  // chunks sent as they are
    int stallAfter;          // the chunk after which the server waits for a cancel (-1: none)
};

inline std::string jsonText(const std::string& s) {
    cJSON* t = cJSON_CreateString(s.c_str());
    char* out = cJSON_PrintUnformatted(t);
    std::string r = out;
    free(out);
    cJSON_Delete(t);
    return r;
}

inline std::string hexOf(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += d[c >> 4];
        h += d[c & 15];
    }
    return h;
}

// A listing entry as the server sends it (message 112's payload).
inline std::string listingEntry(uint32_t size, char kind, const std::string& text, uint32_t declared = ~0u) {
    std::string e;
    const uint32_t n = declared == ~0u ? static_cast<uint32_t>(text.size()) : declared;
    for (uint32_t v : {size, n})
        for (int i = 0; i < 4; ++i) e.push_back(static_cast<char>(v >> (8 * i)));
    e.push_back(kind);
    return e + text;
}

class PrintSpoolSuite : public MenuWindowSuite {
protected:
    void SetUp() override {
        enterHome();
        drainSignals();
        spool::printSpoolResetForTest();
    }
    void TearDown() override {
        // The session first, then what it queued: the pump's wake-up comes only for a
        // record queued onto an empty queue, so the next test starts with none.
        session_.reset();
        drainSignals();
        engineMonitorRemoveWakeup();
        spool::printSpoolResetForTest();
        server_.reset();
        closeWindow();
        leaveHome();
    }
    static void drainSignals() {
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
    }

    // The configuration, the window, then the server with the files and the session.
    void start(const std::string& config, const std::vector<SpoolFile>& files, const std::vector<SpoolFile>& later = {},
               const std::vector<std::string>& rawEntries = {}, int timeout = 90) {
        openWindow(config);
        const std::string list = filesJson(files), laterList = filesJson(later);
        std::string raw;
        for (const std::string& e : rawEntries) raw += (raw.empty() ? "\"" : ",\"") + hexOf(e) + "\"";
        server_ = std::make_unique<FakeSessionServer>(
            "[{\"op\":\"print_spool\",\"files\":[" + list + "],\"later\":[" + laterList + "],\"entries\":[" + raw +
            "],\"timeout\":" + std::to_string(timeout) + "}]");
        ASSERT_GT(server_->port(), 0);
        for (const PlovaSlot& s : kPlovaSessionSlots)
            if (s.opcode == 66 || s.opcode == 108 || s.opcode == 112) layer_.plovaVector[s.opcode] = s.proc;
        engineMonitorInstallWakeup();
        session_ = std::make_unique<PlovaSession>(server_->port(), &layer_);
        ASSERT_TRUE(session_->ok());
    }

    std::string filesJson(const std::vector<SpoolFile>& files) {
        std::string list;
        for (const SpoolFile& f : files) {
            std::string p = root_.file("spool-" + std::to_string(serverFiles_++));
            EXPECT_TRUE(writeFile(p, f.data));
            std::string plain = "[";
            for (size_t i = 0; i < f.plain.size(); ++i) plain += (i ? "," : "") + std::to_string(f.plain[i]);
            plain += "]";
            if (!list.empty()) list += ",";
            list += "{\"name\":" + jsonText(f.name) + ",\"kind\":\"" + std::string(1, f.kind) + "\",\"time\":" +
                    jsonText(f.time) + ",\"path\":" + jsonText(p) + ",\"chunk\":" + std::to_string(f.chunk) +
                    ",\"plain\":" + plain +
                    (f.stallAfter >= 0 ? ",\"stall_after\":" + std::to_string(f.stallAfter) : std::string()) + "}";
        }
        return list;
    }

    // The requests the server logged with this minor opcode: their text fields.
    std::vector<std::string> logged(int minor) const {
        LoggedRequests log(*server_);
        std::vector<std::string> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == minor) out.push_back(log.str(i, "text"));
        return out;
    }
    std::vector<int> readFlags() const {
        LoggedRequests log(*server_);
        std::vector<int> out;
        for (size_t i = 0; i < log.size(); i++)
            if (log.minor(i) == 74) out.push_back(log.num(i, "flag"));
        return out;
    }
    bool waitLogged(int minor, size_t n, int seconds = 30) const {
        return gtkWaitFor([&] { return logged(minor).size() >= n; }, std::chrono::seconds(seconds));
    }

    // The Print Manager's list and widgets.
    static GtkWidget* manager() { return spool::SpoolFilesDialog; }
    static GtkWidget* part(const char* key) { return named(spool::SpoolFilesDialog, key); }
    static GtkTreeView* list() { return GTK_TREE_VIEW(spool::data.treeview); }
    static int rows() { return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(list()), nullptr); }
    static std::string cell(int row, int column) {
        GtkTreeModel* m = gtk_tree_view_get_model(list());
        GtkTreeIter it;
        if (!gtk_tree_model_iter_nth_child(m, &it, nullptr, row)) return "";
        gchar* s = nullptr;
        gtk_tree_model_get(m, &it, column, &s, -1);
        std::string out = s ? s : "";
        g_free(s);
        return out;
    }
    static void selectRows(const std::vector<int>& rowsToSelect) {
        GtkTreeSelection* sel = gtk_tree_view_get_selection(list());
        gtk_tree_selection_unselect_all(sel);
        for (int r : rowsToSelect) {
            GtkTreePath* p = gtk_tree_path_new_from_indices(r, -1);
            gtk_tree_selection_select_path(sel, p);
            gtk_tree_path_free(p);
        }
    }
    static std::vector<std::string> selectedNames() { return spool::getSelectedFiles(); }
    static bool managerShown() { return manager() && gtk_widget_get_mapped(manager()); }

    PlovaHandlerLayer layer_{};
    std::unique_ptr<FakeSessionServer> server_;
    std::unique_ptr<PlovaSession> session_;
    int serverFiles_ = 0;
};

}  // namespace qortest
