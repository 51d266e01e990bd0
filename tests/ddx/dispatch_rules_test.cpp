// The dispatcher's rules through plovaDispatchBatch with the real table: which
// batches mark the screen dirty, the bundle slot and the empty ones.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ddx/ddx_install.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/session_handlers.h"
#include "engine/settings_handlers.h"
#include "engine/read_thread.h"
#include "support/plova_dispatch.h"
#include "support/plova_requests.h"
#include "xserver/include/ddx_hooks.h"

namespace {

namespace pl = qortest::plova;

// Checks which packet batches mark the screen dirty and which results they report, then what
// ddxInstall puts in place. The first test counts marks in this global through a handler layer of
// its own and reads the reports back from a recording connection. Both tests change process-wide
// tables and take their handler layer out at the end.
int dirty = 0;
void markDirty() { dirty++; }

TEST(DispatchRules, OnlyBatchesWithADrawingOpcodeMarkTheScreenDirty) {
    // A copy, so the shared layer keeps its own RefreshMarkDirty. Its address is installed, so it
    // must stay alive until the layer is taken out at the end of the test.
    PlovaHandlerLayer layer = ddxHandlerLayer();
    layer.RefreshMarkDirty = markDirty;
    plovaInstallHandlerLayer(&layer);
    qortest::RecordingPio pio;
    const struct {
        const char* name;
        std::vector<pl::Packet> batch;
        int marks;
        std::vector<int> results;  // the reports, in order
    } rows[] = {
        {"empty slot 24 alone", {pl::empty(24)}, 1, {1}},
        {"session messages 47 and 133", {pl::errorMessage(0, 3, ""), pl::sessionStatus(1, 2, "s")}, 0, {}},
        {"a fixed answer that is no drawing", {pl::empty(31), pl::empty(69)}, 0, {}},
        {"a refused drawing opcode still marks", {pl::empty(100), pl::empty(47)}, 1, {17, 16}},
        {"the bundle slot", {pl::empty(90)}, 0, {17}},
        {"past the table", {pl::empty(135), pl::empty(255), pl::empty(0)}, 0, {1, 1, 1}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dirty = 0;
        pio.requests.clear();
        // The whole row goes out as one batch, and marks are counted per batch: opcodes 100 and 47
        // together give two reports but a single mark.
        qortest::dispatchPackets(pio.pio(), row.batch);
        EXPECT_EQ(dirty, row.marks);
        std::vector<int> results;
        for (const auto& r : pio.requests) {
            qortest::ErrorReport e;
            // Each recorded request has to parse as an error report, so a request of another kind
            // fails the row.
            ASSERT_TRUE(qortest::parseErrorReport(r, &e));
            results.push_back(e.result);
        }
        EXPECT_EQ(results, row.results);
    }
    qortest::drainSignals();
    plovaInstallHandlerLayer(nullptr);
}

TEST(DispatchRules, TheInstallerPutsTheTableAndTheClientCloseInPlace) {
    // Both tables are copied by value before ddxInstall writes its entries into them, and are
    // assigned back at the end.
    const EngineDisplayOps savedOps = engineDisplayOps;
    const SettingsChangeOps savedSettings = settingsChangeOps;
    ddxInstall();
    EXPECT_EQ(plovaHandlerLayer(), &ddxHandlerLayer());
    ASSERT_NE(ddxHooks(), nullptr);
    EXPECT_EQ(ddxHooks()->CloseDownClient, CloseDownClient);
    // The layer fills exactly the table's slots (each through the step that names the
    // request to the pixel budget).
    for (int op = 0; op < PLOVA_VECTOR_SIZE; op++)
        EXPECT_EQ(ddxHandlerLayer().plovaVector[op] != nullptr, plovaVector[op] != nullptr) << op;
    EXPECT_EQ(plovaVector[0], nullptr);
    // The engine's own slots are taken as they are.
    for (const PlovaSlot& slot : kPlovaSessionSlots) EXPECT_EQ(plovaVector[slot.opcode], slot.proc) << slot.opcode;
    // So are qorc's entries of the shared handlers.
    EXPECT_EQ(engineDisplayOps.freeClient, ddxFreeClient);
    EXPECT_NE(engineDisplayOps.configScreenChanged, nullptr);
    EXPECT_NE(settingsChangeOps.windowMode, nullptr);
    EXPECT_NE(settingsChangeOps.rebuild, nullptr);
    EXPECT_NE(settingsChangeOps.desktopLayout, nullptr);
    EXPECT_EQ(settingsChangeOps.rootSize, nullptr);
    EXPECT_EQ(settingsChangeOps.depth, nullptr);
    EXPECT_EQ(settingsChangeOps.sharingChanged, nullptr);
    engineDisplayOps = savedOps;
    settingsChangeOps = savedSettings;
    plovaInstallHandlerLayer(nullptr);
    ddxInstallHooks(nullptr);
}

}  // namespace
