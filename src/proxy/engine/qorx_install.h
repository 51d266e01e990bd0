// The one installer of qorcx's engine parts: fills the engine's seams (the display
// operations, the engine variant, the session calls of the GUI) with qorcx's
// entries.  Called once at start-up, before the first engine start.
#pragma once

namespace qorx {

void qorxEngineInstall();

}  // namespace qorx
