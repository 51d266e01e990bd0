// The session window's installer: fills the session window's entries of the engine's
// call records before the engine starts (the client main calls it once, with the
// other layers' installers).
#pragma once

void guiInstall();
