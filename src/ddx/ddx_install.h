// The installer of qorc's device layer: puts the Plova handler table in the engine's
// dispatch (plovaInstallHandlerLayer) and fills the X core's DdxHooks entries that
// this layer implements.  Called once at start-up, before the engine starts.
#pragma once

void ddxInstall();
