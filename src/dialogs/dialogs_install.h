// The dialogs' installer, called once by the program's start-up wiring after the
// session window's.  It puts the dialogs that exist into the two records that call
// up into them: guiDialogCalls (the session window's calls, gui/dialog_calls.h) and
// engineGuiCalls (the engine's, engine/gui_calls.h).  Entries of dialogs not built
// yet stay null: the session window's calls then reach their stand-ins, and the
// engine's do what their null entries describe.
#pragma once

void dialogsInstall();
