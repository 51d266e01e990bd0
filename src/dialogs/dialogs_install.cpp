#include "dialogs/dialogs_install.h"

#include "dialogs/auto_reconnect.h"
#include "dialogs/file_editor.h"
#include "engine/gui_calls.h"
#include "gui/dialog_calls.h"

namespace {

// The session window's call has no parent: the log's copy opens on its own.
void runLocalFileEditorCall(const char* path) { RunLocalFileEditor(nullptr, path); }

}  // namespace

void dialogsInstall() {
    guiDialogCalls.RunLocalFileEditor = runLocalFileEditorCall;
    engineGuiCalls.AutoReconnectDlgCreate = AutoReconnectDlgCreate;
    engineGuiCalls.AutoReconnectDlgYield = AutoReconnectDlgYield;
    engineGuiCalls.AutoReconnectDlgSetButtonClose = AutoReconnectDlgSetButtonClose;
    engineGuiCalls.AutoReconnectDlgWaitClose = AutoReconnectDlgWaitClose;
    engineGuiCalls.AutoReconnectDlgClosed = AutoReconnectDlgClosed;
    engineGuiCalls.AutoReconnectDlgDestroy = AutoReconnectDlgDestroy;
}
