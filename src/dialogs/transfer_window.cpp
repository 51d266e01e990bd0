#include "dialogs/transfer_window.h"

#include <unistd.h>

#include "dialogs/transfer_files.h"
#include "foundation/log.h"

GtkWidget* runDialog(GtkWidget*) {
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: the window is not available\n");
    return nullptr;
}

void updateDirList(int) {}

int populateLocalList() { return 1; }

int populateList() {
    // No list store to fill: the collected entries are let go as a filled list would.
    transferFileListClear(&filesList);
    return 1;
}

void doTransferFromRemote() {}
void doTransferToRemote() {}

void open_file(const char* path) { KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: cannot open %s here\n", path ? path : ""); }

void print_file(const char* path, int bTemp) {
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File and Print Manager: cannot print %s here\n", path ? path : "");
    if (bTemp && path) unlink(path);
}
