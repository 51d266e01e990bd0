// The static extension list and the (empty) table of extension protocol entries.
#pragma once

#include "xserver/include/misc.h"

struct _Private;

typedef void (*InitExtension)(void);

typedef struct {
    InitExtension initFunc;
    const char* name;
    Bool* disablePtr;
} ExtensionModule;

extern ExtensionModule* ExtensionModuleList;
extern int numExtensionModules;
extern Bool noRenderExtension;

// An extension's protocol entry (none registers one in this server).
typedef struct _ExtensionEntry {
    int index;
    void (*CloseDown)(struct _ExtensionEntry* extension);
    const char* name;
    int num_aliases;
    const char** aliases;
    struct _Private* devPrivates;
} ExtensionEntry;
extern ExtensionEntry** extensions;
extern int NumExtensions;

// Appends modules to the static list (on allocation failure nothing is added).
void LoadExtensionList(const ExtensionModule ext[], int size, Bool builtin);
// Builds the static list once per process: the one "RENDER" entry.
void AddStaticExtensions(void);
// Runs every enabled module's init function (each finish of a server start).
void InitExtensions(void);
void CloseDownExtensions(void);

// The RENDER extension's start-up.
void RenderExtensionInit(void);
