// The installer of the input target: puts its entries into the records through which
// the layers above call it (GuiSessionCalls for the GUI).  Called once at start-up,
// before the engine starts.
#pragma once

void inputInstall();
