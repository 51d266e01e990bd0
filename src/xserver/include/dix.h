// Object-layer services shared by every layer: time stamps, callback lists and the
// lookups of windows, drawables and GCs.
#pragma once

#include "xserver/include/dixstruct.h"
#include "xserver/include/misc.h"

typedef struct _Window* WindowPtr;
typedef struct _Drawable* DrawablePtr;
typedef struct _GC* GCPtr;
typedef uint32_t Mask;
typedef int AccessMode;  // accepted by the lookups and ignored

#define DixUnknownAccess 0
#define DixReadAccess (1 << 0)
#define DixWriteAccess (1 << 1)
#define DixGetAttrAccess (1 << 4)
#define DixSetAttrAccess (1 << 5)
#define DixDestroyAccess (1 << 2)
#define DixUseAccess (1 << 24)

// The server's time stamp.
typedef struct {
    CARD32 months;
    CARD32 milliseconds;
} TimeStamp;

extern TimeStamp currentTime;
// Advances currentTime to the clock when the clock is later (a wrap of the
// milliseconds counts one month).
void UpdateCurrentTime(void);

// Lower-case form of an ISO Latin-1 byte.
unsigned char ISOLatin1ToLower(unsigned char source);

// Callback lists.  A callback is called with (the list's address, its data, the
// call data).
typedef struct _CallbackList* CallbackListPtr;
typedef void (*CallbackProcPtr)(CallbackListPtr* list, void* data, void* callData);

typedef struct _CallbackRec {
    CallbackProcPtr proc;
    void* data;
    Bool deleted;
    struct _CallbackRec* next;
} CallbackRec, *CallbackPtr;

typedef struct _CallbackList {
    int inCallback;  // nesting count of calls through this list
    Bool deleted;    // the list is to be deleted when the outermost call returns
    int numDeleted;  // entries marked deleted, to unlink after the outermost call
    CallbackPtr list;
} CallbackListRec;

extern CallbackListPtr ClientStateCallback;

// Adds a callback (creating the list on first use and recording it for clean-up).
Bool AddCallback(CallbackListPtr* list, CallbackProcPtr proc, void* data);
// Marks the callback deleted (unlinked after the outermost call) or frees it.
Bool DeleteCallback(CallbackListPtr* list, CallbackProcPtr proc, void* data);
void _CallCallbacks(CallbackListPtr* list, void* callData);
void _DeleteCallbackList(CallbackListPtr* list);
static inline void CallCallbacks(CallbackListPtr* list, void* callData) {
    if (list && *list) _CallCallbacks(list, callData);
}
static inline void DeleteCallbackList(CallbackListPtr* list) {
    if (list && *list) _DeleteCallbackList(list);
}
// Deletes every list recorded for clean-up and empties the record (each server
// generation).
void InitCallbackManager(void);

// Drawable kinds (the drawable record's type field).
#define DRAWABLE_WINDOW 0
#define DRAWABLE_PIXMAP 1
#define UNDRAWABLE_WINDOW 2

// Bits of the drawable-type mask of dixLookupDrawable.
#define M_DRAWABLE_WINDOW (1 << 0)
#define M_DRAWABLE_PIXMAP (1 << 1)
#define M_UNDRAWABLE_WINDOW (1 << 2)
#define M_ANY (-1)
#define M_WINDOW (M_DRAWABLE_WINDOW | M_UNDRAWABLE_WINDOW)
#define M_DRAWABLE (M_DRAWABLE_WINDOW | M_DRAWABLE_PIXMAP)

// Each sets *result to null first; 0 with the object, or an X error with the
// client's errorValue set to the id.
int dixLookupDrawable(DrawablePtr* result, XID id, ClientPtr client, Mask typeMask, AccessMode access);
int dixLookupWindow(WindowPtr* result, XID id, ClientPtr client, AccessMode access);
int dixLookupGC(GCPtr* result, XID id, ClientPtr client, AccessMode access);
