// The sharing state under openbox: the title marks read back with xprop from the main
// window (and from a stand-in toolbar label), the title and software-cursor requests,
// the control notices a participant gets, and the shadow, join, kill and session
// questions answered with xdotool, their requests decoded by the scripted server over a
// session connection.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "box_driver.h"
#include "main_wnd_fixture.h"
#include "engine/cmdline.h"
#include "engine/msg_texts.h"
#include "engine/signals.h"
#include "engine/user_dirs.h"
#include "engine/user_settings.h"
#include "engine/xconfig.h"
#include "gui/engine_monitor.h"
#include "gui/gtk_helpers.h"
#include "gui/gui_state.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "gui/message_box.h"
#include "gui/session_events.h"
#include "gui/sharing_state.h"
#include "gui/title_macros.h"
#include "gui/window_api.h"
#include "support/fake_server.h"
#include "support/gtk/gtk_rig.h"
#include "support/notify_session.h"

using namespace std::chrono_literals;
using qortest::WhenShown;

namespace {

// What the main window sent to the engine (texts copied: they are lent for the call).
struct Sent {
    SignalType type;
    int choice;
    std::string text;
    int window;
};
std::vector<Sent> sent;
void tap(const EngineNotify* n) {
    Sent s{n->type, n->u.choice, "", 0};
    if (n->type == GUI_SET_TITLE) s.text = n->u.setTitle.sxTitle ? n->u.setTitle.sxTitle : "<null>";
    if (n->type == GUI_SHARE_CONFIRM) {
        s.choice = n->u.shareConfirm.choice;
        s.text = n->u.shareConfirm.szToken ? n->u.shareConfirm.szToken : "<null>";
    }
    if (n->type == GUI_PROMPT_DIALOG) s.window = n->u.closeWindow.window;
    sent.push_back(s);
}
std::vector<const Sent*> sentOf(SignalType type) {
    std::vector<const Sent*> out;
    for (const Sent& s : sent)
        if (s.type == type) out.push_back(&s);
    return out;
}

std::string xprop(unsigned long xid, const char* property) {
    std::string out;
    qortest::runCommand("DISPLAY=" + qortest::GtkRig::instance()->display() + " xprop -id " + std::to_string(xid) +
                            " " + property,
                        &out);
    return out;
}
// The text value xprop prints for a text property ("" when there is none).
std::string xpropText(unsigned long xid, const char* property) {
    const std::string out = xprop(xid, property);
    const size_t a = out.find('"'), b = out.rfind('"');
    return a != std::string::npos && b > a ? out.substr(a + 1, b - a - 1) : "";
}

std::string buttonLabel(GtkWidget* box, const char* key) {
    GtkWidget* b = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), key)) : nullptr;
    return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}
// The records queued for the engine task (which never runs here), taken off the queue.
std::vector<std::string> queuedRecords(PioPtr pio) {
    std::vector<std::string> out;
    if (!pio->async_pio) return out;
    for (;;) {
        void* p = nullptr;
        mtqFetch(pio->async_pio, &p);
        if (!p) break;
        auto* b = static_cast<DynaBuf>(p);
        out.push_back(hexOf(b->buf, b->len));
        free(b);
    }
    return out;
}
std::string recordOf(const EngineNotify& n) {
    DynaBuf b = notifyBuildRecord(SharedPio, &n, false);
    if (!b) return "";
    std::string h = hexOf(b->buf, b->len);
    free(b);
    return h;
}

std::string table(int code) { return MsgTableText(code); }
std::string fill(int code, std::initializer_list<MsgArg> args) { return MsgFormat(MsgTableText(code), args); }

class SharingStateTest : public qortest::MainWndSuite {
protected:
    void SetUp() override {
        enterHome();

        sent.clear();
        mainWndSetNotifyTap(tap);
        mainWndHandlers = {};
        sessionEventsInstall();
        sharingStateInstall();
        engineGuiCalls = {};
        snprintf(pszRemember_Host, sizeof pszRemember_Host, "%s", "host.example:4000");
        config(R"({"DisplayNum": 7, "CustomTitle": "Desk"})");
        sharestate::reset();
        fShareStatus.store(0);
        mainwnd::bToolbarSharingInfo = 1;
        bOpenAlready = 0;
        iActiveButton = 1;

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Main");
        gtk_window_set_default_size(GTK_WINDOW(window_), 300, 100);
        for (int i = 0; i < 14; i++)
            if (mainWndHandlers.signals[i])
                g_signal_connect(window_, kMainWndSignals[i], mainWndHandlers.signals[i], &mainData);
        scale_ = gtk_check_menu_item_new_with_label("Scale");
        g_object_ref_sink(scale_);
        g_object_set_data_full(G_OBJECT(window_), "itmScale", scale_, g_object_unref);
        gtk_widget_show(window_);
        MainWnd = window_;
        mainData = {};
        mainData.self = window_;
        rebuildAppTitle();
    }

    void TearDown() override {
        for (GtkWidget* d : shownDialogs()) gtk_widget_destroy(d);
        if (toolbar_) gtk_widget_destroy(toolbar_);
        toolbar_ = nullptr;
        fsLabelHost = nullptr;
        fsTitle[0] = fsTitleSaved[0] = 0;
        if (MainWnd == window_ && window_) gtk_widget_destroy(window_);
        MainWnd = nullptr;
        window_ = nullptr;
        qortest::gtkDrain();
        while (EngineSignal s = engine2gui_signal()) engineSignalFree(s);
        g_free(mainData.szShareToken);
        mainData = {};
        share_permissionDlg = nullptr;
        g_free(saved_permission_msg);
        saved_permission_msg = nullptr;
        bOpenAlready = 0;
        sharestate::reset();
        fShareStatus.store(0);
        mainWndSetNotifyTap(nullptr);
        mainWndHandlers = {};
        pszRemember_Host[0] = 0;
        leaveHome();
    }

    static std::vector<GtkWidget*> shownDialogs() {
        std::vector<GtkWidget*> out;
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
                out.push_back(GTK_WIDGET(l->data));
        g_list_free(all);
        return out;
    }

    static void joinAsParticipant() {
        guiSessionOwnerReset();
        guiSessionOwnerUpdate("alice");
        guiSessionOwnerUpdate("bob");
        ASSERT_TRUE(guiIsParticipant());
    }
    // The session title without marks.
    static std::string plainTitle() {
        bstring b = getDesktopTitle(nullptr, guiCfgRoot().get());
        std::string t = b && b->data ? reinterpret_cast<const char*>(b->data) : "";
        bdestroy(b);
        return t;
    }
    // A stand-in for the full-screen toolbar: a window with its title label.
    void makeToolbar(const char* saved) {
        toolbar_ = gtk_window_new(GTK_WINDOW_POPUP);
        GtkWidget* label = gtk_label_new("before");
        gtk_container_add(GTK_CONTAINER(toolbar_), label);
        fsLabelHost = label;
        snprintf(fsTitleSaved, sizeof fsTitleSaved, "%s", saved);
    }
    std::string toolbarLabel() const { return gtk_label_get_text(GTK_LABEL(fsLabelHost)); }
    // One engine record through the pump.
    void tick() { EXPECT_TRUE(engine_monitor(nullptr)); }
    // Types keys into a box and waits until it has gone.
    static void pressIn(GtkWidget* box, const std::vector<std::string>& keys) {
        GtkWidget* watched = box;
        g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&watched));
        bool done = false;
        qortest::typeInto(box, keys, &done);
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return done && !watched; }, 60s));
        if (watched) g_object_remove_weak_pointer(G_OBJECT(watched), reinterpret_cast<gpointer*>(&watched));
    }
    // A sharing question raised as the engine raises it, through the pump.
    void shareConfirm(const char* signal, const char* user, const char* token) {
        const SignalType type = strcmp(signal, "join_shadow_confirm") == 0 ? GUI_SHADOW_CONFIRM : GUI_SHARE_CONFIRM;
        raise_signal_share_confirm(type, user, strlen(user), token, strlen(token));
        tick();
    }

    GtkWidget* window_ = nullptr;
    GtkWidget* scale_ = nullptr;
    GtkWidget* toolbar_ = nullptr;
};

// ---- Title marks --------------------------------------------------------------------------

TEST_F(SharingStateTest, TitleMarksByStateTokenAndOwner) {
    makeToolbar("Toolbar T");
    const std::string plain = plainTitle();
    ASSERT_EQ(plain, "Desk - Quillo Dravel Client");
    struct Row {
        int share;
        bool participant;
        int token;
        const char* owner;
        const char* title;      // the marks in front of the session title
        const char* toolbar;    // the marks in front of the toolbar's own title
        int cursor;             // the software-cursor choice sent, -1 for none
    } rows[] = {
        {0, false, 0, nullptr, "", "", -1},
        {0, false, 2, "ann", "", "", -1},  // the owner of an unshared session sees no marks
        {0, true, 2, "ann", "[View Only - ann] ", "[View Only - ann] ", 0},
        {0, true, 0, "ann", "[In Control - ann] ", "[In Control - ann] ", 1},
        {1, false, 1, nullptr, "[In Control] ", "[In Control] ", 1},
        {1, true, 4, "ann", "[Collaborative - ann] ", "[Collaborative - ann] ", 1},
        {0, true, 3, "ann", "[ - ann] ", "[ - ann] ", -1},
        {1, true, 3, nullptr, "[] ", "[] ", -1},
        {2, true, 2, "ann", "[Paused] ", "", -1},
        {2, false, 0, nullptr, "[Paused] ", "", -1},
    };
    // A session connection whose engine task never runs: the requests stay queued.
    qortest::FakeSessionServer server(R"([{"op":"drain","timeout":60}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    const unsigned long xid = qortest::xidOf(window_);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.title) + " share " + std::to_string(r.share) + " token " + std::to_string(r.token));
        guiSessionOwnerReset();
        if (r.participant) joinAsParticipant();
        sharestate::reset();
        sharestate::token_owner = r.owner ? strdup(r.owner) : nullptr;
        fShareStatus.store(r.share);
        sent.clear();
        raise_signal_sharing(GUI_TOKEN, r.token, r.participant, 0, 1);
        tick();
        const std::string titleText = r.title + plain;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), titleText.c_str());
        EXPECT_TRUE(qortest::gtkWaitFor([&] { return xpropText(xid, "WM_NAME") == titleText; }, 20s))
            << xprop(xid, "WM_NAME");
        EXPECT_EQ(toolbarLabel(), std::string(r.toolbar) + "Toolbar T");
        EXPECT_EQ(std::string(fsTitle), std::string(r.toolbar) + "Toolbar T");
        const std::vector<const Sent*> titles = sentOf(GUI_SET_TITLE);
        ASSERT_EQ(titles.size(), 1u);
        EXPECT_EQ(titles[0]->text, titleText);
        const std::vector<const Sent*> cursor = sentOf(GUI_SHOW_SOFTWARE_CURSOR);
        if (r.cursor < 0) {
            EXPECT_TRUE(cursor.empty());
        } else {
            ASSERT_EQ(cursor.size(), 1u);
            EXPECT_EQ(cursor[0]->choice, r.cursor);
        }
        EXPECT_TRUE(shownDialogs().empty());
        // Queued in this order: the cursor request, then the title.
        std::vector<std::string> want;
        EngineNotify n;
        memset(&n, 0, sizeof n);
        if (r.cursor >= 0) {
            n.type = GUI_SHOW_SOFTWARE_CURSOR;
            n.u.choice = r.cursor;
            want.push_back(recordOf(n));
        }
        memset(&n, 0, sizeof n);
        n.type = GUI_SET_TITLE;
        n.u.setTitle = {0, titleText.c_str()};
        want.push_back(recordOf(n));
        EXPECT_EQ(queuedRecords(session.pio()), want);
    }
    session.closeSocket();
    EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);

    // The toolbar title is cut at 255 characters; without "ToolbarSharingInfo" the
    // label keeps what it shows.
    const std::string longSaved(250, 't');
    snprintf(fsTitleSaved, sizeof fsTitleSaved, "%s", longSaved.c_str());
    fShareStatus.store(1);
    sharestate::token = 3;
    free(sharestate::token_owner);
    sharestate::token_owner = nullptr;
    CheckSetInControlAndPausedTitle();
    EXPECT_EQ(std::string(fsTitle), ("[] " + longSaved).substr(0, 255));
    mainwnd::bToolbarSharingInfo = 0;
    gtk_label_set_text(GTK_LABEL(fsLabelHost), "kept");
    CheckSetInControlAndPausedTitle();
    EXPECT_EQ(toolbarLabel(), "kept");
}

// The engine's records reach the state through the pump: the owner name is taken
// over (the previous one released), the sharing state shows the scale item while the
// session is shared or paused, and each update recomputes the title.
TEST_F(SharingStateTest, RecordsThroughThePump) {
    const std::string plain = plainTitle();
    joinAsParticipant();
    raise_signal_sharing(GUI_TOKEN, 2, 1, 0, 0);
    raise_signal_bytes(GUI_TOKEN_OWNER, "ann", 3);
    tick();
    EXPECT_EQ(sharestate::token, 2);
    ASSERT_NE(sharestate::token_owner, nullptr);
    EXPECT_STREQ(sharestate::token_owner, "ann");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), ("[View Only - ann] " + plain).c_str());
    raise_signal_bytes(GUI_TOKEN_OWNER, "bob", 3);
    tick();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), ("[View Only - bob] " + plain).c_str());
    // An empty name: no owner.
    raise_signal_bytes(GUI_TOKEN_OWNER, "", 0);
    tick();
    EXPECT_EQ(sharestate::token_owner, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), ("[View Only] " + plain).c_str());

    guiSessionOwnerReset();  // the owner again
    const std::vector<std::tuple<int, bool, std::string>> states = {
        {1, true, "[View Only] "}, {2, true, "[Paused] "}, {0, false, ""}};
    for (const auto& [state, shown, title] : states) {
        SCOPED_TRACE(state);
        raise_signal_sharing(GUI_SHARING_STATUS, state, 0, state == 2, 1);
        tick();
        EXPECT_EQ(fShareStatus.load(), state);
        EXPECT_EQ(gtk_widget_get_visible(scale_), shown);
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_)), (title + plain).c_str());
    }
}

// A participant is told when control comes or goes, once per change, never at the
// first update; the owner is never told.
TEST_F(SharingStateTest, ControlNoticesOnChangesOnly) {
    const std::string given = table(23), taken = table(24);
    struct Row {
        bool participant;
        int share;
        std::vector<int> tokens;
        std::vector<std::string> notices;  // per update, "" for none
    } rows[] = {
        {true, 0, {2, 0, 0}, {"", given, ""}},
        {true, 1, {0, 2, 2, 1}, {"", taken, "", given}},
        {true, 1, {1, 4, 2, 0}, {"", "", "", given}},
        {false, 1, {2, 0, 2}, {"", "", ""}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.participant ? "participant" : "owner");
        guiSessionOwnerReset();
        if (r.participant) joinAsParticipant();
        sharestate::reset();
        fShareStatus.store(r.share);
        for (size_t i = 0; i < r.tokens.size(); i++) {
            SCOPED_TRACE(i);
            std::string shown;
            GtkWidget* parent = nullptr;
            int boxes = 0;
            {
                WhenShown w([&](GtkWidget* box) {
                    boxes++;
                    shown = qortest::boxText(box);
                    parent = GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(box)));
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                });
                raise_signal_sharing(GUI_TOKEN, r.tokens[i], r.participant, 0, 1);
                tick();
            }
            EXPECT_EQ(shown, r.notices[i]);
            if (!r.notices[i].empty()) {
                EXPECT_EQ(boxes, 1);
                EXPECT_EQ(parent, window_);
            }
        }
    }
}

// ---- Questions ------------------------------------------------------------------------------

// The shadow question: "_Yes" answers choice 1 with the token; a withdrawal ("-" token)
// takes the open question away and answers it as refused; a withdrawal without an open
// question is asked like a new one.
TEST_F(SharingStateTest, ShadowQuestionAnswersReachTheServer) {
    qortest::FakeSessionServer server(R"([{"op":"requests","count":3,"timeout":90},{"op":"drain","timeout":1}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();

    shareConfirm("join_shadow_confirm", "admin1", "tok1");
    GtkWidget* box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_SHADOW_CONFIRM);
    EXPECT_STREQ(mainData.szShareToken, "tok1");
    EXPECT_EQ(qortest::boxText(box), fill(28, {"admin1"}));
    EXPECT_EQ(buttonLabel(box, "btnFirst"), "_Yes");
    EXPECT_EQ(buttonLabel(box, "btnThird"), "_No");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)), GTK_WINDOW(window_));
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(box)), guiMessageTitle(window_, POPUP_PARENT));
    pressIn(box, {"key", "Return"});  // "_Yes" is the default

    shareConfirm("join_shadow_confirm", "admin2", "tok2");
    box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    GtkWidget* watched = box;
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&watched));
    shareConfirm("join_shadow_confirm", "admin2", "-tok2");
    EXPECT_EQ(watched, nullptr);
    EXPECT_EQ(mainData.dialog, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_NONE);
    EXPECT_EQ(mainData.szShareToken, nullptr);

    shareConfirm("join_shadow_confirm", "admin3", "-tok3");
    box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(qortest::boxText(box), fill(28, {"admin3"}));
    EXPECT_STREQ(mainData.szShareToken, "-tok3");
    pressIn(box, {"key", "Escape"});  // "_No"

    ASSERT_EQ(server.wait(std::chrono::seconds(90)), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 3u);
    const struct {
        int choice;
        const char* token;
    } want[] = {{1, "tok1"}, {2, "tok2"}, {2, "-tok3"}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.minor(i), 82);
        EXPECT_EQ(log.num(i, "choice"), want[i].choice);
        EXPECT_EQ(log.str(i, "text"), want[i].token);
    }
}

// The owner is asked whether a user may join: "_Yes" answers choice 1 with
// "token:prompt"; the user's withdrawal ("closed") takes the question away, answered
// as refused.  The session is named by its description, else by the application on
// the remembered host and display.
TEST_F(SharingStateTest, JoinQuestionOfTheOwner) {
    qortest::FakeSessionServer server(R"([{"op":"requests","count":2,"timeout":90},{"op":"drain","timeout":1}])");
    ASSERT_GT(server.port(), 0);
    qortest::NotifySession session(server.port());
    ASSERT_TRUE(session.ok());
    session.start();

    config(R"({"DisplayNum": 7, "SuspendDescription": "Team desk"})");
    shareConfirm("join_shared_confirm", "carl", "tokA");
    GtkWidget* box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_SHARE_CONFIRM);
    EXPECT_EQ(share_permissionDlg, box);
    EXPECT_STREQ(mainData.szShareToken, "tokA");
    EXPECT_EQ(qortest::boxText(box), fill(37, {"carl", "Team desk"}));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Quillo Dravel Client");
    pressIn(box, {"key", "Return"});
    EXPECT_EQ(share_permissionDlg, nullptr);

    config(R"({"DisplayNum": 9, "XAppName": "xterm"})");
    shareConfirm("join_shared_confirm", "dora", "tokB");
    box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(qortest::boxText(box), fill(37, {"dora", "xterm on host.example:9"}));
    GtkWidget* watched = box;
    g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&watched));
    shareConfirm("join_shared_confirm", "dora", "closed");
    EXPECT_EQ(watched, nullptr);
    EXPECT_EQ(share_permissionDlg, nullptr);
    EXPECT_EQ(mainData.dialog, nullptr);
    // "closed" without an open question changes nothing.
    shareConfirm("join_shared_confirm", "dora", "closed");
    EXPECT_TRUE(shownDialogs().empty());

    ASSERT_EQ(server.wait(std::chrono::seconds(90)), 0);
    session.closeSocket();
    qortest::LoggedRequests log(server);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log.minor(0), 82);
    EXPECT_EQ(log.num(0, "choice"), 1);
    EXPECT_EQ(log.str(0, "text"), "tokA:prompt");
    EXPECT_EQ(log.minor(1), 82);
    EXPECT_EQ(log.num(1, "choice"), 0);
    EXPECT_EQ(log.str(1, "text"), "tokB:prompt");
}

// The participant that asked to join gets the server's answers: a pending token opens
// the waiting box, "denied" replaces it with the refusal (kept for the session's end),
// "allowed" takes the waiting box away, "suspended" says the session cannot be joined.
TEST_F(SharingStateTest, JoinAnswersForTheParticipant) {
    joinAsParticipant();
    config(R"({"DisplayNum": 7, "SuspendDescription": "Team desk"})");
    const std::string pending = fill(36, {"Team desk"});

    shareConfirm("join_shared_confirm", "ann", "tokP");
    GtkWidget* waiting = mainData.dialog;
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_SHARE_PENDING);
    EXPECT_EQ(share_permissionDlg, waiting);
    EXPECT_STREQ(mainData.szShareToken, "tokP");
    EXPECT_EQ(qortest::boxText(waiting), pending);
    EXPECT_EQ(buttonLabel(waiting, "btnFirst"), "_Close");
    EXPECT_EQ(buttonLabel(waiting, "btnThird"), "");
    GtkWidget* watched = waiting;
    g_object_add_weak_pointer(G_OBJECT(waiting), reinterpret_cast<gpointer*>(&watched));

    sent.clear();
    shareConfirm("join_shared_confirm", "ann", "denied");
    EXPECT_EQ(watched, nullptr);
    EXPECT_TRUE(sent.empty());  // the waiting box went unanswered
    GtkWidget* refusal = mainData.dialog;
    ASSERT_NE(refusal, nullptr);
    const std::string denied = fill(38, {"ann", "Team desk"});
    EXPECT_EQ(mainData.dlgType, DLG_SHARE_DENIED);
    EXPECT_EQ(share_permissionDlg, refusal);
    EXPECT_EQ(qortest::boxText(refusal), denied);
    ASSERT_NE(saved_permission_msg, nullptr);
    EXPECT_EQ(std::string(saved_permission_msg), denied);
    EXPECT_EQ(mainData.szShareToken, nullptr);
    // Its "_Close" ends the session.
    gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(refusal), "btnFirst")));
    ASSERT_EQ(sentOf(GUI_CLOSE_SESSION).size(), 1u);
    EXPECT_EQ(sentOf(GUI_CLOSE_SESSION)[0]->choice, 3);

    shareConfirm("join_shared_confirm", "ann", "tokQ");
    waiting = watched = mainData.dialog;
    ASSERT_NE(waiting, nullptr);
    g_object_add_weak_pointer(G_OBJECT(waiting), reinterpret_cast<gpointer*>(&watched));
    sent.clear();
    shareConfirm("join_shared_confirm", "ann", "allowed");
    EXPECT_EQ(watched, nullptr);
    EXPECT_EQ(share_permissionDlg, nullptr);
    EXPECT_EQ(mainData.dialog, nullptr);
    EXPECT_EQ(mainData.szShareToken, nullptr);
    EXPECT_TRUE(sent.empty());

    shareConfirm("join_shared_confirm", "ann", "suspended");
    ASSERT_NE(mainData.dialog, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_SHARE_SUSPENDED);
    EXPECT_EQ(qortest::boxText(mainData.dialog), fill(39, {"Team desk"}));
    EXPECT_EQ(buttonLabel(mainData.dialog, "btnFirst"), "_Close");
    EXPECT_EQ(mainData.szShareToken, nullptr);
}

// The kill question: one at a time, titled with the session's box title; "_Yes"
// queues the kill answer with the window id, after which a new question may open.
TEST_F(SharingStateTest, KillQuestionOneAtATime) {
    // Raised as the engine raises it, through the pump.
    auto ask = [&](int xid, const char* name) {
        raise_signal_message(GUI_PROMPT_DIALOG, xid, 0, name, strlen(name));
        tick();
    };
    ask(0x400123, "xterm");
    GtkWidget* box = mainData.dialog;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(mainData.dlgType, DLG_KILL_CONFIRM);
    EXPECT_EQ(mainData.szID, 0x400123);
    EXPECT_EQ(bOpenAlready, 1);
    EXPECT_EQ(qortest::boxText(box), fill(29, {"xterm"}));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Quillo Dravel Client - host.example:7");
    EXPECT_EQ(buttonLabel(box, "btnFirst"), "_Yes");
    EXPECT_EQ(buttonLabel(box, "btnThird"), "_No");

    ask(0x400999, "other");
    EXPECT_EQ(mainData.dialog, box);
    EXPECT_EQ(mainData.szID, 0x400123);
    EXPECT_EQ(shownDialogs().size(), 1u);

    pressIn(box, {"key", "Return"});
    const std::vector<const Sent*> kill = sentOf(GUI_PROMPT_DIALOG);
    ASSERT_EQ(kill.size(), 1u);
    EXPECT_EQ(kill[0]->window, 0x400123);
    EXPECT_EQ(bOpenAlready, 0);

    ask(0x400999, "other");
    ASSERT_NE(mainData.dialog, nullptr);
    EXPECT_EQ(mainData.szID, 0x400999);
    pressIn(mainData.dialog, {"key", "Escape"});  // "_No": nothing is queued
    EXPECT_EQ(sentOf(GUI_PROMPT_DIALOG).size(), 1u);
    EXPECT_EQ(bOpenAlready, 0);
}

// The session question is answered at once: a blocked platform or a refused start is
// told and ends the negotiation (choice 1); any other mismatch asks, and "_Yes" lets it
// go on (choice 0).
TEST_F(SharingStateTest, SessionQuestionByMismatch) {
    struct Row {
        uint32_t unmatch;
        const char* text;
        const char* config;
        const char* key;
        std::string shown;
        const char* first;
        const char* third;
        int choice;
    } rows[] = {
        {0x10, "ignored", R"({"DisplayNum": 7})", "Return", fill(58, {"Unknown"}), "_OK", "", 1},
        {0x11, "ignored", R"({"XAppName": "Term"})", "Return", fill(58, {"Term"}), "_OK", "", 1},
        {0x01, "Version 3 is too old", "{}", "Return", "Version 3 is too old", "_OK", "", 1},
        {0x02, "Screen too small", "{}", "Return", "Screen too small\n\nDo you want to continue anyway?", "_Yes",
         "_No", 0},
        {0x00, "Colour depth differs", "{}", "Escape", "Colour depth differs\n\nDo you want to continue anyway?",
         "_Yes", "_No", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.shown);
        config(r.config);
        sent.clear();
        std::string shown, first, third;
        {
            WhenShown w([&](GtkWidget* box) {
                shown = qortest::boxText(box);
                first = buttonLabel(box, "btnFirst");
                third = buttonLabel(box, "btnThird");
                qortest::typeInto(box, {"key", r.key});
            });
            raise_signal_session(r.unmatch, r.text, strlen(r.text));
            tick();
            EXPECT_FALSE(w.timedOut());
        }
        EXPECT_EQ(shown, r.shown);
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(third, r.third);
        const std::vector<const Sent*> answer = sentOf(GUI_SESSION);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]->choice, r.choice);
    }
}

}  // namespace
