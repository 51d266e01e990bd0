// The XDMCP query dialog under openbox, opened as in a session: the scripted server
// reports that the XDMCP host is invalid.  Its history, its place on the screen
// (xwininfo), OK refused for blanks, Return on a chosen host (the server's query,
// the history saved as python reads it, the host kept for the engine) and Exit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/xdmcp_query.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "session_panels_fixture.h"

namespace {

using namespace std::chrono_literals;
using Choices = std::vector<std::pair<int, std::string>>;

const char* const kScript =
    R"([{"op":"xdmcp_invalid_host"},{"op":"xdmcp_choose","timeout":60},{"op":"drain","timeout":2}])";

// Twelve hosts, not in order: the dialog keeps the first ten and sorts them.
const char* const kHistory = R"("XDMCP_QUERY": ["kilo", "bravo", "", "juliet", "alpha", "echo", "hotel", "golf",
    "delta", "charlie", "lima", "foxtrot"])";

class XdmcpQuery : public qortest::SessionPanelSuite {
protected:
    void TearDown() override {
        if (GtkWidget* w = xdmcpQueryWindow()) gtk_widget_destroy(w);
        XCONFIGsetXdmHost("");
        SessionPanelSuite::TearDown();
    }
    void settingsJson(const std::string& json) {
        ASSERT_TRUE(qortest::writeFile(getQORSettingsFilePath(), json));
        SETTINGScleanup();
    }
    GtkWidget* opened() {
        start(kScript);
        qortest::gtkWaitFor([] { return xdmcpQueryWindow() && gtk_widget_get_mapped(xdmcpQueryWindow()); }, 30s);
        GtkWidget* w = xdmcpQueryWindow();
        if (w) gdk_display_sync(gdk_display_get_default());
        return w;
    }
    static GtkWidget* part(const char* name) { return qortest::named(xdmcpQueryWindow(), name); }
    static std::string entryText() { return gtk_entry_get_text(GTK_ENTRY(part("edtHost"))); }
    static std::vector<std::string> rows() {
        std::vector<std::string> out;
        GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(part("lstHost")));
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
            gchar* t = nullptr;
            gtk_tree_model_get(m, &it, 0, &t, -1);
            out.push_back(t);
            g_free(t);
        }
        return out;
    }
    void type(const std::vector<std::string>& keys) {
        bool done = false;
        qortest::typeInto(xdmcpQueryWindow(), keys, &done);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return done; }, 30s));
        qortest::gtkDrain();
    }
    // The place of the window's frame (the client's absolute corner less its offset
    // in the frame), as xwininfo reports them.
    static std::pair<int, int> framePlace(unsigned long xid) {
        std::string out;
        qortest::runCommand("xwininfo -id " + std::to_string(xid), &out);
        int ax = 0, ay = 0, rx = 0, ry = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            sscanf(line.c_str(), " Absolute upper-left X: %d", &ax);
            sscanf(line.c_str(), " Absolute upper-left Y: %d", &ay);
            sscanf(line.c_str(), " Relative upper-left X: %d", &rx);
            sscanf(line.c_str(), " Relative upper-left Y: %d", &ry);
        }
        return {ax - rx, ay - ry};
    }
};

TEST_F(XdmcpQuery, HistoryFillsTheListAndTheSettingsPlaceTheDialog) {
    settingsJson(std::string("{") + kHistory + R"(, "x_width": 1000, "y_height": 800, "x_offset": 10, "y_offset": 20})");
    GtkWidget* w = opened();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(rows(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo", "golf", "hotel", "juliet",
                                                "kilo"}))
        << "the first ten entries less the empty one, sorted";
    // Nothing preset: the first row is taken.
    EXPECT_EQ(entryText(), "alpha");
    EXPECT_TRUE(gtk_widget_get_sensitive(part("btnOK")));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "XDMCP Query - node.example:7");
    EXPECT_NE(qortest::wmClassOf(w).find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << qortest::wmClassOf(w);
    int ww = 0, wh = 0;
    gtk_window_get_size(GTK_WINDOW(w), &ww, &wh);
    const std::pair<int, int> want{1000 / 2 - ww / 2 + 10, 800 / 2 - wh / 2 + 20};
    std::pair<int, int> got;
    qortest::gtkWaitFor([&] { return (got = framePlace(qortest::xidOf(w))) == want; }, 10s);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(qortest::screenshotPainted(w, std::string(QOR_BINARY_DIR) + "/xdmcp_query.png"));
}

// Blanks cannot be sent; Return on a host chosen in the list queries it: the server
// gets choice 4, the host goes to the top of the saved history, the engine's record
// holds it, and the focus goes back to the session.
TEST_F(XdmcpQuery, ReturnOnAChosenHostQueriesItAndSavesTheHistory) {
    settingsJson(std::string("{") + kHistory + "}");
    GtkWidget* w = opened();
    ASSERT_NE(w, nullptr);
    type({"key", "alt+o", "ctrl+a", "BackSpace", "type", "   "});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return entryText() == "   "; }, 30s));
    EXPECT_FALSE(gtk_widget_get_sensitive(part("btnOK")));
    type({"key", "Return"});
    EXPECT_EQ(xdmcpQueryWindow(), w) << "Return with only blanks closed the dialog";

    GtkTreePath* p = gtk_tree_path_new_from_indices(3, -1);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(part("lstHost")), p, nullptr, FALSE);
    gtk_tree_path_free(p);
    EXPECT_EQ(entryText(), "delta");
    const size_t focusBefore = focusCount();
    type({"key", "alt+o", "Return"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return xdmcpQueryWindow() == nullptr; }, 30s));
    ASSERT_TRUE(waitChoices(1));
    EXPECT_EQ(choices(), (Choices{{4, "delta"}}));
    EXPECT_EQ(savedSetting("XDMCP_QUERY"),
              R"(["delta", "alpha", "bravo", "charlie", "echo", "golf", "hotel", "juliet", "kilo"])");
    EXPECT_STREQ(XCONFIGget()->m_szXdmHost, "delta");
    EXPECT_EQ(focusCount(), focusBefore + 1);
}

// The engine's host presets the entry; Exit asks the server to close the session and
// leaves the dialog open.
TEST_F(XdmcpQuery, PresetHostAndExit) {
    XCONFIGsetXdmHost("preset.example");
    GtkWidget* w = opened();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(entryText(), "preset.example");
    EXPECT_TRUE(rows().empty());
    gtk_button_clicked(GTK_BUTTON(part("btnExit")));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return loggedCount(4) == 1; }, 30s));
    EXPECT_EQ(xdmcpQueryWindow(), w);
    EXPECT_TRUE(choices().empty());
}

}  // namespace
