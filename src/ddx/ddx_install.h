// The installer of qorc's device layer: puts the Plova handler table in the engine's
// dispatch (plovaInstallHandlerLayer) and fills the X core's DdxHooks entries that
// this layer implements.  Called once at start-up, before the engine starts.
#pragma once

void ddxInstall();

// The entries of the engine's shared handlers that act in qorc's X server: the close
// of a client slot and the screen change of a new configuration (engineDisplayOps),
// and the settings sub-codes (settingsChangeOps).  Part of ddxInstall; tests that
// install the handler layer alone call it.
void ddxInstallSessionEntries();
