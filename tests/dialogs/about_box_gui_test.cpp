// The About box opened with the main window's About command under openbox: a click
// closes it, Escape closes it, and any other key leaves it open and goes on to the
// box's other handlers.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include <string>

#include "dialogs/about_box.h"
#include "gui/message_box.h"
#include "menu_dialog_fixture.h"

namespace {

using namespace std::chrono_literals;

// Both tests obtain the box through open(), which runs the menu command and reads the result from
// mainwnd::AboutDlg. That pointer is the state they share with the program: set while the box is
// up, null once it has closed. Input goes in through typeInto, and its effect is awaited for up to
// 30 seconds rather than checked at once.
class AboutBox : public qortest::MenuDialogSuite {
protected:
    GtkWidget* open() {
        activate("itmAbout");
        GtkWidget* a = mainwnd::AboutDlg;
        if (a) qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(a); }, 30s);
        return a;
    }
};

TEST_F(AboutBox, ClickOrEscapeClosesIt) {
    struct Row {
        const char* how;
        std::vector<std::string> keys;
    } rows[] = {
        {"click", {"mousemove", "--window", "ID", "200", "150", "click", "1"}},
        {"Escape", {"key", "Escape"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.how);
        GtkWidget* a = open();
        ASSERT_NE(a, nullptr);
        // Cleared for each row, so the 1 expected after closing cannot be left over from the row
        // before.
        bSysTrayIconAccept = 0;
        std::vector<std::string> keys = r.keys;
        for (std::string& k : keys)
            if (k == "ID") k = std::to_string(qortest::xidOf(a));
        qortest::typeInto(a, keys);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return mainwnd::AboutDlg == nullptr; }, 30s));
        EXPECT_EQ(bSysTrayIconAccept, 1);
    }
}

TEST_F(AboutBox, OtherKeysLeaveItOpenAndGoOn) {
    GtkWidget* a = open();
    ASSERT_NE(a, nullptr);
    int seen = 0;
    // GTK stops a key event at the first handler that returns TRUE, and a handler connected
    // "after" runs behind the default one, so seen reaches 1 only if nothing before it consumed
    // the key.
    g_signal_connect_after(a, "key_press_event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
        if (e->keyval == GDK_KEY_a) ++*static_cast<int*>(p);
        return FALSE;
    }), &seen);
    qortest::typeInto(a, {"key", "a"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return seen == 1; }, 30s)) << "the key did not go on";
    EXPECT_EQ(mainwnd::AboutDlg, a);
    EXPECT_TRUE(gtk_widget_get_mapped(a));
    EXPECT_FALSE(aboutBoxKey(a, GDK_KEY_Return));
    EXPECT_EQ(mainwnd::AboutDlg, a);
}

}  // namespace
