// The XDMCP chooser under openbox, fed by the scripted server's host messages through
// the session handlers and the signal pump: the rows it makes of the server's texts,
// the host it selects, typing, Add, Refresh, OK, a double-click, a window manager's
// close and Exit as a user does them (xdotool, xcb), the choices the server receives,
// and the settings the chooser leaves behind.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "dialogs/xdmcp_chooser.h"
#include "engine/user_settings.h"
#include "session_panels_fixture.h"

namespace {

using namespace std::chrono_literals;
using Choices = std::vector<std::pair<int, std::string>>;

const char* const kH1 = "h1  (10.0.0.1)  (Willing to manage)";
const char* const kH10 = "h10  (10.0.1.10)  (Willing to manage)";
const char* const kOther = "alpha  (192.168.5.5)  (Busy)";

std::string hostsStep(const std::vector<std::string>& hosts) {
    std::string s = R"({"op":"xdmcp_hosts","hosts":[)";
    for (size_t i = 0; i < hosts.size(); i++) s += (i ? "," : "") + std::string("\"") + hosts[i] + "\"";
    return s + "]}";
}

struct Row {
    std::string name, address, status;
    bool operator==(const Row& o) const { return name == o.name && address == o.address && status == o.status; }
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "[" << r.name << "|" << r.address << "|" << r.status << "]";
}

class XdmcpChooser : public qortest::SessionPanelSuite {
protected:
    void TearDown() override {
        xdmcpChooserCleanUp();
        SessionPanelSuite::TearDown();
    }
    // The server sends the hosts, then answers the client's asks until a choice.
    void serve(const std::vector<std::string>& hosts, const std::string& answers = "{}") {
        start("[" + hostsStep(hosts) + R"(,{"op":"xdmcp_choose","timeout":60,"answers":)" + answers +
              R"(},{"op":"drain","timeout":2}])");
    }
    GtkWidget* chooser(size_t rows) {
        GtkWidget* w = nullptr;
        qortest::gtkWaitFor([&] {
            w = xdmcpChooserWindow();
            return w && gtk_widget_get_mapped(w) && this->rows().size() >= rows;
        }, 30s);
        return w && gtk_widget_get_mapped(w) ? w : nullptr;
    }
    static GtkWidget* part(const char* name) { return qortest::named(xdmcpChooserWindow(), name); }
    static GtkTreeView* view() { return GTK_TREE_VIEW(part("hostListView")); }
    std::vector<Row> rows() const {
        std::vector<Row> out;
        if (!xdmcpChooserWindow()) return out;
        GtkTreeModel* m = gtk_tree_view_get_model(view());
        GtkTreeIter it;
        for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
            gchar *a = nullptr, *b = nullptr, *c = nullptr;
            gtk_tree_model_get(m, &it, 0, &a, 1, &b, 2, &c, -1);
            out.push_back({a, b, c});
            g_free(a);
            g_free(b);
            g_free(c);
        }
        return out;
    }
    // The host name of the cursor row ("" without one).
    static std::string cursorName() {
        GtkTreePath* p = nullptr;
        gtk_tree_view_get_cursor(view(), &p, nullptr);
        if (!p) return "";
        GtkTreeModel* m = gtk_tree_view_get_model(view());
        GtkTreeIter it;
        std::string out;
        if (gtk_tree_model_get_iter(m, &it, p)) {
            gchar* a = nullptr;
            gtk_tree_model_get(m, &it, 0, &a, -1);
            out = a;
            g_free(a);
        }
        gtk_tree_path_free(p);
        return out;
    }
    // Types into the chooser as a user would and waits until xdotool is done.
    void type(const std::vector<std::string>& keys) {
        bool done = false;
        qortest::typeInto(xdmcpChooserWindow(), keys, &done);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return done; }, 30s));
        qortest::gtkDrain();
    }
    static std::string entryText() { return gtk_entry_get_text(GTK_ENTRY(part("edtHost"))); }
    bool closed() { return qortest::gtkWaitFor([] { return xdmcpChooserWindow() == nullptr; }, 30s); }
    void settingsJson(const char* json) {
        ASSERT_TRUE(qortest::writeFile(getQORSettingsFilePath(), json));
        SETTINGScleanup();
    }
};

TEST_F(XdmcpChooser, ServerHostsBecomeRowsAndTheRememberedHostIsSelected) {
    settingsJson(R"({"Host": "h1", "XDMCP": ["typed.example", "", "second.example"]})");
    const std::string longText = std::string(250, 'n') + "  (10.9.9.9)  (Willing)";
    serve({kH10, "plain-host", kOther, kH1, longText});
    GtkWidget* w = chooser(5);
    ASSERT_NE(w, nullptr);
    const std::vector<Row> got = rows();
    // Sorted by host name; the long text is cut at 255 before it is split, so its
    // address lacks its last characters and it has no status.
    const std::vector<Row> want = {{"", "", ""},
                                   {"alpha", "192.168.5.5", "Busy"},
                                   {"h1", "10.0.0.1", "Willing to manage"},
                                   {"h10", "10.0.1.10", "Willing to manage"},
                                   {std::string(250, 'n'), "", ""}};
    EXPECT_EQ(got, want);
    // "Host" h1 is a prefix of both h1 and h10: the first in list order wins.
    EXPECT_EQ(cursorName(), "h1");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "XDMCP Display Manager Chooser - node.example:7");
    GtkTreeModel* combo = gtk_combo_box_get_model(GTK_COMBO_BOX(part("cmbHost")));
    EXPECT_EQ(gtk_tree_model_iter_n_children(combo, nullptr), 2) << "the empty history entry is left out";
    EXPECT_FALSE(gtk_widget_get_sensitive(part("btnAddHost")));
    const auto size = qortest::windowSize(qortest::xidOf(w));
    EXPECT_GE(size.first, 900);
    EXPECT_GE(size.second, 600);
    EXPECT_NE(qortest::wmClassOf(w).find("\"qorc\", \"Quillo Dravel\""), std::string::npos) << qortest::wmClassOf(w);
}

// Typing an address prefix moves the cursor there; Add of a listed host only selects
// it; Add of a new host empties the list, asks the server, and its answer refills it.
TEST_F(XdmcpChooser, TypingAndAddFindOrAskForTheHost) {
    serve({kH1, kOther, kH10}, R"j({"new.example": ["new.example  (10.7.7.7)  (Willing to manage)"]})j");
    ASSERT_NE(chooser(3), nullptr);
    type({"key", "alt+s", "type", "10.0"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return entryText() == "10.0"; }, 30s));
    EXPECT_EQ(cursorName(), "h1");
    EXPECT_TRUE(gtk_widget_get_sensitive(part("btnAddHost")));

    gtk_entry_set_text(GTK_ENTRY(part("edtHost")), "alpha");
    gtk_button_clicked(GTK_BUTTON(part("btnAddHost")));
    EXPECT_EQ(cursorName(), "alpha");
    EXPECT_EQ(rows().size(), 3u);

    // Add put the focus on the list: the mnemonic takes it back to the entry.
    type({"key", "alt+s", "ctrl+a", "BackSpace", "type", "new.example"});
    ASSERT_TRUE(qortest::gtkWaitFor([] { return entryText() == "new.example"; }, 30s));
    type({"key", "Return"});
    ASSERT_TRUE(waitChoices(1));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return rows().size() == 1; }, 30s));
    EXPECT_EQ(rows()[0], (Row{"new.example", "10.7.7.7", "Willing to manage"}));
    EXPECT_EQ(choices(), (Choices{{1, "new.example"}}));
    // The new host goes first in the host combo once it is in the list.
    GtkTreeModel* combo = gtk_combo_box_get_model(GTK_COMBO_BOX(part("cmbHost")));
    GtkTreeIter it;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(combo, &it));
    gchar* first = nullptr;
    gtk_tree_model_get(combo, &it, 0, &first, -1);
    EXPECT_STREQ(first, "new.example");
    g_free(first);
}

// Refresh asks for a new list with no text; Enter in the empty host entry connects
// to the cursor row as OK does: the server gets the row in the host layout, "Host"
// and the chooser's settings are saved, the chooser closes and the focus goes back.
TEST_F(XdmcpChooser, RefreshThenEnterConnectsAndSavesTheSettings) {
    settingsJson(R"({"XDMCPSortColumn": 5, "XDMCPSortOrder": 0})");
    serve({kOther, kH10, kH1}, std::string("{\"\": [\"") + kH10 + "\", \"" + kH1 + "\"]}");
    GtkWidget* w = chooser(3);
    ASSERT_NE(w, nullptr);
    const std::string shot = std::string(QOR_BINARY_DIR) + "/xdmcp_chooser.png";
    EXPECT_TRUE(qortest::screenshotPainted(w, shot));
    const auto pic = qortest::imageSize(shot);
    EXPECT_GE(pic.first, 900);
    EXPECT_GE(pic.second, 600);
    // Column 5 does not exist: sorted by host name.
    EXPECT_EQ(rows()[0].name, "alpha");
    gint column = -1;
    GtkSortType order;
    gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(view())), &column, &order);
    EXPECT_EQ(column, 0);

    gtk_button_clicked(GTK_BUTTON(part("btnRefresh")));
    ASSERT_TRUE(waitChoices(1));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return rows().size() == 2; }, 30s));
    EXPECT_EQ(choices(), (Choices{{1, ""}}));
    // The cursor row before the refresh was the first (alpha), gone now: the first row.
    EXPECT_EQ(cursorName(), "h1");

    GtkComboBox* combo = GTK_COMBO_BOX(part("cmbHost"));
    GtkListStore* history = GTK_LIST_STORE(gtk_combo_box_get_model(combo));
    gtk_list_store_insert_with_values(history, nullptr, -1, 0, "kept.example", -1);
    const size_t focusBefore = focusCount();
    type({"key", "alt+s", "Return"});
    ASSERT_TRUE(closed());
    ASSERT_TRUE(waitChoices(2));
    EXPECT_EQ(choices()[1], (std::pair<int, std::string>{3, kH1}));
    EXPECT_EQ(focusCount(), focusBefore + 1);
    EXPECT_EQ(savedSetting("Host"), "\"h1\"");
    EXPECT_EQ(savedSetting("XDMCP"), "[\"kept.example\"]");
    EXPECT_EQ(savedSetting("XDMCPSortColumn"), "0");
    EXPECT_EQ(savedSetting("XDMCPSortOrder"), "0");
}

TEST_F(XdmcpChooser, DoubleClickConnectsToThatRow) {
    serve({kH1, kOther});
    GtkWidget* w = chooser(2);
    ASSERT_NE(w, nullptr);
    // Sorted descending by address this time: the order is kept in the settings.
    gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(gtk_tree_view_get_model(view())), 1, GTK_SORT_DESCENDING);
    qortest::gtkDrain();
    GdkRectangle cell;
    GtkTreePath* p = gtk_tree_path_new_from_indices(1, -1);
    gtk_tree_view_get_cell_area(view(), p, gtk_tree_view_get_column(view(), 0), &cell);
    gtk_tree_path_free(p);
    int bx = 0, by = 0, ox = 0, oy = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(view(), cell.x + 20, cell.y + cell.height / 2, &bx, &by);
    gtk_widget_translate_coordinates(GTK_WIDGET(view()), w, bx, by, &ox, &oy);
    ASSERT_EQ(qortest::xdotool("windowactivate --sync " + std::to_string(qortest::xidOf(w))), 0);
    bool done = false;
    qortest::xdotoolAsync({"mousemove", "--window", std::to_string(qortest::xidOf(w)), std::to_string(ox),
                           std::to_string(oy), "click", "--repeat", "2", "--delay", "80", "1"},
                          &done);
    ASSERT_TRUE(closed());
    ASSERT_TRUE(waitChoices(1));
    // Row 1 in descending address order is h1 (10.0.0.1 < 192.168.5.5).
    EXPECT_EQ(choices(), (Choices{{3, kH1}}));
    EXPECT_EQ(savedSetting("XDMCPSortColumn"), "1");
    EXPECT_EQ(savedSetting("XDMCPSortOrder"), "1");
    qortest::gtkWaitFor([&] { return done; }, 30s);
}

// A close asked by a window manager (WM_DELETE_WINDOW, sent with xcb) leaves the
// choice to the server; Exit asks the server to close the session and keeps the
// chooser.
TEST_F(XdmcpChooser, WindowManagerCloseIsPassiveAndExitClosesTheSession) {
    start("[" + hostsStep({kH1}) +
          R"(,{"op":"expect","minor":4,"timeout":60},{"op":"xdmcp_choose","timeout":60},{"op":"drain","timeout":2}])");
    GtkWidget* w = chooser(1);
    ASSERT_NE(w, nullptr);
    gtk_button_clicked(GTK_BUTTON(part("btnExit")));
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return loggedCount(4) == 1; }, 30s));
    EXPECT_EQ(xdmcpChooserWindow(), w);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(qortest::xidOf(w));
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    const size_t focusBefore = focusCount();
    ASSERT_TRUE(closed());
    xcb_disconnect(c);
    ASSERT_TRUE(waitChoices(1));
    EXPECT_EQ(choices(), (Choices{{2, ""}}));
    EXPECT_EQ(focusCount(), focusBefore + 1);
}

// OK without a cursor row sends nothing; an empty host text adds no row.
TEST_F(XdmcpChooser, NothingToConnectToSendsNothing) {
    serve({kH1});
    ASSERT_NE(chooser(1), nullptr);
    gtk_list_store_clear(GTK_LIST_STORE(gtk_tree_view_get_model(view())));
    on_show_xdmcp(window_, "", &mainData);
    gtk_button_clicked(GTK_BUTTON(part("btnOK")));
    gtk_button_clicked(GTK_BUTTON(part("btnRefresh")));
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(xdmcpChooserWindow(), nullptr);
    on_show_xdmcp(window_, kH10, &mainData);
    gtk_button_clicked(GTK_BUTTON(part("btnOK")));
    ASSERT_TRUE(closed());
    ASSERT_TRUE(waitChoices(1));
    EXPECT_EQ(choices(), (Choices{{3, kH10}}));
}

}  // namespace
