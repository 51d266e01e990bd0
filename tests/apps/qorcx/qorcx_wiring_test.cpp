// qorcx's start-up wiring, checked whole: after its installers have run the GUI is the
// proxy build's, the session-window entries that only a GUI showing the session's
// windows offers (the window registry, the window API, the root sizes, the window-mode
// queries, the local clipboard) are null while the common ones and the dialogs' are
// set, the engine's seams carry qorcx's host-display entries and its variant, the
// Plova table holds a handler in exactly the slots qorcx answers, and the host side's
// own tables (the bridge calls, the host event table) are filled.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "apps/qorcx/install_layers.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/notify.h"
#include "engine/plova_handlers.h"
#include "engine/session_calls.h"
#include "engine/settings_handlers.h"
#include "gui/dialog_calls.h"
#include "gui/title_macros.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_state.h"
#include "proxy/engine/qorcx_program.h"

namespace {

struct Entry {
    const char* name;
    bool set;
};
#define QOR_ENTRY(record, field) Entry{#field, (record).field != nullptr}

std::vector<std::string> namesWhere(const std::vector<Entry>& entries, bool set) {
    std::vector<std::string> out;
    for (const Entry& e : entries)
        if (e.set == set) out.push_back(e.name);
    return out;
}

// The names among `entries` that are null.
std::vector<std::string> missing(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries)
        if (!e.set) out.push_back(e.name);
    return out;
}

class QorcxWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorcxInstallLayers(); }
};

TEST_F(QorcxWiring, TheGuiIsTheProxyBuildsWithoutTheSessionWindowEntries) {
    EXPECT_EQ(guiProxyBuild, 1);
    const EngineGuiCalls& g = engineGuiCalls;
    // The window registry, the window API of remote windows and the root sizes.
    const std::vector<Entry> windowEntries = {
        QOR_ENTRY(g, DestroyQORObject),       QOR_ENTRY(g, InitQORObject),
        QOR_ENTRY(g, qorgtkSetRootSize),      QOR_ENTRY(g, qorgtkGetRootSize),
        QOR_ENTRY(g, qorgtkGetWindowCaptionHeight), QOR_ENTRY(g, qorgtkWindowStyleToLinuxStyleMask),
        QOR_ENTRY(g, qorgtkIsFullScreen),     QOR_ENTRY(g, qorgtkGetWindowFrameXOrigin),
        QOR_ENTRY(g, qorgtkGetWindowFrameYOrigin), QOR_ENTRY(g, qorgtkGetWindowContentWidth),
        QOR_ENTRY(g, qorgtkGetWindowContentHeight), QOR_ENTRY(g, delayToggleFullScreen),
        QOR_ENTRY(g, RestoreFromFullScreenAndDelayMoveWindow), QOR_ENTRY(g, SwitchScaleMode),
        QOR_ENTRY(g, getScalingMode),         QOR_ENTRY(g, engineIsMultipleWindowMode),
        QOR_ENTRY(g, copyDataToDesktop),
    };
    EXPECT_EQ(namesWhere(windowEntries, true), std::vector<std::string>{});
    const std::vector<Entry> common = {
        QOR_ENTRY(g, RunMain),          QOR_ENTRY(g, add_pixmap_directory), QOR_ENTRY(g, ShowMessage),
        QOR_ENTRY(g, ShowInfoMessageWithTitle), QOR_ENTRY(g, GTKwindowMoveToCenter), QOR_ENTRY(g, initialUpdate),
        QOR_ENTRY(g, fsModeNameToSave), QOR_ENTRY(g, CreateToolBarWindow), QOR_ENTRY(g, destroyFsToolbar),
        QOR_ENTRY(g, getDesktopTitle),  QOR_ENTRY(g, SetSuspendDescription), QOR_ENTRY(g, setShareStatus),
        QOR_ENTRY(g, getShareStatus),   QOR_ENTRY(g, setNumberOfDesktops), QOR_ENTRY(g, setShareSuspended),
        QOR_ENTRY(g, messageNoticeOpen),
    };
    EXPECT_EQ(missing(common), std::vector<std::string>{});
}

// The dialogs are the same for both programs: their entries in the engine's record and
// in the GUI's.
TEST_F(QorcxWiring, DialogEntriesAreSet) {
    const EngineGuiCalls& g = engineGuiCalls;
    const GuiDialogCalls& d = guiDialogCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(g, getUsernameAndPassword), QOR_ENTRY(g, RunEntryDlg),
        QOR_ENTRY(g, AutoReconnectDlgYield),  QOR_ENTRY(g, AutoReconnectDlgSetButtonClose),
        QOR_ENTRY(g, AutoReconnectDlgWaitClose), QOR_ENTRY(g, AutoReconnectDlgDestroy),
        QOR_ENTRY(g, AutoReconnectDlgCreate), QOR_ENTRY(g, AutoReconnectDlgClosed),
        QOR_ENTRY(g, ShowPerfPanel),
        QOR_ENTRY(d, RunStartupPrompt),       QOR_ENTRY(d, RunLocalFileEditor),
        QOR_ENTRY(d, RunCertificateViewDlg),  QOR_ENTRY(d, AskSuspendDescription),
        QOR_ENTRY(d, traceManagerInsert),     QOR_ENTRY(d, aboutBoxClicked),
        QOR_ENTRY(d, xdmcpChooserWindow),     QOR_ENTRY(d, RunXDMCPQueryDlg),
        QOR_ENTRY(d, perfPanelWindow),        QOR_ENTRY(d, notify_print_files_available),
        QOR_ENTRY(d, processProxyFTreply),    QOR_ENTRY(d, fileTransferWindow),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

// Input reaches the server from the host display's events, not from GUI windows; the
// GUI asks only for Ctrl+Alt+Delete and the monitor count.
TEST_F(QorcxWiring, GuiSessionCallsAreThoseOfAHostDisplay) {
    const GuiSessionCalls& s = guiSessionCalls;
    EXPECT_EQ(missing({QOR_ENTRY(s, qorSendControlAltDelete), QOR_ENTRY(s, hostMonitorCount)}),
              std::vector<std::string>{});
    const std::vector<Entry> local = {
        QOR_ENTRY(s, engineSendKeyPress),    QOR_ENTRY(s, engineSendKeyRelease),  QOR_ENTRY(s, engineSendButtonPress),
        QOR_ENTRY(s, engineSendButtonRelease), QOR_ENTRY(s, engineSendMouseMove), QOR_ENTRY(s, KpzDoMouseMove),
        QOR_ENTRY(s, getSelection),          QOR_ENTRY(s, selectionClear),        QOR_ENTRY(s, _paste),
        QOR_ENTRY(s, _pasteImage),           QOR_ENTRY(s, watermarkText),
    };
    EXPECT_EQ(namesWhere(local, true), std::vector<std::string>{});
}

// The display operations: the host display's are set, the embedded server's and the
// GUI windows' events are null.  The record's size is checked so that an entry added
// later is placed in one of the two lists.
TEST_F(QorcxWiring, EngineDisplayOpsAreTheHostDisplays) {
    const EngineDisplayOps& d = engineDisplayOps;
    const std::vector<Entry> set = {
        QOR_ENTRY(d, serverInit),        QOR_ENTRY(d, serverShutdown),    QOR_ENTRY(d, freeAllResources),
        QOR_ENTRY(d, prepareDisplay),    QOR_ENTRY(d, setResourceIdMask), QOR_ENTRY(d, displayAlive),
        QOR_ENTRY(d, engineStarted),     QOR_ENTRY(d, flush),             QOR_ENTRY(d, closeDisplay),
        QOR_ENTRY(d, quitGeometry),      QOR_ENTRY(d, applyLocalRecord),  QOR_ENTRY(d, profileReloaded),
        QOR_ENTRY(d, negotiationConfigured), QOR_ENTRY(d, computeRootSizes), QOR_ENTRY(d, fillDeviceFacts),
        QOR_ENTRY(d, traceHostComment),  QOR_ENTRY(d, freeClient),        QOR_ENTRY(d, markDisplayEof),
    };
    EXPECT_EQ(missing(set), std::vector<std::string>{});
    const std::vector<Entry> null = {
        QOR_ENTRY(d, windowResized),  QOR_ENTRY(d, windowMoved),     QOR_ENTRY(d, windowGotFocus),
        QOR_ENTRY(d, windowClicked),  QOR_ENTRY(d, windowLostFocus), QOR_ENTRY(d, windowMinimized),
        QOR_ENTRY(d, windowRestored), QOR_ENTRY(d, screenChanged),   QOR_ENTRY(d, moveResizeDone),
        QOR_ENTRY(d, windowDestroyed), QOR_ENTRY(d, serverFinish),   QOR_ENTRY(d, limitClients),
        QOR_ENTRY(d, setupWindowMode), QOR_ENTRY(d, configScreenChanged),
    };
    EXPECT_EQ(namesWhere(null, true), std::vector<std::string>{});
    EXPECT_EQ(sizeof(EngineDisplayOps), (set.size() + null.size()) * sizeof(void*));
}

// qorcx's variant: the notifications it encodes and the signals it drops, by code,
// and its flags.
TEST_F(QorcxWiring, TheEngineVariantIsQorcxs) {
    const EngineVariant& v = engineVariant;
    struct Code {
        unsigned code;
        bool notifyDropped, signalDropped;
    };
    const Code codes[] = {
        // Session commands, dialogs, file transfer and the adaptor's local records go
        // to the server.
        {GUI_CLOSE_SESSION, false, false}, {GUI_TOKEN, false, false},       {GUI_PROMPT, false, false},
        {GUI_LOG_FILE_READ, false, false}, {GUI_TRANSFER_FILE, false, false}, {GUI_ADAPTOR_READY, false, false},
        {GUI_SET_TITLE, false, false},     {GUI_PROMPT_DIALOG, false, false}, {GUI_SET_BANDWIDTH, false, false},
        {DATA_BUF, false, false},
        // The GUI's windows of remote windows, their events and the local clipboard do
        // not exist in qorcx.
        {GUI_WINDOW_RESIZED, true, false}, {GUI_WINDOW_GOT_FOCUS, true, false}, {GUI_POINTER_EVENT, true, false},
        {GUI_PASTE, true, false},          {GUI_COPY_X_SEL, true, false},     {GUI_SCREEN_PARAMETERS_CHANGED, true, false},
        // Signals about those windows and the pointer the GUI would draw are dropped.
        {GUI_SET_WINDOW_IMAGE, true, true}, {GUI_CREATE_WINDOW, true, true}, {GUI_MINIMIZE_WINDOW, true, true},
        {GUI_WARP_POINTER, true, true},    {GUI_SHOW_POINTER, true, true},    {GUI_MOVE_SOFTWARE_CURSOR, true, true},
        {GUI_SET_WINDOW_LEVEL, true, true}, {GUI_UPDATE_WATERMARK, true, true},
        // What the main window shows stays.
        {GUI_QUIT, true, false},           {GUI_MSG, true, false},            {GUI_SESSION_STATUS, true, false},
    };
    for (const Code& c : codes) {
        EXPECT_EQ(engineVariantHas(v.notifyDropped, c.code), c.notifyDropped) << "notification " << c.code;
        EXPECT_EQ(engineVariantHas(v.signalDropped, c.code), c.signalDropped) << "signal " << c.code;
    }
    EXPECT_TRUE(v.configSignalWithoutScaleMode);
    EXPECT_TRUE(v.noFlushesCounter);
    EXPECT_TRUE(v.proxyErrorPolicy);
    EXPECT_TRUE(v.askOnIdleAbort);
    EXPECT_TRUE(v.suspendAbortsEngine);
    EXPECT_TRUE(v.token4EnablesInput);
    EXPECT_TRUE(v.loadConfigKnownKeysOnly);
}

TEST_F(QorcxWiring, SettingsChangeOpsAreAllSet) {
    const SettingsChangeOps& o = settingsChangeOps;
    const std::vector<Entry> entries = {
        QOR_ENTRY(o, windowMode), QOR_ENTRY(o, rebuild),        QOR_ENTRY(o, rootSize),
        QOR_ENTRY(o, depth),      QOR_ENTRY(o, sharingChanged), QOR_ENTRY(o, desktopLayout),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
    EXPECT_EQ(sizeof(SettingsChangeOps), entries.size() * sizeof(void*));
}

// The slots qorcx answers: the shared session messages it carries out, the
// translated requests, GLX, the smart cards, and the slots that only answer.
const std::set<int> kQorcxSlots = {
    1,   2,   3,   4,   5,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  25,
    26,  27,  28,  29,  30,  31,  39,  47,  49,  50,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  64,
    65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  79,  84,  85,  87,  88,  89,  90,
    91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 119, 120, 121, 122, 123, 124, 125, 129, 131, 132, 133, 134,
};

TEST_F(QorcxWiring, PlovaHandlerTableHasTheSlotsQorcxAnswers) {
    const PlovaHandlerLayer* l = plovaHandlerLayer();
    ASSERT_NE(l, nullptr);
    EXPECT_NE(l->RefreshMarkDirty, nullptr);
    EXPECT_EQ(l->doRefresh, nullptr);
    std::vector<int> unfilled, unexpected;
    for (int op = 0; op < PLOVA_VECTOR_SIZE; op++) {
        const bool answered = kQorcxSlots.count(op) != 0;
        if (answered && !l->plovaVector[op]) unfilled.push_back(op);
        if (!answered && l->plovaVector[op]) unexpected.push_back(op);
    }
    EXPECT_EQ(unfilled, std::vector<int>{}) << "slots without a handler";
    EXPECT_EQ(unexpected, std::vector<int>{}) << "handlers in slots qorcx leaves empty";
    EXPECT_EQ(l->plovaVector[128], nullptr);
    // The slots that qorc leaves empty answer success in qorcx.
    for (int op : {102, 103, 105}) {
        ASSERT_NE(l->plovaVector[op], nullptr) << op;
        const uint8_t payload[8] = {};
        EXPECT_EQ(l->plovaVector[op](nullptr, payload, sizeof payload, 0, 0), 0) << op;
    }
}

TEST_F(QorcxWiring, HostBridgeCallsAreAllSet) {
    const qorx::HostBridgeCalls& b = qorx::hostBridgeCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(b, convertSelection), QOR_ENTRY(b, ownsSelection), QOR_ENTRY(b, clearLastSync),
        QOR_ENTRY(b, readDumpMask),     QOR_ENTRY(b, selectionPropertyNotify), QOR_ENTRY(b, windowDestroyed),
        QOR_ENTRY(b, xdndClientMessage), QOR_ENTRY(b, dragOutActive),
        QOR_ENTRY(b, xdndSendDrop),     QOR_ENTRY(b, xdndSendLeave), QOR_ENTRY(b, xdndReset),
        QOR_ENTRY(b, cancelLeaveTimer),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
    EXPECT_EQ(sizeof(qorx::HostBridgeCalls), entries.size() * sizeof(void*));
}

// The host events qorcx handles (the selection bridge's three among them); the others
// are read and dropped.
TEST_F(QorcxWiring, HostEventTableHasItsHandlers) {
    const std::set<int> handled = {2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 17, 18,
                                   19, 21, 22, 28, 29, 30, 31, 32, 33, 34, 35};
    std::vector<Entry> entries;
    std::vector<std::string> names;
    names.reserve(qorx::kHostEventSlots);
    for (int code = 0; code < qorx::kHostEventSlots; code++) names.push_back("hostEventTable[" + std::to_string(code) + "]");
    std::vector<std::string> unexpected;
    for (int code = 0; code < qorx::kHostEventSlots; code++) {
        const bool set = qorx::hostEventTable[code] != nullptr;
        if (handled.count(code)) entries.push_back(Entry{names[code].c_str(), set});
        else if (set) unexpected.push_back(names[code]);
    }
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});
}

TEST(QorcxProgramRecord, ForcesX11AndReadsTheKerberosLibraries) {
    EXPECT_TRUE(qorx::kQorcxProgram.forceX11Backend);
    EXPECT_TRUE(qorx::kQorcxProgram.kerberosFromSettings);
    EXPECT_FALSE(kQorcProgram.forceX11Backend);
    EXPECT_FALSE(kQorcProgram.kerberosFromSettings);
}

}  // namespace
