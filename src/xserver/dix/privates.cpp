// Private storage keys, sets and areas.
#include "xserver/include/privates.h"

#include <cstdlib>
#include <cstring>

#include "xserver/include/colormapst.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/extension.h"
#include "xserver/include/os.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

// Keeps, for each private type, a list of registered keys and the number of bytes they take, which
// is also the offset the next key gets. Registration raises that total, and object allocation
// reads it to size the area behind or beside each object. Registering a key for a type with a
// function in allocated_early first runs that function over the objects that exist. Each screen
// has sets of its own that grow in step with the global ones and can hold further keys above them.
// dixResetPrivates empties the global sets so that their keys can be registered afresh.
DevPrivateSetRec global_keys[PRIVATE_LAST];

// Types whose keys also count under type 0 (their keys of type 0 lie at offset 0).
const Bool xselinux_private[PRIVATE_LAST] = {
    FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, FALSE,
};
const Bool screen_specific_private[PRIVATE_LAST] = {
    FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE,
};
const char* const key_names[PRIVATE_LAST] = {
    "XSELINUX", "SCREEN", "EXTENSION", "COLORMAP", "DEVICE", "CLIENT", "PROPERTY", "SELECTION", "WINDOW", "PIXMAP",
    "GC", "CURSOR", "CURSOR_BITS", "DBE_WINDOW", "DAMAGE", "GLYPH", "GLYPHSET", "PICTURE", "SYNC_FENCE",
};

PrivatesReallocProc reallocProc = realloc;

// Keeps key offsets multiples of 8: size 1 gives 8 and size 12 gives 16. A size of 0 still takes 8
// bytes.
inline unsigned roundedSize(unsigned size) { return size ? (size + 7u) & ~7u : 8u; }

typedef Bool (*FixupFunc)(PrivatePtr* privates, int offset, unsigned bytes);

// Appends zeroed room for a new key: with old_offset 16 and bytes 8 the area becomes 24 bytes and
// bytes 16 to 23 are cleared. On failure *privates still points to the old block.
Bool dixReallocPrivates(PrivatePtr* privates, int old_offset, unsigned bytes) {
    const size_t newSize = size_t(old_offset) + bytes;
    void* p = reallocProc(*privates, newSize);
    if (!p) return FALSE;
    memset(static_cast<char*>(p) + old_offset, 0, bytes);
    *privates = static_cast<PrivatePtr>(p);
    return TRUE;
}

// Opens a zeroed gap at the front. new_offset is the total after growth, so a total raised from 24
// to 32 moves 24 bytes up by 8. The area must already have been lengthened by dixReallocPrivates.
Bool dixMovePrivates(PrivatePtr* privates, int new_offset, unsigned bytes) {
    char* p = reinterpret_cast<char*>(*privates);
    memmove(p + bytes, p, size_t(new_offset) - bytes);
    memset(p, 0, bytes);
    return TRUE;
}

Bool fixupOneScreen(ScreenPtr pScreen, FixupFunc fixup, unsigned bytes) {
    const int size = int(global_keys[PRIVATE_SCREEN].offset);
    // The old base as a number: once realloc has moved the block, pointers into the
    // old one may not be compared.
    const uintptr_t oldBase = reinterpret_cast<uintptr_t>(pScreen->devPrivates);
    if (!fixup(&pScreen->devPrivates, size, bytes)) return FALSE;
    uintptr_t newBase = reinterpret_cast<uintptr_t>(pScreen->devPrivates);
    // A move leaves the block in place but shifts its contents, so a key once at oldBase + 16 now
    // lies at oldBase + 16 + bytes.
    if (fixup == dixMovePrivates) newBase += bytes;
    if (newBase == oldBase) return TRUE;
    // Screen-specific keys may live inside the screen's own private area: move their
    // links (list heads and next pointers alike) with it.
    for (int type = PRIVATE_XSELINUX; type < PRIVATE_LAST; type++) {
        DevPrivateKey* keyp = &pScreen->screenSpecificPrivates[type].key;
        while (*keyp) {
            const uintptr_t k = reinterpret_cast<uintptr_t>(*keyp);
            if (k >= oldBase && k < oldBase + uintptr_t(size))
                *keyp = reinterpret_cast<DevPrivateKey>(k - oldBase + newBase);
            // The link is followed at the key's new address, since its old place has been freed or
            // shifted.
            keyp = &(*keyp)->next;
        }
    }
    return TRUE;
}

Bool fixupScreens(FixupFunc fixup, unsigned bytes) {
    for (int s = 0; s < screenInfo.numScreens; s++) {
        if (!fixupOneScreen(screenInfo.screens[s], fixup, bytes)) return FALSE;
    }
    for (int s = 0; s < screenInfo.numGPUScreens; s++) {
        if (!fixupOneScreen(screenInfo.gpuscreens[s], fixup, bytes)) return FALSE;
    }
    return TRUE;
}

Bool fixupServerClient(FixupFunc fixup, unsigned bytes) {
    if (serverClient) return fixup(&serverClient->devPrivates, int(global_keys[PRIVATE_CLIENT].offset), bytes);
    return TRUE;
}

Bool fixupExtensions(FixupFunc fixup, unsigned bytes) {
    for (int i = 0; i < NumExtensions; i++) {
        if (!fixup(&extensions[i]->devPrivates, int(global_keys[PRIVATE_EXTENSION].offset), bytes)) return FALSE;
    }
    return TRUE;
}

// The default colormap of each screen holds a separate area (the other colormaps take
// theirs with the record).
Bool fixupDefaultColormaps(FixupFunc fixup, unsigned bytes) {
    for (int s = 0; s < screenInfo.numScreens; s++) {
        ScreenPtr pScreen = screenInfo.screens[s];
        void* found = nullptr;
        if (!pScreen->defColormap ||
            dixLookupResourceByType(&found, pScreen->defColormap, RT_COLORMAP, serverClient, DixReadAccess) != Success)
            continue;
        ColormapPtr pmap = static_cast<ColormapPtr>(found);
        if (!fixup(&pmap->devPrivates, int(global_keys[PRIVATE_COLORMAP].offset), bytes)) return FALSE;
    }
    return TRUE;
}

Bool fixupDevices(FixupFunc, unsigned) { return TRUE; }

typedef Bool (*FixupProc)(FixupFunc fixup, unsigned bytes);
// A null entry means that objects of the type are not lengthened later, so its keys must be
// registered before the first such object is created. Type 0 has no entry because its registration
// walks the other types.
const FixupProc allocated_early[PRIVATE_LAST] = {
    nullptr, fixupScreens, fixupExtensions, fixupDefaultColormaps, fixupDevices, fixupServerClient,
};

void grow_private_set(DevPrivateSetPtr set, unsigned bytes) {
    for (DevPrivateKey k = set->key; k; k = k->next) k->offset += int(bytes);
    set->offset += bytes;
}

// Keeps screen-specific keys above the global ones. Say the global total is 16 and one screen key
// sits at 16, with a screen total of 24: a new global key of 8 bytes takes 16, the screen key
// moves to 24 and the screen total becomes 32.
void grow_screen_specific_set(DevPrivateType type, unsigned bytes) {
    for (int s = 0; s < screenInfo.numScreens; s++)
        grow_private_set(&screenInfo.screens[s]->screenSpecificPrivates[type], bytes);
    for (int s = 0; s < screenInfo.numGPUScreens; s++)
        grow_private_set(&screenInfo.gpuscreens[s]->screenSpecificPrivates[type], bytes);
}

}  // namespace

void dixSetPrivatesRealloc(PrivatesReallocProc proc) { reallocProc = proc ? proc : realloc; }

Bool dixRegisterPrivateKey(DevPrivateKey key, DevPrivateType type, unsigned size) {
    if (key->initialized) return TRUE;
    const unsigned bytes = roundedSize(size);
    int offset;
    if (type == PRIVATE_XSELINUX) {
        // Keys of type 0 sit at offset 0 of every type allocated early: lengthen the
        // areas that exist, move every key of those types up, then shift the data.
        for (int t = PRIVATE_XSELINUX; t < PRIVATE_LAST; t++) {
            // This pass can fail, so it runs before any offset changes.
            if (xselinux_private[t] && allocated_early[t] && !allocated_early[t](dixReallocPrivates, bytes))
                return FALSE;
        }
        for (int t = PRIVATE_XSELINUX; t < PRIVATE_LAST; t++) {
            if (!xselinux_private[t]) continue;
            grow_private_set(&global_keys[t], bytes);
            grow_screen_specific_set(DevPrivateType(t), bytes);
            // The set must have grown first, because the fixups pass its offset to dixMovePrivates
            // as the new total.
            if (allocated_early[t]) allocated_early[t](dixMovePrivates, bytes);
        }
        offset = 0;
    } else {
        if (allocated_early[type] && !allocated_early[type](dixReallocPrivates, bytes)) return FALSE;
        // The key takes the old total: with a total of 16, a key of size 12 gets offset 16 and the
        // total becomes 32.
        offset = int(global_keys[type].offset);
        global_keys[type].offset += bytes;
        grow_screen_specific_set(type, bytes);
    }
    key->offset = offset;
    key->size = int(size);
    key->initialized = TRUE;
    key->type = type;
    key->allocated = FALSE;
    // The caller's own key is linked, not a copy, so it must stay valid until dixResetPrivates has
    // run.
    key->next = global_keys[type].key;
    global_keys[type].key = key;
    return TRUE;
}

Bool dixRegisterScreenSpecificPrivateKey(ScreenPtr pScreen, DevPrivateKey key, DevPrivateType type, unsigned size) {
    if (!screen_specific_private[type])
        FatalError("Attempt to allocate screen-specific private storage for type %s\n", key_names[type]);
    if (key->initialized) return TRUE;
    const unsigned bytes = roundedSize(size);
    DevPrivateSetPtr set = &pScreen->screenSpecificPrivates[type];
    // Only this screen's total rises; the global total and the other screens stay as they are.
    key->offset = int(set->offset);
    set->offset += bytes;
    key->size = int(size);
    key->initialized = TRUE;
    key->type = type;
    key->allocated = FALSE;
    key->next = set->key;
    set->key = key;
    return TRUE;
}

// Starts the screen's totals at the global ones, so its own keys land above them. Call it before
// the screen's first key is registered, since it would otherwise set a total back below keys in
// use.
void dixInitScreenSpecificPrivates(ScreenPtr pScreen) {
    for (int t = PRIVATE_XSELINUX; t < PRIVATE_LAST; t++) {
        pScreen->screenSpecificPrivates[t].offset = global_keys[t].offset;
    }
}

int dixPrivatesSize(DevPrivateType type) { return int(global_keys[type].offset); }

int dixScreenSpecificPrivatesSize(ScreenPtr pScreen, DevPrivateType type) {
    if (screen_specific_private[type] && pScreen) return int(pScreen->screenSpecificPrivates[type].offset);
    return int(global_keys[type].offset);
}

// addr must have room for the type's global total; with no keys registered the stored pointer is
// null whatever addr was.
void _dixInitPrivates(PrivatePtr* privates, void* addr, DevPrivateType type) {
    const unsigned size = global_keys[type].offset;
    global_keys[type].created++;
    if (xselinux_private[type]) global_keys[PRIVATE_XSELINUX].created++;
    if (!size) addr = nullptr;
    else memset(addr, 0, size);
    *privates = static_cast<PrivatePtr>(addr);
}

void _dixInitScreenPrivates(ScreenPtr pScreen, PrivatePtr* privates, void* addr, DevPrivateType type) {
    const int size = dixScreenSpecificPrivatesSize(pScreen, type);
    if (pScreen) pScreen->screenSpecificPrivates[type].created++;
    global_keys[type].created++;
    if (xselinux_private[type]) global_keys[PRIVATE_XSELINUX].created++;
    if (!size) addr = nullptr;
    else memset(addr, 0, size_t(size));
    *privates = static_cast<PrivatePtr>(addr);
}

void _dixFiniPrivates(PrivatePtr, DevPrivateType type) {
    global_keys[type].created--;
    if (xselinux_private[type]) global_keys[PRIVATE_XSELINUX].created--;
}

// Puts object and area in one block, with the area on an 8-byte boundary: a baseSize of 100 is
// rounded to 104, and 24 bytes of privates make a block of 128.
void* _dixAllocateObjectWithPrivates(unsigned baseSize, unsigned clear, unsigned offset, DevPrivateType type) {
    const size_t base = (size_t(baseSize) + 7u) & ~size_t(7);
    char* object = static_cast<char*>(malloc(base + global_keys[type].offset));
    if (!object) return nullptr;
    // Clearing comes before _dixInitPrivates, which stores the area's pointer in the object; the
    // other order would wipe it when offset lies below clear.
    memset(object, 0, clear);
    _dixInitPrivates(reinterpret_cast<PrivatePtr*>(object + offset), object + base, type);
    return object;
}

void* _dixAllocateScreenObjectWithPrivates(ScreenPtr pScreen, unsigned baseSize, unsigned clear, unsigned offset,
                                           DevPrivateType type) {
    const size_t base = (size_t(baseSize) + 7u) & ~size_t(7);
    const size_t privSize = size_t(dixScreenSpecificPrivatesSize(pScreen, type));
    char* object = static_cast<char*>(malloc(base + privSize));
    if (!object) return nullptr;
    memset(object, 0, clear);
    _dixInitScreenPrivates(pScreen, reinterpret_cast<PrivatePtr*>(object + offset), object + base, type);
    return object;
}

void _dixFreeObjectWithPrivates(void* object, PrivatePtr privates, DevPrivateType type) {
    _dixFiniPrivates(privates, type);
    // The area is part of the object's block, so this releases both.
    free(object);
}

// For objects that hold their area apart from the record. With no keys it succeeds with a null
// pointer and still counts as an allocation.
Bool dixAllocatePrivates(PrivatePtr* privates, DevPrivateType type) {
    const unsigned size = global_keys[type].offset;
    void* p = nullptr;
    if (size) {
        p = malloc(size);
        if (!p) return FALSE;
    }
    _dixInitPrivates(privates, p, type);
    global_keys[type].allocated++;
    return TRUE;
}

void dixFreePrivates(PrivatePtr privates, DevPrivateType type) {
    _dixFiniPrivates(privates, type);
    global_keys[type].allocated--;
    free(privates);
}

void dixPrivateUsage(void) {
    int objects = 0, bytes = 0, alloc = 0;
    // Type 0 is left out because its count repeats objects of other types.
    for (int t = PRIVATE_XSELINUX + 1; t < PRIVATE_LAST; t++) {
        if (!global_keys[t].offset) continue;
        objects += global_keys[t].created;
        // Uses the global total, so bytes of screen-specific keys are not counted.
        bytes += global_keys[t].created * int(global_keys[t].offset);
        alloc += global_keys[t].allocated;
        ErrorF("%s: %d objects of %d bytes = %d total bytes %d private allocs\n", key_names[t], global_keys[t].created,
               int(global_keys[t].offset), global_keys[t].created * int(global_keys[t].offset), global_keys[t].allocated);
    }
    ErrorF("TOTAL: %d objects, %d bytes, %d allocs\n", objects, bytes, alloc);
}

void dixResetPrivates(void) {
    for (int t = PRIVATE_XSELINUX; t < PRIVATE_LAST; t++) {
        for (DevPrivateKey key = global_keys[t].key, next; key; key = next) {
            next = key->next;
            key->offset = 0;
            // Lets the same key be registered again.
            key->initialized = FALSE;
            key->size = 0;
            key->type = PRIVATE_XSELINUX;
            if (key->allocated) free(key);
        }
        // Type 0 only sums the early types' objects, which are reported by their own
        // names.
        if (t != PRIVATE_XSELINUX && global_keys[t].created) {
            ErrorF("%d %ss still allocated at reset\n", global_keys[t].created, key_names[t]);
            dixPrivateUsage();
        }
        global_keys[t].key = nullptr;
        global_keys[t].offset = 0;
        global_keys[t].created = 0;
        global_keys[t].allocated = 0;
    }
}
