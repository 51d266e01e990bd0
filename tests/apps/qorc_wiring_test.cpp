// qorc's start-up wiring, checked whole: after the installers have run, every entry
// of the records through which the engine, the X server core and the session window
// call the layers above them is set (of the dialogs' entries, those of the dialogs
// built so far: the others' null entries are what a run without them needs), and the
// Plova handler table holds a handler in exactly the slots the protocol gives one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "apps/qorc/install_layers.h"
#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/gui_calls.h"
#include "engine/plova_handlers.h"
#include "engine/session_calls.h"
#include "engine/settings_handlers.h"
#include "foundation/tls_cert_failed.h"
#include "gui/dialog_calls.h"
#include "gui/main_signals.h"
#include "gui/main_wnd.h"
#include "xserver/include/ddx_hooks.h"

namespace {

struct Entry {
    const char* name;
    bool set;
};
#define QOR_ENTRY(record, field) Entry{#field, (record).field != nullptr}

// The names of the entries that are null.
std::vector<std::string> missing(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries)
        if (!e.set) out.push_back(e.name);
    return out;
}

class QorcWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorcInstallLayers(); }
};

TEST_F(QorcWiring, EngineGuiCallsOfTheSessionWindowAreSet) {
    const EngineGuiCalls& g = engineGuiCalls;
    const std::vector<Entry> entries = {
        // The session window's run and its pictures.
        QOR_ENTRY(g, RunMain), QOR_ENTRY(g, add_pixmap_directory),
        // Messages.
        QOR_ENTRY(g, ShowMessage), QOR_ENTRY(g, ShowInfoMessageWithTitle), QOR_ENTRY(g, GTKwindowMoveToCenter),
        // Main window, toolbar, scaling, titles.
        QOR_ENTRY(g, initialUpdate), QOR_ENTRY(g, fsModeNameToSave), QOR_ENTRY(g, CreateToolBarWindow),
        QOR_ENTRY(g, destroyFsToolbar), QOR_ENTRY(g, SwitchScaleMode), QOR_ENTRY(g, getDesktopTitle),
        QOR_ENTRY(g, SetSuspendDescription), QOR_ENTRY(g, setShareStatus), QOR_ENTRY(g, getShareStatus),
        QOR_ENTRY(g, setNumberOfDesktops), QOR_ENTRY(g, setShareSuspended),
        // Window registry and root sizes (engine thread).
        QOR_ENTRY(g, DestroyQORObject), QOR_ENTRY(g, InitQORObject), QOR_ENTRY(g, qorgtkSetRootSize),
        QOR_ENTRY(g, qorgtkGetRootSize), QOR_ENTRY(g, qorgtkGetWindowCaptionHeight),
        QOR_ENTRY(g, qorgtkWindowStyleToLinuxStyleMask), QOR_ENTRY(g, qorgtkIsFullScreen),
        QOR_ENTRY(g, qorgtkGetWindowFrameXOrigin), QOR_ENTRY(g, qorgtkGetWindowFrameYOrigin),
        QOR_ENTRY(g, qorgtkGetWindowContentWidth), QOR_ENTRY(g, qorgtkGetWindowContentHeight),
        QOR_ENTRY(g, delayToggleFullScreen), QOR_ENTRY(g, RestoreFromFullScreenAndDelayMoveWindow),
        QOR_ENTRY(g, getScalingMode), QOR_ENTRY(g, engineIsMultipleWindowMode), QOR_ENTRY(g, messageNoticeOpen),
        // Local clipboard.
        QOR_ENTRY(g, copyDataToDesktop),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

// The dialogs' entries, one row for each dialog built.
TEST_F(QorcWiring, DialogEntriesAreSet) {
    const EngineGuiCalls& g = engineGuiCalls;
    const GuiDialogCalls& d = guiDialogCalls;
    const std::vector<Entry> entries = {
        // The server's prompts; the proxy credential and session-unlock prompts.
        QOR_ENTRY(d, RunStartupPrompt),
        QOR_ENTRY(g, RunEntryDlg),
        QOR_ENTRY(g, getUsernameAndPassword),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

TEST_F(QorcWiring, GuiSessionCallsAreSet) {
    const GuiSessionCalls& s = guiSessionCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(s, engineSendKeyPress),    QOR_ENTRY(s, engineSendKeyRelease),  QOR_ENTRY(s, engineSendButtonPress),
        QOR_ENTRY(s, engineSendButtonRelease), QOR_ENTRY(s, engineSendMouseMove), QOR_ENTRY(s, qorSendControlAltDelete),
        QOR_ENTRY(s, KpzDoMouseMove),        QOR_ENTRY(s, getSelection),          QOR_ENTRY(s, selectionClear),
        QOR_ENTRY(s, _paste),                QOR_ENTRY(s, _pasteImage),           QOR_ENTRY(s, watermarkText),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

TEST_F(QorcWiring, DdxHooksAreSet) {
    const DdxHooks* h = ddxHooks();
    ASSERT_NE(h, nullptr);
    const std::vector<Entry> entries = {
        QOR_ENTRY(*h, CloseFont),           QOR_ENTRY(*h, WindowsRestructured),
        QOR_ENTRY(*h, linuxWindowResized),  QOR_ENTRY(*h, linuxWindowMinimized),
        QOR_ENTRY(*h, linuxScreenParametersChanged), QOR_ENTRY(*h, plSendConfigureNotify),
        QOR_ENTRY(*h, plSendWmNotify),      QOR_ENTRY(*h, beNiceToDocks),
        QOR_ENTRY(*h, linuxSetFocus),       QOR_ENTRY(*h, linuxOwnerWindowsSetFocus),
        QOR_ENTRY(*h, linuxScreenInit),     QOR_ENTRY(*h, CloseDownClient),
        QOR_ENTRY(*h, dixGetGlyphs),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

TEST_F(QorcWiring, EngineDisplayOpsAreSet) {
    const EngineDisplayOps& d = engineDisplayOps;
    const std::vector<Entry> entries = {
        QOR_ENTRY(d, windowResized),  QOR_ENTRY(d, windowMoved),     QOR_ENTRY(d, windowGotFocus),
        QOR_ENTRY(d, windowClicked),  QOR_ENTRY(d, windowLostFocus), QOR_ENTRY(d, windowMinimized),
        QOR_ENTRY(d, windowRestored), QOR_ENTRY(d, screenChanged),   QOR_ENTRY(d, moveResizeDone),
        QOR_ENTRY(d, windowDestroyed), QOR_ENTRY(d, serverInit),     QOR_ENTRY(d, serverFinish),
        QOR_ENTRY(d, serverShutdown), QOR_ENTRY(d, freeAllResources), QOR_ENTRY(d, limitClients),
        QOR_ENTRY(d, setupWindowMode), QOR_ENTRY(d, freeClient),     QOR_ENTRY(d, configScreenChanged),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

// The settings sub-codes that act in the embedded X server have qorc's entries; the
// root sizes, the depth and the sharing state need none.
TEST_F(QorcWiring, SettingsChangeOpsOfTheEmbeddedServer) {
    const SettingsChangeOps& o = settingsChangeOps;
    const std::vector<Entry> entries = {
        QOR_ENTRY(o, windowMode), QOR_ENTRY(o, rebuild),        QOR_ENTRY(o, rootSize),
        QOR_ENTRY(o, depth),      QOR_ENTRY(o, sharingChanged), QOR_ENTRY(o, desktopLayout),
    };
    EXPECT_EQ(missing(entries), (std::vector<std::string>{"rootSize", "depth", "sharingChanged"}));
    EXPECT_EQ(sizeof(SettingsChangeOps), entries.size() * sizeof(void*));
}

// The entries of a display reached as a client stay null in qorc, whose display is
// its own server; the variant stays zero.  The record's size is checked so that an
// entry added later is placed in one of the two lists.
TEST_F(QorcWiring, HostDisplayEntriesAreNullAndTheVariantIsZero) {
    const EngineDisplayOps& d = engineDisplayOps;
    const std::vector<Entry> entries = {
        QOR_ENTRY(d, prepareDisplay),    QOR_ENTRY(d, setResourceIdMask), QOR_ENTRY(d, displayAlive),
        QOR_ENTRY(d, engineStarted),     QOR_ENTRY(d, flush),             QOR_ENTRY(d, closeDisplay),
        QOR_ENTRY(d, quitGeometry),      QOR_ENTRY(d, applyLocalRecord),  QOR_ENTRY(d, profileReloaded),
        QOR_ENTRY(d, negotiationConfigured), QOR_ENTRY(d, computeRootSizes), QOR_ENTRY(d, fillDeviceFacts),
        QOR_ENTRY(d, traceHostComment),  QOR_ENTRY(d, markDisplayEof),
    };
    EXPECT_EQ(missing(entries).size(), entries.size());
    EXPECT_EQ(sizeof(EngineDisplayOps), (18 + entries.size()) * sizeof(void*));
    for (unsigned code = 0; code < 128; code++) {
        EXPECT_FALSE(engineVariantHas(engineVariant.notifyDropped, code)) << code;
        EXPECT_FALSE(engineVariantHas(engineVariant.signalDropped, code)) << code;
    }
    EXPECT_FALSE(engineVariant.configSignalWithoutScaleMode);
    EXPECT_FALSE(engineVariant.noFlushesCounter);
    EXPECT_FALSE(engineVariant.proxyErrorPolicy);
    EXPECT_FALSE(engineVariant.askOnIdleAbort);
    EXPECT_FALSE(engineVariant.suspendAbortsEngine);
    EXPECT_FALSE(engineVariant.token4EnablesInput);
    EXPECT_FALSE(engineVariant.loadConfigKnownKeysOnly);
}

// The slots of the protocol's handler table that stay empty; every other opcode
// from 1 to 134 has a handler.
const std::set<int> kEmptySlots = {0,  6,  7,  8,  24, 28, 32, 33, 34,  35,  36,  37,  38,  40,  41,  42,  43,
                                   44, 45, 46, 48, 52, 53, 80, 81, 82,  83,  86,  102, 103, 105, 111, 117, 118,
                                   122, 126, 127, 130, 131};

TEST_F(QorcWiring, PlovaHandlerTableHasTheProtocolsSlots) {
    const PlovaHandlerLayer* l = plovaHandlerLayer();
    ASSERT_NE(l, nullptr);
    EXPECT_NE(l->RefreshMarkDirty, nullptr);
    EXPECT_NE(l->doRefresh, nullptr);
    std::vector<int> unfilled, unexpected;
    for (int op = 0; op < PLOVA_VECTOR_SIZE; op++) {
        const bool empty = kEmptySlots.count(op) != 0;
        if (!empty && !l->plovaVector[op]) unfilled.push_back(op);
        if (empty && l->plovaVector[op]) unexpected.push_back(op);
    }
    EXPECT_EQ(unfilled, std::vector<int>{}) << "opcodes without a handler";
    EXPECT_EQ(unexpected, std::vector<int>{}) << "handlers in slots the protocol leaves empty";
}

TEST_F(QorcWiring, TextWindowAndReconnectWindowEntriesAreSet) {
    const EngineGuiCalls& g = engineGuiCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(guiDialogCalls, RunLocalFileEditor),  QOR_ENTRY(g, AutoReconnectDlgCreate),
        QOR_ENTRY(g, AutoReconnectDlgYield),            QOR_ENTRY(g, AutoReconnectDlgSetButtonClose),
        QOR_ENTRY(g, AutoReconnectDlgWaitClose),        QOR_ENTRY(g, AutoReconnectDlgClosed),
        QOR_ENTRY(g, AutoReconnectDlgDestroy),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

// The certificate dialogs, the suspend description, the trace manager's and the
// About box's handlers; the warning's steps in the certificate-failure table, which
// ends the process itself (its exit entry stays null).
TEST_F(QorcWiring, CertificateSuspendTraceAndAboutEntriesAreSet) {
    const GuiDialogCalls& c = guiDialogCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(c, RunCertificateViewDlg), QOR_ENTRY(c, destroyCertificateViewDlg),
        QOR_ENTRY(c, destroyCertificateAcceptDlg), QOR_ENTRY(c, AskSuspendDescription),
        QOR_ENTRY(c, traceManagerInsert), QOR_ENTRY(c, traceManagerStop), QOR_ENTRY(c, traceManagerAnswer),
        QOR_ENTRY(c, traceManagerDestroyed), QOR_ENTRY(c, destroyTraceManager), QOR_ENTRY(c, aboutBoxClicked),
        QOR_ENTRY(c, aboutBoxKey),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
    const SSLCertificateUi* ui = SSLGetCertificateUi();
    ASSERT_NE(ui, nullptr);
    const std::vector<Entry> steps = {
        QOR_ENTRY(*ui, CertificateAcceptDlg), QOR_ENTRY(*ui, create_CertificateAcceptDlg),
        QOR_ENTRY(*ui, setLabelText), QOR_ENTRY(*ui, showDialog), QOR_ENTRY(*ui, GTKwindowMoveToCenter),
        QOR_ENTRY(*ui, setClassHint), QOR_ENTRY(*ui, runDialog), QOR_ENTRY(*ui, destroyDialog),
    };
    EXPECT_EQ(missing(steps), std::vector<std::string>{});
    EXPECT_EQ(ui->exitProcess, nullptr);
}

// The XDMCP chooser and query dialog, the performance panel, and the chooser's
// handler of the main window's "show_xdmcp" signal.
TEST_F(QorcWiring, XdmcpAndPerformancePanelEntriesAreSet) {
    const GuiDialogCalls& d = guiDialogCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(d, clean_up),        QOR_ENTRY(d, xdmcpChooserWindow), QOR_ENTRY(d, RunXDMCPQueryDlg),
        QOR_ENTRY(d, IsWebkitfunctionAvailable), QOR_ENTRY(d, starthtml), QOR_ENTRY(d, perfPanelWindow),
        QOR_ENTRY(d, perfPanelRunScript), QOR_ENTRY(d, perfPanelBuiltinPage),
        QOR_ENTRY(engineGuiCalls, ShowPerfPanel),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
    bool slot = false;
    for (int i = 0; i < 14; i++)
        if (std::string(kMainWndSignals[i]) == "show_xdmcp") slot = mainWndHandlers.signals[i] != nullptr;
    EXPECT_TRUE(slot) << "show_xdmcp";
}

// The print spool's conversation and the download progress window.
TEST_F(QorcWiring, PrintSpoolEntriesAreSet) {
    const GuiDialogCalls& c = guiDialogCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(c, notify_print_files_available), QOR_ENTRY(c, spoolFileRead),
        QOR_ENTRY(c, populate_print_files_list),    QOR_ENTRY(c, getNextFile),
        QOR_ENTRY(c, runProgressDialog),            QOR_ENTRY(c, fileTransferProgress),
        QOR_ENTRY(c, closeProgressDialog),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

// The file-transfer conversation, the state the main window asks about, and the File
// and Print Manager window.
TEST_F(QorcWiring, FileTransferAndManagerEntriesAreSet) {
    const GuiDialogCalls& c = guiDialogCalls;
    const std::vector<Entry> entries = {
        QOR_ENTRY(c, processProxyFTreply),     QOR_ENTRY(c, populate_transfer_files_list),
        QOR_ENTRY(c, ft_status_report),        QOR_ENTRY(c, fileTransferRunning),
        QOR_ENTRY(c, fileTransferHostKnown),   QOR_ENTRY(c, fileTransferClearActive),
        QOR_ENTRY(c, fileTransferForgetRemoteDir), QOR_ENTRY(c, fileTransferSessionEnded),
        QOR_ENTRY(c, expandFTmacro),           QOR_ENTRY(c, runDialog),
        QOR_ENTRY(c, fileTransferWindow),      QOR_ENTRY(c, setFileAndPrintManagerHidden),
    };
    EXPECT_EQ(missing(entries), std::vector<std::string>{});
}

}  // namespace
