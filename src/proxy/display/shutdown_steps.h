// What the engine's shutdown releases of the layers above the host display (which
// this layer cannot reach): filled by qorxEngineInstall.
//
// Threads: called by the thread that ends the engine, once the engine thread is gone.
#pragma once

namespace qorx {

struct HostShutdownSteps {
    // Destroys the redirected devices still open, as the server's destroy would.
    void (*releaseDevices)();
};

extern HostShutdownSteps hostShutdownSteps;

// Runs the filled steps.
void runHostShutdownSteps();

}  // namespace qorx
