/*
 * Holds the shutdown callback table; a callback left null is skipped.
 */
#include "proxy/display/shutdown_steps.h"

namespace qorx {

HostShutdownSteps hostShutdownSteps{};

void runHostShutdownSteps() {
    if (hostShutdownSteps.releaseDevices) hostShutdownSteps.releaseDevices();
}

}  // namespace qorx
