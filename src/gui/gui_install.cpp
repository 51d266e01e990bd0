#include "gui/gui_install.h"

#include "engine/gui_calls.h"

// The signal pump is reached through the client main's timeout, not through a
// record; the entries of the GUI's later parts (message boxes, titles, the window
// API, root sizes, the sharing state) are filled here as they are built.
void guiInstall() {}
