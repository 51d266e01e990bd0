// The installer of qorc's X start-up target: fills the engine's display side
// (EngineDisplayOps) with the embedded X server's entries.  Called once at start-up,
// before the engine starts.
#pragma once

#include <cstdint>

#include "engine/pio.h"

void xstartInstall();
// The X server entries alone (serverInit, serverFinish, serverShutdown,
// freeAllResources); xstartInstall calls it.
void xstartInstallServer();

// The local window events applied to the embedded X server (engine thread).
void xstartWindowResized(PioPtr pio, uint32_t window, int32_t x, int32_t y, int32_t width, int32_t height);
void xstartWindowLostFocus(PioPtr pio, uint32_t window);
void xstartWindowMinimized(PioPtr pio, uint32_t window);
void xstartScreenChanged(PioPtr pio);
void xstartMoveResizeDone(PioPtr pio, uint32_t window);
void xstartWindowDestroyed(PioPtr pio, uint32_t window);
