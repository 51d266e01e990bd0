#include "dialogs/dialogs_install.h"

#include "dialogs/entry_dlg.h"
#include "dialogs/startup_prompt.h"
#include "engine/gui_calls.h"
#include "gui/dialog_calls.h"

void dialogsInstall() {
    // The server's prompts over the main window.
    guiDialogCalls.RunStartupPrompt = RunStartupPrompt;
    // The proxy credential prompt and the session-unlock prompt of the engine.
    engineGuiCalls.RunEntryDlg = RunEntryDlg;
    engineGuiCalls.getUsernameAndPassword = getUsernameAndPassword;
}
