// The static extension list (one entry, "RENDER") and the table of extension
// protocol entries, which stays empty in this server.
#include <cstdlib>
#include <cstring>

#include "xserver/include/extension.h"
#include "xserver/include/os.h"

// Keeps a growable array of extension modules, runs the init functions of those not disabled, and
// tears down the registered extension entries at close. InitExtensions fills the array on its
// first call only, while CloseDownExtensions frees the entries and leaves the module array for the
// next InitExtensions.
ExtensionModule* ExtensionModuleList = nullptr;
int numExtensionModules = 0;
Bool noRenderExtension = FALSE;
ExtensionEntry** extensions = nullptr;
int NumExtensions = 0;

void LoadExtensionList(const ExtensionModule ext[], int size, Bool) {
    ExtensionModule* grown = static_cast<ExtensionModule*>(
        xreallocarray(ExtensionModuleList, size_t(numExtensionModules) + size_t(size), sizeof(ExtensionModule)));
    if (!grown) return;  // the old list is kept
    ExtensionModuleList = grown;
    // Modules are copied, but disablePtr still points at the live flag, so InitExtensions sees a
    // value set after loading.
    for (int i = 0; i < size; i++) ExtensionModuleList[numExtensionModules++] = ext[i];
}

void AddStaticExtensions(void) {
    static bool listInitialised = false;
    // Without this guard a second InitExtensions would append RENDER again and initialise it
    // twice.
    if (listInitialised) return;
    listInitialised = true;
    static const ExtensionModule staticExtensions[] = {
        {RenderExtensionInit, "RENDER", &noRenderExtension},
    };
    LoadExtensionList(staticExtensions, int(sizeof staticExtensions / sizeof staticExtensions[0]), TRUE);
}

void InitExtensions(void) {
    AddStaticExtensions();
    for (int i = 0; i < numExtensionModules; i++) {
        const ExtensionModule& ext = ExtensionModuleList[i];
        if (ext.initFunc && (!ext.disablePtr || !*ext.disablePtr)) ext.initFunc();
    }
}

void CloseDownExtensions(void) {
    // Runs from the last slot to the first and lowers the count after each CloseDown, so the table
    // never counts a freed entry.
    for (int i = NumExtensions - 1; i >= 0; i--) {
        ExtensionEntry* e = extensions[i];
        if (e->CloseDown) e->CloseDown(e);
        NumExtensions = i;
        free(const_cast<char*>(e->name));
        for (int j = e->num_aliases; --j >= 0;) free(const_cast<char*>(e->aliases[j]));
        free(e->aliases);
        free(e->devPrivates);
        free(e);
    }
    free(extensions);
    extensions = nullptr;
    NumExtensions = 0;
}
