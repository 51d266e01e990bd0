// The generic box and the plain boxes under openbox, driven by xdotool: titles from
// the transient-for chain (GTK and WM_NAME), Escape on the last button, modeless
// answers through "notify_dlg_destroyed", the description entry and the suspend
// button (decoded by the fake server), the banner width.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "box_driver.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_install.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/message_box.h"
#include "gui/title_macros.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/notify_session.h"

namespace {

using qortest::WhenShown;

// One window manager serves the whole suite, while the windows and the GUI globals belong to each
// test. Tests create parents through window(), which hands them to windows_ for TearDown, and
// destroy the modeless boxes themselves.
class MessageBoxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(qortest::GtkRig::instance(), nullptr);
        wm_ = new qortest::BackgroundProgram;
        ASSERT_TRUE(qortest::startOpenbox(*wm_));
        // The signals go onto GTK_TYPE_WINDOW itself because the tests connect to
        // "notify_dlg_destroyed" on plain GtkWindows. It happens once per suite, since GLib
        // refuses a second signal of the same name on one type.
        mainWndRegisterSignals(GTK_TYPE_WINDOW);
    }
    static void TearDownTestSuite() {
        delete wm_;
        wm_ = nullptr;
    }
    // These globals outlive a test, so each one starts from the first button as default, no launch
    // prompt, both length reports unseen and no description.
    void SetUp() override {
        iActiveButton = 1;
        bLaunchPromptDialog = 0;
        xsel_bad_length_msg_popped_up = paste_bad_length_msg_popped_up = 0;
        SetSuspendDescription(nullptr);
    }
    void TearDown() override {
        // Every entry must still be alive here. A test that destroys one of its windows early has
        // to take it out of windows_ first.
        for (GtkWidget* w : windows_) gtk_widget_destroy(w);
        windows_.clear();
        qortest::gtkDrain();
        SetSuspendDescription(nullptr);
        guiCfgRootShutdown();
    }

    // Shows a top-level window and records it for TearDown, so the caller doesn't own the result.
    // A null title leaves the window untitled, and transientFor adds one link to the chain the
    // title lookup walks.
    GtkWidget* window(const char* title, GtkWidget* transientFor = nullptr) {
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (title) gtk_window_set_title(GTK_WINDOW(w), title);
        if (transientFor) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(transientFor));
        gtk_window_set_default_size(GTK_WINDOW(w), 200, 100);
        gtk_widget_show(w);
        windows_.push_back(w);
        return w;
    }
    // Asks the X server through xprop instead of GTK, so it shows the property other X clients
    // see. The result is the whole output line, with the property type, the quotes and the
    // newline.
    static std::string wmName(GtkWidget* w) {
        std::string out;
        qortest::runCommand("xprop -id " + std::to_string(qortest::xidOf(w)) + " WM_NAME", &out);
        return out;
    }

    std::vector<GtkWidget*> windows_;
    static qortest::BackgroundProgram* wm_;
};
qortest::BackgroundProgram* MessageBoxTest::wm_ = nullptr;

// Holds what the signal delivered. The count is kept apart from the response so that a second
// emission for the same box would show up.
struct Answer {
    guint response = 0;
    GtkWidget* box = nullptr;
    int count = 0;
};
// G_CALLBACK drops type checking, so this parameter list has to match the signal: the emitting
// parent, the response, the box, then the user data given at connect time.
void onAnswer(GtkWidget*, guint response, gpointer box, gpointer user) {
    auto* a = static_cast<Answer*>(user);
    a->response = response;
    a->box = static_cast<GtkWidget*>(box);
    a->count++;
}

// The chain is colon to mid to top, with dashes also hanging from mid. A title containing a colon
// gives the fixed title, as does a missing one. Otherwise the text is cut at a hyphen: "Session -
// Quillo Dravel Client" becomes "Session ", and "--abc-def" becomes "--abc", so leading hyphens
// don't end it.
TEST_F(MessageBoxTest, TitleFollowsTheChosenWindow) {
    GtkWidget* top = window("Session - Quillo Dravel Client");
    GtkWidget* mid = window("File Manager", top);
    GtkWidget* colon = window("Host: alpha", mid);
    GtkWidget* dashes = window("--abc-def", mid);
    GtkWidget* untitled = window(nullptr);
    struct Row {
        GtkWidget* parent;
        PopupTitle source;
        const char* want;
    } rows[] = {
        {colon, POPUP_PARENT, "Quillo Dravel Client"},
        {dashes, POPUP_PARENT, "--abc"},
        {top, POPUP_PARENT, "Session "},
        {mid, POPUP_DEFAULT, "Quillo Dravel Client"},
        {colon, POPUP_GRANDPARENT, "File Manager"},
        {mid, POPUP_GRANDPARENT, "Session "},
        {top, POPUP_GRANDPARENT, "Quillo Dravel Client"},
        {untitled, POPUP_PARENT, "Quillo Dravel Client"},
        // Further steps of the enumeration take the parent itself.
        {dashes, POPUP_GREATGRANDPARENT, "--abc"},
    };
    for (const Row& r : rows) {
        // With a parent and FALSE for modal, guiMessage returns at once and its integer result
        // carries the box pointer. In the blocking form the same result is a DLG_RET_ code, so
        // this cast is valid only here.
        auto box = reinterpret_cast<GtkWidget*>(guiMessage(r.parent, FALSE, r.source, "Title check",
                                                           GTK_MESSAGE_INFO, "_OK", nullptr, nullptr, FALSE));
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), r.want);
        EXPECT_EQ(wmName(box), std::string("WM_NAME(STRING) = \"") + r.want + "\"\n")
            << gtk_window_get_title(GTK_WINDOW(r.parent));
        gtk_widget_destroy(box);
    }
    // showMessage walks one window further per step, and a missing one gives the
    // fixed title.
    struct ShowRow {
        // Starting from colon, the steps reach "Host: alpha" (fixed title because of the colon),
        // "File Manager", "Session " and then nothing. The third step therefore differs from
        // guiMessage, which falls back to the parent there.
        GtkWidget* parent;
        PopupTitle source;
        const char* want;
    } showRows[] = {
        {colon, POPUP_PARENT, "Quillo Dravel Client"},
        {colon, POPUP_GRANDPARENT, "File Manager"},
        {colon, POPUP_GREATGRANDPARENT, "Session "},
        {colon, POPUP_2GREATGRANDPARENT, "Quillo Dravel Client"},
        {nullptr, POPUP_PARENT, "Quillo Dravel Client"},
    };
    for (const ShowRow& r : showRows) EXPECT_EQ(guiShowMessageTitle(r.parent, r.source), r.want);

    // A box without a parent blocks; it is titled with the fixed title.
    std::string seen, seenWm;
    // Set up before the call, because guiMessage doesn't return until the box is answered. The
    // callback runs meanwhile, reads both titles while the box is still up, and clicks the first
    // button to end the wait.
    WhenShown w([&](GtkWidget* box) {
        seen = gtk_window_get_title(GTK_WINDOW(box));
        seenWm = wmName(box);
        gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), "btnFirst")));
    });
    EXPECT_EQ(guiMessage(nullptr, FALSE, POPUP_PARENT, "No parent", GTK_MESSAGE_INFO, "_OK", nullptr, nullptr, FALSE),
              DLG_RET_FIRST);
    EXPECT_EQ(seen, "Quillo Dravel Client");
    EXPECT_EQ(seenWm, "WM_NAME(STRING) = \"Quillo Dravel Client\"\n");

    // showMessage itself, closed with Escape.
    WhenShown w2([&](GtkWidget* box) {
        seen = gtk_window_get_title(GTK_WINDOW(box));
        qortest::typeInto(box, {"key", "Escape"});
    });
    showMessage(colon, GTK_MESSAGE_WARNING, POPUP_GRANDPARENT, "Shown");
    EXPECT_TRUE(w2.fired());
    EXPECT_FALSE(w2.timedOut());
    EXPECT_EQ(seen, "File Manager");
}

// The second button is absent in every row, so the answer depends on the third: Escape gives
// DLG_RET_THIRD when it exists and DLG_RET_FIRST when only the first does.
TEST_F(MessageBoxTest, EscapeClicksTheLastButton) {
    GtkWidget* parent = window("Parent");
    struct Row {
        const char *b1, *b3;
        intptr_t want;
    } rows[] = {
        {"_OK", "_Cancel", DLG_RET_THIRD},
        {"_OK", nullptr, DLG_RET_FIRST},
        {nullptr, "_Cancel", DLG_RET_THIRD},
    };
    for (const Row& r : rows) {
        // The first row leaves both flags at 1 and the second expects 0, so they are cleared for
        // each row. bSysTrayIconAccept is zeroed likewise, as every row must set it again.
        xsel_bad_length_msg_popped_up = paste_bad_length_msg_popped_up = 0;
        bSysTrayIconAccept = 0;
        WhenShown w([](GtkWidget* box) { qortest::typeInto(box, {"key", "Escape"}); });
        EXPECT_EQ(guiMessage(parent, TRUE, POPUP_PARENT, "Escape?", GTK_MESSAGE_QUESTION, r.b1, nullptr, r.b3, TRUE),
                  r.want);
        EXPECT_FALSE(w.timedOut());
        EXPECT_EQ(bSysTrayIconAccept, 1);
        // The third button also silences the selection and paste length reports.
        EXPECT_EQ(xsel_bad_length_msg_popped_up, r.want == DLG_RET_THIRD ? 1 : 0);
        EXPECT_EQ(paste_bad_length_msg_popped_up, r.want == DLG_RET_THIRD ? 1 : 0);
    }
}

TEST_F(MessageBoxTest, ModelessBoxAnswersItsParent) {
    GtkWidget* parent = window("Parent");
    Answer a;
    g_signal_connect(parent, "notify_dlg_destroyed", G_CALLBACK(onAnswer), &a);
    auto box = reinterpret_cast<GtkWidget*>(
        guiMessage(parent, FALSE, POPUP_PARENT, "Modeless", GTK_MESSAGE_INFO, "_OK", nullptr, "_Cancel", FALSE));
    ASSERT_NE(box, nullptr);
    // Keys from xdotool need a window that is on the screen, so typing waits for the map.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(box); }, std::chrono::seconds(30)));
    bool done = false;
    qortest::typeInto(box, {"key", "Return"}, &done);  // the first button is the default
    // The answer and the end of the typing command arrive independently. Waiting for both also
    // keeps the local flag alive until typeInto has written to it.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return a.count > 0 && done; }, std::chrono::seconds(60)));
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.response, static_cast<guint>(DLG_RET_FIRST));
    // Only the address is compared; the box is not used again once it has answered.
    EXPECT_EQ(a.box, box);

    // Destroyed together with its parent: DLG_RET_CANCEL.
    GtkWidget* other = window("Other parent");
    Answer b;
    g_signal_connect(other, "notify_dlg_destroyed", G_CALLBACK(onAnswer), &b);
    auto box2 = reinterpret_cast<GtkWidget*>(
        guiMessage(other, FALSE, POPUP_PARENT, "Goes with parent", GTK_MESSAGE_INFO, "_OK", nullptr, nullptr, FALSE));
    ASSERT_NE(box2, nullptr);
    // The window created last is the one destroyed next, so dropping the last entry keeps TearDown
    // from destroying it a second time.
    windows_.pop_back();
    gtk_widget_destroy(other);
    // No loop is run in between: the answer has to be emitted from within the destroy call.
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.response, static_cast<guint>(DLG_RET_CANCEL));
    EXPECT_EQ(b.box, box2);
}

TEST_F(MessageBoxTest, BannerWidthFollowsTheMessageLength) {
    GtkWidget* parent = window("Parent");
    // Both sides of the limit are tried: 50 characters still get the 450 pixel banner, 51 get the
    // 550 pixel one.
    for (const auto& [len, width] : std::vector<std::pair<size_t, int>>{{50, 450}, {51, 550}}) {
        const std::string msg(len, 'm');
        auto box = reinterpret_cast<GtkWidget*>(
            guiMessage(parent, FALSE, POPUP_PARENT, msg.c_str(), GTK_MESSAGE_INFO, "_OK", nullptr, nullptr, FALSE));
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(box); }, std::chrono::seconds(30)));
        // The banner is the first cell of the first row in the dialog's box. Its size is read only
        // after mapping, when GTK has allocated it.
        GtkWidget* vbx = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "vbxDialog"));
        GList* rows = gtk_container_get_children(GTK_CONTAINER(vbx));
        GList* cells = gtk_container_get_children(GTK_CONTAINER(rows->data));
        GtkWidget* img = GTK_WIDGET(cells->data);
        ASSERT_TRUE(GTK_IS_IMAGE(img));
        EXPECT_EQ(gtk_widget_get_allocated_width(img), width) << len;
        EXPECT_EQ(gtk_widget_get_allocated_height(img), 48);
        // gtk_container_get_children returns a new list each time; the caller frees the list,
        // while the widgets stay with their containers.
        g_list_free(cells);
        g_list_free(rows);
        gtk_widget_destroy(box);
    }
}

// The close-session form: the entry preset with the description, the suspend button
// greyed while the entry is empty, typed text, Enter on the default (suspend) button:
// the server gets the description (minor 69) and then the session-control request.
TEST_F(MessageBoxTest, DescriptionEntryAndSuspendButton) {
    qortest::FakeSessionServer server(
        "[{\"op\":\"requests\",\"count\":2,\"timeout\":60},{\"op\":\"drain\",\"timeout\":1}]");
    ASSERT_GT(server.port(), 0);
    GtkWidget* parent = window("Parent");
    // The description must be stored before the box is built, since the entry takes its preset
    // from it. Button 2 as the active one makes Return press suspend.
    SetSuspendDescription("preset text");
    iActiveButton = 2;
    {
        qortest::NotifySession session(server.port());
        ASSERT_TRUE(session.ok());
        session.start();
        // Modeless, so the test keeps control and can inspect the entry and type into it while the
        // box stays open.
        auto box = reinterpret_cast<GtkWidget*>(guiMessage(parent, FALSE, POPUP_PARENT, "Close the session?",
                                                           GTK_MESSAGE_QUESTION, "_Terminate", "_Suspend",
                                                           "_Cancel", TRUE));
        ASSERT_NE(box, nullptr);
        ASSERT_NE(edtDescription, nullptr);
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(edtDescription)), "preset text");
        GtkWidget* second = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "btnSecond"));
        EXPECT_TRUE(gtk_widget_get_sensitive(second));
        gtk_entry_set_text(GTK_ENTRY(edtDescription), "");
        // Checked without running the main loop, so the button must be greyed directly by the text
        // change.
        EXPECT_FALSE(gtk_widget_get_sensitive(second));
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(box); }, std::chrono::seconds(30)));
        // The default button took the focus last; the user clicks into the entry.
        gtk_widget_grab_focus(edtDescription);
        bool typed = false;
        qortest::typeInto(box, {"type", "--delay", "20", "my desk"}, &typed);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return typed; }, std::chrono::seconds(60)));
        // The end of the xdotool command doesn't mean GTK has handled the key events, so the
        // entry's text is waited for separately.
        ASSERT_TRUE(qortest::gtkWaitFor(
            [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(edtDescription))) == "my desk"; },
            std::chrono::seconds(30)));
        EXPECT_TRUE(gtk_widget_get_sensitive(second));
        bool entered = false;
        qortest::typeInto(box, {"key", "Return"}, &entered);
        // The key is handled by this loop; the engine then sends both requests.
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return entered && qortest::LoggedRequests(server).size() >= 2; },
                                        std::chrono::seconds(60)));
        ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
        // The suspend button leaves the box open.
        EXPECT_TRUE(gtk_widget_get_mapped(box));
        // The click replaced the stored "preset text" with what was typed, so the next box would
        // start from "my desk".
        EXPECT_STREQ(getSuspendDescription(), "my desk");
        gtk_widget_destroy(box);
        session.closeSocket();
    }
    qortest::LoggedRequests log(server);
    // The indexed checks below rely on both entries being there, and a third request would fail
    // the test as well.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.minor(0), 69) << log.hex(0);
    EXPECT_EQ(log.str(0, "text"), "my desk");
    EXPECT_EQ(log.minor(1), 38) << log.hex(1);
    EXPECT_EQ(log.num(1, "code"), 1);
    EXPECT_EQ(log.num(1, "value"), 0);
}

// The launch prompt's answers go to the engine; without a session nothing is sent,
// but the flag is cleared either way.
TEST_F(MessageBoxTest, LaunchPromptFlagIsCleared) {
    GtkWidget* parent = window("Parent");
    bLaunchPromptDialog = 1;
    // GuiMessageBox blocks like the modal form, so the click has to come from a callback prepared
    // beforehand.
    WhenShown w([](GtkWidget* box) { gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), "btnFirst"))); });
    EXPECT_EQ(GuiMessageBox(parent, POPUP_PARENT, "Launch?", GTK_MESSAGE_QUESTION, "_Yes", nullptr), DLG_RET_FIRST);
    EXPECT_EQ(bLaunchPromptDialog, 0);
}

// The entries guiInstall fills reach the boxes.
TEST_F(MessageBoxTest, InstalledEntries) {
    // The call table is global, so a copy by value is taken before guiInstall fills it and is put
    // back at the end for the other tests.
    const EngineGuiCalls saved = engineGuiCalls;
    guiInstall();
    ASSERT_NE(engineGuiCalls.ShowMessage, nullptr);
    ASSERT_NE(engineGuiCalls.ShowInfoMessageWithTitle, nullptr);
    ASSERT_NE(engineGuiCalls.GTKwindowMoveToCenter, nullptr);
    ASSERT_NE(engineGuiCalls.getDesktopTitle, nullptr);
    ASSERT_NE(engineGuiCalls.SetSuspendDescription, nullptr);
    std::string text, title;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    // Both calls below wait for an answer, so the box is read into the outer variables first and
    // then closed by a response. The type starts as GTK_MESSAGE_OTHER, which neither call expects,
    // so a stale value would be noticed.
    auto grab = [&](GtkWidget* box) {
        text = qortest::boxText(box);
        title = gtk_window_get_title(GTK_WINDOW(box));
        g_object_get(box, "message-type", &type, nullptr);
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    };
    {
        WhenShown w(grab);
        // The 1 selects the error type, and with no parent the title falls back to the fixed one.
        engineGuiCalls.ShowMessage(nullptr, 1, POPUP_DEFAULT, "Broken");
        EXPECT_EQ(text, "Broken");
        EXPECT_EQ(type, GTK_MESSAGE_ERROR);
        EXPECT_EQ(title, "Quillo Dravel Client");
    }
    {
        WhenShown w(grab);
        // A title passed in explicitly is used as it stands: the colon that would discard a
        // window's title is kept here.
        engineGuiCalls.ShowInfoMessageWithTitle("About: this", "Info");
        EXPECT_EQ(text, "Info");
        EXPECT_EQ(type, GTK_MESSAGE_INFO);
        EXPECT_EQ(title, "About: this");
    }
    GtkWidget* w = window("Centre me");
    gtk_window_resize(GTK_WINDOW(w), 200, 100);
    EXPECT_EQ(engineGuiCalls.GTKwindowMoveToCenter(w), 1);
    // A null window is reported as 0 instead of being moved; success gives 1.
    EXPECT_EQ(engineGuiCalls.GTKwindowMoveToCenter(nullptr), 0);
    engineGuiCalls.SetSuspendDescription("from the engine");
    EXPECT_STREQ(getSuspendDescription(), "from the engine");
    engineGuiCalls = saved;
}

}  // namespace
