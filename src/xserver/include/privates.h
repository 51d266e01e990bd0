// Private storage: a layer registers a key for an object type and every object of
// that type then carries room for it in its private area (a key is an offset into
// the area).  Window, pixmap, GC and picture keys may also be registered for one
// screen only; those lie behind the global keys of the type.  Engine thread only.
#pragma once

#include <cstddef>

#include "xserver/include/misc.h"

typedef struct _Screen* ScreenPtr;

typedef enum {
    PRIVATE_XSELINUX,  // keys at offset 0 of every type allocated early
    PRIVATE_SCREEN,
    PRIVATE_EXTENSION,
    PRIVATE_COLORMAP,
    PRIVATE_DEVICE,
    PRIVATE_CLIENT,
    PRIVATE_PROPERTY,
    PRIVATE_SELECTION,
    PRIVATE_WINDOW,
    PRIVATE_PIXMAP,
    PRIVATE_GC,
    PRIVATE_CURSOR,
    PRIVATE_CURSOR_BITS,
    PRIVATE_DBE_WINDOW,
    PRIVATE_DAMAGE,
    PRIVATE_GLYPH,
    PRIVATE_GLYPHSET,
    PRIVATE_PICTURE,
    PRIVATE_SYNC_FENCE,
    PRIVATE_LAST,
} DevPrivateType;

typedef struct _Private PrivateRec, *PrivatePtr;

typedef struct _DevPrivateKeyRec {
    int offset;  // byte offset in the private area
    int size;    // 0: the key holds one pointer
    Bool initialized;
    Bool allocated;  // freed at reset
    DevPrivateType type;
    struct _DevPrivateKeyRec* next;
} DevPrivateKeyRec, *DevPrivateKey;

typedef struct _DevPrivateSetRec {
    DevPrivateKey key;  // newest first
    unsigned offset;    // size of the private area of the type
    int created;        // objects holding an area of this type
    int allocated;      // areas allocated on their own (dixAllocatePrivates)
} DevPrivateSetRec, *DevPrivateSetPtr;

Bool dixRegisterPrivateKey(DevPrivateKey key, DevPrivateType type, unsigned size);
// FatalError for a type that is not screen-specific.
Bool dixRegisterScreenSpecificPrivateKey(ScreenPtr pScreen, DevPrivateKey key, DevPrivateType type, unsigned size);
void dixInitScreenSpecificPrivates(ScreenPtr pScreen);
static inline Bool dixPrivateKeyRegistered(DevPrivateKey key) { return key->initialized; }

static inline void* dixGetPrivateAddr(PrivatePtr* privates, const DevPrivateKey key) {
    return (char*)(*privates) + key->offset;
}
static inline void* dixGetPrivate(PrivatePtr* privates, const DevPrivateKey key) {
    return *(void**)dixGetPrivateAddr(privates, key);
}
static inline void dixSetPrivate(PrivatePtr* privates, const DevPrivateKey key, void* val) {
    *(void**)dixGetPrivateAddr(privates, key) = val;
}
static inline void** dixLookupPrivateAddr(PrivatePtr* privates, const DevPrivateKey key) {
    return (void**)dixGetPrivateAddr(privates, key);
}
static inline void* dixLookupPrivate(PrivatePtr* privates, const DevPrivateKey key) {
    return key->size ? dixGetPrivateAddr(privates, key) : dixGetPrivate(privates, key);
}

int dixPrivatesSize(DevPrivateType type);
int dixScreenSpecificPrivatesSize(ScreenPtr pScreen, DevPrivateType type);

void _dixInitPrivates(PrivatePtr* privates, void* addr, DevPrivateType type);
void _dixInitScreenPrivates(ScreenPtr pScreen, PrivatePtr* privates, void* addr, DevPrivateType type);
void _dixFiniPrivates(PrivatePtr privates, DevPrivateType type);
// One block: the object (size rounded up to 8) followed by its private area; the
// first `clear` bytes are zeroed.  Null when out of memory.
void* _dixAllocateObjectWithPrivates(unsigned size, unsigned clear, unsigned offset, DevPrivateType type);
void* _dixAllocateScreenObjectWithPrivates(ScreenPtr pScreen, unsigned size, unsigned clear, unsigned offset,
                                           DevPrivateType type);
void _dixFreeObjectWithPrivates(void* object, PrivatePtr privates, DevPrivateType type);
Bool dixAllocatePrivates(PrivatePtr* privates, DevPrivateType type);
void dixFreePrivates(PrivatePtr privates, DevPrivateType type);

#define dixAllocateObjectWithPrivates(t, type) \
    (t*)_dixAllocateObjectWithPrivates(sizeof(t), sizeof(t), offsetof(t, devPrivates), type)
#define dixAllocateScreenObjectWithPrivates(s, t, type) \
    (t*)_dixAllocateScreenObjectWithPrivates(s, sizeof(t), sizeof(t), offsetof(t, devPrivates), type)
#define dixFreeObjectWithPrivates(o, t) _dixFreeObjectWithPrivates(o, (o)->devPrivates, t)

// Clears every key and set (each server generation), logging objects still holding
// an area ("%d %ss still allocated at reset") with the usage table.
void dixResetPrivates(void);
void dixPrivateUsage(void);

// Test seam: the reallocation used to lengthen existing areas (realloc by default).
typedef void* (*PrivatesReallocProc)(void* ptr, size_t size);
void dixSetPrivatesRealloc(PrivatesReallocProc proc);
