// Ctrl+Alt+Delete from the GUI thread while the engine thread keeps writing its own
// requests to the same connection: the six key requests arrive whole and in their
// order among the engine's, which keep theirs; with input off none arrives.
#include <gtest/gtest.h>

#include "engine/input_requests.h"
#include "support/control_alt_delete_rig.h"

namespace {

TEST(ControlAltDeleteThreads, WholeKeysInOrderBetweenTheEngineThreadsWrites) {
    qortest::checkControlAltDeleteUnderFlood(qorSendControlAltDelete);
}

}  // namespace
