// The trace manager opened with the main window's Trace command under openbox, driven
// by keys: comments typed and inserted (Alt+I) reach the scripted server and the
// history, Alt+S stops the trace and asks about the download without closing the
// window, the answer (Alt+Y or Alt+N) closes it with or without the request for the
// trace package, and the window's close button acts as Stop Trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/trace_manager.h"
#include "menu_dialog_fixture.h"

namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

constexpr int kTraceStart = 31, kTraceStop = 32, kTraceComment = 35, kFileName = 73;

class TraceManager : public qortest::MenuDialogSuite {
protected:
    GtkWidget* open() {
        activate("itmTrace");
        GtkWidget* t = mainwnd::TraceDlg;
        if (t) qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(t); }, 30s);
        return t;
    }
    static std::string viewText(GtkWidget* t, const char* name) {
        auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(t), name));
        GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
        GtkTextIter s, e;
        gtk_text_buffer_get_bounds(b, &s, &e);
        gchar* text = gtk_text_buffer_get_text(b, &s, &e, FALSE);
        std::string out = text;
        g_free(text);
        return out;
    }
    bool itemSensitive() const { return gtk_widget_get_sensitive(item("itmTrace")); }
    // The download question over the trace manager, once it is shown.
    GtkWidget* question(GtkWidget* trace) {
        GtkWidget* q = nullptr;
        qortest::gtkWaitFor([&] { return (q = qortest::shownDialog({trace})) != nullptr; }, 30s);
        return q;
    }
};

TEST_F(TraceManager, CommentsStopAndDownload) {
    GtkWidget* t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(itemSensitive());
    ASSERT_TRUE(waitLogged(kTraceStart));

    qortest::typeInto(t, {"type", "first note"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return viewText(t, "comment") == "first note"; }, 30s));
    qortest::typeInto(t, {"key", "alt+i"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return viewText(t, "commentHistory") == "first note\n\n"; }, 30s))
        << "history \"" << viewText(t, "commentHistory") << "\" comment \"" << viewText(t, "comment") << "\" logged "
        << logged(kTraceComment).size();
    EXPECT_EQ(viewText(t, "comment"), "");
    // The trace start carries the client's version as the trace's first comment.
    ASSERT_TRUE(waitLogged(kTraceComment, 2));
    // An empty comment sends nothing but adds an empty paragraph.
    qortest::typeInto(t, {"key", "alt+i"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return viewText(t, "commentHistory") == "first note\n\n\n\n"; }, 30s));

    qortest::typeInto(t, {"key", "alt+s"});
    ASSERT_TRUE(waitLogged(kTraceStop));
    EXPECT_TRUE(itemSensitive());
    GtkWidget* q = question(t);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(qortest::boxText(q).find("Do you want to create a Trace Package and download it now?"), std::string::npos);
    EXPECT_EQ(mainwnd::TraceDlg, t) << "the trace manager went before the answer";
    EXPECT_TRUE(qortest::screenshotPainted(q, std::string(QOR_BINARY_DIR) + "/trace_question.png"));
    qortest::typeInto(q, {"key", "alt+y"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return mainwnd::TraceDlg == nullptr; }, 30s));
    endSession();
    const Texts comments = logged(kTraceComment);
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0].rfind("client version: ", 0), 0u);
    EXPECT_EQ(comments[1], "first note");
    EXPECT_EQ(logged(kTraceStop).size(), 1u);
    EXPECT_EQ(logged(kFileName), Texts{""});
}

// The window manager's close (Alt+F4 in openbox) stops the trace and asks; "_No"
// closes the window without a download request.
TEST_F(TraceManager, CloseButtonStopsAndNoDownloadsNothing) {
    GtkWidget* t = open();
    ASSERT_NE(t, nullptr);
    qortest::typeInto(t, {"key", "alt+F4"});
    ASSERT_TRUE(waitLogged(kTraceStop));
    GtkWidget* q = question(t);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(mainwnd::TraceDlg, t) << "the close button closed the window";
    EXPECT_TRUE(itemSensitive());
    qortest::typeInto(q, {"key", "alt+n"});
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return mainwnd::TraceDlg == nullptr; }, 30s));
    EXPECT_TRUE(itemSensitive());
    endSession();
    EXPECT_EQ(logged(kTraceStart).size(), 1u);
    EXPECT_TRUE(logged(kFileName).empty());
}

// The signal pump closes the manager when this client turns out to have joined
// another user's session; the menu item is given back.
TEST_F(TraceManager, ClosedFromOutside) {
    GtkWidget* t = open();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(itemSensitive());
    dlgDestroyTraceManager();
    EXPECT_EQ(mainwnd::TraceDlg, nullptr);
    EXPECT_TRUE(itemSensitive());
}

}  // namespace
