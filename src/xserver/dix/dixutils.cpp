// Small object-layer services: time stamps, callback lists, the work queue and the
// drawable, window and GC lookups.
#include <cstdlib>

#include "xserver/include/dix.h"
#include "xserver/include/os.h"
#include "xserver/include/pixmapstr.h"
#include "xserver/include/resource.h"

// Keeps the server clock moving forward, runs registered callbacks and queued work, and turns
// resource ids into drawables, windows and GCs with the matching protocol errors. Callback entries
// and lists removed while the list runs are only marked; the outermost _CallCallbacks frees them.
// The work queue is a singly linked list whose queueTail points at the last link, so each removal
// has to keep that pointer right. The window lookup goes through the drawable lookup and narrows
// its errors.
TimeStamp currentTime = {0, 0};
CallbackListPtr ClientStateCallback = nullptr;

unsigned char ISOLatin1ToLower(unsigned char source) {
    // The capital ranges leave out 0xD7, the multiplication sign, and stop before 0xDF, the sharp
    // s. 0xC0 becomes 0xE0; other bytes come back unchanged.
    if ((source >= 'A' && source <= 'Z') || (source >= 0xC0 && source <= 0xD6) || (source >= 0xD8 && source <= 0xDE))
        return static_cast<unsigned char>(source + 32);
    return source;
}

void UpdateCurrentTime(void) {
    TimeStamp systime;
    systime.months = currentTime.months;
    systime.milliseconds = GetTimeInMillis();
    // A smaller millisecond count is taken as a wrap of the 32-bit counter: from {0, 4294967290} a
    // reading of 5 gives {1, 5}, which is later.
    if (systime.milliseconds < currentTime.milliseconds) systime.months++;
    // Later: months first, then milliseconds.  A month count that wrapped to 0
    // compares as earlier, so the time stands still then.
    const bool later = systime.months > currentTime.months ||
                       (systime.months == currentTime.months && systime.milliseconds > currentTime.milliseconds);
    if (later) currentTime = systime;
}

// Callback lists.  Lists made by AddCallback are recorded so that each server
// generation can drop them.
namespace {
CallbackListPtr** listsToCleanup = nullptr;
int numCallbackListsToCleanup = 0;

void freeList(CallbackListPtr* pcbl) {
    CallbackListPtr cbl = *pcbl;
    // Clears the recorded address so that InitCallbackManager does not visit a freed list.
    // AddCallback records the address again if it makes the list anew, so one match is enough.
    for (int i = 0; i < numCallbackListsToCleanup; i++) {
        if (listsToCleanup[i] == pcbl) {
            listsToCleanup[i] = nullptr;
            break;
        }
    }
    for (CallbackPtr cb = cbl->list, next; cb; cb = next) {
        next = cb->next;
        free(cb);
    }
    free(cbl);
    *pcbl = nullptr;
}
}  // namespace

Bool AddCallback(CallbackListPtr* pcbl, CallbackProcPtr proc, void* data) {
    if (!pcbl) return FALSE;
    if (!*pcbl) {
        CallbackListPtr cbl = static_cast<CallbackListPtr>(calloc(1, sizeof(CallbackListRec)));
        if (!cbl) return FALSE;
        // The record array grows before the new list is published through pcbl, so a failure here
        // leaves the caller's pointer null.
        CallbackListPtr** grown = static_cast<CallbackListPtr**>(
            xreallocarray(listsToCleanup, size_t(numCallbackListsToCleanup) + 1, sizeof(CallbackListPtr*)));
        if (!grown) {
            free(cbl);
            return FALSE;
        }
        listsToCleanup = grown;
        listsToCleanup[numCallbackListsToCleanup++] = pcbl;
        *pcbl = cbl;
    }
    // If this fails, a list created above stays in place, empty and recorded.
    CallbackPtr cb = static_cast<CallbackPtr>(malloc(sizeof(CallbackRec)));
    if (!cb) return FALSE;
    cb->proc = proc;
    cb->data = data;
    cb->deleted = FALSE;
    cb->next = nullptr;
    // Appending makes the call order the registration order. An entry added by a running callback
    // is reached in the same pass.
    CallbackPtr* tail = &(*pcbl)->list;
    while (*tail) tail = &(*tail)->next;
    *tail = cb;
    return TRUE;
}

Bool DeleteCallback(CallbackListPtr* pcbl, CallbackProcPtr proc, void* data) {
    if (!pcbl || !*pcbl) return FALSE;
    CallbackListPtr cbl = *pcbl;
    for (CallbackPtr *prev = &cbl->list, cb; (cb = *prev); prev = &cb->next) {
        if (cb->proc != proc || cb->data != data || cb->deleted) continue;
        // A running _CallCallbacks may stand on this entry and still needs its next link, so the
        // entry is marked and counted but stays linked.
        if (cbl->inCallback) {
            cb->deleted = TRUE;
            cbl->numDeleted++;
        } else {
            *prev = cb->next;
            free(cb);
        }
        return TRUE;
    }
    return FALSE;
}

void _CallCallbacks(CallbackListPtr* pcbl, void* callData) {
    CallbackListPtr cbl = *pcbl;
    cbl->inCallback++;
    for (CallbackPtr cb = cbl->list; cb; cb = cb->next) cb->proc(pcbl, cb->data, callData);
    // Nested calls return here; only the call that brings the count to 0 may free entries.
    if (--cbl->inCallback) return;
    if (cbl->deleted) {
        freeList(pcbl);
        return;
    }
    // numDeleted ends the sweep once the last marked entry is gone; with none marked, the list is
    // not walked.
    for (CallbackPtr *prev = &cbl->list, cb; cbl->numDeleted && (cb = *prev);) {
        if (cb->deleted) {
            *prev = cb->next;
            free(cb);
            cbl->numDeleted--;
        } else {
            prev = &cb->next;
        }
    }
}

void _DeleteCallbackList(CallbackListPtr* pcbl) {
    CallbackListPtr cbl = *pcbl;
    if (cbl->inCallback) {
        cbl->deleted = TRUE;
        return;
    }
    freeList(pcbl);
}

void InitCallbackManager(void) {
    for (int i = 0; i < numCallbackListsToCleanup; i++) {
        if (listsToCleanup[i] && *listsToCleanup[i]) DeleteCallbackList(listsToCleanup[i]);
    }
    // freeList writes to this array while the loop runs, so it can be freed only afterwards.
    free(listsToCleanup);
    listsToCleanup = nullptr;
    numCallbackListsToCleanup = 0;
}

// The work queue.
namespace {
struct WorkQueueRec {
    WorkQueueRec* next;
    WorkProcPtr function;
    ClientPtr client;
    void* closure;
};
WorkQueueRec* workQueue = nullptr;
WorkQueueRec** queueTail = &workQueue;
}  // namespace

Bool QueueWorkProc(WorkProcPtr function, ClientPtr client, void* closure) {
    WorkQueueRec* q = static_cast<WorkQueueRec*>(malloc(sizeof(WorkQueueRec)));
    if (!q) return FALSE;
    q->function = function;
    q->client = client;
    q->closure = closure;
    q->next = nullptr;
    *queueTail = q;
    queueTail = &q->next;
    return TRUE;
}

void ProcessWorkQueue(void) {
    // Items a procedure queues while the queue runs go to the tail and run in the
    // same pass.
    WorkQueueRec** p = &workQueue;
    while (WorkQueueRec* q = *p) {
        // TRUE from the procedure removes its item; FALSE keeps it for the next pass.
        if (q->function(q->client, q->closure)) {
            *p = q->next;
            // When the last item goes, the tail moves back to the link that pointed at it;
            // otherwise the next QueueWorkProc would write into freed memory.
            if (queueTail == &q->next) queueTail = p;
            free(q);
        } else {
            p = &q->next;
        }
    }
}

void WorkQueueDropClient(ClientPtr client) {
    WorkQueueRec** p = &workQueue;
    while (WorkQueueRec* q = *p) {
        if (q->client == client) {
            *p = q->next;
            if (queueTail == &q->next) queueTail = p;
            free(q);
        } else {
            p = &q->next;
        }
    }
}

void ProcessWorkQueueZombies(void) {
    WorkQueueRec** p = &workQueue;
    while (WorkQueueRec* q = *p) {
        // Items of a client that is gone run one last time and are removed whatever they return.
        // Items without a client stay.
        if (q->client && q->client->clientGone) {
            (void)q->function(q->client, q->closure);
            *p = q->next;
            if (queueTail == &q->next) queueTail = p;
            free(q);
        } else {
            p = &q->next;
        }
    }
}

int dixLookupDrawable(DrawablePtr* pDraw, XID id, ClientPtr client, Mask type, AccessMode access) {
    *pDraw = nullptr;
    DrawablePtr pTmp = nullptr;
    const int rc = dixLookupResourceByClass(reinterpret_cast<void**>(&pTmp), id, RC_DRAWABLE, client, access);
    if (rc != Success) client->errorValue = id;
    if (rc == BadValue) return BadDrawable;
    if (rc != Success) return rc;
    // A type mask of 0 stands for M_DRAWABLE. The record's type selects one bit, so type 1 is
    // tested against 1 << 1 = 2.
    if (!((1u << pTmp->type) & (type ? type : Mask(M_DRAWABLE)))) return BadMatch;
    *pDraw = pTmp;
    return Success;
}

int dixLookupWindow(WindowPtr* pWin, XID id, ClientPtr client, AccessMode access) {
    DrawablePtr pDraw;
    const int rc = dixLookupDrawable(&pDraw, id, client, M_WINDOW, access);
    *pWin = reinterpret_cast<WindowPtr>(pDraw);
    // A drawable that is not a window fails the type test with BadMatch, which a window lookup
    // reports as BadWindow. Other errors pass through.
    if (rc == BadDrawable || rc == BadMatch) return BadWindow;
    return rc;
}

int dixLookupGC(GCPtr* pGC, XID id, ClientPtr client, AccessMode access) {
    *pGC = nullptr;
    return dixLookupResourceByType(reinterpret_cast<void**>(pGC), id, RT_GC, client, access);
}
