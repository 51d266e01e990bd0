// The selection bridge's place in qorcx: what the installer fills (the host event
// codes, the input handlers' entries, slot 70), and the slot-70 messages too short
// to carry their head, which change nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine_display.h"
#include "engine/engine_variant.h"
#include "engine/plova_handlers.h"
#include "proxy/bridge/selection.h"
#include "proxy/display/bridge_calls.h"
#include "proxy/display/host_state.h"
#include "proxy/engine/qorx_handlers.h"
#include "proxy/engine/qorx_install.h"
#include "support/plova_dispatch.h"

namespace {

TEST(SelectionBridgeInstall, FillsTheHostEventsTheInputEntriesAndSlot70) {
    // The install writes process-wide tables, so copies are taken first and put back at the end;
    // otherwise later tests in the same process would run with this test's entries.
    const EngineDisplayOps savedOps = engineDisplayOps;
    const EngineVariant savedVariant = engineVariant;
    const qorx::HostBridgeCalls savedCalls = qorx::hostBridgeCalls;
    qorx::XioEventHandler savedTable[qorx::kHostEventSlots];
    memcpy(savedTable, qorx::hostEventTable, sizeof savedTable);
    qorx::qorxEngineInstall();
    // In the X protocol these are PropertyNotify, SelectionClear, SelectionRequest and
    // SelectionNotify. The checks are EXPECT, not ASSERT, so a failed one still lets the restoring
    // below run.
    for (int code : {28, 29, 30, 31}) EXPECT_NE(qorx::hostEventTable[code], nullptr) << code;
    const qorx::HostBridgeCalls& c = qorx::hostBridgeCalls;
    EXPECT_NE(c.convertSelection, nullptr);
    EXPECT_NE(c.ownsSelection, nullptr);
    EXPECT_NE(c.clearLastSync, nullptr);
    EXPECT_NE(c.readDumpMask, nullptr);
    EXPECT_NE(c.windowDestroyed, nullptr);
    EXPECT_NE(c.selectionPropertyNotify, nullptr);
    EXPECT_NE(qorx::qorxHandlerLayer().plovaVector[70], nullptr);
    // The handler layer has no saved copy: it is set to null, whatever was there before.
    plovaInstallHandlerLayer(nullptr);
    engineDisplayOps = savedOps;
    engineVariant = savedVariant;
    qorx::hostBridgeCalls = savedCalls;
    memcpy(qorx::hostEventTable, savedTable, sizeof savedTable);
}

TEST(SelectionBridgeSlot70, ShortMessagesAnswerZeroAndChangeNothing) {
    qortest::RecordingPio pio;
    // The checks in the loop need a bridge that owns and collects nothing, whatever ran before.
    qorx::releaseSelectionBridge();
    const uint8_t bytes[3] = {1, 4, 1};
    // The lengths passed are 0, 1 and 2, so the third byte is never part of a message.
    for (uint32_t n = 0; n < 3; n++) {
        EXPECT_EQ(qorx::plXSelectionData(pio.pio(), bytes, n), 0);
        EXPECT_FALSE(qorx::_plsel.owned);
        EXPECT_EQ(qorx::_plsel.collecting, nullptr);
    }
    // Length 10 is not one of the short ones above, so here the null pointer itself must give 0.
    EXPECT_EQ(qorx::plXSelectionData(pio.pio(), nullptr, 10), 0);
    // The recorder has seen all four calls, the null one included.
    EXPECT_TRUE(pio.requests.empty());
    qorx::releaseSelectionBridge();
}

}  // namespace
