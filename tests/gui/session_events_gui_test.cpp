// The main window's session events under openbox: the close boxes for each close
// action, warning and role (texts and buttons read back, answers typed with xdotool
// and decoded by the scripted server), the messages by code, the session status
// window, the network-quality icon in trayer, the answers of the modeless questions
// (closed through wmctrl as well), the idle warning's countdown and its actions, and
// the end of the session.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "box_driver.h"
#include "main_wnd_fixture.h"
#include "engine/cmdline.h"
#include "engine/desktop.h"
#include "engine/msg_texts.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "foundation/perf_data.h"
#include "gui/dialog_calls.h"
#include "gui/engine_monitor.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/title_macros.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/notify_session.h"

using namespace std::chrono_literals;
using qortest::WhenShown;



namespace {

// What the main window sent to the engine (texts copied: they are lent for the call).
struct Sent {
    SignalType type;
    // Read from the plain `choice` member of the union first, and replaced in tap for a share
    // confirmation, whose choice sits in its own struct. For a type that carries no choice the
    // number has no meaning, so tests compare it just for close and share requests.
    int choice;
    // Filled for GUI_SHARE_CONFIRM and empty for other types. A null token is kept as "<null>" so
    // that it can't pass for an empty one.
    std::string text;
    // The window id of a GUI_PROMPT_DIALOG record, 0 for other types.
    int window;
};
// Grows in the order of the calls. SetUp empties it, and a case empties it again before a step
// whose requests it wants to count by themselves.
std::vector<Sent> sent;
// Hooked in with mainWndSetNotifyTap by SetUp and taken out by TearDown. The record's union has a
// different layout per type, so the type decides which member may be read.
void tap(const EngineNotify* n) {
    Sent s{n->type, n->u.choice, "", 0};
    if (n->type == GUI_SHARE_CONFIRM) {
        s.choice = n->u.shareConfirm.choice;
        s.text = n->u.shareConfirm.szToken ? n->u.shareConfirm.szToken : "<null>";
    }
    if (n->type == GUI_PROMPT_DIALOG) s.window = n->u.closeWindow.window;
    sent.push_back(s);
}
// Reduces the log to its types, so that one comparison checks kind, number and order of the
// requests together. An empty result proves that nothing was sent.
std::vector<SignalType> sentTypes() {
    std::vector<SignalType> out;
    for (const Sent& s : sent) out.push_back(s.type);
    return out;
}

// How often the suspend description dialog was asked for. The close table resets it per row and
// expects 1 just where ActionOnClose is 1, a warning is wanted and the user is not a participant.
int suspendAsked = 0;
// Takes the place of the description dialog in guiDialogCalls. It returns null, so no window opens
// that a case would have to answer.
GtkWidget* askSuspend(GtkWidget*) {
    suspendAsked++;
    return nullptr;
}

// The statuses the process would have ended with. SetUp installs recordExit in place of the real
// exit, so a final message code leaves the test program running and can be checked afterwards.
std::vector<int> exits;
void recordExit(int status) { exits.push_back(status); }

// The expected texts are written out in full and not looked up with MsgTableText, so a change of
// wording in the program shows up as a failed comparison.
const char kT26[] = "Do you want to leave the shared session?";
const char kT27[] = "Do you want to suspend or terminate your session?\n\nDescription for the suspended session:";
const char kT31[] = "Your session will be terminated.";
const char kT34[] = "Your session will be terminated, and you will be signed out of Windows";
// The number is of the other participants: the tests set nNumberOfDesktops to 4, and the box must
// say 3, leaving out the user's own desktop.
const char kT48with3[] =
    "This session currently has 3 other participant(s).\n\nIf you suspend the session, it will continue running in "
    "collaborative sharing mode for those participant(s).\n\nIf you terminate the session, it will end for those "
    "participants.\n\nDescription for the suspended session:";
const char kT51with3[] =
    "This session currently has 3 other participant(s).\n\nIf you terminate the session, it will end for all "
    "participants.";
const char kT57with3[] =
    "This session currently has 3 other participant(s).\n\nIf you suspend or terminate the session, it will end for "
    "those participants.\n\nDescription for the suspended session:";

// Builds the idle warning as its label reads with the given seconds left. Code 32 is the suspend
// text, 33 the terminate text, and another code (the tests pass 35) the terminate text with the
// Windows sign-out.
std::string idleText(int code, int seconds) {
    const std::string n = std::to_string(seconds);
    const std::string keep = "\n\nTo keep the session running, click Cancel.\n\n";
    if (code == 32)
        return "Your session is about to be suspended due to inactivity." + keep + "Suspending session in " + n +
               " seconds...";
    if (code == 33)
        return "Your session is about to be terminated due to inactivity." + keep + "Terminating session in " + n +
               " seconds...";
    return "Your session is about to be terminated due to inactivity, and you will be signed out of Windows" + keep +
           "Terminating session in " + n + " seconds...";
}

// Yields an empty string for a null box and for a button the box does not have, so a table row can
// say "no such button" with "".
std::string buttonLabel(GtkWidget* box, const char* key) {
    GtkWidget* b = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), key)) : nullptr;
    return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}
// The buttons are stored on the box as object data under their names. The result is null when the
// box has no such button, so callers that click must know that it is there.
GtkWidget* button(GtkWidget* box, const char* key) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), key));
}

// One engine signal record on the stack, as the pump hands it to the handlers.
_EngineSignal messageRecord(int code, int severity, const char* text) {
    // Value-initialised, so the parts of the record that are not set below are zero or null for
    // the handler.
    _EngineSignal r{};
    r.type = GUI_MSG;
    r.u.msg.code = code;
    r.u.msg.severity = severity;
    // The record's field is not const, hence the cast. The text is lent and not copied here, so it
    // must live until the signal has been handled; literals do.
    r.u.msg.msg = const_cast<char*>(text);
    return r;
}
// Same rule as for messageRecord: the text is lent, and null is a valid argument, as the report
// that hides the status window uses it.
_EngineSignal statusRecord(int code, int progress, const char* text) {
    _EngineSignal r{};
    r.type = GUI_SESSION_STATUS;
    r.u.status.code = code;
    r.u.status.progress = progress;
    r.u.status.msg = const_cast<char*>(text);
    return r;
}

// The toplevel dialogs that are shown now.
std::vector<GtkWidget*> shownDialogs() {
    std::vector<GtkWidget*> out;
    // The caller owns the list but not the widgets in it. A pointer in the result goes stale once
    // its dialog is destroyed, so tests ask again after each change instead of keeping the vector.
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_WIDGET(l->data));
    g_list_free(all);
    return out;
}

// A browser stand-in first on PATH: records its arguments.
class BrowserShim {
public:
    BrowserShim() {
        // The script appends one line per argument, so a browser started with a single address
        // leaves that address and a newline in the file. Appending also makes a second start
        // visible.
        const std::string script =
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + bin_.file("args") + "'\nexit 0\n";
        qortest::writeFile(bin_.file("xdg-open"), script);
        // Without the execute bit the lookup along PATH would pass over the script and go on to
        // the system directories.
        chmod(bin_.file("xdg-open").c_str(), 0755);
        const char* p = getenv("PATH");
        // Copied before setenv below, which may invalidate the pointer that getenv returned. An
        // unset PATH is treated as an empty one when it is put back.
        saved_ = p ? p : "";
        // The script's directory comes first, so that its xdg-open is found before an installed
        // one. The system directories stay for the other programs a start may need.
        setenv("PATH", (bin_.path() + ":/usr/bin:/bin").c_str(), 1);
    }
    // Runs before the member bin_ is destroyed, so PATH stops naming the directory while it still
    // exists.
    ~BrowserShim() { setenv("PATH", saved_.c_str(), 1); }
    // An empty result is what the tests take as "no browser was started".
    std::string opened() const { return qortest::readFile(bin_.file("args")); }

private:
    qortest::TempDir bin_;
    std::string saved_;
};

// Gives each case a real main window wired to the handlers that sessionEventsInstall provides,
// with the engine's side replaced by hooks. A case emits the window's signals and then looks at
// mainData, sent, exits and the dialogs on the screen. Much of the state is process-wide, so SetUp
// puts it to known values and TearDown releases what the cases left behind.
class SessionEventsTest : public qortest::MainWndSuite {
protected:
    void SetUp() override {
        enterHome();
        // The cases with a browser run with 0; TearDown puts 1000 back for the tests that follow.
        guiBrowserSetFinalPause(0);

        sent.clear();
        exits.clear();
        suspendAsked = 0;
        mainWndSetNotifyTap(tap);
        // TheFinalCodeWithoutTheSharingBoxEndsTheProcessAtOnce takes this hook out again and lets
        // a child process really exit.
        sessionEventsSetExitForTest(recordExit);
        // The table is emptied first, so a case meets just the dialog calls it fills in itself,
        // plus the suspend description below.
        guiDialogCalls = {};
        guiDialogCalls.AskSuspendDescription = askSuspend;
        mainWndHandlers = {};
        // Must come after the table is cleared and before the connections further down, which read
        // the handlers out of mainWndHandlers.
        sessionEventsInstall();
        // The titles expected in the tests read "host.example:7": the port 4000 is cut off and the
        // display number from the configuration takes its place.
        snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "host.example:4000");
        config(R"({"DisplayNum": 7})");
        // A flag left at 1 by an earlier case would make the next session_close pass without
        // effect.
        bInClose = 0;
        bLastWindowTerminated = 0;
        bWinSignOut = 0;
        // One desktop stands for the user alone, so the boxes mention no other participants.
        nNumberOfDesktops = 1;
        fShareSuspended = 0;
        // Once a lock configuration has set this flag it stays set for later warnings, so it has
        // to be cleared by hand between cases.
        idlewarn::bLockTimeout = 0;
        iActiveButton = 1;
        xsel_bad_length_msg_popped_up = paste_bad_length_msg_popped_up = 0;

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // Message boxes without a title of their own take this one, which MessagesByCode checks.
        gtk_window_set_title(GTK_WINDOW(window_), "Main");
        gtk_window_set_default_size(GTK_WINDOW(window_), 300, 100);
        // The two arrays run in parallel: handler i belongs to the signal name at i, and 14 must
        // fit both. Slots that sessionEventsInstall left null are skipped. The handlers receive
        // the address of mainData, the same object that the tests read.
        for (int i = 0; i < 14; i++)
            if (mainWndHandlers.signals[i]) g_signal_connect(window_, kMainWndSignals[i], mainWndHandlers.signals[i],
                                                             &mainData);
        g_signal_connect(window_, "delete_event", G_CALLBACK(mainWndHandlers.on_delete_mainwnd), nullptr);
        gtk_widget_show(window_);
        MainWnd = window_;
        // Cleared in place after connecting, which is fine because the handlers hold its address
        // and not its contents.
        mainData = {};
        mainData.self = window_;
    }

    void TearDown() override {
        idlewarn::reset();
        for (GtkWidget* d : shownDialogs()) gtk_widget_destroy(d);
        // A status window that was hidden is not among the shown dialogs, so it needs its own
        // step. If the loop above has already destroyed it, the pointer is null again by now.
        if (SessionStatusDlg) gtk_widget_destroy(SessionStatusDlg);
        // A case that let the session end has set window_ to null, and MainWnd is null then too,
        // so the window is not destroyed a second time.
        if (MainWnd == window_ && window_) gtk_widget_destroy(window_);
        MainWnd = nullptr;
        window_ = nullptr;
        // Lets the work queued by the destroyed windows run while the hooks and mainData are still
        // in place.
        qortest::gtkDrain();
        // mainData owns the token as a GLib string. It is freed before the struct is zeroed, since
        // the pointer would be lost otherwise; g_free accepts null.
        g_free(mainData.szShareToken);
        mainData = {};
        share_permissionDlg = nullptr;
        g_free(saved_permission_msg);
        saved_permission_msg = nullptr;
        bOpenAlready = 0;
        mainWndSetNotifyTap(nullptr);
        sessionEventsSetExitForTest(nullptr);
        guiDialogCalls = {};
        mainWndHandlers = {};
        // Comes from strdup in the administrator case, so it goes back with free, while the two
        // strings above belong to g_free.
        free(args.url);
        args.url = nullptr;
        pszRemember_Host[0] = 0;
        bWinSignOut = 1;
        guiBrowserSetFinalPause(1000);
        leaveHome();
    }

    // The owner is reported twice with different names, and that change is what makes the user a
    // participant. guiSessionOwnerReset undoes it. A failed assertion here leaves just this
    // helper, not the calling test.
    static void joinAsParticipant() {
        guiSessionOwnerUpdate("alice");
        guiSessionOwnerUpdate("bob");
        ASSERT_TRUE(guiIsParticipant());
    }
    // Inside the class this name hides the system's close for file descriptors. The emission is
    // synchronous, so a box or a request that results is there when the call returns.
    void close() { g_signal_emit_by_name(window_, "session_close"); }
    // The record may live on the stack because the handlers run before the emission returns. A
    // code whose box blocks keeps the caller here until the box is answered, so its answer has to
    // be arranged beforehand with WhenShown.
    void message(int code, int severity, const char* text = nullptr) {
        _EngineSignal r = messageRecord(code, severity, text);
        g_signal_emit_by_name(window_, "popup_message", &r);
    }
    // Types keys into a box and waits until it has gone.
    static void pressIn(GtkWidget* box, const std::vector<std::string>& keys) {
        // A destroyed widget can't be asked whether it still exists, so a weak pointer is set on
        // this copy: GObject turns it to null when the box goes.
        GtkWidget* watched = box;
        g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&watched));
        bool done = false;
        qortest::typeInto(box, keys, &done);
        // Both conditions count: the box may vanish while the typing program is still finishing,
        // and done must not be written after this function has returned.
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return done && !watched; }, 60s));
        // After a timeout the box still holds the address of the local variable, which is about to
        // go out of scope, so the registration is withdrawn.
        if (watched) g_object_remove_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
    }

    // Set to null by the cases in which the session's end destroys the window.
    GtkWidget* window_ = nullptr;
};

// ---- Close requests ------------------------------------------------------------------------------

enum Who { ALONE, WITH_THREE, PARTICIPANT };

// Each row gives a configuration, a role and the flags, sends one close request and expects one of
// three outcomes: a box, a request sent without a box, or a call for the suspend description. Rows
// with a box then cancel it, which checks that the next close is possible.
TEST_F(SessionEventsTest, CloseBoxByActionWarningAndRole) {
    struct Row {
        const char* config;
        Who who;
        int lastWindow, signOut, shareSuspended;
        const char* text;  // null: no box
        const char *first, *second, *third;
        bool suspendDefault;
        std::vector<SignalType> sends;  // without a box
        int asked;                      // the suspend description dialog asked for
    } rows[] = {
        {R"({"ActionOnClose": 0})", ALONE, 0, 0, 0, kT27, "_Terminate", "_Suspend", "_Cancel", true, {}, 0},
        {R"({"ActionOnClose": 0, "CloseWarn": 0, "SuspendDefaultOnExit": 0})", ALONE, 0, 1, 0, kT27,
         "_Terminate and sign out", "_Suspend", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 0, "SuspendResumeAllowed": 0})", ALONE, 0, 0, 0, kT27, "_Terminate", "", "_Cancel",
         false, {}, 0},
        {R"({"ActionOnClose": 0})", WITH_THREE, 0, 0, 0, kT57with3, "_Terminate", "_Suspend", "_Cancel", true, {}, 0},
        {R"({"ActionOnClose": 0})", WITH_THREE, 0, 0, 1, kT48with3, "_Terminate", "_Suspend", "_Cancel", true, {}, 0},
        {R"({"ActionOnClose": 0})", PARTICIPANT, 0, 0, 0, kT26, "_Ok", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 1})", ALONE, 0, 0, 0, nullptr, "", "", "", false, {}, 1},
        {R"({"ActionOnClose": 1, "CloseWarn": 0})", ALONE, 0, 0, 0, nullptr, "", "", "", false, {GUI_CLOSE_SESSION}, 0},
        {R"({"ActionOnClose": 1})", WITH_THREE, 0, 0, 0, nullptr, "", "", "", false, {}, 1},
        // A participant cannot suspend: the question of the other actions.
        {R"({"ActionOnClose": 1})", PARTICIPANT, 0, 0, 0, kT26, "_Ok", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 2, "CloseWarn": 0})", ALONE, 0, 0, 0, nullptr, "", "", "", false, {GUI_CLOSE_SESSION},
         0},
        {R"({"ActionOnClose": 2})", ALONE, 0, 0, 0, kT31, "_Terminate", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 2})", ALONE, 0, 1, 0, kT34, "_Terminate and sign out", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 2})", WITH_THREE, 0, 0, 0, kT51with3, "_Terminate", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 2})", PARTICIPANT, 0, 0, 0, kT26, "_Ok", "", "_Cancel", false, {}, 0},
        // The server asks because the last window closed: whatever the action.
        {R"({"ActionOnClose": 1})", ALONE, 1, 1, 0, kT31, "_Terminate", "", "_Cancel", false, {}, 0},
        {R"({"ActionOnClose": 2, "CloseWarn": 0})", PARTICIPANT, 1, 0, 0, kT26, "_Ok", "", "_Cancel", false, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.config) + " who " + std::to_string(r.who) + " last " + std::to_string(r.lastWindow));
        // Puts the display number right after the opening brace: {"ActionOnClose": 0} becomes
        // {"DisplayNum": 7, "ActionOnClose": 0}. A row's configuration therefore needs at least
        // one member, or the comma would make it invalid JSON.
        config(std::string(r.config).insert(1, "\"DisplayNum\": 7, "));
        if (r.who == PARTICIPANT) joinAsParticipant();
        // 4 desktops give the "3 other participant(s)" of the expected texts.
        nNumberOfDesktops = r.who == WITH_THREE ? 4 : 1;
        fShareSuspended = r.shareSuspended;
        bLastWindowTerminated = r.lastWindow;
        bWinSignOut = r.signOut;
        // Rows that close without a warning leave the session marked as closing, and the next
        // row's request would then be ignored.
        bInClose = 0;
        sent.clear();
        suspendAsked = 0;
        close();
        EXPECT_EQ(sentTypes(), r.sends);
        EXPECT_EQ(suspendAsked, r.asked);
        if (!r.text) {
            EXPECT_EQ(mainData.dialog, nullptr);
        } else {
            GtkWidget* box = mainData.dialog;
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(mainData.dlgType, DLG_CLOSE_SESSION);
            EXPECT_EQ(qortest::boxText(box), r.text);
            EXPECT_EQ(buttonLabel(box, "btnFirst"), r.first);
            EXPECT_EQ(buttonLabel(box, "btnSecond"), r.second);
            EXPECT_EQ(buttonLabel(box, "btnThird"), r.third);
            // The description entry comes exactly with the suspend button.
            EXPECT_EQ(edtDescription != nullptr, *r.second != 0);
            // With "_Suspend" as default, Return suspends. The second row turns this off with
            // SuspendDefaultOnExit 0, and a box without a suspend button has its first button as
            // default.
            GtkWidget* def = button(box, r.suspendDefault ? "btnSecond" : "btnFirst");
            EXPECT_TRUE(gtk_widget_has_default(def));
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Quillo Dravel Client - host.example:7");
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(window_));
            // Cancelled: the next close may ask again.
            sent.clear();
            // Destroying the box without a click counts as cancelling. Both flags must drop to 0,
            // otherwise the user could not ask to close again.
            gtk_widget_destroy(box);
            EXPECT_EQ(mainData.dialog, nullptr);
            EXPECT_EQ(bInClose, 0);
            EXPECT_EQ(bLastWindowTerminated, 0);
            ASSERT_EQ(sent.size(), 1u);
            // Cancelling answers whoever asked. After the last window closed the server waits for
            // a reply, so the termination is called off; after the user's own request the idle
            // time is reset.
            EXPECT_EQ(sent[0].type, r.lastWindow ? GUI_CANCEL_TERMINATE : GUI_IDLE_RESET);
        }
        EXPECT_EQ(iActiveButton, 1);
        // The participant role outlives the row, so it is taken back before the next one.
        guiSessionOwnerReset();
    }
}

// bInClose guards against double requests. It is set by a close that ends the session or opens a
// box, and it falls back to 0 on cancel but not on terminate. Where the case wants a fresh request
// after a termination it clears the flag by hand.
TEST_F(SessionEventsTest, WhileAskedOrTerminatingFurtherClosesAreIgnored) {
    // Terminate without warning: one request, and the session is ending.
    config(R"({"ActionOnClose": 2, "CloseWarn": 0})");
    close();
    close();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, GUI_CLOSE_SESSION);
    // 3 is the choice sent for terminating, both here without a box and from the "_Terminate"
    // button below.
    EXPECT_EQ(sent[0].choice, 3);
    EXPECT_EQ(mainData.dialog, nullptr);
    // A close box open: a second request changes nothing.
    bInClose = 0;
    sent.clear();
    config(R"({"ActionOnClose": 0})");
    close();
    GtkWidget* box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    // The flag is still set by the open box, so neither a second box nor a request may come of
    // this.
    close();
    EXPECT_EQ(mainData.dialog, box);
    EXPECT_EQ(shownDialogs().size(), 1u);
    EXPECT_TRUE(sent.empty());
    // "_Terminate": one request, and the flag stays set since the session ends.
    gtk_button_clicked(GTK_BUTTON(button(box, "btnFirst")));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, GUI_CLOSE_SESSION);
    EXPECT_EQ(sent[0].choice, 3);
    EXPECT_EQ(bInClose, 1);
    // The window's close and the Exit item ask for the close too.
    bInClose = 0;
    // The signal needs a real event argument. The event is allocated by GDK and released with
    // gdk_event_free after the emission.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    gboolean kept = FALSE;
    g_signal_emit_by_name(window_, "delete_event", ev, &kept);
    gdk_event_free(ev);
    EXPECT_TRUE(mainData.dialog != nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(window_));
}

// The answers typed into the boxes reach the server as its requests: terminate (minor
// 4), suspend (session control 1, after the description), cancel (24), and cancel of
// a close the server asked for (30).
TEST_F(SessionEventsTest, TypedAnswersReachTheServer) {
    // The script just takes in requests until the connection ends or the timeout passes. The case
    // reads the log afterwards, so the order of the steps below decides the order expected at the
    // end.
    qortest::FakeSessionServer server(R"([{"op":"drain","timeout":90}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    // The description is set beforehand and kept process-wide, which is why the case clears it
    // again with null at its end.
    SetSuspendDescription("desk one");

    config(R"({"ActionOnClose": 2})");
    close();
    ASSERT_NE(mainData.dialog, nullptr);
    pressIn(mainData.dialog, {"key", "Return"});  // "_Terminate" is the default

    // Terminating left the flag set, and the close below would be ignored.
    bInClose = 0;
    config(R"({"ActionOnClose": 0})");
    close();
    GtkWidget* box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    bool typed = false;
    qortest::typeInto(box, {"key", "Return"}, &typed);  // "_Suspend" is the default; the box stays
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return typed; }, 60s));
    // Suspending sends two requests, the description and then the control code, which makes three
    // with the terminate before them. Waiting here keeps the cancel that follows from overtaking
    // them.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return qortest::LoggedRequests(server).size() >= 3; }, 60s));
    pressIn(box, {"key", "Escape"});  // "_Cancel"

    // Turns the next box into one that the server asked for, so the same Escape sends code 30
    // where the box before sent 24.
    bLastWindowTerminated = 1;
    close();
    ASSERT_NE(mainData.dialog, nullptr);
    pressIn(mainData.dialog, {"key", "Escape"});

    // The fifth request must have arrived before the socket is closed, or it could be lost with
    // the connection.
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return qortest::LoggedRequests(server).size() >= 5; }, 60s));
    session.closeSocket();
    ASSERT_EQ(server.wait(), 0);
    qortest::LoggedRequests log(server);
    std::vector<std::string> got;
    // Writes a request as its minor number, with "/code" for minor 38 and " text" for minor 69. A
    // cancel with code 24 becomes "38/24", the description "69 desk one".
    for (size_t i = 0; i < log.size(); i++) {
        std::string r = std::to_string(log.minor(i));
        if (log.minor(i) == 38) r += "/" + std::to_string(log.num(i, "code"));
        if (log.minor(i) == 69) r += " " + log.str(i, "text");
        got.push_back(r);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"4", "69 desk one", "38/1", "38/24", "38/30"}));
    SetSuspendDescription(nullptr);
}

// ---- Messages ------------------------------------------------------------------------------------

TEST_F(SessionEventsTest, TheFinalCodeWithoutTheSharingBoxEndsTheProcessAtOnce) {
    // Puts the real exit back, so the code under test ends the process. That is why the message is
    // handled in a forked child.
    sessionEventsSetExitForTest(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        message(251, 3, "bye");
        _exit(3);  // not reached when the process ends as it should
    }
    int status = -1;
    // Polls with WNOHANG, so a child that hangs fails the test after 60 seconds instead of
    // blocking it. Status 0 tells the expected end from the 3 of a handler that returned.
    ASSERT_TRUE(qortest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SessionEventsTest, MessagesByCode) {
    // 250 shows nothing and is not final for the GUI.
    message(250, 3);
    EXPECT_TRUE(shownDialogs().empty());
    EXPECT_TRUE(exits.empty());

    // Severity 1 codes the pump lets through are shown by type; 0 with the server's
    // text: first that text alone (blocking), then the table text and the server's.
    std::string first;
    {
        // The first box blocks inside message(), so the click has to be prepared before the call.
        // The text is taken down in the same moment, since the box is gone afterwards.
        WhenShown w([&](GtkWidget* box) {
            first = qortest::boxText(box);
            gtk_button_clicked(GTK_BUTTON(button(box, "btnFirst")));
        });
        message(0, 3, "uptime 5 days");
    }
    EXPECT_EQ(first, "uptime 5 days");
    // The second box does not block: message() has returned and the box is still open, tracked as
    // the pending one.
    GtkWidget* second = mainData.dialog;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_MESSAGE);
    EXPECT_EQ(qortest::boxText(second), "Voduda - Remote Command Host Reply:\n\n\ruptime 5 days");
    EXPECT_EQ(buttonLabel(second, "btnFirst"), "_OK");
    GtkWidget* img = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(second), "imgType"));
    const gchar* icon = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(img), &icon, nullptr);
    EXPECT_STREQ(icon, "dialog-warning");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(second)), "Main");
    // A server text is shown as it stands, markup and all.
    message(1, 4, "<b>x</b> & y");
    GtkWidget* third = mainData.dialog;
    ASSERT_NE(third, second);
    EXPECT_NE(qortest::boxText(third).find("\r<b>x</b> & y"), std::string::npos) << qortest::boxText(third);
    gtk_widget_destroy(second);  // replaced: ends without effect
    // The older box no longer is the pending one, so its end must not clear the entry that now
    // belongs to the newer box.
    EXPECT_EQ(mainData.dialog, third);
    gtk_widget_destroy(third);
    EXPECT_EQ(mainData.dialog, nullptr);
    EXPECT_TRUE(sent.empty());

    // A pending question keeps its place; the message is not tracked.
    mainData.dlgType = DLG_KILL_CONFIRM;
    GtkWidget* question = gtk_dialog_new();
    mainData.dialog = question;
    message(1, 2, "plain");
    // The message with severity 2 still has a box of its own, but it must not push out a question
    // whose answer is looked up through mainData.
    EXPECT_EQ(mainData.dialog, question);
    EXPECT_EQ(mainData.dlgType, DLG_KILL_CONFIRM);
    // A terminate-severity message replaces it, and its end ends the session window.
    message(1, 5, "fatal");
    EXPECT_EQ(mainData.dlgType, DLG_MESSAGE_TERMINATE);
    GtkWidget* fatal = mainData.dialog;
    ASSERT_NE(fatal, question);
    // This dialog was never shown, so TearDown would not find it among the shown ones.
    gtk_widget_destroy(question);
    gtk_widget_destroy(fatal);
    // The main window goes after the box has ended, once the main loop runs, so the case waits for
    // it and then forgets its own pointer.
    ASSERT_TRUE(qortest::gtkWaitFor([] { return MainWnd == nullptr; }, 10s));
    window_ = nullptr;
}

TEST_F(SessionEventsTest, FinalCodesShowTheirTextThenEnd) {
    // An empty exits list means that the code shows its text and the program goes on. For 246 the
    // sharing box changes the text and the button label but not the end. For 251 the box makes the
    // difference: with it there is no exit, while the case with the child process shows the exit
    // without it.
    struct Row {
        int code;
        bool permissionBox;
        std::string text, button;
        std::vector<int> exits;
    } rows[] = {
        {246, false, "Sharing has been stopped.", "_OK", {0}},
        {246, true, "You were refused.", "_Close", {0}},
        {251, true, "You were refused.", "_Close", {}},
        {17, false, MsgTableText(17), "_OK", {}},
        {18, false, MsgTableText(18), "_OK", {0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        exits.clear();
        GtkWidget* permission = nullptr;
        if (r.permissionBox) {
            permission = gtk_dialog_new();
            gtk_widget_show(permission);
            share_permissionDlg = permission;
            // Allocated with GLib because the string is released with g_free, here or in TearDown.
            saved_permission_msg = g_strdup("You were refused.");
        }
        std::string text, label;
        {
            WhenShown w([&](GtkWidget* box) {
                text = qortest::boxText(box);
                label = buttonLabel(box, "btnFirst");
                gtk_button_clicked(GTK_BUTTON(button(box, "btnFirst")));
            });
            message(r.code, 3);
            // The box must have been shown and answered before message() returned; otherwise the
            // comparisons below would work on empty strings.
            EXPECT_TRUE(w.fired());
        }
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(label, r.button);
        EXPECT_EQ(exits, r.exits);
        if (permission) {
            // The sharing box is hidden but not destroyed by the message, so the case has to
            // destroy it itself.
            EXPECT_FALSE(gtk_widget_get_visible(permission));
            gtk_widget_destroy(permission);
            share_permissionDlg = nullptr;
            g_free(saved_permission_msg);
            saved_permission_msg = nullptr;
        }
    }
}

TEST_F(SessionEventsTest, ClipboardNoticesAndTheirSuppression) {
    // The notices are not the pending box: they are found on the screen.
    message(19, 3);
    ASSERT_EQ(shownDialogs().size(), 1u);
    GtkWidget* a = shownDialogs()[0];
    EXPECT_EQ(mainData.dialog, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(buttonLabel(a, "btnFirst"), "_OK");
    EXPECT_EQ(buttonLabel(a, "btnThird"), "_Don't show again");
    // While it is open the engine keeps quiet about it; "_OK" lets it report again.
    EXPECT_EQ(xsel_bad_length_msg_popped_up, 1);
    EXPECT_EQ(paste_bad_length_msg_popped_up, 0);
    gtk_button_clicked(GTK_BUTTON(button(a, "btnFirst")));
    // "_OK" clears the flag of its own notice, and the next bad length will be reported again.
    EXPECT_EQ(xsel_bad_length_msg_popped_up, 0);
    // "_Don't show again" silences both for the rest of the process.
    message(59, 3);
    ASSERT_EQ(shownDialogs().size(), 1u);
    GtkWidget* b = shownDialogs()[0];
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(paste_bad_length_msg_popped_up, 1);
    gtk_button_clicked(GTK_BUTTON(button(b, "btnThird")));
    // The first flag was back at 0 after "_OK" above. It is 1 again now because "_Don't show
    // again" on the paste notice sets both.
    EXPECT_EQ(xsel_bad_length_msg_popped_up, 1);
    EXPECT_EQ(paste_bad_length_msg_popped_up, 1);
    EXPECT_TRUE(sent.empty());
}

TEST_F(SessionEventsTest, AdministratorMessageAndItsReadMore) {
    for (const bool withUrl : {true, false}) {
        SCOPED_TRACE(withUrl);
        // Made anew per round, so the record of the browser's arguments starts empty.
        BrowserShim browser;
        free(args.url);
        args.url = withUrl ? strdup("https://dash.example/board") : nullptr;
        message(254, 3, "admin|Tue|10:00|Reboot at noon");
        GtkWidget* box = mainData.dialog;
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(mainData.dlgType, DLG_MESSAGE_ADMIN);
        EXPECT_EQ(buttonLabel(box, "btnFirst"), "_Read more");
        EXPECT_EQ(buttonLabel(box, "btnThird"), "_OK");
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Quillo Dravel Client");
        std::string warning;
        {
            // Without an address the click opens a warning that blocks, so the answer is prepared
            // here. With an address no box appears, the callback does not run and the text stays
            // empty.
            WhenShown w([&](GtkWidget* b) {
                warning = qortest::boxText(b);
                gtk_button_clicked(GTK_BUTTON(button(b, "btnFirst")));
            });
            gtk_button_clicked(GTK_BUTTON(button(box, "btnFirst")));
        }
        EXPECT_EQ(warning, withUrl ? "" : "Oops: no dashboard URL is specified");
        // Without a configured address the default page is opened after the warning, so a browser
        // starts in both rounds.
        EXPECT_EQ(browser.opened(), withUrl ? "https://dash.example/board\n" : QOR_MAKER_WEB_PAGE_DEFAULT "\n");
        EXPECT_EQ(mainData.dialog, nullptr);
    }
    // "_OK" does nothing.
    BrowserShim browser;
    message(254, 3, "x");
    gtk_button_clicked(GTK_BUTTON(button(mainData.dialog, "btnThird")));
    EXPECT_EQ(browser.opened(), "");
}

int xdmcpQueries = 0, xdmcpQuery = -1;
std::string xdmcpHost;
// Replaces the query dialog. A null host is recorded as "<null>", since the test expects an empty
// string and the two must not look alike.
void recordQuery(GtkWidget*, int query, const char* host) {
    xdmcpQueries++;
    xdmcpQuery = query;
    xdmcpHost = host ? host : "<null>";
}

TEST_F(SessionEventsTest, XdmcpCodesAndTheStartMethodsQuestion) {
    guiDialogCalls.RunXDMCPQueryDlg = recordQuery;
    for (const auto& [json, query, host] : std::vector<std::tuple<std::string, int, std::string>>{
             {R"({"Mode": "InDirect"})", 0, ""}, {R"({"Mode": "query"})", 1, ""}}) {
        config(json);
        xdmcpQueries = 0;
        message(13, 3, "ignored");
        EXPECT_EQ(xdmcpQueries, 1);
        EXPECT_EQ(xdmcpQuery, query);
        EXPECT_EQ(xdmcpHost, host);
        EXPECT_TRUE(shownDialogs().empty());
    }
    // Code 20: the start method's security message; its answers go to the server.
    config(R"({"LaunchPromptTitle": "Notice-Board - x", "LaunchPromptText": "line one\\nline two"})");
    was_client_ready_for_autoreconnect = 1;
    message(20, 3);
    EXPECT_EQ(was_client_ready_for_autoreconnect, 1);
    std::vector<GtkWidget*> shown = shownDialogs();
    ASSERT_EQ(shown.size(), 1u);
    GtkWidget* prompt = shown[0];
    // The configured title is "Notice-Board - x"; what remains is the part before its first
    // hyphen.
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(prompt)), "Notice");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(prompt)));
    GtkWidget* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(prompt), "txtMessage"));
    GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buf, &a, &b);
    gchar* text = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
    // After JSON decoding the configured text holds a backslash followed by an n, two characters.
    // The dialog turns them into a real line break, which is what the view must contain.
    EXPECT_STREQ(text, "line one\nline two");
    g_free(text);
    EXPECT_EQ(bLaunchPromptDialog, 1);
    EXPECT_EQ(mainData.dialog, nullptr);
    pressIn(prompt, {"key", "Escape"});  // "_Cancel"
    EXPECT_EQ(bLaunchPromptDialog, 0);
}

// ---- Session status window -------------------------------------------------------------------------

TEST_F(SessionEventsTest, StatusWindowProgressHideAndRebuild) {
    // The record lives in the lambda just as long as the emission, and the text is lent for the
    // same time.
    auto report = [&](int code, int progress, const char* text) {
        _EngineSignal r = statusRecord(code, progress, text);
        g_signal_emit_by_name(window_, "session_status", &r);
    };
    // Looks the window up at each call and keeps no pointer, because the case destroys the window
    // and has it built again.
    auto fraction = [] {
        return gtk_progress_bar_get_fraction(
            GTK_PROGRESS_BAR(g_object_get_data(G_OBJECT(SessionStatusDlg), "pbStatus")));
    };
    auto label = [] {
        return std::string(
            gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(SessionStatusDlg), "lblStatus"))));
    };
    report(0, 10, "Starting <desktop> & co");
    GtkWidget* w = SessionStatusDlg;
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Session Status");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(w)), GTK_WINDOW(window_));
    EXPECT_EQ(label(), "Starting <desktop> & co");
    // The first report of 10 shows as 0.05, whereas 50 below shows as 0.5, so the bar is not
    // simply the progress divided by 100.
    EXPECT_DOUBLE_EQ(fraction(), 0.05);
    EXPECT_EQ(mainData.dialog, w);
    EXPECT_EQ(mainData.dlgType, DLG_MESSAGE);
    report(0, 50, "Half way");
    EXPECT_EQ(SessionStatusDlg, w);
    EXPECT_DOUBLE_EQ(fraction(), 0.5);
    EXPECT_EQ(label(), "Half way");
    report(0, 150, "Beyond");
    // 150 is out of range: the bar keeps the 0.5 it had, but the text of the same report is taken
    // over.
    EXPECT_DOUBLE_EQ(fraction(), 0.5);
    EXPECT_EQ(label(), "Beyond");
    report(2, 0, "other");
    EXPECT_TRUE(gtk_widget_get_visible(w));
    report(1, 0, nullptr);
    // Code 1 hides the window and keeps it, while the unrelated code 2 before it changed nothing.
    EXPECT_FALSE(gtk_widget_get_visible(w));
    // Closed by the user: the next report builds a new one.
    gtk_widget_destroy(w);
    EXPECT_EQ(SessionStatusDlg, nullptr);
    EXPECT_EQ(mainData.dialog, nullptr);
    report(0, 20, "Again");
    ASSERT_NE(SessionStatusDlg, nullptr);
    EXPECT_EQ(label(), "Again");
    EXPECT_TRUE(gtk_widget_get_visible(SessionStatusDlg));
}

// ---- Network-quality icon ----------------------------------------------------------------------------

perfDataItem sentItem, receivedItem, delayItem;

// Compares the icon's image with the picture file.
bool sameImage(GdkPixbuf* shown, const char* file) {
    GError* e = nullptr;
    GdkPixbuf* want = gdk_pixbuf_new_from_file((std::string(QOR_SOURCE_DIR) + "/" + file).c_str(), &e);
    // A picture file that can't be read counts as a difference, not as a match.
    if (!want) {
        g_clear_error(&e);
        return false;
    }
    // The sizes are compared before the bytes, so memcmp stays within both images. A null picture
    // on the left ends the comparison at once with false.
    const bool same = shown && gdk_pixbuf_get_width(shown) == gdk_pixbuf_get_width(want) &&
                      gdk_pixbuf_get_height(shown) == gdk_pixbuf_get_height(want) &&
                      gdk_pixbuf_get_byte_length(shown) == gdk_pixbuf_get_byte_length(want) &&
                      memcmp(gdk_pixbuf_read_pixels(shown), gdk_pixbuf_read_pixels(want),
                             gdk_pixbuf_get_byte_length(want)) == 0;
    g_object_unref(want);
    return same;
}

TEST_F(SessionEventsTest, NetworkIconInTheTray) {
    qortest::BackgroundProgram tray;
    ASSERT_TRUE(qortest::startTrayer(tray)) << tray.log();
    mainwnd::bUseSysTray = 1;
    config(R"({"DisplayNum": 7, "PerformanceShowIcon": 1})");
    // Called after the configuration is set, since the tooltips expected below name the host with
    // display 7.
    rebuildAppTitle();
    perfDataRegister(nullptr, &sentItem, "bytes sent", 0);
    perfDataRegister(nullptr, &receivedItem, "bytes received", 0);
    perfDataRegister(nullptr, &delayItem, "response delay", 4);
    // Creates the icon. The tray needs a moment to take it in, so the case waits until it is
    // embedded before comparing pictures.
    on_NetworkStatus();
    ASSERT_NE(status_icon, nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    ASSERT_TRUE(qortest::gtkWaitFor([] { return gtk_status_icon_is_embedded(status_icon); }, 30s)) << tray.log();
    // The traffic is the sum of both directions in bits: 250 + 250 bytes are 4000 bits, shown as 4
    // Kbps, and 125000 bytes are 1 Mbps. The latency loses its fraction, so 10.5 reads as 10 and
    // still gets state 5, while 11 gets state 4. In the same way 50.9 stays in state 2 and 51
    // falls to state 1.
    struct Row {
        double sent, received, delay;
        const char* image;
        const char* tooltip;
    } rows[] = {
        {250, 250, 10, "images/network_quality_state5.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 4 Kbps\nRound-trip latency: 10 ms"},
        {3000, 1000, 10.5, "images/network_quality_state5.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 0 Mbps\nRound-trip latency: 10 ms"},
        {125000, 0, 11, "images/network_quality_state4.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 1 Mbps\nRound-trip latency: 11 ms"},
        {0, 0, 30, "images/network_quality_state3.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 0 Kbps\nRound-trip latency: 30 ms"},
        {0, 0, 50.9, "images/network_quality_state2.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 0 Kbps\nRound-trip latency: 50 ms"},
        {0, 0, 51, "images/network_quality_state1.png",
         "Quillo Dravel - host.example:7\nPlova traffic: 0 Kbps\nRound-trip latency: 51 ms"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.delay);
        perfDataSet(&sentItem, r.sent);
        perfDataSet(&receivedItem, r.received);
        perfDataSet(&delayItem, r.delay);
        perfDataNextTick(nullptr);
        // Queues the signal and then empties the queue by hand, so the update goes through the
        // same dispatch as a signal from the engine but has finished when the checks begin.
        raise_signal(GUI_NETWORK_STATUS);
        while (EngineSignal s = engine2gui_signal()) engineMonitorDispatch(s);
        EXPECT_STREQ(sessionEventsStatusIconImage(), r.image);
        // The name alone would tell just what was chosen; this compares the pixels that the icon
        // really holds.
        EXPECT_TRUE(sameImage(gtk_status_icon_get_pixbuf(status_icon), r.image));
        gchar* tip = gtk_status_icon_get_tooltip_text(status_icon);
        EXPECT_STREQ(tip, r.tooltip);
        g_free(tip);
    }
    // A hidden icon is left alone; showing it again keeps the one icon.
    GtkStatusIcon* icon = status_icon;
    gtk_status_icon_set_visible(icon, FALSE);
    perfDataSet(&delayItem, 100);
    perfDataNextTick(nullptr);
    // The handler is called directly while the icon is hidden. The new delay of 100 must not get
    // through, which shows in the tooltip: it still reads 51 ms.
    on_network_status(window_, nullptr, &mainData);
    EXPECT_STREQ(sessionEventsStatusIconImage(), "images/network_quality_state1.png");
    gchar* tip = gtk_status_icon_get_tooltip_text(icon);
    EXPECT_NE(std::string(tip).find("51 ms"), std::string::npos);
    g_free(tip);
    on_NetworkStatus();
    EXPECT_EQ(status_icon, icon);
    EXPECT_TRUE(gtk_status_icon_get_visible(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    mainwnd::bUseSysTray = 0;
}

// ---- Answers of the questions ------------------------------------------------------------------------

GtkWidget* question(DialogType kind, const char* token, const char* first = "_Yes", const char* third = "_No") {
    GtkWidget* box = reinterpret_cast<GtkWidget*>(guiMessage(MainWnd, FALSE, POPUP_DEFAULT, "Question?",
                                                             GTK_MESSAGE_WARNING, first, nullptr, third, FALSE));
    // The answer is worked out from the kind and the token in mainData when the box ends, not from
    // the box itself. They are filled in after the box exists, and the previous token is freed
    // first because mainData owns it.
    mainData.dlgType = kind;
    mainData.dialog = box;
    g_free(mainData.szShareToken);
    mainData.szShareToken = token ? g_strdup(token) : nullptr;
    return box;
}

TEST_F(SessionEventsTest, QuestionsClosedByTheWindowManagerRefuse) {
    // The server ends after two requests and a short drain, so waiting for it also proves that
    // both refusals arrived.
    qortest::FakeSessionServer server(R"([{"op":"requests","count":2,"timeout":60},{"op":"drain","timeout":1}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    for (const DialogType kind : {DLG_SHADOW_CONFIRM, DLG_SHARE_CONFIRM}) {
        GtkWidget* box = question(kind, "tok");
        GtkWidget* watched = box;
        g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&watched));
        // The window manager can close just a window it knows, so the box must be mapped before
        // wmctrl is given its id.
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(box); }, 30s));
        const std::string cmd = "DISPLAY=" + qortest::GtkRig::instance()->display() + " wmctrl -i -c " +
                                std::to_string(qortest::xidOf(box));
        ASSERT_EQ(qortest::runCommand(cmd), 0);
        ASSERT_TRUE(qortest::gtkWaitFor([&] { return watched == nullptr; }, 30s));
        // Answering uses the token up: it is released and the pointer cleared.
        EXPECT_EQ(mainData.szShareToken, nullptr);
    }
    ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.minor(0), 82);
    // The two kinds refuse differently: the shadow question sends choice 2 with the bare token,
    // the share question choice 0 with ":prompt" added to it.
    EXPECT_EQ(log.num(0, "choice"), 2);
    EXPECT_EQ(log.str(0, "text"), "tok");
    EXPECT_EQ(log.minor(1), 82);
    EXPECT_EQ(log.num(1, "choice"), 0);
    EXPECT_EQ(log.str(1, "text"), "tok:prompt");
}

TEST_F(SessionEventsTest, AnswerTable) {
    // The lengths probe the limit of 511 characters for token and suffix together. 508 leaves room
    // for three characters of ":prompt", so the text ends in ":pr"; 511 leaves none; 600 is cut to
    // 511.
    const std::string t508(508, 'a'), t511(511, 'b'), t600(600, 'c');
    struct Row {
        DialogType kind;
        const char* token;
        const char* press;  // "btnFirst", "btnThird", or null: destroyed unanswered
        std::vector<SignalType> types;
        std::vector<int> choices;
        std::string text;  // of the share confirmation
    } rows[] = {
        {DLG_SHADOW_CONFIRM, "s1", "btnFirst", {GUI_SHARE_CONFIRM}, {1}, "s1"},
        {DLG_SHADOW_CONFIRM, nullptr, "btnThird", {GUI_SHARE_CONFIRM}, {2}, ""},
        {DLG_SHARE_CONFIRM, "j1", "btnFirst", {GUI_SHARE_CONFIRM}, {1}, "j1:prompt"},
        {DLG_SHARE_CONFIRM, t508.c_str(), "btnFirst", {GUI_SHARE_CONFIRM}, {1}, t508 + ":pr"},
        {DLG_SHARE_CONFIRM, t511.c_str(), nullptr, {GUI_SHARE_CONFIRM}, {0}, t511},
        {DLG_SHARE_CONFIRM, t600.c_str(), "btnThird", {GUI_SHARE_CONFIRM}, {0}, t600.substr(0, 511)},
        {DLG_SHARE_CONFIRM, nullptr, "btnFirst", {GUI_SHARE_CONFIRM}, {1}, ""},
        {DLG_SHARE_PENDING, "p1", "btnFirst", {GUI_SHARE_CONFIRM, GUI_CLOSE_SESSION}, {0, 3}, "p1"},
        {DLG_SHARE_PENDING, "p1", nullptr, {}, {}, ""},
        {DLG_SHARE_DENIED, nullptr, nullptr, {GUI_CLOSE_SESSION}, {3}, ""},
        {DLG_SHARE_SUSPENDED, nullptr, "btnFirst", {GUI_CLOSE_SESSION}, {3}, ""},
        {DLG_MESSAGE, nullptr, "btnFirst", {}, {}, ""},
        {DLG_KILL_CONFIRM, nullptr, "btnThird", {}, {}, ""},
        {DLG_KILL_CONFIRM, nullptr, "btnFirst", {GUI_PROMPT_DIALOG}, {}, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + " " + (r.press ? r.press : "destroyed") + " " +
                     std::to_string(r.token ? strlen(r.token) : 0));
        sent.clear();
        // Pretends that a kill question is open already, so that its end can be seen to clear the
        // flag for the next one.
        bOpenAlready = 1;
        mainData.szID = 0x400123;
        GtkWidget* box = question(r.kind, r.token);
        // The box is entered as the sharing box for both kinds that must forget it when it ends.
        if (r.kind == DLG_SHARE_DENIED || r.kind == DLG_SHARE_CONFIRM) share_permissionDlg = box;
        if (r.press)
            gtk_button_clicked(GTK_BUTTON(button(box, r.press)));
        else
            gtk_widget_destroy(box);
        EXPECT_EQ(sentTypes(), r.types);
        // Runs as far as the shorter list. The number of requests is settled by the comparison of
        // the types above, and the empty list of the kill question leaves its choice unchecked.
        for (size_t i = 0; i < sent.size() && i < r.choices.size(); i++) EXPECT_EQ(sent[i].choice, r.choices[i]) << i;
        if (!sent.empty() && sent[0].type == GUI_SHARE_CONFIRM) {
            EXPECT_EQ(sent[0].text, r.text);
        }
        if (!sent.empty() && sent[0].type == GUI_PROMPT_DIALOG) {
            EXPECT_EQ(sent[0].window, 0x400123);
        }
        if (r.kind == DLG_KILL_CONFIRM) {
            EXPECT_EQ(bOpenAlready, 0);  // the next kill question may open
        }
        if (r.kind == DLG_SHARE_CONFIRM || r.kind == DLG_SHARE_DENIED) {
            EXPECT_EQ(share_permissionDlg, nullptr);
        }
        EXPECT_EQ(mainData.dialog, nullptr);
        EXPECT_EQ(mainData.dlgType, DLG_NONE);
        g_free(mainData.szShareToken);
        mainData.szShareToken = nullptr;
    }
    // A box that another replaced answers nothing.
    sent.clear();
    // The second call of question() overwrites kind, token and pending box. Destroying the first
    // box then finds itself replaced and must not send a refusal with the newer box's data.
    GtkWidget* older = question(DLG_SHADOW_CONFIRM, "old");
    GtkWidget* newer = question(DLG_KILL_CONFIRM, nullptr);
    gtk_widget_destroy(older);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(mainData.dialog, newer);
    gtk_widget_destroy(newer);
    EXPECT_TRUE(sent.empty());
}

// ---- Idle warning -----------------------------------------------------------------------------------

// The texts the warning's label showed, in order.
struct LabelLog {
    std::vector<std::string> texts;
    // Static, so that it fits a C callback; the log itself arrives as the user data.
    static void onNotify(GObject* label, GParamSpec*, gpointer self) {
        static_cast<LabelLog*>(self)->texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
    }
    // Takes down the text already shown before connecting, as the signal reports just later
    // changes. The log must outlive the label, because the label keeps a raw pointer to it.
    void watch(GtkWidget* label) {
        texts.push_back(gtk_label_get_text(GTK_LABEL(label)));
        g_signal_connect(label, "notify::label", G_CALLBACK(onNotify), this);
    }
};

// Raises the signal as the engine does and empties the queue at once, so the warning is up, or its
// action done, when the function returns.
void confirmIdle() {
    raise_signal(GUI_CONFIRM_IDLE);
    while (EngineSignal s = engine2gui_signal()) engineMonitorDispatch(s);
}

TEST_F(SessionEventsTest, IdleCountdownEndsInOneSuspendRequest) {
    qortest::FakeSessionServer server(R"([{"op":"expect","minor":38,"timeout":60},{"op":"drain","timeout":3}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();
    // Three seconds give the texts 3, 2 and 1. The tick that would show 0 closes the box and sends
    // the request instead.
    config(R"({"DisplayNum": 7, "WarnOnIdleTimer": 3, "AutoSuspendTimeout": 600})");
    confirmIdle();
    GtkWidget* box = idlewarn::box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(mainData.dialog, box);
    EXPECT_EQ(mainData.dlgType, DLG_CLOSE_SESSION);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Quillo Dravel Client - host.example:7");
    EXPECT_EQ(buttonLabel(box, "btnFirst"), "");
    EXPECT_EQ(buttonLabel(box, "btnThird"), "_Cancel");
    LabelLog shown;
    // Connected before the main loop runs again, so no tick can slip by unrecorded.
    shown.watch(idlewarn::label());
    ASSERT_TRUE(qortest::gtkWaitFor([] { return idlewarn::box() == nullptr; }, 30s));
    EXPECT_EQ(shown.texts, (std::vector<std::string>{idleText(32, 3), idleText(32, 2), idleText(32, 1)}));
    EXPECT_EQ(idlewarn::confirmation_idle_timeout_id, 0u);
    EXPECT_EQ(mainData.dialog, nullptr);
    // The countdown must send one request and no reset, although the box is destroyed as it is
    // when a user cancels. At the server it arrives as minor 38 with code 23.
    EXPECT_EQ(sentTypes(), (std::vector<SignalType>{GUI_IDLE_SUSPEND}));
    ASSERT_EQ(server.wait(std::chrono::seconds(60)), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.minor(0), 38);
    EXPECT_EQ(log.num(0, "code"), 23);
}

TEST_F(SessionEventsTest, IdleWarningChoosesItsTextAndAction) {
    struct Row {
        const char* config;
        int signOut;
        int text;  // 0: nothing shown
        SignalType action;
    } rows[] = {
        {R"({"WarnOnIdleTimer": 0})", 0, 0, GUI_IDLE_RESET},
        {R"({"WarnOnIdleTimer": 0, "AutoSuspendTimeout": 5, "MaxIdleTime": 9})", 0, 32, GUI_IDLE_SUSPEND},
        {R"({"WarnOnIdleTimer": "0", "MaxIdleTime": true})", 0, 33, GUI_IDLE_TERMINATE},
        {R"({"MaxIdleTime": 9})", 1, 35, GUI_IDLE_TERMINATE},
        // A lock without an idle action of its own, only the termination configured:
        // the lock wins, and stays the action for the rest of the process.
        {R"({"MaxIdleTime": 9, "SessionLockTimeout": 4, "SessionLockPasswordHash": "h", "ActionOnIdle": 0})", 0, 32,
         GUI_IDLE_SUSPEND},
        {R"({"MaxIdleTime": 9})", 1, 32, GUI_IDLE_SUSPEND},
    };
    // The order of the rows matters. MaxIdleTime 9 alone leads to termination in the fourth row,
    // but the same setting in the last row leads to suspension, because the lock row before it has
    // set a flag that stays.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.config);
        config(r.config);
        bWinSignOut = r.signOut;
        sent.clear();
        confirmIdle();
        if (!r.text) {
            EXPECT_EQ(idlewarn::box(), nullptr);
            EXPECT_TRUE(shownDialogs().empty());
            EXPECT_EQ(idlewarn::confirmation_idle_timeout_id, 0u);
            continue;
        }
        ASSERT_NE(idlewarn::box(), nullptr);
        // 0 seconds (or none configured) shows 0 and acts at the first tick.
        EXPECT_EQ(qortest::boxText(idlewarn::box()), idleText(r.text, 0));
        // Without a configured warning time the box still appears, with 0 seconds, and goes at the
        // first tick, so the wait is short.
        ASSERT_TRUE(qortest::gtkWaitFor([] { return idlewarn::box() == nullptr; }, 30s));
        EXPECT_EQ(sentTypes(), (std::vector<SignalType>{r.action}));
    }
    // Which lock settings make the lock the action.
    struct LockRow {
        const char* config;
        int locked;
    } locks[] = {
        {R"({"SessionLockTimeout": 4, "SessionLockPasswordHash": "h", "ActionOnIdle": 1, "AutoSuspendTimeout": 5})", 1},
        {R"({"SessionLockTimeout": 5, "SessionLockPasswordHash": "h", "ActionOnIdle": 1, "AutoSuspendTimeout": 5})", 0},
        {R"({"SessionLockTimeout": 4, "SessionLockPasswordHash": 7, "ActionOnIdle": 0})", 0},
        {R"({"SessionLockTimeout": 0, "SessionLockPasswordHash": "h", "ActionOnIdle": 0})", 0},
        {R"({"sessionlocktimeout": 4, "SESSIONLOCKPASSWORDHASH": "h"})", 1},
    };
    // The lock counts just when its time is above zero and shorter than the suspend time: 4
    // against 5 locks, 5 against 5 does not. The password hash must be a string, so the number 7
    // is refused, and the names of the settings match in upper or lower case.
    for (const LockRow& l : locks) {
        SCOPED_TRACE(l.config);
        // Cleared per row, since a lock found in one row would otherwise carry over to the next.
        idlewarn::bLockTimeout = 0;
        config(l.config);
        confirmIdle();
        EXPECT_EQ(idlewarn::bLockTimeout, l.locked);
        // The warning is dropped before its countdown can act, as this table checks the flag and
        // not the action.
        idlewarn::reset();
        for (GtkWidget* d : shownDialogs()) gtk_widget_destroy(d);
    }
}

TEST_F(SessionEventsTest, CancelledOrReplacedWarningsActAtMostOnce) {
    config(R"({"WarnOnIdleTimer": 30, "AutoSuspendTimeout": 5})");
    // "_Cancel": one reset, the countdown is gone.
    confirmIdle();
    ASSERT_NE(idlewarn::box(), nullptr);
    EXPECT_NE(idlewarn::confirmation_idle_timeout_id, 0u);
    pressIn(idlewarn::box(), {"key", "Escape"});
    EXPECT_EQ(sentTypes(), (std::vector<SignalType>{GUI_IDLE_RESET}));
    EXPECT_EQ(idlewarn::confirmation_idle_timeout_id, 0u);

    // A second warning replaces the first: the older box goes without an answer, and
    // one countdown runs.
    sent.clear();
    confirmIdle();
    GtkWidget* first = idlewarn::box();
    // Kept to show that the second warning runs on a new timer and does not take over the old one.
    const guint firstTimer = idlewarn::confirmation_idle_timeout_id;
    GtkWidget* watched = first;
    g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&watched));
    confirmIdle();
    // Null right after the call, without running the main loop: the older box is destroyed while
    // the new one is being set up.
    EXPECT_EQ(watched, nullptr);
    ASSERT_NE(idlewarn::box(), nullptr);
    EXPECT_NE(idlewarn::box(), first);
    EXPECT_NE(idlewarn::confirmation_idle_timeout_id, firstTimer);
    EXPECT_EQ(shownDialogs().size(), 1u);
    EXPECT_TRUE(sent.empty());

    // The close box replaces the warning as the pending box; the warning closed by
    // the user then answers nothing and its countdown ends with it.
    close();
    GtkWidget* closeBox = mainData.dialog;
    ASSERT_NE(closeBox, idlewarn::box());
    // The warning is no longer the pending box, so closing it sends no reset, but its timer must
    // still go, or it would suspend the session later on.
    gtk_widget_destroy(idlewarn::box());
    EXPECT_EQ(idlewarn::confirmation_idle_timeout_id, 0u);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(mainData.dialog, closeBox);

    // Cancel of the close box while a warning counts down stops it and resets once.
    confirmIdle();
    close();
    // The flag may still be set by the close box above, which was left unanswered. Clearing it
    // makes sure that the next close opens a box on top of the warning.
    bInClose = 0;
    close();
    ASSERT_NE(mainData.dialog, idlewarn::box());
    GtkWidget* warning = idlewarn::box();
    ASSERT_NE(warning, nullptr);
    gtk_widget_destroy(mainData.dialog);
    EXPECT_EQ(idlewarn::confirmation_idle_timeout_id, 0u);
    EXPECT_EQ(idlewarn::box(), nullptr);
    // Two boxes end here, the close box and the warning under it, yet just one reset may be sent.
    EXPECT_EQ(sentTypes(), (std::vector<SignalType>{GUI_IDLE_RESET}));
}

// ---- End of the session ---------------------------------------------------------------------------------

TEST_F(SessionEventsTest, QuitSavesTheGeometriesAndEndsTheMainLoop) {
    config(R"({"DisplayNum": 7, "SaveGeometry": 1, "MultipleWindowMode": 0, "ShowIconInNotificationArea": 2})");
    int viewerCloses = 0, warningCloses = 0;
    // The dialog calls are plain function pointers, so the lambdas can't capture the counters.
    // They reach them through these static pointers, which are set anew at each run.
    static int* v;
    static int* w;
    v = &viewerCloses;
    w = &warningCloses;
    guiDialogCalls.destroyCertificateViewDlg = [] { (*v)++; };
    guiDialogCalls.destroyCertificateAcceptDlg = [] { (*w)++; };
    // Destroying the window ends gtk_main below. The plus sign turns the lambda into a function
    // pointer, which the callback cast needs.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    ASSERT_TRUE(qortest::gtkWaitFor([&] { return gtk_widget_get_mapped(window_); }, 30s));
    // Placed where the test wants it, once the window manager has done so.
    gtk_window_move(GTK_WINDOW(window_), 40, 50);
    int x = 0, y = 0, width = 0, height = 0;
    // The window manager carries out the move later, so the position is polled. The saved geometry
    // is compared with exact numbers and would depend on timing otherwise.
    ASSERT_TRUE(qortest::gtkWaitFor(
        [&] {
            gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
            return x == 40 && y == 50;
        },
        30s))
        << x << "," << y;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // The quit signal is sent from an idle callback, so it arrives while gtk_main is running. Sent
    // before, the window would be gone before the loop that its end should stop had started.
    g_idle_add(
        [](gpointer win) -> gboolean {
            _EngineSignal r{};
            r.type = GUI_QUIT;
            // After the first member these are x, y, width, height and state, and they must turn
            // up in that order in the ADAPTOR object of the saved file.
            r.u.geometry = {0, 11, 22, 640, 480, 4};
            g_signal_emit_by_name(static_cast<GtkWidget*>(win), "gui_quit", &r);
            return G_SOURCE_REMOVE;
        },
        window_);
    // A watchdog so that a failure ends the loop too.
    const guint watchdog = g_timeout_add_seconds(60, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    gtk_main();
    g_source_remove(watchdog);
    // Tells the two ways out of the loop apart: after the watchdog the main window would still be
    // there.
    EXPECT_EQ(MainWnd, nullptr);
    window_ = nullptr;
    EXPECT_EQ(viewerCloses, 1);
    EXPECT_EQ(warningCloses, 1);

    const std::string file = qortest::readFile("settings.jcfg");
    cJSON* saved = cJSON_Parse(file.c_str());
    ASSERT_NE(saved, nullptr) << file;
    // Returns -99999 for a missing or non-numeric entry, a value that none of the expected numbers
    // has, so an absent key fails its comparison instead of reading as 0.
    auto num = [&](const char* obj, const char* key) {
        const cJSON* v = cJSON_GetObjectItem(cJSON_GetObjectItem(saved, obj), key);
        return cJSON_IsNumber(v) ? v->valueint : -99999;
    };
    EXPECT_EQ(num("ADAPTOR", "X"), 11);
    EXPECT_EQ(num("ADAPTOR", "Y"), 22);
    EXPECT_EQ(num("ADAPTOR", "Width"), 640);
    EXPECT_EQ(num("ADAPTOR", "Height"), 480);
    EXPECT_EQ(num("ADAPTOR", "State"), 4);
    EXPECT_EQ(num("MAINDLG", "X"), 40);
    EXPECT_EQ(num("MAINDLG", "Y"), 50);
    EXPECT_EQ(num("MAINDLG", "Width"), width);
    EXPECT_EQ(num("MAINDLG", "Height"), height);
    // The state depends on the window manager, so the test asks just that a number was saved.
    EXPECT_NE(num("MAINDLG", "State"), -99999);
    const cJSON* tray = cJSON_GetObjectItem(saved, "InSystemTray");
    EXPECT_TRUE(cJSON_IsNumber(tray) && tray->valueint == 0) << file;
    cJSON_Delete(saved);
}

TEST_F(SessionEventsTest, QuitWithoutSavingLeavesTheSettingsAlone) {
    config(R"({"DisplayNum": 7, "ShowIconInNotificationArea": 0})");
    _EngineSignal r{};
    r.type = GUI_QUIT;
    r.u.geometry = {0, 11, 22, 640, 480, 4};
    // The record carries the same geometry as in the case before, but SaveGeometry is not
    // configured, so it must not reach the settings file. No main loop is needed here, since
    // waiting for MainWnd runs the pending work.
    g_signal_emit_by_name(window_, "gui_quit", &r);
    ASSERT_TRUE(qortest::gtkWaitFor([] { return MainWnd == nullptr; }, 30s));
    window_ = nullptr;
    EXPECT_EQ(qortest::readFile("settings.jcfg"), "");
}

}  // namespace
