// qorcx's start-up wiring: after its installers have run the GUI is the proxy build's,
// the session-window entries that only a GUI showing the session's windows offers
// (the window registry, the window API, the root sizes, the window-mode queries, the
// local clipboard) are null while the common ones are set, and the engine's seams
// carry qorcx's host-display entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/qorcx/install_layers.h"
#include "engine/engine_display.h"
#include "engine/gui_calls.h"
#include "engine/session_calls.h"
#include "gui/title_macros.h"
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

class QorcxWiring : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qorcxInstallLayers(); }
};

TEST_F(QorcxWiring, TheGuiIsTheProxyBuildsWithoutTheSessionWindowEntries) {
    EXPECT_EQ(guiProxyBuild, 1);
    const EngineGuiCalls& g = engineGuiCalls;
    const std::vector<Entry> windowEntries = {
        QOR_ENTRY(g, DestroyQORObject),       QOR_ENTRY(g, InitQORObject),
        QOR_ENTRY(g, SwitchScaleMode),        QOR_ENTRY(g, qorgtkSetRootSize),
        QOR_ENTRY(g, qorgtkGetRootSize),      QOR_ENTRY(g, qorgtkIsFullScreen),
        QOR_ENTRY(g, getScalingMode),         QOR_ENTRY(g, engineIsMultipleWindowMode),
        QOR_ENTRY(g, copyDataToDesktop),      QOR_ENTRY(g, qorgtkGetWindowCaptionHeight),
        QOR_ENTRY(g, qorgtkGetWindowContentWidth), QOR_ENTRY(g, qorgtkGetWindowContentHeight),
    };
    EXPECT_EQ(namesWhere(windowEntries, true), std::vector<std::string>{});
    const std::vector<Entry> common = {
        QOR_ENTRY(g, RunMain),          QOR_ENTRY(g, ShowMessage),         QOR_ENTRY(g, getDesktopTitle),
        QOR_ENTRY(g, setShareStatus),   QOR_ENTRY(g, CreateToolBarWindow), QOR_ENTRY(g, initialUpdate),
        QOR_ENTRY(g, RunEntryDlg),      QOR_ENTRY(g, getUsernameAndPassword),
        QOR_ENTRY(g, AutoReconnectDlgCreate), QOR_ENTRY(g, add_pixmap_directory),
    };
    EXPECT_EQ(namesWhere(common, false), std::vector<std::string>{});
}

TEST_F(QorcxWiring, TheEngineSeamsCarryTheHostDisplayEntries) {
    const EngineDisplayOps& d = engineDisplayOps;
    const std::vector<Entry> entries = {
        QOR_ENTRY(d, serverInit),       QOR_ENTRY(d, prepareDisplay),  QOR_ENTRY(d, displayAlive),
        QOR_ENTRY(d, closeDisplay),     QOR_ENTRY(d, freeAllResources), QOR_ENTRY(d, serverShutdown),
        QOR_ENTRY(d, computeRootSizes), QOR_ENTRY(d, fillDeviceFacts), QOR_ENTRY(d, profileReloaded),
    };
    EXPECT_EQ(namesWhere(entries, false), std::vector<std::string>{});
    EXPECT_NE(guiSessionCalls.qorSendControlAltDelete, nullptr);
}

TEST(QorcxProgramRecord, ForcesX11AndReadsTheKerberosLibraries) {
    EXPECT_TRUE(qorx::kQorcxProgram.forceX11Backend);
    EXPECT_TRUE(qorx::kQorcxProgram.kerberosFromSettings);
    EXPECT_FALSE(kQorcProgram.forceX11Backend);
    EXPECT_FALSE(kQorcProgram.kerberosFromSettings);
}

}  // namespace
